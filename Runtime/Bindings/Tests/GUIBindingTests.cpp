// Scripts' GUI controls through the bindings and the player loop: the GUI state's values, a button
// clicked by injected mouse events, a label's tooltip, a toggle and a control focused by name,
// automatic layout, a window clicked and dragged, the window pass refused from inside a window
// function, the cursor flash rate, scripts' mouse messages, password fields and editing by words,
// repeat buttons, toolbars and selection grids, layout size bounds and window padding, scrollbar
// arrow buttons and their repeat while held, input method compositions in text fields, windows of automatic layout sized to
// their controls, and windows opened inside windows by scripts that misbehave.
#include "Runtime/Bindings/GUISettingsBindings.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Bindings/Tests/GUITestEvents.h"
#include "Runtime/Bindings/Tests/EngineResourceFolder.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/Text/BuiltinFont.h"
#include "Runtime/IMGUI/IMGUIManager.h"
#include "Runtime/IMGUI/IMGUIState.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Player/FrameClock.h"
#include "Runtime/Player/IMGUIPlayerWiring.h"
#include "Runtime/Player/InputEventQueue.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/KeyNames.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/SerializedFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace
{
// What reached style drawing: "label"/"control" with the rect and the text; and each drawn style's
// name with its normal background's name ("-" without one).
std::vector<std::string> g_Draws;
std::vector<std::string> g_Styles;

void RecordStyle(const GUIStyle& style)
{
    const Texture2D* background = style.m_Normal.GetBackground();
    g_Styles.push_back(style.m_Name + ":" + (background != nullptr ? background->GetName() : "-"));
}

std::string Describe(const char* kind, const Rectf& rect, const GUIContent& content)
{
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), "%s %g %g %g %g ", kind, rect.x, rect.y, rect.width, rect.height);
    return buffer + std::string(content.text.ToUTF8().c_str());
}

void RecordDraw(const GUIStyle& style, const Rectf& rect, const GUIContent& content, bool, bool, bool, bool)
{
    RecordStyle(style);
    g_Draws.push_back(Describe("draw", rect, content));
}

void RecordDrawForControl(const GUIStyle& style, const Rectf& rect, const GUIContent& content, int, bool on)
{
    RecordStyle(style);
    g_Draws.push_back(Describe(on ? "control-on" : "control", rect, content));
}

// "selection" with the rect, the text, the cursor and selection ends, and whether the ends mark a
// composition.
void RecordDrawWithTextSelection(const GUIStyle& style, const Rectf& rect, const GUIContent& content, bool, bool, bool,
                                 bool, bool drawAsComposition, int first, int last, const ColorRGBA&, const ColorRGBA&)
{
    RecordStyle(style);
    g_Draws.push_back(Describe("selection", rect, content) + " " + std::to_string(first) + " " + std::to_string(last) +
                      (drawAsComposition ? " composition" : ""));
}

const IMGUIStyleHooks kRecordingStyles = {&RecordDraw, &RecordDrawForControl, nullptr, &RecordDrawWithTextSelection};

// Style drawing replaced by the recorder while alive.
class RecordedStyles
{
public:
    RecordedStyles() : m_Saved(GetIMGUIStyleHooks())
    {
        g_Draws.clear();
        g_Styles.clear();
        SetIMGUIStyleHooks(&kRecordingStyles);
    }
    ~RecordedStyles() { SetIMGUIStyleHooks(m_Saved); }

private:
    const IMGUIStyleHooks* m_Saved;
};

Event KeyEvent(std::uint16_t character, std::uint16_t keyCode = 0, int modifiers = 0)
{
    Event event;
    event.type = Event::kKeyDown;
    event.character = character;
    event.keyCode = keyCode;
    event.modifiers = modifiers;
    return event;
}

// Control held with a letter key (no character typed).
Event ShortcutEvent(char letter)
{
    return KeyEvent(0, static_cast<std::uint16_t>(letter), 2);
}

Event WheelEvent(float x, float y, float deltaY)
{
    Event event = MouseEvent(Event::kScrollWheel, x, y);
    event.delta = Vector2f(0.0f, deltaY);
    return event;
}

std::string RunGUICheck(const char* method)
{
    return RunCheckOf("GUIChecks", method);
}

std::string DropObject(const char* name)
{
    void* arguments[] = {MONO(mono_string_new_wrapper)(name)};
    return RunCheckWith("GUIChecks", "Drop", arguments, 1);
}

// The test runtime with the GUI wired into the player loop.
bool StartGUIRuntime()
{
    if (!StartBindingsTestRuntime())
        return false;
    InstallIMGUIPlayerWiring();
    return true;
}

// A device installed for as long as the scope lives.
struct InstalledNullDevice
{
    NullGfxDevice device;
    InstalledNullDevice() { SetGfxDevice(&device); }
    ~InstalledNullDevice() { SetGfxDevice(nullptr); }
};

// The built-in font for text that is measured or drawn for real: its material builds a shader, so
// a device comes first, then the engine resources that hold the font.
struct BuiltinFontScope
{
    InstalledNullDevice gfx;
    EngineResourceFolder resources;
    BuiltinFontScope() { InstallBuiltinFontSupplier(); }
};
} // namespace

TEST(GUIBindings, StateValuesTooltipsFocusAndNullContent)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunGUICheck("StateValues"), "0.5 0.25 1 0.75|0 1 0 1|2 -1 0 0|True False -3|hint \xc3\xa9,hint \xc3\xa9|'',False|0 ''|True");
    LogEntryCapture capture;
    EXPECT_EQ(RunGUICheck("NullContentAndUnknownWindows"), "False|0 0 0 0");
    EXPECT_EQ(capture.Containing("GUIContent is null. Use GUIContent.none.").size(), 2u);
}

