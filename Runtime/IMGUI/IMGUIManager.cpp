/*
 * Carries each GUI event to the behaviours' OnGUI calls through hook tables, and holds the
 * process-wide manager and GUI state. Queued input and repaints both go through DispatchEvent,
 * which calls the clients without layout first, then gives the others a layout call followed by an
 * event call ordered by depth, with the windows handled in between. The keyboard state lives in
 * the manager between passes and is moved into the GUI state for the outermost pass or for a
 * KeyboardStateAccess. CreateIMGUI has to run before the accessors that return references.
 */
#include "Runtime/IMGUI/IMGUIManager.h"

#include "Runtime/IMGUI/GUIWindows.h"

#include <algorithm>
#include <utility>

namespace
{
// Set together by CreateIMGUI and null again after DestroyIMGUI.
IMGUIManager* g_Manager = nullptr;
IMGUIState* g_State = nullptr;
// The wiring of the process, kept across a shutdown for the next manager.
const IMGUIClientHooks* g_ClientHooks = nullptr;
const IMGUIPlayerHooks* g_PlayerHooks = nullptr;

// Layout mode 1: the behaviour lays itself out and the call is one of a layout/event pair.
constexpr int kSingleCall = 0;
constexpr int kLayoutPair = 1;
// Every pass draws with the game's skin.
constexpr int kGameSkin = 0;

// The hook table and its entries may be null, here and in the helpers below; the step is then
// skipped and the pass goes on.
void BeginClip(IMGUIState& state)
{
    const IMGUIClipHooks* clip = GetIMGUIClipHooks();
    if (clip != nullptr && clip->begin != nullptr)
        clip->begin(state, state.CurrentEvent());
}

void EndClip(IMGUIState& state)
{
    const IMGUIClipHooks* clip = GetIMGUIClipHooks();
    if (clip != nullptr && clip->end != nullptr)
        clip->end(state);
}

void ClearClip(IMGUIState& state)
{
    const IMGUIClipHooks* clip = GetIMGUIClipHooks();
    if (clip != nullptr && clip->clear != nullptr)
        clip->clear(state);
}

void BeginWindows(IMGUIState& state, bool ignoreModal)
{
    const IMGUIWindowHooks* windows = GetIMGUIWindowHooks();
    if (windows != nullptr && windows->beginWindows != nullptr)
        windows->beginWindows(state, true, ignoreModal);
}

void EndWindows(IMGUIState& state, bool ignoreModal)
{
    const IMGUIWindowHooks* windows = GetIMGUIWindowHooks();
    if (windows != nullptr && windows->endWindows != nullptr)
        windows->endWindows(state, ignoreModal);
}
} // namespace

// Dereferences without a check, so it is valid only between CreateIMGUI and DestroyIMGUI;
// TryGetIMGUIManager answers null outside that span.
IMGUIManager& GetIMGUIManager()
{
    return *g_Manager;
}

IMGUIManager* TryGetIMGUIManager()
{
    return g_Manager;
}

IMGUIState& GetIMGUIState()
{
    return *g_State;
}

IMGUIState* TryGetIMGUIState()
{
    return g_State;
}

// A second call without a DestroyIMGUI between does nothing.
void CreateIMGUI()
{
    if (g_Manager != nullptr)
        return;
    g_Manager = new IMGUIManager;
    g_Manager->SetClientHooks(g_ClientHooks);
    g_Manager->SetPlayerHooks(g_PlayerHooks);
    g_State = new IMGUIState;
    InstallGUIClipHooks();
    InstallGUIWindowHooks();
}

void DestroyIMGUI()
{
    if (g_Manager != nullptr)
    {
        // Read before the manager is deleted, since CreateIMGUI hands them to the next one. With
        // no manager, the values saved earlier stay.
        g_ClientHooks = g_Manager->GetClientHooks();
        g_PlayerHooks = g_Manager->GetPlayerHooks();
    }
    delete g_State;
    g_State = nullptr;
    delete g_Manager;
    g_Manager = nullptr;
    const IMGUIStyleHooks* styles = GetIMGUIStyleHooks();
    if (styles != nullptr && styles->forgetResources != nullptr)
        styles->forgetResources();
}

