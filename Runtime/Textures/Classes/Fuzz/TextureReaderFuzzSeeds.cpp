/*
 * Builds the starting inputs for the texture readers by filling small 2D, cube and volume textures
 * with a byte pattern and serializing them. One lambda does the filling, writing, byte-swapping
 * and deleting for the three kinds, while the code around it only sets up shapes. The runtime is
 * started here if the texture class is not registered yet.
 */
#include "Runtime/Textures/Classes/Fuzz/TextureReaderFuzz.h"

#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Textures/Classes/Cubemap.h"
#include "Runtime/Textures/Classes/Texture3D.h"

FuzzSeedList TextureReaderFuzzerSeeds()
{
    // The seed writer runs alone; the tests call this inside their own texture runtime.
    if (!IsClassRegistered(ClassID::Texture2D))
    {
        StartTextureFuzzRuntime();
        SetGfxDevice(new RecordingGfxDevice());
    }
    struct Shape
    {
        int width, height;
        TextureFormat format;
        bool mipMap;
        int imageCount;
    };
    const Shape shapes[] = {
        {4, 4, kTexFormatRGBA32, false, 1},
        {8, 6, kTexFormatRGB24, true, 1},
        {8, 8, kTexFormatDXT1, true, 1},
        {5, 3, kTexFormatDXT5, false, 1},
        {2, 2, kTexFormatRGB565, false, 2},
        {3, 1, kTexFormatAlpha8, true, 1},
        // Six images that a cubemap reader takes as faces that are not square, and square faces
        // of a size the device may not take.
        {4, 2, kTexFormatRGBA32, true, 6},
        {3, 3, kTexFormatRGBA32, true, 6},
    };
    FuzzSeedList seeds;
    std::uint8_t next = 1;
    // Takes over the texture and deletes it, so callers must not use it afterwards. `data` must
    // point at the texture's own storage, since the pattern has to be there before the object is
    // written.
    auto addSeeds = [&](Object& texture, std::uint8_t* data, std::int64_t size) {
        for (std::int64_t i = 0; i < size; ++i)
            data[i] = next += 37;
        ByteArray bytes;
        WriteObjectToMemory(bytes, texture, 0);
        seeds.emplace_back(bytes.begin(), bytes.end());
        TypeTree tree;
        GenerateTypeTree(texture, tree, 0);
        // Swaps in place, so the native bytes must already have been copied into the list.
        if (SwapByteOrderByTypeTree(bytes, tree))
            seeds.emplace_back(bytes.begin(), bytes.end());
        DeleteObject(&texture);
    };
    for (const Shape& shape : shapes)
    {
        Texture2D* texture =
            static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
        texture->SetName("Seed");
        if (!texture->InitTexture(shape.width, shape.height, shape.format, shape.mipMap ? kTextureCreateMipMaps : 0,
                                  shape.imageCount, 0))
        {
            DeleteObject(texture);
            continue;
        }
        addSeeds(*texture, texture->GetRawImageData(), texture->GetRawImageDataSize());
    }
    Cubemap* cubemap = static_cast<Cubemap*>(ProduceObject(ClassID::Cubemap, 0, kMemBaseObject, kCreateObjectDefault));
    // Square power-of-two faces, as a cubemap requires: with mips a face is 16 + 4 = 20 bytes, and
    // six make 120.
    cubemap->InitTexture(2, 2, kTexFormatRGBA32, kTextureCreateMipMaps, 6, 0);
    addSeeds(*cubemap, cubemap->GetRawImageData(), cubemap->GetRawImageDataSize());
    Texture3D* volume =
        static_cast<Texture3D*>(ProduceObject(ClassID::Texture3D, 0, kMemBaseObject, kCreateObjectDefault));
    // The sides differ, so width and depth reach 1 a level before height does.
    volume->InitTexture(2, 4, 2, kTexFormatARGB32, true);
    addSeeds(*volume, volume->GetDataForWrite(), volume->GetDataSize());
    seeds.push_back({});
    return seeds;
}
