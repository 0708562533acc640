// The main window in this process on SDL's headless video driver: the translation of window-system
// events into the procedure's messages, and what the procedure does with focus, size, paint,
// Alt+Enter and closing, over the desktop screen manager and a fake desktop.
#include "Platform/Windows/Input/InputBackend.h"
#include "Platform/Windows/Main/MainWindow.h"
#include "Platform/Windows/Main/PlayerMain.h"
#include "Platform/Windows/Main/PlayerShellState.h"
#include "Platform/Windows/Main/ShellMessages.h"
#include "Platform/Windows/PlayerPrefsStore.h"
#include "Platform/Windows/PlayerWindows.h"
#include "Platform/Windows/Screen/ScreenManagerWin.h"
#include "Platform/Windows/Screen/Tests/ScreenTestSupport.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Player/InputEventQueue.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerSettings.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <vector>

namespace
{
// Raised by the hooks and loop services that SetUp installs. They are globals because those
// lambdas capture nothing, and SetUp sets them to zero for each test.
int g_Minimized = 0;
int g_GainedFocus = 0;
int g_LostFocus = 0;
int g_Rendered = 0;
int g_Repainted = 0;

class MainWindowTest : public ScreenSetupTest
{
protected:
    // Builds the window the way the player does, minus the real device: the screen manager comes
    // first, then the window class, then the window, then the source that feeds its events to the
    // message queue. Hooks and state are reset before the window exists, so that messages sent
    // during its creation meet the test's own.
    void SetUp() override
    {
        ScreenSetupTest::SetUp();
        UseTestPreferences();
        settings = MakePlayerSettings();
        settings->productName = "Fenêtre";
        // The pause state changes only once build settings exist.
        SetManagerInContext(kBuildSettingsSlot,
                            ProduceObject(ClassID::BuildSettings, 0, kMemBaseObject, kCreateObjectDefault));
        // Tests that change the resolution or the size switch this to OpenGL themselves.
        gTestRendererKind = kGfxRendererNull;
        g_Minimized = g_GainedFocus = g_LostFocus = g_Rendered = g_Repainted = 0;
        MainWindowHooks& hooks = GetMainWindowHooks();
        hooks.minimizeWindow = [](SDL_Window*) { ++g_Minimized; };
        hooks.inputGainedFocus = [] { ++g_GainedFocus; };
        hooks.inputLostFocus = [] { ++g_LostFocus; };
        PlayerLoopServices& services = GetPlayerLoopServices();
        // A copy of the services as they were; TearDown puts it back, since the two lambdas below
        // replace process-wide entries.
        savedServices = services;
        services.renderCameras = [] { ++g_Rendered; };
        services.guiRepaint = [] { ++g_Repainted; };
        ResetPlayerShellState();
        ResetPlayerLoopState();
        InstallScreenManagerWin();
        CreateScreenManager();
        ASSERT_TRUE(RegisterMainWindowClass());
        window = CreateMainWindow();
        ASSERT_NE(window, nullptr);
        sdl = GetMainSDLWindow(window);
        ASSERT_NE(sdl, nullptr);
        InstallMainWindowEventSource();
        screen = GetScreenManagerWin();
        ASSERT_NE(screen, nullptr);
    }
    // The window goes while its screen manager still exists, and the hooks are restored after
    // that. Some tests have already destroyed the window, so DestroyMainWindow must cope with
    // there being none.
    void TearDown() override
    {
        DestroyMainWindow();
        ResetShellMessages();
        ReleaseScreenManager();
        SetScreenManagerFactory(nullptr);
        // Few tests create a device, hence the check.
        if (IsGfxDeviceCreated())
            DestroyGfxDevice();
        GetMainWindowHooks() = MainWindowHooks();
        GetPlayerLoopServices() = savedServices;
        ResetPlayerShellState();
        ResetPlayerLoopState();
        PlayerPrefsStore::DeleteAll();
        ScreenSetupTest::TearDown();
    }

