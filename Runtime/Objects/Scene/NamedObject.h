#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"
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

    MORVO_DECLARE_OBJECT_SERIALIZE();

protected:
    SharedName m_Name;
};

// Derived classes transfer their base first; the name travels as a plain string.
template <typename TransferFunction>
void NamedObject::Transfer(TransferFunction& transfer)
{
    EngineString name(GetName());
    transfer.Transfer(name, "m_Name");
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        SetName(name.c_str());
}
