// MorvoEngine.TextMesh: the text, font and layout values of a text mesh; each setter rebuilds the
// mesh only when the value changes (the component compares).
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/TextMesh.h"

#include <string>

namespace
{
// An object of the class ID that is not the component itself (a stand-in) counts as missing.
TextMesh& TextMeshSelf(MonoObject* self)
{
    // The cast is done on a pointer, so an object of another C++ type gives null here instead of
    // throwing std::bad_cast, and the test below can turn it into a managed exception.
    auto* text = dynamic_cast<TextMesh*>(&ResolveSelfObject(self, ClassID::TextMesh));
    // This raise has to leave the function for good, because the dereference that follows has no
    // other guard.
    if (text == nullptr)
        RaiseManagedNullReference();
    return *text;
}

MonoString* TextMesh_get_text(MonoObject* self)
{
    // The reference points into the component's own string. The length is passed along with the
    // characters, so the conversion need not look for a terminator.
    const std::string& text = TextMeshSelf(self).GetText();
    return ManagedStringFromChars(text.data(), int(text.size()));
}

// Self is resolved before the text is copied: nothing with a destructor is alive when it raises.
void TextMesh_set_text(MonoObject* self, MonoString* text)
{
    TextMesh& mesh = TextMeshSelf(self);
    // The managed string is converted through the engine's string type first, and only then copied
    // into the std::string that SetText takes.
    const EngineString converted = ManagedStringArgument{text}.ToEngineString();
    // Going through c_str() ends the text at its first zero character: "ab", a zero, then "cd" is
    // stored as "ab".
    mesh.SetText(std::string(converted.c_str()));
}

// The set font, else the built-in font (null when that is missing too).
MonoObject* TextMesh_get_font(MonoObject* self)
{
    Font* font = TextMeshSelf(self).GetFont();
    // WrapperForObject is asked only for a real font; having none reaches the script as a managed
    // null.
    return font != nullptr ? WrapperForObject(font) : nullptr;
}

// A destroyed font is stored as none.
void TextMesh_set_font(MonoObject* self, MonoObject* font)
{
    // Self comes first, so a missing text mesh raises before the font argument is looked at.
    TextMesh& mesh = TextMeshSelf(self);
    // The static_cast checks nothing itself. It relies on the lookup having been limited to
    // ClassID::Font, and a null result stays null through the cast.
    mesh.SetFont(static_cast<Font*>(ManagedToObjectOfClass(font, ClassID::Font)));
}

// The getter is a template argument, not a runtime one, so an instantiation is a plain function
// taking only self, which a binding table can list by address. Font size, font style, alignment
// and anchor share it.
template <int (TextMesh::*Get)() const>
int TextMeshInt(MonoObject* self)
{
    // The parentheses around the member access are required, since a call binds tighter than the
    // .* operator.
    return (TextMeshSelf(self).*Get)();
}

// Counterpart of TextMeshInt. The value goes to the component as the script gave it, so any range
// limit has to be kept by the TextMesh setter.
template <void (TextMesh::*Set)(int)>
void SetTextMeshInt(MonoObject* self, int value)
{
    (TextMeshSelf(self).*Set)(value);
}

// Floats need their own template because the return type is part of the function's signature. Z
// offset, character size, line spacing and tab size use it, so tab size is a float here and not a
// count.
template <float (TextMesh::*Get)() const>
float TextMeshFloat(MonoObject* self)
{
    return (TextMeshSelf(self).*Get)();
}

// Passes the float on unchecked, so a NaN or a negative value reaches the component's setter too.
template <void (TextMesh::*Set)(float)>
void SetTextMeshFloat(MonoObject* self, float value)
{
    (TextMeshSelf(self).*Set)(value);
}

ManagedBool TextMesh_get_richText(MonoObject* self)
{
    // Booleans cross the managed boundary as ManagedBool, and are converted explicitly in both
    // directions.
    return ToManagedBool(TextMeshSelf(self).GetRichText());
}

void TextMesh_set_richText(MonoObject* self, ManagedBool richText)
{
    TextMeshSelf(self).SetRichText(FromManagedBool(richText));
}

void TextMesh_INTERNAL_get_color(MonoObject* self, ColorRGBA* color)
{
    *color = TextMeshSelf(self).GetColor().ToColorRGBA();
}

void TextMesh_INTERNAL_set_color(MonoObject* self, const ColorRGBA* color)
{
    // The colour is converted to ColorRGBA8 before it is stored, so a value that type cannot hold
    // exactly reads back changed through the getter.
    TextMeshSelf(self).SetColor(ColorRGBA8(*color));
}
} // namespace

