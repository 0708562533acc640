/*
 * Exercises the cloth components and their renderer from two sides. Fixtures based on the
 * recording kit compare the calls that reach the physics kit as text, while fixtures based on a
 * stepping world check where the particles end up. A test builds a small quad or sheet, hands it
 * to a component on a new game object, which makes the kit cloth, and often clears the recorded
 * calls so that later checks see just the step under test. Setup order matters, because some
 * settings and attachments have to be in place before the mesh arrives. The class registry, the
 * graphics device, the random generator and the player loop state are shared beyond one object, so
 * fixtures and tests set or reset them explicitly.
 */
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/GlobalCallbacks.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics/Cloth.h"
#include "Runtime/Physics/InteractiveCloth.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Tests/PhysicsWorldFixture.h"
#include "Runtime/Physics/Tests/TestMeshes.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/StreamedBinaryRead.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
// A unit quad in the xz plane: four corners, two triangles; with split corners the two triangles
// have their own copies of the shared diagonal (vertices 4 and 5 repeat 1 and 2).
Mesh* MakeQuad(bool splitCorners, bool splitUVsDiffer, bool withNormals = true)
{
    std::vector<Vector3f> positions = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 1), Vector3f(1, 0, 1)};
    // Both triangles wind the same way: from corner 0, the edge to 2 crossed with the edge to 1
    // points along +y, which agrees with the normals set further down.
    std::vector<std::uint16_t> indices = {0, 2, 1, 1, 2, 3};
    if (splitCorners)
    {
        // The standard lets push_back take a reference to an element of the same vector, even when
        // the call has to reallocate.
        positions.push_back(positions[1]);
        positions.push_back(positions[2]);
        // The second triangle names 4 and 5 where the plain quad names 1 and 2, so the two
        // triangles share no index until the cloth welds equal positions.
        indices = {0, 2, 1, 4, 5, 3};
    }
    Mesh* mesh = MakeTestMesh(positions);
    std::vector<Vector2f> uvs;
    // Since uv follows position, copies 4 and 5 start out with the same uvs as corners 1 and 2.
    for (const Vector3f& p : positions)
        uvs.push_back(Vector2f(p.x, p.z));
    // Vertex 4 moves from uv (1, 0) to (0.5, 0.5) while vertex 5 still equals vertex 2. One
    // differing pair is enough to make a seam.
    if (splitCorners && splitUVsDiffer)
        uvs[4] = Vector2f(0.5f, 0.5f);
    mesh->SetUV(0, uvs.data(), std::uint32_t(uvs.size()));
    if (withNormals)
    {
        std::vector<Vector3f> normals(positions.size(), Vector3f(0, 1, 0));
        mesh->SetNormals(normals.data(), std::uint32_t(normals.size()));
    }
    SetTestSubMesh(*mesh, 0, indices, kPrimitiveTriangles);
    return mesh;
}

// Fixture for cloths on the recording kit: m_Recording keeps each call as a line of text in call
// order and gives back the answers a test has set. Nothing is simulated, so a test that needs the
// kit to have stepped must write the result itself.
class ClothTest : public RecordingKitWorldTest
{
protected:
    void SetUp() override
    {
        RecordingKitWorldTest::SetUp();
        // Cooking has to be answered as a success, because the tests expect a kit cloth as soon as
        // the mesh is set. The base SetUp runs first, since m_Recording is used here.
        m_Recording->SetAnswer("Kit.CookClothMesh", true);
    }

    // Adds the component by class ID and gives it its mesh last, as that is the step that makes
    // the kit cloth. A null mesh leaves the cloth without one, so a test can fill in settings or
    // attachments first. A tearFactor of 0 means the component's own default is left alone.
    InteractiveCloth* MakeCloth(Mesh* mesh, const Vector3f& position = Vector3f(0, 0, 0), float tearFactor = 0.0f,
                                Morvo::GameObject** out = nullptr)
    {
        Morvo::GameObject* gameObject = Make("Cloth", position, {});
        auto* cloth = static_cast<InteractiveCloth*>(
            Morvo::AddComponentUnchecked(*gameObject, ClassID::InteractiveCloth, nullptr, nullptr));
        // This comes before the mesh: switching tearing on for a live cloth makes it again, which
        // would put a second CreateCloth among the recorded calls.
        if (tearFactor > 0.0f)
            cloth->SetTearFactor(tearFactor);
        if (mesh != nullptr)
            cloth->SetMesh(PPtr<Mesh>(mesh));
        if (out != nullptr)
            *out = gameObject;
        return cloth;
    }

    // Gives the recorded calls of one operation, oldest first, whatever object they were made on.
    std::vector<std::string> CallsNamed(const std::string& operation) const
    {
        std::vector<std::string> out;
        // The dot and the bracket pin the whole name: "ReleaseCloth" finds ".ReleaseCloth(" but
        // not ".ReleaseClothMesh(", which the recreation test counts separately.
        for (const std::string& call : m_Recording->calls)
            if (call.find("." + operation + "(") != std::string::npos)
                out.push_back(call);
        return out;
    }

    // Without a matching call the result is an empty string, so a comparison or a search in it
    // fails the test in the normal way instead of reading past an empty list.
    std::string LastCall(const std::string& operation) const
    {
        const std::vector<std::string> calls = CallsNamed(operation);
        return calls.empty() ? std::string() : calls.back();
    }
};

// Pins the complete creation text, so a changed default or buffer size shows up here first. The
// buffers hold exactly the quad's 4 vertices and 6 indices, with no parent entries, as a cloth
// that cannot tear never gains vertices.
TEST_F(ClothTest, ANewClothReachesTheKitWithItsDefaultsAndBuffersOfCapacityOne)
{
    // The height of 2 tells world space from local space: the pose sent to the kit stays at the
    // identity, and corner 3, (1, 0, 1) in the mesh, is read as (1, 2, 1).
    InteractiveCloth* cloth = MakeCloth(MakeQuad(false, false), Vector3f(0, 2, 0));
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    EXPECT_EQ(LastCall("CookClothMesh"), "Kit.CookClothMesh(cooking(points=4, triangles=2, 16-bit, tearable), out)");
    // Gravity only: no pressure, two-way, tearable, bending or damping bit.
    EXPECT_EQ(LastCall("CreateCloth"),
              "Scene#2.CreateCloth(cloth(pose((0, 0, 0), (0, 0, 0, 1)), flags=0x20, group=0, thickness=0.2, "
              "selfCollisionThickness=0.2, density=1, bending=0, stretching=1, damping=0, friction=0.5, pressure=0, "
              "tearFactor=1.5, collisionResponse=0, attachmentTearFactor=1.5, attachmentResponse=0.2, "
              "buffers(vertices=4, normals, indices=6, parents=0)))");
    // The particles are in world space.
    EXPECT_EQ(cloth->GetSimulationPositions()[3], Vector3f(1, 2, 1));
    EXPECT_EQ(cloth->GetReportedVertexCount(), 4u) << "the first read-back picks up the set-up data";
}

// Tearing adds vertices, so the buffers double: 4 vertices become 8 and 6 indices become 12, and
// there is a parent entry for each of the 8 vertices.
TEST_F(ClothTest, TearableClothsGetTwiceTheRoomAndTheTearFlag)
{
    InteractiveCloth* cloth = MakeCloth(MakeQuad(false, false), Vector3f(0, 0, 0), 0.5f);
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    const std::string created = LastCall("CreateCloth");
    // 0x1020 is the gravity bit 0x20 plus the tear bit 0x1000. The stored factor 0.5 reaches the
    // kit as 1.5, one more than the setting, just as a factor of 2 arrives as 3 in the recreation
    // test.
    EXPECT_NE(created.find("flags=0x1020"), std::string::npos) << created;
    EXPECT_NE(created.find("tearFactor=1.5"), std::string::npos);
    EXPECT_NE(created.find("buffers(vertices=8, normals, indices=12, parents=8)"), std::string::npos) << created;
    // The identity remap is dropped; the added part of the index array is zero.
    EXPECT_TRUE(cloth->GetRemap().empty());
    // An ASSERT is needed here, as the loop below reads up to element 11.
    ASSERT_EQ(cloth->GetSimulationIndices().size(), 12u);
    for (std::size_t i = 6; i < 12; ++i)
        EXPECT_EQ(cloth->GetSimulationIndices()[i], 0);
    // The array is sized for the capacity, not for the 4 live particles. Code that walks it must
    // stop at GetSimulatedVertexCount.
    EXPECT_EQ(cloth->GetSimulationPositions().size(), 8u);
    // The addresses are compared on purpose: without a remap the current positions are the
    // simulation array itself, not a copy with equal contents.
    EXPECT_EQ(&cloth->GetCurrentPositions(), &cloth->GetSimulationPositions());
}

