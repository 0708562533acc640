// Projectors: the queue they draw at, which receivers and sub-meshes are drawn again with their
// material and with which matrices, their consistency rules and their stored form.
#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Lighting/Projector.h"
#include "Runtime/Lighting/Tests/LightingTest.h"
#include "Runtime/Lighting/Tests/QueueDrawTestSupport.h"
#include "Runtime/Serialization/TestWriter/LogCapture.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include "Runtime/Foundation/Log/ScopedReportAction.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <cmath>
#include <functional>
#include <limits>

namespace
{
// Pastes the tags and passes into one SubShader as plain text, so nothing is escaped.
// ShaderText("T/Projected", "", 2) yields a shader of that name holding two empty Pass blocks; the
// pass count matters because the draw tests count one draw per pass.
std::string ShaderText(const char* name, const char* tags, int passes)
{
    std::string text = std::string("Shader \"") + name + "\" { SubShader { " + tags + " ";
    for (int i = 0; i < passes; ++i)
        text += "Pass { } ";
    return text + "} }";
}

// Offers two kinds of projector. NewProjector puts one on a game object, so enabling it registers
// it with the camera registry and DrawRegistryHooks can reach it. NewDetached makes one without a
// game object, for tests that call the projector's methods directly. QueueOf reads the registry
// itself, so it can contradict what the projector reports about its own queue.
class ProjectorTest : public QueueDrawTest
{
protected:
    // On its own game object at the position, looking along +z.
    static Projector* NewProjector(Material* material, const Vector3f& position = Vector3f::zero, bool active = true)
    {
        GameObject* gameObject = MakeGameObject("Projector", {ClassID::Transform});
        static_cast<Transform*>(gameObject->GetTransformComponent())->SetLocalPosition(position);
        EngineString error;
        auto* projector = static_cast<Projector*>(AddComponent(*gameObject, ClassID::Projector, nullptr, &error));
        // Instance ID 0 stands for no material, which lets the tests build a projector with
        // nothing to draw with.
        projector->SetMaterial(PPtr<Material>(material != nullptr ? material->GetInstanceID() : 0));
        // Activation chose the queue before the material was set; enabling again picks it up.
        projector->SetEnabled(false);
        projector->SetEnabled(active);
        return projector;
    }

    // Belongs to no game object, so it is removed with DeleteObject on the projector itself
    // instead of by destroying an owner.
    static Projector* NewDetached()
    {
        return static_cast<Projector*>(ProduceObject(ClassID::Projector, 0, kMemBaseObject, kCreateObjectDefault));
    }

