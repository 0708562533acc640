/*
 * Derives the culling data of a view from a camera and answers box tests against it.
 * FillOcclusionView computes the near, far and eye planes from the matrix, picks the sub-view's
 * rectangle and passes it to SetViewRectangle, which adds the side planes, the clamp box and the
 * masked active planes. That order matters, because SetViewRectangle reads the matrix, the
 * mirrored and far-plane flags and the plane count. The box tests read only the active planes, the
 * clamp box and the expansion.
 */
#include "Runtime/Camera/Occlusion/OcclusionView.h"

#include <cmath>
#include <cstring>

namespace Occlusion
{
namespace
{
// Grid line `line` of a screen axis cut into `parts`: 8 units of 16 pixels,
// the first 8 mod parts parts one unit wider.
int GridLine(int line, int parts)
{
    // For 3 parts, 8 mod 3 = 2 parts are wider, so the lines fall at 0, 48, 96 and 128.
    int wider = 8 % parts;
    return (line * (8 / parts) + (line < wider ? line : wider)) * 16;
}

// Distance of the box corner that the plane's sign mask does not pick.
float NearCornerDistance(const float plane[4], const uint32_t mask[4], const float min[3], const float max[3])
{
    float corner[3];
    for (int a = 0; a < 3; ++a)
        corner[a] = mask[a] ? min[a] : max[a];
    return PlaneDistance(plane, corner);
}

void GrowBox(const OcclusionView& view, const float min[3], const float max[3], float extra, float outMin[3],
             float outMax[3])
{
    for (int a = 0; a < 3; ++a)
    {
        outMin[a] = min[a] - (view.expansion[a] + extra);
        outMax[a] = max[a] + (view.expansion[a] + extra);
    }
}
} // namespace

// A view left in this state has no active planes, so BoxInView accepts every box.
void InitDepthView(OcclusionView& view)
{
    std::memset(&view, 0, sizeof(view));
    std::memcpy(view.matrix, kIdentityMatrix, sizeof(kIdentityMatrix));
}

void InitDepthView(OcclusionCamera& camera)
{
    std::memset(&camera, 0, sizeof(camera));
    std::memcpy(camera.matrix, kIdentityMatrix, sizeof(kIdentityMatrix));
}

void SetupOcclusionView(OcclusionView& view, const OcclusionCamera& camera, float expansion, int subViewIndex,
                        int subViewCount)
{
    InitDepthView(view);
    FillOcclusionView(view, camera, expansion, subViewIndex, subViewCount);
}

void FillOcclusionView(OcclusionView& view, const OcclusionCamera& camera, float expansion, int subViewIndex,
                       int subViewCount)
{
    view.hasExpansion = expansion != 0.0f;
    view.expansion[0] = view.expansion[1] = view.expansion[2] = expansion;
    view.expansion[3] = 0.0f;
    view.depthMode = camera.depthMode;
    view.eye[0] = camera.eye[0];
    view.eye[1] = camera.eye[1];
    view.eye[2] = camera.eye[2];
    view.eye[3] = 1.0f;
    std::memcpy(view.matrix, camera.matrix, sizeof(view.matrix));
    view.mirrored = MatrixDeterminant(view.matrix) < 0.0f;
    view.planeCount = camera.planeCount + kPlaneFirstExtra;
    // Each row applied to a point yields one clip coordinate, which is why the planes below are
    // sums and differences of rows.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            view.rows[i][j] = view.matrix[i * 4 + j];
            view.columns[i][j] = view.matrix[j * 4 + i];
        }

    // The near plane is clip z >= 0. Dividing by the normal's length makes its distances world
    // units.
    float* nearPlane = view.planes[kPlaneNear];
    const float* row2 = view.rows[2];
    const float* row3 = view.rows[3];
    float nearLength = std::sqrt(Dot3(row2, row2));
    for (int k = 0; k < 4; ++k)
        nearPlane[k] = row2[k] / nearLength;

    // The far plane is w - z >= 0. It counts only if it has a normal that faces against the near
    // plane's; otherwise the view is treated as unbounded in depth.
    float* farPlane = view.planes[kPlaneFar];
    for (int k = 0; k < 4; ++k)
        farPlane[k] = row3[k] - row2[k];
    float farLength = std::sqrt(Dot3(farPlane, farPlane));
    if (farLength > 0.0f && Dot3(farPlane, nearPlane) < 0.0f)
    {
        for (int k = 0; k < 4; ++k)
            farPlane[k] /= farLength;
        view.hasFarPlane = 1;
        // For opposite normals the offsets add up to the gap: near at 1 and far at 100 have
        // offsets -1 and 100, giving 99.
        view.depthRange = std::fabs(farPlane[3] + nearPlane[3]);
    }
    else
    {
        view.hasFarPlane = 0;
        view.depthRange = kOcclusionFloatMax;
    }