    // Every message waiting for the main window, taken from the queue.
    std::vector<ShellMessage> TakeMessages()
    {
        std::vector<ShellMessage> messages;
        ShellMessage message;
        // The messages are taken but not dispatched, so the window procedure does not act on them
        // and a test can look at the bare translation.
        while (PeekShellMessage(message))
            messages.push_back(message);
        return messages;
    }

    // The window's id is what ties the event to the main window.
    void PushWindowEvent(Uint8 event, int data1 = 0, int data2 = 0)
    {
        SDL_Event pushed{};
        pushed.type = SDL_WINDOWEVENT;
        pushed.window.windowID = SDL_GetWindowID(sdl);
        pushed.window.event = event;
        pushed.window.data1 = data1;
        pushed.window.data2 = data2;
        SDL_PushEvent(&pushed);
    }

    // Pushes the press without a release. The two variants differ in the repeat flag alone, which
    // must come out as the repeat bit of lParam.
    void PushAltEnter(bool repeat)
    {
        SDL_Event pushed{};
        pushed.type = SDL_KEYDOWN;
        pushed.key.windowID = SDL_GetWindowID(sdl);
        pushed.key.keysym.scancode = SDL_SCANCODE_RETURN;
        pushed.key.keysym.sym = SDLK_RETURN;
        pushed.key.keysym.mod = KMOD_LALT;
        pushed.key.repeat = repeat ? 1 : 0;
        SDL_PushEvent(&pushed);
    }

    // Goes to the procedure without passing through the queue, so its effects can be checked on
    // the next line.
    void Send(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
    {
        SendShellMessage(window, message, wParam, lParam);
    }

    PlayerSettings* settings = nullptr;
    ShellWindow* window = nullptr;
    SDL_Window* sdl = nullptr;
    ScreenManagerWin* screen = nullptr;
    PlayerLoopServices savedServices;
};
} // namespace

TEST_F(MainWindowTest, IsAHiddenWindowOfTheClassTitledWithTheProductNameAndTheCloseRequestWindow)
{
    EXPECT_EQ(GetPlayerShellState().mainWindow, window);
    EXPECT_STREQ(SDL_GetWindowTitle(sdl), "Fenêtre");
    EXPECT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_HIDDEN, 0u);
    PlayerWindowClass windowClass;
    ASSERT_TRUE(FindPlayerWindowClass(kMainWindowClassName, windowClass));
    EXPECT_EQ(windowClass.style, kMainWindowClassStyle);
    int minimumWidth = 0, minimumHeight = 0;
    SDL_GetWindowMinimumSize(sdl, &minimumWidth, &minimumHeight);
    // The smallest size the window may be dragged to is set on the SDL window itself.
    EXPECT_EQ(minimumWidth, 128);
    EXPECT_EQ(minimumHeight, 128);
    EXPECT_EQ(screen->GetWindow(), sdl);
    EXPECT_EQ(screen->GetWidth(), 320);
    EXPECT_FALSE(SDL_IsScreenSaverEnabled());
    // A close request from outside arrives as the window's close message.
    std::raise(SIGTERM);
    const std::vector<ShellMessage> messages = TakeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].window, window);
    EXPECT_EQ(messages[0].message, kShellClose);
}

TEST_F(MainWindowTest, WindowSystemEventsBecomeTheProceduresMessages)
{
    struct Case
    {
        Uint8 event;
        std::uint32_t message;
        std::uintptr_t wParam;
    };
    const Case cases[] = {
        {SDL_WINDOWEVENT_CLOSE, kShellClose, 0},
        {SDL_WINDOWEVENT_FOCUS_LOST, kShellActivate, kShellInactive},
        {SDL_WINDOWEVENT_FOCUS_GAINED, kShellActivate, kShellActive},
        {SDL_WINDOWEVENT_EXPOSED, kShellPaint, 0},
        {SDL_WINDOWEVENT_RESIZED, kShellExitSizeMove, 0},
        {SDL_WINDOWEVENT_MINIMIZED, kShellSize, kShellSizeMinimized},
    };
    for (const Case& c : cases)
    {
        // The queue is emptied in each round, so exactly one message per event is expected and
        // nothing carries over into the next case.
        PushWindowEvent(c.event);
        const std::vector<ShellMessage> messages = TakeMessages();
        ASSERT_EQ(messages.size(), 1u) << int(c.event);
        EXPECT_EQ(messages[0].window, window);
        EXPECT_EQ(messages[0].message, c.message) << int(c.event);
        EXPECT_EQ(messages[0].wParam, c.wParam) << int(c.event);
    }
    // The application's own quit event is no second way to quit.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_TRUE(TakeMessages().empty());

    PushAltEnter(false);
    PushAltEnter(true);
    const std::vector<ShellMessage> keys = TakeMessages();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].message, kShellSysKeyDown);
    EXPECT_EQ(keys[0].wParam, kShellKeyReturn);
    EXPECT_EQ(keys[0].lParam & kShellKeyRepeatBit, 0);
    EXPECT_NE(keys[1].lParam & kShellKeyRepeatBit, 0);
}

