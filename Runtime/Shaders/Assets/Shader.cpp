/*
 * Turns shader texts into runtime forms and lends the error shader's form to those that fail.
 * Parse builds the form and AfterParse then selects the sub-shader and the shadow passes;
 * EnsureParsed does both for a form that was dropped. Parses nest because one text can name other
 * shaders, so a stack of running parses ends cycles and limits depth. m_HoldsErrorForm decides
 * ownership: while it is set, the form is shared and must not be deleted through that shader.
 * Reloading, the switch to the error form and the clean-up walk the live shaders and keep to the
 * same rule.
 */
#include "Runtime/Shaders/Assets/Shader.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Player/BuiltinResources.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Shaders/Assets/BuiltinShaderTexts.h"
#include "Runtime/Shaders/Assets/ComputeShader.h"
#include "Runtime/Shaders/Assets/ScriptMapper.h"
#include "Runtime/Shaders/Assets/ShaderConversion.h"
#include "Runtime/Shaders/Passes/ShaderPassState.h"
#include "Runtime/Shaders/ShaderDefinitionRelease.h"
#include "Runtime/Shaders/ShaderDefinition.h"

namespace
{
Shader* sErrorShader = nullptr;
// Outlives the error shader object: when that is destroyed the form stays, since failed shaders
// still point to it.
ShaderDefinition* sErrorForm = nullptr;
Shader* sClearShader = nullptr;
// Set while the error shader loads, because its own parse asks for the error form and would
// otherwise start loading it again without end.
bool sLoadingErrorShader = false;
bool sLoadingClearShader = false;
// Hidden, not saved and never unloaded as unused: the built-in shaders live for the whole run.
const int kBuiltinShaderHideFlags = 13;
// Shaders whose text is being turned into a runtime shader, innermost last.
std::vector<const Shader*> sShadersBeingParsed;
// Fallbacks and use-passes parse (or load) the shaders they name from inside the parse that names
// them. Real chains are a few shaders long; a longer one comes from damaged or hostile data, and
// its shaders past this depth wait for a parse of their own instead of running off the stack.
const std::size_t kMaxNestedShaderParses = 32;
// IDs and not pointers, so a shader destroyed before ApplyErrorFallbacks runs is not found there
// instead of being a dangling pointer.
std::vector<std::int32_t> sShadersUsingErrorPrograms;
ShaderMaterialHooks sMaterialHooks;
void (*sParseErrorSink)(const ShaderErrors& errors) = nullptr;

bool IsBeingParsed(const Shader* shader)
{
    return std::find(sShadersBeingParsed.begin(), sShadersBeingParsed.end(), shader) != sShadersBeingParsed.end();
}

// The parser keeps the name of the shader at hand in global state. A nested parse overwrites it,
// so callers save the name first and put it back here for the outer parse.
void RestoreParsingName(const std::string& name)
{
    SetLastParsedShaderName(name);
    SetParsingShaderName(name.c_str());
}

Shader* ResolveShader(std::int32_t instanceID)
{
    return static_cast<Shader*>(InstanceIDToObjectOfClass(instanceID, ClassID::Shader));
}

// The pointers are gathered before the first visit, so a visit must not destroy other shaders.
// Without an object registry there is nothing to walk.
void ForEachLiveShader(void (*visit)(Shader& shader, void* context), void* context)
{
    if (GetInstanceIDMap() == nullptr)
        return;
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID::Shader, &objects, true);
    for (Object* object : objects)
        visit(*static_cast<Shader*>(object), context);
}

void ClearAllMaterialPassCaches()
{
    if (sMaterialHooks.clearAllMaterialPassCaches != nullptr)
        sMaterialHooks.clearAllMaterialPassCaches();
}

void UpdateAllMaterialHashes()
{
    if (sMaterialHooks.updateAllMaterialHashes != nullptr)
        sMaterialHooks.updateAllMaterialHashes();
}

