// The OpenGL ES device's support services on Mesa's ES 3 context: fixed-function programs, the
// uniform-buffer store (uploads counted through the table), driver information and unit records.
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESDeviceSupport.h"
#include "Runtime/GfxDevice/OpenGLES/Tests/GLESTestSupport.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

namespace
{
// The counters are shared by both wrappers and restart at zero in SetUp. The two pointers keep the
// addresses the table held before, so each wrapper can count a call and still pass it on to the
// driver.
int gBufferDataCalls = 0, gBindBufferBaseCalls = 0;
void* gDriverBufferData = nullptr;
void* gDriverBindBufferBase = nullptr;
void CountingBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage)
{
    ++gBufferDataCalls;
    reinterpret_cast<decltype(&::glBufferData)>(gDriverBufferData)(target, size, data, usage);
}
void CountingBindBufferBase(GLenum target, GLuint index, GLuint buffer)
{
    ++gBindBufferBaseCalls;
    reinterpret_cast<decltype(&::glBindBufferBase)>(gDriverBindBufferBase)(target, index, buffer);
}

class GLESDeviceSupportTest : public ::testing::Test
{
protected:
    // The order matters. Making the context current also loads the entry point table on the first
    // call, so the table can be read only after it. The driver addresses are saved before the
    // wrappers replace them; saved afterwards, each wrapper would hold its own address and call
    // itself without end.
    void SetUp() override
    {
        ASSERT_TRUE(MakeTestGLESContextCurrent());
        gGraphicsCapsGLES = GraphicsCapsGLES();
        InvalidateCurrentProgramGLES();
        gDriverBufferData = gGLESEntryPoints[kGLES_glBufferData];
        gDriverBindBufferBase = gGLESEntryPoints[kGLES_glBindBufferBase];
        gGLESEntryPoints[kGLES_glBufferData] = reinterpret_cast<void*>(&CountingBufferData);
        gGLESEntryPoints[kGLES_glBindBufferBase] = reinterpret_cast<void*>(&CountingBindBufferBase);
        gBufferDataCalls = gBindBufferBaseCalls = 0;
    }
    // Puts the driver addresses back, because the table outlives the fixture. A wrapper left in it
    // would be saved as the driver's function by the next SetUp and then recurse.
    void TearDown() override
    {
        gGLESEntryPoints[kGLES_glBufferData] = gDriverBufferData;
        gGLESEntryPoints[kGLES_glBindBufferBase] = gDriverBindBufferBase;
        gGraphicsCapsGLES = GraphicsCapsGLES();
    }
};

// A failed compile is recorded as a test failure but does not stop the test, and the shader name
// is returned either way. The caller owns it and deletes it.
unsigned CompiledShader(GLenum kind, const std::string& text)
{
    const unsigned shader = GLES_CALL(glCreateShader)(kind);
    EXPECT_TRUE(CompileShaderGLES(shader, kind == GL_VERTEX_SHADER ? kGLESVertexShader : kGLESFragmentShader, text));
    return shader;
}

// Extension entry points come from EGL's lookup, as the device finds them.
void* LookupThroughEGL(const char* name)
{
    // Both statics are set on the first call only. The library handle is never closed, so the
    // addresses handed out stay valid, and a missing library or symbol makes every lookup return
    // null.
    static void* library = ::dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
    static auto lookup = library != nullptr ? reinterpret_cast<decltype(&::eglGetProcAddress)>(::dlsym(library, "eglGetProcAddress")) : nullptr;
    return lookup != nullptr ? reinterpret_cast<void*>(lookup(name)) : nullptr;
}
} // namespace

