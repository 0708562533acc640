#pragma once

#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/SharedName.h"

// The base of every asset with a user-visible name (class 130, abstract). Its one serialized
// field is m_Name.
class NamedObject : public EditorExtension
{
public:
    NamedObject(MemoryLabel label, ObjectCreationMode mode);
    ~NamedObject() override;

    const char* GetName() const override { return m_Name.GetText(); }
    // An equal text changes nothing; any other is assigned under the object's memory label.
    void SetName(const char* name) override;
    int GetClassIDVirtual() const override { return ClassID::NamedObject; }

    const SharedName& GetSharedName() const { return m_Name; }

protected:
    SharedName m_Name;
};
