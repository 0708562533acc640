#pragma once

#include <cstdint>

struct SDL_Window;

// The game window as the screen setup drives it: a style in the player's bit values (caption,
// sizing border, popup), client and outer sizes, placement and the foreground. SDL2 in the player,
// a recorder in tests.

constexpr std::uint32_t kWindowStylePopup = 0x80000000u;
constexpr std::uint32_t kWindowStyleCaption = 0x00C00000u;
constexpr std::uint32_t kWindowStyleSizingBorder = 0x00040000u;
constexpr std::uint32_t kWindowStyleMaximizeBox = 0x00010000u;

class SystemScreenWindow
{
public:
    virtual ~SystemScreenWindow() = default;

    virtual std::uint32_t GetStyle() = 0;
    virtual void SetStyle(std::uint32_t style) = 0;
    virtual bool GetClientSize(int& width, int& height) = 0;
    // Grows a client size to the outer size a window of the style has.
    virtual void AdjustToOuterSize(std::uint32_t style, int& width, int& height) = 0;
    // Neither minimised nor maximised.
    virtual bool IsNormalPlacement() = 0;
    virtual void RestoreNormalPlacement() = 0;
    // Puts the outer rectangle there, above the other windows, shown but not activated.
    virtual void SetOuterRect(int x, int y, int width, int height) = 0;
    virtual void BringToForeground() = 0;
};

// The SDL2 window behind the interface: a popup style or one without caption is borderless, the
// sizing border makes it resizable. The style starts as a captioned window without sizing border.
class SDLScreenWindow final : public SystemScreenWindow
{
public:
    explicit SDLScreenWindow(SDL_Window* window) : m_Window(window) {}
    SDL_Window* Window() const { return m_Window; }
    // Whether a placement shows a hidden window (the default); the player keeps its main window
    // hidden through the start-up switch and shows it itself.
    void SetShowOnPlacement(bool show) { m_ShowOnPlacement = show; }

    std::uint32_t GetStyle() override { return m_Style; }
    void SetStyle(std::uint32_t style) override;
    bool GetClientSize(int& width, int& height) override;
    void AdjustToOuterSize(std::uint32_t style, int& width, int& height) override;
    bool IsNormalPlacement() override;
    void RestoreNormalPlacement() override;
    void SetOuterRect(int x, int y, int width, int height) override;
    void BringToForeground() override;

private:
    static bool IsBordered(std::uint32_t style);
    void BorderSizes(int& top, int& left, int& bottom, int& right);

    SDL_Window* m_Window = nullptr;
    std::uint32_t m_Style = 0x00CA0000u;
    bool m_ShowOnPlacement = true;
};
