/*
 * Finds assets in a bundle by name or type and loads what they depend on. The container maps a
 * name to one or more entries, each with an asset reference and a range of the shared preload
 * table. Named and whole-bundle loads share CollectMatchingAssets, which resolves each asset, puts
 * it to the type query and loads the range of those that fit. The query carries an untyped pointer
 * and two functions, so the same walk serves different kinds of type.
 */
#include "Runtime/Web/AssetBundle.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Web/WebStream.h"

#include <type_traits>

namespace
{
bool IsOfClass(Object& object, const void* type)
{
    return object.IsDerivedFromClass(*static_cast<const int*>(type));
}

// The first match in component order wins, and empty component places are skipped.
Object* ComponentOfClass(Morvo::GameObject& gameObject, const void* type)
{
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
    {
        Object* component = gameObject.GetComponentAtIndex(i);
        if (component != nullptr && component->IsDerivedFromClass(*static_cast<const int*>(type)))
            return component;
    }
    return nullptr;
}

// Only looks the object up, whereas InstanceIDToObject may read it from its file.
bool IsInMemory(std::int32_t instanceID)
{
    return FindObjectByInstanceID(instanceID) != nullptr;
}

Object* ProduceAssetBundle(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(AssetBundle, label)(label, mode);
}

// Version 1 stored plain references where later versions store AssetInfo.
using VersionOneContainer = std::multimap<EngineString, PPtr<Object>, BundleNameLess>;
} // namespace

// The query keeps the address of the class ID, so the integer must outlive it. A temporary lasts
// only to the end of the full expression that makes the query.
AssetBundleTypeQuery ClassIDQuery(const int& classID)
{
    return {&IsOfClass, &ComponentOfClass, &classID};
}

AssetBundle::AssetBundle(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode)
{
    SetHideFlags(kBundleHideFlags);
}

AssetBundle::~AssetBundle()
{
    // The bundle gives back its reference to the stream it came from, if it has one.
    if (m_SourceStream != nullptr)
        m_SourceStream->Release();
}

template <typename TransferFunction>
void AssetBundle::Transfer(TransferFunction& transfer)
{
    NamedObject::Transfer(transfer);
    transfer.DeclareVersion(3);
    // Stored versions 1 and 2 have no such field, so it is reset before reading; otherwise an
    // object read a second time would keep its old value.
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        m_RuntimeCompatibility = 0;
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        if (transfer.StoredVersionIs(1))
        {
            VersionOneContainer container;
            PPtr<Object> mainAsset;
            transfer.Transfer(container, "m_Container");
            transfer.Transfer(mainAsset, "m_MainAsset");
            m_Container.clear();
            // Index 0 with size 0 is an empty preload range, so these assets load without a
            // preload step. The old map is walked in order, and the hint at the end keeps entries
            // of equal name in their stored order.
            for (const auto& [name, asset] : container)
                m_Container.emplace_hint(m_Container.end(), name, AssetInfo{0, 0, asset});
            m_MainAsset = AssetInfo{0, 0, mainAsset};
            // Version 1 has none of these tables, so whatever an earlier read left in them is
            // dropped.
            m_PreloadTable.clear();
            m_ScriptCompatibility.clear();
            m_ClassCompatibility.clear();
            return;
        }
    }
    transfer.Transfer(m_PreloadTable, "m_PreloadTable");
    transfer.Transfer(m_Container, "m_Container");
    transfer.Transfer(m_MainAsset, "m_MainAsset");
    transfer.Transfer(m_ScriptCompatibility, "m_ScriptCompatibility");
    transfer.Transfer(m_ClassCompatibility, "m_ClassCompatibility");
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // Version 2 ends here, and the last field keeps the 0 set above.
        if (transfer.StoredVersionIs(2))
            return;
    }
    transfer.Transfer(m_RuntimeCompatibility, "m_RuntimeCompatibility");
}
MORVO_IMPLEMENT_OBJECT_SERIALIZE(AssetBundle)

AssetBundle::Range AssetBundle::FindEntries(const EngineString& name) const
{
    return m_Container.equal_range(name);
}

bool AssetBundle::GetPreloadRange(const AssetInfo& info, std::vector<std::int32_t>& instanceIDs)
{
    instanceIDs.clear();
    // The sum is made in 64 bits, so a large index plus a large size cannot wrap round and pass
    // the check. With a table of 10, index 8 and size 2 end at 10 and are accepted; size 3 ends at
    // 11 and is refused.
    const std::int64_t begin = info.preloadIndex;
    const std::int64_t end = begin + info.preloadSize;
    if (begin < 0 || info.preloadSize < 0 || end > static_cast<std::int64_t>(m_PreloadTable.size()))
    {
        // Reported once per bundle object, however many of its entries have a bad range.
        if (!m_ReportedBadRange)
            ErrorString(FormatString("The asset bundle '%s' has a preload range outside its preload table; "
                                     "its assets load without their dependencies.",
                                     GetName()));
        m_ReportedBadRange = true;
        return false;
    }
    for (std::int64_t i = begin; i < end; ++i)
        instanceIDs.push_back(m_PreloadTable[static_cast<std::size_t>(i)].GetInstanceID());
    return true;
}

