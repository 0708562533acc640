/*
 * Checks the transform hierarchy by building small trees of game objects, changing one transform
 * and comparing poses, cached matrices, sibling order, path lookups and recorded messages with
 * written-out results. The fixture starts the scene runtime with stand-alone test components
 * registered, and its node builder puts a listening component on each game object unless told not
 * to. That listener appends one text entry per change message to a shared list, so a test can
 * compare both the order and the mask of what was sent. The node builder empties this list, so
 * nodes must be made before the change under test. Tests that need only matrices use transforms
 * without a game object.
 */
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/RectTransformPlacement.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
// "<game object> <mask>" for every OnTransformChanged a listening component received.
std::vector<std::string> g_Changes;

// Registered for MeshFilter only, so the receiver can be cast straight to Component. The message
// integer is the change mask, and a call for mask 3 on the object "Child" is stored as "Child 3".
void RecordTransformChanged(Object* receiver, int, MessageData& data)
{
    GameObject* gameObject = static_cast<Component*>(receiver)->GetGameObject();
    g_Changes.push_back(std::string(gameObject->GetName()) + " " + std::to_string(data.GetInt()));
}

// A component that re-parents its own transform when its game object is deactivated.
class ReparentingComponent : public Component
{
public:
    ReparentingComponent(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    // This id must match the one SupplyListener registers, because the test adds the component by
    // that id and casts the result to this class.
    int GetClassIDVirtual() const override { return ClassID::OcclusionArea; }
    // Runs in the middle of the game object's deactivation, which is the moment at which a
    // hierarchy change has to be refused. The result is kept in a field because the test can read
    // it only after the deactivation has returned.
    void Deactivate(int) override
    {
        Transform* transform = static_cast<Transform*>(GetGameObject()->GetTransformComponent());
        reparented = transform->SetParent(nullptr);
    }
    // Starts as true so that the test's check for false also fails if Deactivate was not called at
    // all.
    bool reparented = true;
};

Object* ProduceReparentingComponent(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(ReparentingComponent, label)(label, mode);
}

// Passed to StartSceneRuntime by SetUp, so each test begins with these implementations. The size
// given for OcclusionArea has to be that of the class its producer creates.
void SupplyListener()
{
    UseRecordingComponentFor<ClassID::MeshFilter>();
    UseRecordingComponentFor<ClassID::RectTransform>();
    SetClassImplementation(ClassID::OcclusionArea, {static_cast<int>(sizeof(ReparentingComponent)),
                                                    &ProduceReparentingComponent, nullptr, nullptr, nullptr});
}

// The UI module's placement seam, recorded.
std::vector<std::string> g_Placements;

// Writes fixed values that differ from one another, so a restore that mixes up two of them shows
// in the recorded text.
void CapturePlacement(Component*, Vector3f& worldPosition, Rectf& rect)
{
    worldPosition = Vector3f(1.0f, 2.0f, 3.0f);
    rect = Rectf(0.0f, 0.0f, 10.0f, 20.0f);
    g_Placements.push_back("capture");
}

// Records only the y position and the rect height, cut to whole numbers. With the values from
// CapturePlacement, y 2 and height 20, the entry reads "restore 2 20", which shows that captured
// data reached the restore step.
void RestorePlacement(Component*, const Vector3f& worldPosition, const Rectf& rect)
{
    g_Placements.push_back("restore " + std::to_string(static_cast<int>(worldPosition.y)) + " " +
                           std::to_string(static_cast<int>(rect.height)));
}

const Morvo::RectTransformPlacementHooks kPlacementHooks = {&CapturePlacement, &RestorePlacement};

// Only MeshFilter listens, so a node built without that component leaves no entries in g_Changes.
void RegisterListener()
{
    RegisterMessageCallback(ClassID::MeshFilter, kOnTransformChanged, &RecordTransformChanged, kMessageParameterInt);
}

class TransformTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The list is a global and outlives a single test, so entries of an earlier test would
        // otherwise be compared here. g_Placements is not emptied here; the test that uses it does
        // so itself.
        g_Changes.clear();
        StartSceneRuntime(&SupplyListener, &RegisterListener);
    }
    void TearDown() override { StopSceneRuntime(); }

    // An active game object with a Transform (and a component that listens to OnTransformChanged),
    // placed under parent without keeping its world pose.
    static Transform* MakeNode(const char* name, Transform* parent = nullptr, bool listens = true)
    {
        GameObject* gameObject =
            static_cast<GameObject*>(ProduceObject(ClassID::GameObject, 0, kMemBaseObject, kCreateObjectDefault));
        gameObject->Reset();
        gameObject->SetName(name);
        gameObject->AwakeAfterLoad(kAwakeCreatedAtRuntime);
        EngineString error;
        // The Transform is added before the listener and before activation, since the later
        // SetParent call and most tests work through this pointer.
        Transform* transform = static_cast<Transform*>(
            Morvo::AddComponentToGameObject(ClassID::Transform, *gameObject, nullptr, nullptr, &error));
        if (listens)
            Morvo::AddComponentToGameObject(ClassID::MeshFilter, *gameObject, nullptr, nullptr, &error);
        gameObject->Activate();
        // Flags of 0 keep the local values, so a new child sits exactly at its parent's pose
        // instead of having its local values recomputed.
        if (parent != nullptr)
            transform->SetParent(parent, 0);
        // Drops the messages caused by the construction itself. It also wipes anything a test has
        // recorded so far, so a node made between a change and its check would lose the evidence.
        g_Changes.clear();
        return transform;
    }

    // A transform without a game object.
    static Transform* MakeBareTransform(Transform* parent = nullptr)
    {
        // With no game object there is no component to receive a message, so these transforms suit
        // checks on matrices and poses but not on g_Changes or names.
        Transform* transform =
            static_cast<Transform*>(ProduceObject(ClassID::Transform, 0, kMemBaseObject, kCreateObjectDefault));
        transform->Reset();
        if (parent != nullptr)
            transform->SetParent(parent, 0);
        return transform;
    }
};

