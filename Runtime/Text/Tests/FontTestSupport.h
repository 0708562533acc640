#pragma once

#include <string>
#include <vector>

#include "Runtime/Foundation/Strings/UTF16String.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Textures/Classes/Tests/TextureTestSupport.h"

struct SuppliedFonts
{
    SuppliedFonts();
};

// The texture runtime with Font registered (the font engine starts with the classes and stops
// with them).
struct FontRuntime : SuppliedFonts
{
    ScopedTextureRuntime textures;

    ~FontRuntime();
    Font* MakeFont();
    // A dynamic font over the bytes with an Alpha8 glyph texture of its own, awake.
    Font* MakeDynamicFont(const std::vector<char>& data, int fontSize, const std::vector<std::string>& names = {});
};

// The folder of the fonts the build generated for the tests, and one file of it.
std::string TestFontFolder();
std::vector<char> ReadTestFile(const std::string& path);
std::vector<char> TestFont(const std::string& name);
// A font of Debian's fonts-dejavu-core, which the dependency script installs.
std::string DejaVuSansPath();

// An owned copy of the units.
UTF16String Text16(const std::u16string& text);
