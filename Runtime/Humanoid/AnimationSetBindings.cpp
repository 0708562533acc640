#include "Runtime/Humanoid/AnimationSetBindings.h"

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Humanoid/BlendTree.h"
#include "Runtime/Humanoid/ClipSampling.h"
#include "Runtime/Humanoid/EvaluationMemory.h"
#include "Runtime/Humanoid/StateMachineRecords.h"
#include "Runtime/Objects/ClassRegistry.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace
{
enum AccumulatorState : std::int32_t
{
    kNotSeen = 0,
    kConstant = 2,
    kVarying = 3,
};

constexpr std::uint32_t kNoValue = 10;

struct BindingAccumulator
{
    std::int32_t valueKind = kNoValue;
    std::int32_t valueIndex = -1;
    std::int32_t size = -1;
    std::int32_t state = kNotSeen;
    float constant[4] = {};
};

using BindingUnion = std::map<GenericBinding, BindingAccumulator, GenericBindingLess>;

bool IsTransformBinding(const GenericBinding& binding)
{
    return binding.classID == GenericBinding::kTransformClassID;
}

std::uint32_t TransformValueType(std::uint32_t attribute)
{
    switch (attribute)
    {
    case GenericBinding::kPosition: return kValuePosition;
    case GenericBinding::kRotation: return kValueQuaternion;
    case GenericBinding::kScale: return kValueScale;
    default: return kNoValue;
    }
}

const AnimationClipBindingConstant* UsableBindings(AnimationClip* clip, const ClipMuscleConstant*& constant)
{
    constant = clip != nullptr ? clip->GetMuscleClip() : nullptr;
    if (constant == nullptr || constant->m_Clip.IsNull())
    {
        constant = nullptr;
        return nullptr;
    }
    return &clip->GetBindingConstant();
}

// The clip's constant value of a transform binding at curve float p, or false when p is not in the
// clip's constant part (or the part is shorter than the value).
bool ReadConstantValue(const Clip& clip, std::uint64_t p, std::uint32_t size, float* value)
{
    const std::uint64_t first = std::uint64_t(clip.m_StreamedClip.curveCount) + clip.m_DenseClip.m_CurveCount;
    if (p < first || p - first + size > clip.m_ConstantClip.data.size())
        return false;
    std::memcpy(value, clip.m_ConstantClip.data.begin() + (p - first), size * sizeof(float));
    return true;
}

void CollectClipBindings(const ClipMuscleConstant& constant, const AnimationClipBindingConstant& bindings,
                         BindingUnion& unionMap)
{
    const Clip& clip = *constant.m_Clip;
    std::uint64_t p = 0;
    for (const GenericBinding& binding : bindings.genericBindings)
    {
        BindingAccumulator& accumulator = unionMap.emplace(binding, BindingAccumulator()).first->second;
        const std::uint32_t size = BindingValueSize(binding);
        accumulator.size = std::int32_t(size);
        float value[4] = {};
        const bool constantHere = IsTransformBinding(binding) &&
                                  TransformValueType(binding.attribute) != kNoValue &&
                                  ReadConstantValue(clip, p, size, value);
        if (!constantHere)
            accumulator.state = kVarying;
        else if (accumulator.state == kNotSeen)
        {
            std::memcpy(accumulator.constant, value, sizeof value);
            accumulator.state = kConstant;
        }
        else if (accumulator.state == kConstant && std::memcmp(accumulator.constant, value, size * sizeof(float)) != 0)
            accumulator.state = kVarying;
        p += size;
    }
}

struct ClassifiedBindings
{
    std::vector<GenericBinding> floats;
    std::vector<GenericBinding> pptrs;
    std::vector<TransformBinding> transforms;
    std::vector<float> constants;
    std::uint32_t varyingTransforms = 0;
    std::uint32_t typeCounts[kNoValue + 1] = {};
};

void ClassifyState(BindingUnion& unionMap, std::int32_t state, ClassifiedBindings& out)
{
    for (auto& [binding, accumulator] : unionMap)
    {
        if (accumulator.state != state)
            continue;
        std::uint32_t type = kValueFloat;
        if (IsTransformBinding(binding))
            type = TransformValueType(binding.attribute);
        else if (binding.isPPtrCurve != 0)
            type = kValueInt;
        else if (IsMuscleBinding(binding))
            type = kNoValue;
        accumulator.valueKind = std::int32_t(type);
        accumulator.valueIndex = type != kNoValue ? std::int32_t(out.typeCounts[type]++) : -1;
        if (type == kNoValue)
            continue;
        if (IsTransformBinding(binding))
        {
            out.transforms.push_back(TransformBinding{binding.path, binding.attribute});
            if (state == kVarying)
                out.varyingTransforms = std::uint32_t(out.transforms.size());
            else
                out.constants.insert(out.constants.end(), accumulator.constant, accumulator.constant + accumulator.size);
        }
        else if (type == kValueInt)
            out.pptrs.push_back(binding);
        else
            out.floats.push_back(binding);
    }
}

template <typename T>
T* CopyToAllocator(const std::vector<T>& values, BlobAllocator& allocator)
{
    T* copy = NewEvaluationArray<T>(allocator, std::uint32_t(values.size()));
    if (copy != nullptr)
        std::copy(values.begin(), values.end(), copy);
    return copy;
}

std::int16_t* NewMap(std::uint32_t count, BlobAllocator& allocator, bool& complete)
{
    std::int16_t* map = NewEvaluationArray<std::int16_t>(allocator, count);
    if (count != 0 && map == nullptr)
        complete = false;
    else
        std::fill(map, map + count, std::int16_t(-1));
    return map;
}

// The five maps of one clip and its curve count. Map entries stay -1 where the curve float would
// lie past the clip's curves or past what an SInt16 holds.
bool MapClipCurves(ClipSetEntry& entry, const AnimationClipBindingConstant& bindings, const BindingUnion& unionMap,
                   const ClassifiedBindings& classified, BlobAllocator& allocator)
{
    bool complete = true;
    entry.positionMap = NewMap(classified.typeCounts[kValuePosition], allocator, complete);
    entry.rotationMap = NewMap(classified.typeCounts[kValueQuaternion], allocator, complete);
    entry.scaleMap = NewMap(classified.typeCounts[kValueScale], allocator, complete);
    entry.floatMap = NewMap(classified.typeCounts[kValueFloat], allocator, complete);
    entry.intMap = NewMap(classified.typeCounts[kValueInt], allocator, complete);
    if (!complete)
        return false;
    const std::uint64_t curves = GetClipCurveCount(*entry.clipConstant->m_Clip);
    std::uint64_t p = 0;
    std::uint64_t lastVarying = 0;
    for (const GenericBinding& binding : bindings.genericBindings)
    {
        const BindingAccumulator& accumulator = unionMap.find(binding)->second;
        const std::uint64_t size = std::uint64_t(accumulator.size);
        std::int16_t* map = nullptr;
        switch (accumulator.valueKind)
        {
        case kValueFloat: map = entry.floatMap; break;
        case kValueInt: map = entry.intMap; break;
        case kValuePosition: map = entry.positionMap; break;
        case kValueQuaternion: map = entry.rotationMap; break;
        case kValueScale: map = entry.scaleMap; break;
        default: break;
        }
        if (map != nullptr && p + size <= curves && p <= 0x7FFF)
            map[accumulator.valueIndex] = std::int16_t(p);
        p += size;
        if (accumulator.state == kVarying)
            lastVarying = p;
    }
    std::uint64_t curveCount = lastVarying;
    for (std::uint32_t slot = 0; slot < ClipMuscleConstant::kIndexCount; ++slot)
        curveCount = std::max<std::uint64_t>(curveCount, std::uint64_t(std::max(entry.clipConstant->m_IndexArray[slot], -1) + 1));
    entry.curveCount = std::int32_t(std::min(curveCount, curves));
    return true;
}

std::uint32_t LargestActiveLeaves(const ControllerConstant& controller)
{
    std::uint32_t largest = 0;
    for (std::uint32_t l = 0; l < controller.m_LayerArray.size(); ++l)
    {
        const LayerConstant* layer = controller.m_LayerArray[l].Get();
        if (layer == nullptr || layer->m_StateMachineIndex >= controller.m_StateMachineArray.size())
            continue;
        const StateMachineConstant* machine = controller.m_StateMachineArray[layer->m_StateMachineIndex].Get();
        for (std::uint32_t s = 0; machine != nullptr && s < machine->m_StateConstantArray.size(); ++s)
        {
            const StateConstant* state = machine->m_StateConstantArray[s].Get();
            for (std::uint32_t t = 0; state != nullptr && t < state->m_BlendTreeConstantArray.size(); ++t)
                if (const BlendTreeConstant* tree = state->m_BlendTreeConstantArray[t].Get())
                    largest = std::max(largest, MaxActiveBlendTreeLeaves(*tree));
        }
    }
    return largest;
}

ControllerClipSet* CreateControllerClipSet(const ControllerConstant& controller, std::uint32_t clipCount,
                                           BlobAllocator& allocator)
{
    ControllerClipSet* set = NewEvaluationRecord<ControllerClipSet>(allocator);
    if (set == nullptr)
        return nullptr;
    set->layerCount = controller.m_LayerArray.size();
    set->clipCount = clipCount;
    const std::uint64_t leaves = 2 * std::uint64_t(LargestActiveLeaves(controller));
    set->maxLeaves = std::uint32_t(std::clamp<std::uint64_t>(leaves, 2, 0xFFFFFFFFu));
    set->clips = NewEvaluationArray<ClipSetEntry>(allocator, clipCount);
    set->parameterCount = controller.m_Values.IsNull() ? 0 : controller.m_Values->m_ValueArray.size();
    set->parameterCurve = NewEvaluationArray<std::int32_t>(allocator, set->parameterCount);
    set->layerMasks = NewEvaluationArray<ValueArrayMask*>(allocator, set->layerCount);
    if ((clipCount != 0 && set->clips == nullptr) || (set->parameterCount != 0 && set->parameterCurve == nullptr) ||
        (set->layerCount != 0 && set->layerMasks == nullptr))
    {
        ReleaseEvaluationBlock(allocator, set->clips);
        ReleaseEvaluationBlock(allocator, set->parameterCurve);
        ReleaseEvaluationBlock(allocator, set->layerMasks);
        allocator.Deallocate(set);
        return nullptr;
    }
    std::fill(set->parameterCurve, set->parameterCurve + set->parameterCount, -1);
    set->intValueStride = 4;
    return set;
}

void DestroyControllerClipSet(ControllerClipSet* set, BlobAllocator& allocator)
{
    if (set == nullptr)
        return;
    for (std::uint32_t l = 0; set->layerMasks != nullptr && l < set->layerCount; ++l)
        DestroyValueArrayMask(set->layerMasks[l], allocator);
    for (std::uint32_t c = 0; set->clips != nullptr && c < set->clipCount; ++c)
    {
        ClipSetEntry& entry = set->clips[c];
        for (std::int16_t* map : {entry.positionMap, entry.rotationMap, entry.scaleMap, entry.floatMap, entry.intMap})
            ReleaseEvaluationBlock(allocator, map);
    }
    ReleaseEvaluationBlock(allocator, set->clips);
    ReleaseEvaluationBlock(allocator, set->parameterCurve);
    ReleaseEvaluationBlock(allocator, set->layerMasks);
    DestroyValueArrayConstant(set->valueConstant, allocator);
    allocator.Deallocate(set);
}

ValueArrayConstant* BuildBindingValueConstant(const ClassifiedBindings& classified, BlobAllocator& allocator)
{
    std::vector<std::uint32_t> types;
    std::vector<std::uint32_t> ids;
    for (const GenericBinding& binding : classified.floats)
        types.push_back(kValueFloat), ids.push_back(binding.attribute);
    for (const GenericBinding& binding : classified.pptrs)
        types.push_back(kValueInt), ids.push_back(binding.attribute);
    for (const TransformBinding& binding : classified.transforms)
        types.push_back(TransformValueType(binding.kind)), ids.push_back(binding.path);
    ValueArrayConstant* constant = CreateValueArrayConstantFromTypes(types.data(), std::uint32_t(types.size()), allocator);
    for (std::uint32_t i = 0; constant != nullptr && i < constant->m_ValueArray.size(); ++i)
        constant->m_ValueArray[i].m_ID = ids[i];
    return constant;
}

BlobArray<bool>* MaskPart(ValueArrayMask& mask, std::uint32_t type)
{
    switch (type)
    {
    case kValueFloat: return &mask.m_FloatValues;
    case kValueInt: return &mask.m_IntValues;
    case kValuePosition: return &mask.m_PositionValues;
    case kValueQuaternion: return &mask.m_QuaternionValues;
    case kValueScale: return &mask.m_ScaleValues;
    default: return nullptr;
    }
}

void BuildLayerValueMask(ValueArrayMask& mask, const ValueArrayConstant& values, const SkeletonMask* skeletonMask)
{
    const std::uint32_t elements = skeletonMask != nullptr ? skeletonMask->m_Data.size() : 0;
    for (std::uint32_t i = 0; i < values.m_ValueArray.size(); ++i)
    {
        const ValueConstant& value = values.m_ValueArray[i];
        bool enabled = elements == 0 || value.m_Type == kValueFloat;
        for (std::uint32_t e = 0; !enabled && e < elements; ++e)
            enabled = skeletonMask->m_Data[e].m_PathHash == value.m_ID && skeletonMask->m_Data[e].m_Weight > 0.0f;
        BlobArray<bool>* part = MaskPart(mask, value.m_Type);
        if (part != nullptr && value.m_Index < part->size())
            (*part)[value.m_Index] = enabled;
    }
}

bool FillClipSet(ControllerClipSet& set, const ControllerConstant& controller, const ClassifiedBindings& classified,
                 BlobAllocator& allocator)
{
    set.valueConstant = BuildBindingValueConstant(classified, allocator);
    if (set.valueConstant == nullptr)
        return false;
    for (std::uint32_t l = 0; l < set.layerCount; ++l)
    {
        set.layerMasks[l] = CreateValueArrayMask(*set.valueConstant, allocator);
        if (set.layerMasks[l] == nullptr)
            return false;
        const LayerConstant* layer = controller.m_LayerArray[l].Get();
        BuildLayerValueMask(*set.layerMasks[l], *set.valueConstant,
                            layer != nullptr ? layer->m_SkeletonMask.Get() : nullptr);
    }
    for (std::uint32_t f = 0; f < classified.floats.size(); ++f)
    {
        if (classified.floats[f].classID != GenericBinding::kAnimatorClassID)
            continue;
        const std::int32_t parameter = FindValueIndex(controller.m_Values.Get(), classified.floats[f].attribute);
        if (parameter >= 0 && std::uint32_t(parameter) < set.parameterCount)
            set.parameterCurve[parameter] = std::int32_t(f);
    }
    const std::int32_t gravity = FindValueIndex(set.valueConstant, GetBuiltinValueID(kBuiltinGravityWeight));
    set.gravityWeightIndex = gravity >= 0 ? std::int32_t(set.valueConstant->m_ValueArray[gravity].m_Index) : -1;
    return true;
}
} // namespace

