#pragma once

// The animation set of a controller: one common list of everything its clips animate, a value
// layout with one value per animated property, and per clip the maps from that layout to the clip's
// curves. Built once per controller (in the controller's arena) and shared by every animator that
// plays it; each animator binds the set to its own hierarchy. Transform curves that hold the same
// constant in every clip that has them are listed last, with their values, so that an animator can
// drop them as one tail. Clips and their bindings come from stored data: every count and index is
// bounded here, and a map entry never points past the clip's curves.
#include "Runtime/Animation/ClipBindings.h"
#include "Runtime/Humanoid/ControllerRecords.h"
#include "Runtime/Humanoid/ValueArray.h"

#include <cstdint>
#include <vector>

class AnimationClip;

struct TransformBinding
{
    std::uint32_t path = 0;
    // GenericBinding::TransformAttribute.
    std::uint32_t kind = 0;
};

struct ClipSetEntry
{
    // Null when the clip is missing.
    const ClipMuscleConstant* clipConstant = nullptr;
    std::int32_t clipIndex = -1;
    // The clip's instance ID (0 when missing), for its events.
    std::int32_t clipInstanceID = 0;
    // Curve floats the clip must evaluate for this set.
    std::int32_t curveCount = 0;
    // Per value of the type: the clip's first curve float feeding it, -1 when none.
    std::int16_t* positionMap = nullptr;
    std::int16_t* rotationMap = nullptr;
    std::int16_t* scaleMap = nullptr;
    std::int16_t* floatMap = nullptr;
    std::int16_t* intMap = nullptr;
    // The clip's object-reference curve mapping (owned by the clip).
    const PPtr<Object>* pptrCurveMapping = nullptr;
    std::uint32_t pptrCurveMappingCount = 0;
};

struct ControllerClipSet
{
    std::uint32_t maxLeaves = 2;
    std::uint32_t layerCount = 0;
    std::uint32_t clipCount = 0;
    ClipSetEntry* clips = nullptr;
    std::uint32_t parameterCount = 0;
    // Per controller parameter: the float binding driving it, -1 when none.
    std::int32_t* parameterCurve = nullptr;
    ValueArrayConstant* valueConstant = nullptr;
    // Per layer: the values the layer may write.
    ValueArrayMask** layerMasks = nullptr;
    std::int32_t gravityWeightIndex = -1;
    std::int32_t intValueStride = -1;
};

struct AnimationSetBindings
{
    std::uint32_t floatCount = 0;
    GenericBinding* floatBindings = nullptr;
    std::uint32_t pptrCount = 0;
    GenericBinding* pptrBindings = nullptr;
    std::uint32_t varyingTransformCount = 0;
    std::uint32_t transformCount = 0;
    TransformBinding* transformBindings = nullptr;
    std::uint32_t constantValueCount = 0;
    float* constantValues = nullptr;
    ControllerClipSet* clipSet = nullptr;
};

// The order of the union of a set's bindings: transforms first (by kind, then path), then the rest
// by class, reference flag, custom type, path, script and attribute.
struct GenericBindingLess
{
    bool operator()(const GenericBinding& a, const GenericBinding& b) const;
};

// Floats per curve of the binding: 3 position and scale, 4 rotation, 1 otherwise.
std::uint32_t BindingValueSize(const GenericBinding& binding);
// Class 95 with the muscle custom type.
bool IsMuscleBinding(const GenericBinding& binding);

// Null for a null controller or a failed allocation; a clip that cannot be resolved gets an entry
// without constant or maps.
AnimationSetBindings* CreateAnimationSetBindings(const ControllerConstant* controller,
                                                 const std::vector<PPtr<AnimationClip>>& clips,
                                                 BlobAllocator& allocator);
// The same from clips already resolved (null entries for missing clips).
AnimationSetBindings* CreateAnimationSetBindingsFromClips(const ControllerConstant* controller,
                                                          const std::vector<AnimationClip*>& clips,
                                                          BlobAllocator& allocator);
void DestroyAnimationSetBindings(AnimationSetBindings* bindings, BlobAllocator& allocator);

struct ClipMemory;
struct ClipSetMemory
{
    std::uint32_t clipCount = 0;
    // Per entry, null for entries without a constant.
    ClipMemory** clipMemories = nullptr;
    float* output = nullptr;
    std::uint32_t outputCount = 0;
};

// useCurveCount: evaluate only each entry's curveCount floats, else the clip's full curve count.
ClipSetMemory* CreateClipSetMemory(const ControllerClipSet& clipSet, bool useCurveCount, BlobAllocator& allocator);
void DestroyClipSetMemory(ClipSetMemory* memory, BlobAllocator& allocator);
