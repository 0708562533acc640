#pragma once

#include <string>
#include <vector>

// The fonts installed in the system, as faces a dynamic font may fall back on: a table from
// (family, style) to (file, face index), built once from fontconfig's list of font files.
struct SystemFontLocation
{
    std::string path;
    int faceIndex = 0;
};

// Builds the table on first use; an empty path when the key is absent.
SystemFontLocation FindSystemFont(const std::string& family, int style);
// The families tried last for any character (filled on first call).
const std::vector<std::string>& GetFallbackFontNames();
// The system's font files with a font extension, in ascending order of their paths.
void ListSystemFontFiles(std::vector<std::string>& paths);

struct FontFaceInfo
{
    std::string familyName;
    std::string styleName;
    long styleFlags = 0;
    long faceFlags = 0;
    long faceCount = 0;
};
// Opens face `faceIndex` of the file; false (nothing reported) when it is no readable face. The
// face count is reported for any file FreeType opens, even a face without a family name.
bool ReadFaceInfo(const std::string& path, int faceIndex, FontFaceInfo& info);
bool IsCanonicalStyleName(int style, const std::string& name);
// Whether a path's extension (after the last '.') is one of the font file extensions.
bool HasFontFileExtension(const std::string& path);

// Starts fontconfig for any reader of it (font lists, the built-in font's file, the desktop's
// smoothing); false when it cannot start. ShutdownSystemFonts releases it once.
bool StartFontconfig();
bool IsFontconfigStarted();
// Drops the table and the lists and releases fontconfig (the engine's shut-down).
void ShutdownSystemFonts();
// Tests: the table is built from the files of this one folder (not recursive) instead of
// fontconfig's list; an empty path returns to fontconfig. Drops a table already built.
void SetSystemFontFolderForTests(const std::string& folder);
