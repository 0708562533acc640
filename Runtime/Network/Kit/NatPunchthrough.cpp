/*
 * Opens a path between two peers behind NAT routers with the help of a facilitator both are
 * connected to. The client's OpenNAT sends a request; the server answers by sending each peer the
 * other's address and a shared token. Both clients then send punch datagrams at intervals from
 * Update until one with the right token and GUID arrives or the deadline passes. Either end
 * removes the attempt and puts a success or failure packet in the user's queue. The write order of
 * each message must match the reads on the other side.
 */
#include "Runtime/Network/Kit/NatPunchthrough.h"

#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"

#include <algorithm>
#include <random>

namespace
{
constexpr std::uint8_t kPunchMarker = 'N';
constexpr std::uint8_t kPunch = 1;
constexpr std::uint8_t kPunchAnswer = 2;
// 19 bytes as received. SendPunch writes just the last 18, since the out-of-band id in front is
// added on sending.
constexpr std::size_t kPunchBytes = 1 + 1 + 1 + 8 + 8; // id, marker, kind, token, GUID
constexpr std::size_t kRequestBytes = 1 + 8;
// Id, GUID, address, token and the started-here flag: 24 bytes, matching what the facilitator
// writes in connectAt.
constexpr std::size_t kConnectAtBytes = 1 + 8 + 6 + 8 + 1;
constexpr std::size_t kMaximumPending = 1024;
constexpr std::size_t kMaximumAttempts = 64;

bool SendStream(KitPeerInterface* peer, BitStream& stream, const SystemAddress& to)
{
    // False without a peer, as after OnDetach, so callers need no null test of their own.
    return peer != nullptr && peer->Send(&stream, HIGH_PRIORITY, RELIABLE_ORDERED, 0, to, false);
}
} // namespace

// ---- client -----------------------------------------------------------------

void NatPunchthroughClient::OnDetach(KitPeerInterface& peer)
{
    if (m_Peer == &peer)
        m_Peer = nullptr;
    // Running attempts are dropped without a report, because there is no longer a peer to queue
    // one on.
    m_Attempts.clear();
    m_Requested.clear();
}

bool NatPunchthroughClient::OpenNAT(const NetworkGUID& target, const SystemAddress& facilitator)
{
    BitStream request;
    request.Write(std::uint8_t(ID_NAT_PUNCHTHROUGH_REQUEST));
    request.Write(target);
    if (!SendStream(m_Peer, request, facilitator))
        return false;
    // Recorded only once the request is on its way, since HandleConnectAt accepts an answer to our
    // own request only if it finds it here. Asking again for the same target replaces the
    // facilitator.
    m_Requested[target] = facilitator;
    return true;
}

// The destination is separate from attempt.address because an answer goes to where the punch
// really came from, which may differ from what the facilitator saw. m_Peer must be set; Update and
// OnReceive check that first.
void NatPunchthroughClient::SendPunch(const Attempt& attempt, std::uint8_t kind, const SystemAddress& to)
{
    BitStream payload;
    payload.Write(kPunchMarker);
    payload.Write(kind);
    payload.Write(attempt.token);
    // Looking up the unassigned address gives this peer's own GUID, which the receiver compares
    // with the one the facilitator named.
    payload.Write(m_Peer->GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS));
    m_Peer->SendOutOfBand(to, payload.GetData(), payload.GetNumberOfBytesUsed());
}

// The address is the facilitator's version on failure and the datagram's source on success, so the
// user gets the one that worked. For an attempt started here the bytes are 73, 0x80 or 74, 1.
void NatPunchthroughClient::Report(std::uint8_t id, const Attempt& attempt, const SystemAddress& address)
{
    Packet* packet = m_Peer->AllocatePacket(2);
    packet->data[0] = id;
    // 73 carries its flag as a bit, 74 as a byte.
    packet->data[1] = id == ID_NAT_PUNCHTHROUGH_FAILED ? std::uint8_t(attempt.startedHere ? 0x80 : 0)
                                                       : std::uint8_t(attempt.startedHere ? 1 : 0);
    packet->systemAddress = address;
    packet->guid = attempt.other;
    m_Peer->PushBackPacket(packet, false);
}

