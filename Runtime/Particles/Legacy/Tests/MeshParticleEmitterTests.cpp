/*
 * Checks where mesh emitters get their mesh from and where on it their particles start. The
 * fixtures chain their SetUp calls so that the mesh and renderer classes are supplied before the
 * base fixture starts the object runtime. A typical test builds a small mesh, gives it to a silent
 * emitter directly or through a mesh filter, sets the mode fields and the transform, then calls
 * EmitFromScript and reads the particles. The last test instead damages a written emitter byte by
 * byte, reads it back and runs updates on the result.
 */
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/MeshFilter.h"
#include "Runtime/Meshes/Renderers/MeshRendererClasses.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Particles/Legacy/MeshParticleEmitter.h"
#include "Runtime/Particles/Legacy/Tests/LegacyParticlesTestSupport.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <cmath>
#include <vector>

namespace
{
class MeshParticleEmitterTest : public ParticleEmitterTest
{
protected:
    void SetUp() override
    {
        // Comes before the base SetUp, which starts the runtime; MakeMesh needs the mesh class
        // there to produce its objects.
        Meshes::SupplyClassImplementations();
        ParticleEmitterTest::SetUp();
    }

    // Builds a mesh with a single submesh of 16-bit indices. When normals are given there must be
    // as many as positions, because SetNormals is passed the position count; an empty list leaves
    // the mesh without them.
    static Mesh* MakeMesh(const std::vector<Vector3f>& positions, const std::vector<std::uint16_t>& indices,
                          int topology, const std::vector<Vector3f>& normals = {})
    {
        Mesh* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
        const std::uint32_t n = static_cast<std::uint32_t>(positions.size());
        mesh->SetVertices(positions.data(), n);
        if (!normals.empty())
            mesh->SetNormals(normals.data(), n);
        mesh->SetSubMeshCount(1);
        EXPECT_TRUE(mesh->SetIndices(indices.data(), static_cast<std::uint32_t>(indices.size()), 0, topology,
                                     kSetIndicesInput16Bit));
        return mesh;
    }

    // A silent mesh emitter on a new game object, without velocities.
    static MeshParticleEmitter* MakeMeshEmitter(Mesh* mesh)
    {
        Morvo::GameObject* gameObject = Morvo::CreateGameObject("mesh emitter");
        auto* emitter = static_cast<MeshParticleEmitter*>(
            AddComponentUnchecked(*gameObject, ClassID::MeshParticleEmitter, nullptr, nullptr));
        // With emission off, the particles a test counts come from its own EmitFromScript calls
        // alone.
        emitter->SetEmit(false);
        emitter->SetMesh(mesh);
        return emitter;
    }

    static Transform* TransformOf(ParticleEmitter* emitter)
    {
        return static_cast<Transform*>(emitter->GetGameObject()->GetTransformComponent());
    }
};

// With the mesh filter's class in.
class MeshFilterEmitterTest : public MeshParticleEmitterTest
{
protected:
    void SetUp() override
    {
        MeshRenderers::SupplyClassImplementations();
        MeshParticleEmitterTest::SetUp();
    }

