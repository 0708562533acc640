/*
 * Keeps the windows that GUI code declares by ID and runs their functions for each event. DoWindow
 * only records a window's rect, handles and GUI state; the function runs later, through
 * CallWindow. BeginWindows hands an input event to one target window, EndWindows runs the windows
 * for layout and repaint, and DrawModalWindow repaints the modal one. In a layout pass
 * BeginWindows clears the used marks, DoWindow sets them, and EndWindows destroys windows left
 * unmarked, so that order must hold. The array is sorted front to back by depth, while an ID map
 * finds both plain and modal windows without a walk.
 */
#include "Runtime/IMGUI/GUIWindows.h"

#include "Runtime/Foundation/Log/LogAssert.h"

#include <algorithm>
#include <unordered_set>

namespace
{
// Null until hooks are set; each use checks for that, and windows then simply carry zero handles.
const GUIWindowScriptHooks* g_WindowScriptHooks = nullptr;

// Sets the handle to 0 even when no hook took it back, so a second release does nothing.
void ReleaseHandle(std::uint32_t& handle)
{
    if (handle != 0 && g_WindowScriptHooks != nullptr && g_WindowScriptHooks->releaseHandle != nullptr)
        g_WindowScriptHooks->releaseHandle(handle);
    handle = 0;
}

// Returns 0 for a null object or a missing hook, and CallWindow skips whatever has handle 0.
std::uint32_t TakeHandle(void* object)
{
    if (object == nullptr || g_WindowScriptHooks == nullptr || g_WindowScriptHooks->takeHandle == nullptr)
        return 0;
    return g_WindowScriptHooks->takeHandle(object);
}

bool WindowContains(const Rectf& rect, const Vector2f& point)
{
    return rect.Contains(point.x, point.y);
}

Vector2f TransformGUIPoint(const Matrix4x4f& matrix, const Vector2f& point)
{
    Vector3f out;
    matrix.ProjectPoint(Vector3f(point.x, point.y, 0.0f), out);
    return Vector2f(out.x, out.y);
}

// The mouse in the coordinates of a window drawn through its own GUI matrix.
Vector2f MouseInWindow(const GUIWindow& window, const Vector2f& mouse)
{
    Matrix4x4f inverse;
    // A window matrix without an inverse leaves the mouse unconverted.
    if (!InvertMatrixGeneral(window.matrix, inverse))
        return mouse;
    return TransformGUIPoint(inverse, mouse);
}

// The modal window when it holds the mouse, else the front-most window under it.
GUIWindow* WindowUnderMouse(GUIWindowList& list, GUIWindow* modal, const Vector2f& mouse)
{
    if (modal != nullptr && WindowContains(modal->rect, mouse))
        return modal;
    // The array runs front to back as of the last Sort, so the first hit is the front-most window.
    for (GUIWindow* window : list.windows)
    {
        if (WindowContains(window->rect, MouseInWindow(*window, mouse)))
            return window;
    }
    return nullptr;
}

// CallWindow overwrites these parts of the GUI state with the window's own. BeginWindows and
// EndWindows take a copy first and put it back once the windows ran, so the code that follows sees
// its own colours and matrix.
struct SavedGUIState
{
    explicit SavedGUIState(const IMGUIState& state)
        : matrix(state.clip.GetMatrix()), color(state.color), backgroundColor(state.backgroundColor),
          contentColor(state.contentColor), enabled(state.enabled)
    {
    }

    void Restore(IMGUIState& state) const
    {
        // Goes through SetMatrix so that the event's mouse is converted again under the old
        // matrix.
        state.clip.SetMatrix(state.CurrentEvent(), matrix);
        state.color = color;
        state.backgroundColor = backgroundColor;
        state.contentColor = contentColor;
        state.enabled = enabled;
    }

