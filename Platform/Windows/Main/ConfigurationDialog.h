#pragma once

// The start-up configuration dialog: before the first level the user picks the resolution, window
// mode, quality level, monitor and stereo output and rebinds the input axes; the answers become
// preferences that the start-up applies. The logic here drives a view by control ids; the view is
// a window of the platform (or a test's fake) made by a factory the player installs.
#include "Runtime/Foundation/Strings/EngineString.h"

#include <array>
#include <string_view>
#include <vector>

struct SDL_Window;

// The dialog's controls: the buttons and the picture of the dialog itself, the tab control, the
// lists and boxes of the "Graphics" page, the list of the "Input" page and the capture prompt's text.
enum ConfigDialogControl
{
    kConfigDialog = 9,
    kConfigPlay = 1,
    kConfigQuit = 2,
    kConfigBanner = 1001,
    kConfigWindowed = 1009,
    kConfigResolutions = 1010,
    kConfigQualities = 1011,
    kConfigStereo = 1012,
    kConfigMonitors = 1013,
    kConfigTabs = 1016,
    kConfigInputList = 1017,
    kConfigPromptText = 1018,
};

enum class ConfigDialogEventKind
{
    kNone,      // nothing happened before the wait ended
    kPlay,      // "Play!" or Enter
    kQuit,      // "Quit", Escape, the close button, a close request of the shell
    kTabChange, // index: the page now selected
    kDoubleClick, // index: the input list's row, column: its column
};

struct ConfigDialogEvent
{
    ConfigDialogEventKind kind = ConfigDialogEventKind::kNone;
    int index = -1;
    int column = 0;
};

typedef std::array<EngineString, 3> ConfigInputRow;

class ConfigDialogView
{
public:
    virtual ~ConfigDialogView() = default;

    virtual void SetTitle(std::string_view utf8) = 0;
    // Loads the banner bitmap; a missing or damaged file leaves the picture empty.
    virtual void SetBanner(std::string_view path) = 0;
    virtual void SetPages(const std::vector<EngineString>& names) = 0;
    virtual void ShowPage(int page) = 0;
    virtual void SetEntries(int control, const std::vector<EngineString>& entries) = 0;
    // -1 selects nothing.
    virtual void SelectEntry(int control, int index) = 0;
    virtual int GetSelectedEntry(int control) = 0;
    virtual void SetChecked(int control, bool checked) = 0;
    virtual bool IsChecked(int control) = 0;
    virtual void SetShown(int control, bool shown) = 0;
    virtual void SetEnabled(int control, bool enabled) = 0;
    virtual void SetColumns(const std::vector<EngineString>& names) = 0;
    virtual void SetRows(const std::vector<ConfigInputRow>& rows) = 0;
    virtual void SetCell(int row, int column, std::string_view text) = 0;

    // The window the input back end reads while the dialog is open (null when there is none).
    virtual SDL_Window* GetWindow() = 0;
    // Shows the dialog (first call) and waits up to timeoutMilliseconds for the user.
    virtual ConfigDialogEvent WaitEvent(int timeoutMilliseconds) = 0;

    // The capture prompt: a small window owned by the dialog, showing the text.
    virtual bool OpenPrompt(std::string_view utf8) = 0;
    virtual SDL_Window* GetPromptWindow() = 0;
    // Hands the prompt's pending input to the input back end and waits up to timeoutMilliseconds
    // for more; false when the prompt was closed or the shell asked the player to close.
    virtual bool PumpPrompt(int timeoutMilliseconds) = 0;
    virtual void ClosePrompt() = 0;
};

// Makes the platform's view (null when no window can be shown) and destroys it when the dialog ends.
struct ConfigDialogViewFactory
{
    ConfigDialogView* (*make)() = nullptr;
    void (*destroy)(ConfigDialogView* view) = nullptr;
};
void SetConfigDialogViewFactory(const ConfigDialogViewFactory& factory);
const ConfigDialogViewFactory& GetConfigDialogViewFactory();

// Answers whether Shift, Ctrl or Alt is held at this moment (before any window has the focus).
typedef bool (*ModifierKeysQuery)();
void SetModifierKeysQuery(ModifierKeysQuery query);

// What the dialog reads of the device and the desktop, filled by the player.
struct ConfigDialogEnvironment
{
    // Somebody can see a window: false skips the dialog (no display, headless video drivers).
    bool windowsVisible = false;
    bool hasStereo = false;
    bool hasDirect3D9Device = false;
    EngineString dataFolder;
};
ConfigDialogEnvironment& GetConfigDialogEnvironment();

// Decides whether to show the dialog, shows it modally and answers false only when the user chose
// "Quit". Skipped (true) with -no-dialogs, when nobody can see a window, and by the project's setting.
bool ShowConfigurationDialog();

// Applies the stored input bindings to the input manager's axes; names of unknown keys and
// numbers that are not decimal numbers in range are ignored.
void LoadInputBindingsFromPreferences();

// The dialog's texts, exposed for the platform's view and the tests.
EngineString ResolutionEntryText(int width, int height);
EngineString MonitorEntryText(int index, int count);
EngineString InputKeyText(int keyCode);
