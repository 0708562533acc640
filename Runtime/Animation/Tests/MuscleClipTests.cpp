/*
 * Checks how a muscle clip constant is written, read back, described by its type tree and tested
 * for consistency. Most tests compile a small description into an arena, write the constant to
 * bytes, sometimes edit those bytes at computed word positions, and read them into a second arena.
 * Writing the result again and comparing bytes then stands in for a field by field comparison. Two
 * small structs imitate stored data that lacks a field, so the tree-driven read has something to
 * fill in. The word positions hold only while the field order of the constant stays as it is.
 */
#include "Runtime/Animation/MuscleClip.h"
#include "Runtime/Animation/Tests/BlobTestSupport.h"
#include "Runtime/Animation/Tests/MuscleClipBuilder.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace
{
// Words of a written ClipMuscleConstant: the pose, sixteen float4 values, the Clip, six floats, the
// index table, the delta count, then ten bools and two pad bytes.
constexpr std::size_t kPoseWords = 204;
// 204 + 64 = 268, the word where the Clip begins. As the Clip starts with its streamed data array,
// this is also the word of that array's count, which one test overwrites.
constexpr std::size_t kClipWord = kPoseWords + 16 * 4;

// The Clip varies in size, so the position of the index table's count depends on it. An empty Clip
// takes nine words, which puts the count at 268 + 9 + 6 = 283.
std::size_t IndexCountWord(std::size_t clipWords)
{
    return kClipWord + clipWords + 6;
}

// Each pair is (time, value); slopes stay as the two-argument Keyframe constructor leaves them.
AnimationCurve MakeCurve(std::initializer_list<std::pair<float, float>> keys)
{
    AnimationCurve curve;
    for (const auto& key : keys)
        curve.AddKey(Keyframe(key.first, key.second));
    return curve;
}

// Two streamed curves, one dense and two constants make five curves, numbered 0 to 4. Four dense
// frames at 3 per second fall at 0, 1/3, 2/3 and 1, so they span the sampled curve exactly. Slots
// 0 and 133 are the ends of the 134-entry table; slot 1 stays at -1, and curve 3 is given no slot.
// Several tests depend on these numbers, so a change here has to be followed there.
MuscleClipDescription SmallDescription()
{
    MuscleClipDescription d;
    d.streamed = {MakeCurve({{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.0f}}), MakeCurve({{0.0f, 2.0f}, {1.0f, 3.0f}})};
    d.dense = {MakeCurve({{0.0f, 0.0f}, {1.0f, 1.0f}})};
    d.frameCount = 4;
    d.sampleRate = 3.0f;
    d.constants = {7.0f, 8.0f};
    d.slots = {{0, 0}, {7, 1}, {42, 2}, {133, 4}};
    return d;
}

bool SameBytes(const ByteArray& a, const ByteArray& b)
{
    // The sizes are compared first, so memcmp never runs past the end of the shorter array.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// A ValueConstant as data that lacks its m_Type field.
struct StoredValueConstant
{
    std::uint32_t m_ID = 0;
    std::uint32_t m_TypeID = 0;
    std::uint32_t m_Index = 0;
    // Gives the name of the real type, so a tree built from this struct looks like one of a
    // ValueConstant with three fields instead of four.
    static const char* GetTypeString() { return "ValueConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ID, "m_ID");
        transfer.Transfer(m_TypeID, "m_TypeID");
        transfer.Transfer(m_Index, "m_Index");
    }
};
// Wraps the short entries under the real array type's name and field name. The tree-driven read
// can then match the array and meets the difference inside its elements.
struct StoredValueArrayConstant
{
    StoredValueArrayConstant() = default;
    dynamic_array<StoredValueConstant> m_ValueArray;
    static const char* GetTypeString() { return "ValueArrayConstant"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The name has to equal the one in ValueArrayConstant, since the safe read is given a tree
        // that describes this struct, not the one it fills.
        transfer.Transfer(m_ValueArray, "m_ValueArray");
    }
};

// The expected dump of a Clip's tree. Indices run depth first from 0 to 30, and a node whose size
// depends on an array has size -1, which spreads to its parents. ValueConstant is fixed at 16
// bytes, its four 4-byte fields. Adding or moving a field shifts the indices of all nodes after
// it.
const char kClipTree[] =
    "Clip Base size -1 index 0 array 0 version 1 flags 0x0\n"
    "  StreamedClip m_StreamedClip size -1 index 1 array 0 version 1 flags 0x0\n"
    "    vector data size -1 index 2 array 0 version 1 flags 0x0\n"
    "      Array Array size -1 index 3 array 1 version 1 flags 0x0\n"
    "        int size size 4 index 4 array 0 version 1 flags 0x0\n"
    "        unsigned int data size 4 index 5 array 0 version 1 flags 0x0\n"
    "    unsigned int curveCount size 4 index 6 array 0 version 1 flags 0x0\n"
    "  DenseClip m_DenseClip size -1 index 7 array 0 version 1 flags 0x0\n"
    "    int m_FrameCount size 4 index 8 array 0 version 1 flags 0x0\n"
    "    unsigned int m_CurveCount size 4 index 9 array 0 version 1 flags 0x0\n"
    "    float m_SampleRate size 4 index 10 array 0 version 1 flags 0x0\n"
    "    float m_BeginTime size 4 index 11 array 0 version 1 flags 0x0\n"
    "    vector m_SampleArray size -1 index 12 array 0 version 1 flags 0x0\n"
    "      Array Array size -1 index 13 array 1 version 1 flags 0x0\n"
    "        int size size 4 index 14 array 0 version 1 flags 0x0\n"
    "        float data size 4 index 15 array 0 version 1 flags 0x0\n"
    "  ConstantClip m_ConstantClip size -1 index 16 array 0 version 1 flags 0x0\n"
    "    vector data size -1 index 17 array 0 version 1 flags 0x0\n"
    "      Array Array size -1 index 18 array 1 version 1 flags 0x0\n"
    "        int size size 4 index 19 array 0 version 1 flags 0x0\n"
    "        float data size 4 index 20 array 0 version 1 flags 0x0\n"
    "  OffsetPtr m_Binding size -1 index 21 array 0 version 1 flags 0x0\n"
    "    ValueArrayConstant data size -1 index 22 array 0 version 1 flags 0x0\n"
    "      vector m_ValueArray size -1 index 23 array 0 version 1 flags 0x0\n"
    "        Array Array size -1 index 24 array 1 version 1 flags 0x0\n"
    "          int size size 4 index 25 array 0 version 1 flags 0x0\n"
    "          ValueConstant data size 16 index 26 array 0 version 1 flags 0x0\n"
    "            unsigned int m_ID size 4 index 27 array 0 version 1 flags 0x0\n"
    "            unsigned int m_TypeID size 4 index 28 array 0 version 1 flags 0x0\n"
    "            unsigned int m_Type size 4 index 29 array 0 version 1 flags 0x0\n"
    "            unsigned int m_Index size 4 index 30 array 0 version 1 flags 0x0\n";
} // namespace

TEST(MuscleClip, NewConstantWritesItsDefaults)
{
    ClipMuscleConstant constant;
    const ByteArray bytes = WriteBlobValue(constant);
    // The missing Clip is written as an empty one: nine zero words.
    const std::size_t indexCount = IndexCountWord(9);
    // 283 words before the count, the count itself, 134 entries and the delta count make 419
    // words, or 1676 bytes. Ten bools and two pad bytes bring it to 1688.
    ASSERT_EQ(bytes.size(), (indexCount + 1 + 134 + 1) * 4 + 12);
    // The nine words are the streamed count and curveCount, five words of the dense part (frame
    // count, curve count, rate, begin time, sample count), the constant count and the binding
    // count.
    for (std::size_t w = kClipWord; w < kClipWord + 9; ++w)
        EXPECT_EQ(WordAt(bytes, w), 0u) << w;
    // The + 1 steps over m_StartTime, the first of the six floats after the Clip.
    EXPECT_EQ(FloatAt(bytes, kClipWord + 9 + 1), 1.0f); // m_StopTime
    EXPECT_EQ(WordAt(bytes, indexCount), 134u);
    // -1 marks a slot that no curve drives, so a new constant drives none.
    for (std::size_t i = 0; i < 134; ++i)
        ASSERT_EQ(static_cast<std::int32_t>(WordAt(bytes, indexCount + 1 + i)), -1) << i;
    EXPECT_EQ(WordAt(bytes, indexCount + 135), 0u); // no deltas
    const std::uint8_t* flags = bytes.data() + (indexCount + 136) * 4;
    // Byte 7 is m_KeepOriginalPositionY, the one flag that starts as true. The last two bytes are
    // padding and have to be zero as well, or equal constants would not compare equal as bytes.
    const std::uint8_t expected[12] = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(flags, expected, 12));
    // Without an allocator the constant itself stays as it was; with one it gets its empty Clip.
    EXPECT_TRUE(constant.m_Clip.IsNull());
    BlobBlockAllocator arena;
    WriteBlobValue(constant, &arena);
    ASSERT_FALSE(constant.m_Clip.IsNull());
    // Block 0 is the arena's first block, so the new Clip came from the allocator passed to the
    // write.
    EXPECT_TRUE(arena.IsInBlock(constant.m_Clip.Get(), 0));
}