TEST_F(MainWindowTest, LosingTheFocusPausesAndRegainingItResumesAndSendsTheFocusOnlyWhenNotMinimised)
{
    // The running flag and the cursor lock are set first, so that the changes made by losing the
    // focus can be seen.
    GetPlayerShellState().running = true;
    screen->SetLockCursor(true);
    // The first half of the parameter is the kind of activation, the second tells whether the
    // window is minimised.
    Send(kShellActivate, MakeShellParam(kShellInactive, 0), 0);
    // Losing the focus gives the pausing state, not yet the paused one.
    EXPECT_EQ(GetPlayerPauseState(), kPlayerPausing);
    EXPECT_FALSE(GetPlayerShellState().hasFocus);
    EXPECT_FALSE(screen->GetAllowCursorLock());
    EXPECT_FALSE(screen->GetLockCursor());
    EXPECT_EQ(g_LostFocus, 1);
    EXPECT_EQ(g_Minimized, 0) << "a window is not minimised";

    // Restored while still minimised: running again, but no focus until it shows.
    Send(kShellActivate, MakeShellParam(kShellActive, 1), 0);
    EXPECT_EQ(GetPlayerPauseState(), kPlayerRunning);
    EXPECT_TRUE(screen->GetAllowCursorLock());
    EXPECT_EQ(g_GainedFocus, 0);
    EXPECT_TRUE(GetPlayerShellState().hasFocus);
    // An activation by a mouse click counts like any other. As the window is no longer minimised,
    // the focus held back above is now passed on, and the count goes from 0 to 1.
    Send(kShellActivate, MakeShellParam(kShellClickActive, 0), 0);
    EXPECT_EQ(g_GainedFocus, 1);
}

TEST_F(MainWindowTest, InTheBackgroundFramesGoOnButTheFocusMessageAndTheCursorLockStillChange)
{
    // This setting affects the pause alone: the state stays running, while the lock is released
    // and the focus loss is still reported.
    settings->runInBackground = true;
    GetPlayerShellState().running = true;
    screen->SetLockCursor(true);
    Send(kShellActivate, MakeShellParam(kShellInactive, 0), 0);
    EXPECT_EQ(GetPlayerPauseState(), kPlayerRunning);
    EXPECT_FALSE(screen->GetLockCursor());
    EXPECT_EQ(g_LostFocus, 1);
    EXPECT_FALSE(GetPlayerShellState().hasFocus);
}

TEST_F(MainWindowTest, AFullscreenWindowIsMinimisedOnLosingTheFocusUnlessVisibleInTheBackground)
{
    gTestRendererKind = kGfxRendererOpenGL;
    // Minimising on focus loss applies to fullscreen, so the mode has to change first.
    ASSERT_TRUE(screen->SetResolutionImmediate(800, 600, true, 0));
    Send(kShellActivate, MakeShellParam(kShellInactive, 0), 0);
    EXPECT_EQ(g_Minimized, 1);
    Send(kShellActivate, MakeShellParam(kShellActive, 0), 0);
    settings->visibleInBackground = true;
    Send(kShellActivate, MakeShellParam(kShellInactive, 0), 0);
    // There were two losses but one minimise: the second came with visibleInBackground set, so the
    // count stays at 1.
    EXPECT_EQ(g_Minimized, 1);
}

