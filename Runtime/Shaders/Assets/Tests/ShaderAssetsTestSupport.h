#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/GfxDevice/GpuProgramKinds.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectRuntimeStart.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Serialization/TypeTree.h"
#include "Runtime/Shaders/Assets/ScriptMapper.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Assets/ShaderConversion.h"
#include "Runtime/Shaders/Passes/Tests/PassTestSupport.h"

namespace ShaderAssetTesting
{
// Programs for every kind; a text containing "FAIL" gives a program that is not supported and one
// containing "REFUSE" gives none. Texts containing "CHANNELS" come back with a binding of their
// own (normal to target 3).
inline GpuProgram* CreateTestProgram(const char* text, GfxGpuProgramCreateOutput& output)
{
    if (std::strstr(text, "REFUSE") != nullptr)
        return nullptr;
    GpuProgram* program = new GpuProgram();
    program->failed = std::strstr(text, "FAIL") != nullptr;
    if (std::strstr(text, "CHANNELS") != nullptr)
        output.CreateChannelAssigns().Bind(1, 3);
    return program;
}

inline void InstallTestProgramFactory()
{
    GpuProgramCreators creators;
    for (GpuProgramCreator& create : creators.create)
        create = &CreateTestProgram;
    SetGpuProgramFactory(&creators);
}

// The recording device (null renderer unless a test says otherwise), the object runtime with the
// shader classes, and the shader system. Everything still alive is deleted at the end, after the
// shader system's clean-up ran with the shaders alive.
class ShaderAssetsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        InitializeRuntime();
        SetGfxDevice(&device);
        // Fixed-function stages are accepted; the handle is only compared with null.
        device.SetAnswer(kRecordingCreateTextureCombinersOrdinal, reinterpret_cast<TextureCombinersHandle>(&device));
        InstallTestProgramFactory();
        SceneObjects::SupplyClassImplementations();
        ShaderAssets::SupplyClassImplementations();
        StartObjectRuntime();
        ShaderAssets::InstallHooks();
        StartShaderSystem();
    }

    void TearDown() override
    {
        CleanupShaderSystem();
        dynamic_array<Object*> objects(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, true);
        for (Object* object : objects)
            DeleteObject(object);
        ShaderAssets::UninstallHooks();
        StopObjectRuntime();
        SetGpuProgramFactory(nullptr);
        SetGfxDevice(nullptr);
        SetGlobalMaximumLOD(2147483647);
    }

    Shader* NewShader(const std::string& text)
    {
        Shader* shader = static_cast<Shader*>(ProduceObject(ClassID::Shader, 0, kMemBaseObject, kCreateObjectDefault));
        shader->SetTextChecked(EngineString(text.c_str()), false);
        return shader;
    }

    ScriptMapper* NewScriptMapper()
    {
        ScriptMapper* mapper =
            static_cast<ScriptMapper*>(ProduceObject(ClassID::ScriptMapper, 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerInContext(kScriptMapperSlot, mapper);
        return mapper;
    }

    // A shader known to the script mapper under its parsed name.
    Shader* NewMappedShader(const std::string& text)
    {
        ScriptMapper* mapper = ScriptMapper::Get();
        if (mapper == nullptr)
            mapper = NewScriptMapper();
        Shader* shader = NewShader(text);
        mapper->AddShader(PPtr<Shader>(shader), shader->GetParsedName());
        return shader;
    }

    // Parses and converts with the current device, capturing the console.
    ShaderDefinition* Convert(const std::string& text, std::string* console = nullptr)
    {
        ShaderDependencyList dependencies(kMemShader);
        testing::internal::CaptureStdout();
        ShaderDefinition* definition =
            ParseShader(text.data(), text.size(), dependencies, false, nullptr, errors, CurrentDeviceParseOptions());
        const std::string out = testing::internal::GetCapturedStdout();
        if (console != nullptr)
            *console = out;
        return definition;
    }

    std::vector<std::string> Messages(bool warnings) const
    {
        std::vector<std::string> out;
        for (const ShaderErrorRecord& record : errors.GetErrors())
        {
            if (record.warning == warnings)
                out.push_back(record.message);
        }
        return out;
    }

    PassTesting::PassDevice device;
    ScopedGraphicsCaps caps{GraphicsCapsPreset::kDesktop};
    ShaderErrors errors;
};
} // namespace ShaderAssetTesting
