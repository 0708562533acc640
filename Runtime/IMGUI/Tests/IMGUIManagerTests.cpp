// GUI passes over stand-in behaviours: the order of calls, control IDs from pass to pass, keyboard
// focus by Tab and by clicks, the hot control of a button, and a behaviour whose OnGUI throws.
#include "Runtime/IMGUI/IMGUIManager.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace
{
// The behaviours of a test: OnGUI bodies by instance ID, in list order.
struct FakeBehaviour
{
    // Key by which RunOnGUI finds the body. The tests also pass it to GetObjectGUIState, so it
    // ties an entry to the GUI record the manager keeps for it.
    std::int32_t id;
    // False means the behaviour gets no layout call: RunOnGUI sees it with layout mode 0, ahead of
    // the behaviours that are laid out.
    bool useGUILayout;
    // May be empty. The call is then still logged, and the event goes on unused.
    std::function<void(IMGUIState&)> onGUI;
    // An exception the managed GUI does not accept ends the call early.
    bool throws = false;
};

// Bodies usually capture locals of the running test by reference, so an entry must not be run
// after its test has returned.
std::vector<FakeBehaviour> g_Behaviours;
std::deque<Event> g_Queue;
// One entry for each OnGUI call, written as id:type:layoutMode. "3:0:0" is behaviour 3 getting a
// mouse-down (0) without layout, and "1:8:1" is behaviour 1 getting the layout event (8) with
// layout.
std::vector<std::string> g_Calls;
double g_Now = 0.0;
bool g_CursorLocked = false;
int g_TextFieldClears = 0;

// Appends in list order, which becomes the layout order and decides between equal depths.
void CollectClients(std::vector<IMGUIClient>& clients)
{
    for (const FakeBehaviour& behaviour : g_Behaviours)
        clients.push_back(IMGUIClient{behaviour.id, behaviour.useGUILayout});
}

// Plays the managed side of one OnGUI call. False means that the body threw or that the ID is no
// longer in the list, which happens when a behaviour was removed earlier in the same pass.
bool RunOnGUI(std::int32_t id, int layoutMode, int skinMode)
{
    EXPECT_EQ(skinMode, 0);
    // The body may shrink or grow g_Behaviours, which invalidates this loop's iterator and
    // reference. That does no harm because the function returns right after the body and touches
    // neither again.
    for (const FakeBehaviour& behaviour : g_Behaviours)
    {
        if (behaviour.id != id)
            continue;
        IMGUIState& state = GetIMGUIState();
        // Logged before the body runs, so the entry shows the event type as it was handed over,
        // even if the body then uses the event or overwrites its type.
        g_Calls.push_back(std::to_string(id) + ":" + std::to_string(state.CurrentEvent().type) + ":" +
                          std::to_string(layoutMode));
        // Copied: the body may change the behaviour list.
        std::function<void(IMGUIState&)> body = behaviour.onGUI;
        // Read before the body for the same reason as the copy above: afterwards the behaviour
        // reference may dangle.
        const bool throws = behaviour.throws;
        if (body)
            body(state);
        return !throws;
    }
    return false;
}

const IMGUIClientHooks kClients = {&CollectClients, &RunOnGUI, nullptr};

std::size_t QueueCount()
{
    return g_Queue.size();
}

// Returns a reference into g_Queue, which is good only until that element is removed. A body that
// clears the queue ends its life.
const Event& QueueAt(std::size_t index)
{
    return g_Queue[index];
}

double Now()
{
    return g_Now;
}

void ClearTextField()
{
    ++g_TextFieldClears;
}

bool CursorLocked()
{
    return g_CursorLocked;
}

const IMGUIPlayerHooks kPlayer = {&QueueCount, &QueueAt, &Now, &ClearTextField, &CursorLocked};

// Styles are drawn only through the style cells; the controls pass the style on untouched.
const GUIStyle* StandInStyle()
{
    // Only the address matters. The storage is static, so each call gives the same pointer, and
    // RecordDrawForControl can check by comparing addresses that a control passed on the style it
    // was given.
    alignas(16) static const unsigned char storage[16] = {};
    return reinterpret_cast<const GUIStyle*>(storage);
}

// Control ID and "on" value of each recorded draw. SetUp does not reset it, so a test that reads
// it has to clear it first.
std::vector<std::pair<int, bool>> g_Draws;

void RecordDrawForControl(const GUIStyle& style, const Rectf&, const GUIContent&, int controlID, bool on)
{
    EXPECT_EQ(&style, StandInStyle());
    g_Draws.push_back({controlID, on});
}

// Fills just the draw-for-control cell. It is installed around single repaints and taken out
// again, so that other tests run without it.
const IMGUIStyleHooks kRecordingStyles = {nullptr, &RecordDrawForControl, nullptr, nullptr};

Event MakeEvent(int type, float x = 0.0f, float y = 0.0f)
{
    Event event;
    event.type = type;
    event.mousePosition = Vector2f(x, y);
    return event;
}

// Sets the character and the modifiers, nothing else about the key. The Tab tests therefore steer
// focus by character: 9 for Tab, and 9 or 25 together with Shift to go back.
Event KeyDown(std::uint16_t character, int modifiers = 0)
{
    Event event = MakeEvent(Event::kKeyDown);
    event.character = character;
    event.modifiers = modifiers;
    return event;
}

class IMGUIManagerTest : public ::testing::Test
{
protected:
    // Resets the shared globals and makes a new GUI for each test. CreateIMGUI has to come before
    // the hooks are set, since manager() reaches the object it makes.
    void SetUp() override
    {
        g_Behaviours.clear();
        g_Queue.clear();
        g_Calls.clear();
        g_Now = 0.0;
        g_CursorLocked = false;
        g_TextFieldClears = 0;
        CreateIMGUI();
        manager().SetClientHooks(&kClients);
        manager().SetPlayerHooks(&kPlayer);
    }
    // By now the test body has returned and the locals captured by the OnGUI bodies are gone. The
    // bodies are dropped here without being called again.
    void TearDown() override
    {
        DestroyIMGUI();
        g_Behaviours.clear();
    }

    IMGUIManager& manager() { return GetIMGUIManager(); }
    IMGUIState& state() { return GetIMGUIState(); }

    // The flag is true for input, which is walked front to back and stops at a used event, and
    // false for repaint, which reaches everyone back to front. The event is passed as const, so
    // tests read results from the manager and the state, not from their own event.
    void Dispatch(const Event& event) { manager().DispatchEvent(event, event.type != Event::kRepaint); }
    // Reads the state saved at the end of a pass, not the live one in state().keyboard, so it
    // shows what the next pass will start from.
    int KeyboardControl() const { return GetIMGUIManager().GetSavedKeyboardState().keyboardControl; }
};

TEST_F(IMGUIManagerTest, BehavioursWithoutLayoutGoFirstThenInputFrontToBackAndRepaintBackToFront)
{
    g_Behaviours.push_back({1, true, nullptr});
    g_Behaviours.push_back({2, true, nullptr});
    g_Behaviours.push_back({3, false, nullptr});
    Dispatch(MakeEvent(Event::kMouseDown, 5, 5));
    // Behaviour 3 has no layout and gets the press before anything is laid out. Then 1 and 2 both
    // get layout (8) before either gets the press (0). With no bodies nothing uses the event, so
    // the walk reaches the end.
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"3:0:0", "1:8:1", "2:8:1", "1:0:1", "2:0:1"}));
    g_Calls.clear();
    Dispatch(MakeEvent(Event::kRepaint));
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"3:7:0", "1:8:1", "2:8:1", "2:7:1", "1:7:1"}));

    // Depth: lower is in front; equal depths keep their layout order.
    g_Behaviours[0].onGUI = [](IMGUIState& s) { s.depth = 5; };
    // Depths are set during the layout call and already order the event walk of that same pass: 2
    // at depth -2 comes first, then 1 and 4, both at 5, in layout order.
    g_Behaviours[1].onGUI = [](IMGUIState& s) { s.depth = -2; };
    g_Behaviours.push_back({4, true, [](IMGUIState& s) { s.depth = 5; }});
    g_Calls.clear();
    Dispatch(KeyDown('a'));
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"3:4:0", "1:8:1", "2:8:1", "4:8:1", "2:4:1", "1:4:1", "4:4:1"}));
    // Behaviours 1, 2 and 4 are listed. Behaviour 3 has no layout, so it has no place in the
    // depth-sorted list.
    ASSERT_EQ(manager().GetDispatchList().size(), 3u);
    EXPECT_EQ(manager().GetDispatchList()[0].depth, -2);
}

