/*
 * Turns a small scene of rooms on a grid, with doors, exits and objects, into the binary occlusion
 * blob, and also makes such scenes and edits the bytes. BuildOcclusionData first reserves the
 * header, then appends one table after another and patches each table's offset into the header or
 * into the tile that owns it. Rooms are grouped by columns into a tile tree, and each tile gets
 * its own cell tree, portals and cell records. Both trees are built recursively and then
 * renumbered in level order, the numbering that the packed codes, splits and leaf values share.
 * The order of the steps matters: bit widths, gate records and room-to-tile maps must exist before
 * the records that use them.
 */
#include "Runtime/Camera/Occlusion/Tests/OcclusionDataBuilder.h"

#include "Runtime/Camera/Occlusion/OcclusionFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

using namespace Occlusion;

namespace OcclusionTest
{
namespace
{
// Tree nodes before level-order numbering.
struct BuildNode
{
    int axis = 3; // 3: leaf
    // Plane position on the split axis; a leaf keeps 0, which still takes a slot in the split
    // tables.
    float split = 0.0f;
    int lower = -1;
    int upper = -1;
    // A tile leaf holds its first column here and a cell leaf its room number. Inner nodes may
    // carry a leftover value, which is not read.
    int payload = -1;
    // Left uninitialised, so a builder has to fill both corners before it stores the node.
    float min[3];
    float max[3];
};

struct NumberedTree
{
    std::vector<BuildNode> nodes;      // build order
    std::vector<int> levelOrder;       // level-order number -> build index
    std::vector<uint32_t> numberOf;    // build index -> level-order number
    std::vector<std::vector<int>> pathOf; // build index -> branch steps (1 lower)
    int maxDepth = 0;
};

// Breadth-first walk from build index 0, so the root must be the first node stored. Both children
// of an inner node are queued together and get neighbouring numbers: with k inner nodes numbered
// before it, an inner node's children are 2k+1 (lower) and 2k+2 (upper).
void NumberLevelOrder(NumberedTree& tree)
{
    tree.numberOf.assign(tree.nodes.size(), 0);
    tree.pathOf.assign(tree.nodes.size(), {});
    std::vector<int> queue = {0};
    // The queue grows while it is walked, which is why the loop goes by position and copies the
    // index out; a reference into the queue would not survive push_back.
    for (size_t head = 0; head < queue.size(); ++head)
    {
        int index = queue[head];
        tree.numberOf[size_t(index)] = uint32_t(head);
        tree.levelOrder.push_back(index);
        const BuildNode& node = tree.nodes[size_t(index)];
        if (node.axis == 3)
            continue;
        for (int child : {node.lower, node.upper})
        {
            // A child's path is its parent's path plus one step. The parent left the queue
            // earlier, so its path is already complete.
            tree.pathOf[size_t(child)] = tree.pathOf[size_t(index)];
            tree.pathOf[size_t(child)].push_back(child == node.lower ? 1 : 0);
            tree.maxDepth = std::max(tree.maxDepth, int(tree.pathOf[size_t(child)].size()));
            queue.push_back(child);
        }
    }
}

// Smallest width, at least 1, that can hold the value: 0 and 1 give 1, 255 gives 8, 256 gives 9.
// To store numbers up to n, pass n itself.
uint32_t BitsFor(uint64_t value)
{
    uint32_t bits = 1;
    while ((uint64_t(1) << bits) <= value)
        ++bits;
    return bits;
}

// Maps min..max onto 0..65535, rounding to nearest. Values outside the range are clamped, and an
// empty range gives 0 instead of a division by zero. For 5 in 0..10, t is 0.5 and 32767.5 rounds
// to 32768.
uint16_t Quantize(float v, float min, float max)
{
    float t = max > min ? (v - min) / (max - min) : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    return uint16_t(std::lround(t * 65535.0f));
}

// Growing byte buffer addressed by offset. Appending may move the storage, so callers keep offsets
// and not pointers.
class Writer
{
public:
    // Starts a block on a 16-byte boundary and rounds its length up to 4 bytes, with padding and
    // content zeroed. From size 20, Reserve(6) returns 32 and leaves size 40. Fields that are not
    // patched afterwards therefore read as zero.
    uint32_t Reserve(size_t bytes)
    {
        size_t at = (m_Bytes.size() + 15) & ~size_t(15);
        m_Bytes.resize(at + ((bytes + 3) & ~size_t(3)), 0);
        return uint32_t(at);
    }
    uint32_t Words(const std::vector<uint32_t>& words)
    {
        uint32_t at = Reserve(words.size() * 4);
        if (!words.empty())
            std::memcpy(&m_Bytes[at], words.data(), words.size() * 4);
        return at;
    }
    uint32_t Floats(const std::vector<float>& values)
    {
        uint32_t at = Reserve(values.size() * 4);
        if (!values.empty())
            std::memcpy(&m_Bytes[at], values.data(), values.size() * 4);
        return at;
    }
    // The setters overwrite bytes that are already reserved and do not grow the buffer. In calls
    // such as w.U32(field, w.Words(...)) the argument is evaluated first, so the append is
    // finished before the field is written.
    void U32(uint32_t at, uint32_t v) { PutU32(m_Bytes, at, v); }
    void F32(uint32_t at, float v) { std::memcpy(&m_Bytes[at], &v, 4); }
    void U16(uint32_t at, uint16_t v) { std::memcpy(&m_Bytes[at], &v, 2); }
    std::vector<uint8_t>& Bytes() { return m_Bytes; }

private:
    std::vector<uint8_t> m_Bytes;
};

// Appends `width`-bit values to a bit stream of words.
class BitStream
{
public:
    // Writes the low bits first and lets a value run across a word boundary; bits above the width
    // are dropped. Put(5, 3) followed by Put(1, 2) gives bits 01101, which is word 13.
    void Put(uint64_t value, uint32_t width)
    {
        for (uint32_t b = 0; b < width; ++b, ++m_Bits)
        {
            if ((m_Bits >> 5) >= m_Words.size())
                m_Words.push_back(0);
            if ((value >> b) & 1)
                m_Words[m_Bits >> 5] |= 1u << (m_Bits & 31);
        }
    }
    // An empty stream becomes a single zero word, so its table still takes up space and has an
    // offset of its own.
    std::vector<uint32_t> Words() const { return m_Words.empty() ? std::vector<uint32_t>{0} : m_Words; }

private:
    std::vector<uint32_t> m_Words;
    uint64_t m_Bits = 0;
};

struct RoomBox
{
    float min[3];
    float max[3];
};

} // namespace

// Sums the widths of the columns before this one; columns past the end of the width list use
// roomSize. With widths {4} and roomSize 10, edge 2 is 14. Passing the column count gives the far
// edge of the grid. Neighbouring rooms get the same float for a shared edge, because both add the
// same terms in the same order, and DoorShape compares edges on that basis.
float ColumnEdge(const Scene& scene, int column)
{
    float x = 0.0f;
    for (int c = 0; c < column; ++c)
        x += size_t(c) < scene.columnWidths.size() ? scene.columnWidths[size_t(c)] : scene.roomSize;
    return x;
}

// Same rule as ColumnEdge, applied to rows and z.
float RowEdge(const Scene& scene, int row)
{
    float z = 0.0f;
    for (int r = 0; r < row; ++r)
        z += size_t(r) < scene.rowDepths.size() ? scene.rowDepths[size_t(r)] : scene.roomSize;
    return z;
}

namespace
{
// Rooms are numbered column by column: with 3 rows, room 7 is column 2, row 1. A range of columns
// is therefore also a contiguous range of room numbers, which the coarse tiles depend on.
RoomBox RoomBounds(const Scene& scene, int room)
{
    int column = room / scene.rows, row = room % scene.rows;
    return {{ColumnEdge(scene, column), 0.0f, RowEdge(scene, row)},
            {ColumnEdge(scene, column + 1), scene.height, RowEdge(scene, row + 1)}};
}

// World geometry of a portal: plane axis, position, side seen from `from`,
// and the rectangle on axes (axis + 1) % 3 and (axis + 2) % 3.
struct PortalShape
{
    int axis;
    float position;
    int side;
    float low1, high1, low2, high2;
};

// Opening between two adjacent rooms as seen from the first. Rooms in different columns meet on an
// x plane, others on a z plane. Swapping the rooms flips the side but keeps the position, since
// both use the shared edge.
PortalShape DoorShape(const Scene& scene, int from, int to)
{
    RoomBox a = RoomBounds(scene, from), b = RoomBounds(scene, to);
    int axis = (from / scene.rows != to / scene.rows) ? 0 : 2;
    PortalShape shape = {};
    shape.axis = axis;
    shape.side = a.max[axis] <= b.min[axis] ? 1 : 0;
    shape.position = shape.side ? a.max[axis] : a.min[axis];
    // The opening is centred on the wall the two rooms share; rooms of one
    // row share their depth, rooms of one column their width.
    float wall = axis == 0 ? a.max[2] - a.min[2] : a.max[0] - a.min[0];
    // A door listed with a positive width overrides the scene's default, whichever way round its
    // rooms are given. The last match wins.
    float width = scene.doorWidth;
    for (const SceneDoor& door : scene.doors)
        if (door.width > 0.0f && ((door.roomA == from && door.roomB == to) || (door.roomA == to && door.roomB == from)))
            width = door.width;
    // The width is a fraction of the wall, and this is half of the opening: a wall of 10 with
    // width 0.4 gives 2, so the door runs from 2 below the centre to 2 above it.
    float quarter = wall * 0.5f * width, doorTop = scene.height * scene.doorHeight;
    if (axis == 0)
    {
        // With axis x the first rectangle axis is y and the second z. With axis z the order is x,
        // then y, so height moves to the second pair in the other branch.
        float cz = (a.min[2] + a.max[2]) * 0.5f;
        shape.low1 = 0.0f, shape.high1 = doorTop, shape.low2 = cz - quarter, shape.high2 = cz + quarter;
    }
    else
    {
        float cx = (a.min[0] + a.max[0]) * 0.5f;
        shape.low1 = cx - quarter, shape.high1 = cx + quarter, shape.low2 = 0.0f, shape.high2 = doorTop;
    }
    return shape;
}

// Faces are numbered as axis * 2 + side: 0 is low x, 1 high x, 2 low y, up to 5 for high z. The
// exit covers the whole face.
PortalShape ExitShape(const Scene& scene, const SceneExit& exit)
{
    RoomBox r = RoomBounds(scene, exit.room);
    PortalShape shape = {};
    shape.axis = exit.face / 2;
    shape.side = (exit.face & 1) != 0 ? 1 : 0;
    shape.position = shape.side ? r.max[shape.axis] : r.min[shape.axis];
    int a1 = (shape.axis + 1) % 3, a2 = (shape.axis + 2) % 3;
    shape.low1 = r.min[a1], shape.high1 = r.max[a1], shape.low2 = r.min[a2], shape.high2 = r.max[a2];
    return shape;
}

// The box is flat on the plane axis, where min and max both equal the position.
void PortalBox(const PortalShape& s, float min[3], float max[3])
{
    int a1 = (s.axis + 1) % 3, a2 = (s.axis + 2) % 3;
    min[s.axis] = max[s.axis] = s.position;
    min[a1] = s.low1, max[a1] = s.high1, min[a2] = s.low2, max[a2] = s.high2;
}

// Portal words of a shape quantised in the given bounds.
void PortalWords(const PortalShape& s, const float bmin[3], const float bmax[3], uint32_t words[4])
{
    // Word 0 leaves its low bits free for the target and word 1 its upper 16 bits for the local
    // cell; the callers OR those in. Words 2 and 3 hold one rectangle axis each, low end in the
    // upper half and high end in the lower half.
    int a1 = (s.axis + 1) % 3, a2 = (s.axis + 2) % 3;
    words[0] = (uint32_t(s.axis) << kPortalAxisShift) | (s.side ? uint32_t(kPortalSide) : 0u);
    words[1] = Quantize(s.position, bmin[s.axis], bmax[s.axis]);
    words[2] = (uint32_t(Quantize(s.low1, bmin[a1], bmax[a1])) << 16) | Quantize(s.high1, bmin[a1], bmax[a1]);
    words[3] = (uint32_t(Quantize(s.low2, bmin[a2], bmax[a2])) << 16) | Quantize(s.high2, bmin[a2], bmax[a2]);
}

// Where a gate door's data was written. The two units count groups of three floats in the gate
// table, and listEntry indexes the gate list.
struct GateRecords
{
    uint32_t tileUnit; // box entry in the gate table
    uint32_t dataUnit; // point, normal, plane terms, outline
    uint32_t listEntry;
};

int Contains(const std::vector<int>& list, int value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}
} // namespace

// Packs 2-bit axis codes, 16 to a word, followed by three tables counting the inner nodes (codes
// other than 3) before a position. In level order that count leads to a node's children, as 2 *
// count + 1 and the number after it.
std::vector<uint32_t> PackTree(const std::vector<uint32_t>& codes)
{
    uint32_t n = uint32_t(codes.size());
    std::vector<uint32_t> words(TreeCodeWords(n), 0);
    for (uint32_t i = 0; i < n; ++i)
        words[i >> 4] |= (codes[i] & 3) << (2 * (i & 15));
    std::vector<uint32_t> level0(RankLevel0Words(n)), level1(RankLevel1Words(n)), level2(RankLevel2Words(n));
    uint32_t total = 0, at65536 = 0, at256 = 0;
    // Counts are stored at the end of full blocks of 16, so a trailing partial block adds nothing
    // to the tables.
    for (uint32_t i = 0; i < (n & ~15u); ++i)
    {
        total += codes[i] != 3;
        uint32_t m = i + 1;
        if (m & 15)
            continue;
        // Multiples of 65536 store the absolute count. Both running bases restart here, since the
        // finer levels count from the last coarser mark.
        if ((m & 0xFFFF) == 0)
        {
            level0[(m >> 16) - 1] = total;
            at65536 = at256 = total;
        }
        else if ((m & 0xFF) == 0)
        {
            // Multiples of 65536 have no slot in this level, so their number is subtracted: m =
            // 256 is entry 0 and m = 65792 is entry 255. A relative count is at most 65280 and
            // fits its 16 bits.
            uint32_t e = (m >> 8) - (m >> 16) - 1;
            level1[e >> 1] |= (total - at65536) << (16 * (e & 1));
            at256 = total;
        }
        else
        {
            // Slots skip the multiples of 256 in the same way: m = 240 is entry 14 and m = 272 is
            // entry 15. At most 240 codes lie between the last mark and m, so 8 bits are enough.
            uint32_t e = (m >> 4) - (m >> 8) - 1;
            level2[e >> 2] |= (total - at256) << (8 * (e & 3));
        }
    }
    words.insert(words.end(), level0.begin(), level0.end());
    words.insert(words.end(), level1.begin(), level1.end());
    words.insert(words.end(), level2.begin(), level2.end());
    return words;
}

// Grid with a door between each pair of neighbouring rooms, listed once from the lower column or
// row, and one object in each room. Gate -1 marks a plain door.
Scene MakeRoomGrid(int columns, int rows, int columnsPerTile)
{
    Scene scene;
    scene.columns = columns;
    scene.rows = rows;
    scene.columnsPerTile = columnsPerTile;
    for (int c = 0; c < columns; ++c)
        for (int r = 0; r < rows; ++r)
        {
            int room = scene.RoomIndex(c, r);
            if (c + 1 < columns)
                scene.doors.push_back({room, scene.RoomIndex(c + 1, r), -1});
            if (r + 1 < rows)
                scene.doors.push_back({room, scene.RoomIndex(c, r + 1), -1});
            // Boxes come from the sizes the scene has now. Changing column widths or row depths
            // afterwards does not move these objects.
            RoomBox box = RoomBounds(scene, room);
            SceneObject object = {{box.min[0] + 4, 1, box.min[2] + 4}, {box.min[0] + 6, 2, box.min[2] + 6}, room};
            scene.objects.push_back(object);
        }
    return scene;
}

// Adds perRoom boxes to each room from a small linear congruential generator, so the same seed and
// scene give the same objects. They are appended room by room, which gives a room's new objects
// consecutive numbers.
void AddRoomObjects(Scene& scene, int perRoom, uint32_t seed)
{
    uint32_t state = seed * 2654435761u + 1u;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits fit a float exactly, so the result lies in 0 up to but not including 1.
        return float(state >> 8) / float(1u << 24);
    };
    for (int room = 0; room < scene.RoomCount(); ++room)
    {
        RoomBox box = RoomBounds(scene, room);
        for (int k = 0; k < perRoom; ++k)
        {
            SceneObject object = {};
            object.room = room;
            for (int a = 0; a < 3; ++a)
            {
                // An object takes 5 to 20 percent of the room on each axis and is placed in the
                // space left over, so it stays inside the room. In a room 10 wide, draws of 0.5
                // and 0.5 give size 1.25 at offset 4.375. The size has to be drawn first because
                // the offset depends on it.
                float extent = box.max[a] - box.min[a], size = extent * (0.05f + 0.15f * next());
                object.min[a] = box.min[a] + (extent - size) * next();
                object.max[a] = object.min[a] + size;
            }
            scene.objects.push_back(object);
        }
    }
}