// Controls and tooltips take the managed text's units as they are, and the clipboard all it can
// hold of them: a string cut inside a surrogate pair used to reach them as no text at all (a label
// vanished, a tooltip read back empty, a copy emptied the clipboard), since it went through a
// conversion to UTF-8 that refused the whole text.
TEST(GUIBindings, TextWithOddUnitsKeepsEveryUnit)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    BuiltinFontScope font;
    ASSERT_TRUE(font.resources.Written());
    EXPECT_EQ(RunGUICheck("OddUnits"), "lone high last:True True;lone low first:True True;lone high inside:True True;"
                                       "pair:True True;nul:True True;");
    // A copy used to empty the clipboard instead.
    EXPECT_EQ(RunGUICheck("ClipboardOddUnits"), "True;True;True;");
}

TEST(GUIBindings, CursorFlashSpeedIsBlinksPerSecond)
{
    EXPECT_FLOAT_EQ(CursorFlashSpeedForBlinkTime(500), 2.0f);
    EXPECT_FLOAT_EQ(CursorFlashSpeedForBlinkTime(250), 4.0f);
    // A caret that never blinks flashes at no rate, not an infinite one.
    EXPECT_EQ(CursorFlashSpeedForBlinkTime(0), 0.0f);
}

TEST(GUIBindings, ButtonClickedOnceLabelTooltipAndToggleDrawThroughTheStyles)
{
    ASSERT_TRUE(StartGUIRuntime());
    RecordedStyles styles;
    ASSERT_EQ(RunGUICheck("MakeControls"), "made");
    // Press and release on the button, then press and release on the toggle; the repaint sees the
    // mouse over the label. The script focuses its named control by name in the first pass.
    StepFrameWithRepaint({MouseEvent(Event::kMouseDown, 20, 20), MouseEvent(Event::kMouseUp, 20, 20),
                          MouseEvent(Event::kMouseDown, 20, 85), MouseEvent(Event::kMouseUp, 20, 85),
                          MouseEvent(Event::kMouseMove, 20, 55)});
    EXPECT_EQ(RunGUICheck("TakeControls"), "1 True|click:Used;tooltip:tip@20,55;focus:field;");
    EXPECT_EQ(g_Draws, (std::vector<std::string>{"control 10 10 100 30 Press", "draw 10 50 100 20 Hi",
                                                  "control-on 10 80 100 20 Flag"}));

    // A release without a press on the button clicks nothing; the focus stays.
    g_Draws.clear();
    StepFrameWithRepaint({MouseEvent(Event::kMouseUp, 20, 20)});
    EXPECT_EQ(RunGUICheck("TakeControls"), "1 True|tooltip:@20,20;focus:field;");
    EXPECT_EQ(g_Draws.size(), 3u);
    // Focus taken away between passes stays away in the next pass.
    EXPECT_EQ(RunGUICheck("ClearFocus"), "0");
    StepFrameWithRepaint({});
    EXPECT_EQ(RunGUICheck("TakeControls"), "1 True|tooltip:@20,20;focus:;");
    EXPECT_EQ(DropObject("GUIControlsHolder"), "dropped");
}

// A script that sets no skin draws its controls with the styles of the game skin that the engine
// resource file holds.
TEST(GUIBindings, ControlsWithoutASkinDrawWithTheGameSkin)
{
    ASSERT_TRUE(StartGUIRuntime());
    EngineResourceFolder resources;
    ASSERT_TRUE(resources.Written());
    RecordedStyles styles;
    ASSERT_EQ(RunGUICheck("MakeControls"), "made");
    StepFrameWithRepaint({});
    EXPECT_EQ(g_Styles, (std::vector<std::string>{"button:button", "label:-", "toggle:toggle"}));
    EXPECT_EQ(DropObject("GUIControlsHolder"), "dropped");
}

