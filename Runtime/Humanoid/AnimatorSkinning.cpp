/*
 * Serves skinned meshes whose bones exist only as nodes of an animator's skeleton. A renderer
 * first has its bone name hashes matched to node indices, then uses those indices to ask for world
 * matrices or to run the skinning job. Both turn nodes of a skeleton pose into matrices through
 * the same helper; the matrix queries fall back to the avatar's rest pose when no evaluated pose
 * is ready, while the job needs a pose in its record. Node indices are signed 16-bit values, also
 * where the interface passes them as unsigned. One instance, remembered in a global, is installed
 * in the module cell and later removed.
 */
#include "Runtime/Humanoid/AnimatorSkinning.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/Animator.h"
#include "Runtime/Humanoid/AnimatorMemory.h"
#include "Runtime/Humanoid/AvatarConstant.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Meshes/Renderers/SkinnedMeshRenderer.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <limits>
#include <vector>

namespace
{
// Null while nothing is installed. It is kept apart from the module cell so that clean-up can tell
// whether the cell still holds this instance.
AnimatorSkinningInterface* g_Installed = nullptr;

// A pose of 20 nodes accepts 0 to 19. The sign is tested before the unsigned comparison, and -1,
// the mark of an unmatched bone, ends up as identity.
Matrix4x4f NodeMatrix(const SkeletonPose& pose, std::int32_t node)
{
    Matrix4x4f matrix;
    // A node index from damaged data gives the identity rather than a read outside the pose.
    if (node < 0 || std::uint32_t(node) >= pose.m_Count)
    {
        matrix.SetIdentity();
        return matrix;
    }
    const xform& x = pose.m_X[node];
    // A rotation matrix needs a unit quaternion; one of another length would distort the bone.
    const float4 q = math::Normalize4(x.q);
    matrix.SetTRS(Vector3f(x.t.x, x.t.y, x.t.z), Quaternionf(q.x, q.y, q.z, q.w), Vector3f(x.s.x, x.s.y, x.s.z));
    return matrix;
}

// Indices are widened as signed numbers, so a 16-bit -1 stays -1 and does not turn into a large
// node number.
template <typename Index>
void PoseMatrices(const SkeletonPose& pose, const Index* nodeIndices, int count, Matrix4x4f* out)
{
    for (int i = 0; i < count; ++i)
        out[i] = NodeMatrix(pose, std::int32_t(nodeIndices[i]));
}

// The constant the animator bound, else its avatar asset's; either only with a skeleton.
const AvatarConstant* SkeletonConstant(Animator& animator)
{
    const AvatarConstant* constant = animator.GetAvatarConstantInUse();
    if (constant == nullptr)
    {
        Avatar* avatar = animator.GetAvatar();
        constant = avatar != nullptr ? avatar->GetAvatarConstant() : nullptr;
    }
    return constant != nullptr && !constant->m_AvatarSkeleton.IsNull() ? constant : nullptr;
}

// Copies the avatar's default pose, puts the animator's world placement into the root node and
// lets the global pass carry it down the skeleton.
template <typename Index>
bool BoneMatricesFromRestPose(Animator& animator, const Index* nodeIndices, int count, Matrix4x4f* out)
{
    const AvatarConstant* constant = SkeletonConstant(animator);
    Morvo::GameObject* gameObject = animator.GetGameObject();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
    if (constant == nullptr || constant->m_DefaultPose.IsNull() || transform == nullptr)
        return false;
    const Skeleton& skeleton = *constant->m_AvatarSkeleton;
    // The scratch pose lives only during this call. That is enough, because the matrices are
    // copied to the caller's array before it goes.
    BlobBlockAllocator scratch;
    SkeletonPose* pose = CreateSkeletonPose(skeleton, scratch);
    if (pose == nullptr)
        return false;
    // The root is overwritten below, so the work is done on a copy and the avatar's constant stays
    // as it is.
    SkeletonPoseCopy(*constant->m_DefaultPose, *pose);
    if (pose->m_Count > 0)
    {
        const Vector3f position = transform->GetPosition();
        const Quaternionf rotation = transform->GetRotation();
        const Vector3f scale = transform->GetLossyScale();
        // The root's rest values are replaced, not combined. With the animator at (5, 0, 0), no
        // rotation and scale 1, a child whose rest offset is (0, 1, 0) ends at (5, 1, 0).
        pose->m_X[0].t = float4(position.x, position.y, position.z, 0.0f);
        pose->m_X[0].q = float4(rotation.x, rotation.y, rotation.z, rotation.w);
        pose->m_X[0].s = float4(scale.x, scale.y, scale.z, 1.0f);
    }
    // Source and target are the same pose: local values go in and global ones come out. The root
    // must already hold the world placement.
    SkeletonPoseComputeGlobal(skeleton, *pose, *pose);
    PoseMatrices(*pose, nodeIndices, count, out);
    return true;
}

template <typename Index>
bool BoneMatrices(AnimatorSkinningInterface& module, Animator& animator, const Index* nodeIndices, int count,
                  Matrix4x4f* out)
{
    // Null arrays are accepted together with a count of 0. The result then still depends on
    // whether a pose or an avatar skeleton is found.
    if (count < 0 || (count > 0 && (nodeIndices == nullptr || out == nullptr)))
        return false;
    if (const SkeletonPose* pose = module.GetSkeletonPose(animator))
    {
        PoseMatrices(*pose, nodeIndices, count, out);
        return true;
    }
    return BoneMatricesFromRestPose(animator, nodeIndices, count, out);
}

// Writes the node of each bone (Index -1 for the first one missing, where the scan stops).
template <typename Index>
bool MatchBones(Animator& animator, const std::uint32_t* hashes, int count, Index* out)
{
    // Bones that are Transforms are not matched by node index, so this is a quiet refusal without
    // a log entry.
    if (animator.GetHasTransformHierarchy())
        return false;
    const AvatarConstant* constant = animator.GetBoundAvatarConstant();
    if (constant == nullptr || constant->m_AvatarSkeleton.IsNull() || count < 0 ||
        (count > 0 && (hashes == nullptr || out == nullptr)))
        return false;
    const Skeleton& skeleton = *constant->m_AvatarSkeleton;
    for (int i = 0; i < count; ++i)
    {
        std::int32_t node = SkeletonFindNode(skeleton, hashes[i]);
        // A node past the index type's range cannot be named by it.
        if (node > std::int32_t(std::numeric_limits<Index>::max()))
            node = -1;
        // With 16-bit indices the limit is 32767. Node 40000 would wrap to -25536 in the cast, so
        // it has been turned into -1 above and counts as missing.
        out[i] = Index(node);
        if (node >= 0)
            continue;
        Avatar* avatar = animator.GetAvatar();
        // A bound constant without an avatar object is the animator's default one: its own name stands in.
        const char* name = avatar != nullptr ? avatar->GetName() : animator.GetName();
        ErrorStringObject(FormatString("The input bones do not match the skeleton of the Avatar(%s).\nPlease check "
                                       "if the Avatar is generated in optimized mode, or if the Avatar is valid "
                                       "for the attached SkinnedMeshRenderer.",
                                       name != nullptr ? name : ""),
                          avatar != nullptr ? avatar->GetInstanceID() : animator.GetInstanceID());
        // Entries after the missing bone have not been written, so the output array must not be
        // used as a whole after a false result.
        return false;
    }
    return true;
}
} // namespace

