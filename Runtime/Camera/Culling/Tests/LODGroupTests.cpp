/*
 * Checks level-of-detail groups from their stored bytes to the marks they leave on renderers in
 * the culling scene. Setting levels on a group fills a record in the shared registry and writes
 * the record's slot and a level mask into each owned renderer's scene node. The tests read both
 * ends, registry and nodes, after groups are disabled, deactivated, moved, scaled or destroyed.
 * Slot 0 is the registry's placeholder, so the first group gets slot 1 and the record count is one
 * more than the number of registered groups.
 */
#include "Runtime/Camera/Culling/LODGroup.h"
#include "Runtime/Camera/Culling/Tests/CullingTestSupport.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Serialization/TypeTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Passed to StartSceneRuntime as a callback, so that game objects made by the tests can hold these
// components. The group class also brings its own initialise and clean-up functions.
void SupplyRendererAndLODGroup()
{
    SupplyTestRenderer();
    SetClassImplementation(ClassID::LODGroup, {static_cast<int>(sizeof(LODGroup)), &ProduceLODGroup,
                                               &LODGroup::InitializeClass, nullptr, &LODGroup::CleanupClass});
}

class LODGroupTest : public CullingSceneTest
{
protected:
    void SetUp() override
    {
        // The runtime must run first, since it supplies the classes. The scene and registry
        // pointers are fetched afterwards, once both exist.
        StartSceneRuntime(&SupplyRendererAndLODGroup);
        CullingScene::Create();
        scene = CullingScene::Get();
        registry = LODRegistry::Get();
    }

    // Makes an active game object with a transform and a group without levels. The transform is
    // reset before it is placed, so that the reset cannot undo the position.
    LODGroup* MakeGroup(const char* name, const Vector3f& position = Vector3f(0.0f, 0.0f, 0.0f))
    {
        Morvo::GameObject* gameObject = MakeGameObject(name, {ClassID::Transform, ClassID::LODGroup});
        Transform* transform = static_cast<Transform*>(gameObject->GetTransformComponent());
        transform->Reset();
        transform->SetLocalPosition(position);
        return static_cast<LODGroup*>(gameObject->FindComponentByClassID(ClassID::LODGroup));
    }
    // Levels with the given heights; level i lists the renderers of lists[i].
    static std::vector<LOD> Levels(std::initializer_list<float> heights,
                                   std::initializer_list<std::vector<std::int32_t>> lists = {})
    {
        std::vector<LOD> levels;
        for (float height : heights)
        {
            LOD level;
            level.screenRelativeHeight = height;
            levels.push_back(level);
        }
        std::size_t i = 0;
        // Lists are matched to heights by position and the index is not checked, so there may be
        // fewer lists than heights but not more. {0.5, 0.25} with {{11, 12}, {13}} puts two links
        // in level 0 and one in level 1; without lists the levels stay empty.
        for (const std::vector<std::int32_t>& ids : lists)
        {
            for (std::int32_t id : ids)
                levels[i].renderers.push_back(LODRenderer{PPtr<Renderer>(id)});
            ++i;
        }
        return levels;
    }
    static Transform* GroupTransform(LODGroup* group)
    {
        return static_cast<Transform*>(group->GetGameObject()->GetTransformComponent());
    }
    // Looks the node up through the renderer's handle on each call, so a check sees the node's
    // present state and not a reference kept from before a change.
    SceneEntry& Node(Renderer* renderer) { return scene->GetEntry(renderer->GetSceneHandle()); }

    LODRegistry* registry = nullptr;
};
} // namespace

