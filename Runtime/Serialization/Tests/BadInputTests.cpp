/*
 * Feeds damaged, truncated and oversized input to the streamed reader and the type-tree reader,
 * and checks that refused containers end up empty and that reading stays within its range. The
 * small records describe their fields in one templated Transfer, so the same definition can write
 * bytes, build a type tree and read back. Log captures are created before the read whose messages
 * they check. The last test runs the fuzz body over the seeds and over repeatable mutations of
 * them.
 */
#include "Runtime/Serialization/Fuzz/SerializationFuzzBody.h"
#include "Runtime/Serialization/Fuzz/SerializationFuzzSeeds.h"
#include "Runtime/Serialization/TestWriter/LogCapture.h"
#include "Runtime/Serialization/TestWriter/TestRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
ByteArray Bytes(std::initializer_list<std::uint8_t> values)
{
    ByteArray bytes;
    bytes.assign(values.begin(), values.end());
    return bytes;
}

// Transfers one of three containers, picked by which. The numbers and the text start with content,
// so finding them empty after a refused read shows that the reader cleared them.
struct Holder
{
    std::vector<std::int32_t> numbers{1, 2};
    EngineString text{"keep"};
    dynamic_array<std::uint8_t> blob;
    int which = 0;
    static const char* GetTypeString() { return "Holder"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        if (which == 0)
            transfer.Transfer(numbers, "m_Numbers");
        else if (which == 1)
            transfer.Transfer(text, "m_Text");
        else
            transfer.TransferTypelessData(blob, "m_Blob");
    }
};

TEST(BadInput, CountsLargerThanTheBytesLeftAreRefused)
{
    struct Case
    {
        const char* name;
        int which;
        ByteArray bytes;
    };
    // Counts are stored low byte first. FF FF FF 7F is 2147483647, four FF bytes are -1, and a
    // count of 3 needs 12 bytes where only 8 follow. The string claims 0x40000000 characters but
    // has two, and the typeless data claims 16 bytes but has three.
    const Case cases[] = {
        {"array count", 0, Bytes({0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0})},
        {"array count just one too many", 0, Bytes({3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0})},
        {"negative array count", 0, Bytes({0xFF, 0xFF, 0xFF, 0xFF})},
        {"string count", 1, Bytes({0x00, 0x00, 0x00, 0x40, 'a', 'b'})},
        {"typeless count", 2, Bytes({0x10, 0x00, 0x00, 0x00, 1, 2, 3})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SerializationLogCapture capture;
        Holder holder;
        holder.which = c.which;
        // The blob has no default content, so it gets a byte here that the refused read must
        // remove.
        holder.blob.push_back(1);
        const ReadResult result = ReadValue<false>(holder, c.bytes);
        EXPECT_TRUE(result.failed);
        EXPECT_TRUE(capture.Contains("is corrupted!"));
        if (c.which == 0)
            EXPECT_TRUE(holder.numbers.empty());
        if (c.which == 1)
            EXPECT_TRUE(holder.text.empty());
        if (c.which == 2)
            EXPECT_TRUE(holder.blob.empty());
    }
}

TEST(BadInput, SafeReadRefusesCountsLargerThanTheObject)
{
    Holder stored;
    stored.numbers = {5, 6, 7};
    const TypeTree tree = BuildTypeTree(stored);
    // Tree and bytes come from the same value, which leaves the count's high byte, changed next,
    // as the only damage.
    ByteArray bytes = WriteValue(stored);
    bytes[3] = 0x7F; // count 0x7F000003
    SerializationLogCapture capture;
    Holder read;
    const ReadResult result = SafeReadValue(read, bytes, tree);
    EXPECT_TRUE(result.failed);
    EXPECT_TRUE(read.numbers.empty());
}

// Containers whose elements take many stored bytes each.
struct WideElements
{
    std::vector<Matrix4x4f> matrices;
    std::vector<EngineString> texts;
    std::map<std::int32_t, EngineString> named;
    int which = 0;
    static const char* GetTypeString() { return "WideElements"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        if (which == 0)
            transfer.Transfer(matrices, "m_Matrices");
        else if (which == 1)
            transfer.Transfer(texts, "m_Texts");
        else
            transfer.Transfer(named, "m_Named");
    }
    // Follows the same selection as Transfer, so the size is that of the container that was read.
    std::size_t Size() const { return which == 0 ? matrices.size() : which == 1 ? texts.size() : named.size(); }
};

// A count as large as the bytes after it passes a one-byte-per-element bound; the reader must
// refuse it before allocating, from what each element needs at least (64 bytes for a matrix, 4 for
// a string, 8 for an int and string pair), in the streamed and in the safe read.
TEST(BadInput, CountsAreBoundedByTheBytesEachElementNeeds)
{
    const char* const names[] = {"matrices", "strings", "map"};
    for (int which = 0; which < 3; ++which)
    {
        SCOPED_TRACE(names[which]);
        // With 4096 bytes after the count there is exactly one byte per element, while 4096
        // matrices would need 262144 bytes, the strings at least 16384 and the map pairs at least
        // 32768.
        constexpr std::uint32_t kCount = 4096;
        ByteArray bytes;
        // Writes the count low byte first: 4096 is 0x1000, which gives 00 10 00 00.
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(kCount >> shift));
        bytes.resize(4 + kCount, 0);

        WideElements streamed;
        streamed.which = which;
        {
            SerializationLogCapture capture;
            const ReadResult result = ReadValue<false>(streamed, bytes);
            EXPECT_TRUE(result.failed);
            EXPECT_TRUE(capture.Contains("is corrupted!"));
        }
        EXPECT_EQ(streamed.Size(), 0u);

        WideElements stored;
        // An empty value is enough to build the tree, but it needs the same selector as the
        // reading value so that both describe the same field.
        stored.which = which;
        const TypeTree tree = BuildTypeTree(stored);
        WideElements safe;
        safe.which = which;
        SerializationLogCapture capture;
        const ReadResult result = SafeReadValue(safe, bytes, tree);
        EXPECT_TRUE(result.failed);
        EXPECT_EQ(safe.Size(), 0u);
    }
}