TEST_F(GLESDeviceSupportTest, UniformBuffersAreKeyedByNameAndSizeAndUploadOnlyChanges)
{
    UniformBufferStoreGLES store;
    // Asking twice for the pair 7 and 64 leaves one buffer. The same name with size 128 is a
    // different key and adds a second one.
    store.Ensure(7, 64);
    store.Ensure(7, 64);
    EXPECT_EQ(store.Count(), 1);
    store.Ensure(7, 128);
    EXPECT_EQ(store.Count(), 2);
    // No buffer named 7 has 32 bytes, so the search gives -1. The matching search that follows
    // also hands binding point 3 to buffer 0, which is what lets Commit bind it.
    EXPECT_EQ(store.Find(7, -1, 32), -1);
    const int index = store.Find(7, 3, 64);
    ASSERT_EQ(index, 0);
    size_t recorded = 0;
    // The store records its driver memory under a made-up address: the buffer name with 0xB0000000
    // set, so name 1 would be 0xB0000001. The key is computed while the buffer exists and used
    // again after Clear to show that the record has gone.
    const void* key = reinterpret_cast<void*>(std::uintptr_t(store.BufferName(0)) | 0xB0000000u);
    EXPECT_TRUE(FindExternalAllocation(key, &recorded));
    EXPECT_EQ(recorded, 64u);

    // Only the upload counter restarts here. The bind counter still runs from SetUp, so the 1
    // expected after Commit also shows that neither Ensure nor Find bound anything.
    gBufferDataCalls = 0;
    store.Commit(); // both new buffers are dirty; only the first has a binding point
    EXPECT_EQ(gBufferDataCalls, 2);
    EXPECT_EQ(gBindBufferBaseCalls, 1);

    const float zeros[4] = {};
    store.SetData(index, 16, zeros, 16); // the same bytes: stays clean
    EXPECT_FALSE(store.IsDirty(index));
    store.Commit();
    EXPECT_EQ(gBufferDataCalls, 2);
    EXPECT_EQ(gBindBufferBaseCalls, 2); // still bound for the draw

    const float one = 1.0f;
    // Offset 60 plus 4 bytes ends exactly at 64, the last position that fits. Offset 62 would end
    // at 66, and -4 starts before the buffer.
    store.SetData(index, 60, &one, 4);
    EXPECT_TRUE(store.IsDirty(index));
    store.SetData(index, 62, &one, 4); // past the end: refused
    store.SetData(index, -4, &one, 4);
    // Dropping the bindings leaves the dirty data pending. Commit therefore uploads buffer 0,
    // taking the uploads from 2 to 3, while the bind count stays at 2.
    store.ResetBindings();
    store.Commit();
    EXPECT_EQ(gBufferDataCalls, 3);
    EXPECT_EQ(gBindBufferBaseCalls, 2);

    store.Clear();
    EXPECT_EQ(store.Count(), 0);
    EXPECT_FALSE(FindExternalAllocation(key, &recorded));
}

