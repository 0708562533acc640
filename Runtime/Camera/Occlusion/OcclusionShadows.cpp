/*
 * Finds which static objects and loose boxes may cast a directional light's shadow into what the
 * camera sees. PrepareShadowCasterCulling sets up a grid record inside the caller's block, and
 * BuildShadowReceiverVolume then sweeps the camera frustum towards the light, fits a light matrix
 * around the visible boxes and writes receiver depths into the grid. TestStaticCasters and
 * TestCasterBoxes read that same block, so preparation has to come first. Both rely on
 * GridBoxCasts, which drops a box outside the sweep planes and otherwise keeps it if a pixel under
 * it stores a depth at or beyond the box's nearest depth.
 */
#include "Runtime/Camera/Occlusion/OcclusionShadows.h"

#include "Runtime/Camera/Occlusion/OcclusionDebugDraw.h"
#include "Runtime/Camera/Occlusion/OcclusionQuery.h"
#include "Runtime/Camera/Occlusion/OcclusionTraversal.h"

#include <cmath>
#include <cstring>

namespace Occlusion
{
namespace
{
// Box faces as corner quadruples (corner bit 0 max x, bit 1 max y, bit 2 max z).
const int kFaces[6][4] = {{0, 4, 6, 2}, {0, 1, 5, 4}, {0, 2, 3, 1}, {1, 3, 7, 5}, {2, 6, 7, 3}, {4, 5, 7, 6}};
// Box edges with their two adjacent faces.
const int kEdges[12][4] = {{0, 1, 1, 2}, {2, 3, 4, 2}, {4, 5, 1, 5}, {6, 7, 4, 5}, {0, 2, 0, 2}, {1, 3, 3, 2},
                           {4, 6, 0, 5}, {5, 7, 3, 5}, {0, 4, 0, 1}, {1, 5, 3, 1}, {2, 6, 0, 4}, {3, 7, 3, 4}};

// Scales v to unit length in place. A zero vector is left as it is, so degenerate input yields
// zeros and not NaN.
void Normalize3(float v[3])
{
    float length = std::sqrt(Dot3(v, v));
    if (length != 0.0f)
        for (int a = 0; a < 3; ++a)
            v[a] /= length;
}

// The negated comparison sends NaN to lo, and both range checks come before the cast because
// converting an out-of-range float to int is undefined.
int TruncClamp(float v, int lo, int hi)
{
    if (!(v > float(lo)))
        return lo;
    if (v >= float(hi))
        return hi;
    return int(v);
}

// trunc(v) for the limited range the grid needs (beyond it the answer clamps).
int TruncLimited(float v)
{
    // Only NaN differs from itself, so it is caught here before the cast.
    if (!(v == v))
        return 0;
    if (v > 1000.0f)
        return 1000;
    if (v < -1000.0f)
        return -1000;
    return int(v);
}

// Maps light-space bounds from -1..1 to grid columns and rows with an exclusive end: x from 0 to
// 0.5 gives 64 and 97, so columns 64 to 96. Depth is scaled by 65535 here but by 65536 for
// receivers in GridRectFromNdc, so at an equal depth of 0.5 the caster gets 32767 against a stored
// 32768 and still passes.
void CasterRect(const float lo[4], const float hi[4], int rect[4], int* zmin)
{
    rect[0] = TruncClamp(64.0f * lo[0] + 64.0f, 0, kGridSize);
    rect[2] = TruncClamp(64.0f * hi[0] + 65.0f, 0, kGridSize);
    rect[1] = TruncClamp(64.0f * lo[1] + 64.0f, 0, kGridSize);
    rect[3] = TruncClamp(64.0f * hi[1] + 65.0f, 0, kGridSize);
    *zmin = TruncClamp(lo[2] * 65535.0f, 0, 65535);
}

// Preparation and both tests find the record through this one alignment step; a different
// alignment on either side would read a shifted record.
ReceiverDepthGrid* GridOf(const void* block)
{
    return AlignRecord<ReceiverDepthGrid>(const_cast<void*>(block), 16);
}

// The flag bits are used only when they lie in the grid's own arena.
bool FlagsUsable(const ReceiverDepthGrid& grid)
{
    const uint8_t* flags = reinterpret_cast<const uint8_t*>(grid.staticFlags);
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(&grid + 1);
    const uint8_t* end = reinterpret_cast<const uint8_t*>(&grid) + kReceiverGridUsedBytes;
    // One bit per object in whole 32-bit words: 33 objects need 2 words, so 8 bytes must fit
    // before the end. A null pointer, as InitReceiverGrid leaves it, fails first.
    return flags && flags >= begin && flags + ((size_t(grid.staticFlagCount) + 31) >> 5) * 4 <= end;
}

// Object bounds of data the caller hands over directly: the table must lie
// inside the blob's size word.
const uint8_t* ObjectBoundsOf(const OcclusionData* data, uint32_t* count)
{
    *count = 0;
    if (!data || CheckOcclusionData(data) != kOcclusionOk)
        return nullptr;
    uint32_t size = DataWord(data, kHeaderSize), n = DataWord(data, kHeaderObjectCount);
    uint32_t offset = DataWord(data, kHeaderObjectBounds);
    // The sum is taken in 64 bits, as a 32-bit one could wrap and slip past the size check. On
    // failure the count stays 0, so no object index is in range.
    if (size < kHeaderBytes || offset == 0 || uint64_t(offset) + uint64_t(n) * kObjectBoundsBytes > size)
        return nullptr;
    *count = n;
    return DataBytes(data) + offset;
}

// A record starts with three floats of minimum, followed at byte 12 by three of maximum. The index
// is not checked here; callers keep it below the object count.
void ObjectBox(const uint8_t* bounds, uint32_t object, float min[3], float max[3])
{
    const uint8_t* p = bounds + size_t(object) * kObjectBoundsBytes;
    for (int a = 0; a < 3; ++a)
    {
        min[a] = LoadF32(p + 4 * a);
        max[a] = LoadF32(p + 12 + 4 * a);
    }
}

// Callers start from an inverted box, so the first call replaces both ends. A NaN coordinate fails
// its comparison and changes nothing.
void Grow(float boxMin[3], float boxMax[3], const float min[3], const float max[3])
{
    for (int a = 0; a < 3; ++a)
    {
        boxMin[a] = min[a] < boxMin[a] ? min[a] : boxMin[a];
        boxMax[a] = max[a] > boxMax[a] ? max[a] : boxMax[a];
    }
}
} // namespace

// Depth 0 is the empty value, which works because receivers only raise pixels. The arena starts at
// the first 16-byte boundary after the record; blockEnd is exclusive and must not lie before that
// start, or arenaSize would wrap.
void InitReceiverGrid(ReceiverDepthGrid& grid, uint8_t* blockEnd)
{
    std::memset(&grid, 0, sizeof(grid));
    std::memcpy(grid.lightMatrix, kIdentityMatrix, sizeof(kIdentityMatrix));
    std::memcpy(grid.secondMatrix, kIdentityMatrix, sizeof(kIdentityMatrix));
    const float constants[3] = {64.0f, 128.0f, 65535.0f};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k)
            grid.constants[i][k] = constants[i];
    grid.counters[0] = grid.counters[1] = 1;
    uintptr_t begin = (reinterpret_cast<uintptr_t>(&grid + 1) + 15) & ~uintptr_t(15);
    grid.arenaBegin = grid.arenaCurrent = reinterpret_cast<uint8_t*>(begin);
    grid.arenaEnd = blockEnd;
    grid.arenaSize = size_t(blockEnd - grid.arenaBegin);
}

