#pragma once

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Math/Vector4.h"

class GfxDevice;

// sRGB decoding of one channel, with inputs of 1 and above taken as x^2.4; computed in double
// precision from the float constants and rounded to float.
float GammaToLinear(float x);
// The power in double precision, rounded to float.
float PowFloat(float x, float y);
// The colour's red, green and blue through GammaToLinear; alpha as it is.
ColorRGBA GammaToLinearColor(const ColorRGBA& color);

// All four components exactly equal (no tolerance: the loops compare copies of one value).
bool ColorsEqual(const ColorRGBA& a, const ColorRGBA& b);
// Four 32-bit words equal (lightmap scale-offsets: bit patterns, so -0 and 0 differ).
bool FourWordsEqual(const Vector4f& a, const Vector4f& b);

// The LOD fade value at which an object is drawn without fading.
constexpr float kNoLODFade = 0.999f;
// Per drawn object: the device's inverse scale, and the "ENABLE_LOD_FADE" keyword on unless the
// fade is exactly kNoLODFade.
void SetObjectScaleAndLODFade(GfxDevice& device, float fade, float inverseScale);

// The matrix applied to (point, 1) without the divide by w.
Vector3f TransformPointNoDivide(const Matrix4x4f& matrix, const Vector3f& point);
// Half-size of a box of the extent along the matrix's third row.
float ProjectedExtent(const Matrix4x4f& matrix, const Vector3f& extent);

// Sets the device's wireframe mode for a scope and restores the one in force before.
class ScopedWireframe
{
public:
    explicit ScopedWireframe(bool mode);
    ~ScopedWireframe();
    ScopedWireframe(const ScopedWireframe&) = delete;
    ScopedWireframe& operator=(const ScopedWireframe&) = delete;

private:
    bool m_Saved;
};
