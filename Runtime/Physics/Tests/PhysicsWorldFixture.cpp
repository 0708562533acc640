/*
 * Brings up an object runtime with the 3D physics classes around each test and writes down what
 * physics reports. SetUp picks a kit factory, supplies the class implementations, starts the
 * runtime and then makes the time and physics managers; TearDown stops it all again. A listener
 * component has callbacks for contact, joint, velocity and controller messages, which append text
 * lines to process-wide lists or call hooks that a test has set. The remaining functions build
 * scene objects, step the simulation and check that an object survives being written and read
 * back.
 */
#include "Runtime/Physics/Tests/PhysicsWorldFixture.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/PhysicsClasses.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PhysicsReports.h"
#include "Runtime/Physics/PhysicsStepping.h"
#include "Runtime/Physics/SimpleJoints.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/ProjectSettings.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Terrain/TerrainClasses.h"

#include <cstdarg>

namespace
{
// Registered with GoogleTest during static initialization, so its SetUp runs once per process,
// before the first test. GoogleTest owns the object and deletes it.
class PhysicsEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        InitializeRuntime();
        RegisterDefaultTypeConversions();
    }
};
::testing::Environment* const gPhysicsEnvironment = ::testing::AddGlobalTestEnvironment(new PhysicsEnvironment);

// The factory can only return a PhysicsKit, so the concrete kit is also left here for SetUp to
// copy into m_Recording. DestroyRecording clears it, which keeps the next test from picking up a
// deleted kit.
RecordingPhysicsKit* g_Recording = nullptr;

PhysicsKit* CreateRecording(PhysicsKitOutput*)
{
    g_Recording = new RecordingPhysicsKit();
    return g_Recording;
}

void DestroyRecording(PhysicsKit* kit)
{
    // Deletes through the base class, which works because PhysicsKit's destructor is virtual.
    delete kit;
    g_Recording = nullptr;
}

CountingPhysicsKit* g_Counting = nullptr;

// Wraps a real Bullet kit. The wrapper owns that kit and hands it to DestroyBulletPhysicsKit in
// its destructor, so DestroyCounting deletes only the wrapper.
PhysicsKit* CreateCounting(PhysicsKitOutput* output)
{
    PhysicsKit* bullet = CreateBulletPhysicsKit(output);
    // Without Bullet there is nothing to forward to: the null goes on to the caller and g_Counting
    // stays null.
    if (bullet == nullptr)
        return nullptr;
    g_Counting = new CountingPhysicsKit(bullet);
    return g_Counting;
}

void DestroyCounting(PhysicsKit* kit)
{
    delete kit;
    g_Counting = nullptr;
}

// Plays a kit that can't be loaded. SetUp pairs it with a null destroy function, as there is
// nothing to delete.
PhysicsKit* CreateNothing(PhysicsKitOutput*)
{
    return nullptr;
}

// Whether the next recording component made wants stay reports.
bool g_NextListenerWantsStay = false;

// The recording component: a plain Component of class WorldParticleCollider.
class ReportListener : public Component
{
public:
    // A producer function has no parameter for a test's wishes, so the constructor takes the flag
    // from the global that Listen sets around the call.
    ReportListener(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode), m_WantStay(g_NextListenerWantsStay) {}
    int GetClassIDVirtual() const override { return ClassID::WorldParticleCollider; }
    // Wants enter and exit reports, as a script with those messages does, and velocity changes.
    std::uint32_t ReportMessageInterest() override
    {
        // The stay bit is added per instance, so a test can have one side of a contact ask for
        // stay reports while the other doesn't.
        return Morvo::kInterestCollisionEnterExit | Morvo::kInterestNavMeshObstacle |
               (m_WantStay ? Morvo::kInterestCollisionStay : 0u);
    }

private:
    bool m_WantStay;
};

Object* ProduceListener(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(ReportListener, label)(label, mode);
}

