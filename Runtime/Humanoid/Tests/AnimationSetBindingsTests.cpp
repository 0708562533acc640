/*
 * Builds small clips, controllers and a rig by hand and checks how clip curves are merged into one
 * animation set and then bound to transforms. CreateAnimationSetBindingsFromClips takes the curves
 * and bindings that MakeClip stores, sorts transform values into varying and constant ones, and
 * maps each clip's curves to them. The animator functions then attach that set to a scene or to a
 * skeleton's rest pose, while the avatar functions match skeleton nodes to transforms without a
 * set. The expected numbers follow from curve order, so changing a clip's bindings shifts the
 * indices checked later.
 */
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Humanoid/AnimationSetBindings.h"
#include "Runtime/Humanoid/AnimatorBindings.h"
#include "Runtime/Humanoid/TestSupport/BipedFactory.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Humanoid/AnimatorController.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Humanoid/TestSupport/ControllerFactory.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"

#include <vector>

#include <gtest/gtest.h>

namespace
{
// Transform paths are compared as hashes, so distinct numbers are enough while no scene is
// involved. Tests that bind to the rig hash real names with Crc32OfString instead.
constexpr std::uint32_t kPathA = 0x10, kPathB = 0x20, kPathC = 0x30;
constexpr std::uint32_t kOtherFloatID = 0x77;
constexpr std::uint32_t kSpriteID = 0x99;

// The attribute selects the channel and with it the width: 1 is position (three curves), 2
// rotation (four) and 3 scale (three). The width decides at which curve the next binding of a clip
// starts.
GenericBinding TransformCurve(std::uint32_t path, std::uint32_t kind)
{
    GenericBinding binding;
    binding.path = path;
    binding.attribute = kind;
    binding.classID = GenericBinding::kTransformClassID;
    return binding;
}

// Takes one curve. The path is left untouched, so a caller that means an object below the root
// sets it afterwards. With pptr set, the curve is an object reference and ends up in the set's
// pptrBindings and intMap instead of among the floats.
GenericBinding Property(std::uint16_t classID, std::uint32_t attribute, bool pptr = false)
{
    GenericBinding binding;
    binding.attribute = attribute;
    binding.classID = classID;
    binding.isPPtrCurve = pptr ? 1 : 0;
    return binding;
}

void SupplyAnimationAndHumanoid()
{
    AnimationClasses::SupplyClassImplementations();
    Humanoid::SupplyClassImplementations();
}

// Controller constants live in m_Arena, a member that outlasts TearDown. Sets and bindings that a
// test creates directly go into an arena local to that test and are built after the constants they
// refer to.
class AnimationSetBindingsTest : public ::testing::Test
{
protected:
    void SetUp() override { StartSceneRuntime(&SupplyAnimationAndHumanoid, nullptr); }
    void TearDown() override { StopSceneRuntime(); }

    // A clip of streamed and dense curves (values irrelevant here) followed by constant curves,
    // with one binding per curve group in curve order.
    AnimationClip* MakeClip(std::uint32_t streamed, std::uint32_t dense, const std::vector<float>& constants,
                            const std::vector<GenericBinding>& bindings,
                            std::vector<std::pair<int, int>> slots = {})
    {
        auto* clip = static_cast<AnimationClip*>(
            ProduceObject(ClassID::AnimationClip, 0, kMemBaseObject, kCreateObjectDefault));
        // What the clip constant points to comes from the clip's own allocator, so it does not
        // depend on the lifetime of this call or of a test's arena.
        BlobBlockAllocator& arena = clip->GetMuscleClipAllocator();
        ClipMuscleConstant* constant = NewBlobElements<ClipMuscleConstant>(&arena, 1);
        Clip* curves = NewBlobElements<Clip>(&arena, 1);
        curves->m_StreamedClip.curveCount = streamed;
        curves->m_DenseClip.m_CurveCount = dense;
        float* data = AllocateBlobArray<float>(&arena, std::uint32_t(constants.size()), false);
        std::copy(constants.begin(), constants.end(), data);
        curves->m_ConstantClip.data.count = std::uint32_t(constants.size());
        curves->m_ConstantClip.data.data.Set(data);
        constant->m_Clip.Set(curves);
        // A slot names a curve by its number in the whole clip, counted through the streamed,
        // dense and constant parts. The number is not checked here, which lets a test store curve
        // 400 in a clip of two curves.
        for (auto [slot, curve] : slots)
            constant->m_IndexArray[slot] = curve;
        clip->SetMuscleClip(constant, sizeof(ClipMuscleConstant));
        for (const GenericBinding& binding : bindings)
            clip->GetBindingConstant().genericBindings.push_back(binding);
        return clip;
    }

