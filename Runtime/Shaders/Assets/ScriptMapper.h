#pragma once

#include <map>
#include <string>

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Shaders/ShaderReference.h"

// The stored shader list of the script mapper: shader -> name, ordered by instance ID.
struct NameToObjectMap
{
    std::map<PPtr<Shader>, EngineString> m_ObjectToName;

    static const char* GetTypeString() { return "NameToObjectMap"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ObjectToName, "m_ObjectToName");
    }
};

// Finds shaders by name (class 94, manager slot 4). Names not found are tried once more under
// their current name from the table of renamed built-in shaders.
class ScriptMapper : public GlobalGameManager
{
public:
    ScriptMapper(MemoryLabel label, ObjectCreationMode mode);
    ~ScriptMapper() override;

    int GetClassIDVirtual() const override { return ClassID::ScriptMapper; }

    // The first loadable shader of that name; a later one of the same name replaces it unless it
    // is hidden and not saved. Null when none loads.
    Shader* FindShader(const std::string& name);
    void AddShader(PPtr<Shader> shader, const EngineString& name);
    const NameToObjectMap& GetShaders() const { return m_Shaders; }

    // The manager in its slot, or null.
    static ScriptMapper* Get();

    static constexpr int kClassID = ClassID::ScriptMapper;
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    void RebuildNameMap();
    Shader* FindShaderExactly(const std::string& name);

    NameToObjectMap m_Shaders;
    std::multimap<std::string, PPtr<Shader>> m_NameToObject;
};

Object* ProduceScriptMapper(MemoryLabel label, ObjectCreationMode mode);
ScriptMapper* GetScriptMapper();

// The current name of a renamed built-in shader, or null.
const char* FindLegacyShaderName(const std::string& name);