// Replaces the whole sweep set. Planes past kMaxSweepPlanes are dropped, which can only make
// GridBoxCasts keep more boxes.
void SetPlaneSet(ReceiverDepthGrid& grid, const float (*planes)[4], int count)
{
    count = count < 0 ? 0 : (count > kMaxSweepPlanes ? kMaxSweepPlanes : count);
    for (int i = 0; i < count; ++i)
    {
        MaskedPlane masked = MakeMaskedPlane(planes[i]);
        std::memcpy(grid.sweep[i].plane, masked.plane, sizeof(masked.plane));
        std::memcpy(grid.sweep[i].mask, masked.mask, sizeof(masked.mask));
    }
    grid.sweepCount = count;
}

// Bounds the frustum extended backwards, against direction, with the inside on the non-negative
// side of each plane. It keeps the frustum planes that still hold after such a move, then adds one
// plane per silhouette edge, spanned by the edge and the direction. Returns the number of planes
// written.
int ExtrudedFrustumPlanes(const float clip[16], const float direction[3], const float frustum[6][4],
                          float out[16][4])
{
    int n = 0;
    // Moving a point by -direction changes its plane value by -dot(normal, direction). With a
    // negative dot the value grows, so the plane still bounds the extended volume.
    for (int p = 0; p < 6 && n < 16; ++p)
        if (Dot3(frustum[p], direction) < 0.0f)
            std::memcpy(out[n++], frustum[p], sizeof(out[0]));
    float corners[8][3], centre[3] = {0, 0, 0};
    FrustumCorners(corners, clip);
    for (const auto& corner : corners)
        for (int a = 0; a < 3; ++a)
            centre[a] += corner[a] * 0.125f;
    float normals[6][3];
    for (int f = 0; f < 6; ++f)
    {
        const float* c0 = corners[kFaces[f][0]];
        float e1[3], e2[3];
        for (int a = 0; a < 3; ++a)
        {
            e1[a] = corners[kFaces[f][1]][a] - c0[a];
            e2[a] = corners[kFaces[f][2]][a] - c0[a];
        }
        Cross3(e1, e2, normals[f]);
        Normalize3(normals[f]);
    }
    for (const auto& edge : kEdges)
    {
        if (n >= 16)
            break;
        // An edge is on the outline when only one of its two faces looks along the direction; a
        // dot of exactly 0 counts as not looking along it.
        bool first = Dot3(normals[edge[2]], direction) > 0.0f, second = Dot3(normals[edge[3]], direction) > 0.0f;
        if (first == second)
            continue;
        const float* a = corners[edge[0]];
        float along[3], normal[3];
        for (int k = 0; k < 3; ++k)
            along[k] = corners[edge[1]][k] - a[k];
        Cross3(along, direction, normal);
        Normalize3(normal);
        float d = -Dot3(normal, a);
        // The centre lies inside the frustum, so a plane that puts it on the negative side is
        // turned round.
        if (Dot3(normal, centre) + d < 0.0f)
        {
            for (float& v : normal)
                v = -v;
            d = -d;
        }
        float plane[4] = {normal[0], normal[1], normal[2], d};
        // Dividing by the length of all four components keeps the sign but not the distance: a
        // unit normal with d = 3 is divided by the square root of 10. Code using these planes may
        // rely on the sign alone. An edge parallel to direction gives an all-zero plane, which is
        // left undivided.
        float length = std::sqrt(Dot3(plane, plane) + d * d);
        if (length != 0.0f)
            for (float& v : plane)
                v /= length;
        std::memcpy(out[n++], plane, sizeof(plane));
    }
    return n;
}

