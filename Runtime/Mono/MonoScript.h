#pragma once

#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Mono/TextAsset.h"

#include <cstdint>

class ScriptMethodCache;

// The asset that names one managed script class (class 115): class name, namespace, assembly and
// execution order. It holds a reference to the shared method cache of its class.
class MonoScript : public TextAsset
{
public:
    MonoScript(MemoryLabel label, ObjectCreationMode mode);
    ~MonoScript() override;

    int GetClassIDVirtual() const override { return ClassID::MonoScript; }
    // Rebuilds the cache record unless the awake mode has bit 2.
    void AwakeAfterLoad(int awakeMode) override;
    void ThreadAwake() override { Rebuild(); }
    const EngineString& GetDefinedClassName() const override { return m_ClassName; }

    void Init(const EngineString& text, const EngineString& className, const EngineString& nameSpace,
              const EngineString& assemblyName, bool editorScript);
    void InitFromClass(MonoClass* klass);
    // A run-time script for a class that has none.
    static MonoScript* CreateForClass(MonoClass* klass);
    void Rebuild();

    MonoClass* GetClass() const;
    int GetScriptType() const;
    EngineString GetFullClassName() const;
    ScriptMethodCache* GetMethodCache() const { return m_Cache; }

    const EngineString& GetScriptClassName() const { return m_ClassName; }
    const EngineString& GetNameSpace() const { return m_Namespace; }
    const EngineString& GetAssemblyName() const { return m_AssemblyName; }
    std::int32_t GetExecutionOrder() const { return m_ExecutionOrder; }
    void SetExecutionOrder(std::int32_t order) { m_ExecutionOrder = order; }
    std::uint32_t GetPropertiesHash() const { return m_PropertiesHash; }
    bool IsEditorScript() const { return m_IsEditorScript; }

    static constexpr int kClassID = ClassID::MonoScript;
    static const char* GetPPtrTypeString() { return "PPtr<MonoScript>"; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    void ConvertAssemblyIdentifier();

    std::int32_t m_ExecutionOrder = 0;
    std::uint32_t m_PropertiesHash = 0;
    ScriptMethodCache* m_Cache = nullptr;
    EngineString m_ClassName;
    EngineString m_Namespace;
    EngineString m_AssemblyName;
    bool m_IsEditorScript = false;
};

Object* ProduceMonoScript(MemoryLabel label, ObjectCreationMode mode);
