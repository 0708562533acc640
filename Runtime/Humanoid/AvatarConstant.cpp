/*
 * Assembles an avatar's constant from skeletons, poses and a human made elsewhere, and derives the
 * index arrays that translate node numbers between them. CreateAvatarConstant stores the given
 * pointers first, since the index builders read their input from the constant, and the forward
 * human map must exist before it can be inverted. Constants read from older data get their lacking
 * parts from UpgradeStoredAvatarConstant instead. IsAvatarConstantValid then tests the same
 * relations the builders establish: array lengths equal node counts, and entries are node indices
 * or -1.
 */
#include "Runtime/Humanoid/AvatarConstant.h"

#include "Runtime/Humanoid/Skeleton.h"

namespace
{
// A null skeleton counts as zero nodes, so the reverse index of a constant without one is simply
// empty.
std::uint32_t Nodes(const OffsetPtr<Skeleton>& skeleton)
{
    return skeleton.IsNull() ? 0 : skeleton->m_Count;
}

// An empty array may be null, but a counted one may not. The limit is widened to a signed 64-bit
// value because comparing -1 with an unsigned limit would turn it into 4294967295 and reject the
// legal "no node" entry.
bool IndicesInside(const OffsetPtr<std::int32_t>& array, std::uint32_t count, std::uint32_t limit)
{
    if (count != 0 && array.IsNull())
        return false;
    for (std::uint32_t i = 0; i < count; ++i)
        if (array[i] < -1 || array[i] >= static_cast<std::int64_t>(limit))
            return false;
    return true;
}

// Each node of chain mapped to the first avatar node with its identifier.
std::int32_t* MapByIdentifier(const Skeleton& chain, const Skeleton& avatar, BlobAllocator& allocator)
{
    // Null can also stand for a chain without nodes, so callers treat it as failure only when the
    // chain's count is not zero.
    std::int32_t* map = AllocateBlobArray<std::int32_t>(&allocator, chain.m_Count, false);
    if (map != nullptr)
        SkeletonBuildIndexMap(map, chain, avatar);
    return map;
}
} // namespace

bool BuildHumanSkeletonIndex(AvatarConstant& constant, BlobAllocator& allocator)
{
    if (constant.m_Human.IsNull() || constant.m_Human->m_Skeleton.IsNull() || constant.m_AvatarSkeleton.IsNull())
        return false;
    const Skeleton& human = *constant.m_Human->m_Skeleton;
    std::int32_t* map = MapByIdentifier(human, *constant.m_AvatarSkeleton, allocator);
    if (map == nullptr && human.m_Count != 0)
        return false;
    // Count and array change together and only after the allocation succeeded, so a failed call
    // leaves the previous map in place.
    constant.m_HumanSkeletonIndexCount = human.m_Count;
    constant.m_HumanSkeletonIndexArray.Set(map);
    return true;
}

bool BuildHumanSkeletonReverseIndex(AvatarConstant& constant, BlobAllocator& allocator)
{
    const std::uint32_t count = Nodes(constant.m_AvatarSkeleton);
    std::int32_t* reverse = AllocateBlobArray<std::int32_t>(&allocator, count, false);
    if (reverse == nullptr && count != 0)
        return false;
    // A count without an array is taken as zero, so no entry is read through a null pointer. For
    // example, a forward map {2, 0} over three avatar nodes pairs node 2 with human node 0 and
    // node 0 with human node 1, while node 1 has no human node.
    const std::uint32_t indexCount = constant.m_HumanSkeletonIndexArray.IsNull() ? 0 : constant.m_HumanSkeletonIndexCount;
    BuildReverseIndex(reverse, constant.m_HumanSkeletonIndexArray.Get(), indexCount, count);
    constant.m_HumanSkeletonReverseIndexCount = count;
    constant.m_HumanSkeletonReverseIndexArray.Set(reverse);
    return true;
}

