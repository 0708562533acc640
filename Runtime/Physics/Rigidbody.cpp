/*
 * Keeps one kit actor in step with a body component's serialized fields and with its Transform.
 * AwakeAfterLoad creates the actor, in the main scene for an active object and in the inactive
 * scene otherwise, then pushes the fields and registers the body by its Transform depth. Setters
 * of stored fields record the value first and forward it only when an actor exists, while velocity
 * and pose calls without an actor do nothing or return zero or identity. Shapes belong to the
 * colliders, so replacing the actor means cleaning them up and building them again around it.
 */
#include "Runtime/Physics/Rigidbody.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/PhysicsBodyRegistry.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PhysicsStepping.h"
#include "Runtime/Physics/RigidbodyKit.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <cfloat>
#include <type_traits>
#include <vector>

namespace
{
// Floor that CheckConsistency applies to the stored mass.
constexpr float kMinimumMass = 0.0000001f;
// The three rotation axes together, for SetFreezeRotation and for loading the old single-bool
// form.
constexpr int kRotationFreezeBits = kPhysicsBodyFrozenRotationX | kPhysicsBodyFrozenRotationY | kPhysicsBodyFrozenRotationZ;

// Trigger shapes and the shapes of ray colliders carry no mass.
bool ShapeCountsForMass(PhysicsKit& kit, PhysicsShape* shape)
{
    // User data comes back as a void pointer, so it must be cast to the same Object pointer type
    // that was stored. A shape without a collider still counts.
    auto* collider = static_cast<Object*>(kit.GetShapeUserData(shape));
    return collider == nullptr || !collider->IsDerivedFromClass(ClassID::RaycastCollider);
}

void OnRigidbodyTransformChanged(Object* receiver, int, MessageData& data)
{
    static_cast<Rigidbody*>(receiver)->TransformChanged(data.GetInt());
}

void OnRigidbodyAnimatorMove(Object* receiver, int, MessageData& data)
{
    // A message without a record is ignored.
    if (auto* record = static_cast<AnimatorMoveBuiltinData*>(data.GetPointer()))
        static_cast<Rigidbody*>(receiver)->ApplyRootMotion(*record);
}
} // namespace

Rigidbody::Rigidbody(MemoryLabel label, ObjectCreationMode mode)
    : Component(label, mode),
      m_Mass(1.0f),
      m_Drag(0.0f),
      m_AngularDrag(0.05f),
      m_UseGravity(true),
      m_IsKinematic(false),
      m_Interpolate(kNoInterpolation),
      m_Constraints(0),
      m_CollisionDetection(0)
{
}

Rigidbody::~Rigidbody()
{
    // Passing false cleans the colliders up without building them again, since this body is going
    // away.
    ReleaseActor(false);
    UnregisterFromManager();
}

void Rigidbody::InitializeClass()
{
    RegisterMessageCallback(ClassID::Rigidbody, kOnTransformChanged, &OnRigidbodyTransformChanged,
                            kMessageParameterInt);
    RegisterMessageCallback(ClassID::Rigidbody, kOnAnimatorMoveBuiltin, &OnRigidbodyAnimatorMove,
                            kMessageParameterAnimatorMove);
}

Transform* Rigidbody::GetTransform() const
{
    GameObject* gameObject = GetGameObject();
    return gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
}

