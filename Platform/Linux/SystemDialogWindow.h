#pragma once

// The player's own dialog windows: an SDL2 window drawn in software with the classic controls
// (buttons, check boxes, drop-down lists, group boxes, labels, a picture, tabs with pages and a
// report list), laid out in dialog units with fixed base units. Enter presses the default button,
// Escape and the close button the cancel button (id 2). It runs under any SDL video driver,
// offscreen included. Main thread only.
#include "Platform/Linux/SystemDialogText.h"

#include <SDL.h>

#include <string>
#include <string_view>
#include <vector>

enum class SystemDialogControlKind
{
    kButton,
    kDefaultButton,
    kCheckBox,
    kDropDown,
    kGroupBox,
    kLabel,
    kPicture,
    kTabs,
    kListView,
};

struct SystemDialogControl
{
    int id = 0;
    SystemDialogControlKind kind = SystemDialogControlKind::kLabel;
    SDL_Rect rect{}; // in pixels, inside the window
    std::string text;
    // The tab page the control sits on; -1: always there.
    int page = -1;
    bool shown = true;
    bool enabled = true;
    bool checked = false;
    std::vector<std::string> entries; // drop-down entries, tab names or column titles
    int selected = -1;                // drop-down entry, tab or list row
    std::vector<std::vector<std::string>> rows;
    SDL_Surface* picture = nullptr;
};

enum class SystemDialogActionKind
{
    kNone,
    kPressed,     // id: the button (2 also for Escape and the close button)
    kTabChange,   // id: the tab control, index: the page
    kDoubleClick, // id: the list, index: the row, column: its column
};

struct SystemDialogAction
{
    SystemDialogActionKind kind = SystemDialogActionKind::kNone;
    int id = 0;
    int index = -1;
    int column = 0;
};

class SystemDialogWindow
{
public:
    SystemDialogWindow() = default;
    ~SystemDialogWindow();
    SystemDialogWindow(const SystemDialogWindow&) = delete;
    SystemDialogWindow& operator=(const SystemDialogWindow&) = delete;

    // Pixels of one horizontal and one vertical dialog unit's quarter and eighth.
    static int UnitsToPixelsX(int units) { return units * 6 / 4; }
    static int UnitsToPixelsY(int units) { return units * 13 / 8; }

    // A hidden window of the size in dialog units, centred on the desktop (or over the owner).
    bool Create(std::string_view title, int widthUnits, int heightUnits, SDL_Window* owner = nullptr);
    void Show();
    SDL_Window* GetWindow() const { return m_Window; }
    void SetTitle(std::string_view utf8);

    // Adds a control at a rectangle in dialog units and answers it (valid until the next add).
    SystemDialogControl& AddControl(int id, SystemDialogControlKind kind, int x, int y, int width, int height,
                                    std::string_view text = std::string_view(), int page = -1);
    SystemDialogControl* Find(int id);
    // Loads a bitmap file into the picture and shrinks the picture to it, centred where it was; a
    // missing or damaged file leaves it empty.
    void LoadPicture(int id, const char* path);

    void SetEnabled(bool enabled) { m_Enabled = enabled; }
    void SetPage(int page) { m_Page = page; }
    int GetPage() const { return m_Page; }

    // Handles one event of this window (others are ignored) and answers what the user did.
    SystemDialogAction HandleEvent(const SDL_Event& event);
    // Draws the dialog into its image and onto the window.
    void Present();
    // The dialog drawn in 32-bit ARGB, for tests.
    SDL_Surface* Render();

private:
    bool IsVisible(const SystemDialogControl& control) const;
    SystemDialogAction Click(int x, int y, int clicks);
    SystemDialogAction ClickControl(SystemDialogControl& control, int x, int y, int clicks);
    SystemDialogAction PressButton(int id);
    void DrawControl(const SystemDialogControl& control);
    void DrawOpenList(const SystemDialogControl& control);
    void DrawListView(const SystemDialogControl& control);
    SDL_Rect OpenListRect(const SystemDialogControl& control) const;

    SDL_Window* m_Window = nullptr;
    SDL_Surface* m_Image = nullptr;
    SystemDialogText m_Text;
    std::vector<SystemDialogControl> m_Controls;
    int m_OpenDropDown = 0; // id of the drop-down whose list is open, 0 for none
    int m_Page = 0;
    bool m_Enabled = true;
};
