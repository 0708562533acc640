#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Physics/CollisionMeshes.h"
#include "Runtime/Physics/Kit/PhysicsCookedMesh.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Physics/Tests/PhysicsWorldFixture.h"
#include "Runtime/Physics/Tests/TestMeshes.h"

#include <cstring>
#include <vector>

namespace
{
// The texts of the entries logged while alive and the object each names as its context.
class ContextLog : public LogCapture
{
public:
    ContextLog() : m_Previous(GetLogEntryRewriteHook())
    {
        Contexts().clear();
        SetLogEntryRewriteHook(&Hook);
    }
    ~ContextLog() { SetLogEntryRewriteHook(m_Previous); }
    static std::vector<int>& Contexts()
    {
        static std::vector<int> contexts;
        return contexts;
    }

private:
    static void Hook(const EngineString&, EngineString&, EngineString&, int, EngineString&, long&, LogEntryMode, int instanceID)
    {
        Contexts().push_back(instanceID);
    }
    LogEntryRewriteHook m_Previous;
};

class CollisionMeshTest : public PhysicsWorldTest
{
protected:
    // Cooks and reads the stream back as the kit wrote it.
    PhysicsCookedMesh Cook(Mesh* mesh, bool convex, const Matrix4x4f& scale = Matrix4x4f::identity, int transformType = 0)
    {
        CookingParameters parameters;
        parameters.mesh = mesh;
        parameters.convex = convex;
        parameters.scale = scale;
        parameters.transformType = transformType;
        MemoryStreamBuffer stream;
        PhysicsCookedMesh cooked;
        EXPECT_TRUE(CookCollisionMesh(parameters, stream));
        EXPECT_TRUE(ReadPhysicsCookedMesh(stream.written.bytes, stream.written.size,
                                          convex ? kPhysicsCookedConvexMesh : kPhysicsCookedTriangleMesh, cooked));
        return cooked;
    }
};
} // namespace

// ---- extraction ----

// Equal positions weld into their first occurrence; strips lose their degenerate triangles and
// follow a triangle sub-mesh; one triangle reaches the cooker twice.
TEST_F(CollisionMeshTest, ExtractionWeldsConvertsStripsAndDoublesALoneTriangle)
{
    dynamic_array<Vector3f> positions(kMemTempAlloc);
    dynamic_array<std::uint16_t> triangles(kMemTempAlloc), remap(kMemTempAlloc);
    ASSERT_TRUE(ExtractCollisionData(*MakeTestCube(), positions, triangles, remap));
    EXPECT_EQ(positions.size(), 8u);
    EXPECT_EQ(triangles.size(), 36u);
    for (std::uint16_t index : triangles)
        EXPECT_LT(index, 8u);

    Mesh* strip = MakeTestMesh({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 1), Vector3f(1, 0, 1), Vector3f(5, 0, 5),
                            Vector3f(6, 0, 5), Vector3f(5, 0, 6)});
    SetTestSubMesh(*strip, 0, {4, 5, 6}, kPrimitiveTriangles);
    SetTestSubMesh(*strip, 1, {0, 1, 2, 2, 3}, kPrimitiveTriangleStripDeprecated);
    ASSERT_TRUE(ExtractCollisionData(*strip, positions, triangles, remap));
    EXPECT_EQ(std::vector<std::uint16_t>(triangles.begin(), triangles.end()), (std::vector<std::uint16_t>{4, 5, 6, 0, 1, 2}));

    const PhysicsCookedMesh cooked = Cook(MakeTestTriangle(), false);
    EXPECT_EQ(cooked.triangles, (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 2}));
}