TEST_F(LODGroupTest, StoredFormKeepsItsOrderAndTypesAndSurvivesDamage)
{
    LODGroup* group = MakeGroup("G");
    TypeTree tree;
    GenerateTypeTree(*group, tree, 0);
    EXPECT_STREQ(tree.m_Type.c_str(), "LODGroup");
    std::vector<std::string> names;
    for (const TypeTree& child : tree.m_Children)
        names.push_back(std::string(child.m_Name.c_str()) + ":" + child.m_Type.c_str());
    // The order is part of the stored format, because the fields are written one after another: a
    // field moved or retyped here would make existing data read wrongly.
    EXPECT_EQ(names, (std::vector<std::string>{"m_GameObject:PPtr<GameObject>", "m_LocalReferencePoint:Vector3f",
                                               "m_Size:float", "m_ScreenRelativeTransitionHeight:float",
                                               "m_LODs:vector", "m_Enabled:bool"}));
    const struct
    {
        const char* path;
        const char* type;
    } fields[] = {{"m_LODs.Array.data", "LOD"},
                  {"m_LODs.Array.data.screenRelativeHeight", "float"},
                  {"m_LODs.Array.data.renderers.Array.data", "LODRenderer"},
                  {"m_LODs.Array.data.renderers.Array.data.renderer", "PPtr<Renderer>"}};
    for (const auto& field : fields)
    {
        const TypeTree* node = FindTypeTreeChildByPath(tree, field.path);
        ASSERT_NE(node, nullptr) << field.path;
        EXPECT_STREQ(node->m_Type.c_str(), field.type) << field.path;
    }

    group->SetLocalReferencePoint(Vector3f(1.0f, 2.0f, 3.0f));
    group->SetSize(4.0f);
    group->SetScreenRelativeTransitionHeight(0.05f);
    group->SetLODs(Levels({0.5f, 0.25f}, {{11, 12}, {13}}));
    group->SetEnabled(false);
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, *group, 0);
    // Game object link, three numbers, count, per level height + count + links,
    // the enabled byte.
    EXPECT_EQ(bytes.size(), 8u + 20u + 4u + (8u + 16u) + (8u + 8u) + 1u) << "nothing aligned after the last byte";

    for (bool swapped : {false, true})
    {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        LODGroup* copy =
            static_cast<LODGroup*>(ProduceObject(ClassID::LODGroup, 0, kMemBaseObject, kCreateObjectDefault));
        if (swapped)
        {
            dynamic_array<std::uint8_t> data = bytes;
            // Swapping needs the type tree, since the width of each value decides which bytes
            // trade places. The swapped read must then give the same values as the native one.
            ASSERT_TRUE(SwapByteOrderByTypeTree(data, tree));
            EXPECT_FALSE(ReadObjectByteSwapped(*copy, data).failed);
        }
        else
            ReadObjectFromMemory(*copy, bytes, 0);
        EXPECT_EQ(copy->GetLocalReferencePoint(), Vector3f(1.0f, 2.0f, 3.0f));
        EXPECT_EQ(copy->GetSize(), 4.0f);
        EXPECT_EQ(copy->GetScreenRelativeTransitionHeight(), 0.05f);
        EXPECT_FALSE(copy->GetEnabled());
        ASSERT_EQ(copy->GetLODCount(), 2);
        EXPECT_EQ(copy->GetLODs()[0].screenRelativeHeight, 0.5f);
        ASSERT_EQ(copy->GetLODs()[0].renderers.size(), 2u);
        EXPECT_EQ(copy->GetLODs()[0].renderers[1].renderer.GetInstanceID(), 12);
        EXPECT_EQ(copy->GetLODs()[1].renderers[0].renderer.GetInstanceID(), 13);
    }

    // Every truncation and every flipped byte reads without harm; a short stream
    // says so.
    for (std::size_t size = 0; size < bytes.size(); ++size)
    {
        dynamic_array<std::uint8_t> cut = bytes;
        cut.resize(size);
        LODGroup* copy =
            static_cast<LODGroup*>(ProduceObject(ClassID::LODGroup, 0, kMemBaseObject, kCreateObjectDefault));
        // Each cut from 0 to 72 bytes lacks at least the last byte, so the read must report
        // failure. The object must still be usable and destroyable afterwards.
        EXPECT_TRUE(SafeReadObject(*copy, cut, tree).failed || size == bytes.size()) << size;
        EXPECT_LE(copy->GetLODCount(), kMaximumLODLevels);
        DestroyObjectImmediate(copy);
    }
    for (std::size_t at = 0; at < bytes.size(); ++at)
    {
        dynamic_array<std::uint8_t> flipped = bytes;
        flipped[at] ^= 0xff;
        LODGroup* copy =
            static_cast<LODGroup*>(ProduceObject(ClassID::LODGroup, 0, kMemBaseObject, kCreateObjectDefault));
        // The bytes are in native order but are read as swapped, so even untouched counts arrive
        // absurd: a level count of 2 reads as 0x02000000. Whether the read fails is left open;
        // what must hold is the limit on levels.
        ReadObjectByteSwapped(*copy, flipped);
        EXPECT_LE(copy->GetLODCount(), kMaximumLODLevels) << at;
        DestroyObjectImmediate(copy);
    }

    // More than eight levels are cut to eight.
    std::vector<LOD> ten = Levels({0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f, 0.05f});
    group->SetLODs(ten);
    EXPECT_EQ(group->GetLODCount(), kMaximumLODLevels);
}

