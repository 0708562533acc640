#pragma once

namespace Physics2D
{
// Supplies the 2D physics classes to the class registry (before it is built): Physics2DSettings
// (whose class start-up creates the 2D manager and world, and whose clean-up destroys them),
// Rigidbody2D, Collider2D with the box, circle and edge colliders, and PhysicsMaterial2D.
void SupplyClassImplementations();
} // namespace Physics2D
