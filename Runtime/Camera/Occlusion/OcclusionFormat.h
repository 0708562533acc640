#pragma once
// Byte layout of baked occlusion data as the runtime reads it. The blob is a
// memory image of little-endian 32-bit words used in place; every reference in
// it is a relative offset (from the blob's start, or from the tile's start for
// tile fields), 0 meaning "absent". Offsets stay 32-bit on 64-bit hosts: only
// in-memory records of the runtime are widened, never the stored format.

#include <cstdint>
#include <cstring>

namespace Occlusion
{
// The blob itself: an opaque, 16-byte aligned run of bytes.
struct OcclusionData;

enum : uint32_t
{
    kOcclusionMagic = 0xD600,
    kOcclusionVersion = 18,
    kOcclusionSentinelWord = 0xBAADC0DE,
};

// Header fields (byte offsets from the blob's start).
enum HeaderField : uint32_t
{
    kHeaderMagicVersion = 0x00,
    kHeaderCarried = 0x04,
    kHeaderSize = 0x08,
    kHeaderDistanceFactor = 0x0C,
    kHeaderBoundsMin = 0x14,
    kHeaderBoundsMax = 0x20,
    kHeaderTileTreeCount = 0x2C,
    kHeaderTileTreeCodes = 0x30,
    kHeaderTileTreeSplits = 0x3C,
    kHeaderObjectCount = 0x40,
    kHeaderObjectBounds = 0x44,
    kHeaderObjectDistances = 0x48,
    kHeaderObjectRemapFlag = 0x4C,
    kHeaderObjectUserIndices = 0x50,
    kHeaderStreamDescriptor = 0x54,
    kHeaderObjectStream = 0x58,
    kHeaderObjectStreamCount = 0x5C,
    kHeaderCellStream = 0x60,
    kHeaderCellStreamCount = 0x64,
    kHeaderPortalCount = 0x68,
    kHeaderGateUserIndices = 0x6C,
    kHeaderGateTable = 0x70,
    kHeaderGateListTable = 0x78,
    kHeaderCellCount = 0x7C,
    kHeaderCellTable = 0x80,
    kHeaderDataPortals = 0x84,
    kHeaderTileCellBase = 0x88,
    kHeaderTileCount = 0x90,
    kHeaderTilePathBits = 0x94,
    kHeaderTilePathTable = 0x98,
    kHeaderTileMaxDistance = 0x9C,
    kHeaderTileOffsets = 0xA0,
    kHeaderBytes = 0xA4,
};

// Tile fields (byte offsets from the tile's start).
enum TileField : uint32_t
{
    kTileBoundsMin = 0x00,
    kTileBoundsMax = 0x0C,
    kTileCellTreeCount = 0x18,
    kTileCellTreeCodes = 0x1C,
    kTileLeafValues = 0x20,
    kTileSplitCount = 0x24,
    kTileSplits = 0x28,
    kTileFlags = 0x2C,
    kTilePortalMargin = 0x30,
    kTileCellCount = 0x34,     // u16
    kTileNumberedCells = 0x36, // u16
    kTileCells = 0x38,
    kTilePortals = 0x3C,
    kTileRefineNodes = 0x40,
    kTileRefinePlanes = 0x48,
    kTileBytes = 0x4C,
};

enum : uint32_t
{
    kCellRecordBytes = 36,
    kDataCellRecordBytes = 20,
    kPortalRecordBytes = 16,
    kObjectBoundsBytes = 24,
    kObjectDistanceBytes = 32,
    kGateUnitBytes = 12,
    kRefineNodeBytes = 8,
    kRefinePlaneBytes = 16,
};

// Cell record fields (36 bytes).
enum CellField : uint32_t
{
    kCellFirstPortal = 0,
    kCellPortalCount = 4,
    kCellFirstObject = 8,
    kCellObjectCount = 12,
    kCellNumberOrList = 16,
    kCellListCount = 20,
    kCellYMin = 24,
    kCellXMin = 26,
    kCellXMax = 28,
    kCellZMin = 30,
    kCellZMax = 32,
    kCellYMax = 34,
};

// Portal word 0 bits.
enum : uint32_t
{
    kPortalLinkAMask = 0x03FFFFFF,
    kPortalNoRays = 1u << 26,
    kPortalGate = 1u << 27,
    kPortalExit = 1u << 28,
    kPortalSide = 1u << 29,
    kPortalAxisShift = 30,
};

// Tree node codes: 0, 1, 2 split on x, y, z; 3 a leaf.
enum : uint32_t
{
    kTreeLeafCode = 3,
    kWalkerStackEntries = 40,
};

inline uint32_t LoadU32(const void* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint16_t LoadU16(const void* p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

inline float LoadF32(const void* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

inline const uint8_t* DataBytes(const OcclusionData* data)
{
    return reinterpret_cast<const uint8_t*>(data);
}

inline uint32_t DataWord(const OcclusionData* data, uint32_t offset)
{
    return LoadU32(DataBytes(data) + offset);
}

inline float DataFloat(const OcclusionData* data, uint32_t offset)
{
    return LoadF32(DataBytes(data) + offset);
}

// Address of a blob-level table, or null when its offset is 0.
inline const uint8_t* DataTable(const OcclusionData* data, uint32_t headerField)
{
    uint32_t offset = DataWord(data, headerField);
    return offset ? DataBytes(data) + offset : nullptr;
}

// Address of a tile-level table, or null when its offset is 0.
inline const uint8_t* TileTable(const uint8_t* tile, uint32_t tileField)
{
    uint32_t offset = LoadU32(tile + tileField);
    return offset ? tile + offset : nullptr;
}

inline uint32_t ByteSwap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Value of `width` bits (0..32) at bit position `position` of a bit stream of
// 32-bit words read little end first. The second word is touched only when the
// value straddles into it, so a value in a stream's last word never reads past
// the stream.
inline uint32_t ReadBits(const uint8_t* stream, uint64_t position, uint32_t width)
{
    if (width == 0)
        return 0;
    const uint8_t* word = stream + 4 * (position >> 5);
    uint32_t shift = uint32_t(position & 31);
    uint64_t v = LoadU32(word);
    if (shift + width > 32)
        v |= uint64_t(LoadU32(word + 4)) << 32;
    v >>= shift;
    return width >= 32 ? uint32_t(v) : uint32_t(v & ((1u << width) - 1));
}

// One entry (first number, count) of an object-list or cell-list stream; the
// number takes the low numberWidth bits, the count the next countWidth bits.
struct StreamEntry
{
    uint32_t first;
    uint32_t count;
};

inline StreamEntry ReadStreamEntry(const uint8_t* stream, uint32_t entry, uint32_t numberWidth, uint32_t countWidth)
{
    uint64_t position = uint64_t(entry) * (numberWidth + countWidth);
    return {ReadBits(stream, position, numberWidth), ReadBits(stream, position + numberWidth, countWidth)};
}

// Bytes of a bit stream of `count` values of `width` bits, in whole words.
inline uint64_t BitStreamBytes(uint64_t count, uint32_t width)
{
    return ((count * width + 31) >> 5) * 4;
}

// Number of 32-bit code words of a tree of nodeCount 2-bit codes.
inline uint32_t TreeCodeWords(uint32_t nodeCount)
{
    return uint32_t((uint64_t(nodeCount) * 2 + 31) >> 5);
}

// Words of each level of a tree's rank directory (see RankDirectoryCount).
inline uint32_t RankLevel0Words(uint32_t n) { return n >> 16; }
inline uint32_t RankLevel1Words(uint32_t n) { return ((n >> 8) - (n >> 16) + 1) / 2; }
inline uint32_t RankLevel2Words(uint32_t n) { return ((n >> 4) - (n >> 8) + 3) / 4; }
inline uint32_t RankDirectoryWords(uint32_t n)
{
    return RankLevel0Words(n) + RankLevel1Words(n) + RankLevel2Words(n);
}
} // namespace Occlusion
