#pragma once

#include "Runtime/Network/Kit/KitPeer.h"
#include "Runtime/Network/Kit/KitWire.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Helpers for tests with real peers: every peer binds 127.0.0.1 on a port the
// system chooses, and every wait has a deadline.
namespace KitTest
{
constexpr std::uint32_t kWaitMilliseconds = 10000;

std::unique_ptr<KitPeer> StartLoopbackPeer(std::uint16_t maxConnections = 8, std::uint16_t maxIncoming = 8);
std::uint16_t PortOf(const KitPeerInterface& peer);
SystemAddress LoopbackAddress(std::uint16_t port);

// A copy of a received packet, so tests need not manage packet lifetimes.
struct Received
{
    std::vector<std::uint8_t> bytes;
    SystemAddress from;
    NetworkGUID guid;
    std::uint8_t id() const { return bytes.empty() ? 0 : bytes[0]; }
};

// Takes packets until one with the id arrives (others are kept in `others`
// when given). False on the deadline.
bool WaitForID(KitPeerInterface& peer, std::uint8_t id, Received* result = nullptr,
               std::vector<Received>* others = nullptr, std::uint32_t timeoutMilliseconds = kWaitMilliseconds,
               bool receiveAll = false);
// Drains packets into `into` until `done` holds or the deadline passes.
bool ReceiveUntil(KitPeerInterface& peer, std::vector<Received>& into, const std::function<bool()>& done,
                  std::uint32_t timeoutMilliseconds = kWaitMilliseconds, bool receiveAll = false);
// Polls `condition` until it holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& condition, std::uint32_t timeoutMilliseconds = kWaitMilliseconds);
// Connects client to server on 127.0.0.1 and waits for both sides' events.
bool ConnectPair(KitPeer& server, KitPeer& client, const char* password = nullptr);

// A bare transport host that speaks the kit's wire format by hand, to play
// peers that lie, flood or stay silent. It dials a kit peer (Connect) or
// waits for one to dial it (Listen).
class RawTransport
{
public:
    RawTransport();
    ~RawTransport();
    RawTransport(const RawTransport&) = delete;
    RawTransport& operator=(const RawTransport&) = delete;

    // Connects the transport and takes the kit's challenge.
    bool Connect(std::uint16_t port);
    // Waits for a kit peer's transport connection, challenges it and takes
    // its request; nothing is accepted until SendAccepted.
    bool Listen(const std::function<void()>& dial);
    void SendAccepted(NetworkGUID guid = NetworkGUID(77));
    void Send(std::uint8_t channel, const std::string& bytes);
    bool Service(const std::function<bool()>& done, std::uint32_t timeoutMilliseconds = kWaitMilliseconds);
    // Handles whatever has arrived, without waiting.
    void Pump();
    bool WaitForDisconnect();
    std::uint16_t Port() const;
    std::string Request(NetworkGUID guid, const std::string& password = "") const;

    std::vector<std::string> received;
    std::uint32_t disconnectData = 0;

private:
    bool TakeFirst(std::string& first);

    struct _ENetHost* m_Host = nullptr;
    struct _ENetPeer* m_Peer = nullptr;
    bool m_Connected = false;
    bool m_Disconnected = false;
    KitWire::ChallengeMessage m_Message;
    KitWire::ConnectionRequest m_Request;
};

// A plain UDP socket on 127.0.0.1 that never answers.
int OpenSilentSocket(std::uint16_t& port);
void SendDatagram(int fd, std::uint16_t port, const std::string& bytes);
// The next datagram on the socket; empty after the deadline.
std::string ReceiveDatagram(int fd, std::uint32_t timeoutMilliseconds = kWaitMilliseconds);
} // namespace KitTest
