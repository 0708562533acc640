#pragma once

#include "Runtime/Network/Kit/KitPeerInterface.h"

#include <map>
#include <vector>

// Opening a path to a peer known only by its GUID, through a facilitator both
// are connected to. The facilitator tells both sides where the other is seen
// and gives them one random token; each side then sends token-bearing
// datagrams to the other until one arrives, which opens the path through
// address-translating routers on the way.
//
// What the user sees, as packets:
//   69 [GUID]         the target is not connected to the facilitator
//   71 [GUID]         the facilitator lost the target during the attempt
//   73 [bit]          no datagram got through (bit set: started here)
//   74 [byte]         a datagram got through; the packet's address is where the
//                     other side answers (byte 1: started here, so connect to it)
// For 73 and 74 the packet's GUID is the other side's.
class NatPunchthroughClient : public KitPlugin
{
public:
    // Asks the facilitator (a connected peer) to put us in touch with the target.
    bool OpenNAT(const NetworkGUID& target, const SystemAddress& facilitator);

    // How long datagrams are tried, and how often.
    std::uint32_t attemptMilliseconds = 5000;
    std::uint32_t intervalMilliseconds = 50;

    void OnAttach(KitPeerInterface& peer) override { m_Peer = &peer; }
    void OnDetach(KitPeerInterface& peer) override;
    void Update(KitPeerInterface& peer) override;
    ReceiveResult OnReceive(KitPeerInterface& peer, Packet& packet) override;

private:
    struct Attempt
    {
        NetworkGUID other;
        SystemAddress address;
        std::uint64_t token = 0;
        bool startedHere = false;
        KitTime nextSend = 0;
        KitTime deadline = 0;
    };

    void HandleConnectAt(const Packet& packet);
    void HandleDatagram(const Packet& packet);
    void SendPunch(const Attempt& attempt, std::uint8_t kind, const SystemAddress& to);
    void Report(std::uint8_t id, const Attempt& attempt, const SystemAddress& address);

    KitPeerInterface* m_Peer = nullptr;
    std::map<NetworkGUID, SystemAddress> m_Requested; // target -> facilitator asked
    std::vector<Attempt> m_Attempts;
};

// The facilitator: a plugin on a server that punch-through clients connect to.
class NatPunchthroughServer : public KitPlugin
{
public:
    void OnAttach(KitPeerInterface& peer) override { m_Peer = &peer; }
    void OnDetach(KitPeerInterface& peer) override;
    ReceiveResult OnReceive(KitPeerInterface& peer, Packet& packet) override;
    void OnNewConnection(const SystemAddress& address, const NetworkGUID& guid, bool isIncoming) override;
    void OnClosedConnection(const SystemAddress& address, const NetworkGUID& guid, std::uint8_t reasonID) override;

    std::uint64_t malformedRequests = 0;

private:
    struct Pending
    {
        NetworkGUID initiator;
        NetworkGUID target;
        SystemAddress initiatorAddress;
    };

    void Tell(std::uint8_t id, const NetworkGUID& guid, const SystemAddress& to);

    KitPeerInterface* m_Peer = nullptr;
    std::map<NetworkGUID, SystemAddress> m_Connected;
    std::vector<Pending> m_Pending;
};