void AssetBundle::LoadPreloadRange(const AssetInfo& info)
{
    std::vector<std::int32_t> instanceIDs;
    // The result can be ignored, because a bad range leaves the list empty and the loop then does
    // nothing.
    GetPreloadRange(info, instanceIDs);
    for (std::int32_t instanceID : instanceIDs)
    {
        if (instanceID != 0 && !IsInMemory(instanceID))
            InstanceIDToObject(instanceID);
    }
}

// An empty name means the main asset, and an unknown name does nothing. The name is looked up as
// given, without the lowercasing that LoadNamed does, and the first of several equal names is
// used.
void AssetBundle::PreloadMainAsset(const EngineString& name)
{
    const AssetInfo* info = &m_MainAsset;
    if (!name.empty())
    {
        const Range range = FindEntries(name);
        if (range.first == range.second)
            return;
        info = &range.first->second;
    }
    // When the asset is already in memory, its dependencies are not loaded either.
    if (!IsInMemory(info->asset.GetInstanceID()))
        LoadPreloadRange(*info);
}

Object* AssetBundle::GetMainAsset()
{
    // The dependencies are loaded before the main asset itself is read.
    PreloadMainAsset(EngineString());
    return InstanceIDToObject(m_MainAsset.asset.GetInstanceID());
}

// The asset is read before its preload range, since its type is known only then; an asset that
// does not fit never loads its range. The two tests do not exclude each other, so a game object
// can add both itself and a component unless the walk stops at the first match.
void AssetBundle::CollectMatchingAssets(AssetBundleContainer::const_iterator first,
                                        AssetBundleContainer::const_iterator last, const AssetBundleTypeQuery& type,
                                        std::vector<Object*>& out, bool stopAtFirst)
{
    for (auto entry = first; entry != last; ++entry)
    {
        const AssetInfo& info = entry->second;
        if (info.asset.IsNull())
            continue;
        // Reads the asset when it is not in memory.
        Object* object = InstanceIDToObject(info.asset.GetInstanceID());
        if (object == nullptr)
            continue;
        if (type.matches != nullptr && type.matches(*object, type.type))
        {
            LoadPreloadRange(info);
            out.push_back(object);
            if (stopAtFirst)
                return;
        }
        if (type.componentOf != nullptr && object->IsDerivedFromClass(ClassID::GameObject))
        {
            if (Object* component = type.componentOf(*static_cast<Morvo::GameObject*>(object), type.type))
            {
                LoadPreloadRange(info);
                out.push_back(component);
                if (stopAtFirst)
                    return;
            }
        }
    }
}

// The request is lowercased, so "Icon" and "icon" find the same entries. Among entries of equal
// name, the first that fits the type is returned.
Object* AssetBundle::LoadNamed(std::string_view name, const AssetBundleTypeQuery& type)
{
    const Range range = FindEntries(ToLower(name));
    std::vector<Object*> found;
    CollectMatchingAssets(range.first, range.second, type, found, true);
    return found.empty() ? nullptr : found.front();
}

std::vector<Object*> AssetBundle::LoadAllOfType(const AssetBundleTypeQuery& type)
{
    std::vector<Object*> found;
    CollectMatchingAssets(m_Container.begin(), m_Container.end(), type, found, false);
    return found;
}

// The range is tested first, so only a valid class ID reaches the inheritance check.
bool IsAssetBundleClassID(int classID)
{
    return classID >= 0 && classID < kClassCount && IsDerivedFrom(classID, ClassID::AssetBundle);
}

AssetBundle* InstanceIDToAssetBundle(std::int32_t instanceID)
{
    Object* object = InstanceIDToObject(instanceID);
    return object != nullptr && object->IsDerivedFromClass(ClassID::AssetBundle) ? static_cast<AssetBundle*>(object)
                                                                                  : nullptr;
}

// Tries local ID 1 and then 2. The stored class is checked before anything is loaded, so an object
// of another kind is not read in just to be rejected.
AssetBundle* FindAssetBundleInFile(const std::string& pathName)
{
    PersistentObjectManager& manager = GetPersistentObjectManager();
    std::int32_t localID = 1;
    if (!IsAssetBundleClassID(manager.GetSerializedClassID(pathName, localID)))
    {
        localID = 2;
        if (!IsAssetBundleClassID(manager.GetSerializedClassID(pathName, localID)))
            return nullptr;
    }
    return InstanceIDToAssetBundle(manager.InstanceIDFromPathAndLocalID(pathName, localID));
}

namespace AssetBundles
{
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::AssetBundle,
                           {static_cast<int>(sizeof(AssetBundle)), &ProduceAssetBundle, nullptr, nullptr, nullptr});
}
} // namespace AssetBundles
