/*
 * Turns the packet held in m_Packet into changes of the session: ProcessPacket picks a handler by
 * message ID, and the handlers read sender and bytes from that same packet. Joining takes two
 * steps: an accepted connection makes the client send a request, which RegisterClient on the
 * server answers with a player ID and view ID batches, and ReceivePlayerID then makes the peer a
 * client. Both sides note what they wait for in m_AwaitedRequests and m_AwaitedReply, and two
 * timed checks close connections that stay silent. Messages relayed by a proxy are unwrapped and
 * reach the same handlers under the address of the client behind it.
 */
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Network/ConnectionTester.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/NatPunchthrough.h"
#include "Runtime/Network/NetworkSession.h"
#include "Runtime/Network/NetworkViewState.h"

#include <algorithm>
#include <cstdio>
#include <vector>

// Everything here reads packets from other peers: each field is read through the bit stream, which
// checks what remains, and each message is checked against who may send it before it changes
// anything.

namespace
{
// Where the id stands: behind a time stamp prefix when there is one.
std::uint32_t IDOffset(const Packet& packet)
{
    // The prefix is one ID byte and eight bytes of time, so the real ID is byte 9. A packet of
    // exactly 9 bytes has nothing behind the prefix and gets offset 0, which keeps the caller's
    // index inside the data.
    return packet.length > 9 && packet.data[0] == ID_TIMESTAMP ? 9u : 0u;
}

// The format must hold exactly one %s. Results longer than 511 characters are cut.
std::string Text(const char* format, const std::string& argument)
{
    char buffer[512];
    std::snprintf(buffer, sizeof(buffer), format, argument.c_str());
    return buffer;
}

void ErrorAlways(const std::string& text)
{
    ErrorString(text.c_str());
}

// A reader over the packet's bytes from the given byte on.
BitStream ReaderFrom(const Packet& packet, std::uint32_t byteOffset)
{
    BitStream stream(packet.data, packet.length, false);
    // The stream counts in bits: byte 10, the first one behind a time stamp prefix and an ID, is
    // bit 80.
    stream.SetReadOffset(byteOffset * 8);
    return stream;
}
} // namespace

void NetworkSession::ProcessPacket(std::uint8_t messageID)
{
    const Packet& packet = *m_Packet;
    const SystemAddress sender = packet.systemAddress;
    switch (messageID)
    {
    case ID_UNCONNECTED_PING:
        break;
    case ID_RPC:
        HandleRPC(packet.data, packet.length, sender, "%s");
        break;
    case ID_CONNECTION_REQUEST_ACCEPTED:
        ConnectionAccepted();
        break;
    case ID_CONNECTION_ATTEMPT_FAILED:
        FailedToConnectTo(sender);
        break;
    case ID_ALREADY_CONNECTED:
        LogError(0,
                 "Failed to connect to %s because this system is already connected. This can occur when the network "
                 "connection is disconnected too quickly for the remote system to receive the disconnect "
                 "notification, for example when using Network.Disconnect(0).",
                 sender.ToString().c_str());
        SendMessage("OnFailedToConnect", messageID);
        break;
    case ID_NEW_INCOMING_CONNECTION:
        NewIncomingConnection();
        break;
    case ID_NO_FREE_INCOMING_CONNECTIONS:
        FailedToConnect(messageID, "The system we attempted to connect to is not accepting new connections.");
        break;
    case ID_DISCONNECTION_NOTIFICATION:
    case ID_CONNECTION_LOST:
        ConnectionClosed(messageID);
        break;
    case ID_RSA_PUBLIC_KEY_MISMATCH:
        FailedToConnect(messageID,
                        "We preset an RSA public key which does not match what the system we connected to is using.");
        break;
    case ID_CONNECTION_BANNED:
        FailedToConnect(messageID, "We are banned from the system we attempted to connect to.");
        break;
    case ID_INVALID_PASSWORD:
        FailedToConnect(messageID, sender == m_ProxyAddress
                                       ? "The proxy server is using a password and has refused our connection "
                                         "because we did not set it correctly."
                                       : "The remote system is using a password and has refused our connection "
                                         "because we did not set the correct password.");
        break;
    case ID_MODIFIED_PACKET:
        ErrorAlways("A packet has been tampered with in transit.");
        break;
    case ID_PONG:
        ReceivePong();
        break;
    case ID_NAT_TARGET_NOT_CONNECTED:
    case ID_NAT_CONNECTION_TO_TARGET_LOST:
    case ID_NAT_PUNCHTHROUGH_FAILED:
    case ID_NAT_PUNCHTHROUGH_SUCCEEDED:
        NatMessage(messageID);
        break;
    case kNetworkStateUpdate:
    case kNetworkInitialState:
    {
        // State updates start at byte 0 because ReceiveStateUpdate reads the time stamp and the ID
        // itself. The messages below start behind their ID, at byte 1, or at byte 10 with a time
        // stamp.
        BitStream stream = ReaderFrom(packet, 0);
        ReceiveStateUpdate(stream, sender);
        break;
    }
    case kNetworkPlayerID:
    {
        BitStream stream = ReaderFrom(packet, IDOffset(packet) + 1);
        ReceivePlayerID(stream);
        break;
    }
    case kNetworkConnectionRequest:
    {
        BitStream stream = ReaderFrom(packet, IDOffset(packet) + 1);
        // The unassigned address marks a direct request; RegisterClient then takes the packet's
        // sender as the client.
        RegisterClient(stream, UNASSIGNED_SYSTEM_ADDRESS);
        break;
    }
    case kNetworkRemoveRPCs:
    {
        BitStream stream = ReaderFrom(packet, IDOffset(packet) + 1);
        ReceiveRemoveRPCs(stream);
        break;
    }
    case kNetworkRelayFromClient:
        RelayedMessage();
        break;
    case kNetworkRelayService:
        RelayServiceReply();
        break;
    default:
        LogError(0, "Unhandled message %d from %s", int(messageID), sender.ToString().c_str());
        break;
    }
}

