/*
 * Creates D3D11 textures under engine texture IDs, fills their levels through staging textures and
 * binds them to shader stages with shared samplers. An upload finds the ID's record or makes the
 * texture, view and record once, then hands the levels one at a time to UploadTextureLevel, which
 * maps a cached staging texture and has the context copy it. Records come from a pool and are
 * filed both in the process-wide ID map and in m_Ids, so code that drops an ID has to clear both
 * and give the record back. Binding reads the record's sampler key, turns it into a cached sampler
 * object and skips sampler binds that m_BoundSamplers shows as already set. ClearTextures undoes
 * it all and has to run while the pool still exists, since the ID map holds pointers into it.
 */
#include "Runtime/GfxDevice/D3D11/D3D11Textures.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/TextureUpload.h"
#include "Runtime/Textures/Image.h"

// Record pool -------------------------------------------------------------------------------------

D3D11TextureRecord* D3D11TextureRecordPool::Allocate()
{
    // A new chunk is made only when the free list is empty. Its records are pushed from index 254
    // down to 0, so the pops from the back hand out record 0 first, then 1, and so on.
    if (m_Free.empty())
    {
        const int kChunk = 255;
        m_Chunks.emplace_back(new (std::nothrow) D3D11TextureRecord[kChunk]);
        // The allocation does not throw, so failure shows as a null chunk. It is taken out again
        // to keep null entries out of m_Chunks, and the caller gets null.
        if (m_Chunks.back() == nullptr)
        {
            m_Chunks.pop_back();
            return nullptr;
        }
        for (int i = kChunk - 1; i >= 0; --i)
            m_Free.push_back(&m_Chunks.back()[i]);
    }
    // A reused record still holds the pointers and sampler key of its last texture, so it is reset
    // to defaults before it is handed out.
    D3D11TextureRecord* record = m_Free.back();
    m_Free.pop_back();
    *record = D3D11TextureRecord();
    return record;
}

// Puts the record back on the free list and nothing more: the platform objects it points to must
// be dealt with first, and the memory stays valid until the pool is destroyed. A record must be
// freed once only, or two textures would later share it. Null is ignored.
void D3D11TextureRecordPool::Free(D3D11TextureRecord* record)
{
    if (record != nullptr)
        m_Free.push_back(record);
}

// Formats ------------------------------------------------------------------------------------------

D3D11TextureFormats GetD3D11TextureFormats(TextureFormat format, int levelIndex)
{
    switch (format)
    {
    case 1:
        // Both members are the same here because neither format has an sRGB twin in use, so the
        // colour space makes no difference to this texture format.
        return levelIndex < 3 ? D3D11TextureFormats{DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}
                              : D3D11TextureFormats{DXGI_FORMAT_A8_UNORM, DXGI_FORMAT_A8_UNORM};
    case 2: case 3: case 4: case 5: case 7: case 8: case 13:
        return {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM_SRGB};
    case 9:
        // Level index 0 gets four 8-bit channels instead of one 16-bit channel. UploadTextureLevel
        // notices that the DXGI format is 32-bit RGBA while the source is not, and converts the
        // pixels on the way.
        return levelIndex < 1 ? D3D11TextureFormats{DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM}
                              : D3D11TextureFormats{DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16_UNORM};
    case 10: return {DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC1_UNORM_SRGB};
    case 11: return {DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC2_UNORM_SRGB};
    case 12: return {DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC3_UNORM_SRGB};
    case 14: return {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM};
    default: return {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN};
    }
}

static DXGI_FORMAT PickFormat(TextureFormat format, int colorSpace)
{
    const D3D11TextureFormats formats = GetD3D11TextureFormats(format, gGraphicsCaps.d3d11.d3d11FeatureLevel);
    // Colour spaces 1 and 2 select the sRGB format; any other value gives the linear one.
    return colorSpace == 1 || colorSpace == 2 ? formats.srgb : formats.linear;
}

// GDI-compatible surfaces must be BGRA in Direct3D 11. The texture's creation and
// UploadTextureLevel both go through this mapping, which keeps the staging texture and its target
// in the same byte order. Formats other than the two RGBA ones pass through unchanged.
static DXGI_FORMAT GdiFormat(DXGI_FORMAT format)
{
    return format == DXGI_FORMAT_R8G8B8A8_UNORM        ? DXGI_FORMAT_B8G8R8A8_UNORM
           : format == DXGI_FORMAT_R8G8B8A8_UNORM_SRGB ? DXGI_FORMAT_B8G8R8A8_UNORM_SRGB
                                                       : format;
}

