// Start-up of the device on Mesa and the capability rules with the driver's strings replaced.
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GfxDevice/OpenGL/GLContexts.h"
#include "Runtime/GfxDevice/OpenGL/Tests/GLTestSupport.h"
#include "Runtime/Textures/TextureFormat.h"

#include <cstdlib>

namespace
{
// What a capable desktop driver lists, enough for the start-up check.
const char kGoodExtensions[] =
    "GL_ARB_multitexture GL_ARB_texture_cube_map GL_ARB_texture_env_dot3 GL_ARB_shader_objects "
    "GL_ARB_vertex_shader GL_ARB_fragment_shader GL_ARB_vertex_program GL_ARB_fragment_program "
    "GL_EXT_framebuffer_object GL_ARB_depth_texture";

// Sets a variable, or removes it when value is null, until the end of the scope. The destructor
// leaves it unset and does not bring back an earlier value. The name is held as a pointer and must
// outlive the object.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const char* value) : m_Name(name)
    {
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment() { unsetenv(m_Name); }

private:
    const char* m_Name;
};

class GLCapabilityTest : public GLDeviceTest
{
protected:
    // Null leaves the driver's own string in place, while "" replaces it with an empty one. The
    // strings are read at start-up, so this goes before CreateDevice. Each call sets all four, so
    // nothing carries over from the previous one, but nullExtensions is not touched.
    void UseStrings(const char* version, const char* renderer, const char* vendor, const char* extensions)
    {
        FakeDriverStrings& fake = GetFakeDriverStrings();
        fake.replaceVersion = version != nullptr;
        fake.version = version != nullptr ? version : "";
        fake.replaceRenderer = renderer != nullptr;
        fake.renderer = renderer != nullptr ? renderer : "";
        fake.replaceVendor = vendor != nullptr;
        fake.vendor = vendor != nullptr ? vendor : "";
        fake.replaceExtensions = extensions != nullptr;
        fake.extensions = extensions != nullptr ? extensions : "";
    }
};
} // namespace

// Uses the driver's real strings, so the expectations tie the test to a Mesa that reports OpenGL
// 4.5. The version is asserted first because the rest depends on it.
TEST_F(GLCapabilityTest, HeadlessMesaStartsPrintsItsBlockAndPassesTheCheck)
{
    std::string printed;
    ASSERT_NE(CreateDevice(&printed), nullptr);
    const std::string version = gGraphicsCaps.driverVersionString.c_str();
    ASSERT_EQ(version.compare(0, 3, "4.5"), 0) << version;
    // The version is stored as major * 10 + minor, so 4.5 becomes 45.
    EXPECT_EQ(gGraphicsCaps.gl.glVersion, 45);
    EXPECT_EQ(std::string(gGraphicsCaps.fixedVersionString.c_str()), "OpenGL 4.5 [" + version + "]");
    // Position 0, not just presence: the block has to open the output.
    EXPECT_EQ(printed.find("OpenGL:\n    Version:  OpenGL 4.5 [" + version + "]\n    Renderer: "), 0u) << printed;
    EXPECT_NE(printed.find("    Renderer: " + std::string(gGraphicsCaps.rendererString.c_str()) + "\n"),
              std::string::npos);
    EXPECT_NE(printed.find("    VRAM:     64 MB (via test)\n"), std::string::npos);
    EXPECT_NE(printed.find("    Extensions: GL_"), std::string::npos);
    EXPECT_NE(printed.find("GL: Detected 64 MB VRAM\n"), std::string::npos);
    EXPECT_EQ(CheckGPURequirements(gGraphicsCaps, kGfxRendererOpenGL), "");
    EXPECT_TRUE(gGraphicsCaps.gl.hasGLSL);
    EXPECT_TRUE(gGraphicsCaps.hasRenderToTexture);
    EXPECT_TRUE(gGraphicsCaps.gl.buggyDepthOnlyFBO);
    EXPECT_EQ(gGraphicsCaps.sparseTextureTier, 0); // Debian's Mesa has no sparse textures
    // The probes ran: each asked whether a framebuffer with that texture is complete.
    EXPECT_TRUE(gGraphicsCaps.supportsRenderTextureFormat[kRTFormatRGB565]);
    EXPECT_TRUE(gGraphicsCaps.supportsRenderTextureFormat[kRTFormatARGB4444]);
    EXPECT_TRUE(gGraphicsCaps.supportsRenderTextureFormat[kRTFormatARGB1555]);
    EXPECT_FALSE(gGraphicsCaps.supportsRenderTextureFormat[kRTFormatARGB2101010]);
    EXPECT_EQ(gGraphicsCaps.shaderLevel, 30);

    // Clear and read back.
    const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    m_Device->Clear(kGfxClearColor | kGfxClearDepth, color, 1.0f, 0);
    // The channels are stored as bytes: 0.25 * 255 = 63.75 gives 64, 127.5 gives 128 and 191.25
    // gives 191.
    const std::vector<std::uint8_t> pixels = ReadRGBA(10, 10, 1, 1);
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{64, 128, 191, 255}));
}

