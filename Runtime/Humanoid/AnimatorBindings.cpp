/*
 * Ties the curve bindings of a controller's clips to the Transforms and properties below an
 * animator's root. A hierarchy walk first gives each Transform a record with its path hash and an
 * index, and the create functions look binding paths up in those records. Constant transform
 * bindings at the tail that already equal the current or rest pose are cut before the default
 * values are sized and filled. Listeners on the bound objects come last and clear the slots of an
 * object that is destroyed. The records live in the caller's allocator, so the matching destroy
 * function must be given the same one.
 */
#include "Runtime/Humanoid/AnimatorBindings.h"

#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Humanoid/AnimatorController.h"
#include "Runtime/Humanoid/EvaluationMemory.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <algorithm>
#include <cmath>

namespace
{
// Null unless both the node array and the ID array exist, so a caller needs one null test before
// it reads either.
const Skeleton* AvatarSkeleton(const AvatarConstant& avatar)
{
    const Skeleton* skeleton = avatar.m_AvatarSkeleton.Get();
    return skeleton != nullptr && !skeleton->m_Node.IsNull() && !skeleton->m_ID.IsNull() ? skeleton : nullptr;
}

// A nonzero count also proves that AvatarSkeleton returns a skeleton;
// CreateAvatarTransformBindings dereferences it on that ground.
std::uint32_t SkeletonNodeCount(const AvatarConstant& avatar)
{
    const Skeleton* skeleton = AvatarSkeleton(avatar);
    return skeleton != nullptr ? skeleton->m_Count : 0;
}

// Linear search; the first entry wins when a hash is listed twice, and -1 means the path is not in
// the table.
std::int32_t NameTablePosition(const AvatarConstant& avatar, std::uint32_t pathHash)
{
    const std::uint32_t* names = avatar.m_SkeletonNameIDArray.Get();
    for (std::uint32_t i = 0; names != nullptr && i < avatar.m_SkeletonNameIDCount; ++i)
        if (names[i] == pathHash)
            return std::int32_t(i);
    return -1;
}

// The records come in walk order, parents first and siblings in child order, so of several
// Transforms with the same path the first one is bound.
const TransformPathRecord* FindRecord(const std::vector<TransformPathRecord>& records, std::uint32_t pathHash)
{
    for (const TransformPathRecord& record : records)
        if (record.pathHash == pathHash)
            return &record;
    return nullptr;
}

// Runs while a listened Transform goes away. It clears slots without compacting the arrays,
// because a slot in nodeTransforms is addressed by its skeleton node number.
void NodeTransformDestroyed(void* userData, Object* sender, int kind)
{
    if (kind != kObjectEventDestroyed)
        return;
    auto* bindings = static_cast<AvatarTransformBindings*>(userData);
    for (std::uint32_t i = 0; i < bindings->nodeCount; ++i)
        if (bindings->nodeTransforms[i] == sender)
            bindings->nodeTransforms[i] = nullptr;
    for (std::uint32_t i = 0; i < bindings->exposedCount; ++i)
        if (bindings->exposed[i].transform == sender)
            bindings->exposed[i].transform = nullptr;
}

// One hook for the whole process. While it is null, exposed Transforms are placed by their
// name-table position alone.
ExposedRootBoneHashHook g_ExposedRootBoneHashHook = nullptr;

// The rest pose value of the node named pathHash; false when the path is no node.
bool ReadRestValue(const AvatarConstant& avatar, std::uint32_t pathHash, std::uint32_t kind, float* value)
{
    // The pose may hold fewer entries than the skeleton has nodes, so the node is checked against
    // the pose count as well. A false result makes TrimConstants treat the binding as one without
    // a current value.
    const Skeleton* skeleton = AvatarSkeleton(avatar);
    const SkeletonPose* pose = avatar.m_AvatarSkeletonPose.Get();
    if (skeleton == nullptr || pose == nullptr || pose->m_X.IsNull())
        return false;
    const std::int32_t node = SkeletonFindNode(*skeleton, pathHash);
    if (node < 0 || std::uint32_t(node) >= pose->m_Count)
        return false;
    const xform& x = pose->m_X.Get()[node];
    // Any kind other than rotation or scale reads the translation, which agrees with the
    // three-float size TrimConstants gives such kinds.
    const float4& lane = kind == GenericBinding::kRotation ? x.q : kind == GenericBinding::kScale ? x.s : x.t;
    value[0] = lane.x, value[1] = lane.y, value[2] = lane.z, value[3] = lane.w;
    return true;
}

// The constant tail is cut after the last binding whose current value (read returns false when it
// has none) differs from its constant.
template <typename ReadValue>
std::uint32_t TrimConstants(const AnimationSetBindings& set, ReadValue read)
{
    // Bindings before varyingTransformCount are kept without a test; the minimum guards against a
    // count larger than the binding array. Only a tail can be cut. With 2 varying bindings of 5,
    // where only binding 3 differs from its constant, kept becomes 4: binding 4 goes, while
    // binding 2 stays although it matches.
    std::uint32_t kept = std::min(set.varyingTransformCount, set.transformCount);
    std::uint32_t offset = 0;
    for (std::uint32_t j = kept; j < set.transformCount; ++j)
    {
        const std::uint32_t kind = set.transformBindings[j].kind;
        const std::uint32_t size = kind == GenericBinding::kRotation ? 4 : 3;
        // The constants are packed without gaps, so kinds position, rotation, scale start at
        // floats 0, 3 and 7 and need 10 in all. When the array is too short for that, no binding
        // is trimmed at all.
        if (offset + size > set.constantValueCount)
            return set.transformCount;
        const float* constant = set.constantValues + offset;
        // Advanced before the read, so a binding without a current value still uses up its own
        // constants and the next one reads from the right place.
        offset += size;
        float value[4];
        if (!read(j, kind, value))
            continue;
        // Written as a negated less-than so that a NaN on either side counts as a difference and
        // keeps the binding. Rotations are compared lane by lane, so q and -q differ here although
        // they turn the same way.
        for (std::uint32_t c = 0; c < size; ++c)
            if (!(std::fabs(value[c] - constant[c]) < 1e-5f))
                kept = j + 1;
    }
    return kept;
}

// The user data is the binding constant itself, so all three arrays are searched: one object may
// be the target of several bindings. The records are reset in place and the counts stay as they
// are, since record positions match positions in the value arrays.
void ValueTargetDestroyed(void* userData, Object* sender, int kind)
{
    if (kind != kObjectEventDestroyed)
        return;
    auto* constant = static_cast<AnimatorBindingConstant*>(userData);
    const std::pair<AnimatorValueBinding*, std::uint32_t> arrays[] = {
        {constant->transforms, constant->transformCount},
        {constant->floats, constant->floatCount},
        {constant->pptrs, constant->pptrCount}};
    for (auto [records, count] : arrays)
        for (std::uint32_t i = 0; i < count; ++i)
            if (records[i].target == sender)
            {
                // A transform record keeps its kind: the writers count values per kind, so the
                // bindings after it still read their own values.
                const std::int32_t kind = records == constant->transforms ? records[i].kind : AnimatorBindingKind::Unbound;
                records[i] = AnimatorValueBinding();
                records[i].kind = kind;
            }
}

// Several bindings can share one object. The test keeps it to one registration per callback and
// user data, which is enough because the callbacks look through every slot.
void Listen(Object* target, ObjectEventCallback callback, void* userData)
{
    if (target != nullptr && !target->HasEvent(callback, userData))
        target->AddEvent(callback, userData);
}

std::uint32_t ValueSizeOfKind(std::uint32_t kind)
{
    return kind == GenericBinding::kRotation ? 4 : 3;
}

// Reads local values in the x, y, z, w lane order of the packed constants, so TrimConstants can
// compare them directly. Vectors get 0 in the fourth lane, which that comparison skips.
void ReadTransformValue(Transform& transform, std::uint32_t kind, float* value)
{
    if (kind == GenericBinding::kRotation)
    {
        const Quaternionf& q = transform.GetLocalRotation();
        value[0] = q.x, value[1] = q.y, value[2] = q.z, value[3] = q.w;
        return;
    }
    const Vector3f& v = kind == GenericBinding::kScale ? transform.GetLocalScale() : transform.GetLocalPosition();
    value[0] = v.x, value[1] = v.y, value[2] = v.z, value[3] = 0.0f;
}

// Makes the value array that holds one default per kept value, plus the lookup tables from
// skeleton nodes and layers. Both callers have checked set.clipSet and its valueConstant before.
// The avatar, controller and clip set are only pointed to, so they have to outlive the defaults.
// The values themselves are filled in later by the Fill functions.
BindingDefaults* CreateBindingDefaults(const AnimationSetBindings& set, std::uint32_t valueCount,
                                       const AvatarConstant& avatar, const ControllerConstant& controller,
                                       BlobAllocator& allocator)
{
    BindingDefaults* defaults = NewEvaluationRecord<BindingDefaults>(allocator);
    if (defaults == nullptr)
        return nullptr;
    defaults->avatar = &avatar;
    defaults->controller = &controller;
    defaults->clipSet = set.clipSet;
    const ValueArrayConstant& all = *set.clipSet->valueConstant;
    // The count is cut from the end of the list, which relies on the values of the trimmed
    // transform bindings being its last entries. The minimum keeps the loops below inside the
    // source array.
    valueCount = std::min(valueCount, all.m_ValueArray.size());
    std::vector<std::uint32_t> types(valueCount);
    for (std::uint32_t i = 0; i < valueCount; ++i)
        types[i] = all.m_ValueArray[i].m_Type;
    defaults->valueConstant = CreateValueArrayConstantFromTypes(types.data(), valueCount, allocator);
    bool complete = defaults->valueConstant != nullptr;
    // The new constant is built from types alone, so the IDs are copied over separately for the
    // same positions.
    for (std::uint32_t i = 0; complete && i < valueCount; ++i)
        defaults->valueConstant->m_ValueArray[i].m_ID = all.m_ValueArray[i].m_ID;
    complete = complete && (defaults->values = CreateValueArray(*defaults->valueConstant, allocator)) != nullptr;

    const std::uint32_t nodes = SkeletonNodeCount(avatar);
    if (complete && nodes != 0)
    {
        // Three entries per node in the order position, rotation, scale: the rotation of node 4 is
        // at 4 * 3 + 1 = 13. An entry is an index into the value array of its kind, and -1 means
        // no binding drives that channel.
        defaults->skeletonValueIndices = NewEvaluationArray<std::int32_t>(allocator, nodes * 3);
        complete = defaults->skeletonValueIndices != nullptr;
        if (complete)
            std::fill(defaults->skeletonValueIndices, defaults->skeletonValueIndices + nodes * 3, -1);
        // The count is set only once the array exists, since the Fill functions use it as the
        // bound for their indexing.
        defaults->skeletonNodeCount = complete ? nodes : 0;
    }
    const std::uint32_t layers = controller.m_LayerArray.size();
    if (complete && layers != 0)
    {
        defaults->layerRootMotion = NewEvaluationArray<std::uint8_t>(allocator, layers);
        complete = defaults->layerRootMotion != nullptr;
        defaults->layerCount = complete ? layers : 0;
        const Skeleton* skeleton = AvatarSkeleton(avatar);
        const std::int32_t bone = avatar.m_RootMotionBoneIndex;
        // Without a usable root motion bone the ID is 0, and the loop below then looks for mask
        // entries with path hash 0.
        const std::uint32_t rootID =
            skeleton != nullptr && bone >= 0 && std::uint32_t(bone) < skeleton->m_Count ? skeleton->m_ID.Get()[bone] : 0;
        for (std::uint32_t l = 0; complete && l < layers; ++l)
        {
            const LayerConstant* layer = controller.m_LayerArray[l].Get();
            const SkeletonMask* mask = layer != nullptr ? layer->m_SkeletonMask.Get() : nullptr;
            // A layer is flagged when its mask lists the root motion bone with a weight above
            // zero. A layer without a mask gets no flag here.
            for (std::uint32_t e = 0; mask != nullptr && e < mask->m_Data.size(); ++e)
                if (mask->m_Data[e].m_PathHash == rootID && mask->m_Data[e].m_Weight > 0.0f)
                    defaults->layerRootMotion[l] = 1;
        }
    }
    // Undoes a partly built record. The record itself is freed last because its members are read
    // up to that point.
    if (!complete)
    {
        DestroyValueArray(defaults->values, allocator);
        DestroyValueArrayConstant(defaults->valueConstant, allocator);
        ReleaseEvaluationBlock(allocator, defaults->skeletonValueIndices);
        ReleaseEvaluationBlock(allocator, defaults->layerRootMotion);
        allocator.Deallocate(defaults);
        return nullptr;
    }
    return defaults;
}

// Releases the same members as the failure path of CreateBindingDefaults; an array added to the
// record has to be added in both places.
void DestroyBindingDefaults(BindingDefaults* defaults, BlobAllocator& allocator)
{
    if (defaults == nullptr)
        return;
    DestroyValueArray(defaults->values, allocator);
    DestroyValueArrayConstant(defaults->valueConstant, allocator);
    ReleaseEvaluationBlock(allocator, defaults->skeletonValueIndices);
    ReleaseEvaluationBlock(allocator, defaults->layerRootMotion);
    allocator.Deallocate(defaults);
}

// Null for a kind that is not a transform channel, which callers test before they index.
BlobArray<float4>* ValuesOfKind(ValueArray& values, std::uint32_t kind)
{
    switch (kind)
    {
    case GenericBinding::kPosition: return &values.m_PositionValues;
    case GenericBinding::kRotation: return &values.m_QuaternionValues;
    case GenericBinding::kScale: return &values.m_ScaleValues;
    default: return nullptr;
    }
}

// Transform values, skeleton value indices and root indices of the kept transform bindings.
void FillTransformDefaults(AnimatorBindingConstant& constant, const AnimationSetBindings& set,
                           const std::vector<const TransformPathRecord*>& found, Transform& root)
{
    // Each kind has its own value array, so a binding's index is its rank among the bindings of
    // that kind: kinds position, rotation, position give indices 0, 0, 1.
    BindingDefaults& defaults = *constant.defaults;
    std::int32_t counters[4] = {-1, -1, -1, -1};
    for (std::uint32_t j = 0; j < constant.transformCount; ++j)
    {
        const std::uint32_t kind = set.transformBindings[j].kind;
        if (kind < GenericBinding::kPosition || kind > GenericBinding::kScale)
            continue;
        // Counted before the target is looked at. A binding whose Transform is missing still owns
        // a value, and skipping it would shift every later binding of the same kind.
        const std::int32_t index = ++counters[kind];
        const TransformPathRecord* record = found[j];
        if (record == nullptr)
            continue;
        // Remembers which values drive the animator's own Transform; HasRootTransformChannels
        // tests these indices.
        if (record->transform == &root)
            (kind == GenericBinding::kPosition ? constant.rootPositionIndex
             : kind == GenericBinding::kRotation ? constant.rootRotationIndex
                                                 : constant.rootScaleIndex) = index;
        // The records of this path were walked with kWalkSkeletonNodes, so the index is a skeleton
        // node number and can address the triple.
        if (record->index >= 0 && std::uint32_t(record->index) < defaults.skeletonNodeCount)
            defaults.skeletonValueIndices[record->index * 3 + (kind - 1)] = index;
        BlobArray<float4>* values = ValuesOfKind(*defaults.values, kind);
        if (values != nullptr && std::uint32_t(index) < values->size())
        {
            float value[4];
            ReadTransformValue(*record->transform, kind, value);
            (*values)[index] = float4(value[0], value[1], value[2], value[3]);
        }
    }
}

// Must follow the property binding, as it reads the present value of each bound target. Unbound
// records leave their default as CreateValueArray made it.
void FillPropertyDefaults(AnimatorBindingConstant& constant, const ControllerConstant& controller)
{
    ValueArray& values = *constant.defaults->values;
    for (std::uint32_t f = 0; f < constant.floatCount && f < values.m_FloatValues.size(); ++f)
        if (constant.floats[f].kind != AnimatorBindingKind::Unbound)
            values.m_FloatValues[f] = GetBoundFloatValue(constant.floats[f]);
    for (std::uint32_t p = 0; p < constant.pptrCount && p < values.m_IntValues.size(); ++p)
        if (constant.pptrs[p].kind != AnimatorBindingKind::Unbound)
            values.m_IntValues[p] = GetBoundPPtrValue(constant.pptrs[p]);
    // Controller parameters that are also driven by a curve bring their own default. The copy
    // comes after the scene values, so where both name the same value the parameter default is the
    // one that stays. A map made for a different number of parameters is not used.
    const ControllerClipSet& clipSet = *constant.defaults->clipSet;
    const ValueArrayConstant* parameters = controller.m_Values.Get();
    const ValueArray* parameterDefaults = controller.m_DefaultValues.Get();
    if (parameters != nullptr && parameterDefaults != nullptr && clipSet.parameterCurve != nullptr &&
        clipSet.parameterCount == parameters->m_ValueArray.size())
        ValueArrayCopyByMap(*parameters, *parameterDefaults, *constant.defaults->valueConstant, values,
                            clipSet.parameterCurve, kValueMapPush);
}

// Optimized hierarchies: the record whose name-table position is the node of the path.
const TransformPathRecord* FindExposedRecord(const std::vector<TransformPathRecord>& records,
                                             const AvatarConstant& avatar, std::uint32_t pathHash)
{
    // The binding path is resolved through the skeleton, and the record's own path hash is not
    // compared. This relies on the name table and the skeleton nodes sharing one numbering. A path
    // that is no skeleton node finds nothing, and its property stays unbound.
    const Skeleton* skeleton = AvatarSkeleton(avatar);
    const std::int32_t node = skeleton != nullptr ? SkeletonFindNode(*skeleton, pathHash) : -1;
    if (node < 0)
        return nullptr;
    for (const TransformPathRecord& record : records)
        if (record.index == node)
            return &record;
    return nullptr;
}

// Serves both kinds of hierarchy: a null optimizedAvatar looks paths up directly, otherwise they
// go through the skeleton. A path without a record is no failure; false means only that memory
// could not be had.
bool BindProperties(AnimatorBindingConstant& constant, const AnimationSetBindings& set,
                    const std::vector<TransformPathRecord>& records, const AvatarConstant* optimizedAvatar,
                    BlobAllocator& allocator)
{
    const auto find = [&](std::uint32_t path) {
        return optimizedAvatar != nullptr ? FindExposedRecord(records, *optimizedAvatar, path)
                                          : FindRecord(records, path);
    };
    constant.floats = NewEvaluationArray<AnimatorValueBinding>(allocator, set.floatCount);
    constant.pptrs = NewEvaluationArray<AnimatorValueBinding>(allocator, set.pptrCount);
    if ((set.floatCount != 0 && constant.floats == nullptr) || (set.pptrCount != 0 && constant.pptrs == nullptr))
        return false;
    // Set only after both allocations succeeded, so a destroy after a failure does not walk an
    // array that was never made.
    constant.floatCount = set.floatCount;
    constant.pptrCount = set.pptrCount;
    for (std::uint32_t f = 0; f < set.floatCount; ++f)
        if (const TransformPathRecord* record = find(set.floatBindings[f].path))
            BindGenericFloatBinding(set.floatBindings[f], *record->transform, constant.floats[f]);
    for (std::uint32_t p = 0; p < set.pptrCount; ++p)
        if (const TransformPathRecord* record = find(set.pptrBindings[p].path))
            BindGenericPPtrBinding(set.pptrBindings[p], *record->transform, constant.pptrs[p]);
    return true;
}
// Called as the last step of creation. From here on the constant's address is registered with its
// targets, so it must not move and has to end in DestroyAnimatorBindingConstant.
void ListenToTargets(AnimatorBindingConstant& constant)
{
    const std::pair<AnimatorValueBinding*, std::uint32_t> arrays[] = {
        {constant.transforms, constant.transformCount}, {constant.floats, constant.floatCount},
        {constant.pptrs, constant.pptrCount}};
    for (auto [records, count] : arrays)
        for (std::uint32_t i = 0; i < count; ++i)
            Listen(records[i].target, &ValueTargetDestroyed, &constant);
}

// Skeleton value indices by the node of each kept transform binding's path, and the rest pose of
// every node into the values its triple names.
void FillRestPoseDefaults(AnimatorBindingConstant& constant, const AnimationSetBindings& set, std::uint32_t kept,
                          const AvatarConstant& avatar)
{
    // The counterpart of FillTransformDefaults for optimized hierarchies: there the bones need not
    // exist as Transforms, so defaults come from the avatar's rest pose and not from the scene.
    BindingDefaults& defaults = *constant.defaults;
    const Skeleton* skeleton = AvatarSkeleton(avatar);
    if (skeleton == nullptr || defaults.skeletonValueIndices == nullptr)
        return;
    std::int32_t counters[4] = {-1, -1, -1, -1};
    for (std::uint32_t j = 0; j < kept; ++j)
    {
        const std::uint32_t kind = set.transformBindings[j].kind;
        if (kind < GenericBinding::kPosition || kind > GenericBinding::kScale)
            continue;
        // Ranks are counted the same way as in FillTransformDefaults, including bindings whose
        // path is no node.
        const std::int32_t index = ++counters[kind];
        const std::int32_t node = SkeletonFindNode(*skeleton, set.transformBindings[j].path);
        if (node >= 0 && std::uint32_t(node) < defaults.skeletonNodeCount)
            defaults.skeletonValueIndices[node * 3 + (kind - 1)] = index;
    }
    const SkeletonPose* pose = avatar.m_AvatarSkeletonPose.Get();
    if (pose == nullptr || pose->m_X.IsNull())
        return;
    // Runs from nodes to values. A node with the triple 5, -1, -1 writes its rest translation into
    // position value 5 and leaves rotation and scale alone.
    for (std::uint32_t node = 0; node < defaults.skeletonNodeCount && node < pose->m_Count; ++node)
    {
        const xform& x = pose->m_X.Get()[node];
        const float4* lanes[3] = {&x.t, &x.q, &x.s};
        for (std::uint32_t kind = GenericBinding::kPosition; kind <= GenericBinding::kScale; ++kind)
        {
            const std::int32_t index = defaults.skeletonValueIndices[node * 3 + (kind - 1)];
            BlobArray<float4>* values = ValuesOfKind(*defaults.values, kind);
            if (index >= 0 && values != nullptr && std::uint32_t(index) < values->size())
                (*values)[index] = *lanes[kind - 1];
        }
    }
}
} // namespace