// Welding joins equal positions in both cases, so there are 4 particles either way. What differs
// is whether the renderer can use the welded vertices directly or needs the 6 mesh vertices back,
// because one corner carries two uvs.
TEST_F(ClothTest, SplitCornersKeepTheRemapOnlyWhenTheirAttributesDiffer)
{
    struct Case
    {
        const char* name;
        bool uvsDiffer;
        bool remapKept;
    };
    for (const Case& c : {Case{"equal uvs weld away", false, false}, Case{"a uv seam keeps the remap", true, true}})
    {
        InteractiveCloth* cloth = MakeCloth(MakeQuad(true, c.uvsDiffer));
        ASSERT_NE(cloth->GetKitCloth(), nullptr) << c.name;
        EXPECT_EQ(cloth->GetSimulatedVertexCount(), 4u) << c.name;
        EXPECT_EQ(!cloth->GetRemap().empty(), c.remapKept) << c.name;
        if (c.remapKept)
        {
            EXPECT_NE(&cloth->GetCurrentPositions(), &cloth->GetSimulationPositions()) << c.name;
            // Rendering keeps the mesh's own 6 vertices, although only 4 particles are simulated.
            EXPECT_EQ(cloth->GetRenderVertexCount(), 6u);
            EXPECT_EQ(cloth->GetRenderIndexCount(), 6u);
            // The read-back fills the render arrays through the remap.
            cloth->ProcessMeshData();
            // Mesh vertex 4 is the copy of corner 1, so it has to show the position of particle 1.
            EXPECT_EQ(cloth->GetCurrentPositions()[4], cloth->GetSimulationPositions()[1]);
            // Index 3 is the first of the second triangle {4, 5, 3}. A value of 1 here would mean
            // the welded numbering had leaked into the render indices.
            EXPECT_EQ(cloth->GetCurrentIndices()[3], 4);
        }
        else
            EXPECT_EQ(&cloth->GetCurrentPositions(), &cloth->GetSimulationPositions()) << c.name;
    }
}

// Separates two degrees of bad input: missing normals cost a warning and leave zero normals but
// still give a cloth, while indices that point outside the mesh, or a link to something else, give
// no kit cloth at all.
TEST_F(ClothTest, AMeshWithoutNormalsWarnsAndADamagedMeshMakesNoCloth)
{
    {
        // The inner block limits the capture to the mesh without normals.
        LogCapture log;
        InteractiveCloth* cloth = MakeCloth(MakeQuad(false, false, false));
        EXPECT_NE(cloth->GetKitCloth(), nullptr);
        EXPECT_TRUE(log.Contains("Cloth simulation requires normals!"));
        EXPECT_EQ(cloth->GetSimulationNormals()[0], Vector3f(0, 0, 0));
    }
    // Indices past the vertices: no collision data, no kit cloth, no message from the cloth.
    Mesh* broken = MakeTestMesh({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 1)});
    // The temporary vector lives until the end of the full statement, so its data pointer is valid
    // for the length of this call.
    broken->SetNormals(std::vector<Vector3f>(3, Vector3f(0, 1, 0)).data(), 3);
    std::vector<std::uint16_t> indices = {0, 1, 2};
    SetTestSubMesh(*broken, 0, indices, kPrimitiveTriangles);
    // Damage the stored indices behind the mesh's back, as a flipped byte in a file would.
    auto& bytes = const_cast<dynamic_array<std::uint8_t>&>(broken->GetIndexBuffer());
    const std::uint16_t far = 40000;
    // Byte offset 2 is the second 16-bit index, so {0, 1, 2} becomes {0, 40000, 2} in a mesh of
    // three vertices.
    std::memcpy(bytes.data() + 2, &far, 2);
    // The first block has already recorded a CreateCloth, which would spoil the empty check below.
    m_Recording->ClearCalls();
    InteractiveCloth* cloth = MakeCloth(broken);
    EXPECT_EQ(cloth->GetKitCloth(), nullptr);
    EXPECT_TRUE(CallsNamed("CreateCloth").empty());
    // A link that names something else than a mesh makes nothing either.
    InteractiveCloth* other = MakeCloth(nullptr);
    // The instance ID belongs to a cloth component, so the link names an existing object of the
    // wrong type.
    other->SetMesh(PPtr<Mesh>(cloth->GetInstanceID()));
    EXPECT_EQ(other->GetKitCloth(), nullptr);
}

// Runs one table over all the setters, checking for each row the clamped value, the single message
// or its absence, and the last call the kit receives.
TEST_F(ClothTest, SettersClampWithTheirMessagesAndUpdateTheLiveCloth)
{
    InteractiveCloth* cloth = MakeCloth(MakeQuad(false, false));
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    struct Case
    {
        const char* name;
        std::function<void()> set;
        std::function<float()> get;
        // Compared exactly with the getter's result, which works because values such as 0.25 and
        // 0.5 have exact float forms.
        float stored;
        const char* message; // null: none
        // Written without the kit cloth's name, which is put in front when comparing. Only the
        // final call of a setter is checked, so it may make others before it.
        const char* lastCall;
    };
    const std::string kit = m_Recording->NameOf(cloth->GetKitCloth());
    // The rows depend on their order, because the cloth keeps its flags from row to row. Starting
    // at 32, bending adds 64 for 96, damping adds 256 for 352, a pressure clamped to 0 leaves 352,
    // and the collision response adds 512 for 864. A row that is moved or inserted shifts the
    // expected numbers after it.
    const Case cases[] = {
        {"bending below 0", [&] { cloth->SetBendingStiffness(-1); }, [&] { return cloth->GetBendingStiffness(); }, 0,
         "value must be greater than or equal to 0", "SetClothFlags(32)"},
        {"bending 0.5", [&] { cloth->SetBendingStiffness(0.5f); }, [&] { return cloth->GetBendingStiffness(); }, 0.5f,
         nullptr, "SetClothFlags(96)"},
        {"bending above 1", [&] { cloth->SetBendingStiffness(2); }, [&] { return cloth->GetBendingStiffness(); }, 1,
         "value must be smaller than or equal to 1", "SetClothFlags(96)"},
        {"stretching 0", [&] { cloth->SetStretchingStiffness(0); }, [&] { return cloth->GetStretchingStiffness(); }, 0,
         "value must be greater than 0", "SetClothParameter(1, 0)"},
        {"thickness 0", [&] { cloth->SetThickness(0); }, [&] { return cloth->GetThickness(); }, 0,
         "value must be greater than 0", "SetClothParameter(4, 0)"},
        {"damping 0.25", [&] { cloth->SetDamping(0.25f); }, [&] { return cloth->GetDamping(); }, 0.25f, nullptr,
         "SetClothFlags(352)"},
        {"friction above 1", [&] { cloth->SetFriction(3); }, [&] { return cloth->GetFriction(); }, 1,
         "value must be smaller than or equal to 1", "SetClothParameter(5, 1)"},
        {"pressure below 0", [&] { cloth->SetPressure(-2); }, [&] { return cloth->GetPressure(); }, 0,
         "value must be greater than or equal to 0", "SetClothFlags(352)"},
        {"collision response 2", [&] { cloth->SetCollisionResponse(2); }, [&] { return cloth->GetCollisionResponse(); },
         2, nullptr, "SetClothFlags(864)"},
        {"attachment tear factor 1", [&] { cloth->SetAttachmentTearFactor(1); },
         [&] { return cloth->GetAttachmentTearFactor(); }, 1, nullptr, "SetClothParameter(9, 2)"},
        {"attachment response -1", [&] { cloth->SetAttachmentResponse(-1); },
         [&] { return cloth->GetAttachmentResponse(); }, 0, "value must be greater than or equal to 0",
         "SetClothParameter(10, 0)"},
    };
    for (const Case& c : cases)
    {
        // The calls are cleared and the log capture is made anew for each row, so the counts and
        // the last call belong to this setter alone.
        m_Recording->ClearCalls();
        LogCapture log;
        c.set();
        EXPECT_EQ(c.get(), c.stored) << c.name;
        if (c.message != nullptr)
        {
            ASSERT_EQ(log.Count(), 1u) << c.name;
            EXPECT_TRUE(log.Contains(c.message)) << c.name;
        }
        else
            EXPECT_EQ(log.Count(), 0u) << c.name;
        // Asserted because back() on an empty vector is undefined.
        ASSERT_FALSE(m_Recording->calls.empty()) << c.name;
        EXPECT_EQ(m_Recording->calls.back(), kit + "." + c.lastCall) << c.name;
    }
}

