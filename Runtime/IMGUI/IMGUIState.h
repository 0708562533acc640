#pragma once

// The record all immediate-mode GUI code reads and writes while a GUI pass runs: colours and flags
// set by OnGUI code, the current event, control IDs with their Tab bookkeeping, keyboard and hot
// control, named controls and tooltips; and the natively handled label, button and toggle.
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Strings/UTF16String.h"
#include "Runtime/IMGUI/Event.h"
#include "Runtime/IMGUI/GUIClip.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class GUIStyle;
class GUIWindowList;
struct IMGUIState;

// Shared by every pass: permanent IDs for GUI code outside OnGUI and for new control records, the
// control that owns the mouse, and whether hover is shown.
struct PermanentControlState
{
    int nextPermanentID = 1;
    int hotControl = 0;
    bool hoverEnabled = true;

    // IDs stay positive (-1 means a used event, 0 no control): after the largest they start again at 1.
    int TakePermanentID();
};

// The control-ID record of one GUI behaviour or window. Records are matched by hint in call order,
// so a control keeps its ID from pass to pass while the hint sequence holds. Records no pass has
// matched for a long while are dropped once there are many (hints that change every pass would
// otherwise grow them without end), unless their IDs are still held.
struct ObjectGUIState
{
    enum TabState
    {
        kFocusNotMet = 1,
        kFocusJustMet = 2,
        kAfterFocusMet = 3,
    };

    struct ControlRecord
    {
        int hint;
        int id;
        bool acceptsKeyboard;
        Rectf rect;
        // The pass that last matched the record.
        std::uint32_t lastPass;
    };

    // Records are dropped only past this many, and only those unmatched for this many passes.
    static constexpr std::size_t kRecordsKeptWithoutDropping = 1024;
    static constexpr std::uint32_t kPassesAnUnmatchedRecordIsKept = 1024;

    // Cursor to the first record; no focusable controls met yet.
    void ResetForPass();
    // The ID for the next control with this hint, making a record when none matches.
    int NextControlID(PermanentControlState& permanent, int hint, bool acceptsKeyboard);
    // -1 for a used event; rect may be null.
    int GetControlID(IMGUIState& state, int hint, int focusType, const Rectf* rect);
    // At the start of a pass: whether the records have grown enough to look for stale ones.
    bool ShouldDropStaleRecords() const { return records.size() >= dropMark; }
    // Drops the records unmatched for a long while whose IDs are not in heldIDs (sorted).
    void DropStaleRecords(const std::vector<int>& heldIDs);

    std::vector<ControlRecord> records;
    // The positions of each hint's records, ascending: the next match without a scan.
    std::unordered_map<int, std::vector<std::uint32_t>> positionsByHint;
    std::size_t cursor = 0;
    std::uint32_t pass = 0;
    std::size_t dropMark = kRecordsKeptWithoutDropping;
    int tabState = kFocusNotMet;
    int first = -1;
    int last = -1;
    int previous = -1;
    int next = -1;
    bool holdsFocus = false;
};

// Focus types of GetControlID: passive controls take no keyboard focus; 2 also skips naming.
enum FocusType
{
    kFocusPassive = 0,
    kFocusKeyboard = 1,
    kFocusNative = 2,
};

struct NamedControl
{
    int controlID;
    int windowID;
    // The pass that last gave the name.
    std::uint32_t lastNamedPass;
};
typedef std::map<std::string, NamedControl> NamedControlMap;

// The keyboard part of the state that the manager keeps between passes.
struct GUIKeyboardState
{
    GUIKeyboardState() = default;
    GUIKeyboardState(GUIKeyboardState&& other) noexcept;
    GUIKeyboardState& operator=(GUIKeyboardState&& other) noexcept;
    ~GUIKeyboardState();

    // Names are dropped only past this many, and only those not given for this many passes.
    static constexpr std::size_t kNamesKeptWithoutDropping = 1024;
    static constexpr std::uint32_t kPassesAnUnusedNameIsKept = 1024;

    // At the start of every outermost pass. Names that change every pass would grow the map without
    // end and keep their controls' records alive: once there are many, those not given for a long
    // while go, except a name of the keyboard control.
    void StartPass();

    int keyboardControl = 0;
    bool focusedWindow = true;
    // Owned; null until the first window.
    GUIWindowList* windows = nullptr;
    std::unique_ptr<NamedControlMap> namedControls;
    std::uint32_t pass = 0;
    std::size_t namesDropMark = kNamesKeptWithoutDropping;
};

// How the GUI state reaches GUI windows and styles, which sit above it. Each cell is filled by its
// module; an empty cell behaves as "no windows" and "draws nothing".
struct IMGUIWindowHooks
{
    bool (*hasModalWindow)(const GUIWindowList& windows);
    // The ID of the window whose function is running, -1 outside windows.
    int (*currentWindowID)(const IMGUIState& state);
    // -1 unfocuses every window.
    void (*focusWindow)(IMGUIState& state, int windowID);
    void (*destroyWindowList)(GUIWindowList* windows);
    // Around the GUI behaviours of a pass: the windows get the event (or are laid out or drawn).
    void (*beginWindows)(IMGUIState& state, bool wrapInClip, bool ignoreModal);
    void (*endWindows)(IMGUIState& state, bool ignoreModal);
    void (*drawModalWindow)(IMGUIState& state);
    // The managed handles the windows hold for one pass.
    void (*releaseWindowHandles)(GUIWindowList& windows);
    // The focused window's control-ID record, null when no window has focus.
    ObjectGUIState* (*focusedWindowState)(GUIWindowList& windows);
};
void SetIMGUIWindowHooks(const IMGUIWindowHooks* hooks);
const IMGUIWindowHooks* GetIMGUIWindowHooks();

