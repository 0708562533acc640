/*
 * Decides whether the start-up dialog appears, runs it and saves the user's answers.
 * ShowConfigurationDialog loads the input bindings, checks the reasons to skip, stores absent
 * defaults and has the installed factory make a view; ConfigDialog then fills that view from the
 * preferences and loops over its events. The choices leave through PlayerPrefsStore, and the
 * returned flag only tells whether start-up goes on. The factory, the modifier query and the
 * environment are process-wide and have to be set before that call.
 */
#include "Platform/Windows/Main/ConfigurationDialog.h"

#include "Platform/Windows/CommandLine.h"
#include "Platform/Windows/DisplayList.h"
#include "Platform/Windows/Input/InputBackend.h"
#include "Platform/Windows/Main/ConfigurationDialogInput.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Platform/Windows/PlayerPrefsStore.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/ScreenManager.h"

#include <algorithm>
#include <cstdio>

namespace
{
// Both pointers stay null until a factory is installed, and the dialog is skipped until then.
ConfigDialogViewFactory g_ViewFactory;
ModifierKeysQuery g_ModifierQuery = nullptr;

// Earlier choices are found by these exact texts, so changing one leaves the stored value behind
// under the old key.
constexpr const char* kPrefWidth = "Screenmanager Resolution Width";
constexpr const char* kPrefHeight = "Screenmanager Resolution Height";
constexpr const char* kPrefFullscreen = "Screenmanager Is Fullscreen mode";
constexpr const char* kPrefStereo = "Screenmanager Stereo 3D";
constexpr const char* kPrefQuality = "MorvoGraphicsQuality";
constexpr const char* kPrefMonitor = "MorvoSelectMonitor";

// The dialog's time between looks at the shell while the user does nothing.
constexpr int kWaitMilliseconds = 50;

bool ShouldShow(const PlayerSettings& settings)
{
    switch (settings.displayResolutionDialog)
    {
    case 1:
        return true;
    case 2:
        // Without an installed query no modifier counts as held, but the command-line option still
        // opens the dialog.
        return (g_ModifierQuery != nullptr && g_ModifierQuery()) || CommandLineHasOption("show-screen-selector");
    default:
        return false;
    }
}

void StoreAbsentDefaults(const PlayerSettings& settings)
{
    // Only missing keys are written, so an earlier choice survives: a stored width of 1280 stays
    // 1280 when the project's default is 1024. Stereo gets no default here; FillGraphicsPage reads
    // its absence as on.
    auto storeAbsent = [](const char* key, int value) {
        if (!PlayerPrefsStore::HasKey(key))
            PlayerPrefsStore::SetInt(key, value);
    };
    storeAbsent(kPrefWidth, settings.defaultScreenWidth);
    storeAbsent(kPrefHeight, settings.defaultScreenHeight);
    storeAbsent(kPrefFullscreen, settings.defaultIsFullScreen ? 1 : 0);
    const QualitySettings* quality = QualitySettings::Get();
    storeAbsent(kPrefQuality, quality != nullptr ? quality->GetCurrentIndex() : 0);
    storeAbsent(kPrefMonitor, GetPrimaryDisplayIndex());
}

// The dialog while it is open: what it shows and what "Play!" writes.
class ConfigDialog
{
public:
    ConfigDialog(ConfigDialogView& view, const PlayerSettings& settings, dynamic_array<Resolution> resolutions)
        : m_View(view), m_Settings(settings), m_Resolutions(std::move(resolutions))
    {
    }

    // Has to be called before Run, since it sets the rows and the two flags that Run and
    // WriteChoices read.
    void Initialize();
    // True for "Play!", false for "Quit".
    bool Run();

private:
    void FillGraphicsPage();
    void FillMonitors();
    void WriteChoices();