// Turns an instance ID into the name the tests compare. A component answers with its game object's
// name, so a collider on "Floor" gives "Floor"; an ID that no longer resolves gives "<gone>" and a
// component without a game object "<detached>".
std::string NameOfInstance(std::int32_t id)
{
    Object* object = InstanceIDToObject(id);
    if (object == nullptr)
        return "<gone>";
    if (object->IsDerivedFromClass(ClassID::Component))
    {
        Morvo::GameObject* gameObject = static_cast<Component*>(object)->GetGameObject();
        return gameObject != nullptr ? gameObject->GetName() : "<detached>";
    }
    return object->GetName();
}

// Handles trigger enter, stay and exit alike; the message ID supplies the middle word, as in
// "Trigger OnTriggerEnter Box". The message carries the other collider, and a null one is looked
// up as ID 0.
void HearTrigger(Object* receiver, int messageID, MessageData& data)
{
    auto* other = static_cast<Object*>(data.GetPointer());
    Morvo::GameObject* gameObject = static_cast<Component*>(receiver)->GetGameObject();
    HeardReports().push_back(std::string(gameObject->GetName()) + " " + GetMessageHandler().GetMessageName(messageID) +
                             " " + NameOfInstance(other != nullptr ? other->GetInstanceID() : 0));
    // The hook runs after the line is stored, because it may deactivate or destroy either object.
    if (OnHeardContact())
        OnHeardContact()(*gameObject, other != nullptr ? static_cast<Component*>(other)->GetGameObject() : nullptr);
}

// Builds lines such as "Box OnCollisionEnter Floor side 1". The side number is part of the text,
// so tests that don't care which side an object got must look for both forms.
void HearCollision(Object* receiver, int messageID, MessageData& data)
{
    const auto* record = static_cast<const CollisionRecord*>(data.GetPointer());
    // One record serves both receivers; the view turns it round so that "other" means the opposite
    // object for whichever side is being told.
    const CollisionView view = ViewForSide(*record, record->side);
    // The other side by its collider, or by its body when that has no shape left.
    const std::int32_t other = view.otherCollider != 0 ? view.otherCollider : view.otherBody;
    std::string line = std::string(static_cast<Component*>(receiver)->GetGameObject()->GetName()) + " " +
                       GetMessageHandler().GetMessageName(messageID) + " " + NameOfInstance(other) + " side " +
                       std::to_string(record->side);
    HeardReports().push_back(line);
    if (OnHeardContact())
    {
        // Resolves the ID to an object for the hook. If it is gone or isn't a component the hook
        // gets null, so hooks have to check their second argument.
        Object* otherComponent = InstanceIDToObject(other);
        Morvo::GameObject* otherObject = otherComponent != nullptr && otherComponent->IsDerivedFromClass(ClassID::Component)
                                             ? static_cast<Component*>(otherComponent)->GetGameObject()
                                             : nullptr;
        OnHeardContact()(*static_cast<Component*>(receiver)->GetGameObject(), otherObject);
    }
}

// Goes to its own list, so velocity messages don't disturb tests that compare HeardReports.
// std::to_string writes six decimals, which is why a test should match the start of the line
// rather than all of it.
void HearVelocity(Object* receiver, int, MessageData& data)
{
    const auto* velocity = static_cast<const Vector3f*>(data.GetPointer());
    HeardVelocities().push_back(std::string(static_cast<Component*>(receiver)->GetGameObject()->GetName()) + " " +
                                std::to_string(velocity != nullptr ? velocity->y : 0.0f));
}

// The detail is the float the message carries, written with std::to_string.
void HearJointBreak(Object* receiver, int messageID, MessageData& data)
{
    Morvo::GameObject* gameObject = static_cast<Component*>(receiver)->GetGameObject();
    HeardReports().push_back(std::string(gameObject->GetName()) + " " + GetMessageHandler().GetMessageName(messageID) +
                             " " + std::to_string(data.GetFloat()));
    if (OnHeardJointBreak())
        OnHeardJointBreak()(*gameObject);
}