    static int QueueOf(const Projector& projector)
    {
        // The registry keeps callback pointers, not projector pointers. The cast to the
        // QueueRenderCallback base comes first because a base subobject may sit at another address
        // than the Projector, and comparing without it could miss the entry.
        for (const auto& entry : CameraRegistry::Get().GetRenderHooks())
            if (entry.second == static_cast<const QueueRenderCallback*>(&projector))
                return entry.first;
        // Minus one means not registered; the tests expect it after disabling.
        return -1;
    }
};

TEST_F(ProjectorTest, DrawsAtItsMaterialsQueueWithGeometryMovedAfterOpaque)
{
    // A customQueue of -1 leaves the shader's own queue in force; another value replaces it before
    // the projector picks its queue.
    struct Case
    {
        const char* tags;
        int customQueue;
        int expected;
    };
    // The move is not a lower limit for all queues: a custom queue of 2000 becomes 2501, while
    // 2450 stays at 2450 although it is also below 2501.
    const Case cases[] = {
        {"", -1, 2501},                             // geometry
        {"Tags { \"Queue\" = \"Transparent\" }", -1, 3000},
        {"Tags { \"Queue\" = \"Transparent\" }", 2000, 2501}, // custom queue wins, then the move
        {"", 2450, 2450},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        Material* material = NewMaterial(ShaderText("T/Projected", c.tags, 1));
        // Must come before NewProjector, since the queue is read when the projector is enabled and
        // is not followed afterwards.
        material->SetCustomRenderQueue(c.customQueue);
        Projector* projector = NewProjector(material);
        EXPECT_EQ(QueueOf(*projector), c.expected);
        EXPECT_EQ(projector->GetRegisteredQueue(), c.expected);
        DestroyObjectImmediate(projector->GetGameObject());
    }

    Projector* bare = NewProjector(nullptr);
    EXPECT_EQ(QueueOf(*bare), 2501) << "no material";
    Material* transparent = NewMaterial(ShaderText("T/Late", "Tags { \"Queue\" = \"Transparent\" }", 1));
    // Swapping the material on an enabled projector leaves its registration at 2501. The disable
    // and enable further down is what makes it read the new material and land at 3000.
    bare->SetMaterial(PPtr<Material>(transparent->GetInstanceID()));
    EXPECT_EQ(QueueOf(*bare), 2501) << "a new material does not move it";
    bare->SetEnabled(false);
    EXPECT_EQ(QueueOf(*bare), -1);
    EXPECT_EQ(CameraRegistry::Get().GetRenderHooks().size(), 0u);
    bare->SetEnabled(true);
    EXPECT_EQ(QueueOf(*bare), 3000);
    EXPECT_EQ(CameraRegistry::Get().GetRenderHooks().size(), 1u) << "registered once";

    // Destroyed while active: the registry forgets it, and a list taken before is not followed.
    std::vector<void*> taken;
    // Copies the raw pointers while the projector is alive, as a render loop holding an earlier
    // list would. After the destruction taken[0] is a stale address, so the callback has to find
    // out that it is no longer registered before it follows it.
    for (const auto& entry : CameraRegistry::Get().GetRenderHooks())
        taken.push_back(entry.second);
    DestroyObjectImmediate(bare->GetGameObject());
    EXPECT_TRUE(CameraRegistry::Get().GetRenderHooks().empty());
    CullingOutput empty;
    DrawQueueRenderCallback(taken[0], empty);
}

TEST_F(ProjectorTest, RedrawsVisibleReceiversInsideItsVolumeWithEveryPass)
{
    // Passing null goes back to the default hooks, and the expectation below pins which function
    // those defaults use for render hooks.
    SetRenderLoopHooks(nullptr);
    EXPECT_EQ(GetRenderLoopHooks().drawRenderHook, &DrawQueueRenderCallback)
        << "the render loops reach halos and projectors without any wiring above them";
    Camera* camera = NewCamera();
    Material* projected = NewMaterial(ShaderText("T/Projected", "", 2));
    Material* plain = NewMaterial(ShaderText("T/Plain", "", 1));
    Material* opted = NewMaterial(ShaderText("T/NoProjector", "Tags { \"IgnoreProjector\" = \"true\" }", 1));
    Projector* projector = NewProjector(projected);
    projector->SetIgnoreLayers(1u << 4);

    // The third sub-mesh has no material of its own and is still expected to be drawn: the
    // projector draws with its own material, and the receiver's material is consulted just for the
    // opt-out tag.
    SubsetRecordingRenderer* inside = NewRenderer(Vector3f(0.0f, 0.0f, 10.0f), {plain, opted, nullptr});
    SubsetRecordingRenderer* ignored = NewRenderer(Vector3f(1.0f, 0.0f, 10.0f), {plain}, 4);
    // Seen by the camera (wider than the projector), outside the projector's 60-degree cone.
    projector->SetFieldOfView(20.0f);
    // With a 20-degree field of view and an aspect of 1, the volume reaches 10 * tan(10 degrees),
    // about 1.76, to each side at depth 10. A receiver at x = 4.5 is therefore out, while the one
    // at x = 1 lies within and is left out by its layer alone.
    SubsetRecordingRenderer* outside = NewRenderer(Vector3f(4.5f, 0.0f, 10.0f), {plain});

    const CullingOutput& culled = Cull(*camera);
    ASSERT_EQ(culled.visibleEntries.size(), 3u) << "the camera sees all three";
    device.ClearCalls();
    DrawRegistryHooks(culled);

    // The order shows that passes are the outer loop: sub-meshes 0 and 2 with the first pass, then
    // 0 and 2 again with the second.
    EXPECT_EQ(inside->drawn, (std::vector<int>{0, 2, 0, 2})) << "both passes; the opted-out sub-mesh is skipped";
    EXPECT_TRUE(ignored->drawn.empty()) << "ignored layer";
    EXPECT_TRUE(outside->drawn.empty()) << "outside the projector volume";

    // The matrices of the last draw: the receiver's origin sits straight ahead at depth 10.
    const BuiltinShaderValues& values = device.GetBuiltinValues();
    Vector3f centre;
    ASSERT_TRUE(values.matrices[10].ProjectPoint(Vector3f::zero, centre));
    EXPECT_NEAR(centre.x, 0.5f, 1e-5f);
    EXPECT_NEAR(centre.y, 0.5f, 1e-5f);
    EXPECT_NEAR(values.matrices[11].TransformPoint(Vector3f::zero).x, 10.0f / 100.0f, 1e-5f);
    EXPECT_NEAR(values.matrices[12].TransformPoint(Vector3f::zero).x, (10.0f - 0.1f) / (100.0f - 0.1f), 1e-5f);
}

// A receiver's draw may report, and the script's log handler run by the report may destroy the
// projector, its material, the receiver being drawn or the next one (each row makes another object
// of its class at once). The projector went on with them. What is gone is not drawn again, and a
// destroyed projector or material ends the projector's draw.
TEST_F(ProjectorTest, AHandlerThatDestroysWhatAProjectorDrawsWithLeavesItOut)
{
    // Works out from the recorded draws which receiver is being drawn, so the rows need not assume
    // an order between the two. Drawing and Other give a meaningful answer during the first draw,
    // when exactly one receiver has recorded something, and must be asked before either receiver
    // is destroyed.
    struct Scene
    {
        Projector* projector;
        Material* material;
        SubsetRecordingRenderer* receivers[2];
        // The receiver that drew when the report came, and the other.
        SubsetRecordingRenderer* Drawing() const { return receivers[0]->drawn.empty() ? receivers[1] : receivers[0]; }
        SubsetRecordingRenderer* Other() const { return Drawing() == receivers[0] ? receivers[1] : receivers[0]; }
    };
    // Undisturbed, two receivers with two passes make 4 draws. The report comes during the first
    // one. Losing the projector or its material stops there, at 1; losing the receiver being drawn
    // leaves that 1 plus 2 for the other; losing the other leaves the 2 of the one being drawn.
    const struct
    {
        const char* name;
        std::function<void(const Scene&)> destroy;
        // Both passes draw each receiver's one sub-mesh.
        int draws;
    } kRows[] = {
        {"the projector",
         [](const Scene& scene) {
             // The replacement is made right after the destruction because the allocator may hand
             // it the freed address. A check by address alone would then take the stranger for the
             // old object.
             DestroyObjectImmediate(scene.projector->GetGameObject());
             NewDetached();
         },
         1},
        {"its material",
         [](const Scene& scene) {
             DestroyObjectImmediate(scene.material);
             NewMaterial(ShaderText("T/Stranger", "", 2));
         },
         1},
        {"the receiver being drawn",
         [](const Scene& scene) {
             DestroyObjectImmediate(scene.Drawing()->GetGameObject());
             MakeGameObject("stranger", {ClassID::Transform, ClassID::MeshRenderer});
         },
         1 + 2},
        {"the next receiver",
         [](const Scene& scene) {
             DestroyObjectImmediate(scene.Other()->GetGameObject());
             MakeGameObject("stranger", {ClassID::Transform, ClassID::MeshRenderer});
         },
         2},
    };
    Camera* camera = NewCamera();
    Material* plain = NewMaterial(ShaderText("T/Plain", "", 1));
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        Material* projected = NewMaterial(ShaderText("T/Projected", "", 2));
        Scene scene{NewProjector(projected),
                    projected,
                    {NewRenderer(Vector3f(0.0f, 0.0f, 10.0f), {plain}), NewRenderer(Vector3f(0.5f, 0.0f, 10.0f), {plain})}};
        for (SubsetRecordingRenderer* receiver : scene.receivers)
            receiver->reportsDraws = true;
        const CullingOutput& culled = Cull(*camera);
        ASSERT_EQ(culled.visibleEntries.size(), 2u);
        // The count is static because a row may destroy a receiver, after which its own drawn list
        // can no longer be read. Being shared, it has to be reset for each row.
        SubsetRecordingRenderer::s_Draws = 0;
        {
            // The handler refers to row and scene by reference and lives just for this block, so
            // the clean-up below runs without it.
            ScopedReportAction handler([&] { row.destroy(scene); });
            DrawRegistryHooks(culled);
            ASSERT_TRUE(handler.Ran());
        }
        EXPECT_EQ(SubsetRecordingRenderer::s_Draws, row.draws);
        // Clears survivors and strangers alike, so that the next row's culling again finds exactly
        // two receivers and no earlier projector adds draws.
        for (int classID : {static_cast<int>(ClassID::Projector), static_cast<int>(ClassID::MeshRenderer)})
        {
            dynamic_array<Object*> leftovers(kMemBaseObject);
            Object::FindAllDerivedObjectPointers(classID, &leftovers, true);
            for (Object* object : leftovers)
            {
                // A stranger from NewDetached has no game object and is destroyed directly;
                // otherwise the owner goes, taking its component with it.
                GameObject* gameObject = static_cast<Component*>(object)->GetGameObject();
                DestroyObjectImmediate(gameObject != nullptr ? static_cast<Object*>(gameObject) : object);
            }
        }
    }
}

