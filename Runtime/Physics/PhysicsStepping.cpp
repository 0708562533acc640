/*
 * Runs the physics part of the frame: it steps the main scene, copies the resulting poses to the
 * Transforms, smooths them between fixed steps and delivers the reports to scripts. Install hooks
 * these functions into the player loop, the level load and the scene cleanup, and gives the kit
 * the recorders that fill the lists in ReportState. FixedUpdate and SimulateZeroTime both end in
 * ProcessReports, which takes those lists, plans the deliveries and sends them. Transform messages
 * to colliders are switched off while poses are written from here, so the kit's own results do not
 * come back to it as changes.
 */
#include "Runtime/Physics/PhysicsStepping.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Threads/ProcessorCount.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/GlobalCallbacks.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/PhysicsBodyRegistry.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PhysicsRaycastService.h"
#include "Runtime/Physics/PhysicsReportDispatch.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/RigidbodyInterpolation.h"
#include "Runtime/Physics/SkinnedCloth.h"
#include "Runtime/Player/LevelIntegration.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/TimeManager.h"

#include <memory>
#include <string>

namespace PhysicsStepping
{
namespace
{
// The one shared state of the stepping. The recorders hold references to the three lists, so the
// lists must stay in place while recorders exist; ProcessReports swaps their contents and leaves
// the vectors themselves where they are.
struct ReportState
{
    std::vector<TriggerEvent> triggers;
    std::vector<CollisionRecord> collisions;
    std::vector<JointBreakEvent> jointBreaks;
    std::unique_ptr<PhysicsTriggerRecorder> triggerRecorder;
    std::unique_ptr<PhysicsContactRecorder> contactRecorder;
    std::unique_ptr<PhysicsJointBreakRecorder> jointBreakRecorder;
    PhysicsForgetKitJoint forgetKitJoint = nullptr;
    bool colliderMessages = true;
    // The level load hook found at Install; AfterManagersReady calls it and Uninstall puts it
    // back.
    void (*chainedAfterManagersReady)() = nullptr;
    bool installed = false;
};

ReportState& State()
{
    static ReportState state;
    return state;
}

// The recorder holds this function and the real target is looked up at each break, so
// SetForgetKitJoint works before or after InstallReports. Without a target it does nothing.
void ForgetKitJoint(void* userData)
{
    if (State().forgetKitJoint != nullptr)
        State().forgetKitJoint(userData);
}

// The joint of an instance ID, when it is one.
Component* ResolveJoint(std::int32_t jointID)
{
    Object* object = InstanceIDToObject(jointID);
    return object != nullptr && object->IsDerivedFromClass(ClassID::Joint) ? static_cast<Component*>(object) : nullptr;
}

// A joint on an inactive game object goes without a message; a joint destroyed meanwhile (also by
// the message's receivers) gets nothing more.
void DeliverJointBreak(const JointBreakEvent& event)
{
    Component* joint = ResolveJoint(event.joint);
    if (joint == nullptr)
        return;
    GameObject* gameObject = joint->GetGameObject();
    if (gameObject != nullptr && gameObject->IsActive())
    {
        MessageData data = MessageData::FromFloat(event.breakImpulse);
        gameObject->SendMessageToComponents(kOnJointBreak, data);
    }
    // Resolved again by ID, because the receivers may have destroyed the joint and the old pointer
    // would dangle.
    joint = ResolveJoint(event.joint);
    if (joint == nullptr || joint->GetGameObject() == nullptr)
        return;
    // ProcessReports keeps immediate destruction disabled while it delivers. The ban is lifted for
    // this one call and then set again, so this function belongs inside that span.
    SetDisableImmediateDestruction(false);
    DestroyObjectImmediate(joint);
    SetDisableImmediateDestruction(true);
}

void AfterManagersReady()
{
    // The manager wakes first, so the chained hook runs after its settings have been through
    // AwakeAfterLoad.
    if (PhysicsManager* manager = PhysicsManager::Get())
        manager->AwakeAfterLoad(0);
    if (State().chainedAfterManagersReady != nullptr)
        State().chainedAfterManagersReady();
}

// The world of the delivery plan: colliders and components resolved by instance ID now.
class LiveReportWorld final : public PhysicsReportWorld
{
public:
    bool ColliderFacts(std::int32_t colliderID, PhysicsColliderFacts& facts) override
    {
        auto* collider = static_cast<Collider*>(InstanceIDToObjectOfClass(colliderID, ClassID::Collider));
        if (collider == nullptr)
            return false;
        facts.gameObject = collider->GetGameObjectInstanceID();
        Rigidbody* body = collider->GetRigidbody();
        // A collider without a body reports its own game object here, which makes the planner's
        // tests for a differing body object fail and avoids a second delivery to the same object.
        facts.bodyGameObject = body != nullptr ? body->GetGameObjectInstanceID() : facts.gameObject;
        facts.isTrigger = collider->GetIsTrigger();
        // A collider without a game object counts as gone, and the planner drops the event.
        return facts.gameObject != 0;
    }
    std::int32_t GameObjectOf(std::int32_t componentID) override
    {
        auto* component = static_cast<Component*>(InstanceIDToObjectOfClass(componentID, ClassID::Component));
        return component != nullptr ? component->GetGameObjectInstanceID() : 0;
    }
    bool InWorld(std::int32_t componentID) override
    {
        auto* component = static_cast<Component*>(InstanceIDToObjectOfClass(componentID, ClassID::Component));
        if (component == nullptr || component->GetGameObject() == nullptr || !component->GetGameObject()->IsActive())
            return false;
        // A rigid body needs only an active game object; a collider must be enabled as well.
        return !component->IsDerivedFromClass(ClassID::Collider) || static_cast<Collider*>(component)->GetEnabled();
    }
};

const MessageIdentifier& MessageFor(PhysicsReportMessage message)
{
    switch (message)
    {
    case kPhysicsOnTriggerEnter: return kOnTriggerEnter;
    case kPhysicsOnTriggerStay: return kOnTriggerStay;
    case kPhysicsOnTriggerExit: return kOnTriggerExit;
    case kPhysicsOnCollisionEnter: return kOnCollisionEnter;
    case kPhysicsOnCollisionStay: return kOnCollisionStay;
    default: return kOnCollisionExit;
    }
}

void Deliver(const PhysicsReportDelivery& delivery, std::vector<CollisionRecord>& records, PhysicsReportWorld& world)
{
    // Asked for each delivery and not once per event: if the first receiver disables one of the
    // two colliders, the later receivers of that event hear nothing.
    if (!DeliveryStillDue(delivery, world))
        return;
    auto* gameObject = static_cast<GameObject*>(InstanceIDToObjectOfClass(delivery.gameObject, ClassID::GameObject));
    if (gameObject == nullptr)
        return;
    MessageData data;
    // Relies on the order of PhysicsReportMessage: the three trigger messages have the values 0 to
    // 2 and the collision messages follow.
    if (delivery.message <= kPhysicsOnTriggerExit)
    {
        Object* collider = InstanceIDToObjectOfClass(delivery.colliderParameter, ClassID::Collider);
        if (collider == nullptr)
            return;
        data = MessageData::FromPointer(collider, ClassID::Collider);
    }
    else
    {
        CollisionRecord& record = records[static_cast<std::size_t>(delivery.record)];
        // Both sides get a pointer to the same record, so the side must be written right before
        // each send. The pointer is good only while the list lives and does not grow.
        record.side = delivery.side;
        data = MessageData::FromPointer(&record, kMessageParameterCollision);
    }
    gameObject->SendMessageToComponents(MessageFor(delivery.message), data);
}

void SimulateMainScene(float elapsed)
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    // Covers the step up to the fetched results and ends on return, before Transforms are written
    // or messages are sent. The caller must have checked that the kit and the scene exist.
    PhysicsRaycastService::SceneChange stepping;
    kit->Simulate(scene, elapsed);
    kit->FlushStream(scene);
    kit->FetchResults(scene);
}

void SetRigidbodyTransformMessages(bool enabled)
{
    if (HasMessageHandler())
        GetMessageHandler().SetMessageCallbackSupported(ClassID::Rigidbody, kOnTransformChanged.GetMessageID(), enabled);
}

bool IsAwake(PhysicsKit& kit, Rigidbody& body)
{
    // A body without an actor counts as not awake, so code behind this test may use the actor
    // without checking it again.
    return body.GetActor() != nullptr && !kit.IsSleeping(body.GetActor());
}
} // namespace

