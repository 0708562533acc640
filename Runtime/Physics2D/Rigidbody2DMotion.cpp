// The motion interface of Rigidbody2D: forces, velocities, teleports, coordinate conversions, the
// one-step drives and the animator's root motion. The field arithmetic stays in the solver body;
// this side converts degrees, defers velocities while a drive owns the body and refuses values
// that are not finite (a NaN pose on a sleeping body would never be written back, so never reset).

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Physics2DValues.h"
#include "Runtime/Physics2D/Rigidbody2D.h"
#include "Runtime/Player/TimeManager.h"

#include <algorithm>
#include <cmath>
#include <iterator>

using Physics2DValues::kDegreesToRadians;
using Physics2DValues::kRadiansToDegrees;
using Physics2DValues::RefuseNonFinite;

namespace
{
// Bounds both coordinates in SetPosition and the angle in SetRotation, where it is applied in
// degrees before the conversion to radians.
constexpr float kTeleportLimit = 1000000.0f;

// Both drives divide by this step to turn a distance into a speed, so it has to be non-zero;
// without a time manager it is 0.02 s.
float FixedStep()
{
    const TimeManager* time = TimeManager::Get();
    return time != nullptr ? time->GetFixedDeltaTime() : 0.02f;
}

// Returns true when the mode is refused, like RefuseNonFinite, so the two chain with || in the
// guards. The body is tested first there, so a call without a body returns without logging an
// error.
bool RefuseUnknownMode(int mode)
{
    if (mode == Rigidbody2D::kForce || mode == Rigidbody2D::kImpulse)
        return false;
    ErrorString("Unknown force mode; use Force (0) or Impulse (1)");
    return true;
}
} // namespace

void Rigidbody2D::AddForce(const Vector2f& force, int mode)
{
    if (m_Body == nullptr || RefuseNonFinite(force, "force") || RefuseUnknownMode(mode))
        return;
    // Both branches act through the centre of mass, so neither adds spin.
    if (mode == kForce)
        m_Body->ApplyForceToCenter(ToSolver(force), true);
    else
        m_Body->ApplyLinearImpulse(ToSolver(force), m_Body->GetWorldCenter(), true);
}

void Rigidbody2D::AddRelativeForce(const Vector2f& force, int mode)
{
    if (m_Body == nullptr || RefuseNonFinite(force, "force"))
        return;
    // The body's angle turns the local force into world axes: on a body at 90 degrees, (1, 0)
    // pushes along (0, 1). The mode is checked by AddForce.
    AddForce(FromSolver(m_Body->GetWorldVector(ToSolver(force))), mode);
}

void Rigidbody2D::AddForceAtPosition(const Vector2f& force, const Vector2f& position, int mode)
{
    if (m_Body == nullptr || RefuseNonFinite(force, "force") || RefuseNonFinite(position, "position") ||
        RefuseUnknownMode(mode))
        return;
    // The position is a world point. Away from the centre of mass, the same push also turns the
    // body.
    if (mode == kForce)
        m_Body->ApplyForce(ToSolver(force), ToSolver(position), true);
    else
        m_Body->ApplyLinearImpulse(ToSolver(force), ToSolver(position), true);
}

void Rigidbody2D::AddTorque(float torque, int mode)
{
    // The torque is the solver's own unit; no degree conversion.
    if (m_Body == nullptr || RefuseNonFinite(torque, "torque") || RefuseUnknownMode(mode))
        return;
    if (mode == kForce)
        m_Body->ApplyTorque(torque, true);
    else
        m_Body->ApplyAngularImpulse(torque, true);
}

Vector2f Rigidbody2D::GetVelocity() const
{
    if (m_Body == nullptr)
        return Vector2f(0.0f, 0.0f);
    // During a position drive the body's own velocity is just the speed that carries it to the
    // target, so the saved one is reported.
    return m_Motion.positionDriveActive ? m_Motion.deferredVelocity : FromSolver(m_Body->GetLinearVelocity());
}