// Each condition is undone before the next is set, so an empty drawn list points to one cause at a
// time.
TEST_F(ProjectorTest, DrawsNothingWithoutMaterialWithReplacementOrOutsideTheCameraMask)
{
    Camera* camera = NewCamera();
    Material* plain = NewMaterial(ShaderText("T/Plain", "", 1));
    SubsetRecordingRenderer* receiver = NewRenderer(Vector3f(0.0f, 0.0f, 10.0f), {plain});
    Projector* projector = NewProjector(plain);

    // The const is cast away to set the replacement shader on the finished result, without culling
    // again.
    CullingOutput& culled = const_cast<CullingOutput&>(Cull(*camera));
    culled.replacementShader = plain->GetShader();
    DrawRegistryHooks(culled);
    EXPECT_TRUE(receiver->drawn.empty()) << "replacement render";
    culled.replacementShader = nullptr;

    // The result is not culled again after this change, so the receiver stays in the visible list.
    // The projector's layer must be compared with the camera's mask at draw time. Clearing bit 3
    // hides layer 3, where the projector is put next.
    camera->SetCullingMask(~(1u << 3));
    projector->GetGameObject()->SetLayer(3);
    DrawRegistryHooks(culled);
    EXPECT_TRUE(receiver->drawn.empty()) << "the camera does not see the projector's layer";
    camera->SetCullingMask(~0u);

    // The receiver uses this material too, but a sub-mesh without a material still takes
    // projections, so the missing draw comes from the projector having lost its own.
    DestroyObjectImmediate(plain);
    DrawRegistryHooks(culled);
    EXPECT_TRUE(receiver->drawn.empty()) << "material destroyed";
}