void NatPunchthroughClient::Update(KitPeerInterface& peer)
{
    (void)peer;
    if (m_Peer == nullptr)
        return;
    const KitTime now = GetKitTime();
    // The index advances only when nothing was erased; after an erase the next attempt has moved
    // into the same place.
    for (std::size_t i = 0; i < m_Attempts.size();)
    {
        Attempt& attempt = m_Attempts[i];
        // Tested before sending, so an expired attempt sends no last punch.
        if (now >= attempt.deadline)
        {
            Report(ID_NAT_PUNCHTHROUGH_FAILED, attempt, attempt.address);
            m_Attempts.erase(m_Attempts.begin() + std::ptrdiff_t(i));
            continue;
        }
        if (now >= attempt.nextSend)
        {
            SendPunch(attempt, kPunch, attempt.address);
            // Counted from now rather than from the missed time, so a late Update sends one punch
            // and not a burst to catch up.
            attempt.nextSend = now + intervalMilliseconds;
        }
        ++i;
    }
}

KitPlugin::ReceiveResult NatPunchthroughClient::OnReceive(KitPeerInterface& peer, Packet& packet)
{
    (void)peer;
    if (m_Peer == nullptr || packet.length == 0)
        return kContinueProcessing;
    if (packet.data[0] == ID_NAT_CONNECT_AT)
    {
        HandleConnectAt(packet);
        return kStopProcessingAndDeallocate;
    }
    // Other plugins may use out-of-band datagrams too, so those without the marker are passed on.
    // Those with it are consumed even when HandleDatagram ignores them.
    if (packet.data[0] == ID_OUT_OF_BAND_INTERNAL && packet.length >= 2 && packet.data[1] == kPunchMarker)
    {
        HandleDatagram(packet);
        return kStopProcessingAndDeallocate;
    }
    return kContinueProcessing;
}

void NatPunchthroughClient::HandleConnectAt(const Packet& packet)
{
    BitStream in(packet.data, packet.length, false);
    Attempt attempt;
    std::uint8_t id = 0;
    std::uint8_t startedHere = 0;
    // The exact length and a known sender come first, then the fields in the order the facilitator
    // wrote them. Any failure drops the message without creating an attempt.
    if (packet.length != kConnectAtBytes || packet.guid.IsUnassigned() || !in.Read(id) || !in.Read(attempt.other) ||
        !in.Read(attempt.address) || !in.Read(attempt.token) || !in.Read(startedHere))
        return;
    attempt.startedHere = startedHere != 0;
    if (attempt.startedHere)
    {
        // Only an answer from the facilitator we asked, about the peer we asked for.
        auto requested = m_Requested.find(attempt.other);
        if (requested == m_Requested.end() || requested->second != packet.systemAddress)
            return;
        // Each request is good for one answer, so a repeated one finds nothing and is ignored.
        m_Requested.erase(requested);
    }
    // At 64 running attempts a new one is turned away; those in progress are kept.
    if (m_Attempts.size() >= kMaximumAttempts)
        return;
    const KitTime now = GetKitTime();
    attempt.deadline = now + attemptMilliseconds;
    // The first punch leaves right below, so Update's turn comes one interval later.
    attempt.nextSend = now + intervalMilliseconds;
    SendPunch(attempt, kPunch, attempt.address);
    m_Attempts.push_back(attempt);
}

void NatPunchthroughClient::HandleDatagram(const Packet& packet)
{
    if (packet.length != kPunchBytes)
        return;
    BitStream in(packet.data, packet.length, false);
    // Skips the out-of-band id and the marker, both checked in OnReceive.
    in.IgnoreBytes(2);
    std::uint8_t kind = 0;
    std::uint64_t token = 0;
    NetworkGUID sender;
    in.Read(kind);
    in.Read(token);
    in.Read(sender);
    // A datagram counts only with the token and GUID the facilitator gave us.
    auto match = std::find_if(m_Attempts.begin(), m_Attempts.end(), [&](const Attempt& attempt) {
        return attempt.token == token && attempt.other == sender;
    });
    if (match == m_Attempts.end() || (kind != kPunch && kind != kPunchAnswer))
        return;
    // Copied because the erase invalidates match, while the attempt is still needed for the answer
    // and the report. Erasing first also means later datagrams with this token find nothing, so
    // success is reported once.
    const Attempt attempt = *match;
    m_Attempts.erase(match);
    // A punch is answered but an answer is not, or the two sides would go on replying to each
    // other.
    if (kind == kPunch)
        SendPunch(attempt, kPunchAnswer, packet.systemAddress);
    Report(ID_NAT_PUNCHTHROUGH_SUCCEEDED, attempt, packet.systemAddress);
}