// Counters are reset right before the device is made, so the total covers start-up alone. Three is
// one completeness check for each of RGB565, ARGB4444 and ARGB1555; a repeated or additional probe
// changes it.
TEST_F(GLCapabilityTest, TheProbesAskTheDriverOncePerFormat)
{
    ResetGLCallCounts();
    // Captured only to keep the start-up log out of the test's output; the text is dropped.
    testing::internal::CaptureStdout();
    m_Device = static_cast<GLGfxDevice*>(CreateGLGfxDevice());
    testing::internal::GetCapturedStdout();
    ASSERT_NE(m_Device, nullptr);
    EXPECT_EQ(GetGLCallCount(kGL_glCheckFramebufferStatusEXT), 3);
}

// Creating the device succeeds even for a driver that is too old. The refusal comes from
// CheckGPURequirements, as a message that is empty when the GPU is accepted.
TEST_F(GLCapabilityTest, StartUpCheckFollowsTheVersionAndExtensions)
{
    struct Case
    {
        const char* name;
        const char* version;
        const char* vendor;
        const char* renderer;
        const char* extensions;
        const char* message; // "" when accepted
        int glVersion;
    };
    const std::string good = kGoodExtensions;
    // A named string, because the table keeps only its c_str() pointer and the text has to live as
    // long as the loop.
    const std::string withVBO = good + " GL_ARB_vertex_buffer_object";
    // Buffer objects are core from 1.5 on, so only the 1.4 rows depend on the extension. The SiS
    // row claims 2.0 but has to be treated as 1.1, and a version without digits reads as 0.0.
    const Case cases[] = {
        {"1.1 is too old", "1.1.0 Old", "Vendor", "Tiny GPU", kGoodExtensions,
         "OpenGL 1.2 is required. Your GPU (Tiny GPU) only supports OpenGL 1.1", 11},
        {"1.4 without buffers", "1.4 Driver", "Vendor", "GPU14", kGoodExtensions,
         "OpenGL vertex buffer support is required. Your GPU (GPU14) does not support it", 14},
        {"1.4 with buffers", "1.4 Driver", "Vendor", "GPU14", withVBO.c_str(), "", 14},
        {"1.5 needs no extension", "1.5 Driver", "Vendor", "GPU15", kGoodExtensions, "", 15},
        {"no GLSL", "2.1 Driver", "Vendor", "NoGLSL", "GL_ARB_vertex_program GL_ARB_fragment_program",
         "OpenGL GLSL support is required. Your GPU (NoGLSL) does not support it", 21},
        {"SiS 630/730 reports 2.0", "2.0 SiS", "SiS", "SiS 630/730", kGoodExtensions,
         "OpenGL 1.2 is required. Your GPU (SiS 630/730) only supports OpenGL 1.1", 11},
        {"no digits", "Mesa", "Vendor", "Strange", kGoodExtensions,
         "OpenGL 1.2 is required. Your GPU (Strange) only supports OpenGL 0.0", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UseStrings(c.version, c.renderer, c.vendor, c.extensions);
        std::string printed;
        ASSERT_NE(CreateDevice(&printed), nullptr);
        EXPECT_EQ(gGraphicsCaps.gl.glVersion, c.glVersion);
        EXPECT_EQ(std::string(CheckGPURequirements(gGraphicsCaps, kGfxRendererOpenGL).c_str()), c.message);
        // Each row needs its own start-up, since the replaced strings only count when a device is
        // created.
        DestroyDevice();
    }
    // The OpenGL minimums apply by the renderer passed in, so the null renderer gets no message.
    EXPECT_EQ(CheckGPURequirements(gGraphicsCaps, kGfxRendererNull), "");
}

// Goes from a mild Intel case to one that loses render textures, then repeats the second with the
// variable set. The same strings give opposite results there, which shows that the variable
// decides.
TEST_F(GLCapabilityTest, DriverWorkaroundsFollowTheVendorAndTheVariable)
{
    // Intel loses depth render textures whatever its renderer.
    UseStrings(nullptr, "Mesa Intel(R) UHD Graphics 620", "Intel", nullptr);
    std::string printed;
    ASSERT_NE(CreateDevice(&printed), nullptr);
    // Only depth and cubemap targets go; plain render textures stay available.
    EXPECT_FALSE(gGraphicsCaps.supportsRenderTextureFormat[kRTFormatDepth]);
    EXPECT_FALSE(gGraphicsCaps.hasRenderToCubemap);
    EXPECT_TRUE(gGraphicsCaps.hasRenderToTexture);
    EXPECT_NE(printed.find("GL: disabling shadows on Intel 9xx (buggy)\n"), std::string::npos);
    DestroyDevice();

    // This renderer loses render textures altogether, and with them the ARGB32 format and multiple
    // targets.
    UseStrings(nullptr, "Intel 965/963 Graphics", "Intel", nullptr);
    ASSERT_NE(CreateDevice(&printed), nullptr);
    EXPECT_FALSE(gGraphicsCaps.hasRenderToTexture);
    EXPECT_FALSE(gGraphicsCaps.supportsRenderTextureFormat[kRTFormatARGB32]);
    EXPECT_EQ(gGraphicsCaps.maxMRTs, 1);
    DestroyDevice();

    // Off with "yes" in any case: nothing turned off, no VRAM lines, no floor, every flag false.
    for (const char* value : {"yes", "YES", "Yes"})
    {
        SCOPED_TRACE(value);
        // Declared inside the loop so that the variable is gone again before the next spelling is
        // tried, and set before CreateDevice.
        ScopedEnvironment variable(kDisableDriverWorkaroundsVariable, value);
        // 0 MB would normally bring the warning and the floor of 32, so a result that stays 0
        // proves both were skipped.
        FakeVideoMemoryMB() = 0;
        UseStrings(nullptr, "Intel 965/963 Graphics", "Intel", nullptr);
        ASSERT_NE(CreateDevice(&printed), nullptr);
        EXPECT_TRUE(gGraphicsCaps.hasRenderToTexture);
        EXPECT_TRUE(gGraphicsCaps.supportsRenderTextureFormat[kRTFormatDepth]);
        EXPECT_EQ(printed.find("GL: Detected"), std::string::npos);
        EXPECT_EQ(printed.find("suspiciously low"), std::string::npos);
        EXPECT_EQ(gGraphicsCaps.videoMemoryMB, 0.0f);
        EXPECT_FALSE(gGraphicsCaps.gl.buggyDepthOnlyFBO);
        for (bool flag : gGraphicsCaps.gl.otherDriverWorkarounds)
            EXPECT_FALSE(flag);
        EXPECT_NE(printed.find("GL: disabling graphics workarounds\n"), std::string::npos);
        DestroyDevice();
    }
    // Any other value keeps them; 0 MB is suspicious and becomes 32.
    ScopedEnvironment variable(kDisableDriverWorkaroundsVariable, "no");
    FakeVideoMemoryMB() = 0;
    UseStrings(nullptr, "Intel 965/963 Graphics", "Intel", nullptr);
    ASSERT_NE(CreateDevice(&printed), nullptr);
    EXPECT_TRUE(gGraphicsCaps.gl.buggyDepthOnlyFBO);
    EXPECT_FALSE(gGraphicsCaps.hasRenderToTexture);
    const std::size_t detected = printed.find("GL: Detected 0 MB VRAM\n");
    const std::size_t low =
        printed.find("GL: VRAM amount suspiciously low (less than 32MB for fragment program card)\n");
    // Both must be found before they are compared: npos is the largest value, so a missing second
    // line would pass the order check.
    ASSERT_NE(detected, std::string::npos);
    ASSERT_NE(low, std::string::npos);
    // The detected amount is logged before it is raised, so the log shows the 0 and the record the
    // 32.
    EXPECT_LT(detected, low);
    EXPECT_EQ(gGraphicsCaps.videoMemoryMB, 32.0f);
}

// Vendor and renderer pick the rule. The two ATI devices share version and vendor, yet only the
// FireGL loses render textures completely.
TEST_F(GLCapabilityTest, OtherVendorRules)
{
    UseStrings("2.0.5000 Driver", "ATI Radeon HD 4800", "ATI Technologies Inc.", nullptr);
    std::string printed;
    ASSERT_NE(CreateDevice(&printed), nullptr);
    EXPECT_FALSE(gGraphicsCaps.hasHalfFloatVertex);
    EXPECT_FALSE(gGraphicsCaps.hasRenderToCubemap);
    EXPECT_FALSE(gGraphicsCaps.hasAutoMipMapGeneration);
    EXPECT_TRUE(gGraphicsCaps.hasRenderToTexture);
    DestroyDevice();

    UseStrings("2.0.5000 Driver", "ATI FireGL V3100", "ATI Technologies Inc.", nullptr);
    ASSERT_NE(CreateDevice(&printed), nullptr);
    EXPECT_FALSE(gGraphicsCaps.hasRenderToTexture);
    EXPECT_NE(printed.find("GL: disabling render textures due to FireGL driver bugs\n"), std::string::npos);
    DestroyDevice();

    // The version stays the driver's own, while the list is cut down to a single extension.
    UseStrings(nullptr, "S3 Chrome", "S3 Graphics", "GL_ARB_vertex_program");
    ASSERT_NE(CreateDevice(&printed), nullptr);
    EXPECT_FALSE(gGraphicsCaps.has3DTexture);
}

// Covers a null extension string first, then empty and oversized ones. The fake is reset in
// between because UseStrings would leave nullExtensions set.
TEST_F(GLCapabilityTest, BadDriverStringsGiveDefaultsAndCutLines)
{
    // No extension string at all.
    GetFakeDriverStrings().nullExtensions = true;
    std::string printed;
    ASSERT_NE(CreateDevice(&printed), nullptr);
    EXPECT_FALSE(gGraphicsCaps.gl.hasGLSL);
    EXPECT_FALSE(gGraphicsCaps.hasRenderToTexture);
    EXPECT_FALSE(QueryGLExtension("GL_ARB_multitexture"));
    // The line is still printed, with nothing after the label.
    EXPECT_NE(printed.find("    Extensions: \n"), std::string::npos);
    DestroyDevice();

    // A renderer longer than the line buffer: the line is cut, the record keeps it whole.
    GetFakeDriverStrings() = FakeDriverStrings();
    const std::string longName(20000, 'R');
    UseStrings("", longName.c_str(), "", nullptr);
    ASSERT_NE(CreateDevice(&printed), nullptr);
    EXPECT_EQ(gGraphicsCaps.gl.glVersion, 0);
    // An empty version parses as 0.0, and the brackets that quote the driver's string stay empty.
    EXPECT_EQ(std::string(gGraphicsCaps.fixedVersionString.c_str()), "OpenGL 0.0 []");
    EXPECT_EQ(gGraphicsCaps.rendererString.size(), longName.size());
    const std::size_t line = printed.find("    Renderer: ");
    ASSERT_NE(line, std::string::npos);
    const std::size_t lineEnd = printed.find("    Vendor:", line);
    // Measured up to the next label. The cut line is one shorter than the buffer, which leaves a
    // byte for the terminating zero.
    EXPECT_EQ(lineEnd - line, std::size_t(kGLLogLineBytes - 1));
    const EngineString message = CheckGPURequirements(gGraphicsCaps, kGfxRendererOpenGL);
    // Compares 45 characters: 34 of fixed text and the first 11 of the long name.
    EXPECT_EQ(std::string(message.c_str()).compare(0, 45, "OpenGL 1.2 is required. Your GPU (RRRRRRRRRRR"), 0);
}

// An extension counts only as a whole word. In the first list the name is just the start of a
// longer one; in the second the search has to go on past that and find the real entry, which ends
// the string without a space.
TEST(GLExtensionWords, PrefixesDoNotMatch)
{
    EXPECT_FALSE(IsWordInExtensionList("GL_EXT_texture3D GL_ARB_x", "GL_EXT_texture"));
    EXPECT_TRUE(IsWordInExtensionList("GL_EXT_texture3D GL_EXT_texture", "GL_EXT_texture"));
}
