/*
 * Tests how a window gets its pixel format and GL context, with a fake window system answering in
 * place of the driver. The fixture installs the fake, clears the process-wide registry and
 * records, and opens a real SDL window; a test then changes the fake's answers, calls the set-up
 * and reads back what the fake recorded. Since a window's format is set once, a test that wants it
 * done again first resets the registry or forgets the window. The entry-point table is checked
 * with a resolver that numbers its answers, and the anti-aliasing budget without the fixture.
 */
#include "Platform/Linux/SystemWindows.h"
#include "Platform/Windows/CommandLine.h"
#include "Platform/Windows/Screen/GLContext.h"
#include "Platform/Windows/Screen/GLEntryPoints.h"
#include "Platform/Windows/Screen/Tests/ScreenTestSupport.h"
#include "Runtime/GfxDevice/AntiAliasingBudget.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/QualitySettings.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Formats 1.. with the given sample counts; every call is recorded.
class FakeWindowSystem final : public GLWindowSystem
{
public:
    // Entry i describes format i + 1, so the defaults give format 1 no samples and formats 3 and 4
    // four samples each, a tie that the test of the closest count depends on.
    std::vector<int> formatSamples{0, 2, 4, 4, 8};
    bool extendedWorks = true;
    int classicFormat = 3;
    bool setWorks = true;
    bool createWorks = true;
    bool makeCurrentWorks = true;
    int currentSamples = 4;

    int chooseCalls = 0;
    int classicCalls = 0;
    int setCalls = 0;
    std::vector<int> attributes;
    GLPixelFormatDescriptor classicDescriptor;
    int setFormat = 0;
    std::vector<int> swapIntervals;
    std::vector<SystemGLContext> created;
    std::vector<std::pair<SDL_Window*, SystemGLContext>> madeCurrent;
    int nextContext = 0x100;

    // Copies kPixelFormatAttributeCount entries whatever the list contains, so the caller's array
    // must be that long. At most maxFormats formats are written, numbered from 1 in the order of
    // formatSamples. On failure count and formats stay untouched.
    bool ChooseFormats(const int* list, int maxFormats, int* formats, unsigned* count) override
    {
        ++chooseCalls;
        attributes.assign(list, list + kPixelFormatAttributeCount);
        if (!extendedWorks)
            return false;
        unsigned n = 0;
        for (std::size_t i = 0; i < formatSamples.size() && static_cast<int>(n) < maxFormats; ++i)
            formats[n++] = static_cast<int>(i) + 1;
        *count = n;
        return true;
    }
    int GetFormatSamples(int format) override { return formatSamples[static_cast<std::size_t>(format) - 1]; }
    int ChooseClassicFormat(SDL_Window*, const GLPixelFormatDescriptor& descriptor) override
    {
        ++classicCalls;
        classicDescriptor = descriptor;
        return classicFormat;
    }
    bool SetFormat(SDL_Window*, int format, const GLPixelFormatDescriptor&) override
    {
        ++setCalls;
        setFormat = format;
        return setWorks;
    }
    SystemGLContext CreateContext(SDL_Window*, SystemGLContext) override
    {
        if (!createWorks)
            return nullptr;
        created.push_back(reinterpret_cast<SystemGLContext>(static_cast<std::uintptr_t>(nextContext++)));
        return created.back();
    }
    bool MakeCurrent(SDL_Window* window, SystemGLContext context) override
    {
        madeCurrent.emplace_back(window, context);
        return makeCurrentWorks;
    }
    bool SetSwapInterval(int interval) override
    {
        swapIntervals.push_back(interval);
        return true;
    }
    int GetCurrentSamples() override { return currentSamples; }
    const char* LastErrorText() override { return "EGL_BAD_MATCH"; }
};