bool GenericBindingLess::operator()(const GenericBinding& a, const GenericBinding& b) const
{
    if (IsTransformBinding(a) && IsTransformBinding(b))
    {
        if (a.attribute != b.attribute)
            return a.attribute < b.attribute;
        return a.path < b.path;
    }
    const int classA = IsTransformBinding(a) ? -1 : int(a.classID);
    const int classB = IsTransformBinding(b) ? -1 : int(b.classID);
    if (classA != classB)
        return classA < classB;
    if (a.isPPtrCurve != b.isPPtrCurve)
        return a.isPPtrCurve < b.isPPtrCurve;
    if (a.customType != b.customType)
        return a.customType < b.customType;
    if (a.path != b.path)
        return a.path < b.path;
    if (a.script.GetInstanceID() != b.script.GetInstanceID())
        return a.script.GetInstanceID() < b.script.GetInstanceID();
    return a.attribute < b.attribute;
}

std::uint32_t BindingValueSize(const GenericBinding& binding)
{
    if (!IsTransformBinding(binding))
        return 1;
    switch (binding.attribute)
    {
    case GenericBinding::kPosition:
    case GenericBinding::kScale: return 3;
    case GenericBinding::kRotation: return 4;
    default: return 1;
    }
}

bool IsMuscleBinding(const GenericBinding& binding)
{
    return binding.classID == GenericBinding::kAnimatorClassID && binding.customType == GenericBinding::kMuscleCustomType;
}