void Rigidbody::Create(bool inMainScene)
{
    PhysicsKit* kit = Kit();
    PhysicsScene* scene = inMainScene ? PhysicsKitHost::GetMainScene() : PhysicsKitHost::GetInactiveScene();
    if (kit == nullptr || scene == nullptr)
        return;
    // Already in the right scene: keep the actor, so that waking again does not throw away its
    // shapes and motion.
    if (m_Actor != nullptr && m_InMainScene == inMainScene)
        return;

    PhysicsActorDesc desc;
    desc.hasBody = true;
    // Cast to Object before it becomes an untyped pointer, so that readers can cast it back to
    // Object whatever the concrete class is.
    desc.userData = static_cast<Object*>(this);
    if (m_Actor != nullptr)
    {
        // The body state (velocities included) travels to the new actor.
        desc.body = kit->SaveBodyToDesc(m_Actor);
        // Must follow the save above, because it destroys the actor being saved. It also relies on
        // m_InMainScene still naming the old scene, which is why that field is updated only after
        // the new actor is made.
        ReleaseActor(true);
    }
    else
    {
        // First creation: there is no earlier body to copy, so the description is filled from the
        // stored fields. Gravity is inverted here, because the kit flag disables it.
        desc.body.massSpaceInertia = Vector3f(1.0f, 1.0f, 1.0f);
        desc.body.linearDamping = m_Drag;
        desc.body.angularDamping = m_AngularDrag;
        desc.body.mass = m_Mass;
        desc.body.flags = (m_UseGravity ? 0u : std::uint32_t(kPhysicsBodyDisableGravity)) |
                          (m_IsKinematic ? std::uint32_t(kPhysicsBodyKinematic) : 0u) |
                          (static_cast<std::uint32_t>(m_Constraints) & kPhysicsBodyFrozen);
    }
    // Applied on both paths, so a saved body picks up the manager's current iteration count
    // instead of its old one.
    if (const PhysicsManager* manager = PhysicsManager::Get())
        desc.body.solverIterationCount = manager->GetSolverIterationCount();
    else
        desc.body.solverIterationCount = 6;
    // The pose comes from the Transform even when the body was saved from an old actor.
    if (Transform* transform = GetTransform())
    {
        desc.pose.position = transform->GetPosition();
        desc.pose.rotation = transform->GetRotation();
    }

    m_Actor = kit->CreateActor(scene, desc);
    m_InMainScene = inMainScene;
    if (m_Actor != nullptr && inMainScene)
    {
        // A new actor knows nothing of the object's message interest, so its contact group is set
        // again here.
        if (GameObject* gameObject = GetGameObject())
            ReceiveMessageInterest(gameObject->GetMessageInterest());
    }
}

void Rigidbody::ReleaseActor(bool recreateColliders)
{
    PhysicsKit* kit = Kit();
    if (m_Actor != nullptr && kit != nullptr)
    {
        // Instance IDs are kept instead of pointers, and each is looked up again before use, so a
        // collider that disappears in between is skipped. They are gathered before any Cleanup,
        // which could change the shape list being walked.
        std::vector<std::int32_t> colliders;
        const int shapeCount = kit->GetShapeCount(m_Actor);
        for (int i = 0; i < shapeCount; ++i)
        {
            if (auto* collider = static_cast<Object*>(kit->GetShapeUserData(kit->GetShape(m_Actor, i))))
                colliders.push_back(collider->GetInstanceID());
        }
        // Colliders are cleaned up while the actor still exists; releasing it first would leave
        // them holding shapes of a dead actor.
        for (std::int32_t id : colliders)
        {
            if (auto* collider = static_cast<Collider*>(InstanceIDToObjectOfClass(id, ClassID::Collider)))
                collider->Cleanup();
        }
        PhysicsScene* scene = m_InMainScene ? PhysicsKitHost::GetMainScene() : PhysicsKitHost::GetInactiveScene();
        if (scene != nullptr)
            kit->ReleaseActor(scene, m_Actor);
        // Cleared before the colliders are created again, so they cannot find the released actor
        // through this body.
        m_Actor = nullptr;
        if (recreateColliders)
        {
            for (std::int32_t id : colliders)
            {
                if (auto* collider = static_cast<Collider*>(InstanceIDToObjectOfClass(id, ClassID::Collider)))
                    collider->CreateIfActive(this);
            }
        }
        // With the actor gone there is nothing left to convert, so the stored mode counts as
        // applied and asking for it again does not rebuild the colliders.
        m_AppliedCollisionDetection = m_CollisionDetection;
    }
    m_Actor = nullptr;
    UnregisterFromManager();
}

void Rigidbody::RegisterWithManager()
{
    Transform* transform = GetTransform();
    if (m_Actor == nullptr || !m_InMainScene || transform == nullptr)
        return;
    // Also called for a body that is already registered, to update its depth after a change of
    // parent.
    PhysicsBodyRegistry::SetDepth(this, transform->GetDepth());
    m_Registered = true;
}