// The third axis follows direction and the first is the camera's forward vector flattened onto the
// plane across the light, so grid x runs along the camera's heading. When the camera looks almost
// straight along the light, the flattened vector is too short to give a heading and the plain
// basis is used.
void LightViewMatrix(float out[16], const float camera[16], const float direction[3])
{
    float forward[3], basis[16];
    NormalizedRow2(camera, forward);
    BasisFromDirection(basis, direction);
    const float u[3] = {basis[0], basis[4], basis[8]}, v[3] = {basis[1], basis[5], basis[9]};
    const float n[3] = {basis[2], basis[6], basis[10]};
    float fu = Dot3(forward, u), fv = Dot3(forward, v), t[3];
    for (int a = 0; a < 3; ++a)
        t[a] = u[a] * fu + v[a] * fv;
    if (std::sqrt(Dot3(t, t)) > 0.001f)
    {
        Normalize3(t);
        float side[3];
        Cross3(n, t, side);
        Normalize3(side);
        const float m[16] = {t[0], side[0], n[0], 0, t[1], side[1], n[1], 0, t[2], side[2], n[2], 0, 0, 0, 0, 1};
        std::memcpy(out, m, sizeof(m));
    }
    else
        std::memcpy(out, basis, sizeof(basis));
    // Both branches store the axes as columns; the transpose makes them rows, the form from which
    // lightRows is later copied.
    TransposeMatrix(out);
}