// The tolerance is absolute and applies to each axis on its own, so large coordinates need a
// larger one to allow for the same relative float error.
void ExpectNear(const Vector3f& actual, const Vector3f& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Rotations q and -q are the same rotation.
void ExpectSameRotation(const Quaternionf& actual, const Quaternionf& expected)
{
    // For unit quaternions the dot product is the cosine of half the angle between them. A
    // tolerance of 1e-5 therefore accepts a difference of about 0.009 radians, or half a degree.
    EXPECT_NEAR(std::fabs(Quaternionf::Dot(actual, expected)), 1.0f, 1e-5f);
}

Quaternionf EulerDegrees(float x, float y, float z)
{
    Quaternionf q;
    // The factor is pi / 180, because the conversion takes radians: 90 degrees becomes about
    // 1.5708.
    QuaternionFromEulerRad(q, Vector3f(x, y, z) * 0.017453292f);
    return q;
}

// Every child must have a game object, so this works for trees built by MakeNode and not for bare
// transforms.
std::vector<std::string> ChildNames(Transform& parent)
{
    std::vector<std::string> names;
    for (int i = 0; i < parent.GetChildCount(); ++i)
        names.push_back(parent.GetChild(i)->GetGameObject()->GetName());
    return names;
}
} // namespace

// Needs no fixture, since the class is computed from a plain vector. The results read as bits: 1
// for uniform, 2 for non-uniform and 4 for an odd number of negative axes, with 0 for a scale of
// one. A mirrored scale reports 6 even when its axes are equal, as (-2, -2, -2) does, while two
// negatives cancel and leave 2.
TEST(ScaleClass, ClassifiesUniformMirroredAndNonUniformScales)
{
    struct Row
    {
        const char* name;
        Vector3f scale;
        int expected;
    };
    const Row rows[] = {
        {"one within tolerance", {1.00005f, 1.00005f, 1.00005f}, 0},
        {"uniform", {2.0f, 2.0f, 2.0f}, 1},
        {"uniform negative", {-2.0f, -2.0f, -2.0f}, 6},
        {"non-uniform", {1.0f, 2.0f, 3.0f}, 2},
        {"one negative", {-1.0f, 2.0f, 3.0f}, 6},
        {"two negative", {-1.0f, -2.0f, 3.0f}, 2},
        {"tolerance is strict", {1.0f, 1.0001f, 1.0001f}, 2},
        {"zero", {0.0f, 0.0f, 0.0f}, 1},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ComputeScaleClass(row.scale), row.expected) << row.name;
}

TEST_F(TransformTest, MirrorsOnTheChainCancelInTheCachedType)
{
    Transform* parent = MakeBareTransform();
    Transform* child = MakeBareTransform(parent);
    parent->SetLocalScale(Vector3f(-1.0f, 1.0f, 1.0f));
    child->SetLocalScale(Vector3f(1.0f, -1.0f, 1.0f));
    // GetScaleClass looks at the transform's own local scale, so both report 6 here even though
    // their mirrors cancel in world space.
    EXPECT_EQ(parent->GetScaleClass(), 6);
    EXPECT_EQ(child->GetScaleClass(), 6);

    int childType = -1;
    // The cached type covers the whole chain. Parent and child are each 6, that is 2 plus the
    // mirror bit 4; the two mirror bits cancel and the non-uniform bit stays, which gives 2.
    child->GetCachedLocalToWorldMatrix(childType);
    EXPECT_EQ(childType, 2);
    int parentType = -1;
    parent->GetCachedLocalToWorldMatrix(parentType);
    EXPECT_EQ(parentType, 6);

    Transform* grandchild = MakeBareTransform(child);
    grandchild->SetLocalScale(Vector3f(3.0f, 3.0f, 3.0f));
    int grandchildType = -1;
    grandchild->GetCachedLocalToWorldMatrix(grandchildType);
    EXPECT_EQ(grandchildType, 2) << "a non-uniform part clears the uniform bit";
}

