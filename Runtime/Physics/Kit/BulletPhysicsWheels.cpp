#include "Runtime/Physics/Kit/BulletPhysicsKit.h"

#include <algorithm>
#include <cmath>

// The kit's wheel model, our own (Bullet's raycast vehicle has one vehicle per chassis, one
// friction clamp instead of two slip curves and no wheel mass). Before every internal step each
// wheel casts its suspension ray; a touching wheel pushes its body with the spring and damper and
// grips the ground with the two tyre curves, while motor and brake torque spin it through its
// inertia (half the wheel mass times the radius squared). Forces go on as impulses over the step.
//
// A tyre force never exceeds what cancels its slip within the step (the curve alone would make a
// light body oscillate), and the bodies' share of that is split between the body's touching wheels.

namespace
{
constexpr float kSmallSpeed = 0.1f; // m/s: the smallest ground speed slip ratios and angles divide by

float Sign(float value)
{
    return value < 0.0f ? -1.0f : 1.0f;
}

// The curve: rising to the extremum with zero slope there, easing to the asymptote, flat beyond.
float TireForce(const PhysicsTireFunction& tire, float slip)
{
    const float x = std::fabs(slip);
    float value;
    if (x <= tire.extremumSlip)
    {
        const float t = x / tire.extremumSlip;
        value = tire.extremumValue * (1.5f * t - 0.5f * t * t * t);
    }
    else if (x < tire.asymptoteSlip)
    {
        const float t = (x - tire.extremumSlip) / (tire.asymptoteSlip - tire.extremumSlip);
        value = tire.extremumValue + (tire.asymptoteValue - tire.extremumValue) * t * t * (3.0f - 2.0f * t);
    }
    else
        value = tire.asymptoteValue;
    return value * tire.stiffnessFactor;
}

// The mass a push along a direction at a point of the body meets.
float EffectiveMass(const btRigidBody& body, const btVector3& offset, const btVector3& direction)
{
    const btVector3 arm = offset.cross(direction);
    const float inverse = body.getInvMass() + arm.dot(body.getInvInertiaTensorWorld() * arm);
    return inverse > 0.0f ? 1.0f / inverse : 0.0f;
}

btVector3 VelocityAt(const BulletActor* actor, const btVector3& point)
{
    if (actor == nullptr || actor->body == nullptr)
        return btVector3(0, 0, 0);
    return actor->body->getVelocityInLocalPoint(point - actor->body->getCenterOfMassPosition());
}

// Pushes both bodies at the contact: the wheel's by the impulse, a simulated ground body back.
void Push(BulletActor& actor, BulletActor* ground, const btVector3& point, const btVector3& impulse)
{
    if (actor.IsSimulated())
        actor.body->applyImpulse(impulse, point - actor.body->getCenterOfMassPosition());
    if (ground != nullptr && ground->IsSimulated() && ground != &actor)
    {
        ground->body->activate();
        ground->body->applyImpulse(-impulse, point - ground->body->getCenterOfMassPosition());
    }
}

// The suspension ray of one wheel: from the top of the suspension along the wheel's -Y, as long as
// the travel and the radius. Fills the contact frame and answers whether the wheel touches.
bool CastSuspension(BulletScene& scene, BulletShape& shape, const btTransform& frame)
{
    BulletWheel& wheel = shape.wheel;
    const btVector3 up = frame.getBasis().getColumn(1);
    PhysicsRay ray;
    ray.origin = FromBullet(frame.getOrigin());
    ray.direction = FromBullet(-up);
    PhysicsRaycastHit hit;
    const float length = wheel.suspensionTravel + shape.radius;
    if (!BulletKit::RaycastSolids(scene, ray, length, scene.groupCollision[shape.group], shape.actor, hit))
        return false;
    const btVector3 normal = ToBullet(hit.normal);
    // The axle turns with the steer angle about the wheel's up axis.
    const float c = std::cos(wheel.steerAngle), s = std::sin(wheel.steerAngle);
    const btVector3 axle = frame.getBasis() * btVector3(c, 0, -s);
    btVector3 lateral = axle - normal * axle.dot(normal);
    if (lateral.length2() < btScalar(1e-8))
        return false; // the wheel lies on its side
    lateral.normalize();
    PhysicsWheelContact& contact = wheel.contact;
    contact.shape = hit.shape;
    contact.point = hit.point;
    contact.normal = hit.normal;
    contact.lateralDirection = FromBullet(lateral);
    contact.longitudinalDirection = FromBullet(lateral.cross(normal));
    // Compression: 0 at full extension, the travel when the wheel's rim reaches the ray's start.
    wheel.compression = std::clamp(length - hit.distance, 0.0f, wheel.suspensionTravel);
    return true;
}

// A torque too large for a float must not leave the wheel spinning at infinity for good (and
// gripping with all its tyre can for ever after): the spin keeps its last finite value.
void SetSpin(BulletWheel& wheel, float spin)
{
    if (std::isfinite(spin))
        wheel.axleSpeed = spin;
}

// Motor and brake torque on the spin alone (the ground's answer comes with the tyre force).
void SpinUp(BulletWheel& wheel, float inverseInertia, float step)
{
    SetSpin(wheel, wheel.axleSpeed + wheel.motorTorque * inverseInertia * step);
    const float braking = wheel.brakeTorque * inverseInertia * step;
    SetSpin(wheel, std::fabs(wheel.axleSpeed) <= braking ? 0.0f : wheel.axleSpeed - Sign(wheel.axleSpeed) * braking);
}

// The tread's velocity against the ground's, taken for every wheel before any wheel pushes.
btVector3 TreadVelocity(const BulletShape& shape)
{
    const PhysicsWheelContact& contact = shape.wheel.contact;
    const BulletActor* ground = contact.shape != nullptr ? static_cast<BulletShape*>(contact.shape)->actor : nullptr;
    const btVector3 point = ToBullet(contact.point);
    return VelocityAt(shape.actor, point) - VelocityAt(ground, point);
}

void DriveTouchingWheel(BulletShape& shape, const btTransform& frame, const btVector3& velocity, float previousCompression,
                        float share, float step)
{
    BulletWheel& wheel = shape.wheel;
    PhysicsWheelContact& contact = wheel.contact;
    BulletActor& actor = *shape.actor;
    BulletActor* ground = contact.shape != nullptr ? static_cast<BulletShape*>(contact.shape)->actor : nullptr;
    const btVector3 point = ToBullet(contact.point);
    const btVector3 normal = ToBullet(contact.normal);
    const btVector3 longitudinal = ToBullet(contact.longitudinalDirection);
    const btVector3 lateral = ToBullet(contact.lateralDirection);
    const btVector3 offset = point - actor.body->getCenterOfMassPosition();

    // Suspension: spring about the target, damper on the compression's rate; it only pushes.
    const PhysicsWheelSuspension& suspension = wheel.suspension;
    const float rate = (wheel.compression - previousCompression) / step;
    const float push = std::max(0.0f, suspension.spring * (wheel.compression - suspension.targetValue * wheel.suspensionTravel) +
                                          suspension.damper * rate);
    contact.force = push;
    const btVector3 pushAxis = (wheel.flags & kPhysicsWheelAxisContactNormal) != 0 ? normal : frame.getBasis().getColumn(1);
    Push(actor, ground, point, pushAxis * (push * step));

    // Tyres.
    const float forward = velocity.dot(longitudinal);
    const float sideways = velocity.dot(lateral);
    const float radius = shape.radius;
    const float inverseInertia = 2.0f * wheel.inverseMass / (radius * radius);
    SpinUp(wheel, inverseInertia, step);

    const float slipSpeed = wheel.axleSpeed * radius - forward;
    contact.longitudinalSlip = (wheel.flags & kPhysicsWheelLongitudinalSlipVelocity) != 0
                                   ? slipSpeed
                                   : slipSpeed / std::max(std::fabs(forward), kSmallSpeed);
    const float bodyMass = EffectiveMass(*actor.body, offset, longitudinal) * share;
    const float coupled = bodyMass > 0.0f ? 1.0f / (1.0f / bodyMass + radius * radius * inverseInertia) : 0.0f;
    const float drive = Sign(slipSpeed) * std::min(TireForce(wheel.longitudinalTire, contact.longitudinalSlip),
                                                   std::fabs(slipSpeed) * coupled / step);
    SetSpin(wheel, wheel.axleSpeed - drive * radius * inverseInertia * step);
    Push(actor, ground, point, longitudinal * (drive * step));

    contact.lateralSlip = (wheel.flags & kPhysicsWheelLateralSlipVelocity) != 0
                              ? sideways
                              : std::atan2(sideways, std::max(std::fabs(forward), kSmallSpeed));
    const float sideMass = EffectiveMass(*actor.body, offset, lateral) * share;
    const float grip = -Sign(sideways) * std::min(TireForce(wheel.lateralTire, contact.lateralSlip),
                                                  std::fabs(sideways) * sideMass / step);
    Push(actor, ground, point, lateral * (grip * step));
}
} // namespace

