// MorvoEngine.Font: fonts made by scripts, their material, system font names and glyph records,
// and glyphs requested into a dynamic font's texture.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Text/Font.h"

#include <string>
#include <vector>

namespace
{
// A glyph record as scripts see it (52 bytes): the engine's record without its last-used frame.
struct ScriptCharacterInfo
{
    // Signed here but unsigned in the engine's record. The casts in both directions keep the bits,
    // so 0xFFFFFFFF reaches a script as -1 and comes back unchanged.
    std::int32_t index;
    Rectf uv;
    Rectf vert;
    float width;
    std::int32_t size;
    std::int32_t style;
    // One byte rather than a C++ bool: any nonzero value from a script reads as true, and the
    // engine writes only 0 or 1.
    std::uint8_t flipped;
    std::uint8_t padding[3];
};
// The sum is 4 for index, 16 for each rectangle, 4 each for width, size and style, 1 for flipped
// and 3 of padding. Array elements are addressed in steps of this size, so a mismatch with the
// managed struct would shift every record after the first.
static_assert(sizeof(ScriptCharacterInfo) == 52, "the managed character record");

// An object of the font class that is not a font (a stand-in) counts as missing.
Font* FontOrNull(MonoObject* self)
{
    return dynamic_cast<Font*>(ManagedToObjectOfClass(self, ClassID::Font));
}

// The raising counterpart of FontOrNull. Call it before creating anything that owns memory, since
// a raise leaves the function without running destructors.
Font& FontSelf(MonoObject* self)
{
    Font* font = dynamic_cast<Font*>(&ResolveSelfObject(self, ClassID::Font));
    if (font == nullptr)
        RaiseManagedNullReference();
    return *font;
}

void Font_Internal_CreateFont(MonoObject* managed, MonoString* name)
{
    Object* made = ProduceObject(ClassID::Font, 0, kMemBaseObject, kCreateObjectDefault);
    auto* font = dynamic_cast<Font*>(made);
    if (font == nullptr)
    {
        // An object was made but is not a font: it is destroyed here, as nothing else would hold
        // it.
        if (made != nullptr)
            DestroyObjectImmediate(made);
        return;
    }
    font->Reset();
    font->ResetFromContext();
    // The awake refreshes every text mesh, which can run scripts; when one destroys the new font,
    // the script's object stays unbound, as a destroyed font's.
    const std::int32_t instanceID = font->GetInstanceID();
    // The id is read before this call because the pointer may dangle afterwards; the check below
    // needs both to tell whether this very font survived.
    font->AwakeAfterLoad(0);
    if (!IsAlive(instanceID, font))
        return;
    font->SetName(EngineStringFromManaged(name).c_str());
    // Binding comes last, so the script's object never points at a font that died during its
    // awake. Without a managed object the font simply stays unwrapped.
    if (managed != nullptr)
        CreateManagedWrapper(managed, font);
}

// The font keeps an instance id, not a pointer, so the material is looked up on each read. One
// that is gone or was never set reads as null.
MonoObject* Font_get_material(MonoObject* self)
{
    Object* material = InstanceIDToObjectOfClass(FontSelf(self).m_DefaultMaterial.GetInstanceID(), ClassID::Material);
    return material != nullptr ? WrapperForObject(material) : nullptr;
}

void Font_set_material(MonoObject* self, MonoObject* material)
{
    // Stores the id without checking what it names; the class is tested when the getter looks it
    // up.
    FontSelf(self).m_DefaultMaterial = PPtr<Material>(ManagedObjectToInstanceID(material));
}

ManagedBool Font_HasCharacter(MonoObject* self, std::uint16_t character)
{
    // Asks with size 0 and style 0, unlike GetCharacterInfo, which passes on the script's own size
    // and style.
    return ToManagedBool(FontSelf(self).HasCharacter(character, 0, 0));
}

MonoArray* Font_get_fontNames(MonoObject* self)
{
    const std::vector<std::string>& names = FontSelf(self).m_FontNames;
    // A font without names gives an array of length zero, not null.
    MonoArray* array =
        MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_string_class)(), static_cast<std::uintptr_t>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i)
        ManagedArraySetReference(array, static_cast<std::uint32_t>(i),
                                 reinterpret_cast<MonoObject*>(ManagedStringFromCString(names[i].c_str())));
    return array;
}

// A missing font does nothing; a null array is an empty list.
void Font_set_fontNames(MonoObject* self, MonoArray* names)
{
    Font* font = FontOrNull(self);
    if (font == nullptr)
        return;
    std::vector<std::string> list;
    const std::uint32_t count = names != nullptr ? ManagedArrayLength(names) : 0;
    list.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        auto* name = reinterpret_cast<MonoString*>(ManagedArrayGetReference(names, i));
        // Null elements become empty names, so positions hold: "A", null, "B" is stored as "A",
        // "", "B". The converted text is a temporary that lives until push_back has copied it.
        list.push_back(name != nullptr ? EngineStringFromManaged(name).c_str() : "");
    }
    font->SetFontNames(list);
}

