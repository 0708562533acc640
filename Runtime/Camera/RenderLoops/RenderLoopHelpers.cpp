/*
 * Small value and state helpers for the render loops: gamma decoding, exact comparisons, matrix
 * arithmetic on points and extents, and device state set per object or for a scope. The arithmetic
 * helpers have no side effects. SetObjectScaleAndLODFade changes the device and the global shader
 * keywords and leaves them so, while ScopedWireframe puts the old mode back when its scope ends.
 */
#include "Runtime/Camera/RenderLoops/RenderLoopHelpers.h"

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Shaders/ShaderKeywords.h"

#include <cmath>
#include <cstring>

float GammaToLinear(float x)
{
    // Zero and negative inputs take this linear branch, so pow below never gets a negative base,
    // for which an exponent of 2.4 gives NaN. An input of 0.5 goes on to (0.555 / 1.055)^2.4,
    // about 0.214.
    if (x <= 0.04045f)
        return static_cast<float>(static_cast<double>(x) / static_cast<double>(12.92f));
    if (x < 1.0f)
        return static_cast<float>(std::pow((static_cast<double>(x) + static_cast<double>(0.055f)) /
                                               static_cast<double>(1.055f),
                                           static_cast<double>(2.4f)));
    return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(2.4f)));
}

float PowFloat(float x, float y)
{
    return static_cast<float>(std::pow(static_cast<double>(x), static_cast<double>(y)));
}

ColorRGBA GammaToLinearColor(const ColorRGBA& color)
{
    return ColorRGBA(GammaToLinear(color.r), GammaToLinear(color.g), GammaToLinear(color.b), color.a);
}

bool ColorsEqual(const ColorRGBA& a, const ColorRGBA& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

bool FourWordsEqual(const Vector4f& a, const Vector4f& b)
{
    std::uint32_t wa[4];
    std::uint32_t wb[4];
    const float fa[4] = {a.x, a.y, a.z, a.w};
    const float fb[4] = {b.x, b.y, b.z, b.w};
    // Copying the bytes reads the bit patterns without breaking the aliasing rules. Identical NaN
    // patterns therefore count as equal, unlike in ColorsEqual.
    std::memcpy(wa, fa, sizeof(wa));
    std::memcpy(wb, fb, sizeof(wb));
    return wa[0] == wb[0] && wa[1] == wb[1] && wa[2] == wb[2] && wa[3] == wb[3];
}

void SetObjectScaleAndLODFade(GfxDevice& device, float fade, float inverseScale)
{
    device.SetInverseScale(inverseScale);
    // Looked up each time: the keyword table can be rebuilt (shut-down and start-up).
    const ShaderKeyword keyword = GetOrCreateShaderKeyword("ENABLE_LOD_FADE");
    if (fade != kNoLODFade)
        GetGlobalShaderKeywords().Enable(keyword);
    else
        GetGlobalShaderKeywords().Disable(keyword);
}

Vector3f TransformPointNoDivide(const Matrix4x4f& m, const Vector3f& p)
{
    return Vector3f(m.Get(0, 0) * p.x + m.Get(0, 1) * p.y + m.Get(0, 2) * p.z + m.Get(0, 3),
                    m.Get(1, 0) * p.x + m.Get(1, 1) * p.y + m.Get(1, 2) * p.z + m.Get(1, 3),
                    m.Get(2, 0) * p.x + m.Get(2, 1) * p.y + m.Get(2, 2) * p.z + m.Get(2, 3));
}

float ProjectedExtent(const Matrix4x4f& m, const Vector3f& extent)
{
    // Absolute values give the largest reach over the box's corners: row (0.6, 0, -0.8) with
    // extent (1, 2, 3) gives 0.6 + 0 + 2.4 = 3.
    return std::fabs(m.Get(2, 0)) * extent.x + std::fabs(m.Get(2, 1)) * extent.y + std::fabs(m.Get(2, 2)) * extent.z;
}

ScopedWireframe::ScopedWireframe(bool mode) : m_Saved(GetGfxDevice().GetWireframe())
{
    GetGfxDevice().SetWireframe(mode);
}

ScopedWireframe::~ScopedWireframe()
{
    GetGfxDevice().SetWireframe(m_Saved);
}