TEST_F(IMGUIManagerTest, AUsedEventStopsTheInputWalkButRepaintCallsEveryone)
{
    // Without layout this one runs first, so the event is used up before 2 is called at all and
    // before 3 gets past its layout.
    g_Behaviours.push_back({1, false, [](IMGUIState& s) { s.CurrentEvent().Use(); }});
    g_Behaviours.push_back({2, false, nullptr});
    g_Behaviours.push_back({3, true, nullptr});
    Dispatch(KeyDown('x'));
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"1:4:0", "3:8:1"})) << "laid out, never given the event";
    g_Calls.clear();
    g_Behaviours[0].onGUI = nullptr;
    Dispatch(MakeEvent(Event::kRepaint));
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"1:7:0", "2:7:0", "3:8:1", "3:7:1"}));
}

TEST_F(IMGUIManagerTest, EveryOnGUIStartsFromFreshColoursFlagsAndDepth)
{
    std::vector<int> seen;
    // Each call first compares the state with the defaults and then spoils every value it checked
    // except guiDepth. A value leaking from the call before, even from the same behaviour's own
    // layout call, would be recorded as 0.
    auto check = [&seen](IMGUIState& s) {
        seen.push_back(s.depth == 1 && s.enabled == 1 && s.changed == 0 && s.color.r == 1 && s.color.a == 1 &&
                       s.backgroundColor.g == 1 && s.contentColor.b == 1 && s.guiDepth == 1);
        s.depth = 7;
        s.enabled = 0;
        s.changed = 1;
        s.color = ColorRGBA(0, 0, 0, 0);
        s.backgroundColor = ColorRGBA(0, 0, 0, 0);
        s.contentColor = ColorRGBA(0, 0, 0, 0);
    };
    g_Behaviours.push_back({1, true, check});
    g_Behaviours.push_back({2, true, check});
    Dispatch(MakeEvent(Event::kMouseDown));
    Dispatch(MakeEvent(Event::kRepaint));
    // Two behaviours, two passes, and a layout call plus an event call in each: 2 * 2 * 2 = 8
    // checks, each of them 1.
    EXPECT_EQ(seen, std::vector<int>(8, 1));
    // Between passes no OnGUI is open, so the nesting count is back at 0 and no behaviour's record
    // is current.
    EXPECT_EQ(state().guiDepth, 0);
    EXPECT_EQ(state().objectState, nullptr);
}