std::vector<TriggerEvent>& TriggerEvents()
{
    return State().triggers;
}

std::vector<CollisionRecord>& CollisionRecords()
{
    return State().collisions;
}

std::vector<JointBreakEvent>& JointBreakEvents()
{
    return State().jointBreaks;
}

void SetForgetKitJoint(PhysicsForgetKitJoint forget)
{
    State().forgetKitJoint = forget;
}

bool ColliderTransformMessagesEnabled()
{
    return State().colliderMessages;
}

void SetColliderTransformMessages(bool enabled)
{
    // The flag is kept even when there is no message handler yet to switch.
    State().colliderMessages = enabled;
    if (!HasMessageHandler())
        return;
    dynamic_array<int> classes(kMemTempAlloc);
    // The handler is told about each class found here in turn. Rigidbody is not a collider and has
    // its own switch above.
    FindAllDerivedClasses(ClassID::Collider, classes, true);
    MessageHandler& handler = GetMessageHandler();
    for (int classID : classes)
        handler.SetMessageCallbackSupported(classID, kOnTransformChanged.GetMessageID(), enabled);
}

void InstallReports()
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    if (kit == nullptr || scene == nullptr)
        return;
    ReportState& state = State();
    // InstallReports must follow RemoveReports when recorders exist already: assigning new ones
    // destroys the old ones, which the kit may still point to.
    state.triggerRecorder = std::make_unique<PhysicsTriggerRecorder>(*kit, state.triggers);
    state.contactRecorder = std::make_unique<PhysicsContactRecorder>(*kit, state.collisions);
    state.jointBreakRecorder = std::make_unique<PhysicsJointBreakRecorder>(*kit, state.jointBreaks, &ForgetKitJoint);
    kit->SetTriggerReport(scene, state.triggerRecorder.get());
    kit->SetContactReport(scene, state.contactRecorder.get());
    kit->SetUserNotify(scene, state.jointBreakRecorder.get());
}

