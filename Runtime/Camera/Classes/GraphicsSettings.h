#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Serialization/SerializeTraits.h"
#include "Runtime/Shaders/ShaderReference.h"

// The project's graphics settings (class 30, manager slot 6): the shaders that every build
// carries. Reading the list makes those shaders load with the global managers; nothing else in
// the player reads it.
class GraphicsSettings : public GlobalGameManager
{
public:
    GraphicsSettings(MemoryLabel label, ObjectCreationMode mode);
    ~GraphicsSettings() override;

    int GetClassIDVirtual() const override { return ClassID::GraphicsSettings; }

    const dynamic_array<PPtr<Shader>>& GetAlwaysIncludedShaders() const { return m_AlwaysIncludedShaders; }
    void SetAlwaysIncludedShaders(const dynamic_array<PPtr<Shader>>& shaders) { m_AlwaysIncludedShaders = shaders; }

    // The manager in its slot, or null.
    static GraphicsSettings* Get();

    static constexpr int kClassID = ClassID::GraphicsSettings;
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    dynamic_array<PPtr<Shader>> m_AlwaysIncludedShaders;
};

Object* ProduceGraphicsSettings(MemoryLabel label, ObjectCreationMode mode);
