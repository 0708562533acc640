#pragma once

// The scripts' side of 3D physics that needs the managed runtime: the Collision objects handed to
// OnCollisionEnter, OnCollisionStay and OnCollisionExit, and the ControllerColliderHit objects
// handed to OnControllerColliderHit.
namespace PhysicsScripting
{
// Gives the physics module the maker of the scripts' Collision objects (a Collision of the other
// side's body, collider and relative velocity, with the contacts seen from the receiving side) and
// of the scripts' controller hits.
void Install();
} // namespace PhysicsScripting