TEST(MuscleClip, EmptyClipWritesNineZerosAndReadsBackWithoutAllocating)
{
    BlobBlockAllocator arena;
    Clip clip;
    const ByteArray bytes = WriteBlobValue(clip, &arena);
    ASSERT_EQ(bytes.size(), 36u);
    for (std::size_t w = 0; w < 9; ++w)
        EXPECT_EQ(WordAt(bytes, w), 0u);
    // Writing with an allocator also fills in the missing binding record, which means a write can
    // change the value it is given.
    ASSERT_FALSE(clip.m_Binding.IsNull());

    BlobBlockAllocator readArena;
    Clip read;
    const ReadResult result = ReadBlobValue<false>(read, bytes, &readArena);
    EXPECT_FALSE(result.failed);
    // An array with a count of zero leaves its pointer null, so later code has to look at the size
    // before it follows the pointer.
    EXPECT_TRUE(read.m_StreamedClip.data.data.IsNull());
    EXPECT_TRUE(read.m_DenseClip.m_SampleArray.data.IsNull());
    ASSERT_NE(read.m_Binding.Get(), nullptr);
    EXPECT_TRUE(read.m_Binding->m_ValueArray.data.IsNull());
    // Only the binding record came from the arena.
    EXPECT_EQ(readArena.GetCurrentBlockUsedBytes(), sizeof(ValueArrayConstant));
}

