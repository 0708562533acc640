/*
 * Tests copying game objects, components and assets. A copy is made first and awakened later:
 * InstantiateObject fills a CloneRemap with pairs of source and copy IDs, and AwakeClones takes
 * that same remap to awaken the copies. References to objects inside the copied set must move to
 * their copies, while references to anything outside stay as they were.
 */
#include "Runtime/Objects/Scene/CloneObject.h"
#include "Runtime/Objects/Scene/Tests/LifecycleTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using CloneObjectTest = LifecycleTest;

// Root with children A, B, C in that order; Root's renderer refers to B's renderer and to a material
// asset, and B's renderer refers back to Root.
struct Prefab
{
    GameObject* root;
    GameObject* children[3];
    // Lies outside the hierarchy, so a clone must go on referring to this same object.
    TestAsset* material;
};

class CloneFixture : public CloneObjectTest
{
protected:
    // Builds the three kinds of reference a clone must handle: from the root down to a child's
    // component, from a child back up to the root, and out to an asset.
    Prefab MakePrefab()
    {
        Prefab prefab;
        prefab.root = MakeObject("Root", {ClassID::MeshRenderer});
        const char* names[3] = {"A", "B", "C"};
        for (int i = 0; i < 3; ++i)
        {
            prefab.children[i] = MakeObject(names[i], {ClassID::MeshRenderer});
            SetParent(prefab.children[i], prefab.root);
        }
        prefab.material = MakeAsset(ClassID::Material, "Mat");
        Renderer(prefab.root)->reference = Renderer(prefab.children[1]);
        Renderer(prefab.children[1])->reference = prefab.root;
        Renderer(prefab.children[0])->reference = prefab.material;
        return prefab;
    }
    TestReferencingComponent* Renderer(GameObject* gameObject)
    {
        return Find<TestReferencingComponent>(gameObject, ClassID::MeshRenderer);
    }
    // Goes through the Transforms, so the index is the sibling position and the test can check
    // that order is kept.
    GameObject* ChildOf(GameObject* gameObject, int index)
    {
        return TransformOf(gameObject)->GetChild(index)->GetGameObject();
    }
};

TEST_F(CloneFixture, CloningAGameObjectRedirectsInternalReferencesAndKeepsAssetsAndSiblingOrder)
{
    Prefab prefab = MakePrefab();
    const int before = LiveCount();

    GameObject* copy = static_cast<GameObject*>(CloneObject(*prefab.root));

    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, prefab.root);
    EXPECT_STREQ(copy->GetName(), "Root(Clone)");
    // Four game objects, each with a Transform and a renderer, make 4 x 3 = 12 new objects. A
    // copied material would make it 13.
    EXPECT_EQ(LiveCount(), before + 12);
    ASSERT_EQ(TransformOf(copy)->GetChildCount(), 3);
    const char* names[3] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i)
    {
        GameObject* child = ChildOf(copy, i);
        EXPECT_STREQ(child->GetName(), names[i]);
        EXPECT_NE(child, prefab.children[i]);
        EXPECT_EQ(TransformOf(child)->GetParent(), TransformOf(copy));
    }
    // Compared with the renderer of the copied B. A reference still pointing to the source's B
    // would fail here.
    EXPECT_EQ(Renderer(copy)->reference.GetInstanceID(), Renderer(ChildOf(copy, 1))->GetInstanceID());
    EXPECT_EQ(Renderer(ChildOf(copy, 1))->reference.GetInstanceID(), copy->GetInstanceID());
    EXPECT_EQ(Renderer(ChildOf(copy, 0))->reference.GetInstanceID(), prefab.material->GetInstanceID());
    // The source is untouched.
    EXPECT_EQ(Renderer(prefab.root)->reference.GetInstanceID(), Renderer(prefab.children[1])->GetInstanceID());
    EXPECT_EQ(TransformOf(prefab.root)->GetChildCount(), 3);
    EXPECT_TRUE(copy->IsActive());
}

TEST_F(CloneFixture, CloningAComponentCopiesItsWholeGameObjectAndAnswersTheComponentCopy)
{
    Prefab prefab = MakePrefab();
    // The answer is the renderer's copy, through which the test reaches the copied game object and
    // its three children.
    Object* copy = CloneObject(*Renderer(prefab.root));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->GetClassID(), ClassID::MeshRenderer);
    GameObject* copyObject = static_cast<Component*>(copy)->GetGameObject();
    ASSERT_NE(copyObject, prefab.root);
    EXPECT_STREQ(copyObject->GetName(), "Root(Clone)");
    EXPECT_EQ(TransformOf(copyObject)->GetChildCount(), 3);
}