TEST_F(TransformTest, DeepChainIsCachedThirtyOneAtATimePlusTheRecursiveAncestor)
{
    std::vector<Transform*> chain;
    Matrix4x4f expected = Matrix4x4f::identity;
    // Builds 40 levels and multiplies the same matrices by hand, parent product on the left and
    // own matrix on the right. The y offset cycles through 0, 0.5 and 1, and the scale is slightly
    // non-uniform, so a skipped or swapped level changes the result.
    for (int i = 0; i < 40; ++i)
    {
        Transform* t = MakeBareTransform(chain.empty() ? nullptr : chain.back());
        t->SetLocalTRS(Vector3f(1.0f, 0.5f * static_cast<float>(i % 3), 0.0f), EulerDegrees(0.0f, 0.0f, 3.0f),
                       Vector3f(1.01f, 1.0f, 0.99f));
        Matrix4x4f own;
        own.SetTRS(t->GetLocalPosition(), t->GetLocalRotation(), t->GetLocalScale());
        Matrix4x4f product;
        MatrixProduct4x4(expected, own, product);
        expected = product;
        chain.push_back(t);
    }
    // Setting local values must not fill a cache, otherwise the count of cached levels below would
    // prove nothing.
    for (Transform* t : chain)
        ASSERT_FALSE(t->HasValidCachedMatrix());

    const Matrix4x4f deepest = chain.back()->GetLocalToWorldMatrix();
    // The tolerance is wider than elsewhere because rounding errors add up over 40 matrix
    // products.
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(deepest, expected, 1e-2f));
    // One read of level 39 fills 31 levels, 39 down to 9, and the ancestor they start from, level
    // 8. That makes 32 valid caches and leaves levels 0 to 7 without one.
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(chain[i]->HasValidCachedMatrix(), i >= 8) << "level " << i;

    Matrix4x4f fromTop = chain[5]->GetLocalToWorldMatrix();
    chain.front()->SetLocalPosition(Vector3f(100.0f, 0.0f, 0.0f));
    for (Transform* t : chain)
        EXPECT_FALSE(t->HasValidCachedMatrix()) << "moving the root invalidates the whole chain";
    // The root has no parent, so its move from x 1 to x 100 shifts every level by exactly 99 in
    // world space, whatever the rotations below it are.
    EXPECT_NEAR(chain[5]->GetLocalToWorldMatrix().GetPosition().x, fromTop.GetPosition().x + 99.0f, 1e-3f);
}

TEST_F(TransformTest, WorldReadsAgreeWithTheCachedMatrixAndInvertEachOther)
{
    Transform* root = MakeBareTransform();
    Transform* middle = MakeBareTransform(root);
    Transform* leaf = MakeBareTransform(middle);
    // The three scales are uniform, non-uniform and mirrored on purpose, so each kind takes part
    // in the world reads that follow.
    root->SetLocalTRS(Vector3f(1.0f, 2.0f, 3.0f), EulerDegrees(10.0f, 20.0f, 30.0f), Vector3f(2.0f, 2.0f, 2.0f));
    middle->SetLocalTRS(Vector3f(-4.0f, 0.5f, 2.0f), EulerDegrees(0.0f, 45.0f, 0.0f), Vector3f(1.0f, 3.0f, 0.5f));
    leaf->SetLocalTRS(Vector3f(0.25f, 1.0f, -1.0f), EulerDegrees(5.0f, 0.0f, 80.0f), Vector3f(-1.0f, 1.0f, 1.0f));

    const Matrix4x4f localToWorld = leaf->GetLocalToWorldMatrix();
    const Vector3f point(0.3f, -2.0f, 5.0f);
    ExpectNear(leaf->GetPosition(), localToWorld.GetPosition());
    ExpectNear(leaf->TransformPoint(point), localToWorld.TransformPoint(point));
    ExpectNear(leaf->InverseTransformPoint(leaf->TransformPoint(point)), point);
    ExpectNear(leaf->InverseTransformDirection(leaf->TransformDirection(point)), point);

    Matrix4x4f roundTrip;
    MatrixProduct4x4(leaf->GetWorldToLocalMatrix(), localToWorld, roundTrip);
    EXPECT_TRUE(roundTrip.IsIdentity(1e-4f));

    Vector3f position;
    Quaternionf rotation;
    // The chain combines classes 1, 2 and 6. The non-uniform parts remove the uniform bit and the
    // single mirror on the leaf remains, hence 6.
    EXPECT_EQ(leaf->GetPositionAndRotationWithType(position, rotation), 6);
    ExpectNear(position, leaf->GetPosition());
    ExpectSameRotation(rotation, leaf->GetRotation());

    // The leaf keeps its parents, so a world-space setter has to work back through their rotation
    // and scale to local values that give the requested pose.
    leaf->SetPosition(Vector3f(7.0f, 8.0f, 9.0f));
    ExpectNear(leaf->GetPosition(), Vector3f(7.0f, 8.0f, 9.0f));
    leaf->SetRotation(EulerDegrees(30.0f, 0.0f, 0.0f));
    ExpectSameRotation(leaf->GetRotation(), EulerDegrees(30.0f, 0.0f, 0.0f));

    root->SetLocalScale(Vector3f(2.0f, 0.0f, 2.0f));
    const Vector3f finite = root->InverseTransformPoint(Vector3f(4.0f, 4.0f, 4.0f));
    EXPECT_TRUE(std::isfinite(finite.x) && std::isfinite(finite.y) && std::isfinite(finite.z))
        << "a zero scale inverts to zero instead of dividing";
}