    // Held by reference, like the settings: both have to outlive the dialog.
    ConfigDialogView& m_View;
    const PlayerSettings& m_Settings;
    // Kept in the order of the list entries, so the selected entry is also the index here.
    dynamic_array<Resolution> m_Resolutions;
    std::vector<ConfigInputRowSide> m_Rows;
    // This flag and the next record whether the optional boxes were offered; WriteChoices does not
    // read a box that was hidden.
    bool m_WindowedShown = true;
    bool m_StereoSupported = false;
};

void ConfigDialog::Initialize()
{
    m_View.SetPages({EngineString("Graphics"), EngineString("Input")});
    m_View.ShowPage(0);
    const ConfigDialogEnvironment& environment = GetConfigDialogEnvironment();
    m_View.SetBanner(environment.dataFolder + "/ScreenSelector.bmp");
    m_View.SetTitle(m_Settings.productName + " Configuration");
    FillGraphicsPage();
    m_Rows = FillInputList(m_View);
}

void ConfigDialog::FillGraphicsPage()
{
    std::vector<EngineString> entries;
    for (const Resolution& resolution : m_Resolutions)
        entries.push_back(ResolutionEntryText(resolution.width, resolution.height));
    m_View.SetEntries(kConfigResolutions, entries);
    m_View.SelectEntry(kConfigResolutions,
                       FindClosestResolution(m_Resolutions,
                                             PlayerPrefsStore::GetInt(kPrefWidth, m_Settings.defaultScreenWidth),
                                             PlayerPrefsStore::GetInt(kPrefHeight, m_Settings.defaultScreenHeight)));

    const QualitySettings* quality = QualitySettings::Get();
    const std::vector<EngineString> names = quality != nullptr ? quality->GetQualityNames() : std::vector<EngineString>();
    m_View.SetEntries(kConfigQualities, names);
    // A level outside the list selects nothing: a stored 5 with three names gives -1, and
    // WriteChoices then falls back to the current level unless the user picks one.
    const int storedQuality = PlayerPrefsStore::GetInt(kPrefQuality, quality != nullptr ? quality->GetCurrentIndex() : 0);
    m_View.SelectEntry(kConfigQualities,
                       storedQuality >= 0 && storedQuality < static_cast<int>(names.size()) ? storedQuality : -1);

    FillMonitors();

    m_WindowedShown = !m_Settings.d3d11ForceExclusiveMode;
    m_View.SetShown(kConfigWindowed, m_WindowedShown);
    // The box is the inverse of the preference: a stored 0 checks it.
    if (m_WindowedShown)
        m_View.SetChecked(kConfigWindowed,
                          PlayerPrefsStore::GetInt(kPrefFullscreen, m_Settings.defaultIsFullScreen ? 1 : 0) == 0);

    m_StereoSupported = GetConfigDialogEnvironment().hasStereo && m_Settings.m_Stereoscopic3D;
    m_View.SetShown(kConfigStereo, m_StereoSupported);
    if (m_StereoSupported)
        m_View.SetChecked(kConfigStereo, PlayerPrefsStore::GetInt(kPrefStereo, 1) != 0);
}

void ConfigDialog::FillMonitors()
{
    const int count = GetDisplayCount();
    std::vector<EngineString> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back(MonitorEntryText(i, count));
    m_View.SetEntries(kConfigMonitors, entries);
    // The command line's choice wins once; the screen set-up later reads the stored preference.
    const int fromCommandLine = GetPlayerCommandLineValues().selectedMonitorIndex;
    // Here -1 means that the command line named no monitor.
    int selected = fromCommandLine != -1 ? fromCommandLine : PlayerPrefsStore::GetInt(kPrefMonitor, 0);
    // A monitor that is gone becomes the nearest valid one: a stored 2 with two displays selects
    // 1. Zero displays are handled apart because std::clamp must not get an upper bound, here -1,
    // below its lower one.
    selected = count == 0 ? -1 : std::clamp(selected, 0, count - 1);
    m_View.SelectEntry(kConfigMonitors, selected);
    if (GetConfigDialogEnvironment().hasDirect3D9Device && m_Settings.d3d9FullscreenMode == 0)
        m_View.SetEnabled(kConfigMonitors, false);
    // Comes after the selection is made; from here on the command line's choice lives in the list
    // and reaches the preference through WriteChoices.
    ResetSelectedMonitorIndex();
}

void ConfigDialog::WriteChoices()
{
    const int resolution = m_View.GetSelectedEntry(kConfigResolutions);
    // Without a selection the stored size stays as it is.
    if (resolution >= 0 && resolution < static_cast<int>(m_Resolutions.size()))
    {
        PlayerPrefsStore::SetInt(kPrefWidth, m_Resolutions[resolution].width);
        PlayerPrefsStore::SetInt(kPrefHeight, m_Resolutions[resolution].height);
    }
    const QualitySettings* quality = QualitySettings::Get();
    int level = m_View.GetSelectedEntry(kConfigQualities);
    if (quality != nullptr && (level < 0 || level >= quality->GetQualityLevelCount()))
        level = quality->GetCurrentIndex();
    if (quality != nullptr)
        PlayerPrefsStore::SetInt(kPrefQuality, level);
    // A hidden box counts as unchecked, so full screen is stored.
    const bool windowed = m_WindowedShown && m_View.IsChecked(kConfigWindowed);
    PlayerPrefsStore::SetInt(kPrefFullscreen, windowed ? 0 : 1);
    if (m_StereoSupported)
        PlayerPrefsStore::SetInt(kPrefStereo, m_View.IsChecked(kConfigStereo) ? 1 : 0);
    const int monitor = m_View.GetSelectedEntry(kConfigMonitors);
    if (monitor >= 0)
        PlayerPrefsStore::SetInt(kPrefMonitor, monitor);
}

bool ConfigDialog::Run()
{
    for (;;)
    {
        const ConfigDialogEvent event = m_View.WaitEvent(kWaitMilliseconds);
        switch (event.kind)
        {
        case ConfigDialogEventKind::kPlay:
            WriteChoices();
            return true;
        // The graphics choices are dropped, but rebindings made meanwhile stay, because
        // RebindEntry stores each one at once.
        case ConfigDialogEventKind::kQuit:
            return false;
        case ConfigDialogEventKind::kTabChange:
            m_View.ShowPage(event.index);
            break;
        case ConfigDialogEventKind::kDoubleClick:
            // An event's index is -1 unless the view sets it, so it is checked before it picks a
            // row.
            if (event.index >= 0 && event.index < static_cast<int>(m_Rows.size()))
                RebindEntry(m_View, m_Rows[event.index], event.index, event.column);
            break;
        case ConfigDialogEventKind::kNone:
            break;
        }
    }
}
} // namespace