// The engine resource file damaged where the game skin and the button's picture lie, in its header,
// or cut short: the skin is refused or read as it stands, scripts' controls still draw, and the sound
// file afterwards gives the whole skin again.
TEST(GUIBindings, ADamagedGameSkinLeavesTheControlsDrawing)
{
    ASSERT_TRUE(StartGUIRuntime());
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("morvo-sound-resources-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(WriteEngineResourceFile(folder.string()));
    const std::string path = (folder / kEngineResourceFileName).string();
    const std::size_t fileSize = std::filesystem::file_size(path);
    std::vector<std::pair<std::size_t, std::size_t>> ranges{{0, 64}};
    {
        SerializedAssetFilePtr file = NewSerializedAssetFile();
        constexpr std::size_t kCacheBlockSize = 7168, kCacheBlockCount = 4;
        ASSERT_TRUE(file->InitFromPath(path.c_str(), nullptr, kCacheBlockSize, kCacheBlockCount, 0));
        for (const SerializedObjectEntry& entry : file->GetObjectTable())
            if (entry.localID == 11000 || entry.localID == 11006 || entry.localID == 12001)
                ranges.emplace_back(static_cast<std::size_t>(entry.byteStart), static_cast<std::size_t>(entry.byteSize));
    }
    std::filesystem::remove_all(folder);
    ASSERT_EQ(ranges.size(), 4u);

    std::vector<std::function<void(std::vector<char>&)>> damages;
    for (const auto& [start, size] : ranges)
        for (std::size_t offset = start; offset < start + size; offset += std::max<std::size_t>(1, size / 48))
            damages.push_back([offset](std::vector<char>& bytes) { bytes[offset] = char(bytes[offset] ^ 0xFF); });
    for (const auto& [start, size] : ranges)
        for (std::size_t keep : {start + size / 2, start + size - 1})
            damages.push_back([keep](std::vector<char>& bytes) { bytes.resize(keep); });
    damages.push_back([fileSize](std::vector<char>& bytes) { bytes.resize(fileSize / 2); });
    damages.push_back([](std::vector<char>& bytes) { bytes.resize(10); });

    for (std::size_t i = 0; i < damages.size(); ++i)
    {
        SCOPED_TRACE(i);
        EngineResourceFolder resources(damages[i]);
        ASSERT_TRUE(resources.Written());
        LogEntryCapture capture;
        RecordedStyles styles;
        ASSERT_EQ(RunGUICheck("MakeControls"), "made");
        StepFrameWithRepaint({});
        StepFrameWithRepaint({});
        EXPECT_EQ(DropObject("GUIControlsHolder"), "dropped");
        // The button, the label and the toggle in both repaints, with or without a skin.
        EXPECT_EQ(g_Styles.size(), 6u);
        // A skin that could not be had was told, once: not by every control of every pass.
        if (RunCheckOf("GUIStyleChecks", "GameSkinStyles") == "no skin")
        {
            EXPECT_FALSE(capture.Entries().empty());
            EXPECT_LE(capture.Containing("GameSkin/GameSkin.guiskin could not be loaded").size(), 1u);
        }
    }

    EngineResourceFolder resources;
    RecordedStyles styles;
    ASSERT_EQ(RunGUICheck("MakeControls"), "made");
    StepFrameWithRepaint({});
    EXPECT_EQ(g_Styles, (std::vector<std::string>{"button:button", "label:-", "toggle:toggle"}));
    EXPECT_EQ(DropObject("GUIControlsHolder"), "dropped");
}

TEST(GUIBindings, LayoutPlacesControlsInTheAreaAndHandsTheRectsToTheEvents)
{
    ASSERT_TRUE(StartGUIRuntime());
    RecordedStyles styles;
    ASSERT_EQ(RunGUICheck("MakeLayout"), "made");
    // The first button spans the area's width at its top; a style's fixed size and its stretch flag
    // hold.
    StepFrameWithRepaint({MouseEvent(Event::kMouseDown, 250, 110), MouseEvent(Event::kMouseUp, 250, 110)});
    EXPECT_EQ(RunGUICheck("TakeLayout"), "1|100 120 200 20;100 140 40 20;240 140 60 20;100 160 50 30|");
    ASSERT_FALSE(g_Draws.empty());
    EXPECT_EQ(g_Draws[0], "control 100 100 200 20 A");
    EXPECT_EQ(DropObject("GUILayoutHolder"), "dropped");
}

// Layout walks its groups without recursion: a script may nest them deeper than the main thread's
// stack (8 MB) held frames of a recursive walk (about 16,000 deep).
TEST(GUIBindings, LayoutPlacesAControlUnderGroupsNestedDeeperThanTheStack)
{
    ASSERT_TRUE(StartGUIRuntime());
    int depth = 30000;
    void* arguments[] = {&depth};
    ASSERT_EQ(RunCheckWith("GUIChecks", "MakeDeepLayout", arguments, 1), "made");
    LogEntryCapture log;
    StepFrameWithRepaint({MouseEvent(Event::kMouseDown, 120, 110), MouseEvent(Event::kMouseUp, 120, 110)});
    EXPECT_EQ(RunGUICheck("TakeDeepLayout"), "1|100 100 40 20");
    EXPECT_TRUE(log.Containing("Exception").empty());
    EXPECT_EQ(DropObject("GUIDeepLayoutHolder"), "dropped");
}

TEST(GUIBindings, WindowFunctionClicksDragsAndCannotRunTheWindowPassItself)
{
    ASSERT_TRUE(StartGUIRuntime());
    RecordedStyles styles;
    ASSERT_EQ(RunGUICheck("MakeWindow"), "made");
    // The window's button sits at (10, 20) inside the window at (200, 200).
    StepFrameWithRepaint({MouseEvent(Event::kMouseDown, 250, 230), MouseEvent(Event::kMouseUp, 250, 230)});
    EXPECT_EQ(RunGUICheck("TakeWindow"), "1|200 200 120 80|200 200 120 80");
    // Dragging by the title strip moves the window by the mouse's way.
    StepFrameWithRepaint({MouseEvent(Event::kMouseDown, 250, 205), MouseEvent(Event::kMouseDrag, 270, 215),
                          MouseEvent(Event::kMouseUp, 270, 215)});
    StepFrameWithRepaint({});
    EXPECT_EQ(RunGUICheck("TakeWindow"), "1|220 210 120 80|220 210 120 80");

    void* on[] = {nullptr};
    int one = 1;
    on[0] = &one;
    ASSERT_EQ(RunCheckWith("GUIChecks", "EndWindowsInsideNext", on, 1), "set");
    {
        LogEntryCapture capture;
        StepFrameWithRepaint({});
        EXPECT_FALSE(capture.Containing("GUI.EndWindows cannot be called from inside a window function").empty());
    }
    int zero = 0;
    on[0] = &zero;
    ASSERT_EQ(RunCheckWith("GUIChecks", "EndWindowsInsideNext", on, 1), "set");
    EXPECT_EQ(DropObject("GUIWindowHolder"), "dropped");
    StepFrameWithRepaint({});
}

TEST(GUIBindings, MouseMessagesFollowTheMouseOverAGUIElement)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    if (InputManager::Get() == nullptr)
        SetManagerInContext(kInputManagerSlot,
                            ProduceObject(ClassID::InputManager, 0, kMemBaseObject, kCreateObjectDefault));
    InputManager* input = InputManager::Get();
    ASSERT_NE(input, nullptr);
    ASSERT_EQ(RunGUICheck("MakeMouseTargets"), "made");
    int used = 0;
    void* arguments[] = {&used};
    auto send = [&](float x, float y, int button, int guiUsed) {
        input->ResetFrameState();
        input->SetMousePosition(x, y);
        if (button >= 0)
            input->SetKeyState(kFirstMouseButtonKeyCode, button != 0);
        used = guiUsed;
        return RunCheckWith("GUIChecks", "SendMouse", arguments, 1);
    };
    EXPECT_EQ(send(10, 10, -1, 0), "Enter;Over;");
    EXPECT_EQ(send(12, 10, 1, 0), "Down;Over;");
    EXPECT_EQ(send(14, 10, -1, 0), "Drag;Over;");
    EXPECT_EQ(send(15, 10, 0, 0), "Up;UpAsButton;Over;");
    // A press the GUI used is not sent; its release neither.
    EXPECT_EQ(send(15, 10, 1, 1), "Over;");
    EXPECT_EQ(send(15, 10, 0, 0), "Over;");
    // Released away from the object: no click as a button.
    EXPECT_EQ(send(15, 10, 1, 0), "Down;Over;");
    EXPECT_EQ(send(200, 200, 0, 0), "Up;Exit;");
    // An object that destroys itself on entering gets nothing more, and nothing fails.
    ASSERT_EQ(RunGUICheck("DestroyOnEnter"), "set");
    EXPECT_EQ(send(10, 10, -1, 0), "Enter;");
    EXPECT_EQ(send(10, 10, -1, 0), "");
    input->ResetFrameState();
    EXPECT_EQ(RunGUICheck("DropMouseTargets"), "dropped");
}