// Receiver counterpart of CasterRect. Returns false when nothing is left of the rectangle after
// clamping.
bool GridRectFromNdc(const float min[3], const float max[3], int rect[4], int* zmin, int* zmax)
{
    rect[0] = TruncClamp((min[0] + 1.0f) * 0.5f * 128.0f, 0, kGridSize);
    rect[1] = TruncClamp((min[1] + 1.0f) * 0.5f * 128.0f, 0, kGridSize);
    // Truncating the negated value and subtracting it from 1 gives an exclusive end: max 0.5
    // becomes -96 and then 97. A box ending less than a pixel left of the grid truncates to 0 and
    // still gets column 0, so rounding marks more rather than less.
    int x1 = 1 - TruncLimited((max[0] + 1.0f) * -0.5f * 128.0f);
    int y1 = 1 - TruncLimited((max[1] + 1.0f) * -0.5f * 128.0f);
    rect[2] = x1 < 0 ? 0 : (x1 > kGridSize ? kGridSize : x1);
    rect[3] = y1 < 0 ? 0 : (y1 > kGridSize ? kGridSize : y1);
    *zmin = TruncClamp(min[2] * 65536.0f, 0, 65535);
    *zmax = TruncClamp(max[2] * 65536.0f, 0, 65535);
    return !(rect[0] >= rect[2] || rect[1] >= rect[3] || rect[0] == kGridSize || rect[1] == kGridSize);
}

// Pixels are raised to the box's far depth and never lowered, so the order in which boxes arrive
// does not matter. An empty rectangle leaves the grid untouched and returns false.
bool RaiseGridRect(ReceiverDepthGrid& grid, const float min[3], const float max[3])
{
    int rect[4], zmin, zmax;
    if (!GridRectFromNdc(min, max, rect, &zmin, &zmax))
        return false;
    for (int y = rect[1]; y < rect[3]; ++y)
        for (int x = rect[0]; x < rect[2]; ++x)
        {
            uint16_t& pixel = grid.depth[y * kGridSize + x];
            pixel = uint16_t(zmax > pixel ? zmax : pixel);
        }
    return true;
}

// Uses grid.lightMatrix, so it has to run after ReprojectDepthToGrid has stored the light matrix;
// until then the identity is in place.
bool SplatBoxToGrid(ReceiverDepthGrid& grid, const float min[3], const float max[3])
{
    float lo[3], hi[3];
    TransformBoxBounds(lo, hi, grid.lightMatrix, min, max);
    return RaiseGridRect(grid, lo, hi);
}

// Reduces the 128 x 128 buffer to 16 x 16 tiles, each the largest depth of its 8 x 8 pixels.
// Pixels at exactly 1.0 are left out, so a tile of nothing else yields 0, which the reprojection
// skips.
void TileMaxDepth(float out[256], const float* depthBuffer)
{
    for (int ty = 0; ty < 16; ++ty)
        for (int tx = 0; tx < 16; ++tx)
        {
            float best = 0.0f;
            for (int y = ty * 8; y < ty * 8 + 8; ++y)
                for (int x = tx * 8; x < tx * 8 + 8; ++x)
                {
                    float d = depthBuffer[DepthBufferIndex(x, y)];
                    if (d != 1.0f && d > best)
                        best = d;
                }
            out[ty * 16 + tx] = best;
        }
}

