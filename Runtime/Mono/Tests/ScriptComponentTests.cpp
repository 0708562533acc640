// Script components driven through their whole life: C# test scripts record each callback in a
// static log that the tests read back. The player loop is stood in for by running the update
// lists directly.
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Animation/AnimatorValueBindings.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptMethodCache.h"
#include "Runtime/Mono/Tests/MonoTestRuntime.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/Rendering/AnimationBindings.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/CloneObject.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/ScriptBehaviourServices.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Takes the bare class name, since the test scripts all live in the ScriptTests namespace. The
// result is a plain class pointer, so tables of cases can put nullptr beside it for the case of no
// class.
MonoClass* ScriptClass(const char* name)
{
    return TestClass("ScriptTests", name);
}

// Take is invoked with a null target, as Mono expects for a static method. The tests rely on it
// emptying the log: after one call returned "Start;FixedUpdate;Update;LateUpdate;", the next pass
// yields just "FixedUpdate;Update;LateUpdate;". An expectation therefore covers what happened
// since the previous call.
std::string TakeCallLog()
{
    MonoMethod* take = TestMethod("ScriptTests", "CallLog", "Take");
    MonoObject* exception = nullptr;
    MonoObject* text = MONO(mono_runtime_invoke)(take, nullptr, nullptr, &exception);
    return EngineStringFromManaged(reinterpret_cast<MonoString*>(text)).c_str();
}

void DestroyComponent(Component* component)
{
    DestroyObjectImmediate(component);
}

// Native half of NativeLifecycle.DestroyNow, bound in SetUp. It lets C# test code destroy a native
// object at once, while the engine may still be inside one of that object's callbacks.
void DestroyNowInternal(MonoObject* target)
{
    DestroyObjectImmediate(ManagedObjectToNativePointer(target));
}

// Stands for one frame. The three lists run in the order the expected logs spell out: fixed
// update, update, late update. A pending Start shows up ahead of the first of them.
void RunUpdateLists()
{
    GetFixedUpdateBehaviourList().UpdateAll();
    GetUpdateBehaviourList().UpdateAll();
    GetLateUpdateBehaviourList().UpdateAll();
}

struct CapturedEntry
{
    std::string message;
    int instanceID;
};
// The log hook is a plain function without a user pointer, so the destination has to be reachable
// from a global. It points into the living ContextCapture and is null otherwise. One capture at a
// time: a second would take over the pointer, and its destructor would clear it for both.
std::vector<CapturedEntry>* g_Captured = nullptr;

// Copies the message text and the context ID and leaves the reference parameters unchanged, so
// listening does not alter what is logged.
void CaptureEntry(const EngineString& message, EngineString&, EngineString&, int, EngineString&, long&, LogEntryMode,
                  int instanceID)
{
    if (g_Captured != nullptr)
        g_Captured->push_back({message.c_str(), instanceID});
}

// Log entries with their context object while alive.
class ContextCapture
{
public:
    ContextCapture()
    {
        // The destination is set before the hook goes in, so an entry arriving right after has
        // somewhere to go.
        g_Captured = &entries;
        SetLogEntryRewriteHook(&CaptureEntry);
    }
    ~ContextCapture()
    {
        // Undone in the reverse order: the hook goes first, then the pointer to the entries, which
        // are destroyed with this object.
        SetLogEntryRewriteHook(nullptr);
        g_Captured = nullptr;
    }
    // Returns the context of the first entry whose text matches exactly, or -1 when there is none.
    // A message logged twice is thus reported with its first context; tests that care about
    // repeats look at the size of entries.
    int ContextOf(const std::string& message) const
    {
        for (const CapturedEntry& entry : entries)
            if (entry.message == message)
                return entry.instanceID;
        return -1;
    }
    std::vector<CapturedEntry> entries;
};

// A physics module that only makes managed collisions (with four contacts) for collision messages.
class CollisionPhysics final : public PhysicsModuleInterface
{
public:
    void SetRigidbodyState(Rigidbody*, const RigidbodyState&) override {}
    void GetRigidbodyState(Rigidbody*, RigidbodyState&) override {}
    void GetVelocity(Vector3f&, Rigidbody*) override {}
    void GetGravity(Vector3f&) override {}
    PhysicsMesh* CreatePhysicsMesh(bool, const CookedMeshData&) override { return nullptr; }
    void ReleaseTriangleMesh(PhysicsMesh*) override {}
    void ReleaseConvexMesh(PhysicsMesh*) override {}
    void SetColliderParameter(Collider*, float) override {}
    // The collision record is ignored, so a test may send any address as the message's payload.
    // mono_field_set_value takes the address of the value for an int field, hence the local. The 4
    // stored here is what the script later logs as "OnCollisionEnter 4;".
    void* ConvertCollisionToManaged(const CollisionRecord&) override
    {
        MonoClass* klass = TestClass("MorvoEngine", "Collision");
        MonoObject* collision = NewManagedObject(klass);
        std::int32_t contacts = 4;
        MONO(mono_field_set_value)(collision, MONO(mono_class_get_field_from_name)(klass, "contactCount"), &contacts);
        return collision;
    }
    std::int32_t GetObjectReferenceA(Object*) override { return 0; }
    std::int32_t GetObjectReferenceB(Object*) override { return 0; }
    MemoryStreamBuffer* CookMesh(Mesh*, bool) override { return nullptr; }
    bool CookMeshWithParameters(const CookingParameters&, MemoryStreamBuffer&) override { return false; }
    PhysicsMesh* CookAndCreatePhysicsMesh(Mesh*, bool) override { return nullptr; }
    void DeleteCreatedObject(void*) override {}
    void ReleaseHeightField(PhysicsHeightField*) override {}
    PhysicsHeightField* CreateHeightField(const HeightFieldDescription&) override { return nullptr; }
    void UpdateSkinnedCloth(const SkinnedClothUpdate&, int, int, int, int) override {}
    void ReplaceHeightFieldSamples(PhysicsHeightField*, int, int, int, int, const std::uint32_t*, int) override {}
    void ReloadHeightField(PhysicsHeightField*, const HeightFieldDescription&) override {}
};