// Lends the manager's keyboard state to the GUI state for this object's lifetime. Inside a pass
// DispatchEvent has already moved it there, and moving again would overwrite the live state with
// an emptied one.
KeyboardStateAccess::KeyboardStateAccess()
{
    if (g_Manager == nullptr || g_State == nullptr || g_Manager->IsInPass())
        return;
    // A window function run from outside a pass (a script ending the windows it declared there) runs
    // on the list the GUI state holds: borrowing would free that list under the running function.
    const GUIWindowList* windows = g_State->keyboard.windows;
    if (windows != nullptr && windows->currentWindow != nullptr)
        return;
    g_State->keyboard = std::move(g_Manager->m_Keyboard);
    m_Borrowed = true;
}

KeyboardStateAccess::~KeyboardStateAccess()
{
    // Only the object that borrowed gives the state back, and the globals are checked again
    // because IMGUI may have been destroyed meanwhile.
    if (m_Borrowed && g_Manager != nullptr && g_State != nullptr)
        g_Manager->m_Keyboard = std::move(g_State->keyboard);
}

// Creates the record on first use. It is held by pointer, so its address stays the same while
// records for other behaviours are added.
ObjectGUIState& IMGUIManager::GetObjectGUIState(std::int32_t instanceID)
{
    std::unique_ptr<ObjectGUIState>& slot = m_ObjectStates[instanceID];
    if (slot == nullptr)
        slot.reset(new ObjectGUIState);
    return *slot;
}

const ObjectGUIState* IMGUIManager::FindObjectGUIState(std::int32_t instanceID) const
{
    const auto found = m_ObjectStates.find(instanceID);
    return found != m_ObjectStates.end() ? found->second.get() : nullptr;
}

void IMGUIManager::ForgetObjectGUIState(std::int32_t instanceID)
{
    // Noted even when there is no record: the client may still be in the running pass's lists, and
    // CallClient must skip it rather than create its record anew.
    if (m_PassDepth > 0)
        m_GoneDuringPass.insert(instanceID);
    IMGUIState* state = g_State;
    auto found = m_ObjectStates.find(instanceID);
    if (found == m_ObjectStates.end())
        return;
    // A behaviour destroyed from inside its own OnGUI: the running call must not see a freed record,
    // so it goes when the call returns.
    if (state != nullptr && state->objectState == found->second.get())
    {
        m_ForgetAfterCall.push_back(instanceID);
        return;
    }
    m_ObjectStates.erase(found);
}

// Runs one OnGUI call and tells whether the current event is used afterwards. A client destroyed
// earlier in the pass is not called and answers false; a missing runOnGUI hook takes the same path
// as a script that threw.
bool IMGUIManager::CallClient(const IMGUIClient& client, int layoutMode)
{
    IMGUIState& state = GetIMGUIState();
    if (m_GoneDuringPass.count(client.instanceID) != 0)
        return false;
    ObjectGUIState& objectState = GetObjectGUIState(client.instanceID);
    const int outerGUIDepth = state.guiDepth;
    BeginClip(state);
    state.BeginOnGUI(objectState);
    const bool finished = m_Clients != nullptr && m_Clients->runOnGUI != nullptr &&
                          m_Clients->runOnGUI(client.instanceID, layoutMode, kGameSkin);
    if (!finished)
    {
        // A script that threw may have left windows or clips begun inside it: drop the clips and
        // close every nested GUI state, so the next behaviour starts from a clean state.
        ClearClip(state);
        // With an outer depth of 0 and a script that stopped at depth 3, this sets 1, the level of
        // this call, so EndOnGUI closes that one.
        state.guiDepth = outerGUIDepth + 1;
        state.EndOnGUI();
    }
    else
    {
        state.EndOnGUI();
        EndClip(state);
    }
    const auto forget = std::find(m_ForgetAfterCall.begin(), m_ForgetAfterCall.end(), client.instanceID);
    if (forget != m_ForgetAfterCall.end())
    {
        m_ForgetAfterCall.erase(forget);
        // The second attempt at a removal put off while the call was running; it has to follow
        // EndOnGUI, which still belongs to that record's call.
        ForgetObjectGUIState(client.instanceID);
    }
    return state.CurrentEvent().type == Event::kUsed;
}

