/*
 * Keeps the state of a GUI pass: gives controls IDs that hold from pass to pass, filters the event
 * for each control, and handles labels, buttons and toggles natively. BeginOnGUI rewinds the ID
 * record of one behaviour or window, control calls then match records in call order, and EndOnGUI
 * detaches it. Key-down events also leave Tab bookkeeping in the record, which NextKeyboardControl
 * reads afterwards. The hot and keyboard controls tie a press, its release and key input to one ID
 * across passes. Windows and styles are called through hook tables that may be absent.
 */
#include "Runtime/IMGUI/IMGUIState.h"

#include <algorithm>
#include <limits>

namespace
{
// Only the pointers are kept, so a table must outlive its use here. Each is null until its module
// sets it, and callers check both the table and the cell.
const IMGUIWindowHooks* g_WindowHooks = nullptr;
const IMGUIStyleHooks* g_StyleHooks = nullptr;
const IMGUIClipHooks* g_ClipHooks = nullptr;

bool Contains(const Rectf& rect, const Vector2f& point)
{
    return rect.Contains(point.x, point.y);
}

// The types that GetEventTypeForScripts hides when the mouse is outside the clip. kMouseDrag is
// not among them, so a drag that leaves the clip is still reported.
bool IsMouseType(int type)
{
    return type == Event::kMouseDown || type == Event::kMouseUp || type == Event::kDragUpdated ||
           type == Event::kDragPerform;
}
} // namespace

void SetIMGUIWindowHooks(const IMGUIWindowHooks* hooks)
{
    g_WindowHooks = hooks;
}

const IMGUIWindowHooks* GetIMGUIWindowHooks()
{
    return g_WindowHooks;
}

void SetIMGUIClipHooks(const IMGUIClipHooks* hooks)
{
    g_ClipHooks = hooks;
}

const IMGUIClipHooks* GetIMGUIClipHooks()
{
    return g_ClipHooks;
}

void SetIMGUIStyleHooks(const IMGUIStyleHooks* hooks)
{
    g_StyleHooks = hooks;
}

const IMGUIStyleHooks* GetIMGUIStyleHooks()
{
    return g_StyleHooks;
}

int PermanentControlState::TakePermanentID()
{
    const int id = nextPermanentID;
    // Compared before adding, because id + 1 would overflow a signed int at the maximum: after
    // 2147483647 the next ID is 1.
    nextPermanentID = id == std::numeric_limits<int>::max() ? 1 : id + 1;
    return id;
}

void ObjectGUIState::ResetForPass()
{
    cursor = 0;
    // The number that matched records are stamped with. DropStaleRecords measures a record's age
    // against it, so it advances even when the pass meets no control.
    ++pass;
    tabState = kFocusNotMet;
    first = last = previous = next = -1;
    holdsFocus = false;
}

// Searches forward from the cursor only, so a control that appears out of order gets a new record.
// With hints 10, 20, 30 holding IDs 1, 2, 3, asking for 30 first returns 3 and moves the cursor to
// 3; asking for 20 then finds nothing ahead and appends a record with a new ID.
int ObjectGUIState::NextControlID(PermanentControlState& permanent, int hint, bool acceptsKeyboard)
{
    // The first record of this hint at or after the cursor; most passes find it at the cursor.
    std::size_t found = records.size();
    if (cursor < records.size() && records[cursor].hint == hint)
        found = cursor;
    else if (const auto positions = positionsByHint.find(hint); positions != positionsByHint.end())
    {
        const std::vector<std::uint32_t>& list = positions->second;
        // The list is ascending, so this is the nearest position not before the cursor; earlier
        // ones were matched or skipped in this pass.
        const auto at = std::lower_bound(list.begin(), list.end(), cursor);
        if (at != list.end())
            found = *at;
    }
    if (found < records.size())
    {
        cursor = found + 1;
        records[found].lastPass = pass;
        if (records[found].id != 0)
            return records[found].id;
    }
    const int id = permanent.TakePermanentID();
    // The size before the push is the new record's index. Appending at the end keeps the hint's
    // list ascending, as the binary search needs.
    positionsByHint[hint].push_back(static_cast<std::uint32_t>(records.size()));
    records.push_back(ControlRecord{hint, id, acceptsKeyboard, Rectf(-1.0f, -1.0f, -1.0f, -1.0f), pass});
    // Jumps over the unmatched records too. Controls after a newly inserted one therefore get new
    // records behind it in the same pass, and the next pass finds them all in order again.
    cursor = records.size();
    return id;
}