    // The near plane moved to pass through the eye.
    view.eyePlane[0] = nearPlane[0];
    view.eyePlane[1] = nearPlane[1];
    view.eyePlane[2] = nearPlane[2];
    view.eyePlane[3] = -Dot3(nearPlane, view.eye);

    for (int p = 0; p < camera.planeCount && p < kMaxExtraPlanes; ++p)
        std::memcpy(view.planes[kPlaneFirstExtra + p], camera.planes[p], sizeof(camera.planes[p]));

    int rect[4];
    SubViewRectangle(subViewIndex, subViewCount, rect);
    SetViewRectangle(view, rect);
}

// Splits the screen into a grid of up to 8 columns, with at most two fewer rows than columns,
// choosing the least unused cells; an exact fit ends the search. Five sub-views get 3 columns by 2
// rows with one cell left over.
void SubViewRectangle(int index, int count, int out[4])
{
    int columns = 1, rows = 1, bestWaste = count * count;
    bool done = false;
    for (int c = 1; c <= 8 && !done; ++c)
        for (int r = c - 2; r <= c && !done; ++r)
        {
            if (r < 1)
                continue;
            int waste = c * r - count;
            if (waste < 0 || waste >= bestWaste)
                continue;
            columns = c;
            rows = r;
            bestWaste = waste;
            done = waste == 0;
        }
    // Indices run down each column first. With five sub-views, index 3 is column 1, row 1; its
    // right neighbour would be index 5, so it widens to columns 1 and 2 and gets 48, 64, 128, 128.
    int column = index / rows, row = index % rows;
    int rightEnd = column + 1;
    // A sub-view whose right neighbour does not exist takes its place too.
    if (index + rows < columns * rows && index + rows >= count)
        rightEnd = column + 2;
    out[0] = GridLine(column, columns);
    out[1] = GridLine(row, rows);
    out[2] = GridLine(rightEnd, columns);
    out[3] = GridLine(row + 1, rows);
}

// Points the view at another pixel rectangle and rebuilds everything that depends on it. The
// rectangle must not be empty, since its width and height are divisors.
void SetViewRectangle(OcclusionView& view, const int rect[4])
{
    for (int k = 0; k < 4; ++k)
        view.rect[k] = rect[k];
    float x0 = float(rect[0]), y0 = float(rect[1]), x1 = float(rect[2]), y1 = float(rect[3]);
    view.rectMin[0] = view.rectMin[2] = x0;
    view.rectMin[1] = view.rectMin[3] = y0;
    view.rectMax[0] = view.rectMax[2] = x1;
    view.rectMax[1] = view.rectMax[3] = y1;

    // Stretches the rectangle to the full ndc range. For x from 64 to 128, sx is 2 and the offset
    // -1, so ndc 0 goes to -1 and 1 stays at 1.
    float sx = 128.0f / (x1 - x0), sy = 128.0f / (y1 - y0);
    float screen[16] = {sx, 0, 0, sx - 1.0f - sx * (x0 / 128.0f) * 2.0f,
                        0, sy, 0, sy - 1.0f - sy * (y0 / 128.0f) * 2.0f,
                        0, 0, 1, 0,
                        0, 0, 0, 1};
    float clip[16];
    CopyMultiplyMatrix(clip, view.matrix, screen);
    for (int k = 0; k < 4; ++k)
    {
        // X0 keeps x <= w, the rectangle's upper x edge, and X1 keeps x >= -w, the lower one; Y
        // works alike. These planes are not normalised, so only the sign of their distances is
        // comparable.
        view.planes[kPlaneSideX0][k] = clip[12 + k] - clip[0 + k];
        view.planes[kPlaneSideX1][k] = clip[12 + k] + clip[0 + k];
        view.planes[kPlaneSideY0][k] = clip[12 + k] - clip[4 + k];
        view.planes[kPlaneSideY1][k] = clip[12 + k] + clip[4 + k];
    }

    // The clamp box is the bounds of the frustum's eight corners. Without a far plane those
    // corners do not exist, so the box is left open.
    if (!view.mirrored && view.hasFarPlane)
    {
        for (int a = 0; a < 3; ++a)
        {
            view.clampMin[a] = kOcclusionFloatMax;
            view.clampMax[a] = -kOcclusionFloatMax;
        }
        for (int k = 0; k < 8; ++k)
        {
            float p[3];
            PlaneTriplePoint(view, k, p);
            for (int a = 0; a < 3; ++a)
            {
                view.clampMin[a] = p[a] < view.clampMin[a] ? p[a] : view.clampMin[a];
                view.clampMax[a] = p[a] > view.clampMax[a] ? p[a] : view.clampMax[a];
            }
        }
        view.clampMin[3] = view.clampMax[3] = 1.0f;
    }
    else
    {
        for (int a = 0; a < 4; ++a)
        {
            view.clampMin[a] = -kOcclusionFloatMax;
            view.clampMax[a] = kOcclusionFloatMax;
        }
    }

    // The active planes are copies, so a later change to the plane table takes effect only after
    // this runs again.
    int count = view.planeCount < kViewPlaneSlots ? view.planeCount : kViewPlaneSlots;
    for (int i = 0; i < count; ++i)
    {
        view.activeIndex[i] = i;
        MaskedPlane masked = MakeMaskedPlane(view.planes[i]);
        std::memcpy(view.activePlanes[i], masked.plane, sizeof(masked.plane));
        std::memcpy(view.activeMasks[i], masked.mask, sizeof(masked.mask));
    }
    view.activeCount = count;
}