void Rigidbody2D::SetVelocity(const Vector2f& velocity)
{
    if (m_Body == nullptr || RefuseNonFinite(velocity, "velocity"))
        return;
    // Writing to the body here would break the running drive; the stored value reaches the body in
    // EndMovePosition.
    if (m_Motion.positionDriveActive)
        m_Motion.deferredVelocity = velocity;
    else
        m_Body->SetLinearVelocity(ToSolver(velocity));
}

float Rigidbody2D::GetAngularVelocity() const
{
    if (m_Body == nullptr)
        return 0.0f;
    // Both sources are in radians per second; deferredAngularVelocity is never held in degrees.
    const float radians = m_Motion.rotationDriveActive ? m_Motion.deferredAngularVelocity : m_Body->GetAngularVelocity();
    return radians * kRadiansToDegrees;
}

void Rigidbody2D::SetAngularVelocity(float degreesPerSecond)
{
    if (m_Body == nullptr || RefuseNonFinite(degreesPerSecond, "angularVelocity"))
        return;
    const float radians = degreesPerSecond * kDegreesToRadians;
    if (m_Motion.rotationDriveActive)
        m_Motion.deferredAngularVelocity = radians;
    else
        m_Body->SetAngularVelocity(radians);
}

Vector2f Rigidbody2D::GetPosition() const
{
    if (m_Body != nullptr)
        return FromSolver(m_Body->GetPosition());
    Transform* transform = GetTransform();
    if (transform == nullptr)
        return Vector2f(0.0f, 0.0f);
    const Vector3f position = transform->GetPosition();
    return Vector2f(position.x, position.y);
}

void Rigidbody2D::SetPosition(const Vector2f& position)
{
    if (m_Body == nullptr || RefuseNonFinite(position, "position"))
        return;
    const p2Vec2 clamped(std::clamp(position.x, -kTeleportLimit, kTeleportLimit),
                         std::clamp(position.y, -kTeleportLimit, kTeleportLimit));
    // The angle is passed back unchanged, and a running rotation drive continues, since only the
    // position drive is ended below.
    m_Body->SetTransform(clamped, m_Body->GetAngle());
    EndMovePosition();
    // With the old pose kept, interpolation could blend across the jump.
    m_Motion.hasPreviousPose = false;
}

float Rigidbody2D::GetRotation() const
{
    if (m_Body != nullptr)
        return m_Body->GetAngle() * kRadiansToDegrees;
    Transform* transform = GetTransform();
    return transform != nullptr ? ZEulerAngle(transform->GetRotation()) * kRadiansToDegrees : 0.0f;
}

void Rigidbody2D::SetRotation(float degrees)
{
    if (m_Body == nullptr || RefuseNonFinite(degrees, "rotation"))
        return;
    const float clamped = std::clamp(degrees, -kTeleportLimit, kTeleportLimit);
    m_Body->SetTransform(m_Body->GetPosition(), clamped * kDegreesToRadians);
    EndMoveRotation();
    m_Motion.hasPreviousPose = false;
}

void Rigidbody2D::MovePosition(const Vector2f& target)
{
    if (m_Body == nullptr || RefuseNonFinite(target, "position"))
        return;
    // The whole distance is covered in one fixed step: a target 1 unit away with a step of 0.02 s
    // gives 50 units per second.
    const p2Vec2 velocity = (1.0f / FixedStep()) * (ToSolver(target) - m_Body->GetPosition());
    // Only the first call saves the velocity. A second call before the drive ends would otherwise
    // save the drive's own speed, and the body would keep it afterwards.
    if (!m_Motion.positionDriveActive)
        m_Motion.deferredVelocity = FromSolver(m_Body->GetLinearVelocity());
    m_Body->SetLinearVelocity(velocity);
    // Gravity or damping would change the speed during the step and make the body miss the target.
    // Only the solver body's values are zeroed; m_GravityScale and m_LinearDrag keep the settings
    // that EndMovePosition puts back.
    m_Body->m_gravityScale = 0.0f;
    m_Body->m_linearDamping = 0.0f;
    m_Motion.positionDriveActive = true;
}

void Rigidbody2D::MoveRotation(float degrees)
{
    if (m_Body == nullptr || RefuseNonFinite(degrees, "angle"))
        return;
    DriveRotationTo(degrees * kDegreesToRadians);
}

