/*
 * Keeps a single image and its optional mip chain in one heap block owned by the sink. InitTexture
 * sizes and replaces that block, GetImageReference lends out a view of level 0, and Apply can
 * regenerate the smaller levels from it.
 */
#include "Runtime/Textures/ImageSink.h"

#include <limits>

#include "Runtime/Foundation/Memory/MemoryManager.h"

MemoryTextureSink::MemoryTextureSink(int width, int height, TextureFormat format, bool mipMap, bool supportsDXT)
    : m_SupportsDXT(supportsDXT)
{
    // The result is dropped here: after a failure the sink stays at size 0 x 0 with null data.
    InitTexture(width, height, format, mipMap, 1);
}

MemoryTextureSink::~MemoryTextureSink()
{
    if (m_Data != nullptr)
        MORVO_FREE(kMemTexture, m_Data);
}

bool MemoryTextureSink::InitTexture(int width, int height, TextureFormat format, bool mipMap, int imageCount)
{
    if (width <= 0 || height <= 0 || imageCount != 1 || !IsValidTextureFormat(format))
        return false;
    std::int64_t size = CalculateImageChainSize(width, height, format, mipMap);
    // The byte count is kept as an int: a chain of 2 GiB or more cannot be held, whatever the limit.
    if (size <= 0 || size > m_AllocationLimit || size > std::numeric_limits<int>::max())
        return false;
    // The new block is obtained before the old one is freed, so a failure leaves the previous
    // pixels and description intact. Success invalidates pointers and image references taken
    // earlier.
    std::uint8_t* data = static_cast<std::uint8_t*>(MORVO_MALLOC(kMemTexture, static_cast<std::size_t>(size)));
    if (data == nullptr)
        return false;
    if (m_Data != nullptr)
        MORVO_FREE(kMemTexture, m_Data);
    m_Data = data;
    m_DataSize = static_cast<int>(size);
    m_Width = width;
    m_Height = height;
    m_Format = format;
    m_MipMap = mipMap;
    return true;
}

ImageReference MemoryTextureSink::GetImageReference()
{
    return ImageReference(m_Width, m_Height, GetRowBytes(m_Width, m_Format), m_Format, m_Data);
}

void MemoryTextureSink::Apply(bool rebuildMipMaps)
{
    ++m_ApplyCount;
    // This stores what the caller asked for, even when the sink has no mip maps to rebuild.
    m_LastApplyRebuilt = rebuildMipMaps;
    if (rebuildMipMaps && m_MipMap && m_Data != nullptr)
        CreateMipMap(m_Data, m_Width, m_Height, 1, m_Format);
}
