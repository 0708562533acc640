/*
 * Builds the starting inputs for the Texture2D reader by filling small textures with a byte
 * pattern and serializing them. A shape gives its native bytes first, then a byte-swapped copy
 * made from the texture's type tree. The runtime is started here if the texture class is not
 * registered yet.
 */
#include "Runtime/Textures/Classes/Fuzz/Texture2DReaderFuzz.h"

#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Textures/Classes/Texture2D.h"

FuzzSeedList Texture2DReaderFuzzerSeeds()
{
    // The seed writer runs alone; the tests call this inside their own texture runtime.
    if (!IsClassRegistered(ClassID::Texture2D))
    {
        StartTexture2DFuzzRuntime();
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
    };
    FuzzSeedList seeds;
    // Carried on from shape to shape and wrapping at 256: the bytes run 38, 75, 112 and so on, so
    // neighbouring texels and images differ.
    std::uint8_t next = 1;
    for (const Shape& shape : shapes)
    {
        Texture2D* texture =
            static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
        texture->SetName("Seed");
        // A shape that InitTexture refuses gives no seed.
        if (!texture->InitTexture(shape.width, shape.height, shape.format, shape.mipMap ? kTextureCreateMipMaps : 0,
                                  shape.imageCount, 0))
        {
            DeleteObject(texture);
            continue;
        }
        for (int i = 0; i < texture->GetRawImageDataSize(); ++i)
            texture->GetRawImageData()[i] = next += 37;
        ByteArray bytes;
        WriteObjectToMemory(bytes, *texture, 0);
        seeds.emplace_back(bytes.begin(), bytes.end());
        TypeTree tree;
        GenerateTypeTree(*texture, tree, 0);
        // Swaps in place, so the native bytes must already have been copied into the list.
        if (SwapByteOrderByTypeTree(bytes, tree))
            seeds.emplace_back(bytes.begin(), bytes.end());
        DeleteObject(texture);
    }
    // The empty input, for readers that run out of data at once.
    seeds.push_back({});
    return seeds;
}