    // A: P-B position streamed, a sprite reference dense, then constant A position, A rotation and
    // the speed parameter. B: constant A position (same), A rotation (other), C scale and a float.
    std::vector<AnimationClip*> TwoClips()
    {
        // The widths give the curve numbers: B position 0 to 2, sprite 3, A position 4 to 6, A
        // rotation 7 to 10 and speed 11, twelve in all. The eight constants therefore begin at
        // curve 4.
        AnimationClip* a = MakeClip(3, 1, {1, 2, 3, 0, 0, 0, 1, 0.5f},
                                    {TransformCurve(kPathB, 1), Property(212, kSpriteID, true), TransformCurve(kPathA, 1),
                                     TransformCurve(kPathA, 2), Property(95, kTestSpeedID)});
        // Here the constants start at curve 0: A position 0, A rotation 3, C scale 7 and the float
        // 10. The rotation is constant in both clips but differs, (0, 0, 0, 1) against (0, 0.6, 0,
        // 0.8), which makes it vary in the set.
        AnimationClip* b = MakeClip(0, 0, {1, 2, 3, 0, 0.6f, 0, 0.8f, 2, 2, 2, 7},
                                    {TransformCurve(kPathA, 1), TransformCurve(kPathA, 2), TransformCurve(kPathC, 3),
                                     Property(114, kOtherFloatID)});
        return {a, b, nullptr};
    }

    // Layer 0 without a mask; layer 1 masked to A (weight 1) and B (weight 0).
    ControllerConstant* MaskedController()
    {
        ControllerConstant* controller = MakeTestController(m_Arena);
        LayerConstant* open = NewBlobElements<LayerConstant>(&m_Arena, 1);
        LayerConstant* masked = NewBlobElements<LayerConstant>(&m_Arena, 1);
        open->m_StateMachineIndex = masked->m_StateMachineIndex = 0xFFFFFFFFu;
        SkeletonMask* mask = NewBlobElements<SkeletonMask>(&m_Arena, 1);
        // C is not listed at all and B is listed with weight 0, so both ways of leaving a path out
        // of a layer are covered.
        FillBlobArray(mask->m_Data, {SkeletonMaskElement{kPathA, 1.0f}, SkeletonMaskElement{kPathB, 0.0f}}, m_Arena);
        masked->m_SkeletonMask.Set(mask);
        FillBlobPointers(controller->m_LayerArray, {open, masked}, m_Arena);
        return controller;
    }

    Transform* MakeChild(const char* name, Transform* parent)
    {
        GameObject* gameObject = MakeGameObject(name, {ClassID::Transform});
        auto* transform = static_cast<Transform*>(gameObject->GetTransformComponent());
        if (parent != nullptr)
            transform->SetParent(parent, 0);
        return transform;
    }

    // rig / A (at 1,2,3) / B, rig / A (a second A), rig / C (scale 2).
    void MakeRig()
    {
        rig = MakeChild("rig", nullptr);
        a = MakeChild("A", rig);
        a->SetLocalPosition(Vector3f(1, 2, 3));
        b = MakeChild("B", a);
        secondA = MakeChild("A", rig);
        c = MakeChild("C", rig);
        c->SetLocalScale(Vector3f(2, 2, 2));
    }

    BlobBlockAllocator m_Arena;
    // Null until MakeRig runs. After a test destroys one of the game objects, the matching pointer
    // here dangles and must not be used again.
    Transform* rig = nullptr;
    Transform* a = nullptr;
    Transform* b = nullptr;
    Transform* secondA = nullptr;
    Transform* c = nullptr;
};

// A map has one entry per value of the set, not per curve of the clip, so count is the set's
// number of values of that type. A missing map gives an empty vector, and the comparison fails
// instead of reading through null.
std::vector<std::int16_t> Map(const std::int16_t* map, std::uint32_t count)
{
    return map != nullptr ? std::vector<std::int16_t>(map, map + count) : std::vector<std::int16_t>();
}
} // namespace