// NaN or infinite settings from a script are refused with an error: the setting and the kit cloth
// stay as they were (a NaN density made the cloth again, and the kit refused to).
TEST_F(ClothTest, NonFiniteScriptValuesAreRefusedAndTheClothKept)
{
    InteractiveCloth* cloth = MakeCloth(MakeQuad(false, false));
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    using Setter = void (InteractiveCloth::*)(float);
    using Getter = float (InteractiveCloth::*)() const;
    // Both member pointer types name InteractiveCloth. The entries taken from the base Cloth fit
    // as well, since a pointer to a base member converts implicitly to one of the derived class.
    const struct
    {
        const char* name;
        Setter set;
        Getter get;
    } floats[] = {
        {"bending", &Cloth::SetBendingStiffness, &Cloth::GetBendingStiffness},
        {"stretching", &Cloth::SetStretchingStiffness, &Cloth::GetStretchingStiffness},
        {"damping", &Cloth::SetDamping, &Cloth::GetDamping},
        {"thickness", &Cloth::SetThickness, &Cloth::GetThickness},
        {"friction", &InteractiveCloth::SetFriction, &InteractiveCloth::GetFriction},
        {"density", &InteractiveCloth::SetDensity, &InteractiveCloth::GetDensity},
        {"pressure", &InteractiveCloth::SetPressure, &InteractiveCloth::GetPressure},
        {"collision response", &InteractiveCloth::SetCollisionResponse, &InteractiveCloth::GetCollisionResponse},
        {"tear factor", &InteractiveCloth::SetTearFactor, &InteractiveCloth::GetTearFactor},
        {"attachment tear factor", &InteractiveCloth::SetAttachmentTearFactor,
         &InteractiveCloth::GetAttachmentTearFactor},
        {"attachment response", &InteractiveCloth::SetAttachmentResponse, &InteractiveCloth::GetAttachmentResponse},
    };
    // Kept to compare addresses after each refused value: a cloth that was made again would be a
    // different kit object.
    const PhysicsCloth* kitCloth = cloth->GetKitCloth();
    const float nan = std::nanf("");
    for (const auto& row : floats)
    {
        for (const float bad : {nan, INFINITY, -INFINITY})
        {
            SCOPED_TRACE(std::string(row.name) + " " + std::to_string(bad));
            // Read afresh for each value, because each setting has its own default and the table
            // does not repeat them.
            const float before = (cloth->*row.get)();
            m_Recording->ClearCalls();
            LogCapture log;
            (cloth->*row.set)(bad);
            EXPECT_EQ((cloth->*row.get)(), before);
            EXPECT_EQ(log.CountContaining("value must be a finite number"), 1);
            // Not a single call may reach the kit, so a refusal has to come before any update is
            // sent.
            EXPECT_TRUE(m_Recording->calls.empty());
            EXPECT_EQ(cloth->GetKitCloth(), kitCloth);
        }
    }
    // Valid vectors go in first, so that the refused ones have something to leave untouched. One
    // bad component refuses the whole vector: (nan, 0, 0) must not turn (1, 2, 3) into (1, 0, 0).
    cloth->SetExternalAcceleration(Vector3f(1, 2, 3));
    cloth->SetRandomAcceleration(Vector3f(0, 0, 0));
    LogCapture log;
    cloth->SetExternalAcceleration(Vector3f(nan, 0, 0));
    cloth->SetRandomAcceleration(Vector3f(0, -INFINITY, 0));
    EXPECT_EQ(log.CountContaining("value must be a finite number"), 2);
    EXPECT_EQ(cloth->GetExternalAcceleration(), Vector3f(1, 2, 3));
    EXPECT_EQ(cloth->GetRandomAcceleration(), Vector3f(0, 0, 0));
}

// Distinguishes changes the live cloth can take as a parameter from those that need a new one.
// Turning tearing on needs larger buffers and another density needs a new creation, while one tear
// factor in place of another does not.
TEST_F(ClothTest, TearFactorAndDensityRecreateOnlyWhenTheKitCannotFollow)
{
    InteractiveCloth* cloth = MakeCloth(MakeQuad(false, false));
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    m_Recording->ClearCalls();
    // The cloth was created with density 1, so this sets the value it already has and must not
    // make it again.
    cloth->SetDensity(1.0f);
    EXPECT_TRUE(CallsNamed("CreateCloth").empty());
    cloth->SetTearFactor(1.0f); // off to on: made again with room to tear
    ASSERT_EQ(CallsNamed("CreateCloth").size(), 1u);
    EXPECT_NE(LastCall("CreateCloth").find("flags=0x1020"), std::string::npos);
    // Making the cloth again gives back both old kit objects, the cloth and its cooked mesh, once
    // each.
    EXPECT_EQ(CallsNamed("ReleaseCloth").size(), 1u);
    EXPECT_EQ(CallsNamed("ReleaseClothMesh").size(), 1u);
    m_Recording->ClearCalls();
    // Tearing is on already, so the buffers have the room and just the parameter changes, sent as
    // 2 + 1 = 3.
    cloth->SetTearFactor(2.0f);
    EXPECT_TRUE(CallsNamed("CreateCloth").empty());
    EXPECT_EQ(LastCall("SetClothParameter"), m_Recording->NameOf(cloth->GetKitCloth()) + ".SetClothParameter(7, 3)");
    // Density has no live update: the calls since the last clear hold exactly one new CreateCloth.
    cloth->SetDensity(2.0f);
    EXPECT_EQ(CallsNamed("CreateCloth").size(), 1u);
    EXPECT_NE(LastCall("CreateCloth").find("density=2"), std::string::npos);
    m_Recording->ClearCalls();
    cloth->SetMesh(cloth->GetMesh()); // the current mesh: nothing
    EXPECT_TRUE(m_Recording->calls.empty());
}

// Once the cloth has torn, the pressure bit is taken off and stays off, while the setting itself
// can still be changed and read.
TEST_F(ClothTest, PressureOfATornClothStaysOff)
{
    // The tear factor gives the buffers room for 8 vertices, so the count of 6 reported below
    // stays inside them.
    InteractiveCloth* cloth = MakeCloth(MakeQuad(false, false), Vector3f(0, 0, 0), 1.0f);
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    cloth->SetPressure(1.0f);
    EXPECT_NE(m_Recording->GetClothFlags(cloth->GetKitCloth()) & kPhysicsClothPressure, 0u);
    // The kit reports two vertices more than were simulated: the cloth tore.
    cloth->SetReportedVertexCount(cloth->GetSimulatedVertexCount() + 2);
    // The tear is noticed in FixedUpdate, by comparing the reported count with the simulated one.
    // Writing the count alone changes no flag.
    cloth->FixedUpdate();
    EXPECT_TRUE(cloth->IsTorn());
    EXPECT_EQ(m_Recording->GetClothFlags(cloth->GetKitCloth()) & kPhysicsClothPressure, 0u);
    cloth->SetPressure(2.0f);
    EXPECT_EQ(cloth->GetPressure(), 2.0f);
    EXPECT_EQ(m_Recording->GetClothFlags(cloth->GetKitCloth()) & kPhysicsClothPressure, 0u);
}

