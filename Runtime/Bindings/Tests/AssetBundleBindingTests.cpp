// MorvoEngine.AssetBundle through scripts, against bundle files the test writes with the engine's
// writers: lookups by name and managed type, the background load of a name, bundles from memory at
// once and on the loading thread, and the script-hash check through the player's own lookup of
// loaded scripts; coroutines that yield a background load or a bundle from memory whose owner,
// bundle or bytes go away or go wrong.
#include "Runtime/Bindings/AssetBundleBindings.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/TextAsset.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"
#include "Runtime/Web/AssetBundleLoading.h"
#include "Runtime/Web/Tests/WebContainerFixtures.h"
#include "Runtime/Web/WebStream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
TextAsset* NewText(const char* name)
{
    auto* asset = static_cast<TextAsset*>(ProduceObject(ClassID::TextAsset, 0, kMemBaseObject, kCreateObjectDefault));
    asset->SetName(name);
    asset->SetText(name);
    return asset;
}

// A raw bundle container holding one file with the objects.
void WriteContainer(const char* bundlePath, const char* fileName, const std::vector<Object*>& objects)
{
    const ByteArray bytes = WriteSerializedFile(DescribeObjectsAsFile(objects));
    WebFixtureDescription description;
    description.compressed = false;
    description.files = {{fileName, WebBytes(bytes.begin(), bytes.end()), 0}};
    const WebBytes container = WriteWebContainer(description).container;
    std::ofstream(bundlePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(container.data()), static_cast<std::streamsize>(container.size()));
}

AssetBundle* NewBundle(const char* fileName)
{
    auto* bundle = static_cast<AssetBundle*>(ProduceObject(ClassID::AssetBundle, 0, kMemBaseObject, kCreateObjectDefault));
    bundle->SetName(fileName);
    return bundle;
}

// A raw bundle holding one file: the table of contents, "note" (main asset, with "dep" as its
// preload range) and "twin" (a text asset, then a game object with its Transform).
void WriteBundle(const char* bundlePath, const char* fileName, const std::vector<AssetBundleScriptInfo>& scripts)
{
    AssetBundle* bundle = NewBundle(fileName);
    TextAsset* note = NewText("note");
    TextAsset* dep = NewText("dep");
    TextAsset* twin = NewText("twin");
    Morvo::GameObject* twinObject = Morvo::GameObject::CreateWithComponents("twin", "Transform", nullptr);
    bundle->m_PreloadTable = {PPtr<Object>(dep)};
    const AssetInfo noteInfo{0, 1, PPtr<Object>(note)};
    bundle->m_Container.emplace("note", noteInfo);
    bundle->m_Container.emplace("twin", AssetInfo{0, 0, PPtr<Object>(twin)});
    bundle->m_Container.emplace("twin", AssetInfo{0, 0, PPtr<Object>(twinObject)});
    bundle->m_MainAsset = noteInfo;
    bundle->m_ScriptCompatibility = scripts;
    WriteContainer(bundlePath, fileName, {bundle, note, dep, twin, twinObject, twinObject->GetTransformComponent()});
    DestroyObjectImmediate(twinObject);
    for (Object* object : {static_cast<Object*>(bundle), static_cast<Object*>(note), static_cast<Object*>(dep),
                           static_cast<Object*>(twin)})
        DeleteObject(object);
}

MonoBehaviour* NewScriptObject(const char* name, MonoScript& script)
{
    auto* asset = static_cast<MonoBehaviour*>(ProduceObject(ClassID::MonoBehaviour, 0, kMemBaseObject, kCreateObjectDefault));
    asset->SetName(name);
    asset->SetScriptReferenceOnly(script.GetInstanceID());
    return asset;
}

