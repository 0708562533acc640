#pragma once

#include "Runtime/Network/Kit/KitPeer.h"
#include "Runtime/Network/Kit/NatPunchthrough.h"
#include "Runtime/Network/Kit/NatTypeDetection.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace LoopbackServices
{
// True for a dotted IPv4 text in 127.0.0.0/8: the test services bind nothing else.
bool IsLoopbackText(const std::string& address);
// A started kit peer on the loopback address, or null.
std::unique_ptr<KitPeer> StartPeer(std::uint16_t port, const std::string& bindAddress, std::uint16_t connections);
} // namespace LoopbackServices

// The NAT facilitator: a kit peer on a loopback address with the punch-through server, which
// knows every connected peer's address and brokers attempts between them.
class FacilitatorService
{
public:
    FacilitatorService() = default;
    ~FacilitatorService();
    FacilitatorService(const FacilitatorService&) = delete;
    FacilitatorService& operator=(const FacilitatorService&) = delete;

    bool Start(std::uint16_t port = 0, const std::string& bindAddress = "127.0.0.1", std::uint16_t connections = 32);
    void Stop();
    SystemAddress Address() const;
    // Takes what arrived; the punch-through server acts on the way.
    void Update();
    KitPeer& Peer() { return *m_Peer; }

private:
    std::unique_ptr<KitPeer> m_Peer;
    NatPunchthroughServer m_Server;
};

// The connection tester. Its listening peer answers NAT-type detection with the kit's detection
// server, which probes from a peer on a second loopback address and from one on a second port of
// the listening address. A request 253 (int32 port) makes it connect back from its listening
// address to the requester's address at that port; when that fails the requester gets 254.
class ConnectionTesterService
{
public:
    // Requests that may wait for their connection back at once.
    static constexpr std::size_t kMaximumPendingTests = 64;

    ConnectionTesterService() = default;
    ~ConnectionTesterService();
    ConnectionTesterService(const ConnectionTesterService&) = delete;
    ConnectionTesterService& operator=(const ConnectionTesterService&) = delete;

    // Both addresses must be loopback ones and differ.
    bool Start(std::uint16_t port = 0, const std::string& bindAddress = "127.0.0.1",
               const std::string& secondAddress = "127.0.0.2", std::uint16_t connections = 32);
    void Stop();
    SystemAddress Address() const;
    void Update();
    KitPeer& Peer() { return *m_Peer; }
    // Connection attempts of a test connection back (each 250 ms apart).
    unsigned connectBackAttempts = 4;
    // Requests refused: a port outside 1..65535, cut short, from no connection, or too many waiting.
    std::size_t RefusedRequests() const { return m_Refused; }

private:
    void HandleRequest(const Packet& packet);
    void ConnectBackEnded(const SystemAddress& target, bool reached);

    std::unique_ptr<KitPeer> m_Peer;
    std::unique_ptr<KitPeer> m_OtherAddressProbe;
    std::unique_ptr<KitPeer> m_OtherPortProbe;
    std::unique_ptr<NatTypeDetectionServer> m_Detection;
    // Connection back (the requester's address at the named port) to the requester.
    std::map<SystemAddress, SystemAddress> m_Pending;
    std::size_t m_Refused = 0;
};