struct StringsThenInt
{
    std::vector<EngineString> names;
    std::int32_t after = 0;
    static const char* GetTypeString() { return "StringsThenInt"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(names, "m_Names");
        transfer.Transfer(after, "m_After");
    }
};

// Gives the same type string as StringsThenInt but asks only for the second field, so the
// type-tree reader has to step over the stored names to reach it.
struct OnlyAfter
{
    // Starts at a value that is neither the stored 11 nor the 0 expected after a failed walk, so a
    // field left untouched would show up in both checks.
    std::int32_t after = -3;
    static const char* GetTypeString() { return "StringsThenInt"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(after, "m_After");
    }
};

TEST(BadInput, SkipWalkStopsAtTheEndOfTheRange)
{
    StringsThenInt stored;
    stored.names = {EngineString("a"), EngineString("b")};
    stored.after = 11;
    const TypeTree tree = BuildTypeTree(stored);
    ByteArray bytes = WriteValue(stored);
    {
        OnlyAfter read;
        // The undamaged data comes first, to show that skipping two strings of variable size lands
        // on the right field.
        SafeReadValue(read, bytes, tree);
        EXPECT_EQ(read.after, 11);
    }
    // A huge stored count of variable-size elements: the walk ends at the range end instead of
    // walking two billion elements.
    bytes[3] = 0x7F;
    SerializationLogCapture capture;
    OnlyAfter read;
    const ReadResult result = SafeReadValue(read, bytes, tree);
    // The stored count of 2 has become 0x7F000002 through its high byte, yet the reported position
    // may not pass the end of the data.
    EXPECT_LE(result.position, bytes.size());
    EXPECT_EQ(read.after, 0); // read past the range: zeros
}

struct ImageUser
{
    dynamic_array<std::uint8_t> samples;
    std::vector<std::uint8_t> other{1, 2, 3};
    static const char* GetTypeString() { return "ImageUser"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The image request is compiled only for the native streamed reader and is made again
        // before each field. Other transfer types see two ordinary arrays.
        if constexpr (std::is_same_v<TransferFunction, StreamedBinaryRead<false>>)
            transfer.UseResourceImage(0);
        transfer.Transfer(samples, "m_Samples");
        if constexpr (std::is_same_v<TransferFunction, StreamedBinaryRead<false>>)
            transfer.UseResourceImage(0);
        transfer.Transfer(other, "m_Other");
    }
};