void BulletKit::WheelsBeforeStep(BulletScene& scene, float timeStep)
{
    if (scene.wheels.empty() || timeStep <= 0.0f)
        return;
    // Per body: the wheels cast first, so the touching ones share the body.
    std::vector<BulletShape*> wheels = scene.wheels;
    std::stable_sort(wheels.begin(), wheels.end(),
                     [](const BulletShape* a, const BulletShape* b) { return a->actor->serial < b->actor->serial; });
    std::vector<float> previous(wheels.size());
    std::vector<btTransform> frames(wheels.size());
    std::vector<btVector3> treads(wheels.size());
    for (std::size_t begin = 0; begin < wheels.size();)
    {
        BulletActor& actor = *wheels[begin]->actor;
        std::size_t end = begin;
        while (end < wheels.size() && wheels[end]->actor == &actor)
            ++end;
        const bool moving = actor.dynamic && actor.body->isActive();
        int touching = 0;
        for (std::size_t i = begin; i < end; ++i)
        {
            BulletWheel& wheel = wheels[i]->wheel;
            previous[i] = wheel.touching ? wheel.compression : -1.0f;
            frames[i] = ShapeTransform(*wheels[i]);
            if (moving)
                wheel.touching = CastSuspension(scene, *wheels[i], frames[i]);
            if (!wheel.touching)
                wheel.contact = PhysicsWheelContact();
            touching += wheel.touching ? 1 : 0;
        }
        for (std::size_t i = begin; moving && i < end; ++i)
            if (wheels[i]->wheel.touching)
                treads[i] = TreadVelocity(*wheels[i]);
        for (std::size_t i = begin; moving && i < end; ++i)
        {
            BulletWheel& wheel = wheels[i]->wheel;
            if (!wheel.touching)
            {
                const float radius = wheels[i]->radius;
                SpinUp(wheel, 2.0f * wheel.inverseMass / (radius * radius), timeStep);
            }
            else if (actor.IsSimulated())
                DriveTouchingWheel(*wheels[i], frames[i], treads[i], previous[i] < 0.0f ? wheel.compression : previous[i],
                                   1.0f / static_cast<float>(touching), timeStep);
        }
        begin = end;
    }
}

