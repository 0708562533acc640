#pragma once

#include <cstdint>

// Render-state descriptors that callers hand to the device's Create*State operations, the stored
// numbers of their enumerations, and the byte ordering that keys every back end's state cache.

enum CompareFunction : std::int32_t
{
    kFuncDisabled = 0, // the test is off
    kFuncNever = 1,
    kFuncLess = 2,
    kFuncEqual = 3,
    kFuncLEqual = 4,
    kFuncGreater = 5,
    kFuncNotEqual = 6,
    kFuncGEqual = 7,
    kFuncAlways = 8,
    kFuncCount = 9,
};

enum BlendMode : std::int32_t
{
    kBlendZero = 0,
    kBlendOne = 1,
    kBlendDstColor = 2,
    kBlendSrcColor = 3,
    kBlendOneMinusDstColor = 4,
    kBlendSrcAlpha = 5,
    kBlendOneMinusSrcColor = 6,
    kBlendDstAlpha = 7,
    kBlendOneMinusDstAlpha = 8,
    kBlendSrcAlphaSaturate = 9,
    kBlendOneMinusSrcAlpha = 10,
    kBlendModeCount = 11,
};

enum BlendOp : std::int32_t
{
    kBlendOpAdd = 0,
    kBlendOpSub = 1,
    kBlendOpRevSub = 2,
    kBlendOpMin = 3,
    kBlendOpMax = 4,
    kBlendOpCount = 5,
};

enum StencilOp : std::int32_t
{
    kStencilOpKeep = 0,
    kStencilOpZero = 1,
    kStencilOpReplace = 2,
    kStencilOpIncrSat = 3,
    kStencilOpDecrSat = 4,
    kStencilOpInvert = 5,
    kStencilOpIncrWrap = 6,
    kStencilOpDecrWrap = 7,
    kStencilOpCount = 8,
};

enum CullMode : std::int32_t
{
    kCullOff = 0,
    kCullFront = 1,
    kCullBack = 2,
    kCullModeCount = 3,
};

// Write-mask bits of renderTargetWriteMask.
enum ColorWriteMask : std::uint32_t
{
    kColorWriteA = 1,
    kColorWriteB = 2,
    kColorWriteG = 4,
    kColorWriteR = 8,
    kColorWriteAll = 15,
};

// A value-initialised record holds the defaults: opaque blending, depth write on with Less,
// stencil off, cull Back.
struct BlendStateDesc
{
    BlendMode srcBlend = kBlendOne;
    BlendMode dstBlend = kBlendZero;
    BlendMode srcBlendAlpha = kBlendOne;
    BlendMode dstBlendAlpha = kBlendZero;
    BlendOp blendOp = kBlendOpAdd;
    BlendOp blendOpAlpha = kBlendOpAdd;
    std::uint32_t renderTargetWriteMask = kColorWriteAll;
    CompareFunction alphaTest = kFuncDisabled;
    bool alphaToMask = false;
};

struct DepthStateDesc
{
    bool depthWrite = true;
    CompareFunction depthFunc = kFuncLess;
};

struct StencilStateDesc
{
    bool stencilEnable = false;
    std::uint8_t readMask = 255;
    std::uint8_t writeMask = 255;
    CompareFunction stencilFuncFront = kFuncAlways;
    StencilOp stencilPassOpFront = kStencilOpKeep;
    StencilOp stencilFailOpFront = kStencilOpKeep;
    StencilOp stencilZFailOpFront = kStencilOpKeep;
    CompareFunction stencilFuncBack = kFuncAlways;
    StencilOp stencilPassOpBack = kStencilOpKeep;
    StencilOp stencilFailOpBack = kStencilOpKeep;
    StencilOp stencilZFailOpBack = kStencilOpKeep;
};

struct RasterStateDesc
{
    CullMode cullMode = kCullBack;
    std::int32_t depthBias = 0;
    float slopeScaledDepthBias = 0.0f;
};

// Orders descriptors by their fields in declaration order, each field's bytes in memory order
// (little-endian), compared as unsigned bytes; the first differing byte decides. Padding never
// takes part, so descriptors with equal fields are one key whatever their padding holds. A strict
// weak order: usable as the comparator of the back ends' ordered state caches.
struct DeviceStateKeyLess
{
    bool operator()(const BlendStateDesc& a, const BlendStateDesc& b) const;
    bool operator()(const DepthStateDesc& a, const DepthStateDesc& b) const;
    bool operator()(const StencilStateDesc& a, const StencilStateDesc& b) const;
    bool operator()(const RasterStateDesc& a, const RasterStateDesc& b) const;
};

// The OpenGL constant behind each stored number; numbers outside an enumeration give 0.
// CompareFunction 0 (test off) gives GL_NEVER where the back end still needs a value; CullMode 0
// (culling off) gives 0.
std::uint32_t CompareFunctionToGL(int function);
std::uint32_t BlendModeToGL(int mode);
std::uint32_t BlendOpToGL(int op);
std::uint32_t StencilOpToGL(int op);
std::uint32_t CullModeToGL(int mode);