// Adds no line to HeardReports; without a hook the message leaves no trace. The pointer is passed
// on untyped, so the hook has to know what it points to.
void HearControllerHit(Object* receiver, int, MessageData& data)
{
    if (OnHeardControllerHit())
        OnHeardControllerHit()(*static_cast<Component*>(receiver)->GetGameObject(), data.GetPointer());
}

// A mesh filter without a mesh class behind it: its bounds come from the test's rendering services.
class StandInMeshFilter : public Component
{
public:
    StandInMeshFilter(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    int GetClassIDVirtual() const override { return ClassID::MeshFilter; }
};

Object* ProduceStandInMeshFilter(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(StandInMeshFilter, label)(label, mode);
}

// Callbacks belong to the class, not to an instance: each listener shares them, and a handler
// finds its object through the receiver argument. The last argument names the parameter type the
// handler reads from the MessageData, so the two must agree.
void InitializeListenerClass()
{
    RegisterMessageCallback(ClassID::WorldParticleCollider, kOnJointBreak, &HearJointBreak, kMessageParameterFloat);
    RegisterMessageCallback(ClassID::WorldParticleCollider, kOnDidVelocityChange, &HearVelocity, kMessageParameterVelocity);
    RegisterMessageCallback(ClassID::WorldParticleCollider, kOnControllerColliderHit, &HearControllerHit,
                            kMessageParameterControllerHit);
    // One handler serves three messages, since it gets the message ID and asks the message handler
    // for the name.
    for (const MessageIdentifier* message : {&kOnTriggerEnter, &kOnTriggerStay, &kOnTriggerExit})
        RegisterMessageCallback(ClassID::WorldParticleCollider, *message, &HearTrigger, ClassID::Collider);
    for (const MessageIdentifier* message : {&kOnCollisionEnter, &kOnCollisionStay, &kOnCollisionExit})
        RegisterMessageCallback(ClassID::WorldParticleCollider, *message, &HearCollision, kMessageParameterCollision);
}
} // namespace

// A function-local static is built on first use and lives until the process ends. Lines would
// therefore carry over from test to test if SetUp didn't clear them.
std::vector<std::string>& HeardReports()
{
    static std::vector<std::string> heard;
    return heard;
}

std::function<void(Morvo::GameObject&)>& OnHeardJointBreak()
{
    static std::function<void(Morvo::GameObject&)> hook;
    return hook;
}

std::function<void(Morvo::GameObject&, const void*)>& OnHeardControllerHit()
{
    static std::function<void(Morvo::GameObject&, const void*)> hook;
    return hook;
}

std::vector<std::string>& HeardVelocities()
{
    static std::vector<std::string> heard;
    return heard;
}

std::function<void(Morvo::GameObject&, Morvo::GameObject*)>& OnHeardContact()
{
    static std::function<void(Morvo::GameObject&, Morvo::GameObject*)> hook;
    return hook;
}