TEST(MuscleClip, ConstantsRoundTripNativeSwappedAndSafe)
{
    BlobBlockAllocator sourceArena;
    ClipMuscleConstant* source = BuildMuscleClip(SmallDescription(), sourceArena);
    // These four differ from their defaults, so a read that skipped one of them would change the
    // rewritten bytes.
    source->m_LoopTime = true;
    source->m_HeightFromFeet = true;
    source->m_AverageSpeed = float4(1, 2, 3, 4);
    source->m_DeltaPose.m_DoFArray[5] = 0.5f;
    const ByteArray bytes = WriteBlobValue(*source);
    const TypeTree tree = BuildTypeTree(*source);
    ByteArray swapped = bytes;
    // Swapping needs the tree, because it alone tells how wide each field is: the bools are single
    // bytes and must stay in place while the words around them are reversed.
    ASSERT_TRUE(SwapByteOrderByTypeTree(swapped, tree));

    struct Case
    {
        const char* name;
        int kind;
    };
    // Bit 0 of the kind means swapped bytes and bit 1 a tree-driven read, so 0 to 3 cover all four
    // combinations.
    for (const Case& c : {Case{"native", 0}, Case{"swapped", 1}, Case{"safe", 2}, Case{"safe swapped", 3}})
    {
        BlobBlockAllocator arena;
        ClipMuscleConstant* read = NewBlobElements<ClipMuscleConstant>(&arena, 1);
        ReadResult result{};
        switch (c.kind)
        {
        case 0: result = ReadBlobValue<false>(*read, bytes, &arena); break;
        case 1: result = ReadBlobValue<true>(*read, swapped, &arena); break;
        case 2: result = SafeReadBlobValue(*read, bytes, tree, &arena); break;
        // The safe read learns the byte order from an option at run time, while the plain read
        // takes it as a template argument.
        default: result = SafeReadBlobValue(*read, swapped, tree, &arena, TransferOptions::ByteSwapped); break;
        }
        EXPECT_FALSE(result.failed) << c.name;
        // The reference is the unswapped bytes in all four cases: whichever way the constant came
        // in, it is written out in native order.
        EXPECT_TRUE(SameBytes(WriteBlobValue(*read), bytes)) << c.name;
        EXPECT_TRUE(IsMuscleClipConsistent(*read)) << c.name;
        ASSERT_NE(read->m_Clip.Get(), nullptr);
        // The description gives no bindings, so the builder made them up per curve; entry 4
        // belongs to the last of the five curves. Reaching it shows that the binding array was
        // read to its end.
        EXPECT_EQ(read->m_Clip->m_Binding->m_ValueArray[4].m_TypeID, 0x2004u) << c.name;
    }
    // The streamed words reproduce the keyed curves.
    const StreamedClip& streamed = source->m_Clip->m_StreamedClip;
    // 0.5 is a key time, so the key's own value has to come back. The check at 0.25 lies between
    // two keys and tests the cubic instead, against the curve it was made from.
    EXPECT_NEAR(EvaluateStreamedCurve(streamed, 0, 0.5f), 1.0f, 1e-6f);
    EXPECT_NEAR(EvaluateStreamedCurve(streamed, 0, 0.25f), SmallDescription().streamed[0].EvaluateClamp(0.25f), 1e-5f);
    EXPECT_NEAR(EvaluateStreamedCurve(streamed, 1, 1.0f), 3.0f, 1e-6f);
}

