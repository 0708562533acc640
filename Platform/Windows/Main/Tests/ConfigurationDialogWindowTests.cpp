// The configuration dialog's own window on SDL's offscreen driver: pushed mouse and key events pick
// a size, toggle "Windowed", switch to the "Input" page, rebind a key through the real input back
// end and press "Play!"; the drawn dialog is compared with a stored picture.
#include "Platform/Linux/SystemDialogText.h"
#include "Platform/Linux/SystemDialogWindow.h"
#include "Platform/Windows/Input/InputBackend.h"
#include "Platform/Windows/Input/JoystickBackend.h"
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
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
using Units = SystemDialogWindow;

// The factory that InstallConfigurationDialogWindow put in place, kept so that the wrapping
// factory can make the real view and ~PlayingView can give it back to the destroy that belongs to
// that make. It is a global because the factory's lambdas capture nothing.
ConfigDialogViewFactory g_RealFactory;
// Filled as the view is destroyed and compared by the test after ShowConfigurationDialog has
// returned, so the picture has to outlive the view.
RGBAImage g_Drawn;
int g_ClosedPrompts = 0;
// Keeps Enter to the first closed prompt; a second prompt would add to g_ClosedPrompts but push no
// further key.
bool g_ReturnPushed = false;
// Set when the user moves a joystick instead of pressing a key: a virtual joystick of SDL's, which
// the input back end finds and reads as it would a real one.
SDL_Joystick* g_VirtualJoystick = nullptr;

// Queues a press and a release from one event, so both carry the same window and position. x and y
// are pixels in that window. A double click is a single pair with clicks set to 2, not two pairs.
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

// Without a window the id is 0, which SDL gives to no window. SDL_PushEvent copies the event, so
// the same local can be changed and pushed again as the release.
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

// Copies an SDL surface into the layout of the stored pictures: four bytes a pixel with the bottom
// row first. The surface must have 32-bit pixels, since they are read as Uint32. With a height of
// 480, surface row 0 lands in image row 479.
RGBAImage ToImage(SDL_Surface* surface)
{
    RGBAImage image;
    image.width = surface->w;
    image.height = surface->h;
    // The cast comes before the multiplication, so the product is worked out in size_t and not in
    // int.
    image.pixels.resize(static_cast<std::size_t>(surface->w) * surface->h * 4);
    for (int y = 0; y < surface->h; ++y)
        for (int x = 0; x < surface->w; ++x)
        {
            // Rows are stepped by pitch, in bytes, because SDL may pad a row beyond width * 4; x
            // then counts whole pixels within the row.
            const Uint32 pixel =
                reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(surface->pixels) + y * surface->pitch)[x];
            Uint8 r = 0, g = 0, b = 0;
            SDL_GetRGB(pixel, surface->format, &r, &g, &b);
            // Rows bottom first.
            std::uint8_t* out = &image.pixels[(static_cast<std::size_t>(surface->h - 1 - y) * surface->w + x) * 4];
            out[0] = r;
            out[1] = g;
            out[2] = b;
            // The surface's own alpha is dropped, so it cannot make two equally coloured pictures
            // differ.
            out[3] = 255;
        }
    return image;
}

