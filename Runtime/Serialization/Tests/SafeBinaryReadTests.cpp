/*
 * Round-trips values through the type-tree-driven reader: a value is written to bytes, a tree is
 * built from the type that wrote them, and SafeBinaryRead uses that tree to fill a type whose
 * layout may differ. Many cases run twice, the second time with the bytes swapped in place and the
 * ByteSwapped option set. Conversions, equivalent types and renamed fields live in process-wide
 * registries, so a test that changes them must leave the defaults behind for the next one. The
 * later cases read arrays through small blocks, over damaged counts and over destinations that
 * already hold data.
 */
#include "Runtime/Serialization/TestWriter/LogCapture.h"
#include "Runtime/Serialization/TestWriter/TestRecords.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// Each value is picked so that a wrong conversion shows. A width of 0xFFFF would turn into -1 if
// it were sign-extended, and an offset of -1 would turn into 65535 if it were zero-extended. The
// flag is 5 rather than 1, so the bool has to come from a test for non-zero.
OldSettings MakeOldSettings()
{
    OldSettings old;
    old.legacyEnabled = 5;
    old.width = 0xFFFF;
    old.offset = -1;
    old.anchor = Vector3f(1.5f, 2.5f, 3.5f);
    old.removedNames = {EngineString("gone"), EngineString(""), EngineString("also gone")};
    old.mismatched = 3;
    old.scale = 2.0f;
    return old;
}

class SafeBinaryReadTest : public ::testing::Test
{
protected:
    // The rename is what lets the stored m_IsEnabled fill m_Enabled;
    // WithoutTheFormerNameTheRenamedFieldIsMissing shows the result when it is absent.
    void SetUp() override { RegisterRenamedField("Settings", "m_IsEnabled", "m_Enabled"); }
    void TearDown() override
    {
        // Clearing removes the rename but also the built-in conversions, which the test
        // environment registers only once per run. They have to be registered again after the
        // clear, in this order, or later tests would find the registries empty.
        ClearTypeConversionRegistries();
        RegisterDefaultTypeConversions();
    }
};

// Shared by the native and the swapped test, so both must give identical results. Exact float
// comparison works because 1.5, 2.5 and 3.0 have exact binary forms. The expected 99 and 1234 are
// what a default-constructed NewSettings already holds.
void ExpectConvertedSettings(const NewSettings& settings)
{
    EXPECT_TRUE(settings.enabled);       // renamed, int 5 -> bool
    EXPECT_EQ(settings.width, 65535);    // UInt16 zero-extended
    EXPECT_EQ(settings.offset, -1);      // SInt16 sign-extended
    EXPECT_EQ(settings.anchor.x, 1.5f);  // Vector3f read as Vector2f
    EXPECT_EQ(settings.anchor.y, 2.5f);
    EXPECT_EQ(settings.mismatched, 3.0f); // int -> float
    EXPECT_EQ(settings.scale, 99);        // float -> int has no converter: untouched
    EXPECT_EQ(settings.added, 1234);      // not stored: keeps its default
}

TEST_F(SafeBinaryReadTest, OlderLayoutConvertsIntoNewer)
{
    OldSettings old = MakeOldSettings();
    const ByteArray bytes = WriteValue(old);
    // The tree has to come from the type that wrote the bytes, not from the one being filled: it
    // is the reader's only description of the stored layout.
    const TypeTree oldTree = BuildTypeTree(old);
    NewSettings settings;
    const ReadResult result = SafeReadValue(settings, bytes, oldTree);
    // A field without a converter, such as scale, is passed over and does not count as a failed
    // read.
    EXPECT_FALSE(result.failed);
    ExpectConvertedSettings(settings);
}

