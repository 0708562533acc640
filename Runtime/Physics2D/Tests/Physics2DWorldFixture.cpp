/*
 * Brings up the object runtime for each 2D physics test and records what game objects hear. SetUp
 * registers class implementations, starts the runtime and puts a fresh TimeManager and
 * Physics2DSettings in their manager slots; TearDown removes the hooks and destroys the objects. A
 * listener component receives contact messages through handlers registered for its class, which
 * write to the shared list, the last collision record and optional hooks. That state is global to
 * the process, so SetUp clears the list and the hooks before a test begins.
 */
#include "Runtime/Physics2D/Tests/Physics2DWorldFixture.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/ContactTracker2D.h"
#include "Runtime/Physics2D/Physics2DClasses.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/ProjectSettings.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

namespace
{
// Holds the start-up that belongs to the process and not to a single test. It is registered during
// static initialization, and Google Test owns the object and runs its SetUp before the tests.
class Physics2DEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        InitializeRuntime();
        RegisterDefaultTypeConversions();
    }
};
::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new Physics2DEnvironment);

// A copy of the record, so tests can read it after the message was delivered. Only HearCollision
// writes it, so it has meaning once a recorder has heard a collision message.
Collision2DRecord g_LastCollision;
bool g_LastSideA = false;

class Listener2D : public Component
{
public:
    Listener2D(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    // Must be the same ID under which SetUp registers the factory and under which the message
    // callbacks are registered; otherwise messages would not be routed to this component's
    // handlers.
    int GetClassIDVirtual() const override { return ClassID::WorldParticleCollider; }
};

Object* ProduceListener(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Listener2D, label)(label, mode);
}

// The cast is unchecked, so the object has to be a component or null. The two placeholder texts
// keep the noted line complete when there is no other side or it has no game object.
std::string ObjectNameOf(Object* object)
{
    if (object == nullptr)
        return "<none>";
    Morvo::GameObject* gameObject = static_cast<Component*>(object)->GetGameObject();
    return gameObject != nullptr ? gameObject->GetName() : "<detached>";
}

// The receiver must be attached to a game object, since the pointer is dereferenced directly. The
// line is added before the hook runs, so a hook finds its own message as the last entry of
// Heard2D.
void Note(Object* receiver, int messageID, Object* other)
{
    Morvo::GameObject& gameObject = *static_cast<Component*>(receiver)->GetGameObject();
    const std::string message = GetMessageHandler().GetMessageName(messageID);
    Heard2D().push_back(std::string(gameObject.GetName()) + " " + message + " " + ObjectNameOf(other));
    // Calling an empty std::function throws, and the hook is empty unless a test has set one.
    if (OnHeard2D())
        OnHeard2D()(gameObject, message);
}

void HearTrigger(Object* receiver, int messageID, MessageData& data)
{
    // For trigger messages the payload is the other collider itself, not a record.
    Note(receiver, messageID, static_cast<Object*>(data.GetPointer()));
}

void HearCollision(Object* receiver, int messageID, MessageData& data)
{
    const auto* record = static_cast<const Collision2DRecord*>(data.GetPointer());
    // Saved before Note, so that a hook called from there already sees this collision through
    // LastCollision2D. The record carries both colliders, and sendToFirst tells which side is
    // listening: if it is set, the receiver is on side A and the other side is colliderB.
    g_LastCollision = *record;
    g_LastSideA = record->sendToFirst != 0;
    Note(receiver, messageID, record->sendToFirst ? static_cast<Object*>(record->colliderB) : record->colliderA);
}

// Goes to the hook alone and adds nothing to Heard2D, so transform changes do not disturb tests
// that compare the noted contacts.
void HearTransformChanged(Object* receiver, int, MessageData&)
{
    if (OnTransformChanged2D())
        OnTransformChanged2D()(*static_cast<Component*>(receiver)->GetGameObject());
}

void InitializeListenerClass()
{
    // The parameter type given with each callback has to agree with the cast in its handler: a
    // collider for HearTrigger, a collision record for HearCollision.
    RegisterMessageCallback(ClassID::WorldParticleCollider, kOnTransformChanged, &HearTransformChanged, kMessageParameterInt);
    for (const MessageIdentifier* message : {&kOnTriggerEnter2D, &kOnTriggerStay2D, &kOnTriggerExit2D})
        RegisterMessageCallback(ClassID::WorldParticleCollider, *message, &HearTrigger, ClassID::Collider2D);
    for (const MessageIdentifier* message : {&kOnCollisionEnter2D, &kOnCollisionStay2D, &kOnCollisionExit2D})
        RegisterMessageCallback(ClassID::WorldParticleCollider, *message, &HearCollision, kMessageParameterCollision2D);
}
} // namespace

