/*
 * Shows the configuration dialog in an SDL window and turns what happens there into the events its
 * caller waits for. MakeWindowView builds the view, the caller fills in the controls, and the
 * first WaitEvent shows the window. Close requests take a second path: they arrive in the shell's
 * queue at a small shell window, whose procedure sets a flag that WaitEvent and PumpPrompt check.
 * While the view exists it replaces the shell's event source and close-request window, and its
 * destructor puts the earlier ones back. The prompt is a second window that feeds input straight
 * to the input back end.
 */
#include "Platform/Windows/Main/ConfigurationDialogWindow.h"

#include "Platform/Linux/SystemDialogWindow.h"
#include "Platform/Linux/SystemKeyboardState.h"
#include "Platform/Windows/Input/InputBackend.h"
#include "Platform/Windows/Input/InputEventTranslation.h"
#include "Platform/Windows/Main/ConfigurationDialog.h"
#include "Platform/Windows/Main/ShellMessages.h"

#include <memory>

namespace
{
using Kind = SystemDialogControlKind;

constexpr const char* kCloseClassName = "MorvoConfigurationDialogClose";
// Kept outside the view because the procedure below is a plain function with no pointer to one.
// Once set it stays set until the next Create, so a request that ends the prompt also makes the
// following WaitEvent answer kQuit.
bool g_CloseRequested = false;

// The shell's close requests (SIGTERM, SIGINT, SIGHUP) reach this window while the dialog is open.
std::intptr_t CloseRequestProcedure(ShellWindow*, std::uint32_t message, std::uintptr_t, std::intptr_t)
{
    if (message == kShellClose)
        g_CloseRequested = true;
    // The request is just noted; the shell window itself stays until the view's destructor
    // destroys it.
    return 0;
}

// Dialog 9 with its two pages placed in the tab control's display area (dialog units).
void AddDialogControls(SystemDialogWindow& window)
{
    window.AddControl(kConfigPlay, Kind::kDefaultButton, 193, 228, 50, 14, "Play!");
    window.AddControl(kConfigQuit, Kind::kButton, 252, 228, 50, 14, "Quit");
    window.AddControl(0, Kind::kGroupBox, 7, 3, 295, 108);
    window.AddControl(kConfigBanner, Kind::kPicture, 9, 9, 291, 100);
    window.AddControl(kConfigTabs, Kind::kTabs, 7, 115, 295, 106);
    // The display area is the tab control less its header (12 units) and borders; a smaller page
    // is centred in it.
    const int areaX = 9, areaY = 129, areaWidth = 291, areaHeight = 90;
    // The page is 227 by 56 units, so gx = 9 + (291 - 227) / 2 = 41 and gy = 129 + (90 - 56) / 2 =
    // 146. The rows below are 16 units apart, and each label sits 2 units lower than its drop-down
    // to line up with the text.
    const int gx = areaX + (areaWidth - 227) / 2, gy = areaY + (areaHeight - 56) / 2;
    window.AddControl(0, Kind::kLabel, gx + 7, gy + 9, 64, 10, "Screen resolution", 0);
    window.AddControl(kConfigResolutions, Kind::kDropDown, gx + 73, gy + 7, 84, 12, "", 0);
    window.AddControl(0, Kind::kLabel, gx + 7, gy + 25, 64, 10, "Graphics quality", 0);
    window.AddControl(kConfigQualities, Kind::kDropDown, gx + 73, gy + 23, 84, 12, "", 0);
    window.AddControl(0, Kind::kLabel, gx + 7, gy + 41, 64, 10, "Select monitor", 0);
    window.AddControl(kConfigMonitors, Kind::kDropDown, gx + 73, gy + 39, 84, 12, "", 0);
    window.AddControl(kConfigWindowed, Kind::kCheckBox, gx + 169, gy + 7, 55, 10, "Windowed", 0);
    window.AddControl(kConfigStereo, Kind::kCheckBox, gx + 169, gy + 20, 55, 10, "Stereo 3D", 0);
    // With a page of 283 by 79, ix = 9 + 8 / 2 = 13 and iy = 129 + 11 / 2 = 134, the half unit
    // being dropped. The list then ends at 203 and the hint below it runs from 205 to 213, inside
    // the area's lower edge at 219.
    const int ix = areaX + (areaWidth - 283) / 2, iy = areaY + (areaHeight - 79) / 2;
    window.AddControl(kConfigInputList, Kind::kListView, ix, iy, 281, 69, "", 1);
    window.AddControl(0, Kind::kLabel, ix, iy + 71, 200, 8, "Double-click an entry to change it", 1);
}

class ConfigDialogWindowView final : public ConfigDialogView
{
public:
    bool Create()
    {
        if (!m_Dialog.Create("ScreenSel", 309, 250))
            return false;
        AddDialogControls(m_Dialog);
        RegisterShellWindowClass(kCloseClassName, &CloseRequestProcedure);
        // A request left over from an earlier dialog would otherwise end this one at its first
        // WaitEvent.
        g_CloseRequested = false;
        m_CloseWindow = CreateShellWindow(kCloseClassName, "ScreenSel", nullptr);
        // Read before the call below replaces it, as the destructor needs the old value.
        m_PreviousCloseWindow = GetShellCloseRequestWindow();
        if (m_CloseWindow != nullptr)
            SetShellCloseRequestWindow(m_CloseWindow);
        // The dialog reads the window system's events itself: the shell's own pump (the main
        // window's) would take them from the queue first.
        m_PreviousEventSource = GetShellEventSource();
        SetShellEventSource(ShellEventSource());
        // Set last, once there is shell state to put back. If the dialog window could not be
        // created, the destructor leaves the shell alone.
        m_Created = true;
        return true;
    }
    ~ConfigDialogWindowView() override
    {
        ClosePrompt();
        if (!m_Created)
            return;
        SetShellEventSource(m_PreviousEventSource);
        if (m_CloseWindow != nullptr)
        {
            // Mirrors Create: the close-request window was replaced only if m_CloseWindow exists.
            // The old one goes back before this one is destroyed, so the shell is not left
            // pointing at a destroyed window.
            SetShellCloseRequestWindow(m_PreviousCloseWindow);
            DestroyShellWindow(m_CloseWindow);
        }
    }