// Treats each depth tile as a beam from depth 0 to the tile's farthest depth and marks the area it
// covers as seen from the light. The whole beam counts as receiver, whether or not a surface lies
// at a given point in it.
void ReprojectDepthToGrid(ReceiverDepthGrid& grid, const float inverseClip[16], const float light[16],
                          const DepthHolder& holder)
{
    std::memcpy(grid.lightMatrix, light, sizeof(grid.lightMatrix));
    if (holder.depthBuffer)
    {
        float tiles[256];
        TileMaxDepth(tiles, holder.depthBuffer);
        for (int ty = 0; ty < 16; ++ty)
            for (int tx = 0; tx < 16; ++tx)
            {
                float h = tiles[ty * 16 + tx];
                if (h == 0.0f)
                    continue;
                float rays[4][2][3];
                for (int c = 0; c < 4; ++c)
                {
                    // Tiles are 1/8 wide in -1..1, and the two bits of c choose the corner: tx 8
                    // with c 1 gives x = -1 + 9/8 = 0.125.
                    float x = -1.0f + float(tx + (c & 1)) / 8.0f, y = -1.0f + float(ty + (c >> 1)) / 8.0f;
                    for (int end = 0; end < 2; ++end)
                    {
                        const float p[3] = {x, y, end ? h : 0.0f};
                        float w4[4];
                        TransformPoint4(inverseClip, p, w4);
                        float r = w4[3] != 0.0f ? 1.0f / w4[3] : 1.0f;
                        for (int a = 0; a < 3; ++a)
                            rays[c][end][a] = w4[a] * r;
                    }
                }
                // One box around a long slanted beam would cover much empty space in the light's
                // view, so the beam is cut in four and each piece bounded alone. Neighbours share
                // end points (slice 2 runs from t 0.5 to 0.75), which leaves no gap.
                for (int slice = 0; slice < 4; ++slice)
                {
                    float lo[3] = {kOcclusionFloatMax, kOcclusionFloatMax, kOcclusionFloatMax};
                    float hi[3] = {-kOcclusionFloatMax, -kOcclusionFloatMax, -kOcclusionFloatMax};
                    for (int c = 0; c < 4; ++c)
                        for (int f = 0; f < 2; ++f)
                        {
                            float t = float(slice + f) * 0.25f, p[3], q[4];
                            for (int a = 0; a < 3; ++a)
                                p[a] = rays[c][0][a] + (rays[c][1][a] - rays[c][0][a]) * t;
                            TransformPoint4(light, p, q);
                            for (int a = 0; a < 3; ++a)
                            {
                                lo[a] = q[a] < lo[a] ? q[a] : lo[a];
                                hi[a] = q[a] > hi[a] ? q[a] : hi[a];
                            }
                        }
                    RaiseGridRect(grid, lo, hi);
                }
            }
    }
    // Done even without a depth buffer, since ProjectBoxToGrid needs the rows in any case.
    for (int r = 0; r < 3; ++r)
        std::memcpy(grid.lightRows[r], light + 4 * r, sizeof(grid.lightRows[r]));
    const uint32_t masks[2][4] = {{0, ~0u, ~0u, ~0u}, {0, 0, ~0u, ~0u}};
    std::memcpy(grid.laneMasks, masks, sizeof(masks));
}

// Gets exact bounds without visiting eight corners: on each axis the smaller product goes to the
// low end and the larger to the high end. With row[k] = -2 and a box from 1 to 3 the products are
// -2 and -6, so lo gains -6 and hi gains -2. There is no divide by w, as the light matrix is
// orthographic.
void ProjectBoxToGrid(const ReceiverDepthGrid& grid, const float min[3], const float max[3], float lo[4], float hi[4])
{
    for (int r = 0; r < 3; ++r)
    {
        const float* row = grid.lightRows[r];
        float l = row[3], h = row[3];
        for (int k = 0; k < 3; ++k)
        {
            float a = row[k] * min[k], b = row[k] * max[k];
            l += a < b ? a : b;
            h += a < b ? b : a;
        }
        lo[r] = l;
        hi[r] = h;
    }
    lo[3] = lo[2];
    hi[3] = hi[2];
}