void ObjectGUIState::DropStaleRecords(const std::vector<int>& heldIDs)
{
    std::vector<ControlRecord> kept;
    kept.reserve(records.size());
    for (const ControlRecord& record : records)
    {
        // Unsigned subtraction stays right when the pass counter wraps: pass 5 minus lastPass
        // 4294967291 is 10. A held ID keeps its record at any age, so focus or a mouse press does
        // not lose its control.
        if (pass - record.lastPass <= kPassesAnUnmatchedRecordIsKept ||
            std::binary_search(heldIDs.begin(), heldIDs.end(), record.id))
            kept.push_back(record);
    }
    records.swap(kept);
    // Dropping records shifts the positions of those after them, so the index is rebuilt. The kept
    // records stay in their old order, which the matching by call order depends on.
    positionsByHint.clear();
    for (std::size_t i = 0; i < records.size(); ++i)
        positionsByHint[records[i].hint].push_back(static_cast<std::uint32_t>(i));
    cursor = std::min(cursor, records.size());
    // Looked at again only once the records have doubled: the walk costs as much as the records
    // it waits for.
    dropMark = std::max(kRecordsKeptWithoutDropping, 2 * records.size());
}

int ObjectGUIState::GetControlID(IMGUIState& state, int hint, int focusType, const Rectf* rect)
{
    const bool acceptsKeyboard = focusType != kFocusPassive && focusType != kFocusNative;
    const int type = state.CurrentEvent().type;
    // Returns before the cursor moves, so no record is matched or stamped for the rest of a pass
    // whose event was used.
    if (type == Event::kUsed)
        return -1;
    const int id = NextControlID(*state.permanent, hint, acceptsKeyboard);
    // Collects the Tab neighbours of the focused control. With IDs 5, 6, 7 and focus on 6, first
    // and previous become 5, next becomes 7 and last becomes 7. If the focus is not in this
    // record, previous simply follows the last control met and holdsFocus stays false.
    if (type == Event::kKeyDown && state.enabled == 1 && acceptsKeyboard)
    {
        if (tabState == kFocusNotMet)
        {
            if (first == -1)
                first = id;
            if (id == state.keyboard.keyboardControl)
            {
                tabState = kFocusJustMet;
                holdsFocus = true;
            }
            else
                previous = id;
        }
        else if (tabState == kFocusJustMet)
        {
            next = id;
            tabState = kAfterFocusMet;
        }
        last = id;
    }
    if (rect != nullptr && type != Event::kLayout && acceptsKeyboard)
    {
        // The record that produced the ID sits just before the cursor.
        if (cursor > 0 && records[cursor - 1].id == id)
            records[cursor - 1].rect = *rect;
    }
    return id;
}

GUIKeyboardState::GUIKeyboardState(GUIKeyboardState&& other) noexcept
    : keyboardControl(other.keyboardControl), focusedWindow(other.focusedWindow), windows(other.windows),
      namedControls(std::move(other.namedControls)), pass(other.pass), namesDropMark(other.namesDropMark)
{
    // Ownership of the window list moves; without this the source's destructor would destroy the
    // list a second time.
    other.windows = nullptr;
}

GUIKeyboardState& GUIKeyboardState::operator=(GUIKeyboardState&& other) noexcept
{
    if (this == &other)
        return *this;
    // The list held so far is destroyed before its pointer is overwritten. The self-assignment
    // check above must come first, or the object would destroy the list it is about to keep.
    if (windows != nullptr && g_WindowHooks != nullptr && g_WindowHooks->destroyWindowList != nullptr)
        g_WindowHooks->destroyWindowList(windows);
    keyboardControl = other.keyboardControl;
    focusedWindow = other.focusedWindow;
    windows = other.windows;
    other.windows = nullptr;
    namedControls = std::move(other.namedControls);
    pass = other.pass;
    namesDropMark = other.namesDropMark;
    return *this;
}