TEST_F(SafeBinaryReadTest, ByteSwappedOlderLayoutConvertsIntoNewer)
{
    OldSettings old = MakeOldSettings();
    ByteArray bytes = WriteValue(old);
    const TypeTree oldTree = BuildTypeTree(old);
    // Swapping works in place and needs the tree to know how wide each value is. The assertion
    // stops the test here, since bytes that were not fully swapped would make the later checks
    // meaningless.
    ASSERT_TRUE(SwapByteOrderByTypeTree(bytes, oldTree));
    NewSettings settings;
    const ReadResult result = SafeReadValue(settings, bytes, oldTree, TransferOptions::ByteSwapped);
    EXPECT_FALSE(result.failed);
    ExpectConvertedSettings(settings);
}

TEST_F(SafeBinaryReadTest, WithoutTheFormerNameTheRenamedFieldIsMissing)
{
    // SetUp has already registered the rename, so it is undone by clearing everything. The
    // defaults are put back because width still needs its UInt16 conversion.
    ClearTypeConversionRegistries();
    RegisterDefaultTypeConversions();
    OldSettings old = MakeOldSettings();
    const ByteArray bytes = WriteValue(old);
    NewSettings settings;
    SafeReadValue(settings, bytes, BuildTypeTree(old));
    // The stored 5 would have read as true, so false shows that the old name was not matched. The
    // width check then shows that one unmatched field does not disturb the others.
    EXPECT_FALSE(settings.enabled);
    EXPECT_EQ(settings.width, 65535);
}

TEST_F(SafeBinaryReadTest, SameLayoutReadsLikeTheStreamedKind)
{
    TestRecord source = MakeFilledTestRecord();
    const TypeTree tree = BuildTypeTree(source);
    for (bool swapped : {false, true})
    {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        // Written afresh on each pass, because the swap changes the buffer itself.
        ByteArray bytes = WriteValue(source);
        if (swapped)
            ASSERT_TRUE(SwapByteOrderByTypeTree(bytes, tree));
        TestRecord read;
        const ReadResult result =
            SafeReadValue(read, bytes, tree, swapped ? TransferOptions::ByteSwapped : TransferOptions::None);
        EXPECT_FALSE(result.failed);
        EXPECT_EQ(read.count, source.count);
        EXPECT_EQ(read.big, source.big);
        EXPECT_EQ(read.signedSmall, source.signedSmall);
        EXPECT_STREQ(read.name.c_str(), "hello");
        EXPECT_EQ(read.numbers, source.numbers);
        ASSERT_EQ(read.words.size(), 3u);
        EXPECT_STREQ(read.words[2].c_str(), "longer word");
        EXPECT_STREQ(read.table.at(-1).c_str(), "minus one");
        EXPECT_EQ(read.matrix[7], source.matrix[7]);
        EXPECT_EQ(read.packed.GetUInt32(), source.packed.GetUInt32());
        EXPECT_EQ(read.gradient.GetColorTime(1), source.gradient.GetColorTime(1));
        ASSERT_EQ(read.curve.GetKeyCount(), 2);
        EXPECT_EQ(read.curve.GetKey(1).value, -1.0f);
        EXPECT_EQ(read.reference.GetInstanceID(), 4242);
        ASSERT_EQ(read.blob.size(), 5u);
        EXPECT_EQ(read.blob[4], 0xA4);
    }
}

// Shares its type string and field names with WideNumbers, so the two match by name and differ
// only in the element type and the padding.
struct ShortNumbers
{
    std::vector<std::uint16_t> values;
    std::int32_t after = 0;
    static const char* GetTypeString() { return "Numbers"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(values, "m_Values");
        // Three 16-bit values after the 4-byte count end at offset 10; aligning moves m_After to
        // 12. WideNumbers has no such call, so the reader must learn about the padding from the
        // stored tree.
        transfer.Align();
        transfer.Transfer(after, "m_After");
    }
};

struct WideNumbers
{
    std::vector<std::int32_t> values;
    std::int32_t after = 0;
    static const char* GetTypeString() { return "Numbers"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(values, "m_Values");
        transfer.Transfer(after, "m_After");
    }
};

