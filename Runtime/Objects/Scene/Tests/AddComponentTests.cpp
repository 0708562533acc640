/*
 * Exercises the rules that govern adding and removing components: required classes, conflicts,
 * repeats, and classes that can't be produced. The fixture starts a scene runtime whose supplied
 * classes write their awake calls to a shared event log. Tests build small game objects, go
 * through the guarded add and remove checks, and compare the returned pointer, the component order
 * and the exact message. The final test installs global placement hooks and has to take them out
 * again before it ends.
 */
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/RectTransformPlacement.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"

#include <gtest/gtest.h>

using namespace Morvo;

namespace
{
// Handed to StartSceneRuntime by the fixture. The tests depend on what is left out as much as on
// what is listed: supplying ConstantForce or Camera here would break
// ComponentsThatCannotBeProducedAreReported.
void SupplyPhysicsAndAudio()
{
    UseRecordingComponentFor<ClassID::Transform>();
    UseRecordingComponentFor<ClassID::Rigidbody>();
    UseRecordingComponentFor<ClassID::HingeJoint>();
    UseRecordingComponentFor<ClassID::BoxCollider>();
    UseRecordingComponentFor<ClassID::CircleCollider2D>();
    UseRecordingComponentFor<ClassID::TextMesh>();
    UseRecordingComponentFor<ClassID::MeshRenderer>();
    UseRecordingComponentFor<ClassID::AudioSource>();
    UseRecordingComponentFor<ClassID::AudioLowPassFilter>();
    UseRecordingComponentFor<ClassID::Light>();
    UseRecordingComponentFor<ClassID::SpriteRenderer>();
    UseRecordingComponentFor<ClassID::Canvas>();
    UseRecordingComponentFor<ClassID::RectTransform>();
    // ConstantForce and Camera stay placeholders without a factory: they cannot be produced.
    UseRecordingComponentFor<ClassID::GUILayer>();
}

class AddComponentTest : public testing::Test
{
protected:
    void SetUp() override { StartSceneRuntime(&SupplyPhysicsAndAudio); }
    void TearDown() override { StopSceneRuntime(); }

    // A game object named "Box" with a Transform.
    GameObject& MakeBox()
    {
        // The name is part of the expected refusal messages ("... to Box because ..."), so it
        // can't be changed without changing those texts.
        GameObject* box = MakeGameObject("Box", {ClassID::Transform});
        return *box;
    }

    // Returns the class names in attachment order, so one comparison checks both which components
    // exist and which came first.
    std::vector<std::string> ClassesOf(GameObject& gameObject)
    {
        std::vector<std::string> names;
        for (int i = 0; i < gameObject.GetComponentCount(); ++i)
            names.push_back(gameObject.GetComponentAtIndex(i)->GetClassName());
        return names;
    }
};
} // namespace

TEST_F(AddComponentTest, TablesExtendToSubclassesAndKeepSeveralAllowedExact)
{
    // The table holds direct requirements. Rigidbody needs a Transform itself, as the bare game
    // object in the next test shows, yet Transform is absent from this set.
    EXPECT_EQ(GetRequiredComponents(ClassID::HingeJoint), (ClassIDSet{ClassID::Rigidbody}));
    EXPECT_EQ(GetRequiredComponents(ClassID::TextMesh), (ClassIDSet{ClassID::Transform, ClassID::MeshRenderer}));
    EXPECT_EQ(GetRequiredComponents(ClassID::HingeJoint2D), (ClassIDSet{ClassID::Transform, ClassID::Rigidbody2D}));
    EXPECT_EQ(GetRequiredComponents(ClassID::SkinnedMeshRenderer), (ClassIDSet{ClassID::Transform}));
    EXPECT_TRUE(GetRequiredComponents(ClassID::Transform).empty());
    // Conflicts are stated as base classes, so the entry Collider2D also catches a
    // CircleCollider2D, which the refusal table below relies on.
    EXPECT_EQ(GetConflictingComponents(ClassID::BoxCollider),
              (ClassIDSet{ClassID::Rigidbody2D, ClassID::Collider2D, ClassID::Joint2D}));
    // Permission to repeat is looked up for the exact class: BoxCollider may repeat although its
    // base class Collider answers false.
    EXPECT_TRUE(AllowsSeveralComponents(ClassID::BoxCollider));
    EXPECT_FALSE(AllowsSeveralComponents(ClassID::Collider));
    EXPECT_FALSE(AllowsSeveralComponents(ClassID::Rigidbody));
}

