/*
 * Lets the input tests run the real input code without touching the system's pointer, cursors or
 * text input. A table of replacement calls answers queries from one shared record and writes the
 * commands it receives back into it, so a test sets the record's fields first and reads its lists
 * afterwards. The fixture installs that table before it creates the input and screen managers, and
 * removes it after they are shut down. Synthetic SDL events pass through the shared translator,
 * become window messages and are dispatched one by one to the input, cursor and input method
 * handlers.
 */
#include "Platform/Windows/Input/Tests/InputTestSupport.h"

#include "Platform/Windows/Input/CursorManager.h"
#include "Platform/Windows/Input/GuiEvents.h"
#include "Platform/Windows/Input/InputBackend.h"
#include "Platform/Windows/Input/InputMethod.h"
#include "Platform/Windows/ShellMessageIds.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Player/InputEventQueue.h"
#include "Runtime/Player/ScreenManager.h"

#include <cstring>

namespace
{
// One object for the whole program: the replacement calls capture nothing and reach it by name.
SystemInputRecord g_Record;
// Not reset between tests, so cursor handles go on rising and one from an earlier test is not
// handed out again.
std::uintptr_t g_NextCursor = 0x100;

// A screen whose mode switches always succeed.
class TestScreenManager final : public ScreenManager
{
public:
    // Stores the request and touches no window; the last argument is ignored.
    bool SetResolutionImmediate(int width, int height, bool fullscreen, int) override
    {
        m_Width = width;
        m_Height = height;
        m_Fullscreen = fullscreen;
        return true;
    }
};

ScreenManager* ProduceTestScreenManager()
{
    return MORVO_NEW(TestScreenManager, kMemDefault)();
}

SystemInputCalls RecordingCalls()
{
    SystemInputCalls calls{};
    calls.isKeyHeld = [](int scancode) { return g_Record.heldKeys.count(scancode) != 0; };
    calls.getCursorPosition = [](int& x, int& y) {
        // The position is written even when cursorKnown is false, so a test can pair a failed
        // query with stale coordinates.
        x = g_Record.cursorX;
        y = g_Record.cursorY;
        return g_Record.cursorKnown;
    };
    calls.getClientOrigin = [](SDL_Window*, int& x, int& y) {
        x = g_Record.originX;
        y = g_Record.originY;
        return true;
    };
    // A null window counts as hidden whatever the record says.
    calls.isWindowVisible = [](SDL_Window* window) { return window != nullptr && g_Record.visible; };
    calls.captureMouse = [](bool capture) { g_Record.captures.push_back(capture); };
    calls.getCursorSize = [](int& width, int& height) { width = height = g_Record.cursorSize; };
    calls.createColorCursor = [](const std::uint8_t* pixels, int width, int height, int x, int y) {
        // The counter is raised before use, so the first handle is 0x110 and the next 0x120. They
        // are plain numbers and must not reach SDL.
        SDL_Cursor* cursor = reinterpret_cast<SDL_Cursor*>(g_NextCursor += 0x10);
        // The pixels are copied, four bytes each, so the record does not depend on the caller's
        // buffer. The width is widened first so the product is computed in size_t.
        g_Record.made.push_back({cursor, width, height, x, y,
                                 std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(width) * height * 4)});
        return cursor;
    };
    calls.destroyCursor = [](SDL_Cursor* cursor) { g_Record.destroyed.push_back(cursor); };
    calls.arrowCursor = [] { return RecordedArrow(); };
    calls.setCursor = [](SDL_Cursor* cursor) { g_Record.applied.push_back(cursor); };
    calls.startTextInput = [] { g_Record.textInput.push_back("start"); };
    calls.stopTextInput = [] { g_Record.textInput.push_back("stop"); };
    // Width and height are dropped, so a test can check just the corner, as in "rect 120 74".
    calls.setTextInputRect = [](int x, int y, int, int) {
        g_Record.textInput.push_back("rect " + std::to_string(x) + " " + std::to_string(y));
    };
    calls.clearComposition = [] { g_Record.textInput.push_back("clear"); };
    return calls;
}
} // namespace

SystemInputRecord& Recorded()
{
    return g_Record;
}

SDL_Cursor* RecordedArrow()
{
    // A fixed made-up handle, so tests can recognise the arrow by comparing pointers.
    return reinterpret_cast<SDL_Cursor*>(0xA110);
}

void InstallSystemInputRecorder()
{
    // Assigned in place: a reference from Recorded() stays valid but now sees an empty record.
    g_Record = SystemInputRecord();
    GetSystemInputCalls() = RecordingCalls();
}