void Rigidbody::UnregisterFromManager()
{
    // The flag makes repeated calls do nothing, which the destructor relies on: ReleaseActor has
    // already unregistered the body by then.
    if (!m_Registered)
        return;
    PhysicsBodyRegistry::Remove(this);
    m_Registered = false;
}

void Rigidbody::AwakeAfterLoad(int awakeMode)
{
    Component::AwakeAfterLoad(awakeMode);
    GameObject* gameObject = GetGameObject();
    const bool active = gameObject != nullptr && gameObject->IsActive();
    // Moves an existing actor to the other scene if the active state has changed, and otherwise
    // leaves it alone.
    Create(active);
    if ((awakeMode & kAwakeLoadedOnDemand) == 0)
        ApplyFieldsToActor();
    // Creation already used the Transform's pose, but an actor that was kept may be out of date;
    // for a kinematic body this also sets the move target.
    if (active)
        SetPoseFromTransform();
    if (!m_IsKinematic)
        m_TransformDriven = false;
    // A body added to an object re-attaches the colliders below it that sit elsewhere now.
    if ((awakeMode & (kAwakeActivated | kAwakeCreatedAtRuntime)) != 0)
    {
        if (Transform* transform = GetTransform())
        {
            MessageData data;
            transform->BroadcastMessageToHierarchy(kForceRecreateCollider, data);
        }
    }
    // Registration starts afresh, so a body now in the inactive scene ends up unregistered and an
    // active one gets its current depth.
    UnregisterFromManager();
    if (IsInMainScene())
        RegisterWithManager();
}

void Rigidbody::ApplyFieldsToActor()
{
    PhysicsKit* kit = Kit();
    if (kit == nullptr || m_Actor == nullptr)
        return;
    // Loading may have changed the fields behind the actor's back, so each is pushed again, even
    // those that Create has just used.
    SetBodyFlag(kPhysicsBodyKinematic, m_IsKinematic);
    m_TransformDriven = false;
    // When the mass follows the shapes, the total is spread over them; otherwise only the mass
    // number changes, and a custom tensor or centre of mass is kept.
    if (m_MassFromShapes)
        UpdateMassDistribution();
    else
        kit->SetMass(m_Actor, m_Mass);
    kit->SetLinearDamping(m_Actor, m_Drag);
    kit->SetAngularDamping(m_Actor, m_AngularDrag);
    SetUseGravity(m_UseGravity);
    SetCollisionDetectionMode(m_CollisionDetection);
    // Only the freeze bits are replaced, so the gravity and kinematic flags set above survive.
    // Stray bits in the loaded constraints are dropped.
    const std::uint32_t flags = kit->GetBodyFlags(m_Actor) & ~std::uint32_t(kPhysicsBodyFrozen);
    m_Constraints &= kPhysicsBodyFrozen;
    kit->SetBodyFlags(m_Actor, flags | static_cast<std::uint32_t>(m_Constraints));
}

void Rigidbody::Deactivate(int deactivateMode)
{
    Component::Deactivate(deactivateMode);
    // An inactive body keeps its actor, parked in the inactive scene with its state. When the
    // whole object is being destroyed the move is skipped, as the destructor will release the
    // actor anyway.
    if (deactivateMode != Morvo::kWillDestroyGameObjectDeactivate)
        Create(false);
    UnregisterFromManager();
}

void Rigidbody::CheckConsistency()
{
    Component::CheckConsistency();
    // Written as a negated comparison so that NaN is caught along with zero and negative values.
    if (!(m_Mass > kMinimumMass))
        m_Mass = kMinimumMass;
}

void Rigidbody::Reset()
{
    Component::Reset();
    PhysicsKit* kit = Kit();
    m_Mass = 1.0f;
    m_AngularDrag = 0.05f;
    m_Drag = 0.0f;
    // Mass and damping are pushed by hand because their fields were assigned directly; the
    // settings below go through setters that do both.
    if (kit != nullptr && m_Actor != nullptr)
    {
        if (m_MassFromShapes)
            UpdateMassDistribution();
        else
            kit->SetMass(m_Actor, 1.0f);
        kit->SetAngularDamping(m_Actor, m_AngularDrag);
        kit->SetLinearDamping(m_Actor, m_Drag);
    }
    SetConstraints(0);
    SetIsKinematic(false);
    SetUseGravity(true);
    SetCollisionDetectionMode(0);
    SetInterpolation(kNoInterpolation);
}