static bool IsDXT(TextureFormat format)
{
    // Relies on the compressed formats having consecutive enum values from DXT1 to DXT5.
    return format >= kTexFormatDXT1 && format <= kTexFormatDXT5;
}

static std::int64_t LevelBytes(int width, int height, TextureFormat format)
{
    return CalculateImageSize(width, height, format);
}

void ConvertPixelsToRGBA32(const UInt8* source, UInt8* destination, int width, int height, int destinationPitch,
                           TextureFormat format, DXGI_FORMAT dxgiFormat)
{
    if (format == kTexFormatAlphaLum16)
    {
        const int sourcePitch = GetRowBytes(width, format);
        for (int y = 0; y < height; ++y)
        {
            const UInt8* row = source + std::ptrdiff_t(y) * sourcePitch;
            UInt8* out = destination + std::ptrdiff_t(y) * destinationPitch;
            for (int x = 0; x < width; ++x)
            {
                // Byte 1 is the high byte of the little-endian 16-bit value, so 0x8040 becomes
                // 0x80 in the three colour channels. As these are equal, RGBA and BGRA targets get
                // the same bytes and dxgiFormat need not be looked at.
                const UInt8 luminance = row[x * 2 + 1];
                out[x * 4 + 0] = out[x * 4 + 1] = out[x * 4 + 2] = luminance;
                out[x * 4 + 3] = 255;
            }
        }
        return;
    }
    // Only the plain BGRA format selects BGRA order. The caller passes the linear format, so an
    // sRGB variant does not arrive here from UploadTextureLevel.
    const TextureFormat layout = dxgiFormat == DXGI_FORMAT_B8G8R8A8_UNORM ? kTexFormatBGRA32 : kTexFormatRGBA32;
    ImageReference target(width, height, destinationPitch, layout, destination);
    ImageReference from(width, height, GetRowBytes(width, format), format, const_cast<UInt8*>(source));
    BlitImage(target, from, 0);
}

// Uploads ------------------------------------------------------------------------------------------