    Matrix4x4f matrix;
    ColorRGBA color;
    ColorRGBA backgroundColor;
    ColorRGBA contentColor;
    int enabled;
};

// Window functions may declare, destroy or reorder windows: walk the IDs and look each one up
// again before calling it.
std::vector<int> WindowIDs(const GUIWindowList& list)
{
    std::vector<int> ids;
    ids.reserve(list.windows.size());
    for (const GUIWindow* window : list.windows)
        ids.push_back(window->ID);
    return ids;
}

void SetHoverEnabled(IMGUIState& state, bool enabled)
{
    state.permanent->hoverEnabled = enabled;
}

bool HasModalWindowHook(const GUIWindowList& list)
{
    return list.modalWindow != nullptr;
}

int CurrentWindowIDHook(const IMGUIState& state)
{
    // Outside a window function there is no current window, and the answer is -1.
    const GUIWindowList* list = state.keyboard.windows;
    return list != nullptr && list->currentWindow != nullptr ? list->currentWindow->ID : -1;
}

void DestroyWindowListHook(GUIWindowList* list)
{
    delete list;
}

ObjectGUIState* FocusedWindowStateHook(GUIWindowList& list)
{
    if (list.focusedWindowID == -1)
        return nullptr;
    // FocusWindow takes an ID without looking it up, so the focused ID may have no window; the
    // result is then null.
    GUIWindow* window = list.FindWindow(list.focusedWindowID);
    return window != nullptr ? &window->objectState : nullptr;
}

// Filled by position, so the entries must keep the order of the fields in IMGUIWindowHooks.
const IMGUIWindowHooks kGUIWindowHooks = {
    &HasModalWindowHook,  &CurrentWindowIDHook,   &IMGUI::FocusWindow,         &DestroyWindowListHook,
    &IMGUI::BeginWindows, &IMGUI::EndWindows,     &IMGUI::DrawModalWindow,     &IMGUI::ReleaseWindowHandles,
    &FocusedWindowStateHook,
};
} // namespace

void GUIWindow::ReleaseHandles()
{
    ReleaseHandle(functionHandle);
    ReleaseHandle(skinHandle);
    ReleaseHandle(styleHandle);
}

GUIWindowList::~GUIWindowList()
{
    for (GUIWindow* window : windows)
    {
        window->ReleaseHandles();
        delete window;
    }
    if (modalWindow != nullptr)
    {
        modalWindow->ReleaseHandles();
        delete modalWindow;
    }
    // Forget already released the handles of these windows, so only the memory is left to free.
    for (GUIWindow* window : m_Doomed)
        delete window;
}

GUIWindow* GUIWindowList::FindWindow(int id) const
{
    const auto found = m_ByID.find(id);
    return found != m_ByID.end() ? found->second : nullptr;
}

// Leaves out the modal window, which is in the ID map but not in the array, so that walks over the
// plain windows do not run it as well.
GUIWindow* GUIWindowList::FindInArray(int id) const
{
    GUIWindow* window = FindWindow(id);
    return window != modalWindow ? window : nullptr;
}

// The list owns the new window through the array or the modal slot; the map only points to it. The
// ID must not be in the list yet, or its map entry would be overwritten.
GUIWindow* GUIWindowList::AddWindow(int id, bool modal)
{
    auto* window = new GUIWindow;
    window->ID = id;
    // Sorted windows have depths from 0 up, so -1 puts a new one in front at the next Sort.
    window->depth = -1;
    m_ByID[id] = window;
    if (modal)
        modalWindow = window;
    else
    {
        windows.push_back(window);
        needsSort = true;
        // Keeps the front bound at or below the new depth, so a later MoveToEnd still gets past
        // this window.
        m_FrontDepth = std::min(m_FrontDepth, window->depth);
    }
    return window;
}

void GUIWindowList::Sort()
{
    // A stable sort keeps windows of equal depth, such as several new ones at -1, in the order
    // they had.
    std::stable_sort(windows.begin(), windows.end(),
                     [](const GUIWindow* a, const GUIWindow* b) { return a->depth < b->depth; });
    // Depths become the array positions again: -1, 0, 1 turn into 0, 1, 2. This makes room for the
    // next window to come to the front with -1.
    for (std::size_t i = 0; i < windows.size(); ++i)
        windows[i]->depth = static_cast<int>(i);
    needsSort = false;
    m_FrontDepth = 0;
    // The max covers an empty list, whose back bound is 0 rather than -1.
    m_BackDepth = std::max(0, static_cast<int>(windows.size()) - 1);
    m_FrontKnown = true;
    m_BackKnown = true;
}