void Rigidbody::ReceiveMessageInterest(std::uint32_t mask)
{
    PhysicsKit* kit = Kit();
    if (kit == nullptr || m_Actor == nullptr)
        return;
    // Stay is tested first because it is the wider interest: an object that wants both kinds gets
    // group 2, one that wants only enter and exit gets 1, and the rest get 0.
    const int group = (mask & Morvo::kInterestCollisionStay) != 0       ? 2
                      : (mask & Morvo::kInterestCollisionEnterExit) != 0 ? 1
                                                                          : 0;
    kit->SetActorGroup(m_Actor, group);
}

void Rigidbody::UpdateMassDistribution()
{
    PhysicsKit* kit = Kit();
    // Does nothing once a tensor or centre of mass has been set by hand, so that later shape
    // changes cannot overwrite it.
    if (kit == nullptr || m_Actor == nullptr || !m_MassFromShapes)
        return;
    RigidbodyKit::UpdateMassDistribution(*kit, m_Actor, m_Mass, &ShapeCountsForMass);
}

void Rigidbody::SetBodyFlag(std::uint32_t flag, bool raised)
{
    PhysicsKit* kit = Kit();
    if (kit == nullptr || m_Actor == nullptr)
        return;
    // Read, change one flag and write back, because the kit takes the whole flag word at once.
    const std::uint32_t flags = kit->GetBodyFlags(m_Actor);
    kit->SetBodyFlags(m_Actor, raised ? flags | flag : flags & ~flag);
}

void Rigidbody::SetMass(float mass)
{
    m_Mass = mass;
    // A new mass also changes the inertia when both are derived from the shapes, so the
    // distribution is computed again instead of setting the mass alone.
    if (m_MassFromShapes)
        UpdateMassDistribution();
    else if (Kit() != nullptr && m_Actor != nullptr)
        Kit()->SetMass(m_Actor, mass);
}

void Rigidbody::SetDrag(float drag)
{
    m_Drag = drag;
    if (Kit() != nullptr && m_Actor != nullptr)
        Kit()->SetLinearDamping(m_Actor, drag);
}

void Rigidbody::SetAngularDrag(float drag)
{
    m_AngularDrag = drag;
    if (Kit() != nullptr && m_Actor != nullptr)
        Kit()->SetAngularDamping(m_Actor, drag);
}

void Rigidbody::SetUseGravity(bool useGravity)
{
    m_UseGravity = useGravity;
    SetBodyFlag(kPhysicsBodyDisableGravity, !useGravity);
    // A sleeping body would not start to fall when gravity is turned on, so it is woken.
    if (useGravity && Kit() != nullptr && m_Actor != nullptr)
        Kit()->WakeUp(m_Actor, kPhysicsDefaultWakeCounter);
}

void Rigidbody::SetIsKinematic(bool kinematic)
{
    SetBodyFlag(kPhysicsBodyKinematic, kinematic);
    m_IsKinematic = kinematic;
    // Changing the mode drops the mark that the Transform is steering the body; the next Transform
    // change on a kinematic body raises it again.
    m_TransformDriven = false;
}

void Rigidbody::SetInterpolation(int mode)
{
    m_Interpolate = static_cast<std::uint8_t>(mode);
}

void Rigidbody::ApplyConstraints(int bits)
{
    PhysicsKit* kit = Kit();
    const std::uint32_t wanted = static_cast<std::uint32_t>(bits) & kPhysicsBodyFrozen;
    if (kit != nullptr && m_Actor != nullptr)
    {
        // The wake test needs the flags from before the write. Going from X and Y frozen to X only
        // releases Y and wakes the body, while adding a freeze does not.
        const std::uint32_t flags = kit->GetBodyFlags(m_Actor);
        // Releasing a freeze lets the body move again: it must not stay asleep.
        if ((flags & kPhysicsBodyFrozen & ~wanted) != 0)
            kit->WakeUp(m_Actor, kPhysicsDefaultWakeCounter);
        kit->SetBodyFlags(m_Actor, (flags & ~std::uint32_t(kPhysicsBodyFrozen)) | wanted);
    }
    // Stored even without an actor, so that a later Create picks it up.
    m_Constraints = static_cast<int>(wanted);
}

