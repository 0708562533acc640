/*
 * Puts arbitrary bytes through the occlusion code the way a runtime would: validate, load, check,
 * then read everything the data describes. Data that passes the check gets a runtime with portal
 * states, after which its tiles, cells, portals and streams are walked, followed by camera, box,
 * light and shadow-caster queries. The order matters, since the later culling steps work on the
 * lists and depth the camera queries leave behind. Results go to a volatile sink and are not
 * compared with anything; the caller learns just whether the data was accepted.
 */
#include "Runtime/Camera/Occlusion/Fuzz/OcclusionFuzzBody.h"

#include "Runtime/Camera/Occlusion/OcclusionData.h"
#include "Runtime/Camera/Occlusion/OcclusionDataValidator.h"
#include "Runtime/Camera/Occlusion/OcclusionQuery.h"
#include "Runtime/Camera/Occlusion/OcclusionRuntime.h"
#include "Runtime/Camera/Occlusion/OcclusionTiles.h"
#include "Runtime/Camera/Occlusion/OcclusionWalkers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Occlusion
{
namespace
{
volatile float g_Sink; // keeps the reads from being optimised away

// Reads entries from first until their counts add up to wanted or the stream ends. With wanted 5
// and counts 3 and 4 the sum goes 3, 7, and two entries are read.
void ReadRuns(const OcclusionData* data, uint32_t streamField, uint32_t countField, uint32_t numberWidth,
              uint32_t countWidth, uint32_t first, uint32_t wanted)
{
    const uint8_t* stream = DataTable(data, streamField);
    uint32_t entries = DataWord(data, countField);
    // 64 bits, so the sum cannot wrap below a wanted count near the 32-bit limit.
    uint64_t taken = 0;
    // The entry bound also ends the loop when runs have a count of 0 and the sum never rises.
    for (uint32_t e = first; taken < wanted && e < entries; ++e)
    {
        StreamEntry run = ReadStreamEntry(stream, e, numberWidth, countWidth);
        taken += run.count;
        g_Sink = float(run.first);
    }
}

// Visits a cell's portals, then the runs of its objects, then those of its cell list if it has
// one. The cell must belong to the given tile, whose bounds the portal corners are worked out
// from.
void ExerciseCell(const OcclusionRuntime& runtime, const uint8_t* tile, uint32_t cell)
{
    const OcclusionData* data = runtime.data;
    const uint8_t* record = TileCellRecord(tile, cell);
    float tileMin[3], tileMax[3];
    for (int a = 0; a < 3; ++a)
    {
        tileMin[a] = LoadF32(tile + kTileBoundsMin + 4 * a);
        tileMax[a] = LoadF32(tile + kTileBoundsMax + 4 * a);
    }
    PortalIterator portals;
    StartPortalIterator(portals, TileTable(tile, kTilePortals), record);
    while (const uint8_t* portal = NextPortal(portals))
    {
        float corners[4][3], min[3], max[3];
        PortalCorners(portal, tileMin, tileMax, 0.1f, corners);
        // The box and the open state are asked for just when the gate bit is set.
        if (LoadU32(portal) & kPortalGate)
        {
            GatePortalBox(data, portal, 0.1f, min, max);
            g_Sink = min[0] + float(IsGatePortalOpen(runtime, data, portal));
        }
        g_Sink = corners[3][2];
    }
    // One word packs four 5-bit widths: number and count for the object stream, then the same pair
    // for the cell stream. A low part of 138 gives 138 & 31 = 10 and 138 >> 5 = 4.
    uint32_t descriptor = DataWord(data, kHeaderStreamDescriptor);
    ReadRuns(data, kHeaderObjectStream, kHeaderObjectStreamCount, descriptor & 31, (descriptor >> 5) & 31,
             LoadU32(record + kCellFirstObject), LoadU32(record + kCellObjectCount));
    // With a list count of 0 the shared field is not a stream position, so it must not be used as
    // one.
    if (LoadU32(record + kCellListCount))
        ReadRuns(data, kHeaderCellStream, kHeaderCellStreamCount, (descriptor >> 10) & 31, (descriptor >> 15) & 31,
                 LoadU32(record + kCellNumberOrList), LoadU32(record + kCellListCount));
}

// The path bits and margin are read before the tile is loaded, so they are tried even for numbers
// that yield no tile.
void ExerciseTile(const OcclusionRuntime& runtime, uint32_t tileNumber)
{
    uint64_t path;
    g_Sink = float(TilePathBits(runtime, tileNumber, &path)) + TilePortalMargin(runtime, tileNumber);
    TileDescriptor descriptor = LoadTile(runtime, tileNumber);
    if (!descriptor.tile)
        return;
    const uint8_t* tile = descriptor.tile;
    KdTree tree = CellTree(tile);
    float min[3], max[3];
    for (int a = 0; a < 3; ++a)
    {
        min[a] = LoadF32(tile + kTileBoundsMin + 4 * a);
        max[a] = LoadF32(tile + kTileBoundsMax + 4 * a);
    }
    KdWalker walker;
    KdWalkerQuery query = {};
    // The zeroed query sets no point, and the tile's own bounds are the root box from which the
    // walker derives each leaf's box.
    InitCellWalker(walker, tree, min, max, query, nullptr);
    KdStackEntry leaf;
    while (WalkAll(walker, leaf))
    {
        uint32_t number = LeafNumber(tree, leaf.node);
        float centre[3];
        for (int a = 0; a < 3; ++a)
            centre[a] = (leaf.min[a] + leaf.max[a]) * 0.5f;
        // Values below -1 refer to a refinement whose index is in the low 31 bits: 0x80000003
        // gives 3. -1 itself is not such a reference.
        int32_t value = ReadLeafValue(tile, number);
        g_Sink = float(CellOfLeaf(tile, number, centre));
        if (value < -1)
            g_Sink = float(RefinementHasCell(tile, uint32_t(value) & 0x7FFFFFFFu, 0));
    }
    uint32_t cells = LoadU16(tile + kTileCellCount);
    for (uint32_t cell = 0; cell < cells; ++cell)
        ExerciseCell(runtime, tile, cell);
}

// A perspective camera at eye looking along +x (a little up and sideways).
void LookAlongX(const float eye[3], float out[16])
{
    const float f[3] = {0.98f, 0.1f, 0.17f};
    float fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    const float fw[3] = {f[0] / fl, f[1] / fl, f[2] / fl};
    // Horizontal and at right angles to the view direction. Its length is not 0 because the fixed
    // direction is far from vertical.
    float r[3] = {-fw[2], 0.0f, fw[0]};
    float rl = std::sqrt(r[0] * r[0] + r[2] * r[2]);
    r[0] /= rl, r[2] /= rl;
    const float u[3] = {r[1] * fw[2] - r[2] * fw[1], r[2] * fw[0] - r[0] * fw[2], r[0] * fw[1] - r[1] * fw[0]};
    auto dot = [](const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const float n = 0.05f, fr = 500.0f;
    // Depth over w runs from 0 at the near plane to 1 at the far one. At distance 0.05 the depth
    // row gives about 0.050005 - 0.050005 = 0; at 500 it gives 500 with w = 500.
    const float a = -fr / (fr - n), b = -fr * n / (fr - n);
    const float m[16] = {r[0], r[1], r[2], -dot(r, eye), u[0], u[1], u[2], -dot(u, eye),
                         -a * fw[0], -a * fw[1], -a * fw[2], a * dot(fw, eye) + b,
                         fw[0], fw[1], fw[2], -dot(fw, eye)};
    std::memcpy(out, m, sizeof(m));
}

// Every query on the data: camera queries in both modes, box tests, light
// culling and shadow-caster culling. Their answers are codes; what matters
// here is that none reads outside the blob or its own records.
void ExerciseQueries(OcclusionRuntime* runtime, const OcclusionData* data, const float centre[3], bool rays)
{
    // The output lists are the caller's: a count the data claims beyond what a game would hold
    // gets a shorter list, which the queries answer as too short.
    const uint32_t kListCap = 1u << 20;
    uint32_t objects = std::min(DataWord(data, kHeaderObjectCount), kListCap);
    uint32_t cells = std::min(DataWord(data, kHeaderCellCount), kListCap);
    // The extra element gives the list real storage even when the count is 0.
    std::vector<int32_t> objectItems(objects + 1), cellItems(cells + 1);
    alignas(8) uint8_t objectBuffer[kIndexArrayBufferBytes], cellBuffer[kIndexArrayBufferBytes];
    alignas(8) uint8_t resultBuffer[kVisibilityResultBufferBytes];
    InitIndexArray(objectBuffer, objectItems.data(), int32_t(objects), 0);
    OcclusionIndexArray* cellList = InitIndexArray(cellBuffer, cellItems.data(), int32_t(cells), 0);
    std::vector<uint8_t> holderBlock(kDepthHolderBlockBytes), cameraBuffer(kOcclusionCameraBufferBytes);
    InitDepthHolder(holderBlock.data());
    // The result ties the object list and the depth holder together, so the box tests below can
    // read the holder directly after each query.
    VisibilityResult* result = InitVisibilityResult(resultBuffer, objectBuffer, holderBlock.data());
    SetResultCellList(result, cellBuffer);
    OcclusionCamera* camera = InitOcclusionCamera(cameraBuffer.data());
    float matrix[16];
    LookAlongX(centre, matrix);
    SetCameraMatrix(camera, matrix, centre, 0, 1);

    const uint32_t modes[] = {0u, kQueryStartFromRectangle, kQueryRayCast};
    for (uint32_t flags : modes)
    {
        // Ray casting is the mode the caller can switch off; the other two run for every accepted
        // input.
        if (flags == kQueryRayCast && !rays)
            continue;
        g_Sink = float(QueryVisibility(runtime, flags, result, camera, flags ? 0.0f : 0.25f, -1.0f, nullptr, 0, 1));
        // One to three units along +x from the eye, so the box lies in front of the camera.
        const float boxMin[3] = {centre[0] + 1, centre[1] - 1, centre[2] - 1};
        const float boxMax[3] = {centre[0] + 3, centre[1] + 1, centre[2] + 1};
        g_Sink = float(TestBoxVisibility(holderBlock.data(), boxMin, boxMax, 1));
    }

    float spheres[40][4];
    // The offsets repeat after 7 x 5 = 35 spheres, so the last five share positions with the first
    // five but differ in radius: 0.5 for sphere 0, 2.5 for sphere 35.
    for (int i = 0; i < 40; ++i)
    {
        spheres[i][0] = centre[0] + float(i % 7) - 3.0f;
        spheres[i][1] = centre[1];
        spheres[i][2] = centre[2] + float(i % 5) - 2.0f;
        spheres[i][3] = 0.5f + float(i % 3);
    }
    std::vector<int32_t> kept(41);
    alignas(8) uint8_t keptBuffer[kIndexArrayBufferBytes];
    // The list is set up anew for each count, and its 41 slots hold one more than the larger one.
    for (int count : {3, 40})
    {
        OcclusionIndexArray* keptList = InitIndexArray(keptBuffer, kept.data(), 41, 0);
        g_Sink = float(CullLightSpheres(runtime, keptList, 0, spheres, count, cellList, nullptr));
    }

    std::vector<uint8_t> grid(kReceiverGridBlockBytes);
    const float light[3] = {0.3f, 1.0f, 0.2f};
    const float boxes[2][6] = {{centre[0], centre[1], centre[2], centre[0] + 1, centre[1] + 1, centre[2] + 1},
                               {centre[0] - 9, centre[1], centre[2], centre[0] - 8, centre[1] + 5, centre[2] + 1}};
    // Lists box 0 alone, so the second box, eight to nine units towards -x, is passed in without
    // being marked visible.
    int32_t visibleBoxes[1] = {0};
    alignas(8) uint8_t visibleBuffer[kIndexArrayBufferBytes];
    OcclusionIndexArray* visible = InitIndexArray(visibleBuffer, visibleBoxes, 1, 1);
    // Fills the grid that both caster tests below read, so it has to come first and after the
    // camera queries that filled the result.
    PrepareShadowCasterCulling(grid.data(), data, result, light, boxes, 2, visible, nullptr);
    std::vector<int32_t> casters(objects + 2);
    alignas(8) uint8_t castersBuffer[kIndexArrayBufferBytes];
    OcclusionIndexArray* casterList = InitIndexArray(castersBuffer, casters.data(), int32_t(objects + 2), 0);
    g_Sink = float(TestStaticCasters(runtime, grid.data(), casterList, 0, 1));
    g_Sink = float(TestCasterBoxes(runtime, grid.data(), casterList, boxes, 2));
}

// Needs data that passed CheckOcclusionData, as the counts and tables are read from it directly.
void ExerciseData(const OcclusionData* data, bool rays)
{
    std::vector<uint8_t> block(kOcclusionRuntimeBlockBytes);
    OcclusionRuntime* runtime = CreateOcclusionRuntime(block.data(), data);
    if (!runtime->data)
        return;
    // Alternating bits mix the portal states. The extra word covers a size that is not a multiple
    // of 4, such as 6 bytes in two words, and keeps the buffer from being empty.
    std::vector<uint32_t> states(GetPortalStateSize(data) / 4 + 1, 0x55555555u);
    PortalStateBits bits;
    InitPortalStateBits(bits, states.data(), uint32_t(states.size() * 4), false);
    SetPortalStates(*runtime, bits);

    KdTree tiles = TileTree(data);
    float min[3], max[3];
    for (int a = 0; a < 3; ++a)
    {
        min[a] = DataFloat(data, kHeaderBoundsMin + 4 * a);
        max[a] = DataFloat(data, kHeaderBoundsMax + 4 * a);
    }
    KdWalker walker;
    KdWalkerQuery query = {};
    query.hasPoint = true;
    // The middle of the scene's bounds also serves as sphere centre and camera position further
    // down.
    for (int a = 0; a < 3; ++a)
        query.point[a] = (min[a] + max[a]) * 0.5f;
    InitCellWalker(walker, tiles, min, max, query, nullptr);
    KdStackEntry leaf;
    while (WalkPointQuery(walker, leaf))
        g_Sink = float(leaf.node);
    // Goes by number instead of by the walk's leaves, so tiles the point query does not reach are
    // tried too.
    for (uint32_t t = 0; t < tiles.nodeCount; ++t)
        ExerciseTile(*runtime, t);

    uint32_t objects = DataWord(data, kHeaderObjectCount);
    for (uint32_t o = 0; o < objects; ++o)
        g_Sink = float(GetObjectUserIndex(data, o));
    for (uint32_t p = 0; p < GetPortalCount(data); ++p)
        g_Sink = float(GetPortalUserIndex(data, p));

    const uint8_t* cellTable = DataTable(data, kHeaderCellTable);
    const uint8_t* dataPortals = DataTable(data, kHeaderDataPortals);
    uint32_t cells = DataWord(data, kHeaderCellCount);
    // The table can be absent while the count is not 0, hence the test for null.
    for (uint32_t c = 0; cellTable && c < cells; ++c)
    {
        PortalIterator portals;
        StartPortalIterator(portals, dataPortals, cellTable + c * kDataCellRecordBytes);
        float centre[3] = {query.point[0], query.point[1], query.point[2]};
        // Both distances carry over from portal to portal within a cell and start again for the
        // next.
        float nearest = 1e30f, farthest = 1e30f;
        while (const uint8_t* portal = NextPortal(portals))
            g_Sink = float(SphereTouchesPortal(data, centre, 2.0f, portal, &nearest, &farthest)) +
                     float(IsGatePortalOpen(*runtime, data, portal));
    }
    ExerciseQueries(runtime, data, query.point, rays);
}
} // namespace

// Returns true if the data loaded and passed the check; just then are the walks and queries run.
bool RunOcclusionFuzzInput(const uint8_t* bytes, size_t size, bool rayCasts)
{
    // The validator on the raw bytes, as a runtime given them unloaded would.
    std::vector<uint8_t> raw(size + 16);
    // Moves up to the next 16-byte boundary: an address ending in 8 moves by 8, one ending in 0
    // stays. The shift is at most 15, which the 16 spare bytes cover.
    uint8_t* aligned = raw.data() + ((16 - (reinterpret_cast<uintptr_t>(raw.data()) & 15)) & 15);
    // An empty input may come with a null pointer, which memcpy must not be given.
    if (size)
        std::memcpy(aligned, bytes, size);
    g_Sink = float(ValidateOcclusionData(reinterpret_cast<const OcclusionData*>(aligned), size).code);

    OcclusionData* data = LoadOcclusionDataFromMemory(bytes, size, nullptr);
    if (!data)
        return false;
    bool accepted = CheckOcclusionData(data) == kOcclusionOk;
    g_Sink = float(GetOcclusionDataSize(data));
    if (accepted)
        ExerciseData(data, rayCasts);
    // Comes last, as the runtime made in ExerciseData points into this data.
    FreeOcclusionData(data, nullptr);
    return accepted;
}
} // namespace Occlusion
