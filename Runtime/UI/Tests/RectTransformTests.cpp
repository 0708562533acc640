#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/UI/RectTransform.h"
#include "Runtime/UI/Tests/UITestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <cmath>
#include <string>
#include <vector>

namespace
{
class RectTransformTest : public testing::Test
{
protected:
    void SetUp() override { StartUITestRuntime(); }
    void TearDown() override { StopUITestRuntime(); }

    // Created at run time, a rect transform takes its Transform's position as anchored position:
    // set back to 0 here.
    static RectTransform* MakeRect(const char* name, Transform* parent)
    {
        RectTransform* rect = RectTransformOfObject(*MakeUIObject(name, parent, {ClassID::RectTransform}));
        rect->SetAnchoredPosition(Vector2f(0.0f, 0.0f));
        return rect;
    }

    static int Count(const std::string& entry)
    {
        const std::vector<std::string>& log = UIMessageLog();
        return static_cast<int>(std::count(log.begin(), log.end(), entry));
    }
};

void ExpectRect(const Rectf& actual, const Rectf& expected)
{
    EXPECT_FLOAT_EQ(actual.x, expected.x);
    EXPECT_FLOAT_EQ(actual.y, expected.y);
    EXPECT_FLOAT_EQ(actual.width, expected.width);
    EXPECT_FLOAT_EQ(actual.height, expected.height);
}
} // namespace

// With its defaults under a parent that has no rect transform a rect transform is 100 x 100 about
// its pivot, and its Transform sits at the anchored position (z kept).
TEST_F(RectTransformTest, DefaultsUnderAPlainParentCentreTheRectOnThePivot)
{
    GameObject* plain = MakeUIObject("plain", nullptr, {});
    RectTransform* rect = MakeRect("rect", TransformOf(*plain));
    Transform* transform = rect->GetTransform();
    transform->SetLocalPosition(Vector3f(7.0f, 8.0f, 3.0f));
    rect->Update();
    ExpectRect(rect->GetRect(), Rectf(-50.0f, -50.0f, 100.0f, 100.0f));
    EXPECT_EQ(transform->GetLocalPosition(), Vector3f(0.0f, 0.0f, 3.0f));

    // A root sits at its anchored position less pivot x size delta, sized by the size delta.
    rect->SetPivot(Vector2f(0.0f, 1.0f));
    rect->SetAnchoredPosition(Vector2f(10.0f, 20.0f));
    ExpectRect(rect->CalcRect(), Rectf(10.0f, -80.0f, 100.0f, 100.0f));
    ExpectRect(rect->GetRect(), Rectf(0.0f, -100.0f, 100.0f, 100.0f));
    EXPECT_EQ(transform->GetLocalPosition(), Vector3f(10.0f, 20.0f, 3.0f));
}

// Anchors stretched over the parent with no offset and no size delta give exactly the parent's
// rect, whatever the pivot.
TEST_F(RectTransformTest, StretchedAnchorsReproduceTheParentRectForAnyPivot)
{
    RectTransform* parent = MakeRect("parent", nullptr);
    parent->SetSizeDelta(Vector2f(300.0f, 120.0f));
    parent->SetPivot(Vector2f(0.25f, 0.75f));
    const Rectf parentRect = parent->GetRect();
    RectTransform* child = MakeRect("child", parent->GetTransform());
    child->SetAnchorMin(Vector2f(0.0f, 0.0f));
    child->SetAnchorMax(Vector2f(1.0f, 1.0f));
    child->SetSizeDelta(Vector2f(0.0f, 0.0f));
    for (const Vector2f pivot : {Vector2f(0.0f, 0.0f), Vector2f(0.5f, 0.5f), Vector2f(1.0f, 0.3f), Vector2f(-2.0f, 7.0f)})
    {
        child->SetPivot(pivot);
        ExpectRect(child->CalcRect(), parentRect);
    }
}

// A setter given the value already stored changes nothing and tells nobody.
TEST_F(RectTransformTest, SettingTheStoredValueSendsNoMessage)
{
    RectTransform* rect = MakeRect("rect", nullptr);
    rect->SetSizeDelta(Vector2f(40.0f, 30.0f));
    UIMessageLog().clear();
    rect->SetAnchorMin(rect->GetAnchorMin());
    rect->SetAnchorMax(rect->GetAnchorMax());
    rect->SetAnchoredPosition(rect->GetAnchoredPosition());
    rect->SetSizeDelta(rect->GetSizeDelta());
    rect->SetPivot(rect->GetPivot());
    EXPECT_TRUE(UIMessageLog().empty());
}