void Rigidbody::SetConstraints(int bits)
{
    ApplyConstraints(bits);
}

void Rigidbody::SetFreezeRotation(bool freeze)
{
    PhysicsKit* kit = Kit();
    int current = m_Constraints;
    // The actor's own flags take precedence over the stored field, and position freezes among them
    // are kept.
    if (kit != nullptr && m_Actor != nullptr)
        current = static_cast<int>(kit->GetBodyFlags(m_Actor) & kPhysicsBodyFrozen);
    ApplyConstraints(freeze ? current | kRotationFreezeBits : current & ~kRotationFreezeBits);
}

void Rigidbody::SetCollisionDetectionMode(int mode)
{
    // Compared with the mode last applied, not the stored one: loading overwrites the stored
    // field, and the difference is what triggers the rebuild.
    if (mode == m_AppliedCollisionDetection)
        return;
    m_CollisionDetection = mode;
    m_AppliedCollisionDetection = mode;
    PhysicsKit* kit = Kit();
    if (kit == nullptr || m_Actor == nullptr)
        return;
    // IDs are collected before rebuilding, because ReCreate can change the actor's shape list
    // during the walk. A collider with several shapes is listed once, so it is rebuilt once.
    std::vector<std::int32_t> colliders;
    const int shapeCount = kit->GetShapeCount(m_Actor);
    for (int i = 0; i < shapeCount; ++i)
    {
        if (auto* collider = static_cast<Object*>(kit->GetShapeUserData(kit->GetShape(m_Actor, i))))
        {
            const std::int32_t id = collider->GetInstanceID();
            if (std::find(colliders.begin(), colliders.end(), id) == colliders.end())
                colliders.push_back(id);
        }
    }
    for (std::int32_t id : colliders)
    {
        if (auto* collider = static_cast<Collider*>(InstanceIDToObjectOfClass(id, ClassID::Collider)))
            collider->ReCreate();
    }
}

void Rigidbody::SetInertiaTensor(const Vector3f& tensor)
{
    // From here on the shapes no longer decide the mass distribution, so the tensor survives later
    // calls to SetMass.
    m_MassFromShapes = false;
    // The negated test also rejects NaN, which fails every comparison.
    if (!(tensor.x > FLT_EPSILON && tensor.y > FLT_EPSILON && tensor.z > FLT_EPSILON))
    {
        ErrorStringObject("Inertia tensor must be larger then zero in all coordinates.", GetInstanceID());
        return;
    }
    if (Kit() != nullptr && m_Actor != nullptr)
        Kit()->SetMassSpaceInertiaTensor(m_Actor, tensor);
}

void Rigidbody::SetCenterOfMass(const Vector3f& center)
{
    m_MassFromShapes = false;
    if (Kit() == nullptr || m_Actor == nullptr)
        return;
    // Position and rotation of the mass frame travel as one pose, so it is read first to keep the
    // rotation.
    PhysicsPose pose = Kit()->GetCenterOfMassLocalPose(m_Actor);
    pose.position = center;
    Kit()->SetCenterOfMassLocalPose(m_Actor, pose);
}

void Rigidbody::SetInertiaTensorRotation(const Quaternionf& rotation)
{
    m_MassFromShapes = false;
    if (Kit() == nullptr || m_Actor == nullptr)
        return;
    // Reads the pose first to keep the centre of mass while the rotation is replaced.
    PhysicsPose pose = Kit()->GetCenterOfMassLocalPose(m_Actor);
    pose.rotation = rotation;
    Kit()->SetCenterOfMassLocalPose(m_Actor, pose);
}

void Rigidbody::SetDensity(float density)
{
    if (Kit() != nullptr && m_Actor != nullptr)
        Kit()->UpdateMassFromShapes(m_Actor, density, 0.0f);
}

