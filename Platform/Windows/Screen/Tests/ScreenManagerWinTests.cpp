// The desktop screen manager over a fake desktop (1920 x 1080) and a recording window: switches per
// renderer kind, user resizes, the preferences it leaves, the cursor, and a switch that cannot be
// made.
#include "Platform/Windows/PlayerPrefsStore.h"
#include "Platform/Windows/Screen/ScreenManagerWin.h"
#include "Platform/Windows/Screen/Tests/ScreenTestSupport.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Player/PlayerSettings.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<ScreenDeviceReset> g_Resets;
// A reset for this render width fails; -1 matches no width in these tests, so by default the
// resets succeed.
int g_FailWidth = -1;

// Serves both Direct3D hooks. The reset is recorded before the answer is given, so failed attempts
// are counted too, and the back-buffer values are left as they came.
bool RecordReset(const ScreenDeviceReset& reset, int*)
{
    g_Resets.push_back(reset);
    return reset.renderWidth != g_FailWidth;
}

class ScreenManagerWinTest : public ScreenSetupTest
{
protected:
    // The preferences, settings and hooks are in place before the manager exists, so its work
    // lands in the test's own. The window is the base fixture's recording one, with no SDL window
    // beside it, so what the manager asks of it can be read back.
    void SetUp() override
    {
        ScreenSetupTest::SetUp();
        UseTestPreferences();
        MakePlayerSettings();
        g_Resets.clear();
        g_FailWidth = -1;
        GetScreenBackEndHooks().resetDirect3D9 = &RecordReset;
        GetScreenBackEndHooks().resetDirect3D11 = &RecordReset;
        gTestRendererKind = kGfxRendererOpenGL;
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        screen = new ScreenManagerWin();
        screen->SetScreenWindow(&window, nullptr);
    }
    // The manager goes first, while the window and the hooks it uses still exist. The other lines
    // undo what a test may have changed for the whole process: hooks, caps and stored preferences.
    void TearDown() override
    {
        delete screen;
        GetScreenManagerWinHooks() = ScreenManagerWinHooks();
        gGraphicsCaps.hasRenderToTexture = savedRenderToTexture;
        PlayerPrefsStore::DeleteAll();
        ScreenSetupTest::TearDown();
    }

    // -1 is the answer for a value that was never stored, which keeps a missing fullscreen entry
    // apart from a stored 0.
    int StoredWidth() { return PlayerPrefsStore::GetInt(kPrefScreenWidth, -1); }
    int StoredHeight() { return PlayerPrefsStore::GetInt(kPrefScreenHeight, -1); }
    int StoredFullscreen() { return PlayerPrefsStore::GetInt(kPrefScreenFullscreen, -1); }

    ScreenManagerWin* screen = nullptr;
    const bool savedRenderToTexture = gGraphicsCaps.hasRenderToTexture;
};
} // namespace

TEST_F(ScreenManagerWinTest, TheWindowsClientSizeIsTheFirstRenderSize)
{
    EXPECT_EQ(screen->GetWidth(), 640);
    EXPECT_EQ(screen->GetHeight(), 480);
    EXPECT_FALSE(screen->IsFullscreen());
}

// The two sides are reduced separately, 3000 to 1920 and 2000 to 1080, so the 3:2 shape of the
// request is not kept. The preferences take the size that was applied, not the one asked for.
TEST_F(ScreenManagerWinTest, AWindowedRequestLargerThanTheVirtualScreenIsReducedAndStoredReduced)
{
    ASSERT_TRUE(screen->SetResolutionImmediate(3000, 2000, false, 0));
    EXPECT_EQ(screen->GetWidth(), 1920);
    EXPECT_EQ(screen->GetHeight(), 1080);
    EXPECT_EQ(StoredWidth(), 1920);
    EXPECT_EQ(StoredHeight(), 1080);
    EXPECT_EQ(StoredFullscreen(), 0);
}

// A request waits until UpdatePendingChanges, which applies it, answers true and clears it; with
// nothing waiting it answers false.
TEST_F(ScreenManagerWinTest, AScriptRequestIsAppliedAtTheEndOfTheFrame)
{
    screen->RequestResolution(800, 600, false, 0);
    EXPECT_EQ(screen->GetWidth(), 640) << "applied before the frame ended";
    EXPECT_TRUE(screen->UpdatePendingChanges());
    EXPECT_EQ(screen->GetWidth(), 800);
    EXPECT_EQ(screen->GetHeight(), 600);
    EXPECT_EQ(StoredWidth(), 800);
    EXPECT_FALSE(screen->UpdatePendingChanges()) << "a request is applied once";
}

