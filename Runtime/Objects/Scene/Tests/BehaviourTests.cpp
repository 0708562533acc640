/*
 * Tests the ordered lists that call behaviours, and the enabled flag that decides whether a
 * behaviour is in its active state. TestBehaviour writes its calls and state changes to g_Calls,
 * and the tests compare that log with the expected sequence. UpdateListTest drives a list of its
 * own without a runtime. BehaviourTest starts the scene runtime with TestBehaviour in place of the
 * Light class, so that game objects and the global lists take part.
 */
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TransferBase.h"
#include "Runtime/Serialization/TypeTree.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Shared by both fixtures, whose SetUp clears it. A test that compares a later stage clears it
// again itself.
std::vector<std::string> g_Calls;

// A behaviour that records its state changes and calls; in its active state it sits in the
// global Update list.
class TestBehaviour : public Behaviour
{
public:
    // The node is built with a pointer to its behaviour, which is how a list that links nodes can
    // call the behaviour.
    TestBehaviour(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode), updateNode(this) {}
    // Must match the class that SupplyTestBehaviour replaces.
    int GetClassIDVirtual() const override { return ClassID::Light; }

    // The global lists exist between the class's initialization and its cleanup, so their presence
    // is checked before linking.
    void EnterActiveState() override
    {
        g_Calls.push_back(tag + " enter");
        if (HasBehaviourUpdateLists())
            GetUpdateBehaviourList().Add(updateNode, order);
    }
    void LeaveActiveState() override
    {
        g_Calls.push_back(tag + " leave");
        // Needs no check for the lists, since removing a node that is in no list does nothing.
        BehaviourUpdateList::Remove(updateNode);
    }
    void Update() override { Called("update"); }
    void FixedUpdate() override { Called("fixed"); }
    void LateUpdate() override { Called("late"); }

    BehaviourListNode updateNode;
    // Lets a callback act in the first pass alone by testing for 1.
    int callCount = 0;
    std::string tag = "B";
    // Lower values run earlier; equal values run in the order of addition.
    int order = 0;
    // Runs inside the update call, while the list is still being walked. This is how tests change
    // a list in the middle of a pass.
    std::function<void()> onCall;

private:
    // Counts before running the callback, so that the callback sees 1 during the first call.
    // Counting afterwards would make the tests for 1 succeed in the second pass instead.
    void Called(const char* kind)
    {
        g_Calls.push_back(tag + " " + kind);
        ++callCount;
        if (onCall)
            onCall();
    }
};

Object* ProduceTestBehaviour(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(TestBehaviour, label)(label, mode);
}

// From here on, adding a Light creates a TestBehaviour. The cast in BehaviourTest::AddTo depends
// on it.
void SupplyTestBehaviour()
{
    SetClassImplementation(ClassID::Light,
                           {static_cast<int>(sizeof(TestBehaviour)), &ProduceTestBehaviour, nullptr, nullptr, nullptr});
}

// Update lists run on their own, over behaviours that belong to no game object.
class UpdateListTest : public testing::Test
{
public:
    void SetUp() override { g_Calls.clear(); }

    // The fixture owns the behaviour through a pointer, so the returned reference stays valid
    // while the vector grows. The behaviour is not linked until Add is called.
    TestBehaviour& Make(const char* tag, int order = 0)
    {
        m_Behaviours.push_back(std::make_unique<TestBehaviour>(kMemBaseObject, kCreateObjectDefault));
        TestBehaviour& behaviour = *m_Behaviours.back();
        behaviour.tag = tag;
        behaviour.order = order;
        return behaviour;
    }
    void Add(TestBehaviour& behaviour) { m_List->Add(behaviour.updateNode, behaviour.order); }
    // Runs one pass and returns the calls of that pass alone.
    std::vector<std::string> Pass()
    {
        g_Calls.clear();
        m_List->UpdateAll();
        return g_Calls;
    }

    std::vector<std::unique_ptr<TestBehaviour>> m_Behaviours;
    // Declared after the behaviours and therefore destroyed before them, so the list unlinks its
    // nodes while they still exist.
    std::unique_ptr<UpdateBehaviourList> m_List = std::make_unique<UpdateBehaviourList>();
};

typedef std::vector<std::string> Calls;
} // namespace

TEST_F(UpdateListTest, RunsByExecutionOrderThenOldestAdditionFirst)
{
    // Early is added last but runs first because of its order, -100. A, B and C share order 0 and
    // keep the order in which they were added.
    for (TestBehaviour* b : {&Make("A"), &Make("B"), &Make("C"), &Make("Late", 100), &Make("Early", -100)})
        Add(*b);
    const Calls expected = {"Early update", "A update", "B update", "C update", "Late update"};
    EXPECT_EQ(Pass(), expected);
    EXPECT_EQ(Pass(), expected) << "a pass leaves the order as it was";
}