void RemoveReports()
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    if (kit != nullptr && scene != nullptr)
    {
        // The kit lets go of the recorders before they are destroyed below; otherwise it would be
        // left with dangling pointers.
        kit->SetTriggerReport(scene, nullptr);
        kit->SetContactReport(scene, nullptr);
        kit->SetUserNotify(scene, nullptr);
    }
    ReportState& state = State();
    state.triggerRecorder.reset();
    state.contactRecorder.reset();
    state.jointBreakRecorder.reset();
    // Reports not yet delivered are dropped here without a message.
    state.triggers.clear();
    state.collisions.clear();
    state.jointBreaks.clear();
}

void Install()
{
    ReportState& state = State();
    // A second pass would find AfterManagersReady in the level hook and chain it to itself, and it
    // would then call itself without end.
    if (state.installed)
        return;
    state.installed = true;
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    hooks.physicsSimulate = &FixedUpdate;
    hooks.physicsFirstFixedStep = &ResetInterpolations;
    hooks.physicsTimeScaleZero = &SimulateZeroTime;
    hooks.physicsAfterFixedSteps = &InterpolateRigidbodies;
    // The frame's cell after LateUpdate, audio and the legacy particles: the cloth step.
    hooks.physicsInterpolate = &SkinnedCloth::ClothFrameStep;
    SkinnedCloth::ResetClothFrameStep();
    GetGlobalCallbacks()[kAfterSceneObjectsDestroyedCallbacks].Register(&RecreateSceneIfEmpty);
    LevelLoadHooks levelHooks = GetLevelLoadHooks();
    // The earlier hook must be saved before the next line replaces it.
    state.chainedAfterManagersReady = levelHooks.afterManagersReady;
    levelHooks.afterManagersReady = &AfterManagersReady;
    SetLevelLoadHooks(levelHooks);
    InstallReports();
}

