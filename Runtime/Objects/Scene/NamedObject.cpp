/*
 * Manages an object's name text, which starts empty, is reassigned only on a real change and is
 * released on destruction.
 */
#include "Runtime/Objects/Scene/NamedObject.h"

#include "Runtime/Serialization/ObjectSerialize.h"

#include <cstring>

NamedObject::NamedObject(MemoryLabel label, ObjectCreationMode mode) : EditorExtension(label, mode)
{
    m_Name.SetEmpty();
}

NamedObject::~NamedObject()
{
    m_Name.Release();
}

void NamedObject::SetName(const char* name)
{
    // Null counts as the empty name, since strcmp needs a valid string.
    if (name == nullptr)
        name = "";
    if (std::strcmp(name, m_Name.GetText()) == 0)
        return;
    m_Name.Assign(name, GetMemoryLabel());
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(NamedObject)
