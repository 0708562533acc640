// Script objects met while the persistent object manager reads a stored file on the main thread:
// the script's constructor runs inside the read and may destroy what is being read.
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/Tests/ScriptFrameFixture.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

#include <fstream>

namespace
{
void Arm(const char* className, int count)
{
    void* arguments[1] = {&count};
    MonoObject* exception = nullptr;
    MONO(mono_runtime_invoke)(TestMethod("CoroutineTests", className, "Arm"), nullptr, arguments, &exception);
    EXPECT_EQ(exception, nullptr);
}

void ArmSelfDestruction(int count)
{
    Arm("SelfDestruction", count);
}

constexpr const char* kStoredPath = "stored-scripts.assets";

void UnloadStoredFile()
{
    GetPersistentObjectManager().UnloadStream(kStoredPath);
}

MonoClassField* StoredField(MonoBehaviour& data)
{
    return MONO(mono_class_get_field_from_name)(MONO(mono_object_get_class)(data.GetInstance()), "Stored");
}

// Local IDs of the stored file: the game object, its transform, the behaviour, the two script
// objects and the three scripts.
enum StoredLocalID : std::int32_t
{
    kStoredGameObject = 1,
    kStoredTransform,
    kStoredBehaviour,
    kStoredScriptObject,
    kStoredUnloadingObject,
    kStoredBehaviourScript,
    kStoredScriptObjectScript,
    kStoredUnloadingScript,
};

class StoredScriptReads : public ScriptFrameFixture
{
protected:
    void SetUp() override
    {
        ScriptFrameFixture::SetUp();
        MONO(mono_add_internal_call)("CoroutineTests.Native::UnloadStoredFile", reinterpret_cast<const void*>(&UnloadStoredFile));
        CreatePersistentObjectManager();
        WriteStoredFile();
    }
    void TearDown() override
    {
        ArmSelfDestruction(0);
        Arm("FileUnloadingData", 0);
        // Everything read from the file goes, scripts included: the next test's manager hands out
        // the same instance IDs again.
        for (std::int32_t localID = kStoredGameObject; localID <= kStoredUnloadingScript; ++localID)
            if (Object* left = FindObjectByInstanceID(IDOf(localID)))
                DestroyObjectImmediate(left);
        DestroyPersistentObjectManager();
        ScriptFrameFixture::TearDown();
    }

    // "Stored" with a transform and a SelfDestroying behaviour, a SelfDestroyingData script object
    // and a FileUnloadingData script object whose field holds 42, written with their scripts by the
    // engine's own writer and then destroyed, so that every read is a fresh one.
    void WriteStoredFile()
    {
        Morvo::GameObject* owner = Morvo::GameObject::CreateWithComponents("Stored", "Transform", nullptr);
        MonoBehaviour* behaviour = AddScript(*owner, "SelfDestroying");
        MonoBehaviour* data = NewScriptObject();
        data->SetScriptReferenceOnly(ScriptFor("SelfDestroyingData")->GetInstanceID());
        MonoBehaviour* unloading = NewScriptObject();
        unloading->SetScript(ScriptFor("FileUnloadingData")->GetInstanceID(), nullptr);
        int stored = 42;
        MONO(mono_field_set_value)(unloading->GetInstance(), StoredField(*unloading), &stored);
        const ByteArray bytes = WriteSerializedFile(
            DescribeObjectsAsFile({owner, owner->GetTransformComponent(), behaviour, data, unloading, ScriptFor("SelfDestroying"),
                                   ScriptFor("SelfDestroyingData"), ScriptFor("FileUnloadingData")}));
        DestroyObjectImmediate(owner);
        DestroyObjectImmediate(data);
        DestroyObjectImmediate(unloading);
        std::ofstream(kStoredPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        TakeTrace();
    }
    static MonoBehaviour* NewScriptObject()
    {
        return static_cast<MonoBehaviour*>(ProduceObject(ClassID::MonoBehaviour, 0, kMemBaseObject, kCreateObjectDefault));
    }
    static std::int32_t IDOf(std::int32_t localID)
    {
        return GetPersistentObjectManager().InstanceIDFromPathAndLocalID(kStoredPath, localID);
    }
};
} // namespace

// A behaviour or script object whose constructor destroys it while it is read is not read on:
// the read answers no object, nothing awakes the freed one (the address sanitizer sees that), the
// read it cut short is no layout mismatch, and the game object of a behaviour goes on with its
// transform alone.
TEST_F(StoredScriptReads, AScriptWhoseConstructorDestroysItWhileReadIsNotAwoken)
{
    LogEntryCapture log;
    ArmSelfDestruction(1);
    EXPECT_EQ(GetPersistentObjectManager().ReadObject(IDOf(kStoredScriptObject)), nullptr);
    EXPECT_EQ(FindObjectByInstanceID(IDOf(kStoredScriptObject)), nullptr);
    EXPECT_EQ("SelfDestroyingData made;", TakeTrace());

    ArmSelfDestruction(1);
    auto* owner = dynamic_cast<Morvo::GameObject*>(GetPersistentObjectManager().ReadObject(IDOf(kStoredGameObject)));
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(FindObjectByInstanceID(IDOf(kStoredBehaviour)), nullptr);
    EXPECT_EQ("SelfDestroying made;", TakeTrace());
    EXPECT_EQ(owner->GetComponentCount(), 1) << "only the transform is left";
    EXPECT_FALSE(log.Contains("different serialization layout"));
}

// Reading a live behaviour again from its file gives it its stored script back, whose constructor
// may destroy it: the reread says so and awakes nothing.
TEST_F(StoredScriptReads, ARereadWhoseScriptConstructorDestroysTheBehaviourAwakesNothing)
{
    auto* behaviour = dynamic_cast<MonoBehaviour*>(GetPersistentObjectManager().ReadObject(IDOf(kStoredScriptObject)));
    ASSERT_NE(behaviour, nullptr);
    behaviour->SetScript(ScriptFor("Invoker")->GetInstanceID(), nullptr);
    TakeTrace();
    ArmSelfDestruction(1);
    EXPECT_FALSE(GetPersistentObjectManager().RereadObjectFromFile(*behaviour));
    EXPECT_EQ(FindObjectByInstanceID(IDOf(kStoredScriptObject)), nullptr);
    EXPECT_EQ("SelfDestroyingData made;", TakeTrace());
}

// A script object's constructor may unload the very file it is being read from (a script that
// unloads its asset bundle): the file stays open until that read is over, so the object's fields
// still come from it, and is closed then.
TEST_F(StoredScriptReads, AFileUnloadedByAScriptItsReadRunsIsClosedWhenTheReadIsOver)
{
    Arm("FileUnloadingData", 1);
    auto* data = dynamic_cast<MonoBehaviour*>(GetPersistentObjectManager().ReadObject(IDOf(kStoredUnloadingObject)));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ("FileUnloadingData made;", TakeTrace());
    int stored = 0;
    MONO(mono_field_get_value)(data->GetInstance(), StoredField(*data), &stored);
    EXPECT_EQ(stored, 42);
    EXPECT_FALSE(GetPersistentObjectManager().IsFileOpen(kStoredPath));
}
