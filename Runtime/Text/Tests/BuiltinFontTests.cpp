/*
 * Checks the built-in font from its creation to its use as a last resort for other fonts. The font
 * is made during the lookup in the built-in resource table and not at registration, so each test
 * first registers the table, then names a font file and only then looks the font up. Its metrics
 * are compared with figures that FreeType gives for the same file through a library of the test's
 * own. Unusable files must give a null lookup, two log messages and no leftover font object.
 */
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Player/BuiltinResources.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Text/BuiltinFont.h"
#include "Runtime/Text/SystemFonts.h"
#include "Runtime/Text/Tests/FontTestSupport.h"

namespace
{
const char kLiberationSans[] = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";

// The font runtime with the built-in resource table registered (no resource file behind it).
struct BuiltinFontRuntime : FontRuntime
{
    // The base class has already set up the font runtime here; the manager must exist before
    // resources are registered with it.
    BuiltinFontRuntime()
    {
        CreateBuiltinResourceManager();
        RegisterBuiltinResources();
    }
    // Runs before the base class's destructor, so the resource table goes while the font runtime
    // still stands. The font file setting is not a member and would outlive the fixture, hence the
    // second call.
    ~BuiltinFontRuntime()
    {
        DestroyBuiltinResourceManager();
        SetBuiltinFontFileForTests("");
    }
    // The unchecked cast relies on the lookup being limited to the Font class ID.
    static Font* Lookup()
    {
        return static_cast<Font*>(ResourceManager::FindBuiltinResource(ClassID::Font, kBuiltinFontName));
    }
};

// A file of the test's own in the system's temporary folder, removed with the object.
struct TemporaryFile
{
    std::filesystem::path path;
    // The process ID keeps test processes running at the same time apart; within one process each
    // object needs a different name, or two would share a file.
    TemporaryFile(const std::string& name, const std::vector<char>& bytes)
        : path(std::filesystem::temp_directory_path() /
               ("morvo-builtin-font-" + std::to_string(::getpid()) + "-" + name))
    {
        // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
        // closed before a test opens it. Empty input still creates a file, of zero length.
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    ~TemporaryFile()
    {
        // The overload with an error code does not throw on a failed removal, which matters inside
        // a destructor.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

// The first three values are in font units; the advance is in 64ths of a pixel. All stay 0 if the
// face cannot be opened.
struct FaceMetrics
{
    long unitsPerEm = 0, height = 0, ascender = 0, advanceOfZhe = 0;
};

// Liberation Sans read by FreeType directly; the advance of U+0416 at 16 pixels, unhinted.
FaceMetrics LiberationMetrics()
{
    FaceMetrics metrics;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    EXPECT_EQ(FT_Init_FreeType(&library), 0);
    EXPECT_EQ(FT_New_Face(library, kLiberationSans, 0, &face), 0) << "fonts-liberation2 is a dependency";
    // A failed EXPECT does not stop the function, so the null face has to be skipped here.
    if (face != nullptr)
    {
        metrics.unitsPerEm = face->units_per_EM;
        metrics.height = face->height;
        metrics.ascender = face->ascender;
        // Sizes are in 64ths of a point, and at 72 dpi a point is a pixel: 16 * 64 asks for 16
        // pixels. The width of 0 means the same as the height.
        FT_Set_Char_Size(face, 0, 16 * 64, 72, 72);
        FT_Load_Glyph(face, FT_Get_Char_Index(face, 0x416), FT_LOAD_NO_HINTING);
        // The glyph slot belongs to the face, so its advance is copied out before the face is
        // closed.
        metrics.advanceOfZhe = face->glyph->advance.x;
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return metrics;
}
} // namespace

TEST(BuiltinFont, IsADynamicLiberationSansMadeOnceUnderItsResourceID)
{
    BuiltinFontRuntime runtime;
    SetBuiltinFontFileForTests(kLiberationSans);
    LogCapture log;
    Font* font = BuiltinFontRuntime::Lookup();
    ASSERT_NE(font, nullptr);
    EXPECT_TRUE(log.Texts().empty());
    // A second lookup returns the same object, so the font is made once.
    EXPECT_EQ(BuiltinFontRuntime::Lookup(), font);
    EXPECT_EQ(font->GetInstanceID(),
              GetPersistentObjectManager().InstanceIDFromPathAndLocalID(kBuiltinResourcePath, 10102));
    EXPECT_TRUE(font->IsDynamic());
    EXPECT_STREQ(font->GetName(), "Arial");
    EXPECT_EQ(font->m_FontSize, 16);
    EXPECT_EQ(font->m_FontNames, (std::vector<std::string>{"Liberation Sans", "Arial"}));

    const FaceMetrics metrics = LiberationMetrics();
    ASSERT_GT(metrics.unitsPerEm, 0);
    // Font units become pixels by size / unitsPerEm: in a face of 2048 units per em, 1024 units
    // are 8 pixels at size 16.
    EXPECT_FLOAT_EQ(font->m_LineSpacing, float(metrics.height) * 16.0f / float(metrics.unitsPerEm));
    EXPECT_FLOAT_EQ(font->m_Ascent, float(metrics.ascender) * 16.0f / float(metrics.unitsPerEm));

    const std::uint16_t text[] = {'A', 'g', 0x416};
    EXPECT_TRUE(font->RequestCharacters(text, 3, 0, 0, {}));
    for (std::uint16_t c : text)
        EXPECT_TRUE(font->IsCharacterCached(c, 0, 0)) << c;
    // Three different characters take one cell each.
    EXPECT_EQ(font->GetUsedCells().size(), 3u);
}

TEST(BuiltinFont, FontconfigFindsLiberationSansByDefault)
{
    // No font file is named in this test, so the lookup has to find one by itself.
    BuiltinFontRuntime runtime;
    Font* font = BuiltinFontRuntime::Lookup();
    ASSERT_NE(font, nullptr) << "fonts-liberation2 is installed by the dependency script";
    EXPECT_EQ(font->m_FontNames.front(), "Liberation Sans");
}

TEST(BuiltinFont, LendsItsFaceToDynamicFontsThatLackAGlyph)
{
    // No system fonts: only the built-in font can draw what the tiny face lacks.
    FontRuntime runtime;
    // The plain runtime is used because the first request must run before a built-in resource
    // table exists.
    SetSystemFontFolderForTests(TestFontFolder() + "/faces/none");
    SetBuiltinFontFileForTests(kLiberationSans);
    Font* tiny = runtime.MakeDynamicFont(TestFont("tiny-regular.ttf"), 16);
    RasterizedGlyph glyph;
    {
        LogCapture log;
        EXPECT_FALSE(tiny->RasterizeGlyph(0x416, 16, 0, glyph)) << "no built-in resource table yet";
    }
    CreateBuiltinResourceManager();
    RegisterBuiltinResources();
    // The same request on the same font now succeeds, so the earlier failure must not be
    // remembered.
    ASSERT_TRUE(tiny->RasterizeGlyph(0x416, 16, 0, glyph));
    EXPECT_NE(glyph.pixels, nullptr);
    // FreeType's advance is in 64ths of a pixel; adding 0.5 and taking the floor rounds it to
    // whole pixels, so 700 / 64 = 10.94 gives 11.
    EXPECT_FLOAT_EQ(glyph.advance, std::floor(float(LiberationMetrics().advanceOfZhe) / 64.0f + 0.5f));
    ASSERT_TRUE(tiny->RasterizeGlyph('A', 16, 0, glyph));
    EXPECT_FLOAT_EQ(glyph.advance, 10.0f) << "its own face still draws its own glyphs (600 units at 16 px)";
    DestroyBuiltinResourceManager();
    SetBuiltinFontFileForTests("");
}

TEST(BuiltinFont, DamagedOrMissingDataIsRefused)
{
    std::vector<char> liberation = ReadTestFile(kLiberationSans);
    // Guarantees that the 64-byte cut and the 12 flipped bytes below stay inside the data.
    ASSERT_GT(liberation.size(), 4096u);
    std::vector<char> truncated(liberation.begin(), liberation.begin() + 64);
    std::vector<char> garbage(4096, '\x5A');
    std::vector<char> flipped = liberation;
    for (std::size_t i = 0; i < 12; ++i) // the table directory's header: version and table count
        flipped[i] = char(~flipped[i]);
    // The array lives until the test ends, so the files exist for the whole loop below.
    const TemporaryFile files[] = {{"truncated.ttf", truncated},
                                   {"garbage.ttf", garbage},
                                   {"flipped.ttf", flipped},
                                   {"empty.ttf", {}}};
    // Readable by FreeType but not usable: a bitmap-only face, a face without a family name.
    std::vector<std::string> paths = {TestFontFolder() + "/system/bitmap.otf", TestFontFolder() + "/faces/nameless.ttf"};
    for (const TemporaryFile& file : files)
        paths.push_back(file.path.string());
    paths.push_back((std::filesystem::temp_directory_path() / "morvo-builtin-font-absent.ttf").string());

    for (const std::string& path : paths)
    {
        // A new runtime for each path keeps one lookup's result from reaching the next and lets
        // the object count below start from nothing.
        BuiltinFontRuntime runtime;
        SetBuiltinFontFileForTests(path);
        LogCapture log;
        EXPECT_EQ(BuiltinFontRuntime::Lookup(), nullptr) << path;
        EXPECT_TRUE(log.Contains("The built-in font cannot be made from '" + path + "'")) << path;
        EXPECT_TRUE(log.Contains("The resource Arial.ttf could not be loaded from the resource file!")) << path;
        dynamic_array<Object*> fonts(kMemTempAlloc);
        // A failed creation must not leave a half-made Font object behind.
        EXPECT_EQ(Object::FindAllDerivedObjectPointers(ClassID::Font, &fonts, false), 0) << path;
    }
}