// The peer returns null when it took the call, else the reason for refusing it. The last argument
// is the log format for that reason and must hold one %s.
bool NetworkSession::HandleRPC(const std::uint8_t* data, std::uint32_t length, const SystemAddress& sender,
                               const char* what)
{
    const char* refusal = m_Peer->HandleRPCPacket(data, int(length), sender);
    if (refusal == nullptr)
        return true;
    LogError(0, what, refusal);
    return false;
}

void NetworkSession::FailedToConnect(std::uint8_t messageID, const char* text)
{
    ErrorAlways(text);
    SendMessage("OnFailedToConnect", messageID);
}

// Scripts get the same message ID whether the attempt failed outright, the server left before it
// answered, or the wait for its reply ran out.
void NetworkSession::FailedToConnectTo(const SystemAddress& address)
{
    FailedToConnect(ID_CONNECTION_ATTEMPT_FAILED,
                    Text("The connection request to %s failed. Are you sure the server can be connected to?",
                         address.ToString())
                        .c_str());
}

// The address that accepted decides what follows. Facilitator and proxy are tested first, because
// for a server they are helpers that must not be sent a client's connection request.
void NetworkSession::ConnectionAccepted()
{
    const SystemAddress sender = m_Packet->systemAddress;
    const std::string senderText = sender.ToString();
    // For a client the facilitator is only a stop on the way: OpenNAT starts the punchthrough,
    // NatMessage connects to the target when it succeeds, and the acceptance of that connection
    // comes back here and runs on to the request below.
    if (m_UseNat && sender == m_FacilitatorAddress && m_PeerType != kNetworkServer)
    {
        LogInfo(0, "Connected to facilitator at %s\n", senderText.c_str());
        LogInfo(0, "Doing NAT punch through to %s using %s\n", m_NatTargetGUID.ToString().c_str(),
                senderText.c_str());
        if (m_NatClient != nullptr)
            m_NatClient->OpenNAT(m_NatTargetGUID, sender);
        return;
    }
    if (sender == m_FacilitatorAddress && m_PeerType == kNetworkServer)
    {
        LogInfo(0, "Connected to facilitator at %s\n", senderText.c_str());
        return;
    }
    if (sender == m_ProxyAddress && m_PeerType == kNetworkServer)
    {
        if (!m_UseProxy)
        {
            ErrorAlways("Connected to proxy server but proxy support not enabled.");
            return;
        }
        // RelayServiceReply handles the answer, which carries the port on which clients can reach
        // this server through the proxy.
        BitStream request;
        request.Write(std::uint8_t(kNetworkRelayService));
        request.Write(std::int32_t(1));
        if (!SendReliable(request, sender))
            ErrorAlways("Failed to send server init to proxy server.");
        else
            LogInfo(0, "Sending init req. to proxy server at %s", senderText.c_str());
        return;
    }

    BitStream request;
    bool sent = false;
    if (m_UseProxy)
    {
        request.Write(std::uint8_t(kNetworkProxyConnectionRequest));
        request.Write(std::int32_t(1));
        request.Write(m_ServerAddress);
        // The password's length and bytes follow only when this flag is true, so a reader has to
        // test the flag before it goes on to the NAT flag and the protocol version.
        request.Write(!m_ServerPassword.empty());
        if (!m_ServerPassword.empty())
        {
            request.Write(std::int32_t(m_ServerPassword.size()));
            request.WriteBytes(m_ServerPassword.data(), m_ServerPassword.size());
        }
        request.Write(m_UseNat);
        request.Write(std::int32_t(kProtocolVersion));
        sent = SendReliable(request, sender);
        LogInfo(0, "Sending init req. to %s, relayed through proxy", m_ServerAddress.ToString().c_str());
    }
    else
    {
        // ReceivePlayerID takes a direct reply only from this address, so it must be set before an
        // answer can arrive.
        m_ServerAddress = sender;
        request.Write(std::uint8_t(kNetworkConnectionRequest));
        request.Write(std::int32_t(kProtocolVersion));
        sent = SendReliable(request, sender);
    }
    if (!sent)
        ErrorAlways("Failed to send client init to server.");
    // Until the reply comes the scripts know nothing: a server that never answers must not leave
    // them waiting for ever.
    if (m_PeerType == kNetworkDisconnected)
        m_AwaitedReply = AwaitedRequest{sender, m_Clock()};
    LogInfo(0, "Connected to %s\n", senderText.c_str());
}