// Affects only bindings created afterwards; those already made keep the skeleton index they were
// given.
void SetExposedRootBoneHashHook(ExposedRootBoneHashHook hook)
{
    g_ExposedRootBoneHashHook = hook;
}

// Collects the direct children of the root that stand for a skeleton node. An avatar without
// matching children still gets a record, with an exposed count of 0; null is returned only when
// memory runs out.
AvatarTransformBindings* CreateOptimizedAvatarTransformBindings(Transform& root, const AvatarConstant& avatar,
                                                                BlobAllocator& allocator)
{
    AvatarTransformBindings* bindings = NewEvaluationRecord<AvatarTransformBindings>(allocator);
    if (bindings == nullptr)
        return nullptr;
    std::vector<TransformPathRecord> records;
    WalkTransformHierarchy(root, kCrc32Start, records, avatar, kWalkNameTable);
    const Skeleton* skeleton = AvatarSkeleton(avatar);
    std::vector<ExposedTransform> exposed;
    for (const TransformPathRecord& record : records)
    {
        // The walk also delivers the root and deeper descendants. Only direct children of the root
        // are exposed.
        if (record.transform->GetParent() != &root)
            continue;
        // Both indices start as the name-table position. The hook can replace the skeleton index
        // by the node of another bone, but only if its hash names one. A child outside the table
        // for which the hook names node 7 is kept with skeleton index 7, while one without either
        // index is dropped.
        ExposedTransform entry{record.transform, record.index, record.index};
        std::uint32_t rootBone = 0;
        if (skeleton != nullptr && g_ExposedRootBoneHashHook != nullptr &&
            g_ExposedRootBoneHashHook(*record.transform, rootBone))
        {
            const std::int32_t node = SkeletonFindNode(*skeleton, rootBone);
            if (node >= 0)
                entry.skeletonIndex = node;
        }
        if (entry.skeletonIndex != -1)
            exposed.push_back(entry);
    }
    bindings->exposed = NewEvaluationArray<ExposedTransform>(allocator, std::uint32_t(exposed.size()));
    // A null array counts as a failure only when there is something to store.
    if (!exposed.empty() && bindings->exposed == nullptr)
    {
        allocator.Deallocate(bindings);
        return nullptr;
    }
    std::copy(exposed.begin(), exposed.end(), bindings->exposed);
    bindings->exposedCount = std::uint32_t(exposed.size());
    for (const ExposedTransform& entry : exposed)
        Listen(entry.transform, &NodeTransformDestroyed, bindings);
    return bindings;
}