// The masks combine bits. A position change sends 1 and a rotation sends 2, but objects below a
// rotated one also move and get 2 + 1 = 3. A scale change sends 11 to all, and a change of parent
// adds 32, so a re-parent that keeps local values sends 32 + 11 = 43.
TEST_F(TransformTest, SettersSendTheirMasksToTheWholeSubtree)
{
    struct Row
    {
        const char* name;
        std::function<void(Transform& root, Transform& child)> change;
        std::vector<std::string> expected;
    };
    // Re-parenting with the world pose kept announces rotation, position, scale and parent as four
    // separate steps, each sent to the child before the grandchild. Setting the same parent again
    // with flags of 0 still sends 43. A zero rotation axis sends nothing at all.
    const std::vector<Row> rows = {
        {"local position", [](Transform& r, Transform&) { r.SetLocalPosition(Vector3f(1, 2, 3)); },
         {"Root 1", "Child 1", "Grandchild 1"}},
        {"local rotation", [](Transform& r, Transform&) { r.SetLocalRotation(EulerDegrees(0, 90, 0)); },
         {"Root 2", "Child 3", "Grandchild 3"}},
        {"local scale", [](Transform& r, Transform&) { r.SetLocalScale(Vector3f(2, 2, 2)); },
         {"Root 11", "Child 11", "Grandchild 11"}},
        {"world position and rotation",
         [](Transform&, Transform& c) { c.SetPositionAndRotation(Vector3f(1, 1, 1), EulerDegrees(0, 0, 10)); },
         {"Child 3", "Grandchild 3"}},
        {"silent position", [](Transform&, Transform& c) { c.SetPositionSilently(Vector3f(5, 5, 5)); }, {}},
        {"reset", [](Transform&, Transform& c) { c.Reset(); }, {"Child 43", "Grandchild 43"}},
        {"re-parent keeping the world pose", [](Transform&, Transform& c) { c.SetParent(nullptr); },
         {"Child 2", "Grandchild 3", "Child 1", "Grandchild 1", "Child 11", "Grandchild 11", "Child 32",
          "Grandchild 33"}},
        {"re-parent keeping local values", [](Transform& r, Transform& c) { c.SetParent(&r, 0); },
         {"Child 43", "Grandchild 43"}},
        {"silent re-parent", [](Transform& r, Transform& c) { c.SetParent(&r, Transform::kNoChangeMessages); }, {}},
        {"rotation about a zero axis", [](Transform& r, Transform&) { r.RotateAroundLocal(Vector3f(0, 0, 0), 1.0f); },
         {}},
        {"rotation about an axis", [](Transform& r, Transform&) { r.RotateAround(Vector3f(0, 1, 0), 1.0f); },
         {"Root 2", "Child 3", "Grandchild 3"}},
    };
    for (const Row& row : rows)
    {
        // Each row gets its own tree, so a row's expected list does not depend on what earlier
        // rows did to a pose or a parent.
        Transform* root = MakeNode("Root");
        Transform* child = MakeNode("Child", root);
        MakeNode("Grandchild", child);
        g_Changes.clear();
        row.change(*root, *child);
        EXPECT_EQ(g_Changes, row.expected) << row.name;
    }
}

TEST_F(TransformTest, SilentSettersSendNothingButInvalidateTheWholeSubtree)
{
    struct Row
    {
        const char* name;
        std::function<void(Transform& middle)> change;
    };
    const std::vector<Row> rows = {
        {"position", [](Transform& m) { m.SetPositionSilently(Vector3f(5, 0, 0)); }},
        {"rotation", [](Transform& m) { m.SetRotationSilently(EulerDegrees(0, 90, 0)); }},
        {"position and rotation",
         [](Transform& m) { m.SetPositionAndRotationSilently(Vector3f(5, 0, 0), EulerDegrees(0, 90, 0)); }},
    };
    for (const Row& row : rows)
    {
        Transform* root = MakeNode("Root");
        Transform* middle = MakeNode("Middle", root);
        Transform* leaf = MakeNode("Leaf", middle);
        leaf->SetLocalPosition(Vector3f(0, 0, 1));
        // Fills the leaf's cache first; without a valid matrix beforehand, finding it invalid
        // after the silent change would show nothing.
        leaf->GetLocalToWorldMatrix();
        ASSERT_TRUE(leaf->HasValidCachedMatrix()) << row.name;
        g_Changes.clear();
        row.change(*middle);
        EXPECT_TRUE(g_Changes.empty()) << row.name;
        EXPECT_FALSE(leaf->HasValidCachedMatrix()) << row.name;
        // The child's world values follow the silent change.
        const Vector3f expected = middle->GetLocalToWorldMatrix().TransformPoint(Vector3f(0, 0, 1));
        ExpectNear(leaf->GetLocalToWorldMatrix().TransformPoint(Vector3f(0, 0, 0)), expected);
        ExpectNear(leaf->GetPosition(), expected);
    }
}

