// Windows declared from a stand-in behaviour's OnGUI and run through the manager's passes: front to
// back order, focus and raising on click, routing while a control is hot, dragging, the modal
// window, windows that go when undeclared (also from inside their own function), windows declared by
// other windows' functions, bounds, and the managed handles the windows hold.
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/IMGUI/GUIWindows.h"
#include "Runtime/IMGUI/IMGUIManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Runs IMGUI windows through real event dispatches and checks the calls, rects, focus and handles
// that come out. A test fills g_Declared and calls Dispatch; the manager calls back into RunOnGUI,
// which declares the listed windows, and their functions arrive at CallWindowDelegate, which logs
// the call and runs the test's own body. The hooks are plain function pointers, so the two sides
// meet in file-level globals, which the fixture resets around each test. The fixture also installs
// the hooks after the GUI is created and removes them after it is destroyed. A few tests skip the
// manager and work on a GUI state or a window list directly.
struct DeclaredWindow
{
    int id;
    Rectf rect;
    bool modal = false;
    // Left null, the window's calls are still logged and then fall through to g_OtherWindows if
    // that is set.
    std::function<void(IMGUIState&)> function = nullptr;
};

std::vector<DeclaredWindow> g_Declared;
// Runs at the end of RunOnGUI, after the listed windows are declared, in the layout pass as well
// as the event pass. A body that cares about one of them has to test the event type itself.
std::function<void(IMGUIState&)> g_ExtraOnGUI;
// The function of windows that g_Declared does not list (given the window's ID).
std::function<void(IMGUIState&, int)> g_OtherWindows;
// One entry per window function call, written as "ID:event type", for the latest Dispatch.
std::vector<std::string> g_Calls;
// The event type the behaviour saw on entry to each pass. It is read before any window is declared
// there, so back() tells whether the windows had already used or hidden the event.
std::vector<int> g_ScriptTypes;
// Handles taken through kScriptHooks and not yet released. It must be empty once the GUI is
// destroyed.
std::set<std::uint32_t> g_LiveHandles;
// Not reset between tests, so a handle number is not reused while the tests run. Starting at 1
// keeps 0 from being handed out.
std::uint32_t g_NextHandle = 1;
// The rect DoWindow returned last for an ID. The event pass overwrites the layout pass's value,
// and Dispatch does not clear the map, so a window that is no longer declared leaves its old entry
// behind.
std::map<int, Rectf> g_Returned;
// Draw index and whether the window was drawn "on". Filled only while kStyleHooks is installed,
// and cleared by SetUp but not by Dispatch.
std::vector<std::pair<int, bool>> g_WindowDraws;
// Window ID and whether hover showed while its function ran (0 for the behaviour's OnGUI).
std::vector<std::pair<int, bool>> g_Hover;

// Stand-in managed objects: any non-null address.
int g_Function = 0;
int g_Style = 0;
int g_Skin = 0;

const GUIStyle* WindowStyle()
{
    // Only the address counts: the draw hook compares it and nothing here reads a style through
    // it. Being static, it gives the same pointer on every call.
    alignas(16) static const unsigned char storage[16] = {};
    return reinterpret_cast<const GUIStyle*>(storage);
}

void CollectClients(std::vector<IMGUIClient>& clients)
{
    clients.push_back(IMGUIClient{42, true});
}

bool RunOnGUI(std::int32_t, int, int)
{
    IMGUIState& state = GetIMGUIState();
    g_ScriptTypes.push_back(state.CurrentEvent().type);
    // Copied: a window function may change the list.
    const std::vector<DeclaredWindow> declared = g_Declared;
    for (const DeclaredWindow& window : declared)
    {
        GUIContent title;
        title.text = UTF16String("title");
        // Function, style and skin are all non-null here, so a declared window holds three
        // handles. The returned rect can differ from window.rect once the window has been dragged
        // or moved.
        g_Returned[window.id] = IMGUI::DoWindow(state, window.id, window.rect, &g_Function, title, &g_Style, &g_Skin,
                                                window.modal, window.modal);
    }
    if (g_ExtraOnGUI)
        g_ExtraOnGUI(state);
    return true;
}

const IMGUIClientHooks kClients = {&CollectClients, &RunOnGUI, nullptr};