TEST_F(MainWindowTest, SizeMessagesResizeTheScreenExceptForAMinimise)
{
    gTestRendererKind = kGfxRendererOpenGL;
    // A minimise carries a size of 0 by 0 here; taking it would shrink the screen to nothing, so
    // 320 by 240 must remain.
    Send(kShellSize, kShellSizeMinimized, 0);
    EXPECT_EQ(screen->GetWidth(), 320);
    EXPECT_EQ(screen->GetHeight(), 240);
    // Width comes first in the packed value and height second. The new size reaches the screen
    // manager and, as checked below, the preferences.
    Send(kShellSize, kShellSizeRestored, MakeShellParam(500, 400));
    EXPECT_EQ(screen->GetWidth(), 500);
    EXPECT_EQ(screen->GetHeight(), 400);
    EXPECT_EQ(PlayerPrefsStore::GetInt(kPrefScreenWidth, -1), 500);
    EXPECT_FALSE(IsResizingFromWindow()) << "the flag is restored";
}

TEST_F(MainWindowTest, AltEnterTogglesAtOnceOnlyWhenNotARepeatAndKeepsTheRenderSize)
{
    gTestRendererKind = kGfxRendererOpenGL;
    ASSERT_TRUE(screen->SetResolutionImmediate(800, 600, false, 0));
    PushAltEnter(false);
    PushAltEnter(true);
    PushAltEnter(true);
    // The messages are collected first and then dispatched, so this covers the way from SDL's key
    // event through the translation to the procedure.
    for (const ShellMessage& message : TakeMessages())
        DispatchShellMessage(message);
    EXPECT_TRUE(screen->IsFullscreen());
    // Going fullscreen keeps 800 by 600 and does not take the desktop's size.
    EXPECT_EQ(screen->GetWidth(), 800);
    EXPECT_EQ(screen->GetHeight(), 600);
    EXPECT_EQ(PlayerPrefsStore::GetInt(kPrefScreenFullscreen, -1), 1);
}

TEST_F(MainWindowTest, APaintWhilePausedRendersTheLastFrameAgainAndWhileRunningDoesNot)
{
    // Gives the repaint a device to draw on; TearDown destroys it.
    SetGfxDevice(CreateNullGfxDevice());
    GetPlayerShellState().running = true;
    Send(kShellPaint, 0, 0);
    // While frames are running, the next one repaints the window anyway, so the paint message
    // renders nothing.
    EXPECT_EQ(g_Rendered, 0);
    SetPlayerPauseState(kPlayerPaused);
    Send(kShellPaint, 0, 0);
    // Once paused no frame follows, so the paint must draw both the cameras and the GUI, once
    // each.
    EXPECT_EQ(g_Rendered, 1);
    EXPECT_EQ(g_Repainted, 1);
}

namespace
{
// The device is gone when the test looks, so its destructor leaves its finding in these globals.
ShellWindow* g_WindowAtDeviceEnd = nullptr;
bool g_WindowAliveAtDeviceEnd = false;

// A device that says it is OpenGL's and notes whether the window still existed when it went.
class OpenGLKindDevice final : public NullGfxDevice
{
public:
    // Sets the kind without any GL context, so the closing code takes its OpenGL path on a device
    // that draws nothing.
    OpenGLKindDevice() { m_Renderer = kGfxRendererOpenGL; }
    ~OpenGLKindDevice() override { g_WindowAliveAtDeviceEnd = IsShellWindow(g_WindowAtDeviceEnd); }
};
} // namespace

