#pragma once

#include <cstdint>
#include <string>

struct FT_LibraryRec_;

// The process-wide font engine over FreeType: the class init and cleanup callbacks of Font.
void InitializeFontEngine();
void ShutdownFontEngine();
// Null when the engine is not started or FreeType failed to start.
FT_LibraryRec_* GetFontEngineLibrary();
// Tells the fonts' resolved face lists that a face was opened or closed, or that a font's names or
// fallbacks changed: every list is built again on its next use.
void NoteFontFacesChanged();

// The FreeType load flags of a font rendering mode (0-3); other modes log and render unhinted.
int FontLoadFlagsForRenderingMode(int mode);

// The desktop's smoothing setting as the text "2" (on) or "0" (off): fontconfig's default
// antialiasing, read once per process unless a test set it.
const std::string& GetDesktopFontSmoothing();
// Tests: replaces the setting ("" reads fontconfig again on next use).
void SetDesktopFontSmoothingForTests(const std::string& value);

// The largest glyph size in pixels a request may ask for; larger sizes draw nothing.
constexpr int kMaxGlyphPixelSize = 4096;
// The largest side of any glyph texture; no glyph bitmap beyond it is drawn.
constexpr std::uint32_t kMaxGlyphTextureSide = 4096;
// The largest side of a dynamic font's glyph texture: the device's maximum texture size, at most
// kMaxGlyphTextureSide.
std::uint32_t GlyphTextureLimit();
