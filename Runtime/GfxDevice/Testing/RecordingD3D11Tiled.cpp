// The stand-in's revision-2 device and context: tiled resources. Tile shapes follow the
// platform's 64 KiB tiles by bytes per texel (or per block); the levels smaller than a tile in
// either direction are packed. Tile uploads read whole tiles, as the platform does, and keep
// them as the texture's bytes.

#include <string>

#include "Runtime/GfxDevice/Testing/RecordingD3D11Objects.h"

namespace D3D11Recording
{
namespace
{
// Null and empty read differently: a null array gives "null", a count of 0 gives "[]", and two
// values give "[3 7]".
std::string List(const std::uint32_t* values, std::uint32_t count)
{
    if (values == nullptr)
        return "null";
    std::string text = "[";
    for (std::uint32_t i = 0; i < count; ++i)
        text += (i > 0 ? " " : "") + std::to_string(values[i]);
    return text + "]";
}

// Texels per tile across and down for the format: 64 KiB of texels (of 4x4 blocks for the
// block-compressed formats).
D3D11_TILE_SHAPE TileShape(DXGI_FORMAT format)
{
    // The shapes multiply out to 65536 bytes: BC1 has 512x256 texels, which is 128x64 blocks of 8
    // bytes, BC3 has 64x64 blocks of 16, and R16 has 256x128 texels of 2.
    switch (format)
    {
        case DXGI_FORMAT_BC1_UNORM:
        case DXGI_FORMAT_BC1_UNORM_SRGB: return {512, 256, 1};
        case DXGI_FORMAT_BC2_UNORM:
        case DXGI_FORMAT_BC2_UNORM_SRGB:
        case DXGI_FORMAT_BC3_UNORM:
        case DXGI_FORMAT_BC3_UNORM_SRGB: return {256, 256, 1};
        case DXGI_FORMAT_R8_UNORM:
        case DXGI_FORMAT_A8_UNORM: return {256, 256, 1};
        case DXGI_FORMAT_R16_UNORM:
        case DXGI_FORMAT_R16_FLOAT: return {256, 128, 1};
        case DXGI_FORMAT_R16G16B16A16_FLOAT:
        case DXGI_FORMAT_R16G16B16A16_UNORM: return {128, 64, 1};
        case DXGI_FORMAT_R32G32B32A32_FLOAT: return {64, 64, 1};
        // The fallback fits formats of four bytes per texel: 128 * 128 * 4 = 65536.
        default: return {128, 128, 1};
    }
}

class Device2 : public RecordedBase<ID3D11Device2>
{
public:
    // Derives its answers from the texture's own description, each output pointer being optional.
    // Standard levels get whole tiles; the remaining levels share one packed tile.
    void GetResourceTiling(ID3D11Resource* resource, std::uint32_t* tilesForResource,
                           D3D11_PACKED_MIP_DESC* packedMips, D3D11_TILE_SHAPE* shape,
                           std::uint32_t* subresourceTilingCount, std::uint32_t firstSubresource,
                           D3D11_SUBRESOURCE_TILING* tilings) override
    {
        // Logged first because *subresourceTilingCount is overwritten with the result further
        // down.
        R().Record("GetResourceTiling " + Id(resource) + " " + std::to_string(firstSubresource) + " " +
                   (subresourceTilingCount != nullptr ? std::to_string(*subresourceTilingCount) : "null"));
        const RecordedD3DObject* record = R().Find(resource);
        D3D11_TEXTURE2D_DESC desc{};
        // The kind is checked before the cast, since a buffer is no ID3D11Texture2D. Whatever is
        // not a recorded 2D texture keeps the zeroed description, has no levels and reports 0
        // tiles.
        if (record != nullptr && record->kind == "Texture2D")
            static_cast<ID3D11Texture2D*>(resource)->GetDesc(&desc);
        const D3D11_TILE_SHAPE tile = TileShape(desc.Format);
        std::uint32_t standard = 0, tiles = 0;
        // For 512x512 with 10 levels and 128x128 tiles, levels 0 to 2 give 16 + 4 + 1 = 21 tiles;
        // level 3 is 64 wide and stops the loop, so 3 levels are standard, 7 are packed, and the
        // total is 22.
        for (std::uint32_t level = 0; level < desc.MipLevels; ++level)
        {
            const std::uint32_t width = desc.Width >> level, height = desc.Height >> level;
            // Levels only shrink, so the first one smaller than a tile ends the standard levels.
            if (width < tile.WidthInTexels || height < tile.HeightInTexels)
                break;
            ++standard;
            tiles += (width / tile.WidthInTexels) * (height / tile.HeightInTexels);
        }
        const std::uint32_t packed = desc.MipLevels - standard;
        if (tilesForResource != nullptr)
            *tilesForResource = tiles + (packed != 0 ? 1 : 0);
        if (packedMips != nullptr)
            *packedMips = D3D11_PACKED_MIP_DESC{std::uint8_t(standard), std::uint8_t(packed), packed != 0 ? 1u : 0u,
                                                tiles};
        if (shape != nullptr)
            *shape = tile;
        // One entry is filled, for firstSubresource itself, and the count is set to 1 to say so; a
        // packed level gets a zero size and the platform's 0xFFFFFFFF marker in place of a start
        // tile.
        if (subresourceTilingCount != nullptr && tilings != nullptr && *subresourceTilingCount != 0)
        {
            const std::uint32_t level = firstSubresource;
            tilings[0] = level < standard ? D3D11_SUBRESOURCE_TILING{(desc.Width >> level) / tile.WidthInTexels,
                                                                     std::uint16_t((desc.Height >> level) /
                                                                                   tile.HeightInTexels),
                                                                     1, 0}
                                          : D3D11_SUBRESOURCE_TILING{0, 0, 0, 0xFFFFFFFFu};
            *subresourceTilingCount = 1;
        }
    }
};

// Keeps no mapping state: mapping and pool calls end in the log, and tile uploads replace the
// bytes of the texture's record.
class Context2 : public RecordedBase<ID3D11DeviceContext2>
{
public:
    // One region of four tiles gives a line such as "UpdateTileMappings #5 1 (0 0 0 0) size 4 pool
    // #7 1 flags [0] starts [8] counts [4] 0".
    HRESULT UpdateTileMappings(ID3D11Resource* resource, std::uint32_t regionCount,
                               const D3D11_TILED_RESOURCE_COORDINATE* starts, const D3D11_TILE_REGION_SIZE* sizes,
                               ID3D11Buffer* pool, std::uint32_t rangeCount, const std::uint32_t* rangeFlags,
                               const std::uint32_t* poolStarts, const std::uint32_t* rangeTileCounts,
                               std::uint32_t flags) override
    {
        std::string line = "UpdateTileMappings " + Id(resource) + " " + std::to_string(regionCount);
        if (starts == nullptr)
            line += " all";
        for (std::uint32_t i = 0; starts != nullptr && i < regionCount; ++i)
            line += " (" + std::to_string(starts[i].X) + " " + std::to_string(starts[i].Y) + " " +
                    std::to_string(starts[i].Z) + " " + std::to_string(starts[i].Subresource) + ")";
        for (std::uint32_t i = 0; sizes != nullptr && i < regionCount; ++i)
            line += " size " + std::to_string(sizes[i].NumTiles) + (sizes[i].bUseBox ? " box" : "");
        line += " pool " + Id(pool) + " " + std::to_string(rangeCount) + " flags " + List(rangeFlags, rangeCount) +
                " starts " + List(poolStarts, rangeCount) + " counts " + List(rangeTileCounts, rangeCount) + " " +
                std::to_string(flags);
        R().Record(line);
        return S_OK;
    }
    HRESULT ResizeTilePool(ID3D11Buffer* pool, std::uint64_t bytes) override
    {
        R().Record("ResizeTilePool " + Id(pool) + " " + std::to_string(bytes));
        return S_OK;
    }
    // start and size are read without a null check and must be given; data may be null, which
    // leaves only the log line.
    void UpdateTiles(ID3D11Resource* resource, const D3D11_TILED_RESOURCE_COORDINATE* start,
                     const D3D11_TILE_REGION_SIZE* size, const void* data, std::uint32_t flags) override
    {
        R().Record("UpdateTiles " + Id(resource) + " (" + std::to_string(start->X) + " " + std::to_string(start->Y) +
                   " " + std::to_string(start->Z) + " " + std::to_string(start->Subresource) + ") " +
                   std::to_string(size->NumTiles) + " " + std::to_string(flags));
        RecordedD3DObject* record = R().FindMutable(resource);
        if (record != nullptr && data != nullptr)
        {
            const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
            // The whole record is replaced whatever the start coordinate, so it holds the latest
            // upload alone. Two tiles copy 131072 bytes; widening NumTiles first keeps the product
            // from wrapping at 32 bits.
            record->bytes.assign(bytes, bytes + std::size_t(size->NumTiles) * D3D11_2_TILED_RESOURCE_TILE_SIZE_IN_BYTES);
        }
    }
};
} // namespace

ID3D11Device2* MakeRecordedDevice2()
{
    return MakeObject<Device2>("Device2", "");
}

ID3D11DeviceContext2* MakeRecordedContext2()
{
    return MakeObject<Context2>("Context2", "");
}
} // namespace D3D11Recording