TEST_F(AnimationSetBindingsTest, ConstantTransformsEndTheListsAndEveryClipMapsItsCurves)
{
    BlobBlockAllocator arena;
    const ControllerConstant* controller = MaskedController();
    AnimationSetBindings* set = CreateAnimationSetBindingsFromClips(controller, TwoClips(), arena);
    ASSERT_NE(set, nullptr);

    // Varying in map order (B position, A rotation differing between clips), then the constant
    // ones: A position equal in both clips, C scale constant in the one clip that has it.
    ASSERT_EQ(set->transformCount, 4u);
    EXPECT_EQ(set->varyingTransformCount, 2u);
    const std::pair<std::uint32_t, std::uint32_t> expected[] = {{kPathB, 1}, {kPathA, 2}, {kPathA, 1}, {kPathC, 3}};
    for (std::uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(std::make_pair(set->transformBindings[i].path, set->transformBindings[i].kind), expected[i]) << i;
    // Constant values are packed in binding order: three for A's position, then three for C's
    // scale. The varying rotation takes no room here.
    EXPECT_EQ(std::vector<float>(set->constantValues, set->constantValues + set->constantValueCount),
              (std::vector<float>{1, 2, 3, 2, 2, 2}));
    // A float constant in its only clip still varies.
    ASSERT_EQ(set->floatCount, 2u);
    EXPECT_EQ(set->floatBindings[0].attribute, kTestSpeedID);
    EXPECT_EQ(set->floatBindings[1].attribute, kOtherFloatID);
    ASSERT_EQ(set->pptrCount, 1u);
    EXPECT_EQ(set->pptrBindings[0].attribute, kSpriteID);

    const ControllerClipSet& clips = *set->clipSet;
    ASSERT_EQ(clips.clipCount, 3u);
    EXPECT_EQ(clips.layerCount, 2u);
    EXPECT_EQ(clips.maxLeaves, 2u);
    EXPECT_EQ(clips.intValueStride, 4);
    // Values are grouped by type: two floats, the sprite, the positions of B and A, A's rotation
    // and C's scale. That makes seven, with the scale at index 6.
    ASSERT_EQ(clips.valueConstant->m_ValueArray.size(), 7u);
    EXPECT_EQ(clips.valueConstant->m_ValueArray[6].m_ID, kPathC);
    EXPECT_EQ(clips.valueConstant->m_ValueArray[6].m_Type, std::uint32_t(kValueScale));

    // This a and the b below hide the fixture's transforms of the same names. A map entry is the
    // first curve that feeds the value in this clip, or -1 if the clip has none.
    const ClipSetEntry& a = clips.clips[0];
    EXPECT_EQ(a.clipIndex, 0);
    EXPECT_EQ(Map(a.positionMap, 2), (std::vector<std::int16_t>{0, 4}));
    EXPECT_EQ(Map(a.rotationMap, 1), (std::vector<std::int16_t>{7}));
    EXPECT_EQ(Map(a.scaleMap, 1), (std::vector<std::int16_t>{-1}));
    EXPECT_EQ(Map(a.floatMap, 2), (std::vector<std::int16_t>{11, -1}));
    EXPECT_EQ(Map(a.intMap, 1), (std::vector<std::int16_t>{3}));
    // One past the highest curve in use: speed is curve 11, so twelve curves are needed.
    EXPECT_EQ(a.curveCount, 12);
    const ClipSetEntry& b = clips.clips[1];
    EXPECT_EQ(Map(b.positionMap, 2), (std::vector<std::int16_t>{-1, 0}));
    EXPECT_EQ(Map(b.rotationMap, 1), (std::vector<std::int16_t>{3}));
    EXPECT_EQ(Map(b.scaleMap, 1), (std::vector<std::int16_t>{7}));
    EXPECT_EQ(Map(b.floatMap, 2), (std::vector<std::int16_t>{-1, 10}));
    EXPECT_EQ(b.curveCount, 11);
    // The missing clip.
    const ClipSetEntry& missing = clips.clips[2];
    EXPECT_TRUE(missing.clipConstant == nullptr && missing.positionMap == nullptr && missing.floatMap == nullptr);
    EXPECT_EQ(missing.clipIndex, -1);
    EXPECT_EQ(missing.curveCount, 0);

    // The speed curve drives parameter 0; the others have none.
    ASSERT_EQ(clips.parameterCount, 6u);
    // The entry is the speed value's index among the set's floats, 0, and not its curve in the
    // clip, which is 11.
    EXPECT_EQ(std::vector<std::int32_t>(clips.parameterCurve, clips.parameterCurve + 6),
              (std::vector<std::int32_t>{0, -1, -1, -1, -1, -1}));
    EXPECT_EQ(clips.gravityWeightIndex, -1);
    DestroyAnimationSetBindings(set, arena);
}

TEST_F(AnimationSetBindingsTest, LayerMasksKeepFloatsAndTheWeightedPathsOnly)
{
    BlobBlockAllocator arena;
    AnimationSetBindings* set = CreateAnimationSetBindingsFromClips(MaskedController(), TwoClips(), arena);
    ASSERT_NE(set, nullptr);
    const auto parts = [](const ValueArrayMask& mask) {
        std::vector<bool> flags;
        for (const BlobArray<bool>* part : {&mask.m_FloatValues, &mask.m_IntValues, &mask.m_PositionValues,
                                            &mask.m_QuaternionValues, &mask.m_ScaleValues})
            for (std::uint32_t i = 0; i < part->size(); ++i)
                flags.push_back((*part)[i]);
        return flags;
    };
    // floats (2), sprite, positions B then A, rotation A, scale C.
    EXPECT_EQ(parts(*set->clipSet->layerMasks[0]), (std::vector<bool>{1, 1, 1, 1, 1, 1, 1}));
    // A has weight 1, so its position and rotation stay. B's position and C's scale drop out, and
    // so does the sprite, while both floats pass although the mask says nothing about them.
    EXPECT_EQ(parts(*set->clipSet->layerMasks[1]), (std::vector<bool>{1, 1, 0, 0, 1, 1, 0}));
}

TEST_F(AnimationSetBindingsTest, CurveCountsReachHumanoidSlotsButNeverPassTheClip)
{
    BlobBlockAllocator arena;
    const GenericBinding gravity = Property(95, GetBuiltinValueID(kBuiltinGravityWeight));
    // Slot 5 reads curve 4: the clip evaluates up to it although its last varying curve is 0.
    AnimationClip* humanoid = MakeClip(1, 0, {0, 0, 0, 0, 1}, {gravity}, {{5, 4}});
    // Bindings claim more curves than the clip has, and a slot points past them.
    AnimationClip* lying = MakeClip(0, 2, {}, {Property(95, 0x51), TransformCurve(kPathA, 2), Property(95, 0x52)},
                                    {{7, 400}});
    // A constant part too short for the rotation it claims is no constant.
    AnimationClip* shortConstant = MakeClip(0, 0, {0, 0}, {TransformCurve(kPathA, 2)});
    AnimationSetBindings* set =
        CreateAnimationSetBindingsFromClips(MaskedController(), {humanoid, lying, shortConstant}, arena);
    ASSERT_NE(set, nullptr);
    const ControllerClipSet& clips = *set->clipSet;
    // The clip has six curves, gravity at 0 and constants at 1 to 5. Slot 5 asks for curve 4, so
    // five are evaluated and the last is left out.
    EXPECT_EQ(clips.clips[0].curveCount, 5);
    // By its bindings 0x51 is curve 0, the rotation 1 to 4 and 0x52 curve 5, but the clip ends at
    // curve 1. Neither the bindings nor the slot may raise the count above the two real curves.
    EXPECT_EQ(clips.clips[1].curveCount, 2);
    // The rotation of A from two clips becomes one binding. Neither clip supplies four constant
    // floats for it, so it counts as varying and no constant value is stored.
    EXPECT_EQ(set->varyingTransformCount, 1u);
    EXPECT_EQ(set->constantValueCount, 0u);
    // Floats by identifier: 0x51, 0x52, gravity. Only 0x51 lies inside the lying clip.
    EXPECT_EQ(Map(clips.clips[1].floatMap, 3), (std::vector<std::int16_t>{0, -1, -1}));
    // The rotation starts inside the clip, at curve 1, but would run on to 4. It is dropped as a
    // whole, not cut short.
    EXPECT_EQ(Map(clips.clips[1].rotationMap, 1), (std::vector<std::int16_t>{-1}));
    EXPECT_EQ(clips.gravityWeightIndex, 2);

    ClipSetMemory* trimmed = CreateClipSetMemory(clips, true, arena);
    ClipSetMemory* full = CreateClipSetMemory(clips, false, arena);
    ASSERT_TRUE(trimmed != nullptr && full != nullptr);
    // Trimmed memory is sized by the largest curve count in use, five; full memory by the largest
    // clip, six.
    EXPECT_EQ(trimmed->outputCount, 5u);
    EXPECT_EQ(full->outputCount, 6u);
    EXPECT_TRUE(trimmed->clipMemories[2] != nullptr);
    DestroyClipSetMemory(trimmed, arena);
    DestroyClipSetMemory(full, arena);
    EXPECT_EQ(CreateAnimationSetBindingsFromClips(nullptr, {humanoid}, arena), nullptr);
}

// The set holds the clips' constants: a clip that changes or dies must not leave the controller's
// set pointing at it.
TEST_F(AnimationSetBindingsTest, ControllersRebuildTheirSetWhenAClipChangesOrDies)
{
    std::vector<AnimationClip*> clips = TwoClips();
    auto* controller = static_cast<AnimatorController*>(
        ProduceObject(ClassID::AnimatorController, 0, kMemBaseObject, kCreateObjectDefault));
    controller->SetControllerConstant(MaskedController(), {},
                                      {PPtr<AnimationClip>(clips[0]), PPtr<AnimationClip>(clips[1])});
    controller->AwakeAfterLoad(0);
    // Do not keep this pointer across a clip change: the rebuild replaces the set, so the test
    // asks for it again each time.
    const AnimationSetBindings* set = controller->GetAnimationSetBindings();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->transformCount, 4u);

    DeleteObject(clips[1]);
    set = controller->GetAnimationSetBindings();
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->clipSet->clips[1].clipConstant, nullptr);
    // C's scale came from the deleted clip alone and is gone. A's rotation has a single constant
    // value left, so it joins the constants and B's position is the one varying transform.
    EXPECT_EQ(set->transformCount, 3u);
    EXPECT_EQ(set->varyingTransformCount, 1u);

    clips[0]->GetBindingConstant().genericBindings.resize(1);
    // The binding list was edited in place, so the change has to be announced before the
    // controller is asked for its set again. One binding, B's position, is left.
    clips[0]->NotifyUsers(kOnDidModifyMotion);
    EXPECT_EQ(controller->GetAnimationSetBindings()->transformCount, 1u);
    DeleteObject(controller);
    DeleteObject(clips[0]);
}