// Walks the windows when a cached bound is no longer known. Both start at 0, so they are bounds on
// the depths and need not be held by a window.
void GUIWindowList::FindDepthExtremes()
{
    m_FrontDepth = 0;
    m_BackDepth = 0;
    for (const GUIWindow* window : windows)
    {
        m_FrontDepth = std::min(m_FrontDepth, window->depth);
        m_BackDepth = std::max(m_BackDepth, window->depth);
    }
    m_FrontKnown = true;
    m_BackKnown = true;
}

// Gives the window a depth just beyond the cached bound, so raising many windows in turn needs no
// walk for each. With depths 0, 1, 2, raising the last one gives it -1 and makes the back bound
// unknown, as it may have held 2 alone; the next move to the back then walks the list once.
void GUIWindowList::MoveToEnd(GUIWindow& window, bool toFront)
{
    if (!(toFront ? m_FrontKnown : m_BackKnown))
        FindDepthExtremes();
    const int old = window.depth;
    if (toFront)
    {
        window.depth = --m_FrontDepth;
        // The window may have held the largest depth alone.
        m_BackKnown = m_BackKnown && old != m_BackDepth;
    }
    else
    {
        window.depth = ++m_BackDepth;
        m_FrontKnown = m_FrontKnown && old != m_FrontDepth;
    }
    // Only the depth has changed; the array keeps its order until the next Sort, so a move does
    // not disturb a walk in progress.
    needsSort = true;
}

// Passes ownership from the array to the modal slot, which must be empty. The window stays in the
// ID map, so lookups by ID still find it.
void GUIWindowList::MoveIntoModalSlot(GUIWindow* window)
{
    modalWindow = window;
    windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
    needsSort = true;
    // The window that left may have held either extreme.
    m_FrontKnown = false;
    m_BackKnown = false;
}

void GUIWindowList::DestroyWindow(GUIWindow* window)
{
    DestroyWindows({window});
}

// Marks the windows first and then clears the array in one sweep, rather than searching it once
// for each window. A window may appear only once in the list, because Forget can free it right
// away.
void GUIWindowList::DestroyWindows(const std::vector<GUIWindow*>& doomed)
{
    for (GUIWindow* window : doomed)
        window->destroyed = true;
    windows.erase(std::remove_if(windows.begin(), windows.end(), [](const GUIWindow* w) { return w->destroyed; }),
                  windows.end());
    m_FrontKnown = false;
    m_BackKnown = false;
    for (GUIWindow* window : doomed)
        Forget(window);
}

void GUIWindowList::Forget(GUIWindow* window)
{
    // The modal window is not in the array, so the sweep in DestroyWindows does not reach it and
    // its slot is emptied here.
    if (window == modalWindow)
        modalWindow = nullptr;
    // The entry goes only if it still leads to this window; another window under the same ID keeps
    // its entry.
    const auto found = m_ByID.find(window->ID);
    if (found != m_ByID.end() && found->second == window)
        m_ByID.erase(found);
    window->ReleaseHandles();
    // A window whose function is still on the stack is freed when the function returns into it.
    if (window->runningCalls > 0)
        m_Doomed.push_back(window);
    else
        delete window;
}

// Matches the increment in CallWindow. With nested calls only the last one to return frees a
// destroyed window, and the caller must not touch the window after that.
void GUIWindowList::FinishCall(GUIWindow* window)
{
    --window->runningCalls;
    if (window->runningCalls > 0 || !window->destroyed)
        return;
    m_Doomed.erase(std::remove(m_Doomed.begin(), m_Doomed.end(), window), m_Doomed.end());
    delete window;
}

// Only the pointer is kept, so the table must outlive its use here.
void SetGUIWindowScriptHooks(const GUIWindowScriptHooks* hooks)
{
    g_WindowScriptHooks = hooks;
}