// A line sub-mesh after a triangle one fails with the message; an empty mesh fails silently; a
// mesh whose vertices were released after upload names itself in the message.
TEST_F(CollisionMeshTest, ExtractionRefusesOtherPrimitivesEmptyAndReleasedMeshes)
{
    dynamic_array<Vector3f> positions(kMemTempAlloc);
    dynamic_array<std::uint16_t> triangles(kMemTempAlloc), remap(kMemTempAlloc);
    Mesh* lines = MakeTestTriangle();
    SetTestSubMesh(*lines, 1, {0, 1}, kPrimitiveLines);
    {
        ContextLog log;
        EXPECT_FALSE(ExtractCollisionData(*lines, positions, triangles, remap));
        EXPECT_EQ(log.Count(), 1u);
        EXPECT_EQ(log.CountContaining("Failed to extract collision data: non-triangle mesh."), 1);
    }
    Mesh* empty = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    {
        ContextLog log;
        EXPECT_FALSE(ExtractCollisionData(*empty, positions, triangles, remap));
        EXPECT_EQ(PhysicsModuleInterface::Get()->CookAndCreatePhysicsMesh(empty, false), nullptr);
        EXPECT_EQ(log.Count(), 0u);
    }

    RecordingGfxDevice device;
    SetGfxDevice(&device);
    Mesh* released = MakeTestTriangle();
    released->UploadMeshData(true);
    ContextLog log;
    EXPECT_FALSE(ExtractCollisionData(*released, positions, triangles, remap));
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_EQ(log.CountContaining("CollisionMeshData couldn't be created because the mesh has been marked as non-accessible"), 1);
    EXPECT_EQ(ContextLog::Contexts(), std::vector<int>{released->GetInstanceID()});
    DeleteObject(released); // its device buffer goes with the device
    SetGfxDevice(nullptr);
}

// Bit 4 of the transform type (mirrored) reverses the triangles' winding; a hull ignores it. The
// scale is baked into the positions.
TEST_F(CollisionMeshTest, MirroringFlipsTrianglesAndLeavesHullsAlone)
{
    Mesh* cube = MakeTestCube();
    Matrix4x4f mirror;
    mirror.SetScale(Vector3f(-2, 1, 1));
    const PhysicsCookedMesh plain = Cook(cube, false);
    const PhysicsCookedMesh flipped = Cook(cube, false, mirror, 4 | 2);
    ASSERT_EQ(plain.triangles.size(), flipped.triangles.size());
    for (std::size_t t = 0; t < plain.triangles.size(); t += 3)
    {
        EXPECT_EQ(flipped.triangles[t], plain.triangles[t]);
        EXPECT_EQ(flipped.triangles[t + 1], plain.triangles[t + 2]);
        EXPECT_EQ(flipped.triangles[t + 2], plain.triangles[t + 1]);
    }
    EXPECT_EQ(flipped.vertices[0].x, -2.0f * plain.vertices[0].x);

    Matrix4x4f doubled;
    doubled.SetScale(Vector3f(2, 2, 2));
    const PhysicsCookedMesh hull = Cook(cube, true, doubled, 1);
    const PhysicsCookedMesh mirroredHull = Cook(cube, true, doubled, 1 | 4);
    EXPECT_EQ(hull.triangles, mirroredHull.triangles);
    EXPECT_EQ(hull.vertices.size(), 8u);
    EXPECT_EQ(std::fabs(hull.vertices[0].x), 2.0f);
}

// ---- the stream ----

TEST(MemoryStreamBuffer, GrowsInStepsAndBoundsReads)
{
    const struct
    {
        std::uint32_t bytes;
        std::uint32_t capacity;
    } growth[] = {{5000, 10000}, {100, 4096}, {4096, 4096}};
    for (const auto& g : growth)
    {
        MemoryStreamBuffer stream;
        std::vector<std::uint8_t> bytes(g.bytes, 7);
        stream.StoreBuffer(bytes.data(), g.bytes);
        EXPECT_EQ(stream.capacity, g.capacity) << g.bytes;
        EXPECT_EQ(stream.written.size, g.bytes);
        EXPECT_EQ(stream.written.bytes[g.bytes - 1], 7);
    }

    // A wrapped buffer reads in full; 4 bytes 2 before its end give 0 and keep the position.
    std::uint8_t external[10] = {1, 0, 0, 0, 2, 0, 3, 0, 0, 0};
    MemoryStreamBuffer wrapped(external, sizeof external);
    EXPECT_EQ(wrapped.ReadDword(), 1u);
    EXPECT_EQ(wrapped.ReadWord(), 2u);
    EXPECT_EQ(wrapped.ReadWord(), 3u);
    EXPECT_EQ(wrapped.readPosition, 8u);
    EXPECT_EQ(wrapped.ReadDword(), 0u);
    EXPECT_EQ(wrapped.readPosition, 8u);
    EXPECT_EQ(wrapped.ReadWord(), 0u);
    EXPECT_EQ(wrapped.readPosition, 10u);

    // An owned stream reads what was written and no further, though its buffer is larger.
    MemoryStreamBuffer owned;
    owned.StoreFloat(2.5f).StoreByte(9);
    EXPECT_EQ(owned.ReadFloat(), 2.5f);
    EXPECT_EQ(owned.ReadByte(), 9);
    EXPECT_EQ(owned.ReadByte(), 0);
    EXPECT_EQ(owned.readPosition, 5u);
    std::uint8_t untouched[4] = {5, 5, 5, 5};
    EXPECT_FALSE(owned.ReadBuffer(untouched, 4));
    EXPECT_EQ(untouched[0], 5);
}

