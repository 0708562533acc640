#pragma once

#include <cstdint>

#include "Runtime/GfxDevice/D3D9/D3D9Api.h"
#include "Runtime/GfxDevice/DeviceStateCache.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// The render-state entries of the Direct3D 9 device: each engine descriptor with its Direct3D
// values, made once when the descriptor is first seen.
struct BlendStateD3D9
{
    BlendStateDesc desc;
    std::uint32_t colorWriteMask = 0; // D3DCOLORWRITEENABLE bits
    std::uint32_t alphaFunc = 0;      // D3DCMPFUNC
};
struct DepthStateD3D9
{
    DepthStateDesc desc;
    std::uint32_t depthFunc = 0;
};
struct StencilStateD3D9
{
    StencilStateDesc desc;
    // Function, fail, depth-fail and pass of the front face, then of the back face.
    std::uint32_t front[4] = {};
    std::uint32_t back[4] = {};
};
struct RasterStateD3D9
{
    RasterStateDesc desc;
};

// What the native device holds of the render states; -1 (or the noted value) is unknown.
struct DeviceStateD3D9
{
    int viewport[4] = {};
    int scissorRect[4] = {};
    int depthFunc = -1;
    int depthWrite = -1;
    int blending = -1;
    int srcBlend = -1, dstBlend = -1, srcBlendAlpha = -1, dstBlendAlpha = -1;
    int blendOp = -1, blendOpAlpha = -1;
    int alphaFunc = -1;
    float alphaValue = -1.0f;
    int culling = -1;
    std::uint32_t d3dCulling = 0x7FFFFFFF;
    bool normalizationBackface = false;
    bool reverseBackfacing = false;
    bool wireframe = false;
    int scissor = -1;
    // Front function, back function, front fail, back fail, front depth-fail, back depth-fail,
    // front pass, back pass.
    std::uint32_t stencil[8] = {};
    float slopeScaledDepthBias = -1000.0f;
    float depthBias = -1000.0f;
    int colorWriteMask = -1;
    int stencilRef = -1;
    // The combiner object whose generated pixel shader is bound (0: none).
    int ffPixelShaderID = 0;
    // The programs and parameter sets last applied per program kind, and the shaders bound (null:
    // the fixed-function pipeline).
    GpuProgram* programs[kShaderTypeCount] = {};
    const GpuProgramParameters* programParams[kShaderTypeCount] = {};
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* pixelShader = nullptr;
    // Software vertex processing (mixed devices): whether it is on, and the reasons that ask for
    // it (bit 0 a bound vertex shader, bit 1 a sphere-map generation the hardware lacks).
    bool softwareVertexProcessing = false;
    std::uint32_t softwareReasons = 0;

    // Everything unknown except the kept fields (viewport, scissor rectangle, the three flags and
    // the stencil values last sent).
    void Invalidate();
};
// The reasons bits of DeviceStateD3D9::softwareReasons.
enum : std::uint32_t
{
    kD3D9SoftwareForVertexShader = 1u,
    kD3D9SoftwareForSphereMap = 2u,
};

// Engine enumerations to Direct3D values (stored numbers outside a table give 0).
std::uint32_t D3D9BlendFactor(int mode);
std::uint32_t D3D9BlendOperation(int op);
std::uint32_t D3D9CompareFunction(int function);
std::uint32_t D3D9StencilOperation(int op);
// The Direct3D cull value of an engine cull mode under the current cull table.
std::uint32_t D3D9CullValue(int cullMode);
