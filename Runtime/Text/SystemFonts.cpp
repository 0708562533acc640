/*
 * Finds the font file and face index for a family name and style. The first lookup lists the font
 * files, from fontconfig or from a test folder, opens their faces with FreeType and keeps one
 * location per family and style in a table; later lookups read that table alone. Fonts installed
 * afterwards therefore stay unknown until a shutdown or a change of the test folder drops it.
 * Table, fallback names and fontconfig's started flag share one global state, which
 * ShutdownSystemFonts resets apart from the test folder.
 */
#include "Runtime/Text/SystemFonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include "Runtime/Text/FontEngine.h"

namespace
{
using FontKey = std::pair<std::string, int>;

struct SystemFontState
{
    // Null means not built yet; a table without entries counts as built and is not scanned for
    // again.
    std::unique_ptr<std::map<FontKey, SystemFontLocation>> table;
    std::vector<std::string> fallbackNames;
    std::string testFolder;
    bool fontconfigStarted = false;
};
SystemFontState gSystemFonts;

constexpr long kMaxFacesPerFile = 256;
// Indexed by the style bits, 1 for bold and 2 for italic, so "Bold Italic" has to stand at 3.
const char* const kCanonicalStyleNames[] = {"Regular", "Bold", "Italic", "Bold Italic"};

// Looks at the folder itself, not at its subfolders. Errors go to the error code instead of being
// thrown, so an unreadable folder adds nothing.
void ListFolder(const std::string& folder, std::vector<std::string>& paths)
{
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        if (HasFontFileExtension(name))
            paths.push_back(it->path().string());
    }
}

void ListFontconfigFiles(std::vector<std::string>& paths)
{
    if (!StartFontconfig())
        return;
    // A pattern without properties matches every font, and the object set limits the answer to
    // file paths.
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* set = pattern != nullptr && objects != nullptr ? FcFontList(nullptr, pattern, objects) : nullptr;
    if (set != nullptr)
    {
        for (int i = 0; i < set->nfont; ++i)
        {
            FcChar8* file = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch && file != nullptr)
            {
                // The string belongs to the font set, so it is copied before the set is destroyed.
                const std::string path(reinterpret_cast<const char*>(file));
                if (HasFontFileExtension(path))
                    paths.push_back(path);
            }
        }
        FcFontSetDestroy(set);
    }
    if (objects != nullptr)
        FcObjectSetDestroy(objects);
    if (pattern != nullptr)
        FcPatternDestroy(pattern);
}

void BuildSystemFontTable()
{
    gSystemFonts.table = std::make_unique<std::map<FontKey, SystemFontLocation>>();
    std::vector<std::string> files;
    ListSystemFontFiles(files);
    for (const std::string& file : files)
    {
        // The real count is known only after a face has been read: a collection of 4 starts with
        // 1, and reading face 0 raises the limit to 4. A face that cannot be opened leaves the
        // count alone, so the next ones are still tried.
        long faceCount = 1;
        for (long j = 0; j < faceCount; ++j)
        {
            FontFaceInfo info;
            info.faceCount = faceCount;
            const bool ok = ReadFaceInfo(file, int(j), info);
            // A damaged collection may claim any count; no real one holds more faces.
            if (info.faceCount > 0)
                faceCount = std::min(info.faceCount, kMaxFacesPerFile);
            if (!ok || (info.faceFlags & FT_FACE_FLAG_SCALABLE) == 0)
                continue;
            int style = 0;
            if (info.styleFlags & FT_STYLE_FLAG_BOLD)
                style |= 1;
            if (info.styleFlags & FT_STYLE_FLAG_ITALIC)
                style |= 2;
            const FontKey key{info.familyName, style};
            // Faces with the same family and style bits compete for one entry. The first one stays
            // unless a later one has the plain style name: "Light" and "Regular" both have style
            // 0, and "Regular" replaces "Light".
            auto found = gSystemFonts.table->find(key);
            if (found == gSystemFonts.table->end())
                gSystemFonts.table->emplace(key, SystemFontLocation{file, int(j)});
            else if ((found->second.faceIndex != int(j) || found->second.path != file) &&
                     IsCanonicalStyleName(style, info.styleName))
                found->second = SystemFontLocation{file, int(j)};
        }
    }
}
} // namespace

