/*
 * Decodes the packed tile, cell, portal and gate records of the occlusion blob straight from its
 * bytes, and tests spheres and rays against what they describe. Lookups chain: LoadTile yields the
 * tile pointer that the leaf, refinement and cell-record readers take, and a cell record starts a
 * PortalIterator over a portal array. The containers further down have fixed sizes and report
 * exhaustion instead of growing: tile-node records come from a free list, the cell queue is a
 * binary heap in two parallel arrays, and cell entries are chained by index. A SphereFlood runs
 * through InitSphereFlood, AllocateFloodSets and ReleaseSphereFlood in that order, borrowing its
 * sets from the query's scratch memory.
 */
#include "Runtime/Camera/Occlusion/OcclusionTiles.h"

#include "Runtime/Camera/Occlusion/OcclusionDataValidator.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace Occlusion
{
namespace
{
// Entry lists hold at most one link per pool entry; a longer walk is a loop.
constexpr int kMaxListSteps = 1024;

void LoadFloat3(const uint8_t* p, float out[3])
{
    for (int a = 0; a < 3; ++a)
        out[a] = LoadF32(p + 4 * a);
}

float Distance3(const float a[3], const float b[3])
{
    float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Only ever lowers the stored value, so the caller must start it at a large number. A null pointer
// means the caller does not want this result.
void Nearer(float* nearOut, float value)
{
    if (nearOut && value < *nearOut)
        *nearOut = value;
}

// Goes from cheap to exact: a miss of the outer disc rejects, a hit well within the inner disc
// accepts, and only the cases between them measure the triangles. The rejection holds only if the
// outer radius covers the whole polygon, and the acceptance only if the inner disc lies inside it.
bool SphereTouchesGate(const OcclusionData* data, const float c[3], float r, const uint8_t* portal, float* nearOut,
                       float* farOut)
{
    // The upper 20 bits are the entry's first unit in the gate table, the lower 12 its length in
    // units. For example 0x00005009 is an entry of 9 units starting at unit 5.
    uint32_t w3 = LoadU32(portal + 12);
    const uint8_t* entry = DataTable(data, kHeaderGateTable) + size_t(w3 >> 12) * kGateUnitBytes;
    uint32_t units = w3 & 0xFFF;
    float P[3], N[3];
    LoadFloat3(entry, P);
    LoadFloat3(entry + kGateUnitBytes, N);
    float d = LoadF32(entry + 2 * kGateUnitBytes), inner = LoadF32(entry + 2 * kGateUnitBytes + 4),
          outer = LoadF32(entry + 2 * kGateUnitBytes + 8);
    float s = N[0] * c[0] + N[1] * c[1] + N[2] * c[2] + d;
    float D[3], L2 = 0.0f;
    for (int a = 0; a < 3; ++a)
    {
        // Removes the height s above the plane, leaving the in-plane offset from P to the
        // projected centre. This relies on N having unit length.
        D[a] = (c[a] - s * N[a]) - P[a];
        L2 += D[a] * D[a];
    }
    float L = std::sqrt(L2);
    // A centre that projects exactly onto P has no direction. D then stays zero and X becomes P,
    // which is the right closest point, without a division by zero.
    if (L != 0.0f)
        for (float& v : D)
            v /= L;
    // Capping the offset at the radius gives the point of the disc closest to the centre: the
    // projection itself when it falls inside, otherwise a point on the rim.
    float X[3], reach = L < outer ? L : outer;
    for (int a = 0; a < 3; ++a)
        X[a] = P[a] + D[a] * reach;
    float toOuter = Distance3(X, c);
    if (toOuter * toOuter > r * r)
    {
        Nearer(farOut, toOuter - r);
        return false;
    }
    reach = L < inner ? L : inner;
    for (int a = 0; a < 3; ++a)
        X[a] = P[a] + D[a] * reach;
    float toInner = Distance3(X, c);
    if (toInner * toInner < r * r)
    {
        Nearer(nearOut, r - toInner);
        return true;
    }
    // Three leading units plus three vertices make the smallest entry with a triangle. A shorter
    // one has no polygon to refine the answer, so touching the outer disc counts as a hit and
    // neither output changes.
    if (units < 6)
        return true;
    float best = kOcclusionFloatMax;
    float v0[3];
    LoadFloat3(entry + 3 * kGateUnitBytes, v0);
    // Walks a triangle fan around the vertex in unit 3. With 7 units, i takes 0 and 1 and the
    // triangles use units 3, 4, 5 and 3, 5, 6.
    for (uint32_t i = 0; i + 6 <= units; ++i)
    {
        float v1[3], v2[3];
        LoadFloat3(entry + (4 + i) * kGateUnitBytes, v1);
        LoadFloat3(entry + (5 + i) * kGateUnitBytes, v2);
        float dist = PointTriangleDistanceSq(v0, v1, v2, c);
        best = dist < best ? dist : best;
        // Without nearOut the first touching triangle settles the answer. With it, the loop must
        // go on, because the depth needs the smallest distance of all triangles.
        if (!nearOut && best <= r * r)
            break;
    }
    float distance = std::sqrt(best);
    if (best <= r * r)
    {
        Nearer(nearOut, r - distance);
        return true;
    }
    Nearer(farOut, distance - r);
    return false;
}
} // namespace

// A number out of range, an absent table and a zero offset all give a null tile, so callers need
// to test only descriptor.tile.
TileDescriptor LoadTile(const OcclusionRuntime& runtime, uint32_t tileNumber)
{
    TileDescriptor descriptor = {nullptr, runtime.data};
    const OcclusionArrayView* table = runtime.tileTable;
    if (!runtime.data || !table || !table->base || tileNumber >= table->count)
        return descriptor;
    uint32_t offset = LoadU32(table->base + 4 * size_t(tileNumber));
    if (offset)
        descriptor.tile = DataBytes(runtime.data) + offset;
    return descriptor;
}

int32_t TilePathBits(const OcclusionRuntime& runtime, uint32_t tileNumber, uint64_t* path)
{
    *path = 0;
    uint32_t w = runtime.tilePathBits;
    if (!runtime.tilePath || !runtime.tilePath->base || w == 0 || w > 64)
        return -1;
    const uint8_t* table = runtime.tilePath->base;
    uint64_t position = uint64_t(tileNumber) * w;
    // The table's count is in 32-bit words, so the end of the entry is rounded up to whole words.
    // Tile 3 at 20 bits covers bits 60 to 79 and needs (60 + 20 + 31) / 32 = 3 words.
    if ((position + w + 31) / 32 > runtime.tilePath->count)
        return -1;
    uint64_t entry = ReadBits(table, position, w < 32 ? w : 32);
    if (w > 32)
        entry |= uint64_t(ReadBits(table, position + 32, w - 32)) << 32;
    if (entry == 0)
        return -1;
    // The lowest set bit is a marker that ends the path, and the bits above it are the branches.
    // With w = 8 and entry 00101000 the marker is bit 3, so the path is 0010 and the depth 8 - 3 -
    // 1 = 4. A marker in bit 63 leaves no path bits, and the shift by 64 it would need is
    // undefined, hence the test.
    uint32_t lowest = uint32_t(std::countr_zero(entry));
    *path = lowest + 1 < 64 ? entry >> (lowest + 1) : 0;
    return int32_t(w - lowest - 1);
}

float TilePortalMargin(const OcclusionRuntime& runtime, uint32_t tileNumber)
{
    TileDescriptor descriptor = LoadTile(runtime, tileNumber);
    return descriptor.tile ? LoadF32(descriptor.tile + kTilePortalMargin) : 0.0f;
}

// Widens a w-bit entry to 32 bits: a clear top bit means a cell number, all ones mean no cell
// (-1), and otherwise the top bit moves to bit 31 and the rest is a refinement node. With w = 4,
// 0101 gives 5, 1111 gives -1 and 1010 gives 0x80000002. As w is at most 31, a node value can't
// collide with -1.
int32_t ReadLeafValue(const uint8_t* tile, uint32_t leaf)
{
    uint32_t w = LoadU32(tile + kTileCellTreeCount) & 31;
    const uint8_t* table = TileTable(tile, kTileLeafValues);
    if (!table || w == 0)
        return -1;
    uint32_t v = ReadBits(table, uint64_t(leaf) * w, w);
    uint32_t top = 1u << (w - 1);
    if ((v & top) == 0)
        return int32_t(v);
    if (v == top + (top - 1))
        return -1;
    return int32_t((v & (top - 1)) | 0x80000000u);
}

int32_t CellOfLeaf(const uint8_t* tile, uint32_t leaf, const float point[3])
{
    int32_t v = ReadLeafValue(tile, leaf);
    // Cell numbers and -1 are final. Any other negative value names the refinement node where the
    // descent starts, once bit 31 is cleared.
    if (v >= 0 || v == -1)
        return v;
    const uint8_t* nodes = TileTable(tile, kTileRefineNodes);
    const uint8_t* planes = TileTable(tile, kTileRefinePlanes);
    uint32_t node = uint32_t(v) & 0x7FFFFFFFu;
    // Validated data end every chain within kMaxRefinementDepth steps; the
    // bound keeps a chain that loops from running forever.
    for (uint32_t step = 0; step < kMaxRefinementDepth; ++step)
    {
        // The low 30 bits of e select the plane; bits 31 and 30 say whether the front and back
        // child are cells rather than nodes. The halves of d hold those children, front in the
        // upper one, and 0xFFFF in a cell child means no cell.
        const uint8_t* record = nodes + size_t(node) * kRefineNodeBytes;
        uint32_t e = LoadU32(record), d = LoadU32(record + 4);
        const uint8_t* plane = planes + size_t(e & 0x3FFFFFFF) * kRefinePlaneBytes;
        float s = LoadF32(plane) * point[0] + LoadF32(plane + 4) * point[1] + LoadF32(plane + 8) * point[2] +
                  LoadF32(plane + 12);
        // A point exactly on the plane belongs to the front side, so each point reaches just one
        // cell.
        bool front = s >= 0.0f;
        uint32_t child = front ? d >> 16 : d & 0xFFFF;
        bool isCell = front ? (e >> 31) != 0 : ((e >> 30) & 1) != 0;
        if (isCell)
            return child == 0xFFFF ? -1 : int32_t(child);
        node = child;
    }
    return -1;
}

// Depth-first search with an explicit stack. Each pop pushes at most two children one level
// deeper, so the stack grows by at most one entry per level and the level limit keeps it within
// the arrays. The limit matches the step bound in CellOfLeaf, so both reach the same nodes. The
// node must be passed with bit 31 already cleared.
bool RefinementHasCell(const uint8_t* tile, uint32_t node, uint32_t cell)
{
    const uint8_t* nodes = TileTable(tile, kTileRefineNodes);
    uint32_t stack[kMaxRefinementDepth + 2];
    uint32_t depth[kMaxRefinementDepth + 2];
    int top = 0;
    stack[top] = node;
    depth[top++] = 1;
    while (top > 0)
    {
        --top;
        uint32_t current = stack[top], level = depth[top];
        const uint8_t* record = nodes + size_t(current) * kRefineNodeBytes;
        uint32_t e = LoadU32(record), d = LoadU32(record + 4);
        // Front child first: it is pushed last.
        uint32_t children[2] = {d & 0xFFFF, d >> 16};
        bool isCell[2] = {((e >> 30) & 1) != 0, (e >> 31) != 0};
        for (int i = 0; i < 2; ++i)
        {
            if (isCell[i])
            {
                if (children[i] != 0xFFFF && children[i] == cell)
                    return true;
            }
            else if (level < kMaxRefinementDepth)
            {
                stack[top] = children[i];
                depth[top++] = level + 1;
            }
        }
    }
    return false;
}

// Checks only that the table exists, not the cell number, so a -1 from CellOfLeaf must be filtered
// out before the call.
const uint8_t* TileCellRecord(const uint8_t* tile, uint32_t cell)
{
    const uint8_t* cells = TileTable(tile, kTileCells);
    return cells ? cells + size_t(cell) * kCellRecordBytes : nullptr;
}

// Valid only for rectangle portals. The two in-plane axes follow the portal's axis cyclically:
// axis 1 gives a1 = 2 and a2 = 0. The expansion widens the rectangle within its plane and never
// moves it along the axis.
void PortalCorners(const uint8_t* portal, const float tileMin[3], const float tileMax[3], float expansion,
                   float out[4][3])
{
    uint32_t w0 = LoadU32(portal), w1 = LoadU32(portal + 4), w2 = LoadU32(portal + 8), w3 = LoadU32(portal + 12);
    int axis = int(w0 >> kPortalAxisShift), a1 = (axis + 1) % 3, a2 = (axis + 2) % 3;
    float position = DequantizeCoordinate(w1 & 0xFFFF, tileMin[axis], tileMax[axis]);
    float low1 = DequantizeCoordinate(w2 >> 16, tileMin[a1], tileMax[a1]) - expansion;
    float high1 = DequantizeCoordinate(w2 & 0xFFFF, tileMin[a1], tileMax[a1]) + expansion;
    float low2 = DequantizeCoordinate(w3 >> 16, tileMin[a2], tileMax[a2]) - expansion;
    float high2 = DequantizeCoordinate(w3 & 0xFFFF, tileMin[a2], tileMax[a2]) + expansion;
    // Bit 1 of the corner index picks the high side on a1 and bit 0 the high side on a2. Corners 0
    // and 3 are therefore opposite, which SphereTouchesPortal relies on, and the order does not
    // walk round the outline.
    const float first[4] = {low1, low1, high1, high1};
    const float second[4] = {low2, high2, low2, high2};
    for (int i = 0; i < 4; ++i)
    {
        out[i][axis] = position;
        out[i][a1] = first[i];
        out[i][a2] = second[i];
    }
}

void GatePortalBox(const OcclusionData* data, const uint8_t* portal, float expansion, float min[3], float max[3])
{
    const uint8_t* entry = DataTable(data, kHeaderGateTable) + size_t(LoadU32(portal + 12) >> 12) * kGateUnitBytes;
    for (int a = 0; a < 3; ++a)
    {
        min[a] = LoadF32(entry + 4 * a) - expansion;
        max[a] = LoadF32(entry + 12 + 4 * a) + expansion;
    }
}

// The portal is open only if each gate it lists has its state bit set. An empty list or absent
// state words count as open.
bool IsGatePortalOpen(const OcclusionRuntime& runtime, const OcclusionData* data, const uint8_t* portal)
{
    // Only gate portals list gates; the words of others hold their rectangle.
    if (!(LoadU32(portal) & kPortalGate))
        return true;
    uint32_t w2 = LoadU32(portal + 8);
    uint32_t count = w2 & 0xFFF;
    if (count == 0 || !runtime.portalStateWords)
        return true;
    const uint8_t* list = DataTable(data, kHeaderGateListTable);
    for (uint32_t i = 0; i < count; ++i)
    {
        // Negative list entries are skipped and so never close the portal. Gate 37 is tested in
        // word 37 >> 5 = 1, bit 37 & 31 = 5.
        int32_t gate = int32_t(LoadU32(list + 4 * (size_t(w2 >> 12) + i)));
        if (gate >= 0 && !(runtime.portalStateWords[gate >> 5] & (1u << (gate & 31))))
            return false;
    }
    return true;
}

bool SphereTouchesPortal(const OcclusionData* data, const float centre[3], float radius, const uint8_t* portal,
                         float* nearOut, float* farOut)
{
    uint32_t w0 = LoadU32(portal);
    if (w0 & kPortalGate)
        return SphereTouchesGate(data, centre, radius, portal, nearOut, farOut);
    float boundsMin[3], boundsMax[3], corners[4][3];
    LoadFloat3(DataBytes(data) + kHeaderBoundsMin, boundsMin);
    LoadFloat3(DataBytes(data) + kHeaderBoundsMax, boundsMax);
    // Coordinates are scaled by the bounds in the data header, not by a tile's bounds, so the
    // portal must be one quantised against the whole data.
    PortalCorners(portal, boundsMin, boundsMax, 0.0f, corners);
    float squared = 0.0f;
    for (int a = 0; a < 3; ++a)
    {
        // Opposite corners span the rectangle as a flat box; along the portal's axis lo equals hi.
        // Clamping the centre to it gives the closest point. A radius of 2 at distance 1.5 offers
        // 0.5 to nearOut; at distance 5 it offers 3 to farOut.
        float lo = corners[0][a] < corners[3][a] ? corners[0][a] : corners[3][a];
        float hi = corners[0][a] < corners[3][a] ? corners[3][a] : corners[0][a];
        float clamped = centre[a] < lo ? lo : (centre[a] > hi ? hi : centre[a]);
        squared += (centre[a] - clamped) * (centre[a] - clamped);
    }
    float distance = std::sqrt(squared);
    if (squared <= radius * radius)
    {
        Nearer(nearOut, radius - distance);
        return true;
    }
    Nearer(farOut, distance - radius);
    return false;
}

void StartPortalIterator(PortalIterator& iterator, const uint8_t* portalArray, const uint8_t* cellRecord)
{
    uint32_t first = LoadU32(cellRecord + kCellFirstPortal);
    iterator.remaining = LoadU32(cellRecord + kCellPortalCount);
    iterator.next = iterator.remaining ? portalArray + size_t(first) * kPortalRecordBytes : nullptr;
}

const uint8_t* NextPortal(PortalIterator& iterator)
{
    if (iterator.remaining == 0)
        return nullptr;
    const uint8_t* portal = iterator.next;
    iterator.next += kPortalRecordBytes;
    --iterator.remaining;
    return portal;
}

bool RayBoxInterval(const RayFootprint& ray, const float min[3], const float max[3], float* tNear, float* tFar)
{
    // Projects the box corner farthest along the ray, then converts that to a ray parameter. With
    // direction (2, 0, 0), eye at the origin and max x of 10, along is 20, the scale is 1/4 and k
    // is 5, which is where the ray reaches x = 10.
    float along = 0.0f;
    for (int a = 0; a < 3; ++a)
        along += ray.direction[a] * ((ray.direction[a] >= 0.0f ? max[a] : min[a]) - ray.eye[a]);
    float k = along * ray.distanceScale;
    // A box wholly behind the eye would give a negative k and shrink the box, so growth stops at
    // zero.
    k = k > 0.0f ? k : 0.0f;
    // The interval can't start before the caller's *tNear, while the incoming *tFar is ignored.
    // Both are written even when the ray misses.
    float nearT = *tNear, farT = kOcclusionFloatMax;
    for (int a = 0; a < 3; ++a)
    {
        float grow = k * ray.slope[a];
        float t0 = (min[a] - grow - ray.eye[a]) * ray.reciprocal[a];
        float t1 = (max[a] + grow - ray.eye[a]) * ray.reciprocal[a];
        float lo = t0 < t1 ? t0 : t1, hi = t0 < t1 ? t1 : t0;
        nearT = lo > nearT ? lo : nearT;
        farT = hi < farT ? hi : farT;
    }
    *tNear = nearT;
    *tFar = farT;
    return nearT <= farT;
}

OcclusionArrayView ResolveArrayView(const OcclusionData* data, uint32_t headerField, uint32_t elementSize,
                                   uint32_t count)
{
    OcclusionArrayView view = {DataTable(data, headerField), count, elementSize, 0};
    if (!view.base)
        view.count = 0;
    return view;
}

void AppendIndexList(const OcclusionIndexArray* list, OcclusionIndexArray* out, int32_t bound, int32_t count)
{
    // The items are already in place, and appending them would extend the list while it is being
    // read. Only the count is brought back to what is actually stored.
    if (list == out)
    {
        out->count = GetStoredIndexCount(out);
        return;
    }
    if (!list)
    {
        for (int32_t i = 0; i < count; ++i)
            AppendIndex(out, i);
        return;
    }
    int32_t stored = GetStoredIndexCount(list);
    for (int32_t i = 0; i < stored; ++i)
        if (list->items[i] < bound)
            AppendIndex(out, list->items[i]);
}

void InitTileNodeTable(TileNodeTable& table)
{
    std::memset(&table, 0, sizeof(table));
    // Links each free record to the one below it, so records are handed out from 2047 down to 1.
    // Record 1 links to 0, which ends the list and is itself never allocated.
    for (int k = 1; k < kTileNodeRecords; ++k)
        table.records[k].second = uint16_t(k - 1);
    table.freeHead = kTileNodeRecords - 1;
}

uint16_t AllocateTileNodeRecord(TileNodeTable& table)
{
    uint16_t record = table.freeHead;
    if (record == 0)
    {
        table.overflow = true;
        return 0;
    }
    table.freeHead = table.records[record].second;
    table.records[record] = {0x8000, 0};
    return record;
}

uint16_t SetTileNodeChild(TileNodeTable& table, uint16_t record, uint16_t child, bool lower)
{
    TileNodeRecord& r = table.records[record];
    // The first child turns a leaf into an inner record. Its second halfword was the pending-list
    // head and would otherwise be read as the upper child, so a caller that still needs the list
    // must save the head first. Bit 14 survives: 0xC000 with lower child 5 becomes 0x4005.
    if (r.first & 0x8000)
    {
        r.first &= 0x4000;
        r.second = 0;
    }
    if (lower)
        r.first = uint16_t((r.first & 0xC000) | (child & 0x3FFF));
    else
        r.second = child;
    return record;
}

// Sifts up by moving parents down into the gap and writing the new pair once at the end. Keys and
// cells must move together, as a slot is their only link.
bool PushQueuedCell(CellQueue& queue, uint16_t key, uint16_t cell)
{
    if (queue.count >= kCellQueueSlots)
        return false;
    int i = queue.count++;
    while (i > 0)
    {
        int parent = (i - 1) / 2;
        if (queue.keys[parent] <= key)
            break;
        queue.keys[i] = queue.keys[parent];
        queue.cells[i] = queue.cells[parent];
        i = parent;
    }
    queue.keys[i] = key;
    queue.cells[i] = cell;
    return true;
}

namespace
{
// Moves (key, cell) down from slot i: at each level the smaller child (the
// right one when the left key is >= the right key), stopping when the moving
// key is <= the child's key.
void SiftDown(CellQueue& queue, int i, uint16_t key, uint16_t cell)
{
    // Callers reduce count first and pass the former last pair by value, so it survives although
    // its old slot is no longer part of the heap.
    for (;;)
    {
        int left = 2 * i + 1, right = left + 1;
        if (left >= queue.count)
            break;
        int child = (right < queue.count && queue.keys[left] >= queue.keys[right]) ? right : left;
        if (key <= queue.keys[child])
            break;
        queue.keys[i] = queue.keys[child];
        queue.cells[i] = queue.cells[child];
        i = child;
    }
    queue.keys[i] = key;
    queue.cells[i] = cell;
}
} // namespace

int32_t PopQueuedCell(CellQueue& queue)
{
    if (queue.count <= 0)
        return -1;
    int32_t cell = queue.cells[0];
    --queue.count;
    if (queue.count > 0)
        SiftDown(queue, 0, queue.keys[queue.count], queue.cells[queue.count]);
    return cell;
}

void RemoveQueuedCell(CellQueue& queue, uint16_t cell)
{
    // No map leads from a cell to its slot, so this is a linear scan. Only the first match is
    // removed, and an absent cell leaves the queue unchanged.
    int found = -1;
    for (int i = 0; i < queue.count; ++i)
        if (queue.cells[i] == cell)
        {
            found = i;
            break;
        }
    if (found < 0)
        return;
    --queue.count;
    if (queue.count > 0 && found < queue.count)
        SiftDown(queue, found, queue.keys[queue.count], queue.cells[queue.count]);
}

// The head is a reference because removing the first entry changes it. The removed entry keeps its
// own next link, and an entry not in the list changes nothing. The entry must not be 0, since the
// null link of the last entry would match it.
void UnlinkProcessedEntry(CellEntryLink* entries, uint16_t& head, uint16_t entry)
{
    if (head == entry)
    {
        head = entries[entry].next;
        return;
    }
    uint16_t at = head;
    for (int step = 0; at != 0 && step < kMaxListSteps; ++step)
    {
        if (entries[at].next == entry)
        {
            entries[at].next = entries[entry].next;
            return;
        }
        at = entries[at].next;
    }
}

// Zeroing first leaves the sets null and the iterator empty. The visible-cell bitset is kept by
// pointer, so it must outlive the flood. Without data the cell view has count 0.
void InitSphereFlood(SphereFlood& flood, OcclusionQueryContext& context, const uint32_t* visibleCells)
{
    std::memset(&flood, 0, sizeof(flood));
    flood.context = &context;
    flood.visibleCells = visibleCells;
    const OcclusionData* data = context.runtime->data;
    if (data)
    {
        flood.cells = ResolveArrayView(data, kHeaderCellTable, kDataCellRecordBytes, DataWord(data, kHeaderCellCount));
        flood.portals = DataTable(data, kHeaderDataPortals);
    }
    flood.scratchMark = context.current;
}

bool AllocateFloodSets(SphereFlood& flood)
{
    OcclusionQueryContext& context = *flood.context;
    const OcclusionData* data = context.runtime->data;
    uint32_t cells = data ? DataWord(data, kHeaderCellCount) : 0;
    // There may be more cells than stack entries, so pushes must respect stackCapacity. For 25000
    // cells the stack gets 10000 entries of 8 bytes, and the bitset (25000 + 31) >> 5 = 782 words.
    uint32_t capacity = cells < kMaxFloodStack ? cells : kMaxFloodStack;
    // Taken again right before the first allocation, so that releasing keeps whatever was
    // allocated since InitSphereFlood. If the second allocation fails the stack is still held, and
    // ReleaseSphereFlood is needed to give it back.
    flood.scratchMark = context.current;
    flood.stack = static_cast<uint32_t(*)[2]>(AllocateScratch(context, size_t(capacity) * 8));
    if (!flood.stack)
        return false;
    flood.stackCapacity = capacity;
    flood.stackCount = 0;
    flood.reachedCells = static_cast<uint32_t*>(AllocateScratch(context, ((size_t(cells) + 31) >> 5) * 4));
    return flood.reachedCells != nullptr;
}

// Rewinds the scratch position, which also drops anything allocated after the mark. Scratch users
// must therefore release in reverse order.
void ReleaseSphereFlood(SphereFlood& flood)
{
    if (flood.context && flood.scratchMark)
        flood.context->current = flood.scratchMark;
    flood.stack = nullptr;
    flood.reachedCells = nullptr;
    flood.stackCapacity = flood.stackCount = 0;
}

// Returns the first entry for the cell. The result 0 can only mean not found, as the walk stops at
// the null link before looking at entry 0.
uint16_t FindPendingEntry(const CellEntryLink* entries, uint16_t head, uint16_t cell)
{
    uint16_t at = head;
    for (int step = 0; at != 0 && step < kMaxListSteps; ++step)
    {
        if (entries[at].cell == cell)
            return at;
        at = entries[at].next;
    }
    return 0;
}
} // namespace Occlusion