// A script may set values whose volume is empty or not a number; such a projector covers no
// receiver instead of drawing its material over every one with matrices that are not numbers.
TEST_F(ProjectorTest, DegenerateVolumesFromScriptsDrawNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        const char* name;
        // A plain function pointer accepts only lambdas without captures, which is why the two odd
        // values are passed in as arguments.
        void (*damage)(Projector&, float nan, float inf);
    } cases[] = {
        {"near equals far", [](Projector& p, float, float) { p.SetFarClipPlane(p.GetNearClipPlane()); }},
        {"NaN field of view", [](Projector& p, float nan, float) { p.SetFieldOfView(nan); }},
        {"infinite far plane", [](Projector& p, float, float inf) { p.SetFarClipPlane(inf); }},
        {"zero aspect", [](Projector& p, float, float) { p.SetAspectRatio(0.0f); }},
        {"orthographic size 0",
         [](Projector& p, float, float) {
             p.SetOrthographic(true);
             p.SetOrthographicSize(0.0f);
         }},
    };
    Camera* camera = NewCamera();
    Material* plain = NewMaterial(ShaderText("T/Plain", "", 1));
    SubsetRecordingRenderer* receiver = NewRenderer(Vector3f(0.0f, 0.0f, 10.0f), {plain});
    const CullingOutput& culled = Cull(*camera);
    for (const auto& c : cases)
    {
        Projector* projector = NewProjector(plain);
        DrawRegistryHooks(culled);
        // Proves that the projector draws before it is damaged, so the later empty list is due to
        // the damage and not to the placement.
        ASSERT_FALSE(receiver->drawn.empty()) << c.name << ": a usable projector covers the receiver";
        // The list grows with every draw; without clearing it, the draws of the control run would
        // fail the check below.
        receiver->drawn.clear();
        c.damage(*projector, nan, inf);
        DrawRegistryHooks(culled);
        EXPECT_TRUE(receiver->drawn.empty()) << c.name;
        // Removes the damaged projector so that the next row's control draw comes from its own
        // projector.
        DestroyObjectImmediate(projector->GetGameObject());
    }
}

