// The stand-in's package and linked-data formats: what the writer makes reads back, and damaged
// or foreign bytes are refused without reading past the data.
#include "Runtime/Procedural/Engine/ProcEngine.h"
#include "Runtime/Procedural/Engine/ProcPackage.h"
#include "Runtime/Procedural/Fuzz/ProcPackageFuzzBody.h"
#include "Runtime/Procedural/Tests/ProcPackageFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

namespace
{
// Checks that packages written by the engine's own writer read back with the same fields, and that
// the reader refuses damaged input. Test bytes come from the fixture builders and are then
// altered: PutU32 overwrites a header or record field in place, truncation shortens the buffer,
// and random flips change single bits. Packages go straight to ReadProcPackage, while linked data
// goes through the engine kit, where a context has to exist before a handle can be made from it.
// The last test sends the fuzzer's seeds and their mutations through the fuzz body and relies on a
// crash or sanitizer report to fail, as it has no expectations of its own.
void PutU32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
{
    // Least significant byte first, whatever the host's byte order: 100 is stored as 100, 0, 0, 0.
    // The vector must already hold offset + 4 bytes, because nothing here grows it.
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(ProcPackage, WrittenPackagesReadBackWithEveryField)
{
    // The two graphs differ in name, UID range, image input and size exponent, so a reader that
    // mixed up graphs or skipped a field would show it. The image input makes six inputs instead
    // of five.
    ProcPackage written = MakeTestPackage("Stone", 100, true, 4);
    written.graphs.push_back(MakeTestGraph("Moss", 300, false, 2));
    const std::vector<std::uint8_t> bytes = WriteProcPackage(written);
    ProcPackage read;
    ASSERT_TRUE(ReadProcPackage(bytes.data(), bytes.size(), read));
    ASSERT_EQ(read.graphs.size(), 2u);
    EXPECT_EQ(read.graphs[1].prototypeName, "Moss");
    const ProcPackageGraph& stone = read.graphs[0];
    ASSERT_EQ(stone.inputs.size(), 6u);
    EXPECT_EQ(stone.inputs[0].name, "$outputsize");
    EXPECT_EQ(stone.inputs[0].type, kProcInputInteger2);
    EXPECT_EQ(stone.inputs[0].defaultValue[1], 4u);
    EXPECT_EQ(stone.inputs[5].type, kProcInputImage);
    EXPECT_EQ(ProcBitsFloat(stone.inputs[2].defaultValue[0]), 0.5f);
    ASSERT_EQ(stone.outputs.size(), 3u);
    EXPECT_EQ(stone.outputs[2].uid, 102u);
    EXPECT_EQ(stone.outputs[2].channels, 1u);
    EXPECT_EQ(stone.outputs[1].usage, 2u);
    // Writing the read package again must give the same bytes, which covers the fields that are
    // not compared one by one above.
    EXPECT_EQ(WriteProcPackage(read), bytes);
}

// Offsets in the one-graph package "Stone" (uidBase 100, no image): magic 0, version 4, graph count
// 8, name length 12, name 16..20, input count 21, first input at 25 (UID, type, name length 8,
// "$outputsize" 11 bytes, 16 bytes of default = 39 bytes).
TEST(ProcPackage, DamagedAndForeignPackagesAreRefused)
{
    const std::vector<std::uint8_t> good = MakeTestPackageBytes("Stone", 100, false, 3);
    ProcPackage package;
    ASSERT_TRUE(ReadProcPackage(good.data(), good.size(), package));
    // The three output records of 12 bytes end the package. Within a record the UID is at 0, the
    // width exponent at 8, the channel count at 10 and a padding byte at 11, so outputsAt + 12 is
    // the UID of the second output; setting it to 100 repeats the first one's.
    const std::size_t outputsAt = good.size() - 3 * 12;
    struct Case
    {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    };
    // Each case breaks one rule of an otherwise valid package, so a refusal can be traced to that
    // rule. Sizes are stored as exponents: 13 stands for 2^13 = 8192 pixels, above the limit of
    // 4096.
    const Case cases[] = {
        {"data of another engine", [](std::vector<std::uint8_t>& b) { std::memcpy(b.data(), "\x89PNG", 4); }},
        {"newer version", [](std::vector<std::uint8_t>& b) { PutU32(b, 4, 2); }},
        {"no graphs", [](std::vector<std::uint8_t>& b) { PutU32(b, 8, 0); }},
        {"lying graph count", [](std::vector<std::uint8_t>& b) { PutU32(b, 8, 0xffffffffu); }},
        {"name past the end", [](std::vector<std::uint8_t>& b) { PutU32(b, 12, 0x7fffffffu); }},
        {"lying input count", [](std::vector<std::uint8_t>& b) { PutU32(b, 21, 0x10000000u); }},
        {"input UID 0", [](std::vector<std::uint8_t>& b) { PutU32(b, 25, 0); }},
        {"unknown input type", [](std::vector<std::uint8_t>& b) { PutU32(b, 29, 6); }},
        {"repeated UID", [outputsAt](std::vector<std::uint8_t>& b) { PutU32(b, outputsAt + 12, 100); }},
        {"output wider than 4096", [outputsAt](std::vector<std::uint8_t>& b) { b[outputsAt + 8] = 13; }},
        {"no channels", [outputsAt](std::vector<std::uint8_t>& b) { b[outputsAt + 10] = 0; }},
        {"five channels", [outputsAt](std::vector<std::uint8_t>& b) { b[outputsAt + 10] = 5; }},
        {"padding set", [outputsAt](std::vector<std::uint8_t>& b) { b[outputsAt + 11] = 1; }},
        {"trailing byte", [](std::vector<std::uint8_t>& b) { b.push_back(0); }},
    };
    for (const Case& c : cases)
    {
        // A fresh copy for each case keeps the damages from adding up.
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        EXPECT_FALSE(ReadProcPackage(bytes.data(), bytes.size(), package)) << c.name;
    }
    // Every proper prefix has to fail, the empty one included; the full length is left out because
    // it is the valid package.
    for (std::size_t length = 0; length < good.size(); ++length)
        EXPECT_FALSE(ReadProcPackage(good.data(), length, package)) << length;
    // A null pointer is refused even when the length claims that there is data.
    EXPECT_FALSE(ReadProcPackage(nullptr, 100, package));
}

TEST(ProcPackage, DamagedLinkedDataNeverMakesAHandle)
{
    const std::vector<std::uint8_t> good = MakeTestLinkedData(2);
    const ProcEngineKit& kit = GetProcStandInKit();
    ProcEngineContext* context = nullptr;
    ASSERT_EQ(kit.ProcEngineCreateContext(&context, nullptr, kProcEngineContextVersion, 0), kProcEngineOk);
    ProcEngineHandle* handle = nullptr;
    ASSERT_EQ(kit.ProcEngineHandleInit(&handle, context, good.data(), good.size(), 0), kProcEngineOk);
    kit.ProcEngineReleaseHandle(handle);
    // Saved linked data carries its own size.
    ASSERT_EQ(kit.ProcEngineHandleInit(&handle, context, good.data(), 0, 0), kProcEngineOk);
    kit.ProcEngineReleaseHandle(handle);
    // Starts at 1 because a length of 0 means that the data's own size is used, as just shown. A
    // failed init must also leave the handle null, so a caller can't go on with the one released
    // before.
    for (std::size_t length = 1; length < good.size(); ++length)
    {
        EXPECT_EQ(kit.ProcEngineHandleInit(&handle, context, good.data(), length, 0), kProcEngineInvalidData) << length;
        EXPECT_EQ(handle, nullptr);
    }
    std::vector<std::uint8_t> lying = good;
    // Offset 8 holds the size that the linked data states for itself. Here it claims 100 bytes
    // more than the buffer has.
    PutU32(lying, 8, static_cast<std::uint32_t>(good.size() + 100));
    EXPECT_EQ(kit.ProcEngineHandleInit(&handle, context, lying.data(), lying.size(), 0), kProcEngineInvalidData);
    // A valid package is still not linked data: it has to be refused although its bytes are
    // undamaged.
    const std::vector<std::uint8_t> package = MakeTestPackageBytes();
    EXPECT_EQ(kit.ProcEngineHandleInit(&handle, context, package.data(), package.size(), 0), kProcEngineInvalidData);
    kit.ProcEngineReleaseContext(context);
}

// The fuzzer's seeds, every truncation and random bit flips, through the fuzz body: the sanitizer
// builds see what a fuzz run would.
TEST(ProcPackageFuzz, SeedsTheirTruncationsAndMutationsAreHandledSafely)
{
    // The fixed seed repeats the same mutations on each run, so a failure can be reproduced.
    std::mt19937 random(55);
    for (const std::vector<std::uint8_t>& seed : ProceduralPackageFuzzerSeeds())
    {
        // The bound is inclusive, so the whole seed runs as well as its truncations.
        for (std::size_t length = 0; length <= seed.size(); ++length)
            RunProcPackageFuzzBody(seed.data(), length);
        for (int round = 0; round < 60; ++round)
        {
            std::vector<std::uint8_t> bytes = seed;
            // The bound is drawn again at each check, which gives one to three flips: the first
            // check cannot fail and the fourth cannot pass. The index starts at 1, so byte 0 keeps
            // the seed's value, and a seed needs at least two bytes for the modulus to be nonzero.
            for (int change = 0; change < 1 + int(random() % 3); ++change)
                bytes[1 + random() % (bytes.size() - 1)] ^= std::uint8_t(1u << (random() % 8));
            RunProcPackageFuzzBody(bytes.data(), bytes.size());
        }
    }
}
} // namespace
