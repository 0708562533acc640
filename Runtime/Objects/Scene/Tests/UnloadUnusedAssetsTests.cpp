/*
 * Checks which engine objects a collection keeps and which it deletes. The tests build small
 * graphs of assets, GameObjects and components, run Unload, and then ask by instance ID or by live
 * count what is left. The flag given to Unload decides whether managed references count as roots,
 * and several tests run it both ways on the same graph. FakeLiveness stands in for the managed
 * runtime: it hands prepared objects to the collector's callback and logs the order of calls. IDs
 * of objects expected to go are read before the collection, since their pointers are of no use
 * afterwards.
 */
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Tests/LifecycleTestSupport.h"
#include "Runtime/Objects/Scene/UnloadUnusedAssets.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"

#include <gtest/gtest.h>

#include <regex>

namespace
{
using UnloadUnusedAssetsTest = LifecycleTest;

// Runs a collection and answers what it printed.
std::string Unload(bool managedRoots)
{
    // The capture has to be closed by GetCapturedStdout before another can start, so Unload calls
    // cannot be nested.
    testing::internal::CaptureStdout();
    UnloadUnusedAssets(managedRoots);
    return testing::internal::GetCapturedStdout();
}

// The chain is cube's renderer to material to texture, so the texture survives the first run
// through two steps of references. Destroying the cube removes the single user, and both assets go
// in the next run.
TEST_F(UnloadUnusedAssetsTest, AnAssetUsedByTheSceneSurvivesUntilItsUserIsDestroyed)
{
    TestAsset* texture = MakeAsset(ClassID::Texture2D, "Tex");
    TestAsset* material = MakeAsset(ClassID::Material, "Mat");
    material->reference = texture;
    GameObject* cube = MakeObject("Cube", {ClassID::MeshRenderer});
    Find<TestReferencingComponent>(cube, ClassID::MeshRenderer)->reference = material;
    // Both IDs are saved now because the second collection deletes the objects they would be read
    // from.
    const std::int32_t textureID = texture->GetInstanceID();
    const std::int32_t materialID = material->GetInstanceID();

    Unload(true);
    EXPECT_TRUE(Exists(textureID));
    EXPECT_TRUE(Exists(materialID));

    DestroyObjectImmediate(cube);
    // Counted after the cube is gone but before the collection, so the printed total must be this
    // number less the two assets.
    const int live = LiveCount();
    const std::string printed = Unload(true);
    EXPECT_FALSE(Exists(textureID));
    EXPECT_FALSE(Exists(materialID));
    EXPECT_NE(printed.find("\nUnloading 2 unused Assets to reduce memory usage. Loaded Objects now: " +
                           std::to_string(live - 2) + ".\n"),
              std::string::npos)
        << printed;
    // The spacing is part of the check: two blanks before DeleteObjects and an empty line after
    // the closing bracket.
    const std::regex total("Total: [0-9.]+ ms \\(FindLiveObjects: [0-9.]+ ms CreateObjectMapping: [0-9.]+ ms "
                           "MarkObjects: [0-9.]+ ms  DeleteObjects: [0-9.]+ ms\\)\n\n$");
    EXPECT_TRUE(std::regex_search(printed, total)) << printed;
}

TEST_F(UnloadUnusedAssetsTest, WhatSurvivesAnUnreferencedCollection)
{
    struct Case
    {
        const char* name;
        // Takes the fixture as an argument because the lambdas capture nothing and still need its
        // MakeAsset and MakeObject.
        std::function<Object*(UnloadUnusedAssetsTest&)> make;
        bool survives;
    };
    const Case cases[] = {
        {"plain asset", [](UnloadUnusedAssetsTest& t) { return t.MakeAsset(ClassID::Material, "M"); }, false},
        {"hide flag 4",
         [](UnloadUnusedAssetsTest& t) {
             Object* asset = t.MakeAsset(ClassID::Material, "M");
             asset->SetHideFlags(4);
             return asset;
         },
         true},
        {"other hide flags",
         [](UnloadUnusedAssetsTest& t) {
             Object* asset = t.MakeAsset(ClassID::Material, "M");
             // 1 | 2 | 8 is 11, which leaves bit 4 clear, so the asset is collected like one
             // without flags.
             asset->SetHideFlags(1 | 2 | 8);
             return asset;
         },
         false},
        {"asset bundle", [](UnloadUnusedAssetsTest& t) { return t.MakeAsset(ClassID::AssetBundle, "B"); }, true},
        {"scene game object", [](UnloadUnusedAssetsTest& t) { return t.MakeObject("Lonely"); }, true},
        {"scene transform", [](UnloadUnusedAssetsTest& t) { return t.MakeObject("Lonely")->GetTransformComponent(); },
         true},
        {"managers",
         [](UnloadUnusedAssetsTest&) {
             Object* manager = ProduceObject(ClassID::DelayedCallManager, 0, kMemBaseObject, kCreateObjectDefault);
             // The manager belongs to no GameObject and no asset refers to it; it is put in its
             // context slot before the collection runs.
             SetManagerInContext(kDelayedCallManagerSlot, manager);
             return manager;
         },
         true},
    };
    // The cases share one fixture, so survivors of earlier cases are still alive in later ones.
    // That is why the check goes by ID and not by live count.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::int32_t id = c.make(*this)->GetInstanceID();
        Unload(true);
        EXPECT_EQ(Exists(id), c.survives);
    }
}