// A built-in shader made from the engine's own text.
Shader* MakeBuiltinShader(const char* text)
{
    if (GetInstanceIDMap() == nullptr)
        return nullptr;
    Shader* shader = static_cast<Shader*>(ProduceObject(ClassID::Shader, 0, kMemShader, kCreateObjectDefault));
    if (shader == nullptr)
        return nullptr;
    shader->SetHideFlags(kBuiltinShaderHideFlags);
    // Parses at once. The result is not checked, so a text that fails still gives a shader object,
    // one that holds the error form.
    shader->SetTextChecked(EngineString(text), false);
    return shader;
}

// From the engine resource file; when that gives nothing usable (no resource table, a table not
// registered yet, a missing or damaged file, a text that does not build) straight from our own
// text, so that failed shaders always have a form to take and clears always have their passes.
Shader* LoadBuiltinShader(const char* resourceName, const char* text)
{
    BuiltinResourceManager* resources = GetBuiltinResourceManager();
    Object* found = resources != nullptr ? resources->FindResource(ClassID::Shader, resourceName) : nullptr;
    if (found != nullptr && found->IsDerivedFromClass(ClassID::Shader))
    {
        Shader* shader = static_cast<Shader*>(found);
        // Kept for the whole run: unloading unused assets must not take it.
        shader->SetHideFlags(kBuiltinShaderHideFlags);
        shader->EnsureParsed();
        // Both tests are needed: IsSupported only says that the form is not the error shader's,
        // and a parse put off by the nesting limit leaves a shader without a form for which it is
        // still true.
        if (shader->IsSupported() && shader->GetShaderDefinition() != nullptr)
            return shader;
        EngineString message("The resource ");
        message += resourceName;
        message += " from the engine resource file cannot be used; the engine's own text is used instead.";
        ErrorString(message);
    }
    return MakeBuiltinShader(text);
}

ShaderDefinition* ClearShaderForm()
{
    Shader* shader = GetClearShader();
    return shader != nullptr ? shader->GetShaderDefinition() : nullptr;
}
} // namespace

// Shader

Shader::Shader(MemoryLabel label, ObjectCreationMode mode)
    : TextAsset(label, mode), m_ParsedName(), m_Dependencies(label)
{
    // A new shader borrows the error form until its text is parsed. The form may still be null
    // here, and the flag keeps the destructor from deleting it in either case.
    StartShaderSystem();
    m_Definition = sErrorForm;
    m_HoldsErrorForm = true;
}

Shader::~Shader()
{
    if (!m_HoldsErrorForm)
        DeleteShaderDefinition(m_Definition);
    // Forgetting the destroyed shader lets the next GetDefaultShader or GetClearShader load a new
    // one instead of returning a dangling pointer.
    if (sErrorShader == this)
        sErrorShader = nullptr;
    if (sClearShader == this)
        sClearShader = nullptr;
    sShadersBeingParsed.erase(std::remove(sShadersBeingParsed.begin(), sShadersBeingParsed.end(), this),
                              sShadersBeingParsed.end());
}

bool Shader::ReleaseExternalResources()
{
    // The shared error form is left alone, as other shaders may be drawing with it.
    if (m_Definition != nullptr && !m_HoldsErrorForm)
        m_Definition->ReleaseGpuResources();
    return true;
}

// Lets go of the borrowed form and only marks the shader, so no parse runs here; AwakeAfterLoad or
// EnsureParsed does it later. The error flag stays set, so IsSupported is false until then.
void Shader::ThreadAwake()
{
    if (m_HoldsErrorForm)
    {
        m_Definition = nullptr;
        m_ShadowCasterPass = nullptr;
        m_ShadowCollectorPass = nullptr;
        m_NeedsParse = true;
    }
}

void Shader::AwakeAfterLoad(int awakeMode)
{
    TextAsset::AwakeAfterLoad(awakeMode);
    // This load may happen in the middle of another shader's parse, so that parse's name is kept
    // and put back.
    const std::string saved = GetLastParsedShaderName();
    Parse(m_Script.c_str(), m_Script.size());
    AfterParse();
    RestoreParsingName(saved);
}

bool Shader::SetTextChecked(const EngineString& text, bool binary)
{
    TextAsset::SetTextChecked(text, binary);
    Parse(m_Script.c_str(), m_Script.size());
    AfterParse();
    return !m_HoldsErrorForm;
}