// The quit itself (scripts, engine clean-up) is the child-process tests'; here it already went
// through, so closing only takes the window down.
TEST_F(MainWindowTest, ClosingDestroysTheOpenGLDeviceFirstThenTheWindowAndPostsTheQuitMessage)
{
    SetGfxDevice(new OpenGLKindDevice());
    g_WindowAtDeviceEnd = window;
    // Starts as false, so a device that was not destroyed fails the check below just as one
    // destroyed too late does.
    g_WindowAliveAtDeviceEnd = false;
    GetPlayerShellState().running = true;
    GetPlayerShellState().quitDone = true;
    Send(kShellClose, 0, 0);
    EXPECT_FALSE(IsGfxDeviceCreated());
    EXPECT_TRUE(g_WindowAliveAtDeviceEnd) << "the window went before its device";
    EXPECT_TRUE(GetPlayerShellState().shutDown);
    const PlayerShellState& state = GetPlayerShellState();
    EXPECT_TRUE(state.quitDone);
    EXPECT_FALSE(state.running);
    EXPECT_EQ(state.mainWindow, nullptr);
    // The pointer is stale by now and serves just as a value to ask about.
    EXPECT_FALSE(IsShellWindow(window));
    EXPECT_EQ(screen->GetWindow(), nullptr);
    // The class goes with the window, which lets the next test's SetUp register it again.
    EXPECT_FALSE(IsShellWindowClassRegistered(kMainWindowClassName));
    const std::vector<ShellMessage> messages = TakeMessages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, kShellQuit);
    EXPECT_EQ(messages[0].wParam, 0u);
}

TEST_F(MainWindowTest, TheStartUpSwitchTakesTheStoredSizeElseTheDefaultElseTheDesktopsInNativeFullscreen)
{
    gTestRendererKind = kGfxRendererOpenGL;
    // No size is stored yet, so these defaults decide the first switch: 1024 by 640 in a window.
    settings->defaultScreenWidth = 1024;
    settings->defaultScreenHeight = 640;
    settings->defaultIsFullScreen = false;
    ASSERT_TRUE(PlayerSwitchToStartupResolution());
    EXPECT_EQ(screen->GetWidth(), 1024);
    EXPECT_EQ(screen->GetHeight(), 640);
    EXPECT_FALSE(screen->IsFullscreen());
    EXPECT_NE(SDL_GetWindowFlags(sdl) & SDL_WINDOW_HIDDEN, 0u) << "the switch showed the window before the start-up ended";

    // What the last run left (here: the switch above stored it, then a user changed it).
    PlayerPrefsStore::SetInt(kPrefScreenWidth, 900);
    PlayerPrefsStore::SetInt(kPrefScreenHeight, 500);
    ASSERT_TRUE(PlayerSwitchToStartupResolution());
    EXPECT_EQ(screen->GetWidth(), 900);
    EXPECT_EQ(screen->GetHeight(), 500);

    // Fullscreen at the desktop's size unless a size is stored.
    PlayerPrefsStore::DeleteAll();
    settings->defaultIsFullScreen = true;
    // With the preferences emptied, the native setting comes before the 1024 by 640 default, and
    // the test desktop's 1920 by 1080 is taken.
    settings->defaultIsNativeResolution = true;
    ASSERT_TRUE(PlayerSwitchToStartupResolution());
    EXPECT_TRUE(screen->IsFullscreen());
    EXPECT_EQ(screen->GetWidth(), 1920);
    EXPECT_EQ(screen->GetHeight(), 1080);
    EXPECT_TRUE(screen->GetShowCursor());
}