// Builds the binding constant when bones are not Transforms. No transform records are made, so the
// transform values are reached through the skeleton value indices; only floats and object
// references bind to scene objects.
AnimatorBindingConstant* CreateOptimizedAnimatorBindingConstant(const AnimationSetBindings& set, Transform& root,
                                                                const AvatarConstant& avatar,
                                                                const ControllerConstant& controller,
                                                                bool allowConstantOptimization,
                                                                BlobAllocator& allocator)
{
    if (set.clipSet == nullptr || set.clipSet->valueConstant == nullptr)
        return nullptr;
    AnimatorBindingConstant* constant = NewEvaluationRecord<AnimatorBindingConstant>(allocator);
    if (constant == nullptr)
        return nullptr;
    std::vector<TransformPathRecord> records;
    WalkTransformHierarchy(root, kCrc32Start, records, avatar, kWalkNameTable);
    // The constants are compared with the avatar's rest pose, the same source that later fills the
    // defaults.
    const std::uint32_t kept =
        allowConstantOptimization
            ? TrimConstants(set, [&](std::uint32_t j, std::uint32_t kind, float* value) {
                  return ReadRestValue(avatar, set.transformBindings[j].path, kind, value);
              })
            : set.transformCount;
    bool complete = BindProperties(*constant, set, records, &avatar, allocator);
    // True only when the whole constant tail was cut, so that a single differing constant makes it
    // false.
    constant->constantsMatch = allowConstantOptimization && kept == set.varyingTransformCount;
    // Each trimmed binding removes one value, whatever its number of floats: 20 values with 8
    // transform bindings of which 5 are kept leave 20 - (8 - 5) = 17.
    const std::uint32_t valueCount = set.clipSet->valueConstant->m_ValueArray.size() - (set.transformCount - kept);
    complete = complete &&
               (constant->defaults = CreateBindingDefaults(set, valueCount, avatar, controller, allocator)) != nullptr;
    if (!complete)
    {
        DestroyAnimatorBindingConstant(constant, allocator);
        return nullptr;
    }
    FillRestPoseDefaults(*constant, set, kept, avatar);
    FillPropertyDefaults(*constant, controller);
    ListenToTargets(*constant);
    return constant;
}