// Called for a window's function in whatever pass is running. The first entry of g_Declared with
// the same ID supplies the body, and g_OtherWindows serves IDs without one.
void CallWindowDelegate(const GUIWindow& window)
{
    IMGUIState& state = GetIMGUIState();
    // The type is logged as a number. The expectations below rely on 0 for mouse down, 1 up, 2
    // move, 3 drag, 4 key down, 6 wheel, 7 repaint and 8 layout, so "1:8" is window 1 being laid
    // out.
    g_Calls.push_back(std::to_string(window.ID) + ":" + std::to_string(state.CurrentEvent().type));
    g_Hover.push_back({window.ID, state.permanent->hoverEnabled});
    EXPECT_NE(g_LiveHandles.count(window.functionHandle), 0u) << "the function is held while it runs";
    for (const DeclaredWindow& declared : g_Declared)
    {
        if (declared.id == window.ID && declared.function)
        {
            // A copy, because the body may change g_Declared and so destroy the very std::function
            // that is running.
            const std::function<void(IMGUIState&)> body = declared.function;
            body(state);
            return;
        }
    }
    if (g_OtherWindows)
    {
        const std::function<void(IMGUIState&, int)> body = g_OtherWindows;
        body(state, window.ID);
    }
}

// In order: take a handle, release a handle, call a window function, and turn a handle into a
// style. The first stores the number it is about to return, so a first call inserts 1, returns 1
// and leaves 2 for the next. The release hook fails the test on a handle that is unknown or
// already released.
const GUIWindowScriptHooks kScriptHooks = {
    [](void*) {
        g_LiveHandles.insert(g_NextHandle);
        return g_NextHandle++;
    },
    [](std::uint32_t handle) { EXPECT_EQ(g_LiveHandles.erase(handle), 1u) << "released once"; },
    &CallWindowDelegate,
    [](std::uint32_t) { return WindowStyle(); },
};

// Installed only by the test that checks drawing. The size is read before the push, so draws
// number themselves 0, 1 and so on. Of the flags, only the one that marks the focused window is
// recorded.
const IMGUIStyleHooks kStyleHooks = {
    [](const GUIStyle& style, const Rectf&, const GUIContent& content, bool, bool, bool on, bool) {
        EXPECT_EQ(&style, WindowStyle());
        EXPECT_EQ(std::string(content.text.ToUTF8().c_str()), "title");
        g_WindowDraws.push_back({static_cast<int>(g_WindowDraws.size()), on});
    },
    nullptr, nullptr, nullptr};

Event At(int type, float x, float y)
{
    Event event;
    event.type = type;
    event.mousePosition = Vector2f(x, y);
    return event;
}

class GUIWindowsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_Declared.clear();
        g_ExtraOnGUI = nullptr;
        g_OtherWindows = nullptr;
        g_Calls.clear();
        g_ScriptTypes.clear();
        g_Returned.clear();
        g_WindowDraws.clear();
        g_Hover.clear();
        CreateIMGUI();
        GetIMGUIManager().SetClientHooks(&kClients);
        SetGUIWindowScriptHooks(&kScriptHooks);
    }
    void TearDown() override
    {
        // Destroying the GUI releases the handles its windows still hold, and that goes through
        // the script hooks, so the hooks may be removed only afterwards.
        DestroyIMGUI();
        EXPECT_TRUE(g_LiveHandles.empty()) << "every handle is released by the end";
        // Keeps a handle leaked by one test from failing the next one too.
        g_LiveHandles.clear();
        SetGUIWindowScriptHooks(nullptr);
        SetIMGUIStyleHooks(nullptr);
        // The bodies often capture locals of the test by reference, and those are gone by now, so
        // the functions must not stay around to be called.
        g_Declared.clear();
        g_ExtraOnGUI = nullptr;
        g_OtherWindows = nullptr;
    }

    // Sends one event and leaves in g_Calls and g_ScriptTypes just what it caused. A layout pass
    // runs ahead of the event itself, so a click on window 1 with two windows declared logs "1:8",
    // "2:8", "1:0". Hover, draw and returned-rect records build up across calls.
    void Dispatch(const Event& event)
    {
        g_Calls.clear();
        g_ScriptTypes.clear();
        GetIMGUIManager().DispatchEvent(event, event.type != Event::kRepaint);
    }
    // The list as the manager keeps it between passes. Code running inside a pass has to use the
    // GUI state's keyboard.windows instead.
    const GUIWindowList* List() const { return GetIMGUIManager().GetSavedKeyboardState().windows; }
    // IDs from front to back. It dereferences List(), so a pass must have created the list first.
    // The modal window is held apart and does not appear.
    std::vector<int> Order() const
    {
        std::vector<int> ids;
        for (const GUIWindow* window : List()->windows)
            ids.push_back(window->ID);
        return ids;
    }
};
} // namespace

