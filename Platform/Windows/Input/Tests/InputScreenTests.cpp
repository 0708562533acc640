// The game position over the desktop screen manager: a fullscreen window that covers the monitor
// while the game renders smaller maps the pointer through the render scale.
#include "Platform/Windows/Input/InputBackend.h"
#include "Platform/Windows/Input/Tests/InputTestSupport.h"
#include "Platform/Windows/Screen/ScreenManagerWin.h"
#include "Platform/Windows/Screen/Tests/ScreenTestSupport.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Player/PlayerSettings.h"

#include <gtest/gtest.h>

namespace
{
// Reports success without a device, so that a switch of resolution under Direct3D 9 can go through
// in a test.
bool AcceptReset(const ScreenDeviceReset&, int*)
{
    return true;
}

class InputScreenTest : public ScreenSetupTest
{
protected:
    void SetUp() override
    {
        // The order counts: the factory has to be installed before CreateScreenManager runs, and
        // the manager has to exist before it can be given a window.
        ScreenSetupTest::SetUp();
        InstallSystemInputRecorder();
        UseTestPreferences();
        MakePlayerSettings();
        GetScreenBackEndHooks().resetDirect3D9 = &AcceptReset;
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        InstallScreenManagerWin();
        CreateScreenManager();
        screen = GetScreenManagerWin();
        ASSERT_NE(screen, nullptr);
        screen->SetScreenWindow(&window, nullptr);
    }
    void TearDown() override
    {
        // The manager is released before its factory and hooks are cleared, and the base fixture
        // is taken down last, the reverse of SetUp.
        ReleaseScreenManager();
        SetScreenManagerFactory(nullptr);
        GetScreenManagerWinHooks() = ScreenManagerWinHooks();
        gGraphicsCaps.hasRenderToTexture = savedRenderToTexture;
        RemoveSystemInputRecorder();
        ScreenSetupTest::TearDown();
    }

    // Borrowed: ReleaseScreenManager ends its life, so the fixture must not delete it.
    ScreenManagerWin* screen = nullptr;
    // Read when the fixture is constructed, before a test body can change the global, so TearDown
    // puts back the earlier value.
    const bool savedRenderToTexture = gGraphicsCaps.hasRenderToTexture;
};

TEST_F(InputScreenTest, ThePositionFollowsTheRenderScale)
{
    // A made-up handle that must not be dereferenced.
    SDL_Window* game = reinterpret_cast<SDL_Window*>(0x1000);
    float x = 0.0f, y = 0.0f;
    ASSERT_TRUE(ClientToGamePosition(game, 300, 200, x, y));
    EXPECT_EQ(x, 300.0f) << "a window renders at its own size";
    // Client rows count down from the top and game rows up from the bottom, so row 200 becomes
    // height - 1 - 200.
    EXPECT_EQ(y, static_cast<float>(screen->GetHeight() - 201));

    gTestRendererKind = kGfxRendererD3D9;
    gGraphicsCaps.hasRenderToTexture = true;
    PlayerSettings::Get()->d3d9FullscreenMode = 1;
    provider.modes = {{1280, 720, 32, 60}, {1920, 1080, 32, 60}};
    ASSERT_TRUE(screen->SetResolutionImmediate(1280, 720, true, 0));
    ASSERT_EQ(screen->GetHeight(), 720);
    // The scale is 1280 / 1920, or two thirds. x is 960 * 2 / 3 = 640; y is 540 * 2 / 3 = 360,
    // turned over to 720 - 1 - 360 = 359.
    ASSERT_TRUE(ClientToGamePosition(game, 960, 540, x, y));
    EXPECT_EQ(x, 640.0f);
    EXPECT_EQ(y, 359.0f);
    ASSERT_TRUE(ClientToGamePosition(game, 1919, 0, x, y));
    // 1919 * 2 / 3 is 1279.33; the fraction is dropped, which keeps the last monitor column on the
    // last game column.
    EXPECT_EQ(x, 1279.0f);
    EXPECT_EQ(y, 719.0f);
}
} // namespace
