/*
 * Builds skeletons for tests: a T-pose humanoid whose optional bones follow a BipedDescription,
 * and a plain parent-child chain. For the humanoid, bones are first given node numbers, then
 * linked to their nearest built ancestor and placed by global position; the local pose is computed
 * from that and handed to the human with the bone mappings.
 */
#include "Runtime/Humanoid/TestSupport/BipedFactory.h"

#include "Runtime/Humanoid/HumanTrait.h"
#include "Runtime/Humanoid/Skeleton.h"

namespace
{
// Body bones not listed here are always built, and indices from kBodyBoneCount up are finger
// bones. The case numbers must match HumanTrait's bone order.
bool Built(std::int32_t bone, const BipedDescription& d)
{
    switch (bone)
    {
    case 8: return d.chest;
    case 9: return d.neck;
    case 11:
    case 12: return d.shoulders;
    case 19:
    case 20: return d.toes;
    case 21:
    case 22:
    case 23: return d.eyesAndJaw;
    default: return bone < HumanTrait::kBodyBoneCount || d.fingers;
    }
}
// The nearest built ancestor in the human bone hierarchy.
std::int32_t BuiltParent(std::int32_t bone, const BipedDescription& d)
{
    // If the chest is left out, a bone whose parent is 8 is attached to the parent of 8 instead.
    // The result is -1 when no ancestor is built.
    std::int32_t parent = HumanTrait::HumanBoneParent(bone);
    while (parent != -1 && !Built(parent, d))
        parent = HumanTrait::HumanBoneParent(parent);
    return parent;
}
} // namespace

// Gives a position for a bone whether or not the description builds it; of the description, only
// footHeight changes the result. Left-side bones have negative x.
float4 BipedBonePosition(std::int32_t bone, const BipedDescription& d)
{
    const float foot = d.footHeight;
    switch (bone)
    {
    case 0: return float4(0.0f, 1.0f, 0.0f, 0.0f);
    case 1: return float4(-0.1f, 0.95f, 0.0f, 0.0f);
    case 2: return float4(0.1f, 0.95f, 0.0f, 0.0f);
    case 3: return float4(-0.1f, 0.5f, 0.0f, 0.0f);
    case 4: return float4(0.1f, 0.5f, 0.0f, 0.0f);
    case 5: return float4(-0.1f, foot, 0.0f, 0.0f);
    case 6: return float4(0.1f, foot, 0.0f, 0.0f);
    case 7: return float4(0.0f, 1.1f, 0.0f, 0.0f);
    case 8: return float4(0.0f, 1.3f, 0.0f, 0.0f);
    case 9: return float4(0.0f, 1.5f, 0.0f, 0.0f);
    case 10: return float4(0.0f, 1.6f, 0.0f, 0.0f);
    case 11: return float4(-0.05f, 1.45f, 0.0f, 0.0f);
    case 12: return float4(0.05f, 1.45f, 0.0f, 0.0f);
    case 13: return float4(-0.2f, 1.45f, 0.0f, 0.0f);
    case 14: return float4(0.2f, 1.45f, 0.0f, 0.0f);
    case 15: return float4(-0.45f, 1.45f, 0.0f, 0.0f);
    case 16: return float4(0.45f, 1.45f, 0.0f, 0.0f);
    case 17: return float4(-0.7f, 1.45f, 0.0f, 0.0f);
    case 18: return float4(0.7f, 1.45f, 0.0f, 0.0f);
    case 19: return float4(-0.1f, 0.02f, 0.12f, 0.0f);
    case 20: return float4(0.1f, 0.02f, 0.12f, 0.0f);
    case 21: return float4(-0.03f, 1.65f, 0.08f, 0.0f);
    case 22: return float4(0.03f, 1.65f, 0.08f, 0.0f);
    case 23: return float4(0.0f, 1.55f, 0.05f, 0.0f);
    default: break;
    }
    // Fingers: five rows along the arm's direction, three phalanges 3 cm apart.
    const bool left = bone < HumanTrait::kRightHandBoneStart;
    const std::int32_t h = bone - (left ? HumanTrait::kLeftHandBoneStart : HumanTrait::kRightHandBoneStart);
    const float side = left ? -1.0f : 1.0f;
    // For h = 4 on the left hand, 4 % 3 = 1 gives x = -0.78 and 4 / 3 = 1 gives z = 0.02. The
    // first phalanx starts at 0.75, just beyond the hand at 0.7.
    const float along = 0.75f + 0.03f * static_cast<float>(h % 3);
    return float4(side * along, 1.45f, 0.04f - 0.02f * static_cast<float>(h / 3), 0.0f);
}