TEST_F(GUIWindowsTest, AClickFocusesAndRaisesAWindowAndAClickOutsideClearsFocus)
{
    // The rects overlap from (50, 50) to (100, 100), so (75, 75) lies in both and the order
    // decides who gets the click, while (140, 140) lies in window 2 alone.
    g_Declared = {{1, Rectf(0, 0, 100, 100)}, {2, Rectf(50, 50, 100, 100)}};
    Dispatch(At(Event::kMouseMove, 500, 500));
    ASSERT_NE(List(), nullptr);
    EXPECT_EQ(Order(), (std::vector<int>{1, 2})) << "declaration order while no depth differs";
    EXPECT_EQ(List()->focusedWindowID, -1);

    Dispatch(At(Event::kMouseDown, 75, 75));
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"1:8", "2:8", "1:0"})) << "the front window under the mouse";
    EXPECT_EQ(List()->focusedWindowID, 1);

    Dispatch(At(Event::kMouseDown, 140, 140));
    EXPECT_EQ(g_Calls.back(), "2:0");
    EXPECT_EQ(List()->focusedWindowID, 2);
    EXPECT_EQ(Order(), (std::vector<int>{2, 1})) << "raised in front";

    Dispatch(At(Event::kMouseDown, 75, 75));
    EXPECT_EQ(g_Calls.back(), "2:0") << "the overlap now belongs to window 2";

    SetIMGUIStyleHooks(&kStyleHooks);
    Dispatch(At(Event::kRepaint, 500, 500));
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"2:8", "1:8", "1:7", "2:7"})) << "laid out front to back, drawn back to front";
    EXPECT_EQ(g_WindowDraws, (std::vector<std::pair<int, bool>>{{0, false}, {1, true}})) << "the focused one is on";

    // Over window 2 only it shows hover; the behaviour drawing below the windows shows none.
    g_Hover.clear();
    // Recording on repaint only keeps the layout pass from adding a second entry for ID 0.
    g_ExtraOnGUI = [](IMGUIState& s) {
        if (s.CurrentEvent().type == Event::kRepaint)
            g_Hover.push_back({0, s.permanent->hoverEnabled});
    };
    Dispatch(At(Event::kRepaint, 140, 140));
    g_ExtraOnGUI = nullptr;
    EXPECT_EQ(g_Hover, (std::vector<std::pair<int, bool>>{{2, true}, {1, true}, {0, false}, {1, false}, {2, true}}))
        << "laid out with hover shown, then the behaviour, window 1 and window 2 drawn";
    EXPECT_TRUE(GetIMGUIState().permanent->hoverEnabled) << "shown again after the windows";
    EXPECT_TRUE(GetIMGUIManager().GetMouseUsed()) << "a window under the mouse uses it in repaint";

    Dispatch(At(Event::kMouseDown, 500, 500));
    EXPECT_EQ(List()->focusedWindowID, -1);
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"2:8", "1:8"})) << "no window gets a click outside every window";
    EXPECT_EQ(g_ScriptTypes.back(), Event::kMouseDown) << "the behaviour gets it";

    // The key comes with the mouse over both windows, but nothing has focus after the click
    // outside. The two calls counted are the layouts.
    Dispatch(At(Event::kKeyDown, 75, 75));
    EXPECT_EQ(g_Calls.size(), 2u) << "keys go to the focused window only";
}

TEST_F(GUIWindowsTest, ADraggedWindowKeepsReceivingTheMouseAndKeepsItsDraggedRect)
{
    g_Declared = {{1, Rectf(10, 10, 100, 80), false, [](IMGUIState& s) { IMGUI::DragWindow(s, Rectf(0, 0, 100, 20)); }},
                  {2, Rectf(300, 10, 100, 80)}};
    // The drag strip is in window coordinates: (20, 15) on screen is (10, 5) inside a window
    // placed at (10, 10), which falls within the 100 by 20 strip.
    Dispatch(At(Event::kMouseDown, 20, 15));
    EXPECT_NE(GetIMGUIState().permanent->hotControl, 0) << "the drag owns the mouse";
    EXPECT_EQ(g_ScriptTypes.back(), Event::kUsed);

    // Delta is set by hand to match the move from (20, 15) to (320, 40). Adding (300, 25) to the
    // window's (10, 10) gives the expected (310, 35).
    Event drag = At(Event::kMouseDrag, 320, 40);
    drag.delta = Vector2f(300, 25);
    Dispatch(drag);
    EXPECT_EQ(g_Calls.back(), "1:3") << "the focused window gets the drag although window 2 is under the mouse";
    EXPECT_EQ(g_Returned[1], Rectf(310, 35, 100, 80))
        << "the declaration after the drag returns the dragged rect although the script passed its old one";
    Dispatch(At(Event::kMouseUp, 320, 40));
    EXPECT_EQ(g_Calls.back(), "1:1");
    EXPECT_EQ(GetIMGUIState().permanent->hotControl, 0);
    EXPECT_EQ(List()->FindWindow(1)->rect, Rectf(10, 10, 100, 80))
        << "a script that ignores the returned rect puts the window back";

    LogCapture log;
    // Called between dispatches, when no window function is running, so it must log an error
    // instead of dragging.
    IMGUI::DragWindow(GetIMGUIState(), Rectf(0, 0, 10, 10));
    EXPECT_TRUE(log.Contains("Dragwindow can only be called within a window callback"));
}