void GUIKeyboardState::StartPass()
{
    // Advances once per outermost pass, unlike the counter in ObjectGUIState, which advances with
    // each BeginOnGUI on that record.
    ++pass;
    if (namedControls == nullptr || namedControls->size() < namesDropMark)
        return;
    for (auto it = namedControls->begin(); it != namedControls->end();)
    {
        // A name last given in pass 100 can go from pass 1125 on. The keyboard control's name
        // stays, so GetNameOfFocusedControl can still report it.
        if (pass - it->second.lastNamedPass > kPassesAnUnusedNameIsKept && it->second.controlID != keyboardControl)
            it = namedControls->erase(it);
        else
            ++it;
    }
    // Looked at again only once the map has doubled: the walk costs as much as the names it waits for.
    namesDropMark = std::max(kNamesKeptWithoutDropping, 2 * namedControls->size());
}

// The list is destroyed through the window hooks, so they must still be set when a state that owns
// a list goes away.
GUIKeyboardState::~GUIKeyboardState()
{
    if (windows != nullptr && g_WindowHooks != nullptr && g_WindowHooks->destroyWindowList != nullptr)
        g_WindowHooks->destroyWindowList(windows);
}

// Both pointers aim at members of this same object. Taking their addresses before those members
// are constructed is valid, since nothing is read through them here.
IMGUIState::IMGUIState() : permanent(&ownPermanent), currentEvent(&ownEvent)
{
}

// Resets what the previous OnGUI code may have changed, such as colours and the enabled flag, so
// that it does not carry over into this call.
void IMGUIState::BeginOnGUI(ObjectGUIState& state)
{
    objectState = &state;
    color = backgroundColor = contentColor = ColorRGBA(1, 1, 1, 1);
    enabled = 1;
    changed = 0;
    depth = 1;
    // Must come before the drop: it advances the pass that record ages are measured against and
    // puts the cursor back at 0, where moving records cannot disturb it.
    state.ResetForPass();
    if (state.ShouldDropStaleRecords())
        state.DropStaleRecords(HeldControlIDs());
    ++guiDepth;
}

std::vector<int> IMGUIState::HeldControlIDs() const
{
    // Zeros for "no control" do no harm, as record IDs are positive. The result is sorted because
    // DropStaleRecords searches it by bisection.
    std::vector<int> held{keyboard.keyboardControl, permanent->hotControl};
    if (keyboard.namedControls != nullptr)
        for (const auto& entry : *keyboard.namedControls)
            held.push_back(entry.second.controlID);
    std::sort(held.begin(), held.end());
    return held;
}

void IMGUIState::EndOnGUI()
{
    // A name set with no control after it ends here instead of attaching to the first control of
    // the next call. Tooltips must likewise be read before this point.
    nextControlName.reset();
    mouseTooltip.reset();
    keyboardTooltip.reset();
    --guiDepth;
    objectState = nullptr;
}

int IMGUIState::GetControlIDWithRect(int hint, int focusType, const Rectf* rect)
{
    // Outside OnGUI there is no record to match, so each call yields a fresh ID and a pending
    // control name is left waiting.
    if (objectState == nullptr)
        return permanent->TakePermanentID();
    const int id = objectState->GetControlID(*this, hint, focusType, rect);
    // Returns before naming, so the pending name goes to the next control that does take one.
    if (focusType == kFocusNative)
        return id;
    if (nextControlName != nullptr)
    {
        if (keyboard.namedControls == nullptr)
            keyboard.namedControls.reset(new NamedControlMap);
        int windowID = -1;
        // The window is stored with the name so that FocusControl can later focus the window the
        // control lives in; -1 stands for outside any window.
        if (g_WindowHooks != nullptr && g_WindowHooks->currentWindowID != nullptr)
            windowID = g_WindowHooks->currentWindowID(*this);
        (*keyboard.namedControls)[*nextControlName] = NamedControl{id, windowID, keyboard.pass};
        nextControlName.reset();
    }
    return id;
}

void IMGUIState::SetNextControlName(const std::string& name)
{
    nextControlName.reset(new std::string(name));
}