TEST_F(UnloadUnusedAssetsTest, AScriptObjectWithoutGameObjectIsNotifiedAndDeleted)
{
    Object* loose = ProduceObject(ClassID::MonoBehaviour, 0, kMemBaseObject, kCreateObjectDefault);
    GameObject* holder = MakeObject("Holder", {ClassID::MonoBehaviour});
    const std::int32_t looseID = loose->GetInstanceID();
    Unload(true);
    EXPECT_FALSE(Exists(looseID));
    // Comparing the whole list also proves that the script attached to Holder was not notified.
    EXPECT_EQ(UnloadNotifiedScripts(), std::vector<std::int32_t>{looseID});
    EXPECT_NE(holder->FindComponentByClassID(ClassID::MonoBehaviour), nullptr);
}

TEST_F(UnloadUnusedAssetsTest, LeafClassesAreMarkedButTheirReferencesAreNotFollowed)
{
    TestAsset* texture = MakeAsset(ClassID::Texture2D, "Tex");
    TestAsset* behind = MakeAsset(ClassID::Material, "Behind");
    texture->reference = behind;
    GameObject* cube = MakeObject("Cube", {ClassID::MeshRenderer});
    Find<TestReferencingComponent>(cube, ClassID::MeshRenderer)->reference = texture;
    Unload(false);
    EXPECT_TRUE(Exists(texture->GetInstanceID()));
    // The four are the texture, the cube, its Transform and its MeshRenderer. Behind is gone
    // although the surviving texture refers to it.
    EXPECT_EQ(LiveCount(), 4);
}

TEST_F(UnloadUnusedAssetsTest, ScriptsKeepTheirScriptAssetWhileAttached)
{
    GameObject* holder = MakeObject("Holder", {ClassID::MonoBehaviour});
    TestAsset* scriptAsset = MakeAsset(ClassID::MonoScript, "Mover");
    TestAsset* unreferencedByScriptWalk = MakeAsset(ClassID::Material, "Field");
    TestScript* script = Find<TestScript>(holder, ClassID::MonoBehaviour);
    script->script = scriptAsset;
    script->target = unreferencedByScriptWalk;
    const std::int32_t fieldID = unreferencedByScriptWalk->GetInstanceID();
    // Without managed roots the script's serialized references are walked like any component's.
    Unload(false);
    EXPECT_TRUE(Exists(fieldID));
    // With them, the managed instance decides; the test bridge has none, so only m_Script stays.
    Unload(true);
    EXPECT_TRUE(Exists(scriptAsset->GetInstanceID()));
    EXPECT_FALSE(Exists(fieldID));
}

// Managed objects of the fake runtime: a wrapper that names its engine object.
struct FakeManagedObject
{
    // Read back by ManagedObjectToInstanceID for a wrapper and by VisitNativeReferences for a
    // native-pointer object.
    std::int32_t instanceID;
};

// Plays the managed side of a collection. Begin stores the collector's callback, FromStatics and
// FromRoot pass objects to it through Report, and the collector then turns those objects into
// instance IDs through the two lookup methods.
class FakeLiveness : public ManagedLiveness
{
public:
    void* Begin(std::uint32_t, LivenessCallback callback, void* userData) override
    {
        calls.push_back("begin");
        m_Callback = callback;
        m_UserData = userData;
        // The fake serves as its own state token, which lets FromStatics check that the collector
        // hands back what Begin returned.
        return this;
    }
    void FromStatics(void* state) override
    {
        calls.push_back("statics");
        EXPECT_EQ(state, this);
        Report(statics);
    }
    void FromRoot(void* managedObject, void*) override
    {
        calls.push_back("root");
        Report({managedObject});
    }
    void End(void*) override { calls.push_back("end"); }
    void MarkClassForIntPtrScanning(void*) override { calls.push_back("mark class"); }
    std::int32_t ManagedObjectToInstanceID(void* managedObject) override
    {
        return static_cast<FakeManagedObject*>(managedObject)->instanceID;
    }
    void VisitNativeReferences(void* native, GenerateIDFunctor& walker) override
    {
        // Reports the stored ID to the walker as if the native side held a reference to that
        // engine object.
        walker.GenerateInstanceID(static_cast<FakeManagedObject*>(native)->instanceID, 0);
    }

