/*
 * Tests the renderer against a recording scene and map-backed material services, which the fixture
 * installs around each test. Most membership tests follow one path: make a renderer, which queues
 * it, call UpdateAllRenderers, then change something and look at the scene's arrays. The others
 * cover material lists, sorting keys, lightmap indices, transform and bounds calculations,
 * animation bindings and property blocks. Nothing enters the scene until UpdateAllRenderers runs,
 * so a test that needs a scene entry must call it first.
 */
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/Rendering/AnimationBindings.h"
#include "Runtime/Objects/Scene/Rendering/RendererAnimationBindings.h"
#include "Runtime/Objects/Scene/Rendering/Tests/RendererTestSupport.h"
#include "Runtime/Objects/Scene/TagManager.h"
#include "Runtime/Shaders/Properties/MaterialPropertyBlock.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <gtest/gtest.h>

namespace
{
// Mesh filters are recording components here, so a test can set the message interest they declare.
void SupplyRendererTestClasses()
{
    SupplyTestRenderer();
    UseRecordingComponentFor<ClassID::MeshFilter>();
}

class RendererTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartSceneRuntime(&SupplyRendererTestClasses);
        SetCullingSceneInterface(&scene);
        SetRenderingServices(&services);
    }
    void TearDown() override
    {
        // The scene and services stay installed while the runtime stops, so a renderer torn down
        // at that point can still remove its entry.
        StopSceneRuntime();
        SetCullingSceneInterface(nullptr);
        SetRenderingServices(nullptr);
    }

    // A game object with a reset transform (identity) and the given components.
    GameObject* MakePlaced(const char* name, std::initializer_list<int> classes)
    {
        GameObject* gameObject = MakeGameObject(name, classes);
        TransformOf(gameObject)->Reset();
        return gameObject;
    }

    Transform* TransformOf(GameObject* gameObject)
    {
        return static_cast<Transform*>(gameObject->GetTransformComponent());
    }

    // The cast holds because SupplyTestRenderer makes the mesh renderer class produce TestRenderer
    // objects.
    TestRenderer* MakeRenderer(const char* name, GameObject** owner = nullptr)
    {
        GameObject* gameObject = MakePlaced(name, {ClassID::Transform, ClassID::MeshRenderer});
        if (owner != nullptr)
            *owner = gameObject;
        return static_cast<TestRenderer*>(gameObject->FindComponentByClassID(ClassID::MeshRenderer));
    }

    // Copied into a standard vector so that a whole list can be compared with an expected one in a
    // single check.
    std::vector<std::uint32_t> Subsets(const Renderer& renderer)
    {
        return std::vector<std::uint32_t>(renderer.GetSubsetIndices().begin(), renderer.GetSubsetIndices().end());
    }

    TestCullingScene scene;
    TestRenderingServices services;
};

// Kept outside the fixture because RecordEvent is a plain function without access to it. The list
// outlives each test, so a test clears it before recording.
std::vector<int>& EventKinds()
{
    static std::vector<int> kinds;
    return kinds;
}

FastPropertyName Name(int id)
{
    FastPropertyName name;
    name.index = id;
    return name;
}

void RecordEvent(void*, Object*, int kind)
{
    EventKinds().push_back(kind);
}
} // namespace

TEST_F(RendererTest, EntersTheSceneOnlyAtTheNextRendererUpdate)
{
    TestRenderer* renderer = MakeRenderer("Box");
    // Making the renderer on an active game object is enough to queue it; no explicit call is
    // needed.
    EXPECT_TRUE(renderer->IsInUpdateList());
    EXPECT_FALSE(renderer->IsInScene());
    EXPECT_TRUE(scene.entries.empty());

    UpdateAllRenderers();
    ASSERT_TRUE(renderer->IsInScene());
    EXPECT_EQ(renderer->GetSceneHandle(), 0);
    // The update unlinks the node before evaluating it, so an accepted renderer is no longer
    // waiting.
    EXPECT_FALSE(renderer->IsInUpdateList());
    EXPECT_EQ(scene.RendererAt(0), renderer);
    EXPECT_EQ(scene.bounds[0], renderer->GetWorldBounds());
    EXPECT_EQ(CountRenderersPendingUpdate(), 0);
}

