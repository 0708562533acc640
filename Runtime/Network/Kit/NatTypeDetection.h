#pragma once

#include "Runtime/Network/Kit/KitPeerInterface.h"

#include <vector>

// Which kind of address translation sits between a peer and a detection
// server it is connected to. The answer arrives as packet 108 with the type in
// byte 1: 0 none (the server sees the peer's own address), 1 full cone (a
// datagram from another address of the server's machine gets through), 2
// address restricted (only one from another port of the server's own address
// does), 3 port restricted (neither does, but the peer keeps its mapping for a
// new destination), 4 symmetric (a new destination gets a new mapping).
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

// The server side. It probes from two peers of its own, started by the
// caller: one on another address of this machine, one on another port of the
// server's own address. It reads both peers' datagrams itself.
class NatTypeDetectionServer : public KitPlugin
{
public:
    NatTypeDetectionServer(KitPeerInterface& otherAddressProbe, KitPeerInterface& otherPortProbe)
        : m_OtherAddressProbe(otherAddressProbe), m_OtherPortProbe(otherPortProbe)
    {
    }

    std::uint32_t probeMilliseconds = 600;

    void OnAttach(KitPeerInterface& peer) override { m_Peer = &peer; }
    void OnDetach(KitPeerInterface& peer) override;
    void Update(KitPeerInterface& peer) override;
    ReceiveResult OnReceive(KitPeerInterface& peer, Packet& packet) override;
    void OnClosedConnection(const SystemAddress& address, const NetworkGUID& guid, std::uint8_t reasonID) override;

private:
    enum class Stage
    {
        kProbingFromOtherAddress, // datagrams from the other address to the peer's mapping
        kProbingFromOtherPort,    // datagrams from the other port of the server's address
        kAwaitingReach,           // the peer writes to the other port
    };
    struct Test
    {
        SystemAddress peer; // as seen on the connection
        // One nonce per probing peer: a late probe still tells which one got through.
        std::uint64_t otherAddressNonce = 0;
        std::uint64_t otherPortNonce = 0;
        Stage stage = Stage::kProbingFromOtherAddress;
        KitTime nextSend = 0;
        KitTime stageEnd = 0;
    };

    void Finish(std::vector<Test>::iterator test, std::uint8_t type);
    void SendProbe(const Test& test);
    void ReadProbePeers();

    KitPeerInterface* m_Peer = nullptr;
    KitPeerInterface& m_OtherAddressProbe;
    KitPeerInterface& m_OtherPortProbe;
    std::vector<Test> m_Tests;
};
