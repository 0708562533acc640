/*
 * Builds cameras from orthographic or perspective matrix rows, turns them into views with
 * SetupOcclusionView, and checks what comes out: side, near, far and extra planes, the clamp box,
 * and the pixel rectangle of a sub-view. The plane tests read the matrix as four rows with w in
 * the last one. Box queries then run against a finished view. The sub-view grid is tested on its
 * own, without any camera.
 */
#include "Runtime/Camera/Occlusion/OcclusionRuntime.h"
#include "Runtime/Camera/Occlusion/OcclusionView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace Occlusion;

namespace
{
OcclusionCamera OrthoCamera(const float min[3], const float max[3])
{
    OcclusionCamera camera;
    // The defaults go in first, so the matrix written next stands whatever they put there.
    InitDepthView(camera);
    OrthoMatrix(camera.matrix, min, max);
    return camera;
}

// Rows of a perspective projection looking down -z with clip depth 0..w.
OcclusionCamera PerspectiveCamera(float nearZ, float farZ)
{
    OcclusionCamera camera;
    InitDepthView(camera);
    // Row 2 makes clip depth and row 3 makes w = -z. With near 1 and far 10, z = -1 gives depth 0
    // with w 1, and z = -10 gives depth 10 with w 10, which is 1 after the divide.
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -farZ / (farZ - nearZ), -farZ * nearZ / (farZ - nearZ),
                         0, 0, -1, 0};
    std::memcpy(camera.matrix, m, sizeof(m));
    return camera;
}
} // namespace

TEST(OcclusionView, SubViewGridsForSeveralCounts)
{
    struct Case
    {
        int count;
        int index;
        int rect[4];
    };
    // Rectangles are x0, y0, x1, y1. Three columns end at 48, 96 and 128, so the last is narrower.
    // Five views use those columns in two rows: index 4 takes the lower part of the last column,
    // and index 3 stretches from 48 to 128 to fill the slot a sixth view would have had.
    const Case cases[] = {
        {1, 0, {0, 0, 128, 128}},
        {2, 0, {0, 0, 64, 128}},   {2, 1, {64, 0, 128, 128}},
        {3, 0, {0, 0, 48, 128}},   {3, 1, {48, 0, 96, 128}},  {3, 2, {96, 0, 128, 128}},
        {5, 3, {48, 64, 128, 128}}, {5, 4, {96, 0, 128, 64}}, {5, 0, {0, 0, 48, 64}},
        {64, 0, {0, 0, 16, 16}},   {64, 63, {112, 112, 128, 128}}, {64, 9, {16, 16, 32, 32}},
    };
    for (const Case& c : cases)
    {
        int rect[4];
        SubViewRectangle(c.index, c.count, rect);
        EXPECT_EQ(std::vector<int>(rect, rect + 4), std::vector<int>(c.rect, c.rect + 4))
            << "sub-view " << c.index << " of " << c.count;
    }
}

TEST(OcclusionView, SubViewsTileTheScreenExactlyForEveryCount)
{
    for (int count = 1; count <= kMaxSubViews; ++count)
    {
        // One counter per pixel: 0 at the end is a gap between sub-views and 2 or more an overlap.
        std::vector<int> covered(kOcclusionScreenSize * kOcclusionScreenSize, 0);
        for (int index = 0; index < count; ++index)
        {
            int r[4];
            SubViewRectangle(index, count, r);
            // The pixel count alone would not notice an empty rectangle, since it covers nothing.
            ASSERT_LT(r[0], r[2]);
            ASSERT_LT(r[1], r[3]);
            for (int y = r[1]; y < r[3]; ++y)
                for (int x = r[0]; x < r[2]; ++x)
                    ++covered[size_t(y * kOcclusionScreenSize + x)];
        }
        EXPECT_TRUE(std::all_of(covered.begin(), covered.end(), [](int n) { return n == 1; })) << count;
    }
}

