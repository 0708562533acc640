/*
 * Proves that the offsets, counts, trees, bit streams and links in a blob stay inside it before
 * other code follows them. ValidateOcclusionData checks the fixed header words, then a Validator
 * goes through the header tables, the tile tree, each tile and last the data-level cells. Later
 * steps read through offsets that earlier ones have proved, so their order matters. The first
 * failure is recorded with a byte offset and ends the pass. Budgets that the tiles and cells share
 * bound the total work on data whose parts refer to the same ranges repeatedly.
 */
#include "Runtime/Camera/Occlusion/OcclusionDataValidator.h"

#include "Runtime/Camera/Occlusion/OcclusionWalkers.h"

#include <bit>

namespace Occlusion
{
namespace
{
// Codes among the first `count` (0..16) codes of a code word that are leaves.
uint32_t LeafCodesInWord(uint32_t word, uint32_t count)
{
    // A leaf is the two-bit code 11, so a pair's low bit survives only when both its bits are set.
    // For word 1101 in binary and count 2 the pairs are 01 and 11, which gives one leaf.
    uint32_t leaves = word & (word >> 1) & 0x55555555u;
    // A count of 16 uses the whole word; the mask would then need a shift by 32, which is
    // undefined.
    if (count < 16)
        leaves &= (1u << (2 * count)) - 1;
    return uint32_t(std::popcount(leaves));
}

// Counts the codes other than 11 for nodes begin to end - 1, one code word at a time. The range 14
// to 35 is taken as 2 codes, then 16, then 3.
uint32_t InnerNodesInRange(const uint32_t* codes, uint32_t begin, uint32_t end)
{
    uint32_t inner = 0;
    for (uint32_t n = begin; n < end;)
    {
        uint32_t inWord = 16 - (n & 15);
        if (end - n < inWord)
            inWord = end - n;
        uint32_t word = codes[n >> 4] >> (2 * (n & 15));
        inner += inWord - LeafCodesInWord(word, inWord);
        n += inWord;
    }
    return inner;
}

// The rank directory holds prefix counts of inner nodes; recompute them all.
bool RankDirectoryMatches(const uint32_t* codes, uint32_t nodeCount)
{
    // The three directory levels lie directly behind the code words. Level 0 has a full count at
    // each 65536 nodes, level 1 a 16-bit count since the last such boundary at each 256 nodes, and
    // level 2 an 8-bit count since the last 256 boundary at each 16 nodes.
    const uint32_t* level0 = codes + TreeCodeWords(nodeCount);
    const uint32_t* level1 = level0 + RankLevel0Words(nodeCount);
    const uint32_t* level2 = level1 + RankLevel1Words(nodeCount);
    uint32_t total = 0, at65536 = 0, at256 = 0;
    // A block is one code word of 16 nodes. The count at node 0 would be zero and has no entry, so
    // checking starts at the end of the first block.
    for (uint32_t block = 1; block <= (nodeCount >> 4); ++block)
    {
        total += 16 - LeafCodesInWord(codes[block - 1], 16);
        if ((block & 0xFFF) == 0)
        {
            if (level0[(block >> 12) - 1] != total)
                return false;
            // Both bases restart here, since the finer levels count from the nearest coarser
            // boundary.
            at65536 = at256 = total;
            continue;
        }
        if ((block & 0xF) == 0)
        {
            // Boundaries already held by level 0 have no entry here, so they are subtracted. Block
            // 32 gives e = 1, the upper half of the first word; block 4112 gives 257 - 1 - 1 =
            // 255. A count is at most 255 * 256 = 65280 and fits 16 bits.
            uint32_t e = (block >> 4) - (block >> 12) - 1;
            if (((level1[e >> 1] >> (16 * (e & 1))) & 0xFFFF) != total - at65536)
                return false;
            at256 = total;
            continue;
        }
        // Boundaries at multiples of 16 blocks belong to the coarser levels and are left out:
        // block 15 gives e = 14 and block 17 gives e = 15. At most 15 * 16 = 240 inner nodes are
        // counted, which fits a byte.
        uint32_t e = block - (block >> 4) - 1;
        if (((level2[e >> 2] >> (8 * (e & 3))) & 0xFF) != total - at256)
            return false;
    }
    return true;
}

// Holds the state of one pass over one blob; the budgets are used up as it runs, so an instance is
// good for a single Run. The check methods answer false once something failed, and callers must
// then stop, because the offsets they were given may be unusable.
class Validator
{
public:
    Validator(const OcclusionData* data, uint32_t limit)
        : m_Data(data), m_Bytes(DataBytes(data)), m_Limit(limit), m_RefinementBudget(limit > 4096 ? limit : 4096),
          m_PortalBudget(limit / kPortalRecordBytes), m_StreamBudget(uint64_t(limit) * 8),
          m_TileBudget(uint64_t(limit) * 8), m_GateListBudget(limit)
    {
    }