// A click gives a text field keyboard focus; keys type, move the cursor and delete there; a click on
// another field moves the focus, and that field keeps to its length.
TEST(GUIBindings, TextFieldsTakeFocusByClickAndEditWithKeys)
{
    ASSERT_TRUE(StartGUIRuntime());
    // A focused field turns the input manager's text input on.
    if (InputManager::Get() == nullptr)
        SetManagerInContext(kInputManagerSlot,
                            ProduceObject(ClassID::InputManager, 0, kMemBaseObject, kCreateObjectDefault));
    RecordedStyles styles;
    ASSERT_EQ(RunGUICheck("MakeTextFields"), "made");
    constexpr std::uint16_t kBackspace = 8, kLeft = 276, kEnd = 279;
    StepFrameWithRepaint({KeyEvent('q'), MouseEvent(Event::kMouseDown, 20, 15), MouseEvent(Event::kMouseUp, 20, 15),
                          KeyEvent('a'), KeyEvent('b'), KeyEvent('c'), KeyEvent(0, kLeft), KeyEvent(0, kLeft),
                          KeyEvent(0, kBackspace), KeyEvent('z'), KeyEvent(0, kEnd), KeyEvent('!')});
    EXPECT_EQ(RunGUICheck("TakeTextFields"), "zbc!||True True");
    StepFrameWithRepaint({MouseEvent(Event::kMouseDown, 20, 45), MouseEvent(Event::kMouseUp, 20, 45), KeyEvent('x'),
                          KeyEvent('y'), KeyEvent('w'), KeyEvent('\r')});
    EXPECT_EQ(RunGUICheck("TakeTextFields"), "zbc!|xy|True True");
    // Control+A, C, X and V select, copy, cut and paste through the clipboard; a paste keeps to the
    // field's length.
    StepFrameWithRepaint({MouseEvent(Event::kMouseDown, 20, 15), MouseEvent(Event::kMouseUp, 20, 15),
                          ShortcutEvent('a'), ShortcutEvent('c'), KeyEvent(0, kEnd), ShortcutEvent('v'),
                          KeyEvent('q', 113, 2)});
    EXPECT_EQ(RunGUICheck("TakeTextFields"), "zbc!zbc!|xy|True True");
    StepFrameWithRepaint({ShortcutEvent('a'), ShortcutEvent('x'), MouseEvent(Event::kMouseDown, 20, 45),
                          MouseEvent(Event::kMouseUp, 20, 45), ShortcutEvent('a'), ShortcutEvent('v')});
    EXPECT_EQ(RunGUICheck("TakeTextFields"), "|zb|True True");
    EXPECT_EQ(DropObject("GUITextFieldHolder"), "dropped");
}

// A script whose focused text field is being typed into destroys its own object (later or at once),
// throws, or destroys the game skin at once: the pass ends cleanly, later typing reaches the field
// while its script lives, and without the skin the field goes on unstyled with the loss told.
TEST(GUIBindings, AFocusedFieldsScriptThatDestroysOrThrowsLeavesTheGUIWhole)
{
    ASSERT_TRUE(StartGUIRuntime());
    // The skin's text style measures with the built-in font.
    {
        BuiltinFontScope font;
        ASSERT_TRUE(font.resources.Written());
        struct Case
        {
            int mode;
            const char* field; // text, whether the holder lives, whether there is a skin
            const char* told;  // a message logged on the way, or empty
        } cases[] = {{0, "abkcd|True|True", ""},
                     {4, "abkcd|True|True", ""},
                     {1, "abk|False|True", ""},
                     {2, "abk|False|True", ""},
                     // Destroying an asset loses it for the rest of the run: last.
                     {3, "abkcd|True|False", "GameSkin/GameSkin.guiskin could not be loaded"}};
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.mode);
            RecordedStyles styles;
            int mode = c.mode;
            void* arguments[] = {&mode};
            ASSERT_EQ(RunCheckWith("GUIChecks", "MakeMisbehavingField", arguments, 1), "made");
            StepFrameWithRepaint({MouseEvent(Event::kMouseDown, 20, 15), MouseEvent(Event::kMouseUp, 20, 15),
                                  KeyEvent('a'), KeyEvent('b')});
            LogEntryCapture capture;
            StepFrameWithRepaint({KeyEvent('k'), KeyEvent('c')});
            StepFrameWithRepaint({KeyEvent('d')});
            EXPECT_EQ(RunGUICheck("TakeMisbehavingField"), c.field);
            if (c.told[0] != '\0')
            {
                EXPECT_FALSE(capture.Containing(c.told).empty());
            }
            DropObject("GUIMisbehavingFieldHolder");
        }
    }
}