TEST(OcclusionView, FullRectangleUsesTheMatrixRowsAsSidePlanes)
{
    const float min[3] = {0, 0, 0}, max[3] = {10, 10, 10};
    OcclusionCamera camera = OrthoCamera(min, max);
    OcclusionView view;
    SetupOcclusionView(view, camera, 0.0f, 0, 1);
    const float* m = view.matrix;
    // Inside means -w <= x <= w, so the sides are the w row minus and plus the x row, and likewise
    // for y. The comparison is exact: the full rectangle neither narrows nor normalises them.
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ(view.planes[kPlaneSideX0][k], m[12 + k] - m[k]);
        EXPECT_EQ(view.planes[kPlaneSideX1][k], m[12 + k] + m[k]);
        EXPECT_EQ(view.planes[kPlaneSideY0][k], m[12 + k] - m[4 + k]);
        EXPECT_EQ(view.planes[kPlaneSideY1][k], m[12 + k] + m[4 + k]);
    }
    EXPECT_EQ(view.rect[2], 128);
    EXPECT_EQ(view.rectMax[3], 128.0f);
    EXPECT_EQ(view.activeCount, 6);
    EXPECT_TRUE(view.hasFarPlane);
    EXPECT_FALSE(view.mirrored);
    for (int a = 0; a < 3; ++a)
    {
        EXPECT_NEAR(view.clampMin[a], min[a], 1e-5f);
        EXPECT_NEAR(view.clampMax[a], max[a], 1e-5f);
    }

    float corners[4][3];
    NearRectangle(view, corners);
    for (const auto& p : corners)
    {
        EXPECT_NEAR(p[2], 0.0f, 1e-5f);
        EXPECT_TRUE(std::fabs(p[0]) < 1e-5f || std::fabs(p[0] - 10.0f) < 1e-4f);
    }
    // Corners 0, 1, 3, 2 go around the rectangle: neighbours differ in one axis.
    for (int i = 0; i < 4; ++i)
    {
        const float* a = corners[i];
        // The & 3 joins the last corner to the first, so all four sides are checked. They are 10
        // long, so a difference above 1 is a real step and not rounding.
        const float* b = corners[(i + 1) & 3];
        int differing = (std::fabs(a[0] - b[0]) > 1.0f) + (std::fabs(a[1] - b[1]) > 1.0f);
        EXPECT_EQ(differing, 1) << i;
    }
}

TEST(OcclusionView, SubViewNarrowsTheSidePlanes)
{
    const float min[3] = {0, 0, 0}, max[3] = {8, 8, 8};
    OcclusionCamera camera = OrthoCamera(min, max);
    OcclusionView view;
    SetupOcclusionView(view, camera, 0.0f, 0, 4); // the lower-left quarter
    EXPECT_EQ(std::vector<int>(view.rect, view.rect + 4), (std::vector<int>{0, 0, 64, 64}));
    // 64 of 128 pixels is half the 8-unit box, so the clamp box ends at 4 in x and y.
    for (int a = 0; a < 2; ++a)
    {
        EXPECT_NEAR(view.clampMin[a], 0.0f, 1e-5f);
        EXPECT_NEAR(view.clampMax[a], 4.0f, 1e-5f);
    }
}

