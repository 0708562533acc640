#include "Runtime/Network/Tests/Services/LoopbackServices.h"

#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"

#include <arpa/inet.h>

namespace
{
constexpr std::uint8_t kRequestPublicTest = 253;
constexpr std::uint8_t kPortUnreachable = 254;
} // namespace

namespace LoopbackServices
{
bool IsLoopbackText(const std::string& address)
{
    in_addr parsed{};
    return inet_pton(AF_INET, address.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

std::unique_ptr<KitPeer> StartPeer(std::uint16_t port, const std::string& bindAddress, std::uint16_t connections)
{
    if (!IsLoopbackText(bindAddress))
        return nullptr;
    auto peer = std::make_unique<KitPeer>();
    const SocketDescriptor descriptor(port, bindAddress);
    if (!peer->Startup(connections, 1, &descriptor, 1, -99999))
        return nullptr;
    peer->SetMaximumIncomingConnections(connections);
    return peer;
}
} // namespace LoopbackServices

// ---- facilitator -------------------------------------------------------------

FacilitatorService::~FacilitatorService()
{
    Stop();
}

bool FacilitatorService::Start(std::uint16_t port, const std::string& bindAddress, std::uint16_t connections)
{
    Stop();
    m_Peer = LoopbackServices::StartPeer(port, bindAddress, connections);
    if (m_Peer == nullptr)
        return false;
    m_Peer->AttachPlugin(&m_Server);
    return true;
}

void FacilitatorService::Stop()
{
    if (m_Peer == nullptr)
        return;
    m_Peer->Shutdown(100, 0, LOW_PRIORITY);
    m_Peer->DetachPlugin(&m_Server);
    m_Peer.reset();
}

SystemAddress FacilitatorService::Address() const
{
    return m_Peer != nullptr ? m_Peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS) : SystemAddress();
}

void FacilitatorService::Update()
{
    if (m_Peer == nullptr)
        return;
    while (Packet* packet = m_Peer->Receive())
        m_Peer->DeallocatePacket(packet);
}

// ---- connection tester -------------------------------------------------------

ConnectionTesterService::~ConnectionTesterService()
{
    Stop();
}

bool ConnectionTesterService::Start(std::uint16_t port, const std::string& bindAddress,
                                    const std::string& secondAddress, std::uint16_t connections)
{
    Stop();
    if (bindAddress == secondAddress || !LoopbackServices::IsLoopbackText(secondAddress))
        return false;
    m_Peer = LoopbackServices::StartPeer(port, bindAddress, connections);
    m_OtherAddressProbe = LoopbackServices::StartPeer(0, secondAddress, 1);
    m_OtherPortProbe = LoopbackServices::StartPeer(0, bindAddress, 1);
    if (m_Peer == nullptr || m_OtherAddressProbe == nullptr || m_OtherPortProbe == nullptr)
    {
        Stop();
        return false;
    }
    m_Detection = std::make_unique<NatTypeDetectionServer>(*m_OtherAddressProbe, *m_OtherPortProbe);
    m_Peer->AttachPlugin(m_Detection.get());
    return true;
}

void ConnectionTesterService::Stop()
{
    if (m_Peer != nullptr)
    {
        m_Peer->Shutdown(100, 0, LOW_PRIORITY);
        if (m_Detection != nullptr)
            m_Peer->DetachPlugin(m_Detection.get());
    }
    m_Detection.reset();
    m_Peer.reset();
    m_OtherAddressProbe.reset();
    m_OtherPortProbe.reset();
    m_Pending.clear();
}

SystemAddress ConnectionTesterService::Address() const
{
    return m_Peer != nullptr ? m_Peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS) : SystemAddress();
}

void ConnectionTesterService::HandleRequest(const Packet& packet)
{
    BitStream in(packet.data, packet.length, false);
    in.IgnoreBytes(1);
    std::int32_t port = 0;
    // Only a connected requester, and only its own address: the tester never dials a third party.
    if (!in.Read(port) || port < 1 || port > 0xFFFF || !m_Peer->IsConnected(packet.systemAddress) ||
        m_Pending.size() >= kMaximumPendingTests)
    {
        ++m_Refused;
        return;
    }
    const SystemAddress target(packet.systemAddress.binaryAddress, std::uint16_t(port));
    if (m_Pending.count(target) != 0)
        return;
    if (!m_Peer->Connect(target.ToString(false).c_str(), target.port, nullptr, 0, connectBackAttempts, 250))
    {
        const std::uint8_t unreachable = kPortUnreachable;
        m_Peer->Send(reinterpret_cast<const char*>(&unreachable), 1, HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                     packet.systemAddress, false);
        return;
    }
    m_Pending[target] = packet.systemAddress;
}

void ConnectionTesterService::ConnectBackEnded(const SystemAddress& target, bool reached)
{
    auto pending = m_Pending.find(target);
    if (pending == m_Pending.end())
        return;
    const SystemAddress requester = pending->second;
    m_Pending.erase(pending);
    if (reached)
    {
        // The server saw the connection; it is no game connection and goes again.
        m_Peer->CloseConnection(target, true, 0, LOW_PRIORITY);
        return;
    }
    const std::uint8_t unreachable = kPortUnreachable;
    m_Peer->Send(reinterpret_cast<const char*>(&unreachable), 1, HIGH_PRIORITY, RELIABLE_ORDERED, 0, requester, false);
}

void ConnectionTesterService::Update()
{
    if (m_Peer == nullptr)
        return;
    while (Packet* packet = m_Peer->Receive())
    {
        const std::uint8_t id = packet->length > 0 ? packet->data[0] : 0;
        switch (id)
        {
        case kRequestPublicTest:
            HandleRequest(*packet);
            break;
        case ID_CONNECTION_REQUEST_ACCEPTED:
            ConnectBackEnded(packet->systemAddress, true);
            break;
        case ID_CONNECTION_ATTEMPT_FAILED:
        case ID_NO_FREE_INCOMING_CONNECTIONS:
        case ID_CONNECTION_BANNED:
        case ID_INVALID_PASSWORD:
        case ID_ALREADY_CONNECTED:
            ConnectBackEnded(packet->systemAddress, false);
            break;
        default:
            break;
        }
        m_Peer->DeallocatePacket(packet);
    }
}