// Corner k of the frustum, where three planes meet: k below 4 is on the near plane, bit 1 picks
// the x side, bit 0 the y side. So k = 5 is far, X0, Y1. The three normals must be independent, as
// their determinant is the divisor.
void PlaneTriplePoint(const OcclusionView& view, int k, float out[3])
{
    const float* p1 = view.planes[k < 4 ? kPlaneNear : kPlaneFar];
    const float* p2 = view.planes[(k & 2) ? kPlaneSideX1 : kPlaneSideX0];
    const float* p3 = view.planes[(k & 1) ? kPlaneSideY1 : kPlaneSideY0];
    float c23[3], c31[3], c12[3];
    Cross3(p2, p3, c23);
    Cross3(p3, p1, c31);
    Cross3(p1, p2, c12);
    float det = Dot3(p1, c23);
    for (int a = 0; a < 3; ++a)
        out[a] = -(p1[3] * c23[a] + p2[3] * c31[a] + p3[3] * c12[a]) / det;
}

void NearRectangle(const OcclusionView& view, float out[4][3])
{
    // Changes one side at a time, so successive corners share an edge and the four run around the
    // rectangle.
    const int order[4] = {0, 1, 3, 2};
    for (int i = 0; i < 4; ++i)
        PlaneTriplePoint(view, order[i], out[i]);
}

// Lists the planes that a box is not wholly in front of, count first, so later tests of its
// contents can skip the rest. out needs room for one element more than the active planes.
int ViewPlanesCuttingBox(const OcclusionView& view, const float min[3], const float max[3], float expansion,
                         int32_t* out)
{
    float grownMin[3], grownMax[3];
    GrowBox(view, min, max, expansion, grownMin, grownMax);
    int count = 0;
    for (int i = 0; i < view.activeCount; ++i)
        if (NearCornerDistance(view.activePlanes[i], view.activeMasks[i], grownMin, grownMax) <= 0.0f)
            out[1 + count++] = view.activeIndex[i];
    out[0] = count;
    return count;
}

// Tests the corner opposite to the one BoxInView uses, so a box that merely straddles a plane
// answers false. A null list means all active planes; slots out of range are ignored.
bool BoxInViewPlanes(const OcclusionView& view, const float min[3], const float max[3], const int32_t* planeList)
{
    float grownMin[3], grownMax[3];
    GrowBox(view, min, max, 0.0f, grownMin, grownMax);
    int count = planeList ? planeList[0] : view.activeCount;
    for (int i = 0; i < count; ++i)
    {
        int slot = planeList ? planeList[1 + i] : i;
        if (slot < 0 || slot >= view.activeCount)
            continue;
        if (NearCornerDistance(view.activePlanes[slot], view.activeMasks[slot], grownMin, grownMax) < 0.0f)
            return false;
    }
    return true;
}

// Answers whether a box may touch the view. The clamp box comes first because it rejects boxes
// that lie beyond the frustum yet behind no single plane. A true answer is still conservative.
bool BoxInView(const OcclusionView& view, const float min[3], const float max[3])
{
    if (view.activeCount == 0)
        return true;
    float grownMin[3], grownMax[3];
    GrowBox(view, min, max, 0.0f, grownMin, grownMax);
    for (int a = 0; a < 3; ++a)
        if (grownMax[a] < view.clampMin[a] || grownMin[a] > view.clampMax[a])
            return false;
    for (int i = 0; i < view.activeCount; ++i)
    {
        float vertex[3];
        for (int a = 0; a < 3; ++a)
            vertex[a] = view.activeMasks[i][a] ? grownMax[a] : grownMin[a];
        if (PlaneDistance(view.activePlanes[i], vertex) < 0.0f)
            return false;
    }
    return true;
}
} // namespace Occlusion
