/*
 * Feeds the packet parsing body with known seed messages, every shorter prefix of them, randomly
 * edited copies and pure noise. Nothing is checked about what the parser returns; a bad input
 * shows itself by crashing the run or tripping a check inside the body.
 */
#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/DatabaseMessages.h"
#include "Runtime/Network/Kit/KitTable.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/Fuzz/PacketParsingFuzzBody.h"
#include "Runtime/Network/Kit/KitWire.h"
#include "Runtime/Network/Kit/RPCRegistry.h"
#include "Runtime/Network/Kit/StringCompressor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
// Makes one random edit: flips a bit, inserts a byte, removes one, or overwrites one with 0x00 or
// 0xFF. The emptiness checks prevent a remainder by zero; insertion alone works on an empty input.
void Mutate(std::vector<std::uint8_t>& bytes, std::mt19937& random)
{
    switch (random() % 4)
    {
        case 0:
            if (!bytes.empty())
                bytes[random() % bytes.size()] ^= std::uint8_t(1u << (random() % 8));
            break;
        case 1:
            bytes.insert(bytes.begin() + std::ptrdiff_t(bytes.empty() ? 0 : random() % bytes.size()), std::uint8_t(random()));
            break;
        case 2:
            if (!bytes.empty())
                bytes.erase(bytes.begin() + std::ptrdiff_t(random() % bytes.size()));
            break;
        default:
            if (!bytes.empty())
                bytes[random() % bytes.size()] = std::uint8_t(random() % 2 ? 0xFF : 0x00);
            break;
    }
}

TEST(PacketParsingFuzz, SeedsTheirTruncationsAndMutationsParseSafely)
{
    // The fixed seed makes every run try the same inputs, so a failure can be repeated.
    std::mt19937 random(20261214);
    std::size_t inputs = 0;
    for (const std::vector<std::uint8_t>& seed : NetworkKitPacketFuzzerSeeds())
    {
        RunPacketParsingFuzzBody(seed.data(), seed.size());
        for (std::size_t cut = 0; cut < seed.size(); ++cut)
            RunPacketParsingFuzzBody(seed.data(), cut);
        for (int round = 0; round < 300; ++round)
        {
            // Each round starts from a fresh copy, so no more than four edits ever pile up.
            std::vector<std::uint8_t> mutated = seed;
            const int edits = 1 + int(random() % 4);
            for (int edit = 0; edit < edits; ++edit)
                Mutate(mutated, random);
            RunPacketParsingFuzzBody(mutated.data(), mutated.size());
            ++inputs;
        }
    }
    for (int round = 0; round < 500; ++round)
    {
        std::vector<std::uint8_t> noise(random() % 64);
        for (std::uint8_t& byte : noise)
            byte = std::uint8_t(random());
        RunPacketParsingFuzzBody(noise.data(), noise.size());
        ++inputs;
    }
    // Prefixes are not counted. With 500 noise inputs and 300 per seed, at least nine seeds are
    // needed: eight give 2900, nine give 3200.
    EXPECT_GT(inputs, 3000u);
}
} // namespace
