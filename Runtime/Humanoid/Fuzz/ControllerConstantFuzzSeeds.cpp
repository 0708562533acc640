/*
 * Builds the starting inputs by writing one test controller to memory and putting a five-byte
 * header before the bytes, once as written and once with the byte order swapped.
 */
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Humanoid/Fuzz/ControllerConstantFuzz.h"
#include "Runtime/Humanoid/TestSupport/ControllerFactory.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <cstring>

FuzzSeedList ControllerConstantFuzzerSeeds()
{
    FuzzSeedList seeds;
    BlobBlockAllocator arena;
    ControllerConstant& constant = *MakeTestController(arena);
    ByteArray bytes;
    {
        MemoryStreamWriter writer(bytes);
        StreamedBinaryWrite<false> transfer;
        transfer.SetBlobAllocator(&arena);
        transfer.GetCachedWriter().Attach(&writer);
        transfer.Transfer(constant, "Base");
        transfer.GetCachedWriter().Complete();
    }
    // Twice the written length: 300 bytes written claim 600. Both seeds carry the same claim,
    // copied in native order behind the first byte.
    const std::uint32_t storedSize = static_cast<std::uint32_t>(bytes.size() * 2);
    for (int order = 0; order < 2; ++order)
    {
        std::vector<std::uint8_t> seed = {1, 0, 0, 0, 0};
        std::memcpy(seed.data() + 1, &storedSize, 4);
        seed.insert(seed.end(), bytes.begin(), bytes.end());
        seeds.push_back(seed);
        // Swaps bytes in place after the first seed has copied them; a failed swap leaves just
        // that seed.
        if (order == 0 && !SwapByteOrderByTypeTree(bytes, BuildTypeTree(constant)))
            break;
    }
    return seeds;
}