void RoomExtent(const Scene& scene, int room, float min[3], float max[3])
{
    RoomBox box = RoomBounds(scene, room);
    for (int a = 0; a < 3; ++a)
        min[a] = box.min[a], max[a] = box.max[a];
}

// World box of the opening between two adjacent rooms, the same geometry that the written portals
// are quantised from. It has no thickness on the returned axis.
void DoorOpening(const Scene& scene, int roomA, int roomB, int* axis, float min[3], float max[3])
{
    PortalShape shape = DoorShape(scene, roomA, roomB);
    *axis = shape.axis;
    PortalBox(shape, min, max);
}

// Expects room numbers in doors, exits and objects to be within the grid, as they index tables
// without a check, and columnsPerTile to be at least 1, since a one-column range could otherwise
// not stop splitting. Besides the bytes, the result records where each room's tables ended up.
BuiltData BuildOcclusionData(const Scene& scene)
{
    BuiltData built;
    Writer w;
    const int roomCount = scene.RoomCount();
    auto xAt = [&scene](int column) { return ColumnEdge(scene, column); };
    auto zAt = [&scene](int row) { return RowEdge(scene, row); };
    const float dataMin[3] = {0.0f, 0.0f, 0.0f};
    const float dataMax[3] = {xAt(scene.columns), scene.height, zAt(scene.rows)};
    // The first reservation lands at offset 0, which is why the header constants can be used
    // directly as offsets.
    w.Reserve(kHeaderBytes);
    w.U32(kHeaderMagicVersion, (kOcclusionMagic << 16) | scene.version);
    w.U32(kHeaderCarried, 0x12345678);
    w.F32(kHeaderDistanceFactor, 1.0f);
    for (int a = 0; a < 3; ++a)
    {
        w.F32(kHeaderBoundsMin + 4 * a, dataMin[a]);
        w.F32(kHeaderBoundsMax + 4 * a, dataMax[a]);
    }

    // Tile tree over column ranges.
    NumberedTree tiles;
    std::vector<std::pair<int, int>> nodeColumns; // column range of every node, by build index
    // Halves the column range until it fits a tile. With 5 columns and 2 per tile, 0-5 splits into
    // 0-2 and 2-5, and the latter into 2-3 and 3-5. The slot is pushed before the recursion so
    // that the root gets index 0. The node is filled in a local and stored last, because the
    // recursive calls can move the vector.
    std::function<int(int, int)> buildTiles = [&](int c0, int c1) {
        int index = int(tiles.nodes.size());
        tiles.nodes.push_back({});
        BuildNode node;
        node.min[0] = xAt(c0), node.min[1] = 0.0f, node.min[2] = 0.0f;
        node.max[0] = xAt(c1), node.max[1] = scene.height, node.max[2] = zAt(scene.rows);
        nodeColumns.push_back({c0, c1});
        if (c1 - c0 <= scene.columnsPerTile)
            node.payload = c0;
        else
        {
            int mid = c0 + (c1 - c0) / 2;
            node.axis = 0;
            node.split = xAt(mid);
            node.lower = buildTiles(c0, mid);
            node.upper = buildTiles(mid, c1);
        }
        tiles.nodes[size_t(index)] = node;
        return index;
    };
    buildTiles(0, scene.columns);
    NumberLevelOrder(tiles);
    const uint32_t tileNodes = uint32_t(tiles.nodes.size());
    built.tileTreeNodes = tileNodes;

    std::vector<uint32_t> tileCodes, tileSplits;
    std::vector<float> splitValues, maxDistances(tileNodes, 1000.0f);
    // Coarse tiles: the column range of every inner node that carries one.
    std::vector<std::pair<int, int>> coarseColumns(tileNodes, {0, 0});
    // These tables are indexed by level-order number, not by build index.
    for (uint32_t number = 0; number < tileNodes; ++number)
    {
        const BuildNode& node = tiles.nodes[size_t(tiles.levelOrder[number])];
        tileCodes.push_back(uint32_t(node.axis));
        splitValues.push_back(node.split);
        // Leaves, and all nodes when coarse tiles are off, keep the column range {0, 0}. An inner
        // range ends at column 2 or later, so a nonzero end later serves as the test for a coarse
        // tile.
        if (!scene.coarseTiles || node.axis == 3)
            continue;
        coarseColumns[number] = nodeColumns[size_t(tiles.levelOrder[number])];
        maxDistances[number] = scene.coarseDistance;
        built.coarseNodes.push_back(number);
    }
    // Half-open range of room numbers under a coarse node.
    auto roomsOfCoarse = [&](uint32_t number) {
        return std::make_pair(coarseColumns[number].first * scene.rows, coarseColumns[number].second * scene.rows);
    };
    // The count sits above five low bits. Cell trees store their leaf width there; the tile tree
    // leaves them zero.
    w.U32(kHeaderTileTreeCount, tileNodes << 5);
    w.U32(kHeaderTileTreeCodes, w.Words(PackTree(tileCodes)));
    w.U32(kHeaderTileTreeSplits, w.Floats(splitValues));
    w.U32(kHeaderTileMaxDistance, w.Floats(maxDistances));

    // Rooms to tiles and local cell indices.
    built.tileNodeOfRoom.assign(size_t(roomCount), 0);
    built.localCellOfRoom.assign(size_t(roomCount), 0);
    // Filled column by column, so the first and last entries give a tile's column range and the
    // position in the list is the local cell index.
    std::vector<std::vector<int>> roomsOfNode(tileNodes);
    for (size_t i = 0; i < tiles.nodes.size(); ++i)
    {
        const BuildNode& node = tiles.nodes[i];
        if (node.axis != 3)
            continue;
        uint32_t number = tiles.numberOf[i];
        int c1 = std::min(scene.columns, node.payload + scene.columnsPerTile);
        // A leaf can be narrower than columnsPerTile, so the leaf's right edge ends the loop too.
        // Leaf 2-3 with 2 columns per tile has c1 = 4, but column 3 starts at the leaf's edge and
        // is left to the next leaf.
        for (int c = node.payload; c < c1 && xAt(c) < node.max[0]; ++c)
            for (int r = 0; r < scene.rows; ++r)
            {
                int room = scene.RoomIndex(c, r);
                built.tileNodeOfRoom[size_t(room)] = number;
                built.localCellOfRoom[size_t(room)] = uint32_t(roomsOfNode[number].size());
                roomsOfNode[number].push_back(room);
            }
    }

    // Objects, grouped by room into runs of consecutive numbers.
    const uint32_t objectCount = uint32_t(scene.objects.size());
    // Each run is a first number and a length. Objects in rooms 0, 0, 1, 0 give room 0 the runs
    // {0, 2} and {3, 1}, and room 1 the run {2, 1}.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> runsOfRoom(static_cast<size_t>(roomCount));
    uint32_t longestRun = 1;
    for (uint32_t o = 0; o < objectCount; ++o)
    {
        auto& runs = runsOfRoom[size_t(scene.objects[o].room)];
        if (!runs.empty() && runs.back().first + runs.back().second == o)
            ++runs.back().second;
        else
            runs.push_back({o, 1});
        longestRun = std::max(longestRun, runs.back().second);
    }
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> runsOfCoarse(tileNodes);
    uint32_t longestCellList = 1;
    for (uint32_t number : built.coarseNodes)
    {
        auto rooms = roomsOfCoarse(number);
        auto& runs = runsOfCoarse[number];
        for (uint32_t o = 0; o < objectCount; ++o)
        {
            // A coarse node merges the objects of all its rooms, so its runs can be longer than
            // those of a single room. They have to count towards longestRun before the widths are
            // fixed.
            if (scene.objects[o].room < rooms.first || scene.objects[o].room >= rooms.second)
                continue;
            if (!runs.empty() && runs.back().first + runs.back().second == o)
                ++runs.back().second;
            else
                runs.push_back({o, 1});
            longestRun = std::max(longestRun, runs.back().second);
        }
        longestCellList = std::max(longestCellList, uint32_t(rooms.second - rooms.first));
    }
    // One width per field for the whole stream, taken from the largest value that can occur.
    // Computing these before the loops above had finished would cut off long runs.
    const uint32_t objectNumberWidth = BitsFor(objectCount), objectCountWidth = BitsFor(longestRun);
    const uint32_t cellNumberWidth = BitsFor(uint32_t(roomCount)), cellCountWidth = BitsFor(longestCellList);
    BitStream objectStream, cellStream;
    uint32_t objectEntries = 0, cellEntries = 0;
    std::vector<uint32_t> firstObjectEntry(static_cast<size_t>(roomCount)), firstCellEntry(static_cast<size_t>(roomCount));
    for (int room = 0; room < roomCount; ++room)
    {
        // First entries count stream entries, not bits.
        firstObjectEntry[size_t(room)] = objectEntries;
        for (auto run : runsOfRoom[size_t(room)])
        {
            objectStream.Put(run.first, objectNumberWidth);
            objectStream.Put(run.second, objectCountWidth);
            ++objectEntries;
        }
        firstCellEntry[size_t(room)] = cellEntries;
        // Rooms in cellListRooms get an explicit cell entry for themselves. The others write none,
        // and their cell record carries the room number directly.
        if (Contains(scene.cellListRooms, room))
        {
            cellStream.Put(uint32_t(room), cellNumberWidth);
            cellStream.Put(1, cellCountWidth);
            ++cellEntries;
        }
    }
    std::vector<uint32_t> firstObjectOfCoarse(tileNodes), firstCellOfCoarse(tileNodes);
    for (uint32_t number : built.coarseNodes)
    {
        // Coarse entries follow those of all rooms. The cells need one entry per node, because the
        // rooms beneath it are consecutive.
        firstObjectOfCoarse[number] = objectEntries;
        for (auto run : runsOfCoarse[number])
        {
            objectStream.Put(run.first, objectNumberWidth);
            objectStream.Put(run.second, objectCountWidth);
            ++objectEntries;
        }
        auto rooms = roomsOfCoarse(number);
        firstCellOfCoarse[number] = cellEntries;
        cellStream.Put(uint32_t(rooms.first), cellNumberWidth);
        cellStream.Put(uint32_t(rooms.second - rooms.first), cellCountWidth);
        ++cellEntries;
    }
    // Four widths of five bits each, from the lowest bits up: object number, object count, cell
    // number, cell count.
    w.U32(kHeaderStreamDescriptor,
          objectNumberWidth | (objectCountWidth << 5) | (cellNumberWidth << 10) | (cellCountWidth << 15));
    w.U32(kHeaderObjectStream, w.Words(objectStream.Words()));
    w.U32(kHeaderObjectStreamCount, objectEntries);
    w.U32(kHeaderCellStream, w.Words(cellStream.Words()));
    w.U32(kHeaderCellStreamCount, cellEntries);

    std::vector<float> bounds, distances;
    std::vector<uint32_t> userIndices;
    for (uint32_t o = 0; o < objectCount; ++o)
    {
        const SceneObject& object = scene.objects[o];
        bounds.insert(bounds.end(), {object.min[0], object.min[1], object.min[2], object.max[0], object.max[1],
                                     object.max[2]});
        // Eight floats per object: the box corners, with 0 after the minimum and 1.0e6 after the
        // maximum.
        distances.insert(distances.end(), {object.min[0], object.min[1], object.min[2], 0.0f, object.max[0],
                                           object.max[1], object.max[2], 1.0e6f});
        userIndices.push_back(o);
    }
    w.U32(kHeaderObjectCount, objectCount);
    // Without objects the offsets stay zero from the header reservation.
    if (objectCount)
    {
        w.U32(kHeaderObjectBounds, w.Floats(bounds));
        w.U32(kHeaderObjectUserIndices, w.Words(userIndices));
        if (scene.withDistanceRecords)
            w.U32(kHeaderObjectDistances, w.Floats(distances));
    }

    // Gates: a box for tile portals, a point, normal, plane terms and outline
    // for data-level portals, and a gate list entry per gate door.
    std::vector<GateRecords> gateOfDoor(scene.doors.size());
    std::vector<float> gateTable;
    std::vector<uint32_t> gateList;
    for (size_t d = 0; d < scene.doors.size(); ++d)
    {
        const SceneDoor& door = scene.doors[d];
        // Plain doors keep a zeroed record in gateOfDoor, which portalRecord does not look at for
        // them.
        if (door.gate < 0)
            continue;
        PortalShape shape = DoorShape(scene, door.roomA, door.roomB);
        float min[3], max[3];
        PortalBox(shape, min, max);
        GateRecords& records = gateOfDoor[d];
        // A gate door adds 9 units of three floats: 2 for the box, then 7 for the data-level part
        // (point, normal, plane terms and four corners). The first gate door has units 0 and 2,
        // the second 9 and 11.
        records.tileUnit = uint32_t(gateTable.size() / 3);
        gateTable.insert(gateTable.end(), {min[0], min[1], min[2], max[0], max[1], max[2]});
        records.dataUnit = uint32_t(gateTable.size() / 3);
        float centre[3], normal[3] = {0, 0, 0};
        for (int a = 0; a < 3; ++a)
            centre[a] = (min[a] + max[a]) * 0.5f;
        normal[shape.axis] = 1.0f;
        float half1 = (shape.high1 - shape.low1) * 0.5f, half2 = (shape.high2 - shape.low2) * 0.5f;
        // The plane terms are the offset that makes normal · point + offset zero on the plane, the
        // radius of the largest centred circle inside the opening, and the distance from centre to
        // corner. A 4 by 3 opening gives 1.5 and 2.5.
        gateTable.insert(gateTable.end(), {centre[0], centre[1], centre[2], normal[0], normal[1], normal[2],
                                           -shape.position, std::min(half1, half2),
                                           std::sqrt(half1 * half1 + half2 * half2)});
        int a1 = (shape.axis + 1) % 3, a2 = (shape.axis + 2) % 3;
        // Corners go round the rectangle, so neighbours in the list share an edge.
        const float outline[4][2] = {{shape.low1, shape.low2}, {shape.high1, shape.low2}, {shape.high1, shape.high2},
                                     {shape.low1, shape.high2}};
        for (const auto& corner : outline)
        {
            float v[3];
            v[shape.axis] = shape.position, v[a1] = corner[0], v[a2] = corner[1];
            gateTable.insert(gateTable.end(), {v[0], v[1], v[2]});
        }
        records.listEntry = uint32_t(gateList.size());
        gateList.push_back(uint32_t(door.gate));
    }
    w.U32(kHeaderPortalCount, scene.gateCount);
    if (scene.gateCount)
    {
        std::vector<uint32_t> gateUsers;
        // Gate user indices continue after the object indices, which run from 0 to objectCount -
        // 1.
        for (uint32_t g = 0; g < scene.gateCount; ++g)
            gateUsers.push_back(objectCount + g);
        w.U32(kHeaderGateUserIndices, w.Words(gateUsers));
    }
    if (!gateTable.empty())
    {
        w.U32(kHeaderGateTable, w.Floats(gateTable));
        w.U32(kHeaderGateListTable, w.Words(gateList));
    }

    // Portals of each room, in both directions; exits after the doors.
    struct RoomPortal
    {
        PortalShape shape;
        int target; // room, or -1 for an exit
        int door;
    };
    // A room's list order is kept in both the data-level table and its tile's portals, so the same
    // position names the same door in both. A door appears in both of its rooms, each time with
    // the shape seen from that room.
    std::vector<std::vector<RoomPortal>> portalsOfRoom(static_cast<size_t>(roomCount));
    for (size_t d = 0; d < scene.doors.size(); ++d)
    {
        const SceneDoor& door = scene.doors[d];
        portalsOfRoom[size_t(door.roomA)].push_back({DoorShape(scene, door.roomA, door.roomB), door.roomB, int(d)});
        portalsOfRoom[size_t(door.roomB)].push_back({DoorShape(scene, door.roomB, door.roomA), door.roomA, int(d)});
    }
    for (const SceneExit& exit : scene.exits)
        portalsOfRoom[size_t(exit.room)].push_back({ExitShape(scene, exit), -1, -1});

    auto portalRecord = [&](const RoomPortal& p, const float bmin[3], const float bmax[3], bool dataLevel,
                            uint32_t out[4]) {
        PortalWords(p.shape, bmin, bmax, out);
        // An exit has no door to look up, so it must return before the code below indexes
        // scene.doors.
        if (p.target < 0)
        {
            out[0] |= kPortalExit;
            return;
        }
        // Data-level portals name the target by room number. Tile portals name the target's tile
        // node and put the local cell into the upper half of word 1.
        out[0] |= dataLevel ? uint32_t(p.target) : built.tileNodeOfRoom[size_t(p.target)];
        if (!dataLevel)
            out[1] |= built.localCellOfRoom[size_t(p.target)] << 16;
        const SceneDoor& door = scene.doors[size_t(p.door)];
        if (door.gate >= 0)
        {
            const GateRecords& g = gateOfDoor[size_t(p.door)];
            out[0] |= kPortalGate;
            // A gate replaces the quantised rectangle with references, so words 2 and 3 from
            // PortalWords are overwritten. The list reference has count 1, and the data-level
            // reference has 7, the number of table units from dataUnit on.
            out[2] = (g.listEntry << 12) | 1;
            out[3] = dataLevel ? (g.dataUnit << 12) | 7 : (g.tileUnit << 12);
        }
    };

    // Data-level cells and portals.
    std::vector<uint32_t> dataCells, dataPortals;
    built.dataPortalOffsetsOfRoom.assign(size_t(roomCount), 0);
    for (int room = 0; room < roomCount; ++room)
    {
        // Five words per cell: first portal, portal count and three zeros. Portals take four
        // words, hence the division by 4.
        dataCells.insert(dataCells.end(), {uint32_t(dataPortals.size() / 4),
                                           uint32_t(portalsOfRoom[size_t(room)].size()), 0, 0, 0});
        for (const RoomPortal& p : portalsOfRoom[size_t(room)])
        {
            uint32_t words[4];
            portalRecord(p, dataMin, dataMax, true, words);
            dataPortals.insert(dataPortals.end(), words, words + 4);
        }
    }
    w.U32(kHeaderCellCount, uint32_t(roomCount));
    w.U32(kHeaderCellTable, w.Words(dataCells));
    if (!dataPortals.empty())
    {
        uint32_t at = w.Words(dataPortals);
        w.U32(kHeaderDataPortals, at);
        uint32_t index = 0;
        for (int room = 0; room < roomCount; ++room)
        {
            // A portal is 16 bytes. A room without portals gets the offset where the next room's
            // portals would start; with no portals at all the offsets stay 0.
            built.dataPortalOffsetsOfRoom[size_t(room)] = at + 16 * index;
            index += uint32_t(portalsOfRoom[size_t(room)].size());
        }
    }

    // Tile index tables.
    uint32_t pathBits = uint32_t(tiles.maxDepth) + 1;
    // Each node's path takes maxDepth + 1 bits: zeros, a terminating 1, then the steps with the
    // first one lowest. At depth 2 (3 bits) the root is 100, its lower child 110, its upper child
    // 010, and the lower child of that upper child 101. The lowest set bit shows where the steps
    // begin, so paths of different lengths stay distinct.
    BitStream paths;
    std::vector<uint32_t> cellBase;
    uint32_t cellsSoFar = 0;
    for (uint32_t number = 0; number < tileNodes; ++number)
    {
        int index = tiles.levelOrder[number];
        const std::vector<int>& steps = tiles.pathOf[size_t(index)];
        uint64_t entry = 0;
        uint32_t terminator = pathBits - uint32_t(steps.size()) - 1;
        entry |= uint64_t(1) << terminator;
        for (size_t i = 0; i < steps.size(); ++i)
            entry |= uint64_t(steps[i]) << (terminator + 1 + i);
        paths.Put(entry, pathBits);
        // Running total of the cells before each node, where a coarse tile counts as one cell. The
        // extra entry after the loop lets the last node's count be found by subtraction like the
        // others.
        cellBase.push_back(cellsSoFar);
        cellsSoFar += uint32_t(roomsOfNode[number].size()) + (coarseColumns[number].second > 0 ? 1u : 0u);
    }
    cellBase.push_back(cellsSoFar);
    w.U32(kHeaderTileCount, tileNodes);
    w.U32(kHeaderTilePathBits, pathBits);
    w.U32(kHeaderTilePathTable, w.Words(paths.Words()));
    w.U32(kHeaderTileCellBase, w.Words(cellBase));

    // Tiles.
    built.tileOffsetOfNode.assign(tileNodes, 0);
    built.portalOffsetsOfRoom.assign(size_t(roomCount), 0);
    built.cellTreeCodesOfRoom.assign(size_t(roomCount), 0);
    built.leafValuesOfRoom.assign(size_t(roomCount), 0);
    built.refineNodesOfRoom.assign(size_t(roomCount), 0);
    built.cellRecordOfRoom.assign(size_t(roomCount), 0);
    for (uint32_t number = 0; number < tileNodes; ++number)
    {
        const std::vector<int>& rooms = roomsOfNode[number];
        const BuildNode& tileNode = tiles.nodes[size_t(tiles.levelOrder[number])];
        // Coarse nodes are inner nodes and own no rooms in roomsOfNode, so a node takes either
        // this branch or the one for leaf tiles.
        if (coarseColumns[number].second > 0)
        {
            // One cell over the node's box with a one-leaf cell tree.
            uint32_t tile = w.Reserve(kTileBytes);
            built.tileOffsetOfNode[number] = tile;
            for (int a = 0; a < 3; ++a)
            {
                w.F32(tile + kTileBoundsMin + 4 * a, tileNode.min[a]);
                w.F32(tile + kTileBoundsMax + 4 * a, tileNode.max[a]);
            }
            w.F32(tile + kTilePortalMargin, 0.05f);
            w.U32(tile + kTileFlags, scene.tileFlags);
            w.U16(tile + kTileCellCount, 1);
            w.U16(tile + kTileNumberedCells, 1);
            BitStream leaves;
            // The single leaf holds cell 0 in 2 bits, and that width goes into the low five bits
            // of the tree count below.
            leaves.Put(0, 2);
            w.U32(tile + kTileCellTreeCount, (1u << 5) | 2u);
            // Offsets inside a tile are relative to the tile's start, while those in the header
            // count from the start of the blob.
            w.U32(tile + kTileCellTreeCodes, w.Words(PackTree({3})) - tile);
            w.U32(tile + kTileLeafValues, w.Words(leaves.Words()) - tile);
            w.U32(tile + kTileSplitCount, 1);
            w.U32(tile + kTileSplits, w.Floats({0.0f}) - tile);
            // The record stores the number of objects, not of runs; the lengths of the node's runs
            // add up to it.
            uint32_t objects = 0;
            for (auto run : runsOfCoarse[number])
                objects += run.second;
            auto coarseRooms = roomsOfCoarse(number);
            // Doors out of the node's rooms: into the room behind and into
            // the coarse cells of the other nodes above that room.
            std::vector<uint32_t> coarsePortals;
            for (int room = coarseRooms.first; room < coarseRooms.second; ++room)
                for (const RoomPortal& p : portalsOfRoom[size_t(room)])
                {
                    // Exits, gate doors and doors between two rooms of this node are left out.
                    if (p.target < 0 || scene.doors[size_t(p.door)].gate >= 0 ||
                        (p.target >= coarseRooms.first && p.target < coarseRooms.second))
                        continue;
                    uint32_t words[4];
                    portalRecord(p, tileNode.min, tileNode.max, false, words);
                    coarsePortals.insert(coarsePortals.end(), words, words + 4);
                    for (uint32_t node : built.coarseNodes)
                    {
                        auto range = roomsOfCoarse(node);
                        // Nodes that also cover the room on this side are skipped, as the door
                        // does not lead out of them. With 4 columns, 1 per tile, a door from
                        // column 1 to 2 in coarse node 1 gets a portal to leaf 5 and one to coarse
                        // node 2, but none to node 0, which covers both rooms.
                        if (p.target < range.first || p.target >= range.second ||
                            (room >= range.first && room < range.second))
                            continue;
                        PortalWords(p.shape, tileNode.min, tileNode.max, words);
                        // The local cell bits stay 0, which is the only cell of a coarse tile.
                        words[0] |= node;
                        coarsePortals.insert(coarsePortals.end(), words, words + 4);
                    }
                }
            if (!coarsePortals.empty())
                w.U32(tile + kTilePortals, w.Words(coarsePortals) - tile);
            // The quantised box is the whole tile: (y min, x min), (x max, z min), (z max, y max).
            std::vector<uint32_t> cell = {0, uint32_t(coarsePortals.size() / 4), firstObjectOfCoarse[number], objects, firstCellOfCoarse[number],
                                          uint32_t(coarseRooms.second - coarseRooms.first), 0u, 0xFFFFu, 0xFFFFFFFFu};
            w.U32(tile + kTileCells, w.Words(cell) - tile);
            continue;
        }
        // Inner nodes without a coarse tile keep offset 0 in the tile offset table.
        if (rooms.empty())
            continue;
        uint32_t tile = w.Reserve(kTileBytes);
        built.tileOffsetOfNode[number] = tile;
        for (int a = 0; a < 3; ++a)
        {
            w.F32(tile + kTileBoundsMin + 4 * a, tileNode.min[a]);
            w.F32(tile + kTileBoundsMax + 4 * a, tileNode.max[a]);
        }
        w.F32(tile + kTilePortalMargin, 0.05f);
        w.U32(tile + kTileFlags, scene.tileFlags);
        w.U16(tile + kTileCellCount, uint16_t(rooms.size()));
        w.U16(tile + kTileNumberedCells, uint16_t(rooms.size()));

        // Cell tree over the tile's rooms.
        NumberedTree cells;
        // Works because the rooms are listed in column order and a tile spans whole columns.
        int c0 = rooms.front() / scene.rows, c1 = rooms.back() / scene.rows + 1;
        // Splits the side with more rooms, x on a tie, until one room is left. 2 columns by 3 rows
        // are cut on z into rows 0 and 1-2, and then on x. The slot is reserved before the
        // recursion and written after it, as in the tile tree.
        std::function<int(int, int, int, int)> buildCells = [&](int x0, int x1, int z0, int z1) {
            int index = int(cells.nodes.size());
            cells.nodes.push_back({});
            BuildNode node;
            node.min[0] = xAt(x0), node.min[1] = 0.0f, node.min[2] = zAt(z0);
            node.max[0] = xAt(x1), node.max[1] = scene.height, node.max[2] = zAt(z1);
            if (x1 - x0 == 1 && z1 - z0 == 1)
            {
                node.payload = scene.RoomIndex(x0, z0);
                // Split the room on y into 2^roomLeafDepth leaves of the same cell.
                std::function<void(BuildNode&, int)> splitRoom = [&](BuildNode& parent, int depth) {
                    if (depth == 0)
                        return;
                    // The copies are taken before the parent becomes an inner node, so both start
                    // as leaves and keep the room as payload. A room 8 high with depth 2 is cut at
                    // 4, then at 2 and 6.
                    BuildNode lower = parent, upper = parent;
                    parent.axis = 1;
                    parent.split = (parent.min[1] + parent.max[1]) * 0.5f;
                    lower.max[1] = upper.min[1] = parent.split;
                    splitRoom(lower, depth - 1);
                    splitRoom(upper, depth - 1);
                    // Children are stored once their own subtrees are finished, so they sit behind
                    // their descendants. That is harmless, because NumberLevelOrder assigns the
                    // final numbers.
                    parent.lower = int(cells.nodes.size());
                    cells.nodes.push_back(lower);
                    parent.upper = int(cells.nodes.size());
                    cells.nodes.push_back(upper);
                };
                splitRoom(node, scene.roomLeafDepth);
            }
            else if (x1 - x0 >= z1 - z0)
            {
                int mid = x0 + (x1 - x0) / 2;
                node.axis = 0, node.split = xAt(mid);
                node.lower = buildCells(x0, mid, z0, z1);
                node.upper = buildCells(mid, x1, z0, z1);
            }
            else
            {
                int mid = z0 + (z1 - z0) / 2;
                node.axis = 2, node.split = zAt(mid);
                node.lower = buildCells(x0, x1, z0, mid);
                node.upper = buildCells(x0, x1, mid, z1);
            }
            cells.nodes[size_t(index)] = node;
            return index;
        };
        buildCells(c0, c1, 0, scene.rows);
        NumberLevelOrder(cells);

        // Refinement chains: node i cuts on x (even i) or z (odd i) through
        // the room's centre; its front child is the cell, its back child the
        // next node, and the last back child is no cell.
        std::vector<uint32_t> refineNodes;
        std::vector<float> refinePlanes;
        // Index of the first refinement node for each local cell, or -1 if the room has no chain.
        std::vector<int> chainOfRoom(rooms.size(), -1);
        for (size_t k = 0; k < rooms.size(); ++k)
        {
            int room = rooms[k];
            int depth = size_t(room) < scene.refinementDepth.size() ? scene.refinementDepth[size_t(room)] : 0;
            if (depth <= 0)
                continue;
            RoomBox box = RoomBounds(scene, room);
            chainOfRoom[k] = int(refineNodes.size() / 2);
            for (int i = 0; i < depth; ++i)
            {
                uint32_t node = uint32_t(refineNodes.size() / 2);
                uint32_t plane = uint32_t(refinePlanes.size() / 4);
                bool last = i + 1 == depth;
                // Bit 31 is set on each node, as its front child is a cell; bit 30 is added on the
                // last one, whose back child is 0xFFFF instead of a node. A first chain of depth 2
                // for local cell 1 gives {0x80000000, 0x00010001} and {0xC0000001, 0x0001FFFF}.
                uint32_t e = plane | 0x80000000u | (last ? 0x40000000u : 0u);
                uint32_t back = last ? 0xFFFFu : node + 1;
                refineNodes.insert(refineNodes.end(), {e, (uint32_t(k) << 16) | back});
                int axis = (i & 1) ? 2 : 0;
                float centre = (box.min[axis] + box.max[axis]) * 0.5f;
                // Plane as normal and offset: a room from 0 to 10 on x gives {1, 0, 0, -5}.
                float p[4] = {0, 0, 0, -centre};
                p[axis] = 1.0f;
                refinePlanes.insert(refinePlanes.end(), p, p + 4);
            }
        }

        // Wide enough for either a local cell or a refinement node, plus a top bit that tells them
        // apart. 4 rooms without chains need 3 + 1 = 4 bits. The result must fit the five low bits
        // of the tree count.
        uint32_t leafWidth = BitsFor(std::max<uint64_t>(rooms.size(), refineNodes.size() / 2 + 1)) + 1;
        std::vector<uint32_t> codes;
        std::vector<float> splits;
        BitStream leaves;
        for (int index : cells.levelOrder)
        {
            const BuildNode& node = cells.nodes[size_t(index)];
            codes.push_back(uint32_t(node.axis));
            splits.push_back(node.split);
            // Codes and splits get an entry for every node, leaf values only for leaves, so the
            // n-th value belongs to the n-th leaf in level order.
            if (node.axis != 3)
                continue;
            size_t k = size_t(built.localCellOfRoom[size_t(node.payload)]);
            uint32_t value = uint32_t(k);
            // With the top bit set, the value names the start of a refinement chain: chain node 2
            // at width 4 is stored as 8 + 2 = 10.
            if (chainOfRoom[k] >= 0)
                value = (1u << (leafWidth - 1)) | uint32_t(chainOfRoom[k]);
            leaves.Put(value, leafWidth);
        }
        uint32_t codesAt = w.Words(PackTree(codes));
        uint32_t leavesAt = w.Words(leaves.Words());
        uint32_t splitsAt = w.Floats(splits);
        w.U32(tile + kTileCellTreeCount, (uint32_t(codes.size()) << 5) | leafWidth);
        w.U32(tile + kTileCellTreeCodes, codesAt - tile);
        w.U32(tile + kTileLeafValues, leavesAt - tile);
        w.U32(tile + kTileSplitCount, uint32_t(splits.size()));
        w.U32(tile + kTileSplits, splitsAt - tile);
        // Stays 0 when no room in the tile has a chain, and refineNodesOfRoom passes that on.
        uint32_t refineAt = 0;
        if (!refineNodes.empty())
        {
            refineAt = w.Words(refineNodes);
            w.U32(tile + kTileRefineNodes, refineAt - tile);
            w.U32(tile + kTileRefinePlanes, w.Floats(refinePlanes) - tile);
        }

        // Tile portals and cell records.
        std::vector<uint32_t> portalWords, cellWords;
        const float* tmin = tileNode.min;
        const float* tmax = tileNode.max;
        std::vector<uint32_t> firstPortalOfRoom;
        for (int room : rooms)
        {
            // A room's portals lie together, first those of its doors and exits and then the extra
            // ones into coarse cells, so a first index and a count describe them.
            uint32_t first = uint32_t(portalWords.size() / 4);
            firstPortalOfRoom.push_back(first);
            for (const RoomPortal& p : portalsOfRoom[size_t(room)])
            {
                uint32_t words[4];
                portalRecord(p, tmin, tmax, false, words);
                portalWords.insert(portalWords.end(), words, words + 4);
            }
            // The same plain doors into the coarse cells of the nodes above
            // the room behind them (not above this room).
            for (const RoomPortal& p : portalsOfRoom[size_t(room)])
            {
                if (p.target < 0 || scene.doors[size_t(p.door)].gate >= 0)
                    continue;
                for (uint32_t node : built.coarseNodes)
                {
                    auto range = roomsOfCoarse(node);
                    if (p.target < range.first || p.target >= range.second || (room >= range.first && room < range.second))
                        continue;
                    uint32_t words[4];
                    PortalWords(p.shape, tmin, tmax, words);
                    words[0] |= node;
                    portalWords.insert(portalWords.end(), words, words + 4);
                }
            }
            const uint32_t portalCount = uint32_t(portalWords.size() / 4) - first;
            RoomBox box = RoomBounds(scene, room);
            bool listed = Contains(scene.cellListRooms, room);
            uint32_t q[6];
            for (int a = 0; a < 3; ++a)
            {
                // The box is quantised against the tile's bounds, the same frame as the tile's
                // portals.
                q[a] = Quantize(box.min[a], tmin[a], tmax[a]);
                q[3 + a] = Quantize(box.max[a], tmin[a], tmax[a]);
            }
            uint32_t objects = 0;
            for (auto run : runsOfRoom[size_t(room)])
                objects += run.second;
            // Nine words per cell. The cell reference is a stream entry with count 1 for listed
            // rooms, otherwise the room number with count 0. The box words hold, lower half first,
            // (y min, x min), (x max, z min) and (z max, y max).
            cellWords.insert(cellWords.end(),
                             {first, portalCount, firstObjectEntry[size_t(room)],
                              objects, listed ? firstCellEntry[size_t(room)] : uint32_t(room), listed ? 1u : 0u,
                              q[1] | (q[0] << 16), q[3] | (q[2] << 16), q[5] | (q[4] << 16)});
        }
        uint32_t cellsAt = w.Words(cellWords);
        w.U32(tile + kTileCells, cellsAt - tile);
        uint32_t portalsAt = 0;
        if (!portalWords.empty())
        {
            portalsAt = w.Words(portalWords);
            w.U32(tile + kTilePortals, portalsAt - tile);
        }
        for (size_t k = 0; k < rooms.size(); ++k)
        {
            size_t room = size_t(rooms[k]);
            // These offsets count from the start of the blob and refer to the room's leaf tile,
            // not to the coarse tiles above it. If the tile has no portals, both terms are 0.
            built.portalOffsetsOfRoom[room] = portalsAt + 16 * firstPortalOfRoom[k];
            built.cellTreeCodesOfRoom[room] = codesAt;
            built.leafValuesOfRoom[room] = leavesAt;
            built.refineNodesOfRoom[room] = refineAt;
            built.cellRecordOfRoom[room] = cellsAt + uint32_t(k) * kCellRecordBytes;
        }
    }
    // Written after the loop because the tile positions are known only then.
    w.U32(kHeaderTileOffsets, w.Words(built.tileOffsetOfNode));

    // Pads the end to a multiple of 16, so the size stored next is rounded up too. Anything
    // appended after that would not be included in it.
    w.Reserve(0);
    w.U32(kHeaderSize, uint32_t(w.Bytes().size()));
    built.bytes = w.Bytes();
    return built;
}