// Without an avatar the answer is null even if the animator has a pose output. BoneMatrices then
// tries the rest pose.
const SkeletonPose* AnimatorSkinningInterface::GetSkeletonPose(Animator& animator)
{
    return animator.GetAvatar() != nullptr ? animator.GetSkeletonPoseOutput() : nullptr;
}

bool AnimatorSkinningInterface::CalculateBoneMatrices(Animator& animator, const std::int16_t* nodeIndices, int count,
                                                      Matrix4x4f* out)
{
    return BoneMatrices(*this, animator, nodeIndices, count, out);
}

AnimationModuleInterface::SkinMatricesJob AnimatorSkinningInterface::GetSkinningJob()
{
    return &ComputeSkinningMatrices;
}

bool AnimatorSkinningInterface::MatchBonesToSkeleton(Animator& animator, const std::uint32_t* boneNameHashes, int count,
                                                     std::int16_t* outNodeIndices)
{
    return MatchBones(animator, boneNameHashes, count, outNodeIndices);
}

void* AnimatorSkinningInterface::GetOptimizedHierarchy(Animator* animator)
{
    // The cast only fits the slot's non-const return type; the pose still belongs to the animator.
    return animator != nullptr ? const_cast<SkeletonPose*>(GetSkeletonPose(*animator)) : nullptr;
}