void TexturesD3D11::UploadTextureLevel(const UInt8* data, std::int64_t dataBytes, TextureFormat format, int width,
                                       int height, bool decompressed, ID3D11Resource* texture, DXGI_FORMAT dxgiFormat,
                                       bool gdiCompatible, UInt32 subresource)
{
    ID3D11Device* device = GetD3D11Device();
    ID3D11DeviceContext* context = GetD3D11Context();
    if (device == nullptr || context == nullptr || texture == nullptr || data == nullptr)
        return;
    // Done before the cache key is built and before the conversion below, so both see the format
    // the target texture really has.
    if (gdiCompatible)
        dxgiFormat = GdiFormat(dxgiFormat);
    int stagingWidth = width, stagingHeight = height, mips = 1;
    if (decompressed)
    {
        // Decompressed levels use a staging texture of at least 4x4, and the box at the end limits
        // the copy to the real size. Levels of 4x4, 2x2 and 1x1 therefore share one staging
        // texture.
        stagingWidth = std::max(width, 4);
        stagingHeight = std::max(height, 4);
    }
    else if (IsDXT(format))
    {
        // A compressed level smaller than a block goes into the last level of a taller chain.
        while (stagingWidth < 4 || stagingHeight < 4)
        {
            // The top level of a block-compressed texture must be a multiple of 4 in each
            // direction, so the size is doubled until both sides reach 4. A 2x1 level goes to 4x2,
            // then 8x4 with mips = 3, and level 2 of that chain is 2x1 again.
            stagingWidth *= 2;
            stagingHeight *= 2;
            ++mips;
        }
    }
    const std::uint64_t keyWidth = decompressed ? stagingWidth : width;
    const std::uint64_t keyHeight = decompressed ? stagingHeight : height;
    // Packs 20 bits of width, 20 of height, 15 of format and 9 of mip count into 64 bits without
    // overlap. Small compressed levels are keyed by their own size rather than the enlarged one;
    // the mip count belongs to the key because it shapes the staging texture too.
    const std::uint64_t key = (keyWidth & 0xFFFFF) | ((keyHeight & 0xFFFFF) << 20) |
                              (std::uint64_t(dxgiFormat & 0x7FFF) << 40) | (std::uint64_t(mips & 0x1FF) << 55);
    // A reference to the map slot, so a successful creation below writes straight into the cache,
    // and later uploads of the same shape reuse the texture.
    ID3D11Texture2D*& staging = m_StagingTextures[key];
    if (staging == nullptr)
    {
        D3D11_TEXTURE2D_DESC desc = {std::uint32_t(stagingWidth), std::uint32_t(stagingHeight), std::uint32_t(mips), 1,
                                     dxgiFormat, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_WRITE, 0};
        const HRESULT result = device->CreateTexture2D(&desc, nullptr, &staging);
        if (FAILED(result) || staging == nullptr)
        {
            PrintConsole("d3d11: failed to create staging 2D texture w=%i h=%i d3dfmt=%i [%x]\n", width, height,
                         int(dxgiFormat), unsigned(result));
            // Erasing the slot leaves the staging reference dangling, so the function has to leave
            // at once. The next upload of this shape tries the creation again.
            m_StagingTextures.erase(key);
            return;
        }
        SetD3D11DebugName(staging, FormatString("Staging-Texture2D-%dx%d-fmt%d", width, height, int(dxgiFormat)));
    }
    const UInt32 lastLevel = UInt32(mips - 1);
    D3D11_MAPPED_SUBRESOURCE mapped;
    // With no flags given, Map waits if the GPU has yet to finish an earlier copy out of this same
    // staging texture. Reuse therefore cannot overwrite pending data, at the price of a possible
    // stall.
    const HRESULT result = context->Map(staging, lastLevel, D3D11_MAP_WRITE, 0, &mapped);
    if (FAILED(result))
    {
        PrintConsole("d3d11: failed to map staging 2D texture w=%i h=%i d3dfmt=%i [%x]\n", width, height,
                     int(dxgiFormat), unsigned(result));
        return;
    }
    UInt8* target = static_cast<UInt8*>(mapped.pData);
    if (decompressed)
    {
        // The decoder's rows are tightly packed at width * 4 bytes, while the mapped rows are
        // RowPitch apart, so they are copied one by one.
        for (int y = 0; y < height; ++y)
            std::memcpy(target + std::ptrdiff_t(y) * mapped.RowPitch, data + std::ptrdiff_t(y) * width * 4,
                        std::size_t(width) * 4);
    }
    else if ((dxgiFormat == DXGI_FORMAT_R8G8B8A8_UNORM || dxgiFormat == DXGI_FORMAT_B8G8R8A8_UNORM) &&
             format != kTexFormatRGBA32 && format != kTexFormatBGRA32)
        ConvertPixelsToRGBA32(data, target, width, height, int(mapped.RowPitch), format, dxgiFormat);
    else
    {
        // The shift takes the enlarged staging height back to the height of the level being
        // written. Compressed data is counted in rows of 4x4 blocks, with at least one: for the
        // 2x1 level above, 4 >> 2 is 1, raised to 4, which gives 1 block row.
        int rows = std::max(stagingHeight >> (mips - 1), IsDXT(format) ? 4 : 1);
        if (IsDXT(format))
            rows /= 4;
        const std::int64_t levelBytes = std::min(LevelBytes(width, height, format), dataBytes);
        // One copy is enough when the driver's pitch equals the packed row size; otherwise the
        // rows have to be spread out to the pitch.
        if (levelBytes == std::int64_t(rows) * mapped.RowPitch)
            std::memcpy(target, data, std::size_t(levelBytes));
        else
        {
            // The packed row size is derived from the level's bytes. A 64x64 level with 8-byte
            // blocks has 2048 bytes in 16 block rows, so 128 bytes are copied per row, whatever
            // larger pitch the driver chose.
            const std::size_t rowBytes = std::min<std::size_t>(std::size_t(levelBytes / rows), mapped.RowPitch);
            for (int row = 0; row < rows; ++row)
                std::memcpy(target + std::ptrdiff_t(row) * mapped.RowPitch, data + std::ptrdiff_t(row) * rowBytes,
                            rowBytes);
        }
    }
    // The staging texture must be unmapped before the GPU may copy from it.
    context->Unmap(staging, lastLevel);
    // Needed only for decompressed levels, whose staging texture can be larger than the level. In
    // the other cases the staging level has exactly the target's size, and a null box copies it
    // whole.
    const D3D11_BOX box = {0, 0, 0, std::uint32_t(width), std::uint32_t(height), 1};
    context->CopySubresourceRegion(texture, subresource, 0, 0, 0, staging, lastLevel, decompressed ? &box : nullptr);
}

// The record for a new texture and its view, stored under the ID.
D3D11TextureRecord* TexturesD3D11::Store(TextureID id, ID3D11Resource* resource, ID3D11ShaderResourceView* view)
{
    D3D11TextureRecord* record = m_Pool.Allocate();
    if (record != nullptr)
    {
        record->resource = resource;
        record->shaderView = view;
    }
    // The ID is filed even when the record or its objects are null. That marks a failed creation,
    // so later uploads to this ID return early instead of trying and logging again, until the
    // texture is deleted.
    TextureIdMapSet(id, reinterpret_cast<std::intptr_t>(record));
    m_Ids[id] = record;
    return record;
}