void Uninstall()
{
    ReportState& state = State();
    if (!state.installed)
        return;
    state.installed = false;
    RemoveReports();
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    hooks.physicsSimulate = nullptr;
    hooks.physicsFirstFixedStep = nullptr;
    hooks.physicsTimeScaleZero = nullptr;
    hooks.physicsAfterFixedSteps = nullptr;
    // Cleared only while it still holds the cloth step, so a function put there later by other
    // code stays.
    if (hooks.physicsInterpolate == &SkinnedCloth::ClothFrameStep)
        hooks.physicsInterpolate = nullptr;
    GetGlobalCallbacks()[kAfterSceneObjectsDestroyedCallbacks].Unregister(&RecreateSceneIfEmpty);
    LevelLoadHooks levelHooks = GetLevelLoadHooks();
    // The earlier hook is put back only while ours is still the one installed; a newer one is not
    // overwritten.
    if (levelHooks.afterManagersReady == &AfterManagersReady)
    {
        levelHooks.afterManagersReady = state.chainedAfterManagersReady;
        SetLevelLoadHooks(levelHooks);
    }
    state.chainedAfterManagersReady = nullptr;
    state.colliderMessages = true;
}

void FixedUpdate()
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    if (kit == nullptr || PhysicsKitHost::GetMainScene() == nullptr)
        return;
    PhysicsBodyRegistry::ForEach([&](Rigidbody* body) {
        // InterpolateRigidbodies passes over bodies with this mark, so clearing it lets them be
        // smoothed again after this step.
        body->SetInterpolationSkip(false);
        // The pose before the step is the starting point for interpolation, so it must be saved
        // before the simulation moves the actor.
        if (body->GetInterpolation() == RigidbodyInterpolation::kInterpolate && body->GetActor() != nullptr)
            body->GetPreviousPose() = kit->GetGlobalPose(body->GetActor());
    });
    if (PhysicsScene* inactive = PhysicsKitHost::GetInactiveScene())
        kit->FlushCaches(inactive);
    const TimeManager* time = TimeManager::Get();
    // Without a time manager the step is 0.02 seconds.
    SimulateMainScene(time != nullptr ? time->GetFixedDeltaTime() : 0.02f);

    // The poses written below come from the kit, so colliders must not hear of them as moves.
    // Rigidbody messages stay on here, unlike in InterpolateRigidbodies.
    SetColliderTransformMessages(false);
    PhysicsBodyRegistry::ForEach([&](Rigidbody* body) {
        // A sleeping body has not moved and keeps its Transform; a body driven by its Transform
        // must not have the kit's pose written over it.
        if (!IsAwake(*kit, *body) || body->IsTransformDriven())
            return;
        Transform* transform = body->GetTransform();
        GameObject* gameObject = body->GetGameObject();
        if (transform == nullptr || gameObject == nullptr)
            return;
        // Taken before the Transform is written, since the pointer may no longer be good
        // afterwards.
        const std::int32_t gameObjectID = gameObject->GetInstanceID();
        const PhysicsPose pose = kit->GetGlobalPose(body->GetActor());
        transform->SetPositionAndRotation(pose.position, pose.rotation);
        // The Transform's listeners may have destroyed the object.
        gameObject = static_cast<GameObject*>(InstanceIDToObjectOfClass(gameObjectID, ClassID::GameObject));
        // The game object can survive while its body is removed, so the registry is asked about
        // the body before the body is used again.
        if (gameObject == nullptr || (gameObject->GetMessageInterest() & Morvo::kInterestNavMeshObstacle) == 0 ||
            PhysicsBodyRegistry::BucketOf(body) < 0)
            return;
        // The message carries a pointer to this local variable, which is valid only while the
        // message is being sent.
        Vector3f velocity = kit->GetLinearVelocity(body->GetActor());
        MessageData data = MessageData::FromPointer(&velocity, kMessageParameterVelocity);
        gameObject->SendMessageToComponents(kOnDidVelocityChange, data);
    });
    // Switched on again before the reports go out, so that objects moved by scripts in their
    // handlers do reach the colliders.
    SetColliderTransformMessages(true);
    ProcessReports();
}

