#pragma once

#include "Runtime/Network/Kit/KitPeerInterface.h"

#include <vector>

// Which kind of address translation sits between a peer and a detection
// server it is connected to. The answer arrives as packet 108 with the type in
// byte 1: 0 none (the server sees the peer's own address), 1 full cone (a
// datagram from a port the peer never wrote to gets through), 3 port
// restricted (it does not, but the peer keeps its mapping for a new
// destination), 4 symmetric (a new destination gets a new mapping). Telling
// 2 (address restricted) from 3 needs a second server address, which this
// server does not have; it answers 3 for both.
class NatTypeDetectionClient : public KitPlugin
{
public:
    // The server must be connected already.
    bool DetectNATType(const SystemAddress& server);

    void OnAttach(KitPeerInterface& peer) override { m_Peer = &peer; }
    void OnDetach(KitPeerInterface& peer) override;
    ReceiveResult OnReceive(KitPeerInterface& peer, Packet& packet) override;

private:
    KitPeerInterface* m_Peer = nullptr;
    SystemAddress m_Server;
};

// The server side. It probes from a second peer of its own (started by the
// caller on another port of the same address) and reads that peer's datagrams
// itself.
class NatTypeDetectionServer : public KitPlugin
{
public:
    explicit NatTypeDetectionServer(KitPeerInterface& probePeer) : m_Probe(probePeer) {}

    std::uint32_t probeMilliseconds = 600;

    void OnAttach(KitPeerInterface& peer) override { m_Peer = &peer; }
    void OnDetach(KitPeerInterface& peer) override;
    void Update(KitPeerInterface& peer) override;
    ReceiveResult OnReceive(KitPeerInterface& peer, Packet& packet) override;
    void OnClosedConnection(const SystemAddress& address, const NetworkGUID& guid, std::uint8_t reasonID) override;

private:
    enum class Stage
    {
        kProbing,       // datagrams from the probe port to the peer's mapping
        kAwaitingReach, // the peer writes to the probe port
    };
    struct Test
    {
        SystemAddress peer; // as seen on the connection
        std::uint64_t nonce = 0;
        Stage stage = Stage::kProbing;
        KitTime nextSend = 0;
        KitTime stageEnd = 0;
    };

    void Finish(std::vector<Test>::iterator test, std::uint8_t type);
    void SendProbe(const Test& test);

    KitPeerInterface* m_Peer = nullptr;
    KitPeerInterface& m_Probe;
    std::vector<Test> m_Tests;
};