TEST_F(ScreenManagerWinTest, TogglingFullscreenKeepsTheRenderSizeAndStoresTheMode)
{
    ASSERT_TRUE(screen->SetResolutionImmediate(800, 600, false, 0));
    screen->SetFullscreenImmediate(true);
    EXPECT_TRUE(screen->IsFullscreen());
    EXPECT_EQ(screen->GetWidth(), 800);
    EXPECT_EQ(screen->GetHeight(), 600);
    EXPECT_EQ(StoredFullscreen(), 1);
    screen->SetFullscreenImmediate(false);
    EXPECT_FALSE(screen->IsFullscreen());
    EXPECT_EQ(StoredFullscreen(), 0);
    EXPECT_EQ(screen->GetWidth(), 800);
}

// With mode 1 the window takes the monitor's 1920 x 1080 while the device renders at 1280 x 720,
// so the reset carries two different sizes and is not exclusive. With mode 0 the same request is
// exclusive and the window takes the render width of 1280.
TEST_F(ScreenManagerWinTest, Direct3D9FullscreenWindowCoversTheMonitorWithoutChangingTheMode)
{
    gTestRendererKind = kGfxRendererD3D9;
    gGraphicsCaps.hasRenderToTexture = true;
    PlayerSettings::Get()->d3d9FullscreenMode = 1;
    provider.modes = {{1280, 720, 32, 60}, {1920, 1080, 32, 60}};
    ASSERT_TRUE(screen->SetResolutionImmediate(1280, 720, true, 0));
    ASSERT_EQ(g_Resets.size(), 1u);
    EXPECT_FALSE(g_Resets[0].exclusive);
    EXPECT_EQ(g_Resets[0].windowWidth, 1920);
    EXPECT_EQ(g_Resets[0].windowHeight, 1080);
    EXPECT_EQ(g_Resets[0].renderWidth, 1280);
    ASSERT_FALSE(window.placements.empty());
    EXPECT_EQ(window.placements.back().width, 1920);
    EXPECT_EQ(window.placements.back().height, 1080);
    EXPECT_NE(window.style & kWindowStylePopup, 0u) << "the window keeps its frame";

    // Exclusive otherwise.
    PlayerSettings::Get()->d3d9FullscreenMode = 0;
    ASSERT_TRUE(screen->SetResolutionImmediate(1280, 720, true, 0));
    EXPECT_TRUE(g_Resets.back().exclusive);
    EXPECT_EQ(g_Resets.back().windowWidth, 1280);
}

// The window already has its new size when this is called, so the manager takes the size over and
// must not place the window again.
TEST_F(ScreenManagerWinTest, AUserResizeOfAnOpenGLWindowChangesTheRenderSizeAndThePreferences)
{
    EXPECT_TRUE(screen->OnWindowResized(700, 500));
    EXPECT_EQ(screen->GetWidth(), 700);
    EXPECT_EQ(screen->GetHeight(), 500);
    EXPECT_EQ(StoredWidth(), 700);
    EXPECT_EQ(StoredHeight(), 500);
    EXPECT_TRUE(window.placements.empty()) << "the window was moved";
}

// In fullscreen the render size and the window size part: 800 x 600 is still drawn, and the new
// 1024 is kept as the width the offscreen framebuffer is stretched onto.
TEST_F(ScreenManagerWinTest, AUserResizeOfAFullscreenOpenGLWindowKeepsTheRenderSize)
{
    ASSERT_TRUE(screen->SetResolutionImmediate(800, 600, true, 0));
    EXPECT_TRUE(screen->OnWindowResized(1024, 768));
    EXPECT_EQ(screen->GetWidth(), 800);
    EXPECT_EQ(screen->GetSetup().GetWindowWidth(), 1024);
}

// The same call has two outcomes. In a window the render width follows to 900; in fullscreen 1000
// x 900 is answered with true but the width stays at 800.
TEST_F(ScreenManagerWinTest, Direct3D9ResizesDuringASwitchAreIgnoredAndFullscreenKeepsItsSize)
{
    gTestRendererKind = kGfxRendererD3D9;
    provider.modes = {{800, 600, 32, 60}};
    gGraphicsCaps.hasRenderToTexture = false;
    ASSERT_TRUE(screen->SetResolutionImmediate(800, 600, false, 0));
    EXPECT_TRUE(screen->OnWindowResized(900, 700));
    EXPECT_EQ(screen->GetWidth(), 900);
    ASSERT_TRUE(screen->SetResolutionImmediate(800, 600, true, 0));
    ASSERT_EQ(screen->GetWidth(), 800);
    ASSERT_TRUE(screen->IsFullscreen());
    EXPECT_TRUE(screen->OnWindowResized(1000, 900));
    EXPECT_EQ(screen->GetWidth(), 800) << "a fullscreen device resets at its own size";
}