// ---- operations ----

namespace
{
BulletShape* WheelOf(PhysicsShape* handle)
{
    auto* shape = static_cast<BulletShape*>(handle);
    return shape->kind == kPhysicsShapeWheel ? shape : nullptr;
}

// Changes that matter to the drive wake the body, as touching the body would.
void Wake(BulletShape& shape)
{
    if (shape.actor->IsSimulated())
        shape.actor->body->activate();
}
} // namespace

#define BULLET_REQUIRE_WHEEL(shape, operation, answer)                                                   \
    BulletShape* shape = WheelOf(handle);                                                                \
    if (shape == nullptr)                                                                                \
    {                                                                                                    \
        Report(kPhysicsErrorInvalidParameter, operation ": not a wheel shape", __FILE__, __LINE__);     \
        return answer;                                                                                   \
    }

void BulletPhysicsKit::RunSetWheelRadius(PhysicsShape* handle, float radius)
{
    BULLET_REQUIRE_WHEEL(shape, "SetWheelRadius", )
    if (radius <= 0.0f)
    {
        Report(kPhysicsErrorInvalidParameter, "SetWheelRadius: the radius must be above 0", __FILE__, __LINE__);
        return;
    }
    shape->radius = radius;
    BulletKit::BuildCollisionShape(*shape);
}

float BulletPhysicsKit::RunGetWheelRadius(PhysicsShape* handle)
{
    BULLET_REQUIRE_WHEEL(shape, "GetWheelRadius", 0.0f)
    return shape->radius;
}

void BulletPhysicsKit::RunSetWheelSuspensionTravel(PhysicsShape* handle, float travel)
{
    BULLET_REQUIRE_WHEEL(shape, "SetWheelSuspensionTravel", )
    if (travel < 0.0f)
    {
        Report(kPhysicsErrorInvalidParameter, "SetWheelSuspensionTravel: the travel must not be negative", __FILE__, __LINE__);
        return;
    }
    shape->wheel.suspensionTravel = travel;
}

float BulletPhysicsKit::RunGetWheelSuspensionTravel(PhysicsShape* handle)
{
    BULLET_REQUIRE_WHEEL(shape, "GetWheelSuspensionTravel", 0.0f)
    return shape->wheel.suspensionTravel;
}

void BulletPhysicsKit::RunSetWheelSuspension(PhysicsShape* handle, const PhysicsWheelSuspension& suspension)
{
    BULLET_REQUIRE_WHEEL(shape, "SetWheelSuspension", )
    shape->wheel.suspension = suspension;
}