class GLContextTest : public ScreenSetupTest
{
protected:
    // The registry, the records and the caps are shared by the whole process, so a test starts
    // from known ones. Multisampling is on with 1024 MB so that the memory limit does not lower
    // the sample counts asked for, unless a test sets less.
    void SetUp() override
    {
        ScreenSetupTest::SetUp();
        SetGLWindowSystem(&system);
        ResetPixelFormatRegistry();
        GetGLBackEndRecords() = GLBackEndRecords();
        m_SavedCaps = gGraphicsCaps;
        gGraphicsCaps.hasMultiSample = true;
        gGraphicsCaps.videoMemoryMB = 1024.0f;
        ASSERT_TRUE(SystemStartVideo());
        window = SystemCreateWindow("gl", SystemRect{0, 0, 320, 240}, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override
    {
        SystemDestroyWindow(window);
        gGraphicsCaps = m_SavedCaps;
        GetGLBackEndRecords() = GLBackEndRecords();
        ResetPixelFormatRegistry();
        // The fake is a member of the fixture, so the global pointer to it has to go before the
        // fixture does.
        SetGLWindowSystem(nullptr);
        ScreenSetupTest::TearDown();
    }

    FakeWindowSystem system;
    SDL_Window* window = nullptr;
    GraphicsCaps m_SavedCaps;
};

// The list holds name and value pairs, so the search steps by two and cannot mistake a value for a
// name. In the list expected by the next test the stereo pair sits at 18 and 19. A list without
// the pair gives -1.
int StereoPair(const std::vector<int>& attributes)
{
    for (std::size_t i = 0; i + 1 < attributes.size(); i += 2)
        if (attributes[i] == 0x2012)
            return attributes[i + 1];
    return -1;
}
} // namespace

// Four samples are wanted and the formats have 0, 2, 4, 4 and 8, at distances 4, 2, 0, 0 and 4.
// The first zero distance is the third entry, which is format 3.
TEST_F(GLContextTest, ExtendedChoiceTakesTheFirstClosestSampleCountAndASecondSetupTouchesNothing)
{
    int chosen = -1;
    ASSERT_TRUE(SetupPixelFormat(1024, 768, window, true, false, 4, chosen));
    EXPECT_EQ(chosen, 4);
    EXPECT_EQ(system.setFormat, 3) << "formats 3 and 4 both have 4 samples; the earlier wins";
    EXPECT_EQ(system.classicCalls, 0);
    ASSERT_EQ(system.attributes.size(), static_cast<std::size_t>(kPixelFormatAttributeCount));
    const std::vector<int> expected{0x2001, 1, 0x2003, 0x2027, 0x2011, 1,  0x2015, 8, 0x2017, 8, 0x2019, 8,
                                    0x201B, 8, 0x2022, 24,     0x2023, 8,  0x2012, 0, 0,      0};
    EXPECT_EQ(std::vector<int>(system.attributes.begin(), system.attributes.begin() + 22), expected);

    chosen = -1;
    EXPECT_TRUE(SetupPixelFormat(1024, 768, window, true, false, 4, chosen));
    EXPECT_EQ(chosen, -1) << "the second call returns at once";
    EXPECT_EQ(system.chooseCalls, 1);
    EXPECT_EQ(system.setCalls, 1);

    // A forgotten window (destroyed; a new one may get its address) is set up again.
    ForgetGLWindow(window);
    EXPECT_FALSE(IsPixelFormatSet(window));
    ASSERT_TRUE(SetupPixelFormat(1024, 768, window, true, false, 4, chosen));
    EXPECT_EQ(system.setCalls, 2);
}

// For 1920 x 1080 at 32 MB the budget cuts 8 samples to 0, as the table in the last test shows,
// yet the format is still chosen for one. Against 4, 1 and 0 the distances from 1 are 3, 0 and 1,
// so format 2 wins; a wish for 0 would have taken format 3.
TEST_F(GLContextTest, MultisamplingTheMemoryForbidsStillWantsOneSample)
{
    gGraphicsCaps.videoMemoryMB = 32.0f;
    system.formatSamples = {4, 1, 0};
    int chosen = -1;
    ASSERT_TRUE(SetupPixelFormat(1920, 1080, window, true, false, 8, chosen));
    EXPECT_EQ(system.setFormat, 2);
    EXPECT_EQ(chosen, 1);
}

TEST_F(GLContextTest, ClassicChoiceLeavesTheSampleCountAtZero)
{
    struct Case
    {
        const char* name;
        bool classicOnly;
        bool extendedWorks;
        bool hasExtension;
    };
    const Case cases[] = {
        {"classic only", true, true, true},
        {"query fails", false, false, true},
        {"no extension", false, true, false},
    };
    // Three ways into the classic path: asked for directly, after the extended query failed, and
    // without the extension. The 8 requested samples are dropped in each, and the -1 put in chosen
    // shows that 0 is really written. The registry reset matters because the same window serves
    // the three cases.
    for (const Case& c : cases)
    {
        ResetPixelFormatRegistry();
        system.extendedWorks = c.extendedWorks;
        GetGLBackEndRecords().hasPixelFormatExtension = c.hasExtension;
        system.classicCalls = 0;
        int chosen = -1;
        ASSERT_TRUE(SetupPixelFormat(640, 480, window, false, c.classicOnly, 8, chosen)) << c.name;
        EXPECT_EQ(chosen, 0) << c.name;
        EXPECT_EQ(system.classicCalls, 1) << c.name;
        EXPECT_EQ(system.classicDescriptor.size, 40) << c.name;
        EXPECT_EQ(system.classicDescriptor.version, 1) << c.name;
        EXPECT_EQ(system.classicDescriptor.flags, 0x24u) << c.name;
        EXPECT_EQ(system.classicDescriptor.colorBits, 32) << c.name;
        EXPECT_EQ(system.classicDescriptor.depthBits, 24) << c.name;
        EXPECT_EQ(system.classicDescriptor.stencilBits, 8) << c.name;
    }
}

TEST_F(GLContextTest, StereoIsAskedForInBothPaths)
{
    const char* const arguments[] = {"player", "-enable-stereoscopic3d"};
    SetupCommandLine(2, arguments);
    int chosen = 0;
    ASSERT_TRUE(SetupPixelFormat(640, 480, window, true, false, 0, chosen));
    EXPECT_EQ(StereoPair(system.attributes), 1);
    ResetPixelFormatRegistry();
    ASSERT_TRUE(SetupPixelFormat(640, 480, window, true, true, 0, chosen));
    EXPECT_EQ(system.classicDescriptor.flags, 0x27u);

    // The player settings ask for it too, without the switch.
    const char* const plain[] = {"player"};
    // Replacing the command line takes the switch away again. The bit is first seen clear with
    // neither source asking, so that the later set bit can come from the player settings alone.
    SetupCommandLine(1, plain);
    ResetPixelFormatRegistry();
    ASSERT_TRUE(SetupPixelFormat(640, 480, window, true, true, 0, chosen));
    EXPECT_EQ(system.classicDescriptor.flags & kPixelFormatStereo, 0u);
    MakePlayerSettings()->m_Stereoscopic3D = true;
    ResetPixelFormatRegistry();
    ASSERT_TRUE(SetupPixelFormat(640, 480, window, true, true, 0, chosen));
    EXPECT_EQ(system.classicDescriptor.flags & kPixelFormatStereo, kPixelFormatStereo);
}

TEST_F(GLContextTest, FailuresAddThePlayerErrorTexts)
{
    struct Case
    {
        const char* name;
        void (*arrange)(FakeWindowSystem&);
        std::vector<std::string> lines;
    };
    char hex[32];
    // The error texts name the window by its SDL id in hexadecimal without a prefix, so an id of
    // 10 would read a.
    std::snprintf(hex, sizeof(hex), "%x", SDL_GetWindowID(window));
    const std::string id = hex;
    const Case cases[] = {
        {"no format", [](FakeWindowSystem& s) { s.extendedWorks = false; s.classicFormat = 0; },
         {"GL: failed to choose pixel format for dc " + id,
          "GLContext: failed to setup pixel format for window " + id + ": EGL_BAD_MATCH"}},
        {"format refused", [](FakeWindowSystem& s) { s.setWorks = false; },
         {"GL: failed to set pixel format 1 for dc " + id}},
        {"no context", [](FakeWindowSystem& s) { s.createWorks = false; },
         {"GLContext: failed to create context for " + id + ": EGL_BAD_MATCH"}},
        {"not current", [](FakeWindowSystem& s) { s.makeCurrentWorks = false; },
         {"GLContext: failed to activate context 100: EGL_BAD_MATCH"}},
    };
    // A case makes one step fail while those before it succeed, so the text belongs to that step.
    // With 0 samples asked for, the nearest format is the first, which is why the refused format
    // is reported as 1.
    for (const Case& c : cases)
    {
        // Assigning a fresh fake also sets nextContext back to 0x100, which the text of the last
        // case relies on. The object itself stays the same, so the installed pointer remains good.
        system = FakeWindowSystem();
        c.arrange(system);
        ResetPixelFormatRegistry();
        // The text collects lines, so it is emptied here to keep an earlier case's line from
        // satisfying this one.
        ClearPlayerErrorText();
        int samples = 0;
        EXPECT_EQ(CreateGLContextForWindow(window, 640, 480, 0, samples), nullptr) << c.name;
        const std::string text = GetPlayerErrorText().c_str();
        for (const std::string& line : c.lines)
            EXPECT_NE(text.find(line), std::string::npos) << c.name << ": " << text;
    }

    system = FakeWindowSystem();
    system.createWorks = false;
    ClearPlayerErrorText();
    EXPECT_FALSE(CreateMasterGLContext());
    EXPECT_NE(std::string(GetPlayerErrorText().c_str()).find("GLContext: failed to create offsceen context: EGL_BAD_MATCH"),
              std::string::npos);
}

TEST_F(GLContextTest, WindowContextSharesWithTheMasterFollowsVSyncAndBecomesCurrent)
{
    QualitySettings* quality = MakeQualitySettings();
    quality->SetVSyncCount(2);
    ASSERT_TRUE(CreateMasterGLContext());
    const GLContext master = GetGLBackEndRecords().master;
    EXPECT_EQ(master.window, nullptr);
    ASSERT_EQ(GetGLBackEndRecords().contexts.size(), 1u);

    int samples = -1;
    const GLContext* context = CreateGLContextForWindow(window, 640, 480, 4, samples);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->window, window);
    EXPECT_EQ(samples, 4) << "read from the current context when multisampled";
    EXPECT_EQ(system.swapIntervals, std::vector<int>{2});
    EXPECT_EQ(GetGLBackEndRecords().current, *context);
    EXPECT_EQ(GetGLBackEndRecords().contexts.size(), 2u);
    ASSERT_FALSE(system.madeCurrent.empty());
    EXPECT_EQ(system.madeCurrent.back().second, context->context);