// ---- facilitator ------------------------------------------------------------

void NatPunchthroughServer::OnDetach(KitPeerInterface& peer)
{
    if (m_Peer == &peer)
        m_Peer = nullptr;
}

void NatPunchthroughServer::Tell(std::uint8_t id, const NetworkGUID& guid, const SystemAddress& to)
{
    BitStream message;
    message.Write(id);
    message.Write(guid);
    SendStream(m_Peer, message, to);
}

void NatPunchthroughServer::OnNewConnection(const SystemAddress& address, const NetworkGUID& guid, bool isIncoming)
{
    (void)isIncoming;
    // Incoming and outgoing connections both count. A GUID that connects again replaces its old
    // address.
    m_Connected[guid] = address;
}

void NatPunchthroughServer::OnClosedConnection(const SystemAddress& address, const NetworkGUID& guid,
                                               std::uint8_t reasonID)
{
    (void)address;
    (void)reasonID;
    m_Connected.erase(guid);
    for (auto pending = m_Pending.begin(); pending != m_Pending.end();)
    {
        // The initiator is told only when the target is lost; when the initiator itself leaves,
        // its entries are just removed.
        if (pending->target == guid)
            Tell(ID_NAT_CONNECTION_TO_TARGET_LOST, guid, pending->initiatorAddress);
        if (pending->target == guid || pending->initiator == guid)
            pending = m_Pending.erase(pending);
        else
            ++pending;
    }
}

KitPlugin::ReceiveResult NatPunchthroughServer::OnReceive(KitPeerInterface& peer, Packet& packet)
{
    (void)peer;
    if (packet.length == 0 || packet.data[0] != ID_NAT_PUNCHTHROUGH_REQUEST)
        return kContinueProcessing;
    BitStream in(packet.data, packet.length, false);
    NetworkGUID target;
    in.IgnoreBytes(1);
    if (packet.length != kRequestBytes || packet.guid.IsUnassigned() || !in.Read(target))
    {
        ++malformedRequests;
        return kStopProcessingAndDeallocate;
    }
    auto found = m_Connected.find(target);
    // A peer asking for itself gets the same reply as for an unknown target, since there is no
    // second side to introduce.
    if (target == packet.guid || found == m_Connected.end())
    {
        Tell(ID_NAT_TARGET_NOT_CONNECTED, target, packet.systemAddress);
        return kStopProcessingAndDeallocate;
    }
    std::random_device device;
    // Two draws are joined into 64 bits, the first in the upper half. Both sides receive the same
    // token, by which HandleDatagram recognises the attempt.
    const std::uint64_t token = (std::uint64_t(device()) << 32) ^ device();
    auto connectAt = [&](const NetworkGUID& other, const SystemAddress& otherAddress, bool startedHere,
                         const SystemAddress& to) {
        BitStream message;
        message.Write(std::uint8_t(ID_NAT_CONNECT_AT));
        message.Write(other);
        message.Write(otherAddress);
        message.Write(token);
        message.Write(std::uint8_t(startedHere ? 1 : 0));
        SendStream(m_Peer, message, to);
    };
    // Each side hears where the other is seen from here, which is where its
    // router sends the other's datagrams.
    connectAt(target, found->second, true, packet.systemAddress);
    connectAt(packet.guid, packet.systemAddress, false, found->second);
    // The server does not hear how a punch ended, so entries stay until one side disconnects. New
    // ones are appended, so at 1024 the front, the oldest, makes room.
    if (m_Pending.size() >= kMaximumPending)
        m_Pending.erase(m_Pending.begin());
    m_Pending.push_back({packet.guid, target, packet.systemAddress});
    return kStopProcessingAndDeallocate;
}