    OcclusionValidationResult Run();

private:
    // Keeps the first failure and answers false, so a check can return its result directly.
    bool Fail(OcclusionValidationCode code, uint64_t offset)
    {
        if (m_Result.code == kValidationOk)
            m_Result = {code, uint32_t(offset)};
        return false;
    }

    // [offset, offset + bytes) must be 4-aligned and inside the blob.
    bool Range(uint64_t offset, uint64_t bytes, uint64_t reportAt)
    {
        if (offset & 3)
            return Fail(kValidationMisaligned, reportAt);
        // The sum is made in 64 bits and callers widen their products first, so large 32-bit
        // fields cannot wrap back into the blob. Zero bytes ending exactly at the limit pass.
        if (offset + bytes > m_Limit)
            return Fail(kValidationOffsetOutOfRange, reportAt);
        return true;
    }

    // A blob-level table of `bytes` bytes; *out is 0 when absent.
    bool Table(uint32_t field, uint64_t bytes, bool required, uint32_t* out)
    {
        // The offset is stored before it is checked, so *out may be used only after a true answer.
        // Callers that pass zero bytes have only the start checked and must check the extent
        // themselves.
        uint32_t offset = DataWord(m_Data, field);
        *out = offset;
        if (offset == 0)
            return required ? Fail(kValidationMissingTable, field) : true;
        return Range(offset, bytes, field);
    }

    // A tile-level table; answers its blob offset in *out (0 when absent).
    bool TileTable(uint32_t tile, uint32_t field, uint64_t bytes, bool required, uint32_t* out)
    {
        // Offsets in a tile count from the tile's own start. The 32-bit sum stored in *out may
        // wrap; the 64-bit comparison below refuses such a value.
        uint32_t relative = LoadU32(m_Bytes + tile + field);
        *out = relative ? tile + relative : 0;
        if (relative == 0)
            return required ? Fail(kValidationMissingTable, tile + field) : true;
        if (uint64_t(tile) + relative > m_Limit)
            return Fail(kValidationOffsetOutOfRange, tile + field);
        return Range(uint64_t(tile) + relative, bytes, tile + field);
    }

    bool Tree(uint32_t codesOffset, uint32_t nodeCount, uint32_t reportAt);
    bool Header();
    bool TileTree();
    bool TilePath(uint32_t tile);
    bool Tile(uint32_t tileNumber, uint32_t tile);
    bool LeafValues(uint32_t tile, uint32_t cellTreeNodes, uint32_t cellCount);
    bool Refinement(uint32_t tile, uint32_t node, uint32_t cellCount);
    bool Cells(uint32_t tile, uint32_t cellCount);
    bool Portal(uint32_t portalOffset, bool dataLevel);
    bool Stream(uint32_t streamOffset, uint32_t entryCount, uint32_t numberWidth, uint32_t countWidth,
                uint32_t firstEntry, uint32_t wanted, uint32_t numberLimit, uint32_t reportAt);
    bool GateList(uint32_t portalOffset, uint32_t word2);
    bool DataCells();
    bool TakePortals(uint32_t count, uint32_t reportAt)
    {
        // Comparing before subtracting keeps the unsigned budget from wrapping below zero.
        if (count > m_PortalBudget)
            return Fail(kValidationBadField, reportAt);
        m_PortalBudget -= count;
        return true;
    }

    const OcclusionData* m_Data;
    const uint8_t* m_Bytes;
    uint32_t m_Limit;
    uint64_t m_RefinementBudget;
    // Portals the cells may list in all: cells own disjoint ranges of records that lie in the
    // blob, so a sum beyond the blob's records means ranges listed over and over, which would
    // make this check and every walk read cells x portals records.
    uint64_t m_PortalBudget;
    // Stream entries the cells' object runs and cell lists may take in all: an entry is at least
    // a bit of the blob, so more would be runs read over and over by many cells.
    uint64_t m_StreamBudget;
    // Cell-tree nodes, leaves and cells the tiles may have in all: each takes at least a bit of
    // its own tile's tables, so more would be tiles that many tree nodes name over and over.
    uint64_t m_TileBudget;
    // Gates the gate portals may list in all: portals share list words (both directions of a
    // door, its tile and data-level portals), so this allows a portal record's 16 bytes sixteen.
    uint64_t m_GateListBudget;
    OcclusionValidationResult m_Result;

