/*
 * Keeps two matrix products in step with their inputs: world-view is formed on demand from dirty
 * bits, view-projection at once when the view is set.
 */
#include "Runtime/GfxDevice/MatrixState.h"

#include "Runtime/GfxDevice/GfxDevice.h"

void MatrixState::UpdateWorldView(const BuiltinShaderValues& builtins)
{
    if ((dirty & (kWorldDirty | kViewDirty)) != 0)
    {
        worldView = builtins.matrices[kBuiltinMatrixView];
        worldView.Multiply(world);
    }
    dirty &= ~unsigned(kWorldDirty | kViewDirty);
}

void MatrixState::SetViewMatrix(const Matrix4x4f& view, BuiltinShaderValues& builtins)
{
    dirty |= kWorldDirty | kViewDirty;
    builtins.matrices[kBuiltinMatrixView] = view;
    Matrix4x4f viewProjection = builtins.matrices[kBuiltinMatrixProjection];
    viewProjection.Multiply(view);
    builtins.matrices[kBuiltinMatrixViewProjection] = viewProjection;
    // A world matrix set before the view is lost here, so callers set the view first.
    world.SetIdentity();
}