TEST_F(AddComponentTest, RequiredComponentsAreCreatedFirst)
{
    GameObject& box = MakeBox();
    EngineString error;
    Component* joint = AddComponent(box, ClassID::HingeJoint, nullptr, &error);
    ASSERT_NE(joint, nullptr);
    EXPECT_EQ(joint->GetClassID(), ClassID::HingeJoint);
    EXPECT_TRUE(error.empty());
    // The Rigidbody was not asked for. Its place before HingeJoint shows that the requirement was
    // attached before the component that needs it.
    EXPECT_EQ(ClassesOf(box), (std::vector<std::string>{"Transform", "Rigidbody", "HingeJoint"}));

    GameObject* label = MakeGameObject("Label", {ClassID::Transform});
    Component* text = AddComponent(*label, ClassID::TextMesh, nullptr, &error);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(ClassesOf(*label), (std::vector<std::string>{"Transform", "MeshRenderer", "TextMesh"}));

    // A canvas brings the UI's rect transform, which sits beside the Transform.
    GameObject* ui = MakeGameObject("UI", {ClassID::Transform});
    ASSERT_NE(AddComponent(*ui, ClassID::Canvas, nullptr, &error), nullptr);
    EXPECT_EQ(ClassesOf(*ui), (std::vector<std::string>{"Transform", "RectTransform", "Canvas"}));

    // A bare game object gets its Transform first as well.
    GameObject* bare = MakeGameObject("Bare");
    ASSERT_NE(AddComponent(*bare, ClassID::Rigidbody, nullptr, &error), nullptr);
    EXPECT_EQ(ClassesOf(*bare), (std::vector<std::string>{"Transform", "Rigidbody"}));
}

TEST_F(AddComponentTest, NewComponentIsAwokenAddedThenCreated)
{
    GameObject& box = MakeBox();
    // Drops whatever making the box logged, so that the comparison below sees the add alone.
    SceneEventLog().clear();
    // The last argument is the error output, which a caller may leave null.
    AddComponent(box, ClassID::Light, nullptr, nullptr);
    // Attached while active (mode 8), then awoken as created at run time (mode 4).
    EXPECT_EQ(SceneEventLog(), (std::vector<std::string>{"Box Light awake 8", "Box Light awake 4"}));
}