// On a grid that was only initialised the light rows are zero, so a finite box lands on pixel 64,
// 64 with zmin 0; the empty depth 0 meets that and the box counts as a caster. A volume that was
// never built therefore culls less, not more.
bool GridBoxCasts(const ReceiverDepthGrid& grid, const float min[3], const float max[3])
{
    int count = grid.sweepCount < 0 ? 0 : (grid.sweepCount > kMaxSweepPlanes ? kMaxSweepPlanes : grid.sweepCount);
    for (int i = 0; i < count; ++i)
    {
        float vertex[3];
        for (int a = 0; a < 3; ++a)
            vertex[a] = grid.sweep[i].mask[a] ? max[a] : min[a];
        if (PlaneDistance(grid.sweep[i].plane, vertex) < 0.0f)
            return false;
    }
    float lo[4], hi[4];
    ProjectBoxToGrid(grid, min, max, lo, hi);
    int rect[4], zmin;
    CasterRect(lo, hi, rect, &zmin);
    // A box starting in front of the light's depth range has zmin 0, and then any covered pixel
    // passes, even an empty one.
    for (int y = rect[1]; y < rect[3]; ++y)
        for (int x = rect[0]; x < rect[2]; ++x)
            if (grid.depth[y * kGridSize + x] >= zmin)
                return true;
    return false;
}