// Fixture that owns what a test creates. Objects are remembered by instance ID and not by pointer,
// because many tests destroy them on the way; TearDown looks each ID up again and passes over
// those that no longer resolve.
class ScriptComponents : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(LiveMonoRuntime().manager, nullptr);
        // The binding of the internal call belongs to the process-wide Mono runtime, not to a
        // single test, so it is made once and kept.
        static bool registered = false;
        if (!registered)
        {
            MONO(mono_add_internal_call)("ScriptTests.NativeLifecycle::DestroyNow", reinterpret_cast<const void*>(&DestroyNowInternal));
            registered = true;
        }
        // Drops entries logged before this test, so that its first expectation starts from an
        // empty log.
        TakeCallLog();
    }
    void TearDown() override
    {
        // Walks from the back. Script() and the tests that make scripts by hand insert at the
        // front, so scripts are deleted after the objects that use them. With the list [script,
        // hero, behaviour], the order is behaviour, hero, script.
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
        {
            if (Object* object = FindObjectByInstanceID(*it))
            {
                // An attached component is left to its GameObject, which deletes it in the loop
                // below. Deleting it here would leave the GameObject with a pointer to a dead
                // component. A behaviour from LooseBehaviour takes this path once a test has
                // attached it.
                if (object->IsDerivedFromClass(ClassID::Component) && static_cast<Component*>(object)->GetGameObject() != nullptr)
                    continue;
                if (object->IsDerivedFromClass(ClassID::GameObject))
                {
                    GameObject* gameObject = static_cast<GameObject*>(object);
                    // Takes the last component until none is left. Each is removed from the list
                    // before it is deleted, so the GameObject at no point lists a deleted
                    // component.
                    while (gameObject->GetComponentCount() > 0)
                    {
                        Component* component = gameObject->GetComponentAtIndex(gameObject->GetComponentCount() - 1);
                        gameObject->RemoveComponentAtIndex(gameObject->GetComponentCount() - 1);
                        DeleteObject(component);
                    }
                }
                DeleteObject(object);
            }
        }
        // The deletions above can run OnDisable and OnDestroy in the scripts; their entries are
        // thrown away here.
        TakeCallLog();
    }

    // Creates the script asset for a test class and records it at the front of m_Objects, which
    // makes TearDown delete it last. Building the script also checks the method signatures, so a
    // test that wants those errors has to start its capture before this call.
    MonoScript* Script(const char* className)
    {
        MonoScript* script = MonoScript::CreateForClass(ScriptClass(className));
        m_Objects.insert(m_Objects.begin(), script->GetInstanceID());
        return script;
    }
    GameObject* ActiveGameObject(const char* name)
    {
        GameObject* gameObject = GameObject::CreateWithComponents(name, "Transform", nullptr);
        m_Objects.push_back(gameObject->GetInstanceID());
        return gameObject;
    }
    // Makes the script asset first, then adds a component of that class the way the engine does.
    // The component is not recorded in m_Objects because its GameObject takes care of it. Returns
    // null when the behaviour did not survive its own Awake.
    MonoBehaviour* AddScript(GameObject& gameObject, const char* className)
    {
        Script(className);
        EngineString error;
        Component* component = Morvo::AddComponent(gameObject, ClassID::MonoBehaviour, ScriptClass(className), &error);
        return static_cast<MonoBehaviour*>(component);
    }
    // A behaviour with no GameObject and no script, for tests that go through the steps by hand:
    // attach if wanted, then SetScript, then AwakeAfterLoad. If it stays loose, TearDown deletes
    // it directly.
    MonoBehaviour* LooseBehaviour()
    {
        MonoBehaviour* behaviour = static_cast<MonoBehaviour*>(ProduceObject(ClassID::MonoBehaviour, 0, kMemBaseObject, kCreateObjectDefault));
        m_Objects.push_back(behaviour->GetInstanceID());
        return behaviour;
    }

    // Instance IDs with scripts at the front and everything else at the back. TearDown depends on
    // this order.
    std::vector<std::int32_t> m_Objects;
};
} // namespace

TEST_F(ScriptComponents, CallbacksRunInTheirOrderFromAddingToDestruction)
{
    GameObject* hero = ActiveGameObject("Hero");
    MonoBehaviour* behaviour = AddScript(*hero, "Lifecycle");
    ASSERT_NE(behaviour, nullptr);
    // Adding runs Awake and OnEnable at once. Start is held back until the first update pass and
    // comes before that pass's FixedUpdate; the second pass shows that it is not repeated.
    EXPECT_EQ("Awake;OnEnable;", TakeCallLog());
    RunUpdateLists();
    EXPECT_EQ("Start;FixedUpdate;Update;LateUpdate;", TakeCallLog());
    RunUpdateLists();
    EXPECT_EQ("FixedUpdate;Update;LateUpdate;", TakeCallLog());
    behaviour->SetEnabled(false);
    // Had the behaviour stayed in the update lists after being disabled, this pass would add
    // FixedUpdate, Update and LateUpdate behind OnDisable.
    RunUpdateLists();
    EXPECT_EQ("OnDisable;", TakeCallLog());
    behaviour->SetEnabled(true);
    EXPECT_EQ("OnEnable;", TakeCallLog());
    // Destroying an enabled behaviour disables it first, so OnDisable precedes OnDestroy. The
    // empty log after the next pass shows that it has also left the update lists.
    DestroyComponent(behaviour);
    EXPECT_EQ("OnDisable;OnDestroy;", TakeCallLog());
    RunUpdateLists();
    EXPECT_EQ("", TakeCallLog());
}

TEST_F(ScriptComponents, DisabledBehaviourOnActiveGameObjectGetsAwakeOnly)
{
    GameObject* hero = ActiveGameObject("Hero");
    MonoScript* script = Script("Lifecycle");
    MonoBehaviour* behaviour = LooseBehaviour();
    // The flag has to be off before AwakeAfterLoad, which is where an enabled behaviour would get
    // its OnEnable. AddScript cannot be used, since it awakens the component before the test could
    // disable it.
    behaviour->SetEnabled(false);
    hero->AttachComponent(behaviour);
    behaviour->SetScript(script->GetInstanceID(), nullptr);
    behaviour->AwakeAfterLoad(kAwakeLoadedOnDemand);
    RunUpdateLists();
    EXPECT_EQ("Awake;", TakeCallLog());
    EXPECT_TRUE(behaviour->DidAwake());
    EXPECT_FALSE(behaviour->DidStart());
}

TEST_F(ScriptComponents, BehaviourDestroyedInAwakeGetsNoOnEnable)
{
    GameObject* hero = ActiveGameObject("Hero");
    // The component is gone by the time AddComponent returns, so the caller gets null and not a
    // dangling pointer. It was never enabled, which is why the log has no OnEnable and no
    // OnDisable either. The one component left on the GameObject is its Transform.
    EXPECT_EQ(AddScript(*hero, "DestroysItselfInAwake"), nullptr);
    EXPECT_EQ("Awake;OnDestroy;", TakeCallLog());
    EXPECT_EQ(hero->GetComponentCount(), 1);
}