AvatarConstant* CreateAvatarConstant(Skeleton* skeleton, SkeletonPose* pose, SkeletonPose* defaultPose, Human* human,
                                     Skeleton* rootMotionSkeleton, std::int32_t rootMotionIndex,
                                     const xform& rootMotionX, BlobAllocator& allocator)
{
    AvatarConstant* constant = NewBlobElements<AvatarConstant>(&allocator, 1);
    if (constant == nullptr)
        return nullptr;
    constant->m_AvatarSkeleton.Set(skeleton);
    constant->m_AvatarSkeletonPose.Set(pose);
    constant->m_DefaultPose.Set(defaultPose);
    constant->m_Human.Set(human);
    constant->m_RootMotionSkeleton.Set(rootMotionSkeleton);
    constant->m_RootMotionBoneIndex = rootMotionIndex;
    constant->m_RootMotionBoneX = rootMotionX;
    // A human takes precedence: when one is given with a skeleton, no root-motion map is built
    // even if a chain was passed. The forward index comes first in the condition because the
    // reverse index is computed from it.
    if (human != nullptr && skeleton != nullptr)
    {
        if (!BuildHumanSkeletonIndex(*constant, allocator) || !BuildHumanSkeletonReverseIndex(*constant, allocator))
            return nullptr;
    }
    else if (rootMotionIndex != -1 && rootMotionSkeleton != nullptr && skeleton != nullptr)
    {
        // The map runs from chain nodes to avatar nodes, whereas rootMotionIndex itself counts in
        // the avatar skeleton.
        std::int32_t* map = MapByIdentifier(*rootMotionSkeleton, *skeleton, allocator);
        if (map == nullptr && rootMotionSkeleton->m_Count != 0)
            return nullptr;
        constant->m_RootMotionSkeletonIndexCount = rootMotionSkeleton->m_Count;
        constant->m_RootMotionSkeletonIndexArray.Set(map);
    }
    return constant;
}

void DestroyAvatarConstant(AvatarConstant* constant, BlobAllocator& allocator)
{
    if (constant == nullptr)
        return;
    // The arrays go before the record, because the pointers to them are stored inside it.
    for (OffsetPtr<std::int32_t>* array : {&constant->m_HumanSkeletonIndexArray,
                                          &constant->m_HumanSkeletonReverseIndexArray,
                                          &constant->m_RootMotionSkeletonIndexArray})
        if (!array->IsNull())
            allocator.Deallocate(array->Get());
    allocator.Deallocate(constant);
}

AvatarConstant* CreateDefaultAvatarConstant(BlobAllocator& allocator)
{
    // With null records and index -1 neither map is built. IsAvatarConstantValid rejects such a
    // constant, as it requires a skeleton.
    return CreateAvatarConstant(nullptr, nullptr, nullptr, nullptr, nullptr, -1, xform(), allocator);
}

// The steps are cumulative: version 1 data passes through both, version 2 data only through the
// second.
void UpgradeStoredAvatarConstant(AvatarConstant& constant, int storedVersion, BlobAllocator& allocator)
{
    if (storedVersion <= 1 && constant.m_RootMotionBoneIndex != -1 && !constant.m_AvatarSkeleton.IsNull())
    {
        const Skeleton& avatar = *constant.m_AvatarSkeleton;
        // The substitute chain is a full copy of the avatar skeleton, not just the nodes leading
        // to the root-motion bone.
        Skeleton* chain = CreateSkeleton(avatar.m_Count, avatar.m_AxesCount, allocator);
        SkeletonPose* chainPose = chain != nullptr ? CreateSkeletonPose(*chain, allocator) : nullptr;
        std::int32_t* identity = AllocateBlobArray<std::int32_t>(&allocator, avatar.m_Count, false);
        // Nothing is attached to the constant until skeleton, pose and map all exist, so a failed
        // allocation never leaves a partly filled chain.
        if (chainPose != nullptr && (identity != nullptr || avatar.m_Count == 0))
        {
            SkeletonCopy(avatar, *chain);
            if (!constant.m_AvatarSkeletonPose.IsNull())
                SkeletonPoseCopy(*constant.m_AvatarSkeletonPose, *chainPose);
            // Since the copy keeps the node order, each node maps to itself: three nodes give {0,
            // 1, 2}.
            for (std::uint32_t i = 0; i < avatar.m_Count; ++i)
                identity[i] = static_cast<std::int32_t>(i);
            constant.m_RootMotionSkeleton.Set(chain);
            constant.m_RootMotionSkeletonPose.Set(chainPose);
            constant.m_RootMotionSkeletonIndexCount = avatar.m_Count;
            constant.m_RootMotionSkeletonIndexArray.Set(identity);
        }
    }
    // Relies on the forward human index already having been read. The result is not examined; on
    // failure the stored reverse count stays, and the validity check compares it with the avatar's
    // node count.
    if (storedVersion <= 2 && !constant.m_Human.IsNull() && HumanIsPresent(*constant.m_Human))
        BuildHumanSkeletonReverseIndex(constant, allocator);
}

