/*
 * Checks the kit's wire format without opening a socket: messages are written to byte strings,
 * parsed back and compared field by field, then cut, lengthened or altered to see which result
 * comes back. Refusals are told apart, with kMalformed for a wrong length and kUnknownID for an id
 * that is not recognised. Other tests cover password proofs, payload checks, clock conversion,
 * channel numbering and sequence order. The tests share helpers but no state, so they may run in
 * any order.
 */
#include "Runtime/Network/Kit/KitWire.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
// The pointer borrows the string's storage. Passing a temporary works only while the parse call
// sits in the same full expression.
const std::uint8_t* Bytes(const std::string& text)
{
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Repeated calls must give equal requests, because the tests call this again for the expected
// proof and key, and write it twice for bytes and length.
KitWire::ConnectionRequest SampleRequest()
{
    KitWire::ConnectionRequest request;
    request.guid = NetworkGUID(42);
    request.sendTime = 123456789;
    request.passwordProof = KitWire::PasswordProof("secret", KitWire::Challenge{1, 2, 3}, request.guid);
    request.secure = true;
    request.clientKey[31] = 7;
    request.addressDialled.SetFromString("127.0.0.1:9000");
    return request;
}

TEST(KitWire, ControlMessagesRoundTrip)
{
    KitWire::ConnectionRequest request;
    ASSERT_EQ(KitWire::ParseConnectionRequest(Bytes(KitWire::WriteConnectionRequest(SampleRequest())),
                                              KitWire::WriteConnectionRequest(SampleRequest()).size(), request),
              KitWire::ParseResult::kOk);
    EXPECT_EQ(request.guid, NetworkGUID(42));
    EXPECT_EQ(request.sendTime, 123456789u);
    EXPECT_EQ(request.passwordProof, SampleRequest().passwordProof);
    EXPECT_TRUE(request.secure);
    EXPECT_EQ(request.clientKey, SampleRequest().clientKey);
    EXPECT_EQ(request.addressDialled.ToString(), "127.0.0.1:9000");

    // The address is in network byte order: on a little-endian machine 0x0100007F lies in memory
    // as 7F 00 00 01, which is 127.0.0.1.
    KitWire::ConnectionAccepted accepted{NetworkGUID(7), 10, 20, SystemAddress(0x0100007F, 5)};
    const std::string acceptedBytes = KitWire::WriteConnectionAccepted(accepted);
    KitWire::ConnectionAccepted acceptedBack;
    ASSERT_EQ(KitWire::ParseConnectionAccepted(Bytes(acceptedBytes), acceptedBytes.size(), acceptedBack),
              KitWire::ParseResult::kOk);
    EXPECT_EQ(acceptedBack.guid, NetworkGUID(7));
    EXPECT_EQ(acceptedBack.echoedTime, 10u);
    EXPECT_EQ(acceptedBack.serverTime, 20u);
    EXPECT_EQ(acceptedBack.yourAddress, accepted.yourAddress);

    const std::string pongBytes = KitWire::WriteClockPong({5, 6});
    KitWire::ClockPong pong;
    ASSERT_EQ(KitWire::ParseClockPong(Bytes(pongBytes), pongBytes.size(), pong), KitWire::ParseResult::kOk);
    EXPECT_EQ(pong.echoedTime, 5u);
    EXPECT_EQ(pong.remoteTime, 6u);
}

// Every shorter or longer form of a valid message is refused.
TEST(KitWire, WrongLengthsAreMalformed)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::function<KitWire::ParseResult(const std::uint8_t*, std::size_t)> parse;
    };
    const Case cases[] = {
        {"request", KitWire::WriteConnectionRequest(SampleRequest()),
         [](const std::uint8_t* d, std::size_t n) { KitWire::ConnectionRequest r; return KitWire::ParseConnectionRequest(d, n, r); }},
        {"accepted", KitWire::WriteConnectionAccepted({}),
         [](const std::uint8_t* d, std::size_t n) { KitWire::ConnectionAccepted r; return KitWire::ParseConnectionAccepted(d, n, r); }},
        {"ping", KitWire::WriteClockPing({}),
         [](const std::uint8_t* d, std::size_t n) { KitWire::ClockPing r; return KitWire::ParseClockPing(d, n, r); }},
        {"challenge", KitWire::WriteChallenge({}),
         [](const std::uint8_t* d, std::size_t n) { KitWire::ChallengeMessage r; return KitWire::ParseChallenge(d, n, r); }},
        {"secure challenge", KitWire::WriteChallenge({{}, true, {}}),
         [](const std::uint8_t* d, std::size_t n) { KitWire::ChallengeMessage r; return KitWire::ParseChallenge(d, n, r); }},
        {"pong", KitWire::WriteClockPong({}),
         [](const std::uint8_t* d, std::size_t n) { KitWire::ClockPong r; return KitWire::ParseClockPong(d, n, r); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts at zero, so empty input must be refused as well; a 9-byte message would be tried
        // at 0 to 8 bytes.
        for (std::size_t length = 0; length < c.bytes.size(); ++length)
            EXPECT_EQ(c.parse(Bytes(c.bytes), length), KitWire::ParseResult::kMalformed) << length;
        // One surplus byte must fail too, so a parser has to match the length exactly, not merely
        // ask for enough bytes.
        std::string longer = c.bytes + "x";
        EXPECT_EQ(c.parse(Bytes(longer), longer.size()), KitWire::ParseResult::kMalformed);
    }
}

// A proof must come out the same from the same password, challenge and guid, or the accepting side
// could not check it. The first four EXPECT_FALSE checks each alter one of these inputs and leave
// the other two alone.
TEST(KitWire, PasswordProofsBindPasswordChallengeAndIdentity)
{
    const KitWire::Challenge challenge = KitWire::MakeChallenge();
    const KitWire::PasswordProofBytes proof = KitWire::PasswordProof("pw", challenge, NetworkGUID(1));
    EXPECT_TRUE(KitWire::ConstantTimeEquals(proof, KitWire::PasswordProof("pw", challenge, NetworkGUID(1))));
    EXPECT_FALSE(KitWire::ConstantTimeEquals(proof, KitWire::PasswordProof("pW", challenge, NetworkGUID(1))));
    EXPECT_FALSE(KitWire::ConstantTimeEquals(proof, KitWire::PasswordProof("", challenge, NetworkGUID(1))));
    EXPECT_FALSE(KitWire::ConstantTimeEquals(proof, KitWire::PasswordProof("pw", challenge, NetworkGUID(2))));
    // A second MakeChallenge call must give other bytes, so a proof recorded under one challenge
    // does not fit the next.
    EXPECT_FALSE(KitWire::ConstantTimeEquals(proof, KitWire::PasswordProof("pw", KitWire::MakeChallenge(), NetworkGUID(1))));
    // The request carries the proof, never the password.
    KitWire::ConnectionRequest request;
    request.passwordProof = proof;
    EXPECT_EQ(KitWire::WriteConnectionRequest(request).find("pw"), std::string::npos);

    KitWire::ChallengeMessage sent;
    sent.challenge = challenge;
    sent.secure = true;
    sent.serverKey[5] = 9;
    KitWire::ChallengeMessage back;
    const std::string bytes = KitWire::WriteChallenge(sent);
    ASSERT_EQ(KitWire::ParseChallenge(Bytes(bytes), bytes.size(), back), KitWire::ParseResult::kOk);
    EXPECT_EQ(back.challenge, challenge);
    EXPECT_TRUE(back.secure);
    EXPECT_EQ(back.serverKey, sent.serverKey);
    EXPECT_EQ(KitWire::ParseChallenge(Bytes(bytes), bytes.size() - 1, back), KitWire::ParseResult::kMalformed);

    // Binding the exchange keys changes the proof.
    const KitWire::PublicKey client{1}, server{2};
    // The keys are optional pointers. Both sides must agree on whether they take part, since the
    // proofs with and without them differ.
    EXPECT_FALSE(KitWire::ConstantTimeEquals(proof, KitWire::PasswordProof("pw", challenge, NetworkGUID(1), &client, &server)));
}

// An unknown id and a missing id are different results: one byte of 200 gives kUnknownID, while
// the same buffer with length 0 gives kMalformed. The length must therefore be checked first.
TEST(KitWire, ControlIDs)
{
    KitWire::ControlID id{};
    const std::uint8_t unknown[1] = {200};
    EXPECT_EQ(KitWire::PeekControlID(unknown, 1, id), KitWire::ParseResult::kUnknownID);
    EXPECT_EQ(KitWire::PeekControlID(unknown, 0, id), KitWire::ParseResult::kMalformed);
    const std::uint8_t ping[1] = {KitWire::kControlPing};
    EXPECT_EQ(KitWire::PeekControlID(ping, 1, id), KitWire::ParseResult::kOk);
    EXPECT_EQ(id, KitWire::kControlPing);
}

// One parser takes both kinds and reports which it found in isPing. That flag is still true from
// the ping when the pong is parsed, so the parser has to write false itself.
TEST(KitWire, UnconnectedPingAndPong)
{
    bool isPing = false;
    KitWire::UnconnectedPing ping;
    KitWire::UnconnectedPong pong;
    const std::string pingBytes = KitWire::WriteUnconnectedPing({99, 7});
    ASSERT_TRUE(KitWire::HasUnconnectedMarker(Bytes(pingBytes), pingBytes.size()));
    ASSERT_EQ(KitWire::ParseUnconnected(Bytes(pingBytes), pingBytes.size(), isPing, ping, pong), KitWire::ParseResult::kOk);
    EXPECT_TRUE(isPing);
    EXPECT_EQ(ping.sendTime, 99u);
    EXPECT_EQ(ping.nonce, 7u);
    const std::string pongBytes = KitWire::WriteUnconnectedPong({99, 7});
    ASSERT_EQ(KitWire::ParseUnconnected(Bytes(pongBytes), pongBytes.size(), isPing, ping, pong), KitWire::ParseResult::kOk);
    EXPECT_FALSE(isPing);
    EXPECT_EQ(pong.echoedTime, 99u);
    EXPECT_EQ(pong.nonce, 7u);
    EXPECT_LE(pongBytes.size(), pingBytes.size()) << "the answer must not amplify";
    EXPECT_EQ(KitWire::ParseUnconnected(Bytes(pongBytes), pongBytes.size() - 1, isPing, ping, pong),
              KitWire::ParseResult::kMalformed);
    std::string unknown = pingBytes;
    // Byte 6 holds the id: changing it alone turns a valid ping into kUnknownID. The length is
    // still a ping's, so size is not the reason.
    unknown[6] = 99;
    EXPECT_EQ(KitWire::ParseUnconnected(Bytes(unknown), unknown.size(), isPing, ping, pong),
              KitWire::ParseResult::kUnknownID);
}

// A time tag is ID_TIMESTAMP plus eight bytes of time, and the id behind it is judged as well. A
// kit-only id stays refused there, and so does a second tag.
TEST(KitWire, UserPayloadChecks)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
        KitWire::PayloadCheck expected;
    };
    // The truncated case has 3 of the 8 time bytes, while a tag and full time with no id behind
    // them still pass. data() may be null for the empty case, so the length has to be looked at
    // first.
    const Case cases[] = {
        {"empty", {}, KitWire::PayloadCheck::kEmpty},
        {"id only", {130}, KitWire::PayloadCheck::kOk},
        {"time tag without time", {ID_TIMESTAMP, 0, 0, 0}, KitWire::PayloadCheck::kTruncatedTimestamp},
        {"time tag and time only", {ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 1}, KitWire::PayloadCheck::kOk},
        {"kit event id", {ID_NEW_INCOMING_CONNECTION}, KitWire::PayloadCheck::kKitOnlyID},
        {"id the kit does not define", {3}, KitWire::PayloadCheck::kKitOnlyID},
        {"kit event id behind a time tag", {ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 1, ID_PONG},
         KitWire::PayloadCheck::kKitOnlyID},
        {"time tag behind a time tag", {ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 1, ID_TIMESTAMP},
         KitWire::PayloadCheck::kKitOnlyID},
        {"call behind a time tag", {ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 1, ID_RPC}, KitWire::PayloadCheck::kOk},
        {"plugin message", {ID_DATABASE_QUERY_REQUEST}, KitWire::PayloadCheck::kOk},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KitWire::CheckUserPayload(c.bytes.data(), c.bytes.size()), c.expected) << c.name;
    // An id of 130 passes in the table above, so the one byte over the limit is the only reason to
    // refuse this.
    std::vector<std::uint8_t> huge(kKitMaximumMessageBytes + 1, 130);
    EXPECT_EQ(KitWire::CheckUserPayload(huge.data(), huge.size()), KitWire::PayloadCheck::kOversized);
}