TEST_F(LODGroupTest, RenderersJoinWithTheirLevelMaskAndLeaveWithTheGroup)
{
    TestRenderer* a = MakeRenderer("A", Vector3f(0.0f, 0.0f, 0.0f));
    TestRenderer* b = MakeRenderer("B", Vector3f(1.0f, 0.0f, 0.0f));
    LODGroup* group = MakeGroup("G");
    // Slot 0 belongs to the placeholder, so the first group lands in 1.
    ASSERT_EQ(group->GetLODGroupIndex(), 1) << "an active enabled group holds a record";
    // A renders levels 0 and 2; a link to the group's own transform is not a
    // renderer and is skipped.
    const std::int32_t transformID = group->GetGameObject()->GetTransformComponent()->GetInstanceID();
    // Each level sets the bit of its index: A gets 1 << 0 | 1 << 2 = 0b101 and B gets 1 << 1 =
    // 0b010. The null link and the transform's link add nothing.
    group->SetLODs(
        Levels({0.6f, 0.3f, 0.1f}, {{a->GetInstanceID(), 0, transformID}, {b->GetInstanceID()}, {a->GetInstanceID()}}));
    ASSERT_EQ(registry->GetRecordCount(), 2);
    EXPECT_EQ(registry->GetRecord(1).lodCount, 3);
    // A appears in two levels but is registered once, with both bits in its mask.
    EXPECT_EQ(group->GetRegisteredRenderers().size(), 2u);
    EXPECT_EQ(a->GetLODGroup(), static_cast<RendererLODGroup*>(group));
    EXPECT_EQ(Node(a).lodGroupIndex, 1);
    EXPECT_EQ(Node(a).lodMask, 0b101u);
    EXPECT_EQ(Node(b).lodMask, 0b010u);

    // A refreshed node asks the group again.
    TransformOf(a)->SetLocalPosition(Vector3f(0.0f, 3.0f, 0.0f));
    // The move leaves the node's bounds out of date and the flush refreshes the node. Slot and
    // mask must survive that refresh.
    scene->FlushDirtyBounds();
    EXPECT_EQ(Node(a).lodGroupIndex, 1);
    EXPECT_EQ(Node(a).lodMask, 0b101u);

    // Disabled: slot 0, renderers still owned (and so hidden).
    group->SetEnabled(false);
    // Disabled and inactive are different states: disabled gives slot 0 and keeps the renderers
    // with their masks, inactive gives -1 and lets them go with mask 0. With slot 0 a renderer
    // follows the placeholder, which draws no level.
    EXPECT_EQ(group->GetLODGroupIndex(), 0);
    EXPECT_EQ(registry->GetRecordCount(), 1);
    EXPECT_EQ(Node(a).lodGroupIndex, 0);
    EXPECT_EQ(Node(a).lodMask, 0b101u);
    group->SetEnabled(true);
    EXPECT_EQ(Node(b).lodGroupIndex, 1);

    // An inactive game object: no slot, renderers free.
    group->GetGameObject()->SetActive(false);
    EXPECT_EQ(group->GetLODGroupIndex(), -1);
    EXPECT_EQ(registry->GetRecordCount(), 1);
    EXPECT_EQ(a->GetLODGroup(), nullptr);
    EXPECT_EQ(Node(a).lodGroupIndex, 0);
    EXPECT_EQ(Node(a).lodMask, 0u);
    group->GetGameObject()->SetActive(true);
    EXPECT_EQ(group->GetLODGroupIndex(), 1);
    EXPECT_EQ(Node(a).lodMask, 0b101u);
}