namespace
{
// A script-like component that cancels the quit from its OnApplicationQuit.
int g_QuitMessages = 0;
// Counts that the scripts were asked and then takes the quit request back. It reaches the request
// through InputManager::Get(), so an input manager must be in the context before the window is
// closed.
void CancelQuitFromScript(Object*, int, MessageData&)
{
    ++g_QuitMessages;
    InputManager::Get()->SetQuitRequested(false);
}

// Stands in for a script by using the class id of Light, which gives it a registered id to be
// produced under and to receive messages with. The empty state methods keep it from doing anything
// on activation.
class QuitCancellingBehaviour : public Behaviour
{
public:
    QuitCancellingBehaviour(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    int GetClassIDVirtual() const override { return ClassID::Light; }
    void EnterActiveState() override {}
    void LeaveActiveState() override {}
};

// The produce function handed to the class registry; ProduceObject with Light's id ends up here.
Object* ProduceQuitCanceller(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(QuitCancellingBehaviour, label)(label, mode);
}

void RegisterQuitCancellerMessages()
{
    // Ties the quit message to the id that QuitCancellingBehaviour reports, so a different id in
    // either place would leave the callback uncalled.
    RegisterMessageCallback(ClassID::Light, kOnApplicationQuit, &CancelQuitFromScript, kMessageParameterNone);
}

class MainWindowCancelTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        SetClassImplementation(ClassID::Light, {static_cast<int>(sizeof(QuitCancellingBehaviour)), &ProduceQuitCanceller,
                                                nullptr, nullptr, nullptr});
        MainWindowTest::SetUp();
        // Messages are numbered by now; then what the engine's graphics half does at start-up: the
        // message tables from the registrations.
        RegisterQuitCancellerMessages();
        BuildMessageHandlerTable();
        Object* input = ProduceObject(ClassID::InputManager, 0, kMemBaseObject, kCreateObjectDefault);
        input->Reset();
        SetManagerInContext(kInputManagerSlot, input);
        GameObject* listener = Morvo::CreateGameObject("Canceller");
        // Asking for a Light gives a QuitCancellingBehaviour, through the implementation supplied
        // above.
        listener->AddComponentInternal(
            static_cast<Component*>(ProduceObject(ClassID::Light, 0, kMemBaseObject, kCreateObjectDefault)));
        g_QuitMessages = 0;
    }
};
} // namespace

TEST_F(MainWindowCancelTest, ClosingWhileAScriptCancelsTheQuitKeepsTheWindowAndTheFrames)
{
    PlayerShellState& state = GetPlayerShellState();
    state.running = true;
    Send(kShellClose, 0, 0);
    // An assertion that ends the test, because without the script having been asked the checks
    // below would say nothing about a cancelled quit.
    ASSERT_EQ(g_QuitMessages, 1) << "the scripts were not asked";
    EXPECT_TRUE(IsShellWindow(window));
    EXPECT_EQ(state.mainWindow, window);
    EXPECT_TRUE(state.running);
    // A cancelled quit must leave this false, so that a later close request asks the scripts
    // again.
    EXPECT_FALSE(state.quitDone);
    EXPECT_EQ(GetPlayerPauseState(), kPlayerRunning);
    EXPECT_TRUE(TakeMessages().empty()) << "a quit message was posted";
}

namespace
{
// The window's input end to end in this process: SDL events pushed for the window, pumped and
// dispatched by the shell queue, handed over by the input back end before a frame.
class MainWindowInputTest : public MainWindowTest
{
protected:
    // The base SetUp runs first because InitInput needs the window. The focus is then given by
    // hand, as no activation message has been sent yet.
    void SetUp() override
    {
        MainWindowTest::SetUp();
        input = static_cast<InputManager*>(ProduceObject(ClassID::InputManager, 0, kMemBaseObject, kCreateObjectDefault));
        input->Reset();
        SetManagerInContext(kInputManagerSlot, input);
        GetPlayerShellState().running = true;
        // Captures whatever InitInput prints and throws it away, to keep it out of the test's
        // output.
        testing::internal::CaptureStdout();
        InitInput(sdl);
        testing::internal::GetCapturedStdout();
        InputGainedFocus();
        // Replaces the counting lambdas of the base, so g_LostFocus and g_GainedFocus do not move
        // in these tests. The base TearDown resets the hooks.
        GetMainWindowHooks().inputLostFocus = &InputLostFocus;
        GetMainWindowHooks().inputGainedFocus = &InputGainedFocus;
    }
    // The input back end shuts down while the window it was started with still exists, and
    // leftover GUI events are cleared so that the next test counts from zero.
    void TearDown() override
    {
        ShutdownInput();
        InputEventQueue::Get().Clear();
        MainWindowTest::TearDown();
    }

    void Push(SDL_Event event, Uint32 windowID)
    {
        // The event is a union, so the id has to be written through the member that matches its
        // type. Whatever is not a key or text is treated as a mouse button; another kind of event
        // would need its own case.
        switch (event.type)
        {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            event.key.windowID = windowID;
            break;
        case SDL_TEXTINPUT:
            event.text.windowID = windowID;
            break;
        default:
            event.button.windowID = windowID;
            break;
        }
        SDL_PushEvent(&event);
    }

