/*
 * Creates tiled 2D textures whose contents arrive piece by piece, and manages the pool of 64 KB
 * tiles behind each of them. CreateSparseTexture makes the texture and its view, stores them under
 * the ID, then has SparseTileData::Create build the pool and the tile state.
 * UploadSparseTextureTile finds the texture and that state by the same ID, checks the request,
 * maps a pool tile if the place has none, and copies the data. Null data gives the tile back
 * instead. Standard levels are written tile by tile, packed ones as a whole level.
 */
#include "Runtime/GfxDevice/D3D11/D3D11SparseTextures.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11Textures.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

namespace
{
constexpr UInt32 kTileBytes = D3D11_2_TILED_RESOURCE_TILE_SIZE_IN_BYTES;
constexpr UInt32 kFirstPoolTiles = 16;

// Rounds up so that a partly covered tile counts: size 1000 at level 2 is 250 texels, and with
// 128-texel tiles that makes (250 + 127) / 128 = 2.
int TilesAcross(int size, int mipLevel, int tileSize)
{
    const int levelSize = std::max(size >> mipLevel, 1);
    return (levelSize + tileSize - 1) / tileSize;
}

// The bytes one upload of the level reads: whole tiles for standard levels, rows of the whole
// level at the given pitch for packed ones.
std::int64_t BytesReadByUpload(const SparseTileData& state, int mipLevel, TextureFormat format, int pitch)
{
    // UpdateTiles reads one full tile of tightly packed data, so the pitch plays no part here.
    if (UInt32(mipLevel) < state.standardMipCount)
        return kTileBytes;
    const int width = std::max(state.width >> mipLevel, 1);
    const int height = std::max(state.height >> mipLevel, 1);
    // Compressed data is counted in rows of 4x4 blocks: height 6 gives (6 + 3) / 4 = 2.
    const int rows = IsCompressedTextureFormat(format) ? (height + 3) / 4 : height;
    // The last row needs its own bytes but no padding: 32 rows of 256 bytes at pitch 512 read 31 *
    // 512 + 256 = 16128. The product is taken in 64 bits so that a large pitch cannot overflow it.
    return std::int64_t(rows - 1) * pitch + GetRowBytes(width, format);
}
} // namespace

SparseTextureInfo SparseTileData::Create(Map& map, TextureID id, ID3D11Texture2D* texture, TextureFormat format,
                                         DXGI_FORMAT linearFormat, int width, int height, int mipCount)
{
    ID3D11Device* device = GetD3D11Device();
    ID3D11Device2* device2 = GetD3D11Device2();
    ID3D11DeviceContext2* context2 = GetD3D11Context2();
    if (texture == nullptr || device == nullptr || device2 == nullptr || context2 == nullptr)
        return SparseTextureInfo{1, 1};

    D3D11_PACKED_MIP_DESC packed = {};
    D3D11_TILE_SHAPE shape = {};
    D3D11_SUBRESOURCE_TILING tiling = {};
    // One tiling entry is requested, starting at subresource 0. What the state keeps from this
    // query is the tile shape and the number of standard levels.
    std::uint32_t tilingCount = 1, tileCount = 0;
    device2->GetResourceTiling(texture, &tileCount, &packed, &shape, &tilingCount, 0, &tiling);

    D3D11_BUFFER_DESC poolDesc = {kFirstPoolTiles * kTileBytes, D3D11_USAGE_DEFAULT, 0, 0,
                                  D3D11_RESOURCE_MISC_TILE_POOL, 0};
    ID3D11Buffer* pool = nullptr;
    const HRESULT result = device->CreateBuffer(&poolDesc, nullptr, &pool);
    if (FAILED(result))
    {
        pool = nullptr;
        PrintConsole("d3d11: failed to create sparse texture tile pool id=%i [%x]\n", int(id), unsigned(result));
    }
    SetD3D11DebugName(pool, FormatString("SparseTexture-TilePool-%d", int(id)));

    // Every tile starts on the placeholder.
    const std::uint32_t reuseSingle = D3D11_TILE_RANGE_REUSE_SINGLE_TILE;
    const std::uint32_t placeholder = 0;
    // Null coordinates and sizes mean the whole texture, and the single range repeats pool tile 0
    // across it. No earlier command can be using a new texture's mappings, which is what the
    // no-overwrite flag promises.
    context2->UpdateTileMappings(texture, 1, nullptr, nullptr, pool, 1, &reuseSingle, &placeholder, nullptr,
                                 D3D11_TILE_MAPPING_NO_OVERWRITE);

    // freeTiles and mappedTiles are not cleared here, so the ID must not still have an entry from
    // an earlier texture.
    SparseTileData& state = map[id];
    state.pool = pool;
    state.capacity = kFirstPoolTiles;
    state.tilesHandedOut = 0;
    state.standardMipCount = packed.NumStandardMips;
    state.format = format;
    // The linear format is kept even when the texture itself is sRGB; the upload compares against
    // it to decide on conversion.
    state.dxgiFormat = linearFormat;
    state.width = width;
    state.height = height;
    state.mipCount = mipCount;
    // At least 1, because TilesAcross divides by these.
    state.tileWidth = std::max<int>(int(shape.WidthInTexels), 1);
    state.tileHeight = std::max<int>(int(shape.HeightInTexels), 1);
    return SparseTextureInfo{int(shape.WidthInTexels), int(shape.HeightInTexels)};
}