// A raw bundle whose entries "unloader" and "doomed" are script objects of the classes, with their
// scripts.
void WriteScriptedBundle(const char* bundlePath, const char* fileName, MonoScript& unloaderScript, MonoScript& doomedScript)
{
    AssetBundle* bundle = NewBundle(fileName);
    MonoBehaviour* unloader = NewScriptObject("unloader", unloaderScript);
    MonoBehaviour* doomed = NewScriptObject("doomed", doomedScript);
    bundle->m_Container.emplace("unloader", AssetInfo{0, 0, PPtr<Object>(unloader)});
    bundle->m_Container.emplace("doomed", AssetInfo{0, 0, PPtr<Object>(doomed)});
    WriteContainer(bundlePath, fileName, {bundle, unloader, &unloaderScript, doomed, &doomedScript});
    DeleteObject(doomed);
    DeleteObject(unloader);
    DeleteObject(bundle);
}

std::int32_t IDOf(const char* file, std::int32_t localID)
{
    return GetPersistentObjectManager().InstanceIDFromPathAndLocalID(file, localID);
}

// Written once per process into the runtime's working folder, with the script the stale and
// current bundles record.
struct BundleFixture
{
    std::uint32_t scriptHash = 0;
    bool ready = false;
};

const BundleFixture& Bundles()
{
    static const BundleFixture fixture = [] {
        BundleFixture made;
        WebStream::CreateBlockPool();
        WebStream::CreateStreamList();
        // Background loads and bundle requests finish in the frames the tests step.
        InstallPreloadPlayerLoopServices();
        InstallAssetBundleScriptChecks();
        MonoScript* script = MonoScript::CreateForClass(CheckClass("BundleScript"));
        if (script == nullptr || FetchMonoManager() == nullptr)
            return made;
        FetchMonoManager()->AddScript(script->GetInstanceID());
        made.scriptHash = script->GetPropertiesHash();
        AssetBundleScriptInfo record{script->GetScriptClassName(), script->GetNameSpace(), script->GetAssemblyName(),
                                     made.scriptHash};
        WriteBundle("lookups.bundle", "CAB-lookups", {});
        WriteBundle("other.bundle", "CAB-other", {});
        MonoScript* unloader = MonoScript::CreateForClass(CheckClass("SelfUnloadingAsset"));
        MonoScript* doomed = MonoScript::CreateForClass(CheckClass("AttackingConstructorAsset"));
        if (unloader == nullptr || doomed == nullptr)
            return made;
        WriteScriptedBundle("scripted.bundle", "CAB-scripted", *unloader, *doomed);
        WriteBundle("current.bundle", "CAB-current", {record});
        record.hash = made.scriptHash ^ 0x5a5a5a5au;
        WriteBundle("stale.bundle", "CAB-stale", {record});
        made.ready = true;
        return made;
    }();
    return fixture;
}


std::string CreateCheck(const char* method, bool check)
{
    bool argument = check;
    void* arguments[] = {&argument};
    return RunCheckWith("AssetBundleChecks", method, arguments, 1);
}
} // namespace

class AssetBundleBindings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(StartBindingsTestRuntime());
        ASSERT_TRUE(Bundles().ready);
    }

    // Runs every case of a managed yield-attack check class: Make sets the case up, the frames run
    // until its operation is done, Take answers "taken" when each waiter resumed as the case
    // promises, Drop ends what the case made. Only the case that yields the operation from a second
    // coroutine is told why it went on at once, and nothing is left queued or loaded.
    void RunYieldAttackCases(const char* checks, int secondWaiterCase)
    {
        StepFrames(1);
        const std::size_t queuedBefore = GetDelayedCallManager()->GetQueuedCount();
        const int caseCount = std::atoi(RunCheckOf(checks, "CaseCount").c_str());
        ASSERT_GT(caseCount, 0);
        for (int attackCase = 1; attackCase <= caseCount; ++attackCase)
        {
            SCOPED_TRACE(attackCase);
            LogEntryCapture log;
            void* arguments[] = {&attackCase};
            ASSERT_EQ(RunCheckWith(checks, "Make", arguments, 1), "made");
            ASSERT_TRUE(StepFramesUntil(checks, "Done"));
            StepFrames(2);
            EXPECT_EQ(RunCheckOf(checks, "Take"), "taken");
            EXPECT_TRUE(log.Containing("Coroutine continue failure").empty());
            EXPECT_EQ(log.Containing("This asynchronous operation is already being yielded from another coroutine").size(),
                      attackCase == secondWaiterCase ? 1u : 0u);
            EXPECT_TRUE(log.Containing("Resource file has already been unloaded.").empty());
            ASSERT_EQ(RunCheckOf(checks, "Drop"), "dropped");
            StepFrames(2);
            EXPECT_EQ(GetDelayedCallManager()->GetQueuedCount(), queuedBefore);
            EXPECT_FALSE(GetPersistentObjectManager().IsStreamLoaded("CAB-lookups"));
            EXPECT_FALSE(GetPersistentObjectManager().IsStreamLoaded("CAB-other"));
        }
    }
};

