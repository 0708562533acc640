// Runtime shaders dumped per device preset: what a text becomes on the null device, desktop
// OpenGL with and without fixed function and without blend subtract, OpenGL ES 2.0 and 3.0 and
// Direct3D 11 at feature levels 9.3 and 10.0. Set MORVO_WRITE_DEFINITION_DUMPS=1 to rewrite the
// expected files after a deliberate change (and read the difference).
#include "Runtime/Shaders/Assets/Tests/ShaderAssetsTestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "Runtime/Shaders/Assets/ShaderDefinitionDump.h"
#include "Runtime/Shaders/ShaderTags.h"

using ShaderAssetTesting::ShaderAssetsTest;

namespace
{
// A file that cannot be opened reads as an empty string, so a missing dump shows up as a mismatch
// and not as a separate error.
std::string ReadDataFile(const std::string& name)
{
    std::ifstream file(std::string(MORVO_SHADER_ASSETS_TEST_DATA) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The name is also part of the dump's file name ("gles20" reads presets.gles20.dump), so renaming
// a preset means renaming its file.
struct DevicePreset
{
    const char* name;
    GfxDeviceRenderer renderer;
    bool fixedFunction;
    bool blendSubtract;
    int d3d11FeatureLevel;
    bool nativeShadowMaps;
};

// The no-blend-subtract preset also turns native shadow maps off, so its dump can differ from
// plain "opengl" for either reason. Feature levels are small indices: 2 for 9.3 and 3 for 10.0.
const DevicePreset kPresets[] = {
    {"null", kGfxRendererNull, true, true, 5, false},
    {"opengl", kGfxRendererOpenGL, true, true, 5, true},
    {"opengl-no-fixed-function", kGfxRendererOpenGL, false, true, 5, true},
    {"opengl-no-blend-subtract", kGfxRendererOpenGL, true, false, 5, false},
    {"gles20", kGfxRendererOpenGLES20, false, true, 5, false},
    {"gles30", kGfxRendererOpenGLES30, false, true, 5, true},
    {"d3d11-9.3", kGfxRendererD3D11, false, true, 2, false},
    {"d3d11-10.0", kGfxRendererD3D11, false, true, 3, true},
};
} // namespace

TEST_F(ShaderAssetsTest, DefinitionDumpsPerDevicePreset)
{
    const std::string text = ReadDataFile("presets.shader");
    ASSERT_FALSE(text.empty());
    // Only the variable's presence counts; setting it to 0 also rewrites the files.
    const bool write = std::getenv("MORVO_WRITE_DEFINITION_DUMPS") != nullptr;
    for (const DevicePreset& preset : kPresets)
    {
        SCOPED_TRACE(preset.name);
        // Device and caps are shared by all rounds, so every field that varies between presets has
        // to be set again each time.
        device.SetRendererForTests(preset.renderer);
        caps.caps.hasFixedFunction = preset.fixedFunction;
        caps.caps.hasBlendSub = preset.blendSubtract;
        caps.caps.d3d11.d3d11FeatureLevel = preset.d3d11FeatureLevel;
        caps.caps.hasNativeShadowMaps = preset.nativeShadowMaps;
        caps.caps.hasGrabPass = caps.caps.hasRenderToTexture = true;
        caps.caps.npotRenderTextures = 1;
        std::string console;
        std::unique_ptr<ShaderDefinition> definition(Convert(text, &console));
        if (definition != nullptr)
            definition->ChooseActiveSubShader();
        // The console text is part of the dump, so a changed warning fails the test even when the
        // definition is the same.
        const std::string dump = DumpShaderDefinition(definition.get()) + "console:\n" + console;
        const std::string file = std::string("presets.") + preset.name + ".dump";
        if (write)
            std::ofstream(std::string(MORVO_SHADER_ASSETS_TEST_DATA) + "/" + file, std::ios::binary) << dump;
        // When rewriting, the temporary stream has already closed at the end of its statement, so
        // this reads back the finished file.
        EXPECT_EQ(dump, ReadDataFile(file));
    }
}
