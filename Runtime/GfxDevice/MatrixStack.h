#pragma once

#include "Runtime/Foundation/Math/Matrix4x4.h"

// A stack of 16 matrices whose count never drops below 1, so at most 15 are saved at a time.
class MatrixStack
{
public:
    enum { kCapacity = 16 };
    MatrixStack();
    // Reports "Matrix stack full depth reached" and changes nothing when full.
    void Push(const Matrix4x4f& matrix);
    // Reports "Matrix stack empty" and changes nothing when only entry 0 is left.
    void Pop();
    const Matrix4x4f& GetTop() const { return m_Entries[m_Count - 1]; }
    int GetCount() const { return m_Count; }
    // Back to one identity entry (tests).
    void Reset();

private:
    Matrix4x4f m_Entries[kCapacity];
    int m_Count;
};

MatrixStack& GetViewMatrixStack();
MatrixStack& GetWorldMatrixStack();
MatrixStack& GetProjectionMatrixStack();

// Save and restore the current device's view, world and projection matrices.
void PushDeviceMatrices();
void PopDeviceMatrices();
// InvalidateState on the current device with the matrices kept.
void InvalidateStateKeepingMatrices();

enum ImmediateShape
{
    kImmediateShapeCube = 0,
    kImmediateShapeDodecahedron = 1,
};
