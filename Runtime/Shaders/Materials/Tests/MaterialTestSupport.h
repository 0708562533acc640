/*
 * Provides the fixture, sample shader and recording device on which material tests are built.
 * SetUp installs the device, then the class implementations, the object runtime, the hooks and the
 * shader system, and TearDown takes them down again after deleting the remaining objects. A test
 * makes materials through NewMaterial and reads their effective values through SheetVector. The
 * device counts the recordings it begins, while the fixture counts replays through a global
 * display list caller, so a test can tell a newly recorded pass from a replayed one.
 */
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDisplayList.h"
#include "Runtime/Shaders/Assets/Tests/ShaderAssetsTestSupport.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Textures/Classes/TextureClasses.h"

namespace MaterialTesting
{
// A shader with a colour, a float that a pass state reads, a float no pass reads, a texture and a
// transparent queue; two passes and a grab pass.
inline const char kLitShader[] = R"(Shader "T/Lit" {
    Properties {
        _Color ("Main Color", Color) = (1, 0.5, 0.25, 1)
        _Offset ("Offset", Vector) = (1, 2, 3, 4)
        _Cull ("Cull", Float) = 2
        _Shininess ("Shininess", Float) = 0.5
        _MainTex ("Base", 2D) = "white" {}
    }
    SubShader {
        Tags { "Queue" = "Transparent" "RenderType" = "Glass" }
        Pass { Cull [_Cull] }
        Pass { Name "Second" }
        GrabPass { }
    }
})";

// Counts recordings and replays; every recording becomes an empty display list.
class RecordingCountingDevice : public PassTesting::PassDevice
{
public:
    bool BeginRecording() override
    {
        // The base class hears of the attempt even when this device then refuses, and only
        // accepted recordings are counted.
        PassTesting::PassDevice::BeginRecording();
        if (!canRecord)
            return false;
        ++recordings;
        return true;
    }
    bool EndRecording(GfxDisplayList** outList) override
    {
        PassTesting::PassDevice::EndRecording(outList);
        *outList = GfxDisplayList::Create(nullptr, 0, GfxPatchInfo());
        return true;
    }
    // Binding programs reports, as a program variant that does not compile does.
    void SetShadersMainThread(ShaderSubProgram* const* programs, const ShaderPropertySheet* props) override
    {
        PassTesting::PassDevice::SetShadersMainThread(programs, props);
        if (reportBinding)
            ErrorString("a program variant did not compile");
    }
    bool canRecord = true;
    bool reportBinding = false;
    int recordings = 0;
};

// The object runtime with shaders, textures and materials on a device that can record.
class MaterialTest : public testing::Test
{
protected:
    void SetUp() override
    {
        InitializeRuntime();
        SetGfxDevice(&device);
        // The handle only has to be a non-null pointer value, and the device's own address serves.
        device.SetAnswer(kRecordingCreateTextureCombinersOrdinal, reinterpret_cast<TextureCombinersHandle>(&device));
        ShaderAssetTesting::InstallTestProgramFactory();
        SceneObjects::SupplyClassImplementations();
        ShaderAssets::SupplyClassImplementations();
        TextureClasses::SupplyClassImplementations();
        Materials::SupplyClassImplementations();
        StartObjectRuntime();
        ShaderAssets::InstallHooks();
        TextureClasses::InstallHooks();
        StartShaderSystem();
        replays = 0;
        // The caller lambda captures nothing; it can reach replays only because that member is
        // static.
        SetGfxDisplayListCaller([](GfxDisplayList&) { ++replays; });
    }

    void TearDown() override
    {
        SetGfxDisplayListCaller(nullptr);
        CleanupShaderSystem();
        // Materials go first, while the shaders and textures they refer to still exist.
        dynamic_array<Object*> objects(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::Material, &objects, true);
        for (Object* object : objects)
            DeleteObject(object);
        // The pointers gathered so far are dead by now and must not be deleted again in the second
        // round.
        objects.clear();
        Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, true);
        for (Object* object : objects)
            DeleteObject(object);
        TextureClasses::UninstallHooks();
        ShaderAssets::UninstallHooks();
        StopObjectRuntime();
        SetGpuProgramFactory(nullptr);
        // The device is a member of the fixture and dies with it, so the global pointer must be
        // dropped here.
        SetGfxDevice(nullptr);
        SetActiveColorSpaceQuery(nullptr);
        GetGlobalShaderKeywords().Reset();
        gGlobalFogMode = 0;
    }

    Shader* NewShader(const std::string& text)
    {
        Shader* shader = static_cast<Shader*>(ProduceObject(ClassID::Shader, 0, kMemBaseObject, kCreateObjectDefault));
        shader->SetTextChecked(EngineString(text.c_str()), false);
        return shader;
    }

    // Each call also makes a new shader, so two materials from this method do not share one even
    // when the text is the same.
    Material* NewMaterial(const std::string& text = kLitShader)
    {
        return Material::CreateMaterial(*NewShader(text), 0);
    }

    // Reads the sheet, not the saved maps, so a colour comes back in the active colour space.
    static Vector4f SheetVector(Material& material, const char* name)
    {
        return material.GetPropertySheet()->GetVector(FastPropertyName(name));
    }

    RecordingCountingDevice device;
    ScopedGraphicsCaps caps{GraphicsCapsPreset::kDesktop};
    // Shared by all tests of the fixture, which is why SetUp sets it back to zero.
    static inline int replays = 0;
};

// Makes linear space active for one scope. The destructor clears the query instead of restoring an
// earlier one, so these scopes do not nest.
struct ScopedLinearColorSpace
{
    ScopedLinearColorSpace() { SetActiveColorSpaceQuery([] { return 1; }); }
    ~ScopedLinearColorSpace() { SetActiveColorSpaceQuery(nullptr); }
};
} // namespace MaterialTesting
