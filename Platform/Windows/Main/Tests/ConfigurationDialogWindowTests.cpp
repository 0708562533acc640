// The configuration dialog's own window on SDL's offscreen driver: pushed mouse and key events pick
// a size, toggle "Windowed", switch to the "Input" page, rebind a key through the real input back
// end and press "Play!"; the drawn dialog is compared with a stored picture.
#include "Platform/Linux/SystemDialogText.h"
#include "Platform/Linux/SystemDialogWindow.h"
#include "Platform/Windows/Main/ConfigurationDialog.h"
#include "Platform/Windows/Main/ConfigurationDialogWindow.h"
#include "Platform/Windows/PlayerPrefsStore.h"
#include "Platform/Windows/Screen/Tests/ScreenTestSupport.h"
#include "Runtime/GfxDevice/Testing/HeadlessGLContext.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/ScreenManager.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
using Units = SystemDialogWindow;

ConfigDialogViewFactory g_RealFactory;
RGBAImage g_Drawn;
int g_ClosedPrompts = 0;
bool g_ReturnPushed = false;

void PushClick(SDL_Window* window, int x, int y, int clicks = 1)
{
    SDL_Event event{};
    event.type = SDL_MOUSEBUTTONDOWN;
    event.button.windowID = SDL_GetWindowID(window);
    event.button.button = SDL_BUTTON_LEFT;
    event.button.state = SDL_PRESSED;
    event.button.clicks = static_cast<Uint8>(clicks);
    event.button.x = x;
    event.button.y = y;
    SDL_PushEvent(&event);
    event.type = SDL_MOUSEBUTTONUP;
    event.button.state = SDL_RELEASED;
    SDL_PushEvent(&event);
}

void PushKey(SDL_Window* window, SDL_Scancode scancode, SDL_Keycode key)
{
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.windowID = window != nullptr ? SDL_GetWindowID(window) : 0;
    event.key.state = SDL_PRESSED;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = key;
    SDL_PushEvent(&event);
    event.type = SDL_KEYUP;
    event.key.state = SDL_RELEASED;
    SDL_PushEvent(&event);
}

RGBAImage ToImage(SDL_Surface* surface)
{
    RGBAImage image;
    image.width = surface->w;
    image.height = surface->h;
    image.pixels.resize(static_cast<std::size_t>(surface->w) * surface->h * 4);
    for (int y = 0; y < surface->h; ++y)
        for (int x = 0; x < surface->w; ++x)
        {
            const Uint32 pixel =
                reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(surface->pixels) + y * surface->pitch)[x];
            Uint8 r = 0, g = 0, b = 0;
            SDL_GetRGB(pixel, surface->format, &r, &g, &b);
            // Rows bottom first.
            std::uint8_t* out = &image.pixels[(static_cast<std::size_t>(surface->h - 1 - y) * surface->w + x) * 4];
            out[0] = r;
            out[1] = g;
            out[2] = b;
            out[3] = 255;
        }
    return image;
}

// The real view with the user's hands: the first wait pushes the clicks, the capture's prompt gets
// a key, and once the prompt is gone Enter presses "Play!". The dialog is drawn before it closes.
class PlayingView final : public ConfigDialogView
{
public:
    explicit PlayingView(ConfigDialogView* real) : m_Real(real) {}
    ~PlayingView() override
    {
        g_Drawn = ToImage(RenderConfigurationDialogView(*m_Real));
        g_RealFactory.destroy(m_Real);
    }

    void SetTitle(std::string_view utf8) override { m_Real->SetTitle(utf8); }
    void SetBanner(std::string_view path) override { m_Real->SetBanner(path); }
    void SetPages(const std::vector<EngineString>& names) override { m_Real->SetPages(names); }
    void ShowPage(int page) override { m_Real->ShowPage(page); }
    void SetEntries(int control, const std::vector<EngineString>& entries) override { m_Real->SetEntries(control, entries); }
    void SelectEntry(int control, int index) override { m_Real->SelectEntry(control, index); }
    int GetSelectedEntry(int control) override { return m_Real->GetSelectedEntry(control); }
    void SetChecked(int control, bool checked) override { m_Real->SetChecked(control, checked); }
    bool IsChecked(int control) override { return m_Real->IsChecked(control); }
    void SetShown(int control, bool shown) override { m_Real->SetShown(control, shown); }
    void SetEnabled(int control, bool enabled) override { m_Real->SetEnabled(control, enabled); }
    void SetColumns(const std::vector<EngineString>& names) override { m_Real->SetColumns(names); }
    void SetRows(const std::vector<ConfigInputRow>& rows) override { m_Real->SetRows(rows); }
    void SetCell(int row, int column, std::string_view text) override { m_Real->SetCell(row, column, text); }
    SDL_Window* GetWindow() override { return m_Real->GetWindow(); }
    ConfigDialogEvent WaitEvent(int timeout) override
    {
        if (!m_Started)
        {
            m_Started = true;
            PushUserActions();
        }
        return m_Real->WaitEvent(timeout);
    }
    bool OpenPrompt(std::string_view utf8) override
    {
        if (!m_Real->OpenPrompt(utf8))
            return false;
        PushKey(m_Real->GetPromptWindow(), SDL_SCANCODE_K, SDLK_k);
        return true;
    }
    SDL_Window* GetPromptWindow() override { return m_Real->GetPromptWindow(); }
    bool PumpPrompt(int timeout) override { return m_Real->PumpPrompt(timeout); }
    void ClosePrompt() override
    {
        m_Real->ClosePrompt();
        ++g_ClosedPrompts;
        if (!g_ReturnPushed)
        {
            g_ReturnPushed = true;
            PushKey(m_Real->GetWindow(), SDL_SCANCODE_RETURN, SDLK_RETURN);
        }
    }

private:
    void PushUserActions()
    {
        SDL_Window* window = m_Real->GetWindow();
        // The graphics page sits centred in the tab control's display area (dialog units).
        const int gx = 41, gy = 146;
        PushClick(window, Units::UnitsToPixelsX(gx + 169) + 4, Units::UnitsToPixelsY(gy + 7) + 6); // "Windowed"
        const int listX = Units::UnitsToPixelsX(gx + 73) + 20, listY = Units::UnitsToPixelsY(gy + 7);
        PushClick(window, listX, listY + 6);                                      // open the sizes
        PushClick(window, listX, listY + 19 + 8);                                 // the first size
        SystemDialogText text;
        ASSERT_TRUE(text.Load(11));
        const int inputTab = Units::UnitsToPixelsX(7) + text.Measure("Graphics") + 16 + 8;
        PushClick(window, inputTab, Units::UnitsToPixelsY(115) + 8);              // the "Input" tab
        const int rowY = Units::UnitsToPixelsY(134) + 16 + 8;
        const int primaryX = Units::UnitsToPixelsX(13) + (Units::UnitsToPixelsX(281) - 20) / 3 + 10;
        PushClick(window, primaryX, rowY, 2);                                     // rebind "Jump"
    }