void SparseTileData::Remove(Map& map, TextureID id, ID3D11Resource* texture)
{
    auto found = map.find(id);
    if (found == map.end())
        return;
    ID3D11DeviceContext2* context2 = GetD3D11Context2();
    if (texture != nullptr && context2 != nullptr)
    {
        // A null range takes the whole texture off the pool before the pool is released.
        const std::uint32_t unmapped = D3D11_TILE_RANGE_NULL;
        context2->UpdateTileMappings(texture, 1, nullptr, nullptr, nullptr, 1, &unmapped, nullptr, nullptr, 0);
    }
    if (found->second.pool != nullptr)
        found->second.pool->Release();
    map.erase(found);
}

// Releases the pools without changing any texture's mappings, unlike Remove.
void SparseTileData::RemoveAll(Map& map)
{
    for (auto& entry : map)
        if (entry.second.pool != nullptr)
            entry.second.pool->Release();
    map.clear();
}

// The device operations ------------------------------------------------------------------------------

SparseTextureInfo TexturesD3D11::CreateSparseTexture(TextureID id, int width, int height, TextureFormat format,
                                                     int mipCount, int colorSpace)
{
    ID3D11Device* device = GetD3D11Device();
    // Without the tiled-resource interfaces no sparse texture is made (the caps say tier 0).
    if (device == nullptr || GetD3D11Device2() == nullptr || GetD3D11Context2() == nullptr || width <= 0 ||
        height <= 0)
        return SparseTextureInfo{1, 1};
    mipCount = std::clamp(mipCount, 1, CalculateMipCount(width, height, 1));
    // A texture made again under its ID replaces the old one (and its tiles).
    DeleteTexture(id);

    const D3D11TextureFormats formats = GetD3D11TextureFormats(format, gGraphicsCaps.d3d11.d3d11FeatureLevel);
    const DXGI_FORMAT dxgi = colorSpace == 1 || colorSpace == 2 ? formats.srgb : formats.linear;
    D3D11_TEXTURE2D_DESC desc = {UInt32(width), UInt32(height), UInt32(mipCount), 1, dxgi, {1, 0},
                                 D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, D3D11_RESOURCE_MISC_TILED};
    ID3D11Texture2D* texture = nullptr;
    HRESULT result = device->CreateTexture2D(&desc, nullptr, &texture);
    ID3D11ShaderResourceView* view = nullptr;
    if (FAILED(result) || texture == nullptr)
    {
        texture = nullptr;
        PrintConsole("d3d11: failed to create sparse texture id=%i w=%i h=%i mips=%i d3dfmt=%i [%x]\n", int(id), width,
                     height, mipCount, int(dxgi), unsigned(result));
    }
    else
    {
        SetD3D11DebugName(texture, FormatString("SparseTexture-%d-%dx%d", int(id), width, height));
        D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
        viewDesc.Format = dxgi;
        viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        viewDesc.MipLevels = UInt32(mipCount);
        result = device->CreateShaderResourceView(texture, &viewDesc, &view);
        if (FAILED(result))
        {
            view = nullptr;
            PrintConsole("d3d11: failed to create sparse texture view id=%i [%x]\n", int(id), unsigned(result));
        }
        SetD3D11DebugName(view, FormatString("SparseTexture-SRV-%d-%dx%d", int(id), width, height));
    }
    // Failed creations also get here, with null pointers; SparseTileData::Create then returns {1,
    // 1} and adds no tile state.
    Store(id, texture, view);
    return SparseTileData::Create(m_SparseTiles, id, texture, format, formats.linear, width, height, mipCount);
}

