#pragma once

// Private to the peer's implementation files.

#include "Runtime/Network/Kit/KitCrypto.h"
#include "Runtime/Network/Kit/KitPeer.h"

#include <enet/enet.h>

#include <cstdint>
#include <string>
#include <vector>

namespace KitPeerDetail
{
// Transport disconnect data that marks an orderly close; any other value
// (0 on a timeout, or a refusal id) means something else.
constexpr std::uint32_t kNotifyDisconnect = 0x4B4E4F54u;
constexpr KitTime kRequestTimeout = 10000;
constexpr KitTime kClosingTimeout = 5000;
constexpr KitTime kOccasionalPingInterval = 1000;
constexpr KitTime kRegularPingInterval = 5000;
constexpr KitTime kUnconnectedPingLifetime = 10000;
constexpr std::size_t kMaximumHeldPackets = 1024;
// Room for one message of the largest size; a peer that withholds its
// acceptance must not make us buffer without bound.
constexpr std::size_t kMaximumHeldBytes = kKitMaximumMessageBytes + 64;
constexpr std::size_t kMaximumPendingPings = 256;
// What a connected peer's messages may hold while the user takes none: eight messages of the
// largest size. A peer that sends more is cut off rather than have reliable messages dropped.
constexpr std::size_t kMaximumWaitingBytes = 8 * std::size_t(kKitMaximumMessageBytes);
// Out-of-band datagrams are small (a punch-through token) and need no more than this all together.
constexpr std::size_t kMaximumWaitingOutOfBandBytes = 256 * 1024;
constexpr std::uint16_t kSpareTransportSlots = 4;

inline SystemAddress ToSystemAddress(const ENetAddress& address)
{
    return SystemAddress(address.host, address.port);
}

inline ENetAddress ToTransportAddress(const SystemAddress& address)
{
    ENetAddress result;
    result.host = address.binaryAddress;
    result.port = address.port;
    return result;
}
} // namespace KitPeerDetail

struct KitPeer::Connection
{
    enum class State
    {
        kTransportConnecting, // outgoing, transport handshake running
        kAwaitingChallenge,   // outgoing, transport up, waiting for the challenge
        kAwaitingAccept,      // outgoing, our request sent
        kAwaitingRequest,     // incoming, waiting for the request
        kConnected,
        kClosing,             // closed here; nothing more is reported
    };

    ENetPeer* transport = nullptr;
    SystemAddress address;
    NetworkGUID guid;
    bool incoming = false;
    State state = State::kTransportConnecting;
    KitTime deadline = 0;
    // Outgoing: the password to prove. Incoming: the challenge we sent.
    std::string password;
    KitWire::Challenge challenge{};
    // Security: the accepting side's key pair lives from its challenge to the
    // request; then both sides seal user messages with the session keys.
    KitCrypto::KeyPair exchangeKeys;
    bool secure = false;
    KitCrypto::Key sendKey{};
    KitCrypto::Key receiveKey{};
    std::uint64_t sendCounter = 0;
    SystemAddress externalAddress;
    // The remote clock less ours; turns remote time stamps into local ones.
    std::int64_t remoteMinusLocal = 0;
    int lastPing = -1;
    KitTime nextPing = 0;
    std::uint32_t nextSequence[kKitOrderingChannels] = {};
    std::uint32_t lastSequence[kKitOrderingChannels] = {};
    bool receivedSequenced[kKitOrderingChannels] = {};

    // Messages that overtook the server's acceptance on another channel; they
    // are delivered right after the acceptance.
    struct Held
    {
        std::uint8_t channel = 0;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Held> held;
    std::size_t heldBytes = 0;
    // Bytes of this connection's messages that wait for the user.
    WaitingBytes waiting = std::make_shared<std::size_t>(0);
};
