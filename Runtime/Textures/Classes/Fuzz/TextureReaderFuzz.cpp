/*
 * Runs one input through four reader setups for each of three texture kinds: 2D, cube and volume.
 * A template drives the rounds, and overloads supply what differs: the size check, the read-back
 * and the rebuilding of mips. A cubemap uses the 2D overloads except for the rebuild, where its
 * edges are smoothed as well. The runtime must be started and a device set before the first input,
 * and the textures made in a round are deleted before it ends.
 */
#include "Runtime/Objects/Scene/ObjectRuntimeStart.h"
#include "Runtime/Textures/Classes/Fuzz/TextureReaderFuzz.h"

#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/StreamedBinaryRead.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Textures/Classes/Cubemap.h"
#include "Runtime/Textures/Classes/Texture3D.h"
#include "Runtime/Textures/Classes/TextureClasses.h"
#include "Runtime/Textures/TextureFormat.h"

#include <algorithm>
#include <vector>

namespace
{
// T must name its own class in kClassID, because the cast from the produced object is not checked.
template <typename T>
T* NewTexture()
{
    return static_cast<T*>(ProduceObject(T::kClassID, 0, kMemBaseObject, kCreateObjectDefault));
}

// Each T has its own static tree, made on first use from a default texture, so the class must be
// registered by then.
template <typename T>
const TypeTree& TextureTree()
{
    static const TypeTree tree = [] {
        TypeTree made;
        T* texture = NewTexture<T>();
        GenerateTypeTree(*texture, made, 0);
        DeleteObject(texture);
        return made;
    }();
    return tree;
}

// Kinds 0 and 1: the streamed reader, native and byte-swapped; 2 and 3: the safe reader.
template <typename T>
void Read(T& texture, const ByteArray& bytes, int kind)
{
    // Bit 0 is the byte order: kinds 1 and 3 are swapped. The reader is chosen separately, by kind
    // >= 2.
    const bool swapped = (kind & 1) != 0;
    MemoryStreamReader reader(bytes);
    if (kind >= 2)
    {
        SafeBinaryRead transfer;
        transfer.SetupForReading(&reader, 0, bytes.size(), TextureTree<T>(),
                                 swapped ? TransferOptions::ByteSwapped : TransferOptions::None);
        texture.VirtualRedirectTransfer(transfer);
        transfer.End();
    }
    else if (swapped)
    {
        StreamedBinaryRead<true> transfer(TransferOptions::ByteSwapped);
        transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
        texture.VirtualRedirectTransfer(transfer);
        transfer.GetCachedReader().End();
    }
    else
    {
        StreamedBinaryRead<false> transfer(0);
        transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
        texture.VirtualRedirectTransfer(transfer);
        transfer.GetCachedReader().End();
    }
}

// What the kept data must agree with; empty when it does.
const char* CheckKeptData(const Texture2D& texture)
{
    if (!texture.HasImageData())
        return nullptr;
    const int width = texture.GetDataWidth();
    const int height = texture.GetDataHeight();
    if (width < 0 || height < 0 || width > 10000 || height > 10000)
        return "kept data with a size InitTexture refuses";
    if (!IsValidTextureFormat(texture.GetTextureFormat()))
        return "kept data with an invalid format";
    // With mips the chain of one image is counted, without them a single level. The result is
    // 64-bit, so the product with the image count below does not wrap as an int would.
    const std::int64_t imageSize =
        CalculateImageChainSize(width, height, texture.GetTextureFormat(), texture.HasMipMap());
    if (imageSize != texture.GetCompleteImageSize())
        return "kept data whose stored image size is not the shape's";
    if (imageSize * texture.GetImageCount() != texture.GetImageDataSize())
        return "kept data whose byte count is not the stored images";
    return nullptr;
}

// The volume's counterpart: a single data block is compared with its whole mip chain, as a volume
// has no image count here.
const char* CheckKeptData(const Texture3D& texture)
{
    if (texture.GetData() == nullptr)
        return nullptr;
    const int width = texture.GetDataWidth(), height = texture.GetDataHeight(), depth = texture.GetDepth();
    if (width < 0 || height < 0 || depth < 0 || width > Texture3D::kMaxSize || height > Texture3D::kMaxSize ||
        depth > Texture3D::kMaxSize)
        return "kept volume with a size InitTexture refuses";
    // Formats numbered from DXT1 upwards are turned down before the data size is computed from the
    // format.
    if (texture.GetFormat() >= kTexFormatDXT1 || !IsValidTextureFormat(texture.GetFormat()))
        return "kept volume with a format InitTexture refuses";
    if (Texture3D::ComputeDataSize(width, height, depth, texture.GetFormat(), texture.HasMipMap()) !=
        texture.GetDataSize())
        return "kept volume whose byte count is not its chain";
    return nullptr;
}

void ReadBackLevels(Texture2D& texture)
{
    if (!texture.HasImageData())
        return;
    const int mipCount = texture.CountDataMipmaps();
    // With a single level both entries are 0, and that level is read twice.
    for (int mip : {0, mipCount - 1})
    {
        const int levelWidth = std::max(texture.GetDataWidth() >> mip, 1);
        const int levelHeight = std::max(texture.GetDataHeight() >> mip, 1);
        // Sized to exactly one level, so a write past its end leaves the buffer. For an 8 by 6
        // texture level 3 has 6 >> 3 = 0 rows, raised to 1, which makes one pixel.
        std::vector<ColorRGBA8> pixels(std::size_t(levelWidth) * std::size_t(levelHeight));
        texture.GetPixels32(mip, pixels.data(), int(pixels.size()));
    }
}

// Rebuilding the mip chains regenerates levels 1 and up from level 0 of each image: level 0 of
// every image stays as it was. A cubemap's faces are then smoothed (its level walk over the
// stored faces shows under the address checker).
const char* RebuildLevels(Texture2D& texture)
{
    // Block-compressed data is left out, so the rebuild below works on plain texels.
    if (!texture.HasImageData() || IsCompressedTextureFormat(texture.GetTextureFormat()))
        return nullptr;
    const std::int64_t levelBytes =
        CalculateImageSize(texture.GetDataWidth(), texture.GetDataHeight(), texture.GetTextureFormat());
    std::vector<std::uint8_t> levelZero;
    for (int image = 0; image < texture.GetImageCount(); ++image)
    {
        // Images lie one whole chain apart in the texture but one level apart in the copy. For 4
        // by 2 RGBA32 with mips a chain is 32 + 8 + 4 = 44 bytes, so image 2 starts at 88 in the
        // texture and at 64 in `levelZero`.
        const std::uint8_t* level = texture.GetImageData() + image * texture.GetCompleteImageSize();
        levelZero.insert(levelZero.end(), level, level + levelBytes);
    }
    texture.RebuildMipMap();
    for (int image = 0; image < texture.GetImageCount(); ++image)
        if (!std::equal(levelZero.begin() + image * levelBytes, levelZero.begin() + (image + 1) * levelBytes,
                        texture.GetImageData() + image * texture.GetCompleteImageSize()))
            return "rebuilding the mip chains changed level 0 of an image";
    return nullptr;
}

const char* RebuildLevels(Cubemap& cubemap)
{
    // The cast picks the Texture2D overload; without it this function would call itself without
    // end. RebuildMipMap is virtual, so the cubemap's own rebuild still runs.
    const char* fault = RebuildLevels(static_cast<Texture2D&>(cubemap));
    // Smoothing moves edge texels of level 0 too, so it must come after the comparison made in the
    // call above.
    cubemap.SmoothEdges(2);
    return fault;
}

// Volumes take no part in the rebuild check; the overload lets the template call it for any of the
// three kinds.
const char* RebuildLevels(Texture3D&)
{
    return nullptr;
}

void ReadBackLevels(Texture3D& texture)
{
    if (texture.GetData() == nullptr)
        return;
    for (int mip : {0, texture.CountMipmaps() - 1})
    {
        // The three sides shrink separately and stop at 1. A 2 by 4 by 2 volume has 1 * 2 * 1 = 2
        // texels at level 1 and one texel at level 2.
        const std::size_t texels = std::size_t(std::max(texture.GetDataWidth() >> mip, 1)) *
                                   std::max(texture.GetDataHeight() >> mip, 1) * std::max(texture.GetDepth() >> mip, 1);
        std::vector<ColorRGBA> pixels(texels);
        texture.GetPixels(pixels.data(), mip);
    }
}

// One input through the four readers into a fresh texture of kind T, woken as a load wakes it
// (the upload reads every byte it is given) and read back at its first and last level.
template <typename T>
const char* RunReaders(const ByteArray& bytes)
{
    for (int kind = 0; kind < 4; ++kind)
    {
        T* texture = NewTexture<T>();
        Read(*texture, bytes, kind);
        // Checked before the wake-up and the read-back, which both work from the stored sizes.
        if (const char* fault = CheckKeptData(*texture))
        {
            DeleteObject(texture);
            return fault;
        }
        texture->AwakeAfterLoad(1);
        ReadBackLevels(*texture);
        const char* fault = RebuildLevels(*texture);
        DeleteObject(texture);
        // The message is a string literal, so it is still valid once the texture is deleted.
        if (fault != nullptr)
            return fault;
    }
    return nullptr;
}
} // namespace

std::string RunTextureReaderFuzzInput(const std::uint8_t* data, std::size_t size)
{
    ByteArray bytes;
    bytes.assign(data, data + size);
    // The list is filled before the loop starts, so the three kinds run even if the first one
    // fails. The fault returned is the first in the order 2D, cube, volume.
    for (const char* fault : {RunReaders<Texture2D>(bytes), RunReaders<Cubemap>(bytes), RunReaders<Texture3D>(bytes)})
        if (fault != nullptr)
            return fault;
    return std::string();
}

void StartTextureFuzzRuntime()
{
    // The static's initialiser runs these steps once, and later calls do nothing. Class
    // implementations are supplied before the object runtime starts, and the hooks are installed
    // after it.
    static const bool started = [] {
        InitializeRuntime();
        RegisterDefaultTypeConversions();
        SceneObjects::SupplyClassImplementations();
        TextureClasses::SupplyClassImplementations();
        StartObjectRuntime();
        TextureClasses::InstallHooks();
        Texture::ResetGlobalSettings();
        // Volumes upload only where the device has them.
        gGraphicsCaps.has3DTexture = true;
        return true;
    }();
    (void)started;
}
