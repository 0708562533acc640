/*
 * Moves a capsule through the physics scene with a kit controller and keeps the game object's
 * Transform in step with it. Create builds that controller from the stored fields, replacing an
 * earlier one; the setters here push a value into it or build it again. SimpleMove and
 * ApplyRootMotion let Fall update the vertical speed and then go through Move. While the kit moves
 * the capsule, one shared collector gathers the hits, which Move then sends out as messages. A
 * handler may destroy the component, so code that follows the messages checks that it still exists
 * before using its fields.
 */
#include "Runtime/Physics/CharacterController.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageParameters.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Physics/PhysicsQueries.h"
#include "Runtime/Physics/PrimitiveShapes.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace
{
// Gathers what the kit reports during one move, for the controllers whose game object listens.
class HitCollector final : public PhysicsControllerHitReport
{
public:
    // Called from inside the kit's move, so it only records; the messages go out once the move is
    // over. Records hold instance IDs and not pointers, because an earlier handler may destroy an
    // object that a later record names.
    void OnShapeHit(const PhysicsControllerHit& hit) override
    {
        PhysicsKit* kit = Kit();
        if (kit == nullptr)
            return;
        auto* controller = static_cast<CharacterController*>(kit->GetControllerUserData(hit.controller));
        GameObject* gameObject = controller != nullptr ? controller->GetGameObject() : nullptr;
        if (gameObject == nullptr || !gameObject->WillHandleMessage(kOnControllerColliderHit))
            return;
        // Shape user data is read back as Object*, the type Create stores it as, while the
        // controller's user data is a CharacterController*. The two void pointers must keep
        // matching their casts.
        auto* collider = static_cast<Object*>(hit.shape != nullptr ? kit->GetShapeUserData(hit.shape) : nullptr);
        ControllerHitRecord record;
        record.controller = controller->GetInstanceID();
        record.collider = collider != nullptr ? collider->GetInstanceID() : 0;
        record.point = Vector3f(static_cast<float>(hit.worldPosition.x), static_cast<float>(hit.worldPosition.y),
                                static_cast<float>(hit.worldPosition.z));
        record.normal = hit.worldNormal;
        record.moveDirection = hit.direction;
        record.moveLength = hit.length;
        hits.push_back(record);
    }

    std::vector<ControllerHitRecord> hits;
};

// Shared by all controllers, and handed to each one in Create. Initialize has to run before the
// first Create, or that controller is built without a hit report.
HitCollector* g_Collector = nullptr;

// Without a time manager no time passes, so Fall adds nothing and SimpleMove asks for a zero move.
float ActiveDeltaTime()
{
    const TimeManager* time = TimeManager::Get();
    return time != nullptr ? time->GetActiveTime().deltaTime : 0.0f;
}

// Without a time manager the factor is 1, so the velocity equals the distance moved.
float ActiveInverseDeltaTime()
{
    const TimeManager* time = TimeManager::Get();
    return time != nullptr ? time->GetActiveTime().inverseDeltaTime : 1.0f;
}

// Only the vertical part of gravity acts on a controller; sideways gravity is ignored.
float GravityY()
{
    const PhysicsManager* manager = PhysicsManager::Get();
    return manager != nullptr ? manager->GetGravity().y : -9.81f;
}

Vector3f ToFloat(const PhysicsExtendedVector& v)
{
    return Vector3f(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}

PhysicsExtendedVector ToExtended(const Vector3f& v)
{
    return PhysicsExtendedVector{v.x, v.y, v.z};
}

// The controller's own moves write its Transform; it must not hear them as outside moves.
class OwnTransformWrite
{
public:
    OwnTransformWrite()
    {
        MessageHandler& handler = GetMessageHandler();
        // The switch is for the whole class, so no controller hears Transform changes during the
        // scope. The earlier state is put back, not simply true, so that a scope inside another
        // leaves the callback off for the outer one.
        m_Was = handler.HasMessageCallback(ClassID::CharacterController, kOnTransformChanged.GetMessageID());
        handler.SetMessageCallbackSupported(ClassID::CharacterController, kOnTransformChanged.GetMessageID(), false);
    }
    ~OwnTransformWrite()
    {
        GetMessageHandler().SetMessageCallbackSupported(ClassID::CharacterController, kOnTransformChanged.GetMessageID(),
                                                        m_Was);
    }
    // A copy would restore the callback a second time, perhaps in the middle of another scope.
    OwnTransformWrite(const OwnTransformWrite&) = delete;
    OwnTransformWrite& operator=(const OwnTransformWrite&) = delete;

private:
    bool m_Was = false;
};

void OnControllerAnimatorMove(Object* receiver, int, MessageData& data)
{
    if (auto* record = static_cast<AnimatorMoveBuiltinData*>(data.GetPointer()))
        static_cast<CharacterController*>(receiver)->ApplyRootMotion(*record);
}

// The longest move is as far as an infinite sweep reaches: the kit's sweeps lose every digit of a
// longer one (their squared lengths overflow from about 1e19 on) and pass through what is in the
// way. A longer move keeps its direction and is cut to that length; the length is taken in double,
// so components that are each finite but together overflow are cut too.
constexpr double kLongestMove = PhysicsQueries::kInfiniteSweepDistance;

// Returns true if it shortened the move. With the limit at 1,000,000, a move of (3000000, 0,
// 4000000) has length 5,000,000 and scale 0.2, and becomes (600000, 0, 800000).
bool CutToLongestMove(Vector3f& displacement)
{
    const double length = std::sqrt(double(displacement.x) * displacement.x + double(displacement.y) * displacement.y +
                                    double(displacement.z) * displacement.z);
    // Written as a negation so that a NaN length also leaves the move alone.
    if (!(length > kLongestMove))
        return false;
    const double scale = kLongestMove / length;
    displacement = Vector3f(float(displacement.x * scale), float(displacement.y * scale), float(displacement.z * scale));
    return true;
}
} // namespace

namespace CharacterControllerManager
{
void Initialize()
{
    if (g_Collector == nullptr)
        g_Collector = new HitCollector();
}

// Controllers were given the collector's address, so they should be released before it is deleted.
void Cleanup()
{
    delete g_Collector;
    g_Collector = nullptr;
}
} // namespace CharacterControllerManager

CharacterController::CharacterController(MemoryLabel label, ObjectCreationMode mode)
    : Collider(label, mode), m_Height(2.0f), m_Radius(0.3f), m_SlopeLimit(45.0f), m_StepOffset(0.3f),
      m_SkinWidth(0.08f), m_MinMoveDistance(0.0f), m_Center(0.0f, 0.0f, 0.0f)
{
}

CharacterController::~CharacterController()
{
    // The base's destructor would only see its own release.
    Cleanup();
}

void CharacterController::InitializeClass()
{
    RegisterMessageCallback(ClassID::CharacterController, kOnAnimatorMoveBuiltin, &OnControllerAnimatorMove,
                            kMessageParameterAnimatorMove);
}

// Repeats the constructor's defaults, so a change to one belongs in the other. The values are only
// stored here; a live controller gets them from ApplyKitSize or Create.
void CharacterController::Reset()
{
    Collider::Reset();
    m_Height = 2.0f;
    m_Radius = 0.3f;
    m_SlopeLimit = 45.0f;
    m_StepOffset = 0.3f;
    m_SkinWidth = 0.08f;
    m_MinMoveDistance = 0.0f;
    m_Center = Vector3f(0.0f, 0.0f, 0.0f);
}

void CharacterController::ResetFromContext()
{
    AABB bounds;
    GameObject* gameObject = GetGameObject();
    if (gameObject != nullptr && CalculateLocalAABB(*gameObject, bounds))
    {
        // Fits the capsule to the object's local bounds, measured from the local origin to the top
        // corner. Bounds centred at the origin with extents (0.5, 1, 0.3) give radius 0.5 and
        // height 2.
        const Vector3f top = bounds.m_Center + bounds.m_Extent;
        m_Radius = std::max(top.x, top.z);
        m_Height = 2.0f * top.y;
    }
    else
    {
        m_Radius = 0.5f;
        m_Height = 2.0f;
    }
    ApplyKitSize();
}

// Only an active object gets a controller here, and it exists before the base's wake-up runs.
void CharacterController::AwakeAfterLoad(int awakeMode)
{
    GameObject* gameObject = GetGameObject();
    if (gameObject != nullptr && gameObject->IsActive())
        Create(nullptr);
    Collider::AwakeAfterLoad(awakeMode);
}

// The kit places the capsule by its centre, so the local centre goes through the Transform, scale
// and rotation included.
PhysicsExtendedVector CharacterController::CenterInWorld() const
{
    Transform* transform = GetTransform();
    return ToExtended(transform != nullptr ? transform->TransformPoint(m_Center) : m_Center);
}

// The body argument is ignored, since the kit makes the controller's own actor. If the kit, scene
// or game object is absent, it returns before Cleanup and an existing controller stays as it was.
void CharacterController::Create(Rigidbody*)
{
    PhysicsKit* kit = Kit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    GameObject* gameObject = GetGameObject();
    if (kit == nullptr || scene == nullptr || gameObject == nullptr)
        return;
    const PrimitiveShapes::CapsuleSize size = PrimitiveShapes::CapsuleKitSize(m_Radius, m_Height, GetLossyScale());
    PhysicsControllerDesc desc;
    desc.position = CenterInWorld();
    // The kit takes the cosine of the steepest slope: 45 degrees gives about 0.707. Angles over 90
    // would give a negative cosine and are held at 0.
    desc.slopeLimit = std::max(std::cos(m_SlopeLimit * 2.0f * 3.14159265f / 360.0f), 0.0f);
    desc.skinWidth = m_SkinWidth;
    desc.stepOffset = m_StepOffset;
    desc.hitReport = g_Collector;
    desc.userData = this;
    desc.radius = size.radius;
    desc.height = size.height;
    desc.climbingMode = kPhysicsClimbingConstrained;
    // The old controller is released before the new one is made, so the component never has two
    // capsules in the scene. Move notices the exchange when a handler causes it.
    Cleanup();
    m_Controller = kit->CreateController(scene, desc);
    if (m_Controller == nullptr)
        return;
    PhysicsActor* actor = kit->GetControllerActor(m_Controller);
    // The shape is kept only if the actor has exactly one. Otherwise it stays null and GetBounds
    // falls back on the base class.
    m_Shape = actor != nullptr && kit->GetShapeCount(actor) == 1 ? kit->GetShape(actor, 0) : nullptr;
    if (m_Shape != nullptr)
    {
        kit->SetShapeUserData(m_Shape, static_cast<Object*>(this));
        kit->SetShapeGroup(m_Shape, static_cast<int>(gameObject->GetLayer()));
    }
    // The flag may have been set while no controller existed, and a rebuilt controller has to be
    // told again.
    kit->SetControllerCollision(m_Controller, m_DetectCollisions);
}

// The pointers are cleared even when the kit or the scene is already gone, and a second call finds
// nothing to release.
void CharacterController::Cleanup()
{
    PhysicsKit* kit = Kit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    if (m_Controller != nullptr && kit != nullptr && scene != nullptr)
        kit->ReleaseController(scene, m_Controller);
    m_Controller = nullptr;
    m_Shape = nullptr;
}

// Both sizes are sent whichever one changed, because both also depend on the object's scale.
void CharacterController::ApplyKitSize()
{
    PhysicsKit* kit = Kit();
    if (m_Controller == nullptr || kit == nullptr)
        return;
    const PrimitiveShapes::CapsuleSize size = PrimitiveShapes::CapsuleKitSize(m_Radius, m_Height, GetLossyScale());
    kit->SetControllerRadius(m_Controller, size.radius);
    kit->SetControllerHeight(m_Controller, size.height);
}

void CharacterController::ScaleChanged()
{
    ApplyKitSize();
}

void CharacterController::TransformChanged(int mask)
{
    PhysicsKit* kit = Kit();
    if (m_Controller == nullptr || kit == nullptr)
        return;
    if ((mask & kScaleChanged) != 0)
        ApplyKitSize();
    // An outside move places the capsule directly, without a sweep, and drops the fall speed so
    // that an earlier fall does not go on at the new place.
    if ((mask & kPositionChanged) != 0)
    {
        kit->SetControllerPosition(m_Controller, CenterInWorld());
        m_VerticalSpeed = 0.0f;
    }
}

void CharacterController::GetBounds(Vector3f& center, Vector3f& extents)
{
    if (m_Shape == nullptr)
    {
        Collider::GetBounds(center, extents);
        return;
    }
    const PrimitiveShapes::CapsuleSize size = PrimitiveShapes::CapsuleKitSize(m_Radius, m_Height, GetLossyScale());
    center = ToFloat(CenterInWorld());
    // The kit's height is the cylinder without its caps, so a radius is added: radius 0.3 and kit
    // height 1.4 give a vertical half extent of 1.0.
    extents = Vector3f(size.radius, size.height * 0.5f + size.radius, size.radius);
}

void CharacterController::SetIsTrigger(bool trigger)
{
    if (trigger)
        ErrorStringObject("A Character Controller cannot be a trigger.", GetInstanceID());
    // Only a false flag is ever stored; the capsule stays solid.
    Collider::SetIsTrigger(false);
}

int CharacterController::Move(const Vector3f& requested)
{
    PhysicsKit* kit = Kit();
    if (m_Controller == nullptr || kit == nullptr)
        return 0;
    // A NaN or infinite move changes nothing and returns the flags of the last move.
    if (RefuseNonFinite(requested, "move"))
        return m_CollisionFlags;
    Vector3f displacement = requested;
    if (CutToLongestMove(displacement))
        ErrorStringObject("CharacterController move is longer than 1000000 units; it is cut to that length.",
                          GetInstanceID());
    PhysicsController* controller = m_Controller;
    // Taken from the kit and not from the Transform, so the velocity below compares two positions
    // from the same source.
    const Vector3f oldPosition = ToFloat(kit->GetControllerPosition(controller));
    const PhysicsManager* manager = PhysicsManager::Get();
    GameObject* gameObject = GetGameObject();
    const std::uint32_t layer = gameObject != nullptr ? gameObject->GetLayer() : 0;
    // The mask holds the layers this object's layer collides with. Without a manager, or with a
    // layer outside the matrix, it collides with every group.
    const std::uint32_t groups = manager != nullptr && layer < manager->GetLayerCollisionMatrix().size()
                                     ? manager->GetLayerCollisionMatrix()[layer]
                                     : 0xFFFFFFFFu;
    const int flags = static_cast<int>(kit->MoveController(controller, displacement, groups, m_MinMoveDistance));

    // The hits are taken first: a handler may move another controller, which collects its own.
    std::vector<ControllerHitRecord> hits;
    // Swapping empties the shared list, so hits of a move started by a handler cannot mix with
    // these.
    if (g_Collector != nullptr)
        hits.swap(g_Collector->hits);
    if (!hits.empty())
    {
        // Copied to a local so that the check after each message does not have to read this
        // object, which may be gone. The controller pointer is compared only once the ID has shown
        // that the object still lives.
        const std::int32_t self = GetInstanceID();
        // The old value is restored, because this move may itself run inside another move's
        // handler, where the flag is already set.
        const bool wasDisabled = GetDisableImmediateDestruction();
        SetDisableImmediateDestruction(true);
        for (const ControllerHitRecord& hit : hits)
        {
            MessageData data =
                MessageData::FromPointer(PhysicsModule::MakeManagedControllerHit(hit), kMessageParameterControllerHit);
            // Fetched again for each hit, since the previous handler may have changed it.
            GameObject* receiver = GetGameObject();
            if (receiver != nullptr)
                receiver->SendMessageToComponents(kOnControllerColliderHit, data);
            // A handler that destroyed this component, or released or replaced its controller,
            // ends the move here: nothing of this object may be touched any more.
            if (InstanceIDToObject(self) != this || m_Controller != controller)
            {
                SetDisableImmediateDestruction(wasDisabled);
                return flags;
            }
        }
        SetDisableImmediateDestruction(wasDisabled);
    }

    // Written after the handlers, which therefore still see the flags, velocity and Transform from
    // before this move.
    m_CollisionFlags = flags;
    // Touching ground ends a fall, while an upward speed is kept.
    if ((flags & kPhysicsControllerDown) != 0 && m_VerticalSpeed < 0.0f)
        m_VerticalSpeed = 0.0f;
    const Vector3f newPosition = ToFloat(kit->GetControllerPosition(controller));
    // Measured from the distance really covered, not the one asked for: 0.1 units at an inverse
    // time step of 50 is 5 units per second, and a fully blocked move gives 0.
    m_Velocity = (newPosition - oldPosition) * ActiveInverseDeltaTime();
    if (Transform* transform = GetTransform())
    {
        // Without this the write below would come back through TransformChanged, which clears the
        // fall speed, so gravity could never build up over several moves.
        OwnTransformWrite quiet;
        // Shifts the Transform by the gap between the capsule's new centre and the centre it now
        // implies, which keeps the offset of m_Center. With the Transform at y = 0, its centre at
        // y = 1 and the capsule at y = 1.2, the Transform goes to y = 0.2.
        transform->SetPosition(transform->GetPosition() + (newPosition - transform->TransformPoint(m_Center)));
    }
    return flags;
}

// Takes a speed, ignores its y, and returns whether the move touched ground below.
bool CharacterController::SimpleMove(const Vector3f& speed)
{
    if (m_Controller == nullptr)
        return false;
    if (RefuseNonFinite(speed, "speed"))
        return IsGrounded();
    const float dt = ActiveDeltaTime();
    // Gravity is added even on the ground, so the move still presses down and finds the floor
    // again. From rest, a step of 0.02 s at -9.81 gives a speed of -0.1962 and a drop of about
    // 0.004 units; Move then clears the speed on contact.
    Fall(dt);
    // In the air the last speed given on the ground is kept, so a caller cannot steer during a
    // fall.
    if (IsGrounded())
        m_LastGroundedSpeed = Vector3f(speed.x, 0.0f, speed.z);
    // The answer comes from the move itself: a hit handler may have destroyed this component.
    return (Move(Vector3f(m_LastGroundedSpeed.x, m_VerticalSpeed, m_LastGroundedSpeed.z) * dt) &
            kPhysicsControllerDown) != 0;
}

void CharacterController::ApplyRootMotion(AnimatorMoveBuiltinData& record)
{
    // A record another receiver applied is not applied twice.
    if (!GetEnabled() || record.handled)
        return;
    const float dt = ActiveDeltaTime();
    Fall(dt);
    const float w = std::clamp(record.gravityWeight, 0.0f, 1.0f);
    const std::int32_t self = GetInstanceID();
    // The animation's sideways part is already a distance, so only the fall speed is multiplied by
    // the time step. The weight mixes the vertical parts: with w = 0.25, a fall of -0.04 and an
    // animated rise of 0.1, the result is -0.01 + 0.075 = 0.065.
    Move(Vector3f(record.deltaPosition.x, dt * m_VerticalSpeed * w + (1.0f - w) * record.deltaPosition.y,
                  record.deltaPosition.z));
    // A hit handler may have destroyed this component during the move; then the rotation is not
    // applied and the record stays unhandled.
    if (InstanceIDToObject(self) != this)
        return;
    if (Transform* transform = GetTransform())
        transform->SetRotation(record.rotation);
    record.handled = true;
}

void CharacterController::Fall(float dt)
{
    // A speed past the float range (a huge gravity) or NaN (a NaN gravity) would have every later
    // move refused, sideways ones too, until something else moved the Transform: the speed keeps
    // its last finite value instead.
    const float speed = m_VerticalSpeed + GravityY() * dt;
    if (std::isfinite(speed))
        m_VerticalSpeed = speed;
}

void CharacterController::SetRadius(float radius)
{
    if (RefuseNonFinite(radius, "radius"))
        return;
    m_Radius = radius;
    ApplyKitSize();
}

void CharacterController::SetHeight(float height)
{
    if (RefuseNonFinite(height, "height"))
        return;
    m_Height = height;
    ApplyKitSize();
}

// The centre decides where the capsule sits, so a live controller is built again. Called from a
// hit handler, that ends the move in progress.
void CharacterController::SetCenter(const Vector3f& center)
{
    if (RefuseNonFinite(center, "center"))
        return;
    m_Center = center;
    if (m_Controller != nullptr)
        Create(nullptr);
}

// The limit reaches the kit only through the description in Create, which also turns it into a
// cosine, so a live controller is rebuilt.
void CharacterController::SetSlopeLimit(float degrees)
{
    if (RefuseNonFinite(degrees, "slope limit"))
        return;
    m_SlopeLimit = degrees;
    if (m_Controller != nullptr)
        Create(nullptr);
}

void CharacterController::SetStepOffset(float offset)
{
    if (RefuseNonFinite(offset, "step offset"))
        return;
    m_StepOffset = offset;
    // The kit can change this one in place, so the controller and its pointer stay the same.
    if (m_Controller != nullptr && Kit() != nullptr)
        Kit()->SetControllerStepOffset(m_Controller, offset);
}

void CharacterController::SetDetectCollisions(bool detect)
{
    // Stored even without a controller; Create passes it on later.
    m_DetectCollisions = detect;
    if (m_Controller != nullptr && Kit() != nullptr)
        Kit()->SetControllerCollision(m_Controller, detect);
}

template <typename TransferFunction>
void CharacterController::Transfer(TransferFunction& transfer)
{
    // None of the collider fields: the controller has no material, trigger or enabled flag stored.
    Component::Transfer(transfer);
    transfer.DeclareVersion(2);
    // The names are part of the stored format: with a changed name, existing data would no longer
    // match its field.
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_Radius, "m_Radius");
    transfer.Transfer(m_SlopeLimit, "m_SlopeLimit");
    transfer.Transfer(m_StepOffset, "m_StepOffset");
    transfer.Transfer(m_SkinWidth, "m_SkinWidth");
    transfer.Transfer(m_MinMoveDistance, "m_MinMoveDistance");
    transfer.Transfer(m_Center, "m_Center");
    // Only this reader is asked for the stored version, and the check must follow the reading of
    // m_SlopeLimit. A stored 60 becomes 45, while 30 stays.
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // Data of version 1 allowed steeper slopes than a controller walks.
        if (transfer.StoredVersionIsAtMost(1))
            m_SlopeLimit = std::min(m_SlopeLimit, 45.0f);
    }
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(CharacterController)

Object* ProduceCharacterController(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(CharacterController, label)(label, mode);
}