// Also clears the error flag, so afterwards the shader has no form and owns none. The shadow
// passes are looked up in the form and have to go with it. Callers set a new form or mark the
// shader for parsing.
void Shader::ReleaseForm()
{
    if (!m_HoldsErrorForm)
        DeleteShaderDefinition(m_Definition);
    m_Definition = nullptr;
    m_HoldsErrorForm = false;
    m_ShadowCasterPass = nullptr;
    m_ShadowCollectorPass = nullptr;
}

// Replaces the form but does not look up the shadow passes, so each caller runs AfterParse next.
void Shader::Parse(const char* text, std::size_t length)
{
    // With 32 parses running, the next shader only loses its form and is marked, so a later
    // EnsureParsed can build it from a shallower stack.
    if (sShadersBeingParsed.size() >= kMaxNestedShaderParses)
    {
        DropParsedForm();
        return;
    }
    m_NeedsParse = false;
    ReleaseForm();
    ShaderErrors errors;
    std::unique_ptr<ParsedShader> parsed;
    // While it is on the stack, FindDependency does not return this shader. If A falls back to B
    // and B to A, the inner search for A gives null and the chain ends.
    sShadersBeingParsed.push_back(this);
    m_Definition =
        ParseShader(text, length, m_Dependencies, m_ShaderIsBaked, &parsed, errors, CurrentDeviceParseOptions());
    sShadersBeingParsed.erase(std::remove(sShadersBeingParsed.begin(), sShadersBeingParsed.end(), this),
                              sShadersBeingParsed.end());
    parsed.reset();
    // Read before the error form is fetched, since that can load and parse the error shader and so
    // change the last parsed name.
    m_ParsedName = EngineString(GetLastParsedShaderName().c_str());

    // Null while the error shader itself is being loaded for the first time. Its own failed parse
    // then ends with a null form and the error flag set, which LoadBuiltinShader sees as unusable.
    ShaderDefinition* errorForm = GetErrorShaderForm();
    if (!gGraphicsCaps.hasFixedFunction && m_Definition != nullptr && errorForm != nullptr &&
        errorForm->GetSubShaderCount() > 0)
    {
        SubShader& subShader = m_Definition->GetSubShader(m_Definition->GetActiveSubShaderIndex());
        SubShader& errorSubShader = errorForm->GetSubShader(errorForm->GetActiveSubShaderIndex());
        // Without fixed function a sub-shader can be left with shadow passes alone and would draw
        // nothing visible. The error shader's first pass goes in front, so the object still shows
        // up.
        if (subShader.GetOnlyShadowPassesLeft() && errorSubShader.GetTotalPassCount() > 0)
        {
            PrintConsole("WARNING: Shader ");
            PrintConsole("Unsupported: '%s' - Inserting default pass.\n", m_ParsedName.c_str());
            subShader.InsertSharedPassAtFront(errorSubShader.GetPass(0));
        }
    }
    if (m_Definition == nullptr)
    {
        PrintConsole("WARNING: Shader ");
        PrintConsole("Unsupported: '%s' - Setting to default shader.\n", m_ParsedName.c_str());
        m_Definition = errorForm;
        m_HoldsErrorForm = true;
    }
    // The list is a local of this call, so a sink that wants to keep it has to copy it.
    if (sParseErrorSink != nullptr)
        sParseErrorSink(errors);
}

// Can run again on the same form without a new parse, which is how a LOD change takes effect. The
// pointers are cleared first, so a shader without a form keeps none from before.
void Shader::AfterParse()
{
    m_ShadowCasterPass = nullptr;
    m_ShadowCollectorPass = nullptr;
    if (m_Definition == nullptr)
        return;
    m_Definition->ChooseActiveSubShader();
    m_ShadowCasterPass = m_Definition->FindFirstPassByLightMode(kPassShadowCaster);
    m_ShadowCollectorPass = m_Definition->FindFirstPassByLightMode(kPassShadowCollector);
}

// Looks at the flag alone, so a shader whose form was dropped counts as supported while
// GetShaderDefinition gives null.
bool Shader::IsSupported() const
{
    return !m_HoldsErrorForm;
}

