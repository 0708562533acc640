// The stored form of the scripting manager: the scripts, then the assembly names (version 2).
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <string_view>

namespace
{
// References are stored with the script class's reference type name.
struct MonoScriptReferenceType
{
    static const char* GetPPtrTypeString() { return "PPtr<MonoScript>"; }
};

// A stored "set": its elements in order under an "Array" node.
template <typename Element>
struct StoredSet
{
    std::vector<Element> items;

    static const char* GetTypeString() { return "set"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(items, TransferMetaFlags::NoMetaFlags);
    }
};

typedef StoredSet<PPtr<MonoScriptReferenceType>> StoredScriptSet;
} // namespace

template <typename TransferFunction>
void MonoManager::Transfer(TransferFunction& transfer)
{
    GlobalGameManager::Transfer(transfer);
    transfer.DeclareVersion(2);

    StoredScriptSet scripts;
    if constexpr (!TransferFunction::kIsReading || TransferFunction::kIsRemap)
    {
        for (std::int32_t instanceID : m_Scripts)
            scripts.items.emplace_back(instanceID);
    }
    transfer.Transfer(scripts, "m_Scripts");
    if constexpr (TransferFunction::kIsReading)
    {
        // A repeated reference is kept once; an absent field keeps the scripts as they are.
        if (transfer.AssignsReadValues() && transfer.DidReadLastField())
        {
            m_Scripts.clear();
            for (const PPtr<MonoScriptReferenceType>& script : scripts.items)
                m_Scripts.insert(script.GetInstanceID());
        }
    }

    transfer.Transfer(m_AssemblyNames, "m_AssemblyNames");

    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        if (transfer.StoredVersionIsAtMost(1))
            ReadVersion1Fields(transfer);
    }
}

void MonoManager::ReadVersion1Fields(SafeBinaryRead& transfer)
{
    // Version 1 kept the engine and editor assemblies under other names and the custom
    // libraries in a set of their own.
    if (m_AssemblyNames.size() > 1)
    {
        m_AssemblyNames[0] = kEngineAssemblyName;
        m_AssemblyNames[1] = EngineString();
    }
    StoredSet<EngineString> customLibraries;
    transfer.Transfer(customLibraries, "m_CustomDlls");
    for (const EngineString& library : customLibraries.items)
    {
        const bool known = std::any_of(m_AssemblyNames.begin(), m_AssemblyNames.end(), [&library](const EngineString& name) {
            return std::string_view(name) == std::string_view(library);
        });
        if (!known)
            m_AssemblyNames.push_back(library);
    }
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(MonoManager)