TEST_F(ProjectorTest, ConsistencyKeepsPlanesApartAndExtentsAwayFromZero)
{
    struct Case
    {
        bool orthographic;
        float near, far, fov;
        float expectedNear, expectedFar, expectedFov;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // In perspective the near plane is raised to at least 0.01 and far is kept at least 0.01
    // beyond it, so near 1 and far 0.5 become 1 and 1.01. Orthographic planes may be negative or
    // reversed and just have to be 0.01 apart: 5 and 4.995 become 5 and 4.99, far staying on its
    // side. A NaN plane ends up as zero does. A tiny field of view grows to 1e-08 and keeps its
    // sign.
    const Case cases[] = {
        {false, 0.0f, 0.0f, 0.0f, 0.01f, 0.02f, 1e-08f},
        {false, 1.0f, 0.5f, -1e-12f, 1.0f, 1.01f, -1e-08f},
        {false, nan, nan, 60.0f, 0.01f, 0.02f, 60.0f},
        {true, 5.0f, 5.0f, 60.0f, 5.0f, 5.01f, 60.0f},
        {true, 5.0f, 4.995f, 60.0f, 5.0f, 4.99f, 60.0f},
        {true, -3.0f, 10.0f, 60.0f, -3.0f, 10.0f, 60.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.far);
        Projector* projector = NewDetached();
        projector->SetOrthographic(c.orthographic);
        projector->SetNearClipPlane(c.near);
        projector->SetFarClipPlane(c.far);
        projector->SetFieldOfView(c.fov);
        if (c.fov == 0.0f)
            EXPECT_EQ(projector->GetFieldOfView(), 0.0f) << "a script store keeps the value until checked";
        projector->CheckConsistency();
        EXPECT_FLOAT_EQ(projector->GetNearClipPlane(), c.expectedNear);
        EXPECT_FLOAT_EQ(projector->GetFarClipPlane(), c.expectedFar);
        EXPECT_FLOAT_EQ(projector->GetFieldOfView(), c.expectedFov);
        DeleteObject(projector);
    }
    Projector* flat = NewDetached();
    flat->SetAspectRatio(0.0f);
    // Negative zero is not less than zero, so it is expected to become positive 1e-08, unlike
    // -1e-12 above, which stays negative.
    flat->SetOrthographicSize(-0.0f);
    flat->CheckConsistency();
    EXPECT_EQ(flat->GetAspectRatio(), 1e-08f);
    EXPECT_EQ(flat->GetOrthographicSize(), 1e-08f);
}

TEST_F(ProjectorTest, ProjectionMatrixFollowsTheModeAndExtents)
{
    Projector* projector = NewDetached();
    // Reset supplies the values the expected matrix is built from: 60 degrees, aspect 1, near 0.1,
    // far 100.
    projector->Reset();
    Matrix4x4f expected;
    expected.SetPerspective(60.0f, 1.0f, 0.1f, 100.0f);
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(projector->GetProjectionMatrix(), expected));
    projector->SetOrthographic(true);
    projector->SetAspectRatio(2.0f);
    projector->SetOrthographicSize(3.0f);
    // The orthographic size is half the height, and the aspect scales the width: 3 up and down, 3
    // * 2 = 6 to each side.
    expected.SetOrtho(-6.0f, 6.0f, -3.0f, 3.0f, 0.1f, 100.0f);
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(projector->GetProjectionMatrix(), expected));
}