void IMGUIManager::ProcessInputEvents()
{
    if (m_Player == nullptr || m_Player->inputEventCount == nullptr || m_Player->inputEventAt == nullptr)
        return;
    // The newest event is saved before any script can take it off the queue, as Repaint builds its
    // event from it. Mouse moves count here though they are not dispatched: for a queue of down,
    // move, the down is dispatched and the move is remembered.
    const std::size_t count = m_Player->inputEventCount();
    if (count != 0)
        m_LastEvent = m_Player->inputEventAt(count - 1);
    // The count is read again for every event: a script may take events off the queue.
    for (std::size_t i = 0; i < m_Player->inputEventCount(); ++i)
    {
        const Event event = m_Player->inputEventAt(i);
        if (event.type == Event::kMouseMove)
            continue;
        if ((event.type == Event::kMouseDown || event.type == Event::kMouseUp || event.type == Event::kKeyDown) &&
            m_Player->realtimeSinceStartup != nullptr)
            m_LastInputTime = m_Player->realtimeSinceStartup();
        DispatchEvent(event, true);
    }
}

void IMGUIManager::Repaint()
{
    if (m_Player != nullptr && m_Player->clearTextFieldInput != nullptr)
        m_Player->clearTextFieldInput();
    // Only the type changes, so the repaint keeps the last event's other fields, such as the mouse
    // position.
    Event repaint(m_LastEvent);
    repaint.type = Event::kRepaint;
    DispatchEvent(repaint, false);
}