void Shader::EnsureParsed()
{
    // A shader already being parsed is left alone, since parsing it again from inside would
    // release the form under construction.
    if (!m_NeedsParse || IsBeingParsed(this))
        return;
    const std::string saved = GetLastParsedShaderName();
    Parse(m_Script.c_str(), m_Script.size());
    AfterParse();
    RestoreParsingName(saved);
}

// Goes in two steps: the form translates the dependency name to a shader name, then FindDependency
// finds that shader. For a shader that is not baked this can add to m_Dependencies.
Shader* Shader::GetDependency(const std::string& dependencyName)
{
    const std::string* shaderName = m_Definition != nullptr ? m_Definition->FindDependency(dependencyName) : nullptr;
    if (shaderName == nullptr || shaderName->empty())
        return nullptr;
    return FindDependency(*shaderName, m_Dependencies, m_ShaderIsBaked);
}

Shader* Shader::FindDependency(const std::string& name, ShaderDependencyList& list, bool baked)
{
    const std::string saved = GetLastParsedShaderName();
    Shader* result = nullptr;
    if (baked)
    {
        const char* legacy = FindLegacyShaderName(name);
        for (std::size_t i = 0; i < list.size() && result == nullptr; ++i)
        {
            Shader* shader = ResolveShader(list[i].GetInstanceID());
            if (shader == nullptr || IsBeingParsed(shader))
                continue;
            // The name comes from the text, so each candidate has to be parsed before it can be
            // compared. The first match in list order ends the loop.
            shader->EnsureParsed();
            const std::string parsedName = shader->m_ParsedName.c_str();
            if (parsedName == name || (legacy != nullptr && parsedName == legacy))
                result = shader;
        }
    }
    else if (ScriptMapper* mapper = GetScriptMapper())
    {
        result = mapper->FindShader(name);
    }
    // The script mapper knows nothing of running parses, so its result is checked here.
    if (result != nullptr && IsBeingParsed(result))
        result = nullptr;
    if (result != nullptr)
    {
        result->EnsureParsed();
        const PPtr<Shader> reference(result);
        // Each shader is recorded once, however often it is named. A baked list is complete and
        // stays as it was read.
        if (!baked && std::find(list.begin(), list.end(), reference) == list.end())
            list.push_back(reference);
    }
    RestoreParsingName(saved);
    return result;
}

// Gives the first sub-shader in text order whose tag has exactly this value, or -1 when none has
// it or there is no form.
int Shader::FindSubShaderWithTag(int tagName, int tagValue) const
{
    if (m_Definition == nullptr)
        return -1;
    for (int i = 0; i < m_Definition->GetSubShaderCount(); ++i)
    {
        const ShaderTagMap& tags = m_Definition->GetSubShader(i).GetTags();
        const auto it = tags.find(tagName);
        if (it != tags.end() && it->second == tagValue)
            return i;
    }
    return -1;
}

int Shader::GetActiveSubShaderIndex() const
{
    return m_Definition != nullptr ? m_Definition->GetActiveSubShaderIndex() : 0;
}

int Shader::GetMaximumLOD() const
{
    return m_Definition != nullptr ? m_Definition->GetMaximumLOD() : -1;
}

void Shader::SetMaximumLOD(int lod)
{
    if (m_Definition != nullptr)
        m_Definition->SetMaximumLOD(lod);
}

void Shader::DropParsedForm()
{
    ReleaseForm();
    m_NeedsParse = true;
}

// The release comes first so that a form of the shader's own is freed and not lost. m_NeedsParse
// is not touched, so EnsureParsed does not undo the switch unless the shader was already marked.
void Shader::UseErrorForm()
{
    ReleaseForm();
    m_Definition = GetErrorShaderForm();
    m_HoldsErrorForm = true;
}

