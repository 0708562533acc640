/*
 * Gives the pass tests a recording device, variants with chosen support and channels, and a pass
 * that is released at the end of its scope. A test creates a ScopedPassDevice first, which makes
 * the device current and then creates the global properties. Calls that passes make on the device
 * are read back as text through Lines.
 */
#pragma once

#include <string>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Shaders/Passes/PassProgramSet.h"
#include "Runtime/Shaders/Passes/ShaderPassState.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"

namespace PassTesting
{
// The recording device as the current device, keeping the blend states it makes.
class PassDevice : public RecordingGfxDevice
{
public:
    // Blend states are kept so tests can read what was made; the handle is the index + 1.
    const DeviceBlendState* CreateBlendState(const BlendStateDesc& desc) override
    {
        RecordingGfxDevice::CreateBlendState(desc);
        blendDescs.push_back(desc);
        return reinterpret_cast<const DeviceBlendState*>(blendDescs.size());
    }
    void SetBlendState(const DeviceBlendState* state, float alphaRef) override
    {
        RecordingGfxDevice::SetBlendState(state, alphaRef);
        lastBlend = int(reinterpret_cast<std::uintptr_t>(state));
    }
    void GetViewport(int* out) override
    {
        // The base class records the call; its answer is then overwritten with the viewport the
        // test chose.
        RecordingGfxDevice::GetViewport(out);
        for (int i = 0; i < 4; ++i)
            out[i] = viewport[i];
    }
    std::vector<BlendStateDesc> blendDescs;
    int lastBlend = 0;
    int viewport[4] = {};
};

struct ScopedPassDevice
{
    ScopedPassDevice()
    {
        SetGfxDevice(&device);
        CreateGlobalProperties();
    }
    // Undoes the constructor in reverse order and puts the process-wide fog mode and stencil
    // switch back to their defaults, since tests change them.
    ~ScopedPassDevice()
    {
        DestroyGlobalProperties();
        SetGfxDevice(nullptr);
        gGlobalFogMode = 0;
        SetPassStencilEnabled(true);
    }
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines;
        // The calls are taken out of the device, so the next Lines shows only what came after.
        for (const RecordedGfxCall& call : device.TakeCalls())
            lines.push_back(std::string(call.name) + "(" + call.arguments + ")");
        return lines;
    }
    PassDevice device;
};

// A program of a stage that answers IsSupported as asked.
inline ShaderSubProgram* MakeVariant(int stage, bool supported = true, std::uint32_t channelSources = 0)
{
    GpuProgram* program = new GpuProgram();
    program->stage = stage;
    program->failed = !supported;
    ChannelBinding channels;
    for (int source = 0; source < 6; ++source)
    {
        // Source s goes to target s + 1: channelSources 0x5 binds source 0 to target 1 and source
        // 2 to target 3.
        if (channelSources & (1u << source))
            channels.Bind(source, source + 1);
    }
    return new ShaderSubProgram(program, channels, false);
}

struct PassHandle
{
    PassHandle() : pass(new ShaderPass()) {}
    ~PassHandle() { pass->Release(); }
    ShaderPass* operator->() { return pass; }
    ShaderPass* pass;
};
} // namespace PassTesting
