/*
 * Checks how emitter shapes place new particles, aim them, tint them and bound their flight. The
 * direct tests configure a ShapeModule, let Place fill a buffer and call Start, then compare
 * positions and velocities with the shape's geometry. Mesh shapes sample a cache taken from the
 * mesh, so Attach has to build it before Start runs. Other tests write the module and read it
 * back, or drive whole particle systems through updates to check that cache changes are ordered
 * against running jobs and that particles stay inside the computed bounds.
 */
#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Particles/ShapeModule.h"
#include "Runtime/Particles/Tests/ModuleTestParticles.h"
#include "Runtime/Particles/Tests/ParticleSystemTestSupport.h"
#include "Runtime/Particles/Tests/StoredFormTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace
{
constexpr float kEps = 1e-4f;
// Doubles as Place's default count and as the loop limit of the test that relies on that default,
// so the two stay equal.
constexpr std::size_t kBirths = 10000;

// kBirths particles started by the module at the origin, moving along +z at speed 1.
void Place(ShapeModule& shape, ParticleSystemParticles& p, std::size_t count = kBirths)
{
    // Start keeps each particle's incoming speed and replaces its direction. With unit speed going
    // in, the velocity coming out can be read directly as a direction.
    FillTestParticles(p, count);
    for (std::size_t i = 0; i < count; ++i)
        p.velocity[i] = Vector3f(0.0f, 0.0f, 1.0f);
    // An identity matrix and unit scale leave the results in the shape's own space, so they can be
    // compared with its plain dimensions.
    shape.Start(p, Matrix4x4f::identity, Vector3f(1.0f, 1.0f, 1.0f), 0);
}

// Distance from the z axis, which is the axis of the cones; z itself is ignored.
float Radial(const Vector3f& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y);
}

// The mesh of the descriptions, made with the mesh's own setters.
Mesh* MakeMesh(const std::vector<Vector3f>& positions, const std::vector<std::uint16_t>& indices, int topology)
{
    // The caller owns the mesh and has to destroy it with DestroyObjectImmediate.
    Mesh* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    mesh->SetVertices(positions.data(), static_cast<std::uint32_t>(positions.size()));
    // The submesh has to exist before SetIndices fills submesh 0.
    mesh->SetSubMeshCount(1);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(mesh->SetIndices(indices.data(), static_cast<std::uint32_t>(indices.size()), 0, topology,
                                 kSetIndicesInput16Bit));
    return mesh;
}

// One triangle in the z = 0 plane: A at the origin, B on x, C on y.
Mesh* MakeTriangle()
{
    // The area is 0.5 and the slanted edge is x + y = 1. No normals or colours are set, so tests
    // that need them add their own.
    return MakeMesh({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)}, {0, 1, 2}, kPrimitiveTriangles);
}
} // namespace