// A's position varies; the rig's own position, a rotation of a missing path and C's scale are
// constant (0, identity, 2).
TEST_F(AnimationSetBindingsTest, AnimatorsBindTheSetToTheFirstTransformOfEachPathAndTrimMatchingConstants)
{
    MakeRig();
    const std::uint32_t hashA = Crc32OfString("A"), hashC = Crc32OfString("C");
    // A's position takes the streamed curves 0 to 2 and speed curve 3. The constants follow: the
    // rig's own position (path 0) at 4, the missing path's rotation at 7 and C's scale at 11.
    AnimationClip* clip = MakeClip(4, 0, {0, 0, 0, 0, 0, 0, 1, 2, 2, 2},
                                   {TransformCurve(hashA, 1), Property(95, kTestSpeedID), TransformCurve(0, 1),
                                    TransformCurve(0x1234, 2), TransformCurve(hashC, 3)});
    BlobBlockAllocator arena;
    ControllerConstant* controller = MakeTestController(m_Arena);
    AnimationSetBindings* set = CreateAnimationSetBindingsFromClips(controller, {clip}, arena);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->transformCount, 4u);
    AvatarConstant avatar;

    // Every constant matches the scene (the missing path has nothing to compare): all dropped.
    AnimatorBindingConstant* trimmed = CreateAnimatorBindingConstant(*set, *rig, avatar, *controller, true, arena);
    ASSERT_NE(trimmed, nullptr);
    EXPECT_EQ(trimmed->transformCount, 1u);
    EXPECT_TRUE(trimmed->constantsMatch);
    EXPECT_EQ(trimmed->transforms[0].target, a);
    // The speed float and A's position are left. The rig's own position was among the dropped
    // constants, which is why no root channel remains.
    EXPECT_EQ(trimmed->defaults->valueConstant->m_ValueArray.size(), 2u);
    EXPECT_FALSE(HasRootTransformChannels(*trimmed));
    EXPECT_EQ(trimmed->transformChangeMask, 3);
    // The position default is A's; the speed curve's default is the parameter's.
    EXPECT_EQ(trimmed->defaults->values->m_PositionValues[0], float4(1, 2, 3, 0));
    EXPECT_EQ(trimmed->defaults->values->m_FloatValues[0], 0.5f);
    DestroyAnimatorBindingConstant(trimmed, arena);

    // C's scale now differs: it and every constant before it stay, the missing path unbound in place.
    c->SetLocalScale(Vector3f(3, 3, 3));
    // Constants can be dropped only from the end of the list, because the remaining records must
    // keep their indices. C's scale is last and now 3 against the clip's 2, so the matching ones
    // before it stay too.
    AnimatorBindingConstant* kept = CreateAnimatorBindingConstant(*set, *rig, avatar, *controller, true, arena);
    ASSERT_NE(kept, nullptr);
    ASSERT_EQ(kept->transformCount, 4u);
    EXPECT_FALSE(kept->constantsMatch);
    EXPECT_EQ(kept->transforms[1].target, rig);
    // The record for path 0x1234 stays with a null target and its kind, so the records behind it
    // still line up with their values.
    EXPECT_EQ(kept->transforms[2].target, nullptr);
    EXPECT_EQ(kept->transforms[2].kind, AnimatorBindingKind::TransformRotation);
    EXPECT_EQ(kept->transforms[3].target, c);
    // The rig's position is the second position value, after A's. The one rotation belongs to the
    // missing path, so the root has none.
    EXPECT_EQ(kept->rootPositionIndex, 1);
    EXPECT_EQ(kept->rootRotationIndex, -1);
    EXPECT_EQ(kept->transformChangeMask, 11);
    // The default is read from the scene, 3, and not from the clip's constant, 2.
    EXPECT_EQ(kept->defaults->values->m_ScaleValues[0], float4(3, 3, 3, 0));

    // A bound Transform dying unbinds its records only; a transform record keeps its kind, so the
    // records after it still count their values right.
    DestroyObjectImmediate(c->GetGameObject());
    EXPECT_EQ(kept->transforms[3].target, nullptr);
    EXPECT_EQ(kept->transforms[3].kind, AnimatorBindingKind::TransformScale);
    EXPECT_EQ(kept->transforms[0].target, a);
    DestroyAnimatorBindingConstant(kept, arena);
    DestroyAnimationSetBindings(set, arena);
}