TEST_F(RendererTest, ADisabledRendererStaysOutUntilEnabled)
{
    TestRenderer* renderer = MakeRenderer("Box");
    // The renderer is still queued from its creation at this point. The update takes it off the
    // list, finds it disabled and leaves it out.
    renderer->SetEnabled(false);
    UpdateAllRenderers();
    EXPECT_FALSE(renderer->IsInScene());

    // Visibility alone is not enough: the enabled flag is still false, so this call must not queue
    // the renderer.
    renderer->SetVisible(true);
    EXPECT_FALSE(renderer->IsInUpdateList());
    UpdateAllRenderers();
    EXPECT_FALSE(renderer->IsInScene());

    renderer->SetEnabled(true);
    EXPECT_TRUE(renderer->IsInUpdateList());
    EXPECT_FALSE(renderer->IsInScene());
    UpdateAllRenderers();
    EXPECT_TRUE(renderer->IsInScene());
}

TEST_F(RendererTest, DisablingAVisibleRendererReportsInvisibleAtOnce)
{
    TestRenderer* renderer = MakeRenderer("Box");
    UpdateAllRenderers();
    // Called by hand, because the test scene does no culling and would not report visibility
    // itself.
    renderer->OnBecameVisible();
    ASSERT_TRUE(renderer->GetIsVisible());
    EventKinds().clear();
    // Registered after the renderer became visible, so the list holds just the events caused by
    // disabling it.
    renderer->AddEvent(&RecordEvent, nullptr);

    renderer->SetEnabled(false);
    EXPECT_FALSE(renderer->IsInScene());
    EXPECT_FALSE(renderer->GetIsVisible());
    EXPECT_TRUE(scene.entries.empty());
    // OnBecameInvisible reports kind 1, then leaving the scene reports it again.
    EXPECT_EQ(EventKinds(), (std::vector<int>{1, 1}));
    renderer->RemoveEvent(&RecordEvent, nullptr);
}

TEST_F(RendererTest, DeactivatingTheGameObjectLeavesTheScene)
{
    GameObject* owner = nullptr;
    TestRenderer* renderer = MakeRenderer("Box", &owner);
    UpdateAllRenderers();
    ASSERT_TRUE(renderer->IsInScene());
    // Deactivation takes effect at once, while reactivation below merely queues the renderer and
    // needs another update.
    owner->SetActive(false);
    EXPECT_FALSE(renderer->IsInScene());
    EXPECT_FALSE(renderer->IsInUpdateList());
    owner->SetActive(true);
    EXPECT_TRUE(renderer->IsInUpdateList());
    UpdateAllRenderers();
    EXPECT_TRUE(renderer->IsInScene());
}

TEST_F(RendererTest, ARendererDeletedWhileInTheSceneLeavesIt)
{
    GameObject* owner = nullptr;
    TestRenderer* first = MakeRenderer("First", &owner);
    TestRenderer* second = MakeRenderer("Second");
    UpdateAllRenderers();
    ASSERT_EQ(scene.entries.size(), 2u);
    // Detached first so that the game object does not keep a component that is about to be
    // deleted.
    owner->RemoveComponentAtIndex(owner->GetComponentIndex(first));
    DeleteObject(first);
    ASSERT_EQ(scene.entries.size(), 1u);
    // Holds whichever renderer entered first: if the deleted one had handle 0, the second is moved
    // into its place and renumbered.
    EXPECT_EQ(scene.RendererAt(0), second);
    EXPECT_EQ(second->GetSceneHandle(), 0);
}

TEST_F(RendererTest, RemovingAnEntryMovesTheLastRendererIntoItsPlace)
{
    TestRenderer* first = MakeRenderer("First");
    TestRenderer* second = MakeRenderer("Second");
    UpdateAllRenderers();
    ASSERT_TRUE(first->IsInScene() && second->IsInScene());
    // Taken from the scene rather than from creation order, because the pending list is filled
    // from the front and the later renderer may hold handle 0.
    Renderer* atZero = scene.RendererAt(0);
    Renderer* atOne = scene.RendererAt(1);
    // Hiding the renderer at handle 0 forces the move; hiding the last one would simply shorten
    // the arrays.
    atZero->SetVisible(false);
    EXPECT_EQ(atOne->GetSceneHandle(), 0);
    EXPECT_EQ(scene.entries.size(), 1u);
    EXPECT_EQ(scene.RendererAt(0), atOne);
}

TEST_F(RendererTest, ALockedSceneRefusesTheEntryUntilTheNextEvaluation)
{
    TestRenderer* renderer = MakeRenderer("Box");
    scene.locked = true;
    UpdateAllRenderers();
    // The refused renderer has also left the pending list, so unlocking the scene does not bring
    // it in by itself.
    EXPECT_FALSE(renderer->IsInScene());
    EXPECT_EQ(renderer->GetSceneHandle(), -1);
    scene.locked = false;
    // Queued by hand to get the second evaluation.
    renderer->SetInUpdateList(true);
    UpdateAllRenderers();
    EXPECT_TRUE(renderer->IsInScene());
}