    // Fills in the scancode and leaves the key symbol at 0, so the input back end has to work from
    // the scancode.
    SDL_Event Key(bool down, SDL_Scancode scancode)
    {
        SDL_Event event{};
        event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        event.key.keysym.scancode = scancode;
        return event;
    }

    // The message loop's share of one pass: every message, then the input before the frame.
    void RunPass()
    {
        // Clears the last pass's key-down and key-up edges before new messages are dispatched, so
        // the edges a test sees belong to this pass.
        input->ResetFrameState();
        ShellMessage message;
        while (PeekShellMessage(message))
            DispatchShellMessage(message);
        // Comes after the messages, which hand their input to the back end first. The argument is
        // true in the paused state but not while still pausing.
        UpdateInput(GetPlayerPauseState() == kPlayerPaused);
    }

    InputManager* input = nullptr;
};

TEST_F(MainWindowInputTest, PushedKeysTextAndClicksReachTheInputManagerAndTheGuiQueue)
{
    const Uint32 id = SDL_GetWindowID(sdl);
    Push(Key(true, SDL_SCANCODE_SPACE), id);
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    std::strcpy(text.text.text, " ");
    Push(text, id);
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.button = SDL_BUTTON_LEFT;
    click.button.clicks = 1;
    Push(click, id);
    RunPass();
    EXPECT_TRUE(input->GetKeyDown(' '));
    // 323 is the code under which the left mouse button is read as a key.
    EXPECT_TRUE(input->GetKeyDown(323));
    EXPECT_STREQ(input->GetInputString().CStr(), " ");
    // Key, text and click arrive in the order they were pushed, so the entries below can be
    // checked by index.
    ASSERT_EQ(InputEventQueue::Get().Count(), 3u);
    EXPECT_EQ(InputEventQueue::Get().At(0).keyCode, ' ');
    EXPECT_EQ(InputEventQueue::Get().At(1).character, ' ');
    EXPECT_EQ(InputEventQueue::Get().At(2).type, 0);

    // Key-ups of a focus loss while held come as edges in the next pass.
    ASSERT_TRUE(input->GetKey(' '));
    // No key-up event is pushed. The loss travels as an activation message to InputLostFocus,
    // which has to release the held key and mouse button itself.
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    RunPass();
    EXPECT_TRUE(input->GetKeyUp(' '));
    EXPECT_TRUE(input->GetKeyUp(323));
}

TEST_F(MainWindowInputTest, EventsOfADestroyedOrUnknownWindowReachNothing)
{
    // Created and destroyed to obtain an id that was valid once. Together with 0 and a very large
    // number this covers stale, missing and unknown windows.
    SDL_Window* other = SDL_CreateWindow("other", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(other, nullptr);
    const Uint32 otherID = SDL_GetWindowID(other);
    SDL_DestroyWindow(other);
    Push(Key(true, SDL_SCANCODE_X), otherID);
    Push(Key(true, SDL_SCANCODE_Y), 0);
    Push(Key(true, SDL_SCANCODE_Z), 0x7FFFFFFF);
    // Messages already posted to the game window when it goes are dropped with it.
    Push(Key(true, SDL_SCANCODE_W), SDL_GetWindowID(sdl));
    ShellMessage message;
    std::vector<ShellMessage> queued;
    while (PeekShellMessage(message))
        queued.push_back(message);
    // Four keys were pushed, but just the one for the game window became a message.
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].window, window);
    // Peeking took the message out, so it is posted again to be waiting at the moment the window
    // is destroyed.
    for (const ShellMessage& posted : queued)
        PostShellMessage(posted.window, posted.message, posted.wParam, posted.lParam);
    DestroyMainWindow();
    // Had the waiting message survived the window, this pass would dispatch it and the key would
    // show as down.
    RunPass();
    EXPECT_FALSE(input->AnyKeyDown());
}
} // namespace
