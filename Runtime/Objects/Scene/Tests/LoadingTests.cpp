// Game objects read from serialized files made by the test writer, then repaired as integration does.
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

using namespace Morvo;

namespace
{
void SupplyComponents()
{
    UseRecordingComponentFor<ClassID::Transform>();
    UseRecordingComponentFor<ClassID::Light>();
}

// Returns the component unattached, because some tests set the list entry and the link to the game
// object separately. The class must be a component class, as the cast is unchecked.
Component* NewComponent(int classID)
{
    return static_cast<Component*>(ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault));
}

// Runs the cycle of writing, loading and repairing: a test builds source objects, WriteScene turns
// them into a file and deletes them, and Load brings them back by local ID. The tests then call
// CheckConsistency and look at the result.
class LoadingTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartSceneRuntime(&SupplyComponents);
        CreatePersistentObjectManager();
    }
    void TearDown() override
    {
        // Objects are deleted while the persistent manager and the runtime still exist; the rest
        // is taken down in the reverse order of SetUp.
        DeleteAllSceneObjects();
        DestroyPersistentObjectManager();
        StopSceneRuntime();
    }

    // Gives each source object the next local ID (from 1, in order) and writes them all into
    // one file named "scene", read from memory. The sources are deleted afterwards.
    void WriteScene(std::vector<Object*> sources, bool withTypeTrees = false, int gameObjectVersion = 4)
    {
        TestSerializedFile description = DescribeObjectsAsFile(sources);
        // The flag sits in the loop condition, so without type trees the loop body never runs and
        // the types stay as described.
        for (std::size_t i = 0; withTypeTrees && i < sources.size(); ++i)
        {
            const std::int32_t typeID = sources[i]->GetClassID();
            // Types are listed once per class. A game object, a transform and two lights give
            // three types, since the second light finds its class already there.
            if (std::any_of(description.types.begin(), description.types.end(),
                            [&](const TestFileType& type) { return type.key == typeID; }))
                continue;
            TestFileType type;
            type.key = typeID;
            GenerateTypeTree(*sources[i], type.tree, 0);
            // Only the version number of the root changes; the fields in the tree and the written
            // data keep the current layout. A version of 3 therefore makes the loader treat
            // current data as old.
            if (type.key == ClassID::GameObject)
                type.tree.m_Version = gameObjectVersion;
            description.types.push_back(std::move(type));
        }
        // The description already holds the data and trees, so the sources can go. Deleting them
        // before loading means that what Load returns was read from the file.
        for (Object* source : sources)
            DeleteObject(source);
        m_Bytes = WriteSerializedFile(description);
        m_Blocks = SplitIntoBlocks(m_Bytes, kSerializedMemoryBlockSize);
        ASSERT_TRUE(GetPersistentObjectManager().LoadStreamFromMemory("scene", m_Blocks.blocks, 0, m_Bytes.size()));
    }

    // Maps the local ID to an instance ID and that to the object, so repeated calls for a living
    // object give the same pointer. The cast is unchecked: T must fit the stored class.
    template <typename T>
    T* Load(std::int32_t localID)
    {
        return static_cast<T*>(InstanceIDToObject(GetPersistentObjectManager().InstanceIDFromPathAndLocalID("scene", localID)));
    }

    // Writes a game object listing one light, then damages the file as a flipped byte would: the
    // first entry's stored class (after the entry count) claims the light is a Transform.
    void WriteLightListedAsTransform()
    {
        GameObject* source = MakeGameObject("Damaged", {});
        Component* light = NewComponent(ClassID::Light);
        source->AttachComponent(light);
        // The order fixes the local IDs: the game object is 1 and the light is 2.
        TestSerializedFile description = DescribeObjectsAsFile({source, light});
        DeleteObject(source);
        DeleteObject(light);
        ByteArray& data = description.objects[0].data;
        // Four bytes of entry count and four of class ID must be present before they are touched.
        ASSERT_GE(data.size(), 8u);
        std::int32_t storedClass = 0;
        std::memcpy(&storedClass, data.data() + 4, 4);
        // Guards the assumption about the layout. If the class ID were no longer at offset 4, the
        // helper would stop here instead of overwriting some other field.
        ASSERT_EQ(storedClass, ClassID::Light);
        storedClass = ClassID::Transform;
        std::memcpy(data.data() + 4, &storedClass, 4);
        m_Bytes = WriteSerializedFile(description);
        m_Blocks = SplitIntoBlocks(m_Bytes, kSerializedMemoryBlockSize);
        ASSERT_TRUE(GetPersistentObjectManager().LoadStreamFromMemory("scene", m_Blocks.blocks, 0, m_Bytes.size()));
    }

    // The stream is read from memory, so the bytes and blocks are members and last until TearDown
    // has destroyed the persistent manager.
    ByteArray m_Bytes;
    BlockList m_Blocks;
};
} // namespace