// A press on a slider's track puts the thumb's middle under the mouse and a drag carries it to the
// end; the wheel scrolls a scroll view, and a button inside it takes a click where it shows.
TEST(GUIBindings, SlidersFollowTheMouseAndScrollViewsScrollTheirContent)
{
    ASSERT_TRUE(StartGUIRuntime());
    RecordedStyles styles;
    ASSERT_EQ(RunGUICheck("MakeSliders"), "made");
    StepFrameWithRepaint({MouseEvent(Event::kMouseDown, 60, 105)});
    EXPECT_EQ(RunGUICheck("TakeSliders"), "5|0 0|0");
    StepFrameWithRepaint({MouseEvent(Event::kMouseDrag, 200, 105), MouseEvent(Event::kMouseUp, 200, 105)});
    EXPECT_EQ(RunGUICheck("TakeSliders"), "10|0 0|0");
    // Unscrolled, the button lies below what shows; a click there reaches nothing.
    StepFrameWithRepaint({MouseEvent(Event::kMouseDown, 40, 245), MouseEvent(Event::kMouseUp, 40, 245)});
    EXPECT_EQ(RunGUICheck("TakeSliders"), "10|0 0|0");
    StepFrameWithRepaint({WheelEvent(50, 250, 3), MouseEvent(Event::kMouseDown, 40, 245),
                          MouseEvent(Event::kMouseUp, 40, 245)});
    EXPECT_EQ(RunGUICheck("TakeSliders"), "10|0 60|1");
    // The wheel stops at the end of the view (300 less the 85 that show beside the scrollbar).
    StepFrameWithRepaint({WheelEvent(50, 250, 100)});
    EXPECT_EQ(RunGUICheck("TakeSliders"), "10|0 215|1");
    EXPECT_EQ(DropObject("GUISliderHolder"), "dropped");
}

// Margins keep laid-out controls apart (the larger of two neighbours' margins) and away from the
// group's sides; a styled group's padding insets its controls; a scroll view shows a fixed height of
// a view as tall as its controls.
TEST(GUIBindings, LayoutKeepsMarginsAndPaddingAndScrollsAView)
{
    ASSERT_TRUE(StartGUIRuntime());
    RecordedStyles styles;
    ASSERT_EQ(RunGUICheck("MakeLayoutSpacing"), "made");
    StepFrameWithRepaint({WheelEvent(50, 90, 1)});
    EXPECT_EQ(RunGUICheck("TakeLayoutSpacing"), "4 2 190 20;4 30 190 20;5 61 10 10;0 80 20 20|20");
    EXPECT_EQ(DropObject("GUILayoutSpacingHolder"), "dropped");
}

// Text typed past a narrow field's right side scrolls the text so that the cursor stays in the
// field; going home scrolls it back.
TEST(GUIBindings, ANarrowTextFieldScrollsToKeepTheCursorInside)
{
    ASSERT_TRUE(StartGUIRuntime());
    // The repaint draws text for real.
    {
        BuiltinFontScope font;
        ASSERT_TRUE(font.resources.Written());
        ASSERT_NE(GetBuiltinFont(), nullptr);
        ASSERT_EQ(RunGUICheck("MakeNarrowField"), "made");
        StepFrameWithRepaint({MouseEvent(Event::kMouseDown, 20, 20), MouseEvent(Event::kMouseUp, 20, 20)});
        EXPECT_EQ(RunGUICheck("TakeNarrowField"), "0|False True;");
        StepFrameWithRepaint(std::vector<Event>(12, KeyEvent('w')));
        EXPECT_EQ(RunGUICheck("TakeNarrowField"), "12|True True;");
        constexpr std::uint16_t kHome = 278;
        StepFrameWithRepaint({KeyEvent(0, kHome)});
        EXPECT_EQ(RunGUICheck("TakeNarrowField"), "12|False True;");
        EXPECT_EQ(DropObject("GUINarrowFieldHolder"), "dropped");
    }
}

namespace
{
Event DoubleClickEvent(float x, float y)
{
    Event event = MouseEvent(Event::kMouseDown, x, y);
    event.clickCount = 2;
    return event;
}
} // namespace

// A password field keeps its text from the clipboard and hides its words (a double click selects
// all of it). In a plain field a double click selects a word and Control with the arrows moves over
// words (with Shift, selecting them).
TEST(GUIBindings, PasswordFieldsKeepTheirTextAndTextFieldsEditByWords)
{
    ASSERT_TRUE(StartGUIRuntime());
    RecordedStyles styles;
    ASSERT_EQ(RunGUICheck("MakePasswordFields"), "made");
    StepFrameWithRepaint({MouseEvent(Event::kMouseDown, 20, 15), MouseEvent(Event::kMouseUp, 20, 15), KeyEvent('s'),
                          KeyEvent('e'), KeyEvent('c'), ShortcutEvent('c'), ShortcutEvent('a'), ShortcutEvent('x'),
                          MouseEvent(Event::kMouseDown, 20, 45), MouseEvent(Event::kMouseUp, 20, 45),
                          ShortcutEvent('v')});
    EXPECT_EQ(RunGUICheck("TakePasswordFields"), "sec|clip");
    // Its words do not show either: Control+Left goes to its start.
    constexpr std::uint16_t kRight = 275, kLeft = 276;
    constexpr int kShift = 1, kControl = 2;
    StepFrameWithRepaint({DoubleClickEvent(20, 15), MouseEvent(Event::kMouseUp, 20, 15), KeyEvent('x'),
                          KeyEvent(' '), KeyEvent('y'), KeyEvent(0, kLeft, kControl), KeyEvent('a'),
                          MouseEvent(Event::kMouseDown, 20, 45), MouseEvent(Event::kMouseUp, 20, 45)});
    EXPECT_EQ(RunGUICheck("TakePasswordFields"), "ax y|clip");

    void* text[] = {MONO(mono_string_new_wrapper)("hello big world")};
    ASSERT_EQ(RunCheckWith("GUIChecks", "SetPlainField", text, 1), "set");
    StepFrameWithRepaint({DoubleClickEvent(20, 45), MouseEvent(Event::kMouseUp, 20, 45), KeyEvent('X'),
                          KeyEvent(0, kLeft, kControl), KeyEvent(0, kLeft, kControl),
                          KeyEvent(0, kRight, kControl | kShift), KeyEvent('Y'), KeyEvent(0, kRight, kControl),
                          KeyEvent('!')});
    EXPECT_EQ(RunGUICheck("TakePasswordFields"), "ax y|hello Y X!");
    EXPECT_EQ(DropObject("GUIPasswordHolder"), "dropped");
}

