/*
 * Writes values to a byte array and reads them back, checking the values, the exact bytes and the
 * number of bytes consumed. The writer produces native byte order; swapped input comes from
 * passing those bytes through SwapByteOrderByTypeTree with the value's own type tree, and is then
 * read with ReadValue<true>. The small structs isolate one layout question each, such as padding
 * after a string, with an integer behind it whose offset shows the answer. Larger records and
 * curves check that whole objects survive both orders.
 */
#include "Runtime/Serialization/TestWriter/TestRecords.h"

#include <cstring>

#include <gtest/gtest.h>

namespace
{
// The size checks are ASSERTs because the loops after them index both containers with one counter.
// A failed ASSERT returns from this helper only, so the calling test carries on after it.
void ExpectRecordsEqual(const TestRecord& a, const TestRecord& b)
{
    EXPECT_EQ(a.flagA, b.flagA);
    EXPECT_EQ(a.flagB, b.flagB);
    EXPECT_EQ(a.flagC, b.flagC);
    EXPECT_EQ(a.count, b.count);
    EXPECT_EQ(a.ratio, b.ratio);
    EXPECT_EQ(a.precise, b.precise);
    EXPECT_EQ(a.small, b.small);
    EXPECT_EQ(a.signedSmall, b.signedSmall);
    EXPECT_EQ(a.big, b.big);
    EXPECT_EQ(a.signedBig, b.signedBig);
    EXPECT_EQ(a.tiny, b.tiny);
    EXPECT_EQ(a.byte, b.byte);
    EXPECT_STREQ(a.name.c_str(), b.name.c_str());
    EXPECT_EQ(a.numbers, b.numbers);
    ASSERT_EQ(a.bytes.size(), b.bytes.size());
    for (std::size_t i = 0; i < a.bytes.size(); ++i)
        EXPECT_EQ(a.bytes[i], b.bytes[i]);
    ASSERT_EQ(a.words.size(), b.words.size());
    for (std::size_t i = 0; i < a.words.size(); ++i)
        EXPECT_STREQ(a.words[i].c_str(), b.words[i].c_str());
    ASSERT_EQ(a.table.size(), b.table.size());
    // With the sizes already equal, finding each key of a in b also shows that b holds no
    // additional keys.
    for (const auto& entry : a.table)
        EXPECT_STREQ(entry.second.c_str(), b.table.at(entry.first).c_str());
    EXPECT_EQ(a.position.x, b.position.x);
    EXPECT_EQ(a.position.z, b.position.z);
    EXPECT_EQ(a.rotation.y, b.rotation.y);
    EXPECT_EQ(a.rotation.w, b.rotation.w);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(a.matrix[i], b.matrix[i]);
    EXPECT_EQ(a.color.b, b.color.b);
    EXPECT_EQ(a.packed.GetUInt32(), b.packed.GetUInt32());
    EXPECT_EQ(a.gradient.GetNumColorKeys(), b.gradient.GetNumColorKeys());
    // Compares all kMaxKeys slots rather than just the keys in use, so the unused slots have to
    // survive the trip too.
    for (int i = 0; i < Gradient::kMaxKeys; ++i)
    {
        EXPECT_EQ(a.gradient.GetKey(i).GetUInt32(), b.gradient.GetKey(i).GetUInt32());
        EXPECT_EQ(a.gradient.GetColorTime(i), b.gradient.GetColorTime(i));
    }
    ASSERT_EQ(a.curve.GetKeyCount(), b.curve.GetKeyCount());
    for (int i = 0; i < a.curve.GetKeyCount(); ++i)
    {
        EXPECT_EQ(a.curve.GetKey(i).time, b.curve.GetKey(i).time);
        EXPECT_EQ(a.curve.GetKey(i).inSlope, b.curve.GetKey(i).inSlope);
    }
    EXPECT_EQ(a.curve.GetPostInfinityInternal(), b.curve.GetPostInfinityInternal());
    EXPECT_EQ(a.reference.GetInstanceID(), b.reference.GetInstanceID());
    ASSERT_EQ(a.blob.size(), b.blob.size());
    for (std::size_t i = 0; i < a.blob.size(); ++i)
        EXPECT_EQ(a.blob[i], b.blob[i]);
}

TEST(StreamedTransfer, EveryFieldRoundTripsNative)
{
    TestRecord source = MakeFilledTestRecord();
    const ByteArray bytes = WriteValue(source);
    TestRecord read;
    const ReadResult result = ReadValue<false>(read, bytes);
    EXPECT_FALSE(result.failed);
    // Ending exactly at the end of the buffer shows that the reader took as many bytes as the
    // writer produced. A field that is skipped or padded differently on one side would show up
    // here.
    EXPECT_EQ(result.position, bytes.size());
    ExpectRecordsEqual(source, read);
}

TEST(StreamedTransfer, EveryFieldRoundTripsByteSwapped)
{
    TestRecord source = MakeFilledTestRecord();
    ByteArray bytes = WriteValue(source);
    // The swap works in place and finds the width of each value through the type tree, so the tree
    // has to describe the very record that was written.
    ASSERT_TRUE(SwapByteOrderByTypeTree(bytes, BuildTypeTree(source)));
    // Compares with a fresh native write, so a swap that reports success but changes nothing is
    // caught before the read.
    EXPECT_NE(0, std::memcmp(bytes.data(), WriteValue(source).data(), bytes.size()));
    TestRecord read;
    const ReadResult result = ReadValue<true>(read, bytes);
    EXPECT_FALSE(result.failed);
    EXPECT_EQ(result.position, bytes.size());
    ExpectRecordsEqual(source, read);
}

// A record read into one that already holds other text and arrays, shorter and longer, ends up
// holding only what was stored.
TEST(StreamedTransfer, ReadingOverOlderContentsInBothByteOrdersKeepsOnlyTheStoredValues)
{
    TestRecord source = MakeFilledTestRecord();
    for (bool swapped : {false, true})
    {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        // Written anew for each byte order, because the swap below changes the buffer in place.
        ByteArray bytes = WriteValue(source);
        if (swapped)
            ASSERT_TRUE(SwapByteOrderByTypeTree(bytes, BuildTypeTree(source)));
        for (std::size_t olderSize : {std::size_t(2), std::size_t(300)})
        {
            TestRecord read;
            read.name = EngineString(std::string(olderSize, 'q').c_str());
            read.bytes.resize(olderSize, 0xEE);
            read.blob.resize(olderSize, 0xDD);
            read.words.assign(olderSize, EngineString("older word, longer than inline"));
            const ReadResult result = swapped ? ReadValue<true>(read, bytes) : ReadValue<false>(read, bytes);
            EXPECT_FALSE(result.failed);
            ExpectRecordsEqual(source, read);
            // The string comparison in ExpectRecordsEqual stops at the first terminator, so
            // leftover characters behind it would go unnoticed. Comparing the sizes catches them.
            EXPECT_EQ(read.name.size(), source.name.size());
        }
    }
}

// The bytes within word and within half all differ, so a reversal is visible in the value. The
// three fields cover widths of 4, 2 and 1 bytes.
struct SwapPair
{
    std::int32_t word = 0x01020304;
    std::uint16_t half = 0x0A0B;
    std::uint8_t single = 0x7F;
    static const char* GetTypeString() { return "Pair"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(word, "word");
        transfer.Transfer(half, "half");
        transfer.Transfer(single, "single");
    }
};

TEST(StreamedTransfer, NativeDataReadSwappedYieldsSwappedValues)
{
    SwapPair source;
    const ByteArray bytes = WriteValue(source);
    SwapPair read;
    read.word = 0;
    read.half = 0;
    // Reading native bytes as swapped reverses each value by its own width: 0x01020304 becomes
    // 0x04030201 and 0x0A0B becomes 0x0B0A, while a single byte has nothing to reverse.
    ReadValue<true>(read, bytes);
    EXPECT_EQ(read.word, 0x04030201);
    EXPECT_EQ(read.half, 0x0B0A);
    EXPECT_EQ(read.single, 0x7F);
}

struct StringThenInt
{
    EngineString text;
    std::int32_t value = 0;
    static const char* GetTypeString() { return "StringThenInt"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(text, "m_Text");
        transfer.Transfer(value, "m_Value");
    }
};

struct ThreeBools
{
    bool a = true, b = false, c = true;
    // Chooses the layout and is not itself stored. The stream carries no trace of the choice, so
    // the reading side must be set to the same value as the writing side.
    bool align = true;
    std::int32_t after = 0x11223344;
    static const char* GetTypeString() { return "ThreeBools"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(a, "a");
        transfer.Transfer(b, "b");
        transfer.Transfer(c, "c");
        // The three bools take 3 bytes. Aligning adds one zero byte, so after starts at offset 4;
        // without it after starts at offset 3.
        if (align)
            transfer.Align();
        transfer.Transfer(after, "after");
    }
};

struct TypelessOnly
{
    dynamic_array<std::uint8_t> blob;
    std::int32_t after = 7;
    static const char* GetTypeString() { return "TypelessOnly"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.TransferTypelessData(blob, "m_Blob");
        transfer.Transfer(after, "after");
    }
};

TEST(StreamedTransfer, LayoutsAreByteExact)
{
    struct Case
    {
        const char* name;
        ByteArray bytes;
        std::vector<std::uint8_t> expected;
    };
    StringThenInt five;
    five.text = "abcde";
    five.value = 0x01020304;
    StringThenInt empty;
    empty.value = 5;
    ThreeBools aligned;
    ThreeBools unaligned;
    unaligned.align = false;
    TypelessOnly typeless;
    // The expected integers have their low byte first, so these cases describe a little-endian
    // host. For "abcde" the count takes bytes 0 to 3, the text 4 to 8, three zero bytes fill up to
    // 12, and the integer follows. An empty string or blob is just its zero count, with no
    // padding.
    const Case cases[] = {
        {"string of 5 then int", WriteValue(five), {5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0, 4, 3, 2, 1}},
        {"empty string then int", WriteValue(empty), {0, 0, 0, 0, 5, 0, 0, 0}},
        {"three bools then align", WriteValue(aligned), {1, 0, 1, 0, 0x44, 0x33, 0x22, 0x11}},
        {"three bools without align", WriteValue(unaligned), {1, 0, 1, 0x44, 0x33, 0x22, 0x11}},
        {"empty typeless data", WriteValue(typeless), {0, 0, 0, 0, 7, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The sizes must match before memcmp, which reads expected.size() bytes from both buffers.
        ASSERT_EQ(c.bytes.size(), c.expected.size());
        EXPECT_EQ(0, std::memcmp(c.bytes.data(), c.expected.data(), c.expected.size()));
    }
    ThreeBools readBack;
    readBack.align = false;
    // Cleared because the default already equals the expected value, which would hide a read that
    // did nothing.
    readBack.after = 0;
    // Index 3 is the case without alignment, so reordering the table means changing this index
    // too.
    ReadValue<false>(readBack, cases[3].bytes);
    EXPECT_EQ(readBack.after, 0x11223344);
}

TEST(StreamedTransfer, ReferenceWithoutFileLocalReferencesKeepsFileID)
{
    // The first four bytes are 0x00003039, low byte first, which is the 12345 expected below. The
    // last four leave no trace in the resulting instance ID.
    const std::uint8_t stored[] = {0x39, 0x30, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    ByteArray bytes;
    bytes.assign(stored, stored + sizeof(stored));
    PPtr<Object> reference;
    ReadValue<false>(reference, bytes);
    EXPECT_EQ(reference.GetInstanceID(), 12345);
}
TEST(StreamedTransfer, TaggedReferenceReadsBackAsPendingInstanceID)
{
    TaggedObjectPtr<Object> written;
    written.SetInstanceID(1234);
    const ByteArray bytes = WriteValue(written);
    // 1234 is 0x04D2, so its low byte 0xD2 comes first, then 0x04. The size is an ASSERT because
    // the next lines index the buffer.
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_EQ(bytes[0], 0xD2);
    EXPECT_EQ(bytes[1], 0x04);
    TaggedObjectPtr<Object> read;
    ReadValue<false>(read, bytes);
    EXPECT_EQ(read.GetInstanceID(), 1234);
}
TEST(StreamedTransfer, MatrixFieldsAreWrittenRowByRow)
{
    Matrix4x4f matrix;
    matrix.SetTranslate(Vector3f(1.0f, 2.0f, 3.0f));
    const ByteArray bytes = WriteValue(matrix);
    ASSERT_EQ(bytes.size(), 64u);
    float e01 = -1.0f;
    float e03 = -1.0f;
    float e13 = -1.0f;
    // Row r, column c sits at float index r * 4 + c. The translation fills the last column, so 1.0
    // is at index 3 and 2.0 at index 7. Written column by column, they would be at 12 and 13
    // instead.
    std::memcpy(&e01, &bytes[1 * 4], 4);
    std::memcpy(&e03, &bytes[3 * 4], 4);
    std::memcpy(&e13, &bytes[7 * 4], 4);
    EXPECT_EQ(e01, 0.0f);
    EXPECT_EQ(e03, 1.0f);
    EXPECT_EQ(e13, 2.0f);
}
} // namespace

// The Vector3f and Quaternionf curves keep the float curve's layout with wider keys (40 and 52
// bytes), so a stored animation clip reads in either byte order.
struct VectorCurves
{
    AnimationCurveTpl<Vector3f> position;
    AnimationCurveTpl<Quaternionf> rotation;
    static const char* GetTypeString() { return "VectorCurves"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(position, "position");
        transfer.Transfer(rotation, "rotation");
    }
};

TEST(StreamedTransfer, VectorAndQuaternionCurvesRoundTripInBothByteOrders)
{
    VectorCurves source;
    KeyframeTpl<Vector3f> move{};
    move.time = 0.5f;
    move.value = Vector3f(1.0f, 2.0f, 3.0f);
    move.inSlope = Vector3f(0.25f, 0.0f, -1.0f);
    move.outSlope = Vector3f(4.0f, 5.0f, 6.0f);
    // Assign takes a half-open range of keys, so a single key is passed as its address and the
    // address one past it.
    source.position.Assign(&move, &move + 1);
    KeyframeTpl<Quaternionf> turns[2] = {};
    turns[0].value = Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
    turns[1].time = 1.0f;
    turns[1].value = Quaternionf(0.0f, 0.7071f, 0.0f, 0.7071f);
    turns[1].outSlope = Quaternionf(0.5f, 0.0f, 0.0f, 0.0f);
    source.rotation.Assign(turns, turns + 2);
    source.rotation.SetPostInfinityInternal(1);

    // One vector key gives 4 + 40 + 8 = 52 bytes and two quaternion keys give 4 + 104 + 8 = 116,
    // together 168.
    ByteArray bytes = WriteValue(source);
    // Each curve: count, keys, two wrap modes.
    EXPECT_EQ(bytes.size(), (4u + 40u + 8u) + (4u + 2u * 52u + 8u));
    // Native has to come first: both passes share one buffer, and the second swaps it in place.
    for (bool swapped : {false, true})
    {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        if (swapped)
            ASSERT_TRUE(SwapByteOrderByTypeTree(bytes, BuildTypeTree(source)));
        VectorCurves read;
        const ReadResult result = swapped ? ReadValue<true>(read, bytes) : ReadValue<false>(read, bytes);
        EXPECT_FALSE(result.failed);
        ASSERT_EQ(read.position.GetKeyCount(), 1);
        EXPECT_EQ(read.position.GetKey(0).inSlope.z, -1.0f);
        EXPECT_EQ(read.position.GetKey(0).outSlope.y, 5.0f);
        ASSERT_EQ(read.rotation.GetKeyCount(), 2);
        EXPECT_EQ(read.rotation.GetKey(1).value.y, 0.7071f);
        EXPECT_EQ(read.rotation.GetKey(1).outSlope.x, 0.5f);
        EXPECT_EQ(read.rotation.GetPostInfinityInternal(), 1);
    }
    const TypeTree tree = BuildTypeTree(source);
    // The data node under Array describes one key, so its inSlope child shows the value type the
    // curve was built with.
    const TypeTree* key = FindTypeTreeChildByPath(tree, "rotation.m_Curve.Array.data.inSlope");
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key->m_Type.c_str(), "Quaternionf");
}