TEST_F(UpdateListTest, ToleratesChangesDuringAPass)
{
    struct Row
    {
        const char* name;
        // Called once the three behaviours are linked and before the first pass. It installs the
        // callbacks that change the list.
        std::function<void(UpdateListTest&, TestBehaviour& a, TestBehaviour& b, TestBehaviour& c)> arrange;
        Calls firstPass;
        Calls secondPass;
    };
    // The rows fix these rules: a removed behaviour is not called again, and one added or re-added
    // during a pass waits for the next pass, whatever its order. Late, with order 50, would come
    // after C, yet it is missing from the first pass.
    const std::vector<Row> rows = {
        {"removing itself",
         [](UpdateListTest&, TestBehaviour& a, TestBehaviour&, TestBehaviour&) {
             a.onCall = [&a] { BehaviourUpdateList::Remove(a.updateNode); };
         },
         {"A update", "B update", "C update"},
         {"B update", "C update"}},
        {"removing one not yet called",
         [](UpdateListTest&, TestBehaviour& a, TestBehaviour&, TestBehaviour& c) {
             // The callback stays installed and removes C again in the second pass, when its node
             // is already unlinked.
             a.onCall = [&c] { BehaviourUpdateList::Remove(c.updateNode); };
         },
         {"A update", "B update"},
         {"A update", "B update"}},
        {"adding a lower order",
         [](UpdateListTest& test, TestBehaviour& a, TestBehaviour&, TestBehaviour&) {
             TestBehaviour& early = test.Make("Early", -5);
             a.onCall = [&test, &a, &early] {
                 // Without this condition Early would be added again in the second pass.
                 if (a.callCount == 1)
                     test.Add(early);
             };
         },
         {"A update", "B update", "C update"},
         {"Early update", "A update", "B update", "C update"}},
        {"adding a new higher order",
         [](UpdateListTest& test, TestBehaviour& a, TestBehaviour&, TestBehaviour&) {
             TestBehaviour& late = test.Make("Late", 50);
             a.onCall = [&test, &a, &late] {
                 if (a.callCount == 1)
                     test.Add(late);
             };
         },
         {"A update", "B update", "C update"},
         {"A update", "B update", "C update", "Late update"}},
        {"re-adding a called one",
         [](UpdateListTest& test, TestBehaviour& a, TestBehaviour& b, TestBehaviour&) {
             // A has already run when B adds it again, so the first pass looks unchanged. A has
             // moved behind C among equal orders, giving B, C, A in the second pass.
             b.onCall = [&test, &a, &b] {
                 if (b.callCount == 1)
                     test.Add(a);
             };
         },
         {"A update", "B update", "C update"},
         {"B update", "C update", "A update"}},
        {"re-adding one still to come",
         [](UpdateListTest& test, TestBehaviour& a, TestBehaviour&, TestBehaviour& c) {
             // C is still waiting when A adds it again. That takes it out of the running pass,
             // which ends after B, and C returns in the next one.
             a.onCall = [&test, &a, &c] {
                 if (a.callCount == 1)
                     test.Add(c);
             };
         },
         {"A update", "B update"},
         {"A update", "B update", "C update"}},
    };
    for (const Row& row : rows)
    {
        UpdateListTest& test = *this;
        // Destroying the previous list unlinks the behaviours of the row before, which stay in
        // m_Behaviours but are no longer called.
        m_List = std::make_unique<UpdateBehaviourList>();
        TestBehaviour& a = Make("A");
        TestBehaviour& b = Make("B");
        TestBehaviour& c = Make("C");
        for (TestBehaviour* behaviour : {&a, &b, &c})
            Add(*behaviour);
        row.arrange(test, a, b, c);
        EXPECT_EQ(Pass(), row.firstPass) << row.name;
        EXPECT_EQ(Pass(), row.secondPass) << row.name;
    }
}

TEST_F(UpdateListTest, KindsCallTheirOwnOperationAndDestructionUnlinksEveryNode)
{
    TestBehaviour& a = Make("A");
    TestBehaviour& b = Make("B", 3);
    {
        // The lists live in an inner scope, so they are destroyed while both behaviours still
        // exist and their nodes can be examined afterwards.
        FixedUpdateBehaviourList fixed;
        LateUpdateBehaviourList late;
        fixed.Add(a.updateNode, 0);
        late.Add(b.updateNode, 3);
        fixed.UpdateAll();
        late.UpdateAll();
        EXPECT_EQ(g_Calls, (Calls{"A fixed", "B late"}));
        EXPECT_TRUE(a.updateNode.IsInList());
    }
    EXPECT_FALSE(a.updateNode.IsInList());
    EXPECT_FALSE(b.updateNode.IsInList());
    BehaviourUpdateList::Remove(a.updateNode); // removing an unlinked node does nothing
    EXPECT_FALSE(a.updateNode.IsInList());
}

