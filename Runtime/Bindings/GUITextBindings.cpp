// MorvoEngine.GUIText: the text, material, font, placement and layout values of a screen text.
// The setters only store; the text is laid out when it is drawn.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/GUIText.h"

#include <string>

namespace
{
// An object of the class ID that is not the component itself (a stand-in) counts as missing.
GUIText& GUITextSelf(MonoObject* self)
{
    // ResolveSelfObject returns a reference, so there is no null to test before the cast. Casting
    // the pointer gives null on a mismatch, where a cast of the reference would throw a C++
    // exception instead of the managed one raised below.
    auto* text = dynamic_cast<GUIText*>(&ResolveSelfObject(self, ClassID::GUIText));
    if (text == nullptr)
        RaiseManagedNullReference();
    // This dereference relies on the raise above not returning.
    return *text;
}

MonoString* GUIText_get_text(MonoObject* self)
{
    const std::string& text = GUITextSelf(self).GetText();
    // The length is passed along with the characters, so the conversion does not have to search
    // for a terminator. Its type is int, hence the cast from size_t.
    return ManagedStringFromChars(text.data(), int(text.size()));
}

// Self is resolved before the text is copied: nothing with a destructor is alive when it raises.
void GUIText_set_text(MonoObject* self, MonoString* text)
{
    GUIText& element = GUITextSelf(self);
    const EngineString converted = ManagedStringArgument{text}.ToEngineString();
    // SetText takes a std::string and the converted text is an EngineString, so the characters are
    // copied across through the C string. Both temporaries are gone when the call returns; the
    // component must hold its own text.
    element.SetText(std::string(converted.c_str()));
}

// The component's own instance of its material (of the built-in "Font.mat" when it has none),
// kept as its material from then on; null when there is no material to instance.
MonoObject* GUIText_get_material(MonoObject* self)
{
    // Reading this property can change the component: the instance made below is stored as its
    // material. Two texts that start with the same material therefore part ways once a script has
    // read it from them.
    GUIText& element = GUITextSelf(self);
    // The ID is kept apart from the pointer, because material may be replaced by the built-in one
    // below while the last test needs to know what the component really held.
    const std::int32_t storedID = element.GetMaterialReference().GetInstanceID();
    // The downcast needs no check of its own, since the lookup is limited to the Material class.
    // An ID whose object is gone gives null and leads to the built-in material.
    auto* material = static_cast<Material*>(InstanceIDToObjectOfClass(storedID, ClassID::Material));
    if (material == nullptr)
        material = static_cast<Material*>(ResourceManager::FindBuiltinResource(ClassID::Material, "Font.mat"));
    // Reached with null when neither the stored nor the built-in material can be found; there is
    // nothing to instance then, and the component is left as it was.
    if (material == nullptr)
        return nullptr;
    // The component is passed along as the one the instance is for, so the instance belongs to
    // this text and edits to it do not reach the source material.
    Material* instance = Material::GetInstantiatedMaterial(material, &element);
    if (instance == nullptr)
        return nullptr;
    // Stores the instance just when it differs from what was held. With a stored ID of 0 the
    // built-in material is instanced, say as ID -20; -20 is not 0, so it is set. If a later call
    // gets the same object back, both IDs are -20 and the setter is skipped.
    if (instance->GetInstanceID() != storedID)
        element.SetMaterial(instance);
    return WrapperForObject(instance);
}

// A destroyed material is stored as none.
void GUIText_set_material(MonoObject* self, MonoObject* material)
{
    // Self comes first here too, so a bad component raises before the material argument is looked
    // at.
    GUIText& element = GUITextSelf(self);
    // The class filter makes the static_cast valid, and a null passes through the cast as null.
    // The material is set as given; an instance is made when get_material is called, not here.
    element.SetMaterial(static_cast<Material*>(ManagedToObjectOfClass(material, ClassID::Material)));
}

// The offset goes out through the caller's pointer. If self cannot be resolved, the raise comes
// before the store and the caller's vector keeps its old value.
void GUIText_Internal_GetPixelOffset(MonoObject* self, Vector2f* offset)
{
    *offset = GUITextSelf(self).GetPixelOffset();
}

void GUIText_INTERNAL_CALL_Internal_SetPixelOffset(MonoObject* self, const Vector2f* offset)
{
    // The vector is read through the pointer during the call; the pointer itself is not kept here.
    GUITextSelf(self).SetPixelOffset(*offset);
}

// The set font, else the built-in font (null when that is missing too).
MonoObject* GUIText_get_font(MonoObject* self)
{
    // The fallback lies inside GetFont, so this getter cannot tell a set font from the built-in
    // one. Unlike get_material, it stores nothing back.
    Font* font = GUITextSelf(self).GetFont();
    return font != nullptr ? WrapperForObject(font) : nullptr;
}

// A destroyed font is stored as none.
void GUIText_set_font(MonoObject* self, MonoObject* font)
{
    GUIText& element = GUITextSelf(self);
    // After null or a destroyed font has been set, get_font answers with the built-in font, not
    // with null, as long as that font is there.
    element.SetFont(static_cast<Font*>(ManagedToObjectOfClass(font, ClassID::Font)));
}

// Takes the component's getter as a template argument, so alignment, anchor, font size and font
// style share one body. The getter must be const and return int, or the table entry does not
// compile.
template <int (GUIText::*Get)() const>
int GUITextInt(MonoObject* self)
{
    // The parentheses around the member access are required: a call binds tighter than the .*
    // operator.
    return (GUITextSelf(self).*Get)();
}

// Passes the script's number on unchanged. There is no range test at this level, so any limit on
// an alignment or a font size has to be kept by the component's setter.
template <void (GUIText::*Set)(int)>
void SetGUITextInt(MonoObject* self, int value)
{
    (GUITextSelf(self).*Set)(value);
}

// The float twin of GUITextInt, used for line spacing and tab size. Tab size is a float here
// although it may look like a whole number, and the managed side must declare it so.
template <float (GUIText::*Get)() const>
float GUITextFloat(MonoObject* self)
{
    return (GUITextSelf(self).*Get)();
}

template <void (GUIText::*Set)(float)>
void SetGUITextFloat(MonoObject* self, float value)
{
    (GUITextSelf(self).*Set)(value);
}

ManagedBool GUIText_get_richText(MonoObject* self)
{
    // Written out instead of using a template like the numeric values, because a bool has to be
    // converted to the managed form on the way out and back again in the setter.
    return ToManagedBool(GUITextSelf(self).GetRichText());
}

void GUIText_set_richText(MonoObject* self, ManagedBool richText)
{
    GUITextSelf(self).SetRichText(FromManagedBool(richText));
}

void GUIText_INTERNAL_get_color(MonoObject* self, ColorRGBA* color)
{
    *color = GUITextSelf(self).GetColor().ToColorRGBA();
}

void GUIText_INTERNAL_set_color(MonoObject* self, const ColorRGBA* color)
{
    // The colour is converted to ColorRGBA8 on the way in and back to ColorRGBA by the getter.
    // With one byte per channel 0.5 has no exact form (0.5 * 255 = 127.5), so a script should not
    // expect to read back exactly the number it set.
    GUITextSelf(self).SetColor(ColorRGBA8(*color));
}
} // namespace