AnimationSetBindings* CreateAnimationSetBindings(const ControllerConstant* controller,
                                                 const std::vector<PPtr<AnimationClip>>& clips,
                                                 BlobAllocator& allocator)
{
    std::vector<AnimationClip*> resolved;
    resolved.reserve(clips.size());
    for (const PPtr<AnimationClip>& reference : clips)
    {
        // References come from stored data: anything that is not a clip counts as missing.
        Object* object = InstanceIDToObject(reference.GetInstanceID());
        resolved.push_back(object != nullptr && object->IsDerivedFromClass(ClassID::AnimationClip)
                               ? static_cast<AnimationClip*>(object)
                               : nullptr);
    }
    return CreateAnimationSetBindingsFromClips(controller, resolved, allocator);
}

AnimationSetBindings* CreateAnimationSetBindingsFromClips(const ControllerConstant* controller,
                                                          const std::vector<AnimationClip*>& clips,
                                                          BlobAllocator& allocator)
{
    if (controller == nullptr || clips.size() > 0xFFFFFFFFu)
        return nullptr;
    ControllerClipSet* set = CreateControllerClipSet(*controller, std::uint32_t(clips.size()), allocator);
    if (set == nullptr)
        return nullptr;
    std::vector<const AnimationClipBindingConstant*> clipBindings(clips.size(), nullptr);
    BindingUnion unionMap;
    for (std::uint32_t c = 0; c < clips.size(); ++c)
    {
        ClipSetEntry& entry = set->clips[c];
        clipBindings[c] = UsableBindings(clips[c], entry.clipConstant);
        entry.clipInstanceID = clips[c] != nullptr ? clips[c]->GetInstanceID() : 0;
        if (entry.clipConstant == nullptr)
            continue;
        entry.clipIndex = std::int32_t(c);
        entry.pptrCurveMapping = clipBindings[c]->pptrCurveMapping.data();
        entry.pptrCurveMappingCount = std::uint32_t(clipBindings[c]->pptrCurveMapping.size());
        CollectClipBindings(*entry.clipConstant, *clipBindings[c], unionMap);
    }
    ClassifiedBindings classified;
    ClassifyState(unionMap, kVarying, classified);
    ClassifyState(unionMap, kConstant, classified);

    bool complete = true;
    for (std::uint32_t c = 0; complete && c < clips.size(); ++c)
        if (set->clips[c].clipConstant != nullptr)
            complete = MapClipCurves(set->clips[c], *clipBindings[c], unionMap, classified, allocator);
    complete = complete && FillClipSet(*set, *controller, classified, allocator);

    AnimationSetBindings* bindings = complete ? NewEvaluationRecord<AnimationSetBindings>(allocator) : nullptr;
    if (bindings != nullptr)
    {
        bindings->clipSet = set;
        bindings->floatCount = std::uint32_t(classified.floats.size());
        bindings->floatBindings = CopyToAllocator(classified.floats, allocator);
        bindings->pptrCount = std::uint32_t(classified.pptrs.size());
        bindings->pptrBindings = CopyToAllocator(classified.pptrs, allocator);
        bindings->transformCount = std::uint32_t(classified.transforms.size());
        bindings->varyingTransformCount = classified.varyingTransforms;
        bindings->transformBindings = CopyToAllocator(classified.transforms, allocator);
        bindings->constantValueCount = std::uint32_t(classified.constants.size());
        bindings->constantValues = CopyToAllocator(classified.constants, allocator);
        complete = (bindings->floatCount == 0 || bindings->floatBindings != nullptr) &&
                   (bindings->pptrCount == 0 || bindings->pptrBindings != nullptr) &&
                   (bindings->transformCount == 0 || bindings->transformBindings != nullptr) &&
                   (bindings->constantValueCount == 0 || bindings->constantValues != nullptr);
        if (!complete)
        {
            DestroyAnimationSetBindings(bindings, allocator);
            return nullptr;
        }
        return bindings;
    }
    DestroyControllerClipSet(set, allocator);
    return nullptr;
}

