// Resources through scripts, against a resource table of assets in a file of their own that is
// opened but not loaded: letter case, several entries under one path, prefabs asked for a
// component, folders, dependencies, background loads, unloading and the built-in resources.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/TextAsset.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Mono/ScriptObjects.h"
#include "Runtime/Player/BuiltinResources.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
constexpr const char* kFileName = "resources-test.assets";

struct ResourceFixture
{
    std::int32_t textA = 0;     // "A" at Tex/A
    std::int32_t texturesA = 0; // "TexturesA" at textures/a
    std::int32_t dependency = 0; // "Dep", needed by "Main" at WithDeps, in no folder itself
    bool ready = false;
};

TextAsset* NewText(const char* name, const char* text)
{
    TextAsset* asset = static_cast<TextAsset*>(ProduceObject(ClassID::TextAsset, 0, kMemBaseObject, kCreateObjectDefault));
    asset->SetName(name);
    asset->SetText(text);
    return asset;
}

// Written once per process: the table and the file stay for every test of the file.
const ResourceFixture& Resources()
{
    static const ResourceFixture fixture = [] {
        ResourceFixture made;
        Morvo::GameObject* prefab = Morvo::GameObject::CreateWithComponents("Prefab", "Transform", nullptr);
        std::vector<Object*> sources = {NewText("A", "alpha"), NewText("TexturesA", "beta"), NewText("First", "first"),
                                        prefab, prefab->GetTransformComponent(), NewText("Main", "main"),
                                        NewText("Dep", "dep")};
        const ByteArray bytes = WriteSerializedFile(DescribeObjectsAsFile(sources));
        // The text assets first: destroying the prefab frees it and its Transform, which the list holds.
        for (Object* source : sources)
        {
            if (source->IsDerivedFromClass(ClassID::TextAsset))
                DeleteObject(source);
        }
        DestroyObjectImmediate(prefab);
        const std::string path = (std::filesystem::current_path() / kFileName).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!GetPersistentObjectManager().LoadExternalStream(kFileName, path))
            return made;
        auto id = [](std::int32_t localID) { return GetPersistentObjectManager().InstanceIDFromPathAndLocalID(kFileName, localID); };

        ResourceManager* resources = ResourceManager::Get();
        if (resources == nullptr)
        {
            resources = static_cast<ResourceManager*>(ProduceObject(ClassID::ResourceManager, 0, kMemBaseObject, kCreateObjectDefault));
            SetManagerInContext(kResourceManagerSlot, resources);
        }
        resources->AddResource("Tex/A", PPtr<Object>(id(1)));
        resources->AddResource("textures/a", PPtr<Object>(id(2)));
        resources->AddResource("multi", PPtr<Object>(id(3)));
        resources->AddResource("multi", PPtr<Object>(id(4)));
        resources->AddResource("WithDeps", PPtr<Object>(id(6)));
        resources->SetDependencies(PPtr<Object>(id(6)), {PPtr<Object>(id(7))});
        made.textA = id(1);
        made.texturesA = id(2);
        made.dependency = id(7);
        // Background loads and the unloading operation finish in the frames the tests step.
        InstallPreloadPlayerLoopServices();
        made.ready = made.textA > 0 && FindObjectByInstanceID(made.textA) == nullptr;
        return made;
    }();
    return fixture;
}
} // namespace

TEST(ResourcesBindings, LoadIgnoresLetterCaseVisitsEntriesInOrderAndFindsPrefabComponents)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ASSERT_TRUE(Resources().ready);
    // "multi": the text asset answers TextAsset, the prefab GameObject and Transform; a folder name
    // alone is no entry; a text asset is no GameObject; a null type raises.
    EXPECT_EQ(RunCheckOf("ResourcesChecks", "Load"),
              "TextAsset:A|TextAsset:A|TextAsset:First|GameObject:Prefab|Transform:Prefab|null|null|null|"
              "System.NullReferenceException: (null)");
}

TEST(ResourcesBindings, LoadReadsTheAssetsDependencies)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ASSERT_TRUE(Resources().ready);
    ASSERT_EQ(FindObjectByInstanceID(Resources().dependency), nullptr);
    EXPECT_EQ(RunCheckOf("ResourcesChecks", "LoadWithDependencies"), "TextAsset:Main");
    EXPECT_NE(FindObjectByInstanceID(Resources().dependency), nullptr);
}