Vector3f Rigidbody::GetVelocity() const
{
    // Without an actor the body reports itself at rest.
    return Kit() != nullptr && m_Actor != nullptr ? Kit()->GetLinearVelocity(m_Actor) : Vector3f(0.0f, 0.0f, 0.0f);
}

void Rigidbody::SetVelocity(const Vector3f& velocity)
{
    if (Kit() != nullptr && m_Actor != nullptr)
        Kit()->SetLinearVelocity(m_Actor, velocity);
}

Vector3f Rigidbody::GetAngularVelocity() const
{
    return Kit() != nullptr && m_Actor != nullptr ? Kit()->GetAngularVelocity(m_Actor) : Vector3f(0.0f, 0.0f, 0.0f);
}

void Rigidbody::SetAngularVelocity(const Vector3f& velocity)
{
    if (Kit() != nullptr && m_Actor != nullptr)
        Kit()->SetAngularVelocity(m_Actor, velocity);
}

Vector3f Rigidbody::GetPosition() const
{
    return Kit() != nullptr && m_Actor != nullptr ? Kit()->GetGlobalPosition(m_Actor) : Vector3f(0.0f, 0.0f, 0.0f);
}

Quaternionf Rigidbody::GetRotation() const
{
    return Kit() != nullptr && m_Actor != nullptr ? Kit()->GetGlobalOrientation(m_Actor) : Quaternionf::Identity();
}

void Rigidbody::SetPosition(const Vector3f& position)
{
    PhysicsKit* kit = Kit();
    if (kit == nullptr || m_Actor == nullptr)
        return;
    kit->SetGlobalPosition(m_Actor, position);
    // A kinematic body also gets the new position as its move target, so that pose and target
    // agree. Any other body is flagged to skip interpolation, which would otherwise smear the jump
    // across frames.
    if (m_IsKinematic)
    {
        kit->MoveGlobalPosition(m_Actor, position);
        m_TransformDriven = false;
    }
    else
        m_InterpolationSkip = true;
}

void Rigidbody::SetRotation(const Quaternionf& rotation)
{
    PhysicsKit* kit = Kit();
    if (kit == nullptr || m_Actor == nullptr)
        return;
    kit->SetGlobalOrientation(m_Actor, rotation);
    if (m_IsKinematic)
    {
        kit->MoveGlobalOrientation(m_Actor, rotation);
        m_TransformDriven = false;
    }
    else
        m_InterpolationSkip = true;
}

void Rigidbody::MovePosition(const Vector3f& position)
{
    PhysicsKit* kit = Kit();
    if (kit == nullptr || m_Actor == nullptr)
        return;
    // A kinematic body is only given a target here, and the kit carries it there; SetPosition
    // would place it at once. Other bodies are placed directly, without the interpolation skip.
    if (m_IsKinematic)
    {
        kit->MoveGlobalPosition(m_Actor, position);
        m_TransformDriven = false;
    }
    else
        kit->SetGlobalPosition(m_Actor, position);
}

void Rigidbody::MoveRotation(const Quaternionf& rotation)
{
    PhysicsKit* kit = Kit();
    if (kit == nullptr || m_Actor == nullptr)
        return;
    if (m_IsKinematic)
    {
        kit->MoveGlobalOrientation(m_Actor, rotation);
        m_TransformDriven = false;
    }
    else
        kit->SetGlobalOrientation(m_Actor, rotation);
}

void Rigidbody::AddForce(const Vector3f& force, PhysicsForceMode mode)
{
    // Kinematic bodies do not respond to forces, so the call is dropped for them.
    if (Kit() != nullptr && m_Actor != nullptr && !m_IsKinematic)
        Kit()->AddForce(m_Actor, force, mode, true);
}

void Rigidbody::AddTorque(const Vector3f& torque, PhysicsForceMode mode)
{
    if (Kit() != nullptr && m_Actor != nullptr && !m_IsKinematic)
        Kit()->AddTorque(m_Actor, torque, mode, true);
}

void Rigidbody::AddRelativeForce(const Vector3f& force, PhysicsForceMode mode)
{
    if (Kit() != nullptr && m_Actor != nullptr && !m_IsKinematic)
        Kit()->AddLocalForce(m_Actor, force, mode, true);
}

