/*
 * Encodes and decodes the kit's control messages and unconnected datagrams, and holds the small
 * rules applied to user messages: channel numbering, sequence numbers, payload ids and time
 * stamps. In the handshake a ChallengeMessage feeds PasswordProof, whose result travels in a
 * ConnectionRequest and is answered by a ConnectionAccepted. Each writer and its parser must agree
 * on field order and on the size constants below, so a layout change touches all three. The
 * functions keep no state between calls; a parser's outputs are meaningful only after kOk.
 */
#include "Runtime/Network/Kit/KitWire.h"

#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/KitCrypto.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"

#include <nettle/hmac.h>

#include <cstring>

namespace KitWire
{
namespace
{
const std::uint8_t kUnconnectedMarker[6] = {0xFF, 0xFF, 'M', 'K', 'i', 't'};
// In order: id, version, GUID, send time, proof, dialled address and secure flag, 58 bytes
// together. The flag comes last of the fixed part, so it can be read at index 57 before anything
// else is decoded. A secure request adds the 32-byte client key behind it, which makes 90.
constexpr std::size_t kRequestBytes = 1 + 2 + 8 + 8 + 32 + 6 + 1;
// Id, challenge and secure flag make 18 bytes, so the flag sits at index 17. With the server key
// the message is 50 bytes.
constexpr std::size_t kChallengeBytes = 1 + 16 + 1;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kAcceptedBytes = 1 + 8 + 8 + 8 + 6;
constexpr std::size_t kPingBytes = 1 + 8;
constexpr std::size_t kPongBytes = 1 + 8 + 8;
constexpr std::size_t kUnconnectedPingBytes = 6 + 1 + 8 + 4;
constexpr std::size_t kUnconnectedPongBytes = 6 + 1 + 8 + 4;
// Both are 19 bytes today. A field added to the pong alone stops the build here instead of quietly
// making answers larger than questions.
static_assert(kUnconnectedPongBytes <= kUnconnectedPingBytes);

std::string StreamBytes(const BitStream& stream)
{
    // The length is passed explicitly because these messages may contain zero bytes, which would
    // otherwise end the string early.
    return std::string(reinterpret_cast<const char*>(stream.GetData()), stream.GetNumberOfBytesUsed());
}
} // namespace

// Both sides compute this separately and compare the results, so they must hash the same fields in
// the same order. The hashed fields have fixed sizes, which lets them be joined without
// separators. The keys count only when both pointers are set; with just one, the result is the
// same as with none.
PasswordProofBytes PasswordProof(const std::string& password, const Challenge& challenge, const NetworkGUID& guid,
                                 const PublicKey* clientKey, const PublicKey* serverKey)
{
    // This text is part of the hashed input: changing a single character makes proofs disagree
    // with peers that still use the old one.
    static const char kContext[] = "network kit password proof v1";
    std::uint8_t guidBytes[8];
    // Most significant byte first, so machines of either byte order hash the same input. A GUID of
    // 0x0102030405060708 starts with 0x01, taken by the shift of 56.
    for (int i = 0; i < 8; ++i)
        guidBytes[i] = std::uint8_t(guid.g >> (56 - 8 * i));
    hmac_sha256_ctx context;
    hmac_sha256_set_key(&context, password.size(), reinterpret_cast<const std::uint8_t*>(password.data()));
    // The size less one leaves out the terminating zero, so 29 bytes of text are hashed.
    hmac_sha256_update(&context, sizeof(kContext) - 1, reinterpret_cast<const std::uint8_t*>(kContext));
    hmac_sha256_update(&context, challenge.size(), challenge.data());
    hmac_sha256_update(&context, sizeof(guidBytes), guidBytes);
    // Hashing the keys ties the proof to this exchange: if either side saw a different key, the
    // two proofs differ. The client key goes first on both sides.
    if (clientKey != nullptr && serverKey != nullptr)
    {
        hmac_sha256_update(&context, clientKey->size(), clientKey->data());
        hmac_sha256_update(&context, serverKey->size(), serverKey->data());
    }
    PasswordProofBytes proof{};
    hmac_sha256_digest(&context, proof.size(), proof.data());
    return proof;
}

Challenge MakeChallenge()
{
    Challenge challenge{};
    KitCrypto::FillRandom(challenge.data(), challenge.size());
    return challenge;
}

std::uint32_t MakePingNonce()
{
    std::uint8_t bytes[4];
    KitCrypto::FillRandom(bytes, sizeof(bytes));
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 | bytes[3];
}

std::string WriteChallenge(const ChallengeMessage& challenge)
{
    std::string bytes(1, char(kControlChallenge));
    bytes.append(reinterpret_cast<const char*>(challenge.challenge.data()), challenge.challenge.size());
    // ParseChallenge accepts just 0 and 1 here and derives the expected length from it, so the
    // flag and the presence of the key must agree.
    bytes.push_back(challenge.secure ? 1 : 0);
    if (challenge.secure)
        bytes.append(reinterpret_cast<const char*>(challenge.serverKey.data()), challenge.serverKey.size());
    return bytes;
}

ParseResult ParseChallenge(const std::uint8_t* data, std::size_t length, ChallengeMessage& challenge)
{
    // The minimum length is tested first, which is what makes reading index 0 and index 17 valid;
    // an empty message stops there.
    if (length < kChallengeBytes || data[0] != kControlChallenge || data[17] > 1)
        return ParseResult::kMalformed;
    challenge.secure = data[17] == 1;
    // The length must match exactly, not just suffice: 18 bytes without a key, 50 with one. A
    // plain challenge with trailing bytes is therefore malformed.
    if (length != kChallengeBytes + (challenge.secure ? kKeyBytes : 0))
        return ParseResult::kMalformed;
    std::memcpy(challenge.challenge.data(), data + 1, challenge.challenge.size());
    if (challenge.secure)
        std::memcpy(challenge.serverKey.data(), data + kChallengeBytes, kKeyBytes);
    return ParseResult::kOk;
}

std::string WriteConnectionRequest(const ConnectionRequest& request)
{
    BitStream stream;
    // From here on the order must match the reads in ParseConnectionRequest and the sum in
    // kRequestBytes.
    stream.Write(std::uint8_t(kControlConnectionRequest));
    stream.Write(request.protocolVersion);
    stream.Write(request.guid);
    stream.Write(request.sendTime);
    stream.WriteBytes(request.passwordProof.data(), request.passwordProof.size());
    stream.Write(request.addressDialled);
    stream.Write(std::uint8_t(request.secure ? 1 : 0));
    if (request.secure)
        stream.WriteBytes(request.clientKey.data(), request.clientKey.size());
    return StreamBytes(stream);
}

std::string WriteConnectionAccepted(const ConnectionAccepted& accepted)
{
    BitStream stream;
    stream.Write(std::uint8_t(kControlConnectionAccepted));
    stream.Write(accepted.guid);
    stream.Write(accepted.echoedTime);
    stream.Write(accepted.serverTime);
    stream.Write(accepted.yourAddress);
    return StreamBytes(stream);
}

std::string WriteClockPing(const ClockPing& ping)
{
    BitStream stream;
    stream.Write(std::uint8_t(kControlPing));
    stream.Write(ping.sendTime);
    return StreamBytes(stream);
}

std::string WriteClockPong(const ClockPong& pong)
{
    BitStream stream;
    stream.Write(std::uint8_t(kControlPong));
    stream.Write(pong.echoedTime);
    stream.Write(pong.remoteTime);
    return StreamBytes(stream);
}

ParseResult PeekControlID(const std::uint8_t* data, std::size_t length, ControlID& id)
{
    if (length == 0)
        return ParseResult::kMalformed;
    // The range test relies on the control ids being contiguous, 1 to 5 at present. A new id above
    // kControlChallenge needs this upper bound moved, or it is reported as unknown.
    if (data[0] < kControlConnectionRequest || data[0] > kControlChallenge)
        return ParseResult::kUnknownID;
    id = ControlID(data[0]);
    return ParseResult::kOk;
}

ParseResult ParseConnectionRequest(const std::uint8_t* data, std::size_t length, ConnectionRequest& request)
{
    // The flag's position is fixed, so it can be checked here; a value other than 0 or 1 is
    // refused rather than taken as true.
    if (length < kRequestBytes || data[0] != kControlConnectionRequest || data[kRequestBytes - 1] > 1)
        return ParseResult::kMalformed;
    request.secure = data[kRequestBytes - 1] == 1;
    if (length != kRequestBytes + (request.secure ? kKeyBytes : 0))
        return ParseResult::kMalformed;
    // The reads below go unchecked because the exact length has just been established: 58 or 90
    // bytes cover all the fields.
    BitStream stream(data, length, false);
    stream.IgnoreBits(8);
    stream.Read(request.protocolVersion);
    stream.Read(request.guid);
    stream.Read(request.sendTime);
    stream.ReadBytes(request.passwordProof.data(), request.passwordProof.size());
    stream.Read(request.addressDialled);
    // Steps over the secure flag, already taken from the raw bytes, so that the key is read from
    // the right place.
    stream.IgnoreBits(8);
    if (request.secure)
        stream.ReadBytes(request.clientKey.data(), request.clientKey.size());
    return ParseResult::kOk;
}

ParseResult ParseConnectionAccepted(const std::uint8_t* data, std::size_t length, ConnectionAccepted& accepted)
{
    // With no optional part, one comparison settles the length: 1 + 8 + 8 + 8 + 6 = 31 bytes.
    if (length != kAcceptedBytes || data[0] != kControlConnectionAccepted)
        return ParseResult::kMalformed;
    BitStream stream(data, length, false);
    stream.IgnoreBits(8);
    stream.Read(accepted.guid);
    stream.Read(accepted.echoedTime);
    stream.Read(accepted.serverTime);
    stream.Read(accepted.yourAddress);
    return ParseResult::kOk;
}

ParseResult ParseClockPing(const std::uint8_t* data, std::size_t length, ClockPing& ping)
{
    if (length != kPingBytes || data[0] != kControlPing)
        return ParseResult::kMalformed;
    BitStream stream(data, length, false);
    stream.IgnoreBits(8);
    stream.Read(ping.sendTime);
    return ParseResult::kOk;
}

ParseResult ParseClockPong(const std::uint8_t* data, std::size_t length, ClockPong& pong)
{
    if (length != kPongBytes || data[0] != kControlPong)
        return ParseResult::kMalformed;
    BitStream stream(data, length, false);
    stream.IgnoreBits(8);
    stream.Read(pong.echoedTime);
    stream.Read(pong.remoteTime);
    return ParseResult::kOk;
}

bool HasUnconnectedMarker(const std::uint8_t* data, std::size_t length)
{
    // The length test comes first so that memcmp does not read past a datagram shorter than the
    // marker.
    return length >= sizeof(kUnconnectedMarker) && std::memcmp(data, kUnconnectedMarker, sizeof(kUnconnectedMarker)) == 0;
}

std::string WriteUnconnectedPing(const UnconnectedPing& ping)
{
    BitStream stream;
    stream.WriteBytes(kUnconnectedMarker, sizeof(kUnconnectedMarker));
    stream.Write(std::uint8_t(ID_UNCONNECTED_PING));
    stream.Write(ping.sendTime);
    stream.Write(ping.nonce);
    return StreamBytes(stream);
}

std::string WriteUnconnectedPong(const UnconnectedPong& pong)
{
    BitStream stream;
    stream.WriteBytes(kUnconnectedMarker, sizeof(kUnconnectedMarker));
    stream.Write(std::uint8_t(ID_PONG));
    stream.Write(pong.echoedTime);
    stream.Write(pong.nonce);
    return StreamBytes(stream);
}

// Only the structure named by isPing is filled; the other, and isPing itself on failure, keep
// their old values. An out-of-band datagram also starts with the marker but yields kUnknownID
// here, so it has to be told apart with IsOutOfBand.
ParseResult ParseUnconnected(const std::uint8_t* data, std::size_t length, bool& isPing, UnconnectedPing& ping,
                             UnconnectedPong& pong)
{
    if (!HasUnconnectedMarker(data, length) || length < sizeof(kUnconnectedMarker) + 1)
        return ParseResult::kMalformed;
    BitStream stream(data, length, false);
    stream.IgnoreBytes(sizeof(kUnconnectedMarker));
    std::uint8_t id = 0;
    stream.Read(id);
    if (id == ID_UNCONNECTED_PING)
    {
        if (length != kUnconnectedPingBytes)
            return ParseResult::kMalformed;
        isPing = true;
        stream.Read(ping.sendTime);
        stream.Read(ping.nonce);
        return ParseResult::kOk;
    }
    if (id == ID_PONG)
    {
        if (length != kUnconnectedPongBytes)
            return ParseResult::kMalformed;
        isPing = false;
        stream.Read(pong.echoedTime);
        stream.Read(pong.nonce);
        return ParseResult::kOk;
    }
    return ParseResult::kUnknownID;
}

std::string WriteOutOfBand(const std::uint8_t* payload, std::size_t length)
{
    // The marker array has no terminating zero, so its size must be given.
    std::string bytes(reinterpret_cast<const char*>(kUnconnectedMarker), sizeof(kUnconnectedMarker));
    bytes.push_back(char(ID_OUT_OF_BAND_INTERNAL));
    bytes.append(reinterpret_cast<const char*>(payload), length);
    return bytes;
}

bool IsOutOfBand(const std::uint8_t* data, std::size_t length)
{
    // The second length test guards the index that follows: a bare 6-byte marker has no id byte.
    return HasUnconnectedMarker(data, length) && length > sizeof(kUnconnectedMarker) &&
           data[sizeof(kUnconnectedMarker)] == ID_OUT_OF_BAND_INTERNAL;
}

ParseResult ParseOutOfBand(const std::uint8_t* data, std::size_t length, const std::uint8_t*& payload,
                           std::size_t& payloadLength)
{
    if (!IsOutOfBand(data, length))
        return ParseResult::kMalformed;
    const std::size_t header = sizeof(kUnconnectedMarker) + 1;
    // IsOutOfBand has ensured at least 7 bytes, so the subtraction cannot wrap. An empty payload
    // is malformed too.
    if (length == header || length - header > kKitMaximumOutOfBandBytes)
        return ParseResult::kMalformed;
    // The payload is not copied: it points into the caller's datagram and is valid only as long as
    // that buffer is.
    payload = data + header;
    payloadLength = length - header;
    return ParseResult::kOk;
}

std::uint8_t TransportChannel(std::uint32_t orderingChannel, ChannelKind kind)
{
    // The leading 1 keeps channel 0 free for control messages. Ordering channel 2 with kSequenced
    // (1) gives 1 + 6 + 1 = 8. The ordering channel is not checked here, so the caller must keep
    // it below kKitOrderingChannels.
    return std::uint8_t(1 + orderingChannel * 3 + std::uint32_t(kind));
}

bool SplitTransportChannel(std::uint8_t transportChannel, std::uint32_t& orderingChannel, ChannelKind& kind)
{
    if (transportChannel == 0 || transportChannel >= kTransportChannelCount)
        return false;
    // Undoes TransportChannel: for 8, (8 - 1) / 3 = 2 is the ordering channel and 7 % 3 = 1 is
    // kSequenced. The remainder is cast straight to the enum, so the values of ChannelKind must
    // stay 0 to 2.
    orderingChannel = (transportChannel - 1u) / 3u;
    kind = ChannelKind((transportChannel - 1u) % 3u);
    return true;
}

ChannelKind KindOfReliability(PacketReliability reliability)
{
    switch (reliability)
    {
        case UNRELIABLE:
        case UNRELIABLE_SEQUENCED:
            // Plain unreliable messages share the sequenced channel, as there are just three kinds
            // per ordering channel.
            return ChannelKind::kSequenced;
        case RELIABLE:
            return ChannelKind::kReliable;
        case RELIABLE_ORDERED:
        case RELIABLE_SEQUENCED:
        // An unlisted value gets the strictest delivery, so it loses neither messages nor their
        // order.
        default:
            return ChannelKind::kReliableOrdered;
    }
}

bool IsReliable(ChannelKind kind)
{
    return kind != ChannelKind::kSequenced;
}

void WriteSequenceHeader(std::uint32_t sequence, std::uint8_t* out)
{
    out[0] = std::uint8_t(sequence >> 24);
    out[1] = std::uint8_t(sequence >> 16);
    out[2] = std::uint8_t(sequence >> 8);
    out[3] = std::uint8_t(sequence);
}

std::uint32_t ReadSequenceHeader(const std::uint8_t* in)
{
    return (std::uint32_t(in[0]) << 24) | (std::uint32_t(in[1]) << 16) | (std::uint32_t(in[2]) << 8) | in[3];
}

bool IsNewerSequence(std::uint32_t sequence, std::uint32_t last)
{
    // The unsigned difference wraps and its sign tells the direction: 2 after 0xFFFFFFFE gives 4,
    // so it is newer. An equal number gives 0 and is not newer, which rejects duplicates. The
    // answer holds while the two are less than 2^31 apart.
    return std::int32_t(sequence - last) > 0;
}

PayloadCheck CheckUserPayload(const std::uint8_t* data, std::size_t length)
{
    if (length == 0)
        return PayloadCheck::kEmpty;
    if (length > kKitMaximumMessageBytes)
        return PayloadCheck::kOversized;
    // The tag and its 8-byte time take 9 bytes; the id of the tagged message, if there is one,
    // follows at index 9.
    if (data[0] == ID_TIMESTAMP && length < 9)
        return PayloadCheck::kTruncatedTimestamp;
    // A bare time tag has nothing behind it to check.
    const std::uint8_t id = data[0] == ID_TIMESTAMP ? (length > 9 ? data[9] : std::uint8_t(ID_USER_PACKET_ENUM)) : data[0];
    // ID_TIMESTAMP is not itself a peer id, so a second tag directly behind the first is refused
    // as kKitOnlyID.
    return IsPeerMessageID(id) ? PayloadCheck::kOk : PayloadCheck::kKitOnlyID;
}

bool IsPeerMessageID(std::uint8_t id)
{
    switch (id)
    {
        case ID_RPC:
        case ID_NAT_PUNCHTHROUGH_REQUEST:
        case ID_NAT_CONNECT_AT:
        case ID_NAT_TARGET_NOT_CONNECTED:
        case ID_NAT_CONNECTION_TO_TARGET_LOST:
        case ID_DATABASE_QUERY_REQUEST:
        case ID_DATABASE_UPDATE_ROW:
        case ID_DATABASE_REMOVE_ROW:
        case ID_DATABASE_QUERY_REPLY:
        case ID_DATABASE_UNKNOWN_TABLE:
        case ID_DATABASE_INCORRECT_PASSWORD:
        case ID_NAT_TYPE_DETECTION_REQUEST:
        case ID_NAT_TYPE_DETECTION_RESULT:
            return true;
        default:
            // The relay ids 133 to 135 lie in this range and so pass as well.
            return id >= ID_USER_PACKET_ENUM;
    }
}

std::size_t RelayHeaderBytes(std::uint8_t id)
{
    switch (id)
    {
        case kRelayToServerID:
            return 1;
        case kRelayToClientID:
        case kRelayFromClientID:
            // One id byte and a 6-byte address.
            return 7;
        default:
            return 0;
    }
}

void ConvertTimestampToLocal(std::uint8_t* data, std::size_t length, std::int64_t remoteMinusLocal)
{
    // The tag leads the message or the message inside a relay envelope; each
    // hop turns it into its own clock, so it arrives in the receiver's.
    const std::size_t tag = length > 0 ? RelayHeaderBytes(data[0]) : 0;
    // Room is needed for the tag and all 8 time bytes: 9 bytes in a plain message, 16 behind a
    // 7-byte envelope header. Anything shorter or untagged is left as it is.
    if (length < tag + 9 || data[tag] != ID_TIMESTAMP)
        return;
    std::uint8_t* time = data + tag + 1;
    std::uint64_t remote = 0;
    for (int i = 0; i < 8; ++i)
        remote = (remote << 8) | time[i];
    // A remote time of 5000 from a clock 3000 ahead becomes 2000. Unsigned arithmetic also handles
    // a clock that is behind: with -200, a time of 1000 becomes 1200.
    const std::uint64_t local = remote - std::uint64_t(remoteMinusLocal);
    for (int i = 0; i < 8; ++i)
        time[i] = std::uint8_t(local >> (56 - 8 * i));
}

bool ConstantTimeEquals(const std::string& a, const std::string& b)
{
    const std::size_t longest = a.size() > b.size() ? a.size() : b.size();
    // Starting from the lengths keeps a string from matching the same string with zero bytes
    // appended, since missing bytes count as 0 in the loop.
    std::uint32_t difference = std::uint32_t(a.size() ^ b.size());
    for (std::size_t i = 0; i < longest; ++i)
    {
        const std::uint8_t x = i < a.size() ? std::uint8_t(a[i]) : 0;
        const std::uint8_t y = i < b.size() ? std::uint8_t(b[i]) : 0;
        // Differences are gathered with OR, so one that has been found cannot be cancelled by a
        // later byte.
        difference |= std::uint32_t(x ^ y);
    }
    // Keep the compiler from turning the loop into an early-exit comparison.
    volatile std::uint32_t sink = difference;
    return sink == 0;
}

bool ConstantTimeEquals(const PasswordProofBytes& a, const PasswordProofBytes& b)
{
    std::uint32_t difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= std::uint32_t(a[i] ^ b[i]);
    volatile std::uint32_t sink = difference;
    return sink == 0;
}
} // namespace KitWire