TEST_F(GUIWindowsTest, AModalWindowTakesClicksAndTheWheelFromEverythingBehindIt)
{
    g_Declared = {{1, Rectf(0, 0, 100, 100)}, {9, Rectf(200, 200, 50, 50), true}};
    Dispatch(At(Event::kMouseMove, 500, 500));
    ASSERT_NE(List()->modalWindow, nullptr);
    EXPECT_EQ(Order(), (std::vector<int>{1})) << "the modal window is not in the array";

    // The pointer stays at (50, 50), over window 1 and outside modal window 9. In each row the
    // last window call must go to 9. The behaviour sees mouse and wheel events as ignored but
    // still gets the key.
    const struct
    {
        const char* name;
        int type;
        const char* call;
        int scriptType;
    } rows[] = {
        {"click on a window behind", Event::kMouseDown, "9:0", Event::kIgnore},
        {"wheel", Event::kScrollWheel, "9:6", Event::kIgnore},
        {"move without a hot control", Event::kMouseMove, "9:2", Event::kIgnore},
        {"key", Event::kKeyDown, "9:4", Event::kKeyDown},
    };
    for (const auto& row : rows)
    {
        Dispatch(At(row.type, 50, 50));
        ASSERT_FALSE(g_Calls.empty()) << row.name;
        EXPECT_EQ(g_Calls.back(), row.call) << row.name;
        for (const std::string& call : g_Calls)
        {
            if (call.compare(0, 2, "1:") == 0)
            {
                EXPECT_EQ(call, "1:8") << row.name << ": the window behind is only laid out";
            }
        }
        EXPECT_EQ(g_ScriptTypes.back(), row.scriptType) << row.name;
    }
    EXPECT_EQ(List()->focusedWindowID, 9) << "a click anywhere focuses the modal window";
    // Scripts call these during a pass, while the GUI state holds the list.
    g_ExtraOnGUI = [](IMGUIState& s) {
        IMGUI::FocusWindow(s, 1);
        IMGUI::BringWindowToFront(s, 9);
        EXPECT_EQ(s.keyboard.windows->focusedWindowID, 9) << "no other window takes focus from a modal one";
        EXPECT_EQ(s.keyboard.windows->modalWindow->depth, -1) << "the modal window is not raised";
    };
    Dispatch(At(Event::kKeyUp, 0, 0));
    g_ExtraOnGUI = nullptr;

    LogCapture log;
    // Window 9 is still declared ahead of this one and keeps its place. The second modal
    // declaration is logged, gets its own rect back and creates no window.
    g_Declared.push_back({10, Rectf(0, 0, 10, 10), true});
    Dispatch(At(Event::kMouseMove, 500, 500));
    EXPECT_TRUE(log.Contains("You cannot show two modal windows at once"));
    EXPECT_EQ(g_Returned[10], Rectf(0, 0, 10, 10));
    EXPECT_EQ(List()->FindWindow(10), nullptr);

    // Once the modal window is no longer declared it goes, and clicks reach window 1 again.
    g_Declared = {{1, Rectf(0, 0, 100, 100)}};
    // The layout pass of this event drops the modal window, so the click that follows meets a list
    // without it.
    Dispatch(At(Event::kMouseMove, 500, 500));
    Dispatch(At(Event::kMouseDown, 50, 50));
    EXPECT_EQ(List()->modalWindow, nullptr);
    EXPECT_EQ(g_Calls.back(), "1:0");
}