void IMGUIManager::DispatchEvent(const Event& inEvent, bool isInputEvent)
{
    IMGUIState* statePointer = TryGetIMGUIState();
    if (statePointer == nullptr)
        return;
    IMGUIState& state = *statePointer;
    // The event may be the last event itself or sit in the queue a script pops: work on a copy.
    const Event event(inEvent);
    if (m_Clients != nullptr && m_Clients->makeMasterEventCurrent != nullptr)
        m_Clients->makeMasterEventCurrent();
    state.CurrentEvent() = event;
    // A pass started from inside another (a script dispatching an event) finds the keyboard state
    // in the GUI state already.
    if (m_PassDepth++ == 0)
    {
        // Only the outermost pass moves the state in, and both exits below must lower the depth
        // and move it back, or the manager would be left with an emptied state.
        state.keyboard = std::move(m_Keyboard);
        state.keyboard.StartPass();
    }

    std::vector<IMGUIClient> clients;
    if (m_Clients != nullptr && m_Clients->collectClients != nullptr)
        m_Clients->collectClients(clients);
    if (clients.empty())
    {
        if (--m_PassDepth == 0)
        {
            m_GoneDuringPass.clear();
            m_Keyboard = std::move(state.keyboard);
        }
        m_MouseUsed = false;
        return;
    }

    // Far outside ordinary rects, so a locked cursor does not hover or hit controls.
    if (m_Player != nullptr && m_Player->isCursorLocked != nullptr && m_Player->isCursorLocked())
        state.CurrentEvent().mousePosition = Vector2f(-10000.0f, -10000.0f);

    // Kept aside because the layout phase overwrites the type and a script can turn it into kUsed.
    const int type = state.CurrentEvent().type;
    int tabDirection = 0;
    if (type == Event::kKeyDown && (state.CurrentEvent().character == 9 || state.CurrentEvent().character == 25))
        tabDirection = (state.CurrentEvent().modifiers & Event::kShiftModifier) != 0 ? -1 : 1;

    bool used = false;
    std::vector<IMGUIClient> layoutSet;
    for (const IMGUIClient& client : clients)
    {
        // Clients without layout come before all layout clients, in collection order, until one of
        // them uses the event.
        if (client.useGUILayout)
            layoutSet.push_back(client);
        else if (!used)
            used = CallClient(client, kSingleCall);
    }

    m_DispatchList.clear();
    // Read once, so each begin and end of windows in this pass gets the same flag even if a script
    // opens or closes a modal window meanwhile.
    const bool hasModal = state.HasModalWindow();
    if (!layoutSet.empty())
    {
        state.CurrentEvent().type = Event::kLayout;
        BeginWindows(state, !hasModal);
        for (const IMGUIClient& client : layoutSet)
        {
            CallClient(client, kLayoutPair);
            // The depth is read after the layout call, so what the script set there orders its
            // event call.
            m_DispatchList.push_back(GUIDispatchEntry{state.depth, client});
        }
        BeginClip(state);
        EndWindows(state, !hasModal);
        EndClip(state);
        // Lowest depth first, with ties in collection order. Depths 5, -1, 0 become -1, 0, 5:
        // input is offered in that order, while a repaint walks it backwards so that -1 is drawn
        // last, on top.
        std::stable_sort(m_DispatchList.begin(), m_DispatchList.end(),
                         [](const GUIDispatchEntry& a, const GUIDispatchEntry& b) { return a.depth < b.depth; });
        // Puts back the original type even when a client without layout used the event; the used
        // flag carries that on and keeps the input loop from running.
        state.CurrentEvent().type = type;
    }

    // A callee may lay out again (a nested pass): walk a copy.
    const std::vector<GUIDispatchEntry> entries = m_DispatchList;
    const std::size_t count = entries.size();
    if (isInputEvent)
    {
        // Carries over whether an earlier event of the mouse was used; a repaint resets it.
        state.mouseUsed = m_MouseUsed ? 1 : 0;
        bool windowsHandled = false;
        for (std::size_t i = 0; i < count && !used; ++i)
        {
            const GUIDispatchEntry& entry = entries[i];
            // Windows come in once, at the first client with a positive depth, or at the last one
            // if there is none; a modal window brings them to the first client. For depths -1, 0,
            // 5 the clients at -1 and 0 are asked first, and the windows begin just before 5.
            if (!windowsHandled && (hasModal || i + 1 == count || entry.depth > 0))
            {
                windowsHandled = true;
                BeginWindows(state, !hasModal);
                used = CallClient(entry.client, kLayoutPair);
                EndWindows(state, !hasModal);
            }
            else
                used = CallClient(entry.client, kLayoutPair);
        }
        // A press that no client used takes the keyboard focus away from the current control.
        if (type == Event::kMouseDown && !used)
            state.keyboard.keyboardControl = 0;
        if (type == Event::kMouseDown || type == Event::kMouseUp)
            state.mouseUsed = (state.mouseUsed != 0 || used) ? 1 : 0;
    }
    else
    {
        state.mouseUsed = 0;
        m_MouseUsed = false;
        BeginWindows(state, !hasModal);
        bool windowsDrawn = false;
        for (std::size_t walked = 0; walked < count; ++walked)
        {
            const std::size_t i = count - 1 - walked;
            CallClient(entries[i].client, kLayoutPair);
            // The mirror of the input order: windows are drawn over clients of positive depth and
            // under the rest. For -1, 0, 5 they follow 5, because the next entry is 0. The count
            // test comes first, so entries[i - 1] is not read at i = 0.
            if (!windowsDrawn && (walked + 1 == count || entries[i - 1].depth <= 0))
            {
                windowsDrawn = true;
                BeginClip(state);
                EndWindows(state, !hasModal);
                EndClip(state);
            }
        }
        const IMGUIWindowHooks* windows = GetIMGUIWindowHooks();
        // Drawn after all clients and ordinary windows, so that it ends up on top.
        if (hasModal && windows != nullptr && windows->drawModalWindow != nullptr)
        {
            BeginClip(state);
            windows->drawModalWindow(state);
            EndClip(state);
        }
    }

    // An unused tab key moves the keyboard focus: within the focused window alone if there is one,
    // otherwise across the layout clients in depth order.
    if (tabDirection != 0 && !used && !entries.empty())
    {
        std::vector<ObjectGUIState*> candidates;
        const IMGUIWindowHooks* windows = GetIMGUIWindowHooks();
        ObjectGUIState* focusedWindow = nullptr;
        if (state.keyboard.windows != nullptr && windows != nullptr && windows->focusedWindowState != nullptr)
            focusedWindow = windows->focusedWindowState(*state.keyboard.windows);
        if (focusedWindow != nullptr)
            candidates.push_back(focusedWindow);
        else
        {
            for (const GUIDispatchEntry& entry : entries)
                if (m_GoneDuringPass.count(entry.client.instanceID) == 0)
                    candidates.push_back(&GetObjectGUIState(entry.client.instanceID));
        }
        state.keyboard.keyboardControl = NextKeyboardControl(candidates, tabDirection > 0);
    }

    if (--m_PassDepth == 0)
    {
        m_GoneDuringPass.clear();
        m_Keyboard = std::move(state.keyboard);
        const IMGUIWindowHooks* windows = GetIMGUIWindowHooks();
        // Goes through m_Keyboard because state.keyboard has just been moved from. Nested passes
        // skip this, as the outer pass may still run window functions that need the handles.
        if (m_Keyboard.windows != nullptr && windows != nullptr && windows->releaseWindowHandles != nullptr)
            windows->releaseWindowHandles(*m_Keyboard.windows);
    }
    m_MouseUsed = state.mouseUsed != 0;
}
