/*
 * Runs cloth through the Bullet kit and judges it by what arrives in the receive buffers. The
 * fixture builds a flat grid, cooks it, creates a cloth mesh and then a cloth whose description
 * points at buffers owned by the fixture. Stepping the scene fills those buffers, and the tests
 * read vertices from them by grid number. With the default 8 cells there are 9 x 9 = 81 vertices:
 * 0 and 80 are opposite corners and 40 is the middle.
 */
#include "Runtime/Physics/Kit/Tests/BulletKitFixture.h"

#include <cstdint>
#include <vector>

namespace
{
// A square sheet of (cells + 1)^2 vertices in the xz plane, centred on the origin.
struct Sheet
{
    std::vector<Vector3f> vertices;
    std::vector<std::uint16_t> indices;
};

// Vertices go row by row, so the one at (x, z) has number z * side + x. Indices are 16 bits wide,
// which limits the grid to 255 cells a side: 256 x 256 vertices, the last numbered 65535.
Sheet MakeSheet(int cells, float size)
{
    Sheet sheet;
    const int side = cells + 1;
    for (int z = 0; z < side; ++z)
        for (int x = 0; x < side; ++x)
            sheet.vertices.push_back(Vector3f(size * (float(x) / cells - 0.5f), 0.0f, size * (float(z) / cells - 0.5f)));
    for (int z = 0; z < cells; ++z)
        for (int x = 0; x < cells; ++x)
        {
            const std::uint16_t a = std::uint16_t(z * side + x);
            const std::uint16_t b = std::uint16_t(a + 1);
            const std::uint16_t c = std::uint16_t(a + side);
            const std::uint16_t d = std::uint16_t(c + 1);
            // Both triangles share the edge from b to c and wind the same way, so their normals
            // agree and point up.
            for (std::uint16_t i : {a, c, b, b, c, d})
                sheet.indices.push_back(i);
        }
    return sheet;
}

class BulletKitClothTest : public BulletKitTest
{
protected:
    // A cloth from a sheet at a height, with receive buffers the test reads.
    PhysicsCloth* MakeCloth(float height, std::uint32_t flags = kPhysicsClothGravity, int cells = 8, float size = 2.0f)
    {
        // The sheet and buffers are members because the kit writes through raw pointers after this
        // function returns. A second call in the same test would reuse or replace the storage the
        // first cloth writes to.
        sheet = MakeSheet(cells, size);
        PhysicsCookingMesh cooking;
        cooking.points = sheet.vertices.data();
        cooking.pointCount = std::uint32_t(sheet.vertices.size());
        cooking.triangles = sheet.indices.data();
        cooking.triangleCount = std::uint32_t(sheet.indices.size() / 3);
        cooking.triangleStride = 6;
        cooking.indices16 = true;
        std::vector<std::uint8_t> stream;
        // Expectations rather than assertions, since an assertion can't return from a function
        // with a result. The tests check the returned cloth themselves.
        EXPECT_TRUE(kit->CookClothMesh(cooking, stream));
        mesh = kit->CreateClothMesh(stream.data(), stream.size());
        EXPECT_NE(mesh, nullptr);
        positions.assign(sheet.vertices.size(), Vector3f(0, 0, 0));
        normals.assign(sheet.vertices.size(), Vector3f(0, 0, 0));
        indices.assign(sheet.indices.size(), 0);
        PhysicsClothDesc desc;
        desc.mesh = mesh;
        desc.globalPose.position = Vector3f(0, height, 0);
        desc.flags = flags;
        desc.thickness = 0.05f;
        desc.buffers.positions = positions.data();
        desc.buffers.normals = normals.data();
        desc.buffers.maxVertices = std::uint32_t(positions.size());
        desc.buffers.indices = indices.data();
        desc.buffers.maxIndices = std::uint32_t(indices.size());
        desc.buffers.vertexCount = &vertexCount;
        desc.buffers.indexCount = &indexCount;
        return kit->CreateCloth(scene, desc);
    }