    // No swap control: the interval is left alone.
    GetGLBackEndRecords().hasSwapControl = false;
    SDL_Window* second = SystemCreateWindow("gl2", SystemRect{0, 0, 64, 64}, nullptr);
    ASSERT_NE(CreateGLContextForWindow(second, 64, 64, 0, samples), nullptr);
    EXPECT_EQ(system.swapIntervals.size(), 1u);
    SystemDestroyWindow(second);
}

TEST_F(GLContextTest, EntryPointsFillInOrderWithTheirFallbacks)
{
    // Static so that the resolver can reach the list without a capture, as a lambda must be to
    // convert to a plain function pointer. The list outlives the test body and is therefore
    // cleared first.
    static std::vector<std::string> asked;
    asked.clear();
    LoadGLEntryPoints([](const char* name) -> void* {
        asked.emplace_back(name);
        // Refusing these two names makes the loader ask for their EXT forms, which arrive at 88
        // and 89, after the 88 regular names.
        if (std::strcmp(name, "glBlendColor") == 0 || std::strcmp(name, "glTexImage3D") == 0)
            return nullptr;
        // The address is 0x1000 plus the number of names asked for so far, so a cell's value tells
        // which request filled it: asked[90] is the 91st name and gives 0x1000 + 91.
        return reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1000 + asked.size()));
    });
    ASSERT_EQ(kGLExtensionEntryPointCount, 93);
    // 88 gl names in order, then the two fallbacks; the five wgl cells are the EGL layer's. The
    // core names follow.
    ASSERT_EQ(asked.size(), 90u + (kGLEntryPointCount - kGLExtensionEntryPointCount));
    EXPECT_EQ(asked[90], "glGetString");
    EXPECT_EQ(GetGLEntryPoint(kGL_glGetString), reinterpret_cast<void*>(0x1000 + 91));
    EXPECT_EQ(asked.back(), GetGLEntryPointName(static_cast<GLEntryPoint>(kGLEntryPointCount - 1)));
    EXPECT_EQ(asked.front(), "glActiveTextureARB");
    EXPECT_EQ(asked[87], "glGetInternalformativ");
    EXPECT_EQ(asked[88], "glBlendColorEXT");
    EXPECT_EQ(asked[89], "glTexImage3DEXT");
    EXPECT_EQ(GetGLEntryPoint(kGL_glBlendColor), reinterpret_cast<void*>(0x1000 + 89));
    EXPECT_EQ(GetGLEntryPoint(kGL_glTexImage3D), reinterpret_cast<void*>(0x1000 + 90));
    EXPECT_EQ(GetGLEntryPoint(kGL_wglChoosePixelFormatARB), reinterpret_cast<void*>(&SystemGLChooseConfigs));
    EXPECT_EQ(GetGLEntryPoint(kGL_wglGetExtensionsStringEXT), reinterpret_cast<void*>(&SystemGLExtensionString));
    EXPECT_STREQ(GetGLEntryPointName(kGL_glGetInternalformativ), "glGetInternalformativ");
    ClearGLEntryPoints();
    EXPECT_EQ(GetGLEntryPoint(kGL_glActiveTextureARB), nullptr);
}