TEST_F(GUIWindowsTest, AnUndeclaredWindowGoesAndComesBackWithTheScriptsRect)
{
    g_Declared = {{1, Rectf(0, 0, 100, 100)}, {2, Rectf(200, 0, 100, 100)}};
    Dispatch(At(Event::kMouseDown, 250, 50));
    EXPECT_EQ(List()->focusedWindowID, 2);
    // The move first happens in the layout pass, after window 2 was declared there. The event pass
    // then declares it with x = 200 and must get x = 400 back.
    g_ExtraOnGUI = [](IMGUIState& s) {
        IMGUI::MoveWindow(s, 2, Rectf(400, 0, 100, 100));
        EXPECT_EQ(IMGUI::GetWindowRect(s, 2), Rectf(400, 0, 100, 100));
    };
    Dispatch(At(Event::kMouseMove, 0, 0));
    EXPECT_EQ(g_Returned[2], Rectf(400, 0, 100, 100)) << "a moved window keeps its rect at the next declaration";

    g_Declared = {{1, Rectf(0, 0, 100, 100)}};
    g_ExtraOnGUI = [](IMGUIState& s) {
        // The check skips layout because a window that is not declared is removed when that pass
        // ends, not while the behaviour is still running in it.
        if (s.CurrentEvent().type != Event::kLayout)
        {
            EXPECT_EQ(IMGUI::GetWindowRect(s, 2), Rectf()) << "gone after the layout pass";
        }
    };
    Dispatch(At(Event::kMouseMove, 0, 0));
    g_ExtraOnGUI = nullptr;
    EXPECT_EQ(Order(), (std::vector<int>{1}));
    EXPECT_EQ(List()->focusedWindowID, -1) << "the focused window went";

    g_Declared = {{1, Rectf(0, 0, 100, 100)}, {2, Rectf(200, 0, 100, 100)}};
    Dispatch(At(Event::kMouseMove, 0, 0));
    EXPECT_EQ(g_Returned[2], Rectf(200, 0, 100, 100)) << "made anew: the moved rect is forgotten";
}

TEST_F(GUIWindowsTest, AWindowDestroyedByItsOwnFunctionLivesUntilTheFunctionReturns)
{
    int calls = 0;
    g_Declared = {{1, Rectf(0, 0, 100, 100), false,
                   [&](IMGUIState& s) {
                       ++calls;
                       if (s.CurrentEvent().type != Event::kLayout)
                           return;
                       // A nested layout of the windows with nothing declared: every window goes,
                       // this one included, while its function runs.
                       IMGUI::BeginWindows(s, false, true);
                       IMGUI::EndWindows(s, true);
                       // Left without a matching pop on purpose: the code that called this
                       // function has to restore the clip stack even though the window is already
                       // off the list.
                       s.clip.Push(s.CurrentEvent(), Rectf(0, 0, 5, 5), Vector2f(), Vector2f(), false);
                       EXPECT_TRUE(s.keyboard.windows->windows.empty());
                   }},
                  {2, Rectf(200, 0, 100, 100)}};
    LogCapture log;
    // Window 1 runs once, in layout, and its nested pass removes both windows before window 2 has
    // its turn. The event pass declares them again, which is why the list ends with two.
    Dispatch(At(Event::kMouseMove, 0, 0));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"1:8"})) << "window 2 went before its turn";
    EXPECT_EQ(log.Count(), 0u) << "the clip the function left pushed was dropped with the window's own";
    EXPECT_EQ(List()->windows.size(), 2u) << "declared again by the event pass";
}

// Window 3 is declared only by window 1's function, which runs after the layout pass's windows
// were marked undeclared: it keeps its focus and place from event to event, and goes once window 1
// stops declaring it.
TEST_F(GUIWindowsTest, AWindowDeclaredByAnotherWindowsFunctionKeepsItsFocusAndPlace)
{
    // Captured by reference, so flipping it between dispatches changes what window 1's function
    // declares without touching g_Declared.
    bool declareInner = true;
    g_Declared = {{1, Rectf(0, 0, 100, 100), false, [&](IMGUIState& s) {
                       if (!declareInner)
                           return;
                       GUIContent title;
                       title.text = UTF16String("title");
                       IMGUI::DoWindow(s, 3, Rectf(300, 0, 100, 100), &g_Function, title, &g_Style, &g_Skin, false,
                                       false);
                   }}};
    // Creates window 3, so that the press at (350, 50) in the next event finds it already in the
    // list.
    Dispatch(At(Event::kMouseMove, 0, 0));
    Dispatch(At(Event::kMouseDown, 350, 50));
    EXPECT_EQ(List()->focusedWindowID, 3);
    EXPECT_EQ(g_Calls.back(), "3:0") << "the press reached the inner window";
    Dispatch(At(Event::kMouseUp, 350, 50));
    EXPECT_EQ(g_Calls.back(), "3:1");
    Dispatch(At(Event::kMouseMove, 0, 0));
    EXPECT_EQ(List()->focusedWindowID, 3);
    EXPECT_EQ(Order(), (std::vector<int>{3, 1}));

    declareInner = false;
    Dispatch(At(Event::kMouseMove, 0, 0));
    EXPECT_EQ(Order(), (std::vector<int>{1}));
    EXPECT_EQ(List()->focusedWindowID, -1);
}