// Expects a grid fresh from InitReceiverGrid, because depths only rise and the arena only
// advances. lightDirection points towards the light and need not be unit length. The boxes and
// visible objects are joined into one receiver box, which sets the extent of the light matrix.
int32_t BuildShadowReceiverVolume(ReceiverDepthGrid& grid, const OcclusionData* data,
                                  const VisibilityResult* cameraResult, const float lightDirection[3],
                                  const float (*boxes)[6], int32_t boxCount, const OcclusionIndexArray* visibleBoxes,
                                  const float* maxShadowDistance)
{
    if (!data || CheckOcclusionData(data) != kOcclusionOk)
        return kOcclusionNoData;
    uint32_t objectCount;
    const uint8_t* objectBounds = ObjectBoundsOf(data, &objectCount);
    if (!cameraResult || !cameraResult->depthHolder || !lightDirection)
        return kOcclusionMissingTile;
    const DepthHolder& holder = *AlignRecord<const DepthHolder>(cameraResult->depthHolder, 16);
    float d[3] = {lightDirection[0], lightDirection[1], lightDirection[2]};
    Normalize3(d);
    const float travel[3] = {-d[0], -d[1], -d[2]}; // the way the light travels
    const float* clip = holder.view.matrix;
    float inverse[16], frustum[6][4];
    InvertMatrix(inverse, clip);
    bool hasFar;
    FrustumPlanes(clip, frustum, &hasFar);
    // Moves the far plane to the shadow distance. Its normal points back at the eye, hence the
    // minus: with the eye at the origin, normal (0, 0, -1) and distance 50, the point is (0, 0,
    // 50) and far[3] becomes 50, so z = 40 is inside and z = 60 outside. Without a distance, a
    // view that has no far plane is refused.
    if (maxShadowDistance)
    {
        float* far = frustum[5];
        float point[3];
        for (int a = 0; a < 3; ++a)
            point[a] = holder.view.eye[a] - far[a] * *maxShadowDistance;
        far[3] = -Dot3(far, point);
    }
    else if (!hasFar)
        return kOcclusionBadArgument;
    float sweep[16][4];
    // The inner call fills sweep before SetPlaneSet reads it. The far plane must be final by now,
    // as it may be among the planes kept.
    SetPlaneSet(grid, sweep, ExtrudedFrustumPlanes(clip, travel, frustum, sweep));

    float boxMin[3] = {kOcclusionFloatMax, kOcclusionFloatMax, kOcclusionFloatMax};
    float boxMax[3] = {-kOcclusionFloatMax, -kOcclusionFloatMax, -kOcclusionFloatMax};
    const OcclusionIndexArray* objects =
        cameraResult->objectList ? AlignRecord<const OcclusionIndexArray>(cameraResult->objectList, 8) : nullptr;
    // The cast to unsigned turns a negative index into a huge one, so one comparison rejects both
    // ends of the range.
    if (objects && objectBounds)
        for (int32_t i = 0, n = GetStoredIndexCount(objects); i < n; ++i)
            if (uint32_t(objects->items[i]) < objectCount)
            {
                float min[3], max[3];
                ObjectBox(objectBounds, uint32_t(objects->items[i]), min, max);
                Grow(boxMin, boxMax, min, max);
            }
    if (visibleBoxes && boxes)
        for (int32_t i = 0, n = GetStoredIndexCount(visibleBoxes); i < n; ++i)
            if (visibleBoxes->items[i] >= 0 && visibleBoxes->items[i] < boxCount)
                Grow(boxMin, boxMax, boxes[visibleBoxes->items[i]], boxes[visibleBoxes->items[i]] + 3);
    // The box is still inverted when no receiver was found. This is no error: the sweep planes are
    // already set and go on culling, while the grid itself rejects no finite box.
    if (!(boxMax[0] >= boxMin[0] && boxMax[1] >= boxMin[1] && boxMax[2] >= boxMin[2]))
        return kOcclusionOk;

    float view[16], lightMin[3], lightMax[3], projection[16], light[16];
    LightViewMatrix(view, clip, travel);
    TransformBoxBounds(lightMin, lightMax, view, boxMin, boxMax);
    OrthoMatrix(projection, lightMin, lightMax);
    CopyMultiplyMatrix(light, view, projection);
    ReprojectDepthToGrid(grid, inverse, light, holder);
    if (visibleBoxes && boxes)
        for (int32_t i = 0, n = GetStoredIndexCount(visibleBoxes); i < n; ++i)
            if (visibleBoxes->items[i] >= 0 && visibleBoxes->items[i] < boxCount)
                SplatBoxToGrid(grid, boxes[visibleBoxes->items[i]], boxes[visibleBoxes->items[i]] + 3);
    grid.frontPlane = MakeMaskedPlane(frustum[5]);
    if (objects && objectBounds)
    {
        // For 130 objects this is 5 words or 20 bytes, and the arena advances by 32. If the bits
        // do not fit, staticFlags stays null and TestStaticCasters puts each object through the
        // grid test.
        size_t bytes = ((size_t(objectCount) + 31) >> 5) * 4;
        size_t rounded = (bytes + 15) & ~size_t(15);
        if (rounded <= size_t(grid.arenaEnd - grid.arenaCurrent))
        {
            grid.staticFlags = reinterpret_cast<uint32_t*>(grid.arenaCurrent);
            grid.arenaCurrent += rounded;
            grid.staticFlagCount = objectCount;
            std::memset(grid.staticFlags, 0, bytes);
            for (int32_t i = 0, n = GetStoredIndexCount(objects); i < n; ++i)
                if (uint32_t(objects->items[i]) < objectCount)
                    SetBit(grid.staticFlags, uint32_t(objects->items[i]));
        }
    }
    return kOcclusionOk;
}

// The build's result code is dropped, as an initialised grid can be tested even if the build
// stopped early. The caller gets back its own pointer, not the aligned record, and the tests align
// it again.
void* PrepareShadowCasterCulling(void* gridBlock, const OcclusionData* data, const VisibilityResult* cameraResult,
                                 const float lightDirection[3], const float (*boxes)[6], int32_t boxCount,
                                 const OcclusionIndexArray* visibleBoxes, const float* maxShadowDistance)
{
    if (!gridBlock)
        return gridBlock;
    // The block must provide kReceiverGridUsedBytes counted from its first 4-byte boundary.
    uint8_t* end = AlignRecord<uint8_t>(gridBlock, 4) + kReceiverGridUsedBytes;
    ReceiverDepthGrid& grid = *GridOf(gridBlock);
    InitReceiverGrid(grid, end);
    const VisibilityResult* result =
        cameraResult ? AlignRecord<const VisibilityResult>(const_cast<VisibilityResult*>(cameraResult), 8) : nullptr;
    BuildShadowReceiverVolume(grid, data, result, lightDirection, boxes, boxCount, visibleBoxes, maxShadowDistance);
    return gridBlock;
}

