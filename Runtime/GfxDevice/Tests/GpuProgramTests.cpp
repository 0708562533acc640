/*
 * Checks how a sub-program's parameter blocks are chosen, prepared and handed to a device, when a
 * program counts as supported, and how sub-programs are built from text and freed. The SetShaders
 * tests make a device current, fill blocks by hand and read back what the device received. The
 * sub-program tests go through a factory installed by a fixture, with one global steering what it
 * builds and another counting deletions. The current device and the factory are process-wide, so
 * scope objects take them down again when a test ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GpuProgramKinds.h"
#include "Runtime/GfxDevice/GraphicsHelper.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"

namespace
{
// A threadable device that keeps what SetShadersThreadable received and makes parameter blocks
// ready the way a back end does.
class CapturingDevice : public RecordingThreadableGfxDevice
{
public:
    struct Handed
    {
        GpuProgram* program;
        const GpuProgramParameters* params;
        // A copy of the packed bytes, so a test can still compare them after SetShaders has
        // returned.
        std::vector<std::uint8_t> values;
    };

    void SetShadersThreadable(GpuProgram* const* programs, const GpuProgramParameters* const* params,
                              const UInt8* const* paramValues) override
    {
        RecordingThreadableGfxDevice::SetShadersThreadable(programs, params, paramValues);
        // Cleared on each call, so handed describes the latest SetShaders only, one entry per
        // stage.
        handed.clear();
        for (int i = 0; i < kShaderTypeCount; ++i)
        {
            Handed entry{programs[i], params[i], {}};
            // The block supplies the byte count, so a stage that comes with values must come with
            // a block too. A stage without values keeps an empty vector.
            if (paramValues[i] != nullptr)
                entry.values.assign(paramValues[i], paramValues[i] + params[i]->valuesSize);
            handed.push_back(entry);
        }
    }
    // The base call is there for its recording and its result is dropped. Marking the block ready
    // in place is what stops a later SetShaders from asking for the same block again.
    GpuProgramParameters* CreateShaderParameters(ShaderSubProgram* program, int fogMode) override
    {
        RecordingThreadableGfxDevice::CreateShaderParameters(program, fogMode);
        GpuProgramParameters& block = program->GetParams(fogMode);
        block.state = GpuProgramParameters::kStateReady;
        return &block;
    }

    std::vector<Handed> handed;
};

// What a block of n float parameters packs: n slots of (value, 0, 0, 0).
std::vector<std::uint8_t> FloatSlots(int n, float value)
{
    // Sixteen bytes per slot, zeroed first so that only the leading float needs writing. With n =
    // 2 and 7.0f this gives 32 bytes with the value at offsets 0 and 16.
    std::vector<std::uint8_t> bytes(std::size_t(16 * n), 0);
    for (int i = 0; i < n; ++i)
        std::memcpy(bytes.data() + 16 * i, &value, sizeof(value));
    return bytes;
}

// Keeps a device current for the length of a scope. Declare it after the device, so that it is
// destroyed first and the current pointer is cleared while the device still exists.
struct CurrentDevice
{
    explicit CurrentDevice(GfxDevice& device) { SetGfxDevice(&device); }
    ~CurrentDevice()
    {
        SetGfxDevice(nullptr);
    }
};

TEST(GraphicsHelperSetShaders, DeviceThatIsNotThreadableGathersTheValuesItself)
{
    RecordingGfxDevice device;
    CurrentDevice current(device);
    ShaderSubProgram vertex(new GpuProgram(), ChannelBinding(), false);
    vertex.params[0]->AddVectorParam("_Value", 0, 0, 1, -1, nullptr);
    // Index 1 is the vertex stage here; the entries not listed are null, meaning no program for
    // that stage.
    ShaderSubProgram* programs[kShaderTypeCount] = {nullptr, &vertex};
    GraphicsHelper::SetShaders(programs, nullptr);
    // Comparing the whole call list also proves that no CreateShaderParameters call was made,
    // although the block was never marked ready.
    EXPECT_EQ(std::vector<std::string>{"SetShadersMainThread"}, device.CallNames());
}

TEST(GraphicsHelperSetShaders, FogIndexPicksTheBlockOnTheOpenGLFamilyOnly)
{
    struct Row
    {
        GfxDeviceRenderer renderer;
        int fogMode;
        int expectedBlock;
    };
    // On the OpenGL renderers the fog mode is the block index, so mode 2 expects block 2. The two
    // D3D rows expect block 0 whatever the mode, and so does mode -1 on OpenGL, which cannot be
    // used as an index.
    const Row rows[] = {
        {kGfxRendererOpenGL, 2, 2},        {kGfxRendererOpenGLES20, 3, 3}, {kGfxRendererOpenGLES20Desktop, 1, 1},
        {kGfxRendererOpenGLES30, 0, 0},    {kGfxRendererD3D11, 2, 0},      {kGfxRendererD3D9, 3, 0},
        {kGfxRendererOpenGL, -1, 0},
    };
    ShaderPropertySheet sheet;
    sheet.SetFloat(FastPropertyName("_FogValue"), 7.0f);
    for (const Row& row : rows)
    {
        CapturingDevice device;
        CurrentDevice current(device);
        device.SetRendererForTests(row.renderer);
        GfxFogParams fog{};
        fog.mode = row.fogMode;
        device.EnableFog(fog);

        // Passing true gives the four fog modes separate blocks. With shared blocks the loops
        // below would pile all their floats into one layout.
        ShaderSubProgram fragment(new GpuProgram(), ChannelBinding(), true);
        // Block i packs i + 1 floats, so the handed bytes tell which block was packed.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j <= i; ++j)
                fragment.params[i]->AddVectorParam("_FogValue", j, 0, 1, -1, nullptr);
        // Block 1 starts out ready, so the row that picks it must cause no create call, while the
        // other rows must cause exactly one.
        fragment.params[1]->state = GpuProgramParameters::kStateReady;
        ShaderSubProgram* programs[kShaderTypeCount] = {nullptr, nullptr, &fragment};
        // Forgets what the setup recorded, so the count below covers SetShaders alone.
        device.ClearCalls();
        GraphicsHelper::SetShaders(programs, &sheet);

        const int createCalls = row.expectedBlock == 1 ? 0 : 1;
        EXPECT_EQ(createCalls, device.CountCalls("CreateShaderParameters")) << row.renderer << " " << row.fogMode;
        ASSERT_EQ(6u, device.handed.size());
        EXPECT_EQ(fragment.program, device.handed[2].program);
        EXPECT_EQ(fragment.params[row.expectedBlock], device.handed[2].params) << row.renderer << " " << row.fogMode;
        // The size identifies the block: block 2 holds three floats and must arrive as 48 bytes,
        // each slot starting with the 7.0f from the sheet.
        EXPECT_EQ(FloatSlots(row.expectedBlock + 1, 7.0f), device.handed[2].values);
        for (int stage : {0, 1, 3, 4, 5})
        {
            EXPECT_EQ(nullptr, device.handed[stage].program);
            EXPECT_EQ(nullptr, device.handed[stage].params);
        }
        EXPECT_EQ(GpuProgramParameters::kStateReady, fragment.params[row.expectedBlock]->state);
    }
}

TEST(GraphicsHelperSetShaders, EmptyLayoutGetsNoBufferAndSharedBlockIsPreparedOnce)
{
    CapturingDevice device;
    CurrentDevice current(device);
    device.SetRendererForTests(kGfxRendererOpenGL);
    GfxFogParams fog{};
    fog.mode = 3;
    device.EnableFog(fog);
    ShaderSubProgram vertex(new GpuProgram(), ChannelBinding(), false);
    ShaderSubProgram* programs[kShaderTypeCount] = {nullptr, &vertex};
    GraphicsHelper::SetShaders(programs, nullptr);
    // The second call finds the block already marked ready by the first, which is why one create
    // call is expected in total. Fog mode 3 leads to params[0] as well, because the blocks are
    // shared.
    GraphicsHelper::SetShaders(programs, nullptr);
    EXPECT_EQ(1, device.CountCalls("CreateShaderParameters"));
    EXPECT_EQ(vertex.params[0], device.handed[1].params);
    // The capture leaves values empty both for a null pointer and for a layout of zero bytes.
    EXPECT_TRUE(device.handed[1].values.empty());
    EXPECT_TRUE(vertex.HasSharedParams());
}

TEST(GpuProgram, SupportByFailureAndGLSLOnDesktopOpenGL)
{
    RecordingGfxDevice device;
    CurrentDevice current(device);
    // The rows overwrite hasGLSL; the scope puts the capability record back afterwards.
    ScopedGraphicsCaps caps;
    struct Row
    {
        GfxDeviceRenderer renderer;
        int stage;
        bool failed;
        bool hasGLSL;
        bool supported;
    };
    // Stage 6 depends on hasGLSL on desktop OpenGL alone: the same stage passes on OpenGLES20
    // without it, and stage 1 passes on desktop OpenGL without it. A failed program is unsupported
    // even where hasGLSL is true.
    const Row rows[] = {
        {kGfxRendererOpenGL, 6, false, true, true},  {kGfxRendererOpenGL, 6, false, false, false},
        {kGfxRendererOpenGL, 1, false, false, true}, {kGfxRendererOpenGLES20, 6, false, false, true},
        {kGfxRendererD3D11, 2, true, true, false},   {kGfxRendererNull, 1, false, false, true},
    };
    for (const Row& row : rows)
    {
        device.SetRendererForTests(row.renderer);
        caps.caps.gl.hasGLSL = row.hasGLSL;
        GpuProgram program;
        program.stage = row.stage;
        program.failed = row.failed;
        EXPECT_EQ(row.supported, program.IsSupported()) << row.renderer << " " << row.stage;
    }
}

int gDeleted = 0;
// Read by the factory while a sub-program is being constructed, so set it before the constructor
// runs. The fixture does not reset it, and each test that builds from text sets its own value.
bool gPerFog = false;

// The text selects one of three outcomes: a failed program with an error, no program at all, or a
// working program with a layout and a channel binding. It arrives without the "!!GLSL" prefix the
// tests write, hence the comparison with the bare word.
GpuProgram* MakeProgramFromText(const char* source, GfxGpuProgramCreateOutput& output)
{
    const std::string text = source;
    output.perFogModeParamsEnabled = gPerFog;
    if (text == "broken")
    {
        output.CreateErrors().AddShaderError("program did not compile", 3, false);
        GpuProgram* program = new GpuProgram();
        // A failed compile still returns an object, which has to be destroyed later like a working
        // one; "refused" returns nothing to destroy.
        program->failed = true;
        return program;
    }
    if (text == "refused")
        return nullptr;
    // The 48 bytes and the binding to target 1 are marks for the creation test to find again: the
    // size in params[0] and the binding as targetMask 1 << 1 = 2.
    output.CreateParams().valuesSize = 48;
    output.CreateChannelAssigns().Bind(0, 1);
    GpuProgram* program = new GpuProgram();
    program->stage = 1;
    return program;
}

void CountDeletedProgram(GpuProgram* program)
{
    ++gDeleted;
    delete program;
}

// A recording device made current with the text-made GLSL programs above as the factory, the
// deletion count at 0; the factory goes when the fixture does.
class SubProgramTest : public testing::Test
{
protected:
    SubProgramTest()
    {
        creators.create[kGpuProgramGLSL] = &MakeProgramFromText;
        creators.destroy = &CountDeletedProgram;
        SetGpuProgramFactory(&creators);
        gDeleted = 0;
    }
    // The factory holds the address of the creators member, so it is cleared in the destructor
    // body, before the members are destroyed.
    ~SubProgramTest() override { SetGpuProgramFactory(nullptr); }

    RecordingGfxDevice device;
    // Declared after device, so it lets go of the device before the device is destroyed.
    CurrentDevice current{device};
    GpuProgramCreators creators;
};

TEST_F(SubProgramTest, CreationCopiesLayoutBindingAndErrors)
{
    ShaderErrors errors;
    errors.AddShaderError("from the parse", 1, true);
    {
        gPerFog = true;
        ShaderSubProgram separate("!!GLSLgood", errors);
        EXPECT_TRUE(separate.IsSupported());
        for (int i = 0; i < 4; ++i)
            for (int j = i + 1; j < 4; ++j)
                EXPECT_NE(separate.params[i], separate.params[j]);
        // With separate blocks the layout from the factory lands in block 0 and the other blocks
        // stay empty.
        EXPECT_EQ(48, separate.params[0]->valuesSize);
        EXPECT_EQ(0, separate.params[1]->valuesSize);
        EXPECT_EQ(2u, separate.channels.targetMask);
        EXPECT_EQ(1u, errors.GetErrors().size()); // no compiler errors: the list is kept

        gPerFog = false;
        ShaderSubProgram shared("!!GLSLgood", errors);
        for (int i = 1; i < 4; ++i)
            EXPECT_EQ(shared.params[0], shared.params[i]);

        ShaderSubProgram broken("!!GLSLbroken", errors);
        EXPECT_FALSE(broken.IsSupported());
        // The compiler's error replaces the one from the parse instead of joining it, so the count
        // is still 1 but the message has changed.
        ASSERT_EQ(1u, errors.GetErrors().size());
        EXPECT_EQ("program did not compile", errors.GetErrors().begin()->message);

        ShaderSubProgram refused("!!GLSLrefused", errors);
        EXPECT_FALSE(refused.IsSupported());
    }
    // Checked after the inner braces have closed, since the sub-programs free their programs on
    // destruction: separate, shared and broken make three.
    EXPECT_EQ(3, gDeleted); // the refused text had no program to delete
}

TEST_F(SubProgramTest, TheRecordingDeviceFreesTheSubProgramsHandedBackToIt)
{
    gPerFog = true;
    ShaderErrors errors;
    // The device takes ownership of the sub-program, so the test does not delete it.
    device.DestroySubProgram(new ShaderSubProgram("!!GLSLgood", errors));
    device.DestroySubProgram(nullptr);
    // Freeing the sub-program hands its program back too.
    EXPECT_EQ(1, gDeleted);
    // The null call is recorded as well, giving two sub-program calls but a single program
    // deletion.
    EXPECT_EQ(2, device.CountCalls("DestroySubProgram"));
    EXPECT_EQ(1, device.CountCalls("DestroyGpuProgram"));
}
} // namespace