TEST_F(AnimationSetBindingsTest, HumanoidAvatarsBindTheHumanBonesAndTheChainAboveThem)
{
    MakeRig();
    BlobBlockAllocator arena;
    // Nodes: rig, A, A/B, C (child of the rig); human bones: A/B and one unmapped.
    Skeleton* skeleton = MakeGenericChain(4, arena);
    const std::uint32_t ids[] = {0, Crc32OfString("A"), Crc32OfString("A/B"), Crc32OfString("C")};
    for (std::uint32_t i = 0; i < 4; ++i)
        skeleton->m_ID[i] = ids[i];
    // Puts C beside A, so that the parent index agrees with its path, which has no parent name in
    // it.
    skeleton->m_Node[3].m_ParentId = 0;
    std::int32_t humanBones[] = {2, -1};
    AvatarConstant avatar;
    avatar.m_AvatarSkeleton.Set(skeleton);

    // Without human bones there is still an entry per node, but none is filled.
    AvatarTransformBindings* generic = CreateAvatarTransformBindings(*rig, avatar, arena);
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(generic->changeMask, 0);
    EXPECT_EQ(std::vector<Transform*>(generic->nodeTransforms, generic->nodeTransforms + 4),
              (std::vector<Transform*>{nullptr, nullptr, nullptr, nullptr}));
    DestroyAvatarTransformBindings(generic, arena);

    avatar.m_HumanSkeletonIndexCount = 2;
    avatar.m_HumanSkeletonIndexArray.Set(humanBones);
    AvatarTransformBindings* human = CreateAvatarTransformBindings(*rig, avatar, arena);
    ASSERT_NE(human, nullptr);
    EXPECT_EQ(human->changeMask, 3);
    // Human bone 0 is node 2, and its parents 1 and 0 are bound with it. C exists in the rig, but
    // no human bone lies at or below its node, so its entry stays null.
    EXPECT_EQ(std::vector<Transform*>(human->nodeTransforms, human->nodeTransforms + 4),
              (std::vector<Transform*>{rig, a, b, nullptr}));
    DestroyObjectImmediate(b->GetGameObject());
    EXPECT_EQ(human->nodeTransforms[2], nullptr);
    DestroyAvatarTransformBindings(human, arena);
}

