#pragma once

namespace Physics
{
// Supplies the classes of 3D physics to the class registry (before it is built): Rigidbody,
// PhysicsManager (whose class start-up creates the kit and whose clean-up releases it), Collider
// and the four primitive colliders, PhysicMaterial.
void SupplyClassImplementations();
} // namespace Physics