TEST_F(ScriptComponents, MissingScriptClassLeavesTheBehaviourWithoutInstance)
{
    GameObject* hero = ActiveGameObject("Hero");
    MonoScript* script = static_cast<MonoScript*>(ProduceObject(ClassID::MonoScript, 0, kMemBaseObject, kCreateObjectDefault));
    // Recorded at the front by hand because this script does not come from Script(), which needs
    // an existing class.
    m_Objects.insert(m_Objects.begin(), script->GetInstanceID());
    // Gives the asset the names of a class that does not resolve. The names stay with the asset,
    // which is how the behaviour can still report "ScriptTests.Gone" below while it has no managed
    // class.
    script->Init(EngineString(), EngineString("Gone"), EngineString("ScriptTests"), EngineString("GameScripts.dll"), false);
    script->AwakeAfterLoad(kAwakeCreatedAtRuntime);
    MonoBehaviour* behaviour = LooseBehaviour();
    hero->AttachComponent(behaviour);
    // Starts after the script itself was awakened, so the count at the end covers the behaviour
    // alone.
    ContextCapture capture;
    EXPECT_FALSE(behaviour->SetScript(script->GetInstanceID(), nullptr));
    EXPECT_EQ(capture.ContextOf("The referenced script on this Behaviour is missing!"), behaviour->GetInstanceID());
    behaviour->AwakeAfterLoad(kAwakeLoadedOnDemand);
    RunUpdateLists();
    EXPECT_EQ(behaviour->GetInstance(), nullptr);
    EXPECT_EQ(behaviour->GetScriptType(), kScriptTypeClassMissing);
    EXPECT_EQ("ScriptTests.Gone", std::string(behaviour->GetScriptFullClassName().c_str()));
    // Setting the same script again only repeats the warning.
    EXPECT_FALSE(behaviour->SetScript(script->GetInstanceID(), nullptr));
    // One warning from each SetScript call. The awake and the update pass in between add none, so
    // a behaviour with a missing class does not flood the log.
    EXPECT_EQ(capture.entries.size(), 2u);
}

TEST_F(ScriptComponents, InstancesMadeFromClassesReportUnusableOnes)
{
    // Only these two classes get a script asset in this test. Lifecycle is left without one on
    // purpose of the second row, where an instance is still made from the class alone.
    Script("AbstractScript");
    Script("PlainStart");
    struct Case
    {
        const char* name;
        MonoClass* klass;
        bool made;
        const char* message;
    };
    const Case cases[] = {
        {"script of the class", ScriptClass("PlainStart"), true, ""},
        {"class without script", ScriptClass("Lifecycle"), true, ""},
        {"class of neither base", ScriptClass("NotAScript"), false,
         "The class named 'ScriptTests.NotAScript' is not derived from MonoBehaviour or ScriptableObject!"},
        {"abstract script", ScriptClass("AbstractScript"), false,
         "Instance of AbstractScript couldn't be created. The the script class needs to derive from ScriptableObject."},
        {"no class", nullptr, false, "The referenced script on this Behaviour is missing!"},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        // A new behaviour and a new capture for each row, so the messages and the instance belong
        // to that row alone.
        MonoBehaviour* behaviour = LooseBehaviour();
        ContextCapture capture;
        EXPECT_EQ(row.made, behaviour->SetClassAndCreateInstance(row.klass, nullptr));
        EXPECT_EQ(row.made, behaviour->GetInstance() != nullptr);
        if (row.message[0] != '\0')
            EXPECT_NE(capture.ContextOf(row.message), -1);
        else
            EXPECT_TRUE(capture.entries.empty());
        if (row.made)
        {
            // Copying carries over both the class and the script reference. This has to hold for
            // the row without a script asset as well, where the class is all there is to go by.
            MonoBehaviour* copy = LooseBehaviour();
            copy->CopyScriptFrom(*behaviour);
            EXPECT_EQ(copy->GetManagedClass(), behaviour->GetManagedClass());
            EXPECT_EQ(copy->GetScriptInstanceID(), behaviour->GetScriptInstanceID());
        }
    }
    LogEntryCapture log;
    // The checked lookup answers a null class with null and an error in the log, not with a crash.
    EXPECT_EQ(FindScriptForClassChecked(nullptr), nullptr);
    EXPECT_TRUE(log.Contains("Instance couldn't be created because type was null."));
}

TEST_F(ScriptComponents, ExceptionInAwakeDisablesTheBehaviour)
{
    GameObject* hero = ActiveGameObject("Hero");
    LogEntryCapture capture;
    MonoBehaviour* behaviour = AddScript(*hero, "ThrowsInAwake");
    // Unlike a behaviour that destroys itself in Awake, one that throws there still exists and is
    // returned. It is switched off instead, and the log stops at Awake with no OnEnable.
    ASSERT_NE(behaviour, nullptr);
    EXPECT_EQ("Awake;", TakeCallLog());
    EXPECT_FALSE(behaviour->GetEnabled());
    EXPECT_TRUE(capture.Contains("awake failed"));
}

TEST_F(ScriptComponents, ScriptAssetGetsAwakeAndOnEnableWithoutGameObject)
{
    MonoScript* script = Script("Settings");
    MonoBehaviour* asset = LooseBehaviour();
    asset->SetName("Tuning");
    // With no GameObject attached and a class of the ScriptableObject kind, the same native type
    // serves as an asset. Its callbacks come straight from AwakeAfterLoad.
    asset->SetScript(script->GetInstanceID(), nullptr);
    asset->AwakeAfterLoad(kAwakeLoadedOnDemand);
    EXPECT_EQ("Awake;OnEnable;", TakeCallLog());
    EXPECT_EQ(asset->GetScriptType(), kScriptTypeScriptableObject);
    EXPECT_EQ(asset->GetGameObject(), nullptr);
    EXPECT_STREQ(asset->GetName(), "Tuning");
    EXPECT_TRUE(asset->CallOnDisableForAsset());
    EXPECT_EQ("OnDisable;", TakeCallLog());
    // OnDisable appears again although CallOnDisableForAsset has just run it, so that call does
    // not mark the asset as disabled. This step runs the callbacks but leaves the native object
    // alive.
    asset->PrepareForDestruction();
    EXPECT_EQ("OnDisable;OnDestroy;", TakeCallLog());
    ContextCapture capture;
    // The second preparation runs no callbacks and just logs the warning. The asset can still give
    // its instance ID here, since its actual deletion is left to TearDown.
    asset->PrepareForDestruction();
    EXPECT_EQ(capture.ContextOf("DestroyImmediate should not be called on the same game object when destroying a MonoBehaviour"),
              asset->GetInstanceID());
    EXPECT_EQ("", TakeCallLog());
}