void NetworkSession::NewIncomingConnection()
{
    const SystemAddress sender = m_Packet->systemAddress;
    if (sender == m_ConnectionTesterAddress)
    {
        // The tester reached this server's port: the public address test succeeded. Its connection
        // is no player and does not stay.
        if (m_ConnectionTester != nullptr)
        {
            m_ConnectionTester->ReachedServer();
            m_TesterStatus = m_ConnectionTester->GetStatus();
        }
        m_Peer->CloseConnection(sender, true, 0, LOW_PRIORITY);
        return;
    }
    // Only a server keeps incoming connections; on another peer this one would never be given a
    // player ID, so it is closed at once.
    if (m_PeerType != kNetworkServer)
    {
        m_Peer->CloseConnection(sender, true, 0, LOW_PRIORITY);
        LogError(0, "New incoming connection but not a server.");
        return;
    }
    LogInfo(0, "New connection established (%s)", sender.ToString().c_str());
    // Dropping an older entry first keeps one entry per address, and a client that connects again
    // gets the full time to send its request.
    StopAwaitingRequest(sender);
    m_AwaitedRequests.push_back({sender, m_Clock()});
}

void NetworkSession::StopAwaitingRequest(const SystemAddress& address)
{
    std::erase_if(m_AwaitedRequests, [&](const AwaitedRequest& awaited) { return awaited.address == address; });
}

// Closes connections that were opened but sent no usable request in time. The predicate itself
// logs and closes, once for each expired entry, so nothing it calls may change m_AwaitedRequests
// while the list is being filtered.
void NetworkSession::CloseConnectionsWithoutRequest()
{
    const double now = m_Clock();
    std::erase_if(m_AwaitedRequests, [&](const AwaitedRequest& awaited) {
        // An entry whose age equals the limit stays; it has to be exceeded.
        if (!(now - awaited.since > kConnectionRequestSeconds))
            return false;
        LogError(0, "The connection from %s sent no connection request within %d seconds and was closed.",
                 awaited.address.ToString().c_str(), int(kConnectionRequestSeconds));
        m_Peer->CloseConnection(awaited.address, true, 0, LOW_PRIORITY);
        return true;
    });
}

// The client's side of the time limit: it ends an attempt whose connection was accepted but whose
// request got no answer. Without a pending reply it does nothing, so it can be called at any time.
void NetworkSession::GiveUpUnansweredConnectionRequest()
{
    if (!m_AwaitedReply || !(m_Clock() - m_AwaitedReply->since > kConnectionReplySeconds))
        return;
    // The address is copied because the reset destroys it. The reset also precedes the script
    // message, so an attempt that a script starts from that message keeps its own wait.
    const SystemAddress server = m_AwaitedReply->address;
    m_AwaitedReply.reset();
    m_Peer->CloseConnection(server, true, 0, LOW_PRIORITY);
    // A reply that was already on its way is no longer taken.
    if (!m_UseProxy)
        m_ServerAddress = SystemAddress();
    FailedToConnectTo(server);
}