// Pausing is counted, and the cloth runs only while the count is 0. Disabling adds one to that
// count and enabling takes it off again, and the renderer's visibility uses the same count.
TEST_F(ClothTest, DisablingPausesAndEnablingWakesTheCloth)
{
    InteractiveCloth* cloth = MakeCloth(MakeQuad(false, false));
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    const std::string kit = m_Recording->NameOf(cloth->GetKitCloth());
    m_Recording->ClearCalls();
    cloth->SetEnabled(false);
    EXPECT_TRUE(cloth->IsPaused());
    EXPECT_TRUE(m_Recording->HasCall(kit + ".ClothPutToSleep()"));
    // The mask 0x6 covers two bits, and comparing with 0x6 demands both rather than either.
    EXPECT_EQ(m_Recording->GetClothFlags(cloth->GetKitCloth()) & 0x6u, 0x6u) << "static and without collision";
    cloth->SetEnabled(false); // unchanged: nothing
    // The repeated call must not count twice, or the single SetEnabled(true) below would leave the
    // cloth paused.
    EXPECT_EQ(cloth->GetPauseCount(), 1);
    cloth->SetEnabled(true);
    EXPECT_FALSE(cloth->IsPaused());
    EXPECT_TRUE(m_Recording->HasCall(kit + ".ClothWakeUp(0.4)"));
    EXPECT_EQ(m_Recording->GetClothFlags(cloth->GetKitCloth()) & 0x6u, 0u);
    // A renderer out of sight pauses too, and only its own count.
    cloth->AdjustPauseCount(true);
    EXPECT_TRUE(cloth->IsPaused());
    cloth->AdjustPauseCount(false);
    EXPECT_FALSE(cloth->IsPaused());
}

// All cloths draw from one static generator, so two cloths with equal settings get different
// values, and a level load puts the generator back to its seed so that a run can be repeated.
TEST_F(ClothTest, RandomAccelerationDiffersBetweenClothsAndStartsOverAfterALevelLoad)
{
    InteractiveCloth* first = MakeCloth(MakeQuad(false, false));
    InteractiveCloth* second = MakeCloth(MakeQuad(false, false));
    first->SetRandomAcceleration(Vector3f(1, 0, 0));
    second->SetRandomAcceleration(Vector3f(1, 0, 0));
    // Reset before the first step, so that the first cloth takes the first draw after seeding.
    // That makes its value comparable with the one taken after the second reset.
    GetGlobalCallbacks()[kAfterLevelLoadedCallbacks].Invoke();
    first->FixedUpdate();
    second->FixedUpdate();
    const Vector3f a = m_Recording->GetClothExternalAcceleration(first->GetKitCloth());
    const Vector3f b = m_Recording->GetClothExternalAcceleration(second->GetKitCloth());
    EXPECT_NE(a.x, b.x);
    // The setting is an amplitude: a component of 1 gives values from -1 to 1, and a component of
    // 0 gives exactly 0.
    EXPECT_LE(std::fabs(a.x), 1.0f);
    EXPECT_EQ(a.y, 0.0f);
    GetGlobalCallbacks()[kAfterLevelLoadedCallbacks].Invoke();
    // Just the first cloth steps here, so it takes the same draw as before and the values can be
    // compared exactly.
    first->FixedUpdate();
    EXPECT_EQ(m_Recording->GetClothExternalAcceleration(first->GetKitCloth()), a);
    // The generator itself: the first draw of the seeded state, low 23 bits, gives z.
    Cloth::ResetRandom();
    // Repeats the seeding by hand: each word is the one before times 1812433253 plus 1, wrapping
    // at 32 bits as unsigned arithmetic does. The words y and z are needed only to reach w.
    std::uint32_t x = 1, y = x * 1812433253u + 1u, z = y * 1812433253u + 1u, w = z * 1812433253u + 1u;
    // With x = 1 this gives t = 1 ^ 2048 = 2049. Below, t >> 8 is 8 and 2049 ^ 8 is 2057, which is
    // mixed into w ^ (w >> 19).
    const std::uint32_t t = x ^ (x << 11);
    w = w ^ (w >> 19) ^ t ^ (t >> 8);
    // The 23 bits kept fit a float exactly, and dividing by their largest value gives f from 0 to
    // 1 with both ends included. So 1 - 2f runs from 1 down to -1, and the amplitude 2 stretches
    // that to 2 down to -2.
    const float f = float(w & 0x7FFFFFu) / 8388607.0f;
    EXPECT_EQ(Cloth::RandomVector(Vector3f(0, 0, 2)).z, 2.0f * (1.0f - 2.0f * f));
}

// Attachments can be stored before the kit cloth exists, in which case SetMesh applies them, or be
// made on a live cloth. In both cases a collider on an inactive object is passed over without a
// kit call.
TEST_F(ClothTest, AttachmentsPinToLiveShapesAndSkipWhatIsNotThere)
{
    Morvo::GameObject* holder = Make("Holder", Vector3f(0, 0, 0), {"BoxCollider"});
    Morvo::GameObject* inactive = Make("Inactive", Vector3f(0, 0, 0), {"BoxCollider"});
    inactive->SetActive(false);
    Morvo::GameObject* gameObject = nullptr;
    // No mesh yet, so the three entries below are in the list when the kit cloth is made.
    InteractiveCloth* cloth = MakeCloth(nullptr, Vector3f(0, 0, 0), 0.0f, &gameObject);
    cloth->GetAttachedColliders().push_back({PPtr<Collider>(Get<Collider>(holder)), true, false});
    cloth->GetAttachedColliders().push_back({PPtr<Collider>(Get<Collider>(inactive)), false, true});
    cloth->GetAttachedColliders().push_back({PPtr<Collider>(holder->GetInstanceID()), false, true}); // not a collider
    m_Recording->ClearCalls();
    cloth->SetMesh(PPtr<Mesh>(MakeQuad(false, false)));
    const std::vector<std::string> attached = CallsNamed("AttachClothToShape");
    // One of the three entries survives. The ASSERT also guards the read of element 0 that
    // follows.
    ASSERT_EQ(attached.size(), 1u);
    // The two booleans reach the kit as bits: the first is worth 1 and the second 2, so {true,
    // false} prints as 1 and the later (true, true) as 3.
    EXPECT_NE(attached[0].find(", 1)"), std::string::npos) << attached[0];
    cloth->AttachToCollider(Get<Collider>(inactive), true, false);
    // Still 1, counted since the last clear, so the direct call for the inactive collider added
    // nothing.
    EXPECT_EQ(CallsNamed("AttachClothToShape").size(), 1u);
    cloth->AttachToCollider(Get<Collider>(holder), true, true);
    EXPECT_NE(LastCall("AttachClothToShape").find(", 3)"), std::string::npos);
    cloth->DetachFromCollider(Get<Collider>(holder));
    EXPECT_EQ(CallsNamed("DetachClothFromShape").size(), 1u);
    // The component takes the force first and the position second, while the kit call takes them
    // the other way round. The unequal vectors here would show a swap.
    cloth->AddForceAtPosition(Vector3f(0, 1, 0), Vector3f(0.5f, 0, 0.5f), 0.25f, kPhysicsImpulse);
    EXPECT_EQ(LastCall("AddForceAtClothPosition"), m_Recording->NameOf(cloth->GetKitCloth()) +
                                                       ".AddForceAtClothPosition((0.5, 0, 0.5), (0, 1, 0), 0.25, 1)");
}