// A window declared by another window's function is laid out in the very pass that declares it,
// also when it lies in front of its declarer (the front-to-back walk passed it before it was
// declared), so the events after the layout find its layout made.
TEST_F(GUIWindowsTest, AWindowDeclaredByAnotherWindowsFunctionIsLaidOutInThatPass)
{
    GUIContent title;
    title.text = UTF16String("title");
    g_Declared = {{1, Rectf(0, 0, 100, 100), false, [&](IMGUIState& s) {
                       IMGUI::DoWindow(s, 3, Rectf(300, 0, 100, 100), &g_Function, title, &g_Style, &g_Skin, false,
                                       false);
                   }}};
    Dispatch(At(Event::kMouseMove, 350, 50));
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"1:8", "3:8", "3:2"})) << "made and laid out in the first pass";

    Dispatch(At(Event::kMouseDown, 350, 50));
    ASSERT_EQ(Order(), (std::vector<int>{3, 1}));
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"1:8", "3:8", "3:0"})) << "in front: laid out once, after window 1";

    // Functions that keep declaring windows with new IDs: the pass ends all the same, having run
    // a bounded number of them.
    g_OtherWindows = [&](IMGUIState& s, int id) {
        IMGUI::DoWindow(s, id + 1, Rectf(0, 200, 10, 10), &g_Function, title, &g_Style, &g_Skin, false, false);
    };
    Dispatch(At(Event::kMouseMove, 0, 0));
    const auto layouts = std::count_if(g_Calls.begin(), g_Calls.end(),
                                       [](const std::string& call) { return call.ends_with(":8"); });
    // The bounds are loose on purpose: they show that the chain was followed for a while and then
    // cut off, without fixing the exact limit.
    EXPECT_GT(layouts, 10);
    EXPECT_LT(layouts, 100);
    g_OtherWindows = nullptr;
    g_Declared.clear();
    Dispatch(At(Event::kMouseMove, 0, 0));
    EXPECT_TRUE(List()->windows.empty());
}

TEST_F(GUIWindowsTest, WindowsRunWithTheGUIStateTheirDeclarationSaw)
{
    Matrix4x4f scale = Matrix4x4f::identity;
    scale.Get(0, 0) = 2.0f;
    scale.Get(1, 1) = 2.0f;
    std::vector<std::string> seen;
    g_Declared = {{1, Rectf(10, 10, 100, 100), false, [&](IMGUIState& s) {
                       // std::to_string prints floats with six decimals, which is where "0.500000"
                       // and "40.000000" in the expected text come from.
                       seen.push_back(std::to_string(s.color.r) + "," + std::to_string(s.enabled) + "," +
                                      std::to_string(s.clip.GetMatrix().Get(0, 0)) + "," +
                                      std::to_string(s.CurrentEvent().mousePosition.x));
                   }}};
    // The declaration happens under a tint and a scale, as a script would set them before GUI.Window.
    static Matrix4x4f s_Scale;
    // The hook must convert to a plain function pointer, so its lambda cannot capture the local
    // matrix and reads this static instead.
    s_Scale = scale;
    static const IMGUIClientHooks tinted = {
        &CollectClients,
        [](std::int32_t id, int layout, int skin) {
            IMGUIState& s = GetIMGUIState();
            s.color = ColorRGBA(0.5f, 0.0f, 0.0f, 1.0f);
            s.enabled = 0;
            s.clip.SetMatrix(s.CurrentEvent(), s_Scale);
            return RunOnGUI(id, layout, skin);
        },
        nullptr};
    GetIMGUIManager().SetClientHooks(&tinted);
    // Keys reach a window only when it has focus. This runs in the layout pass too, so window 1 is
    // focused before the key itself is routed.
    g_ExtraOnGUI = [](IMGUIState& s) { IMGUI::FocusWindow(s, 1); };
    Dispatch(At(Event::kKeyDown, 100, 60));
    g_ExtraOnGUI = nullptr;
    Dispatch(At(Event::kRepaint, 100, 60));
    // Laid out, given the key as the focused window, laid out and drawn; the mouse (100, 60) is at 50
    // in GUI units at scale 2, 40 inside the window.
    EXPECT_EQ(seen, std::vector<std::string>(4, "0.500000,0,2.000000,40.000000"));
}