// Local IDs are 1 for the game object, 2 and 3 for the transforms and 4 for the light. The same
// object is checked twice, first as a stored asset and then as a scene object, because only the
// second check may restructure it.
TEST_F(LoadingTest, GameObjectWithTwoTransformsKeepsOneAndOrphansTheOther)
{
    GameObject* source = MakeGameObject("Twice", {});
    Component* first = NewComponent(ClassID::Transform);
    Component* second = NewComponent(ClassID::Transform);
    Component* light = NewComponent(ClassID::Light);
    source->AttachComponent(first);
    source->AttachComponent(second);
    source->AttachComponent(light);
    WriteScene({source, first, second, light});

    GameObject* loaded = Load<GameObject>(1);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->IsPersistent());
    {
        // Stored assets keep both and only report it.
        SceneLogCapture log;
        loaded->CheckConsistency();
        EXPECT_EQ(log.CountContaining("Object has multiple transform components!"), 1);
        EXPECT_EQ(loaded->GetComponentCount(), 3);
    }

    loaded->SetPersistent(false);
    SceneLogCapture log;
    loaded->CheckConsistency();
    EXPECT_EQ(log.CountContaining("Object has multiple transform components. Created dummy GameObject and added transform to it!"), 1);
    ASSERT_EQ(loaded->GetComponentCount(), 2);
    // The first transform stays at index 0, and the light moves from index 2 to 1 once the second
    // transform is taken out.
    EXPECT_EQ(loaded->GetComponentAtIndex(0), Load<Component>(2));
    EXPECT_EQ(loaded->GetComponentAtIndex(1), Load<Component>(4));

    Component* orphaned = Load<Component>(3);
    GameObject* orphan = orphaned->GetGameObject();
    ASSERT_NE(orphan, nullptr);
    EXPECT_STREQ(orphan->GetName(), "!! ORPHAN TRANSFORM !!");
    // The holder is made by the repair, not read from the file, and is expected to have a negative
    // instance ID.
    EXPECT_LT(orphan->GetInstanceID(), 0);
    EXPECT_FALSE(orphan->IsSelfActive());
    EXPECT_EQ(orphan->GetComponentCount(), 1);
    loaded->SetPersistent(true);
}