void Rigidbody::AddRelativeTorque(const Vector3f& torque, PhysicsForceMode mode)
{
    if (Kit() != nullptr && m_Actor != nullptr && !m_IsKinematic)
        Kit()->AddLocalTorque(m_Actor, torque, mode, true);
}

void Rigidbody::AddForceAtPosition(const Vector3f& force, const Vector3f& position, PhysicsForceMode mode)
{
    if (Kit() != nullptr && m_Actor != nullptr && !m_IsKinematic)
        Kit()->AddForceAtPosition(m_Actor, force, position, mode, true);
}

void Rigidbody::AddExplosionForce(float force, const Vector3f& position, float radius, float upwardsModifier,
                                  PhysicsForceMode mode)
{
    if (Kit() != nullptr && m_Actor != nullptr)
        RigidbodyKit::AddExplosionForce(*Kit(), m_Actor, force, position, radius, upwardsModifier, mode);
}

bool Rigidbody::IsSleeping() const
{
    return Kit() != nullptr && m_Actor != nullptr && Kit()->IsSleeping(m_Actor);
}

void Rigidbody::Sleep()
{
    if (Kit() != nullptr && m_Actor != nullptr)
        Kit()->PutToSleep(m_Actor);
}

void Rigidbody::WakeUp()
{
    if (Kit() != nullptr && m_Actor != nullptr)
        Kit()->WakeUp(m_Actor, kPhysicsDefaultWakeCounter);
}

void Rigidbody::SetPoseFromTransform()
{
    PhysicsKit* kit = Kit();
    Transform* transform = GetTransform();
    if (kit == nullptr || m_Actor == nullptr || transform == nullptr)
        return;
    PhysicsPose pose;
    // Position and rotation are taken together, so the actor never gets half of a new pose.
    transform->GetPositionAndRotation(pose.position, pose.rotation);
    kit->SetGlobalPose(m_Actor, pose);
    if (m_IsKinematic)
    {
        kit->MoveGlobalPose(m_Actor, pose);
        // Marks the Transform as the source of the motion; script calls such as MovePosition clear
        // the mark again.
        m_TransformDriven = true;
    }
}

void Rigidbody::TransformChanged(int mask)
{
    PhysicsKit* kit = Kit();
    Transform* transform = GetTransform();
    if (kit == nullptr || m_Actor == nullptr || transform == nullptr)
        return;
    // A new parent changes the depth, and so when the pose is written back.
    if ((mask & kParentChanged) != 0 && IsInMainScene())
        RegisterWithManager();
    // During the write-back the change came from the simulation itself.
    if (!PhysicsStepping::ColliderTransformMessagesEnabled() && !m_IsKinematic && !kit->IsSleeping(m_Actor))
        return;
    // Kinematic and sleeping bodies get this far even during the write-back.
    PhysicsPose pose;
    transform->GetPositionAndRotation(pose.position, pose.rotation);
    // Picks the narrowest write that covers the change, so a pure rotation leaves the actor's
    // position alone. A scale change counts as a whole pose, and a change of parent alone stops at
    // the return below.
    const bool whole = ((mask & kPositionChanged) != 0 && (mask & kRotationChanged) != 0) || (mask & kScaleChanged) != 0;
    const bool rotation = !whole && (mask & kRotationChanged) != 0;
    const bool position = !whole && !rotation && (mask & kPositionChanged) != 0;
    if (!whole && !rotation && !position)
        return;
    // An animated kinematic body is not teleported; it gets only the target below, so that it
    // travels there as motion the simulation can see.
    const bool setPose = !m_IsKinematic || (mask & kAnimatedChange) == 0;
    if (setPose)
    {
        if (whole)
            kit->SetGlobalPose(m_Actor, pose);
        else if (rotation)
            kit->SetGlobalOrientation(m_Actor, pose.rotation);
        else
            kit->SetGlobalPosition(m_Actor, pose.position);
    }
    if (m_IsKinematic)
    {
        if (whole)
            kit->MoveGlobalPose(m_Actor, pose);
        else if (rotation)
            kit->MoveGlobalOrientation(m_Actor, pose.rotation);
        else
            kit->MoveGlobalPosition(m_Actor, pose.position);
        m_TransformDriven = true;
        return;
    }
    // The body was placed, not simulated, so the next interpolation must not blend from the old
    // pose.
    m_InterpolationSkip = true;
}

