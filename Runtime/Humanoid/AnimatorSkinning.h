#pragma once

// How skinned meshes reach an animator whose bones have no Transforms (an optimized hierarchy):
// bone names are matched to skeleton nodes by their hashes, and bone and skinning matrices come
// straight from the animator's skeleton pose. One instance lives in the animation interface cell
// between the animator class's initialisation and clean-up.
#include "Runtime/Objects/ModuleInterfaces.h"

#include <cstdint>

class Animator;
struct SkeletonPose;
struct AvatarConstant;

class AnimatorSkinningInterface final : public AnimationModuleInterface
{
public:
    // The animator's evaluated global skeleton pose when it has an avatar and the pose is ready.
    const SkeletonPose* GetSkeletonPose(Animator& animator);
    // One world matrix per node index; without an evaluated pose, from the avatar's rest pose
    // placed at the animator's Transform. False without an avatar skeleton.
    bool CalculateBoneMatrices(Animator& animator, const std::int16_t* nodeIndices, int count, Matrix4x4f* out);
    SkinMatricesJob GetSkinningJob();
    // The skeleton node of each bone name hash (-1 for the first missing one, where the scan
    // stops); false with an error naming the avatar when one is missing.
    bool MatchBonesToSkeleton(Animator& animator, const std::uint32_t* boneNameHashes, int count,
                              std::int16_t* outNodeIndices);

    // The cell's slots, answered by the operations above.
    void* GetOptimizedHierarchy(Animator* animator) override;
    bool BindSkinnedMeshBones(Animator*, const std::uint32_t*, int, Transform**) override { return false; }
    void* GetSkinningCallback() override;
    bool CheckBoneNames(Animator* animator, const std::uint32_t* boneNameHashes, int count, int* outIndices) override;
    const void* GetSkinningSkeleton(Animator* animator) override;
    bool GetBoneWorldMatrices(Animator* animator, const std::uint16_t* indices, int count, Matrix4x4f* out) override;
    SkinMatricesJob GetSkinMatricesJob() override { return GetSkinningJob(); }
    bool BindSkinBones(Animator* animator, const std::uint32_t* boneNameHashes, int count,
                       std::uint16_t* outIndices) override;
};

// The skinning job over one bone job record of the skinned mesh update: skin matrix i = root matrix
// x the TRS matrix of bone i's pose node x bind pose i. Reads a pose finished before the jobs start.
std::uint32_t ComputeSkinningMatrices(void* boneJob);

// Installs the interface in the animation cell, and removes and destroys it.
void CreateAnimationModuleInterface();
void DestroyAnimationModuleInterface();

// Older stored animation constants name some fields differently.
void RegisterAnimationConstantRenamedFields();