// A lost connection means something different for each kind of remote system, so the tests run
// from the special addresses to the ordinary ones. A sender that matches none of them is a client
// when this peer is a server, and the server when this peer is a client; a peer that is neither
// does nothing more.
void NetworkSession::ConnectionClosed(std::uint8_t messageID)
{
    const SystemAddress sender = m_Packet->systemAddress;
    // Without this the time limit would later report and close a connection that is already gone.
    StopAwaitingRequest(sender);
    if (m_AwaitedReply && m_AwaitedReply->address == sender)
    {
        // The server left before it answered: the attempt failed, there was no connection to lose.
        m_AwaitedReply.reset();
        FailedToConnectTo(sender);
        return;
    }
    const bool server = m_PeerType == kNetworkServer;
    // Connections to a replaced master server or facilitator, and those of the connection tester,
    // belong to no player. Their end is ignored; further down, a server would report them as
    // unknown clients.
    if ((server && (sender == m_PreviousMasterServerAddress || sender == m_PreviousFacilitatorAddress)) ||
        sender == m_ConnectionTesterAddress)
        return;
    // A server depends on the facilitator for new punchthroughs, so it connects again at once. No
    // script message is sent and its players are not touched.
    if (server && sender == m_FacilitatorAddress)
    {
        if (!m_Peer->Connect(sender.ToString(false).c_str(), sender.port, nullptr, 0))
            ErrorAlways(Text("Failed to reconnect to NAT facilitator at %s\n", sender.ToString()));
        else
            LogString("Connection lost to NAT facilitator, reconnecting.\n");
        return;
    }
    if (sender == m_ProxyAddress)
    {
        LogFull(0, "Lost connection to proxy server at %s", sender.ToString().c_str());
        // A client reaches its server only through the proxy: losing it is losing the server.
        if (m_PeerType == kNetworkClient)
            LostServer(messageID);
        return;
    }
    if (server)
    {
        LogInfo(0, "A client has disconnected from this server. Player ID %d, IP %s", GetPlayerID(sender),
                sender.ToString().c_str());
        ClientDisconnected(sender);
    }
    else if (m_PeerType == kNetworkClient)
    {
        LogString("The server has disconnected from the client. Most likely the server has shut down.");
        LostServer(messageID);
    }
}

// While an internal ping is pending, the first pong names the address to connect to. The flag is
// cleared before connecting, so pongs from further addresses are logged but start no second
// attempt.
void NetworkSession::ReceivePong()
{
    const SystemAddress sender = m_Packet->systemAddress;
    LogString(Text("Received pong from %s", sender.ToString()).c_str());
    if (!m_InternalPingPending)
        return;
    m_InternalPingPending = false;
    ConnectToHost(sender.ToString(false), sender.port, m_ServerPassword);
}

// Handles four results in three groups, each with its own content behind the ID: a target GUID
// when the facilitator lost or never had the target, and a flag telling which side started when
// the punchthrough failed or succeeded. Content that cannot be read is counted, and the message
// changes nothing.
void NetworkSession::NatMessage(std::uint8_t messageID)
{
    const Packet& packet = *m_Packet;
    const SystemAddress sender = packet.systemAddress;
    BitStream stream = ReaderFrom(packet, IDOffset(packet) + 1);
    if (messageID == ID_NAT_TARGET_NOT_CONNECTED || messageID == ID_NAT_CONNECTION_TO_TARGET_LOST)
    {
        // Only the facilitator knows about the target; anyone else is lying.
        if (sender != m_FacilitatorAddress)
        {
            CountRefused("NAT message %d from %s, which is not the NAT facilitator, was ignored.", int(messageID),
                         sender.ToString().c_str());
            return;
        }
        NetworkGUID target;
        if (!stream.Read(target))
        {
            CountMalformed("NAT message %d from %s is too short and was ignored.", int(messageID),
                           sender.ToString().c_str());
            return;
        }
        if (messageID == ID_NAT_TARGET_NOT_CONNECTED)
        {
            char text[256];
            std::snprintf(text, sizeof(text), "NAT target %s not connected to NAT facilitator %s\n",
                          target.ToString().c_str(), sender.ToString().c_str());
            ErrorAlways(text);
        }
        else
            ErrorAlways(Text("Connection to target %s lost\n", target.ToString()));
        SendMessage("OnFailedToConnect", messageID);
        return;
    }
    if (messageID == ID_NAT_PUNCHTHROUGH_FAILED)
    {
        bool startedHere = false;
        // The flag is read as a bool here but as a whole byte for a success, so the two reads
        // cannot be merged.
        if (!stream.Read(startedHere))
        {
            CountMalformed("NAT message %d from %s is too short and was ignored.", int(messageID),
                           sender.ToString().c_str());
            return;
        }
        const std::string guid = packet.guid.ToString();
        if (startedHere)
        {
            ErrorAlways(Text("Initiating NAT punchthrough attempt to target %s failed\n", guid));
            SendMessage("OnFailedToConnect", messageID);
        }
        else
            ErrorAlways(Text("Receiving NAT punchthrough attempt from target %s failed\n", guid));
        return;
    }
    std::uint8_t startedHere = 0;
    if (!stream.Read(startedHere))
    {
        CountMalformed("NAT message %d from %s is too short and was ignored.", int(messageID),
                       sender.ToString().c_str());
        return;
    }
    // Zero means the other peer started the punchthrough. It is the one that connects, and this
    // side has only to wait for the incoming connection.
    if (startedHere == 0)
    {
        LogInfo(0, "Successfully accepted NAT punchthrough connection from %s\n", sender.ToString().c_str());
        return;
    }
    LogInfo(0, "Successfully performed NAT punchthrough to %s\n", sender.ToString().c_str());
    // The sender's address is the one the punchthrough opened, so it replaces whatever server
    // address was set. Once this connection is accepted, ConnectionAccepted sends the request to
    // it.
    m_ServerAddress = sender;
    if (!m_Peer->Connect(sender.ToString(false).c_str(), sender.port, m_ServerPassword.c_str(),
                         int(m_ServerPassword.size())))
        ErrorAlways("Failed to connect. This is caused by an incorrect parameters, internal error or too many "
                    "existing connections.");
}