// A repeat button answers true on the press and in every repaint while it is held with the mouse
// over it; dragged off, it stops; released, it is done.
TEST(GUIBindings, RepeatButtonRepeatsWhileHeldOverIt)
{
    ASSERT_TRUE(StartGUIRuntime());
    RecordedStyles styles;
    ASSERT_EQ(RunGUICheck("MakeRepeatButton"), "made");
    const struct
    {
        const char* name;
        std::vector<Event> events;
        const char* log;
    } frames[] = {
        {"press", {MouseEvent(Event::kMouseDown, 20, 15)}, "MouseDown;Repaint;"},
        {"held", {}, "Repaint;"},
        {"dragged off", {MouseEvent(Event::kMouseDrag, 300, 300)}, ""},
        {"dragged back", {MouseEvent(Event::kMouseDrag, 20, 15)}, "Repaint;"},
        {"released", {MouseEvent(Event::kMouseUp, 20, 15)}, ""},
        {"outside press", {MouseEvent(Event::kMouseDown, 300, 15), MouseEvent(Event::kMouseUp, 300, 15)}, ""},
    };
    for (const auto& frame : frames)
    {
        StepFrameWithRepaint(frame.events);
        EXPECT_EQ(RunGUICheck("TakeRepeatButton"), frame.log) << frame.name;
    }
    EXPECT_EQ(DropObject("GUIRepeatButtonHolder"), "dropped");
}

// A toolbar and a selection grid split their rects into equal cells kept apart by the style's
// margins (cells 100 and 98 by 20 wide here, gaps of 4); a click released over a cell selects it, one over a gap,
// past the last cell or after a drag into a gap selects nothing.
TEST(GUIBindings, ToolbarAndSelectionGridSelectTheCellClicked)
{
    ASSERT_TRUE(StartGUIRuntime());
    RecordedStyles styles;
    ASSERT_EQ(RunGUICheck("MakeSelections"), "made");
    auto click = [](float x, float y) {
        return std::vector<Event>{MouseEvent(Event::kMouseDown, x, y), MouseEvent(Event::kMouseUp, x, y)};
    };
    std::vector<Event> events;
    for (const auto& point : {std::pair{150.0f, 110.0f}, {102.0f, 110.0f}, {150.0f, 250.0f}, {50.0f, 250.0f}})
        for (const Event& event : click(point.first, point.second))
            events.push_back(event);
    StepFrameWithRepaint(events);
    EXPECT_EQ(RunGUICheck("TakeSelections"), "1 4");
    StepFrameWithRepaint({MouseEvent(Event::kMouseDown, 250, 110), MouseEvent(Event::kMouseDrag, 102, 110),
                          MouseEvent(Event::kMouseUp, 102, 110)});
    EXPECT_EQ(RunGUICheck("TakeSelections"), "1 4");
    EXPECT_EQ(DropObject("GUISelectionHolder"), "dropped");
}

// Least and largest sizes bound laid-out entries, a capped entry leaves the rest of its share to its
// stretching neighbours (also when each stop makes the next), and a laid-out window's controls keep inside its style's padding.
TEST(GUIBindings, LayoutSizeBoundsAndWindowPadding)
{
    ASSERT_TRUE(StartGUIRuntime());
    RecordedStyles styles;
    ASSERT_EQ(RunGUICheck("MakeLayoutSizes"), "made");
    StepFrameWithRepaint({});
    RunGUICheck("TakeLayoutSizes");
    StepFrameWithRepaint({});
    EXPECT_EQ(RunGUICheck("TakeLayoutSizes"), "0 0 50 30;0 30 80 20;0 50 60 10;60 50 140 10;8 20 136 20|");
    // 160 beyond the least sizes: 40 each stops the 20 and 45 wide entries, the 57.5 each left then
    // stops the 58 wide one, and the last entry takes the 67 left after that.
    EXPECT_EQ(RunGUICheck("TakeLayoutCascade"), "0 60 58 10;58 60 20 10;78 60 77 10;155 60 45 10;");
    EXPECT_EQ(DropObject("GUILayoutSizesHolder"), "dropped");
}

namespace
{
std::vector<Event> Clicks(float x, float y, int times = 1)
{
    std::vector<Event> events;
    for (int i = 0; i < times; ++i)
    {
        events.push_back(MouseEvent(Event::kMouseDown, x, y));
        events.push_back(MouseEvent(Event::kMouseUp, x, y));
    }
    return events;
}

std::vector<std::string> DrawsStartingWith(const char* kind)
{
    std::vector<std::string> found;
    for (const std::string& draw : g_Draws)
        if (draw.rfind(kind, 0) == 0)
            found.push_back(draw);
    return found;
}
} // namespace