TEST_F(IMGUIManagerTest, ControlIDsStayTheSameFromPassToPassAndASkippedControlShiftsNothing)
{
    // Outside OnGUI: consecutive permanent IDs.
    const int a = state().GetControlID(10, kFocusPassive);
    // With no OnGUI running there is no record to match the hint against, so the same hint asked
    // twice gives two different IDs.
    EXPECT_EQ(state().GetControlID(10, kFocusPassive), a + 1);

    bool showMiddle = true;
    std::map<int, std::vector<int>> idsByType;
    g_Behaviours.push_back({1, true, [&](IMGUIState& s) {
                                // Keyed by event type, so the layout call and the event call of
                                // one Dispatch land in separate lists and can be compared.
                                std::vector<int>& ids = idsByType[s.CurrentEvent().type];
                                ids.clear();
                                ids.push_back(s.GetControlID(100, kFocusKeyboard));
                                // 0 holds the place of the hidden control and keeps the later
                                // indexes the same in both cases.
                                ids.push_back(showMiddle ? s.GetControlID(200, kFocusKeyboard) : 0);
                                ids.push_back(s.GetControlID(300, kFocusPassive));
                                ids.push_back(s.GetControlID(100, kFocusKeyboard));
                            }});
    Dispatch(MakeEvent(Event::kMouseDown));
    const std::vector<int> first = idsByType[Event::kLayout];
    EXPECT_EQ(idsByType[Event::kMouseDown], first);
    Dispatch(MakeEvent(Event::kRepaint));
    EXPECT_EQ(idsByType[Event::kLayout], first);
    EXPECT_EQ(idsByType[Event::kRepaint], first);
    // The two requests outside OnGUI took a and a + 1, so the first record made in a pass gets a +
    // 2.
    EXPECT_EQ(first[0], a + 2) << "new records take permanent IDs";
    EXPECT_NE(first[0], first[3]) << "the same hint twice is two controls";

    showMiddle = false;
    Dispatch(MakeEvent(Event::kRepaint));
    // Records are matched by hint, not by position alone. With 200 left out, 300 and the second
    // 100 still find their own records and keep first[2] and first[3].
    EXPECT_EQ(idsByType[Event::kRepaint], (std::vector<int>{first[0], 0, first[2], first[3]}));
    showMiddle = true;
    Dispatch(MakeEvent(Event::kRepaint));
    // The record for hint 200 outlived a pass in which nobody asked for it, so the control comes
    // back with its old ID.
    EXPECT_EQ(idsByType[Event::kRepaint], first);

    // A used event gives -1 and makes no record.
    int usedID = 0;
    g_Behaviours[0].onGUI = [&usedID](IMGUIState& s) {
        s.CurrentEvent().Use();
        usedID = s.GetControlID(999, kFocusKeyboard);
    };
    Dispatch(MakeEvent(Event::kRepaint));
    EXPECT_EQ(usedID, -1);
    // Four records for the hints 100, 200, 300 and 100 again. Hint 999 was asked for only after
    // the event was used, so it added none.
    EXPECT_EQ(manager().GetObjectGUIState(1).records.size(), 4u);
}

TEST_F(IMGUIManagerTest, RecordsOfHintsThatChangeEveryPassStayBoundedWhileHeldIDsSurvive)
{
    // The first pass shows every control; the passes after it show the steady control and one
    // control with a hint of its own each; the last pass shows the first pass's controls again.
    const int kPasses = 5000;
    int pass = 0;
    std::vector<int> ids;
    g_Behaviours.push_back({1, false, [&](IMGUIState& s) {
                                ids.clear();
                                ids.push_back(s.GetControlID(1, kFocusKeyboard));
                                // The loop below leaves pass equal to kPasses, so the one Dispatch
                                // after it takes this branch again and asks for the controls of
                                // pass 0.
                                if (pass == 0 || pass == kPasses)
                                {
                                    s.SetNextControlName("named");
                                    ids.push_back(s.GetControlID(5, kFocusKeyboard));
                                    ids.push_back(s.GetControlID(6, kFocusKeyboard));
                                    ids.push_back(s.GetControlID(7, kFocusKeyboard));
                                    // Focus is given once. It then has to carry through the
                                    // thousands of passes in which this control is not shown, and
                                    // it is what keeps the record alive.
                                    if (pass == 0)
                                        s.keyboard.keyboardControl = ids[2];
                                }
                                else
                                    s.GetControlID(1000 + pass, kFocusPassive);
                            }});
    Dispatch(MakeEvent(Event::kRepaint));
    // Copied because each call clears ids. The order is steady, named, keyboard, and a control
    // that nothing holds.
    const std::vector<int> first = ids;
    for (pass = 1; pass < kPasses; ++pass)
        Dispatch(MakeEvent(Event::kRepaint));
    // Without dropping there would be 5003 records: four from pass 0 and one from each of the 4999
    // passes after it.
    EXPECT_LT(manager().GetObjectGUIState(1).records.size(), 2 * ObjectGUIState::kRecordsKeptWithoutDropping + 4);
    Dispatch(MakeEvent(Event::kRepaint));
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], first[0]) << "the steady control";
    EXPECT_EQ(ids[1], first[1]) << "a named control";
    EXPECT_EQ(ids[2], first[2]) << "the keyboard control";
    EXPECT_NE(ids[3], first[3]) << "a control held by nothing and gone for thousands of passes is new";
    EXPECT_EQ(KeyboardControl(), first[2]);

    // Permanent IDs stay positive past the largest int.
    state().permanent->nextPermanentID = std::numeric_limits<int>::max();
    // The counter's value is handed out before it moves on, so the largest int is itself a valid
    // ID. The next one is 1, which skips 0, the value for no control, and the negative range,
    // where -1 answers a used event.
    EXPECT_EQ(state().GetPermanentControlID(), std::numeric_limits<int>::max());
    EXPECT_EQ(state().GetPermanentControlID(), 1);
}

// A name given to a new control every pass: the names and the records they held stay bounded,
// while a name given every pass and a name of the keyboard control survive. Before, every name
// stayed and held its control's record for good.
TEST_F(IMGUIManagerTest, NamesThatChangeEveryPassStayBoundedWhileNamesInUseSurvive)
{
    const int kPasses = 5000;
    int pass = 0;
    int steady = 0;
    int firstChurned = 0;
    g_Behaviours.push_back({1, false, [&](IMGUIState& s) {
                                s.SetNextControlName("steady");
                                steady = s.GetControlID(1, kFocusKeyboard);
                                // Both the name and the hint depend on the pass, so every pass
                                // leaves behind a name and a record that nobody asks for again.
                                s.SetNextControlName("row" + std::to_string(pass));
                                const int churned = s.GetControlID(1000 + pass, kFocusKeyboard);
                                if (pass == 0)
                                    s.keyboard.keyboardControl = firstChurned = churned;
                            }});
    for (pass = 0; pass < kPasses; ++pass)
        Dispatch(MakeEvent(Event::kRepaint));
    const NamedControlMap& names = *manager().GetSavedKeyboardState().namedControls;
    // Without dropping the map would hold 5001 names: "steady" and "row0" to "row4999".
    EXPECT_LT(names.size(), 2 * GUIKeyboardState::kNamesKeptWithoutDropping + 2);
    EXPECT_LT(manager().GetObjectGUIState(1).records.size(), 4 * ObjectGUIState::kRecordsKeptWithoutDropping);
    ASSERT_EQ(names.count("steady"), 1u);
    EXPECT_EQ(names.at("steady").controlID, steady);
    // "row0" was given only in pass 0. It stays because its control has had the keyboard since
    // then, and its ID must still be the one handed out at that time.
    ASSERT_EQ(names.count("row0"), 1u) << "the keyboard control's name";
    EXPECT_EQ(names.at("row0").controlID, firstChurned);
    // The newest name, "row4999", has to be there whenever the dropping last took place, since a
    // script may focus it right after the pass.
    EXPECT_EQ(names.count("row" + std::to_string(kPasses - 1)), 1u);
}