// The kit cloth lives only while the object is active: deactivating releases it and empties the
// particle count, and activating again makes a new one without another SetMesh.
TEST_F(ClothTest, DeactivationAndDestructionReleaseTheKitCloth)
{
    Morvo::GameObject* gameObject = nullptr;
    InteractiveCloth* cloth = MakeCloth(MakeQuad(false, false), Vector3f(0, 0, 0), 0.0f, &gameObject);
    PhysicsCloth* kitCloth = cloth->GetKitCloth();
    ASSERT_NE(kitCloth, nullptr);
    gameObject->SetActive(false);
    EXPECT_TRUE(m_Recording->IsReleased(kitCloth));
    EXPECT_EQ(cloth->GetKitCloth(), nullptr);
    EXPECT_EQ(cloth->GetSimulatedVertexCount(), 0u);
    gameObject->SetActive(true);
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    // Taken again because reactivation made a new kit cloth, and the old pointer already counts as
    // released.
    kitCloth = cloth->GetKitCloth();
    // This deletes the component too, so afterwards only the recording may be asked, with the
    // pointer serving as a key.
    DestroyObjectImmediate(gameObject);
    EXPECT_TRUE(m_Recording->IsReleased(kitCloth));
}

TEST_F(ClothTest, StoredClothsRoundTripAndDamagedValuesAreMended)
{
    InteractiveCloth* cloth = MakeCloth(nullptr);
    cloth->SetBendingStiffness(0.5f);
    cloth->SetExternalAcceleration(Vector3f(1, 2, 3));
    // The entry makes the round trip cover the attachment list, and it is the one entry whose
    // count is damaged further down.
    cloth->GetAttachedColliders().push_back({PPtr<Collider>(77), true, false});
    ExpectRoundTripsInEveryReader(*cloth);

    // Values that are not numbers take the defaults after loading.
    InteractiveCloth* copy = MakeCloth(nullptr);
    const float nan = std::nanf("");
    copy->SetExternalAcceleration(Vector3f(nan, 0, 0));
    copy->CheckConsistency();
    EXPECT_EQ(copy->GetExternalAcceleration(), Vector3f(0, 0, 0));

    // A lying attachment count fails the read instead of allocating.
    // The count sits where a cloth without attachments ends.
    InteractiveCloth* bare = MakeCloth(nullptr);
    ByteArray bareBytes;
    WriteObjectToMemory(bareBytes, *bare, 0);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *cloth, 0);
    const std::uint32_t one = 1, huge = 0x7FFFFFF0u;
    // Both objects write the same fixed-size fields before the list. The bare cloth ends with its
    // four-byte count of 0, so those last four bytes mark the offset at which the other cloth
    // holds its count of 1.
    const std::size_t countAt = bareBytes.size() - 4;
    // Checks that offset before anything is overwritten. If another field is ever stored after the
    // list, the test stops here instead of damaging the wrong bytes.
    ASSERT_EQ(std::memcmp(bytes.data() + countAt, &one, 4), 0);
    std::memcpy(bytes.data() + countAt, &huge, 4);
    MemoryStreamReader reader(bytes);
    StreamedBinaryRead<false> transfer(0);
    transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
    InteractiveCloth* damaged = MakeCloth(nullptr);
    damaged->VirtualRedirectTransfer(transfer);
    EXPECT_TRUE(transfer.GetCachedReader().HasFailed());
    // The data holds a single entry, so a reader that believed the count would show up here with a
    // far larger list.
    EXPECT_LE(damaged->GetAttachedColliders().size(), 1u);
}
} // namespace

namespace
{
// A flat sheet of (cells + 1)^2 vertices in the xz plane, centred on the origin, with normals up.
Mesh* MakeSheet(int cells, float size)
{
    std::vector<Vector3f> positions;
    std::vector<std::uint16_t> indices;
    const int side = cells + 1;
    // Vertices go row by row along x, so vertex (x, z) has index z * side + x. With 8 cells, side
    // is 9, there are 81 vertices, the centre is 4 * 9 + 4 = 40 and the last corner is 80. With 4
    // cells there are 25 and the centre is 12. At least one cell is needed, as the coordinates
    // divide by the number of cells.
    for (int z = 0; z < side; ++z)
        for (int x = 0; x < side; ++x)
            positions.push_back(Vector3f(size * (float(x) / cells - 0.5f), 0.0f, size * (float(z) / cells - 0.5f)));
    for (int z = 0; z < cells; ++z)
        for (int x = 0; x < cells; ++x)
        {
            // The corners of one cell: a and b on the near row, c and d on the next. The first
            // cell of an 8-cell sheet has 0, 1, 9 and 10, which gives the triangles 0, 9, 1 and 1,
            // 9, 10. The 16-bit indices limit a sheet to 255 cells a side, which is 256 * 256
            // vertices.
            const std::uint16_t a = std::uint16_t(z * side + x), b = std::uint16_t(a + 1), c = std::uint16_t(a + side),
                                d = std::uint16_t(c + 1);
            for (std::uint16_t i : {a, c, b, b, c, d})
                indices.push_back(i);
        }
    Mesh* mesh = MakeTestMesh(positions);
    std::vector<Vector3f> normals(positions.size(), Vector3f(0, 1, 0));
    mesh->SetNormals(normals.data(), std::uint32_t(normals.size()));
    SetTestSubMesh(*mesh, 0, indices, kPrimitiveTriangles);
    return mesh;
}

// Fixture for cloths in a world that really steps. The tests read particle positions with generous
// bounds, because the exact path depends on the solver.
class BulletClothTest : public PhysicsWorldTest
{
protected:
    // The thickness is set before the mesh, so the cloth is created with it. The sheet's vertices
    // are 2 / 8 = 0.25 apart, five times the thickness of 0.05.
    InteractiveCloth* MakeBulletCloth(const Vector3f& position)
    {
        Morvo::GameObject* gameObject = Make("Cloth", position, {});
        auto* cloth = static_cast<InteractiveCloth*>(
            Morvo::AddComponentUnchecked(*gameObject, ClassID::InteractiveCloth, nullptr, nullptr));
        cloth->SetThickness(0.05f);
        cloth->SetMesh(PPtr<Mesh>(MakeSheet(8, 2.0f)));
        return cloth;
    }

    // Looks only at the live particles, since the array can be longer than that in a tearable
    // cloth. A cloth without particles gives 1e9, which would pass a lower bound, so the kit cloth
    // has to be checked first.
    static float LowestY(const Cloth& cloth)
    {
        float y = 1e9f;
        for (std::uint32_t i = 0; i < cloth.GetSimulatedVertexCount(); ++i)
            y = std::min(y, cloth.GetSimulationPositions()[i].y);
        return y;
    }
};

TEST_F(BulletClothTest, AClothFallsOntoAColliderAndRestsThere)
{
    // The box is 1 high and centred at -0.5, so its top lies at y = 0 and the heights below can be
    // read as distances from the floor.
    Morvo::GameObject* floor = Make("Floor", Vector3f(0, -0.5f, 0), {"BoxCollider"});
    Get<BoxCollider>(floor)->SetSize(Vector3f(20, 1, 20));
    InteractiveCloth* cloth = MakeBulletCloth(Vector3f(0, 2, 0));
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    EXPECT_EQ(cloth->GetSimulatedVertexCount(), 81u);
    Step(20);
    EXPECT_LT(cloth->GetSimulationPositions()[40].y, 1.8f) << "falls under gravity";
    Step(100);
    // No particle may sink further into the floor than the cloth's thickness of 0.05, while the
    // centre particle, 40, has to be near it.
    EXPECT_GT(LowestY(*cloth), -0.05f);
    EXPECT_LT(cloth->GetSimulationPositions()[40].y, 0.2f);
}

TEST_F(BulletClothTest, AVertexAttachedToAColliderStaysPut)
{
    // A small box around the sheet's corner vertex 0, at (-1, 3, -1) once the cloth is placed.
    Morvo::GameObject* holder = Make("Holder", Vector3f(-1, 3, -1), {"BoxCollider"});
    // The box reaches from -1.1 to -0.9 in x and z, and the neighbouring vertices lie at -0.75, so
    // only the corner vertex is caught.
    Get<BoxCollider>(holder)->SetSize(Vector3f(0.2f, 0.2f, 0.2f));
    InteractiveCloth* cloth = MakeBulletCloth(Vector3f(0, 3, 0));
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    cloth->AttachToCollider(Get<Collider>(holder), false, false);
    Step(60);
    const Vector3f corner = cloth->GetSimulationPositions()[0];
    EXPECT_NEAR(corner.x, -1.0f, 1e-3f);
    EXPECT_NEAR(corner.y, 3.0f, 1e-3f);
    EXPECT_NEAR(corner.z, -1.0f, 1e-3f);
    // Vertex 80 is the opposite corner, which started at height 3 as well. Its drop shows that the
    // sheet was simulated and not merely frozen.
    EXPECT_LT(cloth->GetSimulationPositions()[80].y, 1.5f) << "the far corner hangs";
}

} // namespace