std::string IMGUIState::GetNameOfFocusedControl() const
{
    if (keyboard.namedControls != nullptr)
    {
        for (const auto& entry : *keyboard.namedControls)
        {
            if (entry.second.controlID == keyboard.keyboardControl)
                return entry.first;
        }
    }
    return std::string();
}

// An unknown name clears the keyboard control and passes -1 on, which unfocuses the windows as
// well.
void IMGUIState::FocusControl(const std::string& name)
{
    int windowID = -1;
    auto found = keyboard.namedControls != nullptr ? keyboard.namedControls->find(name)
                                                    : NamedControlMap::iterator();
    // The null check has to come first: without a map, the iterator is a default one that must not
    // be compared with end().
    if (keyboard.namedControls != nullptr && found != keyboard.namedControls->end())
    {
        keyboard.keyboardControl = found->second.controlID;
        windowID = found->second.windowID;
    }
    else
        keyboard.keyboardControl = 0;
    if (g_WindowHooks != nullptr && g_WindowHooks->focusWindow != nullptr)
        g_WindowHooks->focusWindow(*this, windowID);
}

// Fills both slots, while DoLabel fills only the mouse one. Since GetTooltip prefers the mouse
// slot, a label under the mouse overrides a text set here.
void IMGUIState::SetTooltip(const UTF16String& text)
{
    mouseTooltip.reset(new UTF16String(text));
    keyboardTooltip.reset(new UTF16String(text));
}

const UTF16String* IMGUIState::GetTooltip() const
{
    if (mouseTooltip != nullptr)
        return mouseTooltip.get();
    return keyboardTooltip.get();
}

bool IMGUIState::HasModalWindow() const
{
    return keyboard.windows != nullptr && g_WindowHooks != nullptr && g_WindowHooks->hasModalWindow != nullptr &&
           g_WindowHooks->hasModalWindow(*keyboard.windows);
}

int GetEventTypeForScripts(const IMGUIState& state, const Event& event)
{
    const int type = event.type;
    if (state.enabled != 0)
    {
        if (!state.clip.mouseInsideClip && IsMouseType(type))
            return Event::kIgnore;
        return type;
    }
    // A disabled GUI still lays out and draws, but input reaches it as kIgnore.
    if (type == Event::kRepaint || type == Event::kLayout || type == Event::kUsed)
        return type;
    return Event::kIgnore;
}

// With no hot control this is the same as the script view. While one is held, the comparisons
// below rely on the numeric order of the event types: up to kMouseDrag they count as mouse events,
// and from kRepaint on they pass unfiltered.
int GetEventTypeForControl(const IMGUIState& state, const Event& event, int controlID)
{
    const int hot = state.permanent->hotControl;
    if (hot == 0)
        return GetEventTypeForScripts(state, event);
    const int type = event.type;
    if (type >= Event::kRepaint)
        return type;
    if (state.enabled == 0)
        return Event::kIgnore;
    if (state.clip.mouseInsideClip)
        return type;
    // Outside the clip the hot control still gets mouse events, so it sees the release that ends
    // its press. The remaining types below kRepaint also reach the keyboard control.
    if (type <= Event::kMouseDrag)
        return controlID == hot ? type : Event::kIgnore;
    return controlID == hot || controlID == state.keyboard.keyboardControl ? type : Event::kIgnore;
}

// Reads the first, last, previous and next IDs that GetControlID gathers during a key-down event,
// so that event must have run through these states beforehand.
int NextKeyboardControl(const std::vector<ObjectGUIState*>& states, bool forward)
{
    const int n = static_cast<int>(states.size());
    int focused = -1;
    for (int i = 0; i < n; ++i)
    {
        if (states[i]->holdsFocus)
        {
            focused = i;
            break;
        }
    }
    if (n == 0)
        return 0;
    if (forward)
    {
        if (focused >= 0 && states[focused]->next != -1)
            return states[focused]->next;
        const int start = focused >= 0 ? focused + 1 : 0;
        // Visits the other states in order and the focused one last, so Tab wraps to its own first
        // control when no other has any. With 3 states and focus in 1, the order is 2, 0, 1.
        for (int k = 0; k < n; ++k)
        {
            const ObjectGUIState* candidate = states[(start + k) % n];
            if (candidate->first != -1)
                return candidate->first;
        }
        return 0;
    }
    if (focused >= 0 && states[focused]->previous != -1)
        return states[focused]->previous;
    const int start = focused >= 0 ? focused - 1 : n - 1;
    for (int k = 0; k < n; ++k)
    {
        // In C++ the remainder of a negative number is negative or zero, hence the added n. With 3
        // states and focus in 0, start is -1 and the order is 2, 1, 0.
        const ObjectGUIState* candidate = states[((start - k) % n + n) % n];
        if (candidate->last != -1)
            return candidate->last;
    }
    return 0;
}