TEST(ResourcesBindings, LoadAllTakesTheFolderNotEveryPathWithItsPrefix)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ASSERT_TRUE(Resources().ready);
    // Path order: multi, tex/a, textures/a, withdeps. "te" is no folder of any path.
    EXPECT_EQ(RunCheckOf("ResourcesChecks", "LoadAll"),
              "Object[4] First A TexturesA Main|Object[1] A|Object[1] A|Object[0]|Object[1] Prefab|"
              "Object[2] First Prefab|System.NullReferenceException: (null)");
}

TEST(ResourcesBindings, UnloadAssetMakesTheNextAccessReadTheFileAgain)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ASSERT_TRUE(Resources().ready);
    EXPECT_EQ(RunCheckOf("ResourcesChecks", "Unload"), std::to_string(Resources().textA));
    EXPECT_EQ(FindObjectByInstanceID(Resources().textA), nullptr);
    EXPECT_EQ(RunCheckOf("ResourcesChecks", "ReadKept"), "alpha");
    EXPECT_NE(FindObjectByInstanceID(Resources().textA), nullptr);
}

// A script thread that asks whether an unloaded asset is still there is answered from the file's
// table (the file can deliver it) without reading it: the read, and the asset's awakening, used to
// run on the script thread.
TEST(ResourcesBindings, AnUnloadedAssetComparedWithNullOnAScriptThreadIsNotReadThere)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ASSERT_TRUE(Resources().ready);
    ASSERT_EQ(RunCheckOf("ResourcesChecks", "Unload"), std::to_string(Resources().textA));
    EXPECT_EQ(RunCheckOf("ResourcesChecks", "CompareKeptOnScriptThread"), "True|False|True");
    EXPECT_EQ(FindObjectByInstanceID(Resources().textA), nullptr);
    EXPECT_EQ(RunCheckOf("ResourcesChecks", "ReadKept"), "alpha");
}

TEST(ResourcesBindings, LoadAsyncAnswersARequestHoldingPathAndType)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ASSERT_TRUE(Resources().ready);
    // Out of memory again, so that the loading thread reads it.
    if (Object* loaded = FindObjectByInstanceID(Resources().texturesA))
        ASSERT_TRUE(UnloadAssetHelper(loaded));
    EXPECT_EQ(RunCheckOf("ResourcesChecks", "StartAsync"),
              "ResourceRequest|Textures/A|MorvoEngine.TextAsset|System.NullReferenceException: (null)");
    ASSERT_TRUE(StepFramesUntil("ResourcesChecks", "AsyncDone"));
    EXPECT_NE(FindObjectByInstanceID(Resources().texturesA), nullptr);
    EXPECT_EQ(RunCheckOf("ResourcesChecks", "FinishAsync"), "True|1|TextAsset:TexturesA");
}

TEST(ResourcesBindings, UnloadUnusedAssetsAnswersAnOperation)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ASSERT_TRUE(Resources().ready);
    EXPECT_EQ(RunCheckOf("ResourcesChecks", "UnloadUnused"), "AsyncOperation|False");
    ASSERT_TRUE(StepFramesUntil("ResourcesChecks", "UnloadUnusedDone"));
    EXPECT_EQ(RunCheckOf("ResourcesChecks", "UnloadUnusedDone"), "True");
}

TEST(ResourcesBindings, FindObjectsOfTypeAllIncludesDontSaveObjects)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("ResourcesChecks", "FindAll"), "True|False|GameObject");
}

TEST(ResourcesBindings, GetBuiltinResourceLooksUpByClassAndExactName)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    if (GetBuiltinResourceManager() == nullptr)
        CreateBuiltinResourceManager();
    RegisterBuiltinResources();
    // The skin's entry is a script object: one of the checks' classes stands in for it.
    const std::int32_t skinID = GetPersistentObjectManager().InstanceIDFromPathAndLocalID(kBuiltinResourcePath, 11000);
    if (FindObjectByInstanceID(skinID) == nullptr)
    {
        MonoBehaviour* skin = static_cast<MonoBehaviour*>(ProduceObject(ClassID::MonoBehaviour, skinID, kMemBaseObject, kCreateObjectDefault));
        ASSERT_NE(skin, nullptr);
        skin->SetName("Skin");
        ASSERT_TRUE(skin->SetClassAndCreateInstance(CheckClass("CheckSettings"), nullptr));
    }
    EXPECT_EQ(RunCheckOf("ResourcesChecks", "Builtin"),
              "CheckSettings:Skin|null|null|System.NullReferenceException: (null)|"
              "System.ArgumentException: Invalid path|null|null")
        << "an empty path is refused; a script resource answers only its own script class or a base of it";
}
