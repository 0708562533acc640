#pragma once

#include "Runtime/Foundation/Math/Matrix4x4.h"

struct BuiltinShaderValues;

// The matrices a device keeps beside its built-in values (which hold view, projection and
// view-projection): the world matrix, the world-view product and what changed since the
// product was last formed.
struct MatrixState
{
    enum : unsigned
    {
        kWorldDirty = 1,
        kViewDirty = 2,
        kProjectionDirty = 4,
        kAllDirty = 7,
    };

    MatrixState()
    {
        world.SetIdentity();
        worldView.SetIdentity();
    }

    // Forms world-view = view x world when the world or the view changed.
    void UpdateWorldView(const BuiltinShaderValues& builtins);
    // Stores the view, forms view-projection = projection x view and resets the world matrix.
    void SetViewMatrix(const Matrix4x4f& view, BuiltinShaderValues& builtins);

    Matrix4x4f world;
    Matrix4x4f worldView;
    unsigned dirty = 0;
};