TEST(KitWire, TimestampsConvertToTheReceiversClock)
{
    // The time is eight bytes, highest first: 0x27 0x10 is 10000, and taking off 4000 leaves 6000,
    // which is 0x17 0x70. The 130 behind it must not change.
    std::vector<std::uint8_t> message = {ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0x27, 0x10, 130};
    // The sender's clock runs 4000 ms ahead: 10000 there is 6000 here.
    KitWire::ConvertTimestampToLocal(message.data(), message.size(), 4000);
    EXPECT_EQ(message, (std::vector<std::uint8_t>{ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0x17, 0x70, 130}));
    std::vector<std::uint8_t> plain = {130, 1, 2};
    KitWire::ConvertTimestampToLocal(plain.data(), plain.size(), 4000);
    EXPECT_EQ(plain, (std::vector<std::uint8_t>{130, 1, 2}));

    // Inside relay envelopes: behind the id alone, or behind the id and an address.
    const std::vector<std::uint8_t> address = {1, 2, 3, 4, 5, 6};
    struct Case
    {
        std::uint8_t envelope;
        bool withAddress;
    };
    for (const Case& c : {Case{133, false}, Case{134, true}, Case{135, true}})
    {
        std::vector<std::uint8_t> relayed = {c.envelope};
        if (c.withAddress)
            relayed.insert(relayed.end(), address.begin(), address.end());
        // Index of the inner tag: 1 without an address, 7 with the six-byte one. The time fills
        // tag + 1 to tag + 8, so the checks below read its two lowest bytes.
        const std::size_t tag = relayed.size();
        relayed.insert(relayed.end(), {ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0x27, 0x10, 127});
        KitWire::ConvertTimestampToLocal(relayed.data(), relayed.size(), 4000);
        EXPECT_EQ(relayed[tag + 7], 0x17) << int(c.envelope);
        EXPECT_EQ(relayed[tag + 8], 0x70) << int(c.envelope);
        EXPECT_EQ(relayed[tag + 9], 127) << int(c.envelope);
        // Cut short of its time, or untagged: left alone.
        std::vector<std::uint8_t> cut(relayed.begin(), relayed.begin() + std::ptrdiff_t(tag + 8));
        // Keeping tag + 8 bytes leaves seven of the eight time bytes, one too few to convert.
        const std::vector<std::uint8_t> before = cut;
        KitWire::ConvertTimestampToLocal(cut.data(), cut.size(), 4000);
        EXPECT_EQ(cut, before);
    }
    // Byte 7, where the tag would be, is 127. The bytes after it look like the time 10000 but must
    // stay, so the envelope id alone is no reason to convert.
    std::vector<std::uint8_t> untagged = {135, 1, 2, 3, 4, 5, 6, 127, 0, 0, 0, 0, 0, 0, 0x27, 0x10};
    const std::vector<std::uint8_t> untaggedBefore = untagged;
    KitWire::ConvertTimestampToLocal(untagged.data(), untagged.size(), 4000);
    EXPECT_EQ(untagged, untaggedBefore);
}

