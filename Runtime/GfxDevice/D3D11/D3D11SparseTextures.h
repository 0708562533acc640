#pragma once

#include <map>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/GfxDevice/D3D11/D3D11Api.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Textures/TextureFormat.h"

// The tiling state of one sparse texture: a tiled 2D texture whose tiles map into a pool buffer of
// its own. Pool tile 0 is a placeholder every empty tile maps to; tiles given back are reused
// before the pool grows (by doubling); the pool never shrinks while the texture lives.
struct SparseTileData
{
    struct MappedTile
    {
        UInt32 tileX, tileY, mipLevel, tileIndex;
    };
    static_assert(sizeof(MappedTile) == 16, "mapped tiles are 16-byte entries");

    ID3D11Buffer* pool = nullptr;
    UInt32 capacity = 16;
    UInt32 tilesHandedOut = 0;
    UInt32 standardMipCount = 0;
    TextureFormat format = 0;
    DXGI_FORMAT dxgiFormat = DXGI_FORMAT_UNKNOWN;
    dynamic_array<UInt32> freeTiles = dynamic_array<UInt32>(kMemDynamicArray);
    dynamic_array<MappedTile> mappedTiles = dynamic_array<MappedTile>(kMemDynamicArray);
    // The texture's size, level count and tile shape, which bound the tiles an upload may name.
    int width = 0, height = 0, mipCount = 0;
    int tileWidth = 1, tileHeight = 1;

    typedef std::map<TextureID, SparseTileData> Map;

    // Pool and placeholder mapping for a new texture; the tile size in texels ({1, 1} without a
    // texture, and then no state is made).
    static SparseTextureInfo Create(Map& map, TextureID id, ID3D11Texture2D* texture, TextureFormat format,
                                    DXGI_FORMAT linearFormat, int width, int height, int mipCount);
    // Unmaps every tile of the texture (when given) and releases the pool.
    static void Remove(Map& map, TextureID id, ID3D11Resource* texture);
    static void RemoveAll(Map& map);
};