    // Header values and table offsets that Header and TileTree fill in for the later steps. An
    // offset of 0 stands for an absent table.
    uint32_t m_TileNodes = 0;
    uint32_t m_TileCount = 0;
    uint32_t m_TileOffsets = 0;
    uint32_t m_PathBits = 0;
    uint32_t m_PathTable = 0;
    uint32_t m_TileCodes = 0;
    uint32_t m_CellBase = 0;
    uint32_t m_ObjectCount = 0;
    uint32_t m_CellCount = 0;
    uint64_t m_NamedCells = 0; // cell numbers the tiles' cell records can name, at most
    uint32_t m_PortalCount = 0;
    uint32_t m_ObjectStream = 0, m_ObjectStreamCount = 0;
    uint32_t m_CellStream = 0, m_CellStreamCount = 0;
    uint32_t m_Descriptor = 0;
};

bool Validator::Tree(uint32_t codesOffset, uint32_t nodeCount, uint32_t reportAt)
{
    // Neither ValidateKdTree nor the rank check knows the blob's limit, so the codes and the
    // directory behind them must be proved to lie inside it first.
    uint64_t words = uint64_t(TreeCodeWords(nodeCount)) + RankDirectoryWords(nodeCount);
    if (!Range(codesOffset, words * 4, reportAt))
        return false;
    OcclusionValidationCode code = ValidateKdTree(reinterpret_cast<const uint32_t*>(m_Bytes + codesOffset), nodeCount);
    return code == kValidationOk ? true : Fail(code, reportAt);
}

bool Validator::Header()
{
    // The low 5 bits of this word are not part of the node count.
    m_TileNodes = DataWord(m_Data, kHeaderTileTreeCount) >> 5;
    m_TileCount = DataWord(m_Data, kHeaderTileCount);
    m_PathBits = DataWord(m_Data, kHeaderTilePathBits);
    m_ObjectCount = DataWord(m_Data, kHeaderObjectCount);
    m_CellCount = DataWord(m_Data, kHeaderCellCount);
    m_PortalCount = DataWord(m_Data, kHeaderPortalCount);
    m_Descriptor = DataWord(m_Data, kHeaderStreamDescriptor);
    m_ObjectStreamCount = DataWord(m_Data, kHeaderObjectStreamCount);
    m_CellStreamCount = DataWord(m_Data, kHeaderCellStreamCount);

    uint32_t unused;
    uint64_t objects = m_ObjectCount;
    if (!Table(kHeaderObjectBounds, objects * kObjectBoundsBytes, objects > 0, &unused) ||
        !Table(kHeaderObjectDistances, objects * kObjectDistanceBytes, false, &unused))
        return false;
    // GetObjectUserIndex reads this table only when the flag is 0, so only then is it required.
    bool userIndices = DataWord(m_Data, kHeaderObjectRemapFlag) == 0;
    if (!Table(kHeaderObjectUserIndices, objects * 4, userIndices && objects > 0, &unused) ||
        !Table(kHeaderGateUserIndices, uint64_t(m_PortalCount) * 4, m_PortalCount > 0, &unused))
        return false;

    // The descriptor packs four 5-bit widths: number and count for object runs, then the same for
    // cell runs. Widths of 12 and 4 make a 16-bit entry, so 100 entries take 1600 bits.
    uint32_t objectWidth = (m_Descriptor & 31) + ((m_Descriptor >> 5) & 31);
    uint32_t cellWidth = ((m_Descriptor >> 10) & 31) + ((m_Descriptor >> 15) & 31);
    if (!Table(kHeaderObjectStream, BitStreamBytes(m_ObjectStreamCount, objectWidth), m_ObjectStreamCount > 0,
               &m_ObjectStream) ||
        !Table(kHeaderCellStream, BitStreamBytes(m_CellStreamCount, cellWidth), m_CellStreamCount > 0, &m_CellStream))
        return false;

    // TilePath gathers an entry in one 64-bit value, so a wider one cannot be read; a zero width
    // would leave the tiles without paths.
    if (m_PathBits > 64 || (m_TileCount > 0 && m_PathBits == 0))
        return Fail(kValidationBadField, kHeaderTilePathBits);
    // The base table has one entry more than there are tiles, because Tile also reads the entry
    // after its own.
    if (!Table(kHeaderTilePathTable, BitStreamBytes(m_TileCount, m_PathBits), m_TileCount > 0, &m_PathTable) ||
        !Table(kHeaderTileCellBase, (uint64_t(m_TileCount) + 1) * 4, m_TileCount > 0, &m_CellBase))
        return false;
    return true;
}

bool Validator::TileTree()
{
    uint64_t nodes = m_TileNodes;
    uint32_t unused;
    // Only the start is checked here; Tree checks the length of the codes and the rank directory.
    if (!Table(kHeaderTileTreeCodes, 0, nodes > 0, &m_TileCodes) ||
        !Table(kHeaderTileTreeSplits, nodes * 4, nodes > 0, &unused) ||
        !Table(kHeaderTileMaxDistance, nodes * 4, false, &unused) ||
        !Table(kHeaderTileOffsets, nodes * 4, nodes > 0, &m_TileOffsets))
        return false;
    if (nodes > 0 && !Tree(m_TileCodes, m_TileNodes, kHeaderTileTreeCodes))
        return false;
    // Proves each tile record's place before a tile's contents are looked at. A portal may link to
    // a tile with a higher number, and Portal reads that tile's cell count, so merging the two
    // loops would read through unchecked offsets.
    for (uint32_t t = 0; t < m_TileNodes; ++t)
    {
        uint32_t entry = m_TileOffsets + 4 * t;
        uint32_t tile = LoadU32(m_Bytes + entry);
        if (tile == 0)
            continue;
        // The path and cell base tables are sized by the tile count, not by the tree's node count,
        // so a tile at a higher node would have no entries there.
        if (t >= m_TileCount)
            return Fail(kValidationIndexOutOfRange, entry);
        if (!Range(tile, kTileBytes, entry) || !TilePath(t))
            return false;
    }
    for (uint32_t t = 0; t < m_TileNodes; ++t)
    {
        uint32_t tile = LoadU32(m_Bytes + m_TileOffsets + 4 * t);
        if (tile && !Tile(t, tile))
            return false;
    }
    return true;
}

// The path's branch bits, root first from just above the terminating 1 bit,
// must lead through inner nodes to the tile's own node.
bool Validator::TilePath(uint32_t tileNumber)
{
    // The lowest set bit ends the path, and the bits above it are the branches. With 4 path bits,
    // 0110 has its lowest bit at 1, so depth is 4 - 1 - 1 = 2 and the branches are 1, then 0. The
    // root's entry has just the top bit set and depth 0.
    const uint8_t* table = m_Bytes + m_PathTable;
    uint64_t position = uint64_t(tileNumber) * m_PathBits;
    uint64_t entry = ReadBits(table, position, m_PathBits < 32 ? m_PathBits : 32);
    if (m_PathBits > 32)
        entry |= uint64_t(ReadBits(table, position + 32, m_PathBits - 32)) << 32;
    if (entry == 0)
        return Fail(kValidationTilePathMismatch, m_PathTable);
    uint32_t lowest = uint32_t(std::countr_zero(entry));
    uint32_t depth = m_PathBits - lowest - 1;
    // With only bit 63 set the shift would be by 64, which is undefined; the depth is then 0 and
    // the path is not used.
    uint64_t path = lowest + 1 < 64 ? entry >> (lowest + 1) : 0;
    // The tree and its rank directory are validated by now.
    KdTree tree = Occlusion::TileTree(m_Data);
    uint32_t node = 0;
    for (uint32_t step = 0; step < depth; ++step)
    {
        if (NodeCode(tree, node) == kTreeLeafCode)
            return Fail(kValidationTilePathMismatch, m_PathTable);
        uint32_t rank = InnerRank(tree, node);
        // Children lie in pairs in the order of their inner parents, so the parent's rank gives
        // their place: rank 1 leads to node 1 on a set bit and to node 2 on a clear one.
        node = (path & 1) ? 2 * rank - 1 : 2 * rank;
        path >>= 1;
        if (node >= m_TileNodes)
            return Fail(kValidationTilePathMismatch, m_PathTable);
    }
    return node == tileNumber ? true : Fail(kValidationTilePathMismatch, m_PathTable);
}

bool Validator::Tile(uint32_t tileNumber, uint32_t tile)
{
    uint32_t cellCount = LoadU16(m_Bytes + tile + kTileCellCount);
    // The traversal keeps one state word per cell of a tile in a fixed table.
    if (cellCount > kMaxTileCells)
        return Fail(kValidationBadField, tile + kTileCellCount);
    uint32_t treeWord = LoadU32(m_Bytes + tile + kTileCellTreeCount);
    uint32_t treeNodes = treeWord >> 5;
    uint32_t codes, unused;
    if (!TileTable(tile, kTileCellTreeCodes, 0, treeNodes > 0, &codes) ||
        !TileTable(tile, kTileSplits, uint64_t(LoadU32(m_Bytes + tile + kTileSplitCount)) * 4,
                   LoadU32(m_Bytes + tile + kTileSplitCount) > 0, &unused) ||
        !TileTable(tile, kTileCells, uint64_t(cellCount) * kCellRecordBytes, cellCount > 0, &unused))
        return false;
    // Tree nodes, leaves and cells are what checking this tile costs. A full binary tree of n
    // nodes has (n + 1) / 2 leaves, so 7 nodes and 4 cells cost 7 + 4 + 4 = 15. It is charged
    // before the tree is walked, so a tile named by many nodes uses up the budget instead of being
    // checked each time.
    uint64_t work = uint64_t(treeNodes) + (uint64_t(treeNodes) + 1) / 2 + cellCount;
    if (work > m_TileBudget)
        return Fail(kValidationBadField, tile + kTileCellTreeCount);
    m_TileBudget -= work;
    if (treeNodes > 0 && !Tree(codes, treeNodes, tile + kTileCellTreeCodes))
        return false;
    if (!LeafValues(tile, treeNodes, cellCount) || !Cells(tile, cellCount))
        return false;
    // Ray casts number a tile's cells from the tile-cell base table.
    uint32_t base = LoadU32(m_Bytes + m_CellBase + 4 * tileNumber);
    // A tile's cells must fit between its base and the next: bases 10 and 14 leave room for 4
    // cells. The last entry is the upper end of the numbering, so no tile may reach beyond it.
    uint32_t next = LoadU32(m_Bytes + m_CellBase + 4 * (tileNumber + 1));
    if (uint64_t(base) + cellCount > next)
        return Fail(kValidationIndexOutOfRange, m_CellBase + 4 * tileNumber);
    uint32_t last = LoadU32(m_Bytes + m_CellBase + 4 * m_TileCount);
    if (next > last)
        return Fail(kValidationIndexOutOfRange, m_CellBase + 4 * m_TileCount);
    return true;
}

bool Validator::LeafValues(uint32_t tile, uint32_t treeNodes, uint32_t cellCount)
{
    uint32_t width = LoadU32(m_Bytes + tile + kTileCellTreeCount) & 31;
    uint64_t leaves = (uint64_t(treeNodes) + 1) / 2;
    uint32_t table;
    if (!TileTable(tile, kTileLeafValues, BitStreamBytes(leaves, width), false, &table))
        return false;
    // Leaf values are optional; without a table there is nothing to follow.
    if (table == 0 || treeNodes == 0)
        return true;
    // With zero bits there is no top bit to test, and the shift by width - 1 below would be
    // invalid.
    if (width == 0)
        return Fail(kValidationBadField, tile + kTileCellTreeCount);
    uint32_t allOnes = width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1;
    for (uint64_t leaf = 0; leaf < leaves; ++leaf)
    {
        uint32_t v = ReadBits(m_Bytes + table, leaf * width, width);
        // A clear top bit means a cell number, all ones passes without a check, and other values
        // name a refinement node in the lower bits. With width 4, 5 is cell 5, 15 is skipped and
        // 10 (1010 in binary) starts at refinement node 2.
        if ((v >> (width - 1)) == 0)
        {
            if (v >= cellCount)
                return Fail(kValidationIndexOutOfRange, table);
            continue;
        }
        if (v == allOnes)
            continue;
        if (!Refinement(tile, v & (allOnes >> 1), cellCount))
            return false;
    }
    return true;
}

// Every chain below a refinement node must end in a cell within
// kMaxRefinementDepth steps; a shared total budget bounds the work on data
// whose chains branch back into each other.
bool Validator::Refinement(uint32_t tile, uint32_t root, uint32_t cellCount)
{
    // Reached only from a leaf that names a refinement node, which is why both tables are required
    // here though a tile may otherwise lack them.
    uint32_t nodes, planes;
    if (!TileTable(tile, kTileRefineNodes, 0, true, &nodes) || !TileTable(tile, kTileRefinePlanes, 0, true, &planes))
        return false;
    // A depth-first walk limited to kMaxRefinementDepth levels holds at most
    // one pending sibling per level plus the two children of the deepest.
    uint32_t stack[kMaxRefinementDepth + 2];
    uint32_t depth[kMaxRefinementDepth + 2];
    uint32_t top = 0;
    stack[top] = root;
    depth[top++] = 1;
    while (top > 0)
    {
        --top;
        uint32_t node = stack[top], level = depth[top];
        // Testing the level before any children are pushed is what keeps the two fixed arrays
        // large enough.
        if (level > kMaxRefinementDepth || m_RefinementBudget == 0)
            return Fail(kValidationRefinementCycle, tile + kTileRefineNodes);
        --m_RefinementBudget;
        uint64_t at = uint64_t(nodes) + uint64_t(node) * kRefineNodeBytes;
        if (!Range(at, kRefineNodeBytes, tile + kTileRefineNodes))
            return false;
        // Bits 31 and 30 of the first word mark the first and second child as cells, and its low
        // 30 bits are the plane index. The second word holds the children, the first in its upper
        // half. 0x80000005 with 0x00030007 means plane 5, cell 3 and refinement node 7.
        uint32_t e = LoadU32(m_Bytes + at), d = LoadU32(m_Bytes + at + 4);
        if (!Range(uint64_t(planes) + uint64_t(e & 0x3FFFFFFF) * kRefinePlaneBytes, kRefinePlaneBytes,
                   tile + kTileRefinePlanes))
            return false;
        uint32_t children[2] = {d >> 16, d & 0xFFFF};
        bool isCell[2] = {(e >> 31) != 0, ((e >> 30) & 1) != 0};
        for (int i = 0; i < 2; ++i)
        {
            if (isCell[i])
            {
                // 0xFFFF is accepted in place of a cell number; other values must name a cell of
                // this tile.
                if (children[i] != 0xFFFF && children[i] >= cellCount)
                    return Fail(kValidationIndexOutOfRange, at);
                continue;
            }
            stack[top] = children[i];
            depth[top++] = level + 1;
        }
    }
    return true;
}

// Follows runs from firstEntry until they cover the wanted count. The last run may go past it: 5
// wanted from runs of 3 and 4 takes two entries. With nothing wanted, firstEntry is not looked at.
bool Validator::Stream(uint32_t streamOffset, uint32_t entryCount, uint32_t numberWidth, uint32_t countWidth,
                       uint32_t firstEntry, uint32_t wanted, uint32_t numberLimit, uint32_t reportAt)
{
    uint64_t taken = 0;
    for (uint32_t entry = firstEntry; taken < wanted; ++entry)
    {
        // An absent stream has an entry count of 0, as Header requires the table otherwise, so
        // this fails before anything is read through its zero offset.
        if (entry >= entryCount)
            return Fail(kValidationStreamMalformed, reportAt);
        if (m_StreamBudget == 0)
            return Fail(kValidationBadField, reportAt);
        --m_StreamBudget;
        StreamEntry run = ReadStreamEntry(m_Bytes + streamOffset, entry, numberWidth, countWidth);
        // An empty run would bring the loop no closer to the wanted count. The whole run must stay
        // below the limit, including the part beyond what is wanted.
        if (run.count == 0 || uint64_t(run.first) + run.count > numberLimit)
            return Fail(kValidationStreamMalformed, reportAt);
        taken += run.count;
    }
    return true;
}

bool Validator::GateList(uint32_t portalOffset, uint32_t word2)
{
    // The low 12 bits are the count and the upper 20 the first list index: 0x5003 means entries 5,
    // 6 and 7.
    uint32_t count = word2 & 0xFFF;
    if (count == 0)
        return true;
    uint32_t list;
    if (!Table(kHeaderGateListTable, 0, true, &list) ||
        !Range(uint64_t(list) + uint64_t(word2 >> 12) * 4, uint64_t(count) * 4, portalOffset))
        return false;
    if (count > m_GateListBudget)
        return Fail(kValidationBadField, portalOffset);
    m_GateListBudget -= count;
    for (uint32_t i = 0; i < count; ++i)
    {
        int32_t gate = int32_t(LoadU32(m_Bytes + list + 4 * ((word2 >> 12) + i)));
        // Negative entries are accepted as they are; only the others are held against the portal
        // count.
        if (gate >= 0 && uint32_t(gate) >= m_PortalCount)
            return Fail(kValidationIndexOutOfRange, portalOffset);
    }
    return true;
}

// Checks one 16-byte portal record, whose range the caller has already proved. Gate fields are
// checked even when the portal is also an exit.
bool Validator::Portal(uint32_t at, bool dataLevel)
{
    uint32_t w0 = LoadU32(m_Bytes + at), w2 = LoadU32(m_Bytes + at + 8), w3 = LoadU32(m_Bytes + at + 12);
    // The bits from the shift upwards are the axis, which can only be 0, 1 or 2.
    if ((w0 >> kPortalAxisShift) > 2)
        return Fail(kValidationBadField, at);
    if (w0 & kPortalGate)
    {
        uint32_t gates;
        if (!GateList(at, w2) || !Table(kHeaderGateTable, 0, true, &gates))
            return false;
        // A tile gate is read as its 24-byte box; a data-level gate as a
        // point, a normal, the plane terms and its outline (at least 3 units).
        uint64_t units = w3 & 0xFFF;
        uint64_t bytes = dataLevel ? (units > 3 ? units : 3) * kGateUnitBytes : (units > 2 ? units * kGateUnitBytes : 24);
        // The upper 20 bits of the word give the first unit and the low 12 the number of units, so
        // 0x2003 means 3 units starting at unit 2.
        if (!Range(uint64_t(gates) + uint64_t(w3 >> 12) * kGateUnitBytes, bytes, at))
            return false;
    }
    // The links of an exit portal are not checked, so code that reads them must test this flag
    // first.
    if (w0 & kPortalExit)
        return true;
    // At data level the link is a cell number of the whole blob. In a tile it is the number of the
    // target tile, and the upper half of the second word is a cell within that tile.
    uint32_t linkA = w0 & kPortalLinkAMask;
    if (dataLevel)
        return linkA < m_CellCount ? true : Fail(kValidationIndexOutOfRange, at);
    // The offset table has one entry per tree node, so the node count must hold before the entry
    // is read.
    if (linkA >= m_TileNodes || linkA >= m_TileCount)
        return Fail(kValidationIndexOutOfRange, at);
    uint32_t target = LoadU32(m_Bytes + m_TileOffsets + 4 * linkA);
    if (target == 0)
        return true; // the traversal answers 7 when it has to enter it
    uint32_t linkB = LoadU32(m_Bytes + at + 4) >> 16;
    if (linkB >= LoadU16(m_Bytes + target + kTileCellCount))
        return Fail(kValidationIndexOutOfRange, at);
    return true;
}

bool Validator::Cells(uint32_t tile, uint32_t cellCount)
{
    if (cellCount == 0)
        return true;
    uint32_t cells = tile + LoadU32(m_Bytes + tile + kTileCells);
    bool numbered = LoadU16(m_Bytes + tile + kTileNumberedCells) != 0;
    // Stays 0 until a cell with portals is met, so a tile whose cells have none needs no portal
    // table.
    uint32_t portals = 0;
    for (uint32_t k = 0; k < cellCount; ++k)
    {
        const uint8_t* cell = m_Bytes + cells + k * kCellRecordBytes;
        uint32_t at = cells + k * kCellRecordBytes;
        uint32_t firstPortal = LoadU32(cell + kCellFirstPortal), portalCount = LoadU32(cell + kCellPortalCount);
        if (portalCount > 0)
        {
            if (portals == 0 && !TileTable(tile, kTilePortals, 0, true, &portals))
                return false;
            // The range is proved for all the cell's portals at once, which also keeps the 32-bit
            // offsets in the loop below from wrapping. The budget is charged before the records
            // are read.
            if (!Range(uint64_t(portals) + uint64_t(firstPortal) * kPortalRecordBytes,
                       uint64_t(portalCount) * kPortalRecordBytes, at) ||
                !TakePortals(portalCount, at))
                return false;
            for (uint32_t p = 0; p < portalCount; ++p)
                if (!Portal(portals + (firstPortal + p) * kPortalRecordBytes, false))
                    return false;
        }
        if (!Stream(m_ObjectStream, m_ObjectStreamCount, m_Descriptor & 31, (m_Descriptor >> 5) & 31,
                    LoadU32(cell + kCellFirstObject), LoadU32(cell + kCellObjectCount), m_ObjectCount, at))
            return false;
        // The second field has two meanings. With a list count it is the first entry in the cell
        // stream; without one it is a single cell number, checked only if the tile has numbered
        // cells.
        uint32_t listCount = LoadU32(cell + kCellListCount), number = LoadU32(cell + kCellNumberOrList);
        // Adds up how many cell numbers the tiles can name; DataCells compares the header's cell
        // count with this sum.
        m_NamedCells += listCount > 0 ? listCount : 1;
        if (listCount > 0)
        {
            if (!Stream(m_CellStream, m_CellStreamCount, (m_Descriptor >> 10) & 31, (m_Descriptor >> 15) & 31, number,
                        listCount, m_CellCount, at))
                return false;
        }
        else if (numbered && number >= m_CellCount)
            return Fail(kValidationIndexOutOfRange, at);
    }
    return true;
}

// Must run after the tiles, because without a cell table the cell count is judged by the sum that
// Cells has gathered.
bool Validator::DataCells()
{
    uint32_t table;
    if (!Table(kHeaderCellTable, uint64_t(m_CellCount) * kDataCellRecordBytes, false, &table))
        return false;
    // Every camera's visible-cell list holds the cell count: without a table to bound it by the
    // data's size, a count above what the tiles can ever name only makes each camera allocate it.
    if (table == 0)
        return m_CellCount <= m_NamedCells ? true : Fail(kValidationBadField, kHeaderCellCount);
    uint32_t portals = 0;
    for (uint32_t c = 0; c < m_CellCount; ++c)
    {
        uint32_t at = table + c * kDataCellRecordBytes;
        uint32_t first = LoadU32(m_Bytes + at), count = LoadU32(m_Bytes + at + 4);
        if (count == 0)
            continue;
        if (portals == 0 && !Table(kHeaderDataPortals, 0, true, &portals))
            return false;
        // These portals draw on the same budget as those of the tiles, so both kinds together are
        // limited by the number of records the blob could hold.
        if (!Range(uint64_t(portals) + uint64_t(first) * kPortalRecordBytes, uint64_t(count) * kPortalRecordBytes, at) ||
            !TakePortals(count, at))
            return false;
        for (uint32_t p = 0; p < count; ++p)
            if (!Portal(portals + (first + p) * kPortalRecordBytes, true))
                return false;
    }
    return true;
}

OcclusionValidationResult Validator::Run()
{
    // Header comes first because it sets the counts and offsets the other steps use. The answer of
    // DataCells can be dropped, since a failure is already in m_Result.
    if (Header() && TileTree())
        DataCells();
    return m_Result;
}
} // namespace

OcclusionValidationCode ValidateKdTree(const uint32_t* codes, uint32_t nodeCount)
{
    if (nodeCount == 0)
        return kValidationOk;
    // Level order: each level's inner nodes have their children, in order, as
    // the next level. The tree is finite and well-formed exactly when the
    // levels end with a level of leaves at the node count.
    uint32_t levelBegin = 0, levelEnd = 1, levels = 1;
    for (;;)
    {
        if (levelEnd > nodeCount)
            return kValidationTreeMalformed;
        // With the root inner and both children leaves, the first level is node 0 and next is 1 +
        // 2 * 1 = 3. The second level, nodes 1 and 2, has no inner node, so the loop ends with
        // levelEnd at 3, the only node count accepted for this tree.
        uint32_t inner = InnerNodesInRange(codes, levelBegin, levelEnd);
        if (inner == 0)
            break;
        // Limits the depth to the entries of the walkers' stack.
        if (++levels > kWalkerStackEntries)
            return kValidationTreeTooDeep;
        uint64_t next = uint64_t(levelEnd) + 2ull * inner;
        if (next > nodeCount)
            return kValidationTreeMalformed;
        levelBegin = levelEnd;
        levelEnd = uint32_t(next);
    }
    // Nodes left over after the last level have no parent.
    if (levelEnd != nodeCount)
        return kValidationTreeMalformed;
    // The directory is compared only for a well-formed tree; it is recounted from the codes, not
    // taken as given.
    return RankDirectoryMatches(codes, nodeCount) ? kValidationOk : kValidationRankMismatch;
}

OcclusionValidationResult ValidateOcclusionData(const OcclusionData* data, size_t availableBytes)
{
    if (!data)
        return {kValidationNullData, 0};
    // Must come before any header word is read, as those reads rely on the whole header being
    // there.
    if (availableBytes < kHeaderBytes)
        return {kValidationTooSmall, 0};
    if (reinterpret_cast<uintptr_t>(data) & 15)
        return {kValidationMisaligned, 0};
    uint32_t first = DataWord(data, kHeaderMagicVersion);
    if ((first >> 16) != kOcclusionMagic || (first & 0xFFFF) != kOcclusionVersion)
        return {kValidationBadVersion, kHeaderMagicVersion};
    uint32_t size = DataWord(data, kHeaderSize);
    if (size < kHeaderBytes)
        return {kValidationTooSmall, kHeaderSize};
    // The stored size may be smaller than the bytes at hand, and the checks then use the stored
    // size as their limit. It must be a multiple of 4, since the blob is made of 32-bit words.
    if (size > availableBytes || (size & 3))
        return {kValidationSizeMismatch, kHeaderSize};
    return Validator(data, size).Run();
}

const char* OcclusionValidationCodeName(OcclusionValidationCode code)
{
    switch (code)
    {
    case kValidationOk: return "valid";
    case kValidationNullData: return "no data";
    case kValidationTooSmall: return "smaller than the header";
    case kValidationMisaligned: return "misaligned";
    case kValidationBadVersion: return "unsupported magic or version";
    case kValidationSizeMismatch: return "size word does not match the bytes";
    case kValidationOffsetOutOfRange: return "offset outside the data";
    case kValidationMissingTable: return "missing table";
    case kValidationIndexOutOfRange: return "index out of range";
    case kValidationBadField: return "bad field value";
    case kValidationTreeMalformed: return "malformed tree";
    case kValidationTreeTooDeep: return "tree too deep";
    case kValidationRankMismatch: return "rank directory mismatch";
    case kValidationRefinementCycle: return "refinement chain does not end";
    case kValidationTilePathMismatch: return "tile path mismatch";
    case kValidationStreamMalformed: return "malformed stream";
    }
    // Reached for values that are not among the codes above. The answers are string literals, so
    // callers must not free them.
    return "unknown";
}
} // namespace Occlusion