// The order of the tests matters: each skeleton or human is validated before its node count serves
// as the bound for poses and index arrays. The reason may be null and is written only on failure.
bool IsAvatarConstantValid(const AvatarConstant& constant, const char** reason)
{
    const auto fail = [&](const char* why) {
        if (reason != nullptr)
            *reason = why;
        return false;
    };
    if (constant.m_AvatarSkeleton.IsNull() || !IsSkeletonValid(*constant.m_AvatarSkeleton))
        return fail("its skeleton is damaged");
    const Skeleton& avatar = *constant.m_AvatarSkeleton;
    for (const OffsetPtr<SkeletonPose>* pose : {&constant.m_AvatarSkeletonPose, &constant.m_DefaultPose})
        if (!pose->IsNull() && !IsSkeletonPoseValid(**pose, avatar))
            return fail("a pose does not match its skeleton");
    // Name identifiers are optional, but once there are some, there must be one for every avatar
    // node.
    if (constant.m_SkeletonNameIDCount != 0 &&
        (constant.m_SkeletonNameIDArray.IsNull() || constant.m_SkeletonNameIDCount != avatar.m_Count))
        return fail("its name identifiers do not match its skeleton");
    if (!constant.m_Human.IsNull() && HumanIsPresent(*constant.m_Human))
    {
        if (!IsHumanValid(*constant.m_Human))
            return fail("its human description is damaged");
        // Read only after HumanIsPresent and IsHumanValid have both accepted the human.
        const std::uint32_t humanNodes = constant.m_Human->m_Skeleton->m_Count;
        // The two maps mirror each other: this one has a length of the human's count and is
        // bounded by the avatar's, the reverse one the other way round.
        if (constant.m_HumanSkeletonIndexCount != humanNodes ||
            !IndicesInside(constant.m_HumanSkeletonIndexArray, humanNodes, avatar.m_Count))
            return fail("its human index does not match its skeletons");
        if (constant.m_HumanSkeletonReverseIndexCount != avatar.m_Count ||
            !IndicesInside(constant.m_HumanSkeletonReverseIndexArray, avatar.m_Count, humanNodes))
            return fail("its reverse human index does not match its skeletons");
    }
    else if (!constant.m_Human.IsNull() && !IsHumanValid(*constant.m_Human))
    {
        return fail("its human description is damaged");
    }
    // For five avatar nodes the accepted range is -1 to 4, where -1 means no root-motion node.
    if (constant.m_RootMotionBoneIndex < -1 || constant.m_RootMotionBoneIndex >= static_cast<std::int64_t>(avatar.m_Count))
        return fail("its root-motion node is outside its skeleton");
    if (!constant.m_RootMotionSkeleton.IsNull())
    {
        const Skeleton& chain = *constant.m_RootMotionSkeleton;
        if (!IsSkeletonValid(chain))
            return fail("its root-motion skeleton is damaged");
        if (!constant.m_RootMotionSkeletonPose.IsNull() && !IsSkeletonPoseValid(*constant.m_RootMotionSkeletonPose, chain))
            return fail("its root-motion pose does not match its skeleton");
        // A chain may come without an index map; a map that exists must cover the entire chain and
        // point into the avatar skeleton.
        if (constant.m_RootMotionSkeletonIndexCount != 0 &&
            (constant.m_RootMotionSkeletonIndexCount != chain.m_Count ||
             !IndicesInside(constant.m_RootMotionSkeletonIndexArray, chain.m_Count, avatar.m_Count)))
            return fail("its root-motion index does not match its skeletons");
    }
    else if (constant.m_RootMotionSkeletonIndexCount != 0)
    {
        return fail("its root-motion index has no skeleton");
    }
    return true;
}