TEST(MuscleClip, TypeTreesFollowTheFieldLists)
{
    Clip clip;
    EXPECT_EQ(DumpTree(BuildTypeTree(clip)), kClipTree);

    ClipMuscleConstant constant;
    const TypeTree tree = BuildTypeTree(constant);
    // The version is what lets a reader tell this layout from version 1 data, whose m_LoopBlend
    // also stands for m_LoopTime.
    EXPECT_EQ(tree.m_Version, 2);
    std::string fields;
    // Joins the direct children alone, as type and name, so one comparison covers both the order
    // and the spelling of the fields.
    for (const TypeTree& child : tree.m_Children)
        fields += std::string(child.m_Type.c_str()) + " " + child.m_Name.c_str() + "; ";
    EXPECT_EQ(fields,
              "HumanPose m_DeltaPose; xform m_StartX; xform m_LeftFootStartX; xform m_RightFootStartX; "
              "xform m_MotionStartX; xform m_MotionStopX; float4 m_AverageSpeed; OffsetPtr m_Clip; float m_StartTime; "
              "float m_StopTime; float m_OrientationOffsetY; float m_Level; float m_CycleOffset; "
              "float m_AverageAngularSpeed; staticvector m_IndexArray; vector m_ValueArrayDelta; bool m_Mirror; "
              "bool m_LoopTime; bool m_LoopBlend; bool m_LoopBlendOrientation; bool m_LoopBlendPositionY; "
              "bool m_LoopBlendPositionXZ; bool m_KeepOriginalOrientation; bool m_KeepOriginalPositionY; "
              "bool m_KeepOriginalPositionXZ; bool m_HeightFromFeet; ");
    // The flag sits on the last bool: ten bytes of flags are padded to twelve after it, not after
    // each bool.
    EXPECT_NE(tree.m_Children.back().m_MetaFlag & TransferMetaFlags::AlignAfterField, 0u);
    // An OffsetPtr shows up in the tree as a node with a child named data, so the path to the
    // Clip's own fields goes through it.
    const TypeTree* clipNode = FindChild(tree, "m_Clip.data");
    ASSERT_NE(clipNode, nullptr);
    EXPECT_STREQ(clipNode->m_Type.c_str(), "Clip");
    const TypeTree* index = FindChild(tree, "m_IndexArray.Array.data");
    ASSERT_NE(index, nullptr);
    EXPECT_STREQ(index->m_Type.c_str(), "int");
    const TypeTree* delta = FindChild(tree, "m_ValueArrayDelta.Array.data");
    ASSERT_NE(delta, nullptr);
    EXPECT_STREQ(delta->m_Type.c_str(), "ValueDelta");
    EXPECT_EQ(delta->m_ByteSize, 8);
}