// Null data takes the tile away; other data is written to it, after mapping it if needed. The
// checks that report an error all come before any change to the mappings or the lists.
void TexturesD3D11::UploadSparseTextureTile(TextureID id, int tileX, int tileY, int mipLevel, const UInt8* data,
                                            int dataSize, int dataPitch)
{
    const D3D11TextureRecord* record = FindTexture(id);
    if (record == nullptr || record->resource == nullptr)
    {
        ErrorString("Could not find texture for D3D11 sparse texture upload");
        return;
    }
    auto found = m_SparseTiles.find(id);
    ID3D11DeviceContext* context = GetD3D11Context();
    ID3D11DeviceContext2* context2 = GetD3D11Context2();
    if (found == m_SparseTiles.end() || context == nullptr || context2 == nullptr)
    {
        ErrorString("Could not find tile pool for D3D11 sparse texture");
        return;
    }
    SparseTileData& state = found->second;
    // Tiles outside the level would take pool tiles the texture can never show.
    if (mipLevel < 0 || mipLevel >= state.mipCount || tileX < 0 || tileY < 0 ||
        tileX >= TilesAcross(state.width, mipLevel, state.tileWidth) ||
        tileY >= TilesAcross(state.height, mipLevel, state.tileHeight))
    {
        ErrorString(FormatString("Sparse texture tile (%d, %d) of level %d is outside the texture", tileX, tileY,
                                 mipLevel).c_str());
        return;
    }

    // What the upload will read, checked before any tile is mapped.
    const bool remove = data == nullptr;
    // RGBA8 storage for a different engine format means the data must be expanded to four bytes
    // per pixel before the upload.
    const bool convert = state.dxgiFormat == DXGI_FORMAT_R8G8B8A8_UNORM && state.format != kTexFormatRGBA32;
    const TextureFormat uploadFormat = convert ? TextureFormat(kTexFormatRGBA32) : state.format;
    int width = 0, height = 0, pitch = dataPitch;
    if (!remove)
    {
        const int pixelBytes = GetBytesPerPixel(state.format);
        if (dataSize <= 0 || dataPitch <= 0 || (convert && pixelBytes <= 0))
        {
            ErrorString("Sparse texture tile upload without data size or pitch");
            return;
        }
        if (convert)
        {
            // The tile's size is worked out from the data. With 2 bytes per pixel, pitch 256 and
            // 32768 bytes give 128 x 128 pixels; the new pitch is 512 and the converted data 65536
            // bytes, exactly one tile.
            width = dataPitch / pixelBytes;
            height = dataSize / dataPitch;
            pitch = width * 4;
        }
        const std::int64_t available = convert ? std::int64_t(pitch) * height : dataSize;
        // Neither D3D upload call is told how long the data is, so short data would be read past
        // its end.
        if (BytesReadByUpload(state, mipLevel, uploadFormat, pitch) > available)
        {
            ErrorString(FormatString("Sparse texture tile data of %d bytes is too small for level %d", dataSize,
                                     mipLevel).c_str());
            return;
        }
    }

    // A tile is identified by x, y and level together. A second upload to the same place finds its
    // entry here and overwrites the pool tile it already has.
    SparseTileData::MappedTile* mapped = nullptr;
    for (SparseTileData::MappedTile& tile : state.mappedTiles)
        if (tile.tileX == UInt32(tileX) && tile.tileY == UInt32(tileY) && tile.mipLevel == UInt32(mipLevel))
        {
            mapped = &tile;
            break;
        }
    if (remove && mapped == nullptr)
        return;

    const D3D11_TILED_RESOURCE_COORDINATE coordinate = {UInt32(tileX), UInt32(tileY), 0, UInt32(mipLevel)};
    const D3D11_TILE_REGION_SIZE region = {1, 0, 1, 1, 1};
    const std::uint32_t reuseSingle = D3D11_TILE_RANGE_REUSE_SINGLE_TILE;
    if (remove)
    {
        const std::uint32_t placeholder = 0;
        // The pool index must be saved before the last entry is copied over this one. The list has
        // no meaningful order, so the gap can be closed that way.
        state.freeTiles.push_back(mapped->tileIndex);
        *mapped = state.mappedTiles.back();
        state.mappedTiles.pop_back();
        // Points the place back at pool tile 0, so that the freed tile can serve another place
        // without its contents showing up here.
        context2->UpdateTileMappings(record->resource, 1, &coordinate, &region, state.pool, 1, &reuseSingle,
                                     &placeholder, nullptr, 0);
        return;
    }
    if (mapped == nullptr)
    {
        UInt32 index = 0;
        if (!state.freeTiles.empty())
        {
            index = state.freeTiles.back();
            state.freeTiles.pop_back();
        }
        else
        {
            // Counting up first makes 1 the first index handed out and leaves 0 to the
            // placeholder. With capacity 16 the valid indices are 0 to 15, so on reaching 16 the
            // pool doubles to 32 before that tile is mapped.
            index = ++state.tilesHandedOut;
            if (index == state.capacity)
            {
                state.capacity *= 2;
                context2->ResizeTilePool(state.pool, std::uint64_t(state.capacity) * kTileBytes);
            }
        }
        context2->UpdateTileMappings(record->resource, 1, &coordinate, &region, state.pool, 1, &reuseSingle, &index,
                                     nullptr, D3D11_TILE_MAPPING_NO_OVERWRITE);
        state.mappedTiles.push_back(SparseTileData::MappedTile{UInt32(tileX), UInt32(tileY), UInt32(mipLevel), index});
    }

    UInt8* converted = nullptr;
    if (convert)
    {
        converted = static_cast<UInt8*>(MORVO_MALLOC_NULL(kMemTempAlloc, std::size_t(pitch) * height));
        if (converted == nullptr)
            return;
        ConvertPixelsToRGBA32(data, converted, width, height, pitch, state.format, state.dxgiFormat);
        data = converted;
    }
    // UpdateTiles writes just the addressed tile. For a packed level the null box replaces the
    // whole level, so tileX and tileY do not choose a destination, and the pitch comes into use.
    if (UInt32(mipLevel) < state.standardMipCount)
        context2->UpdateTiles(record->resource, &coordinate, &region, data, 0);
    else
        context->UpdateSubresource(record->resource, UInt32(mipLevel), nullptr, data, UInt32(pitch), 0);
    if (converted != nullptr)
        MORVO_FREE(kMemTempAlloc, converted);
}