// Local IDs are 1 and 2 for the game objects, 3 for the transform, 4 for the unlinked light and 5
// for the foreign one. Of four listed components, the missing and the foreign one are dropped,
// which leaves two.
TEST_F(LoadingTest, RepairDropsMissingAndForeignComponentsAndFixesBrokenLinks)
{
    GameObject* source = MakeGameObject("Broken", {});
    GameObject* other = MakeGameObject("Other", {});
    Component* transform = NewComponent(ClassID::Transform);
    Component* unlinked = NewComponent(ClassID::Light);
    Component* foreign = NewComponent(ClassID::Light);
    Component* missing = NewComponent(ClassID::Light);
    source->AttachComponent(transform);
    source->AttachComponent(unlinked);
    source->AttachComponent(foreign);
    source->AttachComponent(missing);
    // The links are changed after attaching, so the list entries remain and disagree with them:
    // one light names no game object, the other names a different one.
    unlinked->SetGameObjectInternal(nullptr);
    foreign->SetGameObjectInternal(other);
    // The missing light is not written: its reference points nowhere.
    WriteScene({source, other, transform, unlinked, foreign});

    GameObject* loaded = Load<GameObject>(1);
    ASSERT_NE(loaded, nullptr);
    loaded->SetPersistent(false);
    SceneLogCapture log;
    loaded->CheckConsistency();
    EXPECT_EQ(log.CountContaining("Component Light could not be loaded when loading game object. Cleaning up!"), 1);
    EXPECT_EQ(log.CountContaining("Component (Light) has a broken GameObject reference. Fixing!"), 1);
    EXPECT_EQ(log.CountContaining("Failed to load component (Light)! Removing it!"), 1);
    ASSERT_EQ(loaded->GetComponentCount(), 2);
    EXPECT_EQ(Load<Component>(4)->GetGameObject(), loaded);
    // Removal from the list does not destroy the foreign light; it stays loaded and keeps its link
    // to the other game object.
    EXPECT_EQ(Load<Component>(5)->GetHideFlags(), 13);
    EXPECT_EQ(Load<Component>(5)->GetGameObject(), Load<GameObject>(2));
    loaded->SetPersistent(true);
}

TEST_F(LoadingTest, AComponentEntryWhoseStoredClassIsNotTheObjectsIsNeverCastToIt)
{
    WriteLightListedAsTransform();
    SceneLogCapture log;
    GameObject* loaded = Load<GameObject>(1);
    ASSERT_NE(loaded, nullptr);
    Component* loadedLight = Load<Component>(2);
    ASSERT_NE(loadedLight, nullptr);
    ASSERT_EQ(loadedLight->GetClassID(), ClassID::Light);
    EXPECT_EQ(loaded->GetTransformComponent(), nullptr) << "a light is no transform";
    EXPECT_EQ(loaded->GetComponentAtIndex(0), nullptr);
    // Two lookups met the bad entry above, yet the message is expected once: a refused entry is
    // not reported again.
    EXPECT_EQ(log.CountContaining("Component entry of class Transform names an object of class Light; the entry is not loaded"), 1);

    // The repair drops the entry, gives the object a real transform and lists the light again.
    loaded->SetPersistent(false);
    // The order matters: the game object's check drops the bad entry, then the light's own check
    // finds itself unlisted and adds itself.
    loaded->CheckConsistency();
    loadedLight->CheckConsistency();
    ASSERT_NE(loaded->GetTransformComponent(), nullptr);
    EXPECT_EQ(loaded->GetTransformComponent()->GetClassID(), ClassID::Transform);
    EXPECT_GE(loaded->GetComponentIndex(loadedLight), 0);
    loaded->Activate();
    EXPECT_TRUE(loaded->IsActive());
    loaded->SetPersistent(true);
}

TEST_F(LoadingTest, AComponentRefusedByItsGameObjectLosesItsLinkWhenTheGameObjectIsDestroyed)
{
    WriteLightListedAsTransform();
    GameObject* loaded = Load<GameObject>(1);
    ASSERT_NE(loaded, nullptr);
    // Either order of first use: the light resolves its link before the entry is refused, or after.
    Component* light = Load<Component>(2);
    // The light gets this link from its own stored data, which the damage to the game object's
    // list did not touch.
    ASSERT_EQ(light->GetGameObject(), loaded);
    {
        SceneLogCapture log;
        // This lookup is what makes the game object refuse the entry; the link is read again
        // afterwards to show that the refusal leaves it alone.
        EXPECT_EQ(loaded->GetComponentAtIndex(0), nullptr);
    }
    EXPECT_EQ(light->GetGameObject(), loaded) << "the link still names the game object while it lives";

    // Destroying the game object does not reach the unlisted light; the light must not keep a
    // pointer to it (destroying the light afterwards used to read the freed game object).
    loaded->SetPersistent(false);
    DestroyObjectImmediate(loaded);
    EXPECT_EQ(light->GetGameObject(), nullptr);
    DestroyObjectImmediate(light);
    // Once destroyed, the light is not read from the file again, even though the stream is still
    // loaded.
    EXPECT_EQ(Load<Component>(2), nullptr);
}