namespace IMGUI
{
// Declares a window for this pass and returns the rect it really has, which can differ from the
// one passed in after a drag.
Rectf DoWindow(IMGUIState& state, int id, const Rectf& rect, void* function, const GUIContent& title, void* style,
               void* skin, bool forceRect, bool modal)
{
    if (state.keyboard.windows == nullptr)
        state.keyboard.windows = new GUIWindowList;
    GUIWindowList& list = *state.keyboard.windows;
    GUIWindow* window = list.FindWindow(id);
    if (window == nullptr)
    {
        // A new ID cannot become a second modal window: nothing is created and the rect goes back
        // unchanged.
        if (modal && list.modalWindow != nullptr)
        {
            ErrorString("You cannot show two modal windows at once");
            return rect;
        }
        window = list.AddWindow(id, modal);
    }
    if (modal)
    {
        // A window that was declared as plain before changes over to modal here. If another window
        // holds the slot, this one stays plain and is still declared below.
        if (list.modalWindow == nullptr)
        {
            list.MoveIntoModalSlot(window);
        }
        else if (list.modalWindow != window)
            ErrorString("Attempting to show modal windows at once; the newer windows will not be modal");
    }
    // DragWindow or MoveWindow has changed the rect since the last declaration, so the caller's
    // rect is out of date. The window's own rect wins this once and is returned, so that the
    // caller can pass it in next time.
    if (window->moved)
        window->moved = false;
    else
        window->rect = rect;

    window->title = title;
    // Each declaration takes new handles, so the old ones must be given back first or they would
    // be lost.
    window->ReleaseHandles();
    window->functionHandle = TakeHandle(function);
    window->skinHandle = TakeHandle(skin);
    window->styleHandle = TakeHandle(style);
    // Keeps the window alive through the layout pass that is running.
    window->used = true;
    // The function runs later, when the state may have moved on, so what it should see is copied
    // now.
    window->enabled = state.enabled;
    window->color = state.color;
    window->backgroundColor = state.backgroundColor;
    window->contentColor = state.contentColor;
    window->matrix = state.clip.GetMatrix();
    window->forceRect = forceRect;
    return window->rect;
}

// Runs one window's function inside its own matrix, clip and object state. The window list must
// exist and an event must be current. Colours, the enabled state and the matrix are left as the
// window set them.
void CallWindow(GUIWindow& window, IMGUIState& state)
{
    GUIWindowList& list = *state.keyboard.windows;
    Event& event = state.CurrentEvent();
    state.clip.SetMatrix(event, window.matrix);

    // Kept and put back at the end, so that a call made inside another window's function returns
    // to that window.
    GUIWindow* outerWindow = list.currentWindow;
    list.currentWindow = &window;
    // While this is above zero, Forget only sets a destroyed window aside, so the reference stays
    // valid to the end of this function.
    ++window.runningCalls;
    if (event.type == Event::kRepaint && WindowContains(window.rect, event.mousePosition))
        state.mouseUsed = 1;

    const bool focused = list.focusedWindowID == window.ID;
    const GUIStyle* style = nullptr;
    if (window.styleHandle != 0 && g_WindowScriptHooks != nullptr && g_WindowScriptHooks->nativeStyle != nullptr)
        style = g_WindowScriptHooks->nativeStyle(window.styleHandle);
    const IMGUIStyleHooks* styles = GetIMGUIStyleHooks();
    // The frame is drawn before the clip is pushed, because the rect and the mouse are still in
    // the outer coordinates here.
    if (style != nullptr && event.type == Event::kRepaint && styles != nullptr && styles->draw != nullptr)
        styles->draw(*style, window.rect, window.title, WindowContains(window.rect, event.mousePosition), false, focused,
                     false);

    // From here on (0, 0) is the window's top-left corner and drawing is cut to its rect.
    state.clip.Push(event, window.rect, Vector2f(), Vector2f(), false);
    // Taken after the push, so it counts the window's own clip.
    const std::size_t clipDepth = state.clip.stack.size();
    ObjectGUIState* outerObjectState = state.objectState;
    const bool outerFocusFlag = state.focusFlag;
    // The window has its own object state, so its control state is kept apart from that of the
    // code that declared it.
    state.BeginOnGUI(window.objectState);
    // BeginOnGUI starts from white and enabled; the window function runs with the GUI state its
    // DoWindow saw.
    state.color = window.color;
    state.backgroundColor = window.backgroundColor;
    state.contentColor = window.contentColor;
    state.enabled = window.enabled;
    state.focusFlag = focused;

    if (window.functionHandle != 0 && g_WindowScriptHooks != nullptr &&
        g_WindowScriptHooks->callWindowDelegate != nullptr)
        g_WindowScriptHooks->callWindowDelegate(window);

    state.EndOnGUI();
    state.objectState = outerObjectState;
    // A function that threw may have left clips pushed: drop them down to the window's own.
    while (state.clip.stack.size() > clipDepth)
        state.clip.stack.pop_back();
    // If the function popped the window's own clip itself, the stack is already shorter and
    // nothing more may be popped.
    if (state.clip.stack.size() == clipDepth)
        state.clip.Pop(event);
    list.currentWindow = outerWindow;
    state.focusFlag = outerFocusFlag;
    // Must come last, since it frees a window that was destroyed while its function ran.
    list.FinishCall(&window);
}

void BeginWindows(IMGUIState& state, bool wrapInClip, bool ignoreModal)
{
    if (state.keyboard.windows == nullptr)
        return;
    Event& event = state.CurrentEvent();
    // Taken before the clip begins, because Begin resets the matrix to identity.
    const SavedGUIState saved(state);
    if (wrapInClip)
        state.clip.Begin(event);

    GUIWindowList& list = *state.keyboard.windows;
    // Hit tests need the array front to back, and windows may have been added or moved since the
    // last pass.
    if (list.needsSort)
        list.Sort();
    GUIWindow* modal = ignoreModal ? nullptr : list.modalWindow;
    const bool controlHot = state.permanent->hotControl != 0;
    GUIWindow* target = nullptr;
    switch (event.type)
    {
    case Event::kLayout:
        // Each window must be named by DoWindow again during this pass, or EndWindows destroys it.
        for (GUIWindow* window : list.windows)
            window->used = false;
        if (!ignoreModal && list.modalWindow != nullptr)
            list.modalWindow->used = false;
        break;
    case Event::kRepaint:
        // Controls outside the windows show hover only when neither a window under the mouse nor a
        // modal window is in the way.
        SetHoverEnabled(state, modal == nullptr && WindowUnderMouse(list, nullptr, event.mousePosition) == nullptr);
        break;
    case Event::kMouseDown:
        // Cleared first, so a click that hits no window leaves none focused.
        list.focusedWindowID = -1;
        target = modal != nullptr ? modal : WindowUnderMouse(list, nullptr, event.mousePosition);
        if (target != nullptr)
        {
            // Lower than the 0 of the front window, so the Sort below moves the clicked one to the
            // front and numbers all again.
            target->depth = -1;
            list.focusedWindowID = target->ID;
            list.Sort();
        }
        break;
    case Event::kMouseUp:
    case Event::kMouseMove:
    case Event::kMouseDrag:
        // While a control is hot, the mouse belongs to the focused window even when the pointer
        // has left it, so a drag is not broken off or passed to another window. With no focused
        // window the event reaches none.
        if (modal != nullptr)
            target = modal;
        else if (controlHot)
            target = list.focusedWindowID != -1 ? list.FindWindow(list.focusedWindowID) : nullptr;
        else
            target = WindowUnderMouse(list, nullptr, event.mousePosition);
        break;
    case Event::kScrollWheel:
    case Event::kDragUpdated:
    case Event::kDragPerform:
    case Event::kDragExited:
        target = modal != nullptr ? modal : WindowUnderMouse(list, nullptr, event.mousePosition);
        break;
    default:
        // Events without a case of their own, key events among them, follow the focus rather than
        // the mouse.
        target = modal != nullptr ? modal : (list.focusedWindowID != -1 ? list.FindWindow(list.focusedWindowID) : nullptr);
        break;
    }

    // Handle 0 means that the window has no function to call.
    if (target != nullptr && target->functionHandle != 0)
        CallWindow(*target, state);
    // Nothing behind a modal window sees clicks or the wheel, nor moves unless a control drags.
    if (modal != nullptr)
    {
        // Read again here, since the window's function may have used the event.
        const int type = event.type;
        if (type == Event::kMouseDown || type == Event::kScrollWheel)
            event.type = Event::kIgnore;
        else if ((type == Event::kMouseUp || type == Event::kMouseMove || type == Event::kMouseDrag) &&
                 state.permanent->hotControl == 0)
            event.type = Event::kIgnore;
    }

    saved.Restore(state);
    if (wrapInClip)
        state.clip.End(event);
}

namespace
{
// After a layout pass: windows no DoWindow named are destroyed; the focus goes with its window.
void DestroyUndeclaredWindows(GUIWindowList& list, bool ignoreModal)
{
    // Stays false unless a window that is still declared, or the remaining modal one, has the
    // focus.
    bool focusedSurvived = false;
    // Collected first and destroyed together, because destroying changes the array being walked.
    std::vector<GUIWindow*> undeclared;
    for (auto it = list.windows.rbegin(); it != list.windows.rend(); ++it)
    {
        GUIWindow* window = *it;
        if (!window->used)
            undeclared.push_back(window);
        else if (window->ID == list.focusedWindowID)
            focusedSurvived = true;
    }
    if (!undeclared.empty())
    {
        list.DestroyWindows(undeclared);
        list.needsSort = true;
    }
    // Passes that ignore the modal window did not clear its mark, so they must not judge it
    // either.
    if (!ignoreModal && list.modalWindow != nullptr && !list.modalWindow->used)
        list.DestroyWindow(list.modalWindow);
    if (list.modalWindow != nullptr && list.modalWindow->ID == list.focusedWindowID)
        focusedSurvived = true;
    if (!focusedSurvived)
        list.focusedWindowID = -1;
    if (list.needsSort)
        list.Sort();
}

// Each declared window runs once per layout pass. A function may declare another window (new, or
// one already passed over because it lay in front of its declarer): such windows run in a further
// round of the same pass, so their layout exists before the events that follow. Functions that
// keep declaring windows with new IDs would never end the pass: the rounds are bounded.
void CallDeclaredWindowsForLayout(GUIWindowList& list, IMGUIState& state, bool ignoreModal)
{
    constexpr int kMaxNestingRounds = 32;
    // Holds IDs, not pointers, so a window destroyed and declared again in this pass does not run
    // twice.
    std::unordered_set<int> called;
    bool modalCalled = false;
    const auto wasCalled = [&](int id) { return called.count(id) != 0; };
    for (int round = 0; round < kMaxNestingRounds; ++round)
    {
        bool calledAny = false;
        if (!ignoreModal && !modalCalled && list.modalWindow != nullptr && list.modalWindow->used)
        {
            // Set before the call, so the modal window runs once even if its function declares it
            // again.
            modalCalled = true;
            calledAny = true;
            CallWindow(*list.modalWindow, state);
        }
        // The IDs are read anew in each round. If window 2 declares window 1, which lies in front
        // of it, round one skips 1 and runs 2, round two runs 1, and round three finds nothing and
        // ends the pass.
        for (int id : WindowIDs(list))
        {
            GUIWindow* window = list.FindInArray(id);
            if (window == nullptr || !window->used || wasCalled(id))
                continue;
            called.insert(id);
            calledAny = true;
            CallWindow(*window, state);
        }
        if (!calledAny)
            return;
    }
}
} // namespace

void EndWindows(IMGUIState& state, bool ignoreModal)
{
    if (state.keyboard.windows == nullptr)
        return;
    GUIWindowList& list = *state.keyboard.windows;
    Event& event = state.CurrentEvent();
    const SavedGUIState saved(state);
    if (event.type == Event::kRepaint)
    {
        GUIWindow* modal = ignoreModal ? nullptr : list.modalWindow;
        // Only the ID is kept, as the window itself may be destroyed by a function that runs in
        // the loop below.
        const int hoveredID = [&] {
            GUIWindow* hovered = modal != nullptr ? modal : WindowUnderMouse(list, nullptr, event.mousePosition);
            return hovered != nullptr ? hovered->ID : -1;
        }();
        const std::vector<int> ids = WindowIDs(list);
        // Walks from back to front, so that front windows paint over those behind them.
        for (auto it = ids.rbegin(); it != ids.rend(); ++it)
        {
            GUIWindow* window = list.FindInArray(*it);
            if (window == nullptr)
                continue;
            // Where windows overlap, only the front-most one under the mouse shows hover, and none
            // of them does while a modal window exists.
            SetHoverEnabled(state, window->ID == hoveredID && list.modalWindow == nullptr);
            CallWindow(*window, state);
        }
        SetHoverEnabled(state, ignoreModal || list.modalWindow == nullptr);
    }
    else if (event.type == Event::kLayout)
    {
        // Only windows declared in this layout pass run their functions. A window opened from
        // inside another window's function is declared only while that function runs, so the
        // undeclared ones are destroyed after the functions ran (were they destroyed first, such a
        // window would be made anew at every event and lose its place, focus and clicks).
        if (list.needsSort)
            list.Sort();
        CallDeclaredWindowsForLayout(list, state, ignoreModal);
        DestroyUndeclaredWindows(list, ignoreModal);
    }
    saved.Restore(state);
    // Handles survive a layout pass because BeginWindows needs them to run a window at the next
    // event, before it is declared again. With a modal window they are kept for DrawModalWindow,
    // which releases them afterwards.
    if (event.type != Event::kLayout && (ignoreModal || list.modalWindow == nullptr))
        ReleaseWindowHandles(list);
}

void DrawModalWindow(IMGUIState& state)
{
    if (state.keyboard.windows == nullptr)
        return;
    GUIWindowList& list = *state.keyboard.windows;
    const Event& event = state.CurrentEvent();
    if (event.type == Event::kRepaint)
    {
        // The modal window shows hover although the windows behind it were drawn without.
        SetHoverEnabled(state, true);
        if (list.modalWindow != nullptr)
            CallWindow(*list.modalWindow, state);
    }
    // Releases what EndWindows left in place for the modal window; after a layout pass the handles
    // stay for the next event.
    if (state.CurrentEvent().type != Event::kLayout)
        ReleaseWindowHandles(list);
}

void ReleaseWindowHandles(GUIWindowList& list)
{
    for (GUIWindow* window : list.windows)
        window->ReleaseHandles();
    if (list.modalWindow != nullptr)
        list.modalWindow->ReleaseHandles();
}

namespace
{
// Puts the window in front of (or behind) every other; the modal window keeps its place.
void MoveWindowToEnd(IMGUIState& state, int id, bool toFront)
{
    GUIWindowList* list = state.keyboard.windows;
    // The modal window is not in the sorted array, so a depth would mean nothing for it.
    if (list == nullptr || (list->modalWindow != nullptr && list->modalWindow->ID == id))
        return;
    GUIWindow* window = list->FindInArray(id);
    if (window == nullptr)
        return;
    list->MoveToEnd(*window, toFront);
}
} // namespace

void BringWindowToFront(IMGUIState& state, int id)
{
    MoveWindowToEnd(state, id, true);
}

void BringWindowToBack(IMGUIState& state, int id)
{
    MoveWindowToEnd(state, id, false);
}

// While a modal window exists, only its own ID is accepted. An ID without a window is stored as it
// is, and the next layout pass resets it to -1.
void FocusWindow(IMGUIState& state, int id)
{
    GUIWindowList* list = state.keyboard.windows;
    if (list == nullptr)
        return;
    if (list->modalWindow != nullptr && list->modalWindow->ID != id)
        return;
    list->focusedWindowID = id;
}

void DragWindow(IMGUIState& state, const Rectf& dragRect)
{
    GUIWindowList* list = state.keyboard.windows;
    GUIWindow* window = list != nullptr ? list->currentWindow : nullptr;
    if (window == nullptr)
    {
        ErrorString("Dragwindow can only be called within a window callback");
        return;
    }
    // Taken for every event type, before the switch, so that controls after this one get the same
    // IDs in each pass.
    const int id = state.GetControlID(0, kFocusNative);
    Event& event = state.CurrentEvent();
    PermanentControlState& permanent = *state.permanent;
    // The screen position is used because the mouse in clip coordinates shifts along with the
    // window being dragged.
    const Vector2f& mouse = state.clip.GetAbsoluteMousePosition();
    switch (GetEventTypeForControl(state, event, id))
    {
    case Event::kMouseDown:
        if (WindowContains(dragRect, event.mousePosition))
        {
            permanent.hotControl = id;
            event.Use();
            // The offset is measured on screen, after the window's matrix. With a scale of 2 a
            // window at x 50 is drawn at 100, and a press at 130 stores 30. Dragging to 180 gives
            // 150, which the inverse matrix turns into a new x of 75.
            list->dragOffset = mouse - TransformGUIPoint(window->matrix, Vector2f(window->rect.x, window->rect.y));
            // The drag rebuilds the rect from the size held at the press, so the size stays the
            // same while it lasts.
            list->dragSize = Vector2f(window->rect.width, window->rect.height);
        }
        break;
    case Event::kMouseUp:
        // Only the window whose drag is under way releases the mouse; others leave the event
        // alone.
        if (permanent.hotControl == id)
        {
            permanent.hotControl = 0;
            event.Use();
        }
        break;
    case Event::kMouseDrag:
        if (permanent.hotControl == id)
        {
            Matrix4x4f inverse;
            if (!InvertMatrixGeneral(window->matrix, inverse))
                inverse = Matrix4x4f::identity;
            const Vector2f corner = TransformGUIPoint(inverse, mouse - list->dragOffset);
            window->rect = Rectf(corner.x, corner.y, list->dragSize.x, list->dragSize.y);
            // Without this the next DoWindow would put the caller's old rect back and undo the
            // drag.
            window->moved = true;
            event.Use();
        }
        break;
    default:
        break;
    }
}

// Finds the modal window too; an unknown ID gives an empty rect.
Rectf GetWindowRect(IMGUIState& state, int id)
{
    GUIWindowList* list = state.keyboard.windows;
    GUIWindow* window = list != nullptr ? list->FindWindow(id) : nullptr;
    return window != nullptr ? window->rect : Rectf();
}

void MoveWindow(IMGUIState& state, int id, const Rectf& rect)
{
    GUIWindowList* list = state.keyboard.windows;
    GUIWindow* window = list != nullptr ? list->FindWindow(id) : nullptr;
    // An equal rect does not set the moved flag, so the next DoWindow still takes the caller's
    // rect.
    if (window == nullptr || window->rect == rect)
        return;
    window->rect = rect;
    window->moved = true;
}

Rectf GetWindowsBounds(IMGUIState& state)
{
    GUIWindowList* list = state.keyboard.windows;
    if (list == nullptr)
        return Rectf();
    float x = 3.4028235e38f;
    float y = 3.4028235e38f;
    float width = -3.4028235e38f;
    float height = -3.4028235e38f;
    // The right edge is worked out from the old x and width before x changes. Windows spanning 10
    // to 110 and 50 to 200 give left 10, right 200 and width 190. The rects are taken as stored,
    // without the windows' matrices.
    auto grow = [&](const Rectf& r) {
        const float left = std::min(x, r.x);
        const float right = std::max(x + width, r.x + r.width);
        width = right - left;
        x = left;
        const float top = std::min(y, r.y);
        const float bottom = std::max(y + height, r.y + r.height);
        height = bottom - top;
        y = top;
    };
    for (const GUIWindow* window : list->windows)
        grow(window->rect);
    if (list->modalWindow != nullptr)
        grow(list->modalWindow->rect);
    return Rectf(x, y, width, height);
}
} // namespace IMGUI

void InstallGUIWindowHooks()
{
    SetIMGUIWindowHooks(&kGUIWindowHooks);
}