// ---- the renderer ----

#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Physics/ClothRenderer.h"

namespace
{
// Adds a recording graphics device to the cloth fixture, so that buffer contents and updates can
// be read back after drawing.
class ClothRendererTest : public ClothTest
{
protected:
    void SetUp() override
    {
        ClothTest::SetUp();
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        // The renderer's buffer goes through the device it came from.
        if (gameObject != nullptr)
            DestroyObjectImmediate(gameObject);
        // The global device points at a member of this fixture, so it has to be cleared before the
        // fixture is destroyed, and after the object whose buffer needs it.
        SetGfxDevice(nullptr);
        ClothTest::TearDown();
    }

    // Puts the renderer on the cloth's own game object, after the cloth has its mesh. The object
    // is remembered in gameObject, which TearDown destroys.
    ClothRenderer* MakeDrawnCloth()
    {
        cloth = MakeCloth(MakeQuad(false, false), Vector3f(0, 1, 0), 0.0f, &gameObject);
        return static_cast<ClothRenderer*>(Morvo::AddComponentUnchecked(*gameObject, ClassID::ClothRenderer, nullptr, nullptr));
    }

    // Counts over the whole life of the device, so the tests compare running totals and not the
    // updates of a single Render.
    int VertexUpdates() const
    {
        int count = 0;
        for (const std::string& name : device.CallNames())
            count += name == "VBO::UpdateVertexData" ? 1 : 0;
        return count;
    }

    // Binds each shader channel to the source channel of the same number.
    static ChannelBinding Channels(std::initializer_list<int> shaderChannels)
    {
        ChannelBinding channels;
        for (int channel : shaderChannels)
            channels.Bind(channel, channel);
        return channels;
    }

    RecordingGfxDevice device;
    // Stays null until MakeDrawnCloth is called, and TearDown then has nothing to destroy.
    Morvo::GameObject* gameObject = nullptr;
    InteractiveCloth* cloth = nullptr;
};

TEST_F(ClothRendererTest, ChannelsTheClothLacksAreReportedMissingAndColoursAreWhite)
{
    ClothRenderer* renderer = MakeDrawnCloth();
    ASSERT_NE(renderer->GetVBO(), nullptr);
    const std::uint32_t requested = ClothRenderer::kClothPosition | ClothRenderer::kClothColor | ClothRenderer::kClothUV0 |
                                    ClothRenderer::kClothUV1;
    // The return value is the set of requested channels that could not be filled. The quad has
    // only its first uv set, so the second comes back and is left out of the buffer's channels as
    // well.
    EXPECT_EQ(renderer->FillVertexBuffer(requested), std::uint32_t(ClothRenderer::kClothUV1));
    EXPECT_EQ(renderer->GetBufferChannels(), requested & ~ClothRenderer::kClothUV1);
    // The quad has no colours, yet the channel does not count as missing: white ones are made, one
    // for each current position.
    ASSERT_EQ(cloth->GetColors().size(), cloth->GetCurrentPositions().size());
    EXPECT_EQ(cloth->GetColors()[0].GetUInt32(), 0xFFFFFFFFu);
    // Position, colour and uv0 interleaved: 12 + 4 + 8 bytes a vertex, the first vertex in world space.
    auto* vbo = static_cast<RecordingVBO*>(renderer->GetVBO());
    ASSERT_EQ(vbo->GetCopyVertexCount(), 4u);
    EXPECT_EQ(vbo->GetCopyStream(0).stride, 24);
    float first[3];
    std::memcpy(first, vbo->GetCopy(), 12);
    EXPECT_EQ(Vector3f(first[0], first[1], first[2]), Vector3f(0, 1, 0));
    EXPECT_EQ(vbo->GetIndexCopy(), (std::vector<UInt16>{0, 2, 1, 1, 2, 3}));
}

// A non-zero reported vertex count is the sign of new data. Filling the buffer sets it to 0, and a
// Render that finds 0 keeps the old contents unless it needs a channel they lack.
TEST_F(ClothRendererTest, DrawsFromTheOldBufferUntilTheKitHasNewVertices)
{
    ClothRenderer* renderer = MakeDrawnCloth();
    const ChannelBinding channels = Channels({kShaderChannelVertex, kShaderChannelNormal});
    renderer->Render(0, channels);
    EXPECT_EQ(VertexUpdates(), 1);
    EXPECT_EQ(cloth->GetReportedVertexCount(), 0u) << "the data counts as consumed";
    // The bounds are in world space: the unit quad lifted to y = 1, with no height of its own.
    EXPECT_EQ(renderer->GetBoundsMin(), Vector3f(0, 1, 0));
    EXPECT_EQ(renderer->GetBoundsMax(), Vector3f(1, 1, 1));
    renderer->Render(0, channels);
    EXPECT_EQ(VertexUpdates(), 1);
    cloth->SetReportedVertexCount(4); // the kit stepped
    renderer->Render(0, channels);
    EXPECT_EQ(VertexUpdates(), 2);
    // A channel the buffer lacks refills it even without new data.
    renderer->Render(0, Channels({kShaderChannelVertex, kShaderChannelTexCoord0}));
    EXPECT_EQ(VertexUpdates(), 3);
}

// The renderer remembers whether it has paused the cloth, so repeated notices add one pause at
// most and becoming visible takes off just that one.
TEST_F(ClothRendererTest, InvisibilityPausesTheClothOnceUntilItIsSeenAgain)
{
    ClothRenderer* renderer = MakeDrawnCloth();
    renderer->OnBecameInvisible();
    renderer->OnBecameInvisible();
    EXPECT_EQ(cloth->GetPauseCount(), 1);
    EXPECT_TRUE(cloth->IsPaused());
    renderer->SetPauseWhenNotVisible(false);
    EXPECT_TRUE(cloth->IsPaused()) << "only becoming visible resumes";
    renderer->OnBecameVisible();
    EXPECT_EQ(cloth->GetPauseCount(), 0);
    EXPECT_FALSE(cloth->IsPaused());
    renderer->OnBecameInvisible(); // no longer pausing
    EXPECT_EQ(cloth->GetPauseCount(), 0);
    ExpectRoundTripsInEveryReader(*renderer);
}
} // namespace

namespace
{
// Uses the plain cloth fixture, which sets no graphics device, so the renderer gets no buffer and
// Render must leave the cloth's new data unread.
TEST_F(ClothTest, ARendererWithoutAGraphicsDeviceDrawsNothing)
{
    Morvo::GameObject* gameObject = nullptr;
    InteractiveCloth* cloth = MakeCloth(MakeQuad(false, false), Vector3f(0, 0, 0), 0.0f, &gameObject);
    auto* renderer =
        static_cast<ClothRenderer*>(Morvo::AddComponentUnchecked(*gameObject, ClassID::ClothRenderer, nullptr, nullptr));
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->GetVBO(), nullptr);
    renderer->Render(0);
    EXPECT_EQ(cloth->GetReportedVertexCount(), 4u) << "nothing read";
    DestroyObjectImmediate(gameObject);
}
} // namespace

