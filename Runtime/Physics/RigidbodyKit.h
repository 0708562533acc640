#pragma once

// Rigid-body operations that work on the body's kit actor alone: the closest point of its bounds,
// explosion forces and the mass distribution that follows its shapes.

#include "Runtime/Physics/Kit/PhysicsKit.h"

namespace RigidbodyKit
{
// The point of the body's bounds closest to a position and its squared distance: without shapes
// the body's world centre of mass; otherwise the nearest of the closest points to each shape's
// world box (a position inside a box is its own closest point).
void ClosestPointOnBounds(PhysicsKit& kit, PhysicsActor* actor, const Vector3f& position, Vector3f& point,
                          float& distanceSquared);

// A force F at an explosion at P of radius R, lifted by the upwards modifier: attenuated linearly
// with the distance to the body's bounds (full force for a radius of 0.00001 or less), directed
// from the lowered explosion point to the body's closest point ((0, 1, 0) from inside), applied at
// that point with the force mode, waking the body. Nothing for kinematic bodies.
void AddExplosionForce(PhysicsKit& kit, PhysicsActor* actor, float force, const Vector3f& position, float radius,
                       float upwardsModifier, PhysicsForceMode mode);

// With mass from shapes: when a shape that is no trigger (and that counts, as the predicate says)
// exists, the kit spreads the mass over the shapes; otherwise mass alone, centre (0, 0, 0),
// inertia (1, 1, 1).
typedef bool (*ShapeCountsForMass)(PhysicsKit& kit, PhysicsShape* shape);
void UpdateMassDistribution(PhysicsKit& kit, PhysicsActor* actor, float mass, ShapeCountsForMass counts = nullptr);
} // namespace RigidbodyKit
