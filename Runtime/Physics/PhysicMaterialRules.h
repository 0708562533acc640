#pragma once

// The rules of the PhysicMaterial asset that do not need the object: combine codes between the
// script and the kit, corrected setter values with their messages, and the kit material
// description built from the stored fields.

#include "Runtime/Physics/Kit/PhysicsKitTypes.h"

namespace PhysicMaterialRules
{
// Script codes 0 average, 1 multiply, 2 minimum, 3 maximum; the fields store the kit's codes
// (0 average, 1 minimum, 2 multiply, 3 maximum). A code outside 0..3 becomes average either way.
int KitCombineFromScript(int scriptCode);
int ScriptCombineFromKit(int kitCode);

// A friction below 0 becomes 0; a bounciness outside [0, 1] is clamped. A corrected value is
// reported as "Physics material <name> cannot have <field> = <value>" (the rejected value).
float CorrectFriction(const char* materialName, const char* field, float value);
float CorrectBounciness(const char* materialName, float value);

// The stored fields of a material.
struct Fields
{
    float dynamicFriction = 0.4f;
    float staticFriction = 0.4f;
    float bounciness = 0.0f;
    int frictionCombine = kPhysicsCombineAverage; // kit code
    int bounceCombine = kPhysicsCombineAverage;   // kit code
    Vector3f frictionDirection2{0.0f, 0.0f, 0.0f};
    float dynamicFriction2 = 0.0f;
    float staticFriction2 = 0.0f;
};

// Anisotropy is on along the direction, normalised, from a length of 0.1; below it the kit
// direction is zero and the anisotropic flag cleared.
void ApplyAnisotropy(PhysicsMaterialDesc& desc, const Vector3f& direction);
// The kit description: frictions, bounciness clamped to [0, 1], second frictions, combine modes
// (unknown stored codes as average) and the anisotropy of the direction.
PhysicsMaterialDesc KitDescription(const Fields& fields);
} // namespace PhysicMaterialRules
