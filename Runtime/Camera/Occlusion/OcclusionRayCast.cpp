/*
 * Finds visible cells and objects by sending one ray from the eye through each screen pixel, and
 * writes the depth at which each ray ends. RunRayCastQuery places a RayCaster in scratch memory,
 * InitRayCaster fills in what stays the same for the whole query, and StartRayCast finds the eye's
 * cell. For each pixel RayCastVisibility resets the stack, the visited bits and tMax; TraceRay
 * then pops cells, records their contents and lets VisitPortals push the neighbours. The RayCaster
 * carries this shared state, including the loaded tile, which is kept from ray to ray. EndRayCast
 * rewinds the scratch memory after success and failure alike.
 */
#include "Runtime/Camera/Occlusion/OcclusionRayCast.h"

#include "Runtime/Camera/Occlusion/OcclusionDebugDraw.h"
#include "Runtime/Camera/Occlusion/OcclusionQuery.h"
#include "Runtime/Camera/Occlusion/OcclusionTraversal.h"

#include <cmath>
#include <cstring>

namespace Occlusion
{
namespace
{
const float kRayColour[4] = {1.0f, 1.0f, 1.0f, 1.0f};
const float kRayEndColour[4] = {0.5f, 1.0f, 0.5f, 1.0f};

void Unproject(const float inverse[16], float x, float y, float z, float out[3])
{
    const float clip[3] = {x, y, z};
    float h[4];
    TransformPoint4(inverse, clip, h);
    // A point with w of 0 has no finite position; dividing by 1 leaves its direction instead of
    // infinities.
    float r = h[3] != 0.0f ? 1.0f / h[3] : 1.0f;
    for (int a = 0; a < 3; ++a)
        out[a] = h[a] * r;
}

// How far a ray must run from the eye to leave the data whatever its direction: well past the
// farthest corner of the data's bounds.
float DataReach(const OcclusionData* data, const float eye[3])
{
    float sum = 0.0f;
    for (int a = 0; a < 3; ++a)
    {
        float lo = std::fabs(DataFloat(data, kHeaderBoundsMin + 4 * a) - eye[a]);
        float hi = std::fabs(DataFloat(data, kHeaderBoundsMax + 4 * a) - eye[a]);
        // Takes the farther of the two bounds on each axis, which together make the farthest
        // corner.
        float d = lo > hi ? lo : hi;
        sum += d * d;
    }
    // If the farthest corner is 3, 4 and 0 away on the axes, it lies 5 off and the reach is 11.
    // The added 1 keeps the reach above 0 when the bounds shrink to the eye.
    return std::sqrt(sum) * 2.0f + 1.0f;
}

// The point the ray through screen point (x, y) runs to: the far plane's point, or, when that lies
// past the reach, at infinity (an infinite projection) or beyond it by rounding (w at or below 0,
// which would turn the ray round), the point at the reach in the same direction. Either way every
// ray leaves the data before its end, and its numbers stay small enough to square.
void RayEndPoint(const RayCaster& caster, float x, float y, float out[3])
{
    const float clip[3] = {x, y, 1.0f};
    float h[4];
    TransformPoint4(caster.inverse, clip, h);
    float direction[3], lengthSq = 0.0f; // from the eye, scaled by w
    for (int a = 0; a < 3; ++a)
    {
        // Subtracting w times the eye, instead of dividing by w first, keeps the direction usable
        // when w is 0.
        direction[a] = h[a] - h[3] * caster.eye[a];
        lengthSq += direction[a] * direction[a];
    }
    float length = std::sqrt(lengthSq);
    // Compares the distance length / w with the reach without dividing. With length 10 and reach
    // 11, w = 0.5 means a distance of 20 and 10 < 5.5 fails, so the point is past the reach; w = 2
    // means 5 and the point is kept. The negated tests also count NaN as past it.
    bool pastReach = !(h[3] > 0.0f) || !(length < caster.reach * h[3]);
    // A zero or non-finite length cannot be scaled to the reach, so such a ray falls through to
    // the plain unprojection.
    if (pastReach && length > 0.0f && std::isfinite(length) && std::isfinite(caster.reach))
    {
        float scale = caster.reach / length;
        for (int a = 0; a < 3; ++a)
            out[a] = caster.eye[a] + direction[a] * scale;
        return;
    }
    Unproject(caster.inverse, x, y, 1.0f, out);
}

// The table has one entry more than there are tiles, hence the <= in the check. Entry t is the
// number of tile t's first cell across all tiles, and the extra entry is the total, which
// InitRayCaster uses as the size of the visited set. All ones means there is no answer, and
// callers must test for it before adding a cell.
uint32_t TileCellBase(const OcclusionData* data, uint32_t tile)
{
    const uint8_t* table = DataTable(data, kHeaderTileCellBase);
    return table && tile <= DataWord(data, kHeaderTileCount) ? LoadU32(table + 4 * size_t(tile)) : 0xFFFFFFFFu;
}

// Adds the cell numbers behind one cell record to the result. The writer's bits last for the whole
// query, so a cell met by many rays is listed once.
void RecordCell(RayCaster& caster, const uint8_t* record)
{
    OcclusionResultWriter& writer = *caster.writer;
    const OcclusionData* data = caster.context->runtime->data;
    uint32_t cellCount = DataWord(data, kHeaderCellCount);
    auto append = [&](uint32_t cell) {
        if (cell < cellCount && !TestBit(writer.cellBits, cell))
        {
            SetBit(writer.cellBits, cell);
            AppendIndex(writer.cellList, int32_t(cell));
        }
    };
    // With a list count of 0 the second field is the cell number itself; otherwise it is the index
    // of the first stream entry.
    uint32_t listCount = LoadU32(record + kCellListCount), first = LoadU32(record + kCellNumberOrList);
    if (listCount == 0)
    {
        append(first);
        return;
    }
    const uint8_t* stream = DataTable(data, kHeaderCellStream);
    uint32_t entries = DataWord(data, kHeaderCellStreamCount), descriptor = DataWord(data, kHeaderStreamDescriptor);
    uint32_t taken = 0;
    // Stops at the wanted count, the end of the stream or an empty run, whichever comes first. For
    // a count of 5, runs of 3 from 10 and 4 from 20 give 10, 11, 12, 20 and 21.
    for (uint32_t e = first; stream && taken < listCount && e < entries; ++e)
    {
        // The cell stream's layout comes from the five-bit fields at bits 10 and 15 of the
        // descriptor; RecordObjects uses those at bits 0 and 5.
        StreamEntry run = ReadStreamEntry(stream, e, (descriptor >> 10) & 31, (descriptor >> 15) & 31);
        if (run.count == 0)
            break;
        for (uint32_t k = 0; k < run.count && taken < listCount; ++k, ++taken)
            append(run.first + k);
    }
}

// Measures from the reference point to the nearest point of the object's box, so a point inside
// the box is at distance 0. Without a distance table every object is in range.
bool ObjectInRange(const RayCaster& caster, uint32_t object)
{
    if (!caster.distances.base)
        return true;
    const uint8_t* record = caster.distances.base + size_t(object) * kObjectDistanceBytes;
    float squared = 0.0f;
    for (int a = 0; a < 3; ++a)
    {
        float lo = LoadF32(record + 4 * a), hi = LoadF32(record + 16 + 4 * a), p = caster.referencePoint[a];
        float clamped = p < lo ? lo : (p > hi ? hi : p);
        squared += (p - clamped) * (p - clamped);
    }
    // The limits are compared with squared distances, so the scale is squared too. A box 3 away at
    // scale 0.5 gives 9 * 0.25 = 2.25.
    squared *= caster.distanceScaleSq;
    // The near limit is included and the far limit is not. Because the test is negated, a NaN
    // distance keeps the object.
    return !(squared >= LoadF32(record + 28) || squared < LoadF32(record + 12));
}

void RecordObjects(RayCaster& caster, const uint8_t* record)
{
    OcclusionResultWriter& writer = *caster.writer;
    const OcclusionData* data = caster.context->runtime->data;
    const uint8_t* stream = DataTable(data, kHeaderObjectStream);
    uint32_t entries = DataWord(data, kHeaderObjectStreamCount), descriptor = DataWord(data, kHeaderStreamDescriptor);
    uint32_t wanted = LoadU32(record + kCellObjectCount), taken = 0;
    for (uint32_t e = LoadU32(record + kCellFirstObject); stream && taken < wanted && e < entries; ++e)
    {
        StreamEntry run = ReadStreamEntry(stream, e, descriptor & 31, (descriptor >> 5) & 31);
        if (run.count == 0)
            break;
        for (uint32_t k = 0; k < run.count && taken < wanted; ++k, ++taken)
        {
            uint32_t object = run.first + k;
            // The range check guards both the bit set and the bounds table. Objects that an
            // earlier ray recorded skip the costlier tests below.
            if (object >= caster.objectBounds.count || TestBit(writer.objectBits, object))
                continue;
            const uint8_t* bounds = caster.objectBounds.base + size_t(object) * kObjectBoundsBytes;
            float min[3], max[3];
            for (int a = 0; a < 3; ++a)
            {
                min[a] = LoadF32(bounds + 4 * a);
                max[a] = LoadF32(bounds + 12 + 4 * a);
            }
            float tNear = 0.0f, tFar;
            // An object that fails leaves its bit clear, so a later ray that does hit its box can
            // still record it.
            if (!RayBoxInterval(caster.ray, min, max, &tNear, &tFar) || !ObjectInRange(caster, object) ||
                !BoxInView(*caster.view, min, max))
                continue;
            SetBit(writer.objectBits, object);
            AppendIndex(writer.objectList, int32_t(object));
        }
    }
}

// Whether the ray passes through the portal's rectangle (widened by the
// tile's margin in its plane).
bool RayHitsPortal(const RayCaster& caster, const uint8_t* portal)
{
    float corners[4][3];
    PortalCorners(portal, caster.tileMin, caster.tileMax, caster.margin, corners);
    float min[3], max[3];
    for (int a = 0; a < 3; ++a)
    {
        // Corners 0 and 3 serve as opposite corners. Either may hold the larger value on an axis,
        // so they are sorted before the box test.
        min[a] = corners[0][a] < corners[3][a] ? corners[0][a] : corners[3][a];
        max[a] = corners[0][a] < corners[3][a] ? corners[3][a] : corners[0][a];
    }
    float tNear = 0.0f, tFar;
    return RayBoxInterval(caster.ray, min, max, &tNear, &tFar);
}

// Pushes the cells that the ray can enter from this one. Gates skip the side and rectangle tests
// and depend on their open state instead.
void VisitPortals(RayCaster& caster, const uint8_t* record)
{
    const OcclusionRuntime& runtime = *caster.context->runtime;
    const OcclusionData* data = runtime.data;
    PortalIterator portals;
    StartPortalIterator(portals, caster.portals, record);
    while (const uint8_t* portal = NextPortal(portals))
    {
        uint32_t w0 = LoadU32(portal);
        bool gate = (w0 & kPortalGate) != 0;
        int axis = int(w0 >> kPortalAxisShift);
        // Must come before the axis is used as an index into eyeQuantized.
        if (axis > 2)
            continue;
        if (!gate)
        {
            int32_t e = caster.eyeQuantized[axis], p = int32_t(LoadU32(portal + 4) & 0xFFFF);
            bool side = (w0 & kPortalSide) != 0;
            // Skips a portal when the eye is on the wrong side of its plane. With the plane at 100
            // and the eye at 150, a portal with the side flag is skipped and one without it is
            // kept; with the eye at 50 it is the reverse. An eye exactly in the plane passes
            // either way.
            if (e != p && side == (p < e))
                continue;
        }
        if (w0 & kPortalNoRays)
            continue;
        if (!gate && !RayHitsPortal(caster, portal))
            continue;
        // An exit leads to no further cell: the ray runs to its full length, and RayCastVisibility
        // then stores depth 1.
        if (w0 & kPortalExit)
        {
            caster.tMax = 1.0f;
            continue;
        }
        if (gate && !IsGatePortalOpen(runtime, data, portal))
            continue;
        uint32_t tile = w0 & kPortalLinkAMask, cell = LoadU32(portal + 4) >> 16;
        uint32_t base = TileCellBase(data, tile);
        // The sum is made in 64 bits so that a large base cannot wrap round and pass the check.
        if (base == 0xFFFFFFFFu || uint64_t(base) + cell >= caster.visitedBits)
            continue;
        uint32_t tileCell = base + cell;
        // The visited bit is tested here but set only when the cell is popped. A cell can
        // therefore be on the stack twice, and VisitRayCell turns the second copy away. When the
        // stack is full the neighbour is dropped.
        if (TestBit(caster.visited, tileCell) || caster.stackCount >= kRayStackEntries)
            continue;
        caster.stack[caster.stackCount++] = {tile, cell, tileCell};
    }
}
} // namespace

bool InitRayCaster(RayCaster& caster, OcclusionQueryContext& context, const OcclusionView& view,
                   OcclusionResultWriter& writer, const OcclusionDistanceSettings* settings)
{
    std::memset(&caster, 0, sizeof(caster));
    caster.context = &context;
    caster.view = &view;
    caster.writer = &writer;
    // Taken before the visited set is allocated, so that EndRayCast gives that memory back.
    caster.scratchMark = context.current;
    std::memcpy(caster.eye, view.eye, sizeof(caster.eye));
    caster.eye[3] = 1.0f;
    std::memcpy(caster.matrix, view.matrix, sizeof(caster.matrix));
    std::memcpy(caster.work, kIdentityMatrix, sizeof(kIdentityMatrix));
    for (int32_t& slot : caster.rayCache)
        slot = -1;
    const OcclusionData* data = context.runtime->data;
    uint32_t objects = DataWord(data, kHeaderObjectCount);
    caster.objectBounds = ResolveArrayView(data, kHeaderObjectBounds, kObjectBoundsBytes, objects);
    caster.distances = ResolveArrayView(data, kHeaderObjectDistances, kObjectDistanceBytes, objects);
    uint32_t tiles = DataWord(data, kHeaderTileCount);
    // Entry number tileCount holds the total of cells over all tiles. Without the table the set
    // has no bits and needs no memory, which the check at the end does not treat as an error.
    caster.visitedBits = TileCellBase(data, tiles);
    if (caster.visitedBits == 0xFFFFFFFFu)
        caster.visitedBits = 0;
    caster.visited = AllocateBitset(context, caster.visitedBits);
    float scale = 1.0f;
    // Only a scale strictly between 0 and 1 is used; anything else, NaN included, leaves it at 1.
    if (settings && settings->scale > 0.0f && settings->scale < 1.0f)
        scale = settings->scale;
    caster.distanceScaleSq = scale * scale;
    for (int a = 0; a < 3; ++a)
        caster.referencePoint[a] = settings && settings->hasPoint ? settings->point[a] : caster.eye[a];
    InvertMatrix(caster.inverse, caster.matrix);
    // RayEndPoint reads the inverse matrix, the eye and the reach, so all three must be set before
    // the corner rays below.
    caster.reach = DataReach(data, caster.eye);
    float farCorner[3], farRight[3], farUp[3];
    RayEndPoint(caster, -1.0f, -1.0f, farCorner);
    RayEndPoint(caster, 1.0f, -1.0f, farRight);
    RayEndPoint(caster, -1.0f, 1.0f, farUp);
    for (int a = 0; a < 3; ++a)
    {
        // The screen's edges are 128 pixels apart, so this is how far a ray's end moves from one
        // pixel to the next.
        caster.stepX[a] = (farRight[a] - farCorner[a]) / 128.0f;
        caster.stepY[a] = (farUp[a] - farCorner[a]) / 128.0f;
        float sx = std::fabs(caster.stepX[a]), sy = std::fabs(caster.stepY[a]);
        caster.ray.slope[a] = sx > sy ? sx : sy;
        // Only NaN differs from itself; such a slope becomes 0.
        if (!(caster.ray.slope[a] == caster.ray.slope[a]))
            caster.ray.slope[a] = 0.0f;
    }
    // The memset left 0 here, which LoadRayTile would take to mean that tile 0 is already loaded.
    caster.loadedTile = -1;
    if (!caster.visited && caster.visitedBits)
    {
        SetQueryError(context, kOcclusionOutOfMemory);
        return false;
    }
    return true;
}

void InitRayTraceState(RayTraceState& state, RayCaster& caster, const float origin[3], int32_t rayNumber)
{
    std::memset(&state, 0, sizeof(state));
    state.caster = &caster;
    std::memcpy(state.origin, origin, sizeof(state.origin));
    state.rayNumber = rayNumber;
    state.cellIndex = -1;
    state.scratchMark = caster.context->current;
}

// Rewinds the scratch memory to where it stood at InitRayTraceState, so whatever was allocated
// there since then is given up with the state.
void ReleaseRayTraceState(RayTraceState& state)
{
    if (state.caster && state.scratchMark)
        state.caster->context->current = state.scratchMark;
}

// Forgets the tile, so the next LoadRayTile fetches it even if the number is the same.
void ReleaseRayStart(RayCaster& caster)
{
    caster.loadedTile = -1;
    caster.tile = nullptr;
}

// The visited set lies in the memory that is rewound here, so its pointer is cleared as well.
void EndRayCast(RayCaster& caster)
{
    ReleaseRayStart(caster);
    if (caster.scratchMark)
        caster.context->current = caster.scratchMark;
    caster.visited = nullptr;
}

// True only on the first visit since the bits were last cleared. With an empty set the range check
// refuses every cell before the null bitset could be read.
bool VisitRayCell(RayCaster& caster, uint32_t tileCell)
{
    if (tileCell >= caster.visitedBits || TestBit(caster.visited, tileCell))
        return false;
    SetBit(caster.visited, tileCell);
    return true;
}

void LoadRayTile(RayCaster& caster, uint32_t tileNumber)
{
    if (caster.loadedTile == int64_t(tileNumber))
        return;
    // The number is stored before the load, so a tile that fails is not tried again for each cell;
    // its null cellRecords makes TraceRay pass over them.
    caster.loadedTile = tileNumber;
    caster.tile = LoadTile(*caster.context->runtime, tileNumber).tile;
    caster.cellRecords = nullptr;
    caster.cellCount = 0;
    caster.portals = nullptr;
    if (!caster.tile)
        return;
    const uint8_t* tile = caster.tile;
    for (int a = 0; a < 3; ++a)
    {
        caster.tileMin[a] = LoadF32(tile + kTileBoundsMin + 4 * a);
        caster.tileMax[a] = LoadF32(tile + kTileBoundsMax + 4 * a);
        float extent = caster.tileMax[a] - caster.tileMin[a];
        caster.quantStep[a] = extent / 65535.0f;
        // A tile that is flat on an axis has extent 0, and dividing by 1 instead avoids an
        // infinite scale.
        float scale = 65535.0f / (extent != 0.0f ? extent : 1.0f);
        // Puts the eye on the 16-bit grid of the portal planes. In a tile from 0 to 100 an eye at
        // 200 becomes 131070: it is not limited to the tile, because VisitPortals must still see
        // which side it is on. The wide limits only keep the value within an int32_t.
        caster.eyeQuantized[a] =
            ClampPixel((caster.eye[a] - caster.tileMin[a]) * scale, -0x40000000, 0x40000000);
    }
    caster.tileMin[3] = caster.tileMax[3] = 1.0f;
    caster.cellRecords = TileTable(tile, kTileCells);
    caster.cellCount = caster.cellRecords ? LoadU16(tile + kTileCellCount) : 0;
    caster.portals = TileTable(tile, kTilePortals);
    caster.margin = LoadF32(tile + kTilePortalMargin);
}

int32_t StartRayCast(RayCaster& caster, RayCell& start)
{
    const OcclusionRuntime& runtime = *caster.context->runtime;
    PointCell located = LocatePointCell(runtime, caster.eye);
    if (located.tile < 0 || located.cell < 0)
        return kOcclusionOutsideData;
    LoadRayTile(caster, uint32_t(located.tile));
    if (!caster.cellRecords || uint32_t(located.cell) >= caster.cellCount)
        return kOcclusionBadArgument;
    uint32_t base = TileCellBase(runtime.data, uint32_t(located.tile));
    start = {uint32_t(located.tile), uint32_t(located.cell), base + uint32_t(located.cell)};
    // Cleared only once a start cell is found. After either refusal above the buffer keeps its old
    // content, and QueryVisibility detaches it from the holder.
    if (caster.writer->depthHolder && caster.writer->depthHolder->depthBuffer)
        std::memset(caster.writer->depthHolder->depthBuffer, 0, kDepthBufferPixels * sizeof(float));
    return kOcclusionOk;
}

void TraceRay(RayCaster& caster)
{
    OcclusionResultWriter& writer = *caster.writer;
    // Every push marks a fresh tile-cell, so a ray visits each cell once.
    while (caster.stackCount > 0)
    {
        RayCell at = caster.stack[--caster.stackCount];
        LoadRayTile(caster, at.tile);
        // The visited bit is set last, so only a cell that can really be read is marked.
        if (!caster.cellRecords || at.cell >= caster.cellCount || !VisitRayCell(caster, at.tileCell))
            continue;
        CountStatistic(*caster.context, kStatCellsProcessed);
        const uint8_t* record = caster.cellRecords + size_t(at.cell) * kCellRecordBytes;
        if (writer.cellList && writer.cellBits && LoadU16(caster.tile + kTileNumberedCells) != 0)
            RecordCell(caster, record);
        if (writer.objectList && writer.objectBits && caster.objectBounds.base)
            RecordObjects(caster, record);
        const uint16_t q[6] = {LoadU16(record + kCellXMin), LoadU16(record + kCellYMin), LoadU16(record + kCellZMin),
                               LoadU16(record + kCellXMax), LoadU16(record + kCellYMax), LoadU16(record + kCellZMax)};
        float min[3], max[3];
        DequantizeBox(q, caster.tileMin, caster.tileMax, min, max);
        float tNear = 0.0f, tFar;
        // The ray ends where it leaves the farthest cell it reached: exits at 0.2, 0.35 and 0.3
        // leave tMax at 0.35.
        if (RayBoxInterval(caster.ray, min, max, &tNear, &tFar) && tFar > caster.tMax)
            caster.tMax = tFar;
        VisitPortals(caster, record);
    }
}

int32_t RayCastVisibility(RayCaster& caster)
{
    int32_t code = StartRayCast(caster, caster.start);
    if (code != kOcclusionOk)
        return code;
    DepthHolder* holder = caster.writer->depthHolder;
    float* depth = holder ? holder->depthBuffer : nullptr;
    OcclusionDebugSink* sink = caster.context->runtime->debugSink;
    bool drawRays = sink && (caster.context->flags & kQueryDebugDepthBuffer);
    const OcclusionView& view = *caster.view;
    // Rounded up to whole words: 33 bits take 2.
    uint32_t visitedWords = (caster.visitedBits + 31) >> 5;
    for (int i = 0; i < kOcclusionScreenSize; ++i)
        for (int j = 0; j < kOcclusionScreenSize; ++j)
        {
            // Aims at pixel centres: column 0 gives -0.9921875 and column 127 gives 0.9921875.
            float x = (float(j) + 0.5f) / 128.0f * 2.0f - 1.0f, y = (float(i) + 0.5f) / 128.0f * 2.0f - 1.0f;
            float farPoint[3];
            RayEndPoint(caster, x, y, farPoint);
            RayFootprint& ray = caster.ray;
            float lengthSq = 0.0f;
            for (int a = 0; a < 3; ++a)
            {
                ray.eye[a] = caster.eye[a];
                // Left unnormalised, so t runs from 0 at the eye to 1 at the end point; tMax and
                // the depth code below rely on that.
                ray.direction[a] = farPoint[a] - caster.eye[a];
                ray.reciprocal[a] = 1.0f / ray.direction[a];
                lengthSq += ray.direction[a] * ray.direction[a];
            }
            ray.distanceScale = lengthSq > 0.0f ? 1.0f / lengthSq : 0.0f;
            caster.tMax = 0.0f;
            caster.stack[0] = caster.start;
            caster.stackCount = 1;
            // Without this a ray would stop at cells that earlier rays had visited. The writer's
            // bits are not cleared, as they collect the result of all rays.
            if (caster.visited)
                std::memset(caster.visited, 0, size_t(visitedWords) * 4);
            TraceRay(caster);
            float end[3];
            for (int a = 0; a < 3; ++a)
                end[a] = caster.eye[a] + caster.tMax * ray.direction[a];
            if (depth)
            {
                float value = 1.0f;
                // A ray that got to its end keeps depth 1. A shorter one stores z / w at the point
                // where it stopped, with 0 for a w of 0 and for negative or NaN results.
                if (caster.tMax < 1.0f)
                {
                    float z = view.rows[2][0] * end[0] + view.rows[2][1] * end[1] + view.rows[2][2] * end[2] +
                              view.rows[2][3];
                    float w = view.rows[3][0] * end[0] + view.rows[3][1] * end[1] + view.rows[3][2] * end[2] +
                              view.rows[3][3];
                    value = w != 0.0f ? z / w : 0.0f;
                    value = value > 0.0f ? value : 0.0f;
                }
                depth[DepthBufferIndex(j, i)] = value;
            }
            if (drawRays)
            {
                sink->DrawLine(caster.eye, end, kRayColour);
                for (int a = 0; a < 2; ++a)
                {
                    float p0[3] = {end[0], end[1], end[2]}, p1[3] = {end[0], end[1], end[2]};
                    const float* step = a ? caster.stepY : caster.stepX;
                    for (int k = 0; k < 3; ++k)
                    {
                        // The steps are measured at the ray's end point, so scaling by tMax gives
                        // the pixel spacing where the ray stopped: a quarter of it at tMax 0.25.
                        p0[k] -= step[k] * caster.tMax;
                        p1[k] += step[k] * caster.tMax;
                    }
                    sink->DrawLine(p0, end, kRayEndColour);
                    sink->DrawLine(end, p1, kRayEndColour);
                }
            }
        }
    return kOcclusionOk;
}

int32_t RunRayCastQuery(OcclusionQueryContext& context, OcclusionResultWriter& writer, const OcclusionView& view,
                        const OcclusionDistanceSettings* settings)
{
    auto* caster = static_cast<RayCaster*>(AllocateScratch(context, sizeof(RayCaster)));
    if (!caster)
        return kOcclusionOutOfMemory;
    // InitRayCaster returns false only when the visited set cannot be allocated, so this code
    // stands for its failure.
    int32_t code = kOcclusionOutOfMemory;
    if (InitRayCaster(*caster, context, view, writer, settings))
        code = RayCastVisibility(*caster);
    EndRayCast(*caster);
    // EndRayCast still reads the caster, so the caster's own block is given back after it. This
    // puts the arena at the start of that block.
    context.current = reinterpret_cast<uint8_t*>(caster);
    return code;
}
} // namespace Occlusion