TEST_F(GUIWindowsTest, BoundsOrderingCallsAndHandles)
{
    IMGUIState& state = GetIMGUIState();
    EXPECT_EQ(IMGUI::GetWindowsBounds(state), Rectf()) << "no window list";
    // No manager pass is running here, so the test sets the layout event and begins the clip
    // itself before declaring windows.
    state.CurrentEvent() = At(Event::kLayout, 0, 0);
    state.clip.Begin(state.CurrentEvent());
    GUIContent title;
    IMGUI::DoWindow(state, 1, Rectf(-100, -100, 50, 50), &g_Function, title, nullptr, nullptr, false, false);
    // The bounds take in the origin: the window spans -100 to -50, yet the result runs from -100
    // to 0 on both axes.
    EXPECT_EQ(IMGUI::GetWindowsBounds(state), Rectf(-100, -100, 100, 100));
    EXPECT_EQ(g_LiveHandles.size(), 1u) << "only the function was given";
    IMGUI::DoWindow(state, 1, Rectf(-100, -100, 50, 50), &g_Function, title, &g_Style, &g_Skin, false, false);
    // The single handle from the first declaration is released and three new ones are taken, so
    // three are live and not four.
    EXPECT_EQ(g_LiveHandles.size(), 3u) << "a second declaration replaces the handles";
    IMGUI::DoWindow(state, 2, Rectf(0, 0, 10, 10), &g_Function, title, nullptr, nullptr, false, false);
    IMGUI::DoWindow(state, 3, Rectf(0, 0, 10, 10), &g_Function, title, nullptr, nullptr, false, false);
    state.keyboard.windows->Sort();
    IMGUI::BringWindowToBack(state, 1);
    IMGUI::BringWindowToFront(state, 3);
    state.keyboard.windows->Sort();
    std::vector<int> order;
    for (const GUIWindow* window : state.keyboard.windows->windows)
        order.push_back(window->ID);
    EXPECT_EQ(order, (std::vector<int>{3, 2, 1}));
    IMGUI::ReleaseWindowHandles(*state.keyboard.windows);
    EXPECT_TRUE(g_LiveHandles.empty());
    // Takes two fresh handles, for the function and the style, after the explicit release emptied
    // the set.
    IMGUI::DoWindow(state, 2, Rectf(0, 0, 10, 10), &g_Function, title, &g_Style, nullptr, false, false);
    state.clip.End(state.CurrentEvent());
    // The handles taken last are released when the list goes with the GUI (TearDown checks).
}

// Scripts raising and lowering windows between sorts, while windows come and go: the order after
// the next sort. Ops: N new window, F to front, B to back, D destroy, S sort.
TEST_F(GUIWindowsTest, RaisingAndLoweringBetweenSortsKeepsTheirOrder)
{
    // Rows give the expected IDs front to back. For "N1 N2 N3 S F3 B1 F2" the order goes 1 2 3,
    // then 3 1 2, then 3 2 1, then 2 3 1. In the row ending in N4 the new window lands between 2
    // and 1, so a new window does not always go to the back.
    const struct
    {
        const char* name;
        const char* ops;
        std::vector<int> order;
    } kCases[] = {
        {"each raised in turn", "N1 N2 N3 N4 S F1 F2 F3 F4", {4, 3, 2, 1}},
        {"each lowered in turn", "N1 N2 N3 S B3 B2 B1", {3, 2, 1}},
        {"the back-most raised, then the front-most lowered", "N1 N2 N3 S F3 B1 F2", {2, 3, 1}},
        {"raised twice, lowered twice", "N1 N2 N3 S F1 F1 B3 B3 F2", {2, 1, 3}},
        {"raised before the first sort ties nothing with new windows", "N1 N2 F2 N3", {2, 1, 3}},
        {"the front-most destroyed, then another raised", "N1 N2 N3 S F3 D3 F2 N4", {2, 4, 1}},
        {"the back-most destroyed, then another lowered", "N1 N2 N3 S B1 D1 B2 F3", {3, 2}},
        {"lowered and raised across sorts", "N1 N2 N3 S B1 S F1 S B2 F3", {3, 1, 2}},
    };
    for (const auto& c : kCases)
    {
        SCOPED_TRACE(c.name);
        // Each row gets its own state and list, so depths left by one sequence cannot affect the
        // next.
        IMGUIState state;
        GUIWindowList list;
        state.keyboard.windows = &list;
        std::istringstream ops(c.ops);
        for (std::string op; ops >> op;)
        {
            // A sort has no number after it and gets 0, which its case does not use.
            const int id = op.size() > 1 ? std::stoi(op.substr(1)) : 0;
            switch (op[0])
            {
            case 'N': list.AddWindow(id, false); break;
            case 'F': IMGUI::BringWindowToFront(state, id); break;
            case 'B': IMGUI::BringWindowToBack(state, id); break;
            case 'D': list.DestroyWindow(list.FindWindow(id)); break;
            case 'S': list.Sort(); break;
            }
        }
        list.Sort();
        std::vector<int> order;
        for (const GUIWindow* window : list.windows)
            order.push_back(window->ID);
        EXPECT_EQ(order, c.order);
        // The state only borrows the list, which is a local and is destroyed before the state, so
        // the pointer is dropped first.
        state.keyboard.windows = nullptr;
    }
}

