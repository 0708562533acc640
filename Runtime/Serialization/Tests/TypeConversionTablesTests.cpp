#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Serialization/TypeConversionTables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace
{
class TypeConversionTablesTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        ClearTypeConversionRegistries();
        RegisterDefaultTypeConversions();
    }
};

template <typename T>
struct OneValue
{
    T value{};
    static const char* GetTypeString() { return "OneValue"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(value, "m_Value");
    }
};

// Writes the value as Stored and reads it back, in both byte orders, into a field of type
// Requested that starts as `before`.
template <typename Stored, typename Requested>
void ExpectRead(Stored stored, Requested expected, Requested before = Requested{})
{
    OneValue<Stored> source;
    source.value = stored;
    const TypeTree tree = BuildTypeTree(source);
    ASSERT_EQ(tree.m_Children.size(), 1u);
    const std::string storedType(tree.m_Children.front().m_Type.c_str());
    for (bool swapped : {false, true})
    {
        SCOPED_TRACE(storedType + (swapped ? " swapped" : " native"));
        ByteArray bytes = WriteValue(source);
        if (swapped)
            ASSERT_TRUE(SwapByteOrderByTypeTree(bytes, tree));
        OneValue<Requested> read;
        read.value = before;
        const ReadResult result =
            SafeReadValue(read, bytes, tree, swapped ? TransferOptions::ByteSwapped : TransferOptions::None);
        EXPECT_FALSE(result.failed);
        EXPECT_EQ(read.value, expected);
    }
}

TEST_F(TypeConversionTablesTest, StoredNumbersAreConvertedIntoTheRequestedType)
{
    // Narrower: the low bytes are kept.
    ExpectRead<std::uint64_t, std::int32_t>(0x100000002ull, 2);
    ExpectRead<std::int32_t, std::uint16_t>(-1, 0xFFFF);
    ExpectRead<std::uint32_t, std::int8_t>(0x1FFu, -1);
    // Wider: signed sources are sign-extended, unsigned ones zero-extended.
    ExpectRead<std::int8_t, std::uint64_t>(-2, 0xFFFFFFFFFFFFFFFEull);
    ExpectRead<std::int16_t, std::int32_t>(-300, -300);
    ExpectRead<std::uint8_t, std::int64_t>(0xFE, 254);
    ExpectRead<std::uint32_t, std::int64_t>(0x80000000u, 2147483648ll);
    ExpectRead<std::uint16_t, std::uint32_t>(0xFFFF, 65535u);
    // To bool: any non-zero value, even one whose low byte is zero, is true; bool reads as 0 or 1.
    ExpectRead<std::int32_t, bool>(256, true);
    ExpectRead<std::uint64_t, bool>(0, false, true);
    ExpectRead<bool, std::int8_t>(true, 1);
    // Floating values.
    ExpectRead<double, float>(0.1, 0.1f);
    ExpectRead<float, double>(1.5f, 1.5);
    ExpectRead<std::int32_t, float>(-3, -3.0f);
}

TEST_F(TypeConversionTablesTest, PairsWithoutAConverterLeaveTheValueAlone)
{
    // Only stored "int" has a floating converter, and nothing turns floating values into integers.
    ExpectRead<float, std::int32_t>(3.5f, 99, 99);
    ExpectRead<double, std::uint64_t>(2.0, 7, 7);
    ExpectRead<std::uint16_t, float>(4, -1.0f, -1.0f);
    // Without its converter a pair that would convert is left alone as well.
    TypeConversionTables::Get().Clear();
    ExpectRead<std::uint16_t, std::int32_t>(5, -7, -7);
}

struct InnerFirst
{
    std::int32_t on = 0;
    static const char* GetTypeString() { return "Inner"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(on, "m_On");
    }
};

struct InnerSecond
{
    std::int32_t on = 0;
    static const char* GetTypeString() { return "Inner"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(on, "m_Switch");
    }
};

struct InnerNow
{
    std::int32_t enabled = -1;
    static const char* GetTypeString() { return "Inner"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(enabled, "m_Enabled");
    }
};

// The holder stores a field under the inner record's former name too: the former names belong to
// the type the enclosing field is requested with, so the holder's own field is not found by it.
template <typename Inner>
struct Holder
{
    Inner inner;
    std::int32_t own = -1;
    static const char* GetTypeString() { return "Holder"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(inner, "m_Inner");
        transfer.Transfer(own, Inner::kOwnName);
    }
};

struct StoredFirst : InnerFirst
{
    static constexpr const char* kOwnName = "m_On";
};
struct StoredSecond : InnerSecond
{
    static constexpr const char* kOwnName = "m_On";
};
struct ReadNow : InnerNow
{
    static constexpr const char* kOwnName = "m_Enabled";
};

template <typename Stored>
Holder<ReadNow> ReadHolder(std::int32_t value)
{
    Holder<Stored> stored;
    stored.inner.on = value;
    stored.own = value + 1;
    const ByteArray bytes = WriteValue(stored);
    Holder<ReadNow> read;
    SafeReadValue(read, bytes, BuildTypeTree(stored));
    return read;
}

TEST_F(TypeConversionTablesTest, FieldsAreFoundUnderEachOfTheirFormerNamesWithinTheirOwnType)
{
    RegisterRenamedField("Inner", "m_On", "m_Enabled");
    RegisterRenamedField("Inner", "m_Switch", "m_Enabled");
    EXPECT_TRUE(RenamedFieldRegistry::Get().IsFormerName("Inner", "m_Enabled", "m_Switch"));
    EXPECT_FALSE(RenamedFieldRegistry::Get().IsFormerName("Holder", "m_Enabled", "m_On"));

    const Holder<ReadNow> first = ReadHolder<StoredFirst>(5);
    EXPECT_EQ(first.inner.enabled, 5);
    EXPECT_EQ(first.own, -1) << "the holder's field has no former name";
    const Holder<ReadNow> second = ReadHolder<StoredSecond>(8);
    EXPECT_EQ(second.inner.enabled, 8);
    EXPECT_EQ(second.own, -1);

    // Cleared with the conversion tables, the former names find nothing.
    ClearTypeConversionRegistries();
    EXPECT_EQ(ReadHolder<StoredFirst>(5).inner.enabled, -1);
}
} // namespace
