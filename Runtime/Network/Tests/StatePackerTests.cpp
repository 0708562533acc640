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
    BitStream stream;
    std::vector<std::uint8_t> newState;
    StatePacker packer;

    explicit Pass(const std::vector<std::uint8_t>* previous)
        : packer(stream, &newState, previous != nullptr ? previous->data() : nullptr,
                 previous != nullptr ? previous->size() : 0, false)
    {
    }
};

std::vector<std::uint8_t> FloatState(float value)
{
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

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
        EXPECT_EQ(pass.newState, previous);
    }
}

TEST(StatePacker, ASlowDriftIsSentOnceItAddsUpToTheMaximumDelta)
{
    std::vector<std::uint8_t> reference = FloatState(0.0f);
    std::vector<std::uint32_t> bits;
    for (float value : {0.000004f, 0.000008f, 0.000012f})
    {
        Pass pass(&reference);
        pass.packer.Serialize(value, 0.00001f);
        bits.push_back(pass.stream.GetNumberOfBitsUsed());
        reference = pass.newState;
    }
    EXPECT_EQ(bits, (std::vector<std::uint32_t>{1, 1, 33}));
    EXPECT_EQ(reference, FloatState(0.000012f));
}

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
    EXPECT_EQ(pass.newState.size(), 4u + 4u + 12u + 4u + 4u + 2u + 4u + 2u);
}

TEST(StatePacker, AViewIDAfterAZeroBitIsThePreviousOneOrUnassigned)
{
    std::vector<std::uint8_t> previous(12);
    const std::uint32_t stored[3] = {3, 77, NetworkViewID::kScene};
    std::memcpy(previous.data(), stored, 12);
    for (const bool shortPrevious : {false, true})
    {
        const std::vector<std::uint8_t> state(previous.begin(), previous.begin() + (shortPrevious ? 8 : 12));
        BitStream stream;
        stream.Write0();
        std::vector<std::uint8_t> newState;
        StatePacker reader(stream, &newState, state.data(), state.size(), true);
        NetworkViewID value = NetworkViewID::Allocated(5);
        reader.Serialize(value);
        EXPECT_TRUE(reader.IsSuccessful());
        EXPECT_EQ(value, shortPrevious ? NetworkViewID() : NetworkViewID::Scene(77, 3));
        EXPECT_EQ(newState.size(), 12u);
    }
}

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
        EXPECT_EQ(sent.size(), 4u + text.size() + 4u);
        senderReference = sent;
        receiverReference = received;
    }
}

TEST(StatePacker, WithoutDeltaEveryKindRoundTripsAndAShortStreamFails)
{
    BitStream stream;
    StatePacker writer(stream, false);
    bool flag = true;
    std::uint8_t byte = 200;
    std::int16_t shortValue = -12345;
    std::int32_t number = -7;
    float real = 2.5f;
    Vector3f vector(1.0f, -2.0f, 3.0f);
    Quaternionf rotation;
    rotation.x = 0.5f;
    NetworkViewID id = NetworkViewID::Allocated(40000);
    std::string text(5000, 'x');
    std::uint8_t block[3] = {9, 8, 7};
    writer.Serialize(flag);
    writer.Serialize(byte);
    writer.Serialize(shortValue);
    writer.Serialize(number);
    writer.Serialize(real, 0.0f);
    writer.Serialize(vector, 0.0f);
    writer.Serialize(rotation, 0.0f);
    writer.Serialize(id);
    writer.Serialize(text);
    writer.Serialize(block, 3);
    EXPECT_TRUE(writer.HasChanged());

    BitStream copy(stream.GetData(), stream.GetNumberOfBytesUsed(), true);
    StatePacker reader(copy, true);
    bool flagIn = false;
    std::uint8_t byteIn = 0;
    std::int16_t shortIn = 0;
    std::int32_t numberIn = 0;
    float realIn = 0.0f;
    Vector3f vectorIn;
    Quaternionf rotationIn;
    NetworkViewID idIn;
    std::string textIn;
    std::uint8_t blockIn[3] = {};
    reader.Serialize(flagIn);
    reader.Serialize(byteIn);
    reader.Serialize(shortIn);
    reader.Serialize(numberIn);
    reader.Serialize(realIn, 0.0f);
    reader.Serialize(vectorIn, 0.0f);
    reader.Serialize(rotationIn, 0.0f);
    reader.Serialize(idIn);
    reader.Serialize(textIn);
    reader.Serialize(blockIn, 3);
    EXPECT_TRUE(reader.IsSuccessful());
    EXPECT_TRUE(flagIn);
    EXPECT_EQ(byteIn, 200);
    EXPECT_EQ(shortIn, -12345);
    EXPECT_EQ(numberIn, -7);
    EXPECT_EQ(realIn, 2.5f);
    EXPECT_EQ(vectorIn.y, -2.0f);
    EXPECT_EQ(rotationIn.x, 0.5f);
    EXPECT_EQ(rotationIn.w, 1.0f);
    EXPECT_EQ(idIn, id);
    EXPECT_EQ(textIn, std::string(4095, 'x'));
    EXPECT_EQ(std::vector<std::uint8_t>(blockIn, blockIn + 3), (std::vector<std::uint8_t>{9, 8, 7}));

    // Nothing left: every further read fails and leaves its variable alone.
    std::int32_t untouched = 42;
    reader.Serialize(untouched);
    EXPECT_FALSE(reader.IsSuccessful());
    EXPECT_EQ(untouched, 42);
}