TEST_F(ScriptComponents, SignatureErrorsAreReportedWithTheScriptAsContext)
{
    // Must be in place before the script is created, because the signatures are checked while its
    // method cache is being built.
    ContextCapture capture;
    MonoScript* script = Script("BadSignatures");
    const int id = script->GetInstanceID();
    EXPECT_EQ(id, capture.ContextOf("Script error (BadSignatures): Update() can not take parameters."));
    EXPECT_EQ(id, capture.ContextOf("Script error (BadSignatures): LateUpdate() can not be a coroutine."));
    EXPECT_EQ(id, capture.ContextOf("Script error (BadSignatures): OnRenderImage.\nThe function must have exactly 2 parameters.\nThe function will be ignored."));
    EXPECT_EQ(id, capture.ContextOf("Script error: OnTriggerEnter\nThis message parameter has to be of type: Collider\nThe message will be ignored."));
    EXPECT_EQ(id, capture.ContextOf("Script error: OnApplicationQuit\nThe message may not have any parameters.\nThe message will be ignored."));
    EXPECT_EQ(id, capture.ContextOf("Script error: OnJointBreak\nThe message must have 0 or 1 parameters.\nThe message will be ignored."));
    // A coroutine Main is dropped silently from its plain entry and kept in its coroutine entry.
    EXPECT_EQ(capture.entries.size(), 6u);

    const ScriptMethodCache* record = script->GetMethodCache();
    ASSERT_NE(record, nullptr);
    // A method with a rejected signature leaves its entry null, so callers find nothing to invoke.
    // Main is among them without a message of its own.
    for (int index : {kScriptUpdate, kScriptLateUpdate, kScriptMain, kScriptOnRenderImage})
        EXPECT_EQ(record->GetMethod(index), nullptr) << index;
    EXPECT_NE(record->GetMethod(kScriptCoroutineMain), nullptr);
    // The cache is one table: the fixed methods come first and the messages follow, each at
    // kScriptFixedMessageCount plus its message ID. Reading a message entry without that offset
    // would land on another method.
    for (const MessageIdentifier* message : {&kOnTriggerEnter, &kOnApplicationQuit, &kOnJointBreak})
        EXPECT_EQ(record->GetMethod(kScriptFixedMessageCount + message->GetMessageID()), nullptr) << message->GetName();
}

TEST_F(ScriptComponents, AcceptedSignaturesFillTheirEntries)
{
    ContextCapture capture;
    // The record pointer stays good after this line because the script, kept until TearDown, holds
    // a reference to it.
    const ScriptMethodCache* record = Script("GoodSignatures")->GetMethodCache();
    // An empty capture matters as much as the filled entries below: a valid signature must not
    // cause a report.
    EXPECT_TRUE(capture.entries.empty());
    EXPECT_NE(record->GetMethod(kScriptOnRenderImage), nullptr);
    for (const MessageIdentifier* message : {&kOnTriggerEnter, &kOnLevelWasLoaded, &kOnApplicationPause})
        EXPECT_NE(record->GetMethod(kScriptFixedMessageCount + message->GetMessageID()), nullptr) << message->GetName();
}

TEST_F(ScriptComponents, TypedParametersAndTheMessageInterestMask)
{
    ContextCapture capture;
    MonoScript* script = Script("TypedMismatch");
    EXPECT_EQ(script->GetInstanceID(),
              capture.ContextOf("Script error(TypedMismatch): OnRenderImage.\nThe function parameters have to be of type: "
                                "RenderTexture and RenderTexture.\nThe function will be ignored."));
    // Exactly one report, so OnAudioFilterRead passed its own check even though another method of
    // the same class was refused.
    EXPECT_EQ(capture.entries.size(), 1u);
    const ScriptMethodCache* record = script->GetMethodCache();
    EXPECT_EQ(record->GetMethod(kScriptOnRenderImage), nullptr);
    EXPECT_NE(record->GetMethod(kScriptOnAudioFilterRead), nullptr);

    GameObject* hero = ActiveGameObject("Hero");
    MonoBehaviour* behaviour = AddScript(*hero, "TypedMismatch");
    ASSERT_NE(behaviour, nullptr);
    // Compared for equality, so a bit for a message the class does not handle would fail here just
    // as a missing one would.
    EXPECT_EQ(behaviour->ReportMessageInterest(), Morvo::kInterestCollisionEnterExit | Morvo::kInterestWillRenderObject);
    // The GameObject gathers the interest of its components and may carry further bits. Masking
    // with the behaviour's own bits checks that all of those are present and ignores the rest.
    EXPECT_EQ(hero->GetMessageInterest() & behaviour->ReportMessageInterest(), behaviour->ReportMessageInterest());
}

TEST_F(ScriptComponents, ScriptParameterTypesOfMessagesAndRPCMethods)
{
    // Static because the hook is a lambda without captures, the kind that converts to a plain
    // function pointer. It keeps its contents between runs of the test, hence the clear.
    static std::vector<std::string> remote;
    remote.clear();
    // RPC methods are announced while the method cache is built, so the hook is installed before
    // Script() and removed right after it.
    SetRPCRegistrationHook([](const char* name, const ManagedMethod*) { remote.push_back(name); });
    ContextCapture capture;
    const ScriptMethodCache* record = Script("NetworkScript")->GetMethodCache();
    SetRPCRegistrationHook(nullptr);
    EXPECT_NE(record->GetMethod(kScriptFixedMessageCount + kOnPlayerConnected.GetMessageID()), nullptr);
    EXPECT_NE(record->GetMethod(kScriptFixedMessageCount + kOnPlayerDisconnected.GetMessageID()), nullptr);
    EXPECT_EQ(record->GetMethod(kScriptFixedMessageCount + kOnServerInitialized.GetMessageID()), nullptr);
    // An ASSERT and not an EXPECT, since the next check reads entries[0] and needs it to exist.
    ASSERT_EQ(capture.entries.size(), 1u);
    EXPECT_EQ(capture.entries[0].message,
              "Script error: OnServerInitialized\nThis message parameter has to be of type: NetworkPlayer\nThe message will be ignored.");
    EXPECT_EQ(remote, (std::vector<std::string>{"Fire", "Reload"}));
}

TEST_F(ScriptComponents, CoroutineStartUsesItsOwnEntry)
{
    const ScriptMethodCache* coroutine = Script("CoroutineStart")->GetMethodCache();
    // A Start that is a coroutine fills just the coroutine entry. A plain Start fills both entries
    // with the same method, so code that reads the coroutine entry finds a Start in either case.
    EXPECT_EQ(coroutine->GetMethod(kScriptStart), nullptr);
    EXPECT_NE(coroutine->GetMethod(kScriptCoroutineStart), nullptr);
    const ScriptMethodCache* plain = Script("PlainStart")->GetMethodCache();
    EXPECT_NE(plain->GetMethod(kScriptStart), nullptr);
    EXPECT_EQ(plain->GetMethod(kScriptStart), plain->GetMethod(kScriptCoroutineStart));

    GameObject* hero = ActiveGameObject("Hero");
    ASSERT_NE(AddScript(*hero, "CoroutineStart"), nullptr);
    // Calling a C# iterator method creates the enumerator without running its body, so starting
    // such a Start adds nothing to the log by itself.
    GetUpdateBehaviourList().UpdateAll();
    EXPECT_EQ("", TakeCallLog());
}