Biped MakeBiped(const BipedDescription& d, BlobAllocator& allocator)
{
    Biped biped;
    for (std::int32_t& node : biped.boneNode)
        node = -1;
    // Node 0 is reserved for the transform above the hips, so bone 0 gets node 1. Skipped bones
    // leave no gap: without the neck, bone 10 gets node 10 instead of 11.
    std::uint32_t count = 1;
    for (std::int32_t bone = 0; bone < HumanTrait::kBoneCount; ++bone)
        if (Built(bone, d))
            biped.boneNode[bone] = static_cast<std::int32_t>(count++);

    Skeleton* skeleton = CreateSkeleton(count, count - 1, allocator);
    SkeletonPose* global = CreateSkeletonPose(*skeleton, allocator);
    SkeletonPose* local = CreateSkeletonPose(*skeleton, allocator);
    skeleton->m_ID[0] = 1000;
    // A second pass, so that every parent's node number is already known whatever the bone order.
    for (std::int32_t bone = 0; bone < HumanTrait::kBoneCount; ++bone)
    {
        const std::int32_t node = biped.boneNode[bone];
        if (node == -1)
            continue;
        const std::int32_t parent = BuiltParent(bone, d);
        skeleton->m_Node[node].m_ParentId = parent == -1 ? 0 : biped.boneNode[parent];
        // Node 0 has no axes record, so records are shifted by one, matching the count - 1 passed
        // to CreateSkeleton.
        skeleton->m_Node[node].m_AxesId = node - 1;
        // The identifier depends on the bone, not the node: bone 10 is 2010 with or without a
        // neck.
        skeleton->m_ID[node] = 2000u + static_cast<std::uint32_t>(bone);
        global->m_X[node].t = BipedBonePosition(bone, d);
    }
    SkeletonPoseComputeLocal(*skeleton, *global, *local);

    Human* human = CreateHuman(skeleton, local, 0, 0, allocator);
    // Bones that were not built carry -1 into the mapping.
    for (std::int32_t bone = 0; bone < HumanTrait::kBodyBoneCount; ++bone)
        human->m_HumanBoneIndex[bone] = biped.boneNode[bone];
    if (d.fingers)
    {
        human->m_LeftHand.Set(CreateHand(allocator));
        human->m_RightHand.Set(CreateHand(allocator));
        for (std::int32_t h = 0; h < HumanTrait::kHandBoneCount; ++h)
        {
            human->m_LeftHand->m_HandBoneIndex[h] = biped.boneNode[HumanTrait::kLeftHandBoneStart + h];
            human->m_RightHand->m_HandBoneIndex[h] = biped.boneNode[HumanTrait::kRightHandBoneStart + h];
        }
        human->m_HasLeftHand = true;
        human->m_HasRightHand = true;
    }
    biped.human = human;
    biped.globalPose = global;
    return biped;
}

Skeleton* MakeGenericChain(std::uint32_t nodeCount, BlobAllocator& allocator)
{
    Skeleton* skeleton = CreateSkeleton(nodeCount, 0, allocator);
    for (std::uint32_t i = 0; i < nodeCount; ++i)
    {
        // Node 0 gets parent -1 and is the root; identifiers start at 1, so node 2 has parent 1
        // and identifier 3.
        skeleton->m_Node[i].m_ParentId = static_cast<std::int32_t>(i) - 1;
        skeleton->m_ID[i] = i + 1;
    }
    return skeleton;
}