// Appends one record per Transform in depth-first order, the root first. Hashes are relative to
// the root, whose own name is not included. In kWalkSkeletonNodes mode the index is a skeleton
// node, otherwise a name-table position, and -1 stands for no match.
void WalkTransformHierarchy(Transform& root, std::uint32_t pathState, std::vector<TransformPathRecord>& records,
                            const AvatarConstant& avatar, TransformWalkMode mode)
{
    const Skeleton* skeleton = AvatarSkeleton(avatar);
    // Explicit stack: hierarchies from data may be deep.
    std::vector<std::pair<Transform*, std::uint32_t>> pending{{&root, pathState}};
    while (!pending.empty())
    {
        // Taken as a copy, because the pop and the pushes below would invalidate a reference into
        // the stack.
        auto [transform, state] = pending.back();
        pending.pop_back();
        TransformPathRecord record;
        // The running CRC state is kept on the stack and inverted only for the record. A child
        // continues from its parent's state, so only its own part of the path has to be hashed.
        record.pathHash = ~state;
        record.transform = transform;
        if (mode == kWalkSkeletonNodes)
            record.index = skeleton != nullptr ? SkeletonFindNode(*skeleton, record.pathHash) : -1;
        else
            record.index = NameTablePosition(avatar, record.pathHash);
        records.push_back(record);
        // Pushed last to first so that the first child is popped next. FindRecord depends on this
        // order when siblings share a name.
        for (int c = transform->GetChildCount() - 1; c >= 0; --c)
            if (Transform* child = transform->GetChild(c))
                pending.emplace_back(child, AppendPathHash(state, child->GetName()));
    }
}