bool NetworkSession::FromConfiguredProxy(const char* what)
{
    // Envelopes name another sender: only the proxy this server asked for may do that.
    const SystemAddress& sender = m_Packet->systemAddress;
    // All three conditions are needed: proxy use switched on, the packet coming from the proxy's
    // address, and this peer being a server. Both relay handlers ask this before they read
    // anything from the packet.
    if (m_UseProxy && sender == m_ProxyAddress && m_PeerType == kNetworkServer)
        return true;
    CountRefused("%s from %s, which is not the proxy server, was ignored.", what, sender.ToString().c_str());
    return false;
}

void NetworkSession::RelayedMessage()
{
    const Packet& packet = *m_Packet;
    const SystemAddress sender = packet.systemAddress;
    if (!FromConfiguredProxy("A relayed message"))
        return;
    BitStream stream = ReaderFrom(packet, IDOffset(packet) + 1);
    SystemAddress relayedSender;
    std::uint8_t innerID = 0;
    // The relayed address takes 48 bits, so the inner message starts right behind it. Without a
    // time stamp on the envelope the reader stands at bit 8 and the inner message starts at bit
    // 56, byte 7; with one it is 80 + 48 = 128, byte 16. The number must match what reading a
    // SystemAddress consumes.
    const std::uint32_t innerStart = stream.GetReadOffset() + 48;
    bool read = stream.Read(relayedSender) && stream.Read(innerID);
    // The inner message may have a time stamp of its own. It is skipped only to find the ID;
    // innerStart still points at the stamp, so handlers that start there see it.
    if (read && innerID == ID_TIMESTAMP)
        read = stream.IgnoreBytes(8) && stream.Read(innerID);
    if (!read)
    {
        CountMalformed("A relayed message from %s is too short and was ignored.", sender.ToString().c_str());
        return;
    }
    switch (innerID)
    {
    case ID_RPC:
        // The RPC handler gets the inner message alone. The inner ID was read successfully, so at
        // least one byte lies behind innerStart and the length cannot wrap below zero.
        HandleRPC(packet.data + innerStart / 8, packet.length - innerStart / 8, relayedSender,
                  "Error receiving proxy RPC: %s");
        break;
    // A proxied client has no connection of its own to this server, so its leaving arrives as a
    // relayed message and not through ConnectionClosed.
    case ID_DISCONNECTION_NOTIFICATION:
        LogInfo(0, "A proxied client has disconnected from this server. Player ID %d, IP %s",
                GetPlayerID(relayedSender), relayedSender.ToString().c_str());
        ClientDisconnected(relayedSender);
        break;
    case kNetworkStateUpdate:
    case kNetworkInitialState:
        LogFull(0, "State update from client %s, through proxy", relayedSender.ToString().c_str());
        // The reader goes back to the start of the inner message, because ReceiveStateUpdate reads
        // the time stamp and the ID once more.
        stream.SetReadOffset(innerStart);
        ReceiveStateUpdate(stream, relayedSender);
        break;
    case kNetworkConnectionRequest:
    {
        // A relayed request has the proxy's version in front. It must be read off here, so that
        // the client's protocol version is the next value when RegisterClient goes on with the
        // same stream.
        std::int32_t proxyVersion = 0;
        if (!stream.Read(proxyVersion))
        {
            CountMalformed("A relayed connection request from %s is too short and was ignored.",
                           relayedSender.ToString().c_str());
            return;
        }
        LogFull(0, "Proxy version %d", int(proxyVersion));
        RegisterClient(stream, relayedSender);
        break;
    }
    default:
        LogError(0, "Unhandled relayed message %d from %s", int(innerID), sender.ToString().c_str());
        break;
    }
}