// The switch answers true although nothing is switched. What goes into the preferences is the
// manager's present width of 640, not the 1024 asked for.
TEST_F(ScreenManagerWinTest, ANullDeviceSwitchesNothingButStillRecordsTheSize)
{
    gTestRendererKind = kGfxRendererNull;
    ASSERT_TRUE(screen->SetResolutionImmediate(1024, 768, false, 0));
    EXPECT_TRUE(window.placements.empty());
    EXPECT_EQ(screen->GetWidth(), 640);
    EXPECT_EQ(StoredWidth(), 640);
}

// A game asking for a mode the machine cannot show keeps the one it had.
TEST_F(ScreenManagerWinTest, ARequestedSwitchThatFailsEverywhereRestoresThePreviousModeAndLogs)
{
    gTestRendererKind = kGfxRendererD3D9;
    // This gives the manager a mode to go back to. The recorder fails by render width, so 1280 is
    // refused while the way back to 800 still works.
    ASSERT_TRUE(screen->SetResolutionImmediate(800, 600, false, 0));
    g_FailWidth = 1280;
    LogCapture log;
    EXPECT_FALSE(screen->SetResolutionImmediate(1280, 720, false, 0));
    EXPECT_TRUE(log.Contains("Screen: could not switch resolution (1280x720 fs=0 hz=0)"));
    EXPECT_TRUE(log.Contains("Couldn't switch to requested monitor resolution"));
    EXPECT_EQ(screen->GetWidth(), 800);
    EXPECT_EQ(screen->GetHeight(), 600);
    EXPECT_EQ(StoredWidth(), 800);
    EXPECT_FALSE(screen->IsSwitching());
    EXPECT_TRUE(GetPlayerErrorText().empty()) << "a later fatal box would repeat it";
}

// The kind of failure that the test before recovers from ends the process here, because switch
// failures were made fatal. EXPECT_EXIT runs the block in a child process, so the exit and the
// suppressed dialogs do not touch this one, and it passes only with exit code 1.
TEST_F(ScreenManagerWinTest, TheStartUpSwitchFailingEverywhereEndsTheProcess)
{
    gTestRendererKind = kGfxRendererD3D9;
    g_FailWidth = 1280;
    screen->SetSwitchFailuresFatal(true);
    EXPECT_EXIT(
        {
            SetDialogsSuppressed(true);
            screen->SetResolutionImmediate(1280, 720, false, 0);
        },
        testing::ExitedWithCode(1), "");
}

TEST_F(ScreenManagerWinTest, TheOpenGLWindowContextIsSetUpWithTheRenderSizeAndAFailureIsReported)
{
    // Static so that the hook's lambda can use them without a capture. They outlive the test body
    // and are therefore set again before use.
    static int setups = 0;
    static bool answer = true;
    setups = 0;
    answer = true;
    GetScreenManagerWinHooks().glSetupWindowContext = [](SDL_Window*, int width, int height, int) {
        ++setups;
        EXPECT_EQ(width, 800);
        EXPECT_EQ(height, 600);
        return answer;
    };
    ASSERT_TRUE(screen->SetResolutionImmediate(800, 600, false, 0));
    EXPECT_EQ(setups, 1);
    answer = false;
    LogCapture log;
    EXPECT_FALSE(screen->SetResolutionImmediate(800, 600, true, 0));
    EXPECT_TRUE(log.Contains("Couldn't setup OpenGL for the requested monitor resolution"));
}

// Shader programs made for the window's earlier context are made again once the new one is set
// up; a switch that fails before that, or one that changes no context, reloads nothing.
TEST_F(ScreenManagerWinTest, AnOpenGLSwitchReloadsEveryShaderAfterTheNewWindowContext)
{
    static std::vector<std::string> steps;
    static bool setupAnswer = true;
    GetScreenManagerWinHooks().glSetupWindowContext = [](SDL_Window*, int, int, int) {
        steps.push_back("context");
        return setupAnswer;
    };
    // Writes into the same list as the context hook, so the list shows the order of the two. It is
    // registered for the whole process and has to be removed at the end.
    SetGfxResourceReleaseHook(kReleaseShaderPrograms, [] { steps.push_back("reload shaders"); });
    const struct
    {
        const char* name;
        int rendererKind;
        bool contextSetUp;
        std::vector<std::string> expected;
    } cases[] = {
        {"OpenGL", kGfxRendererOpenGL, true, {"context", "reload shaders"}},
        // The failed switch, then the way back to the earlier mode, which fails the same way.
        {"OpenGL without a context", kGfxRendererOpenGL, false, {"context", "context"}},
        {"null device", kGfxRendererNull, true, {}},
    };
    // The cases share one manager, so steps is emptied for each, and the mode the first one leaves
    // is what the failed second tries to go back to. The null device answers true with no step.
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        steps.clear();
        setupAnswer = test.contextSetUp;
        gTestRendererKind = test.rendererKind;
        LogCapture log;
        EXPECT_EQ(screen->SetResolutionImmediate(800, 600, false, 0), test.contextSetUp);
        EXPECT_EQ(steps, test.expected);
    }
    SetGfxResourceReleaseHook(kReleaseShaderPrograms, nullptr);
}