// The order matters: kit factory and class implementations first, then the runtime, then the
// managers that are made from those classes.
void PhysicsWorldTest::SetUp()
{
    // Lists and hooks outlive a test, so each one starts by emptying them.
    HeardReports().clear();
    HeardVelocities().clear();
    OnHeardContact() = nullptr;
    OnHeardJointBreak() = nullptr;
    OnHeardControllerHit() = nullptr;
    // The factory must be in place before the runtime starts, because the kit pointers are read
    // straight after. Two nulls select the default, Bullet.
    switch (m_Kit)
    {
    case TestKit::kBullet: PhysicsKitHost::SetKitFactory(nullptr, nullptr); break;
    case TestKit::kRecording: PhysicsKitHost::SetKitFactory(&CreateRecording, &DestroyRecording); break;
    case TestKit::kNone: PhysicsKitHost::SetKitFactory(&CreateNothing, nullptr); break;
    case TestKit::kCountingBullet: PhysicsKitHost::SetKitFactory(&CreateCounting, &DestroyCounting); break;
    }
    SceneObjects::SupplyClassImplementations();
    PlayerClasses::SupplyClassImplementations();
    ProjectSettings::SupplyClassImplementations();
    Physics::SupplyClassImplementations();
    Meshes::SupplyClassImplementations();
    // The terrain asset, for the terrain collider's tests.
    TerrainClasses::SupplyClassImplementations();
    // Gives the size of the object, its producer and the function that registers the message
    // callbacks. Size and producer must name the same class.
    SetClassImplementation(ClassID::WorldParticleCollider, {static_cast<int>(sizeof(ReportListener)), &ProduceListener,
                                                    &InitializeListenerClass, nullptr, nullptr});
    SetClassImplementation(ClassID::MeshFilter, {static_cast<int>(sizeof(StandInMeshFilter)), &ProduceStandInMeshFilter,
                                                 nullptr, nullptr, nullptr});
    InitializeObjectRuntime();
    InitializeManagerContextClassIDs();
    // Both are null unless the test asked for that kit, so only the matching fixtures may use
    // them.
    m_Recording = g_Recording;
    m_Counting = g_Counting;

    // The managers aren't loaded from a file here, so they are made by hand, given their defaults
    // by Reset and put into their context slots.
    m_Time = static_cast<TimeManager*>(ProduceObject(ClassID::TimeManager, 0, kMemBaseObject, kCreateObjectDefault));
    m_Time->Reset();
    SetManagerInContext(kTimeManagerSlot, m_Time);
    m_Manager =
        static_cast<PhysicsManager*>(ProduceObject(ClassID::PhysicsManager, 0, kMemBaseObject, kCreateObjectDefault));
    m_Manager->Reset();
    SetManagerInContext(kPhysicsManagerSlot, m_Manager);
    // Comes last, when both managers are in their slots and the physics settings hold their
    // defaults.
    m_Manager->AwakeAfterLoad(0);
}

// The hooks go first: they are usually lambdas that refer to locals of the test body, which has
// already returned, and destroying objects may still send messages.
void PhysicsWorldTest::TearDown()
{
    OnHeardControllerHit() = nullptr;
    OnHeardJointBreak() = nullptr;
    OnHeardContact() = nullptr;
    SceneObjects::DestroyObjectsAndStopRuntime();
    // Put back only after the runtime has stopped, so a custom kit's own destroy function stays
    // installed during the shutdown.
    PhysicsKitHost::SetKitFactory(nullptr, nullptr);
}

// The position is set before the components are added, so bodies and colliders start out at the
// right place. Components are added in list order: with {"Rigidbody", "BoxCollider"} the body is
// there when the collider arrives.
Morvo::GameObject* PhysicsWorldTest::Make(const char* name, const Vector3f& position,
                                          std::initializer_list<const char*> components)
{
    Morvo::GameObject* gameObject = Morvo::GameObject::CreateWithComponents(name, "Transform", nullptr);
    TransformOf(gameObject)->SetPosition(position);
    for (const char* component : components)
        Morvo::AddComponentByName(*gameObject, component, nullptr);
    return gameObject;
}

Transform* PhysicsWorldTest::TransformOf(Morvo::GameObject* gameObject)
{
    return static_cast<Transform*>(gameObject->GetTransformComponent());
}

// The flag is raised only around the call that constructs the listener and lowered at once, so a
// later listener doesn't inherit the wish for stay reports.
void PhysicsWorldTest::Listen(Morvo::GameObject* gameObject, bool wantStay)
{
    g_NextListenerWantsStay = wantStay;
    Morvo::AddComponentUnchecked(*gameObject, ClassID::WorldParticleCollider, nullptr, nullptr);
    g_NextListenerWantsStay = false;
}

FixedJoint* PhysicsWorldTest::AddJoint(Morvo::GameObject* gameObject)
{
    return static_cast<FixedJoint*>(Morvo::AddComponentByName(*gameObject, "FixedJoint", nullptr));
}

// Calls the simulate hook directly, without the rest of the player loop. A test that needs the
// work done after the fixed steps, such as interpolation, calls physicsAfterFixedSteps itself.
void PhysicsWorldTest::Step(int count)
{
    for (int i = 0; i < count; ++i)
        GetPlayerLoopHooks().physicsSimulate();
}