// Makes one slot per skeleton node and fills those of the human bones and of the ancestors of
// human bone 0. An avatar without human bones gets a valid record whose slots all stay null.
AvatarTransformBindings* CreateAvatarTransformBindings(Transform& root, const AvatarConstant& avatar,
                                                       BlobAllocator& allocator)
{
    AvatarTransformBindings* bindings = NewEvaluationRecord<AvatarTransformBindings>(allocator);
    if (bindings == nullptr)
        return nullptr;
    const std::uint32_t nodes = SkeletonNodeCount(avatar);
    bindings->nodeTransforms = NewEvaluationArray<Transform*>(allocator, nodes);
    if (nodes != 0 && bindings->nodeTransforms == nullptr)
    {
        allocator.Deallocate(bindings);
        return nullptr;
    }
    bindings->nodeCount = nodes;
    const std::int32_t* humanBones = avatar.m_HumanSkeletonIndexArray.Get();
    if (nodes == 0 || humanBones == nullptr || avatar.m_HumanSkeletonIndexCount == 0)
        return bindings;

    const Skeleton& skeleton = *AvatarSkeleton(avatar);
    std::vector<std::uint8_t> selected(nodes, 0);
    // Human bone 0 and its ancestors; a parent chain from data may loop, so it is walked at most
    // once per node.
    std::int32_t node = humanBones[0];
    for (std::uint32_t steps = 0; node >= 0 && std::uint32_t(node) < nodes && steps < nodes; ++steps)
    {
        selected[node] = 1;
        node = skeleton.m_Node.Get()[node].m_ParentId;
    }
    // A negative index marks a human bone without a skeleton node and is passed over, as is one
    // beyond the node count.
    for (std::uint32_t i = 0; i < avatar.m_HumanSkeletonIndexCount; ++i)
        if (humanBones[i] >= 0 && std::uint32_t(humanBones[i]) < nodes)
            selected[humanBones[i]] = 1;

    std::vector<TransformPathRecord> records;
    WalkTransformHierarchy(root, kCrc32Start, records, avatar, kWalkSkeletonNodes);
    for (const TransformPathRecord& record : records)
    {
        // The first Transform found for a node keeps the slot. A second one with the same path is
        // ignored and gets no listener.
        if (record.index < 0 || !selected[record.index] || bindings->nodeTransforms[record.index] != nullptr)
            continue;
        bindings->nodeTransforms[record.index] = record.transform;
        bindings->changeMask = 3;
        Listen(record.transform, &NodeTransformDestroyed, bindings);
    }
    return bindings;
}

