#pragma once

#include <string>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Mono/TextAsset.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Shaders/ShaderReference.h"

class ShaderDefinition;
class ShaderPass;
class ShaderErrors;

typedef dynamic_array<PPtr<Shader>> ShaderDependencyList;

// The asset that carries one shader description text (class 48). Its text becomes a runtime
// shader on load and whenever the text is replaced; a text that cannot be used leaves the shader
// with the error shader's form, so a shader always has something to draw with.
class Shader : public TextAsset
{
public:
    Shader(MemoryLabel label, ObjectCreationMode mode);
    ~Shader() override;

    int GetClassIDVirtual() const override { return ClassID::Shader; }
    bool ReleaseExternalResources() override;
    void AwakeAfterLoad(int awakeMode) override;
    void ThreadAwake() override;
    // The name the text gives itself, not the object name.
    const char* GetName() const override { return m_ParsedName.c_str(); }
    // Stores and parses the text; true unless the shader ends up with the error shader's form.
    bool SetTextChecked(const EngineString& text, bool binary) override;
    const EngineString& GetDefinedClassName() const override { return m_ParsedName; }

    void Parse(const char* text, std::size_t length);
    bool IsSupported() const;
    void EnsureParsed();
    Shader* GetDependency(const std::string& dependencyName);
    // Finds a shader by name for a fallback, use-pass or dependency: with a baked list among the
    // list's shaders only, else through the script mapper (the result is then added to the list).
    // A shader whose text is being parsed right now is never found, so chains that lead back to
    // it end there.
    static Shader* FindDependency(const std::string& name, ShaderDependencyList& list, bool baked);
    int FindSubShaderWithTag(int tagName, int tagValue) const;
    int GetActiveSubShaderIndex() const;
    int GetMaximumLOD() const;
    void SetMaximumLOD(int lod);

    ShaderDefinition* GetShaderDefinition() const { return m_Definition; }
    ShaderPass* GetShadowCasterPass() const { return m_ShadowCasterPass; }
    ShaderPass* GetShadowCollectorPass() const { return m_ShadowCollectorPass; }
    const EngineString& GetParsedName() const { return m_ParsedName; }
    ShaderDependencyList& GetDependencies() { return m_Dependencies; }
    bool IsBaked() const { return m_ShaderIsBaked; }
    void SetBaked(bool baked) { m_ShaderIsBaked = baked; }
    bool NeedsParse() const { return m_NeedsParse; }

    // Drops the parsed form (unless it is the error shader's); the next EnsureParsed parses again.
    void DropParsedForm();
    // Gives the shader the error shader's form (the frame-end switch of shaders whose programs
    // could not draw).
    void UseErrorForm();
    // Selects the active sub-shader again (after a LOD change) and looks up the shadow passes.
    void AfterParse();

    static constexpr int kClassID = ClassID::Shader;
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    friend void CleanupShaderSystem();
    friend Shader* GetDefaultShader();
    // Deletes the form unless it is the shared error form.
    void ReleaseForm();

    ShaderDefinition* m_Definition = nullptr;
    ShaderPass* m_ShadowCasterPass = nullptr;
    ShaderPass* m_ShadowCollectorPass = nullptr;
    EngineString m_ParsedName;
    ShaderDependencyList m_Dependencies;
    bool m_ShaderIsBaked = false;
    bool m_NeedsParse = false;
    // The form is the error shader's (possibly still null while that is not loaded): shared,
    // never deleted through this shader.
    bool m_HoldsErrorForm = false;
};

Object* ProduceShader(MemoryLabel label, ObjectCreationMode mode);

// A compiled-program source kept with a project (class 109): a text asset with two strings of its
// own that are never stored.
class CGProgram : public TextAsset
{
public:
    CGProgram(MemoryLabel label, ObjectCreationMode mode) : TextAsset(label, mode) {}
    int GetClassIDVirtual() const override { return ClassID::CGProgram; }
    static constexpr int kClassID = ClassID::CGProgram;

private:
    EngineString m_CGProgram;
    EngineString m_ProgramText;
};

Object* ProduceCGProgram(MemoryLabel label, ObjectCreationMode mode);

// The error shader (what a material without a shader draws with) and the clear shader, loaded
// from the engine resource file on first call; when it cannot give a shader that builds (no
// resource table, a missing or damaged file), made from the engine's own texts after an error.
// Null only without an object registry.
Shader* GetDefaultShader();
Shader* GetClearShader();
// The error shader's parsed form, loading the error shader when needed.
ShaderDefinition* GetErrorShaderForm();

int GetGlobalMaximumLOD();
// Every loaded shader re-selects its active sub-shader when the value changes.
void SetGlobalMaximumLOD(int lod);

// Shader system maintenance, main thread only.
void ReloadAllShaders();
void DropAllParsedShaders(dynamic_array<Shader*>& outShaders);
void ReparseShaders(const dynamic_array<Shader*>& shaders);
void RecordShaderUsingErrorPrograms(Shader* shader);
void ApplyErrorFallbacks();
// Deletes the error shader's form and shuts the shader system down (after every object is gone,
// or with the shaders still alive: none of them is left holding the deleted form).
void CleanupShaderSystem();

// Cells the material layer fills: visiting every material to drop its pass caches, and to
// recompute its hashes after a reparse. Empty cells do nothing.
struct ShaderMaterialHooks
{
    void (*clearAllMaterialPassCaches)() = nullptr;
    void (*updateAllMaterialHashes)() = nullptr;
};
ShaderMaterialHooks& GetShaderMaterialHooks();

// Where the error list of the most recent Shader::Parse goes before it is freed (tests read it);
// null stops the copying.
void SetShaderParseErrorSink(void (*sink)(const ShaderErrors& errors));

namespace ShaderAssets
{
// Supplies Shader, CGProgram, ScriptMapper and ComputeShader to the class registry; call before
// RegisterAllClasses.
void SupplyClassImplementations();
// Fills the pass library's cells for the error shader, the clear shader and the error-programs
// record.
void InstallHooks();
void UninstallHooks();
// Loads the error and clear shaders from the engine resource file (graphics start-up, right after
// the built-in resource table is registered), so a missing or damaged file shows then and not in
// the middle of a frame.
void LoadBuiltinShaders();
} // namespace ShaderAssets