TEST_F(TransformTest, SilentReparentStillInvalidatesAndKeepsTheWorldPose)
{
    Transform* oldParent = MakeNode("Old");
    Transform* newParent = MakeNode("New");
    Transform* child = MakeNode("Child", oldParent);
    oldParent->SetLocalPosition(Vector3f(1.0f, 0.0f, 0.0f));
    newParent->SetLocalTRS(Vector3f(0.0f, 5.0f, 0.0f), EulerDegrees(0.0f, 90.0f, 0.0f), Vector3f(2.0f, 2.0f, 2.0f));
    const Vector3f before = child->GetPosition();
    child->GetLocalToWorldMatrix();
    ASSERT_TRUE(child->HasValidCachedMatrix());
    // Building and moving the objects may already have set this flag, so it is cleared to make
    // sure the re-parent is what sets it again.
    child->SetHasChanged(false);
    g_Changes.clear();

    // The two flags are combined: the first only holds back the messages, and the second makes the
    // transform recompute its local values. The invalid cache and the changed flag must follow in
    // spite of the silence.
    EXPECT_TRUE(child->SetParent(newParent, Transform::kNoChangeMessages | Transform::kKeepWorldPose));
    EXPECT_TRUE(g_Changes.empty());
    EXPECT_FALSE(child->HasValidCachedMatrix());
    EXPECT_TRUE(child->GetHasChanged());
    ExpectNear(child->GetPosition(), before);
}

TEST_F(TransformTest, ReparentingKeepsTheWorldPoseOrTheLocalValues)
{
    Transform* parent = MakeNode("Parent");
    Transform* child = MakeNode("Child", parent);
    parent->SetLocalTRS(Vector3f(3.0f, 0.0f, 0.0f), EulerDegrees(0.0f, 90.0f, 0.0f), Vector3f(2.0f, 2.0f, 2.0f));
    child->SetLocalPosition(Vector3f(0.0f, 1.0f, 0.0f));
    // The parent doubles the child's offset (0, 1, 0) to (0, 2, 0), the turn about y leaves that
    // unchanged, and the parent's position makes it (3, 2, 0).
    const Vector3f worldPosition = child->GetPosition();
    const Quaternionf worldRotation = child->GetRotation();

    EXPECT_TRUE(child->SetParent(nullptr, Transform::kKeepWorldPose));
    EXPECT_EQ(child->GetParent(), nullptr);
    EXPECT_EQ(parent->GetChildCount(), 0);
    ExpectNear(child->GetPosition(), worldPosition);
    ExpectSameRotation(child->GetRotation(), worldRotation);
    // Without a parent the child must carry the parent's scale of 2 itself to look the same in the
    // world.
    ExpectNear(child->GetLocalScale(), Vector3f(2.0f, 2.0f, 2.0f));

    EXPECT_TRUE(child->SetParent(parent, 0));
    // As a root the child had local values equal to its world values. Flags of 0 carry these over
    // untouched, so the old world position is now its local position.
    ExpectNear(child->GetLocalPosition(), worldPosition);
    EXPECT_EQ(child->GetSiblingIndex(), 0);
    EXPECT_EQ(child->GetRoot(), parent);
    EXPECT_EQ(child->GetDepth(), 1);
}

TEST_F(TransformTest, ParentThatIsItselfOrBelowIsRefusedWithoutAnyChange)
{
    Transform* root = MakeNode("Root");
    Transform* child = MakeNode("Child", root);
    Transform* grandchild = MakeNode("Grandchild", child);
    // Accepting any of these three calls would close a loop in the tree, and walks up to the root
    // or down through the children would not end.
    EXPECT_FALSE(root->SetParent(root));
    EXPECT_FALSE(root->SetParent(grandchild));
    EXPECT_FALSE(child->SetParent(grandchild, 0));
    EXPECT_TRUE(g_Changes.empty());
    EXPECT_EQ(root->GetParent(), nullptr);
    EXPECT_EQ(child->GetParent(), root);
    EXPECT_EQ(grandchild->GetChildCount(), 0);
    EXPECT_TRUE(grandchild->IsChildOf(root));
    EXPECT_FALSE(root->IsChildOf(grandchild));
    EXPECT_FALSE(root->IsChildOf(nullptr));

    // Comes last because from here on the child refuses every move, even one that would otherwise
    // be valid.
    child->GetGameObject()->WillDestroyGameObject();
    EXPECT_FALSE(child->SetParent(nullptr)) << "a game object being destroyed keeps its place";
    EXPECT_EQ(child->GetParent(), root);
}

