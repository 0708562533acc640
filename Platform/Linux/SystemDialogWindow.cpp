/*
 * Keeps a dialog as a flat list of controls, paints them into an off-screen image and turns SDL
 * events into actions for the caller. Create has to come before Show, as it makes the hidden
 * window, the image and the font. A mouse press goes from HandleEvent through Click to
 * ClickControl, which changes the control's state; then Present has Render repaint everything and
 * copies the image to the window. The order of adding matters: controls are painted in that order
 * and hit-tested in reverse.
 */
#include "Platform/Linux/SystemDialogWindow.h"

#include <algorithm>
#include <string>

namespace
{
constexpr unsigned int kFace = 0xF0F0F0, kField = 0xFFFFFF, kInk = 0x000000, kGrey = 0x808080, kHighlight = 0x3399FF;
constexpr int kTextPixels = 11;
// Drawing and hit-testing share these sizes, so the row or tab under the mouse is the one the user
// sees.
constexpr int kRowHeight = 16;
constexpr int kTabHeight = 20;
constexpr int kCheckSize = 11;

// Colours are 0xRRGGBB and are mapped to the surface's own format. SDL clips the fill, so a
// rectangle may stick out of the image, as a long open list can.
void Fill(SDL_Surface* surface, const SDL_Rect& rect, unsigned int rgb)
{
    SDL_FillRect(surface, &rect, SDL_MapRGB(surface->format, (rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
}

// The dialog is drawn by the processor, so its window takes the window system's own framebuffer,
// made while the window is still hidden. A renderer-backed framebuffer made at the first draw
// would replace the shown window with a new one, and a close request sent to the first window in
// between would be lost: the dialog would then wait forever.
bool PrepareSoftwareFramebuffer(SDL_Window* window)
{
    const char* previous = SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
    // Copied because setting the hint may free the string SDL_GetHint answered.
    const std::string kept = previous != nullptr ? previous : "";
    // Above the environment too: a setting meant for the game's window does not reach the dialog.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_OVERRIDE);
    // This call is what creates the framebuffer, so it has to stand between setting the hint and
    // putting it back.
    const bool made = SDL_GetWindowSurface(window) != nullptr;
    if (previous != nullptr)
        SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, kept.c_str(), SDL_HINT_OVERRIDE);
    else
        SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
    return made;
}

// The border lies inside the rectangle: at width 10 and thickness 2 the right strip starts at x +
// 8.
void Frame(SDL_Surface* surface, const SDL_Rect& rect, unsigned int rgb, int thickness = 1)
{
    Fill(surface, {rect.x, rect.y, rect.w, thickness}, rgb);
    Fill(surface, {rect.x, rect.y + rect.h - thickness, rect.w, thickness}, rgb);
    Fill(surface, {rect.x, rect.y, thickness, rect.h}, rgb);
    Fill(surface, {rect.x + rect.w - thickness, rect.y, thickness, rect.h}, rgb);
}

// The right and bottom edges are outside, so controls that touch never share a pixel: x = 10 with
// width 5 covers 10 to 14.
bool Inside(const SDL_Rect& rect, int x, int y)
{
    return x >= rect.x && y >= rect.y && x < rect.x + rect.w && y < rect.y + rect.h;
}

// The list has three equal columns: a width of 320 gives 100 each. The minimum of 1 keeps the
// division in ClickControl from dividing by zero.
int ColumnWidth(const SystemDialogControl& list)
{
    return std::max(1, (list.rect.w - 20) / 3);
}
} // namespace

// Controls have no destructor of their own, so their pictures are freed here. The surface from
// SDL_GetWindowSurface is not freed: it belongs to SDL and goes with the window.
SystemDialogWindow::~SystemDialogWindow()
{
    for (SystemDialogControl& control : m_Controls)
        if (control.picture != nullptr)
            SDL_FreeSurface(control.picture);
    if (m_Image != nullptr)
        SDL_FreeSurface(m_Image);
    if (m_Window != nullptr)
        SDL_DestroyWindow(m_Window);
}

bool SystemDialogWindow::Create(std::string_view title, int widthUnits, int heightUnits, SDL_Window* owner)
{
    const int width = UnitsToPixelsX(widthUnits), height = UnitsToPixelsY(heightUnits);
    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
    if (owner != nullptr)
    {
        int ownerX = 0, ownerY = 0, ownerWidth = 0, ownerHeight = 0;
        SDL_GetWindowPosition(owner, &ownerX, &ownerY);
        SDL_GetWindowSize(owner, &ownerWidth, &ownerHeight);
        // Half the difference in size goes on each side: an owner at 100 and 800 wide puts a 300
        // wide dialog at 350.
        x = ownerX + (ownerWidth - width) / 2;
        y = ownerY + (ownerHeight - height) / 2;
    }
    const std::string text(title);
    m_Window = SDL_CreateWindow(text.c_str(), x, y, width, height,
                                SDL_WINDOW_HIDDEN | (owner != nullptr ? SDL_WINDOW_UTILITY : 0));
    if (m_Window == nullptr)
        return false;
    PrepareSoftwareFramebuffer(m_Window);
    m_Image = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    // A missing font does not fail Create: the dialog then shows its controls without text and
    // still answers clicks and keys.
    m_Text.Load(kTextPixels);
    return m_Image != nullptr;
}

void SystemDialogWindow::Show()
{
    SDL_ShowWindow(m_Window);
    SDL_RaiseWindow(m_Window);
    Present();
}

void SystemDialogWindow::SetTitle(std::string_view utf8)
{
    const std::string text(utf8);
    SDL_SetWindowTitle(m_Window, text.c_str());
}

// Position and size are rounded down separately: a height of 14 units becomes 22 pixels (182 / 8).
// The control is stored in a vector, which may move its elements when it grows; keep the id, not
// the reference.
SystemDialogControl& SystemDialogWindow::AddControl(int id, SystemDialogControlKind kind, int x, int y, int width,
                                                    int height, std::string_view text, int page)
{
    SystemDialogControl control;
    control.id = id;
    control.kind = kind;
    control.rect = {UnitsToPixelsX(x), UnitsToPixelsY(y), UnitsToPixelsX(width), UnitsToPixelsY(height)};
    control.text = text;
    control.page = page;
    m_Controls.push_back(control);
    return m_Controls.back();
}

// Answers the first control added with this id, so a later duplicate cannot be reached through it.
SystemDialogControl* SystemDialogWindow::Find(int id)
{
    for (SystemDialogControl& control : m_Controls)
        if (control.id == id)
            return &control;
    return nullptr;
}

void SystemDialogWindow::LoadPicture(int id, const char* path)
{
    SystemDialogControl* control = Find(id);
    if (control == nullptr)
        return;
    // The old picture is dropped before loading, and the pointer cleared, so a failed load leaves
    // no dangling surface. SDL_FreeSurface accepts null.
    SDL_FreeSurface(control->picture);
    control->picture = nullptr;
    SDL_Surface* loaded = SDL_LoadBMP(path);
    if (loaded == nullptr)
        return;
    control->picture = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    if (control->picture == nullptr)
        return;
    // The rectangle only shrinks: a 60 pixel bitmap in a 100 pixel space moves 20 pixels to the
    // right.
    const int width = std::min(control->rect.w, control->picture->w);
    const int height = std::min(control->rect.h, control->picture->h);
    control->rect = {control->rect.x + (control->rect.w - width) / 2, control->rect.y + (control->rect.h - height) / 2,
                     width, height};
}

// Painting, hit-testing and the Enter key all ask this, so a control on another tab page can be
// neither seen nor used.
bool SystemDialogWindow::IsVisible(const SystemDialogControl& control) const
{
    return control.shown && (control.page < 0 || control.page == m_Page);
}

// Closes any open list and reports the button. The window itself stays; closing it is left to the
// caller.
SystemDialogAction SystemDialogWindow::PressButton(int id)
{
    m_OpenDropDown = 0;
    return {SystemDialogActionKind::kPressed, id};
}

SystemDialogAction SystemDialogWindow::HandleEvent(const SDL_Event& event)
{
    const Uint32 windowID = m_Window != nullptr ? SDL_GetWindowID(m_Window) : 0;
    SystemDialogAction action;
    switch (event.type)
    {
    case SDL_WINDOWEVENT:
        if (event.window.windowID != windowID)
            break;
        // While the dialog is disabled a close request is swallowed. Otherwise it answers id 2,
        // whether or not a control has that id.
        if (event.window.event == SDL_WINDOWEVENT_CLOSE)
            return m_Enabled ? PressButton(2) : action;
        // Repaints even when the dialog is disabled, because the window's content still has to be
        // restored.
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED)
            Present();
        break;
    case SDL_KEYDOWN:
        if (event.key.windowID != windowID || !m_Enabled)
            break;
        // The first default button that is visible and enabled wins; without one the key does
        // nothing.
        if (event.key.keysym.sym == SDLK_RETURN || event.key.keysym.sym == SDLK_KP_ENTER)
        {
            for (const SystemDialogControl& control : m_Controls)
                if (control.kind == SystemDialogControlKind::kDefaultButton && IsVisible(control) && control.enabled)
                    return PressButton(control.id);
        }
        if (event.key.keysym.sym == SDLK_ESCAPE)
        {
            // With a list open, Escape only closes the list; the next Escape cancels the dialog.
            if (m_OpenDropDown != 0)
            {
                m_OpenDropDown = 0;
                Present();
                break;
            }
            return PressButton(2);
        }
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (event.button.windowID != windowID || !m_Enabled || event.button.button != SDL_BUTTON_LEFT)
            break;
        // The click may have changed a check mark, a selection, the page or the open list, so the
        // dialog is repainted whatever the action is.
        action = Click(event.button.x, event.button.y, event.button.clicks);
        Present();
        break;
    default:
        break;
    }
    return action;
}

// The list hangs directly below the control, one row per entry plus a one-pixel border at top and
// bottom: three entries give 50 pixels. Click and DrawOpenList both use it.
SDL_Rect SystemDialogWindow::OpenListRect(const SystemDialogControl& control) const
{
    return {control.rect.x, control.rect.y + control.rect.h, control.rect.w,
            kRowHeight * static_cast<int>(control.entries.size()) + 2};
}

// An open list is tested first because it covers the controls below it. Then the topmost visible
// control under the point takes the click; if it is disabled, the click is dropped and does not
// pass to a control beneath.
SystemDialogAction SystemDialogWindow::Click(int x, int y, int clicks)
{
    if (SystemDialogControl* open = m_OpenDropDown != 0 ? Find(m_OpenDropDown) : nullptr)
    {
        // Any click closes the list. One outside it goes on to the control it hits.
        m_OpenDropDown = 0;
        const SDL_Rect list = OpenListRect(*open);
        if (Inside(list, x, y))
        {
            // The 1 skips the top border: 17 pixels down is row 1. On the bottom border of a
            // three-entry list the result is 3, which the range check refuses. A choice is
            // reported by no action; the caller reads it from selected.
            const int row = (y - list.y - 1) / kRowHeight;
            if (row >= 0 && row < static_cast<int>(open->entries.size()))
                open->selected = row;
            return {};
        }
    }
    // Later controls lie on top (pages over the tab control).
    for (auto it = m_Controls.rbegin(); it != m_Controls.rend(); ++it)
        if (IsVisible(*it) && Inside(it->rect, x, y))
            return it->enabled ? ClickControl(*it, x, y, clicks) : SystemDialogAction();
    return {};
}

SystemDialogAction SystemDialogWindow::ClickControl(SystemDialogControl& control, int x, int y, int clicks)
{
    switch (control.kind)
    {
    case SystemDialogControlKind::kButton:
    case SystemDialogControlKind::kDefaultButton:
        return PressButton(control.id);
    case SystemDialogControlKind::kCheckBox:
        control.checked = !control.checked;
        return {};
    case SystemDialogControlKind::kDropDown:
        // A drop-down without entries does not open.
        m_OpenDropDown = control.entries.empty() ? 0 : control.id;
        return {};
    case SystemDialogControlKind::kTabs:
    {
        // Only the strip at the top holds tabs; below it is the page area.
        if (y >= control.rect.y + kTabHeight)
            return {};
        int left = control.rect.x;
        for (int page = 0; page < static_cast<int>(control.entries.size()); ++page)
        {
            // Has to be the same width as in DrawControl, or clicks would miss the painted tabs.
            // Texts 40 and 30 pixels wide give tabs at 0 to 55 and 56 to 101.
            const int width = m_Text.Measure(control.entries[page]) + 16;
            if (x >= left && x < left + width && page != m_Page)
            {
                // The page is switched before the action is answered, so the repaint in
                // HandleEvent already shows it. Clicking the current tab reports nothing.
                m_Page = page;
                return {SystemDialogActionKind::kTabChange, control.id, page};
            }
            left += width;
        }
        return {};
    }
    case SystemDialogControlKind::kListView:
    {
        // The first row height is the header. Division rounds towards zero, so a header click at
        // offset 5 also gives row 0 (-11 / 16); the test on y is what rejects it.
        const int row = (y - control.rect.y - kRowHeight) / kRowHeight;
        if (y < control.rect.y + kRowHeight || row >= static_cast<int>(control.rows.size()))
            return {};
        control.selected = row;
        // The pixels left over at the right count as the last column: in a 320 pixel list, offset
        // 310 gives 3, cut to 2.
        const int column = std::min(2, (x - control.rect.x) / ColumnWidth(control));
        // The row is already selected here; a single click only selects. Further quick clicks
        // count above 2 and report again.
        if (clicks >= 2)
            return {SystemDialogActionKind::kDoubleClick, control.id, row, column};
        return {};
    }
    // Group boxes, labels and pictures end up here and still use up the click, so a group box has
    // to be added before the controls inside it.
    default:
        return {};
    }
}

void SystemDialogWindow::DrawListView(const SystemDialogControl& control)
{
    const SDL_Rect& r = control.rect;
    Fill(m_Image, r, kField);
    Frame(m_Image, r, kGrey);
    const int columnWidth = ColumnWidth(control);
    Fill(m_Image, {r.x + 1, r.y + 1, r.w - 2, kRowHeight - 1}, kFace);
    for (int column = 0; column < static_cast<int>(control.entries.size()); ++column)
        m_Text.Draw(m_Image, r.x + 4 + column * columnWidth, r.y + 2, control.entries[column], kInk);
    for (int row = 0; row < static_cast<int>(control.rows.size()); ++row)
    {
        const int top = r.y + kRowHeight * (row + 1);
        // Rows that do not fit completely are not painted, and there is no scrolling: a list 100
        // pixels high shows the header and five rows.
        if (top + kRowHeight > r.y + r.h)
            break;
        const bool selected = row == control.selected;
        if (selected)
            Fill(m_Image, {r.x + 1, top, r.w - 2, kRowHeight}, kHighlight);
        // A row may have fewer cells than there are columns; cells past the third are ignored, in
        // line with ColumnWidth.
        for (int column = 0; column < static_cast<int>(control.rows[row].size()) && column < 3; ++column)
            m_Text.Draw(m_Image, r.x + 4 + column * columnWidth, top + 2, control.rows[row][column],
                        selected ? kField : kInk);
    }
}

void SystemDialogWindow::DrawControl(const SystemDialogControl& control)
{
    const SDL_Rect& r = control.rect;
    // Disabling the whole dialog greys the ink of every control without touching their own enabled
    // flags.
    const unsigned int ink = control.enabled && m_Enabled ? kInk : kGrey;
    const int textTop = r.y + (r.h - m_Text.LineHeight()) / 2;
    switch (control.kind)
    {
    case SystemDialogControlKind::kButton:
    case SystemDialogControlKind::kDefaultButton:
        Fill(m_Image, r, 0xE1E1E1);
        Frame(m_Image, r, control.kind == SystemDialogControlKind::kDefaultButton ? kHighlight : kGrey,
              control.kind == SystemDialogControlKind::kDefaultButton ? 2 : 1);
        m_Text.Draw(m_Image, r.x + (r.w - m_Text.Measure(control.text)) / 2, textTop, control.text, ink);
        break;
    case SystemDialogControlKind::kCheckBox:
    {
        const SDL_Rect box{r.x, r.y + (r.h - kCheckSize) / 2, kCheckSize, kCheckSize};
        Fill(m_Image, box, kField);
        Frame(m_Image, box, kGrey);
        // Leaves 3 pixels on each side, so the mark is 5 by 5 in the 11 pixel box.
        if (control.checked)
            Fill(m_Image, {box.x + 3, box.y + 3, box.w - 6, box.h - 6}, ink);
        m_Text.Draw(m_Image, r.x + kCheckSize + 5, textTop, control.text, ink);
        break;
    }
    case SystemDialogControlKind::kDropDown:
    {
        // The field is at most 20 pixels high, even when the control's rectangle is taller.
        const SDL_Rect field{r.x, r.y, r.w, std::min(r.h, kRowHeight + 4)};
        Fill(m_Image, field, control.enabled ? kField : kFace);
        Frame(m_Image, field, kGrey);
        // The selection starts at -1 and is set apart from the entries, so an index out of range
        // just leaves the field empty.
        if (control.selected >= 0 && control.selected < static_cast<int>(control.entries.size()))
            m_Text.Draw(m_Image, r.x + 3, r.y + 3, control.entries[control.selected], ink);
        // The arrow: a small downward triangle at the right.
        for (int i = 0; i < 4; ++i)
            Fill(m_Image, {r.x + r.w - 13 + i, field.y + field.h / 2 - 2 + i, 8 - 2 * i, 1}, ink);
        break;
    }
    case SystemDialogControlKind::kGroupBox:
        Frame(m_Image, r, kGrey);
        break;
    case SystemDialogControlKind::kLabel:
        m_Text.Draw(m_Image, r.x, r.y, control.text, ink);
        break;
    case SystemDialogControlKind::kPicture:
        if (control.picture != nullptr)
        {
            // SDL_BlitSurface writes the clipped rectangle back, so it gets a copy and the control
            // keeps its own.
            SDL_Rect target = r;
            SDL_BlitSurface(control.picture, nullptr, m_Image, &target);
        }
        break;
    case SystemDialogControlKind::kTabs:
    {
        // The page frame starts on the last pixel row of the tabs, so their borders overlap
        // instead of doubling.
        Frame(m_Image, {r.x, r.y + kTabHeight - 1, r.w, r.h - kTabHeight + 1}, kGrey);
        int left = r.x;
        for (int page = 0; page < static_cast<int>(control.entries.size()); ++page)
        {
            const int width = m_Text.Measure(control.entries[page]) + 16;
            // The current tab starts 2 pixels higher than the others, and all end at the same
            // bottom edge.
            const SDL_Rect tab{left, r.y + (page == m_Page ? 0 : 2), width, kTabHeight - (page == m_Page ? 0 : 2)};
            Fill(m_Image, tab, page == m_Page ? kField : kFace);
            Frame(m_Image, tab, kGrey);
            m_Text.Draw(m_Image, left + 8, tab.y + 3, control.entries[page], ink);
            left += width;
        }
        break;
    }
    case SystemDialogControlKind::kListView:
        DrawListView(control);
        break;
    }
}

void SystemDialogWindow::DrawOpenList(const SystemDialogControl& control)
{
    const SDL_Rect list = OpenListRect(control);
    Fill(m_Image, list, kField);
    Frame(m_Image, list, kInk);
    for (int row = 0; row < static_cast<int>(control.entries.size()); ++row)
    {
        // The 1 is the border that Click subtracts again when it looks for the row.
        const int top = list.y + 1 + row * kRowHeight;
        const bool selected = row == control.selected;
        if (selected)
            Fill(m_Image, {list.x + 1, top, list.w - 2, kRowHeight}, kHighlight);
        m_Text.Draw(m_Image, list.x + 3, top + 2, control.entries[row], selected ? kField : kInk);
    }
}

// Repaints everything on each call. The open list comes last, as it has to cover controls added
// after its drop-down. The image stays owned by the window object and is overwritten by the next
// call.
SDL_Surface* SystemDialogWindow::Render()
{
    if (m_Image == nullptr)
        return nullptr;
    Fill(m_Image, {0, 0, m_Image->w, m_Image->h}, kFace);
    for (const SystemDialogControl& control : m_Controls)
        if (IsVisible(control))
            DrawControl(control);
    if (const SystemDialogControl* open = m_OpenDropDown != 0 ? Find(m_OpenDropDown) : nullptr)
        DrawOpenList(*open);
    return m_Image;
}

void SystemDialogWindow::Present()
{
    SDL_Surface* image = Render();
    // Asked for at each call and not kept, because SDL invalidates the window surface when the
    // window is resized.
    SDL_Surface* target = m_Window != nullptr ? SDL_GetWindowSurface(m_Window) : nullptr;
    if (image == nullptr || target == nullptr)
        return;
    SDL_BlitSurface(image, nullptr, target, nullptr);
    SDL_UpdateWindowSurface(m_Window);
}