void TexturesD3D11::UploadTexture2D(TextureID id, TextureDimension dimension, const UInt8* data, int dataSize,
                                    int width, int height, TextureFormat format, int mipCount, UInt32 uploadFlags,
                                    int skipMipLevels, int usageMode, int colorSpace)
{
    if (dimension != kTexDim2D)
    {
        ErrorString("Incorrect texture dimension!");
        return;
    }
    ID3D11Device* device = GetD3D11Device();
    if (width <= 0 || height <= 0 || device == nullptr)
        return;
    mipCount = std::max(mipCount, 1);
    bool isDXT = false, decompress = false;
    DecideTextureDecompression(format, usageMode, colorSpace, isDXT, decompress);
    // A texture that stays compressed needs a top level of at least 4x4, so fewer levels are
    // skipped when the base would get too small. For 16x16 with 3 levels to skip, 16 >> 3 is 2, so
    // the skip drops to 2 and the base is 4x4.
    if (isDXT && !decompress)
        while (skipMipLevels > 0 && ((width >> skipMipLevels) < 4 || (height >> skipMipLevels) < 4))
            --skipMipLevels;
    // Keeps at least the last level and turns a negative skip into 0. The loop below then moves
    // the data offset past the skipped levels: for 8x8 RGBA32 and base 1 it ends at 256 bytes with
    // a 4x4 level.
    int base = std::max(std::min(skipMipLevels, mipCount - 1), 0);
    std::int64_t offset = 0;
    int dataWidth = width, dataHeight = height;
    for (int level = 0; level < base; ++level)
    {
        offset += LevelBytes(dataWidth, dataHeight, format);
        dataWidth = std::max(dataWidth / 2, 1);
        dataHeight = std::max(dataHeight / 2, 1);
    }
    const TextureFormat uploadFormat = decompress ? TextureFormat(kTexFormatRGBA32) : format;
    const DXGI_FORMAT dxgi = PickFormat(uploadFormat, colorSpace);
    // Staging textures use the linear format even if the texture itself is sRGB. Direct3D copies
    // between the two without changing the bits, both kinds share one staging cache, and the test
    // for pixel conversion in UploadTextureLevel compares against the linear formats only.
    const DXGI_FORMAT linear = GetD3D11TextureFormats(uploadFormat, gGraphicsCaps.d3d11.d3d11FeatureLevel).linear;
    const bool gdi = (uploadFlags & 2) != 0;

    int textureWidth = dataWidth, textureHeight = dataHeight;
    const int maxSize = gGraphicsCaps.maxTextureSize > 0 ? gGraphicsCaps.maxTextureSize : 16384;
    while ((textureWidth > maxSize || textureHeight > maxSize) && !(textureWidth <= 4 && textureHeight <= 4))
    {
        // While the data has a smaller level, that level becomes the new base and data and texture
        // shrink together. At the last level only the texture shrinks: a single 32768-wide level
        // with a limit of 16384 gives a 16384-wide texture whose data does not fit and is left out
        // below.
        if (base < mipCount - 1)
        {
            offset += LevelBytes(dataWidth, dataHeight, format);
            dataWidth = std::max(dataWidth / 2, 1);
            dataHeight = std::max(dataHeight / 2, 1);
            ++base;
        }
        textureWidth = std::max(textureWidth / 2, 1);
        textureHeight = std::max(textureHeight / 2, 1);
    }

    D3D11TextureRecord* record = FindTexture(id);
    // The texture is made on the first upload only; later uploads write into the existing one. Its
    // size and format are not compared with the new ones, so changing them takes a DeleteTexture
    // first.
    if (record == nullptr && m_Ids.count(id) == 0)
    {
        // The chain starts at base, so data level base becomes subresource 0. GDI-compatible
        // textures must also be bindable as render targets.
        D3D11_TEXTURE2D_DESC desc = {std::uint32_t(textureWidth), std::uint32_t(textureHeight),
                                     std::uint32_t(mipCount - base), 1, gdi ? GdiFormat(dxgi) : dxgi, {1, 0},
                                     D3D11_USAGE_DEFAULT,
                                     D3D11_BIND_SHADER_RESOURCE | (gdi ? D3D11_BIND_RENDER_TARGET : 0u), 0,
                                     gdi ? D3D11_RESOURCE_MISC_GDI_COMPATIBLE : 0u};
        ID3D11Texture2D* texture = nullptr;
        HRESULT result = device->CreateTexture2D(&desc, nullptr, &texture);
        ID3D11ShaderResourceView* view = nullptr;
        if (FAILED(result) || texture == nullptr)
        {
            texture = nullptr;
            PrintConsole("d3d11: failed to create 2D texture id=%i w=%i h=%i mips=%i d3dfmt=%i [%x]\n", int(id),
                         textureWidth, textureHeight, mipCount - base, int(desc.Format), unsigned(result));
        }
        else
        {
            // A mip chain adds 1/4 + 1/16 + ... of the top level, about a third. The figure is an
            // estimate for memory tracking; Release takes the registration back by the same
            // pointer.
            const double scale = mipCount >= 2 ? 1.33 : 1.0;
            RegisterExternalAllocation(texture, std::size_t(double(LevelBytes(textureWidth, textureHeight, uploadFormat)) * scale),
                                       this, __FILE__, __LINE__);
            SetD3D11DebugName(texture, FormatString("Texture2D-%d-%dx%d", int(id), textureWidth, textureHeight));
            D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
            viewDesc.Format = desc.Format;
            viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
            viewDesc.MipLevels = desc.MipLevels;
            result = device->CreateShaderResourceView(texture, &viewDesc, &view);
            if (FAILED(result))
            {
                view = nullptr;
                PrintConsole("d3d11: failed to create 2D texture view id=%i [%x]\n", int(id), unsigned(result));
            }
            SetD3D11DebugName(view, FormatString("Texture2D-SRV-%d-%dx%d", int(id), textureWidth, textureHeight));
        }
        record = Store(id, texture, view);
    }
    // Null data is allowed: it creates the texture and leaves its contents unset.
    if (record == nullptr || record->resource == nullptr || data == nullptr)
        return;

    TextureUploadBuffer decoded;
    for (int level = base; level < mipCount; ++level)
    {
        const std::int64_t bytes = LevelBytes(dataWidth, dataHeight, format);
        if (bytes <= 0 || offset + bytes > std::int64_t(dataSize))
            break;
        // A data level larger than the texture (no smaller level in the data) is not uploaded: a
        // copy of it would not fit.
        if (dataWidth <= textureWidth && dataHeight <= textureHeight)
        {
            const UInt8* levelData = data + offset;
            if (decompress)
            {
                int rowBytes = 0;
                // If decoding fails, this level stays unwritten and the loop goes on with the next
                // one. The offset below still advances by the compressed size, since that is what
                // the source holds.
                if (DecompressMipToRGBA32(dataWidth, dataHeight, levelData, std::size_t(bytes), format, decoded,
                                          rowBytes, usageMode))
                    UploadTextureLevel(decoded.Data(), std::int64_t(dataWidth) * dataHeight * 4, kTexFormatRGBA32,
                                       dataWidth, dataHeight, true, record->resource, linear, gdi,
                                       UInt32(level - base));
            }
            else
                UploadTextureLevel(levelData, bytes, format, dataWidth, dataHeight, false, record->resource, linear,
                                   gdi, UInt32(level - base));
        }
        offset += bytes;
        dataWidth = std::max(dataWidth / 2, 1);
        dataHeight = std::max(dataHeight / 2, 1);
        textureWidth = std::max(textureWidth / 2, 1);
        textureHeight = std::max(textureHeight / 2, 1);
    }
}

