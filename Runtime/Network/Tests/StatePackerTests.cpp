/*
 * Checks StatePacker by running values through it and comparing the bits written, the new state
 * bytes and the values read back. With delta compression a pass compares against the previous
 * state, and the state it produces becomes the reference of the next pass; sender and receiver
 * must derive the same bytes or later passes go wrong. Pass sets up a single writer for tests that
 * count bits, while MixedValues sends a whole set of values through one routine in either
 * direction. Further tests cover passes without delta, short streams and long texts.
 */
#include "Runtime/Network/StatePacker.h"

#include "Runtime/Network/Kit/BitStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
// One pass with delta compression against a previous state; answers the bits it wrote.
struct Pass
{
    // The packer is constructed with references to the stream and the new state, so both are
    // declared ahead of it: members are initialised in declaration order.
    BitStream stream;
    std::vector<std::uint8_t> newState;
    StatePacker packer;

    // A null previous stands for an initial state and gives the packer a null pointer with size 0.
    // Otherwise the packer receives a pointer into the caller's vector, which has to stay
    // unchanged while values are serialized.
    explicit Pass(const std::vector<std::uint8_t>* previous)
        : packer(stream, &newState, previous != nullptr ? previous->data() : nullptr,
                 previous != nullptr ? previous->size() : 0, false)
    {
    }
};

// Every kind of value of one pass, described once for both directions as packing routines do.
struct MixedValues
{
    bool flag = false;
    std::uint8_t byte = 0;
    std::int16_t shortValue = 0;
    std::int32_t number = 0;
    float real = 0.0f;
    Vector3f vector;
    Quaternionf rotation;
    NetworkViewID id;
    std::string text;

    // Writer and reader must visit the values in the same order, so both use this method. The
    // tolerance grows with the kind of value: a maxDelta of 0.001 allows 0.01 for the vector and
    // 0.05 for the rotation.
    void Serialize(StatePacker& packer, float maxDelta)
    {
        packer.Serialize(flag);
        packer.Serialize(byte);
        packer.Serialize(shortValue);
        packer.Serialize(number);
        packer.Serialize(real, maxDelta);
        packer.Serialize(vector, maxDelta * 10.0f);
        packer.Serialize(rotation, maxDelta * 50.0f);
        packer.Serialize(id);
        packer.Serialize(text);
    }
};

