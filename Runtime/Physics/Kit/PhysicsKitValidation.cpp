#include "Runtime/Physics/Kit/PhysicsKitValidation.h"

#include <cmath>

bool PhysicsKitAccepts(float value)
{
    return std::isfinite(value);
}

bool PhysicsKitAccepts(const Vector3f& value)
{
    return std::isfinite(value.x) && std::isfinite(value.y) && std::isfinite(value.z);
}

bool PhysicsKitAccepts(const Quaternionf& value)
{
    return std::isfinite(value.x) && std::isfinite(value.y) && std::isfinite(value.z) && std::isfinite(value.w);
}

bool PhysicsKitAccepts(const PhysicsPose& value)
{
    return PhysicsKitAccepts(value.position) && PhysicsKitAccepts(value.rotation);
}

bool PhysicsKitAccepts(const PhysicsRay& value)
{
    return PhysicsKitAccepts(value.origin) && PhysicsKitAccepts(value.direction);
}

bool PhysicsKitAccepts(const PhysicsCapsule& value)
{
    return PhysicsKitAccepts(value.point0) && PhysicsKitAccepts(value.point1) && std::isfinite(value.radius) &&
           value.radius >= 0.0f;
}

bool PhysicsKitAccepts(const PhysicsBounds& value)
{
    return PhysicsKitAccepts(value.min) && PhysicsKitAccepts(value.max);
}

static bool IsPositive(float value)
{
    return std::isfinite(value) && value > 0.0f;
}

bool PhysicsKitAccepts(const PhysicsShapeDesc& value)
{
    if (!PhysicsKitAccepts(value.localPose))
        return false;
    if (value.group < 0 || value.group >= kPhysicsGroupCount)
        return false;
    if (value.kind < 0 || value.kind >= kPhysicsShapeKindCount)
        return false;
    if (value.materialIndex == kPhysicsInvalidMaterial)
        return false;
    if (!(value.skinWidth == -1.0f || (std::isfinite(value.skinWidth) && value.skinWidth >= 0.0f)))
        return false;
    switch (value.kind)
    {
    case kPhysicsShapeBox:
        return PhysicsKitAccepts(value.boxDimensions) && value.boxDimensions.x >= 0.0f &&
               value.boxDimensions.y >= 0.0f && value.boxDimensions.z >= 0.0f;
    case kPhysicsShapeSphere:
        return IsPositive(value.radius);
    case kPhysicsShapeCapsule:
        return IsPositive(value.radius) && IsPositive(value.height);
    case kPhysicsShapeWheel:
        return IsPositive(value.radius) && std::isfinite(value.suspensionTravel) &&
               std::isfinite(value.suspensionSpring) && std::isfinite(value.suspensionDamper);
    case kPhysicsShapeTriangleMesh:
    case kPhysicsShapeConvexMesh:
        return value.mesh != nullptr && PhysicsKitAccepts(value.meshScale);
    case kPhysicsShapeHeightField:
        return value.heightField != nullptr && IsPositive(value.rowScale) && IsPositive(value.columnScale) &&
               std::isfinite(value.heightScale);
    default:
        return false;
    }
}

bool PhysicsKitAccepts(const PhysicsBodyDesc& value)
{
    const float limits[] = {value.maxAngularVelocity, value.sleepLinearVelocity, value.sleepAngularVelocity,
                            value.wakeUpCounter, value.linearDamping, value.angularDamping};
    for (float limit : limits)
        if (!std::isfinite(limit))
            return false;
    return std::isfinite(value.mass) && value.mass >= 0.0f && PhysicsKitAccepts(value.massLocalPose) &&
           PhysicsKitAccepts(value.massSpaceInertia) && value.massSpaceInertia.x >= 0.0f &&
           value.massSpaceInertia.y >= 0.0f && value.massSpaceInertia.z >= 0.0f &&
           PhysicsKitAccepts(value.linearVelocity) && PhysicsKitAccepts(value.angularVelocity) &&
           value.linearDamping >= 0.0f && value.angularDamping >= 0.0f;
}

bool PhysicsKitAccepts(const PhysicsActorDesc& value)
{
    if (!PhysicsKitAccepts(value.pose) || !std::isfinite(value.density) || value.density < 0.0f)
        return false;
    if (value.group < 0 || value.group >= kPhysicsActorGroupCount)
        return false;
    if (value.hasBody && !PhysicsKitAccepts(value.body))
        return false;
    if (value.shapeCount < 0 || (value.shapeCount > 0 && value.shapes == nullptr))
        return false;
    for (int i = 0; i < value.shapeCount; ++i)
        if (!PhysicsKitAccepts(value.shapes[i]))
            return false;
    return true;
}

bool PhysicsKitAccepts(const PhysicsMaterialDesc& value)
{
    const float values[] = {value.dynamicFriction, value.staticFriction, value.restitution,
                            value.dynamicFrictionV, value.staticFrictionV};
    for (float v : values)
        if (!std::isfinite(v) || v < 0.0f)
            return false;
    const auto knownMode = [](int mode) { return mode >= kPhysicsCombineAverage && mode <= kPhysicsCombineMaximum; };
    return PhysicsKitAccepts(value.anisotropyDirection) && knownMode(value.frictionCombine) &&
           knownMode(value.restitutionCombine);
}

bool PhysicsKitAccepts(const PhysicsSceneDesc& value)
{
    return PhysicsKitAccepts(value.gravity) && IsPositive(value.maxTimeStep) && value.maxIterations > 0;
}

bool PhysicsKitAccepts(PhysicsForceMode value)
{
    return value >= kPhysicsForce && value <= kPhysicsAcceleration;
}
