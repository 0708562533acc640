/*
 * Checks the shape maths that turns authored sizes, scales and axis choices into physics kit
 * dimensions, then the skeleton meshes built from such shapes. Most tests run rows of
 * hand-computed inputs and results through one function, streaming the row's name or direction so
 * that a failure identifies its case. The tests share no state. Only the last one creates a kit;
 * the others work on plain values and meshes.
 */
#include "Runtime/Physics/Kit/PhysicsKit.h"
#include "Runtime/Physics/PrimitiveShapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace
{
using namespace PrimitiveShapes;

TEST(PrimitiveShapes, ScaledSizesFollowTheTable)
{
    // Each half extent is half the size times the absolute scale, so the Y scale of -1 still gives
    // 4 * 1 / 2 = 2.
    EXPECT_EQ(BoxHalfExtents(Vector3f(2, 4, 6), Vector3f(1, -1, 0.5f)), Vector3f(1, 2, 1.5f));
    EXPECT_EQ(BoxHalfExtents(Vector3f(2, 4, 6), Vector3f(0, 1, 1)), Vector3f(0, 2, 3)) << "no floor for boxes";

    // The largest absolute scale component drives the radius: (1, 3, 2) gives 0.5 * 3 = 1.5, and
    // -4 gives 2. A zero result is raised to kMinimumSize, unlike box extents.
    const struct
    {
        const char* name;
        float radius;
        Vector3f scale;
        float expected;
    } spheres[] = {{"scale (1, 3, 2)", 0.5f, Vector3f(1, 3, 2), 1.5f}, {"zero scale", 0.5f, Vector3f(0, 0, 0), kMinimumSize},
                   {"negative scale", 0.5f, Vector3f(-4, 1, 1), 2.0f}};
    for (const auto& c : spheres)
        EXPECT_FLOAT_EQ(SphereRadius(c.radius, c.scale), c.expected) << c.name;

    const struct
    {
        const char* name;
        float radius, height;
        Vector3f scale;
        // The kit height excludes the caps: scaled height minus twice the scaled radius, floored
        // at kMinimumSize. Height 3 with radius 0.5 leaves 2, while height 1 leaves 0 and takes
        // the floor.
        float kitRadius, kitHeight;
    } capsules[] = {
        {"radius 0.5, height 1", 0.5f, 1.0f, Vector3f(1, 1, 1), 0.5f, kMinimumSize},
        {"radius 0.5, height 3", 0.5f, 3.0f, Vector3f(1, 1, 1), 0.5f, 2.0f},
        {"X scale widens", 0.5f, 4.0f, Vector3f(2, 1, 1), 1.0f, 2.0f},
        {"zero scale", 0.5f, 2.0f, Vector3f(0, 0, 0), kMinimumSize, kMinimumSize},
    };
    for (const auto& c : capsules)
    {
        const CapsuleSize size = CapsuleKitSize(c.radius, c.height, c.scale);
        EXPECT_FLOAT_EQ(size.radius, c.kitRadius) << c.name;
        EXPECT_FLOAT_EQ(size.height, c.kitHeight) << c.name;
    }
    // Only the Y scale counts, by magnitude: 2 * 0.5 = 1, with the 5s ignored.
    EXPECT_FLOAT_EQ(RayHeight(2.0f, Vector3f(5, -0.5f, 5)), 1.0f);
    EXPECT_FLOAT_EQ(RayRadius(true), 0.05f);
    EXPECT_FLOAT_EQ(RayRadius(false), 0.00001f);
}

TEST(PrimitiveShapes, AxisRotationsTurnTheCapsuleAxisOntoItsDirection)
{
    const struct
    {
        int direction;
        // The sign matters as well as the axis: directions 0 and 1 send +Y to the negative axis,
        // direction 2 to +Z. The out-of-range 7 behaves like 1.
        Vector3f axis;
    } cases[] = {{0, Vector3f(-1, 0, 0)}, {1, Vector3f(0, -1, 0)}, {2, Vector3f(0, 0, 1)}, {7, Vector3f(0, -1, 0)}};
    for (const auto& c : cases)
    {
        const Vector3f turned = Quaternionf::RotateVector(CapsuleAxisRotation(c.direction), Vector3f(0, 1, 0));
        EXPECT_NEAR(turned.x, c.axis.x, 1e-6f) << c.direction;
        EXPECT_NEAR(turned.y, c.axis.y, 1e-6f) << c.direction;
        EXPECT_NEAR(turned.z, c.axis.z, 1e-6f) << c.direction;
    }
    const Vector3f down = Quaternionf::RotateVector(RayAxisRotation(), Vector3f(0, 1, 0));
    EXPECT_NEAR(down.y, -1.0f, 1e-6f);
}

TEST(PrimitiveShapes, CapsuleBoundsGrowTheCapCentresByTheRadius)
{
    PhysicsPose pose;
    pose.position = Vector3f(1, 2, 3);
    pose.rotation = CapsuleAxisRotation(0);
    Vector3f center, extents;
    // Height 2 puts the cap centres 1 either side of the middle along X, so that extent is 1 +
    // 0.5; the other two are the radius alone.
    CapsuleBounds(pose, 0.5f, 2.0f, center, extents);
    EXPECT_EQ(center, Vector3f(1, 2, 3));
    EXPECT_NEAR(extents.x, 1.5f, 1e-6f);
    EXPECT_NEAR(extents.y, 0.5f, 1e-6f);
    EXPECT_NEAR(extents.z, 0.5f, 1e-6f);
}

// Each skeleton is closed (every edge used once in each direction) and encloses the volume of
// its solid: the stored index lists are checked rather than restated.
TEST(PrimitiveShapes, SkeletonsAreClosedMeshesOfTheirShapesVolume)
{
    const struct
    {
        const char* name;
        SkeletonMesh mesh;
        float volume;
    } cases[] = {
        {"box", BoxSkeleton(Vector3f(1, 2, 3), 0.5f), 8.0f * 0.5f * 1.0f * 1.5f},
        {"sphere", SphereSkeleton(2.0f, 0.5f), 4.0f / 3.0f},
        {"capsule", CapsuleSkeleton(1.0f, 2.0f, 0.5f), 0.0f}, // only closedness and orientation
    };
    for (const auto& c : cases)
    {
        std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
        double volume = 0.0;
        for (std::size_t t = 0; t < c.mesh.triangles.size(); t += 3)
        {
            const std::uint32_t i[3] = {c.mesh.triangles[t], c.mesh.triangles[t + 1], c.mesh.triangles[t + 2]};
            for (int e = 0; e < 3; ++e)
            {
                ASSERT_LT(i[e], c.mesh.points.size()) << c.name;
                ++edges[{i[e], i[(e + 1) % 3]}];
            }
            volume += Vector3f::Dot(c.mesh.points[i[0]], Vector3f::Cross(c.mesh.points[i[1]], c.mesh.points[i[2]])) / 6.0;
        }
        for (const auto& [edge, count] : edges)
        {
            EXPECT_EQ(count, 1) << c.name;
            EXPECT_EQ(edges.count({edge.second, edge.first}), 1u) << c.name;
        }
        EXPECT_GT(std::fabs(volume), 0.0) << c.name;
        if (c.volume > 0.0f)
        {
            EXPECT_NEAR(std::fabs(volume), c.volume, 1e-4) << c.name;
        }
    }
}

TEST(PrimitiveShapes, TheKitAcceptsEverySkeleton)
{
    PhysicsKit* kit = CreateBulletPhysicsKit(nullptr);
    for (const SkeletonMesh& mesh : {BoxSkeleton(Vector3f(1, 1, 1), 0.5f), SphereSkeleton(1.0f, 0.5f),
                                     CapsuleSkeleton(0.5f, 1.0f, 0.5f)})
    {
        PhysicsCCDSkeleton* skeleton = kit->CreateCCDSkeleton(mesh.Desc());
        EXPECT_NE(skeleton, nullptr);
        kit->ReleaseCCDSkeleton(skeleton);
    }
    DestroyBulletPhysicsKit(kit);
}
} // namespace