// The driver text is what follows the version word, so "OpenGL ES 3.2 Mesa 22.3.6" gives "Mesa
// 22.3.6". Nothing after the version, or a third word such as "v3" or "x" that is not a number,
// gives "n/a", as does an empty string.
TEST(GLESDriverVersionTest, DriverVersionFollowsTheThirdWord)
{
    const struct
    {
        const char* version;
        const char* driver;
    } cases[] = {
        {"OpenGL ES 3.2 Mesa 22.3.6", "Mesa 22.3.6"},
        {"OpenGL ES 2.0 build 1.9", "build 1.9"},
        {"OpenGL ES 3.0", "n/a"},
        {"OpenGL ES-CM 1.1 x", "x"},
        {"OpenGL ES v3 driver", "n/a"},
        {"WebGL 1.0 x y", "n/a"},
        {"", "n/a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseGLESDriverVersion(c.version), c.driver) << c.version;
}

TEST_F(GLESDeviceSupportTest, DriverInformationFillsStringsLimitsAndFlags)
{
    GraphicsCaps caps;
    testing::internal::CaptureStdout();
    ReadDriverInfoGLES(caps, 0, &LookupThroughEGL);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(caps.rendererString.empty());
    EXPECT_EQ(std::string(caps.driverVersionString.c_str()), caps.fixedVersionString.c_str());
    EXPECT_EQ(std::string(caps.driverLibraryString.c_str()), ParseGLESDriverVersion(caps.driverVersionString.c_str()));
    EXPECT_GE(gGraphicsCapsGLES.maxVertexAttribs, 16);
    EXPECT_GE(gGraphicsCapsGLES.maxVaryingVectors, 8);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // renderer line is printed first.
    EXPECT_EQ(printed.rfind(std::string("Renderer: ") + caps.rendererString.c_str() + "\n", 0), 0u);
    EXPECT_NE(printed.find("GL_KHR_debug"), std::string::npos);
    EXPECT_TRUE(gGLESDriverFlags.hasDebugOutput);
    EXPECT_FALSE(gGLESDriverFlags.hasAlphaTestQCOM);
    // Without a way to find the entry points, listed extensions do not count.
    testing::internal::CaptureStdout();
    // The same caps are filled a second time. The flag going from true to false shows that each
    // read works the flags out afresh instead of adding to earlier ones.
    ReadDriverInfoGLES(caps, 0, nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(gGLESDriverFlags.hasDebugOutput);
}

// Follows the whole chain: state to key, key to the two shader texts, texts to shaders, and
// shaders to a linked program. The key alone drives both generators, which keeps their varyings in
// agreement.
TEST_F(GLESDeviceSupportTest, FixedFunctionProgramsLinkWithSamplersOnTheirUnits)
{
    FixedFunctionStateGLES state;
    state.unitCount = 2;
    // Texture times previous, scale 1.
    state.units[0].colorCombiner = state.units[0].alphaCombiner = 0x01010100u;
    state.units[1].colorCombiner = state.units[1].alphaCombiner = 0x01010100u;
    SetDrawPrimitiveGLES(state, 5);
    FixedFunctionKeyGLES key;
    BuildFixedFunctionKeyGLES(state, nullptr, key);
    const unsigned vs = CompiledShader(GL_VERTEX_SHADER, GenerateFixedFunctionVertexGLSL(key, 100, false));
    const unsigned fs = CompiledShader(GL_FRAGMENT_SHADER, GenerateFixedFunctionFragmentGLSL(key, 100));
    FixedFunctionProgramGLES* program = CreateFixedFunctionProgramGLES(vs, fs);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(GLES_CALL(glGetAttribLocation)(program->program, "_glesMultiTexCoord1"), 4);
    GLint unit = -1;
    // A sampler uniform starts at 0 after linking. Reading 1 for the second sampler proves that
    // creating the program assigned the units; otherwise both samplers would read texture unit 0.
    GLES_CALL(glGetUniformiv)(program->program, GLES_CALL(glGetUniformLocation)(program->program, "u_sampler1"), &unit);
    EXPECT_EQ(unit, 1);
    EXPECT_GE(program->cache.SlotCount(), 2);
    UniformBufferStoreGLES store;
    ApplyFixedFunctionProgramGLES(*program, &store);
    GLint current = 0;
    GLES_CALL(glGetIntegerv)(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), program->program);
    // The vertex shader is linked again below, so destroying the program must leave its shaders
    // usable. They are deleted at the end of the test.
    DestroyFixedFunctionProgramGLES(program);

    // A vertex output the fragment reads with another type fails the link.
    const unsigned badFs = CompiledShader(GL_FRAGMENT_SHADER, "precision mediump float;\nvarying vec2 v_color;\n"
                                                              "void main() { gl_FragColor = vec4(v_color, 0.0, 1.0); }\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(CreateFixedFunctionProgramGLES(vs, badFs), nullptr);
    testing::internal::GetCapturedStdout();
    for (unsigned shader : {vs, fs, badFs})
        GLES_CALL(glDeleteShader)(shader);
}

TEST(GLESTextureUnitRecordTest, StartValuesAndGenerationNeeds)
{
    TextureUnitRecordGLES record;
    InitTextureUnitRecordGLES(record);
    EXPECT_EQ(record.matrix[0], 1.0f);
    EXPECT_EQ(record.matrix[1], 0.0f);
    EXPECT_EQ(record.values[3], -1.0f);
    EXPECT_EQ(record.bias, 1000000.0f);
    EXPECT_EQ(record.handles[2], -1);
    EXPECT_EQ(record.texGenMode, -1);
    EXPECT_EQ(record.identity, 1);
    // One record goes through all the modes, so each call must also clear what the previous mode
    // needed: going from 3 to 4 turns the position off and the normal on.
    const struct
    {
        int mode;
        bool position, normal;
    } cases[] = {{0, false, false}, {1, false, true}, {2, true, false}, {3, true, false}, {4, false, true}, {5, false, true}};
    for (const auto& c : cases)
    {
        SetTexGenModeGLES(record, c.mode);
        EXPECT_EQ(bool(record.needsPosition), c.position) << c.mode;
        EXPECT_EQ(bool(record.needsNormal), c.normal) << c.mode;
    }

    // Every cell starts non-null, so the loop can tell cleared cells from untouched ones. Only the
    // first two and the last five become null; cell 2, for instance, keeps its pointer.
    void* table[kGLESExtensionProcCount];
    for (void*& cell : table)
        cell = &record;
    ClearExtensionProcTableGLES(table);
    for (int i = 0; i < kGLESExtensionProcCount; ++i)
        EXPECT_EQ(table[i] == nullptr, i < 2 || i >= kGLESExtensionProcCount - 5) << i;
}