// The listeners go first, since their callback writes into the arrays freed below. Slots already
// cleared by a destroyed Transform are skipped.
void DestroyAvatarTransformBindings(AvatarTransformBindings* bindings, BlobAllocator& allocator)
{
    if (bindings == nullptr)
        return;
    for (std::uint32_t i = 0; i < bindings->nodeCount; ++i)
        if (bindings->nodeTransforms[i] != nullptr)
            bindings->nodeTransforms[i]->RemoveEvent(&NodeTransformDestroyed, bindings);
    for (std::uint32_t i = 0; i < bindings->exposedCount; ++i)
        if (bindings->exposed[i].transform != nullptr)
            bindings->exposed[i].transform->RemoveEvent(&NodeTransformDestroyed, bindings);
    ReleaseEvaluationBlock(allocator, bindings->nodeTransforms);
    ReleaseEvaluationBlock(allocator, bindings->exposed);
    allocator.Deallocate(bindings);
}

// Compares with the current pose in the scene. The transforms array needs one entry per transform
// binding of the set; a null entry has no value to compare, so on its own it does not keep its
// binding.
std::uint32_t TrimConstantTransformBindings(const AnimationSetBindings& set, Transform* const* transforms)
{
    return TrimConstants(set, [&](std::uint32_t j, std::uint32_t kind, float* value) {
        if (transforms[j] == nullptr)
            return false;
        ReadTransformValue(*transforms[j], kind, value);
        return true;
    });
}

