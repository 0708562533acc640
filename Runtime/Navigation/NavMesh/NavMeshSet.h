#pragma once

#include "Runtime/Navigation/NavMesh/NavMeshTypes.h"

#include <cstddef>

// Byte offsets of the eight sections of one tile, computed from its header
// counts (each section rounded up to 4 bytes). A header with a negative count
// or a total beyond 2 GiB has no layout.
struct nmNavTileLayout
{
    std::size_t verts;
    std::size_t polys;
    std::size_t links;
    std::size_t detailMeshes;
    std::size_t detailVerts;
    std::size_t detailTris;
    std::size_t bvTree;
    std::size_t offMeshCons;
    std::size_t totalSize;
};

bool nmComputeTileLayout(const nmNavTileHeader& header, nmNavTileLayout& layout);

// Converts a whole set in place to the opposite byte order. Only a set whose
// tiles are in machine order converts; see the tests for the round trip.
bool nmNavMeshSetSwapEndian(unsigned char* data, int size);

// The reader's side: converts a whole set stored in the opposite byte order to machine
// order in place (each record header first, then its tile). A set already in machine
// order, or one whose records do not fit the block, fails; what was converted by then stays.
bool nmNavMeshSetSwapToMachineOrder(unsigned char* data, int size);

// Reverses the 26 header words of a tile in either order.
bool nmSwapTileHeader(unsigned char* data);

// Converts the sections of a tile whose header is still in machine order.
bool nmSwapTileData(unsigned char* data, int size);