TEST_F(RendererTest, ChangesQueueTheSceneEntryOnceAndTheUpdateRefreshesIt)
{
    GameObject* owner = nullptr;
    TestRenderer* renderer = MakeRenderer("Box", &owner);
    UpdateAllRenderers();
    renderer->SetBoundsDirty();
    renderer->SetTransformAndBoundsDirty();
    renderer->SetMaterialCount(2);
    // Several changes leave handle 0 in the list once, because the entry's dirty flag stops
    // further additions.
    EXPECT_EQ(scene.dirtyList, (std::vector<int>{0}));
    EXPECT_TRUE(scene.entries[0].inDirtyList);

    owner->SetLayer(5);
    // No update has run since the layer changed: the message callback writes the entry directly.
    EXPECT_EQ(scene.entries[0].layer, 5);
    EXPECT_FALSE(scene.entries[0].wantsWillRenderObject);
    RecordingComponent* listener = static_cast<RecordingComponent*>(
        ProduceObject(ClassID::MeshFilter, 0, kMemBaseObject, kCreateObjectDefault));
    // Set before the component is added, so that the game object counts this interest when it
    // takes the component in.
    listener->interest = Morvo::kInterestWillRenderObject;
    owner->AddComponentInternal(listener);
    // Again without an update, since the new interest mask is passed on to the entry as it
    // changes.
    EXPECT_TRUE(scene.entries[0].wantsWillRenderObject);
    TransformOf(owner)->SetLocalPosition(Vector3f(3.0f, 0.0f, 0.0f));
    EXPECT_TRUE(renderer->IsTransformInfoDirty());
    // The test scene records its dirty list but does not process it, so the renderer is queued by
    // hand to have its entry refreshed.
    renderer->SetInUpdateList(true);
    UpdateAllRenderers();
    EXPECT_FALSE(scene.entries[0].inDirtyList);
    // The local box is centred on the origin, so the world centre equals the new position.
    EXPECT_EQ(scene.bounds[0].m_Center, Vector3f(3.0f, 0.0f, 0.0f));
}

TEST_F(RendererTest, MaterialCountsGrowAndShrinkSubMeshIndices)
{
    TestRenderer* renderer = MakeRenderer("Box");
    struct Row
    {
        const char* name;
        int materials;
        std::vector<int> subsetCalls; // pairs of (material index, sub-mesh index)
        int newCount;
        std::vector<std::uint32_t> expected;
    };
    // The sub-mesh list stays empty until an index is set; the first set fills it with each
    // material's own index. With two materials, setting index 1 to 5 gives {0, 1} and then {0, 5}.
    // Setting index 4 still fills the list but stores nothing more. Shrinking {0, 1, 7} to one
    // material leaves {0}.
    const Row rows[] = {
        {"grows a filled list with own indices", 2, {0, 0, 1, 1}, 3, {0, 1, 2}},
        {"leaves an empty list empty", 2, {}, 3, {}},
        {"shrinks a filled list", 3, {2, 7}, 1, {0}},
        {"set on an empty list fills it first", 2, {1, 5}, 2, {0, 5}},
        {"an index outside the list is ignored", 2, {4, 9}, 2, {0, 1}},
    };
    for (const Row& row : rows)
    {
        // Emptied before each row so that no list or count carries over from the row before.
        renderer->ClearSubsetIndices();
        renderer->SetMaterialCount(0);
        renderer->SetMaterialCount(row.materials);
        // Comparing i + 1 with the size reads complete pairs and also works for an empty list,
        // where size() - 1 would wrap around.
        for (std::size_t i = 0; i + 1 < row.subsetCalls.size(); i += 2)
            renderer->SetSubsetIndex(row.subsetCalls[i], row.subsetCalls[i + 1]);
        renderer->SetMaterialCount(row.newCount);
        EXPECT_EQ(renderer->GetMaterialCount(), row.newCount) << row.name;
        EXPECT_EQ(Subsets(*renderer), row.expected) << row.name;
    }
    renderer->ClearSubsetIndices();
    // A capacity of 0 shows that clearing gives the memory back and does not merely set the size
    // to 0.
    EXPECT_EQ(renderer->GetSubsetIndices().capacity(), 0u);
    // With an empty list each material maps to the sub-mesh of the same index.
    EXPECT_EQ(renderer->GetSubsetIndex(1), 1);
    renderer->ResetFromContext();
    EXPECT_EQ(renderer->GetMaterialCount(), 1);
}