void Rigidbody2D::DriveRotationTo(float radians)
{
    // The short way round: a turn from 170 to -170 degrees is +20, not -340.
    float turn = radians - m_Body->GetAngle();
    // The result lies within half a turn either way, so full turns drop out: from 0, a target of
    // 370 degrees turns by 10 and one of 720 by nothing.
    turn = std::atan2(std::sin(turn), std::cos(turn));
    if (!m_Motion.rotationDriveActive)
        m_Motion.deferredAngularVelocity = m_Body->GetAngularVelocity();
    // A turn of 20 degrees in a step of 0.02 s runs at 1000 degrees per second, held here in
    // radians.
    m_Body->SetAngularVelocity(turn / FixedStep());
    m_Body->m_angularDamping = 0.0f;
    m_Motion.rotationDriveActive = true;
}

void Rigidbody2D::EndMovePosition()
{
    if (!m_Motion.positionDriveActive)
        return;
    // Cleared before the body is tested, so the drive ends even when the body is gone, and later
    // SetVelocity calls write to the body again.
    m_Motion.positionDriveActive = false;
    if (m_Body == nullptr)
        return;
    // Overwrites whatever velocity the body has now with the one saved at the start of the drive
    // or set by SetVelocity since.
    m_Body->SetLinearVelocity(ToSolver(m_Motion.deferredVelocity));
    m_Body->m_gravityScale = m_GravityScale;
    m_Body->m_linearDamping = m_LinearDrag;
}

void Rigidbody2D::EndMoveRotation()
{
    if (!m_Motion.rotationDriveActive)
        return;
    m_Motion.rotationDriveActive = false;
    if (m_Body == nullptr)
        return;
    // The saved value is already in radians per second. The drive changed only the damping besides
    // the velocity, so gravity scale is left alone.
    m_Body->SetAngularVelocity(m_Motion.deferredAngularVelocity);
    m_Body->m_angularDamping = m_AngularDrag;
}

Vector2f Rigidbody2D::GetPoint(const Vector2f& worldPoint) const
{
    // World to local, with both translation and rotation undone: for an unrotated body at (10, 0),
    // the world point (12, 0) gives (2, 0).
    return m_Body != nullptr ? FromSolver(m_Body->GetLocalPoint(ToSolver(worldPoint))) : Vector2f(0.0f, 0.0f);
}

Vector2f Rigidbody2D::GetRelativePoint(const Vector2f& localPoint) const
{
    return m_Body != nullptr ? FromSolver(m_Body->GetWorldPoint(ToSolver(localPoint))) : Vector2f(0.0f, 0.0f);
}

Vector2f Rigidbody2D::GetVector(const Vector2f& worldVector) const
{
    // Only the inverse rotation is applied, so the body's position has no influence: at 90 degrees
    // the world direction (0, 1) gives (1, 0).
    return m_Body != nullptr ? FromSolver(p2MulT(m_Body->GetTransform().q, ToSolver(worldVector))) : Vector2f(0.0f, 0.0f);
}

Vector2f Rigidbody2D::GetRelativeVector(const Vector2f& localVector) const
{
    return m_Body != nullptr ? FromSolver(m_Body->GetWorldVector(ToSolver(localVector))) : Vector2f(0.0f, 0.0f);
}

Vector2f Rigidbody2D::GetPointVelocity(const Vector2f& worldPoint) const
{
    if (m_Body == nullptr)
        return Vector2f(0.0f, 0.0f);
    // The spin adds a velocity at right angles to the arm from the centre of mass: at 2 radians
    // per second, an arm of (1, 0) adds (0, 2).
    const p2Vec2 arm = ToSolver(worldPoint) - m_Body->GetWorldCenter();
    return FromSolver(m_Body->GetLinearVelocity() + p2Cross(m_Body->GetAngularVelocity(), arm));
}

Vector2f Rigidbody2D::GetRelativePointVelocity(const Vector2f& localPoint) const
{
    return m_Body != nullptr ? GetPointVelocity(GetRelativePoint(localPoint)) : Vector2f(0.0f, 0.0f);
}