// Runs one table of refusals. A refused add has to return null, write the exact message and leave
// the component count as it was.
TEST_F(AddComponentTest, RefusalsExplainThemselves)
{
    struct Case
    {
        const char* name;
        // Added through the guarded add before the refused class, so a row's setup must itself
        // obey the rules. The box already has its Transform.
        std::vector<int> existing;
        int added;
        const char* error;
    };
    // Two rows need care. AudioLowPassFilter requires an abstract class, so no component can be
    // created for it and the message lists the concrete choices instead. In the last row the
    // message names MeshRenderer, not the requested TextMesh, because the missing requirement is
    // what conflicts with the SpriteRenderer.
    const Case cases[] = {
        {"conflict with an existing 2D collider", {ClassID::CircleCollider2D}, ClassID::BoxCollider,
         "Can't add component 'BoxCollider' to Box because it conflicts with the existing 'CircleCollider2D' derived component!"},
        {"second rigid body", {ClassID::Rigidbody}, ClassID::Rigidbody,
         "Can't add component 'Rigidbody' to Box because such a component is already added to the game object!"},
        {"abstract class", {}, ClassID::Renderer,
         "Cannot add component of type 'Renderer' because it is abstract. Add component of type that is derived from 'Renderer' instead."},
        {"abstract requirement", {}, ClassID::AudioLowPassFilter,
         "Adding component failed. Add required component of type 'AudioListener' or 'AudioSource' to the game object 'Box' first."},
        {"not a component", {}, ClassID::Material, "Can't add component because 'Material' is not derived from Component."},
        {"requirement conflicting with an existing component", {ClassID::SpriteRenderer}, ClassID::TextMesh,
         "Can't add component 'MeshRenderer' to Box because it conflicts with the existing 'SpriteRenderer' derived component!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new box for each row keeps the components of earlier rows from causing a conflict or a
        // duplicate.
        GameObject& box = MakeBox();
        for (int classID : c.existing)
            ASSERT_NE(AddComponent(box, classID, nullptr, nullptr), nullptr);
        // Counted after the setup, so the later comparison also catches a requirement that was
        // attached before the add was refused.
        const int countBefore = box.GetComponentCount();
        EngineString error;
        EXPECT_EQ(AddComponent(box, c.added, nullptr, &error), nullptr);
        EXPECT_STREQ(error.c_str(), c.error);
        EXPECT_EQ(box.GetComponentCount(), countBefore);
    }
}

TEST_F(AddComponentTest, SeveralAllowedClassesMayRepeat)
{
    GameObject& box = MakeBox();
    ASSERT_NE(AddComponent(box, ClassID::BoxCollider, nullptr, nullptr), nullptr);
    EXPECT_NE(AddComponent(box, ClassID::BoxCollider, nullptr, nullptr), nullptr);
    EXPECT_EQ(box.CountComponentsDerivedFrom(ClassID::BoxCollider), 2);
    EXPECT_TRUE(CanAddSeveral(box, ClassID::BoxCollider));
    // Light may not repeat, but with none present the answer is still true. It turns false once
    // the first Light is attached below.
    EXPECT_TRUE(CanAddSeveral(box, ClassID::Light));
    ASSERT_NE(AddComponent(box, ClassID::Light, nullptr, nullptr), nullptr);
    EXPECT_FALSE(CanAddSeveral(box, ClassID::Light));
    // There is no 2D collider on the box. The answer is false because the class conflicts with the
    // BoxColliders already there.
    EXPECT_FALSE(CanAddSeveral(box, ClassID::CircleCollider2D));
}

TEST_F(AddComponentTest, ComponentsThatCannotBeProducedAreReported)
{
    GameObject& box = MakeBox();
    SceneLogCapture log;
    EngineString error;
    // The requested component's failure goes to the caller; the required Rigidbody stays.
    EXPECT_EQ(AddComponent(box, ClassID::ConstantForce, nullptr, &error), nullptr);
    EXPECT_STREQ(error.c_str(), "Can't add component because the component 'ConstantForce' can't be produced.");
    // Requirements are attached before the requested class is produced, and the failure does not
    // undo them.
    EXPECT_EQ(ClassesOf(box), (std::vector<std::string>{"Transform", "Rigidbody"}));
    // A failure handed to the caller is not logged as well. The same capture must hold exactly one
    // such message after the next add, so this check has to come first.
    EXPECT_EQ(log.CountContaining("can't be produced"), 0);

    // A required component's failure is logged and the requested one is still created.
    Component* layer = AddComponent(box, ClassID::GUILayer, nullptr, &error);
    ASSERT_NE(layer, nullptr);
    // The string still held the ConstantForce message, so this also shows that a successful add
    // empties it.
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(log.CountContaining("Can't add component because the component 'Camera' can't be produced."), 1);
}

TEST_F(AddComponentTest, AddingByName)
{
    GameObject& box = MakeBox();
    EngineString error;
    // A name qualified with its namespace finds the same class as the plain name would.
    Component* light = AddComponentByName(box, "MorvoEngine.Light", &error);
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->GetClassID(), ClassID::Light);
    EXPECT_EQ(AddComponentByName(box, "Nonsense", &error), nullptr);
    EXPECT_STREQ(error.c_str(), "Can't add component because class 'Nonsense' doesn't exist!");
    // Unlike "Nonsense", this name is found. The refusal comes from the later check that the class
    // derives from Component.
    EXPECT_EQ(AddComponentByName(box, "Material", &error), nullptr);
    EXPECT_STREQ(error.c_str(), "Can't add component because 'Material' is not derived from Component.");

    SceneLogCapture log;
    // The typed null ends the list of names. The unknown name in the middle is logged and skipped,
    // and BoxCollider after it is still added.
    AddComponentsByName(box, "Rigidbody", "Nonsense", "BoxCollider", static_cast<const char*>(nullptr));
    EXPECT_EQ(ClassesOf(box), (std::vector<std::string>{"Transform", "Light", "Rigidbody", "BoxCollider"}));
    EXPECT_EQ(log.CountContaining("Can't add component because class 'Nonsense' doesn't exist!"), 1);
}