TEST_F(GUIWindowsTest, ClicksFindAWindowThroughItsOwnGUIMatrix)
{
    static const IMGUIClientHooks scaled = {
        &CollectClients,
        [](std::int32_t id, int layout, int skin) {
            Matrix4x4f scale = Matrix4x4f::identity;
            scale.Get(0, 0) = 2.0f;
            scale.Get(1, 1) = 2.0f;
            GetIMGUIState().clip.SetMatrix(GetIMGUIState().CurrentEvent(), scale);
            return RunOnGUI(id, layout, skin);
        },
        nullptr};
    GetIMGUIManager().SetClientHooks(&scaled);
    // Drawn over (200, 200)-(300, 300) on screen.
    g_Declared = {{1, Rectf(100, 100, 50, 50)}};
    // With a scale of 2, the mouse at (250, 250) is at (125, 125) in GUI units, inside the rect's
    // 100 to 150. (120, 120) becomes (60, 60) and misses, which also clears the focus the first
    // row set.
    const struct
    {
        const char* name;
        Vector2f mouse;
        int focused;
    } rows[] = {
        {"inside the drawn window", Vector2f(250, 250), 1},
        {"inside the rect's unscaled place only", Vector2f(120, 120), -1},
    };
    for (const auto& row : rows)
    {
        Dispatch(At(Event::kMouseDown, row.mouse.x, row.mouse.y));
        EXPECT_EQ(List()->focusedWindowID, row.focused) << row.name;
    }
}

// A script may declare a window and end the windows from outside any pass (in its Update, with the
// last repaint as the current event). Its window function runs then on the list the GUI state holds;
// reading the keyboard state from there (focus, keyboard control) must not take that list away
// under the running function.
TEST_F(GUIWindowsTest, AWindowFunctionRunOutsideAPassKeepsItsListWhileItReadsTheKeyboardState)
{
    Dispatch(At(Event::kRepaint, 0, 0));
    IMGUIState& state = GetIMGUIState();
    int calls = 0;
    const GUIWindowList* seen = nullptr;
    // Window 5 is listed only so that CallWindowDelegate finds this body. No pass declares it; the
    // test calls DoWindow itself.
    g_Declared = {{5, Rectf(0, 0, 100, 100), false, [&](IMGUIState& s) {
                       ++calls;
                       const GUIWindowList* before = s.keyboard.windows;
                       {
                           // The inner scope ends the access before the list pointer is read
                           // again, so the check covers both opening and closing it.
                           const KeyboardStateAccess access;
                           IMGUI::FocusWindow(s, 5);
                       }
                       seen = s.keyboard.windows;
                       EXPECT_EQ(seen, before) << "the running window's list stays";
                   }}};
    GUIContent title;
    title.text = UTF16String("title");
    IMGUI::DoWindow(state, 5, Rectf(0, 0, 100, 100), &g_Function, title, &g_Style, &g_Skin, false, false);
    // Runs the function of the window declared just above, once, with no Dispatch active.
    IMGUI::EndWindows(state, true);
    EXPECT_EQ(calls, 1);
    EXPECT_NE(seen, nullptr);
    // Cleared before the next dispatch, which would otherwise declare window 5 and run the body
    // again.
    g_Declared.clear();
    // The next pass starts from the manager's keyboard state again.
    Dispatch(At(Event::kLayout, 0, 0));
    // Nothing is asserted after these two passes. They have to run through, and TearDown then
    // checks that window 5's handles were released.
    Dispatch(At(Event::kRepaint, 0, 0));
}