TEST(KitWire, ChannelsAndSequences)
{
    // Splitting must undo TransportChannel for each pair, which also means that no two pairs may
    // share a transport channel.
    for (std::uint32_t channel = 0; channel < kKitOrderingChannels; ++channel)
    {
        for (KitWire::ChannelKind kind : {KitWire::ChannelKind::kReliableOrdered, KitWire::ChannelKind::kSequenced,
                                          KitWire::ChannelKind::kReliable})
        {
            std::uint32_t channelBack = 99;
            KitWire::ChannelKind kindBack{};
            ASSERT_TRUE(KitWire::SplitTransportChannel(KitWire::TransportChannel(channel, kind), channelBack, kindBack));
            EXPECT_EQ(channelBack, channel);
            EXPECT_EQ(kindBack, kind);
        }
    }
    std::uint32_t channel = 0;
    KitWire::ChannelKind kind{};
    EXPECT_FALSE(KitWire::SplitTransportChannel(0, channel, kind));
    EXPECT_FALSE(KitWire::SplitTransportChannel(KitWire::kTransportChannelCount, channel, kind));
    EXPECT_TRUE(KitWire::IsNewerSequence(2, 1));
    EXPECT_FALSE(KitWire::IsNewerSequence(1, 1));
    EXPECT_FALSE(KitWire::IsNewerSequence(1, 2));
    // The unsigned difference 0 - 0xFFFFFFFF is 1, a small step forward, where a plain comparison
    // would call 0 the older number.
    EXPECT_TRUE(KitWire::IsNewerSequence(0, 0xFFFFFFFFu)); // wraps
}

TEST(KitWire, PasswordsCompareWholly)
{
    EXPECT_TRUE(KitWire::ConstantTimeEquals("", ""));
    EXPECT_TRUE(KitWire::ConstantTimeEquals("abc", "abc"));
    EXPECT_FALSE(KitWire::ConstantTimeEquals("abc", "abd"));
    EXPECT_FALSE(KitWire::ConstantTimeEquals("abc", "ab"));
    EXPECT_FALSE(KitWire::ConstantTimeEquals("", "a"));
    // The explicit length 2 keeps the zero byte in the string. A comparison that stopped at that
    // zero would wrongly find them equal.
    EXPECT_FALSE(KitWire::ConstantTimeEquals(std::string("a\0", 2), "a"));
}
} // namespace

TEST(KitIdentityText, UnassignedValuesKeepTheirScriptVisibleTexts)
{
    EXPECT_EQ(UNASSIGNED_NETWORK_GUID.ToString(), "UNASSIGNED_NETWORK_GUID");
    EXPECT_EQ(NetworkGUID(42).ToString(), "42");
}