    static MeshFilter* AddFilter(Morvo::GameObject& gameObject, Mesh* mesh)
    {
        auto* filter =
            static_cast<MeshFilter*>(AddComponentUnchecked(gameObject, ClassID::MeshFilter, nullptr, nullptr));
        // The filter refers to its mesh by instance ID, so a null mesh becomes ID 0, the empty
        // reference.
        filter->SetSharedMesh(PPtr<Mesh>(mesh != nullptr ? mesh->GetInstanceID() : 0));
        return filter;
    }
};

TEST_F(MeshFilterEmitterTest, TheFilterHandsItsMeshToTheEmitterOnItsGameObject)
{
    // Every vertex at (4, 0, 0): the emitter's particles start there once it has the mesh.
    Mesh* mesh = MakeMesh({{4.0f, 0.0f, 0.0f}, {4.0f, 0.0f, 0.0f}, {4.0f, 0.0f, 0.0f}}, {0, 1, 2}, kPrimitiveTriangles);
    // Starts without a mesh, so the equality checked after AddFilter can only come from the
    // filter.
    MeshParticleEmitter* emitter = MakeMeshEmitter(nullptr);
    MeshFilter* filter = AddFilter(*emitter->GetGameObject(), mesh);
    EXPECT_EQ(emitter->GetMesh(), mesh);
    emitter->EmitFromScript(1);
    ASSERT_EQ(emitter->GetParticleCount(), 1);
    EXPECT_EQ(emitter->GetParticles()[0].position, Vector3f(4.0f, 0.0f, 0.0f));

    // Asking for the instantiated mesh makes the filter swap its shared mesh for a copy, and the
    // emitter has to follow that swap at once.
    Mesh* own = filter->GetInstantiatedMesh();
    EXPECT_NE(own, mesh);
    EXPECT_EQ(emitter->GetMesh(), own) << "the filter's own copy";
    filter->SetSharedMesh(PPtr<Mesh>());
    EXPECT_EQ(emitter->GetMesh(), nullptr) << "cleared";

    // An emitter that holds another mesh takes the filter's when the filter awakes after a load
    // or when a component is added to the game object.
    filter->SetSharedMesh(PPtr<Mesh>(mesh->GetInstanceID()));
    Mesh* other = MakeMesh({{1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, {3.0f, 0.0f, 0.0f}}, {0, 1, 2}, kPrimitiveTriangles);
    // Setting the emitter's mesh directly leaves the filter's reference alone, so the two now
    // disagree and the next hand-over shows.
    emitter->SetMesh(other);
    filter->AwakeAfterLoad(kAwakeCreatedAtRuntime);
    EXPECT_EQ(emitter->GetMesh(), mesh) << "awake";
    emitter->SetMesh(other);
    // The animator itself plays no part here; adding any component is what makes the filter hand
    // its mesh over again.
    AddComponentUnchecked(*emitter->GetGameObject(), ClassID::ParticleAnimator, nullptr, nullptr);
    EXPECT_EQ(emitter->GetMesh(), mesh) << "component added";
}

// An emitter added where a filter already is gets the filter's mesh on its addition, and keeps it
// through the defaults it is given afterwards.
TEST_F(MeshFilterEmitterTest, AnEmitterAddedBesideAFilterKeepsTheFiltersMesh)
{
    Mesh* mesh = MakeMesh({{4.0f, 0.0f, 0.0f}, {4.0f, 0.0f, 0.0f}, {4.0f, 0.0f, 0.0f}}, {0, 1, 2}, kPrimitiveTriangles);
    const struct
    {
        const char* name;
        bool instantiated;
    } cases[] = {{"the shared mesh", false}, {"the filter's own copy", true}};
    for (const auto& c : cases)
    {
        Morvo::GameObject* gameObject = Morvo::CreateGameObject(c.name);
        MeshFilter* filter = AddFilter(*gameObject, mesh);
        // The copy is made before the emitter is added, so that the addition finds it already in
        // the filter. Made later, it would reach the emitter by the swap that the previous test
        // covers.
        Mesh* expected = c.instantiated ? filter->GetInstantiatedMesh() : mesh;
        auto* emitter = static_cast<MeshParticleEmitter*>(
            AddComponentUnchecked(*gameObject, ClassID::MeshParticleEmitter, nullptr, nullptr));
        ASSERT_NE(emitter, nullptr) << c.name;
        EXPECT_EQ(emitter->GetMesh(), expected) << c.name;
        // The hand-over goes one way: adding the emitter must not change what the filter refers
        // to.
        EXPECT_EQ(filter->GetSharedMeshPointer(), expected) << c.name;
    }
}

TEST_F(MeshParticleEmitterTest, SystematicEmissionWalksTheScaledVerticesInTurn)
{
    Mesh* mesh = MakeMesh({{1.0f, 0.0f, 0.0f}, {2.0f, 0.0f, 0.0f}, {3.0f, 0.0f, 0.0f}}, {0, 1, 2}, kPrimitiveTriangles);
    MeshParticleEmitter* emitter = MakeMeshEmitter(mesh);
    emitter->systematic = true;
    TransformOf(emitter)->SetLocalScale(Vector3f(2.0f, 2.0f, 2.0f));
    emitter->EmitFromScript(4);
    ASSERT_EQ(emitter->GetParticleCount(), 4);
    // Vertex x values 1, 2 and 3 under a scale of 2 give 2, 4 and 6; the fourth particle wraps
    // round to the first vertex and gives 2 again.
    const float expected[] = {2.0f, 4.0f, 6.0f, 2.0f};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(emitter->GetParticles()[static_cast<std::size_t>(i)].position.x, expected[i], 1e-5f) << i;
}

TEST_F(MeshParticleEmitterTest, NormalsTurnWithTheTransformAndPushTheParticles)
{
    Mesh* mesh = MakeMesh({{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}}, {0, 1, 2}, kPrimitiveTriangles,
                          {{0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}});
    MeshParticleEmitter* emitter = MakeMeshEmitter(mesh);
    // Equal limits fix the push at exactly 3, whatever the random draw. All three vertices share
    // one normal, so the vertex picked makes no difference either.
    emitter->minNormalVelocity = emitter->maxNormalVelocity = 3.0f;
    emitter->emitterVelocityScale = 0.0f;
    // A quarter turn about z with a stretch along y: the normal still comes out of unit length.
    const float half = std::sqrt(0.5f);
    // The quarter turn takes the normal (0, 1, 0) to (-1, 0, 0), and a push of 3 gives a velocity
    // of (-3, 0, 0). If the stretch of 5 stayed in the normal's length, x would come out as -15.
    TransformOf(emitter)->SetLocalScale(Vector3f(1.0f, 5.0f, 1.0f));
    TransformOf(emitter)->SetRotation(Quaternionf(0.0f, 0.0f, half, half));
    emitter->EmitFromScript(10);
    ASSERT_EQ(emitter->GetParticleCount(), 10);
    for (const EmitterParticle& p : emitter->GetParticles())
    {
        EXPECT_NEAR(p.velocity.x, -3.0f, 1e-4f);
        EXPECT_NEAR(p.velocity.y, 0.0f, 1e-4f);
    }
}

TEST_F(MeshParticleEmitterTest, InterpolatedParticlesLieOnTheTriangles)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint16_t> indices;
        int topology;
        int expectedCount;
        bool atEmitter;
    };
    // The strip {0, 0, 1, 2} holds the triangles (0, 0, 1) and (0, 1, 2). The first has no area,
    // so all 50 particles must land on the second. Lines offer no triangle at all, and there the
    // emission adds no particles instead of falling back to the emitter.
    const Case cases[] = {
        {"list", {0, 1, 2}, kPrimitiveTriangles, 50, false},
        {"strip", {0, 0, 1, 2}, kPrimitiveTriangleStripDeprecated, 50, false},
        // Every strip triangle repeats a corner: the search gives up and uses the emitter.
        {"degenerate strip", {0, 0, 1, 1, 2, 2}, kPrimitiveTriangleStripDeprecated, 50, true},
        {"lines", {0, 1, 1, 2}, kPrimitiveLines, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The triangle lies away from the origin, where the emitter stands, so a particle that
        // fell back to the emitter cannot pass for one on the triangle.
        Mesh* mesh = MakeMesh({{2.0f, 2.0f, 0.0f}, {3.0f, 2.0f, 0.0f}, {2.0f, 3.0f, 0.0f}}, c.indices, c.topology);
        MeshParticleEmitter* emitter = MakeMeshEmitter(mesh);
        emitter->interpolateTriangles = true;
        emitter->EmitFromScript(50);
        ASSERT_EQ(emitter->GetParticleCount(), c.expectedCount);
        for (const EmitterParticle& p : emitter->GetParticles())
        {
            if (c.atEmitter)
            {
                EXPECT_EQ(p.position, Vector3f(0.0f, 0.0f, 0.0f));
                continue;
            }
            // Taking off the corner (2, 2) leaves the unit right triangle, whose points have x and
            // y of at least 0 and a sum of at most 1. A particle at (2.25, 2.5) gives 0.25 + 0.5 =
            // 0.75 and passes; one at the origin gives -2 and fails.
            const float x = p.position.x - 2.0f, y = p.position.y - 2.0f;
            EXPECT_TRUE(x >= -1e-5f && y >= -1e-5f && x + y <= 1.0f + 1e-5f) << x << " " << y;
        }
        // The emitter goes before the mesh it refers to, and each case starts without the objects
        // of the one before.
        DestroyObjectImmediate(emitter->GetGameObject());
        DestroyObjectImmediate(mesh);
    }
}

TEST_F(MeshParticleEmitterTest, WithoutAUsableMeshParticlesStartAtTheEmitter)
{
    // No mesh, and a reference to an object that is not a mesh.
    MeshParticleEmitter* emitter = MakeMeshEmitter(nullptr);
    // Off the origin, so that starting at the emitter differs from a position left at zero.
    TransformOf(emitter)->SetPosition(Vector3f(5.0f, 0.0f, 0.0f));
    emitter->EmitFromScript(3);
    ASSERT_EQ(emitter->GetParticleCount(), 3);
    for (const EmitterParticle& p : emitter->GetParticles())
        EXPECT_EQ(p.position, Vector3f(5.0f, 0.0f, 0.0f));

    // The emitter takes the reference, but GetMesh finds an object of another class behind it and
    // returns null. Emission then still yields the full count, as it does with no mesh.
    MeshParticleEmitter* wrong = MakeMeshEmitter(reinterpret_cast<Mesh*>(emitter->GetGameObject()));
    EXPECT_EQ(wrong->GetMesh(), nullptr);
    wrong->EmitFromScript(2);
    EXPECT_EQ(wrong->GetParticleCount(), 2);
}
// Writes one emitter, then for each byte of the record reads a copy with that byte changed.
// Whatever the damage, the mesh reference must resolve to a mesh or to null, the particle count
// must stay within its limit, and the checked particle values must not be NaN.
TEST_F(MeshParticleEmitterTest, FlippedRecordsKeepTheLimitsAndFindOnlyMeshes)
{
    Mesh* mesh = MakeMesh({{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}}, {0, 1, 2}, kPrimitiveTriangles,
                          {{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}});
    MeshParticleEmitter* source = MakeMeshEmitter(mesh);
    source->SetEmit(true);
    source->minEmission = source->maxEmission = 300.0f;
    source->minNormalVelocity = 1.0f;
    source->maxNormalVelocity = 2.0f;
    source->interpolateTriangles = true;
    const std::uint32_t options = TransferOptions::InMemoryCopy;
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, options);
    TypeTree tree;
    // Built with the same options as the bytes, because the safe reader walks the record by this
    // tree. The tree itself stays undamaged.
    GenerateTypeTree(*source, tree, options);
    LogCapture log;
    for (std::size_t at = 0; at < bytes.size(); ++at)
    {
        SCOPED_TRACE(at);
        ByteArray damaged = bytes;
        // The mask has bits set, so the byte always changes. In 300.0f, for example, the top byte
        // goes from 0x43 to 0xE6, which turns the emission limit into about -3.5e23.
        damaged[at] ^= 0xA5u;
        for (bool safeReader : {false, true})
        {
            // Each reader fills a fresh emitter without a mesh, so a mesh found afterwards can
            // only come from the record.
            MeshParticleEmitter* read = MakeMeshEmitter(nullptr);
            if (safeReader)
                SafeReadObject(*read, damaged, tree, options);
            else
                ReadObjectFromMemory(*read, damaged, options);
            Mesh* found = read->GetMesh();
            // Null is allowed because the damage may hit the reference itself; elsewhere in the
            // record the reference can survive and still find the mesh.
            EXPECT_TRUE(found == nullptr || found == mesh);
            // The updates put the values just read to use, so a bad limit shows up in the
            // particles rather than staying unseen in a field.
            for (int i = 0; i < 3; ++i)
                read->UpdateEmitter(0.5f);
            ASSERT_LE(read->GetParticleCount(), kMaxLegacyParticles);
            for (const EmitterParticle& p : read->GetParticles())
                ASSERT_FALSE(std::isnan(p.position.x) || std::isnan(p.velocity.x) || std::isnan(p.startEnergy));
            // Two emitters are made per byte of the record; destroying each one keeps them from
            // piling up in the frame update.
            DestroyObjectImmediate(read->GetGameObject());
        }
    }
}
} // namespace