// ---- skinned cloth ----

#include "Runtime/Meshes/Renderers/SkinnedMeshRenderer.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/SkinnedCloth.h"

namespace
{
// Fixture for cloths that drive a skinned renderer, still on the recording kit.
class SkinnedClothTest : public ClothTest
{
protected:
    void SetUp() override
    {
        // MakeSkinned adds the renderer by class ID and casts the result to SkinnedMeshRenderer,
        // which holds only once this implementation is registered under that ID.
        SetClassImplementation(ClassID::SkinnedMeshRenderer,
                               {static_cast<int>(sizeof(SkinnedMeshRenderer)), &ProduceSkinnedMeshRenderer,
                                &SkinnedMeshRenderer::InitializeClass, nullptr, &SkinnedMeshRenderer::CleanupClass});
        ClothTest::SetUp();
    }

    // A skinned quad with split corners: six mesh vertices welded into four particles.
    SkinnedCloth* MakeSkinned(const Vector3f& position = Vector3f(0, 0, 0))
    {
        gameObject = Make("Skinned", position, {});
        renderer = static_cast<SkinnedMeshRenderer*>(
            Morvo::AddComponentUnchecked(*gameObject, ClassID::SkinnedMeshRenderer, nullptr, nullptr));
        // The mesh comes before the cloth component, which builds its particles from the
        // renderer's mesh as it is added. The uv seam keeps the remap, so the tests cover the way
        // from 6 vertices to 4 particles and back.
        renderer->SetSharedMesh(PPtr<Mesh>(MakeQuad(true, true)));
        return static_cast<SkinnedCloth*>(Morvo::AddComponentUnchecked(*gameObject, ClassID::SkinnedCloth, nullptr, nullptr));
    }

    Morvo::GameObject* gameObject = nullptr;
    SkinnedMeshRenderer* renderer = nullptr;
};

TEST_F(SkinnedClothTest, ParticlesGetDefaultCoefficientsAndAWrongCountIsRefused)
{
    SkinnedCloth* cloth = MakeSkinned();
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    EXPECT_NE(cloth->GetKitScene(), PhysicsKitHost::GetMainScene()) << "a cloth scene";
    EXPECT_NE(LastCall("CreateCloth").find("flags=0x24"), std::string::npos) << "no collision, with gravity";
    EXPECT_EQ(renderer->GetCloth(), cloth);
    ASSERT_EQ(cloth->GetCoefficients().size(), 4u);
    const ClothConstrainCoefficients& c = cloth->GetCoefficients()[3];
    EXPECT_EQ(c.maxDistance, 0.05f);
    EXPECT_EQ(c.maxDistanceBias, 0.0f);
    EXPECT_EQ(c.collisionSphereRadius, 0.5f);
    EXPECT_EQ(c.collisionSphereDistance, 0.0f);

    // Six is the mesh's vertex count, the likely mistake for a caller: coefficients belong to the
    // 4 welded particles.
    std::vector<ClothConstrainCoefficients> six(6);
    LogCapture log;
    EXPECT_FALSE(cloth->SetCoefficientsChecked(six.data(), six.size()));
    EXPECT_TRUE(log.Contains("Number of coefficients must match number of vertices!"));
    std::vector<ClothConstrainCoefficients> four(4);
    four[1].maxDistance = 2.0f;
    EXPECT_TRUE(cloth->SetCoefficientsChecked(four.data(), four.size()));
    EXPECT_EQ(cloth->GetCoefficients()[1].maxDistance, 2.0f);
    ExpectRoundTripsInEveryReader(*cloth);
}

// The fade is moved on by StepFrame and not by a clock: 1 s of a 2 s fade leaves 0.5. The cloth
// stays enabled and linked to the renderer until the fade reaches 0, whereas fading in enables and
// links it at once.
TEST_F(SkinnedClothTest, FadingOutOverTwoSecondsHalvesAfterOneAndThenDisables)
{
    SkinnedCloth* cloth = MakeSkinned();
    cloth->StepFrame(0.1f); // the fade-in of a new cloth
    EXPECT_EQ(cloth->GetCurrentFade(), 1.0f);
    cloth->SetEnabledFading(false, 2.0f);
    cloth->StepFrame(1.0f);
    EXPECT_FLOAT_EQ(cloth->GetCurrentFade(), 0.5f);
    EXPECT_TRUE(cloth->GetEnabled());
    cloth->StepFrame(1.0f);
    EXPECT_EQ(cloth->GetCurrentFade(), 0.0f);
    EXPECT_FALSE(cloth->GetEnabled());
    EXPECT_EQ(renderer->GetCloth(), nullptr);
    cloth->SetEnabledFading(true, 0.5f);
    EXPECT_TRUE(cloth->GetEnabled());
    EXPECT_EQ(renderer->GetCloth(), cloth);
}

TEST_F(SkinnedClothTest, ARootMovingSteadilyFeelsOnlyTheDrag)
{
    SkinnedCloth* cloth = MakeSkinned();
    Transform* root = TransformOf(gameObject);
    const std::string kit = m_Recording->NameOf(cloth->GetKitCloth());
    cloth->StepFrame(0.5f);
    EXPECT_EQ(m_Recording->GetClothExternalAcceleration(cloth->GetKitCloth()), Vector3f(0, 0, 0)) << "standing still";
    // 2 m/s along x: d = -2, drag d |d| 0.5 = -2; the first frame also feels the start (-(0 - d) / dt).
    root->SetPosition(Vector3f(1, 0, 0));
    cloth->StepFrame(0.5f);
    EXPECT_EQ(m_Recording->GetClothExternalAcceleration(cloth->GetKitCloth()), Vector3f(-2 - 4, 0, 0));
    // Again 1 m in 0.5 s, so d stays at -2. Its change is 0, the start term of -4 goes away and
    // the drag of -2 is left.
    root->SetPosition(Vector3f(2, 0, 0));
    cloth->StepFrame(0.5f);
    EXPECT_EQ(m_Recording->GetClothExternalAcceleration(cloth->GetKitCloth()), Vector3f(-2, 0, 0));
}

TEST_F(SkinnedClothTest, SkinnedVerticesReachTheKitAndComeBackThroughTheRemap)
{
    SkinnedCloth* cloth = MakeSkinned();
    // Given in the mesh's order, where 4 repeats 1 and 5 repeats 2. The height of 5 sets the
    // skinned positions apart from the mesh's own, which lie at 0.
    std::vector<Vector3f> skinned = {Vector3f(0, 5, 0), Vector3f(1, 5, 0), Vector3f(0, 5, 1),
                                     Vector3f(1, 5, 1), Vector3f(1, 5, 0), Vector3f(0, 5, 1)};
    auto* bytes = reinterpret_cast<std::uint8_t*>(skinned.data());
    m_Recording->ClearCalls();
    // The stride of 12 is three packed floats. The cloth keeps the pointer and WriteBack writes
    // through it, so the vector must not be resized or destroyed in between.
    cloth->SetSkinnedVertices(bytes, nullptr, nullptr, 12);
    const std::string kit = m_Recording->NameOf(cloth->GetKitCloth());
    EXPECT_TRUE(m_Recording->HasCall(kit + ".SetClothPositions(ptr, 4)")) << "the particles start on the skin";
    EXPECT_TRUE(m_Recording->HasCall(kit + ".SetClothConstraintPositions(ptr, 4)"));
    m_Recording->ClearCalls();
    cloth->SetSkinnedVertices(bytes, nullptr, nullptr, 12);
    // Only the first hand-over places the particles. Doing so each time would undo the simulation,
    // so later ones move just the constraint positions.
    EXPECT_FALSE(m_Recording->HasCall(kit + ".SetClothPositions(ptr, 4)"));
    // The step moved particle 1 (the kit writes the simulation array); both mesh copies get it.
    const_cast<Vector3f&>(cloth->GetSimulationPositions()[1]) = Vector3f(1, 4, 0);
    cloth->WriteBack();
    EXPECT_EQ(skinned[1], Vector3f(1, 4, 0));
    EXPECT_EQ(skinned[4], Vector3f(1, 4, 0));
    EXPECT_EQ(skinned[0], Vector3f(0, 5, 0));
    // Without a new hand-over the output is not written again.
    const_cast<Vector3f&>(cloth->GetSimulationPositions()[1]) = Vector3f(1, 3, 0);
    cloth->WriteBack();
    EXPECT_EQ(skinned[1], Vector3f(1, 4, 0));

    // The cloth step simulates the cloth scene and writes back.
    m_Recording->ClearCalls();
    // The recording scene does not count its cloths, so the answer of 1 stands for the cloth made
    // above.
    m_Recording->SetAnswer("Scene.GetClothCount", 1);
    SkinnedCloth::StepClothScenes(0.02f);
    EXPECT_TRUE(m_Recording->HasCall(m_Recording->NameOf(cloth->GetKitScene()) + ".Simulate(0.02)"));
}

TEST_F(SkinnedClothTest, DestroyingTheClothClearsTheRenderersLink)
{
    SkinnedCloth* cloth = MakeSkinned();
    ASSERT_EQ(renderer->GetCloth(), cloth);
    // Only the component goes. The renderer lives on and holds a plain pointer to the cloth, which
    // must not be left dangling.
    DestroyObjectImmediate(cloth);
    EXPECT_EQ(renderer->GetCloth(), nullptr);
}
} // namespace