TEST_F(LoadingTest, GameObjectWithoutTransformGetsOne)
{
    GameObject* source = MakeGameObject("Bare", {});
    Component* light = NewComponent(ClassID::Light);
    source->AttachComponent(light);
    WriteScene({source, light});
    GameObject* loaded = Load<GameObject>(1);
    ASSERT_NE(loaded, nullptr);
    SceneLogCapture log;
    // The object is still persistent here. A missing transform is added even to a stored asset,
    // whereas duplicate transforms are only reported there.
    loaded->CheckConsistency();
    EXPECT_EQ(log.CountContaining("Transform component could not be found on game object. Adding one!"), 1);
    ASSERT_EQ(loaded->GetComponentCount(), 2);
    // The new transform is appended, so it follows the light at index 0.
    EXPECT_EQ(loaded->GetComponentClassIDAtIndex(1), ClassID::Transform);
}

TEST_F(LoadingTest, ComponentMissingFromItsGameObjectsListIsAppendedOnce)
{
    GameObject* source = MakeGameObject("Holder", {});
    Component* transform = NewComponent(ClassID::Transform);
    Component* stray = NewComponent(ClassID::Light);
    source->AttachComponent(transform);
    // Sets only the link from component to game object, so the written list holds the transform
    // alone.
    stray->SetGameObjectInternal(source);
    WriteScene({source, transform, stray});
    Component* loaded = Load<Component>(3);
    ASSERT_NE(loaded, nullptr);
    SceneLogCapture log;
    loaded->CheckConsistency();
    // The second check finds the entry added by the first, so the message count stays at one and
    // no duplicate entry appears.
    loaded->CheckConsistency();
    EXPECT_EQ(log.CountContaining("CheckConsistency: GameObject does not reference component Light. Fixing."), 1);
    EXPECT_EQ(Load<GameObject>(1)->GetComponentIndex(loaded), 1);
}

TEST_F(LoadingTest, StoredActiveFlagOfAssets)
{
    struct Case
    {
        const char* name;
        bool storedActive;
        bool typeTrees;
        int version;
        bool expectedOwnFlag;
    };
    // Only the last row differs from its stored flag: with a version 3 tree, an object stored
    // inactive loads with its own flag on. The second row has trees too but the current version,
    // which shows that the version makes the difference and not the trees.
    const Case cases[] = {
        {"current layout, stored inactive", false, false, 4, false},
        {"current layout with trees, stored inactive", false, true, 4, false},
        {"current layout, stored active", true, false, 4, true},
        {"layout 3 converted, stored inactive", false, true, 3, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject* source = MakeGameObject("Prefab", {});
        Component* transform = NewComponent(ClassID::Transform);
        source->AttachComponent(transform);
        source->SetActive(c.storedActive);
        WriteScene({source, transform}, c.typeTrees, c.version);
        GameObject* loaded = Load<GameObject>(1);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->IsSelfActive(), c.expectedOwnFlag);
        // Stored assets are never active in the hierarchy and never listed as active.
        EXPECT_FALSE(loaded->IsActive());
        EXPECT_FALSE(loaded->GetActiveListNode().IsLinked());
        // The next pass loads another stream under the same name, so the objects and the stream of
        // this pass must be gone first.
        DeleteAllSceneObjects();
        GetPersistentObjectManager().UnloadStream("scene");
    }
}
