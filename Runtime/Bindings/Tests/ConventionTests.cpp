// Resolving self and handles where the live checks do not reach: an object of a file that is not
// loaded yet, a wrapper whose instance ID names an object of another class, a released handle.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedLayout.h"
#include "Runtime/Mono/TextAsset.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
// A wrapper that holds only an instance ID, as one does once its cached pointer is gone.
MonoObject* UnboundWrapper(const char* managedClass, std::int32_t instanceID)
{
    MonoObject* wrapper = MONO(mono_object_new)(MONO(mono_domain_get)(), EngineAssemblyClass(managedClass));
    *reinterpret_cast<std::int32_t*>(reinterpret_cast<char*>(wrapper) + g_ManagedLayout.instanceIDOffset) = instanceID;
    return wrapper;
}

// A text asset named "OnDisk" in a file of its own, opened but with nothing loaded from it.
std::int32_t TextAssetInAFileNotLoadedYet(const char* fileName = "conventions.assets")
{
    TextAsset* source = static_cast<TextAsset*>(ProduceObject(ClassID::TextAsset, 0, kMemBaseObject, kCreateObjectDefault));
    source->SetName("OnDisk");
    source->SetText("stored text");
    const ByteArray bytes = WriteSerializedFile(DescribeObjectsAsFile({source}));
    DeleteObject(source);
    const std::string path = (std::filesystem::current_path() / fileName).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!GetPersistentObjectManager().LoadExternalStream(fileName, path))
        return 0;
    return GetPersistentObjectManager().InstanceIDFromPathAndLocalID(fileName, 1);
}
} // namespace

TEST(BindingConventions, SelfOfAFileNotLoadedYetLoadsAndSucceeds)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    const std::int32_t instanceID = TextAssetInAFileNotLoadedYet();
    ASSERT_GT(instanceID, 0);
    ASSERT_EQ(FindObjectByInstanceID(instanceID), nullptr);
    void* arguments[] = {UnboundWrapper("Object", instanceID)};
    EXPECT_EQ(RunCheckWith("ConventionChecks", "NameOf", arguments, 1), "OnDisk");
    EXPECT_NE(FindObjectByInstanceID(instanceID), nullptr);
}

TEST(BindingConventions, SelfOfAnotherClassAndAReleasedHandleRaise)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* holder = Morvo::GameObject::CreateWithComponents("Holder", "Transform", nullptr);
    // A Transform wrapper whose instance ID names the game object.
    void* arguments[] = {UnboundWrapper("Transform", holder->GetInstanceID())};
    EXPECT_EQ(RunCheckWith("ConventionChecks", "PositionOf", arguments, 1), "System.NullReferenceException: ");
    // The same object through a wrapper of its own class resolves.
    void* own[] = {UnboundWrapper("Object", holder->GetInstanceID())};
    EXPECT_EQ(RunCheckWith("ConventionChecks", "NameOf", own, 1), "Holder");
    DestroyObjectImmediate(holder);

    EXPECT_EQ(RunCheckOf("ConventionChecks", "ReleasedOperation"),
              "System.NullReferenceException: GetRef|System.NullReferenceException: GetRef");
}

// An object loaded from its file is destroyed by DestroyImmediate whatever the asset flag says; the
// wrapper then equals null.
TEST(BindingConventions, DestroyImmediateOfAnObjectLoadedFromItsFileIgnoresTheAssetFlag)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    for (const bool allow : {false, true})
    {
        SCOPED_TRACE(allow);
        const std::int32_t instanceID = TextAssetInAFileNotLoadedYet(allow ? "destroy-allowed.assets" : "destroy-refused.assets");
        ASSERT_GT(instanceID, 0);
        MonoObject* wrapper = UnboundWrapper("Object", instanceID);
        void* named[] = {wrapper};
        ASSERT_EQ(RunCheckWith("ConventionChecks", "NameOf", named, 1), "OnDisk");
        Object* loaded = FindObjectByInstanceID(instanceID);
        ASSERT_NE(loaded, nullptr);
        EXPECT_TRUE(loaded->IsPersistent());
        std::uint8_t flag = allow ? 1 : 0;
        void* arguments[] = {wrapper, &flag};
        EXPECT_EQ(RunCheckWith("SceneChecks", "DestroyAsset", arguments, 2), "ok|True");
        EXPECT_EQ(FindObjectByInstanceID(instanceID), nullptr);
    }
}