TEST_F(ProjectorTest, StoredProjectorsReadBackUnderOldNamesAndSurviveDamage)
{
    Material* plain = NewMaterial(ShaderText("T/Plain", "", 1));
    // The stored values differ from the Reset defaults, so a field that the transfer skipped would
    // show up as its default.
    Projector* source = NewDetached();
    source->SetNearClipPlane(0.5f);
    source->SetFarClipPlane(40.0f);
    source->SetFieldOfView(30.0f);
    source->SetAspectRatio(1.5f);
    source->SetOrthographic(true);
    source->SetOrthographicSize(7.0f);
    source->SetIgnoreLayers(0x30u);
    source->SetMaterial(PPtr<Material>(plain->GetInstanceID()));

    ForEachReaderKind<Projector>(*source, &NewDetached, [&](Projector& read) {
        EXPECT_EQ(read.GetNearClipPlane(), 0.5f);
        EXPECT_EQ(read.GetFarClipPlane(), 40.0f);
        EXPECT_EQ(read.GetFieldOfView(), 30.0f);
        EXPECT_EQ(read.GetAspectRatio(), 1.5f);
        EXPECT_TRUE(read.GetOrthographic());
        EXPECT_EQ(read.GetOrthographicSize(), 7.0f);
        EXPECT_EQ(read.GetIgnoreLayers(), 0x30u);
        EXPECT_EQ(read.GetMaterial().GetInstanceID(), plain->GetInstanceID());
    });

    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    // Renames fields in the type tree alone and leaves the bytes untouched, which imitates data
    // stored under the older spellings. The reader matches by name, so both values arrive only if
    // it also accepts the old names.
    for (TypeTree& child : tree.m_Children)
    {
        if (std::string(child.m_Name.c_str()) == "m_Orthographic")
            child.m_Name = "m_IsOrthoGraphic";
        else if (std::string(child.m_Name.c_str()) == "m_OrthographicSize")
            child.m_Name = "m_OrthoGraphicSize";
    }
    Projector* old = NewDetached();
    ASSERT_FALSE(SafeReadObject(*old, bytes, tree, 0).failed);
    EXPECT_TRUE(old->GetOrthographic());
    EXPECT_EQ(old->GetOrthographicSize(), 7.0f);
    EXPECT_EQ(old->GetIgnoreLayers(), 0x30u);

    // Every cut fails; every flipped byte loads something that checks and draws without harm.
    Camera* camera = NewCamera();
    NewRenderer(Vector3f(0.0f, 0.0f, 10.0f), {plain});
    const CullingOutput& culled = Cull(*camera);
    LogCapture log;
    // Runs from an empty buffer to one byte short of the full one. The tree still carries the old
    // names here, so the damage tests go through the renamed fields as well.
    for (std::size_t length = 0; length < bytes.size(); ++length)
    {
        ByteArray cut;
        cut.assign(bytes.begin(), bytes.begin() + length);
        Projector* read = NewDetached();
        EXPECT_TRUE(SafeReadObject(*read, cut, tree, 0).failed) << "cut to " << length;
        DeleteObject(read);
    }
    for (std::size_t at = 0; at < bytes.size(); ++at)
    {
        ByteArray damaged = bytes;
        // Inverts all eight bits of one byte, so 0x30 turns into 0xCF. The read's result is
        // ignored, because a damaged value may still load.
        damaged[at] ^= 0xFF;
        Projector* read = NewDetached();
        SafeReadObject(*read, damaged, tree, 0);
        // Comes before the draw because loaded planes may be equal or not numbers, and the depth
        // matrix divides by far minus near.
        read->CheckConsistency();
        // Called directly, since a detached projector is not in the registry and DrawRegistryHooks
        // would not reach it.
        read->DrawAtQueue(culled);
        EXPECT_FALSE(read->GetFarClipPlane() == read->GetNearClipPlane()) << "byte " << at;
        DeleteObject(read);
    }
}
} // namespace