TEST_F(AssetBundleBindings, LookupsFoldTheNameAndPickByManagedType)
{
    // "twin": the text answers Object, the game object GameObject, its Transform Transform and
    // Component; a text asset is no GameObject; no entry is a MonoBehaviour; null types raise; an
    // unloaded bundle is a destroyed object.
    EXPECT_EQ(RunCheckOf("AssetBundleChecks", "Lookups"),
              "True|False|TextAsset:note|TextAsset:twin|GameObject:twin|Transform:twin|Transform:twin|null|"
              "Object[2] note twin|Object[0]|TextAsset:note|System.NullReferenceException: (null)|"
              "System.NullReferenceException: (null)|System.NullReferenceException: ");
    EXPECT_FALSE(GetPersistentObjectManager().IsStreamLoaded("CAB-lookups"));
}

TEST_F(AssetBundleBindings, LoadAsyncReadsTheExactNameOnTheLoadingThread)
{
    EXPECT_EQ(RunCheckOf("AssetBundleChecks", "StartLoad"), "True|AssetBundleRequest");
    ASSERT_TRUE(StepFramesUntil("AssetBundleChecks", "LoadDone"));
    // The preload range (the dependency, local ID 3) was read with the asset.
    EXPECT_NE(FindObjectByInstanceID(IDOf("CAB-lookups", 3)), nullptr);
    EXPECT_EQ(RunCheckOf("AssetBundleChecks", "FinishLoad"), "TextAsset:note");
    EXPECT_FALSE(GetPersistentObjectManager().IsStreamLoaded("CAB-lookups"));
}

TEST_F(AssetBundleBindings, BundlesFromMemory)
{
    EXPECT_EQ(RunCheckOf("AssetBundleChecks", "FromMemory"), "TextAsset:note|True|True");
    EXPECT_FALSE(GetPersistentObjectManager().IsStreamLoaded("CAB-lookups"));
}

TEST_F(AssetBundleBindings, WebRequestsGiveTheirBundle)
{
    const std::string url = "file://" + (std::filesystem::current_path() / "lookups.bundle").string();
    void* arguments[] = {ManagedStringFromCString(url.c_str())};
    EXPECT_EQ(RunCheckWith("AssetBundleChecks", "FromRequest", arguments, 1), "True|GameObject:twin");
    EXPECT_FALSE(GetPersistentObjectManager().IsStreamLoaded("CAB-lookups"));
}

TEST_F(AssetBundleBindings, ScriptHashesAreCheckedAgainstTheLoadedScripts)
{
    LogEntryCapture log;
    EXPECT_EQ(RunCheckOf("AssetBundleChecks", "CheckedFiles"), "True|TextAsset:note");
    char warning[256];
    std::snprintf(warning, sizeof warning,
                  "AssetBundle loading failed because the BundleScript script serialization hash does not match. "
                  "Supported: %08x, loading: %08x",
                  Bundles().scriptHash, Bundles().scriptHash ^ 0x5a5a5a5au);
    EXPECT_EQ(log.Containing(warning).size(), 1u);
    EXPECT_EQ(log.Containing("The asset bundle 'stale.bundle' could not be loaded because it references scripts that "
                             "are not compatible with the currently loaded ones.")
                  .size(),
              1u);
    EXPECT_FALSE(GetPersistentObjectManager().IsStreamLoaded("CAB-stale"));
    EXPECT_FALSE(GetPersistentObjectManager().IsStreamLoaded("CAB-current"));

    // On the loading thread: refused with the checks, loaded with them disabled before integration.
    EXPECT_EQ(CreateCheck("StartCreate", true), "True");
    ASSERT_TRUE(StepFramesUntil("AssetBundleChecks", "CreateDone"));
    EXPECT_EQ(RunCheckOf("AssetBundleChecks", "FinishCreate"), "null|1");
    EXPECT_EQ(CreateCheck("StartCreate", false), "True");
    ASSERT_TRUE(StepFramesUntil("AssetBundleChecks", "CreateDone"));
    EXPECT_EQ(RunCheckOf("AssetBundleChecks", "FinishCreate"), "TextAsset:note|1");
    EXPECT_FALSE(GetPersistentObjectManager().IsStreamLoaded("CAB-stale"));
}