// Stored data may hold more entries than the fixed table has room for. The reader has to keep the
// first 134 and still step over the rest, or each field after the table would be read from the
// wrong place.
TEST(MuscleClip, AnIndexTableStoredLongerKeepsItsCapacityAndReadsOn)
{
    BlobBlockAllocator sourceArena;
    ClipMuscleConstant* source = BuildMuscleClip(SmallDescription(), sourceArena);
    ByteArray bytes = WriteBlobValue(*source);
    // Find the count 134 after the Clip: six floats follow the Clip, whose size depends on the data.
    std::size_t countWord = 0;
    // Tests the word two places on because slot 0 holds curve 0 and slot 1 is the first that holds
    // -1. A 134 that happened to occur in the curve data would hardly have a -1 there.
    for (std::size_t w = kClipWord; w + 1 < bytes.size() / 4; ++w)
        if (WordAt(bytes, w) == 134u && static_cast<std::int32_t>(WordAt(bytes, w + 2)) == -1)
        {
            countWord = w;
            break;
        }
    // Zero means nothing was found; a real match cannot be at 0, as the search starts at word 268.
    ASSERT_NE(countWord, 0u);
    // 140 stored entries: six more words after the 134.
    ByteArray longer;
    // Copies up to and including the count and its 134 entries: 1 + 134 = 135 words from countWord
    // on.
    for (std::size_t i = 0; i < (countWord + 135) * 4; ++i)
        longer.push_back(bytes[i]);
    // The filler repeats one byte that is neither 0 nor 0xFF, so an extra entry that leaked into a
    // later field would not pass for a zero or a -1.
    for (int i = 0; i < 6 * 4; ++i)
        longer.push_back(0x4D);
    for (std::size_t i = (countWord + 135) * 4; i < bytes.size(); ++i)
        longer.push_back(bytes[i]);
    // The count lies before the inserted words, so its position is the same in the longer array.
    PutWord(longer, countWord, 140);

    BlobBlockAllocator arena;
    ClipMuscleConstant* read = NewBlobElements<ClipMuscleConstant>(&arena, 1);
    const ReadResult result = ReadBlobValue<false>(*read, longer, &arena);
    EXPECT_FALSE(result.failed);
    // Ending exactly at the last byte shows that the six surplus entries were consumed.
    EXPECT_EQ(result.position, longer.size());
    EXPECT_EQ(read->m_IndexArray[133], 4);
    // The deltas and the flags come after the table, so their values show that the reader was back
    // in step.
    ASSERT_EQ(read->m_ValueArrayDelta.size(), 5u);
    EXPECT_EQ(read->m_ValueArrayDelta[3].m_Stop, 3.5f);
    EXPECT_TRUE(read->m_KeepOriginalPositionY);
}