    void SetTitle(std::string_view utf8) override { m_Dialog.SetTitle(utf8); }
    // The copy adds the terminating zero that a string_view does not promise.
    void SetBanner(std::string_view path) override { m_Dialog.LoadPicture(kConfigBanner, std::string(path).c_str()); }
    void SetPages(const std::vector<EngineString>& names) override { Control(kConfigTabs).entries = Texts(names); }
    void ShowPage(int page) override
    {
        m_Dialog.SetPage(page);
        Redraw();
    }
    void SetEntries(int control, const std::vector<EngineString>& entries) override
    {
        Control(control).entries = Texts(entries);
    }
    // Stores the value without a redraw, as SetEntries, SetChecked and SetShown do. ShowPage,
    // SetEnabled and SetCell call Redraw themselves.
    void SelectEntry(int control, int index) override { Control(control).selected = index; }
    int GetSelectedEntry(int control) override { return Control(control).selected; }
    void SetChecked(int control, bool checked) override { Control(control).checked = checked; }
    bool IsChecked(int control) override { return Control(control).checked; }
    void SetShown(int control, bool shown) override { Control(control).shown = shown; }
    void SetEnabled(int control, bool enabled) override
    {
        // kConfigDialog stands for the dialog as a whole and not for one of its controls, so it
        // must not go through Control.
        if (control == kConfigDialog)
            m_Dialog.SetEnabled(enabled);
        else
            Control(control).enabled = enabled;
        Redraw();
    }
    void SetColumns(const std::vector<EngineString>& names) override { Control(kConfigInputList).entries = Texts(names); }
    void SetRows(const std::vector<ConfigInputRow>& rows) override
    {
        // Replaces all rows. Each gets exactly three cells, which is what SetCell's column check
        // relies on.
        std::vector<std::vector<std::string>>& target = Control(kConfigInputList).rows;
        target.clear();
        for (const ConfigInputRow& row : rows)
            target.push_back({row[0].c_str(), row[1].c_str(), row[2].c_str()});
    }
    void SetCell(int row, int column, std::string_view text) override
    {
        std::vector<std::vector<std::string>>& rows = Control(kConfigInputList).rows;
        // A row or column outside the list is ignored, for example column 3 or a row index kept
        // from before a shorter SetRows.
        if (row >= 0 && row < static_cast<int>(rows.size()) && column >= 0 && column < 3)
            rows[row][column] = text;
        Redraw();
    }

    SDL_Window* GetWindow() override { return m_Dialog.GetWindow(); }

    ConfigDialogEvent WaitEvent(int timeoutMilliseconds) override
    {
        // Showing is left to the first wait, so the caller can fill in the controls unseen; until
        // then Redraw does nothing.
        if (!m_Shown)
        {
            m_Shown = true;
            m_Dialog.Show();
        }
        if (TakeCloseRequest())
            return {ConfigDialogEventKind::kQuit};
        SDL_Event event;
        // A timeout answers a default event, which lets the caller do other work between waits.
        if (!SDL_WaitEventTimeout(&event, timeoutMilliseconds))
            return {};
        if (event.type == SDL_QUIT)
            return {ConfigDialogEventKind::kQuit};
        const SystemDialogAction action = m_Dialog.HandleEvent(event);
        switch (action.kind)
        {
        case SystemDialogActionKind::kPressed:
            if (action.id == kConfigPlay)
                return {ConfigDialogEventKind::kPlay};
            if (action.id == kConfigQuit)
                return {ConfigDialogEventKind::kQuit};
            return {};
        case SystemDialogActionKind::kTabChange:
            return {ConfigDialogEventKind::kTabChange, action.index};
        case SystemDialogActionKind::kDoubleClick:
            return {ConfigDialogEventKind::kDoubleClick, action.index, action.column};
        default:
            return {};
        }
    }