// Takes no control ID, so labels do not disturb the matching of the controls around them. The
// tooltip is set on any event type, but only where the mouse is inside both the label and the
// visible clip area.
void DoLabel(IMGUIState& state, const Rectf& rect, const GUIContent& content, const GUIStyle& style)
{
    const Event& event = state.CurrentEvent();
    if (event.type == Event::kRepaint && g_StyleHooks != nullptr && g_StyleHooks->draw != nullptr)
        g_StyleHooks->draw(style, rect, content, false, false, false, false);
    if (content.tooltip.Length() > 0 && Contains(rect, event.mousePosition) &&
        Contains(state.clip.visibleRect, event.mousePosition))
        state.mouseTooltip.reset(new UTF16String(content.tooltip));
}

namespace
{
// The button and the toggle share their event handling: the result is whether the control was
// clicked (released inside after a press inside) or activated by space while focused.
enum class ControlAction
{
    kNone,
    kActivated,
    kRepaint,
};

ControlAction HandleClickable(IMGUIState& state, const Rectf& rect, int id)
{
    Event& event = state.CurrentEvent();
    PermanentControlState& permanent = *state.permanent;
    switch (GetEventTypeForControl(state, event, id))
    {
    case Event::kMouseDown:
        if (Contains(rect, event.mousePosition))
        {
            // Becoming hot routes the later drag and release to this control even when the mouse
            // has left it or the clip.
            permanent.hotControl = id;
            event.Use();
        }
        return ControlAction::kNone;
    case Event::kMouseUp:
        if (permanent.hotControl != id)
            return ControlAction::kNone;
        // Released before the position test, so letting go outside cancels the click without
        // leaving the mouse captured.
        permanent.hotControl = 0;
        event.Use();
        if (!Contains(rect, event.mousePosition))
            return ControlAction::kNone;
        state.changed = 1;
        return ControlAction::kActivated;
    case Event::kMouseDrag:
        if (permanent.hotControl == id)
            event.Use();
        return ControlAction::kNone;
    case Event::kKeyDown:
        if (event.character != ' ' || state.keyboard.keyboardControl != id)
            return ControlAction::kNone;
        event.Use();
        state.changed = 1;
        return ControlAction::kActivated;
    case Event::kRepaint:
        return ControlAction::kRepaint;
    default:
        return ControlAction::kNone;
    }
}

void DrawForControl(const GUIStyle& style, const Rectf& rect, const GUIContent& content, int id, bool on)
{
    if (g_StyleHooks != nullptr && g_StyleHooks->drawForControl != nullptr)
        g_StyleHooks->drawForControl(style, rect, content, id, on);
}
} // namespace

bool DoButton(IMGUIState& state, const Rectf& rect, const GUIContent& content, const GUIStyle& style)
{
    // The passive type keeps buttons out of the Tab order. A named button can still become the
    // keyboard control through FocusControl, and space then activates it.
    const int id = state.GetControlIDWithRect(kButtonHint, kFocusPassive, &rect);
    const ControlAction action = HandleClickable(state, rect, id);
    if (action == ControlAction::kRepaint)
        DrawForControl(style, rect, content, id, false);
    return action == ControlAction::kActivated;
}

// The caller supplies the ID and keeps the value: the result is the new value, so true comes back
// as false after a click and unchanged otherwise.
bool DoToggle(IMGUIState& state, const Rectf& rect, int id, bool value, const GUIContent& content,
              const GUIStyle& style)
{
    const ControlAction action = HandleClickable(state, rect, id);
    if (action == ControlAction::kRepaint)
        DrawForControl(style, rect, content, id, value);
    return action == ControlAction::kActivated ? !value : value;
}
