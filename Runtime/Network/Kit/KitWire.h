#pragma once

#include "Runtime/Network/Kit/KitTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// The kit's own messages between peers. They travel on the transport's control
// channel (handshake and clock pings) or as bare datagrams outside any
// connection (unconnected ping and pong). Every parser takes untrusted bytes:
// it checks each length before reading, accepts only the exact layout and
// reports anything else as malformed.
namespace KitWire
{
constexpr std::uint16_t kProtocolVersion = 1;

enum ControlID : std::uint8_t
{
    kControlConnectionRequest = 1,
    kControlConnectionAccepted = 2,
    kControlPing = 3,
    kControlPong = 4,
    kControlChallenge = 5,
};

// Passwords never travel: the accepting side sends a fresh random challenge
// when the transport connects, and the request carries a keyed hash of it
// made with the password (see PasswordProof).
typedef std::array<std::uint8_t, 16> Challenge;
typedef std::array<std::uint8_t, 32> PasswordProofBytes;
typedef std::array<std::uint8_t, 32> PublicKey;

// The first message of the accepting side; with security it carries that
// side's key for the exchange.
struct ChallengeMessage
{
    Challenge challenge{};
    bool secure = false;
    PublicKey serverKey{};
};

struct ConnectionRequest
{
    std::uint16_t protocolVersion = kProtocolVersion;
    NetworkGUID guid;
    KitTime sendTime = 0;
    PasswordProofBytes passwordProof{};
    bool secure = false;
    PublicKey clientKey{};
    // The address the connecting peer dialled: the server as the client sees it.
    SystemAddress addressDialled;
};

struct ConnectionAccepted
{
    NetworkGUID guid;
    KitTime echoedTime = 0;
    KitTime serverTime = 0;
    // The connecting peer as the server sees it.
    SystemAddress yourAddress;
};

struct ClockPing
{
    KitTime sendTime = 0;
};

struct ClockPong
{
    KitTime echoedTime = 0;
    KitTime remoteTime = 0;
};

enum class ParseResult
{
    kOk,
    kMalformed,
    kUnknownID,
};

// HMAC-SHA-256 keyed by the password over the challenge, the requester's GUID
// and, on a secure connection, both exchange keys.
PasswordProofBytes PasswordProof(const std::string& password, const Challenge& challenge, const NetworkGUID& guid,
                                 const PublicKey* clientKey = nullptr, const PublicKey* serverKey = nullptr);
Challenge MakeChallenge();
// Unpredictable, so an off-path sender cannot forge the answer to a ping.
std::uint32_t MakePingNonce();

std::string WriteChallenge(const ChallengeMessage& challenge);
ParseResult ParseChallenge(const std::uint8_t* data, std::size_t length, ChallengeMessage& challenge);
std::string WriteConnectionRequest(const ConnectionRequest& request);
std::string WriteConnectionAccepted(const ConnectionAccepted& accepted);
std::string WriteClockPing(const ClockPing& ping);
std::string WriteClockPong(const ClockPong& pong);

// The id of a control message, or kUnknownID/kMalformed for anything else.
ParseResult PeekControlID(const std::uint8_t* data, std::size_t length, ControlID& id);
ParseResult ParseConnectionRequest(const std::uint8_t* data, std::size_t length, ConnectionRequest& request);
ParseResult ParseConnectionAccepted(const std::uint8_t* data, std::size_t length, ConnectionAccepted& accepted);
ParseResult ParseClockPing(const std::uint8_t* data, std::size_t length, ClockPing& ping);
ParseResult ParseClockPong(const std::uint8_t* data, std::size_t length, ClockPong& pong);

// Unconnected datagrams start with a marker the transport never writes at the
// start of its own datagrams (it never sets its compression flag).
struct UnconnectedPing
{
    KitTime sendTime = 0;
    std::uint32_t nonce = 0;
};

// The answer echoes the question and adds nothing, so it is no larger: a
// forged source address cannot turn a peer into an amplifier.
struct UnconnectedPong
{
    KitTime echoedTime = 0;
    std::uint32_t nonce = 0;
};

bool HasUnconnectedMarker(const std::uint8_t* data, std::size_t length);
std::string WriteUnconnectedPing(const UnconnectedPing& ping);
std::string WriteUnconnectedPong(const UnconnectedPong& pong);
// With the marker: kOk and which of the two it is, or kMalformed/kUnknownID.
ParseResult ParseUnconnected(const std::uint8_t* data, std::size_t length, bool& isPing, UnconnectedPing& ping,
                             UnconnectedPong& pong);

// Out-of-band datagrams: the marker, ID_OUT_OF_BAND_INTERNAL, then 1 to
// kKitMaximumOutOfBandBytes of payload.
std::string WriteOutOfBand(const std::uint8_t* payload, std::size_t length);
bool IsOutOfBand(const std::uint8_t* data, std::size_t length);
ParseResult ParseOutOfBand(const std::uint8_t* data, std::size_t length, const std::uint8_t*& payload,
                           std::size_t& payloadLength);

// User messages. Transport channel 0 carries control messages; each ordering
// channel owns three transport channels (reliable ordered, sequenced, reliable).
enum class ChannelKind
{
    kReliableOrdered = 0,
    kSequenced = 1,
    kReliable = 2,
};
constexpr std::uint32_t kTransportChannelCount = 1 + kKitOrderingChannels * 3;
std::uint8_t TransportChannel(std::uint32_t orderingChannel, ChannelKind kind);
// False for channel 0 and channels beyond the kit's.
bool SplitTransportChannel(std::uint8_t transportChannel, std::uint32_t& orderingChannel, ChannelKind& kind);
ChannelKind KindOfReliability(PacketReliability reliability);
bool IsReliable(ChannelKind kind);

// A sequenced message carries a 32-bit sequence number before its payload.
constexpr std::size_t kSequenceHeaderBytes = 4;
void WriteSequenceHeader(std::uint32_t sequence, std::uint8_t* out);
std::uint32_t ReadSequenceHeader(const std::uint8_t* in);
// True when `sequence` is newer than `last` (wrapping).
bool IsNewerSequence(std::uint32_t sequence, std::uint32_t last);

enum class PayloadCheck
{
    kOk,
    kEmpty,
    kOversized,
    kTruncatedTimestamp,
    kKitOnlyID,
};
// A user payload: at least its id byte, at most the kit's maximum, a full
// time stamp behind a time-stamp tag, and an id that peers may send, first or
// behind the tag. Ids the kit reports itself (connections, closings, pongs)
// would otherwise pass for the kit's own word.
PayloadCheck CheckUserPayload(const std::uint8_t* data, std::size_t length);
// Remote procedure calls, the plugin messages that cross the wire and the
// user's ids from ID_USER_PACKET_ENUM up.
bool IsPeerMessageID(std::uint8_t id);
// Relay envelopes of a proxy: a client's message for the server (the id
// alone before the inner message), the server's message for a client and a
// client's message passed on to the server (the id and a 6-byte address).
constexpr std::uint8_t kRelayToServerID = 133;
constexpr std::uint8_t kRelayToClientID = 134;
constexpr std::uint8_t kRelayFromClientID = 135;
// Bytes before the inner message of an envelope with this id; 0 for any other id.
std::size_t RelayHeaderBytes(std::uint8_t id);
// Rewrites the sender's time behind a time-stamp tag that leads the message,
// or the inner message of a relay envelope, into the receiver's clock;
// remoteMinusLocal is the sender's clock less the receiver's.
void ConvertTimestampToLocal(std::uint8_t* data, std::size_t length, std::int64_t remoteMinusLocal);

// Compared without an early exit, so the time taken does not tell how much
// of a guess was right.
bool ConstantTimeEquals(const std::string& a, const std::string& b);
bool ConstantTimeEquals(const PasswordProofBytes& a, const PasswordProofBytes& b);
} // namespace KitWire