// Reads with the stored type tree as the guide, so the bytes may have another layout than the
// object writes today. Returns false if the reader ran into an error.
bool ReadObjectSafe(Object& object, const ByteArray& bytes, const TypeTree& storedTree)
{
    MemoryStreamReader reader(bytes);
    SafeBinaryRead transfer;
    transfer.SetupForReading(&reader, 0, bytes.size(), storedTree, TransferOptions::None);
    object.VirtualRedirectTransfer(transfer);
    // Read before End closes the transfer.
    const bool failed = transfer.GetCachedReader().HasFailed();
    transfer.End();
    return !failed;
}

// The streamed reader has no type tree to check against, so success also requires it to stop
// exactly at the end of the bytes. Stopping short would mean that reading and writing disagree
// about the layout.
bool CopyByStream(Object& source, Object& target)
{
    ByteArray bytes;
    WriteObjectToMemory(bytes, source, 0);
    MemoryStreamReader reader(bytes);
    StreamedBinaryRead<false> transfer(0);
    transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
    target.VirtualRedirectTransfer(transfer);
    const bool failed = transfer.GetCachedReader().HasFailed();
    return !failed && transfer.GetCachedReader().End() == bytes.size();
}

// Covers four combinations: native or swapped bytes, each with the streamed and the type-tree
// reader. An ASSERT that fails leaves this function only; the calling test goes on.
void ExpectRoundTripsInEveryReader(Object& object)
{
    ByteArray native;
    WriteObjectToMemory(native, object, 0);
    TypeTree tree;
    // Collects the type tree from the object's own transfer function. The tree is needed twice: to
    // swap the bytes and to guide the safe reader.
    ProxyTransfer proxy(tree, 0, &object, 0);
    object.VirtualRedirectTransfer(proxy);
    ByteArray swapped = native;
    // Swapping needs the tree because the width of each field decides which bytes change places.
    // The layout stays the same, so one tree describes both buffers.
    ASSERT_TRUE(SwapByteOrderByTypeTree(swapped, tree));
    for (const bool swap : {false, true})
    {
        for (const bool safe : {false, true})
        {
            Object* copy = ProduceObject(object.GetClassIDVirtual(), 0, kMemBaseObject, kCreateObjectDefault);
            const ByteArray& bytes = swap ? swapped : native;
            MemoryStreamReader reader(bytes);
            bool failed = false;
            if (safe)
            {
                SafeBinaryRead transfer;
                transfer.SetupForReading(&reader, 0, bytes.size(), tree, swap ? static_cast<int>(TransferOptions::ByteSwapped) : 0);
                copy->VirtualRedirectTransfer(transfer);
                failed = transfer.GetCachedReader().HasFailed();
                transfer.End();
            }
            else if (swap)
            {
                // The swap is a template argument here, fixed at compile time, hence a branch of
                // its own for each byte order.
                StreamedBinaryRead<true> transfer(TransferOptions::ByteSwapped);
                transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
                copy->VirtualRedirectTransfer(transfer);
                failed = transfer.GetCachedReader().HasFailed() || transfer.GetCachedReader().End() != bytes.size();
            }
            else
            {
                StreamedBinaryRead<false> transfer(0);
                transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
                copy->VirtualRedirectTransfer(transfer);
                failed = transfer.GetCachedReader().HasFailed() || transfer.GetCachedReader().End() != bytes.size();
            }
            ASSERT_FALSE(failed) << copy->GetClassName() << swap << safe;
            ByteArray again;
            // The copy is written natively whatever byte order it was read from, so all four
            // results are compared with the same bytes.
            WriteObjectToMemory(again, *copy, 0);
            EXPECT_EQ(std::vector<std::uint8_t>(again.begin(), again.end()),
                      std::vector<std::uint8_t>(native.begin(), native.end()))
                << copy->GetClassName() << " swapped " << swap << " safe " << safe;
            DestroyObjectImmediate(copy);
        }
    }
}
