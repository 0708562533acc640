/*
 * Classifies a peer's router by sending the peer datagrams from two extra sockets and watching
 * which answers come back. The client opens a test over its connection; the server either settles
 * it at once or stores a Test, which Update moves through timed stages. Echoed probes reach the
 * server's OnReceive and reach datagrams come in through ReadProbePeers; both end in Finish, which
 * reports the type and drops the test. Random nonces tie answers to tests, and Update has to keep
 * running for tests to advance or expire.
 */
#include "Runtime/Network/Kit/NatTypeDetection.h"

#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"

#include <algorithm>
#include <random>

namespace
{
// Second byte of an ID_NAT_TYPE_DETECTION_REQUEST message. Both directions share that id, so the
// step tells them apart.
enum DetectionStep : std::uint8_t
{
    kStart = 0,      // peer -> server: its own bound address
    kProbeSeen = 1,  // peer -> server: nonce of a probe that got through
    kReachProbe = 2, // server -> peer: write to the probe address
};
// Two markers keep the directions apart: the client reacts to kProbeMarker only, the server to
// kReachMarker only.
constexpr std::uint8_t kProbeMarker = 'T';
constexpr std::uint8_t kReachMarker = 't';
constexpr std::size_t kMaximumTests = 256;

bool SendOnConnection(KitPeerInterface* peer, BitStream& message, const SystemAddress& to)
{
    return peer != nullptr && peer->Send(&message, HIGH_PRIORITY, RELIABLE_ORDERED, 0, to, false);
}

// The payload is 9 bytes. ReadMarked expects 10, because a received packet has the out-of-band id
// in front.
void SendMarked(KitPeerInterface& from, std::uint8_t marker, std::uint64_t nonce, const SystemAddress& to)
{
    BitStream payload;
    payload.Write(marker);
    payload.Write(nonce);
    from.SendOutOfBand(to, payload.GetData(), payload.GetNumberOfBytesUsed());
}

// Reads [109][marker][u64 nonce]; false for anything else.
bool ReadMarked(const Packet& packet, std::uint8_t marker, std::uint64_t& nonce)
{
    // The exact length, 1 + 1 + 8, guarantees that the nonce read below has all its bytes.
    if (packet.length != 10 || packet.data[0] != ID_OUT_OF_BAND_INTERNAL || packet.data[1] != marker)
        return false;
    BitStream in(packet.data + 2, 8, false);
    return in.Read(nonce);
}
} // namespace

// ---- client -----------------------------------------------------------------

void NatTypeDetectionClient::OnDetach(KitPeerInterface& peer)
{
    if (m_Peer == &peer)
        m_Peer = nullptr;
}

bool NatTypeDetectionClient::DetectNATType(const SystemAddress& server)
{
    if (m_Peer == nullptr || !m_Peer->IsConnected(server))
        return false;
    // Kept because probes come from other addresses: their echoes must go to this connection, and
    // reach requests are accepted from this address alone.
    m_Server = server;
    BitStream message;
    message.Write(std::uint8_t(ID_NAT_TYPE_DETECTION_REQUEST));
    message.Write(std::uint8_t(kStart));
    message.Write(m_Peer->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS));
    return SendOnConnection(m_Peer, message, server);
}

KitPlugin::ReceiveResult NatTypeDetectionClient::OnReceive(KitPeerInterface& peer, Packet& packet)
{
    (void)peer;
    std::uint64_t nonce = 0;
    // Each copy of a probe is echoed. Extra echoes do no harm, since the server's test is gone
    // after the first match.
    if (ReadMarked(packet, kProbeMarker, nonce))
    {
        BitStream message;
        message.Write(std::uint8_t(ID_NAT_TYPE_DETECTION_REQUEST));
        message.Write(std::uint8_t(kProbeSeen));
        message.Write(nonce);
        SendOnConnection(m_Peer, message, m_Server);
        return kStopProcessingAndDeallocate;
    }
    if (packet.length >= 1 && packet.data[0] == ID_NAT_TYPE_DETECTION_REQUEST)
    {
        // Only the server we asked may have us write elsewhere.
        BitStream in(packet.data, packet.length, false);
        std::uint8_t id = 0, step = 0;
        SystemAddress probe;
        // The reads run left to right, so their order must follow the wire layout: id, step,
        // address (6 bytes), nonce (8 bytes), 16 in total. The last condition lets the port differ
        // from the server's but not the host.
        if (packet.systemAddress == m_Server && packet.length == 1 + 1 + 6 + 8 && in.Read(id) && in.Read(step) &&
            step == kReachProbe && in.Read(probe) && in.Read(nonce) && probe.binaryAddress == m_Server.binaryAddress)
        {
            // Datagrams can be lost, so three go out. The first to arrive ends the test and the
            // others then match nothing.
            for (int i = 0; i < 3; ++i)
                SendMarked(*m_Peer, kReachMarker, nonce, probe);
        }
        // A refused request is consumed as well and does not reach the application.
        return kStopProcessingAndDeallocate;
    }
    return kContinueProcessing;
}

