/*
 * Checks how vertex data is written and read back: in both byte orders, through the type tree,
 * from the older stored form, and from damaged input. HandMadeVertexData and OldFormVertexData
 * transfer the same field names as the real type, so a test can write records of its choosing and
 * then read the bytes as a VertexData. The expectations rest on one rule: stored offsets and
 * strides are not believed but worked out again from masks, formats and dimensions. The last test
 * alters random bytes and touches each vertex that survives the read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Meshes/VertexDataTransfer.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

namespace
{
using VertexDataSerialization::OldStoredStream;
using VertexDataSerialization::StoredChannel;
using VertexDataSerialization::StoredStream;

// Writes the current form field by field, with as many channel and stream records as given and
// optionally without the data field, to build stored data the engine itself never writes.
struct HandMadeVertexData
{
    // These fields go out as they are, with no check that they agree with one another; the tests
    // depend on that to describe impossible layouts.
    std::uint32_t channels = 0;
    std::uint32_t vertexCount = 0;
    std::vector<ChannelInfo> channelRecords;
    std::vector<StreamInfo> streamRecords;
    dynamic_array<std::uint8_t> bytes;
    // When false, the data field is left out of both the written bytes and the type tree, because
    // one Transfer method produces both.
    bool withData = true;

    // The same type name as the real class, so the trees built from this struct and from
    // VertexData agree at the root.
    static const char* GetTypeString() { return "VertexData"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // Order and names must follow the real type: a streamed read takes the fields by position,
        // a safe read goes by the type tree.
        transfer.Transfer(channels, "m_CurrentChannels", 1);
        transfer.Transfer(vertexCount, "m_VertexCount", 1);
        dynamic_array<StoredChannel> storedChannels;
        for (const ChannelInfo& info : channelRecords)
            storedChannels.push_back(StoredChannel{info});
        transfer.Transfer(storedChannels, "m_Channels", 1);
        dynamic_array<StoredStream> storedStreams;
        for (const StreamInfo& info : streamRecords)
            storedStreams.push_back(StoredStream{info});
        transfer.Transfer(storedStreams, "m_Streams", 1);
        if (withData)
            transfer.TransferTypelessData(bytes, "m_DataSize", 1);
    }
};

// In this form there are no channel records, and the four streams are separate named fields
// instead of an array. Formats and dimensions therefore have to be supplied by the reader.
struct OldFormVertexData
{
    std::uint32_t channels = 0;
    std::uint32_t vertexCount = 0;
    OldStoredStream streams[4];
    dynamic_array<std::uint8_t> bytes;

    static const char* GetTypeString() { return "VertexData"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(channels, "m_CurrentChannels", 1);
        transfer.Transfer(vertexCount, "m_VertexCount", 1);
        transfer.Transfer(streams[0], "m_Streams[0]", 1);
        transfer.Transfer(streams[1], "m_Streams[1]", 1);
        transfer.Transfer(streams[2], "m_Streams[2]", 1);
        transfer.Transfer(streams[3], "m_Streams[3]", 1);
        transfer.TransferTypelessData(bytes, "m_DataSize", 1);
    }
};

void FillBlock(VertexData& data)
{
    // 7 shares no factor with 256, so the pattern repeats only after 256 bytes. In a smaller block
    // every byte is different, and a shifted or swapped range cannot compare equal.
    for (std::uint32_t i = 0; i < data.GetDataSize(); ++i)
        data.GetDataPtr()[i] = std::uint8_t(i * 7 + 1);
}

void ExpectSameVertexData(const VertexData& a, const VertexData& b)
{
    EXPECT_EQ(a.GetChannelMask(), b.GetChannelMask());
    EXPECT_EQ(a.GetVertexCount(), b.GetVertexCount());
    // This has to stop the function on a mismatch, as the last memcmp reads a.GetDataSize() bytes
    // from both blocks.
    ASSERT_EQ(a.GetDataSize(), b.GetDataSize());
    EXPECT_EQ(std::memcmp(a.GetChannels(), b.GetChannels(), sizeof(ChannelInfo) * 6), 0);
    EXPECT_EQ(std::memcmp(a.GetStreams(), b.GetStreams(), sizeof(StreamInfo) * 4), 0);
    EXPECT_EQ(std::memcmp(a.GetDataPtr(), b.GetDataPtr(), a.GetDataSize()), 0);
}

TEST(VertexDataTransfer, RoundTripInBothByteOrders)
{
    VertexData source;
    source.Resize(3, 0x3F, kSkinnedStreamLayout, kFloatChannelLayout);
    FillBlock(source);
    ByteArray bytes = WriteValue(source);
    // 8 bytes of counts, 4 + 6 x 4 channel bytes, 4 + 4 x 12 stream bytes, 4 + 188 data bytes.
    EXPECT_EQ(bytes.size(), 8u + 28u + 52u + 192u);
    VertexData native;
    EXPECT_FALSE(ReadValue<false>(native, bytes).failed);
    ExpectSameVertexData(source, native);

    // The swap works in place on bytes, guided by the tree, and turns them into what a machine of
    // the other byte order would have stored.
    TypeTree tree = BuildTypeTree(source);
    ASSERT_TRUE(SwapByteOrderByTypeTree(bytes, tree));
    VertexData swapped;
    EXPECT_FALSE(ReadValue<true>(swapped, bytes, TransferOptions::ByteSwapped).failed);
    ExpectSameVertexData(source, swapped);

    VertexData safe;
    // The earlier buffer is byte-swapped by now, so the safe read needs a freshly written one.
    ByteArray nativeBytes = WriteValue(source);
    EXPECT_FALSE(SafeReadValue(safe, nativeBytes, tree).failed);
    ExpectSameVertexData(source, safe);
}

// Stored data is matched by these names and types, so renaming a field breaks the reading of
// existing files. A deliberate change here needs the two helper structs changed as well.
TEST(VertexDataTransfer, TypeTreeNamesTheFields)
{
    VertexData data;
    TypeTree tree = BuildTypeTree(data);
    std::vector<std::string> names;
    for (const TypeTree& child : tree.m_Children)
        names.push_back(std::string(child.m_Name.c_str()) + ":" + child.m_Type.c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"m_CurrentChannels:unsigned int", "m_VertexCount:unsigned int",
                                               "m_Channels:vector", "m_Streams:vector",
                                               "m_DataSize:TypelessData"}));
    EXPECT_EQ(tree.m_Type, "VertexData");
}

TEST(VertexDataTransfer, StoredLayoutIsRecomputed)
{
    VertexData reference;
    // Mask 0x09 is position plus first texture coordinate, 12 + 8 = 20 bytes per vertex, so two
    // vertices take 40 bytes. The same sums are expected from the read, whatever the stored stream
    // says.
    reference.UpdateStreams(0x09, 2, kSingleStreamLayout, kFloatChannelLayout);
    HandMadeVertexData stored;
    stored.channels = 0x09;
    stored.vertexCount = 2;
    stored.channelRecords.assign(reference.GetChannels(), reference.GetChannels() + 6);
    // Three stream records: the layout falls back to one stream of floats.
    StreamInfo bogus{};
    bogus.channelMask = 0x09;
    bogus.offset = 1000;
    bogus.stride = 3;
    stored.streamRecords = {bogus, StreamInfo(), StreamInfo()};
    stored.bytes.resize(reference.GetDataSize(), 0x5A);
    ByteArray bytes = WriteValue(stored);
    VertexData read;
    ReadValue<false>(read, bytes);
    EXPECT_EQ(read.GetChannelMask(), 0x09u);
    EXPECT_EQ(read.GetStream(0).stride, 20);
    EXPECT_EQ(read.GetStream(0).offset, 0u);
    EXPECT_EQ(read.GetChannel(kShaderChannelTexCoord0).offset, 12);
    EXPECT_EQ(read.GetDataSize(), 40u);
    // Byte 39 is the last one of the block, so finding the fill value there shows that the whole
    // payload was taken over.
    EXPECT_EQ(read.GetDataPtr()[39], 0x5A);
}

TEST(VertexDataTransfer, DamagedLayoutsKeepNoVertices)
{
    // Both texts are the beginnings of messages logged by VertexData::AdoptStoredBytes.
    const char* const kTooSmall = "Vertex data is smaller than its channel layout";
    const char* const kNoBytes = "Vertex data has vertices but no channel holds a byte of them";
    struct Case
    {
        const char* label;
        std::uint32_t vertexCount;
        std::uint8_t dimension;
        std::uint8_t format;
        // Each row is held against 240 stored bytes. 0x80000000 vertices of 12 bytes make
        // 0x600000000, which is 0 when cut to 32 bits, so the size must be computed in 64.
        // Dimension 200 takes 800 bytes, yet as a one-byte stride it would be 32 and seem to fit.
        // Format 4 has no size and must count as too large, not as empty. Dimension 0 needs no
        // bytes at all, so it gets the other message.
        const char* message;
    } cases[] = {{"TooManyVertices", 1000000, 3, kChannelFormatFloat, kTooSmall},
                 {"WrappingVertexCount", 0x80000000u, 3, kChannelFormatFloat, kTooSmall},
                 {"WideChannel", 1, 200, kChannelFormatFloat, kTooSmall},
                 {"UnknownFormat", 1, 3, 4, kTooSmall},
                 {"VerticesOfNoBytes", 0x3F000000u, 0, kChannelFormatFloat, kNoBytes}};
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.label);
        HandMadeVertexData stored;
        stored.channels = 0x01;
        stored.vertexCount = row.vertexCount;
        stored.channelRecords.assign(6, ChannelInfo{});
        stored.channelRecords[0] = ChannelInfo{0, 0, row.format, row.dimension};
        StreamInfo stream{};
        stream.channelMask = 0x01;
        stored.streamRecords = {stream, StreamInfo(), StreamInfo(), StreamInfo()};
        stored.bytes.resize(240);
        ByteArray bytes = WriteValue(stored);
        VertexData read;
        LogCapture log;
        ReadValue<false>(read, bytes);
        EXPECT_TRUE(log.Contains(row.message));
        EXPECT_EQ(read.GetVertexCount(), 0u);
        EXPECT_EQ(read.GetChannelMask(), 0u);
        // A null pointer is how callers learn that a channel is absent, so damaged data looks like
        // a mesh without vertices.
        EXPECT_EQ(read.GetChannelPointer(kShaderChannelVertex), nullptr);
    }
}

// When the data field is missing, the block is neither freed nor replaced, although the size drops
// to 0. The unchanged address and the marker byte 0x77 together show this.
TEST(VertexDataTransfer, AbsentDataFieldKeepsTheBlock)
{
    HandMadeVertexData stored;
    stored.channels = 0x01;
    stored.vertexCount = 1;
    stored.channelRecords.assign(6, ChannelInfo{});
    stored.channelRecords[0] = ChannelInfo{0, 0, kChannelFormatFloat, 3};
    StreamInfo stream{};
    stream.channelMask = 0x01;
    stored.streamRecords = {stream, StreamInfo(), StreamInfo(), StreamInfo()};
    stored.withData = false;
    ByteArray bytes = WriteValue(stored);
    TypeTree tree = BuildTypeTree(stored);

    VertexData read;
    read.Resize(1, 0x01, kSingleStreamLayout, kFloatChannelLayout);
    std::uint8_t* block = read.GetDataPtr();
    block[0] = 0x77;
    EXPECT_FALSE(SafeReadValue(read, bytes, tree).failed);
    EXPECT_EQ(read.GetDataSize(), 0u);
    EXPECT_EQ(read.GetDataPtr(), block);
    EXPECT_EQ(read.GetDataPtr()[0], 0x77);
}

// The channel mask is left at 0, so 0x03 can only come from joining the masks of the two streams.
// Both channels then share one stream of 12 + 12 = 24 bytes, and two vertices fill the 48 stored
// bytes. The stored stride 0x10C does not fit in a byte and has no influence on the result.
TEST(VertexDataTransfer, OldFormTakesTheMasksOfItsStreams)
{
    OldFormVertexData stored;
    stored.vertexCount = 2;
    stored.streams[0].channelMask = 0x01;
    stored.streams[1].channelMask = 0x02;
    stored.streams[0].stride = 0x10C;
    stored.bytes.resize(48, 0x11);
    ByteArray bytes = WriteValue(stored);
    VertexData read;
    EXPECT_FALSE(ReadValue<false>(read, bytes, TransferOptions::Version350File).failed);
    EXPECT_EQ(read.GetChannelMask(), 0x03u);
    EXPECT_EQ(read.GetStream(0).stride, 24);
    EXPECT_EQ(read.GetDataSize(), 48u);
}
} // namespace

namespace
{
// Reads every component of every present channel, so that a layout reaching past the block
// shows under the address checker.
std::uint32_t TouchAllVertices(const VertexData& data)
{
    std::uint32_t sum = 0;
    for (int c = 0; c < kVertexChannelCount; ++c)
    {
        std::uint32_t stride = 0;
        const std::uint8_t* p = data.GetChannelPointer(c, &stride);
        if (p == nullptr)
            continue;
        const ChannelInfo& info = data.GetChannel(c);
        // The extent comes from the channel record and not from the stride, so a channel that runs
        // over the end of its vertex is read in full.
        const std::size_t bytes = std::size_t(info.dimension) * std::size_t(GetChannelFormatSize(info.format));
        for (std::uint32_t v = 0; v < data.GetVertexCount(); ++v)
            for (std::size_t b = 0; b < bytes; ++b)
                sum += p[std::size_t(stride) * v + b];
    }
    return sum;
}

TEST(VertexDataTransfer, MutatedDataNeverLeavesTheBlock)
{
    VertexData source;
    source.Resize(5, 0x3F, kSkinnedStreamLayout, kFloatChannelLayout);
    FillBlock(source);
    const ByteArray original = WriteValue(source);
    const TypeTree tree = BuildTypeTree(source);
    // A fixed seed makes each run apply the same edits, so a failing round can be repeated.
    std::uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // The low bits of a generator modulo a power of two repeat after short periods, so they
        // are dropped.
        return state >> 8;
    };
    // Many rounds produce damaged layouts, and the errors logged for them are expected.
    LogCapture quiet;
    for (int round = 0; round < 3000; ++round)
    {
        ByteArray bytes = original;
        const int edits = 1 + int(next() % 4);
        for (int e = 0; e < edits; ++e)
            bytes[next() % bytes.size()] = std::uint8_t(next());
        VertexData streamed;
        // Whether the read succeeds is of no interest here; whatever layout it leaves behind must
        // stay inside its block.
        ReadValue<false>(streamed, bytes);
        TouchAllVertices(streamed);
        VertexData safe;
        SafeReadValue(safe, bytes, tree);
        TouchAllVertices(safe);
    }
}
} // namespace
