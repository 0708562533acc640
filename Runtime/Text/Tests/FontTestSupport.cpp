/*
 * Builds the class registrations, fonts, file bytes and UTF-16 strings that text tests start from.
 * The base constructor supplies the mesh and text classes before the texture member is built,
 * fonts are made through the finished runtime, and its destructor resets the global rebuild hooks
 * and font folder.
 */
#include "Runtime/Text/Tests/FontTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Text/SystemFonts.h"
#include "Runtime/Textures/Classes/Texture2D.h"

SuppliedFonts::SuppliedFonts()
{
    Meshes::SupplyClassImplementations();
    TextClasses::SupplyClassImplementations();
}

FontRuntime::~FontRuntime()
{
    GetFontRebuildHooks() = FontRebuildHooks();
    SetSystemFontFolderForTests("");
}

Font* FontRuntime::MakeFont()
{
    Font* font = static_cast<Font*>(ProduceObject(ClassID::Font, 0, kMemBaseObject, kCreateObjectDefault));
    font->Reset();
    return font;
}

Font* FontRuntime::MakeDynamicFont(const std::vector<char>& data, int fontSize, const std::vector<std::string>& names)
{
    Font* font = MakeFont();
    font->m_ConvertCase = Font::kDynamicFont;
    font->m_FontSize = fontSize;
    // Copies the bytes, so the caller's vector may go away while the font lives.
    font->m_FontData.assign(data.begin(), data.end());
    font->m_FontNames = names;
    Texture2D* texture = textures.MakeTexture2D();
    font->m_Texture = texture;
    // Waking comes last, once mode, size, bytes, names and texture are all set.
    font->AwakeAfterLoad(0);
    return font;
}

std::string TestFontFolder()
{
    const char* folder = std::getenv("MORVO_TEST_FONTS");
    EXPECT_NE(folder, nullptr) << "MORVO_TEST_FONTS names the generated test fonts";
    // The failed expectation doesn't stop the caller, so null becomes an empty string; building a
    // std::string from null is undefined.
    return folder != nullptr ? folder : "";
}

std::vector<char> ReadTestFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<char> TestFont(const std::string& name)
{
    return ReadTestFile(TestFontFolder() + "/faces/" + name);
}

std::string DejaVuSansPath()
{
    return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
}

UTF16String Text16(const std::u16string& text)
{
    UTF16String result;
    if (!text.empty())
        result.BorrowManaged(reinterpret_cast<const UTF16Unit*>(text.data()), int(text.size()));
    return UTF16String(result);
}