TEST_F(SafeBinaryReadTest, ArrayOfAnotherElementTypeConvertsPerElement)
{
    ShortNumbers old;
    // 0xFFFF must widen to 65535, not -1. The stored elements take 6 bytes and the ones read take
    // 12, so a plain memory copy could not pass.
    old.values = {1, 0xFFFF, 7};
    old.after = 42;
    const ByteArray bytes = WriteValue(old);
    WideNumbers read;
    SafeReadValue(read, bytes, BuildTypeTree(old));
    EXPECT_EQ(read.values, (std::vector<std::int32_t>{1, 65535, 7}));
    EXPECT_EQ(read.after, 42);
}

TEST_F(SafeBinaryReadTest, RootNameMismatchIsReportedAndReadingGoesOn)
{
    WideNumbers source;
    source.after = 9;
    const ByteArray bytes = WriteValue(source);
    TypeTree tree = BuildTypeTree(source);
    // Only the root's name changes; the children still match, which is why m_After can be read
    // even though the mismatch is logged.
    tree.m_Name = "Other";
    SerializationLogCapture capture;
    WideNumbers read;
    MemoryStreamReader reader(bytes);
    SafeBinaryRead transfer;
    // The reader is driven by hand here: setup with the stored tree comes first, then the
    // transfer, then End().
    transfer.SetupForReading(&reader, 0, bytes.size(), tree, 0);
    transfer.Transfer(read, "Base");
    transfer.End();
    EXPECT_TRUE(capture.Contains("name != m_OldBaseType->m_Name"));
    EXPECT_EQ(read.after, 9);
}

TEST_F(SafeBinaryReadTest, RegistriesHoldTheBuiltInConversions)
{
    // These totals pin the whole registered set, so adding or removing a built-in conversion or
    // equivalence means updating them.
    EXPECT_EQ(TypeConverterCount(), 75);
    EXPECT_EQ(TypeEquivalenceCount(), 31);
    EXPECT_TRUE(AreTypesEquivalent("PPtr<Texture2D>", "PPtr<$MyScript>"));
    EXPECT_FALSE(AreTypesEquivalent("int", "PPtr<$MyScript>"));
    // This missing converter is the reason scale keeps its 99 in ExpectConvertedSettings.
    EXPECT_EQ(FindTypeConverter("float", "int"), nullptr);
    EXPECT_NE(FindTypeConverter("bool", "UInt64"), nullptr);
}

// One type plays both writer and reader: declared selects the version, and with 1 the m_Added
// field is neither written nor described in the tree. didReadAdded starts as true so that the read
// has to turn it off.
struct Versioned
{
    std::int32_t value = 0;
    int declared = 2;
    bool storedIsCurrent = false;
    bool storedAtMostOne = false;
    bool didReadAdded = true;
    std::int32_t added = 5;
    static const char* GetTypeString() { return "Versioned"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The version must be declared before the two queries below, which compare the stored
        // version with it or with a given limit.
        transfer.DeclareVersion(declared);
        storedIsCurrent = transfer.StoredVersionIsCurrent();
        storedAtMostOne = transfer.StoredVersionIsAtMost(1);
        transfer.Transfer(value, "m_Value");
        if (declared == 2)
        {
            transfer.Transfer(added, "m_Added");
            // Refers to the transfer just before it, so no other field may come between the two.
            didReadAdded = transfer.DidReadLastField();
        }
    }
};

TEST_F(SafeBinaryReadTest, StoredVersionAndMissingFields)
{
    Versioned old;
    old.declared = 1;
    old.value = 77;
    const ByteArray bytes = WriteValue(old);
    Versioned read;
    SafeReadValue(read, bytes, BuildTypeTree(old));
    EXPECT_EQ(read.value, 77);
    EXPECT_FALSE(read.storedIsCurrent);
    EXPECT_TRUE(read.storedAtMostOne);
    EXPECT_FALSE(read.didReadAdded);
    EXPECT_EQ(read.added, 5);
}
} // namespace