TEST(MuscleClip, VersionOneLoopBlendSetsLoopTime)
{
    // m_LoopTime stays false here, so a true one after the read can come from the version 1 rule
    // alone.
    ClipMuscleConstant source;
    source.m_LoopBlend = true;
    BlobBlockAllocator sourceArena;
    ByteArray bytes = WriteBlobValue(source, &sourceArena);
    TypeTree tree = BuildTypeTree(source);
    // Version 1 data without the m_LoopTime field (its byte removed too).
    tree.m_Version = 1;
    // The last twelve bytes are the ten bools and their padding, and m_LoopTime is the second
    // bool, hence + 1.
    std::size_t loopTimeByte = bytes.size() - 12 + 1;
    bytes.erase(bytes.begin() + loopTimeByte, bytes.begin() + loopTimeByte + 1);
    // Erasing invalidates the iterator, so the loop has to stop right after it.
    for (auto it = tree.m_Children.begin(); it != tree.m_Children.end(); ++it)
        if (std::strcmp(it->m_Name.c_str(), "m_LoopTime") == 0)
        {
            tree.m_Children.erase(it);
            break;
        }
    BlobBlockAllocator arena;
    ClipMuscleConstant* read = NewBlobElements<ClipMuscleConstant>(&arena, 1);
    EXPECT_FALSE(SafeReadBlobValue(*read, bytes, tree, &arena).failed);
    EXPECT_TRUE(read->m_LoopBlend);
    EXPECT_TRUE(read->m_LoopTime);
    // This flag lies behind the removed byte, so it would be wrong if the read went by fixed
    // positions and not by the tree.
    EXPECT_TRUE(read->m_KeepOriginalPositionY);

    // Version 2 keeps the two flags apart.
    BlobBlockAllocator arena2;
    ClipMuscleConstant* current = NewBlobElements<ClipMuscleConstant>(&arena2, 1);
    const ByteArray currentBytes = WriteBlobValue(source);
    SafeReadBlobValue(*current, currentBytes, BuildTypeTree(source), &arena2);
    EXPECT_TRUE(current->m_LoopBlend);
    EXPECT_FALSE(current->m_LoopTime);
}

TEST(MuscleClip, AValueConstantWithoutItsTypeKeepsTypeTen)
{
    StoredValueArrayConstant stored;
    // The numbers are m_ID, m_TypeID and m_Index, all different so that a mixed-up field shows.
    stored.m_ValueArray.push_back(StoredValueConstant{5, 6, 7});
    stored.m_ValueArray.push_back(StoredValueConstant{8, 9, 10});
    const ByteArray bytes = WriteValue(stored);
    const TypeTree tree = BuildTypeTree(stored);

    BlobBlockAllocator arena;
    ValueArrayConstant read;
    EXPECT_FALSE(SafeReadBlobValue(read, bytes, tree, &arena).failed);
    ASSERT_EQ(read.m_ValueArray.size(), 2u);
    EXPECT_EQ(read.m_ValueArray[1].m_ID, 8u);
    // The second entry starts 12 bytes after the first in this data, not 16. Its last field is
    // right only if the step between elements came from the stored tree.
    EXPECT_EQ(read.m_ValueArray[1].m_Index, 10u);
    // This entry's index is 7, so the 10 cannot be a neighbouring field read by mistake, as it
    // could be in the second entry, whose index is also 10.
    EXPECT_EQ(read.m_ValueArray[0].m_Type, 10u);
    EXPECT_EQ(read.m_ValueArray[1].m_Type, 10u);
}