void DestroyAnimationSetBindings(AnimationSetBindings* bindings, BlobAllocator& allocator)
{
    if (bindings == nullptr)
        return;
    ReleaseEvaluationBlock(allocator, bindings->floatBindings);
    ReleaseEvaluationBlock(allocator, bindings->pptrBindings);
    ReleaseEvaluationBlock(allocator, bindings->transformBindings);
    ReleaseEvaluationBlock(allocator, bindings->constantValues);
    DestroyControllerClipSet(bindings->clipSet, allocator);
    allocator.Deallocate(bindings);
}

ClipSetMemory* CreateClipSetMemory(const ControllerClipSet& clipSet, bool useCurveCount, BlobAllocator& allocator)
{
    ClipSetMemory* memory = NewEvaluationRecord<ClipSetMemory>(allocator);
    if (memory == nullptr)
        return nullptr;
    memory->clipMemories = NewEvaluationArray<ClipMemory*>(allocator, clipSet.clipCount);
    bool complete = clipSet.clipCount == 0 || memory->clipMemories != nullptr;
    memory->clipCount = complete ? clipSet.clipCount : 0;
    std::uint32_t largest = 0;
    for (std::uint32_t c = 0; complete && c < clipSet.clipCount; ++c)
    {
        const ClipSetEntry& entry = clipSet.clips[c];
        if (entry.clipConstant == nullptr || entry.clipConstant->m_Clip.IsNull())
            continue;
        const Clip& clip = *entry.clipConstant->m_Clip;
        const std::uint32_t curves = useCurveCount ? std::uint32_t(std::max(entry.curveCount, 0)) : GetClipCurveCount(clip);
        memory->clipMemories[c] = CreateClipMemory(clip, curves, allocator);
        complete = memory->clipMemories[c] != nullptr;
        largest = std::max(largest, curves);
    }
    if (complete && largest != 0)
    {
        memory->output = NewEvaluationArray<float>(allocator, largest);
        complete = memory->output != nullptr;
        memory->outputCount = complete ? largest : 0;
    }
    if (!complete)
    {
        DestroyClipSetMemory(memory, allocator);
        return nullptr;
    }
    return memory;
}

void DestroyClipSetMemory(ClipSetMemory* memory, BlobAllocator& allocator)
{
    if (memory == nullptr)
        return;
    for (std::uint32_t c = 0; memory->clipMemories != nullptr && c < memory->clipCount; ++c)
        DestroyClipMemory(memory->clipMemories[c], allocator);
    ReleaseEvaluationBlock(allocator, memory->clipMemories);
    ReleaseEvaluationBlock(allocator, memory->output);
    allocator.Deallocate(memory);
}