void* AnimatorSkinningInterface::GetSkinningCallback()
{
    // The function's type is lost here. A caller has to cast the pointer back to a function taking
    // void* and returning std::uint32_t before calling it.
    return reinterpret_cast<void*>(&ComputeSkinningMatrices);
}

bool AnimatorSkinningInterface::CheckBoneNames(Animator* animator, const std::uint32_t* boneNameHashes, int count,
                                               int* outIndices)
{
    // With int output the range limit in MatchBones cannot be exceeded, so -1 here means that the
    // name was not found.
    return animator != nullptr && MatchBones(*animator, boneNameHashes, count, outIndices);
}

const void* AnimatorSkinningInterface::GetSkinningSkeleton(Animator* animator)
{
    return animator != nullptr ? GetSkeletonPose(*animator) : nullptr;
}

bool AnimatorSkinningInterface::GetBoneWorldMatrices(Animator* animator, const std::uint16_t* indices, int count,
                                                     Matrix4x4f* out)
{
    // The renderer keeps node indices unsigned; they are the signed indices of the match.
    return animator != nullptr && BoneMatrices(*this, *animator, reinterpret_cast<const std::int16_t*>(indices), count, out);
}

bool AnimatorSkinningInterface::BindSkinBones(Animator* animator, const std::uint32_t* boneNameHashes, int count,
                                              std::uint16_t* outIndices)
{
    // Nodes are stored through a signed view of the unsigned array. A missing bone therefore reads
    // as 65535 on the caller's side and becomes -1 again when the matrices are made.
    return animator != nullptr && MatchBones(*animator, boneNameHashes, count, reinterpret_cast<std::int16_t*>(outIndices));
}

std::uint32_t ComputeSkinningMatrices(void* record)
{
    const BoneJob& job = *static_cast<const BoneJob*>(record);
    const auto* pose = static_cast<const SkeletonPose*>(job.skeleton);
    // An incomplete record ends the job with the output matrices untouched. The return value is 0
    // in this case too, so it does not tell the two apart.
    if (pose == nullptr || job.boneCount <= 0 || job.bindingIndices == nullptr || job.outMatrices == nullptr)
        return 0;
    const std::size_t count = std::size_t(job.boneCount);
    // Bone matrices go to a buffer of the job's own first, since the multiplication takes them as
    // a whole array.
    std::vector<Matrix4x4f> bones(count);
    PoseMatrices(*pose, reinterpret_cast<const std::int16_t*>(job.bindingIndices), job.boneCount, bones.data());
    if (job.bindPoses != nullptr)
    {
        MultiplyMatrixArrayWithBase4x4(job.rootMatrix, bones.data(), job.bindPoses, job.outMatrices, count);
        return 0;
    }
    // The multiplication needs an array as its third factor. Identity matrices fill that place
    // when there are no bind poses, which leaves root matrix x bone matrix.
    std::vector<Matrix4x4f> identities(count);
    for (Matrix4x4f& identity : identities)
        identity.SetIdentity();
    MultiplyMatrixArrayWithBase4x4(job.rootMatrix, bones.data(), identities.data(), job.outMatrices, count);
    return 0;
}

void CreateAnimationModuleInterface()
{
    // A repeated call keeps the first instance instead of leaking it.
    if (g_Installed != nullptr)
        return;
    g_Installed = MORVO_NEW(AnimatorSkinningInterface, kMemAnimation)();
    AnimationModuleInterface::Set(g_Installed);
}

void DestroyAnimationModuleInterface()
{
    if (g_Installed == nullptr)
        return;
    // The cell is cleared only if it still holds this instance, so an interface set by someone
    // else stays. It must happen before the delete, or the cell would point to freed memory.
    if (AnimationModuleInterface::Get() == g_Installed)
        AnimationModuleInterface::Set(nullptr);
    MORVO_DELETE(g_Installed, kMemAnimation);
    // Lets a later create call install a new instance, and makes a second destroy call do nothing.
    g_Installed = nullptr;
}

// Each entry gives the type, the name in older data and the name in use now. It has to run before
// such data is read, or the old fields would find no match.
void RegisterAnimationConstantRenamedFields()
{
    RegisterRenamedField("AvatarConstant", "m_Skeleton", "m_AvatarSkeleton");
    RegisterRenamedField("AvatarConstant", "m_SkeletonPose", "m_AvatarSkeletonPose");
    RegisterRenamedField("ControllerConstant", "m_HumanLayerCount", "m_LayerCount");
    RegisterRenamedField("ControllerConstant", "m_HumanLayerArray", "m_LayerArray");
}