TEST(ShapeModule, EveryKindPlacesItsBirthsInsideItsShape)
{
    // Both match the 30 degrees given to SetAngle below: the tangent is how much a cone's wall
    // widens per unit of z, the cosine the smallest z of a unit direction inside the cone.
    const float tan30 = std::tan(30.0f * 3.14159265f / 180.0f);
    const float cos30 = std::cos(30.0f * 3.14159265f / 180.0f);
    struct Case
    {
        const char* name;
        int type;
        std::function<bool(const Vector3f& position, const Vector3f& velocity)> holds;
    } cases[] = {
        {"sphere", ShapeModule::kSphere,
         [](const Vector3f& p, const Vector3f& v) {
             // The velocity must equal the normalised position, meaning a birth leaves straight
             // outward from the centre at speed 1.
             return Vector3f::Magnitude(p) <= 2.0f + kEps && Vector3f::Magnitude(v - p / Vector3f::Magnitude(p)) < kEps;
         }},
        {"sphere shell", ShapeModule::kSphereShell,
         [](const Vector3f& p, const Vector3f&) { return std::fabs(Vector3f::Magnitude(p) - 2.0f) < kEps; }},
        {"hemisphere", ShapeModule::kHemisphere,
         [](const Vector3f& p, const Vector3f& v) { return p.z >= 0.0f && v.z >= 0.0f && Vector3f::Magnitude(p) <= 2.0f + kEps; }},
        {"hemisphere shell", ShapeModule::kHemisphereShell,
         [](const Vector3f& p, const Vector3f&) { return p.z >= 0.0f && std::fabs(Vector3f::Magnitude(p) - 2.0f) < kEps; }},
        {"cone", ShapeModule::kCone,
         [=](const Vector3f& p, const Vector3f& v) {
             // Births lie on the base disc, and the tilt runs from 0 at the centre to 30 degrees
             // at the rim, so z of the direction lies between 0.866 and 1.
             return p.z == 0.0f && Radial(p) <= 2.0f + kEps && v.z >= cos30 - kEps &&
                    std::fabs(Vector3f::Magnitude(v) - 1.0f) < kEps;
         }},
        {"cone shell", ShapeModule::kConeShell,
         [=](const Vector3f& p, const Vector3f& v) {
             // Each birth is on the rim, where the tilt is the full 30 degrees, so z equals the
             // cosine instead of merely being above it.
             return p.z == 0.0f && std::fabs(Radial(p) - 2.0f) < kEps && std::fabs(v.z - cos30) < kEps;
         }},
        {"box", ShapeModule::kBox,
         [](const Vector3f& p, const Vector3f& v) {
             // The limits are half of the box size (1, 2, 3), and the incoming +z direction must
             // come through exactly.
             return std::fabs(p.x) <= 0.5f && std::fabs(p.y) <= 1.0f && std::fabs(p.z) <= 1.5f && v == Vector3f(0, 0, 1);
         }},
        {"cone volume", ShapeModule::kConeVolume,
         [=](const Vector3f& p, const Vector3f& v) {
             // Up to the full length along the axis (from the disc's centre).
             return p.z >= 0.0f && p.z <= 3.0f + kEps && Radial(p) <= 2.0f + p.z * tan30 + kEps && v.z >= cos30 - kEps;
         }},
        {"cone volume shell", ShapeModule::kConeVolumeShell,
         [=](const Vector3f& p, const Vector3f&) {
             // On the shell the length of 3 is measured along the slanted wall, so z stops at 3 ×
             // 0.866 = 2.598. The radius there is 2 + 2.598 × 0.577 = 3.5.
             return p.z >= 0.0f && p.z <= 3.0f * cos30 + kEps && std::fabs(Radial(p) - (2.0f + p.z * tan30)) < 1e-3f;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShapeModule shape;
        shape.SetType(c.type);
        shape.SetRadius(2.0f);
        shape.SetAngle(30.0f);
        shape.SetLength(3.0f);
        shape.SetBoxSize(Vector3f(1.0f, 2.0f, 3.0f));
        // A fixed seed makes each run draw the same births.
        shape.ResetSeed(17);
        ParticleSystemParticles p;
        Place(shape, p);
        // Failures are counted and checked once per shape, so a broken shape reports one number
        // instead of up to ten thousand messages.
        std::size_t failures = 0;
        for (std::size_t i = 0; i < kBirths; ++i)
            failures += c.holds(p.position[i], p.velocity[i]) ? 0 : 1;
        EXPECT_EQ(failures, 0u);
        // The births spread out: not one point.
        EXPECT_GT(Vector3f::Magnitude(p.position[0] - p.position[1]), 0.0f);
    }
}

TEST(ShapeModule, ConeAnglesAndRandomDirections)
{
    struct Case
    {
        const char* name;
        float angle;
        bool randomDirection;
    } cases[] = {{"angle 0: along +z", 0.0f, false},
                 {"angle 90: in the base plane", 90.0f, false},
                 {"random direction: still from the disc", 30.0f, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShapeModule shape;
        shape.SetType(ShapeModule::kCone);
        shape.SetAngle(c.angle);
        shape.SetRandomDirection(c.randomDirection);
        shape.ResetSeed(3);
        ParticleSystemParticles p;
        Place(shape, p, 1000);
        // Counts the births whose sideways motion does not point back towards the axis.
        std::size_t followsPosition = 0;
        for (std::size_t i = 0; i < p.array_size(); ++i)
        {
            const Vector3f& v = p.velocity[i];
            EXPECT_EQ(p.position[i].z, 0.0f);
            // The radius is not set in this test, so the module's initial radius has to keep
            // births within 1.
            EXPECT_LE(Radial(p.position[i]), 1.0f + kEps);
            if (c.angle == 0.0f)
            {
                EXPECT_EQ(v, Vector3f(0.0f, 0.0f, 1.0f));
            }
            if (c.angle == 90.0f)
            {
                // In the base plane exactly, at full speed (no birth lands on the centre itself).
                EXPECT_EQ(v.z, 0.0f);
                EXPECT_NEAR(Vector3f::Magnitude(v), 1.0f, kEps);
            }
            // Without a random direction, a rim point leaves outward through its own place.
            const float along = Vector3f::Dot(Vector3f(v.x, v.y, 0.0f), Vector3f(p.position[i].x, p.position[i].y, 0.0f));
            // A direction without a sideways part gives a dot product of 0 and counts as
            // following.
            followsPosition += along >= -kEps ? 1 : 0;
        }
        // At angle 0 there is no sideways motion to compare, so the count would prove nothing.
        if (c.angle != 0.0f)
        {
            // Works in both directions: without the random flag all 1000 births must follow their
            // position, and with it at least one must not.
            EXPECT_EQ(followsPosition == p.array_size(), !c.randomDirection);
        }
    }
}

TEST(ShapeModule, ConeDirectionsFromTheCentreToTheRim)
{
    // Disc points from the centre out to the rim, on and off the axes.
    const Vector2f points[] = {Vector2f(0.0f, 0.0f),   Vector2f(1e-6f, 0.0f), Vector2f(3e-4f, 0.0f), Vector2f(0.3f, 0.4f),
                               Vector2f(-1.0f, 0.0f),  Vector2f(0.0f, 1.0f),  Vector2f(0.6f, -0.8f),
                               Vector2f(-0.01f, 0.02f)};
    // 89.9 degrees is the steep case just short of flat, where the tangent has grown to about 573
    // but the general relation must still hold.
    for (float angle : {0.0f, 25.0f, 45.0f, 89.9f, 90.0f})
        for (const Vector2f& v : points)
        {
            SCOPED_TRACE(testing::Message() << "angle " << angle << " point " << v.x << ", " << v.y);
            const Vector3f d = ShapeModule::ConeSpread(angle).Direction(v);
            ASSERT_TRUE(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z));
            const float radial = std::sqrt(v.x * v.x + v.y * v.y);
            if (angle == 90.0f)
            {
                // Flat: exactly in the base plane, never below it.
                EXPECT_EQ(d.z, 0.0f);
                // Within 0.00001 of the centre there is no outward direction left to normalise.
                if (radial <= 0.00001f)
                {
                    // The points (0, 0) and (1e-6, 0) land here, while (3e-4, 0) is already far
                    // enough out to be normalised. A zero vector would fail the unit length check
                    // below, so the loop moves on.
                    EXPECT_EQ(d, Vector3f(0.0f, 0.0f, 0.0f));
                    continue;
                }
                // Off the centre the particle goes straight outward through its point.
                EXPECT_NEAR(d.x, v.x / radial, kEps);
                EXPECT_NEAR(d.y, v.y / radial, kEps);
            }
            EXPECT_NEAR(Vector3f::Magnitude(d), 1.0f, kEps);
            EXPECT_GE(d.z, 0.0f);
            // The angle from +z grows with the distance from the centre, up to the half-angle at the rim.
            const float expected = std::atan(std::tan(angle * 3.14159265f / 180.0f) * radial);
            // A flat cone sends every off-centre point out at 90 degrees whatever its radius, so
            // the relation does not apply there.
            if (angle < 90.0f)
            {
                // Rounding can leave z slightly above 1, for which acos would return NaN, so it is
                // capped first.
                EXPECT_NEAR(std::acos(std::min(d.z, 1.0f)), expected, 1e-3f);
            }
        }

}

TEST(ShapeModule, StoredFormClampsAndTheOldVersionsDirections)
{
    ModuleHolder<ShapeModule> source;
    source.module.SetType(ShapeModule::kBox);
    // These values are out of range on purpose. After reading, radius 0 has become 0.01, angle 120
    // has become 90, the negative and NaN box sides are 0, and placement mode 7 is 2.
    source.module.SetRadius(0.0f);
    source.module.SetAngle(120.0f);
    source.module.SetBoxSize(Vector3f(-1.0f, 2.0f, std::nanf("")));
    source.module.SetPlacementMode(7);
    source.module.SetRandomDirection(true);
    // An int stored after the module. It reads back correctly only if the reader consumed exactly
    // the module's bytes.
    source.after = 11;
    const TypeTree tree = BuildTypeTree(source);
    // The order matters as well as the names: the version 1 data below is made by cutting off the
    // last field, which must be randomDirection.
    EXPECT_EQ(StoredFields(tree, "ShapeModule"),
              (std::vector<std::string>{"enabled:bool", "type:int", "radius:float", "angle:float", "length:float",
                                        "boxX:float", "boxY:float", "boxZ:float", "placementMode:int",
                                        "m_Mesh:PPtr<Mesh>", "randomDirection:bool"}));
    EXPECT_EQ(FindTypeTreeChildByPath(tree, "ShapeModule")->m_Version, 2);
    ReadInEveryForm(source, [](const ModuleHolder<ShapeModule>& read) {
        const ShapeModule& m = read.module;
        EXPECT_EQ(read.after, 11);
        EXPECT_EQ(m.GetType(), ShapeModule::kBox);
        EXPECT_EQ(m.GetRadius(), 0.01f);
        EXPECT_EQ(m.GetAngle(), 90.0f);
        EXPECT_EQ(m.GetBoxSize(), Vector3f(0.0f, 2.0f, 0.0f));
        EXPECT_EQ(m.GetPlacementMode(), 2);
        EXPECT_TRUE(m.GetRandomDirection());
    });

    // Version 1 had no flag: its cones read it on, its spheres off.
    for (int type : {ShapeModule::kCone, ShapeModule::kSphere})
    {
        SCOPED_TRACE(type);
        ModuleHolder<ShapeModule> old;
        old.module.SetType(type);
        // Written as the opposite of what version 1 should yield, so a flag picked up from the
        // data would fail the check.
        old.module.SetRandomDirection(type == ShapeModule::kSphere);
        old.after = 12;
        TypeTree oldTree = BuildTypeTree(old);
        ByteArray bytes = WriteValue(old);
        TypeTree* node = const_cast<TypeTree*>(FindTypeTreeChildByPath(oldTree, "ShapeModule"));
        // The tree and the bytes must shrink together. The tree loses its last child, and the
        // bytes lose the four that held the flag and its padding, leaving the final four for the
        // trailing int.
        node->m_Version = 1;
        node->m_Children.pop_back();
        // The flag and its padding sit right before the trailing int.
        bytes.erase(bytes.end() - 8, bytes.end() - 4);
        ModuleHolder<ShapeModule> read;
        // The destination also starts with the wrong value, so a reader that leaves the flag alone
        // fails too.
        read.module.SetRandomDirection(type == ShapeModule::kSphere);
        EXPECT_FALSE(SafeReadValue(read, bytes, oldTree, 0).failed);
        EXPECT_EQ(read.after, 12);
        EXPECT_EQ(read.module.GetRandomDirection(), type == ShapeModule::kCone);
    }
}

TEST(ShapeModule, ProceduralBoxesHoldTheStartAndTheFlight)
{
    // For the sphere, radius 2 scaled by (1, 2, 1) gives (2, 4, 2), and a flight of 3 in each
    // direction makes (5, 7, 5). The cone at 30 degrees adds 3 × 0.5 = 1.5 sideways and reaches z
    // = 3.
    struct Case
    {
        int type;
        bool randomDirection;
        // The box has half sizes (0.5, 1, 1.5), with y scaled to 2. Flying along +z only moves the
        // front face to 1.5 + 3 = 4.5 while the back stays at -1.5. Random directions widen each
        // side by 3.
        Vector3f min;
        Vector3f max;
    } cases[] = {
        // Radius 2, scale (1, 2, 1), near 1, far 3.
        {ShapeModule::kSphere, false, Vector3f(-5, -7, -5), Vector3f(5, 7, 5)},
        {ShapeModule::kHemisphere, false, Vector3f(-5, -7, 0), Vector3f(5, 7, 5)},
        {ShapeModule::kBox, false, Vector3f(-0.5f, -2, -1.5f), Vector3f(0.5f, 2, 4.5f)},
        {ShapeModule::kCone, false, Vector3f(-2 - 1.5f, -4 - 1.5f, 0), Vector3f(2 + 1.5f, 4 + 1.5f, 3)},
        {ShapeModule::kCone, true, Vector3f(-2 - 1.5f, -4 - 1.5f, 0), Vector3f(2 + 1.5f, 4 + 1.5f, 3)},
        {ShapeModule::kBox, true, Vector3f(-3.5f, -5, -4.5f), Vector3f(3.5f, 5, 4.5f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.randomDirection);
        ShapeModule shape;
        shape.SetType(c.type);
        shape.SetRadius(2.0f);
        shape.SetAngle(30.0f);
        shape.SetBoxSize(Vector3f(1.0f, 2.0f, 3.0f));
        shape.SetRandomDirection(c.randomDirection);
        // Starts far larger than any expected box, so the call must replace the old contents;
        // merely growing them would leave 100 behind.
        MinMaxBounds bounds(Vector3f(-100, -100, -100), Vector3f(100, 100, 100));
        shape.CalculateProceduralBounds(bounds, Vector3f(1.0f, 2.0f, 1.0f), 1.0f, 3.0f);
        for (int a = 0; a < 3; ++a)
        {
            EXPECT_NEAR(bounds.m_Min[a], c.min[a], kEps) << a;
            EXPECT_NEAR(bounds.m_Max[a], c.max[a], kEps) << a;
        }
    }

    // A negative start speed carries particles backwards from anywhere on the shape: a box's
    // back face at z = -1.5 moves to -2.5 with near -1.
    ShapeModule box;
    box.SetType(ShapeModule::kBox);
    box.SetBoxSize(Vector3f(1.0f, 2.0f, 3.0f));
    MinMaxBounds bounds;
    box.CalculateProceduralBounds(bounds, Vector3f(1.0f, 1.0f, 1.0f), -1.0f, 3.0f);
    EXPECT_NEAR(bounds.m_Min.z, -2.5f, kEps);
    // The front face still follows the far distance: 1.5 + 3 = 4.5.
    EXPECT_NEAR(bounds.m_Max.z, 4.5f, kEps);
}

// --- Meshes ---

class ShapeMeshTest : public ParticleSystemTest
{
protected:
    // A module on the mesh with the given placement, its cache built as loading builds it.
    static void Attach(ShapeModule& shape, Mesh* mesh, int placement)
    {
        // Type, placement and mesh are set first because AwakeFromLoad builds the cache from them.
        shape.SetType(ShapeModule::kMesh);
        shape.SetPlacementMode(placement);
        shape.SetMesh(PPtr<Mesh>(mesh));
        shape.AwakeFromLoad(5);
    }
};

TEST_F(ShapeMeshTest, EdgePlacementReachesAllThreeEdgesAndTrianglesStayInside)
{
    Mesh* triangle = MakeTriangle();
    for (int placement : {ShapeModule::kEdge, ShapeModule::kTriangle, ShapeModule::kVertex})
    {
        SCOPED_TRACE(placement);
        ShapeModule shape;
        Attach(shape, triangle, placement);
        ASSERT_EQ(shape.GetCachedMesh(), triangle);
        // Half of 1 × 1, and the same for each placement mode, since the area belongs to the mesh.
        EXPECT_NEAR(shape.GetCachedArea(), 0.5f, kEps);
        ParticleSystemParticles p;
        Place(shape, p, 3000);
        // Index 0 counts the slanted edge x + y = 1, index 1 the edge on x = 0, index 2 the edge
        // on y = 0. A corner lies on two edges and is counted twice.
        int onEdge[3] = {0, 0, 0};
        int corners = 0;
        for (std::size_t i = 0; i < p.array_size(); ++i)
        {
            const Vector3f& q = p.position[i];
            EXPECT_TRUE(q.x >= -kEps && q.y >= -kEps && q.x + q.y <= 1.0f + kEps && q.z == 0.0f);
            onEdge[0] += std::fabs(q.x + q.y - 1.0f) < kEps ? 1 : 0;
            onEdge[1] += std::fabs(q.x) < kEps ? 1 : 0;
            onEdge[2] += std::fabs(q.y) < kEps ? 1 : 0;
            corners += (q == Vector3f(0, 0, 0) || q == Vector3f(1, 0, 0) || q == Vector3f(0, 1, 0)) ? 1 : 0;
            // No normals: the direction falls back to zero, and so does the velocity.
            EXPECT_EQ(p.velocity[i], Vector3f(0.0f, 0.0f, 0.0f));
            // No colours: a white tint.
            EXPECT_EQ(p.color[i], ColorRGBA8(255, 255, 255, 255));
        }
        if (placement == ShapeModule::kEdge)
        {
            // An even split would give about 1000 births per edge, so 500 catches a neglected edge
            // while leaving room for chance and for the longer slanted edge.
            for (int e = 0; e < 3; ++e)
                EXPECT_GT(onEdge[e], 500) << e;
            // At least 3000 rather than exactly, because births near a corner count for two edges.
            EXPECT_EQ(onEdge[0] + onEdge[1] + onEdge[2] >= 3000, true) << "every birth on an edge";
        }
        if (placement == ShapeModule::kVertex)
        {
            EXPECT_EQ(corners, 3000);
        }
        if (placement == ShapeModule::kTriangle)
        {
            // A random point of the triangle practically never hits a corner, so more than a few
            // would mean vertices are being picked instead.
            EXPECT_LT(corners, 10);
        }
    }
    DestroyObjectImmediate(triangle);
}

TEST_F(ShapeMeshTest, NormalsColoursAndRandomDirections)
{
    Mesh* mesh = MakeTriangle();
    const Vector3f normals[3] = {Vector3f(0, 0, 1), Vector3f(0, 0, 1), Vector3f(0, 0, 1)};
    mesh->SetNormals(normals, 3);
    const ColorRGBA8 colors[3] = {ColorRGBA8(255, 0, 0, 255), ColorRGBA8(255, 0, 0, 255), ColorRGBA8(255, 0, 0, 255)};
    mesh->SetColors32(colors, 3);
    ShapeModule shape;
    Attach(shape, mesh, ShapeModule::kTriangle);
    ParticleSystemParticles p;
    // Filled by hand and started directly, because Place would reset the speed to 1. A speed of 2
    // separates the particle's speed from the length of the normal.
    FillTestParticles(p, 50);
    for (std::size_t i = 0; i < 50; ++i)
    {
        p.velocity[i] = Vector3f(0.0f, 0.0f, 2.0f);
        // Differing channels show which of them the mesh colour lets through. Alpha works like
        // red: 256 × 255 >> 8 stays 255.
        p.color[i] = ColorRGBA8(200, 100, 50, 255);
    }
    shape.Start(p, Matrix4x4f::identity, Vector3f(1.0f, 1.0f, 1.0f), 0);
    for (std::size_t i = 0; i < 50; ++i)
    {
        EXPECT_EQ(p.velocity[i], Vector3f(0.0f, 0.0f, 2.0f)) << "the normal, at the particle's speed";
        // (mesh + 1) × particle >> 8: red 256 × 200 >> 8, green and blue 1 × c >> 8.
        EXPECT_EQ(p.color[i], ColorRGBA8(200, 0, 0, 255));
    }

    // Without normals a random direction still gives the particle its speed.
    Mesh* bare = MakeTriangle();
    ShapeModule random;
    random.SetRandomDirection(true);
    Attach(random, bare, ShapeModule::kTriangle);
    ParticleSystemParticles q;
    Place(random, q, 50);
    // With the flag off, this same mesh would give zero velocities, so unit length shows that the
    // random direction does not depend on normals.
    for (std::size_t i = 0; i < 50; ++i)
        EXPECT_NEAR(Vector3f::Magnitude(q.velocity[i]), 1.0f, kEps);
    DestroyObjectImmediate(mesh);
    DestroyObjectImmediate(bare);
}

TEST_F(ShapeMeshTest, MeshesThatCannotBeSampledLeaveTheInitialStart)
{
    struct Case
    {
        const char* name;
        std::vector<Vector3f> positions;
        std::vector<std::uint16_t> indices;
        int topology;
        bool usable;
        // Triangles expected in the cache. The six strip indices form (0,1,2), (1,2,2), (2,2,3)
        // and (2,3,4); the middle two repeat an index and have no area, which leaves 2.
        std::size_t triangles;
    } cases[] = {
        {"lines", {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)}, {0, 1, 1, 2}, kPrimitiveLines, false, 0},
        {"points", {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0)}, {0, 1, 2}, kPrimitivePoints, false, 0},
        // A strip with a repeated index: two of its four triangles are degenerate.
        {"strip with degenerate triangles",
         {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(1, 1, 0), Vector3f(1, 2, 0)},
         {0, 1, 2, 2, 3, 4},
         kPrimitiveTriangleStripDeprecated,
         true,
         2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh* mesh = MakeMesh(c.positions, c.indices, c.topology);
        ShapeModule shape;
        Attach(shape, mesh, ShapeModule::kTriangle);
        // An unusable mesh is not kept in the cache even though the module still links to it.
        EXPECT_EQ(shape.GetCachedMesh() != nullptr, c.usable);
        EXPECT_EQ(shape.GetCachedTriangles().size(), c.triangles);
        ParticleSystemParticles p;
        Place(shape, p, 20);
        // The condition on usable skips this loop for the strip, whose births do land on its
        // triangles.
        for (std::size_t i = 0; i < 20 && !c.usable; ++i)
        {
            EXPECT_EQ(p.position[i], Vector3f(0.0f, 0.0f, 0.0f)) << "the emitter's origin";
            EXPECT_EQ(p.velocity[i], Vector3f(0.0f, 0.0f, 1.0f)) << "its forward axis";
        }
        for (const ShapeModule::MeshTriangle& t : shape.GetCachedTriangles())
            EXPECT_GT(t.area, 0.0f) << "degenerate triangles are dropped";
        DestroyObjectImmediate(mesh);
    }
    // A link naming an object that is not a mesh (a damaged or hand-edited file) samples nothing.
    Object* other = ProduceObject(ClassID::GameObject, 0, kMemBaseObject, kCreateObjectDefault);
    ShapeModule shape;
    shape.SetType(ShapeModule::kMesh);
    // The link is typed as a mesh but made from the ID of a game object, so only a check of the
    // object's real class can reject it.
    shape.SetMesh(PPtr<Mesh>(other->GetInstanceID()));
    shape.AwakeFromLoad(5);
    EXPECT_EQ(shape.GetCachedMesh(), nullptr);
    EXPECT_TRUE(shape.GetCachedTriangles().empty());
    DestroyObjectImmediate(other);
}

TEST_F(ShapeMeshTest, EditedOrDeletedMeshesReachTheCacheOnlyAfterTheJobs)
{
    JobScheduler scheduler(3);
    ParticleSystem::SetJobScheduler(&scheduler);
    Mesh* mesh = MakeTriangle();
    std::vector<ParticleSystem*> systems;
    for (int s = 0; s < 4; ++s)
    {
        ParticleSystem* system = MakeSystem();
        // A high rate and a raised particle limit give each system plenty of births per frame, so
        // the jobs have real sampling to do.
        system->GetEmissionModule().GetRate().SetScalar(3000.0f);
        system->GetInitialModule().SetMaxNumParticles(100000);
        ShapeModule& shape = system->GetShapeModule();
        shape.SetEnabled(true);
        shape.SetType(ShapeModule::kMesh);
        shape.SetPlacementMode(ShapeModule::kTriangle);
        shape.SetMesh(PPtr<Mesh>(mesh));
        system->AwakeAfterLoad(0);
        system->Play();
        systems.push_back(system);
    }
    // The births of one more frame, each position checked.
    auto checkNextFrame = [&](const std::function<void(const Vector3f&)>& check) {
        // Older particles were born from the mesh's earlier state and would fail the position
        // check, so only the new frame's births are left to look at.
        for (ParticleSystem* system : systems)
            system->Clear();
        ParticleSystem::BeginUpdateAll();
        ParticleSystem::EndUpdateAll();
        for (ParticleSystem* system : systems)
        {
            const ParticleSystemParticles& p = system->GetParticleStorage();
            // Without any births the loop below would pass without checking a thing.
            ASSERT_GT(p.array_size(), 0u);
            for (std::size_t i = 0; i < p.array_size(); ++i)
                check(p.position[i]);
        }
    };

    // The update is left open on purpose: the mesh is edited between Begin and End, while jobs may
    // be running.
    ParticleSystem::BeginUpdateAll();
    // A script moves the mesh far away while the jobs may still read the cache.
    const Vector3f far[3] = {Vector3f(100, 0, 0), Vector3f(101, 0, 0), Vector3f(100, 1, 0)};
    mesh->SetVertices(far, 3);
    // The new positions must be in the cache as soon as SetVertices returns, before EndUpdateAll,
    // so the edit itself has to wait for the jobs that read the cache.
    for (ParticleSystem* system : systems)
        EXPECT_EQ(system->GetShapeModule().GetCachedVertices()[0].position, Vector3f(100, 0, 0));
    ParticleSystem::EndUpdateAll();
    // The moved triangle covers x from 100 to 101, so a birth from the old vertices would show up
    // near 0.
    checkNextFrame([](const Vector3f& position) { EXPECT_GE(position.x, 100.0f - kEps); });

    ParticleSystem::BeginUpdateAll();
    // Deleting has the same duty as editing: the jobs must be done before the cache lets go of the
    // mesh, and the pointer must be null right after the call.
    DestroyObjectImmediate(mesh);
    for (ParticleSystem* system : systems)
        EXPECT_EQ(system->GetShapeModule().GetCachedMesh(), nullptr);
    ParticleSystem::EndUpdateAll();
    checkNextFrame(
        [](const Vector3f& position) { EXPECT_EQ(position, Vector3f(0.0f, 0.0f, 0.0f)) << "no mesh: the emitter's origin"; });
    // Unregistered while the local scheduler still exists, since it is destroyed when the test
    // body ends.
    ParticleSystem::SetJobScheduler(nullptr);
}

TEST_F(ShapeMeshTest, ShrunkVerticesNeverLeaveIndicesPastTheCache)
{
    Mesh* mesh = MakeTriangle();
    ShapeModule shape;
    Attach(shape, mesh, ShapeModule::kTriangle);
    // The index list still names vertex 2 while only vertices 0 and 1 remain.
    const Vector3f fewer[2] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0)};
    mesh->SetVertices(fewer, 2);
    // The rebuild has to compare indices with the new vertex count. An empty triangle list
    // satisfies the loop below as well.
    shape.BuildMeshCache();
    for (const ShapeModule::MeshTriangle& t : shape.GetCachedTriangles())
        for (std::uint16_t index : t.index)
            EXPECT_LT(index, shape.GetCachedVertices().size());
    ParticleSystemParticles p;
    // Sampling the shrunken mesh must also finish without reading past the cached vertices.
    Place(shape, p, 100);
    DestroyObjectImmediate(mesh);
}