    // Filled by the test before the collection; the pointed-to objects must outlive the Unload
    // call.
    std::vector<void*> statics;
    std::vector<std::string> calls;

private:
    void Report(std::vector<void*> objects)
    {
        // An empty list makes no callback. The vector is taken by value, so the callback works on
        // a copy and not on statics itself.
        if (!objects.empty())
            m_Callback(objects.data(), static_cast<int>(objects.size()), m_UserData);
    }
    LivenessCallback m_Callback = nullptr;
    void* m_UserData = nullptr;
};

TEST_F(UnloadUnusedAssetsTest, ManagedStaticsKeepAssetsOnlyWithManagedRoots)
{
    FakeLiveness liveness;
    SetManagedLiveness(&liveness);
    TestAsset* held = MakeAsset(ClassID::Texture2D, "Static");
    TestAsset* material = MakeAsset(ClassID::Material, "Styled");
    TestAsset* styleFont = MakeAsset(ClassID::Texture2D, "Font");
    material->reference = styleFont;
    FakeManagedObject wrapper{held->GetInstanceID()};
    // A native-pointer object (lowest bit set): its native side references the material.
    static FakeManagedObject style;
    style.instanceID = material->GetInstanceID();
    // The struct holds a 32-bit integer and is aligned to match, so the lowest address bit is free
    // to carry the mark. The unmarked wrapper keeps the texture directly, while the marked entry
    // leads to the material and from there to the font.
    liveness.statics = {&wrapper, reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(&style) | 1)};

    Unload(true);
    EXPECT_TRUE(Exists(held->GetInstanceID()));
    EXPECT_TRUE(Exists(material->GetInstanceID()));
    EXPECT_TRUE(Exists(styleFont->GetInstanceID()));
    // The exact list also shows that no single root was reported and no class was marked in this
    // run.
    EXPECT_EQ(liveness.calls, (std::vector<std::string>{"begin", "statics", "end"}));

    const int before = LiveCount();
    Unload(false);
    // Without managed roots the statics no longer count, so the texture, the material and the font
    // all go.
    EXPECT_EQ(LiveCount(), before - 3);
}

TEST_F(UnloadUnusedAssetsTest, WithoutALivenessCalculationObjectsWithManagedWrappersAreRoots)
{
    TestAsset* wrapped = MakeAsset(ClassID::Material, "Wrapped");
    TestAsset* texture = MakeAsset(ClassID::Texture2D, "Tex");
    wrapped->reference = texture;
    static int fakeWrapper;
    // Any non-null address will do as a wrapper here. No liveness object is installed in this
    // test, so the wrapper itself makes the material a root, and the texture follows by reference.
    wrapped->SetManagedWrapper(&fakeWrapper);
    Unload(true);
    EXPECT_TRUE(Exists(wrapped->GetInstanceID()));
    EXPECT_TRUE(Exists(texture->GetInstanceID()));
    Unload(false);
    // With managed roots off the wrapper protects nothing, and both assets are deleted.
    EXPECT_EQ(LiveCount(), 0);
}

TEST_F(UnloadUnusedAssetsTest, LargePositiveIDsUseTheHashedLookup)
{
    // The IDs are given explicitly instead of 0, so the lookup is tried with one large ID that is
    // referenced and a close one that is not.
    TestAsset* texture = static_cast<TestAsset*>(ProduceObject(ClassID::Texture2D, 70000, kMemBaseObject, kCreateObjectDefault));
    TestAsset* loose = static_cast<TestAsset*>(ProduceObject(ClassID::Texture2D, 70002, kMemBaseObject, kCreateObjectDefault));
    // ASSERT ends the test here on a failed creation, before the pointer is stored as a reference.
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(loose, nullptr);
    GameObject* cube = MakeObject("Cube", {ClassID::MeshRenderer});
    Find<TestReferencingComponent>(cube, ClassID::MeshRenderer)->reference = texture;
    Unload(false);
    EXPECT_TRUE(Exists(70000));
    EXPECT_FALSE(Exists(70002));
}
} // namespace