// Reverses the bytes within each group of four, turning 01 02 03 04 into 04 03 02 01. One to three
// bytes left at the end stay as they are, and a second call restores the input.
std::vector<uint8_t> ReverseWords(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> out(bytes);
    for (size_t i = 0; i + 4 <= out.size(); i += 4)
        std::reverse(out.begin() + long(i), out.begin() + long(i) + 4);
    return out;
}

// Places a copy of the bytes exactly `offset` bytes past a 16-byte boundary: 0 gives aligned data,
// 4 an address that is 4 modulo 16. The 32 spare bytes cover the up to 15 lost in rounding the
// base up.
AlignedBlob::AlignedBlob(const std::vector<uint8_t>& bytes, size_t offset)
    : m_Storage(bytes.size() + 32 + offset), m_Size(bytes.size())
{
    uintptr_t base = (reinterpret_cast<uintptr_t>(m_Storage.data()) + 15) & ~uintptr_t(15);
    m_Data = reinterpret_cast<uint8_t*>(base) + offset;
    if (!bytes.empty())
        std::memcpy(m_Data, bytes.data(), bytes.size());
}

// Writes in the machine's own byte order. The four bytes must already exist, and memcpy allows any
// offset, aligned or not. GetU32 reads them back under the same rules.
void PutU32(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value)
{
    std::memcpy(&bytes[offset], &value, 4);
}

uint32_t GetU32(const std::vector<uint8_t>& bytes, uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, &bytes[offset], 4);
    return v;
}
} // namespace OcclusionTest
