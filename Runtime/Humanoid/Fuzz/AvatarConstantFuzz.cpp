/*
 * Reads one input as an avatar constant through four reader kinds and checks that whatever passes
 * validation can be used. The first five bytes choose the type tree and the claimed size; the rest
 * goes to each reader in turn, with a new arena each time. A constant that reads and validates is
 * walked by following its pointers and indices, so a bad one shows as a memory error or a returned
 * message. A rejected constant just ends that round.
 */
#include "Runtime/Humanoid/Fuzz/AvatarConstantFuzz.h"

#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Animation/MuscleClip.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Humanoid/AvatarConstant.h"
#include "Runtime/Humanoid/Muscle.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <cstring>
#include <type_traits>

namespace
{
// Everything a checked constant offers, touched once (the sanitizer builds check the reads).
std::string WalkCheckedConstant(const AvatarConstant& constant, BlobAllocator& arena)
{
    // Dereferenced without a test: the walk runs only on constants that IsAvatarConstantValid has
    // accepted and relies on it for this pointer.
    const Skeleton& avatar = *constant.m_AvatarSkeleton;
    float sum = 0.0f;
    if (!constant.m_AvatarSkeletonPose.IsNull())
    {
        SkeletonPose* global = CreateSkeletonPose(avatar, arena);
        if (global != nullptr)
        {
            SkeletonPoseComputeGlobal(avatar, *constant.m_AvatarSkeletonPose, *global);
            // Converts the global pose back over the constant's own pose, so the walk modifies the
            // constant although it is passed as const.
            SkeletonPoseComputeLocal(avatar, *global, *constant.m_AvatarSkeletonPose);
            // The chain starts at the last node, index 4 for a skeleton of 5. An empty skeleton
            // has no last node, hence the test.
            if (avatar.m_Count != 0)
                SkeletonPoseComputeGlobalChain(avatar, *constant.m_AvatarSkeletonPose, *global,
                                               static_cast<std::int32_t>(avatar.m_Count - 1), -1);
        }
    }
    if (!constant.m_Human.IsNull() && HumanIsPresent(*constant.m_Human))
    {
        const Human& human = *constant.m_Human;
        const Skeleton& skeleton = *human.m_Skeleton;
        for (std::int32_t bone = 0; bone < HumanTrait::kBodyBoneCount; ++bone)
        {
            const Axes axes = GetHumanBoneAxes(human, bone);
            sum += math::MusclesToQuat(axes, float4(0.5f, -0.25f, 0.1f, 0.0f)).w;
            sum += HumanPartCenter(human, *human.m_SkeletonPose, bone).y;
        }
        // Widening the count to a signed 64-bit value keeps negative nodes negative in the
        // comparison: -1 passes, while node 20 in a skeleton of 20 nodes is reported.
        for (const OffsetPtr<Hand>* hand : {&human.m_LeftHand, &human.m_RightHand})
            if (!hand->IsNull())
                for (std::int32_t node : (*hand)->m_HandBoneIndex)
                    if (node >= static_cast<std::int64_t>(skeleton.m_Count))
                        return "a checked hand names a missing node";
        // The two maps point opposite ways: entries here index the avatar skeleton's IDs, entries
        // of the reverse map index the human skeleton's.
        for (std::uint32_t i = 0; i < constant.m_HumanSkeletonIndexCount; ++i)
        {
            const std::int32_t node = constant.m_HumanSkeletonIndexArray[i];
            if (node >= 0)
                sum += static_cast<float>(avatar.m_ID[node]);
        }
        for (std::uint32_t i = 0; i < constant.m_HumanSkeletonReverseIndexCount; ++i)
        {
            const std::int32_t node = constant.m_HumanSkeletonReverseIndexArray[i];
            if (node >= 0)
                sum += static_cast<float>(skeleton.m_ID[node]);
        }
        sum += HumanCenterOfMass(human, *human.m_SkeletonPose).y;
    }
    for (std::uint32_t i = 0; i < constant.m_RootMotionSkeletonIndexCount; ++i)
    {
        const std::int32_t node = constant.m_RootMotionSkeletonIndexArray[i];
        if (node >= 0)
            sum += static_cast<float>(avatar.m_ID[node]);
    }
    // The volatile store gives the sum an observable use, so the compiler cannot drop the reads
    // that feed it.
    volatile float walked = sum;
    (void)walked;
    return "";
}
} // namespace

std::string RunAvatarConstantFuzzInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5)
        return "";
    LogCapture quiet;
    std::uint32_t storedSize;
    // data + 1 need not be aligned for a 32-bit read, so the four bytes are copied, in the host's
    // byte order.
    std::memcpy(&storedSize, data + 1, 4);
    ByteArray bytes;
    bytes.assign(data + 5, data + size);
    // The constant's type tree as each stored version claims it, described once.
    static const TypeTree* const trees = [] {
        // Static because the returned pointer is kept for all later calls.
        static TypeTree described[3];
        for (int version = 0; version < 3; ++version)
        {
            AvatarConstant prototype;
            ProxyTransfer proxy(described[version], 0, &prototype, sizeof(prototype));
            proxy.Transfer(prototype, "Base");
            described[version].m_Version = version + 1;
        }
        return described;
    }();
    // Bytes 0, 1 and 2 select the claimed versions 1, 2 and 3, and higher ones wrap: 7 % 3 is 1,
    // which is version 2.
    const TypeTree& tree = trees[data[0] % 3];
    for (int kind = 0; kind < 4; ++kind)
    {
        BlobBlockAllocator arena;
        AvatarConstant* constant = nullptr;
        const bool ok = ReadWithReaderKind(kind, bytes, tree, [&](auto& transfer) {
            arena.Reserve(CapBlobSizeHint(storedSize, bytes.size()));
            constant = NewBlobElements<AvatarConstant>(&arena, 1);
            if (constant == nullptr)
                return;
            BlobAllocatorScope<std::remove_reference_t<decltype(transfer)>> scope(transfer, &arena);
            transfer.Transfer(*constant, "Base");
        });
        // The current block may exceed the capped hint by 1048576 bytes before it counts as a
        // fault.
        if (arena.GetBlockCount() > 0 &&
            arena.GetCurrentBlockCapacity() > CapBlobSizeHint(storedSize, bytes.size()) + (std::size_t(1) << 20))
            return "the arena reserved more than the data can hold";
        if (constant == nullptr)
            return "no constant was made";
        const char* reason = nullptr;
        // A failed read or a rejected constant is an expected outcome for arbitrary bytes, so the
        // next reader kind simply takes its turn.
        if (!ok || !IsAvatarConstantValid(*constant, &reason))
            continue;
        const std::string fault = WalkCheckedConstant(*constant, arena);
        if (!fault.empty())
            return fault;
    }
    return "";
}
