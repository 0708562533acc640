#pragma once

// The human description of a humanoid avatar's blob: the reduced skeleton of the human bones with
// its reference pose, the body-bone and finger mappings into it, handles, colliders, per-bone
// masses and the retargeting parameters. A human is present when its skeleton has nodes: readers
// and stream writers give null records defaults, so a stored generic avatar carries an empty one.
#include "Runtime/Humanoid/HumanTrait.h"
#include "Runtime/Humanoid/SkeletonRecords.h"

#include <cstdint>

// The finger bones of one hand as nodes of the human skeleton (3 per finger), -1 when unmapped.
struct Hand
{
    static constexpr std::uint32_t kBoneCount = HumanTrait::kHandBoneCount;
    staticvector<std::int32_t, kBoneCount> m_HandBoneIndex;

    Hand()
    {
        for (std::int32_t& index : m_HandBoneIndex)
            index = -1;
    }

    static const char* GetTypeString() { return "Hand"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_HandBoneIndex, "m_HandBoneIndex");
    }
};

struct alignas(16) Handle
{
    static constexpr std::size_t kBlobAlignment = 16;

    xform m_X;
    std::uint32_t m_ParentHumanIndex = 0xFFFFFFFFu;
    std::uint32_t m_ID = 0xFFFFFFFFu;

    static const char* GetTypeString() { return "Handle"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_X, "m_X");
        transfer.Transfer(m_ParentHumanIndex, "m_ParentHumanIndex");
        transfer.Transfer(m_ID, "m_ID");
    }
};

// The kinds and limits are the collider set-up's; this record only carries them.
struct alignas(16) Collider
{
    static constexpr std::size_t kBlobAlignment = 16;

    xform m_X;
    std::uint32_t m_Type = 1;
    std::uint32_t m_XMotionType = 0;
    std::uint32_t m_YMotionType = 0;
    std::uint32_t m_ZMotionType = 0;
    float m_MinLimitX = 0.0f;
    float m_MaxLimitX = 0.0f;
    float m_MaxLimitY = 0.0f;
    float m_MaxLimitZ = 0.0f;

    static const char* GetTypeString() { return "Collider"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_X, "m_X");
        transfer.Transfer(m_Type, "m_Type");
        transfer.Transfer(m_XMotionType, "m_XMotionType");
        transfer.Transfer(m_YMotionType, "m_YMotionType");
        transfer.Transfer(m_ZMotionType, "m_ZMotionType");
        transfer.Transfer(m_MinLimitX, "m_MinLimitX");
        transfer.Transfer(m_MaxLimitX, "m_MaxLimitX");
        transfer.Transfer(m_MaxLimitY, "m_MaxLimitY");
        transfer.Transfer(m_MaxLimitZ, "m_MaxLimitZ");
    }
};

struct alignas(16) Human
{
    static constexpr std::size_t kBlobAlignment = 16;
    static constexpr std::uint32_t kBodyBoneCount = HumanTrait::kBodyBoneCount;

    xform m_RootX;
    OffsetPtr<Skeleton> m_Skeleton;
    OffsetPtr<SkeletonPose> m_SkeletonPose;
    OffsetPtr<Hand> m_LeftHand;
    OffsetPtr<Hand> m_RightHand;
    std::uint32_t m_HandlesCount = 0;
    OffsetPtr<Handle> m_Handles;
    std::uint32_t m_ColliderCount = 0;
    OffsetPtr<Collider> m_ColliderArray;
    staticvector<std::int32_t, kBodyBoneCount> m_HumanBoneIndex;
    staticvector<float, kBodyBoneCount> m_HumanBoneMass;
    staticvector<std::int32_t, kBodyBoneCount> m_ColliderIndex;
    float m_Scale = 1.0f;
    float m_ArmTwist = 0.5f;
    float m_ForeArmTwist = 0.5f;
    float m_UpperLegTwist = 0.5f;
    float m_LegTwist = 0.5f;
    float m_ArmStretch = 0.05f;
    float m_LegStretch = 0.05f;
    float m_FeetSpacing = 0.0f;
    bool m_HasLeftHand = false;
    bool m_HasRightHand = false;

    // Bone and collider indices -1; masses the body bones' relative masses over their sum.
    Human();

    static const char* GetTypeString() { return "Human"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_RootX, "m_RootX");
        transfer.Transfer(m_Skeleton, "m_Skeleton");
        transfer.Transfer(m_SkeletonPose, "m_SkeletonPose");
        transfer.Transfer(m_LeftHand, "m_LeftHand");
        transfer.Transfer(m_RightHand, "m_RightHand");
        if constexpr (IsBlobLayoutTransfer<TransferFunction>())
            transfer.Transfer(m_HandlesCount, "m_HandlesCount");
        TransferCountedPointer(transfer, m_HandlesCount, m_Handles, "m_Handles");
        if constexpr (IsBlobLayoutTransfer<TransferFunction>())
            transfer.Transfer(m_ColliderCount, "m_ColliderCount");
        TransferCountedPointer(transfer, m_ColliderCount, m_ColliderArray, "m_ColliderArray");
        transfer.Transfer(m_HumanBoneIndex, "m_HumanBoneIndex");
        transfer.Transfer(m_HumanBoneMass, "m_HumanBoneMass");
        transfer.Transfer(m_ColliderIndex, "m_ColliderIndex");
        transfer.Transfer(m_Scale, "m_Scale");
        transfer.Transfer(m_ArmTwist, "m_ArmTwist");
        transfer.Transfer(m_ForeArmTwist, "m_ForeArmTwist");
        transfer.Transfer(m_UpperLegTwist, "m_UpperLegTwist");
        transfer.Transfer(m_LegTwist, "m_LegTwist");
        transfer.Transfer(m_ArmStretch, "m_ArmStretch");
        transfer.Transfer(m_LegStretch, "m_LegStretch");
        transfer.Transfer(m_FeetSpacing, "m_FeetSpacing");
        transfer.Transfer(m_HasLeftHand, "m_HasLeftHand");
        transfer.Transfer(m_HasRightHand, "m_HasRightHand");
        transfer.Align();
    }
};

// A default human holding skeleton and pose, with handleCount handles and colliderCount colliders
// at their defaults. Null when the allocator fails.
Human* CreateHuman(Skeleton* skeleton, SkeletonPose* pose, std::uint32_t handleCount, std::uint32_t colliderCount,
                   BlobAllocator& allocator);
// A hand with every finger bone unmapped.
Hand* CreateHand(BlobAllocator& allocator);

// Whether the human has a skeleton with nodes.
bool HumanIsPresent(const Human& human);
// A loaded human is usable: a valid skeleton with a pose of its size, arrays present for their
// counts, body and finger indices -1 or inside the human skeleton, collider indices -1 or below the
// collider count.
bool IsHumanValid(const Human& human);