void SimulateZeroTime()
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    if (kit == nullptr || scene == nullptr)
        return;
    {
        // The inner block ends this span before ProcessReports. Scripts called from there may cast
        // rays or change the scene, and a raycast batch inside the span would answer 0.
        PhysicsRaycastService::SceneChange stepping;
        // A step of no length moves nothing, so no poses are copied back, but overlaps and
        // contacts reported by the kit are still delivered.
        kit->Simulate(scene, 0.0f);
        kit->FlushCaches(scene);
        kit->FlushStream(scene);
        kit->FetchResults(scene);
    }
    ProcessReports();
}

void ResetInterpolations()
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    if (kit == nullptr)
        return;
    PhysicsBodyRegistry::ForEach([&](Rigidbody* body) {
        // Bodies without interpolation already show the kit's pose, and sleeping ones are left as
        // they are.
        if (body->GetInterpolation() == RigidbodyInterpolation::kNone || !IsAwake(*kit, *body))
            return;
        if (Transform* transform = body->GetTransform())
        {
            const PhysicsPose pose = kit->GetGlobalPose(body->GetActor());
            // Replaces the smoothed pose with the true one before the fixed steps run, so scripts
            // there see where the body really is. The silent form is used because the body itself
            // has not moved.
            transform->SetPositionAndRotationSilently(pose.position, pose.rotation);
        }
    });
}

void InterpolateRigidbodies()
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    const TimeManager* time = TimeManager::Get();
    if (kit == nullptr || time == nullptr)
        return;
    // Smoothed poses are for display only. With messages off for both colliders and rigid bodies,
    // they are not taken for moves and sent back to the kit.
    SetColliderTransformMessages(false);
    SetRigidbodyTransformMessages(false);
    // Worked out once, so all bodies in this frame are smoothed to the same moment.
    const RigidbodyInterpolation::Timing timing = RigidbodyInterpolation::FrameTiming(
        time->GetActiveTime().currentTime, time->GetFixedTimeHolder().currentTime, time->GetFixedDeltaTime());
    PhysicsBodyRegistry::ForEach([&](Rigidbody* body) {
        const int mode = body->GetInterpolation();
        if (mode == RigidbodyInterpolation::kNone || body->GetInterpolationSkip() || !IsAwake(*kit, *body))
            return;
        Transform* transform = body->GetTransform();
        if (transform == nullptr)
            return;
        PhysicsActor* actor = body->GetActor();
        const PhysicsPose actorPose = kit->GetGlobalPose(actor);
        PhysicsPose pose;
        // Interpolation blends from the pose saved in FixedUpdate to the current one, so the body
        // trails the simulation a little. Extrapolation carries the current pose forward by its
        // velocities and needs no saved pose.
        if (mode == RigidbodyInterpolation::kInterpolate)
            pose = RigidbodyInterpolation::Interpolate(body->GetPreviousPose().position, body->GetPreviousPose().rotation,
                                                       actorPose, timing.fraction);
        else if (mode == RigidbodyInterpolation::kExtrapolate)
            pose = RigidbodyInterpolation::Extrapolate(actorPose, kit->GetLinearVelocity(actor),
                                                       kit->GetAngularVelocity(actor), timing.elapsed);
        else
            return;
        transform->SetPositionAndRotation(pose.position, pose.rotation);
    });
    // Both switches must be on again on leaving, or later moves by scripts would not reach the
    // bodies and colliders.
    SetRigidbodyTransformMessages(true);
    SetColliderTransformMessages(true);
}