template <typename TransferFunction>
void Shader::Transfer(TransferFunction& transfer)
{
    TextAsset::Transfer(transfer);
    transfer.Transfer(m_Dependencies, "m_Dependencies");
    if constexpr (TransferFunction::kIsReading)
    {
        transfer.Transfer(m_ShaderIsBaked, "m_ShaderIsBaked");
    }
    else
    {
        // Stored shaders always carry their dependency list.
        bool baked = true;
        transfer.Transfer(baked, "m_ShaderIsBaked");
    }
    // The flag before it can leave the stream between alignment boundaries, so whatever follows
    // starts aligned.
    transfer.Align();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Shader)

Object* ProduceShader(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Shader, label)(label, mode);
}

Object* ProduceCGProgram(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(CGProgram, label)(label, mode);
}

// Built-in shaders

Shader* GetDefaultShader()
{
    // During loading this returns null instead of starting over, so callers inside that load must
    // cope with null.
    if (sErrorShader != nullptr || sLoadingErrorShader)
        return sErrorShader;
    sLoadingErrorShader = true;
    Shader* shader = LoadBuiltinShader(kErrorShaderResourceName, kErrorShaderText);
    // Cleared before the null check, so a failed load can be tried again by a later call.
    sLoadingErrorShader = false;
    if (shader == nullptr)
        return nullptr;
    sErrorShader = shader;
    // The first error shader's own form is the shared one: no shader deletes it but the clean-up.
    // One loaded again after a script destroyed the first keeps its form to itself, as failed
    // shaders still hold the shared one (replacing it lost it for good).
    if (!shader->m_HoldsErrorForm && sErrorForm == nullptr)
    {
        sErrorForm = shader->m_Definition;
        shader->m_HoldsErrorForm = true;
    }
    return sErrorShader;
}

ShaderDefinition* GetErrorShaderForm()
{
    // Loads only when both are missing. If the error shader was destroyed its form is still here
    // and is returned without a reload; if the shader exists but gave no form, the result is null.
    if (sErrorForm == nullptr && sErrorShader == nullptr)
        GetDefaultShader();
    return sErrorForm;
}

Shader* GetClearShader()
{
    if (sClearShader != nullptr || sLoadingClearShader)
        return sClearShader;
    sLoadingClearShader = true;
    sClearShader = LoadBuiltinShader(kClearShaderResourceName, kClearShaderText);
    sLoadingClearShader = false;
    return sClearShader;
}

int GetGlobalMaximumLOD()
{
    return GetGlobalMaximumShaderLOD();
}

void SetGlobalMaximumLOD(int lod)
{
    if (lod == GetGlobalMaximumShaderLOD())
        return;
    SetGlobalMaximumShaderLOD(lod);
    // The texts are not parsed again; each form only makes its choice anew under the new limit.
    ForEachLiveShader([](Shader& shader, void*) { shader.AfterParse(); }, nullptr);
}

// Maintenance

void DropAllParsedShaders(dynamic_array<Shader*>& outShaders)
{
    outShaders.clear();
    // The error shader is listed too although its form is kept; ReparseShaders skips it by the
    // same test.
    ForEachLiveShader([](Shader& shader, void* context) {
        static_cast<dynamic_array<Shader*>*>(context)->push_back(&shader);
        // The error shader keeps the form every failed shader shares.
        if (&shader != sErrorShader)
            shader.DropParsedForm();
    }, &outShaders);
    // Cached passes belong to forms that were just deleted, so they must go before a material uses
    // them.
    ClearAllMaterialPassCaches();
}

// Takes the plain pointers from DropAllParsedShaders, so no shader in the list may be destroyed
// between the two calls.
void ReparseShaders(const dynamic_array<Shader*>& shaders)
{
    for (Shader* shader : shaders)
    {
        if (shader == sErrorShader)
            continue;
        const std::string saved = GetLastParsedShaderName();
        shader->Parse(shader->GetScript().c_str(), shader->GetScript().size());
        shader->AfterParse();
        RestoreParsingName(saved);
    }
    UpdateAllMaterialHashes();
}

// Every form is dropped before the first text is parsed. A fallback reached early in the second
// step is therefore marked and gets built anew, instead of lending out its old form.
void ReloadAllShaders()
{
    dynamic_array<Shader*> shaders(kMemTempAlloc);
    DropAllParsedShaders(shaders);
    ReparseShaders(shaders);
}