// Builds the binding constant for a full Transform hierarchy, in a fixed order: look up targets,
// trim, bind, create the defaults, fill them, then listen. Null means the set has no clip set
// values or memory ran out; bindings without a target are accepted.
AnimatorBindingConstant* CreateAnimatorBindingConstant(const AnimationSetBindings& set, Transform& root,
                                                       const AvatarConstant& avatar,
                                                       const ControllerConstant& controller,
                                                       bool allowConstantOptimization, BlobAllocator& allocator)
{
    if (set.clipSet == nullptr || set.clipSet->valueConstant == nullptr)
        return nullptr;
    AnimatorBindingConstant* constant = NewEvaluationRecord<AnimatorBindingConstant>(allocator);
    if (constant == nullptr)
        return nullptr;
    std::vector<TransformPathRecord> records;
    WalkTransformHierarchy(root, kCrc32Start, records, avatar, kWalkSkeletonNodes);
    // These pointers lead into the records vector, so it must not grow after this point and has to
    // live until FillTransformDefaults has run.
    std::vector<const TransformPathRecord*> found(set.transformCount, nullptr);
    std::vector<Transform*> targets(set.transformCount, nullptr);
    for (std::uint32_t j = 0; j < set.transformCount; ++j)
        if ((found[j] = FindRecord(records, set.transformBindings[j].path)) != nullptr)
            targets[j] = found[j]->transform;

    const std::uint32_t kept =
        allowConstantOptimization ? TrimConstantTransformBindings(set, targets.data()) : set.transformCount;
    constant->transforms = NewEvaluationArray<AnimatorValueBinding>(allocator, kept);
    bool complete = kept == 0 || constant->transforms != nullptr;
    // Left at 0 when the array could not be made, so that the destroy function does not walk it.
    constant->transformCount = complete ? kept : 0;
    for (std::uint32_t j = 0; complete && j < kept; ++j)
    {
        AnimatorValueBinding& record = constant->transforms[j];
        // The kind is stored even without a target, because values are counted per kind and a gap
        // would shift the bindings that follow.
        record.kind = std::int32_t(set.transformBindings[j].kind);
        if (targets[j] == nullptr)
            continue;
        record.target = targets[j];
        record.targetInstanceID = targets[j]->GetInstanceID();
        // Scale bindings add bit 8 to the two bits the other kinds set: 3 | 8 = 11. The mask is
        // the union over all bindings that found a target.
        constant->transformChangeMask |= record.kind == AnimatorBindingKind::TransformScale ? 11 : 3;
    }
    complete = complete && BindProperties(*constant, set, records, nullptr, allocator);
    constant->constantsMatch = allowConstantOptimization && kept == set.varyingTransformCount;

    // The defaults shrink by one value per trimmed binding, so the kept bindings and the value
    // arrays end at the same place.
    const std::uint32_t valueCount = set.clipSet->valueConstant->m_ValueArray.size() - (set.transformCount - kept);
    complete = complete &&
               (constant->defaults = CreateBindingDefaults(set, valueCount, avatar, controller, allocator)) != nullptr;
    if (!complete)
    {
        DestroyAnimatorBindingConstant(constant, allocator);
        return nullptr;
    }
    // Needs the defaults and the final transformCount. It also takes the pose as it is now, so
    // whatever the hierarchy holds at bind time becomes the default.
    FillTransformDefaults(*constant, set, found, root);
    FillPropertyDefaults(*constant, controller);
    ListenToTargets(*constant);
    return constant;
}