void TexturesD3D11::UploadTextureCube(TextureID id, const UInt8* data, int dataSize, int faceDataSize, int size,
                                      TextureFormat format, int mipCount, int colorSpace)
{
    ID3D11Device* device = GetD3D11Device();
    if (size <= 0 || device == nullptr)
        return;
    // On devices without cube mip maps only the top level is made and uploaded. The smaller levels
    // in the data are passed over, because each face starts at its own multiple of faceDataSize.
    if (gGraphicsCaps.noCubeRenderTextureMipMaps || mipCount < 1)
        mipCount = 1;
    D3D11TextureRecord* record = FindTexture(id);
    if (record == nullptr && m_Ids.count(id) == 0)
    {
        D3D11_TEXTURE2D_DESC desc = {std::uint32_t(size), std::uint32_t(size), std::uint32_t(mipCount), 6,
                                     PickFormat(format, colorSpace), {1, 0}, D3D11_USAGE_DEFAULT,
                                     D3D11_BIND_SHADER_RESOURCE, 0, D3D11_RESOURCE_MISC_TEXTURECUBE};
        ID3D11Texture2D* texture = nullptr;
        ID3D11ShaderResourceView* view = nullptr;
        HRESULT result = device->CreateTexture2D(&desc, nullptr, &texture);
        if (FAILED(result) || texture == nullptr)
        {
            texture = nullptr;
            PrintConsole("d3d11: failed to create Cube texture id=%i s=%i mips=%i d3dfmt=%i [%x]\n", int(id), size,
                         mipCount, int(desc.Format), unsigned(result));
        }
        else
        {
            const double scale = mipCount >= 2 ? 1.33 : 1.0;
            RegisterExternalAllocation(texture, std::size_t(double(LevelBytes(size, size, format)) * 6 * scale), this,
                                       __FILE__, __LINE__);
            SetD3D11DebugName(texture, FormatString("TextureCube-%d-%dx%d", int(id), size, size));
            D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
            viewDesc.Format = desc.Format;
            viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
            viewDesc.MipLevels = std::uint32_t(mipCount);
            result = device->CreateShaderResourceView(texture, &viewDesc, &view);
            if (FAILED(result))
            {
                view = nullptr;
                PrintConsole("d3d11: failed to create Cube texture view id=%i [%x]\n", int(id), unsigned(result));
            }
            SetD3D11DebugName(view, FormatString("TextureCube-SRV-%d-%d", int(id), size));
        }
        record = Store(id, texture, view);
    }
    if (record == nullptr || record->resource == nullptr || data == nullptr || faceDataSize < 0)
        return;
    const DXGI_FORMAT linear = GetD3D11TextureFormats(format, gGraphicsCaps.d3d11.d3d11FeatureLevel).linear;
    for (int face = 0; face < 6; ++face)
    {
        // The data holds one face after another, each with its whole mip chain. Starting afresh at
        // face * faceDataSize keeps the faces aligned whatever number of levels was read from the
        // one before.
        std::int64_t offset = std::int64_t(face) * faceDataSize;
        int levelSize = size;
        for (int level = 0; level < mipCount; ++level)
        {
            const std::int64_t bytes = LevelBytes(levelSize, levelSize, format);
            if (bytes <= 0 || offset + bytes > std::int64_t(dataSize))
                break;
            // Direct3D numbers subresources level first, then face: with 4 levels, level 1 of face
            // 2 is 2 * 4 + 1 = 9. The mip count must therefore be the one the texture was created
            // with.
            UploadTextureLevel(data + offset, bytes, format, levelSize, levelSize, false, record->resource, linear,
                               false, UInt32(face * mipCount + level));
            offset += bytes;
            levelSize = std::max(levelSize / 2, 1);
        }
    }
}

