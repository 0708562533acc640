// The built-in "Arial.ttf" font. The player ships no resource file of its own, so the font is
// made on its first lookup: a dynamic font over the bytes of Liberation Sans (metric-compatible
// with the family the name promises), which Debian's fonts-liberation2 installs.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Player/BuiltinResources.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Text/BuiltinFont.h"
#include "Runtime/Text/FontEngine.h"
#include "Runtime/Text/SystemFonts.h"
#include "Runtime/Textures/Classes/Texture2D.h"

namespace
{
// Hidden, not saved, not unloaded with unused assets.
constexpr int kBuiltinFontHideFlags = 13;
constexpr int kBuiltinFontSize = 16;
// No real font file comes near this; a larger file is not read into memory.
constexpr std::streamoff kMaxBuiltinFontFileBytes = 64 << 20;

std::string gBuiltinFontFileForTests;

// The regular face of the family among fontconfig's fonts (exact family, not a substitute).
std::string FindFontconfigFile(const char* family)
{
    std::string path;
    if (!StartFontconfig())
        return path;
    FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, family, FC_STYLE, FcTypeString, "Regular",
                                        nullptr);
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
    FcFontSet* set = pattern != nullptr && objects != nullptr ? FcFontList(nullptr, pattern, objects) : nullptr;
    if (set != nullptr)
    {
        for (int i = 0; i < set->nfont && path.empty(); ++i)
        {
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch && file != nullptr &&
                (FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index) != FcResultMatch || index == 0))
                path = reinterpret_cast<const char*>(file);
        }
        FcFontSetDestroy(set);
    }
    if (objects != nullptr)
        FcObjectSetDestroy(objects);
    if (pattern != nullptr)
        FcPatternDestroy(pattern);
    return path;
}

bool ReadFontFile(const std::string& path, dynamic_array<char>& bytes)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > kMaxBuiltinFontFileBytes)
        return false;
    in.seekg(0);
    return bytes.resize(std::size_t(size)) && bool(in.read(bytes.data(), size));
}

void ReportUnusable(const std::string& path, const char* why)
{
    char message[512];
    std::snprintf(message, sizeof message, "The built-in font cannot be made from '%s': %s", path.c_str(), why);
    ErrorString(message);
}

// Line spacing and ascent in pixels at the font's size, from the face's design units; false when
// the data is no scalable face.
bool MeasureFace(const dynamic_array<char>& bytes, float& lineSpacing, float& ascent)
{
    FT_Library library = GetFontEngineLibrary();
    FT_Face face = nullptr;
    if (library == nullptr ||
        FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(bytes.data()), FT_Long(bytes.size()), 0, &face) != 0)
        return false;
    const bool scalable = (face->face_flags & FT_FACE_FLAG_SCALABLE) != 0 && face->units_per_EM != 0 &&
                          face->family_name != nullptr;
    if (scalable)
    {
        const float perUnit = float(kBuiltinFontSize) / float(face->units_per_EM);
        lineSpacing = float(face->height) * perUnit;
        ascent = float(face->ascender) * perUnit;
    }
    FT_Done_Face(face);
    return scalable && lineSpacing > 0.0f;
}

// Quietly null when the resource file does not hold it: text without a material says so itself.
Material* FindBuiltinFontMaterial()
{
    const BuiltinResourceManager* builtins = GetBuiltinResourceManager();
    if (builtins == nullptr)
        return nullptr;
    for (const BuiltinResourceEntry& entry : builtins->GetEntries())
        if (entry.classID == ClassID::Material && std::strcmp(entry.name, kBuiltinFontName) == 0)
            return static_cast<Material*>(InstanceIDToObjectOfClass(entry.instanceID, ClassID::Material));
    return nullptr;
}

Object* SupplyBuiltinFont(std::int32_t instanceID)
{
    const std::string path =
        !gBuiltinFontFileForTests.empty() ? gBuiltinFontFileForTests : FindFontconfigFile("Liberation Sans");
    if (path.empty())
    {
        ErrorString("The built-in font needs Liberation Sans (fonts-liberation2), which is not installed.");
        return nullptr;
    }
    dynamic_array<char> bytes;
    if (!ReadFontFile(path, bytes))
    {
        ReportUnusable(path, "the file cannot be read.");
        return nullptr;
    }
    float lineSpacing = 0.0f, ascent = 0.0f;
    if (!MeasureFace(bytes, lineSpacing, ascent))
    {
        ReportUnusable(path, "the data is no scalable font.");
        return nullptr;
    }

    Texture2D* texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemFont, kCreateObjectDefault));
    Font* font = static_cast<Font*>(ProduceObject(ClassID::Font, instanceID, kMemFont, kCreateObjectDefault));
    if (texture == nullptr || font == nullptr)
    {
        if (texture != nullptr)
            DeleteObject(texture);
        if (font != nullptr)
            DeleteObject(font);
        return nullptr;
    }
    texture->Reset();
    texture->SetName("Font Texture");
    texture->AwakeAfterLoad(4);
    texture->SetHideFlags(kBuiltinFontHideFlags);

    font->Reset();
    font->SetName("Arial");
    font->m_ConvertCase = Font::kDynamicFont;
    font->m_FontSize = kBuiltinFontSize;
    font->m_LineSpacing = lineSpacing;
    font->m_Ascent = ascent;
    font->m_FontNames = {"Arial"};
    font->m_FontData.swap(bytes);
    font->m_Texture = texture;
    font->SetHideFlags(kBuiltinFontHideFlags);
    font->AwakeAfterLoad(4);
    // The resource file's text material (same name, class Material) draws the font's glyphs: it
    // cannot refer to a texture that exists only once the font is made, so it gets it here (after the
    // font's awake has given the glyph texture its first image: a texture without one has no dimension).
    if (Material* material = FindBuiltinFontMaterial())
    {
        static const FastPropertyName kMainTex("_MainTex");
        material->SetTexture(kMainTex, texture);
        material->SetHideFlags(kBuiltinFontHideFlags);
        font->m_DefaultMaterial = PPtr<Material>(material->GetInstanceID());
    }
    return font;
}
} // namespace

void InstallBuiltinFontSupplier()
{
    SetBuiltinResourceSupplier(ClassID::Font, kBuiltinFontName, &SupplyBuiltinFont);
}

void SetBuiltinFontFileForTests(const std::string& path)
{
    gBuiltinFontFileForTests = path;
}
