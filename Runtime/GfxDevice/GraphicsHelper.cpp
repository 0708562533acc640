/*
 * Gathers the parameter values for a set of shader stages and passes them to a device. A device
 * that is not threadable gets the variants and the sheet as they are. Otherwise the fog mode picks
 * one parameter block per stage, the block is laid out if needed and its values are packed.
 * Programs, layouts and values then go over together in arrays indexed by stage.
 */
#include "Runtime/GfxDevice/GraphicsHelper.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxThreadableDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"

namespace
{
bool IsOpenGLFamily(GfxDeviceRenderer renderer)
{
    return renderer == kGfxRendererOpenGL || renderer == kGfxRendererOpenGLES20 ||
           renderer == kGfxRendererOpenGLES20Desktop || renderer == kGfxRendererOpenGLES30;
}
} // namespace

int GraphicsHelper::ShaderFogIndex(GfxDeviceRenderer renderer, int fogMode)
{
    const int fogIndex = IsOpenGLFamily(renderer) ? fogMode : 0;
    // Out-of-range modes fall back to block 0, so the result is always below kFogModeCount and not
    // negative.
    return fogIndex < 0 || fogIndex >= ShaderSubProgram::kFogModeCount ? 0 : fogIndex;
}

void GraphicsHelper::SetShaders(ShaderSubProgram* const programs[kShaderTypeCount], const ShaderPropertySheet* props)
{
    SetShadersOn(GetGfxDevice(), programs, props);
}

void GraphicsHelper::SetShadersOn(GfxDevice& current, ShaderSubProgram* const programs[kShaderTypeCount],
                                  const ShaderPropertySheet* props)
{
    if (!current.IsThreadable())
    {
        current.SetShadersMainThread(programs, props);
        return;
    }
    // Only the real back ends report themselves threadable, and they all derive from this base.
    GfxThreadableDevice& device = static_cast<GfxThreadableDevice&>(current);

    const int fogIndex = ShaderFogIndex(device.GetRenderer(), device.GetCurrentFogMode());

    GpuProgram* gpuPrograms[kShaderTypeCount] = {};
    const GpuProgramParameters* params[kShaderTypeCount] = {};
    std::uint8_t* values[kShaderTypeCount] = {};
    for (int stage = 0; stage < kShaderTypeCount; ++stage)
    {
        ShaderSubProgram* variant = programs[stage];
        // A skipped stage keeps null in all three arrays; a stage whose layout holds no values has
        // a null only in values.
        if (variant == nullptr)
            continue;
        GpuProgramParameters& block = variant->GetParams(fogIndex);
        // Has to happen before valuesSize is read, because the buffer is sized from it and
        // PrepareValues writes that many bytes.
        if (block.state != GpuProgramParameters::kStateReady)
            device.CreateShaderParameters(variant, fogIndex);
        if (block.valuesSize > 0)
        {
            values[stage] = static_cast<std::uint8_t*>(MORVO_MALLOC(kMemTempAlloc, std::size_t(block.valuesSize)));
            block.PrepareValues(props, values[stage]);
        }
        gpuPrograms[stage] = variant->program;
        params[stage] = &block;
    }
    device.SetShadersThreadable(gpuPrograms, params, values);
    for (std::uint8_t* buffer : values)
    {
        if (buffer != nullptr)
            MORVO_FREE(kMemTempAlloc, buffer);
    }
}
