#pragma once

#include "Runtime/Foundation/Math/Matrix4x4.h"

// The space a module's values are given in against the space the system simulates in. Equal
// spaces need no conversion (both matrices the identity, false); a local module in a world
// system converts by the emitter's local-to-world matrix, a world module in a local system by its
// inverse; inverse converts back.
inline bool GetModuleSpaceMatrices(Matrix4x4f& toSimulation, Matrix4x4f& inverse, bool systemInWorld,
                                   bool moduleInWorld, const Matrix4x4f& localToWorld)
{
    if (systemInWorld == moduleInWorld)
    {
        toSimulation = inverse = Matrix4x4f::identity;
        return false;
    }
    Matrix4x4f worldToLocal = Matrix4x4f::identity;
    InvertAffineMatrix(localToWorld, worldToLocal);
    toSimulation = systemInWorld ? localToWorld : worldToLocal;
    inverse = systemInWorld ? worldToLocal : localToWorld;
    return true;
}

// Where a module's per-step pass runs: the system's space and the emitter's frame.
struct ParticleModuleFrame
{
    bool systemInWorld = false;
    Matrix4x4f localToWorld = Matrix4x4f::identity;
};