// At 1920 x 1080 with 128 MB, 8 samples drop to 4 and then fit at 2; with 32 MB the halving ends
// at 0. Without multisampling the result is 0 however much memory there is, and a negative size
// leaves the request as it is. The caps are saved by hand because no fixture does it here.
TEST(AntiAliasingBudget, SamplesHalveUntilTheSurfaceFits)
{
    const GraphicsCaps saved = gGraphicsCaps;
    struct Case
    {
        const char* name;
        bool multisample;
        float memoryMB;
        int width, height, requested, expected;
    };
    const Case cases[] = {
        {"fits", true, 512.0f, 1024, 768, 4, 4},
        {"halves down to nothing", true, 32.0f, 1920, 1080, 8, 0},
        {"halves twice", true, 128.0f, 1920, 1080, 8, 2},
        {"no multisampling", false, 4096.0f, 64, 64, 8, 0},
        {"nothing requested", true, 4096.0f, 64, 64, 0, 0},
        {"negative size", true, 4096.0f, -5, 64, 4, 4},
    };
    for (const Case& c : cases)
    {
        gGraphicsCaps.hasMultiSample = c.multisample;
        gGraphicsCaps.videoMemoryMB = c.memoryMB;
        EXPECT_EQ(ClampAntiAliasingToVideoMemory(c.width, c.height, 4, 4, 4, c.requested), c.expected) << c.name;
    }
    gGraphicsCaps = saved;
}