// Tests one job's range of static objects and writes the indices of the casters. Jobs only read
// the grid, so each needs its own output array.
int32_t TestStaticCasters(OcclusionRuntime* runtime, const void* gridBlock, OcclusionIndexArray* output, int32_t job,
                          int32_t jobCount)
{
    if (!runtime || !gridBlock || !output)
        return kOcclusionBadArgument;
    OcclusionQueryContext context;
    // From here on errors go into code instead of returning, so that each path reaches
    // CloseQueryContext.
    OpenQueryContext(context, *runtime, 0);
    const OcclusionData* data = runtime->data;
    int32_t code = kOcclusionOk;
    if (!data)
        code = kOcclusionNoData;
    else if (jobCount <= 0 || job < 0 || job >= jobCount)
        code = kOcclusionBadArgument;
    else
    {
        uint32_t n = DataWord(data, kHeaderObjectCount);
        uint32_t share = ((n / uint32_t(jobCount)) + 3) & ~3u;
        share = share < n ? share : n;
        // Formed in 64 bits because share times job can exceed 32 bits.
        uint64_t first = uint64_t(share) * uint32_t(job);
        if (first < n)
        {
            // The range is cut at the last object: with 10 objects and a share of 4, job 2 starts
            // at 8 and takes 2.
            uint32_t count = n - uint32_t(first) < share ? n - uint32_t(first) : share;
            const ReceiverDepthGrid& grid = *GridOf(gridBlock);
            const uint8_t* bounds = DataTable(data, kHeaderObjectBounds);
            bool flags = FlagsUsable(grid);
            int32_t written = 0;
            for (uint32_t i = uint32_t(first); bounds && i < first + count; ++i)
            {
                float min[3], max[3];
                ObjectBox(bounds, i, min, max);
                // Objects the camera sees are receivers themselves, so they skip the grid and only
                // have to reach the near side of the far or shadow distance plane.
                bool caster = flags && i < grid.staticFlagCount && TestBit(grid.staticFlags, i)
                                  ? BoxInFrontOfPlane(grid.frontPlane, min, max)
                                  : GridBoxCasts(grid, min, max);
                if (!caster)
                    continue;
                if (written < output->capacity)
                    output->items[written] = int32_t(i);
                ++written;
            }
            // The count can exceed the capacity, so it must not be taken as the number of stored
            // items unless the code is kOcclusionOk.
            output->count = written;
            // More casters than the array holds: keep counting, report it.
            if (written > output->capacity)
                code = kOcclusionOutOfMemory;
        }
    }
    CloseQueryContext(context);
    return code;
}

int32_t TestCasterBoxes(OcclusionRuntime* runtime, const void* gridBlock, OcclusionIndexArray* output,
                        const float (*boxes)[6], int32_t boxCount)
{
    (void)runtime;
    if (!boxes || boxCount <= 0)
        return kOcclusionOk;
    // Asking for room for all boxes up front is what lets the loop below store without a check.
    if (!gridBlock || !output || output->capacity < boxCount)
        return kOcclusionBadArgument;
    const ReceiverDepthGrid& grid = *GridOf(gridBlock);
    int32_t written = 0;
    for (int32_t i = 0; i < boxCount; ++i)
        if (GridBoxCasts(grid, boxes[i], boxes[i] + 3))
            output->items[written++] = i;
    output->count = written;
    return kOcclusionOk;
}
} // namespace Occlusion
