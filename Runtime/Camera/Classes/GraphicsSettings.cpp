/*
 * Serializes the list of always-included shaders; Get finds the object that holds it in the
 * manager slot, and ProduceGraphicsSettings makes one.
 */
#include "Runtime/Camera/Classes/GraphicsSettings.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Serialization/ObjectSerialize.h"

GraphicsSettings::GraphicsSettings(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_AlwaysIncludedShaders(label)
{
}

GraphicsSettings::~GraphicsSettings() = default;

GraphicsSettings* GraphicsSettings::Get()
{
    // The slot may be empty or hold an object of another class, so the class is checked before the
    // cast; both cases answer null.
    Object* manager = GetManagerFromContext(kGraphicsSettingsSlot);
    return manager != nullptr && manager->IsDerivedFromClass(ClassID::GraphicsSettings)
               ? static_cast<GraphicsSettings*>(manager)
               : nullptr;
}

template <typename TransferFunction>
void GraphicsSettings::Transfer(TransferFunction& transfer)
{
    GlobalGameManager::Transfer(transfer);
    transfer.Transfer(m_AlwaysIncludedShaders, "m_AlwaysIncludedShaders");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(GraphicsSettings)

Object* ProduceGraphicsSettings(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(GraphicsSettings, label)(label, mode);
}