// ---- the module's slots ----

// Streams cooked on loading become kit meshes and are deleted; damaged streams (a flipped byte,
// a cut, a count that lies, a stream of the other kind) make no mesh and are refused cleanly.
TEST_F(CollisionMeshTest, SlotsCookAndMakeMeshesAndRefuseDamagedStreams)
{
    PhysicsModuleInterface* module = PhysicsModuleInterface::Get();
    ASSERT_NE(module, nullptr);
    Mesh* cube = MakeTestCube();
    cube->SetMeshUsageFlags(kMeshPrecookConvex | kMeshPrecookTriangles);
    cube->ThreadAwake();
    ASSERT_NE(cube->GetCollisionData().cookedTriangle, nullptr);
    const MemoryStreamBuffer& cookedTriangle = *cube->GetCollisionData().cookedTriangle;
    const std::vector<std::uint8_t> good(cookedTriangle.written.bytes, cookedTriangle.written.bytes + cookedTriangle.written.size);
    cube->AwakeAfterLoad(2);
    EXPECT_NE(cube->GetCollisionData().triangleMesh, nullptr);
    EXPECT_NE(cube->GetCollisionData().convexMesh, nullptr);
    EXPECT_EQ(cube->GetCollisionData().cookedTriangle, nullptr);
    EXPECT_EQ(cube->GetCollisionData().cookedConvex, nullptr);

    struct Damage
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool convex;
    };
    std::vector<Damage> damages;
    for (std::size_t at : {std::size_t(0), std::size_t(9), good.size() / 2, good.size() - 1})
    {
        std::vector<std::uint8_t> flipped = good;
        flipped[at] ^= 0x40;
        damages.push_back({"flipped byte", flipped, false});
    }
    for (std::size_t length : {std::size_t(0), std::size_t(3), std::size_t(20), good.size() - 1})
        damages.push_back({"cut", std::vector<std::uint8_t>(good.begin(), good.begin() + length), false});
    std::vector<std::uint8_t> lying = good;
    const std::uint32_t huge = 0x7FFFFFFFu;
    std::memcpy(lying.data() + 8, &huge, 4); // the vertex count
    damages.push_back({"lying count", lying, false});
    damages.push_back({"other kind", good, true});
    for (Damage& damage : damages)
    {
        MemoryStreamBuffer stream(damage.bytes.data(), std::uint32_t(damage.bytes.size()));
        stream.written.size = std::uint32_t(damage.bytes.size());
        EXPECT_EQ(module->CreatePhysicsMesh(damage.convex, stream.written), nullptr) << damage.name;
    }

    // A stream of a failed cook makes no mesh either, and deleting null is nothing.
    Mesh* lines = MakeTestTriangle();
    SetTestSubMesh(*lines, 0, {0, 1}, kPrimitiveLines);
    LogCapture log;
    MemoryStreamBuffer* failed = module->CookMesh(lines, false);
    EXPECT_EQ(log.CountContaining("Failed to extract collision data: non-triangle mesh."), 1);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(module->CreatePhysicsMesh(false, failed->written), nullptr);
    module->DeleteCreatedObject(failed);
    module->DeleteCreatedObject(nullptr);
}

// At the module's clean-up every mesh lets go of its kit meshes and streams before the kit goes.
TEST_F(CollisionMeshTest, CleanupReleasesEveryMeshsCollisionData)
{
    Mesh* cube = MakeTestCube();
    cube->SetMeshUsageFlags(kMeshPrecookConvex);
    cube->ThreadAwake();
    ASSERT_NE(cube->GetSharedTriangleMesh(), nullptr);
    Mesh* other = MakeTestTriangle();
    ASSERT_NE(other->GetSharedTriangleMesh(), nullptr);
    PhysicsModule::ReleaseAllMeshCollisionData();
    EXPECT_FALSE(cube->GetCollisionData().HasAny());
    EXPECT_FALSE(other->GetCollisionData().HasAny());
}
