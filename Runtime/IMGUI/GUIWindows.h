#pragma once

// Immediate-mode windows: scripts declare them from OnGUI by ID, rect, window function, title and
// style; the list keeps them between passes ordered front to back, routes each event to the right
// window, runs the window functions where the manager places them, lets the user drag windows,
// focuses and raises them on click, and keeps at most one modal window.
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/IMGUI/IMGUIState.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

struct GUIWindow
{
    int ID = 0;
    ObjectGUIState objectState;
    // In the coordinates of the window's GUI matrix.
    Rectf rect;
    // Sort key: -1 when made, renumbered 0..n-1 by every sort (0 is the front).
    int depth = -1;
    GUIContent title;
    bool used = false;
    // The user or MoveWindow changed the rect: the next DoWindow keeps it.
    bool moved = false;
    bool forceRect = false;
    // Managed handles on the window function, skin and style, held from a DoWindow to the end of
    // the pass (0 = none).
    std::uint32_t functionHandle = 0;
    std::uint32_t skinHandle = 0;
    std::uint32_t styleHandle = 0;
    // The GUI state at the last DoWindow, in force while the window function runs.
    ColorRGBA color{1, 1, 1, 1};
    ColorRGBA backgroundColor{1, 1, 1, 1};
    ColorRGBA contentColor{1, 1, 1, 1};
    int enabled = 1;
    Matrix4x4f matrix = Matrix4x4f::identity;

    // Window functions running for this window; a window destroyed meanwhile is freed after them.
    int runningCalls = 0;
    bool destroyed = false;

    void ReleaseHandles();
};

class GUIWindowList
{
public:
    GUIWindowList() = default;
    GUIWindowList(const GUIWindowList&) = delete;
    GUIWindowList& operator=(const GUIWindowList&) = delete;
    ~GUIWindowList();

    // The window with this ID, in the array or the modal slot (IDs are unique across both).
    GUIWindow* FindWindow(int id) const;
    // The window with this ID when it is in the array, not the modal slot.
    GUIWindow* FindInArray(int id) const;
    // A new window with this ID (none may have it yet) at the back of the array or in the modal slot.
    GUIWindow* AddWindow(int id, bool modal);
    // Stable by depth, then depths become the indices.
    void Sort();
    // Out of the array (or the modal slot) and freed, or freed later when its function is running.
    void DestroyWindow(GUIWindow* window);
    // The same for many windows at once, with one walk over the array.
    void DestroyWindows(const std::vector<GUIWindow*>& doomed);
    // Frees a window whose last running function has returned after it was destroyed.
    void FinishCall(GUIWindow* window);
    // Out of the array into the modal slot (the slot must be empty).
    void MoveIntoModalSlot(GUIWindow* window);
    // A depth in front of (or behind) every window of the array; the order shows at the next sort.
    void MoveToEnd(GUIWindow& window, bool toFront);

    // Sorted by ascending depth: index 0 is the front-most.
    std::vector<GUIWindow*> windows;
    int focusedWindowID = -1;
    bool needsSort = false;
    GUIWindow* currentWindow = nullptr;
    // Not in the array.
    GUIWindow* modalWindow = nullptr;
    // The window being dragged: the mouse's offset from its corner and its size.
    Vector2f dragOffset;
    Vector2f dragSize;

private:
    void Forget(GUIWindow* window);
    void FindDepthExtremes();

    // The smallest and the largest depth in the array, each counting 0 among them, while known: a
    // script that raises each of many windows every frame then pays for one walk, not one per call.
    int m_FrontDepth = 0;
    int m_BackDepth = 0;
    bool m_FrontKnown = false;
    bool m_BackKnown = false;

    std::vector<GUIWindow*> m_Doomed;
    // Every window of the array and the modal slot by ID: games declare thousands of windows.
    std::unordered_map<int, GUIWindow*> m_ByID;
};

// What the windows ask of the script layer. takeHandle answers 0 for a null object.
// callWindowDelegate runs the managed GUI's CallWindowDelegate with the window's function, ID,
// skin, force-rect flag, rect size and style; an exception goes to the managed GUI's
// EndGUIFromException and is logged when that does not accept it. nativeStyle answers the style
// drawn behind a managed style handle (null for none).
struct GUIWindowScriptHooks
{
    std::uint32_t (*takeHandle)(void* managedObject);
    void (*releaseHandle)(std::uint32_t handle);
    void (*callWindowDelegate)(const GUIWindow& window);
    const GUIStyle* (*nativeStyle)(std::uint32_t styleHandle);
};
void SetGUIWindowScriptHooks(const GUIWindowScriptHooks* hooks);

namespace IMGUI
{
// The window's rect after the call (the user may have dragged it). function, style and skin are
// managed objects (null for none).
Rectf DoWindow(IMGUIState& state, int id, const Rectf& rect, void* function, const GUIContent& title, void* style,
               void* skin, bool forceRect, bool modal);
void DragWindow(IMGUIState& state, const Rectf& dragRect);
void BringWindowToFront(IMGUIState& state, int id);
void BringWindowToBack(IMGUIState& state, int id);
// -1 unfocuses every window.
void FocusWindow(IMGUIState& state, int id);
void BeginWindows(IMGUIState& state, bool wrapInClip, bool ignoreModal);
void EndWindows(IMGUIState& state, bool ignoreModal);
void DrawModalWindow(IMGUIState& state);
void ReleaseWindowHandles(GUIWindowList& list);
// An empty rect for an unknown window.
Rectf GetWindowRect(IMGUIState& state, int id);
void MoveWindow(IMGUIState& state, int id, const Rectf& rect);
// The rect around every window, empty without windows.
Rectf GetWindowsBounds(IMGUIState& state);
void CallWindow(GUIWindow& window, IMGUIState& state);
} // namespace IMGUI

// Points the GUI state's window cells at the window list.
void InstallGUIWindowHooks();
