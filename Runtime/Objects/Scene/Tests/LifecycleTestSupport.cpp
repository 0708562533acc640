/*
 * Supplies the script, component and asset classes that lifecycle tests run against, and the
 * fixture that starts and stops the scene runtime around a test. SetUp hands
 * SupplyLifecycleClasses to StartSceneRuntime, so later ProduceObject calls build the test classes
 * by class ID. The script hooks cast what they receive to TestScript and read its fields, which
 * holds because MonoBehaviour is registered with ProduceTestScript. Destruction and awakening
 * append to the shared scene event log, while unload notifications collect in g_Unloaded.
 */
#include "Runtime/Objects/Scene/Tests/LifecycleTestSupport.h"

#include "Runtime/Foundation/Containers/IntDenseHashMap.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/ObjectSerialize.h"

template <typename TransferFunction>
void TestScript::Transfer(TransferFunction& transfer)
{
    // The base transfers first, so the test fields follow its data. The destroyed flag and the
    // callbacks are not transferred and keep their defaults in a loaded script.
    Behaviour::Transfer(transfer);
    transfer.Transfer(script, "m_Script");
    transfer.Transfer(target, "m_Target");
    transfer.Transfer(value, "m_Value");
}
MORVO_IMPLEMENT_OBJECT_SERIALIZE(TestScript)

template <typename TransferFunction>
void TestReferencingComponent::Transfer(TransferFunction& transfer)
{
    Component::Transfer(transfer);
    transfer.Transfer(reference, "m_Reference");
}
MORVO_IMPLEMENT_OBJECT_SERIALIZE(TestReferencingComponent)

template <typename TransferFunction>
void TestAsset::Transfer(TransferFunction& transfer)
{
    NamedObject::Transfer(transfer);
    transfer.Transfer(reference, "m_Reference");
}
MORVO_IMPLEMENT_OBJECT_SERIALIZE(TestAsset)

void TestScript::PrepareForDestruction()
{
    // Set before the callback runs, so IsAlreadyDestroyed reports true to code reached from
    // onDestroy.
    alreadyDestroyed = true;
    GameObject* gameObject = GetGameObject();
    SceneEventLog().push_back(std::string("OnDestroy ") + (gameObject != nullptr ? gameObject->GetName() : "(none)"));
    // Calling an empty std::function throws, and tests set this one only when they need it.
    if (onDestroy)
        onDestroy(*this);
}

void TestReferencingComponent::AwakeAfterLoad(int awakeMode)
{
    Component::AwakeAfterLoad(awakeMode);
    GameObject* gameObject = GetGameObject();
    Transform* transform = gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
    const float x = transform != nullptr ? transform->GetPosition().x : 0.0f;
    // The cast drops the fraction toward zero: x = 2.9 logs "awake 2". Without a game object the
    // entry reads "(none) awake 0".
    SceneEventLog().push_back(std::string(gameObject != nullptr ? gameObject->GetName() : "(none)") + " awake " +
                              std::to_string(static_cast<int>(x)));
}

namespace
{
// Holds IDs rather than pointers, so entries can still be compared after the script is gone.
std::vector<std::int32_t> g_Unloaded;

Object* ProduceTestScript(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(TestScript, label)(label, mode);
}

// A factory receives no class ID, so the ID is a template argument and each class gets a function
// of its own.
template <int kClassID>
Object* ProduceReferencing(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(TestReferencingComponent, label)(label, mode, kClassID);
}

template <int kClassID>
Object* ProduceAsset(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(TestAsset, label)(label, mode, kClassID);
}

template <int kClassID>
void UseReferencing()
{
    SetClassImplementation(kClassID, {static_cast<int>(sizeof(TestReferencingComponent)), &ProduceReferencing<kClassID>,
                                      nullptr, nullptr, nullptr});
}

template <int kClassID>
void UseAsset()
{
    SetClassImplementation(kClassID, {static_cast<int>(sizeof(TestAsset)), &ProduceAsset<kClassID>, nullptr, nullptr, nullptr});
}

void SupplyLifecycleClasses()
{
    SetClassImplementation(ClassID::MonoBehaviour,
                           {static_cast<int>(sizeof(TestScript)), &ProduceTestScript, nullptr, nullptr, nullptr});
    UseReferencing<ClassID::MeshRenderer>();
    UseReferencing<ClassID::Rigidbody>();
    UseReferencing<ClassID::HingeJoint>();
    UseRecordingComponentFor<ClassID::Light>();
    UseAsset<ClassID::Material>();
    UseAsset<ClassID::Texture2D>();
    UseAsset<ClassID::MonoScript>();
    UseAsset<ClassID::AssetBundle>();
}

bool IsAlreadyDestroyed(Component* script)
{
    return static_cast<TestScript*>(script)->alreadyDestroyed;
}

bool NotifyUnload(Object* script)
{
    g_Unloaded.push_back(script->GetInstanceID());
    return true;
}

std::int32_t ScriptReference(Object* script)
{
    return static_cast<TestScript*>(script)->script.GetInstanceID();
}

// Copies the script reference alone; target, value and the callbacks of the clone stay as they
// were.
void CopyScriptBinding(Object* clone, Object* source)
{
    static_cast<TestScript*>(clone)->script = static_cast<TestScript*>(source)->script;
}

// The entries are positional, so the two nulls keep the last two functions in their slots.
const ScriptLifecycleHooks kScriptHooks = {&IsAlreadyDestroyed, &NotifyUnload, nullptr, nullptr, &ScriptReference,
                                           &CopyScriptBinding};
} // namespace

std::vector<std::int32_t>& UnloadNotifiedScripts()
{
    return g_Unloaded;
}

void LifecycleTest::SetUp()
{
    // The list is static and outlives the fixture, so entries from an earlier test are dropped
    // here.
    g_Unloaded.clear();
    StartSceneRuntime(&SupplyLifecycleClasses);
    SetScriptLifecycleHooks(&kScriptHooks);
}

void LifecycleTest::TearDown()
{
    // The hooks are detached before the runtime stops. SetUp installs no liveness or time source;
    // clearing them undoes what a test body may have set.
    SetScriptLifecycleHooks(nullptr);
    SetManagedLiveness(nullptr);
    SetGameTimeSource(nullptr);
    ClearManagerContext();
    StopSceneRuntime();
}

GameObject* LifecycleTest::MakeObject(const char* name, std::initializer_list<int> components)
{
    GameObject* gameObject = MakeGameObject(name, {ClassID::Transform});
    for (int classID : components)
    {
        Component* component = static_cast<Component*>(ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault));
        gameObject->AddComponentInternal(component);
    }
    return gameObject;
}

Transform* LifecycleTest::TransformOf(GameObject* gameObject)
{
    return static_cast<Transform*>(gameObject->GetTransformComponent());
}

void LifecycleTest::SetParent(GameObject* child, GameObject* parent)
{
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(TransformOf(child)->SetParent(TransformOf(parent)));
}

// The cast holds only for classes registered through UseAsset: Material, Texture2D, MonoScript and
// AssetBundle.
TestAsset* LifecycleTest::MakeAsset(int classID, const char* name)
{
    TestAsset* asset = static_cast<TestAsset*>(ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault));
    asset->SetName(name);
    return asset;
}

int LifecycleTest::LiveCount()
{
    return static_cast<int>(GetInstanceIDMap()->Size());
}
