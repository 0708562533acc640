#pragma once

// Runs the OnGUI code of the GUI behaviours: once for every event of the frame's input queue and
// once more to repaint after the cameras. Every pass lays out the behaviours that use automatic
// layout, orders them by the GUI depth they set, and delivers the event front to back or draws back
// to front, with the GUI windows at their place in that order.
#include "Runtime/IMGUI/Event.h"
#include "Runtime/IMGUI/IMGUIState.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

// One GUI behaviour (or the pending user-authorization dialog) as the manager sees it.
struct IMGUIClient
{
    std::int32_t instanceID;
    bool useGUILayout;
};

// What the manager asks of the script layer. collectClients lists the GUI behaviours in list order,
// or, while a user-authorization dialog is pending, the dialog alone. runOnGUI runs one OnGUI
// between the managed GUI's begin and end and answers false when the script threw (an exception
// the managed GUI did not accept as the end of its pass) or the behaviour is gone.
struct IMGUIClientHooks
{
    void (*collectClients)(std::vector<IMGUIClient>& clients);
    bool (*runOnGUI)(std::int32_t instanceID, int layoutMode, int skinMode);
    // Points the managed GUI at the state's master event before a pass.
    void (*makeMasterEventCurrent)();
};

// What the manager asks of the player: the frame's input events, the clock, the input manager's
// text-field flag and the screen's cursor lock.
struct IMGUIPlayerHooks
{
    std::size_t (*inputEventCount)();
    const Event& (*inputEventAt)(std::size_t index);
    double (*realtimeSinceStartup)();
    void (*clearTextFieldInput)();
    bool (*isCursorLocked)();
};

struct GUIDispatchEntry
{
    int depth;
    IMGUIClient client;
};

class IMGUIManager
{
public:
    IMGUIManager() = default;
    IMGUIManager(const IMGUIManager&) = delete;
    IMGUIManager& operator=(const IMGUIManager&) = delete;

    void SetClientHooks(const IMGUIClientHooks* hooks) { m_Clients = hooks; }
    void SetPlayerHooks(const IMGUIPlayerHooks* hooks) { m_Player = hooks; }
    const IMGUIClientHooks* GetClientHooks() const { return m_Clients; }
    const IMGUIPlayerHooks* GetPlayerHooks() const { return m_Player; }

    // Once per frame, after the fixed steps and before scripts get mouse messages.
    void ProcessInputEvents();
    // Once per frame after the cameras (per eye on a stereo screen), and by the screenshot capture.
    void Repaint();
    // One GUI pass over a copy of the event.
    void DispatchEvent(const Event& event, bool isInputEvent);

    bool GetMouseUsed() const { return m_MouseUsed; }
    void SetDidGUIWindowsEatLastEvent(bool eaten) { m_WindowsAteLastEvent = eaten; }
    bool GetDidGUIWindowsEatLastEvent() const { return m_WindowsAteLastEvent; }
    // The cursor's flash offset: when the last mouse-down, mouse-up or key-down was dispatched.
    double GetLastInputTime() const { return m_LastInputTime; }
    const Event& GetLastEvent() const { return m_LastEvent; }
    const std::vector<GUIDispatchEntry>& GetDispatchList() const { return m_DispatchList; }
    // Between passes; the state holds it while a pass runs.
    const GUIKeyboardState& GetSavedKeyboardState() const { return m_Keyboard; }
    bool IsInPass() const { return m_PassDepth > 0; }

    // The control-ID record of a behaviour, made on first use and kept while the behaviour lives.
    ObjectGUIState& GetObjectGUIState(std::int32_t instanceID);
    // Null when the behaviour has none.
    const ObjectGUIState* FindObjectGUIState(std::int32_t instanceID) const;
    // A destroyed behaviour's record goes with it.
    void ForgetObjectGUIState(std::int32_t instanceID);

private:
    friend class KeyboardStateAccess;
    // One OnGUI call; whether the event was used afterwards.
    bool CallClient(const IMGUIClient& client, int layoutMode);

    const IMGUIClientHooks* m_Clients = nullptr;
    const IMGUIPlayerHooks* m_Player = nullptr;
    bool m_MouseUsed = false;
    bool m_WindowsAteLastEvent = false;
    std::vector<GUIDispatchEntry> m_DispatchList;
    double m_LastInputTime = 0.0;
    Event m_LastEvent;
    GUIKeyboardState m_Keyboard;
    std::map<std::int32_t, std::unique_ptr<ObjectGUIState>> m_ObjectStates;
    // Passes running (a script may start one from inside another).
    int m_PassDepth = 0;
    // Behaviours destroyed inside their own OnGUI: their records go when the call returns.
    std::vector<std::int32_t> m_ForgetAfterCall;
    // Behaviours destroyed while passes run: the pass's lists still name them, and neither a call
    // nor Tab may make them a record again.
    std::set<std::int32_t> m_GoneDuringPass;
};

// Scripts read and set the keyboard state outside passes too (keyboard control, named controls,
// window focus and order). Between passes the manager holds that state, so for the life of this
// object the GUI state borrows it: what a script sets then is what the next pass starts from.
class KeyboardStateAccess
{
public:
    KeyboardStateAccess();
    ~KeyboardStateAccess();
    KeyboardStateAccess(const KeyboardStateAccess&) = delete;
    KeyboardStateAccess& operator=(const KeyboardStateAccess&) = delete;

private:
    bool m_Borrowed = false;
};

// Made by CreateIMGUI during engine start-up, removed by DestroyIMGUI at shutdown. The hooks given
// to a manager stay for the one made again after a shutdown.
IMGUIManager& GetIMGUIManager();
IMGUIManager* TryGetIMGUIManager();
void CreateIMGUI();
void DestroyIMGUI();