void RemoveSystemInputRecorder()
{
    ResetSystemInputCalls();
}

void InputTest::SetUp()
{
    PlayerClassesTest::SetUp();
    // Installed before any input code runs, so that nothing done during setup reaches the real
    // system.
    InstallSystemInputRecorder();
    input = static_cast<InputManager*>(ProduceObject(ClassID::InputManager, 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerInContext(kInputManagerSlot, input);
    // CreateScreenManager needs the factory in place, and the calls after it need the manager it
    // makes.
    SetScreenManagerFactory(&ProduceTestScreenManager);
    CreateScreenManager();
    ScreenManager::Get()->SetScreenSize(640.0f, 480.0f);
    ScreenManager::Get()->SetCursorInsideWindow(true);
    // The translator, pointer position, input method and event queue outlive a single test.
    // Without these resets a held button or an open composition would leak into the next one.
    GetInputEventTranslator().Reset();
    ResetLastGuiPointerPosition();
    ResetInputMethod();
    InputEventQueue::Get().Clear();
}

void InputTest::TearDown()
{
    // Input and cursors are shut down while the recorder is still installed, so the made-up cursor
    // handles go to its destroy call and not to SDL.
    ShutdownInput();
    DestroyCursors();
    GetCursorTextureHooks() = CursorTextureHooks();
    InputEventQueue::Get().Clear();
    ReleaseScreenManager();
    SetScreenManagerFactory(nullptr);
    SetManagerInContext(kInputManagerSlot, nullptr);
    RemoveSystemInputRecorder();
    PlayerClassesTest::TearDown();
}

// The order of the handlers is the point. A button press goes to the input method first, so that
// text it commits is queued ahead of the click; other messages reach it last, and not at all if
// the cursor code has taken them.
void InputTest::Dispatch(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    std::intptr_t imeResult = 0;
    // Double clicks, releases and the extra buttons are not listed, so they take the later route.
    const bool click =
        message == kShellLeftButtonDown || message == kShellRightButtonDown || message == kShellMiddleButtonDown;
    if (click)
        HandleImeMessage(window, message, wParam, lParam, imeResult);
    bool handled = false;
    HandleInputWindowMessage(window, message, wParam, lParam, handled);
    QueueInputEvent(message, wParam, lParam);
    if (HandleCursorMessage(message))
        return;
    if (!click)
        HandleImeMessage(window, message, wParam, lParam, imeResult);
}

// One event can give several messages, or none. They are collected first and then dispatched in
// the translator's order.
void InputTest::DispatchEvent(const SDL_Event& event)
{
    std::vector<InputWindowMessage> messages;
    GetInputEventTranslator().Translate(event, messages);
    for (const InputWindowMessage& message : messages)
        Dispatch(message.message, message.wParam, message.lParam);
}

SDL_Event KeyEvent(bool down, SDL_Scancode scancode, Uint16 modifiers, bool repeat)
{
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = scancode;
    // The key symbol comes from SDL's mapping, so callers name just the scancode.
    event.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    event.key.keysym.mod = modifiers;
    return event;
}

SDL_Event TextEvent(const char* text)
{
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    // The event was zeroed and the copy stops one byte short of the buffer, so the text stays
    // terminated. Longer text is cut, possibly inside a multi-byte character.
    std::strncpy(event.text.text, text, sizeof(event.text.text) - 1);
    return event;
}

SDL_Event EditingEvent(const char* text)
{
    SDL_Event event{};
    event.type = SDL_TEXTEDITING;
    // Bounded like the text event above. An empty string is meaningful here: it ends an open
    // composition.
    std::strncpy(event.edit.text, text, sizeof(event.edit.text) - 1);
    return event;
}

// Position and relative motion are independent, so a test can build a warp: a new position with no
// relative motion.
SDL_Event MotionEvent(int x, int y, int xrel, int yrel, Uint32 state)
{
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    event.motion.xrel = xrel;
    event.motion.yrel = yrel;
    event.motion.state = state;
    return event;
}

SDL_Event ButtonEvent(bool down, Uint8 button, int x, int y, Uint8 clicks)
{
    SDL_Event event{};
    event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    event.button.button = button;
    event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    // The click count is taken as given and not worked out from earlier events; 2 makes a double
    // click.
    event.button.clicks = clicks;
    event.button.x = x;
    event.button.y = y;
    return event;
}

SDL_Event WheelEvent(int x, int y)
{
    SDL_Event event{};
    event.type = SDL_MOUSEWHEEL;
    event.wheel.x = x;
    event.wheel.y = y;
    // A test that wants the flipped direction overwrites this field afterwards.
    event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    return event;
}
