/*
 * Checks what destroying an object refuses, logs, runs and leaves behind. The tests build small
 * hierarchies and hang a lambda on a script's onDestroy or onLeaveActiveState, so that it
 * interferes in the middle of a destruction or deactivation. Results are read from the scene event
 * log, the captured log texts and instance IDs, which are noted beforehand where the object is
 * expected to be gone. Destruction requested by a script goes through the delayed call manager, so
 * those tests fill its slot first and then call Update.
 */
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Tests/LifecycleTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <gtest/gtest.h>

namespace
{
using DestroyObjectTest = LifecycleTest;

// Logged when an object already being destroyed is destroyed again. Tests count it to see that the
// nested attempt was refused once and not repeated.
const char kTwice[] =
    "Destroying object multiple times. Don't use DestroyImmediate on the same object in OnDisable or OnDestroy.";

TEST_F(DestroyObjectTest, RefusalsLogTheirTextAndLeaveTheObjectsComplete)
{
    // The joint needs the rigidbody, which is what makes removing the rigidbody a refusal. All
    // cases share this object, and that works because a refusal changes nothing.
    GameObject* body = MakeObject("Body", {ClassID::Rigidbody, ClassID::HingeJoint});
    Component* transform = body->GetTransformComponent();
    Component* rigidbody = body->FindComponentByClassID(ClassID::Rigidbody);
    TestAsset* bundle = MakeAsset(ClassID::AssetBundle, "Bundle");
    struct Case
    {
        const char* name;
        Object* object;
        // Switches immediate destruction off for the length of the one call, as it would be during
        // physics callbacks.
        bool disableImmediate;
        std::string text;
    };
    // The rigidbody appears twice: normally the joint's dependency is reported, but with immediate
    // destruction switched off that ban is reported instead, and it is the only message.
    const Case cases[] = {
        {"transform", transform, false,
         "Can't destroy Transform component of 'Body'. If you want to destroy the game object, please call 'Destroy' "
         "on the game object instead. Destroying the transform component is not allowed."},
        {"required component", rigidbody, false, "Can't remove Rigidbody because HingeJoint depends on it"},
        {"component during callbacks", rigidbody, true,
         "Destroying components immediately is not permitted during physics trigger/contact, animation event "
         "callbacks or OnValidate. You must use Destroy instead."},
        {"game object during callbacks", body, true,
         "Destroying GameObjects immediately is not permitted during physics trigger/contact, animation event "
         "callbacks or OnValidate. You must use Destroy instead."},
        {"asset bundle", bundle, false,
         "Destroying AssetBundle directly is not permitted.\nUse AssetBundle.UnloadBundle to destroy an asset bundle."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh capture for each case, so the count of one message covers this case alone.
        SceneLogCapture log;
        SetDisableImmediateDestruction(c.disableImmediate);
        DestroyObjectImmediate(c.object);
        // Switched back before the checks, because a failing ASSERT leaves the test at once and
        // would keep the switch on for later tests.
        SetDisableImmediateDestruction(false);
        ASSERT_EQ(log.Texts().size(), 1u);
        // The log entry ends the message with its own line breaks.
        EXPECT_EQ(log.Texts()[0].substr(0, c.text.size()), c.text);
        // What follows the expected text may be line breaks or nothing; both make the search
        // return npos.
        EXPECT_EQ(log.Texts()[0].find_first_not_of('\n', c.text.size()), std::string::npos);
        EXPECT_TRUE(Exists(c.object->GetInstanceID()));
        // Transform, Rigidbody and HingeJoint are all still attached.
        EXPECT_EQ(body->GetComponentCount(), 3);
    }
}

TEST_F(DestroyObjectTest, DestroyingAParentRunsOnDestroyParentFirstAndLeavesNothingFindable)
{
    GameObject* root = MakeObject("Root");
    GameObject* parent = MakeObject("Parent", {ClassID::MonoBehaviour});
    GameObject* childA = MakeObject("ChildA", {ClassID::MonoBehaviour});
    GameObject* childB = MakeObject("ChildB", {ClassID::MonoBehaviour});
    SetParent(parent, root);
    SetParent(childA, parent);
    SetParent(childB, parent);
    // IDs are gathered while the objects exist, since their pointers cannot be used afterwards.
    // Three game objects with a Transform and a script each give nine IDs.
    std::vector<std::int32_t> ids;
    for (GameObject* gameObject : {parent, childA, childB})
    {
        ids.push_back(gameObject->GetInstanceID());
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
            ids.push_back(gameObject->GetComponentAtIndex(i)->GetInstanceID());
    }
    // Scripts that try to destroy their own game object again are refused while the batch runs.
    Find<TestScript>(childA, ClassID::MonoBehaviour)->onDestroy = [](TestScript& script) {
        DestroyObjectImmediate(script.GetGameObject());
    };
    // Leaves only the events of the destruction itself for the exact comparison below.
    SceneEventLog().clear();
    SceneLogCapture log;

    DestroyObjectImmediate(parent);

    // The parent comes first, then the children in the order they were attached.
    EXPECT_EQ(SceneEventLog(), (std::vector<std::string>{"OnDestroy Parent", "OnDestroy ChildA", "OnDestroy ChildB"}));
    for (std::int32_t id : ids)
        EXPECT_FALSE(Exists(id)) << id;
    // The surviving root must have dropped the destroyed parent from its children, or it would
    // keep a dangling entry.
    EXPECT_EQ(TransformOf(root)->GetChildCount(), 0);
    EXPECT_EQ(log.CountContaining(kTwice), 1);
}

// A child's OnDestroy runs after its parent was prepared: a component it adds to the parent and an
// activation of the parent must not leave the parent behind or wake the dying subtree.
TEST_F(DestroyObjectTest, AChildsOnDestroyThatAddsToOrActivatesItsDyingParentLeavesNothingBehind)
{
    // What the child's OnDestroy does to its parent, which is already being destroyed at that
    // moment.
    enum class Attack
    {
        AddComponent,
        Activate,
    };
    for (Attack attack : {Attack::AddComponent, Attack::Activate})
    {
        SCOPED_TRACE(attack == Attack::AddComponent ? "adds a component" : "activates");
        GameObject* root = MakeObject("Root");
        GameObject* parent = MakeObject("Parent", {ClassID::Light});
        GameObject* child = MakeObject("Child", {ClassID::MonoBehaviour});
        SetParent(parent, root);
        SetParent(child, parent);
        std::vector<std::int32_t> ids;
        for (GameObject* gameObject : {parent, child})
        {
            ids.push_back(gameObject->GetInstanceID());
            for (int i = 0; i < gameObject->GetComponentCount(); ++i)
                ids.push_back(gameObject->GetComponentAtIndex(i)->GetInstanceID());
        }
        // Holds ids by reference, so that a component added during the destruction joins the list
        // of IDs that must be gone afterwards. If adding it is refused, AddComponent's null adds
        // nothing to the list.
        Find<TestScript>(child, ClassID::MonoBehaviour)->onDestroy = [&ids, parent, attack](TestScript&) {
            if (attack == Attack::Activate)
                parent->SetActive(true);
            else if (Component* added = AddComponent(*parent, ClassID::Rigidbody, nullptr, nullptr))
                ids.push_back(added->GetInstanceID());
        };
        SceneEventLog().clear();

        DestroyObjectImmediate(parent);

        for (std::int32_t id : ids)
            EXPECT_FALSE(Exists(id)) << id;
        EXPECT_EQ(TransformOf(root)->GetChildCount(), 0);
        // Looks for the text inside each event, so it does not matter which object of the dying
        // hierarchy logged it.
        for (const std::string& event : SceneEventLog())
            EXPECT_EQ(event.find("awake 8"), std::string::npos) << event;
        // The root is not part of the destroyed subtree, so each pass removes its own before the
        // next one builds another.
        DestroyObjectImmediate(root);
    }
}

TEST_F(DestroyObjectTest, AScriptDestroyedAgainFromItsOwnOnDestroyIsRefusedOnce)
{
    GameObject* holder = MakeObject("Holder", {ClassID::MonoBehaviour});
    TestScript* script = Find<TestScript>(holder, ClassID::MonoBehaviour);
    // Read now, because script is dangling after the call below and only its ID can still be
    // looked up.
    const std::int32_t id = script->GetInstanceID();
    // The nested call is refused with the message, and the outer destruction then carries on to
    // its end.
    script->onDestroy = [](TestScript& self) { DestroyObjectImmediate(&self); };
    SceneLogCapture log;

    DestroyObjectImmediate(script);

    EXPECT_EQ(log.CountContaining(kTwice), 1);
    EXPECT_FALSE(Exists(id));
    EXPECT_EQ(holder->GetComponentCount(), 1);
}

TEST_F(DestroyObjectTest, AComponentOfAnInactiveGameObjectIsPreparedWithoutDeactivation)
{
    GameObject* holder = MakeObject("Holder", {ClassID::MonoBehaviour, ClassID::Light});
    // The holder is already inactive when its script is destroyed, so OnDestroy is the one event
    // left to log. Clearing the log comes after this call to leave out what the deactivation logs.
    holder->SetActive(false);
    SceneEventLog().clear();
    DestroyObjectImmediate(holder->FindComponentByClassID(ClassID::MonoBehaviour));
    EXPECT_EQ(SceneEventLog(), (std::vector<std::string>{"OnDestroy Holder"}));
    // The Transform and the Light stay; just the script is taken off.
    EXPECT_EQ(holder->GetComponentCount(), 2);
}

TEST_F(DestroyObjectTest, AnActiveComponentIsDeactivatedWithModeTwoBeforeItIsPrepared)
{
    GameObject* holder = MakeObject("Holder", {ClassID::Light});
    SceneEventLog().clear();
    Component* light = holder->FindComponentByClassID(ClassID::Light);
    const std::int32_t id = light->GetInstanceID();
    DestroyObjectImmediate(light);
    // The counterpart of the test on an inactive object: here the component is still active, so
    // its deactivation is logged.
    EXPECT_EQ(SceneEventLog(), (std::vector<std::string>{"Holder Light deactivate 2"}));
    EXPECT_FALSE(Exists(id));
    EXPECT_EQ(holder->GetComponentCount(), 1);
}

TEST_F(DestroyObjectTest, DeleteObjectsByInstanceIDSkipsUnknownIDs)
{
    TestAsset* a = MakeAsset(ClassID::Material, "A");
    TestAsset* b = MakeAsset(ClassID::Material, "B");
    // Two of the four IDs belong to no object. They must neither stop the loop before B nor cost
    // another object, hence the live count drops by exactly two.
    const std::int32_t ids[] = {a->GetInstanceID(), -999998, b->GetInstanceID(), 0};
    const int before = LiveCount();
    DeleteObjectsByInstanceID(ids, 4);
    EXPECT_EQ(LiveCount(), before - 2);
}

TEST_F(DestroyObjectTest, DestroyingWhileAGameObjectIsBeingDeactivatedIsRefused)
{
    struct Case
    {
        const char* name;
        bool destroyGameObject;
        // Chooses which object SetActive(false) is called on. With the parent chosen, the holder
        // is deactivated as its child and must be protected in the same way.
        bool destroyParent;
        const char* text;
    };
    const Case cases[] = {
        {"component", false, false, "Cannot destroy Component while GameObject is being activated or deactivated."},
        {"game object", true, false, "Cannot destroy GameObject while it is being activated or deactivated."},
        {"child of a deactivating parent", true, true,
         "Cannot destroy GameObject while it is being activated or deactivated."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject* parent = MakeObject("Parent");
        GameObject* holder = MakeObject("Holder", {ClassID::MonoBehaviour});
        SetParent(holder, parent);
        TestScript* script = Find<TestScript>(holder, ClassID::MonoBehaviour);
        const bool destroyGameObject = c.destroyGameObject;
        // Called from within SetActive(false), when the holder is half way through its
        // deactivation; destroying the script or its game object there would pull them from under
        // the running code.
        script->onLeaveActiveState = [destroyGameObject](TestScript& self) {
            if (destroyGameObject)
                DestroyObjectImmediate(self.GetGameObject());
            else
                DestroyObjectImmediate(&self);
        };
        SceneLogCapture log;
        (c.destroyParent ? parent : holder)->SetActive(false);
        EXPECT_EQ(log.CountContaining(c.text), 1);
        EXPECT_TRUE(Exists(script->GetInstanceID()));
        // The Transform and the script are both still in place after the refusal.
        EXPECT_EQ(holder->GetComponentCount(), 2);
        // The objects outlive this pass, and a later deactivation would call the hook again.
        script->onLeaveActiveState = nullptr;
    }
}

TEST_F(DestroyObjectTest, ScriptDestroyIsAcceptedWhereImmediateDestructionIsNot)
{
    SetManagerInContext(kDelayedCallManagerSlot,
                        ProduceObject(ClassID::DelayedCallManager, 0, kMemBaseObject, kCreateObjectDefault));
    GameObject* hit = MakeObject("Hit");
    const std::int32_t id = hit->GetInstanceID();
    SetDisableImmediateDestruction(true);
    // Only queues the destruction, which is why it is accepted while immediate destruction is
    // switched off. The object still exists until the queue is run.
    DestroyObjectFromScript(hit, 0.0f);
    SetDisableImmediateDestruction(false);
    EXPECT_TRUE(Exists(id));
    GetDelayedCallManager()->Update(kRunFixedFrameRate);
    EXPECT_FALSE(Exists(id));
}

// Delayed destruction goes through the delayed call manager of slot 8 on a test clock.
double g_Time = 0.0;
int g_Frame = 0;
double TestTime() { return g_Time; }
int TestFrame() { return g_Frame; }
// No SetUp resets this clock, so each test that installs it sets g_Time first.
const GameTimeSource kClock = {&TestTime, &TestFrame};

TEST_F(DestroyObjectTest, ScriptDestroyDisablesAtOnceAndDestroysAtTheNextUpdateRun)
{
    g_Time = 10.0;
    SetGameTimeSource(&kClock);
    SetManagerInContext(kDelayedCallManagerSlot,
                        ProduceObject(ClassID::DelayedCallManager, 0, kMemBaseObject, kCreateObjectDefault));
    GameObject* parent = MakeObject("Parent", {ClassID::MonoBehaviour});
    GameObject* child = MakeObject("Child", {ClassID::MonoBehaviour});
    SetParent(child, parent);
    const std::int32_t parentID = parent->GetInstanceID();

    DestroyObjectFromScript(parent, 0.0f);
    // A destruction without delay disables the scripts of the whole hierarchy at once, although
    // the objects live on until the queue is run.
    EXPECT_FALSE(Find<TestScript>(parent, ClassID::MonoBehaviour)->GetEnabled());
    EXPECT_FALSE(Find<TestScript>(child, ClassID::MonoBehaviour)->GetEnabled());
    // The call is due, but the start-up run is not one it was queued for, so nothing happens until
    // the dynamic run.
    GetDelayedCallManager()->Update(kRunStartupFrame);
    EXPECT_TRUE(Exists(parentID));
    GetDelayedCallManager()->Update(kRunDynamicFrameRate);
    EXPECT_FALSE(Exists(parentID));
}

TEST_F(DestroyObjectTest, DestroyWithADelayWaitsForItsTimeAndKeepsTheObjectEnabled)
{
    g_Time = 1.0;
    SetGameTimeSource(&kClock);
    SetManagerInContext(kDelayedCallManagerSlot,
                        ProduceObject(ClassID::DelayedCallManager, 0, kMemBaseObject, kCreateObjectDefault));
    GameObject* holder = MakeObject("Holder", {ClassID::MonoBehaviour});
    TestScript* script = Find<TestScript>(holder, ClassID::MonoBehaviour);
    const std::int32_t id = script->GetInstanceID();

    // Asked for at time 1.0 with a delay of 2.0, so it is due at 3.0: the run at 2.5 leaves the
    // script alone and the run at 3.0 destroys it. Unlike a destruction without delay, the script
    // stays enabled meanwhile.
    DestroyObjectFromScript(script, 2.0f);
    EXPECT_TRUE(script->GetEnabled());
    g_Time = 2.5;
    GetDelayedCallManager()->Update(kRunFixedFrameRate);
    EXPECT_TRUE(Exists(id));
    g_Time = 3.0;
    GetDelayedCallManager()->Update(kRunFixedFrameRate);
    EXPECT_FALSE(Exists(id));
    // The script alone was destroyed; the holder keeps its Transform.
    EXPECT_EQ(holder->GetComponentCount(), 1);
}
} // namespace