TEST(StatePacker, RandomPassesLeaveSenderAndReceiverReferencesByteIdentical)
{
    std::mt19937 random(69);
    std::uniform_int_distribution<int> small(-3, 3);
    std::vector<std::uint8_t> senderReference, receiverReference;
    for (int pass = 0; pass < 300; ++pass)
    {
        // Each value changes now and then, and drifts a little in between.
        bool flag = random() % 2 == 0;
        std::uint8_t byte = std::uint8_t(small(random) + 3);
        std::int16_t shortValue = std::int16_t(small(random));
        std::int32_t number = small(random) * 1000;
        float real = float(small(random)) * 0.01f + float(random() % 100) * 0.00001f;
        Vector3f vector(float(small(random)), 0.5f, float(small(random)) * 0.001f);
        Quaternionf rotation;
        rotation.y = float(small(random)) * 0.1f;
        NetworkViewID id = random() % 3 == 0 ? NetworkViewID::Scene(std::uint32_t(random() % 2000), 1)
                                             : NetworkViewID::Allocated(std::uint32_t(random() % 20));
        std::string text = random() % 4 == 0 ? std::string(std::size_t(random() % 10), 'a') : std::string("same");

        BitStream stream;
        std::vector<std::uint8_t> sent, received;
        StatePacker writer(stream, &sent, senderReference.data(), senderReference.size(), false);
        writer.Serialize(flag);
        writer.Serialize(byte);
        writer.Serialize(shortValue);
        writer.Serialize(number);
        writer.Serialize(real, 0.001f);
        writer.Serialize(vector, 0.01f);
        writer.Serialize(rotation, 0.05f);
        writer.Serialize(id);
        writer.Serialize(text);

        BitStream link(stream.GetData(), stream.GetNumberOfBytesUsed(), true);
        StatePacker reader(link, &received, receiverReference.data(), receiverReference.size(), true);
        bool flagIn = false;
        std::uint8_t byteIn = 0;
        std::int16_t shortIn = 0;
        std::int32_t numberIn = 0;
        float realIn = 0.0f;
        Vector3f vectorIn;
        Quaternionf rotationIn;
        NetworkViewID idIn;
        std::string textIn;
        reader.Serialize(flagIn);
        reader.Serialize(byteIn);
        reader.Serialize(shortIn);
        reader.Serialize(numberIn);
        reader.Serialize(realIn, 0.001f);
        reader.Serialize(vectorIn, 0.01f);
        reader.Serialize(rotationIn, 0.05f);
        reader.Serialize(idIn);
        reader.Serialize(textIn);
        ASSERT_TRUE(reader.IsSuccessful()) << pass;
        ASSERT_EQ(received, sent) << pass;
        EXPECT_EQ(flagIn, flag);
        EXPECT_EQ(numberIn, number);
        EXPECT_EQ(idIn, id);
        EXPECT_EQ(textIn, text);
        EXPECT_NEAR(realIn, real, 0.001f);
        senderReference = sent;
        receiverReference = received;
    }
}
} // namespace