TEST(MuscleClip, ABlobReadIntoItsReservedBlockStaysThereAndRelocates)
{
    BlobBlockAllocator sourceArena;
    ClipMuscleConstant* source = BuildMuscleClip(SmallDescription(), sourceArena);
    const ByteArray bytes = WriteBlobValue(*source);

    // What reading needs: the bytes used, plus the slack the fit test keeps for the last piece.
    std::size_t needed = 0;
    {
        BlobBlockAllocator measure;
        // 64 KiB in one block, so the used bytes of the current block count everything the read
        // allocated.
        measure.Reserve(1 << 16);
        ClipMuscleConstant* constant = nullptr;
        MemoryStreamReader reader(bytes);
        StreamedBinaryRead<false> transfer;
        transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
        // A size hint of 0 leaves the arena with the block reserved above.
        TransferMuscleClip(transfer, "m_MuscleClip", measure, constant, 0);
        needed = measure.GetCurrentBlockUsedBytes() + 15;
    }
    BlobBlockAllocator arena;
    ClipMuscleConstant* constant = nullptr;
    MemoryStreamReader reader(bytes);
    StreamedBinaryRead<false> transfer;
    transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
    TransferMuscleClip(transfer, "m_MuscleClip", arena, constant, static_cast<std::uint32_t>(needed));
    ASSERT_NE(constant, nullptr);
    EXPECT_FALSE(transfer.GetCachedReader().HasFailed());
    // The transfer gives up its allocator afterwards, so later reads through it cannot put more
    // into this arena.
    EXPECT_EQ(transfer.GetBlobAllocator(), nullptr);
    EXPECT_EQ(arena.GetBlockCount(), 1);
    // The hint was honoured to the byte. Together with the single block this shows that the
    // measured size was enough.
    EXPECT_EQ(arena.GetCurrentBlockCapacity(), needed);
    EXPECT_TRUE(SameBytes(WriteBlobValue(*constant), bytes));

    // A byte copy at another 16-aligned address resolves to the same constant.
    const std::size_t used = arena.GetCurrentBlockUsedBytes();
    // aligned_alloc wants a size that is a multiple of the alignment. Adding 64 and rounding down
    // to 16 gives at least used + 49 bytes; used = 100, for example, gives 160.
    void* copy = std::aligned_alloc(16, (used + 64) / 16 * 16);
    // Copying from the constant takes in the whole blob because the constant is the first thing in
    // its block and the rest follows it.
    std::memcpy(copy, constant, used);
    ClipMuscleConstant* moved = static_cast<ClipMuscleConstant*>(copy);
    EXPECT_TRUE(SameBytes(WriteBlobValue(*moved), bytes));
    // The inner pointers are offsets, so in the copy they lead to the copy's own Clip. A stored
    // address would still lead into the arena.
    EXPECT_NE(moved->m_Clip.Get(), constant->m_Clip.Get());
    std::free(copy);
}

TEST(MuscleClip, BadInputIsRefusedBeforeAnythingIsAllocated)
{
    BlobBlockAllocator sourceArena;
    ClipMuscleConstant* source = BuildMuscleClip(SmallDescription(), sourceArena);
    const ByteArray bytes = WriteBlobValue(*source);
    const TypeTree tree = BuildTypeTree(*source);

    // The first counted array is the streamed data's, right after the pose and the transforms.
    for (int safe = 0; safe < 2; ++safe)
    {
        ByteArray lying = bytes;
        // A count of 0x40000000 four-byte words is 2^32 bytes, which would wrap to 0 in 32 bits.
        // The count has to be held against the remaining data before it is multiplied or
        // allocated.
        PutWord(lying, kClipWord, 0x40000000u);
        BlobBlockAllocator arena;
        arena.Reserve(64 * 1024);
        ClipMuscleConstant* read = NewBlobElements<ClipMuscleConstant>(&arena, 1);
        const std::size_t before = arena.GetCurrentBlockUsedBytes();
        const ReadResult result =
            safe ? SafeReadBlobValue(*read, lying, tree, &arena) : ReadBlobValue<false>(*read, lying, &arena);
        EXPECT_TRUE(result.failed) << safe;
        EXPECT_EQ(read->m_Clip->m_StreamedClip.data.size(), 0u) << safe;
        // Small records such as the Clip may still be allocated before the bad count is met, so
        // the test allows some growth but nothing near the claimed size.
        EXPECT_LT(arena.GetCurrentBlockUsedBytes() - before, 4096u) << safe;
        EXPECT_EQ(arena.GetBlockCount(), 1) << safe;
    }

    // Without an allocator nothing can be read into a blob: the read fails instead of going astray.
    ClipMuscleConstant orphan;
    EXPECT_TRUE(ReadBlobValue<false>(orphan, bytes, nullptr).failed);

    // A stored size is only a hint: a lying one reserves no more than the data can become.
    BlobBlockAllocator arena;
    ClipMuscleConstant* constant = nullptr;
    MemoryStreamReader reader(bytes);
    StreamedBinaryRead<false> transfer;
    transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
    // The hint claims almost 4 GiB while the stream holds a small clip, so the reservation has to
    // be bounded by the stream's length.
    TransferMuscleClip(transfer, "m_MuscleClip", arena, constant, 0xFFFFFFF0u);
    EXPECT_LE(arena.GetCurrentBlockCapacity(), CapBlobSizeHint(0xFFFFFFF0u, bytes.size()));
    EXPECT_LT(CapBlobSizeHint(0xFFFFFFF0u, bytes.size()), bytes.size() * 8);
    EXPECT_TRUE(SameBytes(WriteBlobValue(*constant), bytes));
}