void Rigidbody2D::ResetMotion()
{
    if (m_Body == nullptr)
        return;
    m_Body->SetTransform(p2Vec2(0.0f, 0.0f), 0.0f);
    m_Body->SetLinearVelocity(p2Vec2(0.0f, 0.0f));
    m_Body->SetAngularVelocity(0.0f);
    // Comes after the new pose, because the rebuilt joints take their reference angles from it.
    RecreateJoints();
}

void Rigidbody2D::ApplyRootMotion(AnimatorMoveBuiltinData& record)
{
    // Without a body the record stays unhandled, so it is not claimed here; a record already
    // handled is not applied twice.
    if (m_Body == nullptr || record.handled)
        return;
    // The animator's record is taken (the animator leaves the transform alone) even when it is
    // refused: a pose that is not finite moves neither the body nor the transform.
    record.handled = true;
    const Vector3f& delta = record.deltaPosition;
    const Quaternionf& target = record.rotation;
    const float values[] = {delta.x, delta.y, delta.z, target.x, target.y, target.z, target.w, record.gravityWeight};
    // All values are checked before anything is changed, so a bad record cannot be half applied.
    if (!std::all_of(std::begin(values), std::end(values), [](float value) { return std::isfinite(value); }))
    {
        ErrorString("root motion must be finite numbers");
        return;
    }
    // The record carries the animator's absolute root rotation; a 2D body takes its angle about z.
    const float targetAngle = ZEulerAngle(record.rotation);
    if (m_Body->GetType() == p2_kinematicBody)
    {
        // A kinematic body is placed directly: the delta is added in world axes without its z
        // part, while the angle is absolute and replaces the old one.
        const p2Vec2 position = m_Body->GetPosition() + p2Vec2(record.deltaPosition.x, record.deltaPosition.y);
        m_Body->SetTransform(position, targetAngle);
    }
    else
    {
        Transform* transform = GetTransform();
        const Quaternionf rotation = transform != nullptr ? transform->GetRotation() : Quaternionf::Identity();
        // The conjugate is the inverse of a unit quaternion. It brings velocities into the
        // transform's own axes, so that the blend below works on the character's y and not the
        // world's.
        const Quaternionf inverse = Quaternionf::Conjugate(rotation);
        const Vector2f velocity = GetVelocity();
        const Vector3f current = Quaternionf::RotateVector(inverse, Vector3f(velocity.x, velocity.y, 0.0f));
        const TimeManager* time = TimeManager::Get();
        const float inverseDelta = time != nullptr ? time->GetActiveTime().inverseDeltaTime : 1.0f;
        // Turns the frame's displacement into a speed: a delta of 0.1 with an inverse delta time
        // of 50 gives 5 units per second.
        Vector3f wanted = Quaternionf::RotateVector(inverse, record.deltaPosition * inverseDelta);
        const float weight = record.gravityWeight;
        // Weight 1 keeps the body's current y speed and weight 0 takes the animation's. With an
        // animated 2, a current -4 and weight 0.25, the result is 0.75 * 2 - 0.25 * 4 = 0.5.
        wanted.y = (1.0f - weight) * wanted.y + weight * current.y;
        if (m_GravityScale > 0.0f)
        {
            const Physics2DSettings* settings = Physics2DSettings::Get();
            const Vector2f gravity = settings != nullptr ? settings->GetGravity() : Vector2f(0.0f, -9.81f);
            // Cancels the part of gravity that the weight does not grant: at weight 0, mass 2,
            // scale 1 and gravity -9.81 the force is +19.62 in y, while at weight 1 it is zero.
            const float share = -(1.0f - weight) * m_Mass * m_GravityScale;
            m_Body->ApplyForceToCenter(p2Vec2(share * gravity.x, share * gravity.y), true);
        }
        const Vector3f world = Quaternionf::RotateVector(rotation, wanted);
        m_Body->SetLinearVelocity(p2Vec2(world.x, world.y));
        // The angle is reached by a one-step drive instead of a teleport, so EndMoveRotation later
        // restores the angular velocity and drag.
        DriveRotationTo(targetAngle);
    }
    m_Body->SetAwake(true);
}