    ConfigDialogView* m_Real;
    bool m_Started = false;
};

class TwoSizesScreenManager final : public ScreenManager
{
public:
    dynamic_array<Resolution> GetResolutions() const override
    {
        dynamic_array<Resolution> sizes;
        sizes.push_back({640, 480});
        sizes.push_back({1024, 768});
        return sizes;
    }
};

class ConfigurationDialogWindowTest : public ScreenSetupTest
{
protected:
    void SetUp() override
    {
        ScreenSetupTest::SetUp();
        UseTestPreferences();
        settings = MakePlayerSettings();
        settings->productName = "Fenêtre";
        MakeQualitySettings();
        input = static_cast<InputManager*>(ProduceObject(ClassID::InputManager, 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerInContext(kInputManagerSlot, input);
        input->GetAxes().clear();
        InputAxis jump("Jump");
        jump.positiveButton = 32;
        input->GetAxes().push_back(jump);
        provider.AddDisplay("\\\\.\\DISPLAY1", {0, 0, 1920, 1080});
        EnumerateDisplays();
        SetScreenManagerFactory([]() -> ScreenManager* { return new TwoSizesScreenManager; });
        CreateScreenManager();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        InstallConfigurationDialogWindow();
        g_RealFactory = GetConfigDialogViewFactory();
        SetConfigDialogViewFactory({[]() -> ConfigDialogView* {
                                        ConfigDialogView* real = g_RealFactory.make();
                                        return real != nullptr ? new PlayingView(real) : nullptr;
                                    },
                                    [](ConfigDialogView* view) { delete view; }});
        GetConfigDialogEnvironment() = ConfigDialogEnvironment();
        GetConfigDialogEnvironment().windowsVisible = true;
        GetConfigDialogEnvironment().dataFolder = "/nonexistent";
        g_ClosedPrompts = 0;
        g_ReturnPushed = false;
    }
    void TearDown() override
    {
        SetConfigDialogViewFactory({});
        SetModifierKeysQuery(nullptr);
        GetConfigDialogEnvironment() = ConfigDialogEnvironment();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        ReleaseScreenManager();
        SetScreenManagerFactory(nullptr);
        ScreenSetupTest::TearDown();
    }

    PlayerSettings* settings = nullptr;
    InputManager* input = nullptr;
};

TEST_F(ConfigurationDialogWindowTest, ClicksAndKeysPickRebindAndPlay)
{
    ASSERT_TRUE(ShowConfigurationDialog());
    EXPECT_EQ(g_ClosedPrompts, 1);
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Is Fullscreen mode", -1), 0);
    EXPECT_EQ(input->GetAxes()[0].positiveButton, 107);
    EXPECT_EQ(PlayerPrefsStore::GetString("__Input Key PosJump"), "k");
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Resolution Width", -1), 640);
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Resolution Height", -1), 480);

    // The drawn dialog: the "Input" page with the new binding selected.
    const std::string stored = std::string(MORVO_TEST_IMAGE_DIR) + "/configuration-dialog-input.png";
    if (std::getenv("MORVO_UPDATE_TEST_IMAGES") != nullptr)
        ASSERT_TRUE(WriteRGBAImagePNG(stored.c_str(), g_Drawn));
    RGBAImage expected;
    ASSERT_TRUE(ReadRGBAImagePNG(stored.c_str(), expected)) << stored;
    const ImageComparison comparison = CompareRGBAImages(expected, g_Drawn, 8);
    EXPECT_TRUE(comparison.sameSize);
    EXPECT_EQ(comparison.mismatchedPixels, 0) << "first at " << comparison.firstMismatchX << ", " << comparison.firstMismatchY;
}
} // namespace