TEST_F(ScriptComponents, StartIsQueuedAsADelayedCallAndCancelledWhenDisabled)
{
    Object* calls = ProduceObject(ClassID::DelayedCallManager, 0, kMemBaseObject, kCreateObjectDefault);
    // The manager has to be in its slot before the scripts are added, because they queue their
    // Start when they are enabled. Without a manager Start waits for the first update or render
    // call, as the other tests show.
    SetManagerInContext(kDelayedCallManagerSlot, calls);
    DelayedCallManager& queue = *static_cast<DelayedCallManager*>(calls);
    GameObject* hero = ActiveGameObject("Hero");
    MonoBehaviour* first = AddScript(*hero, "PlainStart");
    MonoBehaviour* second = AddScript(*hero, "Lifecycle");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(queue.GetQueuedCount(), 2u);
    // Disabling takes back this behaviour's queued call and leaves the other one, so the count
    // falls from 2 to 1.
    second->SetEnabled(false);
    EXPECT_EQ(queue.GetQueuedCount(), 1u);
    // Discards the Awake, OnEnable and OnDisable entries of the second script, so that what
    // follows is the queue's work alone.
    TakeCallLog();
    queue.Update(kRunDynamicFrameRate);
    EXPECT_EQ("Start;", TakeCallLog());
    EXPECT_TRUE(first->DidStart());
    EXPECT_FALSE(second->DidStart());
    // Re-enabling after Start queues the call again; it finds Start done.
    first->SetEnabled(false);
    first->SetEnabled(true);
    EXPECT_EQ(queue.GetQueuedCount(), 1u);
    queue.Update(kRunDynamicFrameRate);
    queue.Update(kRunDynamicFrameRate);
    EXPECT_EQ("", TakeCallLog());
    // The slot is cleared before the manager is deleted. The GameObject and its scripts live on
    // until TearDown and must not reach a deleted queue from there.
    SetManagerInContext(kDelayedCallManagerSlot, nullptr);
    DeleteObject(calls);
}

TEST_F(ScriptComponents, ClonedScriptComponentsGetTheirOwnInstanceAndCallbacks)
{
    GameObject* hero = ActiveGameObject("Hero");
    MonoBehaviour* original = AddScript(*hero, "Lifecycle");
    ASSERT_NE(original, nullptr);
    TakeCallLog();
    Object* clone = CloneObject(*hero);
    ASSERT_NE(clone, nullptr);
    // Recorded at once, so the clone is cleaned up even if a later ASSERT ends the test. After the
    // explicit destruction below, the ID no longer resolves and TearDown skips it.
    m_Objects.push_back(clone->GetInstanceID());
    GameObject* copy = static_cast<GameObject*>(clone);
    MonoBehaviour* behaviour = static_cast<MonoBehaviour*>(copy->FindComponentByClassID(ClassID::MonoBehaviour));
    ASSERT_NE(behaviour, nullptr);
    EXPECT_EQ("Awake;OnEnable;", TakeCallLog());
    // The managed instance is separate while the script asset and the class are shared. Sharing
    // the instance would make the copy's callbacks and fields those of the original.
    EXPECT_NE(behaviour->GetInstance(), original->GetInstance());
    EXPECT_EQ(behaviour->GetScriptInstanceID(), original->GetScriptInstanceID());
    EXPECT_EQ(behaviour->GetManagedClass(), ScriptClass("Lifecycle"));
    // The log then holds a single OnDisable and OnDestroy pair, so destroying the clone left the
    // original alone.
    DestroyObjectImmediate(copy);
    EXPECT_EQ("OnDisable;OnDestroy;", TakeCallLog());
}

// Through the handler the script class registers for the animation system's curves.
TEST_F(ScriptComponents, AnimatedEnabledFlagSwitchesTheBehaviour)
{
    GameObject* hero = ActiveGameObject("Hero");
    MonoBehaviour* behaviour = AddScript(*hero, "Lifecycle");
    ASSERT_NE(behaviour, nullptr);
    CustomBindingHandler* handler = GetAnimationBindingRegistry().Find(ClassID::MonoBehaviour, kBehaviourEnabled);
    ASSERT_NE(handler, nullptr);
    std::uint32_t attribute = 7;
    EXPECT_TRUE(handler->GenerateBinding("m_Enabled", false, attribute));
    // Of the behaviour's properties tried here, the handler accepts m_Enabled alone, and just as a
    // float curve.
    EXPECT_FALSE(handler->GenerateBinding("m_Script", false, attribute));
    EXPECT_FALSE(handler->GenerateBinding("m_Enabled", true, attribute)) << "no object-reference curve";
    AnimationBoundCurve bound;
    // Binding checks the type of the target: a Transform yields 0, meaning not bound, while the
    // script component yields the bool kind.
    bound.targetObject = hero->GetTransformComponent();
    EXPECT_EQ(handler->BindValue(bound), 0) << "not a script";
    bound.targetObject = behaviour;
    EXPECT_EQ(handler->BindValue(bound), kBoundBoolValue);
    // The float is read as a flag with a tolerance around zero. Magnitudes of 0.0005 and 0.001
    // still count as off, and the sign does not matter, so -0.5 switches on.
    const std::pair<float, bool> cases[] = {{0.0f, false}, {1.0f, true}, {0.0005f, false}, {-0.5f, true}, {-0.001f, false}};
    for (const auto& row : cases)
    {
        handler->SetFloatValue(bound, row.first);
        EXPECT_EQ(behaviour->GetEnabled(), row.second) << row.first;
        // Reading back gives the flag and not the number written: after -0.5 the value is 1.0.
        EXPECT_EQ(handler->GetFloatValue(bound), row.second ? 1.0f : 0.0f);
    }
    // The first two entries come from adding the script. The rows then alternate off and on, and
    // as each one changes the state, five writes give five callbacks, starting and ending with
    // OnDisable.
    EXPECT_EQ("Awake;OnEnable;OnDisable;OnEnable;OnDisable;OnEnable;OnDisable;", TakeCallLog());
}

TEST_F(ScriptComponents, RenderObjectCallRunsStartFirst)
{
    GameObject* hero = ActiveGameObject("Hero");
    MonoBehaviour* behaviour = AddScript(*hero, "PlainStart");
    ASSERT_NE(behaviour, nullptr);
    // No update pass has run yet, so Start is still pending and the first render call has to run
    // it before OnRenderObject. The second call finds it done.
    behaviour->RenderObject();
    behaviour->RenderObject();
    EXPECT_EQ("Start;OnRenderObject;OnRenderObject;", TakeCallLog());
}