TEST_F(LODGroupTest, RemovalMovesTheLastGroupAndARendererKeepsItsFirstGroup)
{
    TestRenderer* a = MakeRenderer("A", Vector3f(0.0f, 0.0f, 0.0f));
    TestRenderer* b = MakeRenderer("B", Vector3f(1.0f, 0.0f, 0.0f));
    LODGroup* first = MakeGroup("First");
    LODGroup* second = MakeGroup("Second");
    first->SetLODs(Levels({0.5f}, {{a->GetInstanceID()}}));
    // Capturing starts before the second group takes its levels, because the message is logged
    // during that call.
    SceneLogCapture log;
    second->SetLODs(Levels({0.5f}, {{b->GetInstanceID(), a->GetInstanceID()}}));
    EXPECT_EQ(log.CountContaining("Renderer 'A' is registered with more than one "
                                  "LODGroup ('Second' and 'First')."),
              1);
    // The first group to register a renderer keeps it. The second group's own list therefore holds
    // B alone, although its level names A as well.
    EXPECT_EQ(a->GetLODGroup(), static_cast<RendererLODGroup*>(first));
    EXPECT_EQ(second->GetRegisteredRenderers().size(), 1u);
    ASSERT_EQ(second->GetLODGroupIndex(), 2);
    EXPECT_EQ(Node(b).lodGroupIndex, 2);

    // The first group goes: the second takes slot 1 and its renderers' nodes
    // follow.
    DestroyObjectImmediate(first->GetGameObject());
    EXPECT_EQ(second->GetLODGroupIndex(), 1);
    EXPECT_EQ(registry->GetRecordCount(), 2);
    EXPECT_EQ(registry->GetRecord(1).group, static_cast<LODRegistryGroup*>(second));
    EXPECT_EQ(Node(b).lodGroupIndex, 1);
    // A becomes free and is not taken over by the second group, even though that group's level
    // still lists it.
    EXPECT_EQ(a->GetLODGroup(), nullptr) << "a renderer outliving its group forgets it";
    EXPECT_EQ(Node(a).lodGroupIndex, 0);

    // A renderer destroyed first leaves the group's list; the group then goes
    // without touching it.
    DestroyObjectImmediate(b->GetGameObject());
    EXPECT_TRUE(second->GetRegisteredRenderers().empty());
    DestroyObjectImmediate(second->GetGameObject());
    // Only the placeholder is left.
    EXPECT_EQ(registry->GetRecordCount(), 1);
}

TEST_F(LODGroupTest, MovingUpdatesTheCentreAndScalingTheThresholds)
{
    LODGroup* group = MakeGroup("G", Vector3f(1.0f, 0.0f, 0.0f));
    group->SetSize(2.0f);
    group->SetLocalReferencePoint(Vector3f(0.0f, 1.0f, 0.0f));
    group->SetLODs(Levels({0.5f, 0.25f}));
    const int slot = group->GetLODGroupIndex();
    EXPECT_EQ(registry->GetRecord(slot).center, Vector3f(1.0f, 1.0f, 0.0f));
    // A threshold is the world size divided by the level's height: 2 / 0.25 = 8. The centre is the
    // reference point taken through the transform, (1, 0, 0) + (0, 1, 0).
    EXPECT_FLOAT_EQ(registry->GetRecord(slot).thresholds[1], 8.0f);

    GroupTransform(group)->SetLocalPosition(Vector3f(5.0f, 0.0f, 0.0f));
    // The record follows the transform at once, with no flush in between. A move changes the
    // centre and leaves the thresholds alone.
    EXPECT_EQ(registry->GetRecord(slot).center, Vector3f(5.0f, 1.0f, 0.0f));
    EXPECT_FLOAT_EQ(registry->GetRecord(slot).thresholds[1], 8.0f);
    GroupTransform(group)->SetLocalScale(Vector3f(1.0f, -3.0f, 2.0f));
    EXPECT_EQ(registry->GetRecord(slot).center, Vector3f(5.0f, -3.0f, 0.0f));
    // The scale (1, -3, 2) counts as 3, so the threshold is 2 * 3 / 0.25 = 24. The centre does use
    // the sign: the reference point's y of 1 becomes -3.
    EXPECT_FLOAT_EQ(registry->GetRecord(slot).thresholds[1], 24.0f) << "the largest absolute scale";

    // The free function must act on the same registry that the fixture holds, so the values are
    // read back through it.
    EXPECT_TRUE(SetLODRegistryValues(2.0f, 1));
    EXPECT_EQ(registry->GetLODBias(), 2.0f);
    EXPECT_EQ(registry->GetMaximumLODLevel(), 1);
}
