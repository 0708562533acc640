/*
 * Turns program text into a shader variant and owns what results. The text constructor hands an
 * output record to the current device, then copies its layout, channels and errors into the
 * variant. The record makes its parts on demand, so a null part means the creator had nothing to
 * report.
 */
#include "Runtime/GfxDevice/GpuProgram.h"

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

GpuProgram::~GpuProgram() = default;

bool GpuProgram::IsSupported() const
{
    if (failed)
        return false;
    // Without a created device the renderer cannot be asked, so only the failed flag decides.
    if (stage == kStageLinkedGLSL && IsGfxDeviceCreated() && GetBackEndGfxDevice().GetRenderer() == kGfxRendererOpenGL &&
        !gGraphicsCaps.gl.hasGLSL)
        return false;
    return true;
}

GpuProgramParameters& GfxGpuProgramCreateOutput::CreateParams()
{
    if (!params)
        params = std::make_unique<GpuProgramParameters>();
    return *params;
}

ChannelBinding& GfxGpuProgramCreateOutput::CreateChannelAssigns()
{
    if (!channelAssigns)
        channelAssigns = std::make_unique<ChannelBinding>();
    return *channelAssigns;
}

ShaderErrors& GfxGpuProgramCreateOutput::CreateErrors()
{
    if (!errors)
        errors = std::make_unique<ShaderErrors>();
    return *errors;
}

ShaderSubProgram::ShaderSubProgram(const char* text, ShaderErrors& errors)
{
    GfxGpuProgramCreateOutput output;
    program = GetGfxDevice().CreateGpuProgram(EngineString(text), output);
    const int blocks = output.perFogModeParamsEnabled ? kFogModeCount : 1;
    for (int i = 0; i < blocks; ++i)
        params[i] = new GpuProgramParameters();
    // The remaining slots alias block 0, so a write through one fog index shows in all four.
    for (int i = blocks; i < kFogModeCount; ++i)
        params[i] = params[0];
    if (output.params)
        *params[0] = *output.params;
    if (output.channelAssigns)
        channels = *output.channelAssigns;
    if (output.errors && !output.errors->IsEmpty())
        errors = *output.errors;
}

ShaderSubProgram::ShaderSubProgram(GpuProgram* gpuProgram, const ChannelBinding& bindings, bool perFogModeParams)
    : channels(bindings), program(gpuProgram)
{
    const int blocks = perFogModeParams ? kFogModeCount : 1;
    for (int i = 0; i < blocks; ++i)
        params[i] = new GpuProgramParameters();
    for (int i = blocks; i < kFogModeCount; ++i)
        params[i] = params[0];
}

ShaderSubProgram::~ShaderSubProgram()
{
    // The device frees its own program while it exists; the plain delete also covers a null
    // program.
    if (program != nullptr && IsGfxDeviceCreated())
        GetGfxDevice().DestroyGpuProgram(program);
    else
        delete program;
    // A shared block sits in every slot and is deleted once.
    for (int i = 0; i < kFogModeCount; ++i)
    {
        // With one shared block, slots 1 to 3 each find slot 0's pointer and skip the delete.
        bool seen = false;
        for (int j = 0; j < i; ++j)
            seen = seen || params[j] == params[i];
        if (!seen)
            delete params[i];
    }
}
