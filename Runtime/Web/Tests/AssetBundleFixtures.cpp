/*
 * Builds serialized bundle files and web containers in memory, so that tests need no prebuilt
 * data. WriteBundleFile makes live objects, links them by PPtr and notes a test name for each in
 * the same order; the serializer turns the list into bytes, and an object's local ID is its place
 * in the list plus one. WrapBundle packs such files into a container. The classes have to be
 * registered through SupplyBundleTestClasses first, because the objects are produced by class ID.
 */
#include "Runtime/Web/Tests/AssetBundleFixtures.h"

#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Player/ProjectSettings.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

// One function serves writing, reading and type tree generation, so the order of the calls is the
// stored layout: the base class part, then the reference.
template <typename TransferFunction>
void BundleTestAsset::Transfer(TransferFunction& transfer)
{
    NamedObject::Transfer(transfer);
    transfer.Transfer(reference, "m_Reference");
}
MORVO_IMPLEMENT_OBJECT_SERIALIZE(BundleTestAsset)

namespace
{
// The factory signature carries no class ID, so the ID is a template argument: each registered
// class gets a function of its own that makes the same C++ type.
template <int kClassID>
Object* ProduceBundleTestAsset(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(BundleTestAsset, label)(label, mode, kClassID);
}

template <int kClassID>
void UseBundleTestAsset()
{
    SetClassImplementation(kClassID, {static_cast<int>(sizeof(BundleTestAsset)), &ProduceBundleTestAsset<kClassID>,
                                      nullptr, nullptr, nullptr});
}

// The cast holds only for the class IDs that SupplyBundleTestClasses maps to BundleTestAsset:
// TextAsset, Material and Texture2D.
BundleTestAsset* MakeAsset(int classID, const std::string& name)
{
    auto* asset = static_cast<BundleTestAsset*>(ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault));
    asset->SetName(name.c_str());
    return asset;
}
} // namespace

void SupplyBundleTestClasses()
{
    SceneObjects::SupplyClassImplementations();
    PlayerClasses::SupplyClassImplementations();
    ProjectSettings::SupplyClassImplementations();
    AssetBundles::SupplyClassImplementations();
    UseBundleTestAsset<ClassID::TextAsset>();
    UseBundleTestAsset<ClassID::Material>();
    UseBundleTestAsset<ClassID::Texture2D>();
}

BundleFile WriteBundleFile(const BundleLayout& layout)
{
    // Objects and names run in parallel. A push to one needs a push to the other, or the local IDs
    // computed at the end shift.
    std::vector<Object*> objects;
    std::vector<std::string> names;
    AssetBundle* bundle = nullptr;
    if (layout.withBundleObject)
    {
        bundle = static_cast<AssetBundle*>(ProduceObject(ClassID::AssetBundle, 0, kMemBaseObject, kCreateObjectDefault));
        bundle->SetName(layout.fileName.c_str());
        bundle->m_RuntimeCompatibility = layout.runtimeCompatibility;
        bundle->m_ClassCompatibility = layout.classCompatibility;
        bundle->m_ScriptCompatibility = layout.scriptCompatibility;
    }
    // This asset takes local ID 1, so a bundle object that follows it lands at 2. Without a bundle
    // object it keeps the file from being empty.
    if (layout.preloadDataFirst || !layout.withBundleObject)
    {
        objects.push_back(MakeAsset(ClassID::TextAsset, "first"));
        names.push_back("first");
    }
    if (bundle != nullptr)
    {
        objects.push_back(bundle);
        names.push_back("bundle");
    }
    std::map<std::string, AssetInfo> infos;
    for (const BundleAssetSpec& asset : layout.assets)
    {
        BundleTestAsset* made = MakeAsset(asset.classID, asset.entryName);
        // The loop variable must stay a reference: its address minus the array start is the index.
        // Two assets named "twin" at places 1 and 2 become "twin#1" and "twin#2", which keeps the
        // keys of localIDs distinct.
        const std::string objectName = asset.entryName + "#" + std::to_string(&asset - layout.assets.data());
        objects.push_back(made);
        names.push_back(objectName);
        AssetInfo info{0, 0, PPtr<Object>(made)};
        if (asset.withDependency)
        {
            BundleTestAsset* dependency = MakeAsset(ClassID::Texture2D, objectName + "-dep");
            made->reference = PPtr<Object>(dependency);
            objects.push_back(dependency);
            names.push_back(objectName + "-dep");
            if (bundle != nullptr)
            {
                // The index is read before the push, so the range covers just this dependency:
                // with two in the table already, it is index 2, size 1.
                info.preloadIndex = static_cast<std::int32_t>(bundle->m_PreloadTable.size());
                info.preloadSize = 1;
                bundle->m_PreloadTable.push_back(PPtr<Object>(dependency));
            }
        }
        if (bundle != nullptr)
            bundle->m_Container.emplace(EngineString(asset.entryName.c_str()), info);
        // With equal entry names the last match stays the main asset.
        if (asset.entryName == layout.mainAsset && bundle != nullptr)
            bundle->m_MainAsset = info;
    }
    if (layout.withGameObject)
    {
        Morvo::GameObject* hero = Morvo::CreateGameObject("hero");
        objects.push_back(hero);
        names.push_back("hero");
        for (int i = 0; i < hero->GetComponentCount(); ++i)
        {
            objects.push_back(hero->GetComponentAtIndex(i));
            names.push_back("hero-component" + std::to_string(i));
        }
        if (bundle != nullptr)
            bundle->m_Container.emplace(EngineString("hero"), AssetInfo{0, 0, PPtr<Object>(hero)});
    }
    TestSerializedFile description = DescribeObjectsAsFile(objects);
    if (layout.preloadDataFirst)
    {
        // Only the type numbers change; the data is still that of the "first" text asset.
        description.objects[0].classID = ClassID::PreloadData;
        description.objects[0].typeID = ClassID::PreloadData;
    }
    BundleFile file;
    for (std::size_t i = 0; i < names.size(); ++i)
        file.localIDs[names[i]] = static_cast<std::int32_t>(i + 1);
    file.bytes = WriteSerializedFile(description);
    // Only bytes and IDs leave this function. The sources end here, so a later load has to make
    // its objects from the file.
    for (Object* object : objects)
        DeleteObject(object);
    return file;
}

WebBytes WrapBundle(const std::vector<std::pair<std::string, ByteArray>>& files, bool compressed)
{
    WebFixtureDescription description;
    description.compressed = compressed;
    // The order of the pairs is kept, which matters because bundle files are recognized by the
    // first names in the list.
    for (const auto& [name, bytes] : files)
        description.files.push_back({name, WebBytes(bytes.begin(), bytes.end()), 0});
    return WriteWebContainer(description).container;
}