namespace
{
// A value that aligns after itself at the start of its record: skipping it must still step over
// its own bytes before the alignment.
struct AlignedFirstFlag
{
    bool flag = false;
    std::int32_t second = 0;
    std::int8_t small = 0;
    std::int32_t last = 0;
    static const char* GetTypeString() { return "AlignedFirstFlag"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The layout is flag at 0, padding to 4, second at 4 to 7, small at 8, padding to 12 and
        // last at 12 to 15, which gives the 16 bytes the test asserts.
        transfer.Transfer(flag, "m_Flag");
        transfer.Align();
        transfer.Transfer(second, "m_Second");
        transfer.Transfer(small, "m_Small");
        transfer.Align();
        transfer.Transfer(last, "m_Last");
    }
};
} // namespace

TEST_F(SafeBinaryReadTest, FieldsAfterAnAlignedFirstValueAreFound)
{
    AlignedFirstFlag written;
    written.flag = true;
    // Four different bytes, so a missed or doubled swap changes the value.
    written.second = 0x01020304;
    written.small = -5;
    written.last = 77;
    for (bool swapped : {false, true})
    {
        ByteArray bytes = WriteValue(written);
        ASSERT_EQ(bytes.size(), 16u);
        const TypeTree tree = BuildTypeTree(written);
        if (swapped)
            ASSERT_TRUE(SwapByteOrderByTypeTree(bytes, tree));
        AlignedFirstFlag read;
        EXPECT_FALSE(SafeReadValue(read, bytes, tree, swapped ? TransferOptions::ByteSwapped : 0).failed);
        EXPECT_TRUE(read.flag);
        EXPECT_EQ(read.second, 0x01020304) << swapped;
        EXPECT_EQ(read.small, -5) << swapped;
        EXPECT_EQ(read.last, 77) << swapped;
    }
}

namespace
{
void TouchRegistriesAtExit()
{
    // As the final clean-up does: empty the registries, then use them again.
    ClearTypeConversionRegistries();
    RegisterTypeEquivalence("ExitStored", "ExitRequested");
    // Ends the process at once with its own status, replacing the one passed to exit(). Status 0
    // means that exactly the one equivalence added after the clear is present.
    std::_Exit(TypeEquivalenceCount() == 1 ? 0 : 3);
}
} // namespace

