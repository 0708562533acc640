/*
 * Feeds one input through the shader parser and then through conversion on two devices, one with a
 * fixed-function pipeline and one without. The runtime is started once and kept for the whole
 * process, while device, capabilities and recorded calls are put back after each input, so one
 * input does not influence the next. A broken guarantee ends in abort, which the fuzzer reports as
 * a crash.
 */
#include "Runtime/Shaders/Assets/Fuzz/ShaderConversionFuzzBody.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramKinds.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectRuntimeStart.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Assets/ShaderConversion.h"
#include "Runtime/Shaders/Fuzz/ShaderParserFuzzBody.h"

namespace
{
// The recording device as an OpenGL card: it frees the variants handed back and accepts
// fixed-function stages; its call list is emptied after every text.
class FuzzRecordingDevice : public RecordingGfxDevice
{
public:
    FuzzRecordingDevice()
    {
        SetRendererForTests(kGfxRendererOpenGL);
        // The device's own address serves as a handle that is not null.
        SetAnswer(kRecordingCreateTextureCombinersOrdinal, reinterpret_cast<TextureCombinersHandle>(this));
    }
};

GpuProgram* CreateFuzzProgram(const char*, GfxGpuProgramCreateOutput&)
{
    return new GpuProgram();
}

void StartConversionFuzzRuntime()
{
    // The initializer of a local static runs once, so later inputs skip the start-up.
    static const bool started = [] {
        InitializeRuntime();
        SceneObjects::SupplyClassImplementations();
        ShaderAssets::SupplyClassImplementations();
        StartObjectRuntime();
        ShaderAssets::InstallHooks();
        StartShaderSystem();
        GpuProgramCreators creators;
        // Every program kind gets the same plain creator, so no real shader compiler is involved.
        for (GpuProgramCreator& create : creators.create)
            create = &CreateFuzzProgram;
        SetGpuProgramFactory(&creators);
        return true;
    }();
    (void)started;
}

// Converts the text twice: directly through ParseShader, then through a Shader object. Everything
// made here is destroyed before the device is unset.
void ConvertOn(GfxDevice& device, bool fixedFunction, const char* text, std::size_t size)
{
    SetGfxDevice(&device);
    gGraphicsCaps.hasFixedFunction = fixedFunction;
    ShaderDependencyList dependencies(kMemShader);
    ShaderErrors errors;
    std::unique_ptr<ShaderDefinition> definition(
        ParseShader(text, size, dependencies, false, nullptr, errors, CurrentDeviceParseOptions()));
    // A definition that is returned must have at least one sub-shader; failure has to be reported
    // as null.
    if (definition != nullptr && definition->GetSubShaderCount() == 0)
        std::abort();
    definition.reset();

    Shader* shader = static_cast<Shader*>(ProduceObject(ClassID::Shader, 0, kMemShader, kCreateObjectDefault));
    // The string ends at the first zero byte, so this route may see less of the input than
    // ParseShader did.
    shader->SetTextChecked(EngineString(std::string(text, size).c_str()), true);
    // A text that fails must leave the shader with the error shader's form, provided there is one.
    if (shader->GetShaderDefinition() == nullptr && GetErrorShaderForm() != nullptr)
        std::abort();
    DeleteObject(shader);
    SetGfxDevice(nullptr);
}
} // namespace

void ShaderConversionFuzzOne(const std::uint8_t* data, std::size_t size)
{
    ShaderParserFuzzOne(data, size);
    StartConversionFuzzRuntime();
    static NullGfxDevice nullDevice;
    static FuzzRecordingDevice recordingDevice;
    const char* text = reinterpret_cast<const char*>(data);
    // ConvertOn changes the global capabilities, so they are saved here and restored at the end.
    const GraphicsCaps saved = gGraphicsCaps;
    ConvertOn(nullDevice, true, text, size);
    ConvertOn(recordingDevice, false, text, size);
    recordingDevice.ClearCalls();
    gGraphicsCaps = saved;
}