TEST_F(ScriptComponents, ScriptAddWithTypeMakesTheMissingScriptAsset)
{
    GameObject* hero = ActiveGameObject("Hero");
    MonoManager* manager = LiveMonoRuntime().manager;
    // The test needs a class that has no script asset yet, otherwise the add would reuse that
    // asset and not have to make one.
    ASSERT_EQ(manager->FindScriptForClass(ScriptClass("AddedByType")), nullptr);
    Component* component = Morvo::ScriptAddComponentWithType(*hero, ScriptClass("AddedByType"));
    ASSERT_NE(component, nullptr);
    MonoScript* script = manager->FindScriptForClass(ScriptClass("AddedByType"));
    ASSERT_NE(script, nullptr);
    // This script was made by the engine and not by Script(), so it is recorded by hand. Deleting
    // it at the end also restores the condition checked at the start when the test runs again.
    m_Objects.insert(m_Objects.begin(), script->GetInstanceID());
    // The new asset must be reachable by class, by bare name, and by name, namespace and assembly
    // together, with the same object each time.
    EXPECT_EQ(manager->FindScriptByClassName("AddedByType"), script);
    EXPECT_EQ(manager->FindScript("AddedByType", "ScriptTests", "GameScripts.dll"), script);
    EXPECT_EQ("Awake;", TakeCallLog());
    EXPECT_EQ(static_cast<MonoBehaviour*>(component)->GetScriptInstanceID(), script->GetInstanceID());
    EXPECT_STREQ("AddedByType (Script)", Morvo::GetComponentDisplayName(*component).c_str());
    EXPECT_TRUE(IsFormerFieldName("MonoBehaviour", "m_ScriptingClassIdentifier", "m_EditorClassIdentifier"));
}

TEST_F(ScriptComponents, ScriptsOfOneClassShareARecordUntilTheLastGoes)
{
    MonoScript* first = Script("PlainStart");
    MonoScript* second = Script("PlainStart");
    ScriptMethodCache* record = first->GetMethodCache();
    EXPECT_EQ(record, second->GetMethodCache());
    // Read now because the record is gone once both scripts are deleted, while its key is still
    // needed for the final lookup.
    const std::uint32_t hash = record->GetKeyHash();
    EXPECT_EQ(LiveMonoRuntime().manager->GetScriptCaches().count(hash), 1u);
    // Rebuilding one script must not replace the record under the other, which would be left with
    // a stale pointer.
    second->Rebuild();
    EXPECT_EQ(record, first->GetMethodCache());
    // Deleted here and not in TearDown, so the release can be observed. The final count of 0 holds
    // as long as nothing else refers to a script of this class.
    DeleteObject(first);
    DeleteObject(second);
    EXPECT_EQ(LiveMonoRuntime().manager->GetScriptCaches().count(hash), 0u);
}

TEST_F(ScriptComponents, ScriptTypesAndTheirMessages)
{
    struct Case
    {
        const char* name;
        MonoClass* klass;
        int type;
        const char* message;
    };
    const Case cases[] = {
        {"behaviour", ScriptClass("Lifecycle"), kScriptTypeMonoBehaviour, ""},
        {"scriptable object", ScriptClass("Settings"), kScriptTypeScriptableObject, ""},
        {"abstract", ScriptClass("AbstractScript"), kScriptTypeAbstract,
         "The class named 'AbstractScript' is abstract. The script class can't be abstract!"},
        {"not derived", ScriptClass("NotAScript"), kScriptTypeNotDerived,
         "The class named 'NotAScript' is not derived from MonoBehaviour or ScriptableObject!"},
        {"no class", nullptr, kScriptTypeClassMissing, "The referenced script on this Behaviour is missing!"},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        // A null class gets a record as well, one whose type says that the class is missing, so
        // callers need no separate null path.
        ScriptMethodCache* record = ScriptMethodCache::FindOrCreate(row.klass, false, nullptr);
        // The test takes its own reference so that the record stays alive through the checks, and
        // gives it back at the end of the row.
        ScriptMethodCache::AddReference(record);
        EXPECT_EQ(record->GetScriptType(), row.type);
        const char* name = row.klass != nullptr ? MONO(mono_class_get_name)(row.klass) : "";
        EXPECT_STREQ(ScriptTypeMessage(row.type, name).c_str(), row.message);
        ScriptMethodCache::Release(record);
    }
    // No class in the table yields this type, so its message is asked for directly.
    EXPECT_STREQ(ScriptTypeMessage(kScriptTypeNotInitialized, "").c_str(), "The class named 'Unknown' is not yet initialized!");
}

TEST_F(ScriptComponents, MessagesAreForwardedByParameterKind)
{
    GameObject* hero = ActiveGameObject("Hero");
    MonoBehaviour* receiver = AddScript(*hero, "Receiver");
    ASSERT_NE(receiver, nullptr);
    // Static so that the starter, a lambda without captures, can count in it. It is reset below
    // because it would otherwise keep its value when the test is repeated.
    static int started = 0;
    started = 0;
    SetScriptCoroutineStarter([](MonoBehaviour&, MonoObject*, const ManagedMethod*) { ++started; });

    // MessageData carries the kind of its value, and the forwarding code picks the conversion by
    // it. The 2.5 arrives in the script as a float and comes back in the log.
    MessageData force = MessageData::FromFloat(2.5f);
    SendMessageToObject(receiver, kOnJointBreak, force);
    MessageData level = MessageData::FromInt(3);
    SendMessageToObject(receiver, kOnLevelWasLoaded, level);
    MessageData other = MessageData::FromPointer(hero, ClassID::GameObject);
    SendMessageToObject(receiver, kOnParticleCollision, other);
    MessageData focus = MessageData::FromBool(true);
    SendMessageToObject(receiver, kOnApplicationFocus, focus);
    SendMessageToObject(receiver, kOnApplicationFocus, focus);
    // The enumerator method's body runs only as a coroutine; each arrival hands one to the starter.
    EXPECT_EQ("OnJointBreak 2.5;OnLevelWasLoaded;OnParticleCollision True;", TakeCallLog());
    // Both focus messages reached the starter, while the log has no OnApplicationFocus entry,
    // which shows that the method was treated as a coroutine and not simply called.
    EXPECT_EQ(started, 2);

    // Disabled: rendering and animator messages stop, the others still arrive.
    receiver->SetEnabled(false);
    MessageData none;
    // Dropped because the behaviour is disabled. OnBecameVisible, sent next in the same state,
    // does arrive.
    SendMessageToObject(receiver, kOnWillRenderObject, none);
    SendMessageToObject(receiver, kOnBecameVisible, none);
    EXPECT_EQ("OnBecameVisible;", TakeCallLog());
    CollisionPhysics physics;
    PhysicsModuleInterface::Set(&physics);
    MessageData collision = MessageData::FromPointer(&physics, kMessageParameterCollision);
    SendMessageToObject(receiver, kOnCollisionEnter, collision);
    // The module is a local object, so its registration must end before it goes out of scope. The
    // message sent after that has nobody to convert its collision and is not delivered, which is
    // why a single OnCollisionEnter is logged.
    PhysicsModuleInterface::Set(nullptr);
    SendMessageToObject(receiver, kOnCollisionEnter, collision);
    EXPECT_EQ("OnCollisionEnter 4;", TakeCallLog());
    // Removes the test's starter so that coroutines of later tests do not end up in this counter.
    SetScriptCoroutineStarter(nullptr);
}