// Gives the four raw bytes a state holds for a single float, for use as a reference or an expected
// result.
std::vector<std::uint8_t> FloatState(float value)
{
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// The comparison is strict. With a maximum delta of 0 even an identical value counts as changed,
// because 0 is not less than 0, and costs 33 bits: one change bit and 32 for the float. With
// 0.00001 the single change bit is enough.
TEST(StatePacker, AFloatIsEqualOnlyWhenItDiffersByLessThanTheMaximumDelta)
{
    const std::vector<std::uint8_t> previous = FloatState(1.0f);
    struct Case
    {
        float maxDelta;
        std::uint32_t bits;
        bool changed;
    };
    for (const Case c : {Case{0.0f, 33, true}, Case{0.00001f, 1, false}})
    {
        Pass pass(&previous);
        float value = 1.0f;
        pass.packer.Serialize(value, c.maxDelta);
        EXPECT_EQ(pass.stream.GetNumberOfBitsUsed(), c.bits) << c.maxDelta;
        EXPECT_EQ(pass.packer.HasChanged(), c.changed);
        // The value equals the previous one, so the new state has the same bytes whether or not
        // the float was sent.
        EXPECT_EQ(pass.newState, previous);
    }
}

// The state must keep the last value sent, not the last value seen. Against a reference of 0,
// 0.000004 and 0.000008 stay below 0.00001 and cost one bit each, then 0.000012 exceeds it and is
// sent in full. Had the skipped values been stored, each step would be about 0.000004 and the
// drift would never go out.
TEST(StatePacker, ASlowDriftIsSentOnceItAddsUpToTheMaximumDelta)
{
    std::vector<std::uint8_t> reference = FloatState(0.0f);
    std::vector<std::uint32_t> bits;
    for (float value : {0.000004f, 0.000008f, 0.000012f})
    {
        Pass pass(&reference);
        pass.packer.Serialize(value, 0.00001f);
        bits.push_back(pass.stream.GetNumberOfBitsUsed());
        // Carries the state into the next pass, as a sender does between updates.
        reference = pass.newState;
    }
    EXPECT_EQ(bits, (std::vector<std::uint32_t>{1, 1, 33}));
    EXPECT_EQ(reference, FloatState(0.000012f));
}

// The bit count is the same for an equal and a flipped bool, so it cannot show whether anything
// happened; HasChanged is what tells the two passes apart.
TEST(StatePacker, ABoolCostsOneBitAndOnlyAChangeMakesThePassWorthSending)
{
    const std::vector<std::uint8_t> wasTrue = {1};
    Pass same(&wasTrue);
    bool value = true;
    same.packer.Serialize(value);
    EXPECT_EQ(same.stream.GetNumberOfBitsUsed(), 1u);
    EXPECT_FALSE(same.packer.HasChanged());
    EXPECT_EQ(same.newState, wasTrue);

    Pass flipped(&wasTrue);
    value = false;
    flipped.packer.Serialize(value);
    EXPECT_EQ(flipped.stream.GetNumberOfBitsUsed(), 1u);
    EXPECT_TRUE(flipped.packer.HasChanged());
    EXPECT_EQ(flipped.newState, std::vector<std::uint8_t>{0});
}

// Without a previous state values are compared with zero, so the first four cost one bit each and
// leave the pass unchanged. Seven, -2 and "hi" then make it changed.
TEST(StatePacker, AnInitialStateSendsZerosAsSingleBitsAndTheRestInFull)
{
    Pass pass(nullptr);
    std::int32_t zero = 0, seven = 7;
    float zeroFloat = 0.0f;
    std::int16_t shortValue = -2;
    NetworkViewID unassigned;
    std::string empty, text = "hi";
    pass.packer.Serialize(zero);
    pass.packer.Serialize(zeroFloat, 0.0001f);
    pass.packer.Serialize(unassigned);
    pass.packer.Serialize(empty);
    EXPECT_EQ(pass.stream.GetNumberOfBitsUsed(), 4u);
    EXPECT_FALSE(pass.packer.HasChanged());
    pass.packer.Serialize(seven);
    pass.packer.Serialize(shortValue);
    pass.packer.Serialize(text);
    EXPECT_TRUE(pass.packer.HasChanged());
    // Values skipped in the stream still take their full place in the state, which keeps later
    // offsets fixed. A text takes four bytes besides its characters, so the empty one adds 4 and
    // "hi" adds 6, for a total of 36.
    EXPECT_EQ(pass.newState.size(), 4u + 4u + 12u + 4u + 4u + 2u + 4u + 2u);
}

TEST(StatePacker, AViewIDAfterAZeroBitIsThePreviousOneOrUnassigned)
{
    std::vector<std::uint8_t> previous(12);
    // The layout is three 32-bit words; the expected Scene(77, 3) shows that the second word is
    // the first argument and the first word the second.
    const std::uint32_t stored[3] = {3, 77, NetworkViewID::kScene};
    std::memcpy(previous.data(), stored, 12);
    for (const bool shortPrevious : {false, true})
    {
        // Eight bytes are too few for a 12-byte view ID, which makes the reader fall back to the
        // unassigned one instead of reading past the end.
        const std::vector<std::uint8_t> state(previous.begin(), previous.begin() + (shortPrevious ? 8 : 12));
        BitStream stream;
        // A lone zero bit is what a sender writes for an unchanged value.
        stream.Write0();
        std::vector<std::uint8_t> newState;
        StatePacker reader(stream, &newState, state.data(), state.size(), true);
        // Starts as some other ID, so a reader that left the variable alone would fail the
        // comparison below.
        NetworkViewID value = NetworkViewID::Allocated(5);
        reader.Serialize(value);
        EXPECT_TRUE(reader.IsSuccessful());
        EXPECT_EQ(value, shortPrevious ? NetworkViewID() : NetworkViewID::Scene(77, 3));
        // A full ID is stored even after the short reference, so the next pass has a complete one
        // to compare with.
        EXPECT_EQ(newState.size(), 12u);
    }
}

// The number lies behind the text in the state, so a changed text that was appended twice, or not
// at all, would shift it. The second pass changes the text alone and the third the number alone,
// which then has to be compared at the right offset.
TEST(StatePacker, AChangedStringIsAppendedOnceSoLaterValuesStayInStep)
{
    std::vector<std::uint8_t> senderReference, receiverReference;
    const std::vector<std::pair<std::string, std::int32_t>> passes = {{"alpha", 1}, {"beta!", 1}, {"beta!", 2}};
    for (const auto& [text, number] : passes)
    {
        BitStream stream;
        std::vector<std::uint8_t> sent, received;
        StatePacker writer(stream, &sent, senderReference.data(), senderReference.size(), false);
        std::string outgoing = text;
        std::int32_t outgoingNumber = number;
        writer.Serialize(outgoing);
        writer.Serialize(outgoingNumber);
        StatePacker reader(stream, &received, receiverReference.data(), receiverReference.size(), true);
        std::string incoming;
        std::int32_t incomingNumber = 0;
        reader.Serialize(incoming);
        reader.Serialize(incomingNumber);
        EXPECT_TRUE(reader.IsSuccessful());
        EXPECT_EQ(incoming, text);
        EXPECT_EQ(incomingNumber, number);
        EXPECT_EQ(received, sent);
        // Four bytes beside the text, the text itself and four for the number: 13 for each of
        // these five-letter words.
        EXPECT_EQ(sent.size(), 4u + text.size() + 4u);
        // Each side keeps the state it built itself, so an error on one side would show in the
        // next pass.
        senderReference = sent;
        receiverReference = received;
    }
}

TEST(StatePacker, WithoutDeltaEveryKindRoundTripsAndAShortStreamFails)
{
    MixedValues sent;
    sent.flag = true;
    sent.byte = 200;
    sent.shortValue = -12345;
    sent.number = -7;
    sent.real = 2.5f;
    sent.vector = Vector3f(1.0f, -2.0f, 3.0f);
    sent.rotation.x = 0.5f;
    sent.id = NetworkViewID::Allocated(40000);
    // Longer than a pass carries; 4095 characters are expected to arrive, and the values after the
    // text must still be read correctly.
    sent.text = std::string(5000, 'x');
    std::uint8_t block[3] = {9, 8, 7};
    BitStream stream;
    StatePacker writer(stream, false);
    sent.Serialize(writer, 0.0f);
    writer.Serialize(block, 3);
    // Nothing is compared without delta, and the pass counts as changed.
    EXPECT_TRUE(writer.HasChanged());

    BitStream copy(stream.GetData(), stream.GetNumberOfBytesUsed(), true);
    StatePacker reader(copy, true);
    MixedValues received;
    std::uint8_t blockIn[3] = {};
    received.Serialize(reader, 0.0f);
    reader.Serialize(blockIn, 3);
    EXPECT_TRUE(reader.IsSuccessful());
    EXPECT_TRUE(received.flag);
    EXPECT_EQ(received.byte, 200);
    EXPECT_EQ(received.shortValue, -12345);
    EXPECT_EQ(received.number, -7);
    EXPECT_EQ(received.real, 2.5f);
    EXPECT_EQ(received.vector.y, -2.0f);
    EXPECT_EQ(received.rotation.x, 0.5f);
    // The sender never set w, so this is the quaternion's default travelling with the rest.
    EXPECT_EQ(received.rotation.w, 1.0f);
    EXPECT_EQ(received.id, sent.id);
    EXPECT_EQ(received.text, std::string(4095, 'x'));
    EXPECT_EQ(std::vector<std::uint8_t>(blockIn, blockIn + 3), (std::vector<std::uint8_t>{9, 8, 7}));

    // Nothing left: every further read fails and leaves its variable alone.
    std::int32_t untouched = 42;
    // The copy was made from whole bytes, so at most seven padding bits can be left, too few for
    // this number.
    reader.Serialize(untouched);
    EXPECT_FALSE(reader.IsSuccessful());
    EXPECT_EQ(untouched, 42);
}

// A text longer than a pass carries is cut before a character, never inside one, so the receiver
// gets the whole characters that fit (a cut character would not decode there).
TEST(StatePacker, ALongTextIsCutBeforeACharacterNotInsideIt)
{
    const auto repeat = [](const std::string& character, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += character;
        return text;
    };
    struct Case
    {
        const char* name;
        std::string character;
        // How many whole characters fit in 4095 bytes, rounded down: 4095 / 2 gives 2047, 4095 / 3
        // gives exactly 1365 and 4095 / 4 gives 1023, which fills 4092 bytes.
        std::size_t fitting;
    } cases[] = {
        {"one byte", "x", 4095},
        {"two bytes", "\xC3\xA9", 2047},
        {"three bytes", "\xE2\x82\xAC", 1365},
        {"four bytes", "\xF0\x9F\x98\x80", 1023},
    };
    for (const Case& c : cases)
        for (bool delta : {false, true})
        {
            // 5000 characters exceed the limit in each case, even at one byte per character.
            std::string sent = repeat(c.character, 5000);
            std::vector<std::uint8_t> sentState, receivedState;
            BitStream stream;
            StatePacker writer = delta ? StatePacker(stream, &sentState, nullptr, 0, false) : StatePacker(stream, false);
            writer.Serialize(sent);
            BitStream copy(stream.GetData(), stream.GetNumberOfBytesUsed(), true);
            // The reader must be built in the same mode as the writer, since the delta form is
            // laid out differently.
            StatePacker reader = delta ? StatePacker(copy, &receivedState, nullptr, 0, true) : StatePacker(copy, true);
            std::string received;
            reader.Serialize(received);
            EXPECT_TRUE(reader.IsSuccessful()) << c.name;
            EXPECT_EQ(received, repeat(c.character, c.fitting)) << c.name << (delta ? " with delta" : "");
        }
}

// Runs 300 linked passes in which each side's new state becomes its next reference, so a single
// differing byte would spread. The fixed seed gives the same generator sequence on each run.
TEST(StatePacker, RandomPassesLeaveSenderAndReceiverReferencesByteIdentical)
{
    std::mt19937 random(69);
    std::uniform_int_distribution<int> small(-3, 3);
    std::vector<std::uint8_t> senderReference, receiverReference;
    for (int pass = 0; pass < 300; ++pass)
    {
        // Each value changes now and then, and drifts a little in between.
        MixedValues sent;
        sent.flag = random() % 2 == 0;
        sent.byte = std::uint8_t(small(random) + 3);
        sent.shortValue = std::int16_t(small(random));
        sent.number = small(random) * 1000;
        // The first term jumps in steps of 0.01, well above the tolerance of 0.001, while the
        // second adds at most 0.00099, below it. Both sent and skipped floats therefore occur.
        sent.real = float(small(random)) * 0.01f + float(random() % 100) * 0.00001f;
        // The x part moves by whole units, but z stays within 0.003 of zero, under the vector's
        // tolerance of 0.01.
        sent.vector = Vector3f(float(small(random)), 0.5f, float(small(random)) * 0.001f);
        sent.rotation.y = float(small(random)) * 0.1f;
        sent.id = random() % 3 == 0 ? NetworkViewID::Scene(std::uint32_t(random() % 2000), 1)
                                    : NetworkViewID::Allocated(std::uint32_t(random() % 20));
        // About a quarter of the passes use a text of 0 to 9 letters, so the state also changes
        // size between passes.
        sent.text = random() % 4 == 0 ? std::string(std::size_t(random() % 10), 'a') : std::string("same");

        BitStream stream;
        std::vector<std::uint8_t> sentState, receivedState;
        StatePacker writer(stream, &sentState, senderReference.data(), senderReference.size(), false);
        MixedValues outgoing = sent;
        outgoing.Serialize(writer, 0.001f);
        BitStream link(stream.GetData(), stream.GetNumberOfBytesUsed(), true);
        StatePacker reader(link, &receivedState, receiverReference.data(), receiverReference.size(), true);
        MixedValues received;
        received.Serialize(reader, 0.001f);
        // These two checks end the test at once, because after a mismatch the later passes would
        // only repeat the failure.
        ASSERT_TRUE(reader.IsSuccessful()) << pass;
        ASSERT_EQ(receivedState, sentState) << pass;
        EXPECT_EQ(received.flag, sent.flag);
        EXPECT_EQ(received.number, sent.number);
        EXPECT_EQ(received.id, sent.id);
        EXPECT_EQ(received.text, sent.text);
        // A skipped drift leaves the receiver with its reference value, so the float may be off by
        // up to the tolerance; the values checked above must match exactly.
        EXPECT_NEAR(received.real, sent.real, 0.001f);
        senderReference = sentState;
        receiverReference = receivedState;
    }
}
} // namespace