void NetworkSession::RelayServiceReply()
{
    const Packet& packet = *m_Packet;
    const SystemAddress sender = packet.systemAddress;
    if (!FromConfiguredProxy("A relay service reply"))
        return;
    BitStream stream = ReaderFrom(packet, IDOffset(packet) + 1);
    std::int32_t version = 0;
    std::uint16_t port = 0;
    if (!stream.Read(version) || !stream.Read(port))
    {
        CountMalformed("A relay service reply from %s is too short and was ignored.", sender.ToString().c_str());
        return;
    }
    LogFull(0, "Proxy version %d", int(version));
    // Port 0 means the proxy had none to give. Scripts tell the outcomes apart by the argument: -2
    // with a relay port, -1 without.
    if (port != 0)
    {
        m_RelayPort = port;
        LogFull(0, "Successfully initialized relay service from proxy server. Using port %u.", unsigned(port));
        SendMessage("OnServerInitialized", -2);
    }
    else
    {
        LogFull(0, "Failed to initialize relay service from proxy server. No available ports reported.");
        SendMessage("OnServerInitialized", -1);
    }
}

// Two addresses are at work: "address" identifies the player, while "sender" is where the reply is
// sent. They are equal for a direct client; for a proxied one the first is the client's and the
// second the proxy's.
void NetworkSession::RegisterClient(BitStream& request, const SystemAddress& relayAddress)
{
    const Packet& packet = *m_Packet;
    const SystemAddress sender = packet.systemAddress;
    const bool proxied = !relayAddress.IsUnassigned();
    const SystemAddress address = proxied ? relayAddress : sender;
    if (m_PeerType != kNetworkServer)
    {
        CountRefused("A connection request from %s was ignored: this peer is not a server.",
                     address.ToString().c_str());
        return;
    }
    // An address has at most one player. A repeated request would otherwise use up another player
    // ID, scope index and set of batches.
    if (GetPlayerID(address) != -1)
    {
        CountRefused("A second connection request from %s was ignored.", address.ToString().c_str());
        return;
    }
    std::int32_t protocolVersion = 0;
    if (!request.Read(protocolVersion))
    {
        CountMalformed("A connection request from %s is too short and was ignored.", address.ToString().c_str());
        return;
    }
    // The wait ends only after the request could be read. A malformed one leaves the entry in
    // place, so the time limit still closes that connection. Proxied clients never had an entry.
    if (!proxied)
        StopAwaitingRequest(sender);
    const int playerID = ++m_LastAssignedPlayerID;
    LogFull(0, "Network protocol version %d connected", int(protocolVersion));

    NetworkPlayerRecord record;
    record.playerID = playerID;
    record.scopeIndex = AllocateScopeIndex();
    record.guidText = packet.guid.ToString();
    record.address = address;
    record.proxied = proxied;
    if (proxied)
        LogInfo(0, "Registering new proxied client %s", address.ToString().c_str());
    m_Players.push_back(record);

    BitStream reply;
    if (proxied)
    {
        // The envelope tells the proxy which client the rest is for; what follows is the same
        // reply a direct client gets.
        reply.Write(std::uint8_t(kNetworkRelayToClient));
        reply.Write(relayAddress);
    }
    // The division rounds up to whole batches: with a batch size of 50, 100 wanted IDs give 99 /
    // 50 + 1 = 2 batches, and 101 give 100 / 50 + 1 = 3.
    const int batchSize = m_Allocator.GetBatchSize();
    // Below one wanted ID the client gets no batch; the count is capped as readers cap it, and
    // ends early when every view ID is handed out.
    const int wanted =
        std::clamp(m_MinimumAllocatableViewIDs < 1 ? 0 : (m_MinimumAllocatableViewIDs - 1) / batchSize + 1, 0,
                   kMaximumReplyBatches);
    const std::vector<int> batches = AllocateBatchesFor(playerID, wanted);
    const int batchCount = int(batches.size());
    // The order and widths must match the reads in ReceivePlayerID: version, server's player ID,
    // client's player ID, batch size, batch count, batches. The count is of the batches really
    // allocated, not of those wanted, because the reader refuses a reply with fewer batches than
    // it announces.
    reply.Write(std::uint8_t(kNetworkPlayerID));
    reply.Write(std::int32_t(1));
    reply.Write(std::int32_t(m_PlayerID));
    reply.Write(std::int32_t(playerID));
    reply.Write(std::int32_t(batchSize));
    reply.Write(std::int32_t(batchCount));
    for (int batch : batches)
        reply.Write(std::int32_t(batch));
    LogFull(0, "Allocated %d batches of size %d for player %d", batchCount, batchSize, playerID);
    if (SendReliable(reply, sender))
        LogInfo(0, "Sent initalization to player %d", playerID);
    else
        ErrorAlways("Failed to send initialization message to new client");
    // The buffered RPCs are sent after the reply that gives the client its player ID, and scripts
    // are told last. The local record is passed, which stays valid whatever happens to m_Players.
    SendBufferedRPCs(record);
    SendMessage("OnPlayerConnected", playerID);
}