TEST_F(ScriptComponents, InvokeConvertsOneArgumentOrFallsBackToInvokeMember)
{
    GameObject* hero = ActiveGameObject("Hero");
    MonoBehaviour* receiver = AddScript(*hero, "Receiver");
    ASSERT_NE(receiver, nullptr);
    MonoDomain* domain = MONO(mono_domain_get)();
    float fraction = 2.7f;
    std::int32_t five = 5;
    std::int32_t three = 3;
    MonoObject* boxedFloat = MONO(mono_value_box)(domain, MONO(mono_get_single_class)(), &fraction);
    MonoObject* boxedFive = MONO(mono_value_box)(domain, MONO(mono_get_int32_class)(), &five);
    MonoObject* boxedThree = MONO(mono_value_box)(domain, MONO(mono_get_int32_class)(), &three);
    MonoObject* text = reinterpret_cast<MonoObject*>(ManagedStringFromCString("hi"));
    MonoObject* numberText = reinterpret_cast<MonoObject*>(ManagedStringFromCString("7"));
    MonoObject* transform = WrapperForObject(hero->GetTransformComponent());
    MonoObject* gameObject = WrapperForObject(hero);

    // Rows whose argument native code cannot pass go through SetupCoroutine.InvokeMember: it
    // converts what converts ("7" to 7) and raises MissingMethodException for the rest.
    struct Case
    {
        // One row names the method, its argument, the expected log text and the expected exception
        // class. A null exception class means that the call has to succeed.
        const char* method;
        MonoObject* argument;
        const char* log;
        const char* exceptionClass;
    };
    // A number of another type is converted, not refused: 2.7 is cut to 2 for an int, not rounded
    // to 3, and the int 3 becomes a double. Ping takes no parameter, so its surplus argument is
    // dropped. A GameObject is not a Component, so TakeComponent refuses it.
    const Case cases[] = {
        {"TakeInt", boxedFloat, "TakeInt 2;", nullptr},
        {"TakeDouble", boxedThree, "TakeDouble 3;", nullptr},
        {"TakeInt", numberText, "TakeInt 7;", nullptr},
        {"TakeInt", text, "", "MissingMethodException"},
        {"TakeString", text, "TakeString hi;", nullptr},
        {"TakeString", boxedFive, "TakeString 5;", nullptr},
        {"TakeComponent", transform, "TakeComponent;", nullptr},
        {"TakeComponent", gameObject, "", "MissingMethodException"},
        {"TakeAnything", boxedFive, "TakeAnything 5;", nullptr},
        {"Ping", boxedFive, "Ping;", nullptr},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(std::string(row.method) + " " + row.log);
        MonoObject* exception = nullptr;
        receiver->InvokeMethod(receiver->FindMethod(row.method), row.argument, &exception);
        if (row.exceptionClass == nullptr)
            EXPECT_EQ(exception, nullptr);
        else
            EXPECT_STREQ(exception != nullptr ? MONO(mono_class_get_name)(MONO(mono_object_get_class)(exception)) : "",
                         row.exceptionClass);
        EXPECT_EQ(row.log, TakeCallLog());
    }

    ContextCapture capture;
    MonoObject* exception = nullptr;
    // A wrong number of arguments is refused before any managed code runs: one for a method that
    // wants two, then none for a method that wants one. Both are logged with the receiver as
    // context, and the call log stays empty.
    receiver->InvokeMethod(receiver->FindMethod("TakeTwo"), boxedFive, &exception);
    receiver->InvokeMethod(receiver->FindMethod("TakeInt"), nullptr, &exception);
    EXPECT_EQ(capture.ContextOf("Failed to call function TakeTwo of class Receiver\nCalling function TakeTwo with 1 parameter but the function requires 2."),
              receiver->GetInstanceID());
    EXPECT_EQ(capture.ContextOf("Failed to call function TakeInt of class Receiver\nCalling function TakeInt with no parameters but the function requires 1."),
              receiver->GetInstanceID());
    EXPECT_EQ("", TakeCallLog());

    // The call by name passes no argument, so it succeeds for Ping alone. TakeInt exists but needs
    // a parameter, and Nope does not exist.
    EXPECT_TRUE(receiver->CallMethodByName("Ping"));
    EXPECT_FALSE(receiver->CallMethodByName("TakeInt"));
    EXPECT_FALSE(receiver->CallMethodByName("Nope"));
    EXPECT_EQ("Ping;", TakeCallLog());
}

TEST_F(ScriptComponents, ReloadDetachesEveryScriptComponent)
{
    GameObject* hero = ActiveGameObject("Hero");
    MonoBehaviour* behaviour = AddScript(*hero, "PlainStart");
    ASSERT_NE(behaviour, nullptr);
    // The instance and the record are fetched before detaching, since the behaviour gives up both
    // pointers. The record can still be read afterwards because the script asset made by AddScript
    // holds a reference to it.
    MonoObject* instance = behaviour->GetInstance();
    ScriptMethodCache* record = behaviour->GetMethodCache();
    const int references = record->GetReferenceCount();
    behaviour->DetachForReload();
    EXPECT_EQ(behaviour->GetInstance(), nullptr);
    EXPECT_EQ(behaviour->GetMethodCache(), nullptr);
    // The link is cut on both sides: the behaviour forgets its instance, and the managed object no
    // longer leads to native memory or to an instance ID.
    EXPECT_EQ(ManagedObjectToNativePointer(instance), nullptr);
    EXPECT_EQ(ManagedObjectToInstanceID(instance), 0);
    // Detaching gives back exactly the behaviour's one reference.
    EXPECT_EQ(record->GetReferenceCount(), references - 1);
    // Start was still pending when the behaviour was detached. The empty log shows that the update
    // list no longer tries to run it.
    GetUpdateBehaviourList().UpdateAll();
    EXPECT_EQ("", TakeCallLog());
}

