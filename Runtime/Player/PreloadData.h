#pragma once

#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/NamedObject.h"
#include "Runtime/Serialization/SerializeTraits.h"

#include <vector>

// The objects that a level's shared-assets file asks to be read before the level (class 150,
// kept at local ID 1 of that file).
class PreloadData : public NamedObject
{
public:
    PreloadData(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}
    ~PreloadData() override;
    int GetClassIDVirtual() const override { return ClassID::PreloadData; }

    MORVO_DECLARE_OBJECT_SERIALIZE();

    std::vector<PPtr<Object>> m_Assets;
};

template <typename TransferFunction>
void PreloadData::Transfer(TransferFunction& transfer)
{
    NamedObject::Transfer(transfer);
    transfer.Transfer(m_Assets, "m_Assets");
}

Object* ProducePreloadData(MemoryLabel label, ObjectCreationMode mode);
