#include "Runtime/Network/Kit/Tests/KitTestSupport.h"

#include "Runtime/Network/Kit/MessageIdentifiers.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace KitTest
{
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

SystemAddress LoopbackAddress(std::uint16_t port)
{
    return SystemAddress(htonl(0x7F000001u), port);
}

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
                copy.bytes.assign(packet->data, packet->data + packet->length);
                copy.from = packet->systemAddress;
                copy.guid = packet->guid;
                peer.DeallocatePacket(packet);
                into.push_back(std::move(copy));
            }
            return done();
        },
        timeoutMilliseconds);
}

bool WaitForID(KitPeerInterface& peer, std::uint8_t id, Received* result, std::vector<Received>* others,
               std::uint32_t timeoutMilliseconds, bool receiveAll)
{
    std::vector<Received> seen;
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
    return WaitForID(client, ID_CONNECTION_REQUEST_ACCEPTED) && WaitForID(server, ID_NEW_INCOMING_CONNECTION);
}
} // namespace KitTest