// A script object of the bundle unloads the bundle when the bundle's own unload disables it.
TEST_F(AssetBundleBindings, AnAssetThatUnloadsItsBundleAsItGoesEndsTheUnloadOnce)
{
    LogEntryCapture log;
    EXPECT_EQ(RunCheckOf("AssetBundleChecks", "UnloadFromOnDisable"), "1|True");
    EXPECT_TRUE(log.Containing("Resource file has already been unloaded.").empty());
    EXPECT_FALSE(GetPersistentObjectManager().IsStreamLoaded("CAB-scripted"));
}

// A script object's constructor destroys the object, or unloads the bundle with its objects, while
// the bundle's load reads it (a singleton that finds an older copy). The destruction goes through
// and the load answers nothing, without the read going on into the freed object or the closed
// file; a background load makes script objects when it is integrated, on the main thread, and
// answers nothing the same way.
TEST_F(AssetBundleBindings, AnAssetWhoseConstructorDestroysItOrItsBundleWhileLoadedIsNotAnswered)
{
    for (int attack : {1, 2}) // 1 destroys the asset itself, 2 unloads its bundle
    {
        SCOPED_TRACE(attack == 1 ? "destroys itself" : "unloads its bundle");
        LogEntryCapture log;
        EXPECT_EQ(RunCheckWith("AssetBundleChecks", "LoadDoomed", std::array<void*, 1>{&attack}.data(), 1), "True|ok");
        EXPECT_TRUE(log.Containing("different serialization layout").empty());
        EXPECT_EQ(RunCheckWith("AssetBundleChecks", "StartLoadDoomed", std::array<void*, 1>{&attack}.data(), 1), "started");
        ASSERT_TRUE(StepFramesUntil("AssetBundleChecks", "LoadDoomedDone"));
        EXPECT_EQ(RunCheckOf("AssetBundleChecks", "FinishLoadDoomed"), "null|ok");
        EXPECT_FALSE(GetPersistentObjectManager().IsStreamLoaded("CAB-scripted"));
    }
}

// A coroutine yields a background load of the bundle's main asset while, in the same call, its
// owner is destroyed or deactivated, the bundle is unloaded (with or without its objects), a second
// coroutine yields the same load, or the unused assets are unloaded; or the waiter, resumed while an
// unload of its bundle waits for the loading thread, unloads that bundle itself. The load still
// completes; a waiter still there resumes once after it, a second waiter at once (told why), a gone
// one never, and nothing is left queued or loaded.
TEST_F(AssetBundleBindings, CoroutinesYieldingALoadResumeOnceOrNeverWhenTheOwnerOrTheBundleGoesAway)
{
    RunYieldAttackCases("OperationYieldChecks", 7);
}

// A coroutine yields a bundle made from bytes on the loading thread while, in the same call, its
// owner is destroyed or deactivated, a second coroutine yields the same request, or the bytes are
// damaged, cut short or already loaded from their file; or its resumed step unloads the bundle and
// destroys its owner. The request ends every time; a waiter still there resumes once after it, a
// second waiter at once (told why), a gone one never, and nothing is left queued or loaded.
TEST_F(AssetBundleBindings, CoroutinesYieldingABundleFromMemoryResumeOnceOrNeverWhenTheOwnerOrTheBytesGoWrong)
{
    RunYieldAttackCases("CreateYieldChecks", 4);
}
