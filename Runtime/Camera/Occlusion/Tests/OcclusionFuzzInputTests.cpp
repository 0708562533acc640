#include "Runtime/Camera/Occlusion/Fuzz/OcclusionFuzzBody.h"
#include "Runtime/Camera/Occlusion/Fuzz/OcclusionFuzzSeeds.h"
#include "Runtime/Camera/Occlusion/OcclusionFormat.h"
#include "Runtime/Camera/Occlusion/Tests/OcclusionDataBuilder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Occlusion;
using namespace OcclusionTest;

namespace
{
// A small deterministic generator so that failures reproduce.
class Lcg
{
public:
    explicit Lcg(uint32_t seed) : m_State(seed) {}
    uint32_t Next()
    {
        m_State = m_State * 1664525u + 1013904223u;
        return m_State >> 8;
    }
    uint32_t Below(uint32_t n) { return n ? Next() % n : 0; }

private:
    uint32_t m_State;
};

// One of a few mutations: flipped bits, overwritten words, interesting words
// at header fields, truncation.
std::vector<uint8_t> Mutate(const std::vector<uint8_t>& seed, Lcg& random)
{
    std::vector<uint8_t> bytes = seed;
    const uint32_t interesting[] = {0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFF, 0x10000, 3, 40, 64};
    int edits = 1 + int(random.Below(4));
    for (int e = 0; e < edits && bytes.size() >= 4; ++e)
    {
        uint32_t words = uint32_t(bytes.size() / 4);
        switch (random.Below(5))
        {
        case 0:
            bytes[random.Below(uint32_t(bytes.size()))] ^= uint8_t(1u << random.Below(8));
            break;
        case 1:
            PutU32(bytes, 4 * random.Below(words), random.Next());
            break;
        case 2:
            PutU32(bytes, 4 * random.Below(words), interesting[random.Below(10)]);
            break;
        case 3:
            PutU32(bytes, 4 * random.Below(kHeaderBytes / 4), interesting[random.Below(10)]);
            break;
        default:
            bytes.resize(random.Below(uint32_t(bytes.size())));
            break;
        }
    }
    return bytes;
}
} // namespace

TEST(OcclusionFuzzInput, GeneratedInputsAreAccepted)
{
    for (const std::vector<uint8_t>& seed : OcclusionDataFuzzerSeeds())
        EXPECT_TRUE(RunOcclusionFuzzInput(seed.data(), seed.size(), true));
    EXPECT_FALSE(RunOcclusionFuzzInput(nullptr, 0, true));
}

TEST(OcclusionFuzzInput, MutatedInputsNeverReadOutsideTheirBuffers)
{
    // Run under the address sanitizer in CI: any read past a blob fails there.
    Lcg random(0x0CC1u);
    std::vector<std::vector<uint8_t>> seeds = OcclusionDataFuzzerSeeds();
    int accepted = 0;
    for (int i = 0; i < 3000; ++i)
    {
        std::vector<uint8_t> input = Mutate(seeds[size_t(i) % seeds.size()], random);
        accepted += RunOcclusionFuzzInput(input.data(), input.size(), i % 100 == 0);
    }
    // Some mutations hit words the runtime never reads and stay acceptable.
    EXPECT_GT(accepted, 0);
    EXPECT_LT(accepted, 3000);
}