// Completes the client's side of joining. A reply counts only while this peer is disconnected, so
// a second one cannot change the player ID or add the server's record twice.
void NetworkSession::ReceivePlayerID(BitStream& reply)
{
    const SystemAddress sender = m_Packet->systemAddress;
    // Through a proxy the reply arrives from the proxy's address, even though the request named
    // the server's.
    const SystemAddress expected = m_UseProxy ? m_ProxyAddress : m_ServerAddress;
    if (m_PeerType != kNetworkDisconnected || expected.IsUnassigned() || sender != expected)
    {
        CountRefused("A connection reply from %s was ignored: %s.", sender.ToString().c_str(),
                     m_PeerType == kNetworkServer   ? "this peer is a server"
                     : m_PeerType == kNetworkClient ? "this peer has its player ID already"
                                                    : "it is not the server this peer connects to");
        return;
    }
    std::int32_t version = 0, serverPlayer = 0, ownPlayer = 0, batchSize = 0, batchCount = 0;
    const bool read = reply.Read(version) && reply.Read(serverPlayer) && reply.Read(ownPlayer) &&
                      reply.Read(batchSize) && reply.Read(batchCount);
    // The whole reply is checked before anything changes. The count is limited before it is
    // multiplied, so the product stays small, and three batches need 96 unread bits. That is why
    // the loop below can read without testing each result.
    if (!read || batchSize <= 0 || batchCount < 0 || batchCount > kMaximumReplyBatches ||
        reply.GetNumberOfUnreadBits() < std::uint32_t(batchCount) * 32u)
    {
        CountMalformed("A connection reply from %s is malformed (batch size %d, %d batches) and was ignored.",
                       sender.ToString().c_str(), int(batchSize), int(batchCount));
        return;
    }
    // The allocator is cleared first, with the server's batch size and both player IDs, as
    // clearing after the loop would lose the batches just received.
    m_Allocator.Clear(batchSize, m_MinimumAllocatableViewIDs, serverPlayer, ownPlayer);
    for (int i = 0; i < batchCount; ++i)
    {
        std::int32_t batch = 0;
        reply.Read(batch);
        m_Allocator.FeedAvailableBatchOnClient(batch);
    }
    m_PlayerID = ownPlayer;
    NetworkPlayerRecord server;
    server.playerID = serverPlayer;
    server.scopeIndex = 0;
    server.address = sender;
    // Scripts read the server's GUID from its record, as they read every other player's.
    server.guidText = m_Packet->guid.ToString();
    m_Players.push_back(server);
    m_AwaitedReply.reset();
    m_PeerType = kNetworkClient;
    m_GlobalSendingGroups = ~0u;
    // From here on the proxy stands for the server, and its address is the one server packets come
    // from.
    if (m_UseProxy)
        m_ServerAddress = m_ProxyAddress;
    // Scripts hear of the connection only now, when player ID, batches, server record and peer
    // type are all set and can be used from the message.
    SendMessage("OnConnectedToServer");
    LogInfo(0, "Set player ID to %d\n", ownPlayer);
}