void SetConfigDialogViewFactory(const ConfigDialogViewFactory& factory)
{
    g_ViewFactory = factory;
}

const ConfigDialogViewFactory& GetConfigDialogViewFactory()
{
    return g_ViewFactory;
}

void SetModifierKeysQuery(ModifierKeysQuery query)
{
    g_ModifierQuery = query;
}

ConfigDialogEnvironment& GetConfigDialogEnvironment()
{
    // Made at the first call, so filling it does not depend on the order in which globals are
    // constructed.
    static ConfigDialogEnvironment environment;
    return environment;
}

EngineString ResolutionEntryText(int width, int height)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%i x %i%s", width, height, height > width ? " (rotated)" : "");
    return EngineString(text);
}

EngineString MonitorEntryText(int index, int count)
{
    // With three displays the entries read "Display 1 (Left)", "Display 2" and "Display 3
    // (Right)"; a single display gets no suffix.
    const char* suffix = count < 2 ? "" : index == 0 ? " (Left)" : index == count - 1 ? " (Right)" : "";
    char text[48];
    std::snprintf(text, sizeof(text), "Display %i%s", index + 1, suffix);
    return EngineString(text);
}

bool ShowConfigurationDialog()
{
    // Stored bindings apply at every windowed start, whether the dialog shows or not: a rebinding
    // made once must not be lost at the next start without a modifier held.
    LoadInputBindingsFromPreferences();
    const PlayerSettings* settings = PlayerSettings::Get();
    // Each reason to skip answers true, so that start-up goes on. ShouldShow comes last, so the
    // modifier keys are only queried when nothing else rules the dialog out.
    if (settings == nullptr || AreDialogsSuppressed() || !GetConfigDialogEnvironment().windowsVisible || !ShouldShow(*settings))
        return true;
    StoreAbsentDefaults(*settings);
    ConfigDialogView* view = g_ViewFactory.make != nullptr ? g_ViewFactory.make() : nullptr;
    if (view == nullptr)
        return true;
    const ScreenManager* screen = ScreenManager::Get();
    // Without a screen manager the resolution list is empty.
    ConfigDialog dialog(*view, *settings, screen != nullptr ? screen->GetResolutions() : dynamic_array<Resolution>());
    dialog.Initialize();
    // The capture needs the input back end; one started for the dialog's window ends with it, so
    // the main window starts its own.
    const bool startedInput = !IsInputInitialized() && view->GetWindow() != nullptr;
    if (startedInput)
        InitInput(view->GetWindow());
    const bool play = dialog.Run();
    // Done before the view is destroyed, because the back end was started on the view's window.
    if (startedInput)
        ShutdownInput();
    // The dialog object still refers to the view, so it must not be used after this call.
    if (g_ViewFactory.destroy != nullptr)
        g_ViewFactory.destroy(view);
    return play;
}
