// The serialized-file fuzz target's body over generated files and their mutations.
#include "Runtime/Serialization/Fuzz/SerializedFileFuzzBody.h"
#include "Runtime/Serialization/Fuzz/SerializationFuzzSeeds.h"
#include "Runtime/Serialization/TestWriter/LogCapture.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"
#include "Runtime/Serialization/TestWriter/TestRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
// The fuzz target's seeds: files of every format version in both byte orders, and two that are no files.
std::vector<ByteArray> GeneratedFiles()
{
    std::vector<ByteArray> files;
    for (const std::vector<std::uint8_t>& seed : SerializedFileFuzzerSeeds())
    {
        files.emplace_back();
        files.back().assign(seed.begin(), seed.end());
    }
    return files;
}

ByteArray Mutate(const ByteArray& seed, std::mt19937& random)
{
    ByteArray mutated = seed;
    const int kind = static_cast<int>(random() % 5);
    if (kind == 0 && !mutated.empty())
        for (int i = 0; i < 4; ++i)
            mutated[random() % mutated.size()] = static_cast<std::uint8_t>(random());
    else if (kind == 1 && mutated.size() > 1)
        mutated.resize(random() % mutated.size());
    else if (kind == 2 && mutated.size() >= 24)
    {
        // A count or size in the metadata (past the header) made huge or negative.
        const std::size_t at = 20 + random() % (mutated.size() - 23);
        const std::uint8_t big[4] = {0xFF, 0xFF, 0xFF, static_cast<std::uint8_t>(random() % 2 ? 0x7F : 0xFF)};
        std::memcpy(&mutated[at], big, 4);
    }
    else if (kind == 3 && mutated.size() >= 20)
        // A header field: metadata size, file size, version, data offset or endianness.
        PatchBigEndian32(mutated, (random() % 5) * 4, static_cast<std::uint32_t>(random()));
    else
        mutated.push_back(static_cast<std::uint8_t>(random()));
    return mutated;
}
} // namespace

TEST(BadInput, SerializedFileFuzzBodyOverGeneratedAndMutatedInputs)
{
    SerializationLogCapture capture;
    std::mt19937 random(2145);
    int opened = 0;
    const std::vector<ByteArray> seeds = GeneratedFiles();
    for (const ByteArray& seed : seeds)
    {
        RunSerializedFileFuzzInput(seed.data(), seed.size());
        opened += OpenSerializedFileInMemory(seed).opened ? 1 : 0;
        for (int round = 0; round < 60; ++round)
        {
            const ByteArray mutated = Mutate(seed, random);
            RunSerializedFileFuzzInput(mutated.data(), mutated.size());
        }
    }
    // The generated files themselves are valid: the mutations start from files that open.
    EXPECT_EQ(static_cast<int>(seeds.size()) - 2, opened);
}

TEST(BadInput, ObjectTablesOutOfOrderAreRefused)
{
    struct Case
    {
        const char* name;
        std::vector<std::int32_t> localIDs;
        bool opens;
    };
    const Case cases[] = {
        {"ascending", {1, 2, 7}, true},
        {"repeated", {1, 2, 2}, false},
        {"descending", {7, 2}, false},
        {"negative first", {-5, 1}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestSerializedFile file;
        for (std::int32_t id : c.localIDs)
            file.objects.push_back({.localID = id, .classID = 1});
        SerializationLogCapture capture;
        EXPECT_EQ(c.opens, OpenSerializedFileInMemory(WriteSerializedFile(file)).opened);
        EXPECT_EQ(c.opens ? 0 : 1, capture.CountContaining("because it is corrupted"));
    }
}