// Also used by the create functions to drop a half-built constant. Targets are released from their
// listeners before the memory those listeners point to is freed; records of destroyed targets are
// already null and skipped.
void DestroyAnimatorBindingConstant(AnimatorBindingConstant* constant, BlobAllocator& allocator)
{
    if (constant == nullptr)
        return;
    const std::pair<AnimatorValueBinding*, std::uint32_t> arrays[] = {
        {constant->transforms, constant->transformCount},
        {constant->floats, constant->floatCount},
        {constant->pptrs, constant->pptrCount}};
    for (auto [records, count] : arrays)
        for (std::uint32_t i = 0; i < count; ++i)
            if (records[i].target != nullptr)
                records[i].target->RemoveEvent(&ValueTargetDestroyed, constant);
    DestroyBindingDefaults(constant->defaults, allocator);
    ReleaseEvaluationBlock(allocator, constant->transforms);
    ReleaseEvaluationBlock(allocator, constant->floats);
    ReleaseEvaluationBlock(allocator, constant->pptrs);
    allocator.Deallocate(constant);
}

// The three indices are written by FillTransformDefaults when a kept binding targets the root
// itself. A root binding that was trimmed as constant does not count.
bool HasRootTransformChannels(const AnimatorBindingConstant& constant)
{
    return constant.rootPositionIndex != -1 || constant.rootRotationIndex != -1 || constant.rootScaleIndex != -1;
}

// Counts the skeleton nodes below the given node that have a Transform with the same relative
// path. The starting Transform itself is not counted, so its name does not matter. A node that is
// not found ends its branch, since its children are looked for only below a match.
std::uint32_t CountSkeletonMatches(const Skeleton& skeleton, Transform& transform, std::int32_t node,
                                   std::uint32_t pathState)
{
    if (skeleton.m_Node.IsNull() || skeleton.m_ID.IsNull())
        return 0;
    const int children = transform.GetChildCount();
    std::uint32_t matches = 0;
    std::uint32_t found = 0;
    // A Transform without children leaves at once instead of scanning all nodes.
    for (std::uint32_t n = 0; n < skeleton.m_Count && children > 0; ++n)
    {
        if (skeleton.m_Node[n].m_ParentId != node)
            continue;
        // Siblings usually come in node order: start after the last hit and wrap around.
        for (int step = 0; step < children; ++step)
        {
            // The start is the number of hits so far. For nodes A, B and children A, X, B, the
            // search for A hits at child 0; the one for B starts at child 1, passes X and hits at
            // child 2.
            Transform* child = transform.GetChild(int((found + std::uint32_t(step)) % std::uint32_t(children)));
            if (child == nullptr)
                continue;
            const std::uint32_t state = AppendPathHash(pathState, child->GetName());
            if (~state != skeleton.m_ID[n])
                continue;
            ++found;
            // A node listed as its own parent would loop on the same level; below it the walk
            // still descends one Transform per call.
            matches += 1 + CountSkeletonMatches(skeleton, *child, std::int32_t(n), state);
            break;
        }
    }
    return matches;
}

// Finds the Transform below which the avatar's skeleton fits best, trying the animator's own
// Transform first. Null when no candidate scores a single match.
Transform* FindAvatarRootTransform(const Skeleton* skeleton, const std::uint32_t* nameIDs, std::uint32_t nameIDCount,
                                   Transform& animator, bool hasTransformHierarchy)
{
    std::vector<TransformPathRecord> records;
    // Only the list of Transforms is wanted here, so an empty avatar is passed and the record
    // indices are not used.
    WalkTransformHierarchy(animator, kCrc32Start, records, AvatarConstant(), kWalkSkeletonNodes);
    Transform* best = nullptr;
    std::uint32_t bestScore = 0;
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        Transform& transform = *records[i].transform;
        std::uint32_t score = 0;
        // With a full hierarchy each candidate is tried in the place of skeleton node 0. Without
        // one, the skeleton levels are absent, so the score is the number of direct children whose
        // plain name hash is in the name table.
        if (hasTransformHierarchy)
            score = skeleton != nullptr ? CountSkeletonMatches(*skeleton, transform, 0, kCrc32Start) : 0;
        else
            for (int c = 0; nameIDs != nullptr && c < transform.GetChildCount(); ++c)
                if (Transform* child = transform.GetChild(c))
                {
                    const std::uint32_t hash = Crc32OfString(child->GetName());
                    for (std::uint32_t n = 0; n < nameIDCount; ++n)
                        score += nameIDs[n] == hash ? 1 : 0;
                }
        // Strictly greater, so on a tie the Transform met earlier in the walk stays.
        if (score > bestScore)
        {
            bestScore = score;
            best = &transform;
        }
        // A later candidate can only match Transforms that come after it in the walk, so with
        // distinct IDs it cannot beat a score that reaches the number left. With 10 records, a
        // best score of 6 at i = 3 ends the search, as 10 - 3 - 1 = 6.
        if (best != nullptr && bestScore >= records.size() - i - 1)
            break;
    }
    return best;
}