// Moving keeps the size and the pivot offset: the Transform follows, the children are left alone,
// and the subtree still hears that the dimensions changed.
TEST_F(RectTransformTest, AMoveUpdatesTheTransformButNotTheChildren)
{
    RectTransform* parent = MakeRect("parent", nullptr);
    RectTransform* child = MakeRect("child", parent->GetTransform());
    child->SetAnchoredPosition(Vector2f(5.0f, 6.0f));
    const Vector3f childPosition = child->GetTransform()->GetLocalPosition();
    UIMessageLog().clear();

    parent->SetAnchoredPosition(Vector2f(30.0f, -4.0f));
    EXPECT_EQ(parent->GetTransform()->GetLocalPosition(), Vector3f(30.0f, -4.0f, 0.0f));
    EXPECT_EQ(child->GetTransform()->GetLocalPosition(), childPosition);
    EXPECT_EQ(Count("parent dims"), 1);
    EXPECT_EQ(Count("child dims"), 1);
    // The child heard only the parent's move (its own Transform was not set).
    EXPECT_EQ(Count("child moved 1"), 1);
}

// A resize of the parent re-lays out its stretched child and the child's own children, depth first.
TEST_F(RectTransformTest, AResizeReachesStretchedDescendants)
{
    RectTransform* parent = MakeRect("parent", nullptr);
    RectTransform* child = MakeRect("child", parent->GetTransform());
    child->SetAnchorMin(Vector2f(0.0f, 0.0f));
    child->SetAnchorMax(Vector2f(1.0f, 0.0f));
    child->SetSizeDelta(Vector2f(0.0f, 10.0f));
    child->SetPivot(Vector2f(0.0f, 0.0f));
    RectTransform* grandchild = MakeRect("grandchild", child->GetTransform());
    grandchild->SetAnchorMin(Vector2f(1.0f, 0.0f));
    grandchild->SetAnchorMax(Vector2f(1.0f, 0.0f));

    parent->SetSizeDelta(Vector2f(200.0f, 100.0f));
    ExpectRect(child->GetRect(), Rectf(0.0f, 0.0f, 200.0f, 10.0f));
    EXPECT_EQ(child->GetTransform()->GetLocalPosition(), Vector3f(-100.0f, -50.0f, 0.0f));
    // The grandchild hangs at the child's right edge.
    EXPECT_EQ(grandchild->GetTransform()->GetLocalPosition(), Vector3f(200.0f, 0.0f, 0.0f));
}

// Callbacks of the change messages may destroy what the walk is about to visit.
TEST_F(RectTransformTest, AWalkSurvivesCallbacksThatDestroyObjects)
{
    RectTransform* parent = MakeRect("parent", nullptr);
    std::vector<RectTransform*> children;
    for (const char* name : {"a", "b", "c"})
    {
        RectTransform* child = MakeRect(name, parent->GetTransform());
        child->SetAnchorMin(Vector2f(0.0f, 0.0f));
        child->SetAnchorMax(Vector2f(1.0f, 1.0f));
        child->SetPivot(Vector2f(0.0f, 0.0f));
        MakeRect("leaf", child->GetTransform())->SetAnchorMax(Vector2f(1.0f, 1.0f));
        children.push_back(child);
    }
    GameObject* victimB = children[1]->GetGameObject();
    GameObject* victimC = children[2]->GetGameObject();
    GameObject* parentObject = parent->GetGameObject();
    SetUIMessageHook([&](const std::string& name, const std::string& message) {
        if (name == "a" && message.rfind("moved", 0) == 0 && victimB != nullptr)
        {
            DestroyObjectImmediate(std::exchange(victimB, nullptr));
        }
        if (name == "leaf" && message.rfind("moved", 0) == 0 && victimC != nullptr)
        {
            DestroyObjectImmediate(std::exchange(victimC, nullptr));
            // The walk's root goes too.
            DestroyObjectImmediate(std::exchange(parentObject, nullptr));
        }
    });
    UIMessageLog().clear();
    parent->SetSizeDelta(Vector2f(10.0f, 500.0f));
    EXPECT_EQ(victimB, nullptr);
    EXPECT_EQ(parentObject, nullptr);
    EXPECT_EQ(Count("parent dims"), 0);
}

// A chain far deeper than the stack allows still computes its rectangles.
TEST_F(RectTransformTest, ADeepChainComputesItsRectWithoutRecursion)
{
    RectTransform* top = MakeRect("top", nullptr);
    top->SetSizeDelta(Vector2f(64.0f, 32.0f));
    top->SetPivot(Vector2f(0.0f, 0.0f));
    RectTransform* leaf = top;
    for (int i = 0; i < 20000; ++i)
    {
        // Set up before it is attached, so that nothing is computed on the way down.
        auto* link = static_cast<RectTransform*>(ProduceObject(ClassID::RectTransform, 0, kMemBaseObject,
                                                               kCreateObjectDefault));
        link->SetAnchorMin(Vector2f(0.0f, 0.0f));
        link->SetAnchorMax(Vector2f(1.0f, 1.0f));
        link->SetSizeDelta(Vector2f(1.0f, 2.0f));
        MakeUIObject("link", leaf->GetTransform(), {})->AddComponentInternal(link);
        leaf = link;
    }
    const Rectf rect = leaf->GetRect();
    EXPECT_FLOAT_EQ(rect.width, 64.0f + 20000.0f);
    EXPECT_FLOAT_EQ(rect.height, 32.0f + 40000.0f);
}

