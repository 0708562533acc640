// The windowed player from start to end under an X server the test starts itself (Xvfb, 24-bit);
// the test fails when the server cannot start. The children run on the null device in the
// OpenGL device's place, with preferences and the single-instance folder of their own.
#include "Platform/Windows/Main/Tests/GameDataWriter.h"
#include "Platform/Windows/Main/Tests/PlayerChildProcess.h"
#include "Platform/Windows/Screen/Tests/X11/XvfbEnvironment.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{
// UTF-8 with characters outside ASCII: the title must reach the X server unchanged.
const char kProductName[] = "Fenêtre Spiel ✓";

// A white root, so the player's own clear is told apart from the background around it.
XvfbEnvironment* const g_Xvfb = static_cast<XvfbEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new XvfbEnvironment("800x600x24", "-noreset", "-wr")));

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A game folder with its own preferences and runtime folders, so runs never meet other runs.
struct WindowedGame
{
    GameFolder folder;
    std::string log;
    std::vector<std::string> environment;

    explicit WindowedGame(const char* videoDriver = "x11", bool nullDevice = true, bool fullscreen = true,
                          int defaultWidth = 0, int defaultHeight = 0)
    {
        folder = MakeGameFolder("Game");
        GameDataOptions options;
        options.productName = kProductName;
        options.defaultIsFullScreen = fullscreen;
        options.defaultScreenWidth = defaultWidth;
        options.defaultScreenHeight = defaultHeight;
        WriteGameDataFolder(folder.dataFolder, options);
        log = folder.root + "/log.txt";
        const std::string runtime = folder.root + "/run";
        ::mkdir(runtime.c_str(), 0700);
        environment = {"DISPLAY=" + g_Xvfb->Display(),
                       std::string("SDL_VIDEODRIVER=") + videoDriver,
                       "SDL_AUDIODRIVER=dummy",
                       nullDevice ? "MORVO_TEST_NULL_OPENGL_DEVICE=1" : "LIBGL_ALWAYS_SOFTWARE=1",
                       "HOME=" + folder.root,
                       "XDG_CONFIG_HOME=" + folder.root + "/config",
                       "XDG_CACHE_HOME=" + folder.root + "/cache",
                       "XDG_RUNTIME_DIR=" + runtime};
    }
    ~WindowedGame() { RemoveGameFolder(folder); }

    // Writes the data folder again with the project's configuration-dialog setting; the runs then
    // start without -no-dialogs, so the dialog decides for itself.
    void UseConfigurationDialog(int setting)
    {
        GameDataOptions options;
        options.productName = kProductName;
        options.displayResolutionDialog = setting;
        WriteGameDataFolder(folder.dataFolder, options);
        dialogsSuppressed = false;
    }
    bool dialogsSuppressed = true;

    // Replaces the generated data folder with a copy of a built one; answers the copy's error.
    std::string UseDataFolder(const char* source)
    {
        fs::remove_all(folder.dataFolder);
        std::error_code error;
        fs::copy(source, folder.dataFolder, fs::copy_options::recursive, error);
        return error ? error.message() : std::string();
    }

    RunningPlayer Start(std::vector<std::string> extra = {}, const std::string& logPath = std::string())
    {
        std::vector<std::string> arguments = {"-logfile", logPath.empty() ? log : logPath};
        if (dialogsSuppressed)
            arguments.insert(arguments.begin(), "-no-dialogs");
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return StartPlayer(folder.executable, arguments, environment);
    }
};