// The real view with the user's hands: the first wait pushes the clicks, the capture's prompt gets
// a key, and once the prompt is gone Enter presses "Play!". The dialog is drawn before it closes.
class PlayingView final : public ConfigDialogView
{
public:
    // Takes over the real view; the destructor hands it to g_RealFactory.destroy, so nobody else
    // may free it.
    explicit PlayingView(ConfigDialogView* real) : m_Real(real) {}
    // Drawing has to come first, as the picture is made from the real view that the next step
    // destroys. By then the pushed events have been handled, so the picture shows the dialog's
    // final state.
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
    // The clicks are queued at the first wait, not in the constructor, so that the dialog code has
    // done its set-up calls before any input arrives. They go in together, and the real view takes
    // them from the queue in this and later waits.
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
        // A prompt that fails to open gets no key, since the key needs the id of the prompt's
        // window.
        if (!m_Real->OpenPrompt(utf8))
            return false;
        if (g_VirtualJoystick == nullptr)
            PushKey(m_Real->GetPromptWindow(), SDL_SCANCODE_K, SDLK_k);
        // Counted anew for each prompt, so that the third pass in PumpPrompt means the third pass
        // of this prompt.
        m_Pumps = 0;
        return true;
    }
    SDL_Window* GetPromptWindow() override { return m_Real->GetPromptWindow(); }
    // With a virtual joystick, passes 1 and 2 see the stick at rest, and pass 3 first moves axis 1
    // to -32768, the end of its range. Without one the count stays at 0, because the && stops
    // before the increment.
    bool PumpPrompt(int timeout) override
    {
        // The capture takes where the sticks rest on its first pass; the stick moves after that.
        if (g_VirtualJoystick != nullptr && ++m_Pumps == 3)
            SDL_JoystickSetVirtualAxis(g_VirtualJoystick, 1, -32768);
        return m_Real->PumpPrompt(timeout);
    }
    // The real prompt closes before Enter is queued for the dialog's window, so the key cannot be
    // taken as the new binding.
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
    // Queues the whole visit at once, in the order a user would go through it. The joystick case
    // leaves the graphics page alone and goes straight to the first input row.
    void PushUserActions()
    {
        SDL_Window* window = m_Real->GetWindow();
        if (g_VirtualJoystick != nullptr)
        {
            PushInputTab(window);
            PushClick(window, PrimaryColumnX(), RowY(0), 2); // rebind "Steer"
            return;
        }
        // The graphics page sits centred in the tab control's display area (dialog units).
        const int gx = 41, gy = 146;
        // The few pixels added to the converted units move the click off the control's corner and
        // into it.
        PushClick(window, Units::UnitsToPixelsX(gx + 169) + 4, Units::UnitsToPixelsY(gy + 7) + 6); // "Windowed"
        // Both clicks on the size list share this x. The second one lands 27 pixels below the top
        // of the box, where an entry shows only after the first click has opened the list, so
        // their order matters.
        const int listX = Units::UnitsToPixelsX(gx + 73) + 20, listY = Units::UnitsToPixelsY(gy + 7);
        PushClick(window, listX, listY + 6);                                      // open the sizes
        PushClick(window, listX, listY + 19 + 8);                                 // the first size
        PushInputTab(window);
        PushClick(window, PrimaryColumnX(), RowY(0), 2);                          // rebind "Jump"
    }
    // The tab's place depends on the drawn width of the "Graphics" label before it, so the label
    // is measured instead of using a fixed x. If the font fails to load, ASSERT_TRUE leaves just
    // this helper, and the caller goes on to its next click.
    static void PushInputTab(SDL_Window* window)
    {
        SystemDialogText text;
        ASSERT_TRUE(text.Load(11));
        const int inputTab = Units::UnitsToPixelsX(7) + text.Measure("Graphics") + 16 + 8;
        PushClick(window, inputTab, Units::UnitsToPixelsY(115) + 8);
    }
    // Rows are 16 pixels high and the 8 aims at the middle of one: row 0 is 24 pixels below the
    // converted 134 units, row 2 is 56.
    static int RowY(int row) { return Units::UnitsToPixelsY(134) + 16 + 8 + row * 16; }
    // Skips the first third of the columns' shared width and goes 10 pixels into the second.
    static int PrimaryColumnX() { return Units::UnitsToPixelsX(13) + (Units::UnitsToPixelsX(281) - 20) / 3 + 10; }

    ConfigDialogView* m_Real;
    bool m_Started = false;
    int m_Pumps = 0;
};