TEST_F(RendererTest, InstantiatedMaterialsAreStoredAtTheirIndex)
{
    TestRenderer* renderer = MakeRenderer("Box");
    renderer->SetMaterialCount(1);
    renderer->SetMaterial(PPtr<Material>(40), 0);
    const PPtr<Material> copy = renderer->GetInstantiatedMaterial(0);
    EXPECT_NE(copy.GetInstanceID(), 40);
    // The copy replaces the original in the renderer's list, so later reads see the copy.
    EXPECT_EQ(renderer->GetMaterial(0).GetInstanceID(), copy.GetInstanceID());
    // A copy already owned by the renderer comes back as it is.
    EXPECT_EQ(renderer->GetInstantiatedMaterial(0).GetInstanceID(), copy.GetInstanceID());
    // Beyond the count the default material's copy is made and the count grows.
    const PPtr<Material> third = renderer->GetInstantiatedMaterial(2);
    EXPECT_EQ(renderer->GetMaterialCount(), 3);
    EXPECT_EQ(renderer->GetMaterial(2).GetInstanceID(), third.GetInstanceID());
    // Growing from one material to three to reach index 2 leaves the slot between them null.
    EXPECT_TRUE(renderer->GetMaterial(1).IsNull());
}

TEST_F(RendererTest, SortingKeyPacksOrderAndLayerValue)
{
    TagManager* tags = static_cast<TagManager*>(ProduceObject(ClassID::TagManager, 0, kMemBaseObject, kCreateObjectDefault));
    SortingLayerEntry back;
    back.name = "Back";
    back.userID = 11;
    back.uniqueID = 101;
    SortingLayerEntry front;
    front.name = "Front";
    front.userID = 12;
    front.uniqueID = 102;
    SortingLayerEntry defaultLayer;
    defaultLayer.name = "Default";
    defaultLayer.userID = 0;
    defaultLayer.uniqueID = 0;
    // A layer's value is its position in this list: Default is 0, Back is 1 and Front is 2. User
    // IDs and unique IDs are separate numbers.
    tags->SetSortingLayers({defaultLayer, back, front});
    SetManagerInContext(kTagManagerSlot, tags);

    TestRenderer* renderer = MakeRenderer("Sprite");
    renderer->SetSortingOrder(-1);
    renderer->SetSortingLayerID(12);
    EXPECT_EQ(renderer->GetSortingLayerUniqueID(), 102u);
    EXPECT_EQ(renderer->GetSortingLayerValue(), 2);
    // The order fills the upper 16 bits and the layer value the lower 16: order -1 becomes 0xFFFF
    // and Front contributes 2.
    EXPECT_EQ(renderer->GetSortingKey(), 0xFFFF0002u);
    EXPECT_EQ(renderer->GetSortingLayerUserID(), 12u);

    renderer->SetSortingLayerName(EngineString("Back"));
    renderer->SetSortingOrder(3);
    // Order 3 and layer value 1 give 0x00030001.
    EXPECT_EQ(renderer->GetSortingKey(), 0x00030001u);
    EXPECT_STREQ(renderer->GetSortingLayerName().c_str(), "Back");
    renderer->SetSortingLayerID(0);
    EXPECT_EQ(renderer->GetSortingKey(), 0x00030000u);
    // The default layer reports an empty name, although its entry in the list is called "Default".
    EXPECT_STREQ(renderer->GetSortingLayerName().c_str(), "");
    // Empties the manager slot so that this tag manager does not serve later tests.
    SetManagerInContext(kTagManagerSlot, nullptr);
}

TEST_F(RendererTest, LightmapIndicesAboveTheRangeAreReported)
{
    TestRenderer* renderer = MakeRenderer("Box");
    struct Row
    {
        int index;
        int stored;
        int errors;
    };
    // -1 and 255 are both stored as 255 without an error. 256 is the first value above the range:
    // it logs once and is also stored as 255.
    const Row rows[] = {{-1, 255, 0}, {0, 0, 0}, {255, 255, 0}, {17, 17, 0}, {256, 255, 1}};
    for (const Row& row : rows)
    {
        // A new capture for each row keeps the error counts from adding up.
        SceneLogCapture log;
        renderer->SetLightmapIndex(row.index);
        EXPECT_EQ(renderer->GetLightmapIndex(), row.stored) << row.index;
        EXPECT_EQ(log.CountContaining("Lightmap index must be less than 256"), row.errors) << row.index;
    }
}