// Re-parenting with the world pose kept keeps the rectangle's size and its world place, whatever
// the new parent's rectangle.
TEST_F(RectTransformTest, ReparentingKeepsSizeAndWorldPosition)
{
    RectTransform* small = MakeRect("small", nullptr);
    small->SetSizeDelta(Vector2f(40.0f, 20.0f));
    RectTransform* large = MakeRect("large", nullptr);
    large->SetSizeDelta(Vector2f(400.0f, 300.0f));
    large->SetAnchoredPosition(Vector2f(-30.0f, 12.0f));
    RectTransform* child = MakeRect("child", small->GetTransform());
    child->SetAnchorMin(Vector2f(0.0f, 0.0f));
    child->SetAnchorMax(Vector2f(1.0f, 1.0f));
    child->SetSizeDelta(Vector2f(-10.0f, 4.0f));
    child->SetAnchoredPosition(Vector2f(3.0f, 5.0f));
    const Rectf before = child->GetRect();
    const Vector3f worldBefore = child->GetTransform()->GetPosition();

    ASSERT_TRUE(child->GetTransform()->SetParent(large->GetTransform()));
    ExpectRect(child->GetRect(), before);
    const Vector3f worldAfter = child->GetTransform()->GetPosition();
    EXPECT_FLOAT_EQ(worldAfter.x, worldBefore.x);
    EXPECT_FLOAT_EQ(worldAfter.y, worldBefore.y);
    // The stretched child now takes its size from the large parent.
    EXPECT_FLOAT_EQ(child->GetSizeDelta().x, 30.0f - 400.0f);
}

// A callback of the re-parent's change messages that destroys the rect transform leaves nothing
// for the hierarchy to restore.
TEST_F(RectTransformTest, ARectTransformDestroyedDuringAReparentIsNotRestored)
{
    RectTransform* from = MakeRect("from", nullptr);
    RectTransform* to = MakeRect("to", nullptr);
    to->SetSizeDelta(Vector2f(300.0f, 10.0f));
    RectTransform* child = MakeRect("child", from->GetTransform());
    RectTransform* victim = child;
    SetUIMessageHook([&](const std::string& name, const std::string& message) {
        if (name == "child" && message.rfind("moved", 0) == 0 && victim != nullptr)
            DestroyObjectImmediate(std::exchange(victim, nullptr));
    });
    Transform* transform = child->GetTransform();
    EXPECT_TRUE(transform->SetParent(to->GetTransform()));
    EXPECT_EQ(victim, nullptr);
    EXPECT_EQ(transform->GetGameObject()->FindComponentByClassID(ClassID::RectTransform), nullptr);
}

// Damaged values (NaN or infinite anchors, pivot, position or size delta) leave the Transform where
// it was and make no change at later updates: before, every update moved the Transform to NaN and
// re-laid out and messaged the whole subtree again.
TEST_F(RectTransformTest, NonFiniteValuesLeaveTheTransformAndQuietenLaterUpdates)
{
    const float nan = std::nanf("");
    const float inf = INFINITY;
    struct Case
    {
        const char* name;
        void (RectTransform::*set)(const Vector2f&);
        Vector2f value;
    };
    const Case cases[] = {
        {"anchor min NaN", &RectTransform::SetAnchorMin, Vector2f(nan, 0.0f)},
        {"anchor max infinite", &RectTransform::SetAnchorMax, Vector2f(0.5f, inf)},
        {"position NaN", &RectTransform::SetAnchoredPosition, Vector2f(nan, nan)},
        {"size delta infinite", &RectTransform::SetSizeDelta, Vector2f(inf, -inf)},
        {"pivot NaN", &RectTransform::SetPivot, Vector2f(0.5f, nan)},
    };
    for (const Case& c : cases)
    {
        RectTransform* parent = MakeRect("parent", nullptr);
        RectTransform* child = MakeRect("child", parent->GetTransform());
        MakeRect("leaf", child->GetTransform())->SetAnchorMax(Vector2f(1.0f, 1.0f));
        Transform* transform = child->GetTransform();
        transform->SetLocalPosition(Vector3f(4.0f, 5.0f, 6.0f));
        (child->*c.set)(c.value);
        EXPECT_EQ(transform->GetLocalPosition(), Vector3f(4.0f, 5.0f, 6.0f)) << c.name;
        UIMessageLog().clear();
        for (int update = 0; update < 3; ++update)
            child->Update();
        EXPECT_TRUE(UIMessageLog().empty()) << c.name << ": " << UIMessageLog().size() << " messages";
        DestroyObjectImmediate(parent->GetGameObject());
    }
}