    bool OpenPrompt(std::string_view utf8) override
    {
        // At most one prompt exists. An empty text therefore closes an open prompt and answers
        // false.
        ClosePrompt();
        if (utf8.empty())
            return false;
        m_Prompt = std::make_unique<SystemDialogWindow>();
        if (!m_Prompt->Create("Input Configuration", 139, 33, m_Dialog.GetWindow()))
        {
            // Without this reset GetPromptWindow and PumpPrompt would treat the failed window as
            // an open prompt.
            m_Prompt.reset();
            return false;
        }
        m_Prompt->AddControl(kConfigPromptText, Kind::kLabel, 7, 7, 125, 19, utf8);
        m_Prompt->Show();
        m_PromptTranslator.Reset();
        return true;
    }
    SDL_Window* GetPromptWindow() override { return m_Prompt != nullptr ? m_Prompt->GetWindow() : nullptr; }

    // True means the prompt goes on; false means it has ended through a close request, a quit, a
    // closed window or because none is open.
    bool PumpPrompt(int timeoutMilliseconds) override
    {
        if (m_Prompt == nullptr || TakeCloseRequest())
            return false;
        SDL_Window* prompt = m_Prompt->GetWindow();
        const Uint32 promptID = SDL_GetWindowID(prompt);
        SDL_Event event;
        bool waited = false;
        for (;;)
        {
            // Waits at most once per call and then polls until the queue is empty. With a timeout
            // of 50 the first pass may block for 50 ms and later passes do not block; with 0 or
            // less no pass does.
            const bool got = waited || timeoutMilliseconds <= 0 ? SDL_PollEvent(&event) != 0
                                                                : SDL_WaitEventTimeout(&event, timeoutMilliseconds) != 0;
            waited = true;
            if (!got)
                return true;
            if (event.type == SDL_QUIT)
                return false;
            if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
                (event.window.windowID == promptID || event.window.windowID == SDL_GetWindowID(m_Dialog.GetWindow())))
                return false;
            m_Dialog.HandleEvent(event); // disabled: it only repaints
            std::vector<InputWindowMessage> messages;
            m_PromptTranslator.Translate(event, messages);
            for (const InputWindowMessage& message : messages)
            {
                bool handled = false;
                // Called directly with the prompt's window instead of posting to the shell's
                // queue. Whether the back end handled the message makes no difference here.
                HandleInputWindowMessage(prompt, message.message, message.wParam, message.lParam, handled);
            }
        }
    }
    void ClosePrompt() override { m_Prompt.reset(); }

    SDL_Surface* Render() { return m_Dialog.Render(); }

private:
    SystemDialogControl& Control(int id)
    {
        // An id the dialog does not have yields the spare control, so callers need no null check.
        // All such ids share it: a value written through one is read back through another.
        SystemDialogControl* control = m_Dialog.Find(id);
        return control != nullptr ? *control : m_Unused;
    }
    void Redraw()
    {
        if (m_Shown)
            m_Dialog.Present();
    }
    static std::vector<std::string> Texts(const std::vector<EngineString>& names)
    {
        std::vector<std::string> texts;
        for (const EngineString& name : names)
            texts.emplace_back(name.c_str());
        return texts;
    }
    // Looks at the shell's queue, where close requests from outside the process arrive.
    static bool TakeCloseRequest()
    {
        ShellMessage message;
        // Dispatching is what runs CloseRequestProcedure, so the flag is read after the queue is
        // empty.
        while (PeekShellMessage(message))
            DispatchShellMessage(message);
        return g_CloseRequested;
    }

    SystemDialogWindow m_Dialog;
    std::unique_ptr<SystemDialogWindow> m_Prompt;
    InputEventTranslator m_PromptTranslator;
    SystemDialogControl m_Unused;
    ShellWindow* m_CloseWindow = nullptr;
    ShellWindow* m_PreviousCloseWindow = nullptr;
    ShellEventSource m_PreviousEventSource;
    bool m_Created = false;
    bool m_Shown = false;
};

ConfigDialogView* MakeWindowView()
{
    auto* view = new ConfigDialogWindowView;
    if (!view->Create())
    {
        // The destructor copes with a view whose Create failed, because m_Created is still false.
        delete view;
        return nullptr;
    }
    return view;
}

void DestroyWindowView(ConfigDialogView* view)
{
    delete view;
}
} // namespace

void InstallConfigurationDialogWindow()
{
    SetConfigDialogViewFactory({&MakeWindowView, &DestroyWindowView});
    SetModifierKeysQuery(&SystemModifierKeysHeld);
}

SDL_Surface* RenderConfigurationDialogView(ConfigDialogView& view)
{
    // The cast is unchecked: the view must come from MakeWindowView, as any other class here is
    // undefined behaviour.
    return static_cast<ConfigDialogWindowView&>(view).Render();
}