TEST_F(RendererTest, NonUniformScaleSplitsTheWorldMatrixAndScalesTheLocalBox)
{
    GameObject* owner = nullptr;
    TestRenderer* renderer = MakeRenderer("Box", &owner);
    Transform* transform = TransformOf(owner);
    transform->SetLocalPosition(Vector3f(1.0f, 2.0f, 3.0f));
    transform->SetLocalScale(Vector3f(2.0f, 1.0f, 1.0f));
    renderer->localBox = AABB(Vector3f(1.0f, 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f));

    const AABB world = renderer->GetWorldBounds();
    // The box centre 1 is doubled by the scale and moved by the position: 1 * 2 + 1 = 3. The
    // extent along x doubles to 2.
    EXPECT_EQ(world.m_Center, Vector3f(3.0f, 2.0f, 3.0f));
    EXPECT_EQ(world.m_Extent, Vector3f(2.0f, 1.0f, 1.0f));
    // A non-uniform scale has no single inverse, so the value stays 1 and the scale goes into the
    // local box instead.
    EXPECT_EQ(renderer->GetInverseUniformScale(), 1.0f);
    // The split matrix has lost the scale: its x axis has length 1, not 2.
    EXPECT_EQ(renderer->GetWorldMatrix().GetAxisX(), Vector3f(1.0f, 0.0f, 0.0f));
    EXPECT_EQ(renderer->GetWorldMatrix().GetPosition(), Vector3f(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(renderer->GetLocalAABB().m_Center, Vector3f(2.0f, 0.0f, 0.0f));
    EXPECT_EQ(renderer->GetLocalAABB().m_Extent, Vector3f(2.0f, 1.0f, 1.0f));
    EXPECT_FALSE(renderer->IsTransformInfoDirty() || renderer->IsBoundsDirty());

    // A bounds change alone starts again from the full matrix, so the scale is not lost.
    renderer->SetBoundsDirty();
    // Had the split matrix been reused with the fresh local box, the centre along x would come out
    // as 1 + 1 = 2 instead of 3.
    EXPECT_EQ(renderer->GetWorldBounds(), world);

    transform->SetLocalScale(Vector3f(3.0f, 3.0f, 3.0f));
    renderer->GetWorldBounds();
    // A uniform scale takes the other path: the local box stays as the test set it and the scale
    // is reported through its inverse.
    EXPECT_FLOAT_EQ(renderer->GetInverseUniformScale(), 1.0f / 3.0f);
    EXPECT_EQ(renderer->GetLocalAABB(), renderer->localBox);
}

TEST_F(RendererTest, ObjectBoundsComeFromTheRendererTheMeshOrNothing)
{
    GameObject* meshOnly = MakePlaced("MeshOnly", {ClassID::Transform, ClassID::MeshFilter});
    TransformOf(meshOnly)->SetLocalPosition(Vector3f(0.0f, 5.0f, 0.0f));
    Component* filter = meshOnly->FindComponentByClassID(ClassID::MeshFilter);
    services.meshBounds[filter->GetInstanceID()] = AABB(Vector3f(1.0f, 0.0f, 0.0f), Vector3f(0.5f, 0.5f, 0.5f));
    AABB bounds;
    ASSERT_TRUE(GetObjectWorldBounds(*meshOnly, bounds));
    // The mesh centre (1, 0, 0) plus the object's position (0, 5, 0).
    EXPECT_EQ(bounds.m_Center, Vector3f(1.0f, 5.0f, 0.0f));
    EXPECT_EQ(bounds.m_Extent, Vector3f(0.5f, 0.5f, 0.5f));
    ASSERT_TRUE(CalculateLocalAABB(*meshOnly, bounds));
    // The local box ignores the position, so the centre is the mesh's own.
    EXPECT_EQ(bounds.m_Center, Vector3f(1.0f, 0.0f, 0.0f));

    GameObject* empty = MakePlaced("Empty", {ClassID::Transform});
    // Filled with another box first, to show that a failed query overwrites the output.
    bounds = AABB(Vector3f(1.0f, 1.0f, 1.0f), Vector3f(1.0f, 1.0f, 1.0f));
    EXPECT_FALSE(GetObjectWorldBounds(*empty, bounds));
    EXPECT_EQ(bounds, AABB());
    EXPECT_FALSE(CalculateLocalAABB(*empty, bounds));
    EXPECT_EQ(GetObjectWorldBoundsValue(*empty), AABB());

    GameObject* owner = nullptr;
    TestRenderer* renderer = MakeRenderer("Drawn", &owner);
    TransformOf(owner)->SetLocalPosition(Vector3f(0.0f, 0.0f, 4.0f));
    ASSERT_TRUE(GetObjectWorldBounds(*owner, bounds));
    EXPECT_EQ(bounds.m_Center, Vector3f(0.0f, 0.0f, 4.0f));
    ASSERT_TRUE(CalculateLocalAABB(*owner, bounds));
    // The renderer's world matrix and the object's inverse cancel out, which gives back the box
    // the test set.
    EXPECT_EQ(bounds, renderer->localBox);
    // A hidden renderer does not count, and this object has no mesh filter to fall back on, so the
    // query fails.
    renderer->SetVisible(false);
    EXPECT_FALSE(GetObjectWorldBounds(*owner, bounds));
}

TEST_F(RendererTest, StaticBatchRendererUsesItsRootOrTheSharedIdentityTransform)
{
    GameObject* owner = nullptr;
    TestRenderer* renderer = MakeRenderer("Batched", &owner);
    GameObject* root = MakePlaced("Root", {ClassID::Transform});
    Transform* rootTransform = TransformOf(root);
    // Before batching, the renderer is drawn with its own game object's transform.
    EXPECT_EQ(renderer->GetRenderingTransform(), owner->GetTransformComponent());

    renderer->SetMaterialCount(1);
    renderer->SetSubsetIndex(0, 3);
    renderer->SetStaticBatchRoot(PPtr<Transform>(rootTransform));
    EXPECT_EQ(renderer->GetRenderingTransform(), rootTransform);
    // Links naming an object that is not a transform (a damaged or hand-edited file) count as
    // missing: the light probes sample at the renderer's own position.
    renderer->SetLightProbeAnchor(PPtr<Transform>(root));
    EXPECT_EQ(renderer->GetLightProbeInterpolationPosition(Vector3f(1, 2, 3)), Vector3f(1, 2, 3));
    renderer->SetLightProbeAnchor(PPtr<Transform>(rootTransform));
    EXPECT_EQ(renderer->GetLightProbeInterpolationPosition(Vector3f(1, 2, 3)), rootTransform->GetPosition());
    // The root now names a game object. The class check rejects it, and the shared identity
    // transform is created at this point.
    renderer->SetStaticBatchRoot(PPtr<Transform>(root));
    EXPECT_NE(renderer->GetRenderingTransform(), static_cast<Object*>(root));
    renderer->SetStaticBatchRoot(PPtr<Transform>(rootTransform));
    renderer->SetLightProbeAnchor(PPtr<Transform>());

    // Both the game object and its transform are deleted, so the stored root ID no longer finds an
    // object.
    DeleteObject(root);
    DeleteObject(rootTransform);
    Transform* shared = renderer->GetRenderingTransform();
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(shared, owner->GetTransformComponent());
    EXPECT_TRUE(shared->GetLocalToWorldMatrix().IsIdentity());
    EXPECT_EQ(shared->GetGameObject()->GetHideFlags(), 13);
    // A second call returns the same transform: it is created once and then reused.
    EXPECT_EQ(renderer->GetRenderingTransform(), shared);
}

TEST_F(RendererTest, BindingPathsAreAcceptedAndRefusedAsListed)
{
    CustomBindingHandler* references = GetAnimationBindingRegistry().Find(ClassID::Renderer, 21);
    CustomBindingHandler* properties = GetAnimationBindingRegistry().Find(ClassID::Renderer, 22);
    ASSERT_NE(references, nullptr);
    ASSERT_NE(properties, nullptr);
    // Property names are identified by the lower 28 bits of their CRC-32, which leaves the top
    // four bits of an attribute for the component.
    const std::uint32_t color = Crc32OfString("_Color") & 0x0FFFFFFFu;
    struct Row
    {
        const char* path;
        int bindingType;
        bool objectCurve;
        bool accepted;
        std::uint32_t attribute;
    };
    // In a material attribute, bits 28 and 29 hold the component index and bits 30 and 31 tell how
    // it was named: 1 for colour letters, 0 for x, y, z and w, 2 for the whole property. So ".g"
    // gives component 1 with kind 1. For a material reference the attribute is the array index
    // itself: 2147483647, the largest int, is accepted and one more is refused, as are signs and
    // trailing characters.
    const Row rows[] = {
        {"material._Color.g", 22, false, true, color | (1u << 28) | (1u << 30)},
        {"material._Color.a", 22, false, true, color | (3u << 28) | (1u << 30)},
        {"material._Color.z", 22, false, true, color | (2u << 28)},
        {"material._Color", 22, false, true, color | (2u << 30)},
        {"material._Color.q", 22, false, false, 0},
        {"material._Color.rg", 22, false, false, 0},
        {"material._Color.", 22, false, false, 0},
        {"material.", 22, false, false, 0},
        {"material._Color", 22, true, false, 0},
        {"materials._Color", 22, false, false, 0},
        {"m_Materials.Array.data[2]", 21, true, true, 2},
        {"m_Materials.Array.data[17]", 21, true, true, 17},
        {"m_Materials.Array.data[2", 21, true, false, 0},
        {"m_Materials.Array.data[2]", 21, false, false, 0},
        {"m_Materials.Array.size", 21, true, false, 0},
        {"m_Materials.Array.data[-1]", 21, true, false, 0},
        {"m_Materials.Array.data[+1]", 21, true, false, 0},
        {"m_Materials.Array.data[]", 21, true, false, 0},
        {"m_Materials.Array.data[1x]", 21, true, false, 0},
        {"m_Materials.Array.data[2147483647]", 21, true, true, 2147483647u},
        {"m_Materials.Array.data[2147483648]", 21, true, false, 0},
        {"m_Materials.Array.data[99999999999999999999]", 21, true, false, 0},
    };
    for (const Row& row : rows)
    {
        CustomBindingHandler* handler = row.bindingType == 21 ? references : properties;
        std::uint32_t attribute = 0;
        EXPECT_EQ(handler->GenerateBinding(row.path, row.objectCurve, attribute), row.accepted) << row.path;
        // A refused path promises nothing about the attribute, so it is compared for accepted
        // paths alone.
        if (row.accepted)
        {
            EXPECT_EQ(attribute, row.attribute) << row.path;
        }
    }
}

TEST_F(RendererTest, AnimatedMaterialPropertiesGoThroughThePropertyBlock)
{
    TestRenderer* renderer = MakeRenderer("Box");
    renderer->SetMaterialCount(2);
    renderer->SetMaterial(PPtr<Material>(40), 0);
    renderer->SetMaterial(PPtr<Material>(42), 1);
    const int colorID = 7;
    services.propertyIDs[Crc32OfString("_Color") & 0x0FFFFFFFu] = colorID;
    // Just the second material has the property, so the read below has to pass over the first one.
    services.properties[{42, colorID}] = ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f);

    CustomBindingHandler* properties = GetAnimationBindingRegistry().Find(ClassID::Renderer, 22);
    AnimationBoundCurve green;
    green.targetObject = renderer;
    ASSERT_TRUE(properties->GenerateBinding("material._Color.g", false, green.attribute));
    ASSERT_EQ(properties->BindValue(green), kMessageParameterFloat);
    // Binding replaces the name hash in the lower 28 bits with the property ID, so later reads and
    // writes need no lookup by hash.
    EXPECT_EQ(green.attribute & 0x0FFFFFFFu, static_cast<std::uint32_t>(colorID));
    // Read from the first material that has the property.
    EXPECT_FLOAT_EQ(properties->GetFloatValue(green), 0.2f);

    properties->SetFloatValue(green, 0.75f);
    ASSERT_NE(renderer->GetCustomProperties(), nullptr);
    ColorRGBA stored;
    ASSERT_TRUE(renderer->GetCustomProperties()->GetColor(Name(colorID), stored));
    EXPECT_EQ(stored.g, 0.75f);
    EXPECT_NE(renderer->GetPropertiesHash(), 0u);
    // The value in the block now takes precedence over the material's 0.2.
    EXPECT_FLOAT_EQ(properties->GetFloatValue(green), 0.75f);

    AnimationBoundCurve unknown;
    unknown.targetObject = renderer;
    // Parsing a path does not need the property to exist. Binding does: no ID is registered for
    // this hash, so it returns 0.
    ASSERT_TRUE(properties->GenerateBinding("material._Missing", false, unknown.attribute));
    EXPECT_EQ(properties->BindValue(unknown), 0);

    renderer->ClearPropertyBlock();
    EXPECT_EQ(renderer->GetPropertiesHash(), 0u);

    CustomBindingHandler* references = GetAnimationBindingRegistry().Find(ClassID::Renderer, 21);
    AnimationBoundCurve second;
    second.targetObject = renderer;
    ASSERT_TRUE(references->GenerateBinding("m_Materials.Array.data[1]", true, second.attribute));
    // The binding type reports what kind of object the curve supplies, here a material.
    EXPECT_EQ(references->BindValue(second), ClassID::Material);
    EXPECT_EQ(references->GetPPtrValue(second), 42);
    references->SetPPtrValue(second, 44);
    EXPECT_EQ(renderer->GetMaterial(1).GetInstanceID(), 44);
    // Index 5 lies beyond the two materials: the write is ignored, the read gives 0 and the list
    // does not grow, unlike with GetInstantiatedMaterial.
    second.attribute = 5;
    references->SetPPtrValue(second, 46);
    EXPECT_EQ(references->GetPPtrValue(second), 0);
    EXPECT_EQ(renderer->GetMaterialCount(), 2);
    // Attributes past any int index never reach the material array.
    for (std::uint32_t attribute : {0x80000000u, 0xFFFFFFFFu})
    {
        second.attribute = attribute;
        references->SetPPtrValue(second, 48);
        EXPECT_EQ(references->GetPPtrValue(second), 0);
    }
    EXPECT_EQ(renderer->GetMaterial(0).GetInstanceID(), 40);
    EXPECT_EQ(renderer->GetMaterial(1).GetInstanceID(), 44);
    EXPECT_EQ(renderer->GetMaterialCount(), 2);
}

TEST_F(RendererTest, PropertyBlocksAreCopiedInAndOut)
{
    TestRenderer* renderer = MakeRenderer("Box");
    EXPECT_EQ(renderer->GetPropertiesHash(), 0u);
    MaterialPropertyBlock block;
    block.SetFloat(Name(3), 2.5f);
    // Component 2 of a four-component value is z, which is where the 9 is found below.
    block.SetFloatComponent(Name(4), 9.0f, 4, 2);
    renderer->SetPropertyBlock(block);
    const std::uint32_t hash = renderer->GetPropertiesHash();
    EXPECT_NE(hash, 0u);
    // The stored hash equals one computed from the caller's block, so the copy keeps the entry
    // layout as well as the values.
    EXPECT_EQ(hash, ComputePropertyBlockHash(&block));
    // The renderer keeps its own copy.
    block.SetFloat(Name(3), 1.0f);
    EXPECT_NE(ComputePropertyBlockHash(&block), hash);
    EXPECT_EQ(*renderer->GetCustomProperties()->GetFloat(Name(3)), 2.5f);
    EXPECT_EQ(renderer->GetCustomProperties()->GetVector(Name(4))->z, 9.0f);

    MaterialPropertyBlock out;
    renderer->GetPropertyBlock(out);
    // Copying out preserves the layout too, since the hash covers offsets and shapes.
    EXPECT_EQ(ComputePropertyBlockHash(&out), hash);
    renderer->ClearPropertyBlock();
    EXPECT_EQ(renderer->GetCustomProperties(), nullptr);
    EXPECT_EQ(renderer->GetPropertiesHash(), 0u);
    // The output still holds the earlier copy; a renderer without a block must empty it.
    renderer->GetPropertyBlock(out);
    EXPECT_TRUE(out.IsEmpty());
}

namespace
{
// Lists renderers at the levels given by a mask.
class TestLODGroup : public RendererLODGroup
{
public:
    void RemoveRenderer(Renderer& renderer) override { removed.push_back(&renderer); }
    void GetLODData(const Renderer&, int& groupIndex, std::uint32_t& levelMask) const override
    {
        groupIndex = 3;
        // 0x5 sets bits 0 and 2. Both answers differ from the zeros an entry starts with, so the
        // test can tell that the group was asked.
        levelMask = 0x5;
    }
    std::vector<Renderer*> removed;
};
} // namespace

TEST_F(RendererTest, LODGroupDataReachesTheNodeAndTheGroupForgetsADestroyedRenderer)
{
    TestRenderer* renderer = MakeRenderer("Level");
    TestLODGroup group;
    renderer->SetLODGroup(&group);
    UpdateAllRenderers();
    ASSERT_TRUE(renderer->IsInScene());
    EXPECT_EQ(scene.entries[0].lodGroupIndex, 3);
    EXPECT_EQ(scene.entries[0].lodMask, 0x5u);

    renderer->SetLODGroup(nullptr);
    // The LOD data is written during a refresh, so the renderer is queued again to bring the
    // change into its entry.
    renderer->SetInUpdateList(true);
    UpdateAllRenderers();
    EXPECT_EQ(scene.entries[0].lodGroupIndex, 0);
    EXPECT_EQ(scene.entries[0].lodMask, 0u);

    renderer->SetLODGroup(&group);
    renderer->Deactivate(Morvo::kWillDestroySingleComponentDeactivate);
    // Deactivating for destruction removes the entry at once, before the renderer itself is
    // deleted.
    EXPECT_TRUE(scene.entries.empty());
    GameObject* owner = renderer->GetGameObject();
    owner->RemoveComponentAtIndex(owner->GetComponentIndex(renderer));
    DeleteObject(renderer);
    // The deleted renderer's pointer is compared but not dereferenced. The single element also
    // shows that setting the group to null earlier did not call RemoveRenderer.
    EXPECT_EQ(group.removed, (std::vector<Renderer*>{renderer}));
}