// A fixed list, so that the first entry is known: the click on it must end as 640 and 480 in the
// preferences.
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
    // The order matters: the display is added before the displays are enumerated, the screen
    // manager's factory is set before the manager is created, and the real dialog factory is
    // installed and read before the wrapper replaces it.
    void SetUp() override
    {
        ScreenSetupTest::SetUp();
        UseTestPreferences();
        settings = MakePlayerSettings();
        settings->productName = "Fenêtre";
        MakeQualitySettings();
        input = static_cast<InputManager*>(ProduceObject(ClassID::InputManager, 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerInContext(kInputManagerSlot, input);
        // Without the default axes, "Jump" is the first row, the one that RowY(0) points at.
        input->GetAxes().clear();
        InputAxis jump("Jump");
        // 32 is the space key's code; the test rebinds it to K, so a rebinding that did nothing
        // would show as 32.
        jump.positiveButton = 32;
        input->GetAxes().push_back(jump);
        provider.AddDisplay("\\\\.\\DISPLAY1", {0, 0, 1920, 1080});
        EnumerateDisplays();
        SetScreenManagerFactory([]() -> ScreenManager* { return new TwoSizesScreenManager; });
        CreateScreenManager();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        InstallJoystickHooks();
        InstallConfigurationDialogWindow();
        g_RealFactory = GetConfigDialogViewFactory();
        // A real view that could not be made is passed on as null instead of being wrapped. The
        // delete runs ~PlayingView, which draws the dialog and then frees the real view.
        SetConfigDialogViewFactory({[]() -> ConfigDialogView* {
                                        ConfigDialogView* real = g_RealFactory.make();
                                        return real != nullptr ? new PlayingView(real) : nullptr;
                                    },
                                    [](ConfigDialogView* view) { delete view; }});
        GetConfigDialogEnvironment() = ConfigDialogEnvironment();
        GetConfigDialogEnvironment().windowsVisible = true;
        // A folder that does not exist has no banner to offer, so the drawn picture does not
        // depend on one.
        GetConfigDialogEnvironment().dataFolder = "/nonexistent";
        // These globals outlive a test, and a leftover g_ReturnPushed would keep Enter from being
        // pushed, leaving the next dialog waiting.
        g_ClosedPrompts = 0;
        g_ReturnPushed = false;
    }
    // Puts back the process-wide hooks, factories and environment that SetUp changed, so that
    // tests run later do not get the playing view or the two fixed sizes.
    void TearDown() override
    {
        SetConfigDialogViewFactory({});
        GetInputJoystickHooks() = InputJoystickHooks();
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
    // The fallback of -1 tells a preference that was not written from a stored 0, which here means
    // windowed.
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Is Fullscreen mode", -1), 0);
    EXPECT_EQ(input->GetAxes()[0].positiveButton, 107);
    EXPECT_EQ(PlayerPrefsStore::GetString("__Input Key PosJump"), "k");
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Resolution Width", -1), 640);
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Resolution Height", -1), 480);

    // The drawn dialog: the "Input" page with the new binding selected.
    const std::string stored = std::string(MORVO_TEST_IMAGE_DIR) + "/configuration-dialog-input.png";
    // With the variable set, the new drawing is stored first and the comparison below then reads
    // that same picture back.
    if (std::getenv("MORVO_UPDATE_TEST_IMAGES") != nullptr)
        ASSERT_TRUE(WriteRGBAImagePNG(stored.c_str(), g_Drawn));
    RGBAImage expected;
    ASSERT_TRUE(ReadRGBAImagePNG(stored.c_str(), expected)) << stored;
    const ImageComparison comparison = CompareRGBAImages(expected, g_Drawn, 8);
    EXPECT_TRUE(comparison.sameSize);
    EXPECT_EQ(comparison.mismatchedPixels, 0) << "first at " << comparison.firstMismatchX << ", " << comparison.firstMismatchY;
}

TEST_F(ConfigurationDialogWindowTest, AJoystickMovedOnThePromptIsCapturedThroughTheInputBackEnd)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    // Two axes, two buttons and no hats; the result is a device index, or negative on failure.
    // Axis index 1, which PumpPrompt moves, needs the second axis.
    const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 2, 0);
    ASSERT_GE(device, 0) << SDL_GetError();
    // A non-null handle also switches PlayingView from its keyboard actions to the joystick ones.
    g_VirtualJoystick = SDL_JoystickOpen(device);
    ASSERT_NE(g_VirtualJoystick, nullptr) << SDL_GetError();
    input->GetAxes().clear();
    InputAxis steer("Steer");
    steer.type = kJoystickAxis;
    input->GetAxes().push_back(steer);

    // The result is kept and checked after the clean-up, because a failing ASSERT_TRUE returns at
    // once and would leave g_VirtualJoystick set for later tests.
    const bool played = ShowConfigurationDialog();
    SDL_JoystickClose(g_VirtualJoystick);
    g_VirtualJoystick = nullptr;
    SDL_JoystickDetachVirtual(device);
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);

    ASSERT_TRUE(played);
    EXPECT_EQ(g_ClosedPrompts, 1);
    // The stick is the first joystick; its second axis moved.
    EXPECT_EQ(input->GetAxes()[0].joyNum, 1);
    // Axes count from 0 and joystick numbers from 1, so the two equal values mean the first
    // joystick and its second axis.
    EXPECT_EQ(input->GetAxes()[0].axis, 1);
    EXPECT_EQ(PlayerPrefsStore::GetString("__Input Joystick Number Steer"), "1");
    EXPECT_EQ(PlayerPrefsStore::GetString("__Input Joystick Axis Steer"), "1");
}

