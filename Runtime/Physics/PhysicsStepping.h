#pragma once

// How 3D physics takes part in the frame: the player-loop cells (fixed step, interpolation reset,
// zero-time step, interpolation), the report lists the kit fills during a step and their
// delivery to scripts, and the rebuild of an emptied scene after a level change. Everything does
// nothing while no kit exists.

#include "Runtime/Physics/PhysicsReports.h"

#include <vector>

namespace PhysicsStepping
{
// Fills the five player-loop cells (the fifth is the cloth step after LateUpdate), the level hook that wakes the manager after loads and the
// scene-rebuild callback; installs the report objects on the main scene. Uninstall undoes it.
void Install();
void Uninstall();

// Interpolation nodes take their previous pose, the main scene steps by the fixed step, awake
// bodies write their poses back parents first (colliders deaf meanwhile), then the reports go out.
void FixedUpdate();
// Time stands still: a step of 0 so contacts and triggers of moved objects are still reported.
void SimulateZeroTime();
// Before the first fixed step of a frame: the Transforms of interpolated bodies back to the actor.
void ResetInterpolations();
// After the fixed steps: the visible pose between (or ahead of) the fixed steps.
void InterpolateRigidbodies();
// Delivers the collected trigger and collision reports, then the joint breaks (OnJointBreak with
// the impulse to the joint's game object when it is active, then the joint is destroyed), and
// empties the lists.
void ProcessReports();

// The report objects on the main scene (and off it around a rebuild).
void InstallReports();
void RemoveReports();
// Global callback: rebuilds a main scene left without actors, joints and cloth, keeping the
// materials working.
void RecreateSceneIfEmpty();

// Switches OnTransformChanged off (or back on) for every collider class and stores the flag.
void SetColliderTransformMessages(bool enabled);
// False only while simulated or interpolated poses are written back.
bool ColliderTransformMessagesEnabled();

// The lists the report objects fill, for tests.
std::vector<TriggerEvent>& TriggerEvents();
std::vector<CollisionRecord>& CollisionRecords();
std::vector<JointBreakEvent>& JointBreakEvents();

// Set by the joint classes: what a joint component does when the kit releases its broken joint.
void SetForgetKitJoint(PhysicsForgetKitJoint forget);
} // namespace PhysicsStepping