TEST(MuscleClip, ConsistencyCheckRefusesDamagedConstants)
{
    // Lambdas without captures convert to plain function pointers, which keeps each damage on one
    // line beside its name.
    struct Damage
    {
        const char* name;
        void (*apply)(ClipMuscleConstant& constant, BlobBlockAllocator& arena);
    };
    // Each entry breaks one rule. The dense part has 4 frames of 1 curve, so 4 samples, and a
    // fifth frame would read past them. In a streamed frame, word 1 is the key count and word 2
    // the first key's curve number, which must be below 2 here. With five curves in all, an index
    // may run from -1 to 4, and deltas and bindings are needed for all five.
    const Damage damages[] = {
        {"dense frames past the samples", [](ClipMuscleConstant& c, BlobBlockAllocator&) { c.m_Clip->m_DenseClip.m_FrameCount = 5; }},
        {"negative frame count", [](ClipMuscleConstant& c, BlobBlockAllocator&) { c.m_Clip->m_DenseClip.m_FrameCount = -4; }},
        {"key count past the data", [](ClipMuscleConstant& c, BlobBlockAllocator&) { c.m_Clip->m_StreamedClip.data[1] = 1000; }},
        {"curve number past the streamed curves",
         [](ClipMuscleConstant& c, BlobBlockAllocator&) { c.m_Clip->m_StreamedClip.data[2] = 2; }},
        {"frame cut short",
         [](ClipMuscleConstant& c, BlobBlockAllocator&) { c.m_Clip->m_StreamedClip.data.count -= 1; }},
        {"index past the curves", [](ClipMuscleConstant& c, BlobBlockAllocator&) { c.m_IndexArray[10] = 5; }},
        {"index below -1", [](ClipMuscleConstant& c, BlobBlockAllocator&) { c.m_IndexArray[10] = -2; }},
        {"deltas for fewer curves", [](ClipMuscleConstant& c, BlobBlockAllocator&) { c.m_ValueArrayDelta.count = 3; }},
        {"binding for fewer curves",
         [](ClipMuscleConstant& c, BlobBlockAllocator&) { c.m_Clip->m_Binding->m_ValueArray.count = 2; }},
    };
    for (const Damage& damage : damages)
    {
        BlobBlockAllocator arena;
        ClipMuscleConstant* constant = BuildMuscleClip(SmallDescription(), arena);
        // Checked before the damage too, so the refusal below can be due to nothing but the one
        // change.
        ASSERT_TRUE(IsMuscleClipConsistent(*constant));
        damage.apply(*constant, arena);
        EXPECT_FALSE(IsMuscleClipConsistent(*constant)) << damage.name;
    }
    // A frame without keys takes two words.
    BlobBlockAllocator arena;
    StreamedClip empty;
    std::uint32_t* words = NewBlobElements<std::uint32_t>(&arena, 2);
    // Count and pointer are set by hand to make a clip of exactly one frame. Its second word, the
    // key count, must be zero for two words to be a whole frame.
    empty.data.count = 2;
    empty.data.data.Set(words);
    EXPECT_TRUE(IsStreamedClipConsistent(empty));
}
