// The configuration dialog's logic against a fake view that records what it is told and plays the
// user: the show decision, the "Graphics" page, what "Play!" stores, the "Input" page's rows,
// rebinding and capture, and the stored bindings.
#include "Platform/Windows/CommandLine.h"
#include "Platform/Windows/Main/ConfigurationDialog.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Platform/Windows/PlayerPrefsStore.h"
#include "Platform/Windows/Screen/Tests/ScreenTestSupport.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/KeyNames.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/ScreenManager.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Kind = ConfigDialogEventKind;

// The setters write what the dialog tells the view into public members, and the getters answer
// from those same members, so a scripted change to a control is what the dialog reads back.
// WaitEvent plays the queued steps in order, while the prompt functions drive a key or joystick
// capture through onPump. Tests queue steps first, run the dialog, then inspect the members.
class FakeConfigView final : public ConfigDialogView
{
public:
    std::string title;
    std::string banner;
    std::vector<std::string> pages;
    int page = -1;
    std::map<int, std::vector<std::string>> entries;
    std::map<int, int> selected;
    std::map<int, bool> checked;
    std::map<int, bool> shown;
    // Holds an entry just for controls whose state was set. Tests use count() or at() where "not
    // touched" matters, because operator[] would insert false and make an untouched control look
    // disabled.
    std::map<int, bool> enabled;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
    // What the user does: each step first changes the controls as a user would, then reports.
    struct Step
    {
        ConfigDialogEvent event;
        // Runs inside WaitEvent, after the dialog has filled its controls, so its changes replace
        // the dialog's initial selections instead of being overwritten by them.
        std::function<void(FakeConfigView&)> pick;
    };
    std::deque<Step> events;
    void Then(ConfigDialogEventKind kind, int index = -1, int column = 0)
    {
        events.push_back({{kind, index, column}, nullptr});
    }
    // The step reports a value-initialized event, so it changes controls without pressing a
    // button. The dialog is expected to go on waiting, and the event that Show() appends
    // afterwards ends it.
    void Pick(std::function<void(FakeConfigView&)> pick) { events.push_back({{}, std::move(pick)}); }
    std::vector<std::string> prompts;
    // Called on every pump of the prompt with the pass number (from 0); false closes the prompt.
    std::function<bool(int)> onPump = [](int) { return false; };
    // Overwritten on every pump, so it tells the state at the last one. It starts as true so that
    // a test expecting false also proves that a prompt was pumped.
    bool dialogEnabledDuringPump = true;

    void SetTitle(std::string_view utf8) override { title = utf8; }
    void SetBanner(std::string_view path) override { banner = path; }
    void SetPages(const std::vector<EngineString>& names) override { pages = Texts(names); }
    void ShowPage(int index) override { page = index; }
    void SetEntries(int control, const std::vector<EngineString>& list) override { entries[control] = Texts(list); }
    void SelectEntry(int control, int index) override { selected[control] = index; }
    // The count() check keeps a control without a selection at -1. Plain operator[] would insert
    // 0, which means the first entry of the list.
    int GetSelectedEntry(int control) override { return selected.count(control) != 0 ? selected[control] : -1; }
    void SetChecked(int control, bool value) override { checked[control] = value; }
    bool IsChecked(int control) override { return checked[control]; }
    void SetShown(int control, bool value) override { shown[control] = value; }
    void SetEnabled(int control, bool value) override { enabled[control] = value; }
    void SetColumns(const std::vector<EngineString>& names) override { columns = Texts(names); }
    void SetRows(const std::vector<ConfigInputRow>& list) override
    {
        rows.clear();
        for (const ConfigInputRow& row : list)
            rows.push_back({row[0].c_str(), row[1].c_str(), row[2].c_str()});
    }
    // at() throws for a row or column that the last SetRows did not supply, so a wrong index fails
    // the test instead of writing outside the table.
    void SetCell(int row, int column, std::string_view text) override { rows.at(row).at(column) = text; }
    SDL_Window* GetWindow() override { return nullptr; }
    // The timeout is ignored: the next step is delivered at once, which keeps the tests
    // independent of real time.
    ConfigDialogEvent WaitEvent(int) override
    {
        // A script that runs out closes the dialog, so no test can hang.
        if (events.empty())
            return {Kind::kQuit};
        // Copied, because pop_front destroys the element that a reference to the front would still
        // name. The step is off the queue before its pick runs.
        const Step step = events.front();
        events.pop_front();
        if (step.pick)
            step.pick(*this);
        return step.event;
    }
    bool OpenPrompt(std::string_view utf8) override
    {
        prompts.emplace_back(utf8);
        // Each prompt counts its passes from 0 again, so an onPump script that acts on a certain
        // pass works the same for a second capture in one dialog run.
        pass = 0;
        return true;
    }
    SDL_Window* GetPromptWindow() override { return nullptr; }
    bool PumpPrompt(int) override
    {
        // A control missing from the map counts as enabled; the count() test comes first so that
        // the lookup does not insert a false entry.
        dialogEnabledDuringPump = enabled.count(kConfigDialog) == 0 || enabled[kConfigDialog];
        // At most 100 passes (0 to 99) reach onPump. The next call answers false without calling
        // it, so a capture that finds no input ends even when the script keeps answering true.
        return pass < 100 && onPump(pass++);
    }
    void ClosePrompt() override {}

private:
    static std::vector<std::string> Texts(const std::vector<EngineString>& names)
    {
        std::vector<std::string> texts;
        for (const EngineString& name : names)
            texts.emplace_back(name.c_str());
        return texts;
    }
    int pass = 0;
};

