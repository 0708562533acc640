#pragma once

// The constant an avatar carries in its blob arena: the rig's skeleton with its reference and
// default poses, per-node name identifiers, the optional human with the index maps between the
// human and the rig's skeleton, and the optional root-motion chain of generic rigs.
#include "Runtime/Humanoid/HumanRecords.h"

#include <cstdint>

struct alignas(16) AvatarConstant
{
    static constexpr std::size_t kBlobAlignment = 16;

    OffsetPtr<Skeleton> m_AvatarSkeleton;
    OffsetPtr<SkeletonPose> m_AvatarSkeletonPose;
    OffsetPtr<SkeletonPose> m_DefaultPose;
    std::uint32_t m_SkeletonNameIDCount = 0;
    OffsetPtr<std::uint32_t> m_SkeletonNameIDArray;
    OffsetPtr<Human> m_Human;
    std::uint32_t m_HumanSkeletonIndexCount = 0;
    OffsetPtr<std::int32_t> m_HumanSkeletonIndexArray;
    std::uint32_t m_HumanSkeletonReverseIndexCount = 0;
    OffsetPtr<std::int32_t> m_HumanSkeletonReverseIndexArray;
    std::int32_t m_RootMotionBoneIndex = -1;
    xform m_RootMotionBoneX;
    OffsetPtr<Skeleton> m_RootMotionSkeleton;
    OffsetPtr<SkeletonPose> m_RootMotionSkeletonPose;
    std::uint32_t m_RootMotionSkeletonIndexCount = 0;
    OffsetPtr<std::int32_t> m_RootMotionSkeletonIndexArray;

    static const char* GetTypeString() { return "AvatarConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// Older stored constants lack data later versions derive: version 1 has no root-motion chain,
// version 2 no reverse human index. Only a type-tree read knows the stored version.
void UpgradeStoredAvatarConstant(AvatarConstant& constant, int storedVersion, BlobAllocator& allocator);

template <typename TransferFunction>
void AvatarConstant::Transfer(TransferFunction& transfer)
{
    constexpr bool kBlob = IsBlobLayoutTransfer<TransferFunction>();
    transfer.DeclareVersion(3);
    transfer.Transfer(m_AvatarSkeleton, "m_AvatarSkeleton");
    transfer.Transfer(m_AvatarSkeletonPose, "m_AvatarSkeletonPose");
    transfer.Transfer(m_DefaultPose, "m_DefaultPose");
    if constexpr (kBlob)
        transfer.Transfer(m_SkeletonNameIDCount, "m_SkeletonNameIDCount");
    TransferCountedPointer(transfer, m_SkeletonNameIDCount, m_SkeletonNameIDArray, "m_SkeletonNameIDArray");
    transfer.Transfer(m_Human, "m_Human");
    if constexpr (kBlob)
        transfer.Transfer(m_HumanSkeletonIndexCount, "m_HumanSkeletonIndexCount");
    TransferCountedPointer(transfer, m_HumanSkeletonIndexCount, m_HumanSkeletonIndexArray, "m_HumanSkeletonIndexArray");
    if constexpr (kBlob)
        transfer.Transfer(m_HumanSkeletonReverseIndexCount, "m_HumanSkeletonReverseIndexCount");
    TransferCountedPointer(transfer, m_HumanSkeletonReverseIndexCount, m_HumanSkeletonReverseIndexArray,
                           "m_HumanSkeletonReverseIndexArray");
    transfer.Transfer(m_RootMotionBoneIndex, "m_RootMotionBoneIndex");
    transfer.Transfer(m_RootMotionBoneX, "m_RootMotionBoneX");
    transfer.Transfer(m_RootMotionSkeleton, "m_RootMotionSkeleton");
    transfer.Transfer(m_RootMotionSkeletonPose, "m_RootMotionSkeletonPose");
    if constexpr (kBlob)
        transfer.Transfer(m_RootMotionSkeletonIndexCount, "m_RootMotionSkeletonIndexCount");
    TransferCountedPointer(transfer, m_RootMotionSkeletonIndexCount, m_RootMotionSkeletonIndexArray,
                           "m_RootMotionSkeletonIndexArray");
    transfer.Align();
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
    {
        // Only a type-tree read answers with the stored version; the others read the current one.
        const int storedVersion = transfer.StoredVersionIsAtMost(1) ? 1 : (transfer.StoredVersionIsAtMost(2) ? 2 : 3);
        if (storedVersion < 3 && transfer.GetBlobAllocator() != nullptr)
            UpgradeStoredAvatarConstant(*this, storedVersion, *transfer.GetBlobAllocator());
    }
}

// A constant over the given records (human and root-motion skeleton may be null) with the index
// maps the human or the root-motion chain needs. Null when the allocator fails.
AvatarConstant* CreateAvatarConstant(Skeleton* skeleton, SkeletonPose* pose, SkeletonPose* defaultPose, Human* human,
                                     Skeleton* rootMotionSkeleton, std::int32_t rootMotionIndex,
                                     const xform& rootMotionX, BlobAllocator& allocator);
// Frees the three index arrays and the record (null does nothing); skeletons, poses and human
// belong to the caller.
void DestroyAvatarConstant(AvatarConstant* constant, BlobAllocator& allocator);
// The constant of an animator without avatar: no skeleton, poses, human or root-motion chain.
AvatarConstant* CreateDefaultAvatarConstant(BlobAllocator& allocator);
// Per human skeleton node the first avatar node with its identifier (-1 for none), into a new
// array of the human's node count; false when the allocator fails.
bool BuildHumanSkeletonIndex(AvatarConstant& constant, BlobAllocator& allocator);
// Per avatar node the human node mapped to it, from the human index array.
bool BuildHumanSkeletonReverseIndex(AvatarConstant& constant, BlobAllocator& allocator);

// Whether the constant can be used: every skeleton valid with poses of its size, the human valid,
// every index array as long as its skeleton and holding indices of it or -1, the root-motion node
// inside the avatar skeleton. On failure, reason names the first fault.
bool IsAvatarConstantValid(const AvatarConstant& constant, const char** reason);
