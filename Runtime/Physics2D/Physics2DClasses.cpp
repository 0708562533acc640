/*
 * Fills the class registry's entries for the 2D physics classes, one call per class ID. An entry
 * carries the object's size, a factory and optional class-level start-up and clean-up callbacks.
 * Classes that can be created go through a small template that takes the size from the type, while
 * bases without a factory are written out in place. The settings class carries the life of the
 * whole module, since its two callbacks create and destroy the manager and the solver world.
 */
#include "Runtime/Physics2D/Physics2DClasses.h"

#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/Colliders2D.h"
#include "Runtime/Physics2D/Joints2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/PhysicsMaterial2D.h"
#include "Runtime/Physics2D/Rigidbody2D.h"

namespace Physics2D
{
namespace
{
// The type and the factory are passed separately and nothing checks that they match, so a wrong
// pair would record the size of another class. The last two slots stay null: a class that needs a
// clean-up callback must spell out its entry, as Physics2DSettings does.
template <typename T>
ClassImplementation Concrete(ObjectFactory factory, ClassCallback initialize = nullptr)
{
    return {static_cast<int>(sizeof(T)), factory, initialize, nullptr, nullptr};
}
} // namespace

void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::Physics2DSettings,
                           {static_cast<int>(sizeof(Physics2DSettings)), &ProducePhysics2DSettings,
                            &Physics2DManager::InitializeModule, nullptr, &Physics2DManager::CleanupModule});
    SetClassImplementation(ClassID::Rigidbody2D, Concrete<Rigidbody2D>(&ProduceRigidbody2D, &Rigidbody2D::InitializeClass));
    // Collider2D is abstract: a size and the message handlers its kinds inherit, no factory.
    SetClassImplementation(ClassID::Collider2D, {static_cast<int>(sizeof(Collider2D)), nullptr,
                                                 &Collider2D::InitializeClass, nullptr, nullptr});
    SetClassImplementation(ClassID::CircleCollider2D, Concrete<CircleCollider2D>(&ProduceCircleCollider2D));
    SetClassImplementation(ClassID::BoxCollider2D, Concrete<BoxCollider2D>(&ProduceBoxCollider2D));
    SetClassImplementation(ClassID::EdgeCollider2D, Concrete<EdgeCollider2D>(&ProduceEdgeCollider2D));
    // A base with a size only: the null factory leaves PolygonCollider2D below as the polygon
    // class that can be created.
    SetClassImplementation(ClassID::PolygonColliderBase2D,
                           {static_cast<int>(sizeof(PolygonColliderBase2D)), nullptr, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::PolygonCollider2D, Concrete<PolygonCollider2D>(&ProducePolygonCollider2D));
    SetClassImplementation(ClassID::PhysicsMaterial2D, Concrete<PhysicsMaterial2D>(&ProducePhysicsMaterial2D));
    // The joint bases are abstract: sizes only.
    SetClassImplementation(ClassID::Joint2D, {static_cast<int>(sizeof(Joint2D)), nullptr, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::AnchoredJoint2D,
                           {static_cast<int>(sizeof(AnchoredJoint2D)), nullptr, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::DistanceJoint2D, Concrete<DistanceJoint2D>(&ProduceDistanceJoint2D));
    SetClassImplementation(ClassID::SpringJoint2D, Concrete<SpringJoint2D>(&ProduceSpringJoint2D));
    SetClassImplementation(ClassID::HingeJoint2D, Concrete<HingeJoint2D>(&ProduceHingeJoint2D));
    SetClassImplementation(ClassID::SliderJoint2D, Concrete<SliderJoint2D>(&ProduceSliderJoint2D));
    SetClassImplementation(ClassID::WheelJoint2D, Concrete<WheelJoint2D>(&ProduceWheelJoint2D));
}
} // namespace Physics2D