MonoArray* Font_get_characterInfo(MonoObject* self)
{
    const std::vector<CharacterInfo>& records = FontSelf(self).m_CharacterRects;
    MonoClass* klass = EngineAssemblyClass("CharacterInfo");
    if (klass == nullptr)
        return nullptr;
    // The elements are structs stored inline, so the loop writes straight into the array. Mono
    // zeroes a new array, which leaves the padding bytes at 0.
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), klass, static_cast<std::uintptr_t>(records.size()));
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        const CharacterInfo& record = records[i];
        auto* out = static_cast<ScriptCharacterInfo*>(
            ManagedArrayElementAddress(array, static_cast<std::uint32_t>(i), sizeof(ScriptCharacterInfo)));
        out->index = static_cast<std::int32_t>(record.index);
        out->uv = record.uv;
        out->vert = record.vert;
        out->width = record.width;
        out->size = record.size;
        out->style = record.style;
        out->flipped = record.flipped ? 1 : 0;
    }
    return array;
}

// A missing font does nothing; a null array leaves the font without records.
void Font_set_characterInfo(MonoObject* self, MonoArray* records)
{
    Font* font = FontOrNull(self);
    if (font == nullptr)
        return;
    const std::uint32_t count = records != nullptr ? ManagedArrayLength(records) : 0;
    // The records start value-initialized. The engine's last-used frame has no counterpart in the
    // script's record, so it keeps that initial value.
    std::vector<CharacterInfo> list(count);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const auto* in = static_cast<const ScriptCharacterInfo*>(ManagedArrayElementAddress(records, i, sizeof(ScriptCharacterInfo)));
        CharacterInfo& record = list[i];
        record.index = static_cast<std::uint32_t>(in->index);
        record.uv = in->uv;
        record.vert = in->vert;
        record.width = in->width;
        record.size = in->size;
        record.style = in->style;
        record.flipped = in->flipped != 0;
    }
    // The old records move into the local list and are freed on return. The lookup still describes
    // them at this point, so the rebuild must follow directly.
    font->m_CharacterRects.swap(list);
    font->RebuildCharacterLookup();
}

// Self is resolved before the text is copied: raising skips destructors.
void Font_RequestCharactersInTexture(MonoObject* self, MonoString* characters, int size, int style)
{
    Font& font = FontSelf(self);
    if (characters == nullptr)
        return;
    const std::int32_t length = ManagedStringLength(characters);
    if (length <= 0)
        return;
    // Copies UTF-16 units, and length counts units too: a character outside the basic plane takes
    // two and is requested as two separate codes. The request then works on this copy instead of
    // the managed string's buffer.
    const std::vector<std::uint16_t> text(ManagedStringChars(characters), ManagedStringChars(characters) + length);
    font.RequestCharacters(text.data(), length, size, style, std::vector<FontRequestTag>());
}

// info is left as it was when the font does not hold the glyph at that size and style.
ManagedBool Font_GetCharacterInfo(MonoObject* self, std::uint16_t character, ScriptCharacterInfo* info, int size, int style)
{
    Font& font = FontSelf(self);
    // The rectangles and the advance are asked for only once the glyph is known to be cached, and
    // info is written only after this test.
    if (!font.IsCharacterCached(character, size, style))
        return ToManagedBool(false);
    Rectf vert, uv;
    bool flipped = false;
    font.LookupGlyphRects(character, size, style, vert, uv, flipped);
    info->index = character;
    info->size = size;
    info->style = style;
    info->vert = vert;
    info->uv = uv;
    info->flipped = flipped ? 1 : 0;
    // The width is the glyph's advance, not the width of the vert rectangle.
    info->width = font.GetAdvance(character, size, style);
    return ToManagedBool(true);
}

ManagedBool Font_get_dynamic(MonoObject* self)
{
    return ToManagedBool(FontSelf(self).IsDynamic());
}
} // namespace

// None of these calls carries the AnyThread mark that Debug's log calls have: the setters change
// the font without a lock, and creating one can run scripts.
#define FONT_CALLS(CALL)                                                                                   \
    CALL("MorvoEngine.Font::Internal_CreateFont", Font_Internal_CreateFont)                               \
    CALL("MorvoEngine.Font::get_material", Font_get_material)                                             \
    CALL("MorvoEngine.Font::set_material", Font_set_material)                                             \
    CALL("MorvoEngine.Font::HasCharacter", Font_HasCharacter)                                             \
    CALL("MorvoEngine.Font::get_fontNames", Font_get_fontNames)                                           \
    CALL("MorvoEngine.Font::set_fontNames", Font_set_fontNames)                                           \
    CALL("MorvoEngine.Font::get_characterInfo", Font_get_characterInfo)                                   \
    CALL("MorvoEngine.Font::set_characterInfo", Font_set_characterInfo)                                   \
    CALL("MorvoEngine.Font::RequestCharactersInTexture", Font_RequestCharactersInTexture)                 \
    CALL("MorvoEngine.Font::GetCharacterInfo", Font_GetCharacterInfo)                                     \
    CALL("MorvoEngine.Font::get_dynamic", Font_get_dynamic)

// RegisterGUIElementFile refers to this table by name, so renaming it means changing that list as
// well.
MORVO_DEFINE_BINDING_TABLE(g_FontBindings, FONT_CALLS)
