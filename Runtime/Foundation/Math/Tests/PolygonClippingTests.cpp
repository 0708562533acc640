/*
 * Exercises polygon clipping from a single plane up to whole volumes: one polygon against one
 * plane, projected bounds of polygons cut at the near plane, a frustum cut to a box, and a box cut
 * to the volume a frustum sweeps along a direction. Small shapes have their points worked out by
 * hand, and random polygons check the capacity limits. Where a refusal is expected to be logged,
 * the call runs inside CaptureClipLog, which collects the messages through a listener and a shared
 * list.
 */
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/PolygonClipping.h"
#include "Runtime/Foundation/Math/Tests/MathTestPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{
// CaptureClipLog clears this list at the start of each run, so captures must not be nested.
std::vector<std::string> g_ClipLogTexts;

bool RecordClipLog(LogSeverity severity, const char* format, va_list args)
{
    char buffer[512];
    // A message longer than 511 characters is cut off, so the tests search for short phrases.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    g_ClipLogTexts.push_back(buffer);
    return true;
}

// Runs body with the console quiet and returns the log entries it made.
template <typename Body>
std::vector<std::string> CaptureClipLog(Body body)
{
    g_ClipLogTexts.clear();
    AddLogListener(RecordClipLog);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    body();
    // These two calls also end the redirection of the streams. They are needed even though the
    // text they return is dropped.
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    RemoveLogListener(RecordClipLog);
    // The caller gets a copy, which stays valid when the next capture clears the shared list.
    return g_ClipLogTexts;
}

bool AnyContains(const std::vector<std::string>& texts, const char* part)
{
    for (const std::string& text : texts)
        if (text.find(part) != std::string::npos)
            return true;
    return false;
}

// The normal points along +x and the plane passes through the origin, so points with x >= 0 are
// kept.
const Plane kKeepPositiveX(Vector3f(1.0f, 0.0f, 0.0f), 0.0f);