bool HasFontFileExtension(const std::string& path)
{
    // The folder part goes first, so that a dot in a folder's name is not taken for the start of
    // an extension.
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    std::string extension = name.substr(dot + 1);
    for (char& ch : extension)
        if (ch >= 'A' && ch <= 'Z')
            ch = char(ch - 'A' + 'a');
    return extension == "ttf" || extension == "ttc" || extension == "otf" || extension == "dfont";
}

void ListSystemFontFiles(std::vector<std::string>& paths)
{
    paths.clear();
    if (!gSystemFonts.testFolder.empty())
        ListFolder(gSystemFonts.testFolder, paths);
    else
        ListFontconfigFiles(paths);
    // std::unique drops only neighbouring duplicates, hence the sort. The fixed order also decides
    // which face BuildSystemFontTable meets first.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

bool ReadFaceInfo(const std::string& path, int faceIndex, FontFaceInfo& info)
{
    FT_Library library = GetFontEngineLibrary();
    if (library == nullptr)
        return false;
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), FT_Long(faceIndex), &face) != 0)
        return false;
    // Set even when the face has no family name and the result is false; BuildSystemFontTable
    // needs the count to reach the other faces.
    info.faceCount = face->num_faces;
    const bool ok = face->family_name != nullptr;
    if (ok)
    {
        info.familyName = face->family_name;
        info.styleName = face->style_name != nullptr ? face->style_name : "";
        info.styleFlags = face->style_flags;
        info.faceFlags = face->face_flags;
    }
    FT_Done_Face(face);
    return ok;
}

bool IsCanonicalStyleName(int style, const std::string& name)
{
    if (style < 0 || style > 3)
        return false;
    return name == kCanonicalStyleNames[style];
}

// The match is exact, including the case of the family name; with no such entry the result is a
// default SystemFontLocation, not a neighbouring style.
SystemFontLocation FindSystemFont(const std::string& family, int style)
{
    if (gSystemFonts.table == nullptr)
        BuildSystemFontTable();
    auto found = gSystemFonts.table->find({family, style});
    return found != gSystemFonts.table->end() ? found->second : SystemFontLocation{};
}

// The reference points into the shared state: ShutdownSystemFonts empties the list, and the next
// call fills it again.
const std::vector<std::string>& GetFallbackFontNames()
{
    if (gSystemFonts.fallbackNames.empty())
        // The Windows families first, then the families a Debian system carries.
        gSystemFonts.fallbackNames = {"Arial",     "Arial Unicode MS", "Microsoft Sans Serif", "Microsoft YaHei",
                                      "Gulim",     "MS Gothic",        "LastResort",           "DejaVu Sans",
                                      "Liberation Sans", "Noto Sans CJK SC", "Noto Sans CJK JP"};
    return gSystemFonts.fallbackNames;
}

bool StartFontconfig()
{
    if (!FcInit())
        return false;
    // Tells ShutdownSystemFonts that there is something for FcFini to release.
    gSystemFonts.fontconfigStarted = true;
    return true;
}

bool IsFontconfigStarted()
{
    return gSystemFonts.fontconfigStarted;
}

void ShutdownSystemFonts()
{
    gSystemFonts.table.reset();
    gSystemFonts.fallbackNames.clear();
    // fontconfig keeps its configuration and font caches until told to let them go.
    if (gSystemFonts.fontconfigStarted)
        FcFini();
    gSystemFonts.fontconfigStarted = false;
}

void SetSystemFontFolderForTests(const std::string& folder)
{
    gSystemFonts.testFolder = folder;
    // Drops the table built from the previous source, so the next lookup lists the files anew.
    gSystemFonts.table.reset();
}