// The game skin's scrollbars have arrow buttons at their ends: a press steps a tenth of the thumb
// (of the range for a thumb of no size) towards that end and stops at the ends; a bar too short for
// the buttons has none. The buttons, track and thumb are drawn with the skin's styles.
TEST(GUIBindings, ScrollbarArrowButtonsStepTheValueTowardsTheirEnd)
{
    ASSERT_TRUE(StartGUIRuntime());
    EngineResourceFolder resources;
    ASSERT_TRUE(resources.Written());
    RecordedStyles styles;
    ASSERT_EQ(RunGUICheck("MakeScrollbars"), "made");
    const struct
    {
        const char* name;
        std::vector<Event> events;
        const char* values;
    } frames[] = {
        {"left button", Clicks(15, 15), "48 0 0"},
        {"right button twice", Clicks(205, 15, 2), "52 0 0"},
        // The vertical bar runs from 10 at its top to 0 at its bottom.
        {"up button", Clicks(305, 15), "52 1 0"},
        {"down button past the end", Clicks(305, 105, 2), "52 0 0"},
        {"left stops at the start", Clicks(15, 15, 30), "0 0 0"},
        {"right stops where the thumb ends the range", Clicks(205, 15, 50), "80 0 0"},
        // The short bar is all track: a press at its right end moves the thumb there.
        {"short bar has no buttons", Clicks(39, 45), "80 0 10"},
    };
    for (const auto& frame : frames)
    {
        StepFrameWithRepaint(frame.events);
        EXPECT_EQ(RunGUICheck("TakeScrollbars"), frame.values) << frame.name;
    }
    g_Draws.clear();
    g_Styles.clear();
    StepFrameWithRepaint({});
    EXPECT_EQ(g_Styles, (std::vector<std::string>{
                            "horizontalscrollbarleftbutton:button", "horizontalscrollbarrightbutton:button",
                            "horizontalscrollbar:horizontal scrollbar",
                            "horizontalscrollbarthumb:horizontal scrollbar thumb", "verticalscrollbarupbutton:button",
                            "verticalscrollbardownbutton:button", "verticalscrollbar:vertical scrollbar",
                            "verticalscrollbarthumb:vertical scrollbar thumb", "horizontalscrollbar:horizontal scrollbar",
                            "horizontalscrollbarthumb:horizontal scrollbar thumb"}));
    ASSERT_EQ(g_Draws.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(g_Draws.begin(), g_Draws.begin() + 3),
              (std::vector<std::string>{"control 10 10 12 12 ", "control 198 10 12 12 ", "control 22 10 176 12 "}));
    EXPECT_EQ(std::vector<std::string>(g_Draws.begin() + 4, g_Draws.begin() + 7),
              (std::vector<std::string>{"control 300 10 12 12 ", "control 300 98 12 12 ", "control 300 22 12 76 "}));
    EXPECT_EQ(g_Draws[8], "control 10 40 30 12 ");
    EXPECT_EQ(DropObject("GUIScrollbarHolder"), "dropped");
}

// The time manager reads a clock the test moves, from the system clock's time on, for as long as
// the scope lives.
struct HandClockScope final : FrameClock
{
    double Now() override { return now; }
    void Sleep(double) override {}
    HandClockScope() { TimeManager::Get()->SetFrameClock(this); }
    ~HandClockScope() override
    {
        // The frame limiter's last deadline is back at the system clock's time (its wait on a clock
        // that stands still gives up and restarts there); otherwise the next frames would wait out
        // the seconds this clock ran ahead.
        now = GetSystemFrameClock().Now();
        TimeManager::Get()->WaitForTargetFrameRate(1000.0f);
        TimeManager::Get()->SetFrameClock(nullptr);
    }
    double now = GetSystemFrameClock().Now();
};

// A held arrow button steps again after a quarter second, then at most once a repaint every
// twentieth of a second, while the mouse stays over it; it stops at the end of the range and on
// release.
TEST(GUIBindings, HeldScrollbarArrowButtonsRepeatAfterADelay)
{
    ASSERT_TRUE(StartGUIRuntime());
    ASSERT_NE(TimeManager::Get(), nullptr);
    EngineResourceFolder resources;
    ASSERT_TRUE(resources.Written());
    HandClockScope clock;
    ASSERT_EQ(RunGUICheck("MakeScrollbars"), "made");
    const struct
    {
        const char* name;
        double seconds; // the clock moves on by this before the frame
        std::vector<Event> events;
        const char* values;
    } frames[] = {
        {"press steps once", 0, {MouseEvent(Event::kMouseDown, 205, 15)}, "52 0 0"},
        {"held shorter than the delay", 0.2, {}, "52 0 0"},
        {"held past the delay", 0.06, {}, "54 0 0"},
        {"within the interval", 0.03, {}, "54 0 0"},
        {"the interval passed", 0.03, {}, "56 0 0"},
        {"a long frame steps once", 0.5, {}, "58 0 0"},
        {"dragged off the button", 0.1, {MouseEvent(Event::kMouseDrag, 150, 15)}, "58 0 0"},
        {"back over the button", 0.1, {MouseEvent(Event::kMouseDrag, 206, 16)}, "60 0 0"},
        {"released", 0.1, {MouseEvent(Event::kMouseUp, 206, 16)}, "60 0 0"},
        {"nothing after the release", 0.5, {}, "60 0 0"},
        // The vertical bar runs from 10 at its top to 0 at its bottom; a step is 1.
        {"up button pressed", 0, {MouseEvent(Event::kMouseDown, 305, 15)}, "60 1 0"},
        {"up button released before the delay", 0.1, {MouseEvent(Event::kMouseUp, 305, 15)}, "60 1 0"},
        {"pressed again: the delay starts anew", 0.2, {MouseEvent(Event::kMouseDown, 305, 15)}, "60 2 0"},
        {"second press held shorter than the delay", 0.2, {}, "60 2 0"},
    };
    for (const auto& frame : frames)
    {
        clock.now += frame.seconds;
        StepFrameWithRepaint(frame.events);
        EXPECT_EQ(RunGUICheck("TakeScrollbars"), frame.values) << frame.name;
    }
    // Held for good, the up button stops at the top of the range.
    for (int i = 0; i < 20; ++i)
    {
        clock.now += 0.06;
        StepFrameWithRepaint({});
    }
    EXPECT_EQ(RunGUICheck("TakeScrollbars"), "60 10 0");
    StepFrameWithRepaint({MouseEvent(Event::kMouseUp, 305, 15)});
    EXPECT_EQ(DropObject("GUIScrollbarHolder"), "dropped");
}