TEST(PolygonClipping, SquareCutThroughTheMiddle)
{
    const Vector3f square[4] = {Vector3f(-1.0f, -1.0f, 0.0f), Vector3f(1.0f, -1.0f, 0.0f), Vector3f(1.0f, 1.0f, 0.0f),
                                Vector3f(-1.0f, 1.0f, 0.0f)};
    Vector3f out[8];
    Vector3f created[8];
    int outCount = 0;
    int createdCount = 0;
    ASSERT_TRUE(ClipPolygonByPlane(4, square, kKeepPositiveX, outCount, out, 8, created, createdCount, 8));
    ASSERT_EQ(outCount, 4);
    ASSERT_EQ(createdCount, 2);
    // Edges are walked in order, each giving its crossing and then its end point if that is kept.
    // The first edge enters the kept side, so its crossing (0, -1) comes before (1, -1). The third
    // edge leaves and gives only (0, 1), and the last lies wholly behind and gives nothing.
    EXPECT_EQ(out[0], Vector3f(0.0f, -1.0f, 0.0f));
    EXPECT_EQ(out[1], Vector3f(1.0f, -1.0f, 0.0f));
    EXPECT_EQ(out[2], Vector3f(1.0f, 1.0f, 0.0f));
    EXPECT_EQ(out[3], Vector3f(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(created[0], Vector3f(0.0f, -1.0f, 0.0f));
    EXPECT_EQ(created[1], Vector3f(0.0f, 1.0f, 0.0f));

    // The new-point list keeps a running count across calls.
    ASSERT_TRUE(ClipPolygonByPlane(4, square, kKeepPositiveX, outCount, out, 8, created, createdCount, 8));
    EXPECT_EQ(createdCount, 4);
}

TEST(PolygonClipping, WhollyBehindAndDegenerateInputsGiveNothing)
{
    const Vector3f triangle[3] = {Vector3f(-3.0f, 0.0f, 0.0f), Vector3f(-1.0f, 0.0f, 0.0f), Vector3f(-2.0f, 1.0f, 0.0f)};
    Vector3f out[8];
    // The odd starting value shows that the count is reset even when nothing is left. A null list
    // with capacity 0 means that the caller does not want the new points.
    int outCount = 99;
    int createdCount = 0;
    EXPECT_FALSE(ClipPolygonByPlane(3, triangle, kKeepPositiveX, outCount, out, 8, nullptr, createdCount, 0));
    EXPECT_EQ(outCount, 0);

    // Both points are on the kept side, so this refusal is due to there being fewer than three
    // points.
    const Vector3f segment[2] = {Vector3f(1.0f, 0.0f, 0.0f), Vector3f(2.0f, 0.0f, 0.0f)};
    EXPECT_FALSE(ClipPolygonByPlane(2, segment, kKeepPositiveX, outCount, out, 8, nullptr, createdCount, 0));
    EXPECT_EQ(outCount, 0);

    const Vector3f inFront[3] = {Vector3f(1.0f, 0.0f, 0.0f), Vector3f(2.0f, 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 0.0f)};
    ASSERT_TRUE(ClipPolygonByPlane(3, inFront, kKeepPositiveX, outCount, out, 8, nullptr, createdCount, 0));
    EXPECT_EQ(outCount, 3);
    EXPECT_EQ(out[0], inFront[1]);  // each edge emits its end point
}

TEST(PolygonClipping, RefusesOutputLargerThanItsBuffer)
{
    // A zig-zag crossing the plane on every edge: 1.5 points out per point in.
    std::vector<Vector3f> zigzag;
    // The count is even, so the closing edge crosses the plane too: 64 crossings plus the 32 kept
    // points make the 96 expected below.
    for (int i = 0; i < 64; ++i)
        zigzag.push_back(Vector3f(i % 2 == 0 ? 1.0f : -1.0f, static_cast<float>(i), 0.0f));
    std::vector<Vector3f> out(kProjectedBoundsClipBufferPoints);
    int outCount = 0;
    int createdCount = 0;
    EXPECT_TRUE(ClipPolygonByPlane(static_cast<int>(zigzag.size()), zigzag.data(), kKeepPositiveX, outCount, out.data(),
                                   kProjectedBoundsClipBufferPoints, nullptr, createdCount, 0));
    EXPECT_EQ(outCount, 96);

    // Room for fewer points than the clip makes: refused, nothing written past the end.
    std::vector<Vector3f> small(41, Vector3f(7.0f, 7.0f, 7.0f));
    const std::vector<std::string> log = CaptureClipLog([&] {
        EXPECT_FALSE(ClipPolygonByPlane(static_cast<int>(zigzag.size()), zigzag.data(), kKeepPositiveX, outCount,
                                        small.data(), 40, nullptr, createdCount, 0));
    });
    EXPECT_TRUE(AnyContains(log, "does not fit its buffer"));
    EXPECT_EQ(outCount, 0);
    // The array has one element more than the capacity passed in, and that last element must keep
    // its marker value.
    EXPECT_EQ(small[40], Vector3f(7.0f, 7.0f, 7.0f));

    // The same for the new-point list.
    Vector3f created[10];
    // The count runs on between calls, so it is reset to make the ten free places certain. The
    // clip would need 64.
    createdCount = 0;
    CaptureClipLog([&] {
        EXPECT_FALSE(ClipPolygonByPlane(static_cast<int>(zigzag.size()), zigzag.data(), kKeepPositiveX, outCount,
                                        out.data(), kProjectedBoundsClipBufferPoints, created, createdCount, 10));
    });
    EXPECT_LE(createdCount, 10);
}

TEST(PolygonClipping, ProjectedBoundsClipAtTheNearPlaneAndClampXY)
{
    Matrix4x4f projection;
    projection.SetPerspective(90.0f, 1.0f, 1.0f, 100.0f);
    // The signed distance is -z - 1, which is zero at z = -1 and grows going away from the camera.
    const Plane nearPlane(Vector3f(0.0f, 0.0f, -1.0f), -1.0f);  // keeps z <= -1
    // A quad reaching from behind the camera to far in front, wider than the view.
    const Vector3f points[4] = {Vector3f(-0.5f, -0.5f, 1.0f), Vector3f(0.5f, -0.5f, 1.0f), Vector3f(4.0f, 0.5f, -2.0f),
                                Vector3f(-0.5f, 0.5f, -2.0f)};
    // Counts are stored in 8 bits, so a polygon listed here can have at most 255 points.
    const std::uint8_t counts[1] = {4};
    MinMaxBounds bounds;
    ProjectedBoundsOfClippedPolygons(points, counts, 1, nearPlane, projection, bounds);
    ASSERT_TRUE(bounds.IsValid());
    EXPECT_EQ(bounds.m_Max.x, 1.0f);  // 4 / 2 = 2 clamped
    EXPECT_GE(bounds.m_Min.x, -1.0f);
    // The quad crosses the near plane, and the cut at z = -1 projects to depth -1. Without the
    // cut, points behind the camera would be divided by a negative w.
    EXPECT_NEAR(bounds.m_Min.z, -1.0f, 1e-5f);  // on the near plane, not clamped

    // A polygon too large for the working buffer is skipped, the rest still counts.
    std::vector<Vector3f> many;
    // Each of the 100 edges crosses the near plane, so the clip makes 100 crossings plus 50 kept
    // points, 150 in all.
    for (int i = 0; i < 100; ++i)
        many.push_back(Vector3f(static_cast<float>(i % 2) * 0.2f - 0.1f, 0.01f * i, i % 2 == 0 ? -2.0f : 1.0f));
    many.insert(many.end(), points, points + 4);
    // Skipping the first polygon must still step over its 100 points, or the second would be read
    // from the wrong place and the bounds would differ from the earlier ones.
    const std::uint8_t twoCounts[2] = {100, 4};
    MinMaxBounds second;
    const std::vector<std::string> log = CaptureClipLog(
        [&] { ProjectedBoundsOfClippedPolygons(many.data(), twoCounts, 2, nearPlane, projection, second); });
    EXPECT_TRUE(AnyContains(log, "too large for the clip buffer"));
    EXPECT_EQ(second.m_Max.x, 1.0f);
    EXPECT_NEAR(second.m_Min.z, bounds.m_Min.z, 1e-6f);
}

TEST(PolygonClipping, FrustumInsideBoxKeepsItsCornersWithExtrusions)
{
    Matrix4x4f projection;
    projection.SetPerspective(90.0f, 1.0f, 1.0f, 2.0f);
    Matrix4x4f clipToView;
    ASSERT_TRUE(InvertMatrixGeneral(projection, clipToView));
    Vector3f corners[8];
    const Vector3f clipCorners[8] = {Vector3f(-1, -1, -1), Vector3f(1, -1, -1), Vector3f(1, 1, -1), Vector3f(-1, 1, -1),
                                     Vector3f(-1, -1, 1),  Vector3f(1, -1, 1),  Vector3f(1, 1, 1),  Vector3f(-1, 1, 1)};
    // Sending the clip cube through the inverse projection gives the frustum corners in view
    // space: x and y of 1 in magnitude at z = -1, and of 2 at z = -2. The near four come first,
    // then the far four in the same order.
    for (int i = 0; i < 8; ++i)
        clipToView.ProjectPoint(clipCorners[i], corners[i]);

    const MinMaxBounds bigBox(Vector3f(-10.0f, -10.0f, -10.0f), Vector3f(10.0f, 10.0f, 10.0f));
    std::vector<Vector3f> hull;
    ClipFrustumToBoxHull(corners, Vector3f(0.0f, -1.0f, 0.0f), bigBox, hull);
    // Six quads, each point followed by its exit toward +y at the top of the box.
    ASSERT_EQ(hull.size(), 48u);
    // Six faces with four points and their exits make 48 entries, so the step is two. The exit
    // lies against the direction passed in: that points down, and the exits are at the top of the
    // box, y = 10.
    for (std::size_t i = 0; i < hull.size(); i += 2)
    {
        EXPECT_NEAR(hull[i + 1].y, 10.0f, 1e-4f);
        EXPECT_NEAR(hull[i + 1].x, hull[i].x, 1e-5f);
    }

    // Half the frustum (x >= 0) inside the box: every point lies in the box.
    const MinMaxBounds halfBox(Vector3f(0.0f, -10.0f, -10.0f), Vector3f(10.0f, 10.0f, 10.0f));
    ClipFrustumToBoxHull(corners, Vector3f(0.0f, 0.0f, 1.0f), halfBox, hull);
    ASSERT_FALSE(hull.empty());
    // No frustum corner has x = 0, so a point there can only come from the cut. Without this
    // check, output that simply dropped the outside corners could pass.
    bool sawCutPoint = false;
    for (const Vector3f& p : hull)
    {
        EXPECT_GE(p.x, -1e-5f);
        sawCutPoint = sawCutPoint || std::fabs(p.x) < 1e-5f;
    }
    EXPECT_TRUE(sawCutPoint);

    const MinMaxBounds farAway(Vector3f(50.0f, 50.0f, 50.0f), Vector3f(60.0f, 60.0f, 60.0f));
    // The list still holds the previous hull, so an empty result shows that the call clears it.
    ClipFrustumToBoxHull(corners, Vector3f(0.0f, -1.0f, 0.0f), farAway, hull);
    EXPECT_TRUE(hull.empty());
}
} // namespace

namespace
{
TEST(PolygonClipping, RandomPolygonsNeverWritePastTheirBuffers)
{
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    std::uniform_int_distribution<int> pointCount(0, 200);
    std::uniform_int_distribution<int> capacity(0, 300);
    for (int trial = 0; trial < 500; ++trial)
    {
        // Sizes run from 0, so polygons with fewer than three points and empty ones are covered as
        // well.
        std::vector<Vector3f> polygon(pointCount(rng));
        for (Vector3f& p : polygon)
            p = Vector3f(coordinate(rng), coordinate(rng), coordinate(rng));
        // The fixed z of 0.5 keeps the vector from having zero length before it is normalised.
        const Plane plane(Vector3f::Normalize(Vector3f(coordinate(rng), coordinate(rng), 0.5f)), coordinate(rng));

        // Buffers sized exactly to their capacity, so the sanitizer build
        // catches any write past them.
        const int outCapacity = capacity(rng);
        const int newCapacity = capacity(rng);
        std::vector<Vector3f> out(outCapacity);
        std::vector<Vector3f> created(newCapacity);
        // A count left at -1 would fail the checks only if the call reported success, whereas 0 is
        // the count that goes with a refusal.
        int outCount = -1;
        int createdCount = 0;
        bool clipped = false;
        // Random capacities make refusals common, and capturing keeps their log messages out of
        // the test output.
        CaptureClipLog([&] {
            clipped = ClipPolygonByPlane(static_cast<int>(polygon.size()), polygon.data(), plane, outCount, out.data(),
                                         outCapacity, created.data(), createdCount, newCapacity);
        });
        EXPECT_EQ(clipped, outCount > 0);
        EXPECT_LE(outCount, outCapacity);
        EXPECT_LE(createdCount, newCapacity);
        for (int i = 0; i < outCount; ++i)
            EXPECT_GE(plane.GetDistanceToPoint(out[i]), -1e-5f);
    }
}
} // namespace

namespace
{
MinMaxBounds BoundsOf(const std::vector<Vector3f>& points)
{
    // The default box is the empty one that the cases below also use, so the first point sets both
    // of its corners.
    MinMaxBounds bounds;
    for (const Vector3f& p : points)
        bounds.Encapsulate(p);
    return bounds;
}

TEST(PolygonClipping, BoxClippedToASweptVolumeKeepsThePartWhoseLineCrossesTheFrustum)
{
    // A cube frustum from -1 to 1 in every axis.
    const Vector3f cube[8] = {Vector3f(-1, -1, -1), Vector3f(1, -1, -1), Vector3f(1, 1, -1), Vector3f(-1, 1, -1),
                              Vector3f(-1, -1, 1),  Vector3f(1, -1, 1),  Vector3f(1, 1, 1),  Vector3f(-1, 1, 1)};
    const float nan = std::nanf("");
    struct Case
    {
        const char* name;
        Vector3f direction;
        MinMaxBounds box;
        bool empty;
        Vector3f min, max;
    };
    // Directions need not have unit length, and the sweep runs both ways, as the box behind the
    // near face shows. In the diagonal case x and y each span 5 to 6, so they differ by at most 1
    // and pass the limit of 2; only z is cut, from 3 to 1 on either side. A zero or NaN direction
    // gives no sweep and leaves the frustum itself.
    const Case cases[] = {
        {"beyond the far face along z", Vector3f(0, 0, 1), MinMaxBounds(Vector3f(0, 0, 5), Vector3f(3, 3, 6)), false,
         Vector3f(0, 0, 5), Vector3f(1, 1, 6)},
        {"beside the swept prism", Vector3f(0, 0, 1), MinMaxBounds(Vector3f(2, -3, 5), Vector3f(3, 3, 6)), true, {}, {}},
        {"behind the near face, swept both ways", Vector3f(0, 0, 2),
         MinMaxBounds(Vector3f(-5, -0.5f, -9), Vector3f(0.5f, 5, -8)), false, Vector3f(-1, -0.5f, -9),
         Vector3f(0.5f, 1, -8)},
        {"diagonal sweep keeps |x - y| <= 2 and z in the cube", Vector3f(1, 1, 0),
         MinMaxBounds(Vector3f(5, 5, -3), Vector3f(6, 6, 3)), false, Vector3f(5, 5, -1), Vector3f(6, 6, 1)},
        {"no direction clips to the frustum", Vector3f(0, 0, 0), MinMaxBounds(Vector3f(0, 0, 0), Vector3f(3, 3, 3)),
         false, Vector3f(0, 0, 0), Vector3f(1, 1, 1)},
        {"a NaN direction clips to the frustum", Vector3f(nan, 0, 1),
         MinMaxBounds(Vector3f(-5, -5, -5), Vector3f(5, 5, 5)), false, Vector3f(-1, -1, -1), Vector3f(1, 1, 1)},
        {"an empty box gives nothing", Vector3f(0, 0, 1), MinMaxBounds(), true, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The point at 99 stands for old contents. If the call appended to the list, it would show
        // in the bounds or make an empty result fail.
        std::vector<Vector3f> points{Vector3f(99, 99, 99)};
        ClipBoxToVolume(cube, c.direction, c.box, points);
        if (c.empty)
        {
            EXPECT_TRUE(points.empty());
            continue;
        }
        ASSERT_FALSE(points.empty());
        const MinMaxBounds bounds = BoundsOf(points);
        EXPECT_NEAR(bounds.m_Min.x, c.min.x, 1e-4f);
        EXPECT_NEAR(bounds.m_Min.y, c.min.y, 1e-4f);
        EXPECT_NEAR(bounds.m_Min.z, c.min.z, 1e-4f);
        EXPECT_NEAR(bounds.m_Max.x, c.max.x, 1e-4f);
        EXPECT_NEAR(bounds.m_Max.y, c.max.y, 1e-4f);
        EXPECT_NEAR(bounds.m_Max.z, c.max.z, 1e-4f);
    }

    // A perspective frustum swept down -y: a wide floor box below it keeps only the frustum's
    // footprint (x within the far face's half width at each depth).
    Matrix4x4f projection;
    projection.SetPerspective(90.0f, 1.0f, 1.0f, 10.0f);
    Matrix4x4f clipToView;
    ASSERT_TRUE(InvertMatrixGeneral(projection, clipToView));
    Vector3f corners[8];
    for (int i = 0; i < 8; ++i)
        clipToView.ProjectPoint(cube[i], corners[i]);
    // The frustum reaches down only to y = -10, so it does not touch this box and whatever is kept
    // comes from the sweep.
    const MinMaxBounds floor(Vector3f(-50, -20, -50), Vector3f(50, -19, 50));
    std::vector<Vector3f> points;
    ClipBoxToVolume(corners, Vector3f(0, -1, 0), floor, points);
    const MinMaxBounds bounds = BoundsOf(points);
    // With a 90 degree view the half width equals the depth, so the footprint is 10 to either side
    // at the far plane, and z runs from -10 to -1.
    EXPECT_NEAR(bounds.m_Min.x, -10.0f, 1e-3f);
    EXPECT_NEAR(bounds.m_Max.x, 10.0f, 1e-3f);
    EXPECT_NEAR(bounds.m_Min.z, -10.0f, 1e-3f);
    EXPECT_NEAR(bounds.m_Max.z, -1.0f, 1e-3f);
    EXPECT_NEAR(bounds.m_Min.y, -20.0f, 1e-4f);
    // Bounds alone would also accept a full rectangle. This checks the slanted sides: at z = -3, x
    // may be at most 3 in magnitude.
    for (const Vector3f& p : points)
        EXPECT_LE(std::fabs(p.x), -p.z + 1e-3f);

    // A frustum squashed to a point bounds nothing.
    const Vector3f point[8] = {};
    // The list still holds the footprint from the call above, so it must be emptied here too.
    ClipBoxToVolume(point, Vector3f(0, 0, 1), floor, points);
    EXPECT_TRUE(points.empty());
}
} // namespace