void NetworkSession::ClientDisconnected(const SystemAddress& address)
{
    const int playerID = GetPlayerID(address);
    if (playerID == -1)
    {
        ErrorAlways("A client which was not in the connected player list disconnected. ???");
        return;
    }
    // The record is marked but stays listed during the message, so scripts can still look up the
    // player who is leaving.
    for (NetworkPlayerRecord& record : m_Players)
        if (record.playerID == playerID)
            record.disconnecting = true;
    SendMessage("OnPlayerDisconnected", playerID);
    // The message may have changed the list: find the record again.
    auto found = std::find_if(m_Players.begin(), m_Players.end(),
                              [&](const NetworkPlayerRecord& record) { return record.playerID == playerID; });
    if (found == m_Players.end())
        return;
    // A record can carry a negative index, so both bounds are tested before the index is freed for
    // another player. This must precede the erase, which makes the iterator invalid.
    if (found->scopeIndex >= 0 && std::size_t(found->scopeIndex) < m_ScopeIndicesInUse.Size())
        m_ScopeIndicesInUse.Reset(std::size_t(found->scopeIndex));
    m_Players.erase(found);
    m_BatchesShownAfterDestroy.erase(playerID);
    // Every connection is a new player with batches of its own: without giving them back, players
    // who come and go would use up the IDs a view ID can carry.
    m_Allocator.GiveBackBatchesOf(playerID);
}

void NetworkSession::LostServer(int reason)
{
    // Told last, so a script that starts a server or connects again from the message keeps what it
    // started.
    m_PeerType = kNetworkDisconnected;
    // This also removes the server's record, which ReceivePlayerID adds anew on the next
    // connection.
    m_Players.clear();
    SendMessage("OnDisconnectedFromServer", reason);
}

// Expects the stream at the start of the message, be it a time stamp or the ID. Form, view, group
// and sender are checked in turn, and the view is touched only by the last line. For a relayed
// update the sender is the client behind the proxy, so ownership is tested against that player.
void NetworkSession::ReceiveStateUpdate(BitStream& stream, const SystemAddress& sender)
{
    NetworkMessageInfo info;
    std::uint8_t messageID = 0;
    bool read = stream.Read(messageID);
    if (read && messageID == ID_TIMESTAMP)
    {
        std::uint64_t time = 0;
        read = stream.Read(time) && stream.Read(messageID);
        // The time is divided by 1000, so a stamp of 2500 becomes 2.5. A message without a stamp
        // keeps the default of NetworkMessageInfo.
        info.timestamp = double(time) / 1000.0;
    }
    if (!read || !info.viewID.Read(stream))
    {
        CountMalformed("A state update from %s is too short and was ignored.", sender.ToString().c_str());
        return;
    }
    info.sender = GetPlayerID(sender);
    NetworkViewState* view = FindView(info.viewID);
    if (view == nullptr)
    {
        ++m_Statistics.malformedMessages;
        LogError(0, "Received state update for view id' %s' but the NetworkView doesn't exist",
                 info.viewID.ToString().c_str());
        return;
    }
    const NetworkPlayerRecord* player = FindPlayer(info.sender);
    // Each bit of the mask is one group: with a mask of binary 0111, group 3 gives 0 and the
    // update is dropped, while group 2 gives 1 and passes. A sender without a record skips this
    // test and is left to the checks below.
    if (player != nullptr && (player->receivingGroups >> view->GetGroup() & 1u) == 0)
    {
        LogInfo(view->GetLogInstanceID(),
                "Received state update for view '%s' and ignored it because the channel %d is disabled.\n",
                info.viewID.ToString().c_str(), view->GetGroup());
        return;
    }
    if (m_PeerType == kNetworkServer)
    {
        // Each player speaks for its own views only.
        const int owner = GetViewIDOwner(info.viewID);
        // The test for -1 stands on its own, so a sender without a player record is refused
        // whatever owner the view ID yields.
        if (info.sender == -1 || owner != info.sender)
        {
            CountRefused("State update for view '%s' from %s, which does not own it, was ignored.",
                         info.viewID.ToString().c_str(), sender.ToString().c_str());
            return;
        }
    }
    else
    {
        // On a client an owner address other than zero marks a view as its own, and state from
        // outside must not overwrite it.
        if (view->GetOwnerAddress() != SystemAddress(0, 0))
        {
            CountRefused("State update for an object this players owns has been received. Packet was ignored.");
            return;
        }
        const SystemAddress expected = m_UseProxy ? m_ProxyAddress : m_ServerAddress;
        if (sender != expected)
        {
            CountRefused("State update was received from someone else than the server. Packet was ignored. Sender "
                         "was %s",
                         sender.ToString().c_str());
            return;
        }
    }
    // The stream now stands right behind the view ID, where the view's own data begins. The
    // message ID goes along so the view can tell an initial state from a later update.
    view->Unpack(*this, stream, info, messageID);
}