namespace
{
// Recording stand-ins for the camera's image filters and the audio module's script filters.
struct EngineHookRecord
{
    std::vector<std::string> calls;
    Object* filterBehaviour = nullptr;
    ImageFilterCallback filterCallback = nullptr;
    int filtersMade = 0;
};
EngineHookRecord* g_HookRecord = nullptr;
// Serves only as an address: it is the handle returned for the audio filter, and its value is not
// read.
int g_AudioFilterToken = 0;

// Writes the call down as text, flags included, and keeps the behaviour and the callback. The
// removal is compared with them later, and the test calls the filter through the stored callback.
void RecordAddImageFilter(Morvo::Component& camera, Object& behaviour, ImageFilterCallback callback, bool toLDR,
                          bool opaque)
{
    g_HookRecord->calls.push_back(std::string("add filter on ") + camera.GetClassName() + (toLDR ? " ldr" : "") +
                                  (opaque ? " opaque" : ""));
    g_HookRecord->filterBehaviour = &behaviour;
    g_HookRecord->filterCallback = callback;
}
void RecordRemoveImageFilter(Morvo::Component&, Object& behaviour, ImageFilterCallback callback)
{
    // A filter is identified by behaviour and callback together. If either differs from what was
    // added, the recorded text changes and the expectation fails.
    const bool same = &behaviour == g_HookRecord->filterBehaviour && callback == g_HookRecord->filterCallback;
    g_HookRecord->calls.push_back(same ? "remove filter" : "remove another filter");
}
void* RecordCreateAudioFilter(Behaviour&)
{
    g_HookRecord->filtersMade++;
    g_HookRecord->calls.push_back("make audio filter");
    return &g_AudioFilterToken;
}
void RecordBypass(void* filter, bool bypass)
{
    if (filter == &g_AudioFilterToken)
        g_HookRecord->calls.push_back(bypass ? "bypass on" : "bypass off");
}
void RecordReleaseAudioFilter(void* filter)
{
    if (filter == &g_AudioFilterToken)
        g_HookRecord->calls.push_back("release audio filter");
}
const CameraImageFilterHooks kRecordingCameras = {&RecordAddImageFilter, &RecordRemoveImageFilter};
const ScriptAudioFilterHooks kRecordingAudio = {&RecordCreateAudioFilter, &RecordBypass, &RecordReleaseAudioFilter};

// Joins the recorded calls in order and clears them, so the result covers the time since the last
// call, in the same way as TakeCallLog.
std::string TakeHookCalls()
{
    std::string text;
    for (const std::string& call : g_HookRecord->calls)
        text += call + ";";
    g_HookRecord->calls.clear();
    return text;
}
} // namespace

TEST_F(ScriptComponents, EngineCallbacksFollowTheActiveState)
{
    EngineHookRecord record;
    g_HookRecord = &record;
    // Both sets of hooks are installed before the script is added, because it registers its
    // filters as soon as it is enabled.
    SetCameraImageFilterHooks(&kRecordingCameras);
    SetScriptAudioFilterHooks(&kRecordingAudio);

    GameObject* lens = ActiveGameObject("Lens");
    EngineString error;
    // The camera comes first: the image filter is added to the camera on the script's own
    // GameObject, so one has to exist by the time the script is enabled.
    ASSERT_NE(Morvo::AddComponent(*lens, ClassID::Camera, nullptr, &error), nullptr) << error.c_str();
    MonoBehaviour* hooks = AddScript(*lens, "EngineHooks");
    ASSERT_NE(hooks, nullptr);
    // Saved as a number because the ID is still needed after the behaviour has been destroyed.
    const std::int32_t hooksID = hooks->GetInstanceID();
    EXPECT_EQ(TakeHookCalls(), "add filter on Camera opaque;make audio filter;bypass off;");
    EXPECT_TRUE(hooks->IsListedForRenderObject());
    EXPECT_TRUE(hooks->IsListedForGUI());
    std::vector<std::int32_t> rendering = GetRenderObjectBehaviours().MemberInstanceIDs();
    std::vector<std::int32_t> gui = GetGUIBehaviours().MemberInstanceIDs();
    // Counts this behaviour's ID and does not compare the whole list, since the list is global.
    // Exactly 1 also rules out being listed twice.
    EXPECT_EQ(std::count(rendering.begin(), rendering.end(), hooksID), 1);
    EXPECT_EQ(std::count(gui.begin(), gui.end(), hooksID), 1);

    // The render-object pass and the GUI pass run Start first; the camera runs the filter.
    CallRenderObjectBehaviours();
    EXPECT_TRUE(GetScriptBehaviourCalls()->doGUI(*hooks, 0, 0));
    record.filterCallback(hooks, nullptr, nullptr);
    EXPECT_EQ(TakeCallLog(), "Start;OnRenderObject;OnGUI;OnRenderImage False True;");

    // Disabling leaves every list and switches the filters off; enabling joins again without making
    // a second audio filter.
    hooks->SetEnabled(false);
    // The two filters are treated differently: the image filter is removed from the camera, while
    // the audio filter is kept and bypassed. That is why enabling again needs no second one and
    // filtersMade stays at 1.
    EXPECT_EQ(TakeHookCalls(), "remove filter;bypass on;");
    EXPECT_FALSE(hooks->IsListedForRenderObject());
    EXPECT_FALSE(hooks->IsListedForGUI());
    CallRenderObjectBehaviours();
    EXPECT_EQ(TakeCallLog(), "");
    hooks->SetEnabled(true);
    EXPECT_EQ(TakeHookCalls(), "add filter on Camera opaque;bypass off;");
    EXPECT_EQ(record.filtersMade, 1);

    DestroyComponent(hooks);
    // Destruction goes through the same steps as disabling and then releases the audio filter, so
    // the filter is already bypassed when it is let go.
    EXPECT_EQ(TakeHookCalls(), "remove filter;bypass on;release audio filter;");
    rendering = GetRenderObjectBehaviours().MemberInstanceIDs();
    EXPECT_EQ(std::count(rendering.begin(), rendering.end(), hooksID), 0);

    // Without the modules nothing is registered, and nothing breaks.
    SetCameraImageFilterHooks(nullptr);
    SetScriptAudioFilterHooks(nullptr);
    MonoBehaviour* alone = AddScript(*lens, "EngineHooks");
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->GetAudioFilter(), nullptr);
    EXPECT_EQ(TakeHookCalls(), "");
    g_HookRecord = nullptr;
}

TEST_F(ScriptComponents, AnOnGUIExceptionIsLoggedOnceAndTheCallDidNotFinish)
{
    GameObject* panel = ActiveGameObject("Panel");
    MonoBehaviour* throwing = AddScript(*panel, "ThrowingGUI");
    ASSERT_NE(throwing, nullptr);
    LogEntryCapture capture;
    // DoGUI reports whether the callback ran to its end, so an exception in OnGUI turns the result
    // into false and does not reach the caller.
    EXPECT_FALSE(throwing->DoGUI(0, 0));
    // Counted and not merely searched for, because a plain search would also pass if the exception
    // were logged twice. The text is matched as a part of the message, so further text around it
    // does no harm.
    int logged = 0;
    for (const std::string& message : capture.Messages())
        logged += message.find("InvalidOperationException: gui failed") != std::string::npos ? 1 : 0;
    EXPECT_EQ(logged, 1);
}
