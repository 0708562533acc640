#include "Runtime/Bindings/GUIContentConversion.h"

#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassIDs.h"

#include <cstring>
#include <string>

namespace
{
MonoObject* ReferenceField(MonoObject* owner, MonoClass* klass, const char* name)
{
    MonoClassField* field = FindManagedField(klass, name);
    MonoObject* value = nullptr;
    if (field != nullptr)
        MONO(mono_field_get_value)(owner, field, &value);
    return value;
}

MonoString* StringField(MonoObject* owner, MonoClass* klass, const char* name)
{
    return reinterpret_cast<MonoString*>(ReferenceField(owner, klass, name));
}
} // namespace

void GUIContentFromManaged(MonoObject* managed, GUIContent& content)
{
    content = GUIContent();
    if (managed == nullptr)
    {
        ErrorString("GUIContent is null. Use GUIContent.none.");
        return;
    }
    MonoClass* klass = MONO(mono_object_get_class)(managed);
    content.text = UTF16FromManaged(StringField(managed, klass, "m_Text"));
    content.tooltip = UTF16FromManaged(StringField(managed, klass, "m_Tooltip"));
    Object* image = ManagedToObjectOfClass(ReferenceField(managed, klass, "m_Image"), ClassID::Texture);
    content.image = image != nullptr ? image->GetInstanceID() : 0;
}

// Copied: the managed string may move while the control draws.
UTF16String UTF16FromManaged(MonoString* text)
{
    if (text == nullptr)
        return UTF16String();
    UTF16String borrowed;
    borrowed.BorrowManaged(ManagedStringChars(text), ManagedStringLength(text));
    return UTF16String(borrowed);
}

MonoString* ManagedFromUTF16(const UTF16String* text)
{
    if (text == nullptr)
        return nullptr;
    const int length = text->Length();
    // Made as that many NULs, then given the units: nothing on the way reads them as UTF-8 or as
    // zero-terminated text. A new string is no one else's yet, and holds no references.
    const std::string placeholder(static_cast<std::size_t>(length), '\0');
    MonoString* managed = ManagedStringFromChars(placeholder.data(), length);
    if (length > 0 && managed != nullptr && ManagedStringLength(managed) == length)
        std::memcpy(const_cast<std::uint16_t*>(ManagedStringChars(managed)), text->Text(),
                    static_cast<std::size_t>(length) * sizeof(std::uint16_t));
    return managed;
}
