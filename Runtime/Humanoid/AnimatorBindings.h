#pragma once

// Tying an animator's shared animation set and its avatar's skeleton to the objects of its own
// hierarchy: skeleton nodes to Transforms, and every value of the set to its target, with the
// default values the evaluation blends from. Transforms are matched by the CRC-32 of their path
// below the avatar root (the root itself hashes to 0); the first Transform in pre-order wins.
// Records hold raw object pointers; every bound object carries a destruction callback that clears
// the records pointing at it.
#include "Runtime/Animation/AnimatorValueBindings.h"
#include "Runtime/Humanoid/AnimationSetBindings.h"
#include "Runtime/Humanoid/AvatarConstant.h"

#include <cstdint>
#include <vector>

class Transform;

struct TransformPathRecord
{
    std::uint32_t pathHash = 0;
    Transform* transform = nullptr;
    // A skeleton node, a position in the avatar's name table, or -1.
    std::int32_t index = -1;
};

enum TransformWalkMode
{
    kWalkSkeletonNodes,
    kWalkNameTable,
};

// Appends a record for every Transform of root's subtree, pre-order, children in order.
void WalkTransformHierarchy(Transform& root, std::uint32_t pathState, std::vector<TransformPathRecord>& records,
                            const AvatarConstant& avatar, TransformWalkMode mode);

struct ExposedTransform
{
    Transform* transform = nullptr;
    // Position in the avatar's name table, -1 when absent.
    std::int32_t nameTableIndex = -1;
    std::int32_t skeletonIndex = -1;
};

struct AvatarTransformBindings
{
    std::uint32_t nodeCount = 0;
    // Per skeleton node, the bound Transform or null.
    Transform** nodeTransforms = nullptr;
    std::int32_t changeMask = 0;
    // Optimized hierarchies: the Transforms left directly below the root.
    std::uint32_t exposedCount = 0;
    ExposedTransform* exposed = nullptr;
};

AvatarTransformBindings* CreateAvatarTransformBindings(Transform& root, const AvatarConstant& avatar,
                                                       BlobAllocator& allocator);
// An exposed Transform skinning a mesh plays the mesh's root bone: the hook answers the root bone
// name hash of a skinned renderer on the Transform's game object (false without one). The renderer
// library installs it.
using ExposedRootBoneHashHook = bool (*)(Transform& transform, std::uint32_t& rootBoneHash);
void SetExposedRootBoneHashHook(ExposedRootBoneHashHook hook);
AvatarTransformBindings* CreateOptimizedAvatarTransformBindings(Transform& root, const AvatarConstant& avatar,
                                                                BlobAllocator& allocator);
void DestroyAvatarTransformBindings(AvatarTransformBindings* bindings, BlobAllocator& allocator);

struct BindingDefaults
{
    ValueArrayConstant* valueConstant = nullptr;
    ValueArray* values = nullptr;
    // Per skeleton node (position, rotation, scale) value indices, -1 when none; null without nodes.
    std::int32_t* skeletonValueIndices = nullptr;
    std::uint32_t skeletonNodeCount = 0;
    // Per controller layer: its mask lets the root-motion bone through.
    std::uint8_t* layerRootMotion = nullptr;
    std::uint32_t layerCount = 0;
    const AvatarConstant* avatar = nullptr;
    const ControllerConstant* controller = nullptr;
    const ControllerClipSet* clipSet = nullptr;
};

struct AnimatorBindingConstant
{
    std::uint32_t transformCount = 0;
    AnimatorValueBinding* transforms = nullptr;
    std::uint32_t floatCount = 0;
    AnimatorValueBinding* floats = nullptr;
    std::uint32_t pptrCount = 0;
    AnimatorValueBinding* pptrs = nullptr;
    // 3 position or rotation bound, 11 scale too, 0 none.
    std::int32_t transformChangeMask = 0;
    BindingDefaults* defaults = nullptr;
    std::uint8_t constantsMatch = 0;
    std::int32_t rootPositionIndex = -1;
    std::int32_t rootRotationIndex = -1;
    std::int32_t rootScaleIndex = -1;
};

// allowConstantOptimization: constant transform curves that already hold the Transforms' values
// are dropped as a tail.
AnimatorBindingConstant* CreateAnimatorBindingConstant(const AnimationSetBindings& set, Transform& root,
                                                       const AvatarConstant& avatar,
                                                       const ControllerConstant& controller,
                                                       bool allowConstantOptimization, BlobAllocator& allocator);
// No transform records; float and reference bindings bind through the exposed Transforms of the
// name table, and constant transform curves are compared with the avatar's rest pose.
AnimatorBindingConstant* CreateOptimizedAnimatorBindingConstant(const AnimationSetBindings& set, Transform& root,
                                                                const AvatarConstant& avatar,
                                                                const ControllerConstant& controller,
                                                                bool allowConstantOptimization,
                                                                BlobAllocator& allocator);
void DestroyAnimatorBindingConstant(AnimatorBindingConstant* constant, BlobAllocator& allocator);
bool HasRootTransformChannels(const AnimatorBindingConstant& constant);

// The number of transform bindings kept: constant ones after the last that differs from the value
// its Transform holds (by 1e-5 or more, NaN differing) are dropped. transforms: per transform
// binding of the set, the walked Transform or null.
std::uint32_t TrimConstantTransformBindings(const AnimationSetBindings& set, Transform* const* transforms);

// The Transform of animator's subtree (animator first, pre-order) that best plays the root of
// skeleton: with a hierarchy scored by the skeleton nodes found below it by path, without by its
// children whose name hash is in the name table. Null when nothing matches.
Transform* FindAvatarRootTransform(const Skeleton* skeleton, const std::uint32_t* nameIDs, std::uint32_t nameIDCount,
                                   Transform& animator, bool hasTransformHierarchy);
// The nodes below node found below transform by path (state: transform's path register).
std::uint32_t CountSkeletonMatches(const Skeleton& skeleton, Transform& transform, std::int32_t node,
                                   std::uint32_t pathState);