TEST_F(ParticleSystemTest, FastForwardedShapesStayInsideTheirAnalyticBounds)
{
    Inputs().hasPhysicsGravity = true;
    Inputs().physicsGravity = Vector3f(0.0f, -9.81f, 0.0f);
    for (int type : {ShapeModule::kSphere, ShapeModule::kHemisphereShell, ShapeModule::kCone, ShapeModule::kBox,
                     ShapeModule::kConeVolume, ShapeModule::kConeVolumeShell})
        for (bool randomDirection : {false, true})
        {
            SCOPED_TRACE(testing::Message() << type << " " << randomDirection);
            ParticleSystem* system = MakeSystem();
            system->GetEmissionModule().GetRate().SetScalar(200.0f);
            system->GetInitialModule().GetStartLifetime().SetScalar(1.0f);
            // Speeds from -1 to 3 include particles flying backwards out of the shape, which the
            // bounds have to cover too.
            SetCurves(system->GetInitialModule().GetStartSpeed(), MinMaxCurve::kRandomBetweenConstants, -1.0f, 3.0f);
            // The pull is 0.3 × 9.81 = 2.943, so a particle drops about 1.47 over its one second
            // of life, more than the shape and speed alone explain.
            system->GetInitialModule().SetGravityModifier(0.3f);
            ShapeModule& shape = system->GetShapeModule();
            shape.SetEnabled(true);
            shape.SetType(type);
            shape.SetRadius(1.5f);
            shape.SetAngle(40.0f);
            shape.SetLength(2.0f);
            shape.SetRandomDirection(randomDirection);
            // A different scale on each axis exposes bounds that apply one axis's scale to
            // another.
            TransformOf(system)->SetLocalScale(Vector3f(2.0f, 1.0f, 0.5f));
            // Called after the settings above so that procedural support is judged on their final
            // values; the assertion after Simulate depends on it.
            system->UpdateSupportsProcedural();
            // The 2.5 s run is longer than the 1 s lifetime, so the population has levelled off
            // near 200 × 1 = 200 and holds particles of all ages.
            system->Simulate(2.5f, true);
            ASSERT_TRUE(system->CanUseProcedural());
            const ParticleSystemParticles& p = system->GetParticleStorage();
            ASSERT_GT(p.array_size(), 100u);
            const MinMaxBounds& bounds = system->GetState().bounds;
            // Counts single axes, so a particle outside on two axes adds two; the expected total
            // is zero either way.
            std::size_t outside = 0;
            for (std::size_t i = 0; i < p.array_size(); ++i)
                for (int a = 0; a < 3; ++a)
                    outside += p.position[i][a] < bounds.m_Min[a] || p.position[i][a] > bounds.m_Max[a] ? 1 : 0;
            EXPECT_EQ(outside, 0u);
            // Each of the twelve combinations builds its own system, and removing it here keeps it
            // out of the next round.
            DestroyObjectImmediate(system->GetGameObject());
        }
}