// The data folder's banner is the user's file: a broken one leaves the picture empty, never more.
TEST(ConfigurationDialogBanner, ADamagedOrLyingBitmapLeavesThePictureEmpty)
{
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    const std::string folder = ::testing::TempDir() + "banner-cases";
    std::filesystem::create_directories(folder);
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormat(0, 10, 8, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(source, nullptr);
    SDL_FillRect(source, nullptr, 0xFF3366CC);
    const std::string good = folder + "/good.bmp";
    ASSERT_EQ(SDL_SaveBMP(source, good.c_str()), 0) << SDL_GetError();
    SDL_FreeSurface(source);
    std::ifstream in(good, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The patched fields at offsets 18 and 28 are four bytes long and end by byte 32, so they lie
    // well inside this size.
    ASSERT_GT(bytes.size(), 54u);

    // The stream is a temporary that closes at the end of its statement, so the file is complete
    // on disk before the path is returned.
    auto write = [&](const char* name, std::string data) {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        return path;
    };
    // Changes four bytes in a copy of the good file. Offset 18 is the width; offset 28 holds the
    // 16-bit depth followed by the compression field, so on a little-endian machine 0x7FFF0000
    // sets the depth to 0 and the compression's lower half to 0x7FFF.
    auto withInt = [&](std::size_t offset, std::int32_t value) {
        std::string data = bytes;
        std::memcpy(&data[offset], &value, sizeof(value));
        return data;
    };
    std::string wrongMagic = bytes;
    wrongMagic[0] = 'X';
    const std::string broken[] = {
        write("truncated.bmp", bytes.substr(0, 40)),
        write("pixels-cut.bmp", bytes.substr(0, bytes.size() - 100)),
        write("huge.bmp", withInt(18, 100000)),
        write("depth.bmp", withInt(28, 0x7FFF0000)),
        write("magic.bmp", wrongMagic),
        write("empty.bmp", std::string()),
        folder + "/missing.bmp",
    };

    SystemDialogWindow window;
    ASSERT_TRUE(window.Create("Banner", 100, 60));
    window.AddControl(5, SystemDialogControlKind::kPicture, 10, 10, 80, 40);
    // The good file goes first: it shows that loading works, shrinking the control from 80 by 40
    // to the bitmap's 10 by 8, and it leaves a picture that the first broken file must clear.
    window.LoadPicture(5, good.c_str());
    ASSERT_NE(window.Find(5)->picture, nullptr);
    EXPECT_EQ(window.Find(5)->rect.w, 10);
    EXPECT_EQ(window.Find(5)->rect.h, 8);
    for (const std::string& path : broken)
    {
        SCOPED_TRACE(path);
        window.LoadPicture(5, path.c_str());
        EXPECT_EQ(window.Find(5)->picture, nullptr);
        // Drawing must still give a surface when the control has no picture.
        EXPECT_NE(window.Render(), nullptr);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}
} // namespace