TEST_F(TransformTest, RectTransformPlacementIsRestoredOnlyWhenTheWorldPoseIsKept)
{
    Morvo::SetRectTransformPlacementHooks(&kPlacementHooks);
    Transform* parent = MakeNode("Parent");
    Transform* child = MakeNode("Child");
    EngineString error;
    Morvo::AddComponentToGameObject(ClassID::RectTransform, *child->GetGameObject(), nullptr, nullptr, &error);
    g_Placements.clear();
    g_Changes.clear();

    child->SetParent(parent);
    EXPECT_EQ(g_Placements, (std::vector<std::string>{"capture", "restore 2 20"}));
    EXPECT_EQ(g_Changes.back(), "Child 32") << "the placement is restored before the parent change is sent";
    g_Placements.clear();
    // With flags of 0 the placement is still captured, but it is not put back, since the caller
    // asked for local values to stay as they are.
    child->SetParent(nullptr, 0);
    EXPECT_EQ(g_Placements, (std::vector<std::string>{"capture"}));
    // The hooks are global, so they are taken out again to keep later tests from calling the
    // recorders.
    Morvo::SetRectTransformPlacementHooks(nullptr);
}

TEST_F(TransformTest, HierarchyCannotChangeWhileTheParentIsBeingDeactivated)
{
    Transform* parent = MakeNode("Parent");
    Transform* child = MakeNode("Child", parent);
    EngineString error;
    auto* reparenting = static_cast<ReparentingComponent*>(
        Morvo::AddComponentToGameObject(ClassID::OcclusionArea, *child->GetGameObject(), nullptr, nullptr, &error));
    ASSERT_NE(reparenting, nullptr);
    SceneLogCapture log;
    // Deactivating the parent also deactivates the child's components, so
    // ReparentingComponent::Deactivate tries to leave the parent while the parent is still in that
    // step.
    parent->GetGameObject()->Deactivate(0);
    EXPECT_FALSE(reparenting->reparented);
    EXPECT_EQ(child->GetParent(), parent);
    EXPECT_EQ(log.CountContaining("Cannot change GameObject hierarchy while activating or deactivating the parent."), 1);
}

TEST_F(TransformTest, ParentChangeReevaluatesActivation)
{
    Transform* inactive = MakeNode("Inactive");
    inactive->GetGameObject()->Deactivate(0);
    Transform* child = MakeNode("Child");
    ASSERT_TRUE(child->GetGameObject()->IsActive());
    // The child's own active state is not changed by the move; it becomes inactive only through
    // its parent. That is why detaching it below makes it active again without an Activate call.
    child->SetParent(inactive, 0);
    EXPECT_FALSE(child->GetGameObject()->IsActive());
    child->SetParent(nullptr);
    EXPECT_TRUE(child->GetGameObject()->IsActive());
}

TEST_F(TransformTest, SiblingMovesClampToTheEndsAndSendParentChanged)
{
    struct Row
    {
        const char* name;
        int mover;
        std::function<void(Transform&)> move;
        std::vector<std::string> order;
        std::vector<std::string> changes;
    };
    // The mover is an index into A, B, C, D. It is taken out before the target index is applied:
    // moving A to 2 leaves B, C, D and inserts A before D, giving B, C, A, D. Only the moved
    // object is told, with mask 32, and a move that changes nothing sends no message.
    const std::vector<Row> rows = {
        {"index past the end acts as last", 1, [](Transform& t) { t.SetSiblingIndex(5); }, {"A", "C", "D", "B"},
         {"B 32"}},
        {"negative index acts as first", 2, [](Transform& t) { t.SetSiblingIndex(-1); }, {"C", "A", "B", "D"},
         {"C 32"}},
        {"middle index in the shortened list", 0, [](Transform& t) { t.SetSiblingIndex(2); }, {"B", "C", "A", "D"},
         {"A 32"}},
        {"first already first", 0, [](Transform& t) { t.SetAsFirstSibling(); }, {"A", "B", "C", "D"}, {}},
        {"last already last", 3, [](Transform& t) { t.SetAsLastSibling(); }, {"A", "B", "C", "D"}, {}},
        {"to last", 0, [](Transform& t) { t.SetAsLastSibling(); }, {"B", "C", "D", "A"}, {"A 32"}},
    };
    for (const Row& row : rows)
    {
        Transform* parent = MakeNode("Parent");
        Transform* children[4] = {MakeNode("A", parent), MakeNode("B", parent), MakeNode("C", parent),
                                  MakeNode("D", parent)};
        g_Changes.clear();
        row.move(*children[row.mover]);
        EXPECT_EQ(ChildNames(*parent), row.order) << row.name;
        EXPECT_EQ(g_Changes, row.changes) << row.name;
        // The expected index is looked up in the row's order list, so a row states the final order
        // just once.
        EXPECT_EQ(children[row.mover]->GetSiblingIndex(),
                  static_cast<int>(std::find(row.order.begin(), row.order.end(),
                                             children[row.mover]->GetGameObject()->GetName()) -
                                   row.order.begin()))
            << row.name;
    }

    Transform* root = MakeNode("Root");
    root->SetSiblingIndex(3);
    root->SetAsFirstSibling();
    EXPECT_TRUE(g_Changes.empty()) << "a root has no siblings to move among";
    EXPECT_EQ(root->GetSiblingIndex(), 0);
}