// ---- server -----------------------------------------------------------------

void NatTypeDetectionServer::OnDetach(KitPeerInterface& peer)
{
    if (m_Peer == &peer)
        m_Peer = nullptr;
    // Results travel over the connection, so running tests cannot be answered after detaching.
    m_Tests.clear();
}

// The peer's address is read from the test, so sending comes before erasing. The erase invalidates
// `test` and later iterators; callers must not touch theirs afterwards.
void NatTypeDetectionServer::Finish(std::vector<Test>::iterator test, std::uint8_t type)
{
    const std::uint8_t result[2] = {ID_NAT_TYPE_DETECTION_RESULT, type};
    if (m_Peer != nullptr)
        m_Peer->Send(reinterpret_cast<const char*>(result), 2, HIGH_PRIORITY, RELIABLE_ORDERED, 0, test->peer, false);
    m_Tests.erase(test);
}

// The stage selects both the socket and the nonce. In kAwaitingReach nothing is sent, because it
// is the peer's turn to write.
void NatTypeDetectionServer::SendProbe(const Test& test)
{
    if (test.stage == Stage::kProbingFromOtherAddress)
        SendMarked(m_OtherAddressProbe, kProbeMarker, test.otherAddressNonce, test.peer);
    else if (test.stage == Stage::kProbingFromOtherPort)
        SendMarked(m_OtherPortProbe, kProbeMarker, test.otherPortNonce, test.peer);
}

KitPlugin::ReceiveResult NatTypeDetectionServer::OnReceive(KitPeerInterface& peer, Packet& packet)
{
    (void)peer;
    if (packet.length < 2 || packet.data[0] != ID_NAT_TYPE_DETECTION_REQUEST)
        return kContinueProcessing;
    BitStream in(packet.data, packet.length, false);
    in.IgnoreBytes(2);
    auto test = std::find_if(m_Tests.begin(), m_Tests.end(), [&](const Test& t) { return t.peer == packet.systemAddress; });
    if (packet.data[1] == kStart && packet.length == 2 + 6)
    {
        SystemAddress own;
        in.Read(own);
        // A repeated start replaces the peer's running test, which keeps one test per address and
        // frees its slot before the limit is checked.
        if (test != m_Tests.end())
            m_Tests.erase(test);
        Test fresh;
        fresh.peer = packet.systemAddress;
        // Equal addresses mean no translation. The test is stored only because Finish needs an
        // iterator, and it leaves again at once, so the limit does not apply.
        if (own == fresh.peer)
        {
            m_Tests.push_back(fresh);
            Finish(m_Tests.end() - 1, 0);
            return kStopProcessingAndDeallocate;
        }
        // At the limit the request is dropped without an answer.
        if (m_Tests.size() >= kMaximumTests)
            return kStopProcessingAndDeallocate;
        std::random_device device;
        fresh.otherAddressNonce = (std::uint64_t(device()) << 32) ^ device();
        fresh.otherPortNonce = (std::uint64_t(device()) << 32) ^ device();
        fresh.stageEnd = GetKitTime() + probeMilliseconds;
        m_Tests.push_back(fresh);
        SendProbe(fresh);
        m_Tests.back().nextSend = GetKitTime() + probeMilliseconds / 4;
    }
    else if (packet.data[1] == kProbeSeen && packet.length == 2 + 8 && test != m_Tests.end())
    {
        // Both nonces count during either probing stage: an echo of the first probe that arrives
        // in the second stage still gives type 1. Once kAwaitingReach begins, echoes are ignored.
        std::uint64_t nonce = 0;
        in.Read(nonce);
        // A probe from another address passes only a full cone; one from another port of our
        // address passes an address-restricted router too.
        if (test->stage != Stage::kAwaitingReach && nonce == test->otherAddressNonce)
            Finish(test, 1);
        else if (test->stage != Stage::kAwaitingReach && nonce == test->otherPortNonce)
            Finish(test, 2);
    }
    return kStopProcessingAndDeallocate;
}