TEST_F(IMGUIManagerTest, TabMovesFocusAcrossBehavioursAndWraps)
{
    // Behaviour 1: two focusable controls around a passive one; behaviour 2: one focusable control.
    std::vector<int> ids1, ids2;
    g_Behaviours.push_back({1, true, [&](IMGUIState& s) {
                                // A braced list is evaluated from left to right, so the IDs are
                                // asked for in the order written, which is also the order Tab
                                // follows.
                                ids1 = {s.GetControlID(1, kFocusKeyboard), s.GetControlID(2, kFocusPassive),
                                        s.GetControlID(3, kFocusKeyboard)};
                            }});
    // The same hint as in behaviour 1, yet another control: records belong to one behaviour, so
    // equal hints in two behaviours do not meet.
    g_Behaviours.push_back({2, true, [&](IMGUIState& s) { ids2 = {s.GetControlID(1, kFocusKeyboard)}; }});
    // The bodies leave the key unused, and that is what lets the manager move the focus once the
    // walk is over.
    Dispatch(KeyDown(9));
    EXPECT_EQ(KeyboardControl(), ids1[0]) << "no focus: the first focusable control";
    Dispatch(KeyDown(9));
    EXPECT_EQ(KeyboardControl(), ids1[2]) << "the passive control is skipped";
    Dispatch(KeyDown(9));
    EXPECT_EQ(KeyboardControl(), ids2[0]);
    Dispatch(KeyDown(9));
    EXPECT_EQ(KeyboardControl(), ids1[0]) << "from the last control of the last behaviour back to the first";
    Dispatch(KeyDown(9, Event::kShiftModifier));
    EXPECT_EQ(KeyboardControl(), ids2[0]) << "Shift+Tab goes back and wraps";
    // Character 25 with Shift is accepted as a backward Tab just like 9 with Shift: from ids2[0]
    // it goes back to the last focusable control of behaviour 1.
    Dispatch(KeyDown(25, Event::kShiftModifier));
    EXPECT_EQ(KeyboardControl(), ids1[2]);

    // A Tab some control used moves nothing.
    g_Behaviours.push_back({3, false, [](IMGUIState& s) {
                                if (s.CurrentEvent().type == Event::kKeyDown)
                                    s.CurrentEvent().Use();
                            }});
    Dispatch(KeyDown(9));
    EXPECT_EQ(KeyboardControl(), ids1[2]);
    g_Behaviours.pop_back();

    // A mouse-down that no control used clears the focus.
    Dispatch(MakeEvent(Event::kMouseDown, 1, 1));
    EXPECT_EQ(KeyboardControl(), 0);
    // The press cleared the focus, but no control took it, so the mouse does not count as used by
    // the GUI.
    EXPECT_FALSE(manager().GetMouseUsed());

    // Nothing focusable anywhere: focus becomes 0.
    g_Behaviours[0].onGUI = [](IMGUIState& s) { s.GetControlID(2, kFocusPassive); };
    g_Behaviours[1].onGUI = nullptr;
    Dispatch(KeyDown(9));
    EXPECT_EQ(KeyboardControl(), 0);
}