// The template entries are instantiated right here. A getter with the wrong type fails to compile,
// but GetAnchor in the place of GetAlignment would not, as both return int; check the name against
// the member when adding a pair.
#define GUI_TEXT_CALLS(CALL)                                                                                           \
    CALL("MorvoEngine.GUIText::get_text", GUIText_get_text)                                                            \
    CALL("MorvoEngine.GUIText::set_text", GUIText_set_text)                                                            \
    CALL("MorvoEngine.GUIText::get_material", GUIText_get_material)                                                    \
    CALL("MorvoEngine.GUIText::set_material", GUIText_set_material)                                                    \
    CALL("MorvoEngine.GUIText::Internal_GetPixelOffset", GUIText_Internal_GetPixelOffset)                              \
    CALL("MorvoEngine.GUIText::INTERNAL_CALL_Internal_SetPixelOffset", GUIText_INTERNAL_CALL_Internal_SetPixelOffset)  \
    CALL("MorvoEngine.GUIText::get_font", GUIText_get_font)                                                            \
    CALL("MorvoEngine.GUIText::set_font", GUIText_set_font)                                                            \
    CALL("MorvoEngine.GUIText::get_alignment", GUITextInt<&GUIText::GetAlignment>)                                     \
    CALL("MorvoEngine.GUIText::set_alignment", SetGUITextInt<&GUIText::SetAlignment>)                                  \
    CALL("MorvoEngine.GUIText::get_anchor", GUITextInt<&GUIText::GetAnchor>)                                           \
    CALL("MorvoEngine.GUIText::set_anchor", SetGUITextInt<&GUIText::SetAnchor>)                                        \
    CALL("MorvoEngine.GUIText::get_lineSpacing", GUITextFloat<&GUIText::GetLineSpacing>)                               \
    CALL("MorvoEngine.GUIText::set_lineSpacing", SetGUITextFloat<&GUIText::SetLineSpacing>)                            \
    CALL("MorvoEngine.GUIText::get_tabSize", GUITextFloat<&GUIText::GetTabSize>)                                       \
    CALL("MorvoEngine.GUIText::set_tabSize", SetGUITextFloat<&GUIText::SetTabSize>)                                    \
    CALL("MorvoEngine.GUIText::get_fontSize", GUITextInt<&GUIText::GetFontSize>)                                       \
    CALL("MorvoEngine.GUIText::set_fontSize", SetGUITextInt<&GUIText::SetFontSize>)                                    \
    CALL("MorvoEngine.GUIText::get_fontStyle", GUITextInt<&GUIText::GetFontStyle>)                                     \
    CALL("MorvoEngine.GUIText::set_fontStyle", SetGUITextInt<&GUIText::SetFontStyle>)                                  \
    CALL("MorvoEngine.GUIText::get_richText", GUIText_get_richText)                                                    \
    CALL("MorvoEngine.GUIText::set_richText", GUIText_set_richText)                                                    \
    CALL("MorvoEngine.GUIText::INTERNAL_get_color", GUIText_INTERNAL_get_color)                                        \
    CALL("MorvoEngine.GUIText::INTERNAL_set_color", GUIText_INTERNAL_set_color)

MORVO_DEFINE_BINDING_TABLE(g_GUITextBindings, GUI_TEXT_CALLS)