// A lock asked for while locking is not allowed is dropped, not kept for later: after the
// permission returns, a new SetLockCursor is needed. Losing the permission also clears a lock that
// was held.
TEST_F(ScreenManagerWinTest, LockingDuringAPauseLeavesTheCursorFreeUntilAScriptAsksAgain)
{
    screen->SetAllowCursorLock(false);
    screen->SetLockCursor(true);
    EXPECT_FALSE(screen->GetLockCursor());
    screen->SetAllowCursorLock(true);
    EXPECT_FALSE(screen->GetLockCursor()) << "resuming locked the cursor";
    screen->SetLockCursor(true);
    EXPECT_TRUE(screen->GetLockCursor());
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE) << "a locked cursor is hidden";
    // Losing the permission (a pause, the focus) frees it.
    screen->SetAllowCursorLock(false);
    EXPECT_FALSE(screen->GetLockCursor());
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

// GetShowCursor is what was asked for, IsCursorShown what results. In a window a request to hide
// takes effect while the cursor is inside; in fullscreen its position does not count.
TEST_F(ScreenManagerWinTest, AHiddenCursorHidesOnlyOverTheClientAreaInAWindowAndEverywhereInFullscreen)
{
    screen->SetCursorInsideWindow(false);
    screen->SetShowCursor(false);
    EXPECT_FALSE(screen->GetShowCursor());
    EXPECT_TRUE(screen->IsCursorShown()) << "hidden outside the window";
    screen->SetCursorInsideWindow(true);
    EXPECT_FALSE(screen->IsCursorShown());
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    screen->SetCursorInsideWindow(false);
    EXPECT_TRUE(screen->IsCursorShown());

    // The cursor was last reported outside the window, so it is fullscreen alone that hides it
    // after this switch.
    ASSERT_TRUE(screen->SetResolutionImmediate(800, 600, true, 0));
    EXPECT_FALSE(screen->IsCursorShown()) << "the switch re-applies the request: fullscreen hides everywhere";
    screen->SetShowCursor(true);
    EXPECT_TRUE(screen->IsCursorShown());
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
}

TEST_F(ScreenManagerWinTest, CurrentResolutionIsTheRenderSizeInFullscreenAndTheDesktopInAWindow)
{
    EXPECT_EQ(screen->GetCurrentResolution(), (Resolution{1920, 1080, 60}));
    ASSERT_TRUE(screen->SetResolutionImmediate(800, 600, true, 0));
    EXPECT_EQ(screen->GetCurrentResolution(), (Resolution{800, 600, 60}));
}

TEST_F(ScreenManagerWinTest, AUserResizeOfADirect3D11WindowResizesTheSwapChainOnly)
{
    static std::vector<std::string> resizes;
    resizes.clear();
    GetScreenBackEndHooks().resizeDirect3D11 = [](SystemScreenWindow* target, int width, int height) {
        // The suffix shows that a window was passed, so one string checks the target and the size
        // together.
        resizes.push_back(std::to_string(width) + "x" + std::to_string(height) + (target != nullptr ? " window" : ""));
    };
    gTestRendererKind = kGfxRendererD3D11;
    ASSERT_TRUE(screen->SetResolutionImmediate(800, 600, false, 0));
    ASSERT_EQ(g_Resets.size(), 1u);
    EXPECT_TRUE(screen->OnWindowResized(900, 700));
    EXPECT_EQ(resizes, std::vector<std::string>{"900x700 window"});
    EXPECT_EQ(g_Resets.size(), 1u) << "a resize is no resolution switch";
    // A fullscreen swap chain keeps its size.
    ASSERT_TRUE(screen->SetResolutionImmediate(800, 600, true, 0));
    EXPECT_TRUE(screen->OnWindowResized(1000, 900));
    EXPECT_EQ(resizes.size(), 1u);
    GetScreenBackEndHooks().resizeDirect3D11 = nullptr;
}