void TexturesD3D11::Release(TextureID id, D3D11TextureRecord* record)
{
    // External records only borrow their objects, so these are left alone and just the bookkeeping
    // below is undone.
    if (record != nullptr && !record->external)
    {
        if (record->resource != nullptr)
        {
            // The allocation is tracked by the resource's address, so it is unregistered while
            // this code still holds its reference.
            UnregisterExternalAllocation(record->resource, __FILE__, __LINE__);
            record->resource->Release();
        }
        if (record->randomWriteView != nullptr)
            record->randomWriteView->Release();
        if (record->shaderView != nullptr)
            record->shaderView->Release();
    }
    m_Pool.Free(record);
    TextureIdMapRemove(id);
    m_Ids.erase(id);
    // The record has already gone back to the pool, but its address is used here only as a key and
    // is not read through.
    m_Wrapped.erase(record);
}

void TexturesD3D11::DeleteTexture(TextureID id)
{
    // Only IDs of this device: another back end's handle is no record of ours.
    D3D11TextureRecord* mapped = reinterpret_cast<D3D11TextureRecord*>(TextureIdMapGet(id));
    // The mapped value is compared by address and not read through, as it may belong to another
    // back end. A wrapped record's view is not released, because no reference was taken on it.
    if (mapped != nullptr && m_Wrapped.erase(mapped) != 0)
    {
        m_Pool.Free(mapped);
        TextureIdMapRemove(id);
    }
    // An ID re-pointed at a wrapped view still owns the texture it had: both go.
    auto own = m_Ids.find(id);
    if (own == m_Ids.end())
        return;
    // Has to come before Release, which clears the record this resource is read from.
    SparseTileData::Remove(m_SparseTiles, id, own->second != nullptr ? own->second->resource : nullptr);
    Release(id, own->second);
}

void TexturesD3D11::SetTextureParams(TextureID id, int filter, int wrap, int anisoLevel, bool hasMipMaps)
{
    D3D11TextureRecord* record = FindTexture(id);
    if (record == nullptr)
        return;
    record->samplerKey.filter = UInt8(filter);
    record->samplerKey.wrap = UInt8(wrap);
    record->samplerKey.anisoLevel = UInt8(anisoLevel);
    // Replaces bit 0 only, so the shadow-map bit set by AddTexture survives. No sampler is made
    // here; the next SetTexture looks one up from the changed key.
    record->samplerKey.flags = UInt8((record->samplerKey.flags & ~1u) | (hasMipMaps ? 1u : 0u));
}

