#pragma once
// Test-data builder: turns a scene of axis-aligned rooms with doors into
// occlusion data in the layout the runtime reads. The rooms stand on a grid
// of columns (x) and rows (z); every room is one cell. The tile tree cuts the
// scene into tiles of whole columns, each tile's cell tree cuts the tile into
// its rooms. Doors become portals in both directions (tile portals and
// data-level portals), gate doors get gate records, faces of rooms on the
// scene's outside can become exit portals.

#include <cstdint>
#include <string>
#include <vector>

namespace OcclusionTest
{
struct SceneDoor
{
    int roomA;
    int roomB;
    int gate = -1; // gate number, or -1 for a plain door
    float width = 0.0f; // fraction of the wall; 0: the scene's `doorWidth`
};

struct SceneObject
{
    float min[3];
    float max[3];
    int room;
};

struct SceneExit
{
    int room;
    int face; // axis * 2 + (1 for the upper face)
};

struct Scene
{
    int columns = 2;
    int rows = 1;
    float roomSize = 10.0f;
    float height = 4.0f;
    int columnsPerTile = 1;
    uint32_t version = 18;
    uint32_t gateCount = 0;
    bool withDistanceRecords = false;
    uint32_t tileFlags = 0; // bit 0: the tile's cells take part in light grouping
    // Extra levels of cell-tree splits (on y) inside every room: many leaves
    // that all map to the room's cell.
    int roomLeafDepth = 0;
    // Rooms whose cell-tree leaf goes through a refinement chain of this many
    // planes before reaching the cell (0: a plain leaf).
    std::vector<int> refinementDepth;
    // Rooms whose cell number comes through the cell-list stream.
    std::vector<int> cellListRooms;
    std::vector<SceneDoor> doors;
    std::vector<SceneObject> objects;
    std::vector<SceneExit> exits;
    // Door openings as fractions of the room's side (centred) and of its
    // height (from the floor); 1 and 1 take the whole wall: an open field.
    float doorWidth = 0.5f;
    float doorHeight = 0.75f;
    // Inner tile-tree nodes carry a coarse tile of their own: one cell over
    // the node's box that lists the node's rooms and their objects. Doors
    // into a room below such a node also lead into that cell. The coarse
    // tiles' maximum view distance is `coarseDistance` (the fine tiles' 1000).
    bool coarseTiles = false;
    float coarseDistance = 1000.0f;
    // Rooms of unequal sizes: the width (x) of each column and the depth (z)
    // of each row; columns and rows past the lists' ends take `roomSize`.
    std::vector<float> columnWidths;
    std::vector<float> rowDepths;

    int RoomCount() const { return columns * rows; }
    int RoomIndex(int column, int row) const { return column * rows + row; }
};

// A scene of columns x rows rooms with a door between every pair of
// neighbours and one object in the middle of every room.
Scene MakeRoomGrid(int columns, int rows, int columnsPerTile);
// Adds `perRoom` boxes at random places inside every room (fixed seed).
void AddRoomObjects(Scene& scene, int perRoom, uint32_t seed);
// The x of a column's lower wall and the z of a row's (the scene's far
// walls at `columns` and `rows`).
float ColumnEdge(const Scene& scene, int column);
float RowEdge(const Scene& scene, int row);
// World box of a room.
void RoomExtent(const Scene& scene, int room, float min[3], float max[3]);
// The opening of the door between two neighbouring rooms: the wall's axis
// and position, and the opening's box (flat on that axis).
void DoorOpening(const Scene& scene, int roomA, int roomB, int* axis, float min[3], float max[3]);

struct BuiltData
{
    std::vector<uint8_t> bytes; // little-endian image
    uint32_t tileTreeNodes = 0;
    std::vector<uint32_t> tileNodeOfRoom;  // tile number (tile-tree node) of each room
    std::vector<uint32_t> localCellOfRoom; // index in its tile's cell records
    std::vector<uint32_t> tileOffsetOfNode; // 0 for nodes without a tile
    std::vector<uint32_t> portalOffsetsOfRoom; // first tile portal record of each room
    std::vector<uint32_t> dataPortalOffsetsOfRoom;
    std::vector<uint32_t> cellTreeCodesOfRoom; // offset of the cell-tree codes of each room's tile
    std::vector<uint32_t> leafValuesOfRoom;    // offset of the leaf value table of each room's tile
    std::vector<uint32_t> refineNodesOfRoom;   // offset of the refinement node table of each room's tile
    std::vector<uint32_t> cellRecordOfRoom;    // offset of each room's cell record
    std::vector<uint32_t> coarseNodes;         // tile-tree nodes with a coarse tile
};

BuiltData BuildOcclusionData(const Scene& scene);

// The same image with every 32-bit word byte-reversed.
std::vector<uint8_t> ReverseWords(const std::vector<uint8_t>& bytes);

// Level-order implicit tree pieces, shared with the tree tests.
struct LevelOrderTree
{
    std::vector<uint32_t> codes; // one 2-bit code per node
};
// Code words followed by the rank directory.
std::vector<uint32_t> PackTree(const std::vector<uint32_t>& codes);

// A 16-byte aligned copy of bytes, with `slack` readable bytes after them.
class AlignedBlob
{
public:
    explicit AlignedBlob(const std::vector<uint8_t>& bytes, size_t offset = 0);
    uint8_t* data() { return m_Data; }
    size_t size() const { return m_Size; }

private:
    std::vector<uint8_t> m_Storage;
    uint8_t* m_Data;
    size_t m_Size;
};

void PutU32(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value);
uint32_t GetU32(const std::vector<uint8_t>& bytes, uint32_t offset);
} // namespace OcclusionTest