TEST_F(AnimationSetBindingsTest, TheAvatarRootIsTheTransformThatBestPlaysTheSkeletonRoot)
{
    MakeRig();
    Transform* animator = MakeChild("animator", nullptr);
    rig->SetParent(animator, 0);
    BlobBlockAllocator arena;
    Skeleton* skeleton = MakeGenericChain(4, arena);
    const std::uint32_t ids[] = {0, Crc32OfString("A"), Crc32OfString("A/B"), Crc32OfString("C")};
    for (std::uint32_t i = 0; i < 4; ++i)
        skeleton->m_ID[i] = ids[i];
    skeleton->m_Node[3].m_ParentId = 0;
    // These are hashes of bare names, B and not A/B, whereas the node identifiers above are hashes
    // of whole paths. The last argument of FindAvatarRootTransform chooses between the two.
    const std::uint32_t names[] = {Crc32OfString("A"), Crc32OfString("B"), Crc32OfString("C")};

    // A, A/B and C match; the second child named A does not raise the count.
    EXPECT_EQ(CountSkeletonMatches(*skeleton, *rig, 0, kCrc32Start), 3u);
    EXPECT_EQ(FindAvatarRootTransform(skeleton, names, 3, *animator, true), rig);
    // By names: the rig has A, A and C below it, A only B.
    EXPECT_EQ(FindAvatarRootTransform(skeleton, names, 3, *animator, false), rig);

    // The identifiers become 0xBAD1 to 0xBAD3, which match no path in the rig. With no match by
    // path or by name the search returns null, not the animator it started from.
    for (std::uint32_t i = 1; i < 4; ++i)
        skeleton->m_ID[i] = 0xBAD0 + i;
    const std::uint32_t noNames[] = {0xBAD0};
    EXPECT_EQ(FindAvatarRootTransform(skeleton, noNames, 1, *animator, true), nullptr);
    EXPECT_EQ(FindAvatarRootTransform(skeleton, noNames, 1, *animator, false), nullptr);
    // A node listed as its own parent does not loop.
    skeleton->m_Node[1].m_ParentId = 1;
    skeleton->m_ID[1] = Crc32OfString("A");
    // The rig's child A matches node 1, which counts as a child of itself. B below it finds
    // nothing, because node 2 still has its false identifier, so the result is one.
    EXPECT_EQ(CountSkeletonMatches(*skeleton, *rig, 1, kCrc32Start), 1u);
}

