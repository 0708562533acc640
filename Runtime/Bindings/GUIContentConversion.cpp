#include "Runtime/Bindings/GUIContentConversion.h"

#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassIDs.h"

#include <string_view>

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

// Copied: the managed string may move while the control draws.
UTF16String TextOf(MonoObject* text)
{
    if (text == nullptr)
        return UTF16String();
    const EngineString utf8 = EngineStringFromManaged(reinterpret_cast<MonoString*>(text));
    return UTF16String(std::string_view(utf8.c_str(), utf8.size()));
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
    content.text = TextOf(ReferenceField(managed, klass, "m_Text"));
    content.tooltip = TextOf(ReferenceField(managed, klass, "m_Tooltip"));
    Object* image = ManagedToObjectOfClass(ReferenceField(managed, klass, "m_Image"), ClassID::Texture);
    content.image = image != nullptr ? image->GetInstanceID() : 0;
}