TEST(OcclusionView, PerspectiveFarPlaneMirroringAndExtraPlanes)
{
    OcclusionCamera camera = PerspectiveCamera(1.0f, 10.0f);
    camera.eye[2] = 0.0f;
    const float extra[2][4] = {{1, 0, 0, 3}, {0, 1, 0, 4}};
    SetExtraPlanes(&camera, &extra[0][0], 2);
    OcclusionView view;
    SetupOcclusionView(view, camera, 0.5f, 0, 1);
    EXPECT_TRUE(view.hasFarPlane);
    EXPECT_NEAR(view.depthRange, 9.0f, 1e-4f);
    // Six planes of the frustum plus the two extra ones.
    EXPECT_EQ(view.planeCount, 8);
    EXPECT_EQ(view.activeCount, 8);
    EXPECT_EQ(view.planes[kPlaneFirstExtra + 1][3], 4.0f);
    EXPECT_EQ(view.activeMasks[kPlaneFirstExtra][0], 0xFFFFFFFFu);
    EXPECT_EQ(view.activeMasks[kPlaneFirstExtra][1], 0u);
    // The 0.5 given to the setup is the expansion; slot 3 stays 0.
    EXPECT_TRUE(view.hasExpansion);
    EXPECT_EQ(view.expansion[2], 0.5f);
    EXPECT_EQ(view.expansion[3], 0.0f);
    // A right-handed projection looking down -z has a negative determinant.
    EXPECT_TRUE(view.mirrored);
    EXPECT_EQ(view.clampMin[0], -kOcclusionFloatMax); // no clamp box for a mirrored view
    // The near plane faces down -z; the eye plane passes through the eye.
    EXPECT_NEAR(view.planes[kPlaneNear][2], -1.0f, 1e-6f);
    EXPECT_NEAR(view.eyePlane[3], 0.0f, 1e-6f);
    EXPECT_EQ(view.columns[3][2], view.rows[2][3]);

    // Negating the x row flips the determinant's sign, so the same camera stops being mirrored and
    // gets a clamp box. At z = -10 w is 10, so x reaches from -10 to 10.
    OcclusionCamera mirrored = camera;
    for (int k = 0; k < 4; ++k)
        mirrored.matrix[k] = -mirrored.matrix[k];
    SetupOcclusionView(view, mirrored, 0.0f, 0, 1);
    EXPECT_FALSE(view.mirrored);
    EXPECT_NEAR(view.clampMin[0], -10.0f, 1e-4f); // the far rectangle's corners
    EXPECT_NEAR(view.clampMax[2], -1.0f, 1e-5f);

    // With the z row equal to the w row, depth is 1 everywhere and w - z vanishes, which leaves no
    // far plane and no finite range.
    OcclusionCamera infinite = camera;
    for (int k = 0; k < 4; ++k)
        infinite.matrix[8 + k] = infinite.matrix[12 + k];
    SetupOcclusionView(view, infinite, 0.0f, 0, 1);
    EXPECT_FALSE(view.hasFarPlane);
    EXPECT_EQ(view.depthRange, kOcclusionFloatMax);
}

TEST(OcclusionView, BoxesAgainstTheView)
{
    const float min[3] = {0, 0, 0}, max[3] = {10, 10, 10};
    OcclusionCamera camera = OrthoCamera(min, max);
    OcclusionView view;
    SetupOcclusionView(view, camera, 0.0f, 0, 1);
    struct Case
    {
        const char* name;
        float min[3], max[3];
        bool inView, wholly;
        int cutting;
    };
    // The cutting count takes in each plane the box is not wholly inside, so the box beyond x = 10
    // has 1 although no plane passes through it. The corner box crosses both x = 0 and y = 0,
    // hence 2.
    const Case cases[] = {
        {"inside", {2, 2, 2}, {3, 3, 3}, true, true, 0},
        {"crossing x max", {9, 2, 2}, {11, 3, 3}, true, false, 1},
        {"crossing a corner", {-1, -1, 2}, {1, 1, 3}, true, false, 2},
        {"outside", {11, 2, 2}, {12, 3, 3}, false, false, 1},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(BoxInView(view, c.min, c.max), c.inView) << c.name;
        EXPECT_EQ(BoxInViewPlanes(view, c.min, c.max, nullptr), c.wholly) << c.name;
        // Slot 0 holds the count and the plane entries follow, hence one more than the number of
        // plane slots.
        int32_t list[1 + kViewPlaneSlots];
        EXPECT_EQ(ViewPlanesCuttingBox(view, c.min, c.max, -0.01f, list), c.cutting) << c.name;
        EXPECT_EQ(list[0], c.cutting) << c.name;
        if (c.cutting)
        {
            // Testing the listed planes alone must still find the box not wholly inside, or a
            // caller passing the list on would lose the cut.
            EXPECT_FALSE(BoxInViewPlanes(view, c.min, c.max, list)) << c.name;
        }
    }
    // A view that was only initialised has nothing to reject a box with, however far away it lies.
    OcclusionView empty;
    InitDepthView(empty);
    const float far[3] = {1e9f, 1e9f, 1e9f};
    EXPECT_TRUE(BoxInView(empty, far, far));
}