// A clean-up registered with atexit before the registries were first used still finds them alive
// when exit() runs it: statics made later are destroyed before such a handler runs.
TEST(TypeConversionRegistries, OutliveAnExitHandlerRegisteredBeforeTheirFirstUse)
{
    // A fresh process, so the registries are first used after the handler is registered.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child leaves with status 1 unless the handler runs and finds the registries usable, so
    // only a working handler gives the expected 0.
    EXPECT_EXIT(
        {
            std::atexit(&TouchRegistriesAtExit);
            RegisterTypeEquivalence("Stored", "Requested");
            RegisterTypeConverter("StoredFloat", "RequestedInt", nullptr);
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace
{
struct NumberArrays
{
    std::vector<std::int32_t> values;
    std::vector<double> precise;
    EngineString text;
    static const char* GetTypeString() { return "NumberArrays"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(values, "m_Values");
        transfer.Transfer(precise, "m_Precise");
        transfer.Transfer(text, "m_Text");
    }
};

// Reads through a cacher of small blocks, so every array crosses block boundaries.
ReadResult SafeReadInBlocks(NumberArrays& value, const ByteArray& bytes, const TypeTree& tree, std::uint32_t options)
{
    // The split and the reader must use the same block size. The block list stays in scope for as
    // long as the reader uses it.
    BlockList blocks = SplitIntoBlocks(bytes, 64);
    MemoryCacheReader reader(blocks.blocks, bytes.size(), 64);
    SafeBinaryRead transfer;
    transfer.SetupForReading(&reader, 0, bytes.size(), tree, options);
    transfer.Transfer(value, "Base");
    // The failure flag is read before End() is called, and both go into the result.
    const bool failed = transfer.GetCachedReader().HasFailed();
    return {transfer.End(), failed};
}
} // namespace

TEST_F(SafeBinaryReadTest, ArraysOfNumbersAcrossBlocksInBothByteOrders)
{
    NumberArrays source;
    for (int i = 0; i < 300; ++i)
    {
        // The factor 65537 is 0x10001, so both 16-bit halves change from element to element. The
        // largest value, 299 * 65537 - 9000 = 19586563, still fits in 32 bits.
        source.values.push_back(i * 65537 - 9000);
        // Multiples of 0.125 are exact in a double, so the arrays can be compared for equality.
        source.precise.push_back(i * 0.125 - 3.0);
    }
    // At 203 characters the text spans several 64-byte blocks, and the distinct ending reveals a
    // cut or misplaced tail.
    source.text = EngineString(std::string(200, 'x').append("end").c_str());
    const TypeTree tree = BuildTypeTree(source);
    for (bool swapped : {false, true})
    {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        ByteArray bytes = WriteValue(source);
        if (swapped)
            ASSERT_TRUE(SwapByteOrderByTypeTree(bytes, tree));
        NumberArrays read;
        EXPECT_FALSE(SafeReadInBlocks(read, bytes, tree, swapped ? TransferOptions::ByteSwapped : 0).failed);
        EXPECT_EQ(read.values, source.values);
        EXPECT_EQ(read.precise, source.precise);
        EXPECT_STREQ(read.text.c_str(), source.text.c_str());
    }
}

TEST_F(SafeBinaryReadTest, ArrayOfNumbersWhoseCountPassesTheEndIsRefused)
{
    NumberArrays source;
    source.values = {1, 2, 3};
    source.precise = {4.0};
    const TypeTree tree = BuildTypeTree(source);
    ByteArray bytes = WriteValue(source);
    // 1000 elements would need 4000 bytes, far more than the few dozen written here.
    const std::int32_t lie = 1000; // the first array's count, at the start of the data
    std::memcpy(bytes.data(), &lie, sizeof(lie));
    NumberArrays read;
    // Starts non-empty so the test can tell that a refused array is left empty rather than with
    // its old contents.
    read.values = {9};
    LogCapture log;
    EXPECT_TRUE(SafeReadInBlocks(read, bytes, tree, 0).failed);
    EXPECT_TRUE(read.values.empty());
}

TEST_F(SafeBinaryReadTest, ArraysAndTextReadOverOlderContentsHoldOnlyTheStoredValues)
{
    NumberArrays source;
    source.values = {5, -6, 7};
    source.precise = {0.5};
    source.text = EngineString("stored text longer than fifteen");
    const TypeTree tree = BuildTypeTree(source);
    for (bool swapped : {false, true})
    {
        SCOPED_TRACE(swapped ? "swapped" : "native");
        ByteArray bytes = WriteValue(source);
        if (swapped)
            ASSERT_TRUE(SwapByteOrderByTypeTree(bytes, tree));
        // One older element makes values and text grow, while 500 make every destination shrink.
        for (std::size_t olderSize : {std::size_t(1), std::size_t(500)})
        {
            NumberArrays read;
            read.values.assign(olderSize, 99);
            read.precise.assign(olderSize, 9.5);
            read.text = EngineString(std::string(olderSize, 'z').c_str());
            EXPECT_FALSE(SafeReadInBlocks(read, bytes, tree, swapped ? TransferOptions::ByteSwapped : 0).failed);
            EXPECT_EQ(read.values, source.values);
            EXPECT_EQ(read.precise, source.precise);
            EXPECT_STREQ(read.text.c_str(), source.text.c_str());
            // The comparison by c_str() stops at the first terminator, so a length left over from
            // the older 500 characters would show only here.
            EXPECT_EQ(read.text.size(), source.text.size());
        }
    }
}