void Rigidbody::ApplyRootMotion(AnimatorMoveBuiltinData& record)
{
    PhysicsKit* kit = Kit();
    // A record that is already handled is left alone, so the motion is applied once. Without an
    // actor it stays unhandled.
    if (kit == nullptr || m_Actor == nullptr || record.handled)
        return;
    if (m_IsKinematic)
    {
        // The position is a step added to the current one, whereas the rotation is absolute.
        SetPosition(kit->GetGlobalPosition(m_Actor) + record.deltaPosition);
        SetRotation(record.rotation);
    }
    else
    {
        const Quaternionf rotation = kit->GetGlobalOrientation(m_Actor);
        const Quaternionf inverse = Quaternionf::Conjugate(rotation);
        // Velocities are compared in the body's own frame, so that the blend below acts on its
        // local Y axis.
        const Vector3f current = Quaternionf::RotateVector(inverse, kit->GetLinearVelocity(m_Actor));
        const TimeManager* time = TimeManager::Get();
        // Turns a step per frame into a velocity: 0.1 units at 50 frames per second becomes 5
        // units per second.
        const float inverseDelta = time != nullptr ? time->GetActiveTime().inverseDeltaTime : 1.0f;
        Vector3f wanted = Quaternionf::RotateVector(inverse, record.deltaPosition * inverseDelta);
        const float w = record.gravityWeight;
        // The weight decides how much of the body's own vertical speed is kept: with w = 0.25, an
        // animated 2 and a current -4 give 0.75 x 2 + 0.25 x -4 = 0.5. X and Z come wholly from
        // the animation.
        wanted.y = (1.0f - w) * wanted.y + w * current.y;
        if (m_UseGravity)
        {
            const PhysicsManager* manager = PhysicsManager::Get();
            const Vector3f gravity = manager != nullptr ? manager->GetGravity() : Vector3f(0.0f, -9.81f, 0.0f);
            AddForce(gravity * -(1.0f - w), kPhysicsForce);
        }
        // The blended velocity is turned back into world space, which is what the kit expects.
        kit->SetLinearVelocity(m_Actor, Quaternionf::RotateVector(rotation, wanted));
        MoveRotation(record.rotation);
    }
    // Set only after the motion was applied, so that whoever reads the record next does not move
    // the object again.
    record.handled = true;
}

template <typename TransferFunction>
void Rigidbody::Transfer(TransferFunction& transfer)
{
    Component::Transfer(transfer);
    transfer.DeclareVersion(2);
    // The order of these calls is the order of the stored data, so fields must not be swapped or
    // inserted without a new version.
    transfer.Transfer(m_Mass, "m_Mass");
    transfer.Transfer(m_Drag, "m_Drag");
    transfer.Transfer(m_AngularDrag, "m_AngularDrag");
    transfer.Transfer(m_UseGravity, "m_UseGravity");
    transfer.Transfer(m_IsKinematic, "m_IsKinematic");
    transfer.Transfer(m_Interpolate, "m_Interpolate");
    // Pads after the small fields above, so the next integer starts on an aligned position.
    transfer.Align();
    // Only this reader can meet data of an older version; the other transfer types use the current
    // layout directly, and the test costs them nothing at run time.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // Data of version 1 froze the rotation with one bool.
        if (transfer.StoredVersionIsAtMost(1))
        {
            bool freezeRotation = false;
            transfer.Transfer(freezeRotation, "m_FreezeRotation");
            m_Constraints = freezeRotation ? kRotationFreezeBits : 0;
        }
        else
            transfer.Transfer(m_Constraints, "m_Constraints");
    }
    else
        transfer.Transfer(m_Constraints, "m_Constraints");
    transfer.Transfer(m_CollisionDetection, "m_CollisionDetection");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Rigidbody)

Object* ProduceRigidbody(MemoryLabel label, ObjectCreationMode mode)
{
    // The label is used twice: for the allocation itself and as the constructor's argument.
    return MORVO_NEW(Rigidbody, label)(label, mode);
}
