#pragma once

// The physics manager's settings that live in the kit, and its layer rules, as operations on a
// kit and a scene. Every one does nothing (or answers the stated value) without a kit.

#include "Runtime/Physics/Kit/PhysicsKit.h"

#include <cstdint>
#include <vector>

namespace PhysicsSettings
{
constexpr int kLayerCount = 32;

// The kit settings the manager's constructor sets: skin width 0.01, continuous collision on and
// its epsilon 0.01.
void ApplyConstructionDefaults(PhysicsKit* kit);

// Kit-held settings in the manager's terms: the kit holds minus the bounce threshold and the
// squares of the two sleep velocities. Getters answer 0 without a kit, except the minimum
// penetration (the skin width), which answers 1.
float GetBounceThreshold(PhysicsKit* kit);
void SetBounceThreshold(PhysicsKit* kit, float value);
float GetSleepVelocity(PhysicsKit* kit);
void SetSleepVelocity(PhysicsKit* kit, float value);
float GetSleepAngularVelocity(PhysicsKit* kit);
void SetSleepAngularVelocity(PhysicsKit* kit, float value);
float GetMaxAngularVelocity(PhysicsKit* kit);
void SetMaxAngularVelocity(PhysicsKit* kit, float value);
float GetMinPenetrationForPenalty(PhysicsKit* kit);
void SetMinPenetrationForPenalty(PhysicsKit* kit, float value);

// The stored solver iteration count as new bodies get it: [1, 100].
int ClampSolverIterationCount(int count);

// The built-in default material: frictions 0.6, no bounce, anisotropy off along (1, 0, 0),
// average combining; loaded into the scene's material 0 when no default material is named.
PhysicsMaterialDesc BuiltinDefaultMaterial();
void LoadBuiltinDefaultMaterial(PhysicsKit* kit, PhysicsScene* scene);

// Row i bit j set: layers i and j collide. A stored matrix of another row count is padded with
// rows that collide with everything, or cut, to 32 rows (existing rows keep their bits).
void NormalizeLayerMatrix(std::vector<std::uint32_t>& rows);
// Sets the kit's group collision flag of every pair (i, j), j >= i, to bit j of row i.
void ApplyLayerMatrix(PhysicsKit* kit, PhysicsScene* scene, const std::vector<std::uint32_t>& rows);
// Layers outside 0..31 log "layer numbers must be between 0 and 31" and change nothing; otherwise
// the kit flag and both bits of the pair change, so the matrix stays symmetric.
void IgnoreLayerCollision(PhysicsKit* kit, PhysicsScene* scene, std::vector<std::uint32_t>& rows, int layer1,
                          int layer2, bool ignore);
// The negation of the kit's flag; false (after the same message) for layers out of range and
// without a kit.
bool GetIgnoreLayerCollision(PhysicsKit* kit, PhysicsScene* scene, int layer1, int layer2);

// A gravity that differs from the current one in any component is stored and given to the scene,
// and every dynamic actor of the scene is woken (0.4 s); an equal one changes nothing, and one with
// a NaN or infinite component is refused with an error. Answers whether it changed.
bool ChangeGravity(PhysicsKit* kit, PhysicsScene* scene, Vector3f& current, const Vector3f& gravity);
} // namespace PhysicsSettings