void NatTypeDetectionServer::Update(KitPeerInterface& peer)
{
    (void)peer;
    // Reading comes before the timers, so a reach datagram already queued is counted before its
    // test can expire in this pass.
    ReadProbePeers();
    const KitTime now = GetKitTime();
    for (auto test = m_Tests.begin(); test != m_Tests.end();)
    {
        // With probeMilliseconds at 600 and prompt updates, probes leave at 0, 150, 300 and 450
        // ms. At 600 this check wins over the resend below and the second stage starts; the reach
        // request follows at 1200 and the test expires at 1800.
        if (test->stage == Stage::kProbingFromOtherAddress && now >= test->stageEnd)
        {
            test->stage = Stage::kProbingFromOtherPort;
            test->stageEnd = now + probeMilliseconds;
            SendProbe(*test);
            test->nextSend = now + probeMilliseconds / 4;
        }
        else if (test->stage == Stage::kProbingFromOtherPort && now >= test->stageEnd)
        {
            test->stage = Stage::kAwaitingReach;
            test->stageEnd = now + probeMilliseconds;
            BitStream message;
            message.Write(std::uint8_t(ID_NAT_TYPE_DETECTION_REQUEST));
            message.Write(std::uint8_t(kReachProbe));
            // The client refuses this address unless its host part equals the server address it
            // connected to, so the other-port peer has to report that same host.
            message.Write(m_OtherPortProbe.GetInternalID(UNASSIGNED_SYSTEM_ADDRESS));
            message.Write(test->otherPortNonce);
            SendOnConnection(m_Peer, message, test->peer);
        }
        else if (test->stage != Stage::kAwaitingReach && now >= test->nextSend)
        {
            SendProbe(*test);
            test->nextSend = now + probeMilliseconds / 4;
        }
        else if (test->stage == Stage::kAwaitingReach && now >= test->stageEnd)
        {
            // Nothing reached the probe port: no type can be told; the peer's
            // own time-out reports the failure.
            test = m_Tests.erase(test);
            // The erase already returned the next test; falling through to the increment would
            // skip it.
            continue;
        }
        ++test;
    }
}

void NatTypeDetectionServer::ReadProbePeers()
{
    // The probe peers carry only our datagrams: read them here.
    for (KitPeerInterface* probe : {&m_OtherAddressProbe, &m_OtherPortProbe})
    {
        while (Packet* packet = probe->ReceiveAll())
        {
            std::uint64_t nonce = 0;
            // Datagrams arriving at the other-address peer are discarded, since the client is
            // asked to write to the other port only.
            if (probe == &m_OtherPortProbe && ReadMarked(*packet, kReachMarker, nonce))
            {
                // Matched by nonce, not by address, because a symmetric router makes the source
                // differ from t.peer. If the peer is known by port 5000, a datagram from port 5000
                // gives type 3 and one from port 5001 type 4.
                auto test = std::find_if(m_Tests.begin(), m_Tests.end(), [&](const Test& t) {
                    return t.otherPortNonce == nonce && t.stage == Stage::kAwaitingReach;
                });
                // The same mapping for a new destination: only filtering stopped
                // the probes. A new mapping: symmetric.
                if (test != m_Tests.end())
                    Finish(test, packet->systemAddress == test->peer ? 3 : 4);
            }
            probe->DeallocatePacket(packet);
        }
    }
}

void NatTypeDetectionServer::OnClosedConnection(const SystemAddress& address, const NetworkGUID& guid,
                                                std::uint8_t reasonID)
{
    (void)guid;
    (void)reasonID;
    // The result could no longer be delivered, and the slot becomes free for another peer.
    m_Tests.erase(std::remove_if(m_Tests.begin(), m_Tests.end(), [&](const Test& t) { return t.peer == address; }),
                  m_Tests.end());
}