D3D11TextureRecord* TexturesD3D11::FindTexture(TextureID id) const
{
    D3D11TextureRecord* mapped = reinterpret_cast<D3D11TextureRecord*>(TextureIdMapGet(id));
    // A wrapped view comes first because an ID can be re-pointed at one while m_Ids still holds
    // its earlier texture. Null can mean an unknown ID or one whose record could not be allocated.
    if (mapped != nullptr && m_Wrapped.count(mapped) != 0)
        return mapped;
    auto own = m_Ids.find(id);
    return own != m_Ids.end() ? own->second : nullptr;
}

void TexturesD3D11::AddTexture(TextureID id, ID3D11Resource* resource, ID3D11ShaderResourceView* view,
                               ID3D11UnorderedAccessView* randomWrite, bool shadowMap)
{
    // A surface made again under its ID (back buffers after a resize) keeps its record.
    D3D11TextureRecord* record = m_Ids.count(id) != 0 ? m_Ids[id] : m_Pool.Allocate();
    if (record != nullptr)
    {
        record->resource = resource;
        record->shaderView = view;
        record->randomWriteView = randomWrite;
        // Overwrites both flag bits, so the mip-map bit is lost, while the filter, wrap and
        // anisotropy of a kept record stay as they were.
        record->samplerKey.flags = shadowMap ? 2 : 0;
        record->external = true; // the render surface owns the objects
    }
    TextureIdMapSet(id, reinterpret_cast<std::intptr_t>(record));
    m_Ids[id] = record;
}

// Drops the ID and its record without releasing any platform object, so it suits only records from
// AddTexture, whose objects belong to the render surface.
void TexturesD3D11::RemoveTexture(TextureID id)
{
    auto own = m_Ids.find(id);
    if (own == m_Ids.end())
        return;
    m_Pool.Free(own->second);
    TextureIdMapRemove(id);
    m_Ids.erase(id);
}

bool TexturesD3D11::SamplerKeyLess::operator()(const D3D11SamplerKey& a, const D3D11SamplerKey& b) const
{
    // Comparing bytes works because the key has no padding: a 4-byte float and four single bytes.
    // The order has no numeric meaning, and biases of 0.0 and -0.0 count as different keys.
    return std::memcmp(&a, &b, sizeof(D3D11SamplerKey)) < 0;
}

ID3D11SamplerState* TexturesD3D11::GetSampler(const D3D11SamplerKey& key)
{
    auto found = m_Samplers.find(key);
    if (found != m_Samplers.end())
        return found->second;
    ID3D11Device* device = GetD3D11Device();
    if (device == nullptr)
        return nullptr;
    const bool level10 = GetD3D11FeatureLevel() >= D3D_FEATURE_LEVEL_10_0;
    D3D11_SAMPLER_DESC desc = {};
    // Shadow comparison wins over anisotropy, and anisotropy of 2 or more wins over the plain
    // filter. A key with filter 1 and anisoLevel 4 becomes anisotropic, while anisoLevel 1 leaves
    // it bilinear.
    if ((key.flags & 2) != 0)
        desc.Filter = key.filter == 0 ? D3D11_FILTER_COMPARISON_MIN_MAG_MIP_POINT
                                      : D3D11_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT;
    else if (key.anisoLevel >= 2 && level10)
        desc.Filter = D3D11_FILTER_ANISOTROPIC;
    else
        desc.Filter = key.filter == 0   ? D3D11_FILTER_MIN_MAG_MIP_POINT
                      : key.filter == 1 ? D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT
                                        : D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    desc.AddressU = desc.AddressV = desc.AddressW =
        key.wrap == 0 ? D3D11_TEXTURE_ADDRESS_WRAP : D3D11_TEXTURE_ADDRESS_CLAMP;
    desc.MipLODBias = key.mipBias;
    desc.MaxAnisotropy = key.anisoLevel;
    desc.ComparisonFunc = level10 ? D3D11_COMPARISON_LESS : D3D11_COMPARISON_LESS_EQUAL;
    // The widest possible range, so sampling is not clamped to part of the mip chain.
    desc.MinLOD = -FLT_MAX;
    desc.MaxLOD = FLT_MAX;
    ID3D11SamplerState* sampler = nullptr;
    if (FAILED(device->CreateSamplerState(&desc, &sampler)))
        sampler = nullptr;
    SetD3D11DebugName(sampler, FormatString("SamplerState-%d-%d", int(key.filter), int(key.wrap)));
    // A failed creation is cached as null as well, so it is not tried again for this key until
    // ClearTextures.
    m_Samplers.emplace(key, sampler);
    return sampler;
}