std::vector<std::string>& Heard2D()
{
    static std::vector<std::string> heard;
    return heard;
}

std::function<void(Morvo::GameObject&)>& OnTransformChanged2D()
{
    static std::function<void(Morvo::GameObject&)> hook;
    return hook;
}

std::function<void(Morvo::GameObject&, const std::string&)>& OnHeard2D()
{
    static std::function<void(Morvo::GameObject&, const std::string&)> hook;
    return hook;
}

const Collision2DRecord& LastCollision2D()
{
    return g_LastCollision;
}

bool LastCollision2DSideA()
{
    return g_LastSideA;
}

void Physics2DWorldTest::SetUp()
{
    Heard2D().clear();
    OnHeard2D() = nullptr;
    OnTransformChanged2D() = nullptr;
    // Class implementations are supplied before InitializeObjectRuntime, including those a derived
    // fixture adds, and the managers are produced after it because ProduceObject needs the
    // registered classes.
    SceneObjects::SupplyClassImplementations();
    PlayerClasses::SupplyClassImplementations();
    ProjectSettings::SupplyClassImplementations();
    Physics2D::SupplyClassImplementations();
    SetClassImplementation(ClassID::WorldParticleCollider, {static_cast<int>(sizeof(Listener2D)), &ProduceListener,
                                                            &InitializeListenerClass, nullptr, nullptr});
    SupplyMoreClasses();
    InitializeObjectRuntime();
    InitializeManagerContextClassIDs();

    m_Time = static_cast<TimeManager*>(ProduceObject(ClassID::TimeManager, 0, kMemBaseObject, kCreateObjectDefault));
    m_Time->Reset();
    SetManagerInContext(kTimeManagerSlot, m_Time);
    m_Settings = static_cast<Physics2DSettings*>(
        ProduceObject(ClassID::Physics2DSettings, 0, kMemBaseObject, kCreateObjectDefault));
    m_Settings->Reset();
    SetManagerInContext(kPhysics2DSettingsSlot, m_Settings);
    // Comes last, when Reset has filled in the values and the settings can be found in their
    // manager slot.
    m_Settings->AwakeAfterLoad(0);
}

void Physics2DWorldTest::TearDown()
{
    // The hooks go first: a test's lambda may refer to its own locals, which are gone by now, and
    // destroying objects could still send messages.
    OnHeard2D() = nullptr;
    OnTransformChanged2D() = nullptr;
    SceneObjects::DestroyObjectsAndStopRuntime();
}

Morvo::GameObject* Physics2DWorldTest::Make(const char* name, const Vector3f& position,
                                            std::initializer_list<const char*> components)
{
    Morvo::GameObject* gameObject = Morvo::GameObject::CreateWithComponents(name, "Transform", nullptr);
    // The position is set before the components are added, so a collider is created at its final
    // place. Components are added in list order, so a Rigidbody2D listed first already exists when
    // its collider arrives.
    TransformOf(gameObject)->SetPosition(position);
    for (const char* component : components)
        Morvo::AddComponentByName(*gameObject, component, nullptr);
    return gameObject;
}

Transform* Physics2DWorldTest::TransformOf(Morvo::GameObject* gameObject)
{
    return static_cast<Transform*>(gameObject->GetTransformComponent());
}

void Physics2DWorldTest::Listen(Morvo::GameObject* gameObject)
{
    Morvo::AddComponentUnchecked(*gameObject, ClassID::WorldParticleCollider, nullptr, nullptr);
}

void Physics2DWorldTest::Step(int count)
{
    // Calls the 2D simulation hook directly, so the rest of the player loop does not run. A count
    // of zero or less does nothing.
    for (int i = 0; i < count; ++i)
        GetPlayerLoopHooks().physics2DSimulate();
}

bool ReadObjectSafe2D(Object& object, const ByteArray& bytes, const TypeTree& storedTree)
{
    MemoryStreamReader reader(bytes);
    SafeBinaryRead transfer;
    transfer.SetupForReading(&reader, 0, bytes.size(), storedTree, TransferOptions::None);
    object.VirtualRedirectTransfer(transfer);
    // The failure flag is taken before End closes the transfer. The object is not awakened here;
    // callers run AwakeAfterLoad or CheckConsistency themselves when the loaded values need it.
    const bool failed = transfer.GetCachedReader().HasFailed();
    transfer.End();
    return !failed;
}
