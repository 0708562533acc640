#pragma once

// Text for the player's own dialogs: one sans-serif face (DejaVu Sans, found through fontconfig)
// drawn with FreeType onto 32-bit SDL surfaces. Main thread only.
#include <string_view>

struct SDL_Surface;

class SystemDialogText
{
public:
    SystemDialogText() = default;
    ~SystemDialogText();
    SystemDialogText(const SystemDialogText&) = delete;
    SystemDialogText& operator=(const SystemDialogText&) = delete;

    // False when no face could be loaded; text then draws nothing and measures 0.
    bool Load(int pixelSize);
    int Measure(std::string_view utf8) const;
    int LineHeight() const { return m_LineHeight; }
    // Draws UTF-8 text with its top-left corner at (x, y), clipped to the surface; "\r\n" and "\n"
    // start new lines.
    void Draw(SDL_Surface* surface, int x, int y, std::string_view utf8, unsigned int rgb) const;

private:
    struct Face;
    Face* m_Face = nullptr;
    int m_LineHeight = 0;
};
