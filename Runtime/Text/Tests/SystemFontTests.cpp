/*
 * Checks how fonts are found by family and style, first in a test folder whose files are known by
 * name, then among the fonts installed on the machine. A FontRuntime is made before a test lists
 * or looks up fonts. Listing and lookup follow different rules: bitmap.otf is listed and readable,
 * yet the lookup table leaves it out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Runtime/Text/SystemFonts.h"
#include "Runtime/Text/Tests/FontTestSupport.h"

namespace
{
std::string FileName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

TEST(SystemFonts, TheTableFollowsTheFolderRules)
{
    FontRuntime runtime;
    const std::string folder = TestFontFolder() + "/system";
    SetSystemFontFolderForTests(folder);

    std::vector<std::string> files;
    ListSystemFontFiles(files);
    std::vector<std::string> names;
    for (const std::string& file : files)
        names.push_back(FileName(file));
    EXPECT_EQ(names, (std::vector<std::string>{"bitmap.otf", "dup-a.ttf", "dup-b.ttf", "garbage.ttf", "swap-a.ttf",
                                               "swap-b.ttf", "trio.ttc", "upper.TTF"}))
        << "font extensions only, any case, in path order";

    // The bitmap file is a readable face, so it is its scalability that keeps it out.
    FontFaceInfo bitmap;
    ASSERT_TRUE(ReadFaceInfo(folder + "/bitmap.otf", 0, bitmap));
    EXPECT_EQ(bitmap.familyName, "Morvo Bitmap");

    // When two files offer the same family and style, path order and style name decide together:
    // the earlier file keeps the place unless the later one alone has the canonical name. So
    // dup-b.ttf takes over from dup-a.ttf, while swap-a.ttf holds out against swap-b.ttf.
    const struct
    {
        const char* family;
        int style;
        const char* file;
        int faceIndex;
    } cases[] = {
        {"Morvo Trio", 0, "trio.ttc", 0},
        {"Morvo Trio", 1, "trio.ttc", 1},
        {"Morvo Trio", 2, "trio.ttc", 2},
        {"Morvo Trio", 3, "", 0},
        {"Morvo Dup", 0, "dup-b.ttf", 0},  // "Regular" replaces "Normal"
        {"Morvo Swap", 0, "swap-a.ttf", 0}, // "Normal" does not replace "Regular"
        {"Morvo Upper", 0, "upper.TTF", 0},
        {"Morvo Fon", 0, "", 0},
        {"Morvo Bitmap", 0, "", 0},
        {"Absent", 0, "", 0},
    };
    for (const auto& c : cases)
    {
        const SystemFontLocation location = FindSystemFont(c.family, c.style);
        EXPECT_EQ(FileName(location.path), c.file) << c.family << " " << c.style;
        EXPECT_EQ(location.faceIndex, c.faceIndex) << c.family << " " << c.style;
    }
}

// Style names are compared exactly, so bold with a small b is not canonical. Style 3 is bold and
// italic together, 1 + 2.
TEST(SystemFonts, StyleNamesExtensionsAndFallbacks)
{
    const struct
    {
        int style;
        const char* name;
        bool canonical;
    } styles[] = {{0, "Regular", true}, {1, "Bold", true}, {1, "bold", false}, {2, "Italic", true},
                  {3, "Bold Italic", true}, {3, "BoldItalic", false}, {4, "Regular", false}, {-1, "Regular", false}};
    for (const auto& s : styles)
        EXPECT_EQ(IsCanonicalStyleName(s.style, s.name), s.canonical) << s.style << " " << s.name;

    // The extension is what follows the last dot, and only in the last path part: /x.ttf/a has its
    // dot in the folder name, and a.ttf.bak ends in bak.
    const struct
    {
        const char* path;
        bool font;
    } extensions[] = {{"a.ttf", true},     {"a.TTF", true},          {"a.Otf", true},   {"a.ttc", true},
                      {"a.dfont", true},   {"a.fon", false},         {"ttf", false},    {"/x.ttf/a", false},
                      {"a.ttf.bak", false}, {"/fonts/b.tar.ttf", true}, {"a.", false}};
    for (const auto& e : extensions)
        EXPECT_EQ(HasFontFileExtension(e.path), e.font) << e.path;

    const std::vector<std::string>& fallbacks = GetFallbackFontNames();
    ASSERT_GE(fallbacks.size(), 8u);
    EXPECT_EQ(fallbacks.front(), "Arial");
    EXPECT_EQ(fallbacks[6], "LastResort");
    EXPECT_NE(std::find(fallbacks.begin(), fallbacks.end(), "DejaVu Sans"), fallbacks.end());
}

TEST(SystemFonts, FontconfigListsTheDebianFonts)
{
    // No folder is set here, so the test passes only if the one set by the first test is no longer
    // in force.
    FontRuntime runtime;
    std::vector<std::string> files;
    ListSystemFontFiles(files);
    EXPECT_NE(std::find(files.begin(), files.end(), DejaVuSansPath()), files.end());
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
    EXPECT_FALSE(FindSystemFont("DejaVu Sans", 0).path.empty());
}
