/*
 * Each input gets a fresh NetworkSession on top of a recording peer, so packets can be queued by
 * hand and read through the normal NetworkUpdate path. Queued handshake packets and a first update
 * bring the session to a settled state; the fuzzed bytes go in before a second update. The
 * connection count taken between the two updates is the baseline for the final checks. The seed
 * builder puts the same choice byte in front of its messages that the body decodes, so the bit
 * layout and the sender order must change in both together.
 */
#include "Runtime/Network/Fuzz/NetworkDispatchFuzzBody.h"

#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/RecordingKitPeer.h"
#include "Runtime/Network/NetworkSession.h"
#include "Runtime/Network/NetworkViewState.h"

#include <cstdlib>

namespace
{
const SystemAddress kPeerAddress(0x0B00000Bu, 7001);
const SystemAddress kProxyAddress(0x0D00000Du, 10746);
const SystemAddress kFacilitatorAddress(0x0F00000Fu, 50005);
const SystemAddress kStrangerAddress(0x0E00000Eu, 6666);

constexpr std::uint8_t kClientSession = 0x01;
constexpr std::uint8_t kUseProxy = 0x10;

// Reads 32-bit values until a read fails, so the payload of a fuzzed state update is really parsed
// from wherever the dispatcher left the stream. Up to 31 trailing bits stay unread.
struct ReadingView : NetworkViewState
{
    void Unpack(NetworkSession&, BitStream& stream, const NetworkMessageInfo&, std::uint8_t) override
    {
        std::uint32_t value = 0;
        while (stream.Read(value))
        {
        }
    }
};

std::vector<std::uint8_t> BytesOf(const BitStream& stream)
{
    return std::vector<std::uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

// Calls abort directly, so the checks also hold in builds where assert is compiled out.
void Check(bool condition)
{
    if (!condition)
        std::abort();
}
} // namespace

void RunNetworkDispatchFuzzBody(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return;
    // Bit 0 picks the client, bits 1 and 2 the sender, bit 4 the proxy. For example 0x13 is a
    // client using the proxy, and (0x13 >> 1) & 3 = 1 makes kProxyAddress the sender.
    const std::uint8_t choice = data[0];
    const bool client = (choice & kClientSession) != 0;
    const SystemAddress senders[] = {kPeerAddress, kProxyAddress, kFacilitatorAddress, kStrangerAddress};
    const SystemAddress sender = senders[(choice >> 1) & 3];

    RecordingKitPeer* peer = nullptr;
    NetworkKitFactory::SetPeerMakerForTesting([&] { return peer = new RecordingKitPeer(); });
    NetworkSession session;
    // The maker refers to a local variable of this call, so it is taken out again as soon as the
    // session has been constructed.
    NetworkKitFactory::SetPeerMakerForTesting({});
    session.SetDebugLevel(-1);
    session.SetUseProxy((choice & kUseProxy) != 0);
    session.SetProxyAddress(kProxyAddress);
    session.SetFacilitatorAddress(kFacilitatorAddress);
    // Declared after the session, so they are destroyed before it. Their IDs are the ones the
    // state update seeds use.
    ReadingView sceneView, allocatedView;
    sceneView.SetViewIDQuietly(NetworkViewID::Scene(1, 0));
    allocatedView.SetViewIDQuietly(NetworkViewID::Allocated(60));
    for (NetworkViewState* view : {static_cast<NetworkViewState*>(&sceneView), static_cast<NetworkViewState*>(&allocatedView)})
    {
        session.LinkView(*view);
        view->AddToManager(session);
    }

    const SystemAddress partner = (choice & kUseProxy) != 0 ? kProxyAddress : kPeerAddress;
    if (client)
    {
        session.Connect("11.0.0.11", 7001, 0, "");
        peer->QueueIncoming({ID_CONNECTION_REQUEST_ACCEPTED}, partner);
        BitStream reply;
        reply.Write(std::uint8_t(kNetworkPlayerID));
        for (std::int32_t value : {1, 0, 1, 50, 2, 1, 2})
            reply.Write(value);
        peer->QueueIncoming(BytesOf(reply), partner);
    }
    else
    {
        session.InitializeServer(4, 0, false);
        // The message ID followed by int32 1 in big-endian order, the same message the first seed
        // builds with BitStream.
        peer->QueueIncoming({kNetworkConnectionRequest, 0, 0, 0, 1}, kPeerAddress);
    }
    // The handshake must be dispatched before the count is taken, or its player would be charged
    // to the fuzzed packet.
    session.NetworkUpdate();
    const int playersBefore = session.GetConnectionCount();

    // An input of one byte gives an empty packet, which the dispatcher has to cope with too.
    peer->QueueIncoming(std::vector<std::uint8_t>(data + 1, data + size), sender, NetworkGUID(5));
    session.NetworkUpdate();

    // One packet adds at most one player, and a client stays a client or loses its server.
    Check(session.GetConnectionCount() <= playersBefore + 1);
    if (client)
        Check(session.GetPeerType() != kNetworkServer);
    else
        Check(session.GetPeerType() == kNetworkServer);
}

FuzzSeedList NetworkDispatchFuzzerSeeds()
{
    FuzzSeedList seeds;
    auto add = [&](std::uint8_t choice, const BitStream& stream) {
        std::vector<std::uint8_t> bytes = BytesOf(stream);
        bytes.insert(bytes.begin(), choice);
        seeds.push_back(bytes);
    };
    const std::uint8_t server = 0, clientFromServer = kClientSession;
    const std::uint8_t serverFromProxy = kUseProxy | (1 << 1);
    {
        BitStream s;
        s.Write(std::uint8_t(kNetworkConnectionRequest));
        s.Write(std::int32_t(1));
        // Choice 6: a server session, with sender index 3, the stranger.
        add(server | (3 << 1), s);
    }
    for (const bool stamped : {false, true})
    {
        BitStream s;
        if (stamped)
        {
            // The timestamp envelope comes before the message ID, so the dispatcher has to step
            // over it to find the real message.
            s.Write(std::uint8_t(ID_TIMESTAMP));
            s.Write(std::uint64_t(1234));
        }
        s.Write(std::uint8_t(kNetworkStateUpdate));
        NetworkViewID::Allocated(60).Write(s);
        s.Write(std::uint32_t(9));
        add(server, s);
        add(clientFromServer, s);
    }
    {
        BitStream s;
        s.Write(std::uint8_t(kNetworkPlayerID));
        // The client already got such a reply during its set-up, so this seed exercises a repeated
        // one with other values.
        for (std::int32_t value : {1, 0, 4, 50, 2, 3, 4})
            s.Write(value);
        add(clientFromServer, s);
    }
    for (const std::uint8_t inner : {std::uint8_t(kNetworkConnectionRequest), std::uint8_t(kNetworkStateUpdate),
                                     std::uint8_t(ID_DISCONNECTION_NOTIFICATION), std::uint8_t(ID_RPC)})
    {
        BitStream s;
        s.Write(std::uint8_t(kNetworkRelayFromClient));
        // The relay envelope names the original sender, then carries the inner message with its
        // own optional timestamp.
        s.Write(kStrangerAddress);
        if (inner == kNetworkStateUpdate)
        {
            s.Write(std::uint8_t(ID_TIMESTAMP));
            s.Write(std::uint64_t(99));
        }
        s.Write(inner);
        if (inner == kNetworkConnectionRequest)
        {
            s.Write(std::int32_t(7));
            s.Write(std::int32_t(1));
        }
        else if (inner == kNetworkStateUpdate)
            NetworkViewID::Scene(1, 0).Write(s);
        add(serverFromProxy, s);
    }
    {
        BitStream s;
        s.Write(std::uint8_t(kNetworkRelayService));
        s.Write(std::int32_t(2));
        s.Write(std::uint16_t(4000));
        add(serverFromProxy, s);
    }
    for (const std::uint8_t id : {std::uint8_t(ID_NAT_TARGET_NOT_CONNECTED), std::uint8_t(ID_NAT_PUNCHTHROUGH_FAILED),
                                  std::uint8_t(ID_NAT_PUNCHTHROUGH_SUCCEEDED)})
    {
        BitStream s;
        s.Write(id);
        s.Write(NetworkGUID(77));
        // Choice 1 | 4 = 5: a client session, with sender index 2, the facilitator.
        add(clientFromServer | (2 << 1), s);
    }
    for (const std::uint8_t id : {std::uint8_t(ID_DISCONNECTION_NOTIFICATION), std::uint8_t(ID_NEW_INCOMING_CONNECTION),
                                  std::uint8_t(ID_INVALID_PASSWORD)})
    {
        BitStream s;
        s.Write(id);
        add(server, s);
        add(clientFromServer, s);
    }
    return seeds;
}
