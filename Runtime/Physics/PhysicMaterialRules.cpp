/*
 * Turns stored or scripted physics material values into ones the kit accepts. Setter values pass
 * through the Correct functions, which log a rejected value and hand back a usable one.
 * KitDescription builds a whole material from the stored fields without logging, bounding the
 * bounciness, filtering the combine codes and leaving the anisotropy to ApplyAnisotropy. No state
 * is kept between calls.
 */
#include "Runtime/Physics/PhysicMaterialRules.h"

#include "Runtime/Foundation/Log/LogAssert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace PhysicMaterialRules
{
namespace
{
// Script and kit codes swap minimum and multiply; the map is its own inverse.
int SwapMinimumAndMultiply(int code)
{
    switch (code)
    {
    case 1: return 2;
    case 2: return 1;
    case 3: return 3;
    default: return 0;
    }
}

void ReportCorrection(const char* materialName, const char* field, float value)
{
    // snprintf cuts a long material name to fit the buffer and still terminates the message.
    char message[256];
    std::snprintf(message, sizeof(message), "Physics material %s cannot have %s = %f",
                  materialName != nullptr ? materialName : "", field, static_cast<double>(value));
    ErrorString(message);
}
} // namespace

int KitCombineFromScript(int scriptCode)
{
    return SwapMinimumAndMultiply(scriptCode);
}

int ScriptCombineFromKit(int kitCode)
{
    return SwapMinimumAndMultiply(kitCode);
}

float CorrectFriction(const char* materialName, const char* field, float value)
{
    // NaN fails this comparison too, so it is reported and becomes 0.
    if (value >= 0.0f)
        return value;
    ReportCorrection(materialName, field, value);
    return 0.0f;
}

float CorrectBounciness(const char* materialName, float value)
{
    if (value >= 0.0f && value <= 1.0f)
        return value;
    ReportCorrection(materialName, "bounciness", value);
    return std::clamp(value, 0.0f, 1.0f);
}

void ApplyAnisotropy(PhysicsMaterialDesc& desc, const Vector3f& direction)
{
    const float length = Vector3f::Magnitude(direction);
    // Written as a negated comparison so that a NaN length also switches anisotropy off. A
    // direction of (0, 0, 2) has length 2 and is stored as (0, 0, 1).
    if (!(length >= 0.1f))
    {
        desc.anisotropyDirection = Vector3f(0.0f, 0.0f, 0.0f);
        desc.flags &= ~kPhysicsMaterialAnisotropic;
        return;
    }
    desc.anisotropyDirection = direction / length;
    desc.flags |= kPhysicsMaterialAnisotropic;
}

PhysicsMaterialDesc KitDescription(const Fields& fields)
{
    PhysicsMaterialDesc desc;
    desc.dynamicFriction = fields.dynamicFriction;
    desc.staticFriction = fields.staticFriction;
    desc.restitution = std::clamp(fields.bounciness, 0.0f, 1.0f);
    desc.dynamicFrictionV = fields.dynamicFriction2;
    desc.staticFrictionV = fields.staticFriction2;
    desc.anisotropyDirection = Vector3f(1.0f, 0.0f, 0.0f);
    // Stored codes are read through the script map twice, which keeps 0..3 and turns anything
    // else into average, so damaged data never reaches the kit's validation as an unknown mode.
    desc.frictionCombine = KitCombineFromScript(ScriptCombineFromKit(fields.frictionCombine));
    desc.restitutionCombine = KitCombineFromScript(ScriptCombineFromKit(fields.bounceCombine));
    ApplyAnisotropy(desc, fields.frictionDirection2);
    return desc;
}
} // namespace PhysicMaterialRules