TEST_F(AddComponentTest, RemovalIsRefusedWhileAnotherComponentRequiresTheExactClass)
{
    GameObject& box = MakeBox();
    Component* joint = AddComponent(box, ClassID::HingeJoint, nullptr, nullptr);
    ASSERT_NE(joint, nullptr);
    // This body was created by the joint's requirement, not by the test.
    Component* body = box.FindComponentByClassID(ClassID::Rigidbody);
    EngineString error;
    EXPECT_FALSE(CanRemoveComponent(*body, -1, &error));
    EXPECT_STREQ(error.c_str(), "Can't remove Rigidbody because HingeJoint depends on it");
    // Nothing depends on the joint, so it may go. The check also empties the message left by the
    // refusal above.
    EXPECT_TRUE(CanRemoveComponent(*joint, -1, &error));
    EXPECT_TRUE(error.empty());

    // No other component has to depend on the Transform for this refusal, which has its own
    // message.
    EXPECT_FALSE(CanRemoveComponent(*box.GetTransformComponent(), -1, &error));
    EXPECT_STREQ(error.c_str(),
                 "Can't destroy Transform component of 'Box'. If you want to destroy the game object, please call "
                 "'Destroy' on the game object instead. Destroying the transform component is not allowed.");

    // The filter requires AudioBehaviour, not AudioSource: the exact-class test lets the source go.
    GameObject* speaker = MakeGameObject("Speaker", {ClassID::Transform});
    Component* source = AddComponent(*speaker, ClassID::AudioSource, nullptr, nullptr);
    ASSERT_NE(AddComponent(*speaker, ClassID::AudioLowPassFilter, nullptr, nullptr), nullptr);
    EXPECT_TRUE(CanRemoveComponent(*source, -1, &error));

    // A detached component cannot be removed.
    Component* loose = static_cast<Component*>(ProduceObject(ClassID::Light, 0, kMemBaseObject, kCreateObjectDefault));
    EXPECT_FALSE(CanRemoveComponent(*loose, -1, &error));
}

// A dependency is judged by what would be left: one MeshRenderer is held by the TextMesh, but with
// two attached either can satisfy it.
TEST_F(AddComponentTest, RemovalIsAllowedWhenAnotherComponentOfTheSameClassRemains)
{
    GameObject& box = MakeBox();
    ASSERT_NE(AddComponent(box, ClassID::TextMesh, nullptr, nullptr), nullptr);
    Component* renderer = box.FindComponentByClassID(ClassID::MeshRenderer);
    EngineString error;
    EXPECT_FALSE(CanRemoveComponent(*renderer, -1, &error));
    EXPECT_STREQ(error.c_str(), "Can't remove MeshRenderer because TextMesh depends on it");
    // A second renderer (attached without the rules) can take the first one's place.
    box.AttachComponent(static_cast<Component*>(ProduceObject(ClassID::MeshRenderer, 0, kMemBaseObject, kCreateObjectDefault)));
    EXPECT_TRUE(CanRemoveComponent(*renderer, -1, &error));
}

namespace
{
// Global because the hooks are plain functions with no parameter through which a test could pass
// its own log.
std::vector<std::string> g_Placements;
// Supplies fixed values that RestorePlacement must receive again, which shows that the placement
// object carries them between the two calls.
void CapturePlacement(Component* rectTransform, Vector3f& worldPosition, Rectf& rect)
{
    g_Placements.push_back(std::string("capture ") + rectTransform->GetName());
    worldPosition = Vector3f(1.0f, 2.0f, 3.0f);
    rect = Rectf(0.0f, 0.0f, 10.0f, 20.0f);
}
// Logs just y and height, enough to recognise the captured values. std::to_string prints six
// decimals, so 2 and 20 appear as "2.000000" and "20.000000".
void RestorePlacement(Component* rectTransform, const Vector3f& worldPosition, const Rectf& rect)
{
    g_Placements.push_back(std::string("restore ") + rectTransform->GetName() + " " + std::to_string(worldPosition.y) +
                           " " + std::to_string(rect.height));
}
const RectTransformPlacementHooks kPlacementHooks = {&CapturePlacement, &RestorePlacement};
} // namespace

TEST_F(AddComponentTest, RectTransformPlacementGoesThroughTheUIModuleWhenPresent)
{
    GameObject* ui = MakeGameObject("Panel", {ClassID::Transform, ClassID::RectTransform});
    GameObject* plain = MakeGameObject("Plain", {ClassID::Transform});
    RectTransformPlacement placement;
    // No hooks are installed yet, so capturing fails even though the panel has a RectTransform.
    EXPECT_FALSE(CaptureRectTransformPlacement(*ui, placement));
    // Restoring after a failed capture has to be accepted, so callers need not test the result
    // first.
    RestoreRectTransformPlacement(placement);

    g_Placements.clear();
    SetRectTransformPlacementHooks(&kPlacementHooks);
    // Fails for want of a RectTransform. The hook must not run either: the expected log starts
    // with "capture Panel".
    EXPECT_FALSE(CaptureRectTransformPlacement(*plain, placement));
    EXPECT_TRUE(CaptureRectTransformPlacement(*ui, placement));
    RestoreRectTransformPlacement(placement);
    // The hooks are global and would otherwise stay in force for later tests.
    SetRectTransformPlacementHooks(nullptr);
    EXPECT_EQ(g_Placements, (std::vector<std::string>{"capture Panel", "restore Panel 2.000000 20.000000"}));
}