// One list of name and function pairs, applied to whatever macro is passed as CALL. The
// preprocessor splits arguments at commas, and the template rows work because they have a single
// template argument; a second one would need a wrapper or an alias.
#define TEXT_MESH_CALLS(CALL)                                                                                          \
    CALL("MorvoEngine.TextMesh::get_text", TextMesh_get_text)                                                          \
    CALL("MorvoEngine.TextMesh::set_text", TextMesh_set_text)                                                          \
    CALL("MorvoEngine.TextMesh::get_font", TextMesh_get_font)                                                          \
    CALL("MorvoEngine.TextMesh::set_font", TextMesh_set_font)                                                          \
    CALL("MorvoEngine.TextMesh::get_fontSize", TextMeshInt<&TextMesh::GetFontSize>)                                    \
    CALL("MorvoEngine.TextMesh::set_fontSize", SetTextMeshInt<&TextMesh::SetFontSize>)                                 \
    CALL("MorvoEngine.TextMesh::get_fontStyle", TextMeshInt<&TextMesh::GetFontStyle>)                                  \
    CALL("MorvoEngine.TextMesh::set_fontStyle", SetTextMeshInt<&TextMesh::SetFontStyle>)                               \
    CALL("MorvoEngine.TextMesh::get_offsetZ", TextMeshFloat<&TextMesh::GetOffsetZ>)                                    \
    CALL("MorvoEngine.TextMesh::set_offsetZ", SetTextMeshFloat<&TextMesh::SetOffsetZ>)                                 \
    CALL("MorvoEngine.TextMesh::get_alignment", TextMeshInt<&TextMesh::GetAlignment>)                                  \
    CALL("MorvoEngine.TextMesh::set_alignment", SetTextMeshInt<&TextMesh::SetAlignment>)                               \
    CALL("MorvoEngine.TextMesh::get_anchor", TextMeshInt<&TextMesh::GetAnchor>)                                        \
    CALL("MorvoEngine.TextMesh::set_anchor", SetTextMeshInt<&TextMesh::SetAnchor>)                                     \
    CALL("MorvoEngine.TextMesh::get_characterSize", TextMeshFloat<&TextMesh::GetCharacterSize>)                        \
    CALL("MorvoEngine.TextMesh::set_characterSize", SetTextMeshFloat<&TextMesh::SetCharacterSize>)                     \
    CALL("MorvoEngine.TextMesh::get_lineSpacing", TextMeshFloat<&TextMesh::GetLineSpacing>)                            \
    CALL("MorvoEngine.TextMesh::set_lineSpacing", SetTextMeshFloat<&TextMesh::SetLineSpacing>)                         \
    CALL("MorvoEngine.TextMesh::get_tabSize", TextMeshFloat<&TextMesh::GetTabSize>)                                    \
    CALL("MorvoEngine.TextMesh::set_tabSize", SetTextMeshFloat<&TextMesh::SetTabSize>)                                 \
    CALL("MorvoEngine.TextMesh::get_richText", TextMesh_get_richText)                                                  \
    CALL("MorvoEngine.TextMesh::set_richText", TextMesh_set_richText)                                                  \
    CALL("MorvoEngine.TextMesh::INTERNAL_get_color", TextMesh_INTERNAL_get_color)                                      \
    CALL("MorvoEngine.TextMesh::INTERNAL_set_color", TextMesh_INTERNAL_set_color)

// The functions above have internal linkage, so the table that publishes them has to be defined in
// this same source file.
MORVO_DEFINE_BINDING_TABLE(g_TextMeshBindings, TEXT_MESH_CALLS)