// The clip stack around each GUI call, filled by the clip module; empty means no clipping.
struct IMGUIClipHooks
{
    void (*begin)(IMGUIState& state, Event& event);
    void (*end)(IMGUIState& state);
    // Drops whatever an interrupted GUI call left pushed.
    void (*clear)(IMGUIState& state);
};
void SetIMGUIClipHooks(const IMGUIClipHooks* hooks);
const IMGUIClipHooks* GetIMGUIClipHooks();

struct GUIContent
{
    UTF16String text;
    UTF16String tooltip;
    // Instance ID of a texture, 0 = none.
    std::int32_t image = 0;
};

struct IMGUIStyleHooks
{
    void (*draw)(const GUIStyle& style, const Rectf& rect, const GUIContent& content, bool hover, bool active,
                 bool on, bool keyboardFocus);
    void (*drawForControl)(const GUIStyle& style, const Rectf& rect, const GUIContent& content, int controlID,
                           bool on);
    // At shutdown: the cached default font and skins go with the objects they name.
    void (*forgetResources)();
    // Text with its cursor or selection (first..last); as composition, first..last is underlined.
    void (*drawWithTextSelection)(const GUIStyle& style, const Rectf& rect, const GUIContent& content, bool hover,
                                  bool active, bool on, bool keyboardFocus, bool drawAsComposition, int first,
                                  int last, const ColorRGBA& cursorColor, const ColorRGBA& selectionColor);
};
void SetIMGUIStyleHooks(const IMGUIStyleHooks* hooks);
const IMGUIStyleHooks* GetIMGUIStyleHooks();

struct IMGUIState
{
    IMGUIState();
    IMGUIState(const IMGUIState&) = delete;
    IMGUIState& operator=(const IMGUIState&) = delete;

    // Brackets every OnGUI call and window function; they nest.
    void BeginOnGUI(ObjectGUIState& objectState);
    void EndOnGUI();

    int GetControlID(int hint, int focusType) { return GetControlIDWithRect(hint, focusType, nullptr); }
    int GetControlIDWithRect(int hint, int focusType, const Rectf* rect);
    int GetPermanentControlID() { return permanent->TakePermanentID(); }

    // The control IDs something still refers to (keyboard, hot and named controls), sorted.
    std::vector<int> HeldControlIDs() const;

    void SetNextControlName(const std::string& name);
    // The first name in name order held by the keyboard control, else empty.
    std::string GetNameOfFocusedControl() const;
    void FocusControl(const std::string& name);

    void SetTooltip(const UTF16String& text);
    // The mouse tooltip, else the keyboard tooltip, else null.
    const UTF16String* GetTooltip() const;
    const UTF16String* GetMouseTooltip() const { return mouseTooltip.get(); }

    Event& CurrentEvent() { return *currentEvent; }
    const Event& CurrentEvent() const { return *currentEvent; }
    bool HasModalWindow() const;

    GUIKeyboardState keyboard;
    ColorRGBA color{1, 1, 1, 1};
    ColorRGBA backgroundColor{1, 1, 1, 1};
    ColorRGBA contentColor{1, 1, 1, 1};
    int enabled = 1;
    int changed = 0;
    int depth = 0;
    bool focusFlag = true;
    std::unique_ptr<std::string> nextControlName;
    std::unique_ptr<UTF16String> mouseTooltip;
    std::unique_ptr<UTF16String> keyboardTooltip;
    ObjectGUIState* objectState = nullptr;
    GUIClipState clip;
    int mouseUsed = 0;
    PermanentControlState* permanent;
    // Points at ownEvent unless a script made another record current.
    Event* currentEvent;
    int guiDepth = 0;

    Event ownEvent;
    PermanentControlState ownPermanent;
};

// Made by CreateIMGUI, null before and after.
IMGUIState& GetIMGUIState();
IMGUIState* TryGetIMGUIState();

// The type as scripts see it, and as one control sees it while another may hold the mouse.
int GetEventTypeForScripts(const IMGUIState& state, const Event& event);
int GetEventTypeForControl(const IMGUIState& state, const Event& event, int controlID);

// The control that Tab (forward) or Shift+Tab moves focus to over these object states; 0 = none.
int NextKeyboardControl(const std::vector<ObjectGUIState*>& states, bool forward);

void DoLabel(IMGUIState& state, const Rectf& rect, const GUIContent& content, const GUIStyle& style);
bool DoButton(IMGUIState& state, const Rectf& rect, const GUIContent& content, const GUIStyle& style);
bool DoToggle(IMGUIState& state, const Rectf& rect, int controlID, bool value, const GUIContent& content,
              const GUIStyle& style);

// The button's control-ID hint.
constexpr int kButtonHint = 2001146706;