// The view the factory hands out next. It does not own it: the fixture's list of views does. The
// factory lambdas capture nothing, so they reach the view and the counter through these globals.
FakeConfigView* g_View = nullptr;
// Counts factory calls, which is how the tests tell a dialog that was skipped from one that was
// shown and closed.
int g_ViewsMade = 0;
bool g_ModifierHeld = false;
dynamic_array<Resolution> g_Resolutions;

class TestScreenManager final : public ScreenManager
{
public:
    dynamic_array<Resolution> GetResolutions() const override { return g_Resolutions; }
};

// Builds the managers, displays, preferences and view factory the dialog works with. A test
// adjusts them, queues user steps on the current view and calls Show(). For another run it takes a
// new view first, so the recorded state and remaining steps of one run do not mix with the next.
class ConfigurationDialogTest : public ScreenSetupTest
{
protected:
    void SetUp() override
    {
        ScreenSetupTest::SetUp();
        UseTestPreferences();
        settings = MakePlayerSettings();
        settings->productName = "Jeu d'été";
        settings->defaultScreenWidth = 1024;
        settings->defaultScreenHeight = 768;
        quality = MakeQualitySettings();
        input = static_cast<InputManager*>(ProduceObject(ClassID::InputManager, 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerInContext(kInputManagerSlot, input);
        // The axes start empty so that row 0 of the "Input" page belongs to the first axis a test
        // adds.
        input->GetAxes().clear();
        g_Resolutions.clear();
        // The order matters because tests pick by index: 1 is the project's default size set
        // above, 2 is the portrait size, and 3 is the largest.
        for (Resolution r : {Resolution{640, 480}, Resolution{1024, 768}, Resolution{768, 1024}, Resolution{1920, 1080}})
            g_Resolutions.push_back(r);
        SetScreenManagerFactory([]() -> ScreenManager* { return new TestScreenManager; });
        CreateScreenManager();
        SetDisplays(1);
        g_ViewsMade = 0;
        g_ModifierHeld = false;
        view = NewView();
        // The release function does nothing because the fixture owns the views. Tests read what a
        // view recorded after the dialog has finished with it, which would be a use after free if
        // the view were deleted here.
        SetConfigDialogViewFactory({[]() -> ConfigDialogView* {
                                        ++g_ViewsMade;
                                        return g_View;
                                    },
                                    [](ConfigDialogView*) {}});
        SetModifierKeysQuery([] { return g_ModifierHeld; });
        GetConfigDialogEnvironment() = ConfigDialogEnvironment();
        // Set after the reset to defaults, which would otherwise replace it. With this flag false
        // the dialog is skipped and no view is made.
        GetConfigDialogEnvironment().windowsVisible = true;
        GetConfigDialogEnvironment().dataFolder = "/game/Game_Data";
    }
    void TearDown() override
    {
        // Removed before the views are destroyed, since the factory hands out a pointer to one of
        // them.
        SetConfigDialogViewFactory({});
        views.clear();
        SetModifierKeysQuery(nullptr);
        GetConfigDialogEnvironment() = ConfigDialogEnvironment();
        SetDialogsSuppressed(false);
        ReleaseScreenManager();
        SetScreenManagerFactory(nullptr);
        ScreenSetupTest::TearDown();
    }

    void SetDisplays(int count)
    {
        // Both lists are emptied before they are filled, so the count is exact on repeated calls.
        // The displays stand side by side: three of them start at x = 0, 1920 and 3840.
        // Enumeration comes last so that it sees the new set.
        provider.devices.clear();
        provider.monitors.clear();
        for (int i = 0; i < count; ++i)
            provider.AddDisplay(("\\\\.\\DISPLAY" + std::to_string(i + 1)).c_str(), {i * 1920, 0, 1920, 1080});
        EnumerateDisplays();
    }

    // The command line keeps the argument vector: it lives as long as the test.
    void SetCommandLine(std::vector<const char*> arguments)
    {
        commandLine = std::move(arguments);
        // The first argument is by convention the program name, so one is put in front:
        // {"-monitor", "2"} is parsed as three arguments.
        commandLine.insert(commandLine.begin(), "player");
        ParsePlayerCommandLine(static_cast<int>(commandLine.size()), commandLine.data());
    }
    std::vector<const char*> commandLine;

    // The next view the dialog gets; the test keeps every view to look at afterwards.
    FakeConfigView* NewView()
    {
        views.push_back(std::make_unique<FakeConfigView>());
        g_View = views.back().get();
        return g_View;
    }
    // Held by pointer so that a growing vector does not move the views; earlier view addresses
    // stay valid until TearDown.
    std::vector<std::unique_ptr<FakeConfigView>> views;

    // Shows the dialog with the events queued so far (ending with the one given) and answers the result.
    bool Show(ConfigDialogEventKind last)
    {
        view->Then(last);
        return ShowConfigurationDialog();
    }

    // The reference is to the stored copy, so later changes to it reach the input manager. Tests
    // finish with it before they add another axis, as adding may move the stored elements. Without
    // a negative button the axis gets a single row on the "Input" page.
    InputAxis& AddAxis(const char* name, int type, int positive, int negative = 0)
    {
        InputAxis axis(name);
        axis.type = type;
        axis.positiveButton = positive;
        axis.negativeButton = negative;
        input->GetAxes().push_back(axis);
        return input->GetAxes().back();
    }

    PlayerSettings* settings = nullptr;
    QualitySettings* quality = nullptr;
    InputManager* input = nullptr;
    FakeConfigView* view = nullptr;
};

TEST_F(ConfigurationDialogTest, TheProjectSettingModifiersAndTheCommandLineDecideWhetherItShows)
{
    struct Case
    {
        int setting;
        bool modifier;
        bool option;
        bool shown;
    };
    // Setting 0 hides the dialog and 1 shows it; 2 shows it when a modifier is held or the option
    // is given. Values outside that range, here 3 and -1, hide it even with both present.
    const Case cases[] = {
        {0, false, false, false}, {0, true, true, false},  {1, false, false, true}, {2, false, false, false},
        {2, true, false, true},   {2, false, true, true},  {3, true, true, false},  {-1, true, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "setting " << c.setting << " modifier " << c.modifier << " option "
                                        << c.option);
        settings->displayResolutionDialog = c.setting;
        g_ModifierHeld = c.modifier;
        SetCommandLine(c.option ? std::vector<const char*>{"-show-screen-selector"} : std::vector<const char*>{});
        // The preferences are emptied for each case, because the width key is checked below as a
        // sign that this run showed the dialog; a key left by an earlier case would spoil that.
        PlayerPrefsStore::DeleteAll();
        const int before = g_ViewsMade;
        // A dialog that is not shown answers "go on"; a shown one answers what the user chose.
        view->Then(Kind::kPlay);
        EXPECT_TRUE(ShowConfigurationDialog());
        EXPECT_EQ(g_ViewsMade - before, c.shown ? 1 : 0);
        EXPECT_EQ(PlayerPrefsStore::HasKey("Screenmanager Resolution Width"), c.shown);
        // A shown dialog has used up its view, so the next case needs another. A skipped one
        // leaves its kPlay step in the queue, which must go or the next case would start with a
        // step too many.
        if (c.shown)
            view = NewView();
        else
            view->events.clear();
    }
}

TEST_F(ConfigurationDialogTest, NobodyToSeeItOrDialogsSuppressedSkipsItAndAnswersGoOn)
{
    settings->displayResolutionDialog = 1;
    GetConfigDialogEnvironment().windowsVisible = false;
    // The queued quit would make a shown dialog answer false, so true means it was skipped. The
    // step is not consumed and serves the suppressed call below in the same way.
    EXPECT_TRUE(Show(Kind::kQuit));
    GetConfigDialogEnvironment().windowsVisible = true;
    SetDialogsSuppressed(true);
    EXPECT_TRUE(ShowConfigurationDialog());
    EXPECT_EQ(g_ViewsMade, 0);
}

TEST_F(ConfigurationDialogTest, BeforeShowingOnlyAbsentPreferencesGetTheirDefaults)
{
    SetDisplays(3);
    provider.devices.clear();
    ASSERT_TRUE(PlayerPrefsStore::SetInt("Screenmanager Resolution Width", 640));
    settings->defaultIsFullScreen = false;
    // The level is set first and the key removed afterwards, so the stored 2 expected below has to
    // come from the dialog filling in the current level.
    quality->SetQualityLevel(2, false);
    PlayerPrefsStore::DeleteKey("MorvoGraphicsQuality");
    EXPECT_FALSE(Show(Kind::kQuit));
    // Each key is judged on its own: the stored width 640 stays while the missing height becomes
    // the project's 768, even though 640 x 768 is not in the list. The -1 fallbacks further down
    // keep a missing key distinct from a stored 0.
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Resolution Width"), 640);
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Resolution Height"), 768);
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Is Fullscreen mode", -1), 0);
    EXPECT_EQ(PlayerPrefsStore::GetInt("MorvoGraphicsQuality", -1), 2);
    EXPECT_EQ(PlayerPrefsStore::GetInt("MorvoSelectMonitor", -1), GetPrimaryDisplayIndex());
}

TEST_F(ConfigurationDialogTest, TheGraphicsPageListsSizesQualitiesAndMonitors)
{
    // 1900 x 1000 is not in the list, so the dialog has to choose by closeness: 1920 x 1080, at
    // index 3, differs by 20 and 80, far less than the other sizes.
    ASSERT_TRUE(PlayerPrefsStore::SetInt("Screenmanager Resolution Width", 1900));
    ASSERT_TRUE(PlayerPrefsStore::SetInt("Screenmanager Resolution Height", 1000));
    SetDisplays(3);
    view->Then(Kind::kTabChange, 1);
    EXPECT_FALSE(Show(Kind::kQuit));
    EXPECT_EQ(view->title, "Jeu d'été Configuration");
    EXPECT_EQ(view->banner, "/game/Game_Data/ScreenSelector.bmp");
    EXPECT_EQ(view->pages, (std::vector<std::string>{"Graphics", "Input"}));
    EXPECT_EQ(view->page, 1);
    EXPECT_EQ(view->entries[kConfigResolutions],
              (std::vector<std::string>{"640 x 480", "1024 x 768", "768 x 1024 (rotated)", "1920 x 1080"}));
    EXPECT_EQ(view->selected[kConfigResolutions], 3);
    std::vector<std::string> names;
    for (const EngineString& name : quality->GetQualityNames())
        names.emplace_back(name.c_str());
    EXPECT_EQ(view->entries[kConfigQualities], names);
    EXPECT_EQ(view->selected[kConfigQualities], quality->GetCurrentIndex());
    EXPECT_EQ(view->entries[kConfigMonitors],
              (std::vector<std::string>{"Display 1 (Left)", "Display 2", "Display 3 (Right)"}));
    // The side is named for the first and last of several monitors. A middle one, as in the list
    // of three above, and a single one have just their number.
    EXPECT_EQ(MonitorEntryText(0, 2) + "|" + MonitorEntryText(1, 2) + "|" + MonitorEntryText(0, 1),
              "Display 1 (Left)|Display 2 (Right)|Display 1");
    EXPECT_TRUE(view->shown[kConfigWindowed]);
    EXPECT_FALSE(view->checked[kConfigWindowed]); // full screen by default
    EXPECT_FALSE(view->shown[kConfigStereo]);
    EXPECT_EQ(view->enabled.count(kConfigMonitors), 0u);
}

TEST_F(ConfigurationDialogTest, TheMonitorChoiceOfTheCommandLineSelectsOnceClampedThenIsForgotten)
{
    SetDisplays(2);
    ASSERT_TRUE(PlayerPrefsStore::SetInt("MorvoSelectMonitor", 0));
    struct Case
    {
        const char* argument;
        int selected;
    };
    // The argument counts from 1 and the list from 0, so "2" selects entry 1. With two displays
    // "7" is held to the last entry and "-5" to the first. The stored preference is 0, so the two
    // results of 1 must come from the command line.
    for (const Case& c : {Case{"2", 1}, Case{"7", 1}, Case{"-5", 0}})
    {
        SetCommandLine({"-monitor", c.argument});
        EXPECT_FALSE(Show(Kind::kQuit)) << c.argument;
        EXPECT_EQ(view->selected[kConfigMonitors], c.selected) << c.argument;
        EXPECT_EQ(GetPlayerCommandLineValues().selectedMonitorIndex, -1);
        view = NewView();
    }
    // Forgotten: the stored preference decides the next time.
    EXPECT_FALSE(Show(Kind::kQuit));
    EXPECT_EQ(view->selected[kConfigMonitors], 0);
}

TEST_F(ConfigurationDialogTest, PlayStoresExactlyTheChoices)
{
    SetDisplays(2);
    settings->m_Stereoscopic3D = true;
    GetConfigDialogEnvironment().hasStereo = true;
    EXPECT_TRUE(Show(Kind::kPlay));
    EXPECT_TRUE(view->shown[kConfigStereo]);
    EXPECT_TRUE(view->checked[kConfigStereo]); // stored default 1
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Resolution Width"), 1024);
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Resolution Height"), 768);
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Is Fullscreen mode", -1), 1);
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Stereo 3D", -1), 1);

    // Other picks: the portrait size, the first quality, windowed, no stereo, the second monitor.
    view = NewView();
    // The "Windowed" box is the reverse of the stored value: checked here, it must store 0 as the
    // full-screen mode. The values differ from the first run's, so leftovers cannot pass for new
    // choices.
    view->Pick([](FakeConfigView& v) {
        v.selected[kConfigResolutions] = 2;
        v.selected[kConfigQualities] = 0;
        v.checked[kConfigWindowed] = true;
        v.checked[kConfigStereo] = false;
        v.selected[kConfigMonitors] = 1;
    });
    EXPECT_TRUE(Show(Kind::kPlay));
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Resolution Width"), 768);
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Resolution Height"), 1024);
    EXPECT_EQ(PlayerPrefsStore::GetInt("MorvoGraphicsQuality", -1), 0);
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Is Fullscreen mode", -1), 0);
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Stereo 3D", -1), 0);
    EXPECT_EQ(PlayerPrefsStore::GetInt("MorvoSelectMonitor", -1), 1);

    // Nothing selected: the stored size and monitor stay; the quality falls back to the current one.
    view = NewView();
    view->Pick([](FakeConfigView& v) {
        v.selected[kConfigResolutions] = -1;
        v.selected[kConfigQualities] = -1;
        v.selected[kConfigMonitors] = -1;
    });
    // The previous run stored quality 0, so the 1 expected below shows that Play takes the current
    // level when no entry is selected. Size and monitor behave differently and keep what that run
    // stored.
    quality->SetQualityLevel(1, false);
    EXPECT_TRUE(Show(Kind::kPlay));
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Resolution Width"), 768);
    EXPECT_EQ(PlayerPrefsStore::GetInt("MorvoGraphicsQuality", -1), 1);
    EXPECT_EQ(PlayerPrefsStore::GetInt("MorvoSelectMonitor", -1), 1);
}

TEST_F(ConfigurationDialogTest, StoredQualityBeyondTheListSelectsNothingAndPlayStoresTheCurrentLevel)
{
    // Level 3 is neither the stored 40 nor the -1 that stands for no selection, so the final check
    // tells which value Play wrote.
    quality->SetQualityLevel(3, false);
    ASSERT_TRUE(PlayerPrefsStore::SetInt("MorvoGraphicsQuality", 40));
    EXPECT_TRUE(Show(Kind::kPlay));
    EXPECT_EQ(view->selected[kConfigQualities], -1);
    EXPECT_EQ(PlayerPrefsStore::GetInt("MorvoGraphicsQuality", -1), 3);
}

TEST_F(ConfigurationDialogTest, DeviceAndProjectSettingsHideOrDisableControls)
{
    // Exclusive full screen only: no "Windowed", and "Play!" stores full screen even when it was
    // stored windowed before.
    settings->d3d11ForceExclusiveMode = true;
    ASSERT_TRUE(PlayerPrefsStore::SetInt("Screenmanager Is Fullscreen mode", 0));
    EXPECT_TRUE(Show(Kind::kPlay));
    EXPECT_FALSE(view->shown[kConfigWindowed]);
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Is Fullscreen mode", -1), 1);

    // An exclusive Direct3D 9 device disables the monitor list; stereo needs both the device and the project.
    settings->d3d11ForceExclusiveMode = false;
    settings->d3d9FullscreenMode = 0;
    GetConfigDialogEnvironment().hasDirect3D9Device = true;
    // Stereo is left off in the project settings here, so the device alone must not bring the box
    // up. While it is hidden, Play writes no stereo key either.
    GetConfigDialogEnvironment().hasStereo = true;
    view = NewView();
    EXPECT_TRUE(Show(Kind::kPlay));
    // at() makes the test fail if the dialog left the monitor list untouched, whereas operator[]
    // would insert the false that is expected.
    EXPECT_FALSE(view->enabled.at(kConfigMonitors));
    EXPECT_TRUE(view->shown[kConfigWindowed]);
    EXPECT_FALSE(view->checked[kConfigWindowed]); // the first run stored full screen
    EXPECT_FALSE(view->shown[kConfigStereo]);
    EXPECT_FALSE(PlayerPrefsStore::HasKey("Screenmanager Stereo 3D"));
}

TEST_F(ConfigurationDialogTest, QuitStoresNothingButTheDefaults)
{
    // The width is written as a default before the dialog appears, so it survives quitting. Stereo
    // has no such default and its key stays absent.
    EXPECT_FALSE(Show(Kind::kQuit));
    EXPECT_FALSE(PlayerPrefsStore::HasKey("Screenmanager Stereo 3D"));
    EXPECT_EQ(PlayerPrefsStore::GetInt("Screenmanager Resolution Width"), 1024);
}

TEST_F(ConfigurationDialogTest, TheInputPageHasARowPerSideOfEveryKeyAndJoystickAxis)
{
    // A key axis with a negative button gives two rows, marked (+) and (-), with the alternative
    // buttons under "Secondary". "Fire1" has no negative button and gets one unmarked row. "Mouse
    // X" gets none, and "Steer" is listed by its descriptive name.
    AddAxis("Horizontal", kKeyOrMouseButton, 275, 276).altPositiveButton = 100;
    AddAxis("Fire1", kKeyOrMouseButton, 323).altPositiveButton = 306;
    AddAxis("Mouse X", kMouseMovement, 0);
    InputAxis& stick = AddAxis("Steer", kJoystickAxis, 0);
    stick.joyNum = 2;
    stick.axis = 3;
    stick.descriptiveName = "Lenkung";
    EXPECT_FALSE(Show(Kind::kQuit));
    EXPECT_EQ(view->columns, (std::vector<std::string>{"Control", "Primary", "Secondary"}));
    const std::vector<std::vector<std::string>> expected = {
        {"Horizontal (+)", "right", "d"},
        {"Horizontal (-)", "left", ""},
        {"Fire1", "Left Mouse", "left ctrl"},
        {"Lenkung", "Joystick 2 axis 3", ""},
    };
    EXPECT_EQ(view->rows, expected);
    EXPECT_EQ(InputKeyText(324) + "|" + InputKeyText(325), "Right Mouse|Middle Mouse");
}

TEST_F(ConfigurationDialogTest, RebindingAButtonSetsTheSideAndColumnAndStoresAllFourKeys)
{
    struct Case
    {
        int row;
        int column;
        int InputAxis::*button;
    };
    // Row 0 is the (+) side and row 1 the (-) side; column 1 is the primary button and column 2
    // the alternative. The member pointer names the field that this cell must change.
    const Case cases[] = {
        {0, 1, &InputAxis::positiveButton},
        {0, 2, &InputAxis::altPositiveButton},
        {1, 1, &InputAxis::negativeButton},
        {1, 2, &InputAxis::altNegativeButton},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " column " << c.column);
        input->GetAxes().clear();
        // The non-zero negative button is what produces the second row that half of the cases
        // click.
        AddAxis("Jump", kKeyOrMouseButton, 32, 306);
        view = NewView();
        view->Then(Kind::kDoubleClick, c.row, c.column);
        // The user presses "k" (107) and "b" (98) in one frame: the lower code wins.
        view->onPump = [this](int pass) {
            // The keys go down on the third pass, so the capture has to keep pumping through
            // passes without input. The script itself keeps the prompt open; the capture must end
            // it.
            if (pass == 2)
            {
                input->SetKeyState(107, true);
                input->SetKeyState(98, true);
            }
            return true;
        };
        EXPECT_FALSE(Show(Kind::kQuit));
        ASSERT_EQ(view->prompts.size(), 1u);
        EXPECT_EQ(view->prompts[0], c.row == 0 ? "Press a button or key for:\r\nJump (+)"
                                               : "Press a button or key for:\r\nJump (-)");
        EXPECT_FALSE(view->dialogEnabledDuringPump);
        EXPECT_TRUE(view->enabled.at(kConfigDialog));
        const InputAxis& axis = input->GetAxes()[0];
        EXPECT_EQ(axis.*c.button, 98);
        EXPECT_EQ(view->rows[c.row][c.column], "b");
        // All four keys are written although one button changed. Comparing with the axis's current
        // values covers the three unchanged ones as well.
        EXPECT_EQ(PlayerPrefsStore::GetString("__Input Key PosJump"), KeyCodeToKeyName(axis.positiveButton));
        EXPECT_EQ(PlayerPrefsStore::GetString("__Input Key NegJump"), KeyCodeToKeyName(axis.negativeButton));
        EXPECT_EQ(PlayerPrefsStore::GetString("__Input Key Alt PosJump"), KeyCodeToKeyName(axis.altPositiveButton));
        EXPECT_EQ(PlayerPrefsStore::GetString("__Input Key Alt NegJump"), KeyCodeToKeyName(axis.altNegativeButton));
        // Stored bindings are applied whenever the dialog function starts. Left in place, this
        // case's keys would be loaded over the next case's fresh "Jump" axis.
        PlayerPrefsStore::DeleteAll();
    }
}

TEST_F(ConfigurationDialogTest, DoubleClicksThatBindNothingAndCapturesThatEndWithoutInputChangeNothing)
{
    AddAxis("Jump", kKeyOrMouseButton, 32);
    InputAxis& stick = AddAxis("Steer", kJoystickAxis, 0);
    stick.joyNum = 1;
    view->Then(Kind::kDoubleClick, 0, 0); // the "Control" column
    view->Then(Kind::kDoubleClick, 1, 2); // a joystick's "Secondary"
    view->Then(Kind::kDoubleClick, 9, 1); // no such row
    view->Then(Kind::kDoubleClick, 0, 1); // the prompt is closed before any key
    view->Then(Kind::kDoubleClick, 1, 1); // Escape instead of a joystick movement
    int captures = 0;
    // Just the last two double clicks open a prompt, and pass 0 marks the start of each. The first
    // capture is closed at once by answering false; the second stays open and gets Escape on pass
    // 1.
    view->onPump = [this, &captures](int pass) {
        if (pass == 0)
            ++captures;
        if (captures == 1)
            return false;
        if (pass == 1)
            input->SetKeyState(27, true);
        return true;
    };
    EXPECT_FALSE(Show(Kind::kQuit));
    // Exactly two prompts prove that the first three double clicks were refused before a capture
    // began.
    EXPECT_EQ(view->prompts,
              (std::vector<std::string>{"Press a button or key for:\r\nJump",
                                        "Move the joystick axis for:\r\nSteer or press escape"}));
    EXPECT_EQ(input->GetAxes()[0].positiveButton, 32);
    EXPECT_EQ(input->GetAxes()[1].joyNum, 1);
    EXPECT_EQ(input->GetAxes()[1].axis, 0);
    EXPECT_FALSE(PlayerPrefsStore::HasKey("__Input Key PosJump"));
    EXPECT_FALSE(PlayerPrefsStore::HasKey("__Input Joystick Number Steer"));
}

TEST_F(ConfigurationDialogTest, AJoystickCaptureTakesTheAxisThatMovedFurthestFromWhereItRested)
{
    InputAxis& stick = AddAxis("Steer", kJoystickAxis, 0);
    stick.joyNum = 1;
    // Resting values are the baseline; the combined joystick (row 0) never counts; 0.25 is too little.
    input->SetJoystickPosition(3, 4, 0.5f);
    view->Then(Kind::kDoubleClick, 0, 1);
    // Pass 1 must not end the capture: the combined joystick is skipped and 0.25 is below the
    // threshold. On pass 2 the changes are 0.6 for joystick 2 axis 5, 0.6 for joystick 3 axis 4
    // (from 0.5 to -0.1) and 0.3 for joystick 4 axis 0, so joystick 2 axis 5 is taken.
    view->onPump = [this](int pass) {
        if (pass == 1)
        {
            input->SetJoystickPosition(0, 0, 1.0f);
            input->SetJoystickPosition(2, 1, 0.25f);
        }
        if (pass == 2)
        {
            input->SetJoystickPosition(2, 5, -0.6f);
            input->SetJoystickPosition(3, 4, -0.1f); // moved 0.6 too: the first of the tie wins
            input->SetJoystickPosition(4, 0, 0.3f);
        }
        return true;
    };
    EXPECT_FALSE(Show(Kind::kQuit));
    EXPECT_EQ(input->GetAxes()[0].joyNum, 2);
    EXPECT_EQ(input->GetAxes()[0].axis, 5);
    EXPECT_EQ(view->rows[0][1], "Joystick 2 axis 5");
    EXPECT_EQ(PlayerPrefsStore::GetString("__Input Joystick Number Steer"), "2");
    EXPECT_EQ(PlayerPrefsStore::GetString("__Input Joystick Axis Steer"), "5");
    // The capture's movement does not reach the game.
    EXPECT_EQ(input->GetJoystickPosition(2, 5), 0.0f);
}

TEST_F(ConfigurationDialogTest, StoredBindingsApplyAtEveryStartAndNonsenseIsIgnored)
{
    AddAxis("Jump", kKeyOrMouseButton, 32, 306);
    InputAxis& stick = AddAxis("Steer", kJoystickAxis, 0);
    stick.joyNum = 1;
    stick.axis = 2;
    ASSERT_TRUE(PlayerPrefsStore::SetString("__Input Key PosJump", "k"));
    ASSERT_TRUE(PlayerPrefsStore::SetString("__Input Key NegJump", "no such key"));
    ASSERT_TRUE(PlayerPrefsStore::SetString("__Input Key Alt PosJump", ""));
    ASSERT_TRUE(PlayerPrefsStore::SetString("__Input Key Alt NegJump", "mouse 0"));
    // Number and axis are checked separately: the unreadable number leaves joystick 1 in place
    // while the valid axis 7 still replaces 2.
    ASSERT_TRUE(PlayerPrefsStore::SetString("__Input Joystick Number Steer", "abc"));
    ASSERT_TRUE(PlayerPrefsStore::SetString("__Input Joystick Axis Steer", "7"));
    // The dialog is not shown (setting 2, nothing held) and the bindings still apply.
    settings->displayResolutionDialog = 2;
    EXPECT_TRUE(ShowConfigurationDialog());
    EXPECT_EQ(g_ViewsMade, 0);
    const InputAxis& jump = input->GetAxes()[0];
    EXPECT_EQ(jump.positiveButton, 107);
    // An unknown key name leaves the project's own button, 306, as it was.
    EXPECT_EQ(jump.negativeButton, 306);
    EXPECT_EQ(jump.altPositiveButton, 0);
    EXPECT_EQ(jump.altNegativeButton, 323);
    EXPECT_EQ(input->GetAxes()[1].joyNum, 1);
    EXPECT_EQ(input->GetAxes()[1].axis, 7);

    struct Case
    {
        const char* text;
        int joyNum;
    };
    // The whole text must be a number in range: 11 is accepted and 12 is not, and a minus sign, a
    // leading space or a trailing letter rejects it. A rejected text keeps the 1 set at the start
    // of each pass, which is why no accepted case uses 1.
    for (const Case& c : {Case{"3", 3}, Case{"12", 1}, Case{"-1", 1}, Case{" 4", 1}, Case{"4x", 1}, Case{"11", 11}})
    {
        input->GetAxes()[1].joyNum = 1;
        ASSERT_TRUE(PlayerPrefsStore::SetString("__Input Joystick Number Steer", c.text));
        LoadInputBindingsFromPreferences();
        EXPECT_EQ(input->GetAxes()[1].joyNum, c.joyNum) << c.text;
    }
}
} // namespace