TEST(BadInput, ResourceImageRangesAreBoundsChecked)
{
    // Each byte equals its own index, so the value of a sample tells which offset it was read
    // from.
    alignas(8) static const std::uint8_t image[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    ResourceImage images[1];
    images[0].data = image;
    images[0].size = sizeof(image);
    struct Case
    {
        const char* name;
        ByteArray bytes;
        std::size_t samples;
        bool reported;
    };
    // The first two words are the count and offset for samples, the other two belong to the second
    // array. Four bytes at 10 end at 14 and six end exactly at 16, but seven would end at 17.
    // Offset 17 is refused even with a count of 0. In the last case the sum of count and offset is
    // too large for a signed 32-bit integer, so a check that adds them in that type would not
    // hold.
    const Case cases[] = {
        {"inside", Bytes({4, 0, 0, 0, 10, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}), 4, false},
        {"up to the end", Bytes({6, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 6, false},
        {"past the end", Bytes({7, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0, true},
        {"offset past the end", Bytes({0, 0, 0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0, true},
        {"negative count", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0, true},
        {"huge offset and count", Bytes({0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0}), 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SerializationLogCapture capture;
        ImageUser user;
        MemoryStreamReader reader(c.bytes);
        StreamedBinaryRead<false> transfer;
        // The images have to be in place before the transfer, since the record asks for image 0
        // while it is being read.
        transfer.SetResourceImages(images, 1);
        transfer.GetCachedReader().Attach(&reader, 0, c.bytes.size());
        transfer.Transfer(user, "Base");
        transfer.GetCachedReader().End();
        EXPECT_EQ(user.samples.size(), c.samples);
        // Compares in both directions: a bad range must be reported, and a good one must not be.
        EXPECT_EQ(capture.Contains("Resource image range out of bounds"), c.reported);
        // Other containers keep their content.
        EXPECT_EQ(user.other.size(), 3u);
        if (c.samples > 0)
        {
            EXPECT_EQ(user.samples[0], 10);
            // The samples point straight into the image instead of holding a copy, so the image
            // has to outlive them.
            EXPECT_FALSE(user.samples.owns_data());
        }
    }
}

// The fuzz target's body over its seeds and their mutations: the seeds read back to exactly what
// was written, and no read of damaged bytes leaves a value that does not write back the same.
TEST(BadInput, FuzzBodyOverGeneratedAndMutatedInputs)
{
    SerializationLogCapture capture;
    std::vector<ByteArray> seeds;
    for (const std::vector<std::uint8_t>& seed : SerializationFuzzerSeeds())
    {
        seeds.emplace_back();
        seeds.back().assign(seed.begin(), seed.end());
    }
    ASSERT_EQ(seeds.size(), 4u); // record, old settings, empty, record in the other byte order
    TestRecord written = MakeFilledTestRecord();
    const ByteArray native = WriteValue(written);
    TestRecord fromNative, fromSwapped;
    EXPECT_FALSE(ReadValue<false>(fromNative, seeds[0]).failed);
    EXPECT_FALSE(ReadValue<true>(fromSwapped, seeds[3]).failed);
    // Both reads are written again in native order and must match byte for byte, which shows that
    // the swapped seed holds the same record. The size is asserted first so that the comparison
    // stays inside both arrays.
    for (TestRecord* read : {&fromNative, &fromSwapped})
    {
        const ByteArray again = WriteValue(*read);
        ASSERT_EQ(again.size(), native.size());
        EXPECT_EQ(std::memcmp(again.data(), native.data(), native.size()), 0);
    }

    // A fixed seed makes this generator give the same sequence on each run, so the seed and round
    // in a failure message are enough to repeat it.
    std::mt19937 random(12345);
    for (std::size_t s = 0; s < seeds.size(); ++s)
    {
        const ByteArray& seed = seeds[s];
        EXPECT_EQ(RunSerializationFuzzInput(seed.data(), seed.size()), "") << "seed " << s;
        for (int round = 0; round < 80; ++round)
        {
            ByteArray mutated = seed;
            // Kind 0 overwrites up to four bytes, 1 cuts the input short, 2 plants an extreme
            // count and 3 appends a byte. Inputs too small for the chosen kind fall through to the
            // append, which also keeps the modulo operations away from zero.
            const int kind = static_cast<int>(random() % 4);
            if (kind == 0 && !mutated.empty())
                for (int i = 0; i < 4; ++i)
                    mutated[random() % mutated.size()] = static_cast<std::uint8_t>(random());
            else if (kind == 1 && mutated.size() > 1)
                mutated.resize(random() % mutated.size());
            else if (kind == 2 && mutated.size() >= 4)
            {
                // Leaves room for four bytes: with a size of 10 the start is 0 to 6, and a write
                // at 6 ends with the last byte.
                const std::size_t at = random() % (mutated.size() - 3);
                // Read as a little-endian signed count, the four bytes are either 2147483647 or
                // -1.
                const std::uint8_t big[4] = {0xFF, 0xFF, 0xFF, static_cast<std::uint8_t>(random() % 2 ? 0x7F : 0xFF)};
                std::memcpy(&mutated[at], big, 4);
            }
            else
                mutated.push_back(static_cast<std::uint8_t>(random()));
            EXPECT_EQ(RunSerializationFuzzInput(mutated.data(), mutated.size()), "") << "seed " << s << " round " << round;
        }
    }
}
} // namespace