namespace
{
// Starting the runtime also makes the global update lists, which the last test checks before it
// removes them.
class BehaviourTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_Calls.clear();
        StartSceneRuntime(&SupplyTestBehaviour);
    }
    void TearDown() override { StopSceneRuntime(); }

    // A behaviour added (by the guarded add) to a game object that is active or not.
    static TestBehaviour& AddTo(GameObject& gameObject)
    {
        EngineString error;
        Component* component = Morvo::AddComponent(gameObject, ClassID::Light, nullptr, &error);
        EXPECT_NE(component, nullptr) << error.c_str();
        return *static_cast<TestBehaviour*>(component);
    }
};
} // namespace

TEST_F(BehaviourTest, ActiveStateFollowsTheEnabledFlagAndTheGameObject)
{
    GameObject* gameObject = MakeGameObject("Lamp", {ClassID::Transform});
    // Deactivated before the add, so that attaching the behaviour does not already enter the
    // active state.
    gameObject->Deactivate(0);
    TestBehaviour& behaviour = AddTo(*gameObject);
    EXPECT_TRUE(behaviour.GetEnabled()) << "behaviours start enabled";

    behaviour.SetEnabled(false);
    behaviour.SetEnabled(true);
    EXPECT_TRUE(g_Calls.empty()) << "the game object is inactive";
    EXPECT_FALSE(behaviour.IsInActiveState());

    gameObject->Activate();
    EXPECT_EQ(g_Calls, (Calls{"B enter"}));
    EXPECT_TRUE(behaviour.IsInActiveState());
    behaviour.SetEnabled(true);
    EXPECT_EQ(g_Calls.size(), 1u) << "an unchanged flag calls nothing";

    g_Calls.clear();
    // The first pass reaches the behaviour. Deactivation then unlinks it, so the second pass adds
    // nothing to the log.
    GetUpdateBehaviourList().UpdateAll();
    gameObject->Deactivate(0);
    GetUpdateBehaviourList().UpdateAll();
    EXPECT_EQ(g_Calls, (Calls{"B update", "B leave"}));

    g_Calls.clear();
    behaviour.SetEnabled(false);
    gameObject->Activate();
    EXPECT_TRUE(g_Calls.empty()) << "a disabled behaviour stays out of its active state";
    // The game object is active now, so changing the flag alone enters and leaves the active
    // state.
    behaviour.SetEnabled(true);
    behaviour.SetEnabled(false);
    EXPECT_EQ(g_Calls, (Calls{"B enter", "B leave"}));
    behaviour.Deactivate(2);
    EXPECT_EQ(g_Calls.size(), 2u) << "deactivating a behaviour outside its active state calls nothing";
}

TEST_F(BehaviourTest, EnabledFlagIsOneByteFollowedByAlignment)
{
    TestBehaviour source(kMemBaseObject, kCreateObjectDefault);
    source.CacheClassID();
    TypeTree tree;
    GenerateTypeTree(source, tree, 0);
    const TypeTree* enabled = FindTypeTreeChildByPath(tree, "m_Enabled");
    ASSERT_NE(enabled, nullptr);
    EXPECT_STREQ(enabled->m_Type.c_str(), "UInt8");
    EXPECT_EQ(enabled->m_ByteSize, 1);
    // Both bits of the mask must be set; other flags are ignored.
    EXPECT_EQ(enabled->m_MetaFlag & 0x101u, 0x101u);

    source.SetEnabled(true);
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, source, 0);
    dynamic_array<std::uint8_t> withoutGameObject;
    // With this option the game object reference is left out, so the enabled flag is the first
    // byte.
    WriteObjectToMemory(withoutGameObject, source, TransferOptions::InMemoryCopy);
    EXPECT_EQ(withoutGameObject.size(), 4u) << "one byte and three of alignment";
    EXPECT_EQ(withoutGameObject[0], 1u);

    TestBehaviour target(kMemBaseObject, kCreateObjectDefault);
    ReadObjectFromMemory(target, bytes, 0);
    EXPECT_TRUE(target.GetEnabled());
    EXPECT_TRUE(g_Calls.empty()) << "reading does not change the active state";
}

TEST_F(BehaviourTest, ClassLifeMakesAndRemovesTheFourLists)
{
    EXPECT_TRUE(HasBehaviourUpdateLists());
    TestBehaviour behaviour(kMemBaseObject, kCreateObjectDefault);
    // This list also calls Update, so the log shows the same entry as the first Update list would
    // give.
    GetSecondUpdateBehaviourList().Add(behaviour.updateNode, 7);
    GetSecondUpdateBehaviourList().UpdateAll();
    EXPECT_EQ(g_Calls, (Calls{"B update"}));
    // The node is still linked here. The cleanup has to unlink it, because the behaviour outlives
    // the list.
    CleanupBehaviourClass();
    EXPECT_FALSE(HasBehaviourUpdateLists());
    EXPECT_FALSE(behaviour.updateNode.IsInList());
    // Makes the lists again, so that TearDown finds the runtime as SetUp left it.
    InitializeBehaviourClass();
}