TEST_F(IMGUIManagerTest, NextKeyboardControlTable)
{
    // Calls the search directly on hand-made states. first and last are the outermost focusable
    // controls of a state: 1 and 2 in a, 7 and 8 in c. Going forward enters a state at first,
    // going backward enters it at last.
    ObjectGUIState a, b, c;
    a.first = 1, a.last = 2;
    c.first = 7, c.last = 8;
    // b has no focusable control.
    struct Row
    {
        const char* name;
        std::vector<ObjectGUIState*> states;
        bool forward;
        int expected;
    };
    const Row rows[] = {
        {"forward, nothing focused", {&a, &b, &c}, true, 1},
        {"backward, nothing focused", {&a, &b, &c}, false, 8},
        {"no states", {}, true, 0},
        {"only empty states", {&b}, false, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(NextKeyboardControl(row.states, row.forward), row.expected) << row.name;

    // From here on a holds the focus. next and previous at -1 mean that a has no further control
    // in either direction, so the search has to leave it: forward past b to c.first = 7, backward
    // around the end to c.last = 8.
    a.holdsFocus = true;
    a.next = -1;
    a.previous = -1;
    EXPECT_EQ(NextKeyboardControl({&a, &b, &c}, true), 7) << "past the empty state";
    EXPECT_EQ(NextKeyboardControl({&a, &b, &c}, false), 8) << "backwards wraps to the last state";
    // With a neighbour inside the focused state the answer is that neighbour, and the other states
    // are not consulted.
    a.next = 2;
    EXPECT_EQ(NextKeyboardControl({&a, &b, &c}, true), 2);
}

TEST_F(IMGUIManagerTest, AButtonOwnsTheMouseFromPressToRelease)
{
    // Covers 10 up to but not including 30 on both axes. That is why (10, 10) and (29, 29) count
    // as inside below, and x = 30 does not.
    const Rectf rect(10, 10, 20, 20);
    GUIContent content;
    const GUIStyle* style = StandInStyle();
    std::vector<int> results;
    int changedAfter = -1;
    g_Behaviours.push_back({1, true, [&](IMGUIState& s) {
                                const bool clicked = DoButton(s, rect, content, *style);
                                // Layout calls are left out, so each Dispatch adds exactly one
                                // result.
                                if (s.CurrentEvent().type != Event::kLayout)
                                {
                                    results.push_back(clicked);
                                    changedAfter = s.changed;
                                }
                            }});
    // Press and release inside: clicked once, the mouse used by the GUI.
    Dispatch(MakeEvent(Event::kMouseDown, 15, 15));
    const int hot = state().permanent->hotControl;
    EXPECT_NE(hot, 0);
    EXPECT_TRUE(manager().GetMouseUsed());
    Dispatch(MakeEvent(Event::kMouseUp, 29, 29));
    EXPECT_EQ(state().permanent->hotControl, 0);
    // The press only takes the mouse; the click is reported by the release, and by then the hot
    // control is already cleared.
    EXPECT_EQ(results, (std::vector<int>{0, 1}));
    EXPECT_EQ(changedAfter, 1);

    // Press inside, release outside (30 is past the edge): not clicked, changed untouched.
    results.clear();
    Dispatch(MakeEvent(Event::kMouseDown, 10, 10));
    // The drag leaves the rectangle, but the button stays hot, so the release still goes to it and
    // frees the mouse without a click.
    Dispatch(MakeEvent(Event::kMouseDrag, 50, 50));
    Dispatch(MakeEvent(Event::kMouseUp, 30, 15));
    EXPECT_EQ(results, (std::vector<int>{0, 0, 0}));
    // changed starts at 0 in every OnGUI call, so the 1 from the earlier click is gone and a
    // release outside does not set it again.
    EXPECT_EQ(changedAfter, 0);
    EXPECT_EQ(state().permanent->hotControl, 0);

    // Space clicks only the focused button.
    results.clear();
    Dispatch(KeyDown(' '));
    EXPECT_EQ(results, (std::vector<int>{0})) << "no keyboard focus";
    // The mouse stays used until the frame's repaint; after it, a press outside neither takes the
    // mouse nor is used.
    EXPECT_TRUE(manager().GetMouseUsed());
    Dispatch(MakeEvent(Event::kRepaint));
    EXPECT_FALSE(manager().GetMouseUsed());
    results.clear();
    Dispatch(MakeEvent(Event::kMouseDown, 0, 0));
    EXPECT_EQ(state().permanent->hotControl, 0);
    EXPECT_FALSE(manager().GetMouseUsed());
}

TEST_F(IMGUIManagerTest, AToggleFlipsOnAClickAndOnSpaceWhileFocused)
{
    const Rectf rect(0, 0, 10, 10);
    GUIContent content;
    const GUIStyle* style = StandInStyle();
    bool value = false;
    int changed = 0;
    g_Behaviours.push_back({1, true, [&](IMGUIState& s) {
                                s.SetNextControlName("toggle");
                                // Asked for in the layout call too, outside the condition below,
                                // so both calls of a pass go through the same sequence of
                                // controls.
                                const int id = s.GetControlID(77, kFocusKeyboard);
                                if (s.CurrentEvent().type != Event::kLayout)
                                {
                                    // The result is stored and passed back in on the next event,
                                    // so value is the toggle's only memory between passes.
                                    value = DoToggle(s, rect, id, value, content, *style);
                                    changed = s.changed;
                                }
                            }});
    Dispatch(MakeEvent(Event::kMouseDown, 5, 5));
    EXPECT_FALSE(value) << "a press alone changes nothing";
    Dispatch(MakeEvent(Event::kMouseUp, 5, 5));
    EXPECT_TRUE(value);
    EXPECT_EQ(changed, 1);
    Dispatch(MakeEvent(Event::kMouseDown, 5, 5));
    Dispatch(MakeEvent(Event::kMouseUp, 50, 5));
    EXPECT_TRUE(value) << "released outside";
    EXPECT_EQ(changed, 0);

    Dispatch(KeyDown(' '));
    EXPECT_TRUE(value) << "not focused";
    // Runs before behaviour 1 because it has no layout, so the name "toggle" is found from an
    // earlier pass. The focus it sets must still be there at the next key press, after this
    // behaviour has been removed.
    g_Behaviours.push_back({2, false, [](IMGUIState& s) {
                                if (s.CurrentEvent().type == Event::kRepaint)
                                    s.FocusControl("toggle");
                            }});
    Dispatch(MakeEvent(Event::kRepaint));
    g_Behaviours.pop_back();
    Dispatch(KeyDown(' '));
    EXPECT_FALSE(value);
    EXPECT_EQ(changed, 1);

    // Repaint draws the style for the control with its value as "on".
    g_Draws.clear();
    SetIMGUIStyleHooks(&kRecordingStyles);
    Dispatch(MakeEvent(Event::kRepaint));
    // Set from outside between two passes. The body captured value by reference, so the second
    // repaint draws the toggle as on.
    value = true;
    Dispatch(MakeEvent(Event::kRepaint));
    SetIMGUIStyleHooks(nullptr);
    // One draw for each repaint: the body skips the toggle on layout.
    ASSERT_EQ(g_Draws.size(), 2u);
    EXPECT_FALSE(g_Draws[0].second);
    EXPECT_TRUE(g_Draws[1].second);
    EXPECT_EQ(g_Draws[0].first, g_Draws[1].first);
    EXPECT_EQ(KeyboardControl(), g_Draws[0].first) << "the named control got focus";
}

TEST_F(IMGUIManagerTest, ALabelUnderTheMouseGivesItsTooltipForTheRestOfItsOnGUI)
{
    GUIContent content;
    content.tooltip = UTF16String("tip");
    std::vector<std::string> seen;
    // "-" stands for no tooltip, which keeps a missing one apart from an empty string.
    auto read = [](const UTF16String* text) { return text != nullptr ? std::string(text->ToUTF8().c_str()) : "-"; };
    bool clipped = false;
    g_Behaviours.push_back({1, false, [&](IMGUIState& s) {
                                // The clip covers 0 to 5, so a mouse at (9, 9) is inside the
                                // label's rectangle but outside what is visible. The matching Pop
                                // at the end keeps the clip stack balanced for the next call.
                                if (clipped)
                                    s.clip.Push(s.CurrentEvent(), Rectf(0, 0, 5, 5), Vector2f(), Vector2f(), false);
                                seen.push_back(read(s.GetTooltip()));
                                DoLabel(s, Rectf(0, 0, 10, 10), content, *StandInStyle());
                                seen.push_back(read(s.GetMouseTooltip()));
                                // Drops the label's tooltip so that the next reading shows the one
                                // set by the script.
                                s.mouseTooltip.reset();
                                s.SetTooltip(UTF16String("set"));
                                seen.push_back(read(s.GetTooltip()));
                                if (clipped)
                                    s.clip.Pop(s.CurrentEvent());
                            }});
    Dispatch(MakeEvent(Event::kRepaint, 9, 9));
    Dispatch(MakeEvent(Event::kRepaint, 10, 9));
    // Three readings per call. At x = 9 the label gives "tip"; at x = 10 it gives nothing, since
    // the rectangle ends before 10. The fourth entry is "-" because "set" from the first call was
    // dropped.
    EXPECT_EQ(seen, (std::vector<std::string>{"-", "tip", "set", "-", "-", "set"}))
        << "the right edge is outside; nothing survives the OnGUI call";
    clipped = true;
    seen.clear();
    Dispatch(MakeEvent(Event::kRepaint, 9, 9));
    EXPECT_EQ(seen[1], "-") << "clipped away";
}

TEST_F(IMGUIManagerTest, EventTypesForScriptsAndControls)
{
    IMGUIState& s = state();
    s.permanent->hotControl = 0;
    struct Row
    {
        const char* name;
        int enabled;
        bool mouseInside;
        int hot;
        int keyboard;
        int type;
        int control;
        int expected;
    };
    const Row rows[] = {
        {"enabled, inside", 1, true, 0, 0, Event::kMouseDown, 5, Event::kMouseDown},
        {"enabled, outside the clip", 1, false, 0, 0, Event::kMouseUp, 5, Event::kIgnore},
        {"outside the clip, a key", 1, false, 0, 0, Event::kKeyDown, 5, Event::kKeyDown},
        {"disabled, a key", 0, true, 0, 0, Event::kKeyDown, 5, Event::kIgnore},
        {"disabled, repaint", 0, true, 0, 0, Event::kRepaint, 5, Event::kRepaint},
        {"disabled, layout", 0, true, 0, 0, Event::kLayout, 5, Event::kLayout},
        {"disabled, used", 0, true, 0, 0, Event::kUsed, 5, Event::kUsed},
        {"hot, outside, the hot control", 1, false, 5, 0, Event::kMouseDrag, 5, Event::kMouseDrag},
        {"hot, outside, another control", 1, false, 5, 0, Event::kMouseDrag, 6, Event::kIgnore},
        {"hot, inside, another control", 1, true, 5, 0, Event::kMouseDrag, 6, Event::kMouseDrag},
        {"hot, outside, the keyboard control gets keys", 1, false, 5, 6, Event::kKeyDown, 6, Event::kKeyDown},
        {"hot, outside, the keyboard control gets no mouse", 1, false, 5, 6, Event::kMouseUp, 6, Event::kIgnore},
        {"hot, disabled", 0, true, 5, 0, Event::kMouseUp, 5, Event::kIgnore},
        {"hot, repaint passes", 0, false, 5, 0, Event::kRepaint, 6, Event::kRepaint},
    };
    for (const Row& row : rows)
    {
        // Each row writes all four inputs, so none inherits a value from the row before.
        s.enabled = row.enabled;
        s.clip.mouseInsideClip = row.mouseInside;
        s.permanent->hotControl = row.hot;
        s.keyboard.keyboardControl = row.keyboard;
        const Event event = MakeEvent(row.type);
        EXPECT_EQ(GetEventTypeForControl(s, event, row.control), row.expected) << row.name;
        // The question for scripts names no control. It is compared only while nothing is hot,
        // because with a hot control the expected type depends on which control asks: outside the
        // clip, control 5 gets the drag and control 6 gets kIgnore.
        if (row.hot == 0)
            EXPECT_EQ(GetEventTypeForScripts(s, event), row.expected) << row.name;
    }
}

TEST_F(IMGUIManagerTest, NamedControlsTakeFocusByName)
{
    int field = 0;
    g_Behaviours.push_back({1, true, [&](IMGUIState& s) {
                                s.SetNextControlName("user");
                                field = s.GetControlID(1, kFocusKeyboard);
                                s.SetNextControlName("skipped");
                                s.GetControlID(2, kFocusNative);
                                s.GetControlID(3, kFocusKeyboard);
                                // Focusing on repaint comes after the name was given in the same
                                // call, so the name is already known. The focus is then saved with
                                // the pass.
                                if (s.CurrentEvent().type == Event::kRepaint)
                                    s.FocusControl("user");
                            }});
    Dispatch(MakeEvent(Event::kRepaint));
    EXPECT_EQ(KeyboardControl(), field);
    std::string focused;
    g_Behaviours[0].onGUI = [&](IMGUIState& s) {
        // Read in the layout call, the first of the pass, because FocusControl("nobody") below
        // takes the focus away before the repaint call runs.
        if (s.CurrentEvent().type == Event::kLayout)
            focused = s.GetNameOfFocusedControl();
        EXPECT_EQ(s.nextControlName, nullptr) << "a pending name does not survive its OnGUI";
        s.FocusControl("nobody");
    };
    Dispatch(MakeEvent(Event::kRepaint));
    EXPECT_EQ(focused, "user");
    // Focusing a name that no control has clears the focus instead of leaving it on "user".
    EXPECT_EQ(KeyboardControl(), 0);
}

TEST_F(IMGUIManagerTest, ABehaviourDestroyedInsideItsOwnOnGUILosesItsRecordWhenTheCallReturns)
{
    bool sawOwnRecord = true;
    g_Behaviours.push_back({1, false, [&sawOwnRecord](IMGUIState& s) {
                                s.GetControlID(7, kFocusKeyboard);
                                ObjectGUIState* own = s.objectState;
                                // The record is in use by the running call, so forgetting it must
                                // wait until the call returns. Until then both s.objectState and
                                // own still point at it.
                                GetIMGUIManager().ForgetObjectGUIState(1);
                                sawOwnRecord = s.objectState == own && own->records.size() == 1;
                            }});
    Dispatch(MakeEvent(Event::kMouseDown, 3, 3));
    EXPECT_TRUE(sawOwnRecord) << "the running call keeps its record";
    // GetObjectGUIState makes a record where there is none, so an empty one shows that the old
    // one, with its single control, is gone.
    EXPECT_TRUE(GetIMGUIManager().GetObjectGUIState(1).records.empty()) << "a fresh record afterwards";
}

TEST_F(IMGUIManagerTest, ABehaviourDestroyedDuringATabPassGetsNoRecordBack)
{
    // The destroyer is walked first and removes the other behaviour, or the doomed one removes
    // itself; either way the pass still lists it for the rest of the walk and for Tab.
    struct Row
    {
        const char* name;
        std::int32_t destroyer;
    };
    const Row rows[] = {{"destroyed by a behaviour walked before it", 1}, {"destroyed inside its own OnGUI", 2}};
    for (const Row& row : rows)
    {
        // Only the list starts over. The manager and its saved focus carry on, so the second row
        // begins with the focus already on a control of behaviour 1.
        g_Behaviours.clear();
        int firstID = 0;
        const auto body = [&firstID, &row](std::int32_t self) {
            return [&firstID, &row, self](IMGUIState& s) {
                const int id = s.GetControlID(1, kFocusKeyboard);
                if (self == 1)
                    firstID = id;
                // Acts once, on the key event, while both behaviours exist. The size check keeps
                // the second Tab from removing behaviour 1, which would then be last in the list.
                if (self != row.destroyer || s.CurrentEvent().type != Event::kKeyDown || g_Behaviours.size() != 2)
                    return;
                // In the second row this removes the entry whose body is running. RunOnGUI called
                // a copy, so the captured row and self stay valid for the rest of this call.
                g_Behaviours.pop_back();
                GetIMGUIManager().ForgetObjectGUIState(2);
            };
        };
        g_Behaviours.push_back({1, true, body(1)});
        g_Behaviours.push_back({2, true, body(2)});
        Dispatch(MakeEvent(Event::kRepaint));
        // FindObjectGUIState only looks and gives null when there is no record. GetObjectGUIState
        // would create one and so could not show that it is gone.
        ASSERT_NE(manager().FindObjectGUIState(2), nullptr) << row.name;
        Dispatch(KeyDown(9));
        EXPECT_EQ(manager().FindObjectGUIState(2), nullptr) << row.name;
        // Tab finds behaviour 1's control both times: in the first row from no focus, in the
        // second by wrapping from that control back to itself.
        EXPECT_EQ(KeyboardControl(), firstID) << row.name;
        Dispatch(KeyDown(9));
        EXPECT_EQ(KeyboardControl(), firstID) << row.name << ": the only focusable control left";
    }
}

TEST_F(IMGUIManagerTest, AThrowingOnGUILeavesTheStateReadyForTheNextBehaviour)
{
    int afterCalls = 0;
    bool cleanAfter = true;
    // Declared outside the bodies because the state may point at it after the call that opened it
    // has ended.
    ObjectGUIState nested;
    g_Behaviours.push_back({1, true,
                            [&nested](IMGUIState& s) {
                                // Dies inside a nested GUI state (a window) with a name pending.
                                s.depth = 9;
                                s.enabled = 0;
                                s.SetNextControlName("lost");
                                // Opened and never closed, as when an exception cuts a window
                                // short. The manager has to unwind to the outer level itself,
                                // which is what guiDepth == 1 in behaviour 2 checks.
                                s.BeginOnGUI(nested);
                                // Runs in the layout call too, so that call ends with a type that
                                // is neither layout nor used. Behaviour 2 must still get its
                                // proper layout and event calls.
                                s.CurrentEvent().type = Event::kMouseDown;
                            },
                            true});
    g_Behaviours.push_back({2, true, [&](IMGUIState& s) {
                                ++afterCalls;
                                // Joined with the earlier result, so one bad call among the four
                                // keeps it false.
                                cleanAfter = cleanAfter && s.guiDepth == 1 && s.enabled == 1 &&
                                             s.nextControlName == nullptr &&
                                             s.objectState == &GetIMGUIManager().GetObjectGUIState(2);
                            }});
    Dispatch(MakeEvent(Event::kMouseDown, 3, 3));
    Dispatch(MakeEvent(Event::kRepaint));
    EXPECT_EQ(afterCalls, 4) << "layout and event of each pass";
    EXPECT_TRUE(cleanAfter);
    EXPECT_EQ(state().guiDepth, 0);
    EXPECT_EQ(state().objectState, nullptr);
    EXPECT_EQ(state().nextControlName, nullptr);

    // The thrower's event counts as used only when it left the type at 12.
    g_Calls.clear();
    // Without layout the thrower is called first, so whatever it does to the event decides whether
    // behaviour 2 gets it.
    g_Behaviours[0].useGUILayout = false;
    g_Behaviours[0].onGUI = [](IMGUIState& s) { s.CurrentEvent().Use(); };
    Dispatch(KeyDown('q'));
    // The event was used before the throw, so behaviour 2 is laid out but never receives the key.
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"1:4:0", "2:8:1"}));
    g_Calls.clear();
    g_Behaviours[0].onGUI = nullptr;
    Dispatch(KeyDown('q'));
    // Thrown with the event untouched: the walk goes on and behaviour 2 gets the key (4).
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"1:4:0", "2:8:1", "2:4:1"}));
}

