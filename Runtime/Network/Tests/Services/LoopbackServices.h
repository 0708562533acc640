#pragma once

#include "Runtime/Network/Kit/KitPeer.h"
#include "Runtime/Network/Kit/NatPunchthrough.h"
#include "Runtime/Network/Kit/NatTypeDetection.h"

#include <cstdint>
#include <map>
#include <set>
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

// The proxy server: relays every message between servers and their clients through its own peer,
// so each hop converts time tags into its receiver's clock. A server's 136 gets a relay port (0 when
// it grants none); a client's 132 names its server, which hears of the client as 131 inside 135 with
// the client's address; 133 goes to the client's server inside 135, 134 to the named client of the
// sending server. A client's departure reaches its server as 19 inside 135. Servers and clients
// are known only by their connections: a 134 to someone else's client, a 132 naming no server of
// this proxy and anything cut short are refused and counted.
class ProxyService
{
public:
    static constexpr std::int32_t kProxyVersion = 1;
    static constexpr std::size_t kMaximumClients = 256;

    ProxyService() = default;
    ~ProxyService();
    ProxyService(const ProxyService&) = delete;
    ProxyService& operator=(const ProxyService&) = delete;

    // An empty password admits everyone.
    bool Start(std::uint16_t port = 0, const std::string& bindAddress = "127.0.0.1", const std::string& password = "",
               std::uint16_t connections = 32);
    void Stop();
    SystemAddress Address() const;
    void Update();
    KitPeer& Peer() { return *m_Peer; }
    // False: a server's 136 is answered with relay port 0.
    bool grantRelayPorts = true;
    std::size_t RefusedMessages() const { return m_Refused; }

private:
    void Handle(const Packet& packet);
    void Forward(const std::vector<std::uint8_t>& bytes, const SystemAddress& to);
    void RelayToServer(const SystemAddress& client, const std::uint8_t* inner, std::size_t length);
    void Departed(const SystemAddress& address);

    std::unique_ptr<KitPeer> m_Peer;
    std::set<SystemAddress> m_Servers;
    // Each client with the server it joined.
    std::map<SystemAddress, SystemAddress> m_Clients;
    std::uint16_t m_NextRelayPort = 40000;
    std::size_t m_Refused = 0;
};
