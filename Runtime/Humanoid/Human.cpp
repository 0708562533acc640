/*
 * Creates human records in a blob allocator and checks them before use. A fresh Human has no bones
 * or colliders mapped and masses that add up to 1; CreateHuman attaches skeleton, pose and arrays
 * to it. IsHumanValid is the gate for stored data: it tests pointers first, then what they point
 * to, then each index against its array.
 */
#include "Runtime/Humanoid/HumanRecords.h"

#include "Runtime/Humanoid/Skeleton.h"

Human::Human()
{
    float sum = 0.0f;
    for (float mass : HumanTrait::kBodyBoneRelativeMass)
        sum += mass;
    for (std::uint32_t i = 0; i < kBodyBoneCount; ++i)
    {
        m_HumanBoneIndex[i] = -1;
        m_ColliderIndex[i] = -1;
        // Each relative mass is divided by the total: shares of 1, 1 and 2 would become 0.25, 0.25
        // and 0.5.
        m_HumanBoneMass[i] = HumanTrait::kBodyBoneRelativeMass[i] / sum;
    }
}

Human* CreateHuman(Skeleton* skeleton, SkeletonPose* pose, std::uint32_t handleCount, std::uint32_t colliderCount,
                   BlobAllocator& allocator)
{
    Human* human = NewBlobElements<Human>(&allocator, 1);
    if (human == nullptr)
        return nullptr;
    Handle* handles = AllocateBlobArray<Handle>(&allocator, handleCount, false);
    Collider* colliders = AllocateBlobArray<Collider>(&allocator, colliderCount, false);
    // A null array is a failure only when elements were asked for; a count of 0 may leave it null.
    if ((handleCount != 0 && handles == nullptr) || (colliderCount != 0 && colliders == nullptr))
        return nullptr;
    human->m_Skeleton.Set(skeleton);
    human->m_SkeletonPose.Set(pose);
    human->m_HandlesCount = handleCount;
    human->m_Handles.Set(handles);
    human->m_ColliderCount = colliderCount;
    human->m_ColliderArray.Set(colliders);
    return human;
}

Hand* CreateHand(BlobAllocator& allocator)
{
    return NewBlobElements<Hand>(&allocator, 1);
}

bool HumanIsPresent(const Human& human)
{
    return !human.m_Skeleton.IsNull() && human.m_Skeleton->m_Count != 0;
}

namespace
{
template <std::uint32_t N>
bool IndicesBelow(const staticvector<std::int32_t, N>& indices, std::uint32_t count)
{
    // Accepts -1 for unmapped; with a count of 5 the range is -1 to 4. The count is widened to 64
    // signed bits because an unsigned comparison would turn -1 into a huge number and reject it.
    for (std::int32_t index : indices)
        if (index < -1 || index >= static_cast<std::int64_t>(count))
            return false;
    return true;
}
} // namespace

bool IsHumanValid(const Human& human)
{
    if (human.m_Skeleton.IsNull() || human.m_SkeletonPose.IsNull())
        return false;
    const Skeleton& skeleton = *human.m_Skeleton;
    if (!IsSkeletonValid(skeleton) || !IsSkeletonPoseValid(*human.m_SkeletonPose, skeleton))
        return false;
    if ((human.m_HandlesCount != 0 && human.m_Handles.IsNull()) ||
        (human.m_ColliderCount != 0 && human.m_ColliderArray.IsNull()))
        return false;
    if (!IndicesBelow(human.m_HumanBoneIndex, skeleton.m_Count) ||
        !IndicesBelow(human.m_ColliderIndex, human.m_ColliderCount))
        return false;
    // Hands are optional, so a null one passes, but a present one must index nodes of the same
    // skeleton.
    for (const OffsetPtr<Hand>* hand : {&human.m_LeftHand, &human.m_RightHand})
        if (!hand->IsNull() && !IndicesBelow((*hand)->m_HandBoneIndex, skeleton.m_Count))
            return false;
    return true;
}
