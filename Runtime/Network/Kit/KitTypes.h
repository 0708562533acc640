#pragma once

#include "Runtime/Network/Kit/SystemAddress.h"

#include <cstdint>
#include <string>

enum PacketPriority
{
    SYSTEM_PRIORITY = 0,
    HIGH_PRIORITY = 1,
    MEDIUM_PRIORITY = 2,
    LOW_PRIORITY = 3,
};

enum PacketReliability
{
    UNRELIABLE = 0,
    UNRELIABLE_SEQUENCED = 1,
    RELIABLE = 2,
    RELIABLE_ORDERED = 3,
    RELIABLE_SEQUENCED = 4,
};

// Ordering channels a sender may choose from; each keeps its own order.
constexpr std::uint32_t kKitOrderingChannels = 8;
// The largest message the kit sends or accepts; larger ones are refused or dropped.
constexpr std::uint32_t kKitMaximumMessageBytes = 4u * 1024u * 1024u;
// Passwords longer than this are refused at the setter and on the wire.
constexpr std::uint32_t kKitMaximumPasswordBytes = 256;
// The largest payload of a datagram sent outside any connection.
constexpr std::uint32_t kKitMaximumOutOfBandBytes = 512;
// Text limit of names of remote procedures.
constexpr std::uint32_t kKitMaximumRPCNameBytes = 255;

// Where a peer listens: a port (0 asks the system for a free one) and an
// optional dotted address to bind to (empty: every address).
struct SocketDescriptor
{
    std::uint16_t port = 0;
    std::string hostAddress;

    SocketDescriptor() = default;
    SocketDescriptor(std::uint16_t listenPort, const std::string& bindAddress) : port(listenPort), hostAddress(bindAddress) {}
};

// One received message. The first byte is its id (KitMessageID or a user id).
// Packets come from the peer that received them and go back through its
// DeallocatePacket.
struct Packet
{
    SystemAddress systemAddress;
    NetworkGUID guid;
    std::uint32_t length = 0;
    std::uint32_t bitSize = 0;
    std::uint8_t* data = nullptr;
};

class KitPeerInterface;

// What a remote procedure handler receives. The bytes are valid during the call only.
struct RPCParameters
{
    const std::uint8_t* input = nullptr;
    std::uint32_t numberOfBitsOfData = 0;
    SystemAddress sender;
    // The sender's time stamp in the receiver's clock, 0 when the call had none.
    KitTime remoteTimestamp = 0;
    const char* functionName = "";
    KitPeerInterface* recipient = nullptr;
};

// Counters of what a peer threw away. Read them through KitPeerInterface::GetStatistics.
struct KitStatistics
{
    std::uint64_t malformedPacketsDropped = 0;
    std::uint64_t unknownMessagesDropped = 0;
    std::uint64_t oversizedPacketsDropped = 0;
    std::uint64_t refusedRPCs = 0;
    std::uint64_t spoofedPacketsDropped = 0;
    std::uint64_t modifiedPacketsDropped = 0;
    std::uint64_t staleSequencedDropped = 0;
    // Messages that overtook the acceptance beyond what a connection may hold.
    std::uint64_t heldMessagesDropped = 0;
    // Transport connections that never asked for a kit connection and gave
    // their slot to a newer attempt.
    std::uint64_t halfOpenConnectionsEvicted = 0;
    // Out-of-band datagrams beyond what may wait for the user.
    std::uint64_t outOfBandDropped = 0;
    // Connections cut off for sending more than may wait for the user.
    std::uint64_t floodingConnectionsClosed = 0;
    std::uint64_t messagesSent = 0;
    std::uint64_t messagesReceived = 0;
};