void ProcessReports()
{
    ReportState& state = State();
    if (state.triggers.empty() && state.collisions.empty() && state.jointBreaks.empty())
        return;
    // Messages may add reports (a script moving a body does not step); the lists are taken first.
    std::vector<TriggerEvent> triggers;
    std::vector<CollisionRecord> collisions;
    std::vector<JointBreakEvent> jointBreaks;
    // Swapping leaves the shared lists empty, so reports added by a receiver wait for the next
    // call and cannot disturb the loops below.
    triggers.swap(state.triggers);
    collisions.swap(state.collisions);
    jointBreaks.swap(state.jointBreaks);
    LiveReportWorld world;
    std::vector<PhysicsReportDelivery> plan;
    // The whole plan is made before the first message, so the receivers are those of the world
    // before scripts react. Trigger messages go first, then collisions, then joint breaks.
    PlanTriggerDeliveries(triggers, world, plan);
    PlanCollisionDeliveries(collisions, world, plan);
    // Scripts may destroy objects only at the end of the frame while reports are delivered.
    const bool wasDisabled = GetDisableImmediateDestruction();
    SetDisableImmediateDestruction(true);
    // The plan refers to collision records by index, so the list must not be reordered or resized
    // before this loop ends.
    for (const PhysicsReportDelivery& delivery : plan)
        Deliver(delivery, collisions, world);
    for (const JointBreakEvent& event : jointBreaks)
        DeliverJointBreak(event);
    // Puts back the value found on entry instead of simply allowing destruction, in case the
    // caller had already forbidden it.
    SetDisableImmediateDestruction(wasDisabled);
}

void RecreateSceneIfEmpty()
{
    // A scene that still holds something is left alone; only an empty one is replaced.
    if (PhysicsKitHost::GetKit() == nullptr || !PhysicsKitHost::MainSceneIsEmpty())
        return;
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    // Materials survive the rebuild through their descriptions.
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID::PhysicMaterial, &objects, true);
    std::vector<std::int32_t> materials;
    std::vector<PhysicsMaterialDesc> descriptions;
    for (Object* object : objects)
    {
        auto* material = static_cast<PhysicMaterial*>(object);
        // Materials are remembered by ID and looked up again after the rebuild, so one destroyed
        // meanwhile is skipped.
        materials.push_back(material->GetInstanceID());
        // The description must be saved first: the next call drops the link to the kit material,
        // and the rebuild removes the scene that holds it.
        descriptions.push_back(material->SaveKitDescription());
        material->ForgetKitMaterial();
    }
    {
        PhysicsRaycastService::SceneChange rebuilding;
        // The recorders leave the old scene before it goes and new ones are attached to its
        // successor. All of it lies in one span, so raycast batches do not meet a half-built
        // scene.
        RemoveReports();
        PhysicsKitHost::RebuildMainScene(CountLogicalProcessors());
        InstallReports();
    }
    // Fetched only now, because the rebuild replaces the scene. It may be null, in which case each
    // material below takes the failure path.
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    for (std::size_t i = 0; i < materials.size(); ++i)
    {
        auto* material = static_cast<PhysicMaterial*>(InstanceIDToObjectOfClass(materials[i], ClassID::PhysicMaterial));
        if (material == nullptr)
            continue;
        const PhysicsMaterialIndex index = scene != nullptr ? kit->CreateMaterial(scene, descriptions[i]) : kPhysicsInvalidMaterial;
        if (index == kPhysicsInvalidMaterial)
        {
            ErrorString((std::string("Invalid physics material ") + material->GetName()).c_str());
            // Index 0 is the slot of the scene's default material, so a material that could not be
            // made again still refers to an existing entry.
            material->AdoptMaterialIndex(0);
        }
        else
            material->AdoptMaterialIndex(index);
        // Runs after the new index is adopted, so the material wakes with a handle that belongs to
        // the new scene.
        material->AwakeAfterLoad(0);
    }
    // The manager wakes last, when the new scene and the materials' new indices are in place.
    if (PhysicsManager* manager = PhysicsManager::Get())
        manager->AwakeAfterLoad(0);
}
} // namespace PhysicsStepping