TEST_F(IMGUIManagerTest, TheFrameQueueIsDispatchedInOrderAndTheRepaintReusesItsLastEvent)
{
    std::vector<int> types;
    g_Behaviours.push_back({1, false, [&types](IMGUIState& s) { types.push_back(s.CurrentEvent().type); }});
    g_Queue = {MakeEvent(Event::kMouseMove, 1, 1), MakeEvent(Event::kMouseDown, 2, 2), KeyDown('k'),
               MakeEvent(Event::kScrollWheel, 40, 50)};
    g_Now = 12.5;
    manager().ProcessInputEvents();
    // Four events were queued, three arrive: the press (0), the key (4) and the wheel (6), in
    // queue order and one call each, since the behaviour has no layout.
    EXPECT_EQ(types, (std::vector<int>{0, 4, 6})) << "moves never reach the GUI";
    EXPECT_EQ(manager().GetLastInputTime(), 12.5);
    EXPECT_EQ(manager().GetLastEvent().type, Event::kScrollWheel);

    Vector2f repaintAt;
    g_Behaviours[0].onGUI = [&repaintAt](IMGUIState& s) {
        EXPECT_EQ(s.CurrentEvent().type, Event::kRepaint);
        repaintAt = s.CurrentEvent().mousePosition;
    };
    // No queued event has the repaint type. The repaint takes its position from the last one
    // dispatched, the wheel at (40, 50).
    manager().Repaint();
    EXPECT_EQ(repaintAt.x, 40.0f);
    EXPECT_EQ(repaintAt.y, 50.0f);
    EXPECT_EQ(g_TextFieldClears, 1);

    // A locked cursor puts every event far outside the screen.
    g_CursorLocked = true;
    manager().Repaint();
    // The last event still says (40, 50), so the lock overrides the remembered position as well,
    // not only new input.
    EXPECT_EQ(repaintAt.x, -10000.0f);
    EXPECT_EQ(repaintAt.y, -10000.0f);

    // A script that takes events off the queue while it is walked.
    g_CursorLocked = false;
    types.clear();
    g_Queue = {KeyDown('a'), KeyDown('b'), KeyDown('c')};
    // Clearing the queue destroys the event being walked and brings the count to 0. The walk must
    // notice this after 'a' and not go on to indexes 1 and 2.
    g_Behaviours[0].onGUI = [&types](IMGUIState& s) {
        types.push_back(s.CurrentEvent().character);
        g_Queue.clear();
    };
    manager().ProcessInputEvents();
    EXPECT_EQ(types, (std::vector<int>{'a'}));
}