TEST_F(TransformTest, FindByPathFollowsNamesAndParents)
{
    Transform* root = MakeNode("Root");
    // Two children share the name "a" and only the second holds "b". Finding "a/b" therefore means
    // going on to the next match when the first one cannot supply the rest of the path.
    Transform* firstA = MakeNode("a", root);
    Transform* secondA = MakeNode("a", root);
    Transform* b = MakeNode("b", secondA);
    Transform* c = MakeNode("c", root);
    Transform* d = MakeNode("d", c);
    Transform* dots = MakeNode("..x", root);
    (void)firstA;

    struct Row
    {
        const char* name;
        Transform* from;
        const char* path;
        Transform* expected;
    };
    // From d, "../../a/b" climbs through c to the root and then goes down to b. Only a whole
    // segment of two dots means the parent, so "..x" is an ordinary name. A leading slash ignores
    // the starting transform and matches roots alone, which is why "/c" finds nothing.
    const Row rows[] = {
        {"empty path", root, "", root},
        {"parent of a root", root, "..", nullptr},
        {"second sibling of a name holds the rest", root, "a/b", b},
        {"first of two names", root, "a", firstA},
        {"nested", root, "c/d", d},
        {"up and down", d, "../../a/b", b},
        {"parent", c, "..", root},
        {"up past the root", c, "../../c", nullptr},
        {"trailing slash", root, "c/", c},
        {"name that starts with two dots", root, "..x", dots},
        {"missing", root, "c/e", nullptr},
        {"leading slash searches roots", d, "/Root/c/d", d},
        {"leading slash refuses a child", root, "/c", nullptr},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.from->FindByPath(row.path), row.expected) << row.name;

    EXPECT_EQ(root->FindDescendantByName("d"), d);
    // The search by name includes the starting transform itself.
    EXPECT_EQ(root->FindDescendantByName("Root"), root);
    EXPECT_STREQ(d->GetPathFrom(root).c_str(), "c/d");
    // With no ancestor given the path runs from the root and includes its name; otherwise the
    // ancestor's own name is left out, and the path from a transform to itself is empty.
    EXPECT_STREQ(d->GetPathFrom(nullptr).c_str(), "Root/c/d");
    EXPECT_STREQ(root->GetPathFrom(root).c_str(), "");
}

TEST_F(TransformTest, FindInSceneStartsAtActiveGameObjects)
{
    Transform* cube = MakeNode("Cube");
    Transform* child = MakeNode("Child", cube);
    Transform* nested = MakeNode("Cube", MakeNode("Holder"));
    Transform* nestedChild = MakeNode("Child", nested);
    Transform* hidden = MakeNode("Hidden");
    hidden->GetGameObject()->Deactivate(0);

    EXPECT_EQ(Transform::FindInScene("/Cube"), cube);
    // The name has to match in full, so "Cube" must not be accepted for "Cube2".
    EXPECT_EQ(Transform::FindInScene("/Cube2"), nullptr);
    EXPECT_EQ(Transform::FindInScene("/Cube/Child"), child);
    EXPECT_EQ(Transform::FindInScene("/Hidden"), nullptr);
    EXPECT_EQ(Transform::FindInScene(""), nullptr);
    // Two active objects called Cube have a Child, and the order in which they are visited is not
    // part of the contract, so either result is accepted.
    const Transform* either = Transform::FindInScene("Cube/Child");
    EXPECT_TRUE(either == child || either == nestedChild);

    cube->GetGameObject()->Deactivate(0);
    EXPECT_EQ(Transform::FindInScene("Cube/Child"), nestedChild) << "without a slash a child Cube qualifies";
    EXPECT_EQ(Transform::FindInScene("/Cube"), nullptr);
}

TEST_F(TransformTest, PathSearchNestingIsBounded)
{
    Transform* top = MakeNode("n", nullptr, false);
    Transform* bottom = top;
    // The chain reaches 10 levels past the limit while the deep path asks for only 5 past it.
    // Enough objects exist for that path, so a null result comes from the limit and not from a
    // missing name. Listeners are left out because no messages are checked.
    for (int i = 0; i < Transform::kMaxPathSearchNesting + 10; ++i)
        bottom = MakeNode("n", bottom, false);
    std::string shallow;
    std::string deep;
    // The deep path gets one segment on every pass, and the shallow one stops growing after 1000
    // segments.
    for (int i = 0; i < Transform::kMaxPathSearchNesting + 5; ++i)
    {
        (i < 1000 ? shallow : deep) += "n/";
        if (i < 1000)
            deep += "n/";
    }
    EXPECT_NE(top->FindByPath(shallow.c_str()), nullptr);
    EXPECT_EQ(top->FindByPath(deep.c_str()), nullptr);
    // Depth is not subject to the search limit and counts the whole chain.
    EXPECT_EQ(bottom->GetDepth(), Transform::kMaxPathSearchNesting + 10);
}