PhysicsWheelSuspension BulletPhysicsKit::RunGetWheelSuspension(PhysicsShape* handle)
{
    BULLET_REQUIRE_WHEEL(shape, "GetWheelSuspension", PhysicsWheelSuspension())
    return shape->wheel.suspension;
}

void BulletPhysicsKit::RunSetWheelLongitudinalTire(PhysicsShape* handle, const PhysicsTireFunction& tire)
{
    BULLET_REQUIRE_WHEEL(shape, "SetWheelLongitudinalTire", )
    shape->wheel.longitudinalTire = tire;
}

PhysicsTireFunction BulletPhysicsKit::RunGetWheelLongitudinalTire(PhysicsShape* handle)
{
    BULLET_REQUIRE_WHEEL(shape, "GetWheelLongitudinalTire", PhysicsTireFunction())
    return shape->wheel.longitudinalTire;
}

void BulletPhysicsKit::RunSetWheelLateralTire(PhysicsShape* handle, const PhysicsTireFunction& tire)
{
    BULLET_REQUIRE_WHEEL(shape, "SetWheelLateralTire", )
    shape->wheel.lateralTire = tire;
}

PhysicsTireFunction BulletPhysicsKit::RunGetWheelLateralTire(PhysicsShape* handle)
{
    BULLET_REQUIRE_WHEEL(shape, "GetWheelLateralTire", PhysicsTireFunction())
    return shape->wheel.lateralTire;
}

void BulletPhysicsKit::RunSetWheelInverseMass(PhysicsShape* handle, float inverseMass)
{
    BULLET_REQUIRE_WHEEL(shape, "SetWheelInverseMass", )
    if (inverseMass <= 0.0f)
    {
        Report(kPhysicsErrorInvalidParameter, "SetWheelInverseMass: the inverse mass must be above 0", __FILE__, __LINE__);
        return;
    }
    shape->wheel.inverseMass = inverseMass;
}

float BulletPhysicsKit::RunGetWheelInverseMass(PhysicsShape* handle)
{
    BULLET_REQUIRE_WHEEL(shape, "GetWheelInverseMass", 0.0f)
    return shape->wheel.inverseMass;
}

void BulletPhysicsKit::RunSetWheelMotorTorque(PhysicsShape* handle, float torque)
{
    BULLET_REQUIRE_WHEEL(shape, "SetWheelMotorTorque", )
    shape->wheel.motorTorque = torque;
    Wake(*shape);
}

float BulletPhysicsKit::RunGetWheelMotorTorque(PhysicsShape* handle)
{
    BULLET_REQUIRE_WHEEL(shape, "GetWheelMotorTorque", 0.0f)
    return shape->wheel.motorTorque;
}

void BulletPhysicsKit::RunSetWheelBrakeTorque(PhysicsShape* handle, float torque)
{
    BULLET_REQUIRE_WHEEL(shape, "SetWheelBrakeTorque", )
    if (torque < 0.0f)
    {
        Report(kPhysicsErrorInvalidParameter, "SetWheelBrakeTorque: the torque must not be negative", __FILE__, __LINE__);
        return;
    }
    shape->wheel.brakeTorque = torque;
    Wake(*shape);
}

float BulletPhysicsKit::RunGetWheelBrakeTorque(PhysicsShape* handle)
{
    BULLET_REQUIRE_WHEEL(shape, "GetWheelBrakeTorque", 0.0f)
    return shape->wheel.brakeTorque;
}

void BulletPhysicsKit::RunSetWheelSteerAngle(PhysicsShape* handle, float angle)
{
    BULLET_REQUIRE_WHEEL(shape, "SetWheelSteerAngle", )
    shape->wheel.steerAngle = angle;
    Wake(*shape);
}

float BulletPhysicsKit::RunGetWheelSteerAngle(PhysicsShape* handle)
{
    BULLET_REQUIRE_WHEEL(shape, "GetWheelSteerAngle", 0.0f)
    return shape->wheel.steerAngle;
}

float BulletPhysicsKit::RunGetWheelAxleSpeed(PhysicsShape* handle)
{
    BULLET_REQUIRE_WHEEL(shape, "GetWheelAxleSpeed", 0.0f)
    return shape->wheel.axleSpeed;
}

bool BulletPhysicsKit::RunGetWheelContact(PhysicsShape* handle, PhysicsWheelContact& contact)
{
    BULLET_REQUIRE_WHEEL(shape, "GetWheelContact", false)
    if (!shape->wheel.touching)
        return false;
    contact = shape->wheel.contact;
    return true;
}