namespace
{
Transform* g_SkinnedTransform = nullptr;

bool RootBoneOfSkinnedTransform(Transform& transform, std::uint32_t& hash)
{
    // The hash is written for whatever transform is passed; the return value says whether it
    // applies.
    hash = Crc32OfString("A/B");
    return &transform == g_SkinnedTransform;
}
} // namespace

// The rig's children are what an optimized hierarchy keeps: A, A and C, named in the name table.
TEST_F(AnimationSetBindingsTest, OptimizedHierarchiesBindThroughTheExposedTransformsAndTheRestPose)
{
    MakeRig();
    BlobBlockAllocator arena;
    const std::uint32_t hashA = Crc32OfString("A"), hashAB = Crc32OfString("A/B"), hashC = Crc32OfString("C");
    Skeleton* skeleton = MakeGenericChain(4, arena);
    const std::uint32_t ids[] = {0, hashA, hashAB, hashC};
    for (std::uint32_t i = 0; i < 4; ++i)
        skeleton->m_ID[i] = ids[i];
    skeleton->m_Node[3].m_ParentId = 0;
    SkeletonPose* pose = NewBlobElements<SkeletonPose>(&arena, 1);
    xform* rest = NewBlobElements<xform>(&arena, 4);
    // The rest pose has A at (0, 1, 0), while the scene has it at (1, 2, 3). The difference shows
    // which of the two a value is compared with or taken from.
    rest[1].t = float4(0, 1, 0, 0);
    rest[2].t = float4(0, 2, 0, 0);
    pose->m_Count = 4;
    pose->m_X.Set(rest);
    AvatarConstant avatar;
    avatar.m_AvatarSkeleton.Set(skeleton);
    avatar.m_AvatarSkeletonPose.Set(pose);
    avatar.m_SkeletonNameIDCount = 4;
    avatar.m_SkeletonNameIDArray.Set(const_cast<std::uint32_t*>(ids));

    g_SkinnedTransform = c;
    SetExposedRootBoneHashHook(&RootBoneOfSkinnedTransform);
    AvatarTransformBindings* exposed = CreateOptimizedAvatarTransformBindings(*rig, avatar, arena);
    // Cleared before the first assertion, because a failed ASSERT leaves the test at once and
    // would carry the hook into later tests.
    SetExposedRootBoneHashHook(nullptr);
    ASSERT_NE(exposed, nullptr);
    // Exposed transforms are listed per child, so both A's appear. C's name gives table entry 3,
    // but the hook's hash of A/B sets its skeleton index to 2.
    ASSERT_EQ(exposed->exposedCount, 3u);
    EXPECT_EQ(exposed->nodeCount, 0u);
    EXPECT_TRUE(exposed->exposed[0].transform == a && exposed->exposed[0].skeletonIndex == 1);
    EXPECT_TRUE(exposed->exposed[1].transform == secondA && exposed->exposed[1].nameTableIndex == 1);
    // C skins a mesh whose root bone is A/B.
    EXPECT_TRUE(exposed->exposed[2].transform == c && exposed->exposed[2].nameTableIndex == 3 &&
                exposed->exposed[2].skeletonIndex == 2);

    // A/B's position varies, C's active flag is a float, A's position is constant at its rest value.
    GenericBinding active = Property(1, Crc32OfString("m_IsActive"));
    active.path = hashC;
    AnimationClip* clip = MakeClip(4, 0, {0, 1, 0}, {TransformCurve(hashAB, 1), active, TransformCurve(hashA, 1)});
    AnimationSetBindings* set = CreateAnimationSetBindingsFromClips(MakeTestController(m_Arena), {clip}, arena);
    ASSERT_NE(set, nullptr);
    AnimatorBindingConstant* constant =
        CreateOptimizedAnimatorBindingConstant(*set, *rig, avatar, *MakeTestController(m_Arena), true, arena);
    ASSERT_NE(constant, nullptr);
    // Positions of A and A/B go to skeleton nodes, so no scene transform is bound. A's constant
    // (0, 1, 0) equals its rest value and is dropped, although the transform in the scene is
    // elsewhere.
    EXPECT_EQ(constant->transformCount, 0u);
    EXPECT_TRUE(constant->constantsMatch);
    EXPECT_FALSE(HasRootTransformChannels(*constant));
    EXPECT_EQ(constant->defaults->valueConstant->m_ValueArray.size(), 2u);
    EXPECT_EQ(constant->floats[0].kind, AnimatorBindingKind::GameObjectActive);
    EXPECT_EQ(constant->defaults->values->m_FloatValues[0], 1.0f);
    // Each skeleton node has three slots, so node 2 starts at 6. That slot holds the index of
    // A/B's position among the position values.
    EXPECT_EQ(constant->defaults->skeletonValueIndices[2 * 3], 0);
    EXPECT_EQ(constant->defaults->values->m_PositionValues[0], float4(0, 2, 0, 0));

    DestroyObjectImmediate(c->GetGameObject());
    // A float record becomes Unbound when its object dies, unlike a transform record, which keeps
    // its kind and loses its target.
    EXPECT_EQ(constant->floats[0].kind, AnimatorBindingKind::Unbound);
    EXPECT_EQ(exposed->exposed[2].transform, nullptr);
    DestroyAnimatorBindingConstant(constant, arena);
    DestroyAvatarTransformBindings(exposed, arena);
}