TEST_F(IMGUIManagerTest, WithNoBehavioursAPassCallsNothingAndKeepsTheKeyboardState)
{
    g_Behaviours.push_back({1, true, [](IMGUIState& s) {
                                s.SetNextControlName("kept");
                                s.GetControlID(1, kFocusKeyboard);
                            }});
    Dispatch(KeyDown(9));
    const int focused = KeyboardControl();
    EXPECT_NE(focused, 0);
    g_Behaviours.clear();
    // With a behaviour present, an unused press like this one would set the focus to 0.
    Dispatch(MakeEvent(Event::kMouseDown, 1, 1));
    EXPECT_EQ(KeyboardControl(), focused) << "no behaviour, no clearing";
    EXPECT_FALSE(manager().GetMouseUsed());
    ASSERT_NE(manager().GetSavedKeyboardState().namedControls, nullptr);
    EXPECT_EQ(manager().GetSavedKeyboardState().namedControls->count("kept"), 1u);
}
} // namespace

namespace
{
// Scripts set the keyboard state between passes too (a focus chosen in Start, a control focused by
// name from Update): the next pass starts from it. A pass run from inside another leaves the state
// to the outer one.
TEST_F(IMGUIManagerTest, KeyboardStateSetBetweenPassesIsWhatTheNextPassSees)
{
    // Starts at a value no pass sets here, so a body that never ran could not pass for one that
    // saw no focus.
    int seen = -1;
    int fieldID = 0;
    g_Behaviours.push_back({1, true, [&](IMGUIState& s) {
                                seen = s.keyboard.keyboardControl;
                                s.SetNextControlName("field");
                                fieldID = s.GetControlID(1, kFocusKeyboard);
                            }});
    Dispatch(MakeEvent(Event::kRepaint));
    ASSERT_NE(fieldID, 0);
    {
        // The braces end the access object's life before the check, which reads the saved state
        // and so shows that the write got there.
        const KeyboardStateAccess access;
        state().keyboard.keyboardControl = 42;
    }
    EXPECT_EQ(KeyboardControl(), 42);
    Dispatch(KeyDown('a'));
    EXPECT_EQ(seen, 42);
    {
        // Finds "field" by the name given in an earlier pass, although no OnGUI is running to give
        // it again.
        const KeyboardStateAccess access;
        state().FocusControl("field");
    }
    Dispatch(KeyDown('a'));
    EXPECT_EQ(seen, fieldID);

    bool nested = false;
    g_Behaviours[0].onGUI = [&](IMGUIState& s) {
        // The inner pass calls this same body for its own events. The flag, set before the nested
        // dispatch, and the type check make those calls return at once.
        if (nested || s.CurrentEvent().type != Event::kKeyDown)
            return;
        nested = true;
        s.keyboard.keyboardControl = 7;
        // The inner pass runs to its end while the outer one is still walking. The 7 set just
        // before must come through it and be saved by the outer pass.
        GetIMGUIManager().DispatchEvent(MakeEvent(Event::kRepaint), false);
    };
    Dispatch(KeyDown('b'));
    EXPECT_TRUE(nested);
    EXPECT_EQ(KeyboardControl(), 7);
}

int g_ForgetCalls = 0;
// Only the third cell is filled. A lambda without captures converts to a plain function pointer,
// so it has to count in a global.
const IMGUIStyleHooks kForgettingStyles = {nullptr, nullptr, [] { ++g_ForgetCalls; }, nullptr};

// Shutdown forgets the styles' cached resources; a GUI made again afterwards (an engine started
// again in the same process) keeps the process's wiring.
TEST_F(IMGUIManagerTest, ShutdownForgetsStyleResourcesAndTheNextGUIKeepsTheWiring)
{
    const IMGUIStyleHooks* saved = GetIMGUIStyleHooks();
    // Installed before DestroyIMGUI, because the shutdown is what calls the cell.
    SetIMGUIStyleHooks(&kForgettingStyles);
    g_ForgetCalls = 0;
    DestroyIMGUI();
    EXPECT_EQ(TryGetIMGUIManager(), nullptr);
    EXPECT_EQ(g_ForgetCalls, 1);
    // The second GUI is made without setting any hooks again, so the pointers compared below can
    // only come from the wiring that was kept. TearDown destroys this GUI.
    CreateIMGUI();
    SetIMGUIStyleHooks(saved);
    EXPECT_EQ(manager().GetClientHooks(), &kClients);
    EXPECT_EQ(manager().GetPlayerHooks(), &kPlayer);
    g_Behaviours.push_back({1, true, nullptr});
    Dispatch(MakeEvent(Event::kRepaint));
    // The kept hooks also work: the new manager collects the behaviour and calls it for layout and
    // for repaint.
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"1:8:1", "1:7:1"}));
}
} // namespace