// While an input method composes, the focused field shows the composition in place of its selection,
// underlined and with the cursor after it, and the input method's window is placed at the cursor in
// the window's pixels; a password field shows the composition masked. Without a composition the
// field draws its cursor as usual.
TEST(GUIBindings, TextFieldsShowTheInputMethodsComposition)
{
    ASSERT_TRUE(StartGUIRuntime());
    if (InputManager::Get() == nullptr)
        SetManagerInContext(kInputManagerSlot,
                            ProduceObject(ClassID::InputManager, 0, kMemBaseObject, kCreateObjectDefault));
    InputManager* input = InputManager::Get();
    ASSERT_NE(input, nullptr);
    // The cursor's place is measured with the built-in font.
    BuiltinFontScope font;
    ASSERT_TRUE(font.resources.Written());
    RecordedStyles styles;
    ASSERT_EQ(RunGUICheck("MakeComposition"), "made");
    constexpr std::uint16_t kLeft = 276;
    constexpr int kShift = 1;
    StepFrameWithRepaint({MouseEvent(Event::kMouseDown, 115, 65), MouseEvent(Event::kMouseUp, 115, 65), KeyEvent('a'),
                          KeyEvent('b'), KeyEvent('c'), KeyEvent('d'), KeyEvent(0, kLeft), KeyEvent(0, kLeft)});
    EXPECT_EQ(DrawsStartingWith("selection"), (std::vector<std::string>{"selection 10 10 200 20 abcd 2 2"}));

    const struct
    {
        const char* name;
        std::vector<Event> events;
        const char* composition;
        const char* drawn;
        const char* taken; // the fields' texts and where the input method's window goes
    } frames[] = {
        {"composing at the cursor", {}, "xyz", "selection 10 10 200 20 abxyzcd 2 5 composition", "abcd||text"},
        {"composing over a selection",
         {KeyEvent(0, kLeft, kShift)},
         "xy",
         "selection 10 10 200 20 axycd 1 3 composition",
         "abcd||text"},
        {"composition ended", {}, "", "selection 10 10 200 20 abcd 1 2", "abcd||text"},
        {"password field",
         {MouseEvent(Event::kMouseDown, 115, 95), MouseEvent(Event::kMouseUp, 115, 95), KeyEvent('p'), KeyEvent('w')},
         "kana",
         "selection 10 40 200 20 ****** 2 6 composition",
         "abcd|pw|password"},
    };
    for (const auto& frame : frames)
    {
        SCOPED_TRACE(frame.name);
        input->GetCompositionString() = frame.composition;
        g_Draws.clear();
        StepFrameWithRepaint(frame.events);
        EXPECT_EQ(DrawsStartingWith("selection"), (std::vector<std::string>{frame.drawn}));
        // The composed text is the input method's until it commits it as typed characters.
        EXPECT_EQ(RunGUICheck("TakeComposition"), frame.taken);
    }
    input->GetCompositionString() = "";
    EXPECT_EQ(DropObject("GUICompositionHolder"), "dropped");
}

// A window of automatic layout grows to hold its controls and its style's padding (never below the
// size the script gave), within its size options; a window placed by hand keeps its rect. A window
// function that throws in the layout leaves the others alone.
TEST(GUIBindings, LayoutWindowsGrowToHoldTheirControls)
{
    ASSERT_TRUE(StartGUIRuntime());
    RecordedStyles styles;
    ASSERT_EQ(RunGUICheck("MakeLayoutWindows"), "made");
    StepFrameWithRepaint({});
    EXPECT_EQ(RunGUICheck("TakeLayoutWindows"), "10 10 94 84;200 10 120 40;10 200 300 200;400 10 50 30|8 60 80 20");
    // The sizes hold from frame to frame.
    StepFrameWithRepaint({MouseEvent(Event::kMouseMove, 5, 5)});
    EXPECT_EQ(RunGUICheck("TakeLayoutWindows"), "10 10 94 84;200 10 120 40;10 200 300 200;400 10 50 30|8 60 80 20");
    // A function that throws in its layout sizes its window by what it laid out before; the other
    // windows keep theirs.
    ASSERT_EQ(RunGUICheck("ThrowInLayoutWindow"), "set");
    StepFrameWithRepaint({});
    const std::string expected = "10 10 94 44;200 10 120 40;10 200 300 200;400 10 50 30|";
    EXPECT_EQ(RunGUICheck("TakeLayoutWindows").substr(0, expected.size()), expected);
    EXPECT_EQ(DropObject("GUILayoutWindowHolder"), "dropped");
    StepFrameWithRepaint({});
}

// A window function that opens a window of its own: both keep their place and take clicks. When the
// inner window's function destroys the script's object or throws, or the script throws after its
// windows, the pass ends cleanly, the windows go with their script, and the GUI goes on (another
// script's button still clicks).
TEST(GUIBindings, WindowsOpenedInsideWindowsSurviveMisbehavingScripts)
{
    ASSERT_TRUE(StartGUIRuntime());
    RecordedStyles styles;
    const struct
    {
        int mode;
        const char* afterInnerClick; // outer clicks, inner clicks, whether the script's object lives
    } cases[] = {{0, "1 1 True"},
                 {1, "1 0 False"},
                 {2, "1 0 False"},
                 // The press was the button's before the function threw: its release clicks.
                 {3, "1 1 True"},
                 {4, "1 1 True"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        int mode = c.mode;
        void* arguments[] = {&mode};
        ASSERT_EQ(RunCheckWith("GUIChecks", "MakeNestedWindows", arguments, 1), "made");
        ASSERT_EQ(RunGUICheck("MakeControls"), "made");
        StepFrameWithRepaint({});
        StepFrameWithRepaint(Clicks(320, 40));
        StepFrameWithRepaint(Clicks(670, 140));
        StepFrameWithRepaint({});
        EXPECT_EQ(RunCheckOf("GUIChecks", "TakeNestedWindows"), c.afterInnerClick);
        StepFrameWithRepaint(Clicks(20, 20));
        EXPECT_EQ(RunGUICheck("TakeControls").substr(0, 6), "1 Fals");
        DropObject("GUINestedWindowHolder");
        DropObject("GUIControlsHolder");
        StepFrameWithRepaint({});
    }
}