void RecordShaderUsingErrorPrograms(Shader* shader)
{
    if (shader == nullptr)
        return;
    // The capacity doubles from one: 0, 1, 2, 4, 8. A shader may be recorded more than once, which
    // ApplyErrorFallbacks tolerates.
    if (sShadersUsingErrorPrograms.size() == sShadersUsingErrorPrograms.capacity())
        sShadersUsingErrorPrograms.reserve(std::max<std::size_t>(1, sShadersUsingErrorPrograms.capacity() * 2));
    sShadersUsingErrorPrograms.push_back(shader->GetInstanceID());
}

void ApplyErrorFallbacks()
{
    if (sShadersUsingErrorPrograms.empty())
        return;
    for (std::int32_t instanceID : sShadersUsingErrorPrograms)
    {
        Object* object = FindObjectByInstanceID(instanceID);
        if (object == nullptr || !object->IsDerivedFromClass(ClassID::Shader))
            continue;
        Shader& shader = *static_cast<Shader*>(object);
        // False for a shader that already holds the error form, so a repeated ID does nothing the
        // second time.
        if (shader.IsSupported())
            shader.UseErrorForm();
    }
    sShadersUsingErrorPrograms.clear();
    ClearAllMaterialPassCaches();
}

void CleanupShaderSystem()
{
    // Every shader still holding the shared form lets go of it before it is deleted, so none of
    // them can free it a second time.
    ForEachLiveShader([](Shader& shader, void*) {
        if (shader.m_HoldsErrorForm && shader.m_Definition != nullptr)
        {
            shader.m_Definition = nullptr;
            shader.m_ShadowCasterPass = nullptr;
            shader.m_ShadowCollectorPass = nullptr;
            // The error flag stays set, so the destructor frees nothing, and a shader that lives
            // on can be parsed again by EnsureParsed.
            shader.m_NeedsParse = true;
        }
    }, nullptr);
    delete sErrorForm;
    sErrorForm = nullptr;
    // An error shader loaded again owns its form, which its own deletion frees.
    if (sErrorShader != nullptr && sErrorShader->m_HoldsErrorForm)
        sErrorShader->m_Definition = nullptr;
    // Only the pointers are forgotten; the two shader objects are not deleted here.
    sErrorShader = nullptr;
    sClearShader = nullptr;
    sShadersUsingErrorPrograms.clear();
    sShadersUsingErrorPrograms.shrink_to_fit();
    ShutdownShaderSystem();
}

ShaderMaterialHooks& GetShaderMaterialHooks()
{
    return sMaterialHooks;
}

void SetShaderParseErrorSink(void (*sink)(const ShaderErrors& errors))
{
    sParseErrorSink = sink;
}

namespace ShaderAssets
{
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::Shader, {static_cast<int>(sizeof(Shader)), &ProduceShader, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::CGProgram,
                           {static_cast<int>(sizeof(CGProgram)), &ProduceCGProgram, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::ScriptMapper,
                           {static_cast<int>(sizeof(ScriptMapper)), &ProduceScriptMapper, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::ComputeShader,
                           {static_cast<int>(sizeof(ComputeShader)), &ProduceComputeShader, nullptr, nullptr, nullptr});
}

void InstallHooks()
{
    SetErrorShaderSource(&GetErrorShaderForm);
    SetClearShaderSource(&ClearShaderForm);
    SetErrorProgramsRecorder(&RecordShaderUsingErrorPrograms);
    // When the device releases its shader programs, all shaders are built again from their texts.
    SetGfxResourceReleaseHook(kReleaseShaderPrograms, &ReloadAllShaders);
}

// Clears the same four cells that InstallHooks fills, so none of them calls into this code
// afterwards.
void UninstallHooks()
{
    SetErrorShaderSource(nullptr);
    SetClearShaderSource(nullptr);
    SetErrorProgramsRecorder(nullptr);
    SetGfxResourceReleaseHook(kReleaseShaderPrograms, nullptr);
}

void LoadBuiltinShaders()
{
    GetDefaultShader();
    GetClearShader();
}
} // namespace ShaderAssets