// ---- the cloth step in the frame ----

#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/TimeManager.h"

namespace
{
// Runs skinned cloths through whole frames of the player loop in a world that really steps.
class ClothFrameTest : public PhysicsWorldTest
{
protected:
    void SetUp() override
    {
        SetClassImplementation(ClassID::SkinnedMeshRenderer,
                               {static_cast<int>(sizeof(SkinnedMeshRenderer)), &ProduceSkinnedMeshRenderer,
                                &SkinnedMeshRenderer::InitializeClass, nullptr, &SkinnedMeshRenderer::CleanupClass});
        PhysicsWorldTest::SetUp();
        // The loop's state is not part of the fixture and outlasts a test, so it is reset here and
        // again in TearDown.
        ResetPlayerLoopState();
        // Every frame 0.02 s long, whatever the clock says.
        m_Time->SetCaptureFramerate(50);
    }
    void TearDown() override
    {
        PhysicsWorldTest::TearDown();
        ResetPlayerLoopState();
    }

    // A skinned sheet whose particles may leave their skinned place by up to 10.
    SkinnedCloth* MakeLooseSkinnedSheet(const Vector3f& position)
    {
        Morvo::GameObject* gameObject = Make("Skinned", position, {});
        auto* renderer = static_cast<SkinnedMeshRenderer*>(
            Morvo::AddComponentUnchecked(*gameObject, ClassID::SkinnedMeshRenderer, nullptr, nullptr));
        renderer->SetSharedMesh(PPtr<Mesh>(MakeSheet(4, 2.0f)));
        auto* cloth = static_cast<SkinnedCloth*>(
            Morvo::AddComponentUnchecked(*gameObject, ClassID::SkinnedCloth, nullptr, nullptr));
        // Starts from a copy of the current coefficients, so the count matches the particles and
        // the other fields keep their defaults.
        std::vector<ClothConstrainCoefficients> loose(cloth->GetCoefficients());
        for (ClothConstrainCoefficients& c : loose)
            c.maxDistance = 10.0f;
        // An EXPECT, because the ASSERT macros return without a value and so cannot be used in a
        // function that returns a pointer.
        EXPECT_TRUE(cloth->SetCoefficientsChecked(loose.data(), loose.size()));
        return cloth;
    }

    // Slots can be empty, so each one is looked up until a scene turns up.
    static bool AnyClothScene()
    {
        for (int slot = 0; slot < PhysicsKitHost::GetClothSceneSlots(); ++slot)
            if (PhysicsKitHost::FindClothScene(slot) != nullptr)
                return true;
        return false;
    }
};

TEST_F(ClothFrameTest, ASkinnedClothFallsOverFramesOfThePlayerLoopAndItsEmptySceneGoes)
{
    SkinnedCloth* cloth = MakeLooseSkinnedSheet(Vector3f(0, 3, 0));
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    ASSERT_EQ(cloth->GetSimulatedVertexCount(), 25u);
    const float startY = cloth->GetSimulationPositions()[12].y;
    // Thirty frames of 0.02 s make 0.6 s. Free fall at 9.81 m/s² would cover about 1.8 m in that
    // time, so the required 0.5 m leaves room for damping and constraints.
    for (int frame = 0; frame < 30; ++frame)
        ASSERT_TRUE(PlayerLoop(true, true, nullptr));
    const float y = cloth->GetSimulationPositions()[12].y;
    EXPECT_LT(y, startY - 0.5f) << "the cloth scene stepped in the frame's cloth cell";
    EXPECT_GT(y, startY - 10.5f) << "held by the maximum distance";

    // Once its last cloth is gone, the next frame releases the cloth scene.
    DestroyObjectImmediate(cloth->GetGameObject());
    // The scene must still be there right after its last cloth is destroyed, since it is the next
    // frame that releases it.
    ASSERT_TRUE(AnyClothScene());
    ASSERT_TRUE(PlayerLoop(true, true, nullptr));
    EXPECT_FALSE(AnyClothScene());
}

// The second argument of PlayerLoop turns rendering off. Ten such frames must leave the position
// exactly equal, not just close.
TEST_F(ClothFrameTest, WithoutRenderingTheClothStandsStill)
{
    SkinnedCloth* cloth = MakeLooseSkinnedSheet(Vector3f(0, 3, 0));
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    const float startY = cloth->GetSimulationPositions()[12].y;
    for (int frame = 0; frame < 10; ++frame)
        ASSERT_TRUE(PlayerLoop(true, false, nullptr));
    EXPECT_EQ(cloth->GetSimulationPositions()[12].y, startY);
}
} // namespace

namespace
{
// Adds nothing to the skinned fixture and only gives the test below a suite name of its own.
class ClothFrameRecordingTest : public SkinnedClothTest
{
};

TEST_F(ClothFrameRecordingTest, GravityAndAccelerationScaleByTheFixedStepOverTheSmoothedDelta)
{
    SkinnedCloth* cloth = MakeSkinned();
    ASSERT_NE(cloth->GetKitCloth(), nullptr);
    const std::string scene = m_Recording->NameOf(cloth->GetKitScene());
    const std::string kit = m_Recording->NameOf(cloth->GetKitCloth());
    m_Recording->SetAnswer("Scene.GetClothCount", 1);
    // Stores the acceleration that the step reads back from the kit cloth and scales by 0.5, so 1
    // becomes 0.5, just as gravity goes from -10 to -5.
    m_Recording->SetStored(kit + ".ClothExternalAcceleration()", Vector3f(1, 0, 0));
    m_Recording->ClearCalls();
    // A frame twice the fixed step: gravity and acceleration at half, stepped by 0.04.
    SkinnedCloth::StepClothScenes(0.04f, 0.5f, Vector3f(0, -10, 0));
    EXPECT_TRUE(m_Recording->HasCall(scene + ".SetGravity((0, -5, 0))"));
    EXPECT_TRUE(m_Recording->HasCall(kit + ".SetClothExternalAcceleration((0.5, 0, 0))"));
    EXPECT_TRUE(m_Recording->HasCall(scene + ".Simulate(0.04)"));

    // Lying frame lengths step nothing.
    m_Recording->ClearCalls();
    for (float bad : {0.0f, -1.0f, std::nanf(""), INFINITY})
        SkinnedCloth::StepClothScenes(bad, 1.0f);
    // The scale is checked as well as the frame length, which is a valid 0.02 here.
    SkinnedCloth::StepClothScenes(0.02f, std::nanf(""));
    EXPECT_FALSE(m_Recording->HasCall(scene + ".Simulate"));
}
} // namespace
