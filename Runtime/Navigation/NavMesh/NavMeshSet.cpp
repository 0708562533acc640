/*
 * Converts a nav mesh set or a single tile between byte orders in place, and works out where a
 * tile's sections lie. nmNavMeshSetSwapEndian reads counts and sizes before turning them,
 * nmNavMeshSetSwapToMachineOrder after; both leave the records to SwapRecords and pass it a
 * callback for the tiles. A tile's counts must be in machine order while its sections are turned,
 * so its header goes last on the way out and first on the way in. A false result can leave the
 * buffer partly converted.
 */
#include "Runtime/Navigation/NavMesh/NavMeshSet.h"

#include <cstdint>
#include <cstring>

namespace
{
void SwapBytes2(unsigned char* p)
{
    unsigned char t = p[0];
    p[0] = p[1];
    p[1] = t;
}

void SwapBytes4(unsigned char* p)
{
    unsigned char t0 = p[0], t1 = p[1];
    p[0] = p[3];
    p[1] = p[2];
    p[2] = t1;
    p[3] = t0;
}

void SwapWords4(unsigned char* p, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        SwapBytes4(p + i * 4);
}

void SwapWords2(unsigned char* p, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        SwapBytes2(p + i * 2);
}

std::uint32_t ReadWord(const unsigned char* p)
{
    // Copied bytewise, because the pointer need not be 4-byte aligned.
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::uint32_t ReverseWord(std::uint32_t v)
{
    // 0x11223344 becomes 0x44332211.
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Turns the record headers of a set whose own header is done, and hands each non-empty tile
// to `convertTile`. A record's size is read before its words are turned on the writer's side
// (machine order) and after on the reader's. False when a record does not fit or a tile fails.
template <typename ConvertTile>
bool SwapRecords(unsigned char* data, std::size_t total, std::int32_t tileCount, bool sizeReadFirst,
                 ConvertTile convertTile)
{
    // Callers have checked that the set header fits, and the tests below keep offset from passing
    // total, so the unsigned subtractions cannot wrap.
    std::size_t offset = sizeof(nmNavMeshSetHeader);
    for (std::int32_t i = 0; i < tileCount; ++i)
    {
        if (total - offset < sizeof(nmNavMeshTileRecordHeader))
            return false;
        unsigned char* record = data + offset;
        if (!sizeReadFirst)
            SwapWords4(record, 2);
        // The record's second word is its data size, in machine order at this point on both paths.
        // A negative size is refused before the cast to an unsigned type would make it huge.
        const std::int32_t dataSize = std::int32_t(ReadWord(record + 4));
        if (dataSize < 0 || std::size_t(dataSize) > total - offset - sizeof(nmNavMeshTileRecordHeader))
            return false;
        if (sizeReadFirst)
            SwapWords4(record, 2);
        if (dataSize > 0 && !convertTile(record + sizeof(nmNavMeshTileRecordHeader), dataSize))
            return false;
        offset += sizeof(nmNavMeshTileRecordHeader) + std::size_t(dataSize);
    }
    // Bytes left over after the last record make the conversion fail.
    return offset == total;
}
}

bool nmComputeTileLayout(const nmNavTileHeader& h, nmNavTileLayout& layout)
{
    // The three arrays run in parallel: index i means the same section in each, and their order is
    // the order of the sections in the block.
    const std::int32_t counts[8] = {h.vertCount,     h.polyCount,       h.maxLinkCount, h.detailMeshCount,
                                    h.detailVertCount, h.detailTriCount, h.bvNodeCount,  h.offMeshConCount};
    const std::size_t recordSizes[8] = {kNavVertSize,      sizeof(nmNavPoly), sizeof(nmNavLink),
                                        sizeof(nmNavDetailMesh), kNavVertSize, kNavDetailTriSize,
                                        sizeof(nmNavBVNode), sizeof(nmNavOffMeshCon)};
    std::size_t* offsets[8] = {&layout.verts,       &layout.polys,      &layout.links,  &layout.detailMeshes,
                               &layout.detailVerts, &layout.detailTris, &layout.bvTree, &layout.offMeshCons};
    // Summed in 64 bits and checked after each section, so the total stays within a positive int.
    // On failure the offsets set so far remain in layout.
    std::uint64_t offset = sizeof(nmNavTileHeader);
    for (int i = 0; i < 8; ++i)
    {
        if (counts[i] < 0)
            return false;
        *offsets[i] = std::size_t(offset);
        offset += nmAlign4(std::size_t(counts[i]) * recordSizes[i]);
        if (offset > 0x7FFFFFFFu)
            return false;
    }
    layout.totalSize = std::size_t(offset);
    return true;
}

// Works in both directions, as long as magic and version agree on one order. It takes no size, so
// the caller must make sure a whole header is there.
bool nmSwapTileHeader(unsigned char* data)
{
    const std::uint32_t magic = ReadWord(data);
    const std::uint32_t version = ReadWord(data + 4);
    const bool machineOrder = magic == kNavTileMagic && version == std::uint32_t(kNavTileVersion);
    const bool swappedOrder =
        magic == ReverseWord(kNavTileMagic) && version == ReverseWord(std::uint32_t(kNavTileVersion));
    if (!machineOrder && !swappedOrder)
        return false;
    SwapWords4(data, sizeof(nmNavTileHeader) / 4);
    return true;
}

// Turns the sections but not the header, which must be in machine order because its counts steer
// the loops. The link section keeps its bytes.
bool nmSwapTileData(unsigned char* data, int size)
{
    if (data == nullptr || size < int(sizeof(nmNavTileHeader)))
        return false;
    nmNavTileHeader header;
    // A copy, so the counts come from an aligned struct whatever the alignment of data.
    std::memcpy(&header, data, sizeof(header));
    if (header.magic != kNavTileMagic || header.version != kNavTileVersion)
        return false;
    nmNavTileLayout layout;
    // Sections that would reach past the block are never touched.
    if (!nmComputeTileLayout(header, layout) || layout.totalSize > std::size_t(size))
        return false;

    SwapWords4(data + layout.verts, std::size_t(header.vertCount) * 3);
    for (int i = 0; i < header.polyCount; ++i)
    {
        unsigned char* poly = data + layout.polys + std::size_t(i) * sizeof(nmNavPoly);
        // Twice kNavMaxVertsPerPoly: the vertex indices and as many 16-bit values right after
        // them.
        SwapWords2(poly + offsetof(nmNavPoly, verts), kNavMaxVertsPerPoly * 2);
        SwapBytes4(poly + offsetof(nmNavPoly, flags));
    }
    for (int i = 0; i < header.detailMeshCount; ++i)
    {
        unsigned char* mesh = data + layout.detailMeshes + std::size_t(i) * sizeof(nmNavDetailMesh);
        SwapWords4(mesh, 2);
        // The two words above take 8 bytes, so the 16-bit pair starts at byte 8.
        SwapWords2(mesh + 8, 2);
    }
    SwapWords4(data + layout.detailVerts, std::size_t(header.detailVertCount) * 3);
    SwapWords2(data + layout.detailTris, std::size_t(header.detailTriCount) * 4);
    for (int i = 0; i < header.bvNodeCount; ++i)
    {
        unsigned char* node = data + layout.bvTree + std::size_t(i) * sizeof(nmNavBVNode);
        // Six 16-bit values fill the first 12 bytes, and the 4-byte word follows at byte 12.
        SwapWords2(node, 6);
        SwapBytes4(node + 12);
    }
    for (int i = 0; i < header.offMeshConCount; ++i)
    {
        unsigned char* con = data + layout.offMeshCons + std::size_t(i) * sizeof(nmNavOffMeshCon);
        SwapWords4(con, 8);
        SwapBytes2(con + offsetof(nmNavOffMeshCon, poly));
        SwapBytes4(con + offsetof(nmNavOffMeshCon, userId));
    }
    // A block longer than its sections fails here, after they have been turned.
    return layout.totalSize == std::size_t(size);
}

bool nmNavMeshSetSwapEndian(unsigned char* data, int size)
{
    if (data == nullptr || size < int(sizeof(nmNavMeshSetHeader)))
        return false;
    const std::uint32_t magic = ReadWord(data);
    const std::uint32_t version = ReadWord(data + 4);
    if (magic != kNavMeshSetMagic && magic != ReverseWord(kNavMeshSetMagic))
        return false;
    if (version != std::uint32_t(kNavMeshSetVersion) && version != ReverseWord(std::uint32_t(kNavMeshSetVersion)))
        return false;

    // Read before the header is turned, so the count is taken as machine order.
    const std::int32_t tileCount = std::int32_t(ReadWord(data + 8));
    SwapWords4(data, sizeof(nmNavMeshSetHeader) / 4);
    if (tileCount < 0)
        return false;

    // An empty record has no tile to convert; the loader skips it in either order.
    return SwapRecords(data, std::size_t(size), tileCount, true, [](unsigned char* tile, int tileSize) {
        // The sections go first: once the header is turned, its counts can no longer be used.
        return nmSwapTileData(tile, tileSize) && nmSwapTileHeader(tile);
    });
}

bool nmNavMeshSetSwapToMachineOrder(unsigned char* data, int size)
{
    if (data == nullptr || size < int(sizeof(nmNavMeshSetHeader)))
        return false;
    if (ReadWord(data) != ReverseWord(kNavMeshSetMagic) ||
        ReadWord(data + 4) != ReverseWord(std::uint32_t(kNavMeshSetVersion)))
        return false;
    // The reverse of nmNavMeshSetSwapEndian: the header is turned first, which makes the tile
    // count below readable.
    SwapWords4(data, sizeof(nmNavMeshSetHeader) / 4);
    const std::int32_t tileCount = std::int32_t(ReadWord(data + 8));
    if (tileCount < 0)
        return false;

    return SwapRecords(data, std::size_t(size), tileCount, false, [](unsigned char* tile, int tileSize) {
        // Only a header stored in the opposite order may be turned round here.
        return tileSize >= int(sizeof(nmNavTileHeader)) && ReadWord(tile) == ReverseWord(kNavTileMagic) &&
               nmSwapTileHeader(tile) && nmSwapTileData(tile, tileSize);
    });
}
