/*
 * Makes starting inputs in the layout RunAvatarConstantFuzzInput parses: a version byte, a
 * four-byte stored size, then the written constant. One constant is built from a biped and one
 * from generic chains, and AddBothOrders turns each into a seed per byte order.
 */
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Humanoid/AvatarConstant.h"
#include "Runtime/Humanoid/Fuzz/AvatarConstantFuzz.h"
#include "Runtime/Humanoid/Muscle.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Humanoid/TestSupport/BipedFactory.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <cstring>

namespace
{
void AddBothOrders(FuzzSeedList& seeds, std::uint8_t version, AvatarConstant& constant, BlobAllocator& arena)
{
    ByteArray bytes;
    {
        MemoryStreamWriter writer(bytes);
        StreamedBinaryWrite<false> transfer;
        transfer.SetBlobAllocator(&arena);
        transfer.GetCachedWriter().Attach(&writer);
        transfer.Transfer(constant, "Base");
        // Must run before bytes is measured and copied, so that output still held in the cache has
        // reached it.
        transfer.GetCachedWriter().Complete();
    }
    // Claims twice the written size: 300 bytes of payload claim 600.
    const std::uint32_t storedSize = static_cast<std::uint32_t>(bytes.size() * 2);
    for (int order = 0; order < 2; ++order)
    {
        std::vector<std::uint8_t> seed = {version, 0, 0, 0, 0};
        std::memcpy(seed.data() + 1, &storedSize, 4);
        seed.insert(seed.end(), bytes.begin(), bytes.end());
        seeds.push_back(seed);
        // After the first seed the bytes are swapped in place for the second. If the swap fails,
        // only the first seed is kept.
        if (order == 0 && !SwapByteOrderByTypeTree(bytes, BuildTypeTree(constant)))
            break;
    }
}
} // namespace

FuzzSeedList AvatarConstantFuzzerSeeds()
{
    FuzzSeedList seeds;
    BlobBlockAllocator arena;
    BipedDescription description;
    description.fingers = true;
    Biped biped = MakeBiped(description, arena);
    SetupHumanAxes(*biped.human, *biped.globalPose);
    Human& human = *biped.human;
    AvatarConstant* humanoid =
        CreateAvatarConstant(human.m_Skeleton.Get(), human.m_SkeletonPose.Get(), human.m_SkeletonPose.Get(), &human,
                             nullptr, -1, xform(), arena);
    // Byte 2 selects the type tree that claims version 3; the 0 used for the generic constant
    // selects version 1.
    AddBothOrders(seeds, 2, *humanoid, arena);

    Skeleton* chain = MakeGenericChain(5, arena);
    SkeletonPose* pose = CreateSkeletonPose(*chain, arena);
    Skeleton* rootChain = MakeGenericChain(3, arena);
    AvatarConstant* generic = CreateAvatarConstant(chain, pose, pose, nullptr, rootChain, 2, xform(), arena);
    AddBothOrders(seeds, 0, *generic, arena);
    return seeds;
}
