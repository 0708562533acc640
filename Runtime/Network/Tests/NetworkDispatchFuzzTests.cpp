#include "Runtime/Network/Fuzz/NetworkDispatchFuzzBody.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
// The fuzzer's seeds, every truncation of them and random changes, through the fuzz body: the
// sanitizer builds see what a fuzz run would.
TEST(NetworkDispatchFuzz, SeedsTheirTruncationsAndMutationsAreDispatchedSafely)
{
    std::mt19937 random(53);
    for (const std::vector<std::uint8_t>& seed : NetworkDispatchFuzzerSeeds())
    {
        for (std::size_t length = 0; length <= seed.size(); ++length)
            RunNetworkDispatchFuzzBody(seed.data(), length);
        for (int round = 0; round < 40; ++round)
        {
            std::vector<std::uint8_t> bytes = seed;
            for (int change = 0; change < 1 + int(random() % 3); ++change)
            {
                if (bytes.size() > 1)
                    bytes[1 + random() % (bytes.size() - 1)] ^= std::uint8_t(1u << (random() % 8));
                if (random() % 4 == 0)
                    bytes.push_back(std::uint8_t(random()));
            }
            bytes[0] = std::uint8_t(random());
            RunNetworkDispatchFuzzBody(bytes.data(), bytes.size());
        }
    }
}
} // namespace