    // Reads the receive buffer and not the cloth, so the answer is as old as the last write by the
    // kit.
    float LowestY() const
    {
        float y = 1e9f;
        for (const Vector3f& p : positions)
            y = std::min(y, p.y);
        return y;
    }

    Sheet sheet;
    PhysicsClothMesh* mesh = nullptr;
    std::vector<Vector3f> positions;
    std::vector<Vector3f> normals;
    std::vector<std::uint16_t> indices;
    std::uint32_t vertexCount = 0;
    std::uint32_t indexCount = 0;
};

TEST_F(BulletKitClothTest, FallsUnderGravityAndFillsTheBuffers)
{
    PhysicsCloth* cloth = MakeCloth(5.0f);
    ASSERT_NE(cloth, nullptr);
    EXPECT_EQ(kit->GetClothCount(scene), 1);
    EXPECT_EQ(kit->GetClothParticleCount(cloth), 81);
    Step(25); // half a second: free fall covers about 1.2 m
    EXPECT_EQ(vertexCount, 81u);
    EXPECT_EQ(indexCount, std::uint32_t(sheet.indices.size()));
    // The kit keeps the order of the sheet's vertices and triangles, which lets the tests pick a
    // vertex by its grid number.
    EXPECT_EQ(indices, sheet.indices);
    // The middle vertex should be near 5 - 1.2 = 3.8, and the two limits leave room for damping
    // and the solver on both sides.
    EXPECT_LT(positions[40].y, 4.3f);
    EXPECT_GT(positions[40].y, 3.4f);
    EXPECT_NEAR(positions[40].x, 0.0f, 0.05f);
    EXPECT_TRUE(output.messages.empty());
}

TEST_F(BulletKitClothTest, WithoutGravityOrAsleepStaysAndExternalAccelerationMovesIt)
{
    PhysicsCloth* still = MakeCloth(5.0f, 0);
    ASSERT_NE(still, nullptr);
    Step(10);
    EXPECT_NEAR(positions[40].y, 5.0f, 1e-3f);

    kit->SetClothExternalAcceleration(still, Vector3f(4, 0, 0));
    Step(25);
    EXPECT_GT(positions[40].x, 0.45f); // a t^2 / 2 = 0.5 with a = 4, t = 0.5
    EXPECT_LT(positions[40].x, 0.6f);

    // Cleared by hand so that a write during sleep would show: the kit would set it back to 81.
    vertexCount = 0;
    kit->ClothPutToSleep(still);
    EXPECT_TRUE(kit->IsClothSleeping(still));
    const float x = positions[40].x;
    Step(10);
    EXPECT_EQ(vertexCount, 0u) << "a sleeping cloth writes nothing";
    kit->ClothWakeUp(still, kPhysicsDefaultWakeCounter);
    Step(5);
    // The acceleration set earlier still applies after waking, so the cloth moves on along x
    // without being told again.
    EXPECT_GT(positions[40].x, x);
}

TEST_F(BulletKitClothTest, RestsOnAColliderAndFallsThroughWithCollisionOff)
{
    Floor();
    PhysicsCloth* cloth = MakeCloth(1.0f);
    ASSERT_NE(cloth, nullptr);
    // Two seconds at 0.02 a step. Without the floor the cloth would end up many metres below zero.
    Step(100);
    EXPECT_GT(LowestY(), -0.05f);
    EXPECT_LT(positions[40].y, 0.2f);

    // The call replaces the whole set of flags, so gravity is named again; without it nothing
    // would pull the cloth through the floor.
    kit->SetClothFlags(cloth, kPhysicsClothGravity | kPhysicsClothDisableCollision);
    EXPECT_EQ(kit->GetClothFlags(cloth), kPhysicsClothGravity | kPhysicsClothDisableCollision);
    Step(50);
    EXPECT_LT(LowestY(), -1.0f);
}

TEST_F(BulletKitClothTest, VerticesAttachedToAShapeStayAndFollowIt)
{
    // A small box around the sheet's corner vertex 0 at (-1, 3, -1).
    PhysicsActor* holder = Static(BoxShape(Vector3f(0.1f, 0.1f, 0.1f)), Vector3f(-1, 3, -1));
    ASSERT_NE(holder, nullptr);
    PhysicsCloth* cloth = MakeCloth(3.0f);
    ASSERT_NE(cloth, nullptr);
    // Neighbouring vertices are 2 / 8 = 0.25 apart and the box reaches 0.1 from its centre, so
    // vertex 0 alone lies inside it.
    kit->AttachClothToShape(cloth, kit->GetShape(holder, 0), 0);
    Step(50);
    EXPECT_NEAR(positions[0].x, -1.0f, 1e-4f);
    EXPECT_NEAR(positions[0].y, 3.0f, 1e-4f);
    EXPECT_NEAR(positions[0].z, -1.0f, 1e-4f);
    EXPECT_LT(positions[80].y, 1.5f); // the far corner hangs down

    kit->SetGlobalPosition(holder, Vector3f(-1, 3.1f, -1));
    // One step is enough for the vertex to follow the moved holder; the ten after it show that it
    // doesn't drift away again.
    Step(1);
    EXPECT_NEAR(positions[0].y, 3.1f, 1e-4f);
    Step(10);
    EXPECT_NEAR(positions[0].y, 3.1f, 1e-4f);

    // Releasing the holder lets the vertex go.
    kit->ReleaseActor(scene, holder);
    Step(25);
    EXPECT_LT(positions[0].y, 2.5f);
}

TEST_F(BulletKitClothTest, ReleaseKeepsTheMeshUntilTheClothIsGoneAndDamagedStreamsAreRefused)
{
    PhysicsCloth* cloth = MakeCloth(1.0f);
    ASSERT_NE(cloth, nullptr);
    // Refused with an error while the cloth uses the mesh, which stays valid for the second
    // release below.
    kit->ReleaseClothMesh(mesh);
    ASSERT_EQ(output.codes.size(), 1u);
    EXPECT_EQ(output.codes[0], kPhysicsErrorInvalidOperation);
    kit->ReleaseCloth(scene, cloth);
    EXPECT_EQ(kit->GetClothCount(scene), 0);
    kit->ReleaseClothMesh(mesh);
    // Still one error, so releasing the mesh after its cloth went through quietly.
    EXPECT_EQ(output.codes.size(), 1u);

    const std::uint8_t junk[] = {'M', 'P', 'H', 'C', 1, 0, 3, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(kit->CreateClothMesh(junk, sizeof(junk)), nullptr);
    PhysicsClothDesc desc; // no mesh
    EXPECT_EQ(kit->CreateCloth(scene, desc), nullptr);
    desc.density = 0.0f;
    EXPECT_EQ(kit->CreateCloth(scene, desc), nullptr);
}

TEST_F(BulletKitClothTest, ParametersReadBackAndForcesPushNearbyVertices)
{
    PhysicsCloth* cloth = MakeCloth(5.0f, 0);
    ASSERT_NE(cloth, nullptr);
    kit->SetClothParameter(cloth, kPhysicsClothFriction, 0.25f);
    EXPECT_FLOAT_EQ(kit->GetClothParameter(cloth, kPhysicsClothFriction), 0.25f);
    EXPECT_FLOAT_EQ(kit->GetClothParameter(cloth, kPhysicsClothDensity), 1.0f);
    kit->SetClothParameter(cloth, kPhysicsClothDensity, 2.0f); // fixed at creation
    EXPECT_FLOAT_EQ(kit->GetClothParameter(cloth, kPhysicsClothDensity), 1.0f);
    EXPECT_FALSE(output.codes.empty());

    // The radius of 0.3 takes in the corner and its two direct neighbours at 0.25, but not the
    // diagonal one at about 0.35.
    kit->AddForceAtClothPosition(cloth, Vector3f(-1, 5, -1), Vector3f(0, 10, 0), 0.3f, kPhysicsVelocityChange);
    Step(5);
    EXPECT_GT(positions[0].y, 5.2f);
    // Gravity is off, so the far corner, about 2.8 away, should still be near its starting height.
    EXPECT_NEAR(positions[80].y, 5.0f, 0.05f);
}
} // namespace