bool WaitForFileText(const std::string& path, const char* text, double seconds)
{
    const auto start = std::chrono::steady_clock::now();
    while (SecondsSince(start) < seconds)
    {
        if (ReadWholeFile(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// How often the main thread gave the processor up: every frame waits for its time slot, while a
// loop blocked in its wait does not wake at all.
long MainThreadSwitches(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(24));
    }
    return -1;
}

long MainThreadSwitchesOver(pid_t pid, double seconds)
{
    const long before = MainThreadSwitches(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    return MainThreadSwitches(pid) - before;
}

// Whether the main thread goes round its loop: more than ten wake-ups within a bound that a
// software-rendered frame on a loaded machine still meets (a quiet machine gets there in a tenth
// of a second; a loop blocked in its wait never does).
bool MainThreadRunsFrames(pid_t pid)
{
    const long before = MainThreadSwitches(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (MainThreadSwitches(pid) - before > 10)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Windows come and go while the test looks at them (a dialog closes between listing the windows and
// reading one): such a request fails quietly instead of ending the test program.
int IgnoreXError(Display*, XErrorEvent*)
{
    return 0;
}

// The test's own connection to the server.
class XConnection
{
public:
    XConnection() : m_Display(g_Xvfb->Started() ? XOpenDisplay(g_Xvfb->Display().c_str()) : nullptr)
    {
        XSetErrorHandler(&IgnoreXError);
    }
    ~XConnection()
    {
        if (m_Display != nullptr)
            XCloseDisplay(m_Display);
    }
    Display* Get() const { return m_Display; }

    std::string WindowTitle(Window window) const
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(m_Display, window, XInternAtom(m_Display, "_NET_WM_NAME", False), 0, 1024, False,
                               XInternAtom(m_Display, "UTF8_STRING", False), &type, &format, &count, &after,
                               &data) == Success &&
            data != nullptr)
        {
            title.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        return title;
    }

    // The top-level windows, bottom to top.
    std::vector<Window> Stack() const
    {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        std::vector<Window> stack;
        if (XQueryTree(m_Display, DefaultRootWindow(m_Display), &root, &parent, &children, &count) != 0)
        {
            stack.assign(children, children + count);
            XFree(children);
        }
        return stack;
    }

    bool IsShown(Window window) const
    {
        XWindowAttributes attributes;
        return XGetWindowAttributes(m_Display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    // From now on the server reports top-level windows being shown and destroyed.
    void WatchTopLevelWindows()
    {
        XSelectInput(m_Display, DefaultRootWindow(m_Display), SubstructureNotifyMask);
        XSync(m_Display, False);
    }

    // How many top-level windows were shown and then destroyed since the last look: a window that
    // was replaced while the user could see it (and send it a close).
    int TakeShownThenDestroyed()
    {
        XSync(m_Display, False);
        int count = 0;
        while (XPending(m_Display) > 0)
        {
            XEvent event;
            XNextEvent(m_Display, &event);
            if (event.type == MapNotify)
                m_ShownWindows.insert(event.xmap.window);
            else if (event.type == DestroyNotify && m_ShownWindows.erase(event.xdestroywindow.window) == 1)
                ++count;
        }
        return count;
    }

    // The shown window titled with the product name, within the time.
    Window WaitForPlayerWindow(double seconds, const char* title = kProductName) const
    {
        const auto start = std::chrono::steady_clock::now();
        while (SecondsSince(start) < seconds)
        {
            for (Window window : Stack())
            {
                if (IsShown(window) && WindowTitle(window) == title)
                    return window;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }

    // What a window manager sends when the user closes the window.
    void SendDeleteWindow(Window window) const
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_Display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_Display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_Display, window, False, NoEventMask, &event);
        XFlush(m_Display);
    }

    // The window's rectangle in root coordinates.
    bool RootRectangle(Window window, int& x, int& y, int& width, int& height) const
    {
        XWindowAttributes attributes;
        Window child = 0;
        if (XGetWindowAttributes(m_Display, window, &attributes) == 0 ||
            !XTranslateCoordinates(m_Display, window, DefaultRootWindow(m_Display), 0, 0, &x, &y, &child))
            return false;
        width = attributes.width;
        height = attributes.height;
        return true;
    }

    // The screen's pixels (what the server shows, not what a client reads back), 0xRRGGBB, row by row.
    std::vector<unsigned long> ScreenPixels(int x, int y, int width, int height) const
    {
        std::vector<unsigned long> pixels;
        XImage* image = XGetImage(m_Display, DefaultRootWindow(m_Display), x, y, static_cast<unsigned>(width),
                                  static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (image == nullptr)
            return pixels;
        for (int row = 0; row < height; ++row)
        {
            for (int column = 0; column < width; ++column)
                pixels.push_back(XGetPixel(image, column, row) & 0xFFFFFFu);
        }
        XDestroyImage(image);
        return pixels;
    }

    Window MapOtherWindow() const
    {
        Window window = XCreateSimpleWindow(m_Display, DefaultRootWindow(m_Display), 0, 0, 800, 600, 0, 0, 0);
        XMapRaised(m_Display, window);
        XSync(m_Display, False);
        return window;
    }

    void Focus(Window window) const
    {
        XSetInputFocus(m_Display, window, RevertToParent, CurrentTime);
        XSync(m_Display, False);
    }

    // A key pressed and released on the keyboard, as the server's input (the focused window gets it).
    bool PressKey(KeySym symbol) const
    {
        const KeyCode code = XKeysymToKeycode(m_Display, symbol);
        if (code == 0 || !XTestFakeKeyEvent(m_Display, code, True, CurrentTime) ||
            !XTestFakeKeyEvent(m_Display, code, False, CurrentTime))
            return false;
        XSync(m_Display, False);
        return true;
    }

private:
    Display* m_Display;
    std::set<Window> m_ShownWindows;
};

std::size_t StackPosition(const std::vector<Window>& stack, Window window)
{
    for (std::size_t index = 0; index < stack.size(); ++index)
    {
        if (stack[index] == window)
            return index;
    }
    return std::string::npos;
}

constexpr double kStartSeconds = 60.0;
} // namespace

TEST(WindowedPlayer, ShowsItsTitledWindowRunsFramesAndAWindowManagerCloseEndsWithZero)
{
    ASSERT_TRUE(g_Xvfb->Started()) << "Xvfb could not be started";
    XConnection x;
    ASSERT_NE(x.Get(), nullptr);
    WindowedGame game;
    RunningPlayer player = game.Start();
    const Window window = x.WaitForPlayerWindow(kStartSeconds);
    ASSERT_NE(window, 0u) << ReadWholeFile(player.outputPath) << ReadWholeFile(game.log);
    // Frames run: the loop goes round.
    EXPECT_TRUE(MainThreadRunsFrames(player.pid));
    x.SendDeleteWindow(window);
    const PlayerRunResult result = WaitForPlayer(player, 30.0);
    EXPECT_TRUE(result.exited) << result.output << ReadWholeFile(game.log);
    EXPECT_EQ(result.exitCode, 0) << result.output << ReadWholeFile(game.log);
}

// The project's setting 1 shows the configuration dialog before the game: a window manager's close
// is the dialog's "Quit", and the run ends with zero before the game's window ever shows. Setting 0
// goes straight to the game.
TEST(WindowedPlayer, TheConfigurationDialogComesFirstAndClosingItQuitsWithZero)
{
    ASSERT_TRUE(g_Xvfb->Started()) << "Xvfb could not be started";
    XConnection x;
    ASSERT_NE(x.Get(), nullptr);
    const std::string dialogTitle = std::string(kProductName) + " Configuration";
    {
        WindowedGame game;
        game.UseConfigurationDialog(1);
        x.WatchTopLevelWindows();
        RunningPlayer player = game.Start();
        const Window dialog = x.WaitForPlayerWindow(kStartSeconds, dialogTitle.c_str());
        ASSERT_NE(dialog, 0u) << ReadWholeFile(player.outputPath) << ReadWholeFile(game.log);
        EXPECT_EQ(x.WaitForPlayerWindow(0.5), 0u);
        // The dialog keeps the window it showed first, so the close below reaches it.
        EXPECT_EQ(x.TakeShownThenDestroyed(), 0);
        x.SendDeleteWindow(dialog);
        const PlayerRunResult result = WaitForPlayer(player, 30.0);
        EXPECT_TRUE(result.exited) << result.output << ReadWholeFile(game.log);
        EXPECT_EQ(result.exitCode, 0) << result.output << ReadWholeFile(game.log);
    }
    {
        // A termination request while the dialog waits is its "Quit" too.
        WindowedGame game;
        game.UseConfigurationDialog(1);
        RunningPlayer player = game.Start();
        ASSERT_NE(x.WaitForPlayerWindow(kStartSeconds, dialogTitle.c_str()), 0u) << ReadWholeFile(game.log);
        ::kill(player.pid, SIGTERM);
        const PlayerRunResult result = WaitForPlayer(player, 30.0);
        EXPECT_TRUE(result.exited) << result.output << ReadWholeFile(game.log);
        EXPECT_EQ(result.exitCode, 0) << result.output << ReadWholeFile(game.log);
    }
    {
        WindowedGame game;
        game.UseConfigurationDialog(0);
        RunningPlayer player = game.Start();
        const Window window = x.WaitForPlayerWindow(kStartSeconds);
        ASSERT_NE(window, 0u) << ReadWholeFile(player.outputPath) << ReadWholeFile(game.log);
        EXPECT_EQ(x.WaitForPlayerWindow(0.1, dialogTitle.c_str()), 0u);
        x.SendDeleteWindow(window);
        const PlayerRunResult result = WaitForPlayer(player, 30.0);
        EXPECT_EQ(result.exitCode, 0) << result.output << ReadWholeFile(game.log);
    }
}

// The OpenGL device (Mesa's software rasteriser) draws into the window; closing takes the device
// down before its window.
TEST(WindowedPlayer, WithTheOpenGLDeviceAWindowManagerCloseEndsWithZero)
{
    ASSERT_TRUE(g_Xvfb->Started()) << "Xvfb could not be started";
    XConnection x;
    ASSERT_NE(x.Get(), nullptr);
    WindowedGame game("x11", false, false);
    RunningPlayer player = game.Start({"-screen-width", "400", "-screen-height", "300"});
    const Window window = x.WaitForPlayerWindow(kStartSeconds);
    ASSERT_NE(window, 0u) << ReadWholeFile(player.outputPath) << ReadWholeFile(game.log);
    XWindowAttributes attributes;
    ASSERT_NE(XGetWindowAttributes(x.Get(), window, &attributes), 0);
    EXPECT_EQ(attributes.width, 400);
    EXPECT_EQ(attributes.height, 300);
    EXPECT_TRUE(WaitForFileText(game.log, "Screen at start-up: 400x300 windowed", 10.0)) << ReadWholeFile(game.log);
    EXPECT_TRUE(MainThreadRunsFrames(player.pid));
    x.SendDeleteWindow(window);
    const PlayerRunResult result = WaitForPlayer(player, 30.0);
    EXPECT_TRUE(result.exited) << result.output << ReadWholeFile(game.log);
    EXPECT_EQ(result.exitCode, 0) << result.output << ReadWholeFile(game.log);
}

// -force-gles20 and -force-gles30 load the OpenGL ES libraries and create that device on the
// window (Mesa's software rasteriser through EGL); closing ends the run with zero.
TEST(WindowedPlayer, TheOpenGLESSwitchesCreateTheirDeviceAndACloseEndsWithZero)
{
    ASSERT_TRUE(g_Xvfb->Started()) << "Xvfb could not be started";
    XConnection x;
    ASSERT_NE(x.Get(), nullptr);
    const struct
    {
        const char* option;
        const char* creating;
    } runs[] = {
        {"-force-gles20", "Creating OpenGLES2.0 graphics device"},
        {"-force-gles30", "Creating OpenGL ES 3.0 graphics device"},
    };
    for (const auto& run : runs)
    {
        SCOPED_TRACE(run.option);
        WindowedGame game("x11", false, false);
        RunningPlayer player = game.Start({run.option, "-screen-width", "320", "-screen-height", "240"});
        const Window window = x.WaitForPlayerWindow(kStartSeconds);
        ASSERT_NE(window, 0u) << ReadWholeFile(player.outputPath) << ReadWholeFile(game.log);
        EXPECT_TRUE(WaitForFileText(game.log, run.creating, 10.0)) << ReadWholeFile(game.log);
        EXPECT_TRUE(MainThreadRunsFrames(player.pid)) << ReadWholeFile(game.log);
        // Every failing EGL step prints "GLES20: egl..." or "GLES30: egl..." (the loader's list of
        // the entry points it found, "loaded EGL: egl...", comes before it in the log).
        const std::string log = ReadWholeFile(game.log);
        EXPECT_EQ(log.find("GLES20: egl"), std::string::npos) << log;
        EXPECT_EQ(log.find("GLES30: egl"), std::string::npos) << log;
        x.SendDeleteWindow(window);
        const PlayerRunResult result = WaitForPlayer(player, 30.0);
        EXPECT_TRUE(result.exited) << result.output << ReadWholeFile(game.log);
        EXPECT_EQ(result.exitCode, 0) << result.output << ReadWholeFile(game.log);
    }
}

// When EGL cannot be set up on the window (here Mesa finds no driver), a forced OpenGL ES device is
// not made: its set-up would have stopped the loop for good and left the game in a blank window.
// Device choice goes on to the OpenGL fallback, and the demo plays to its scripted quit.
TEST(WindowedPlayer, AForcedOpenGLESDeviceWhoseWindowContextFailsFallsBackAndTheDemoRuns)
{
    ASSERT_TRUE(g_Xvfb->Started()) << "Xvfb could not be started";
    const struct
    {
        const char* option;
        const char* notMade;
    } runs[] = {
        {"-force-gles20", "OpenGL ES 2.0 could not be set up on the window"},
        {"-force-gles30", "OpenGL ES 3.0 could not be set up on the window"},
    };
    for (const auto& run : runs)
    {
        SCOPED_TRACE(run.option);
        WindowedGame game;
        const std::string copyError = game.UseDataFolder(MORVO_DEMO_DATA_FOLDER);
        ASSERT_TRUE(copyError.empty()) << copyError;
        const std::string result = game.folder.root + "/result.txt";
        game.environment.push_back("MORVO_DEMO_RESULT=" + result);
        game.environment.push_back("LIBGL_DRIVERS_PATH=" + game.folder.root + "/no-drivers");
        RunningPlayer player = game.Start({run.option});
        const PlayerRunResult ended = WaitForPlayer(player, 60.0);
        const std::string log = ReadWholeFile(game.log);
        EXPECT_TRUE(ended.exited) << "timed out " << ended.timedOut << "\n" << ended.output << log;
        EXPECT_EQ(ended.exitCode, 0) << ended.output << log;
        EXPECT_NE(log.find(run.notMade), std::string::npos) << log;
        EXPECT_NE(log.find("trying OpenGL"), std::string::npos) << log;
        EXPECT_NE(ReadWholeFile(result).find("moved 30 frames"), std::string::npos) << log;
    }
}

namespace
{
std::size_t CountOtherThan(const std::vector<unsigned long>& pixels, unsigned long value)
{
    std::size_t count = 0;
    for (unsigned long pixel : pixels)
        count += pixel != value ? 1 : 0;
    return count;
}

// One run of the player with nothing in the environment but the display and the given switches:
// it picks the window system and, with no Direct3D here, falls back to OpenGL on Mesa; its window
// shows the cleared back buffer. clientLine is the device client's console line, null for none.
void ExpectTheOpenGLFallbackClearsTheWindowToBlack(const std::vector<std::string>& switches, const char* clientLine)
{
    XConnection x;
    ASSERT_NE(x.Get(), nullptr);
    // Without HOME there is no preferences store: the command line's size still wins over the game's.
    WindowedGame game("x11", false, false, 640, 480);
    game.environment = {"DISPLAY=" + g_Xvfb->Display()};
    std::vector<std::string> arguments = {"-no-dialogs", "-logfile", game.log, "-screen-width", "400", "-screen-height", "300"};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    RunningPlayer player = StartPlayer(game.folder.executable, arguments, game.environment, false);
    const Window window = x.WaitForPlayerWindow(kStartSeconds);
    ASSERT_NE(window, 0u) << ReadWholeFile(player.outputPath) << ReadWholeFile(game.log);
    ASSERT_TRUE(WaitForFileText(game.log, "Screen at start-up: 400x300 windowed", 10.0)) << ReadWholeFile(game.log);

    const std::string log = ReadWholeFile(game.log);
    const std::size_t d3d9 = log.find("D3D9 initialization failed");
    const std::size_t d3d11 = log.find("D3D11 initialization failed");
    const std::size_t fallback = log.find("D3D9/D3D11 initialization failed, trying OpenGL");
    const std::size_t block = log.find("OpenGL:\n    Version:  OpenGL ");
    EXPECT_NE(d3d9, std::string::npos) << log;
    EXPECT_NE(d3d11, std::string::npos) << log;
    ASSERT_NE(fallback, std::string::npos) << log;
    ASSERT_NE(block, std::string::npos) << log;
    EXPECT_LT(fallback, block) << log;
    EXPECT_NE(log.find("    Renderer: llvmpipe", block), std::string::npos) << log;
    const std::size_t client = log.find("GfxDevice: creating device client; threaded=");
    if (clientLine != nullptr)
        EXPECT_NE(log.find(clientLine), std::string::npos) << log;
    else
        EXPECT_EQ(client, std::string::npos) << log;

    int left = 0, top = 0, width = 0, height = 0;
    ASSERT_TRUE(x.RootRectangle(window, left, top, width, height));
    ASSERT_EQ(width, 400);
    ASSERT_EQ(height, 300);
    ASSERT_TRUE(left >= 0 && top >= 0 && left + width <= 800 && top + height <= 600) << left << "," << top;
    // The first presented frame may still be on its way.
    std::size_t notBlack = 0;
    const auto start = std::chrono::steady_clock::now();
    do
    {
        notBlack = CountOtherThan(x.ScreenPixels(left, top, width, height), 0x000000);
        if (notBlack != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (notBlack != 0 && SecondsSince(start) < 10.0);
    EXPECT_EQ(notBlack, 0u) << "pixels of the client area are not (0, 0, 0)";
    // The root around the window stays white: a one-pixel frame just outside the client area,
    // where the screen has room for it.
    std::vector<unsigned long> around;
    const int frameLeft = std::max(left - 1, 0), frameTop = std::max(top - 1, 0);
    const int frameRight = std::min(left + width, 799), frameBottom = std::min(top + height, 599);
    for (int column = frameLeft; column <= frameRight; ++column)
    {
        if (top > 0)
            around.push_back(x.ScreenPixels(column, frameTop, 1, 1).at(0));
        if (top + height < 600)
            around.push_back(x.ScreenPixels(column, frameBottom, 1, 1).at(0));
    }
    for (int row = frameTop; row <= frameBottom; ++row)
    {
        if (left > 0)
            around.push_back(x.ScreenPixels(frameLeft, row, 1, 1).at(0));
        if (left + width < 800)
            around.push_back(x.ScreenPixels(frameRight, row, 1, 1).at(0));
    }
    ASSERT_FALSE(around.empty());
    EXPECT_EQ(CountOtherThan(around, 0xFFFFFF), 0u) << "the root around the window is not white";

    x.SendDeleteWindow(window);
    const PlayerRunResult result = WaitForPlayer(player, 30.0);
    EXPECT_TRUE(result.exited) << result.output << ReadWholeFile(game.log);
    EXPECT_EQ(result.exitCode, 0) << result.output << ReadWholeFile(game.log);
}
} // namespace

// By default (with two or more processors) the render worker draws through the threaded client; with
// -force-gfx-st the client runs on the main thread, with -force-gfx-direct there is no client.
TEST(WindowedPlayer, WithOnlyADisplayTheOpenGLFallbackClearsTheWindowToBlackAndACloseEndsWithZero)
{
    ASSERT_TRUE(g_Xvfb->Started()) << "Xvfb could not be started";
    const bool manyProcessors = std::thread::hardware_concurrency() >= 2;
    const struct
    {
        std::vector<std::string> switches;
        const char* clientLine;
    } runs[] = {
        {{}, manyProcessors ? "GfxDevice: creating device client; threaded=1\n"
                            : "GfxDevice: creating device client; threaded=0\n"},
        {{"-force-gfx-st"}, "GfxDevice: creating device client; threaded=0\n"},
        {{"-force-gfx-direct"}, nullptr},
    };
    for (const auto& run : runs)
    {
        SCOPED_TRACE(run.switches.empty() ? "default" : run.switches[0]);
        ExpectTheOpenGLFallbackClearsTheWindowToBlack(run.switches, run.clientLine);
    }
}

TEST(WindowedPlayer, LosingFocusPausesAndBlocksAndSigtermStillEndsWithZero)
{
    ASSERT_TRUE(g_Xvfb->Started()) << "Xvfb could not be started";
    XConnection x;
    ASSERT_NE(x.Get(), nullptr);
    WindowedGame game;
    RunningPlayer player = game.Start();
    const Window window = x.WaitForPlayerWindow(kStartSeconds);
    ASSERT_NE(window, 0u) << ReadWholeFile(player.outputPath) << ReadWholeFile(game.log);
    x.Focus(window);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Window other = x.MapOtherWindow();
    x.Focus(other);
    // Paused in the background: one more frame, then the loop waits without waking.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(MainThreadSwitchesOver(player.pid, 1.0), 5) << "the paused player keeps running frames";
    ::kill(player.pid, SIGTERM);
    const PlayerRunResult result = WaitForPlayer(player, 30.0);
    EXPECT_TRUE(result.exited) << result.output << ReadWholeFile(game.log);
    EXPECT_EQ(result.exitCode, 0) << result.output << ReadWholeFile(game.log);
    XDestroyWindow(x.Get(), other);
}

TEST(WindowedPlayer, RegainingFocusResumesTheFrames)
{
    ASSERT_TRUE(g_Xvfb->Started()) << "Xvfb could not be started";
    XConnection x;
    ASSERT_NE(x.Get(), nullptr);
    WindowedGame game;
    RunningPlayer player = game.Start();
    const Window window = x.WaitForPlayerWindow(kStartSeconds);
    ASSERT_NE(window, 0u) << ReadWholeFile(player.outputPath) << ReadWholeFile(game.log);
    x.Focus(window);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Window other = x.MapOtherWindow();
    x.Focus(other);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(MainThreadSwitchesOver(player.pid, 1.0), 5);
    x.Focus(window);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(MainThreadRunsFrames(player.pid)) << "frames did not resume with the focus";
    x.SendDeleteWindow(window);
    const PlayerRunResult result = WaitForPlayer(player, 30.0);
    EXPECT_EQ(result.exitCode, 0) << result.output << ReadWholeFile(game.log);
    XDestroyWindow(x.Get(), other);
}

// The first copy answers the second from its loop and raises its own window; the second leaves.
TEST(WindowedPlayer, ASecondSingleInstanceCopyLeavesAndRaisesTheFirst)
{
    ASSERT_TRUE(g_Xvfb->Started()) << "Xvfb could not be started";
    XConnection x;
    ASSERT_NE(x.Get(), nullptr);
    WindowedGame game;
    RunningPlayer first = game.Start({"-single-instance"});
    const Window window = x.WaitForPlayerWindow(kStartSeconds);
    ASSERT_NE(window, 0u) << ReadWholeFile(first.outputPath) << ReadWholeFile(game.log);
    const Window other = x.MapOtherWindow();
    ASSERT_GT(StackPosition(x.Stack(), other), StackPosition(x.Stack(), window));

    RunningPlayer second = game.Start({"-single-instance"}, game.folder.root + "/second-log.txt");
    const PlayerRunResult secondResult = WaitForPlayer(second, 60.0);
    EXPECT_TRUE(secondResult.exited) << secondResult.output;
    EXPECT_EQ(secondResult.exitCode, 0) << secondResult.output;
    XSync(x.Get(), False);
    const std::vector<Window> stack = x.Stack();
    EXPECT_GT(StackPosition(stack, window), StackPosition(stack, other)) << "the first copy's window is not on top";

    ::kill(first.pid, SIGTERM);
    const PlayerRunResult firstResult = WaitForPlayer(first, 30.0);
    EXPECT_EQ(firstResult.exitCode, 0) << firstResult.output << ReadWholeFile(game.log);
    XDestroyWindow(x.Get(), other);
}

// The demo's scripts quit after their frames: the windowed loop ends with exit code 0.
TEST(WindowedPlayer, AScriptsQuitEndsTheRunWithZero)
{
    ASSERT_TRUE(g_Xvfb->Started()) << "Xvfb could not be started";
    WindowedGame game;
    const std::string copyError = game.UseDataFolder(MORVO_DEMO_DATA_FOLDER);
    ASSERT_TRUE(copyError.empty()) << copyError;
    const std::string result = game.folder.root + "/result.txt";
    game.environment.push_back("MORVO_DEMO_RESULT=" + result);
    RunningPlayer player = game.Start();
    const PlayerRunResult run = WaitForPlayer(player, 120.0);
    EXPECT_TRUE(run.exited) << run.output << ReadWholeFile(game.log);
    EXPECT_EQ(run.exitCode, 0) << run.output << ReadWholeFile(game.log);
    EXPECT_NE(ReadWholeFile(result).find("moved 30 frames"), std::string::npos) << ReadWholeFile(game.log);
}

// A space key pressed through the X server reaches a script's Input.GetKeyDown: the window system's
// key event, the window's key message, the input back end's transfer before the frame, the script.
TEST(WindowedPlayer, AKeyPressedOnTheServerReachesAScriptsGetKeyDown)
{
    ASSERT_TRUE(g_Xvfb->Started()) << "Xvfb could not be started";
    WindowedGame game;
    const std::string copyError = game.UseDataFolder(MORVO_KEY_WATCHER_DATA_FOLDER);
    ASSERT_TRUE(copyError.empty()) << copyError;
    const std::string result = game.folder.root + "/result.txt";
    game.environment.push_back("MORVO_DEMO_RESULT=" + result);
    RunningPlayer player = game.Start();
    XConnection x;
    ASSERT_NE(x.Get(), nullptr);
    const Window window = x.WaitForPlayerWindow(kStartSeconds, "Morvo Demo");
    ASSERT_NE(window, 0u) << ReadWholeFile(game.log);
    ASSERT_TRUE(WaitForFileText(game.log, "Key watcher is running", kStartSeconds)) << ReadWholeFile(game.log);
    x.Focus(window);
    ASSERT_TRUE(x.PressKey(XK_space));
    const PlayerRunResult run = WaitForPlayer(player, 60.0);
    EXPECT_TRUE(run.exited) << run.output << ReadWholeFile(game.log);
    EXPECT_EQ(run.exitCode, 0) << run.output << ReadWholeFile(game.log);
    EXPECT_EQ(ReadWholeFile(result).rfind("space down after ", 0), 0u) << ReadWholeFile(game.log);
    EXPECT_NE(ReadWholeFile(result).find("typed ' '"), std::string::npos) << ReadWholeFile(result);
}

// The demo on the OpenGL device in a window, with nothing but the display in its environment,
// plays to its end and leaves the same result as a batch-mode run of the same folder.
TEST(WindowedPlayer, TheDemoWithTheOpenGLDeviceEndsWithZeroAndTheBatchModeResult)
{
    ASSERT_TRUE(g_Xvfb->Started()) << "Xvfb could not be started";
    WindowedGame game;
    const std::string copyError = game.UseDataFolder(MORVO_DEMO_DATA_FOLDER);
    ASSERT_TRUE(copyError.empty()) << copyError;
    game.environment = {"DISPLAY=" + g_Xvfb->Display()};
    // Written beside the data folder when the environment names no other place.
    const std::string result = (fs::path(game.folder.dataFolder).parent_path() / "demo-result.txt").string();

    const std::string batchLog = game.folder.root + "/batch-log.txt";
    RunningPlayer batch = StartPlayer(game.folder.executable, {"-batchmode", "-no-dialogs", "-logfile", batchLog},
                                      game.environment, false);
    const PlayerRunResult batchRun = WaitForPlayer(batch, 120.0);
    ASSERT_EQ(batchRun.exitCode, 0) << batchRun.output << ReadWholeFile(batchLog);
    const std::string batchResult = ReadWholeFile(result);
    ASSERT_NE(batchResult.find("moved 30 frames"), std::string::npos) << batchResult;
    fs::remove(result);

    RunningPlayer windowed =
        StartPlayer(game.folder.executable, {"-no-dialogs", "-logfile", game.log}, game.environment, false);
    const PlayerRunResult run = WaitForPlayer(windowed, 120.0);
    EXPECT_TRUE(run.exited) << run.output << ReadWholeFile(game.log);
    EXPECT_EQ(run.exitCode, 0) << run.output << ReadWholeFile(game.log);
    EXPECT_NE(ReadWholeFile(game.log).find("trying OpenGL"), std::string::npos) << ReadWholeFile(game.log);
    EXPECT_EQ(ReadWholeFile(result), batchResult) << ReadWholeFile(game.log);
}

// Without a window system connection at all: the loop's wait still wakes for the signal and the
// second copy's request.
TEST(WindowedPlayerOffscreen, SigtermAndASecondSingleInstanceCopy)
{
    WindowedGame game("offscreen");
    RunningPlayer first = game.Start({"-single-instance"});
    ASSERT_TRUE(WaitForFileText(game.log, "Screen at start-up", kStartSeconds)) << ReadWholeFile(first.outputPath);
    // The second copy waits 200 ms for an answer: the first must be in its loop by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    RunningPlayer second = game.Start({"-single-instance"}, game.folder.root + "/second-log.txt");
    const PlayerRunResult secondResult = WaitForPlayer(second, 60.0);
    EXPECT_TRUE(secondResult.exited) << secondResult.output;
    EXPECT_EQ(secondResult.exitCode, 0) << secondResult.output;

    ::kill(first.pid, SIGTERM);
    const PlayerRunResult firstResult = WaitForPlayer(first, 30.0);
    EXPECT_TRUE(firstResult.exited) << firstResult.output << ReadWholeFile(game.log);
    EXPECT_EQ(firstResult.exitCode, 0) << firstResult.output << ReadWholeFile(game.log);
}