TEST_F(CloneFixture, CloningAnAssetCopiesOnlyThatObject)
{
    TestAsset* texture = MakeAsset(ClassID::Texture2D, "Tex");
    TestAsset* material = MakeAsset(ClassID::Material, "Mat");
    material->reference = texture;
    const int before = LiveCount();
    TestAsset* copy = static_cast<TestAsset*>(CloneObject(*material));
    ASSERT_NE(copy, nullptr);
    // The texture the material refers to is not copied, so the count grows by one.
    EXPECT_EQ(LiveCount(), before + 1);
    EXPECT_STREQ(copy->GetName(), "Mat(Clone)");
    EXPECT_EQ(copy->reference.GetInstanceID(), texture->GetInstanceID());
}

TEST_F(CloneFixture, InstantiatePlacesTheCopyBeforeAnyComponentIsAwakened)
{
    GameObject* enemy = MakeObject("Enemy", {ClassID::MeshRenderer});
    SceneEventLog().clear();
    GameObject* copy = static_cast<GameObject*>(
        InstantiateObjectAndAwake(*enemy, Vector3f(7.0f, 0.0f, 0.0f), Quaternionf::Identity()));
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->GetName(), "Enemy(Clone)");
    // The number in the entry is the x position seen on awakening. Placing the copy after
    // awakening it would not log 7.
    EXPECT_EQ(SceneEventLog(), (std::vector<std::string>{"Enemy(Clone) awake 7"}));
    EXPECT_FLOAT_EQ(TransformOf(copy)->GetPosition().x, 7.0f);
}

TEST_F(CloneFixture, ACopyIsNotAwakenedUntilAwakeClones)
{
    GameObject* enemy = MakeObject("Enemy", {ClassID::MeshRenderer});
    // Set on the source so that the final check can show the copy does not keep it.
    enemy->SetHideFlags(1);
    SceneEventLog().clear();
    CloneRemap remap;
    Object* copy = InstantiateObject(*enemy, Vector3f(1.0f, 0.0f, 0.0f), Quaternionf::Identity(), remap);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(SceneEventLog().empty());
    // One pair each for the game object, its Transform and its renderer.
    EXPECT_EQ(remap.Pairs().size(), 3u);
    AwakeClones(remap);
    EXPECT_EQ(SceneEventLog().size(), 1u);
    EXPECT_EQ(copy->GetHideFlags(), 0);
}

TEST_F(CloneFixture, AClonedScriptKeepsItsScriptAndSerializedFields)
{
    GameObject* holder = MakeObject("Holder", {ClassID::MonoBehaviour});
    TestAsset* scriptAsset = MakeAsset(ClassID::MonoScript, "Mover");
    TestScript* script = Find<TestScript>(holder, ClassID::MonoBehaviour);
    script->script = scriptAsset;
    script->value = 42;
    // Refers to the script's own game object, which is copied along with it, so the copy's target
    // must be the new game object. The script asset is outside the copied set and stays shared.
    script->target = holder;
    TestScript* copy = static_cast<TestScript*>(CloneObject(*script));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->script.GetInstanceID(), scriptAsset->GetInstanceID());
    EXPECT_EQ(copy->value, 42);
    EXPECT_EQ(copy->target.GetInstanceID(), copy->GetGameObjectInstanceID());
}

TEST(CloneRemapTest, KeepsPairsSortedAndTheFirstEntryOfAnID)
{
    CloneRemap remap;
    remap.Insert(10, -100);
    remap.Insert(-4, -102);
    remap.Insert(6, -104);
    // Repeats an ID already present. The first entry wins, so Lookup(10) gives -100 rather than
    // -106 and there are three pairs, sorted as -4, 6, 10.
    remap.Insert(10, -106);
    ASSERT_EQ(remap.Pairs().size(), 3u);
    EXPECT_EQ(remap.Pairs()[0].first, -4);
    EXPECT_EQ(remap.Pairs()[2].first, 10);
    EXPECT_EQ(remap.Lookup(10), -100);
    // An ID without an entry comes back unchanged, which is what lets references to uncopied
    // assets survive cloning.
    EXPECT_EQ(remap.Lookup(8), 8);
}
} // namespace
