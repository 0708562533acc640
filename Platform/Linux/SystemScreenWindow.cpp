/*
 * Applies style bits, sizes and positions to an SDL2 window, converting between the outer
 * rectangle callers give and the client area SDL works with. SetStyle stores the style that
 * SetOuterRect later reads to decide whether a frame has to be subtracted. With a null window the
 * style is still kept, but no SDL function is called.
 */
#include "Platform/Linux/SystemScreenWindow.h"

#include <SDL.h>

bool SDLScreenWindow::IsBordered(std::uint32_t style)
{
    // Popup wins over caption: 0x00CA0000 has caption bits and no popup bit, so it is bordered,
    // while 0x80CA0000 is not.
    return (style & kWindowStylePopup) == 0 && (style & kWindowStyleCaption) != 0;
}

void SDLScreenWindow::SetStyle(std::uint32_t style)
{
    m_Style = style;
    if (m_Window == nullptr)
        return;
    SDL_SetWindowBordered(m_Window, IsBordered(style) ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(m_Window, (style & kWindowStyleSizingBorder) != 0 ? SDL_TRUE : SDL_FALSE);
}

bool SDLScreenWindow::GetClientSize(int& width, int& height)
{
    if (m_Window == nullptr)
        return false;
    SDL_GetWindowSize(m_Window, &width, &height);
    return true;
}

void SDLScreenWindow::BorderSizes(int& top, int& left, int& bottom, int& right)
{
    top = left = bottom = right = 0;
    // Only a mapped, decorated window knows its frame; elsewhere the frame counts as none.
    if (m_Window == nullptr || SDL_GetWindowBordersSize(m_Window, &top, &left, &bottom, &right) != 0)
        top = left = bottom = right = 0;
}

void SDLScreenWindow::AdjustToOuterSize(std::uint32_t style, int& width, int& height)
{
    if (!IsBordered(style))
        return;
    int top, left, bottom, right;
    BorderSizes(top, left, bottom, right);
    width += left + right;
    height += top + bottom;
}

bool SDLScreenWindow::IsNormalPlacement()
{
    return m_Window == nullptr ||
           (SDL_GetWindowFlags(m_Window) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) == 0;
}

void SDLScreenWindow::RestoreNormalPlacement()
{
    if (m_Window != nullptr)
        SDL_RestoreWindow(m_Window);
}

void SDLScreenWindow::SetOuterRect(int x, int y, int width, int height)
{
    if (m_Window == nullptr)
        return;
    int top = 0, left = 0, bottom = 0, right = 0;
    if (IsBordered(m_Style))
        BorderSizes(top, left, bottom, right);
    // An outer 816 by 639 with a frame of 8 left, 8 right, 31 top and 8 bottom leaves 800 by 600.
    const int clientWidth = width - left - right;
    const int clientHeight = height - top - bottom;
    if (clientWidth > 0 && clientHeight > 0)
        SDL_SetWindowSize(m_Window, clientWidth, clientHeight);
    // SDL positions the client area, so the outer corner moves inwards by the frame.
    SDL_SetWindowPosition(m_Window, x + left, y + top);
    if (m_ShowOnPlacement)
        SDL_ShowWindow(m_Window);
}

void SDLScreenWindow::BringToForeground()
{
    if (m_Window != nullptr)
        SDL_RaiseWindow(m_Window);
}
