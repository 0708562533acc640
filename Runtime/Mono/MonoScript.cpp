/*
 * Ties a script asset to the managed class it names and to the method cache that scripts of the
 * same class share. Names arrive through Transfer, Init or InitFromClass, and Rebuild then
 * resolves them through the manager and takes a counted reference on the cache record. GetClass
 * and GetScriptType read that record, so they have nothing to report until a Rebuild has run.
 * Whatever replaces m_Cache must release the old reference first.
 */
#include "Runtime/Mono/MonoScript.h"

#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptMethodCache.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <string_view>

MonoScript::MonoScript(MemoryLabel label, ObjectCreationMode mode) : TextAsset(label, mode) {}

MonoScript::~MonoScript()
{
    ScriptMethodCache::Release(m_Cache);
    m_Cache = nullptr;
}

Object* ProduceMonoScript(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(MonoScript, label)(label, mode);
}

void MonoScript::AwakeAfterLoad(int awakeMode)
{
    TextAsset::AwakeAfterLoad(awakeMode);
    // ThreadAwake runs Rebuild as well, so a caller that has gone that way can set this bit to
    // avoid resolving the class twice.
    if ((awakeMode & 2) == 0)
        Rebuild();
}

void MonoScript::Init(const EngineString& text, const EngineString& className, const EngineString& nameSpace,
                      const EngineString& assemblyName, bool editorScript)
{
    SetText(text.c_str());
    m_ClassName = className;
    m_Namespace = nameSpace;
    m_AssemblyName = assemblyName;
    m_IsEditorScript = editorScript;
    // The held record belongs to the previous names. Dropping it makes GetScriptType answer
    // kScriptTypeNotInitialized until Rebuild resolves the new ones.
    ScriptMethodCache::Release(m_Cache);
    m_Cache = nullptr;
    if (MonoManager* manager = FetchMonoManager())
        manager->AddScript(GetInstanceID());
}

void MonoScript::InitFromClass(MonoClass* klass)
{
    // The image name comes without a file extension, while m_AssemblyName holds one: an image
    // "Game" is stored as "Game.dll".
    EngineString assembly(MONO(mono_image_get_name)(MONO(mono_class_get_image)(klass)));
    assembly += ".dll";
    Init(EngineString(), EngineString(MONO(mono_class_get_name)(klass)),
         EngineString(MONO(mono_class_get_namespace)(klass)), assembly, false);
}

MonoScript* MonoScript::CreateForClass(MonoClass* klass)
{
    Object* object = ProduceObject(ClassID::MonoScript, 0, kMemBaseObject, kCreateObjectDefault);
    if (object == nullptr)
        return nullptr;
    MonoScript* script = static_cast<MonoScript*>(object);
    script->Reset();
    script->InitFromClass(klass);
    // InitFromClass leaves the script with no cache record, so the awake step has to come after
    // it, once the names are set.
    script->AwakeAfterLoad(kAwakeCreatedAtRuntime);
    return script;
}

void MonoScript::Rebuild()
{
    MonoManager* manager = FetchMonoManager();
    MonoClass* klass = manager != nullptr ? manager->GetMonoClass(m_ClassName.c_str(), m_Namespace.c_str(),
                                                                    m_AssemblyName.c_str())
                                          : nullptr;
    // Released before the lookup, so if this script was the record's last user, the record is
    // destroyed and FindOrCreate builds a new one instead of returning the old. A null klass is
    // passed on too and yields a record typed as a missing class.
    ScriptMethodCache::Release(m_Cache);
    m_Cache = ScriptMethodCache::FindOrCreate(klass, m_IsEditorScript, this);
    ScriptMethodCache::AddReference(m_Cache);
}

MonoClass* MonoScript::GetClass() const
{
    return m_Cache != nullptr ? m_Cache->GetClass() : nullptr;
}

int MonoScript::GetScriptType() const
{
    return m_Cache != nullptr ? m_Cache->GetScriptType() : kScriptTypeNotInitialized;
}

EngineString MonoScript::GetFullClassName() const
{
    // Avoids a leading dot for a class in the global namespace: "Player" stays "Player", while
    // namespace "Game" gives "Game.Player".
    if (m_Namespace.empty())
        return m_ClassName;
    EngineString name = m_Namespace;
    name += '.';
    name += m_ClassName;
    return name;
}

void MonoScript::ConvertAssemblyIdentifier()
{
    // The view points into m_AssemblyName, so it must not be used after a branch has assigned that
    // string.
    const std::string_view identifier(m_AssemblyName.c_str(), m_AssemblyName.size());
    if (identifier == "Morvo Engine Special")
    {
        m_AssemblyName = "MorvoEngine.dll";
        m_Namespace = "MorvoEngine";
    }
    else if (identifier == "Morvo Editor Special")
    {
        m_AssemblyName = "MorvoEditor.dll";
        m_Namespace = "MorvoEditor";
    }
    else
    {
        // Other identifiers are wrapped as a file name, so "CSharp" becomes "Assembly -
        // CSharp.dll".
        EngineString name("Assembly - ");
        name += m_AssemblyName;
        name += ".dll";
        m_AssemblyName = name;
    }
}

template <typename TransferFunction>
void MonoScript::Transfer(TransferFunction& transfer)
{
    // The text of the asset is not part of a script's stream.
    NamedObject::Transfer(transfer);
    transfer.DeclareVersion(4);
    transfer.Transfer(m_ExecutionOrder, "m_ExecutionOrder", 16);
    transfer.Transfer(m_PropertiesHash, "m_PropertiesHash", 16);
    transfer.Transfer(m_ClassName, "m_ClassName", 16);
    transfer.Transfer(m_Namespace, "m_Namespace", 16);
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        if (transfer.StoredVersionIsAtMost(1))
        {
            // Must follow the transfer of m_Namespace, since the conversion overwrites the
            // namespace for the two built-in identifiers.
            transfer.Transfer(m_AssemblyName, "m_AssemblyIdentifier", 16);
            // Without this test, an absent field would have the current assembly name wrapped as
            // though it were an old identifier.
            if (transfer.DidReadLastField())
                ConvertAssemblyIdentifier();
        }
        else
        {
            transfer.Transfer(m_AssemblyName, "m_AssemblyName", 16);
        }
    }
    else
    {
        transfer.Transfer(m_AssemblyName, "m_AssemblyName", 16);
    }
    transfer.Transfer(m_IsEditorScript, "m_IsEditorScript", 1);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(MonoScript)
