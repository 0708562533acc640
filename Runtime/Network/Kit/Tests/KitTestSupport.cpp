/*
 * Gives the tests real peers on loopback, polling loops with a deadline, and raw ENet or UDP
 * endpoints that talk to a peer from outside. WaitForID builds on ReceiveUntil and that on
 * WaitUntil, so one timeout covers a whole wait. RawTransport moves data only inside Service,
 * which turns ENet events into flags and a queue of received messages. Connect or Listen must
 * succeed before anything is sent, because they provide the ENet peer and the handshake data that
 * later calls use.
 */
#include "Runtime/Network/Kit/Tests/KitTestSupport.h"

#include "Runtime/Network/Kit/MessageIdentifiers.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace KitTest
{
// Port 0 lets the system choose, so tests can run side by side without colliding. A failed start
// gives null, which callers must check.
std::unique_ptr<KitPeer> StartLoopbackPeer(std::uint16_t maxConnections, std::uint16_t maxIncoming)
{
    auto peer = std::make_unique<KitPeer>();
    SocketDescriptor descriptor(0, "127.0.0.1");
    if (!peer->Startup(maxConnections, 1, &descriptor, 1, -99999))
        return nullptr;
    peer->SetMaximumIncomingConnections(maxIncoming);
    return peer;
}

std::uint16_t PortOf(const KitPeerInterface& peer)
{
    return peer.GetInternalID(UNASSIGNED_SYSTEM_ADDRESS).port;
}

// The address goes in network byte order, while the port stays in host order, as PortOf returns
// it.
SystemAddress LoopbackAddress(std::uint16_t port)
{
    return SystemAddress(htonl(0x7F000001u), port);
}

// The condition is tested before the clock, so it runs at least once even with a timeout of zero,
// and a condition that is already met never sleeps.
bool WaitUntil(const std::function<bool()>& condition, std::uint32_t timeoutMilliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool ReceiveUntil(KitPeerInterface& peer, std::vector<Received>& into, const std::function<bool()>& done,
                  std::uint32_t timeoutMilliseconds, bool receiveAll)
{
    return WaitUntil(
        [&] {
            while (Packet* packet = receiveAll ? peer.ReceiveAll() : peer.Receive())
            {
                Received copy;
                // Everything needed is copied out before DeallocatePacket, as the packet must not
                // be touched afterwards.
                copy.bytes.assign(packet->data, packet->data + packet->length);
                copy.from = packet->systemAddress;
                copy.guid = packet->guid;
                peer.DeallocatePacket(packet);
                into.push_back(std::move(copy));
            }
            // Asked only once the queue is drained, so the vector may already hold more messages
            // than the condition was waiting for.
            return done();
        },
        timeoutMilliseconds);
}

bool WaitForID(KitPeerInterface& peer, std::uint8_t id, Received* result, std::vector<Received>* others,
               std::uint32_t timeoutMilliseconds, bool receiveAll)
{
    std::vector<Received> seen;
    // Kept across polls so that each message is examined once. On a match it stays at that index:
    // waiting for 131 with 130 and 131 seen leaves it at 1, so 131 becomes the result and 130 goes
    // to others. Messages drained behind the match go there too, or are lost to the caller if
    // others is null.
    std::size_t checked = 0;
    bool found = false;
    ReceiveUntil(
        peer, seen,
        [&] {
            for (; checked < seen.size(); ++checked)
            {
                if (seen[checked].id() == id)
                {
                    found = true;
                    return true;
                }
            }
            return false;
        },
        timeoutMilliseconds, receiveAll);
    for (std::size_t i = 0; i < seen.size(); ++i)
    {
        if (found && i == checked)
        {
            if (result != nullptr)
                *result = seen[i];
        }
        else if (others != nullptr)
            others->push_back(seen[i]);
    }
    return found;
}

bool ConnectPair(KitPeer& server, KitPeer& client, const char* password)
{
    const int length = password != nullptr ? int(std::strlen(password)) : 0;
    if (!client.Connect("127.0.0.1", PortOf(server), password, length, 12, 500))
        return false;
    // The client is waited for first, and the server's notice stays queued until its turn. Other
    // messages that arrive meanwhile are discarded.
    return WaitForID(client, ID_CONNECTION_REQUEST_ACCEPTED) && WaitForID(server, ID_NEW_INCOMING_CONNECTION);
}

RawTransport::RawTransport()
{
    enet_initialize();
    ENetAddress bind;
    enet_address_set_host_ip(&bind, "127.0.0.1");
    bind.port = 0;
    // Room for a single peer: each instance plays one side of one connection.
    m_Host = enet_host_create(&bind, 1, KitWire::kTransportChannelCount, 0, 0);
}

RawTransport::~RawTransport()
{
    if (m_Host != nullptr)
        enet_host_destroy(m_Host);
}

bool RawTransport::TakeFirst(std::string& first)
{
    if (received.empty())
        return false;
    first = received.front();
    received.erase(received.begin());
    return true;
}

bool RawTransport::Connect(std::uint16_t port)
{
    ENetAddress address;
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = port;
    m_Peer = enet_host_connect(m_Host, &address, KitWire::kTransportChannelCount, 0);
    std::string first;
    // Being connected is not enough: the server speaks first, and Request needs its challenge.
    // Taking the message out leaves the queue empty for whatever comes next.
    if (m_Peer == nullptr || !Service([&] { return m_Connected && !received.empty(); }) || !TakeFirst(first))
        return false;
    // The first message is the challenge for the request.
    return KitWire::ParseChallenge(reinterpret_cast<const std::uint8_t*>(first.data()), first.size(), m_Message) ==
           KitWire::ParseResult::kOk;
}

// Plays the server's side. The dial callback should make a peer connect to Port(); the connect
// event then sets m_Peer, and the challenge goes out before the request is awaited and kept for
// SendAccepted.
bool RawTransport::Listen(const std::function<void()>& dial)
{
    dial();
    if (!Service([&] { return m_Peer != nullptr; }))
        return false;
    KitWire::ChallengeMessage challenge;
    challenge.challenge = KitWire::MakeChallenge();
    Send(0, KitWire::WriteChallenge(challenge));
    std::string request;
    return Service([&] { return !received.empty(); }) && TakeFirst(request) &&
           KitWire::ParseConnectionRequest(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(),
                                           m_Request) == KitWire::ParseResult::kOk;
}

void RawTransport::SendAccepted(NetworkGUID guid)
{
    KitWire::ConnectionAccepted accepted;
    accepted.guid = guid;
    // The request's own time serves for both fields, so the reply shows the server's clock as
    // equal to the client's at sending.
    accepted.echoedTime = m_Request.sendTime;
    accepted.serverTime = m_Request.sendTime;
    accepted.yourAddress = LoopbackAddress(m_Peer->address.port);
    Send(0, KitWire::WriteConnectionAccepted(accepted));
}

void RawTransport::Send(std::uint8_t channel, const std::string& bytes)
{
    enet_peer_send(m_Peer, channel, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
    // Puts the packet on the wire now; otherwise it would wait for the next Service call.
    enet_host_flush(m_Host);
}

bool RawTransport::Service(const std::function<bool()>& done, std::uint32_t timeoutMilliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        ENetEvent event;
        // Waits up to 2 ms for an event, which also paces the loop. Nothing to report and an error
        // are treated alike: the loop goes on until the deadline.
        if (enet_host_service(m_Host, &event, 2) <= 0)
            continue;
        if (event.type == ENET_EVENT_TYPE_CONNECT)
        {
            m_Connected = true;
            m_Peer = event.peer;
        }
        else if (event.type == ENET_EVENT_TYPE_DISCONNECT)
        {
            m_Disconnected = true;
            disconnectData = event.data;
        }
        else if (event.type == ENET_EVENT_TYPE_RECEIVE)
        {
            // Copied with its length, since messages may contain zero bytes and the packet is
            // destroyed next.
            received.emplace_back(reinterpret_cast<const char*>(event.packet->data), event.packet->dataLength);
            enet_packet_destroy(event.packet);
        }
    }
    return true;
}

void RawTransport::Pump()
{
    Service([] { return false; }, 0);
}

bool RawTransport::WaitForDisconnect()
{
    // The flag stays set, so this returns at once if the disconnect came during an earlier Service
    // call.
    return Service([&] { return m_Disconnected; });
}

std::uint16_t RawTransport::Port() const
{
    ENetAddress address;
    // The host was bound to port 0, so only the socket knows the port it really got.
    enet_socket_get_address(m_Host->socket, &address);
    return address.port;
}

std::string RawTransport::Request(NetworkGUID guid, const std::string& password) const
{
    KitWire::ConnectionRequest request;
    request.guid = guid;
    request.sendTime = GetKitTime();
    // The proof covers the password, the server's challenge and the claimed identity, so Connect
    // must have stored the challenge first.
    request.passwordProof = KitWire::PasswordProof(password, m_Message.challenge, guid);
    return KitWire::WriteConnectionRequest(request);
}

int OpenSilentSocket(std::uint16_t& port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // Reads back the port the system assigned, as the bind asked for port 0. The caller owns the
    // descriptor and closes it.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

void SendDatagram(int fd, std::uint16_t port, const std::string& bytes)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

std::string ReceiveDatagram(int fd, std::uint32_t timeoutMilliseconds)
{
    pollfd wait = {fd, POLLIN, 0};
    // A timeout, an error and an empty datagram all come back as an empty string. Datagrams over
    // 2048 bytes are cut to that size.
    if (poll(&wait, 1, int(timeoutMilliseconds)) <= 0)
        return std::string();
    char buffer[2048];
    const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    return got > 0 ? std::string(buffer, std::size_t(got)) : std::string();
}
} // namespace KitTest
