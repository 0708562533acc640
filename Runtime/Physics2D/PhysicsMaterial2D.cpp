/*
 * Keeps friction and bounciness within their ranges on two paths: the setters limit a new value,
 * and CheckConsistency limits whatever the fields already hold. Both paths share the same bounds,
 * so a value set in code and one read from storage end up in the same range.
 */
#include "Runtime/Physics2D/PhysicsMaterial2D.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Physics2D/Physics2DValues.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>

namespace
{
constexpr std::uint32_t kMaterialFieldFlags = 0x800;
constexpr float kMaximumFriction = 100000.0f;
} // namespace

PhysicsMaterial2D::PhysicsMaterial2D(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}

void PhysicsMaterial2D::Reset()
{
    NamedObject::Reset();
    m_Friction = 0.4f;
    m_Bounciness = 0.0f;
}

void PhysicsMaterial2D::CheckConsistency()
{
    NamedObject::CheckConsistency();
    // The last argument repeats the default from Reset.
    m_Friction = Physics2DValues::ClampStored(m_Friction, 0.0f, kMaximumFriction, 0.4f);
    m_Bounciness = Physics2DValues::ClampStored(m_Bounciness, 0.0f, 1.0f, 0.0f);
}

void PhysicsMaterial2D::SetFriction(float value)
{
    // The test must come before std::clamp: NaN compares false with both limits and would pass
    // through unchanged.
    if (Physics2DValues::RefuseNonFinite(value, "friction"))
        return;
    m_Friction = std::clamp(value, 0.0f, kMaximumFriction);
}

void PhysicsMaterial2D::SetBounciness(float value)
{
    if (Physics2DValues::RefuseNonFinite(value, "bounciness"))
        return;
    // 1.5 is stored as 1 and -0.2 as 0.
    m_Bounciness = std::clamp(value, 0.0f, 1.0f);
}

template <typename TransferFunction>
void PhysicsMaterial2D::Transfer(TransferFunction& transfer)
{
    NamedObject::Transfer(transfer);
    transfer.Transfer(m_Friction, "friction", kMaterialFieldFlags);
    transfer.Transfer(m_Bounciness, "bounciness", kMaterialFieldFlags);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(PhysicsMaterial2D)

Object* ProducePhysicsMaterial2D(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(PhysicsMaterial2D, label)(label, mode);
}