bool TexturesD3D11::SetTexture(int stage, int slot, int samplerSlot, TextureID id, float mipBias,
                               ID3D11Resource* activeTarget)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    D3D11TextureRecord* record = FindTexture(id);
    if (record == nullptr || context == nullptr || slot < 0 || slot >= 128)
        return false;
    // Direct3D 11 does not allow a resource to be read as a shader input while it is the colour
    // target, so such a bind is refused. Textures with a random-write view are exempt.
    if (activeTarget != nullptr && record->resource == activeTarget && record->randomWriteView == nullptr)
        return false;
    // An infinite or NaN bias is ignored and the last good one stays. The bias is part of the key,
    // so each distinct value gets its own sampler object.
    if (std::isfinite(mipBias))
        record->samplerKey.mipBias = mipBias;
    ID3D11SamplerState* sampler = GetSampler(record->samplerKey);
    typedef void (ID3D11DeviceContext::*SetViews)(std::uint32_t, std::uint32_t, ID3D11ShaderResourceView* const*);
    typedef void (ID3D11DeviceContext::*SetSamplers)(std::uint32_t, std::uint32_t, ID3D11SamplerState* const*);
    // Indexed by shader stage. Entry 0 is null, which is why stages below 1 must be turned away
    // before the call through the table.
    static const SetViews kViews[kShaderTypeCount] = {
        nullptr, &ID3D11DeviceContext::VSSetShaderResources, &ID3D11DeviceContext::PSSetShaderResources,
        &ID3D11DeviceContext::GSSetShaderResources, &ID3D11DeviceContext::HSSetShaderResources,
        &ID3D11DeviceContext::DSSetShaderResources,
    };
    static const SetSamplers kSamplers[kShaderTypeCount] = {
        nullptr, &ID3D11DeviceContext::VSSetSamplers, &ID3D11DeviceContext::PSSetSamplers,
        &ID3D11DeviceContext::GSSetSamplers, &ID3D11DeviceContext::HSSetSamplers, &ID3D11DeviceContext::DSSetSamplers,
    };
    if (stage < 1 || stage >= kShaderTypeCount)
        return true;
    (context->*kViews[stage])(std::uint32_t(slot), 1, &record->shaderView);
    // Direct3D 11 has 16 sampler slots per stage. The view is bound each time, the sampler only
    // when the slot's last known one differs.
    if (samplerSlot >= 0 && samplerSlot < 16 && m_BoundSamplers[stage][samplerSlot] != sampler)
    {
        (context->*kSamplers[stage])(std::uint32_t(samplerSlot), 1, &sampler);
        m_BoundSamplers[stage][samplerSlot] = sampler;
    }
    return true;
}

// Has to be called whenever the context's samplers change behind this class's back; otherwise
// SetTexture would trust old entries and skip a bind that is needed.
void TexturesD3D11::InvalidateBoundSamplers()
{
    std::memset(m_BoundSamplers, 0, sizeof(m_BoundSamplers));
}

void TexturesD3D11::ClearTextures()
{
    for (auto& entry : m_Samplers)
        if (entry.second != nullptr)
            entry.second->Release();
    for (auto& entry : m_StagingTextures)
        if (entry.second != nullptr)
            entry.second->Release();
    m_Samplers.clear();
    m_StagingTextures.clear();
    SparseTileData::RemoveAll(m_SparseTiles);
    // The remembered pointers now refer to released samplers. A new sampler could get the same
    // address and look already bound, so they are forgotten here.
    InvalidateBoundSamplers();
    // Textures the engine did not delete go with the device.
    while (!m_Ids.empty())
    {
        // Release erases the entry from m_Ids, so the loop moves on by itself. The ID is passed by
        // value and stays usable after that.
        Release(m_Ids.begin()->first, m_Ids.begin()->second);
    }
    if (!m_Wrapped.empty())
    {
        // The IDs are collected first and removed afterwards, so the map is not changed while it
        // is being walked.
        std::vector<TextureID> stale;
        GetTextureIdMap().ForEach([&](std::int32_t id, std::intptr_t value) {
            if (m_Wrapped.count(reinterpret_cast<D3D11TextureRecord*>(value)) != 0)
                stale.push_back(TextureID(id));
        });
        for (TextureID id : stale)
            TextureIdMapRemove(id);
        for (D3D11TextureRecord* record : m_Wrapped)
            m_Pool.Free(record);
        m_Wrapped.clear();
    }
}
