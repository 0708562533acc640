/*
 * Fixes the binary format of stored nav mesh sets and the status words that loading, validation
 * and path search hand back. A set is one set header followed by a record header and a data block
 * for each tile slot, and a tile block starts with its own header, whose counts decide where the
 * sections lie. Because code casts straight into that block, field order, widths and padding are
 * part of the format, and the static asserts pin them. Links, neighbours and polygon references
 * are indices or packed numbers, so a block can be copied to another address unchanged.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// Status words, references and the stored records of the path-finding core.
// Tile data is adopted in place, so every record below is both the stored
// layout and the in-memory layout: no pointers inside, sizes fixed.

typedef std::uint32_t nmNavStatus;
// Packs a tile index, a salt and a polygon index, which the nav mesh splits with its Decode
// functions. The value 0 stands for no polygon.
typedef std::uint32_t nmNavPolyRef;

// The outcome sits in the top bits and the details in the low 28, so both combine with OR: a
// failure for a bad parameter is 0x80000008.
constexpr nmNavStatus kNavFailure = 0x80000000u;
constexpr nmNavStatus kNavSuccess = 0x40000000u;
constexpr nmNavStatus kNavInProgress = 0x20000000u;
constexpr nmNavStatus kNavStatusDetailMask = 0x0FFFFFFFu;
constexpr nmNavStatus kNavWrongMagic = 0x00000001u;
constexpr nmNavStatus kNavWrongVersion = 0x00000002u;
constexpr nmNavStatus kNavOutOfMemory = 0x00000004u;
constexpr nmNavStatus kNavInvalidParam = 0x00000008u;
constexpr nmNavStatus kNavBufferTooSmall = 0x00000010u;
constexpr nmNavStatus kNavOutOfNodes = 0x00000020u;
constexpr nmNavStatus kNavPartialResult = 0x00000040u;

inline bool nmStatusFailed(nmNavStatus status) { return (status & kNavFailure) != 0; }
inline bool nmStatusSucceeded(nmNavStatus status) { return (status & kNavSuccess) != 0; }
inline bool nmStatusInProgress(nmNavStatus status) { return (status & kNavInProgress) != 0; }
// True when the status shares at least one bit with `detail`, so a mask of several details tests
// for any of them.
inline bool nmStatusDetail(nmNavStatus status, nmNavStatus detail) { return (status & detail) != 0; }

constexpr std::uint32_t kNavMeshSetMagic = 0x4D534554u;   // "MSET"
constexpr std::int32_t kNavMeshSetVersion = 1;
constexpr std::uint32_t kNavTileMagic = 0x444E4156u;      // "DNAV"
constexpr std::int32_t kNavTileVersion = 13;

constexpr int kNavMaxVertsPerPoly = 6;
// Takes the top bit of a 16-bit neighbour value, which is why a tile may hold at most 0x7FFF
// polygons.
constexpr std::uint16_t kNavExternalLink = 0x8000;        // neighbour value: tile border edge
constexpr std::uint32_t kNavNullLink = 0xFFFFFFFFu;
constexpr std::uint8_t kNavSideNone = 0xFF;                // link or connection inside the tile
constexpr std::uint8_t kNavOffMeshEdgeBack = 0xFF;        // link from a landing polygon back to its connection
constexpr std::uint32_t kNavTileFreeData = 1;             // AddTile flag: the nav mesh owns the data
constexpr std::uint32_t kNavTileNoDetail = 1;             // header flag: no detail meshes
constexpr std::uint8_t kNavOffMeshBidirectional = 1;
constexpr float kNavFloatMax = 3.4028235e38f;

enum nmNavPolyType
{
    kNavPolyTypeGround = 0,
    kNavPolyTypeOffMeshConnection = 1,
};

struct nmNavParams
{
    float origin[3];
    float tileWidth;
    float tileHeight;
    std::int32_t maxTiles;
    std::int32_t maxPolys;
};

struct nmNavMeshSetHeader
{
    std::uint32_t magic;
    std::int32_t version;
    std::int32_t tileCount;
    nmNavParams params;
};

// Record i belongs to tile slot i. An empty slot still needs its record, with a zero reference or
// size, or the slots after it would shift.
struct nmNavMeshTileRecordHeader
{
    std::uint32_t tileRef;
    std::int32_t dataSize;
};

struct nmNavTileHeader
{
    std::uint32_t magic;
    std::int32_t version;
    std::int32_t x;
    std::int32_t y;
    std::int32_t layer;
    std::uint32_t userId;
    std::int32_t polyCount;
    std::int32_t vertCount;
    std::int32_t maxLinkCount;
    std::int32_t detailMeshCount;
    std::int32_t detailVertCount;
    std::int32_t detailTriCount;
    std::int32_t bvNodeCount;
    std::int32_t offMeshConCount;
    // Index of the first connection polygon: ground polygons come before it, connections from it
    // to the end.
    std::int32_t offMeshBase;
    std::uint32_t flags;
    float walkableHeight;
    float walkableRadius;
    float walkableClimb;
    float bmin[3];
    float bmax[3];
    float bvQuantFactor;
};

struct nmNavPoly
{
    std::uint32_t firstLink;
    std::uint16_t verts[kNavMaxVertsPerPoly];
    // One entry per edge: 0 for no neighbour, a polygon index plus one inside the tile, or
    // kNavExternalLink with the side in the low byte.
    std::uint16_t neis[kNavMaxVertsPerPoly];
    std::uint32_t flags;
    std::uint8_t vertCount;
    std::uint8_t areaAndType;
    std::uint8_t reserved[2];

    // Area and type share a byte, area in the low six bits and type in the top two: area 5 with
    // type 1 is stored as 0x45.
    unsigned GetArea() const { return areaAndType & 0x3F; }
    unsigned GetType() const { return areaAndType >> 6; }
    void SetArea(unsigned area) { areaAndType = std::uint8_t((areaAndType & 0xC0) | (area & 0x3F)); }
    void SetType(unsigned type) { areaAndType = std::uint8_t((areaAndType & 0x3F) | (type << 6)); }
    // A connection polygon keeps its link kind in the otherwise unused sixth vertex slot.
    std::uint16_t GetLinkKind() const { return verts[5]; }
};

struct nmNavLink
{
    nmNavPolyRef ref;
    // Index of the next link in the same array; kNavNullLink ends the chain.
    std::uint32_t next;
    std::uint8_t edge;
    std::uint8_t side;
    std::uint8_t bmin;
    std::uint8_t bmax;
};

struct nmNavDetailMesh
{
    std::uint32_t vertBase;
    std::uint32_t triBase;
    std::uint16_t vertCount;
    std::uint16_t triCount;
};

struct nmNavBVNode
{
    std::uint16_t bmin[3];
    std::uint16_t bmax[3];
    // Zero or more names a ground polygon; a negative value is a distance to skip forward in the
    // node array.
    std::int32_t i;
};

struct nmNavOffMeshCon
{
    float pos[6];
    float rad;
    // The value -1 means no override, so the layer cost applies.
    float costOverride;
    std::uint16_t poly;
    std::uint8_t flags;
    std::uint8_t side;
    std::uint32_t userId;
};

// These sizes and offsets are the stored format. A field added, moved or widened stops the build
// here instead of misreading existing tiles.
static_assert(sizeof(nmNavParams) == 28);
static_assert(sizeof(nmNavMeshSetHeader) == 40);
static_assert(sizeof(nmNavMeshTileRecordHeader) == 8);
static_assert(sizeof(nmNavTileHeader) == 104);
static_assert(offsetof(nmNavTileHeader, flags) == 60);
static_assert(offsetof(nmNavTileHeader, bvQuantFactor) == 100);
static_assert(sizeof(nmNavPoly) == 36);
static_assert(offsetof(nmNavPoly, neis) == 16);
static_assert(offsetof(nmNavPoly, flags) == 28);
static_assert(offsetof(nmNavPoly, vertCount) == 32);
static_assert(sizeof(nmNavLink) == 12);
static_assert(sizeof(nmNavDetailMesh) == 12);
static_assert(sizeof(std::uint16_t[4]) == 8);
static_assert(sizeof(nmNavBVNode) == 16);
static_assert(sizeof(nmNavOffMeshCon) == 40);
static_assert(offsetof(nmNavOffMeshCon, poly) == 32);
static_assert(offsetof(nmNavOffMeshCon, userId) == 36);

constexpr std::size_t kNavDetailTriSize = 8;
constexpr std::size_t kNavVertSize = 12;

// Rounds up to a multiple of four: 13 becomes 16, and 16 stays 16.
inline std::size_t nmAlign4(std::size_t size) { return (size + 3) & ~std::size_t(3); }