TEST_F(TransformTest, WorldScaleHelpersSplitNonUniformChains)
{
    Transform* parent = MakeBareTransform();
    Transform* child = MakeBareTransform(parent);
    parent->SetLocalTRS(Vector3f(1.0f, 2.0f, 3.0f), EulerDegrees(0.0f, 30.0f, 0.0f), Vector3f(1.0f, 2.0f, 3.0f));
    child->SetLocalPosition(Vector3f(0.5f, 0.0f, 0.0f));

    // The child has no rotation or scale of its own, so the parent's scale reaches it without skew
    // and can be compared axis by axis.
    ExpectNear(child->GetLossyScale(), Vector3f(1.0f, 2.0f, 3.0f));
    Matrix4x4f matrix;
    Matrix4x4f scale;
    float uniform = 0.0f;
    EXPECT_EQ(child->GetLocalToWorldMatrixAndScale(matrix, scale, uniform), 2);
    EXPECT_EQ(uniform, 1.0f);
    Matrix4x4f recombined;
    // For a non-uniform chain the scale comes back as a separate matrix, and it has to be applied
    // first, on the right, to rebuild the full matrix.
    MatrixProduct4x4(matrix, scale, recombined);
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(recombined, child->GetLocalToWorldMatrix(), 1e-4f));

    Matrix4x4f worldScale;
    EXPECT_EQ(child->GetWorldScaleMatrix(worldScale), 2);
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(worldScale, scale, 1e-4f));

    parent->SetLocalScale(Vector3f(2.0f, 2.0f, 2.0f));
    // A uniform chain is reported through the single factor 2 instead, and the scale matrix, which
    // still holds the earlier result, must be overwritten with identity.
    EXPECT_EQ(child->GetLocalToWorldMatrixAndScale(matrix, scale, uniform), 1);
    EXPECT_EQ(uniform, 2.0f);
    EXPECT_TRUE(scale.IsIdentity());
}

TEST_F(TransformTest, EulerAnglesPivotsAndAwakeModes)
{
    Transform* parent = MakeNode("Parent");
    Transform* child = MakeNode("Child", parent);

    child->SetLocalEulerAngles(Vector3f(10.0f, 20.0f, 30.0f));
    ExpectNear(child->GetLocalEulerAngles(), Vector3f(10.0f, 20.0f, 30.0f));

    parent->SetLocalTRS(Vector3f(5.0f, 0.0f, 0.0f), EulerDegrees(0.0f, 90.0f, 0.0f), Vector3f(2.0f, 2.0f, 2.0f));
    const Vector3f pivot(0.0f, 1.0f, 0.0f);
    const Vector3f target(-3.0f, 4.0f, 8.0f);
    // Asked for before the move, so the value is a true prediction of where MovePivotTo will put
    // the child's origin.
    const Vector3f expected = child->GetPositionForPivot(target, pivot);
    child->MovePivotTo(target, pivot);
    ExpectNear(child->TransformPoint(pivot), target);
    ExpectNear(child->GetPosition(), expected);

    g_Changes.clear();
    child->AwakeAfterLoad(kAwakeLoadedOnDemand);
    EXPECT_TRUE(g_Changes.empty()) << "objects read from a file are not announced";
    EXPECT_FALSE(child->HasValidCachedMatrix());
    // Creation at runtime announces position, rotation and scale as mask 11, without the parent
    // bit 32.
    child->AwakeAfterLoad(kAwakeCreatedAtRuntime);
    EXPECT_EQ(g_Changes, (std::vector<std::string>{"Child 11"}));

    child->RemoveFromParent();
    EXPECT_EQ(parent->GetChildCount(), 0);
}

TEST_F(TransformTest, BroadcastReachesEveryGameObjectBelowInSiblingOrder)
{
    Transform* root = MakeNode("Root");
    Transform* a = MakeNode("A", root);
    MakeNode("A1", a);
    MakeNode("B", root);
    g_Changes.clear();
    // The value 77 is passed through unchanged, so the entries show that the broadcast hands on
    // the caller's data. A1 comes before B because a child's whole subtree is visited before its
    // next sibling.
    MessageData data = MessageData::FromInt(77);
    root->BroadcastMessageToHierarchy(kOnTransformChanged, data);
    EXPECT_EQ(g_Changes, (std::vector<std::string>{"Root 77", "A 77", "A1 77", "B 77"}));
}
