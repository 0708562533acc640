/*
 * Chooses the route of each remote call and remembers the buffered ones. SendRPC starts a call on
 * this peer, while RelayRPC and RelayRPCToPlayer pass on one that another player made; on a server
 * these reach single records through SendRPCTo. AddRPCToBuffer appends to m_RPCBuffer,
 * SendBufferedRPCs replays it and RemoveRPCs thins it out. Where an entry enters or leaves the
 * buffer here, CountBuffered must be told, or the shares that limit buffering drift from the real
 * contents.
 */
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/NetworkSession.h"

#include <algorithm>

// Where remote procedure calls go: a client talks to the server only, the server passes calls on
// between clients (directly or through the proxy's envelopes) and keeps a buffer of calls it
// replays to players who connect later. Groups 0 to 31 filter sending, globally and per player.

namespace
{
// The mask keeps the shift within 0 to 31, since shifting a 32-bit value further is undefined.
// Numbers outside that range wrap round: 33 tests bit 1 and -1 tests bit 31.
bool HasGroup(std::uint32_t groups, int group)
{
    return ((groups >> (unsigned(group) & 31u)) & 1u) != 0;
}

// Group 3 gives the bit 8: disabling it in a mask of 15 leaves 7, and enabling it again restores
// 15.
void SetGroupBit(std::uint32_t& groups, int group, bool enabled)
{
    const std::uint32_t bit = 1u << (unsigned(group) & 31u);
    groups = enabled ? (groups | bit) : (groups & ~bit);
}

// What a buffered call costs the server: its record, name and parameters.
std::size_t BufferedBytes(const std::string& name, const BitStream& parameters)
{
    // The limit check in AddRPCToBuffer and both directions of CountBuffered use this one sum, so
    // what is added for an entry is exactly what is taken off later.
    return sizeof(BufferedRPC) + name.size() + parameters.GetNumberOfBytesUsed();
}

// RemoveRPCs takes such an ID to mean the calls of every view.
bool IsAllZero(const NetworkViewID& viewID)
{
    return viewID.m_LevelPrefix == 0 && viewID.m_ID == 0 && viewID.m_Type == 0;
}
} // namespace

// The pointer leads into m_Players, so it must not be kept across a change of that list.
NetworkPlayerRecord* NetworkSession::FindPlayerRecord(int playerID)
{
    for (NetworkPlayerRecord& record : m_Players)
        if (record.playerID == playerID)
            return &record;
    return nullptr;
}

// For a proxied player the packet goes to m_ProxyAddress, and record.address travels in the relay
// envelope to say who is meant. The result is the peer's own, and logging a failure is left to the
// caller.
bool NetworkSession::SendRPCTo(const char* name, const BitStream& parameters, const NetworkPlayerRecord& record,
                               const KitTime* timestamp, PacketPriority priority)
{
    if (record.proxied)
        return m_Peer->RPCWithRelay(name, &parameters, priority, RELIABLE_ORDERED, 0, m_ProxyAddress, false,
                                    timestamp, kNetworkRelayToClient, record.address);
    return m_Peer->RPC(name, &parameters, priority, RELIABLE_ORDERED, 0, record.address, false, timestamp);
}

// On a client the call goes to the server alone and the buffered flag in mode is not looked at. On
// a server it goes to the players whose group is on and is then buffered if the flag asks for it.
void NetworkSession::SendRPC(const char* name, int mode, const BitStream& parameters, const NetworkViewID& viewID,
                             int group)
{
    const KitTime now = GetKitTime();
    if (m_PeerType == kNetworkClient)
    {
        // A client's first record is taken as the server's. The list may still be empty, so the
        // pointer is tested before each use.
        const NetworkPlayerRecord* server = m_Players.empty() ? nullptr : &m_Players.front();
        if (m_UseProxy && server != nullptr && !HasGroup(server->sendingGroups, group))
        {
            // Without its envelope the proxy could not route the call; the group is off anyway.
            ++m_Statistics.unsentRPCs;
            LogError(0, "RPC '%s' of group %d was not sent: the group is disabled for the server.", name, group);
            return;
        }
        if (m_UseProxy && server != nullptr)
        {
            LogFull(0, "Performing proxied RPC '%s' to server %s", name, m_ServerAddress.ToString().c_str());
            if (!m_Peer->RPCWithRelay(name, &parameters, HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_ProxyAddress, false,
                                      &now, kNetworkRelayToServer, UNASSIGNED_SYSTEM_ADDRESS))
                LogError(0, "Couldn't send proxied RPC function '%s' to proxy server\n", name);
            return;
        }
        if (!m_Peer->RPC(name, &parameters, HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_ServerAddress, false, &now))
            LogError(0, "Couldn't send RPC function '%s' to server\n", name);
        return;
    }
    if (m_PeerType != kNetworkServer)
        return;
    SendRPCToAll(name, parameters, HIGH_PRIORITY, UNASSIGNED_SYSTEM_ADDRESS, &now, group);
    LogFull(0, "Sent RPC call '%s' to all connected clients\n", name);
    // Buffering does not depend on whether anyone received the call just now. Under the server's
    // own m_PlayerID the entry is exempt from the limits in AddRPCToBuffer.
    if ((mode & kRPCBuffered) != 0)
        AddRPCToBuffer(name, m_PlayerID, viewID, group, parameters);
}

void NetworkSession::SendRPCToAll(const char* name, const BitStream& parameters, PacketPriority priority,
                                  const SystemAddress& excluded, const KitTime* timestamp, int group)
{
    // The loop walks a copy, so it stays valid if m_Players changes while calls go out. A failed
    // send is logged and the remaining players are still served.
    for (const NetworkPlayerRecord& record : std::vector<NetworkPlayerRecord>(m_Players))
    {
        if (record.address == excluded || !HasGroup(record.sendingGroups, group) || record.disconnecting)
            continue;
        if (!SendRPCTo(name, parameters, record, timestamp, priority))
            LogError(0, record.proxied ? "Couldn't send RPC function '%s' through proxy\n"
                                       : "Couldn't send RPC function '%s'\n",
                     name);
    }
}

bool NetworkSession::SendRPCToTarget(const char* name, const NetworkPlayerRecord& target,
                                     const BitStream& parameters, int group)
{
    if (!HasGroup(target.sendingGroups, group))
        return false;
    const KitTime now = GetKitTime();
    bool sent = false;
    // A client using the proxy relays the call towards the server; the target's address appears in
    // the log but not in the envelope.
    if (m_PeerType == kNetworkClient && m_UseProxy)
    {
        LogFull(0, "Client sending specific target RPC '%s' to %s", name, target.address.ToString().c_str());
        sent = m_Peer->RPCWithRelay(name, &parameters, HIGH_PRIORITY, RELIABLE_ORDERED, 0, m_ProxyAddress, false,
                                    &now, kNetworkRelayToServer, UNASSIGNED_SYSTEM_ADDRESS);
    }
    else
    {
        if (m_PeerType == kNetworkServer && target.proxied)
            LogFull(0, "Server sending specific target RPC '%s' to %s", name, target.address.ToString().c_str());
        sent = SendRPCTo(name, parameters, target, &now, HIGH_PRIORITY);
    }
    if (!sent)
        LogError(0, "Couldn't send RPC function '%s'\n", name);
    return sent;
}

void NetworkSession::RelayRPC(const char* name, int mode, const NetworkViewID& viewID, int group, KitTime timestamp,
                              const SystemAddress& sender, const BitStream& parameters)
{
    LogFull(0, "Relay RPC - name: %s - mode %d - sender %s", name, mode & 3, sender.ToString().c_str());
    if (m_PeerType != kNetworkServer)
        return;
    // The two low bits choose the recipients, so a mode of 5 yields 1 here. Both choices that send
    // leave out the sender; another value sends nothing, yet the call may still be buffered.
    const int recipients = mode & 3;
    if (recipients == kRPCOthers || recipients == kRPCAll)
        SendRPCToAll(name, parameters, HIGH_PRIORITY, sender, &timestamp, group);
    // The entry belongs to the sending player, so that player's share is charged and it can later
    // ask for the call's removal.
    if ((mode & kRPCBuffered) != 0)
        AddRPCToBuffer(name, GetPlayerID(sender), viewID, group, parameters);
}

void NetworkSession::RelayRPCToPlayer(const char* name, const BitStream& parameters, int playerID)
{
    const NetworkPlayerRecord* record = FindPlayer(playerID);
    if (record == nullptr)
    {
        LogError(0, "Couldn't relay RPC call '%s' because the player %d is not connected", name, playerID);
        return;
    }
    if (record->proxied)
        LogFull(0, "Server sending proxied relay specific target RPC '%s' to %s", name,
                record->address.ToString().c_str());
    const KitTime now = GetKitTime();
    if (!SendRPCTo(name, parameters, *record, &now, HIGH_PRIORITY))
        LogError(0, "Couldn't relay RPC call '%s'", name);
}

void NetworkSession::AddRPCToBuffer(const char* name, int player, const NetworkViewID& viewID, int group,
                                    const BitStream& parameters)
{
    // Another player's calls may not grow the server's memory without bound.
    if (player != m_PlayerID)
    {
        const BufferedShare held = m_BufferedShares[player];
        const std::size_t bytes = BufferedBytes(name, parameters);
        // Null means there is room. The count refuses once it has reached its limit, while bytes
        // may fill theirs exactly: under a limit of 1000, 900 held bytes accept 100 more but not
        // 101. The second byte test spans all players other than the server.
        const char* full = held.calls >= kMaximumBufferedRPCsPerPlayer ? "calls"
                           : held.bytes + bytes > kMaximumBufferedRPCBytesPerPlayer ||
                                   m_RemoteBufferedBytes + bytes > kMaximumRemoteBufferedRPCBytes
                               ? "bytes"
                               : nullptr;
        if (full != nullptr)
        {
            ++m_Statistics.unbufferedRPCs;
            ErrorString(("The RPC buffer holds " + std::to_string(held.calls) + " calls (" +
                         std::to_string(held.bytes) + " bytes) of player " + std::to_string(player) + " and " +
                         std::to_string(m_RemoteBufferedBytes) + " bytes of other players in all; '" + name +
                         "' was sent but not buffered: too many " + full + ".")
                            .c_str());
            return;
        }
    }
    BufferedRPC entry;
    entry.name = name;
    entry.viewID = viewID;
    entry.player = player;
    entry.group = group;
    entry.parameters = parameters;
    // Counted before the move, which may leave entry without its name and parameters and so with a
    // wrong size.
    CountBuffered(entry, true);
    m_RPCBuffer.push_back(std::move(entry));
    LogInfo(0, "Added RPC '%s' to buffer.", name);
}

// Keeps two sums in step with m_RPCBuffer: the share of each player, the server's included, and
// the bytes of all other players together. The sizes are unsigned, so taking off an entry that was
// never added could wrap round to a huge number.
void NetworkSession::CountBuffered(const BufferedRPC& entry, bool added)
{
    BufferedShare& share = m_BufferedShares[entry.player];
    const std::size_t bytes = BufferedBytes(entry.name, entry.parameters);
    share.calls += added ? 1 : -1;
    share.bytes = added ? share.bytes + bytes : share.bytes - bytes;
    if (entry.player != m_PlayerID)
        m_RemoteBufferedBytes = added ? m_RemoteBufferedBytes + bytes : m_RemoteBufferedBytes - bytes;
    // The reference share leads into the map and must not be used after this erase.
    if (share.calls == 0)
        m_BufferedShares.erase(entry.player);
}

// Replays from the oldest entry to the newest, so calls that build on earlier ones are sent after
// them. Each carries the present time, not the time it was first sent, and one failure does not
// stop the rest.
void NetworkSession::SendBufferedRPCs(const NetworkPlayerRecord& record)
{
    const KitTime now = GetKitTime();
    for (const BufferedRPC& entry : m_RPCBuffer)
    {
        if (!SendRPCTo(entry.name.c_str(), entry.parameters, record, &now, HIGH_PRIORITY))
            ErrorString(record.proxied ? "Couldn't send buffered RPCs to proxied client"
                                       : "Couldn't send buffered RPCs to client");
    }
}

// On a client this only sends a request, which ReceiveRemoveRPCs carries out on the server.
// Otherwise an entry goes if it passes three filters: its group's bit in groupMask, the view (all
// zero matches every view) and the player (-1 matches every player).
void NetworkSession::RemoveRPCs(int playerID, const NetworkViewID& viewID, std::uint32_t groupMask)
{
    if (m_PeerType == kNetworkClient)
    {
        // ReceiveRemoveRPCs reads the fields after the leading ID in this order and with these
        // widths, so both must change together.
        BitStream request;
        request.Write(std::uint8_t(kNetworkRemoveRPCs));
        request.Write(std::int32_t(playerID));
        viewID.Write(request);
        request.Write(groupMask);
        if (SendReliable(request, m_ServerAddress))
            LogInfo(0, "Sent remove RPCs player command to server");
        else
            LogError(0, "Failed to send remove RPCs command to network");
        return;
    }
    int removed = 0;
    // Removes in place and keeps the order: kept marks where the next survivor goes. With A, B, C,
    // D and B matching, A stays, C moves to slot 1 and D to slot 2, and the erase drops the slot
    // left over.
    auto kept = m_RPCBuffer.begin();
    for (auto entry = m_RPCBuffer.begin(); entry != m_RPCBuffer.end(); ++entry)
    {
        const bool matches = HasGroup(groupMask, entry->group) && (IsAllZero(viewID) || entry->viewID == viewID) &&
                             (playerID == -1 || entry->player == playerID);
        if (!matches)
        {
            // Before the first match both iterators are equal, and moving an entry onto itself
            // could empty it.
            if (kept != entry)
                *kept = std::move(*entry);
            ++kept;
            continue;
        }
        LogInfo(0, "RPC %s with %s, player ID %d and group %d, removed from RPC buffer.", entry->name.c_str(),
                entry->viewID.ToString().c_str(), entry->player, entry->group);
        // Must happen now: a later survivor may be moved over this slot, and the size would be
        // lost.
        CountBuffered(*entry, false);
        ++removed;
    }
    m_RPCBuffer.erase(kept, m_RPCBuffer.end());
    LogInfo(0, "%d RPC function were removed with RemoveRPC", removed);
}

void NetworkSession::ReceiveRemoveRPCs(BitStream& request)
{
    // The sender comes from m_Packet, so this works only while a packet is being dispatched.
    const SystemAddress sender = m_Packet->systemAddress;
    const int senderPlayer = GetPlayerID(sender);
    if (m_PeerType != kNetworkServer || senderPlayer == -1)
    {
        CountRefused("A request to remove buffered calls from %s was ignored: %s.", sender.ToString().c_str(),
                     m_PeerType != kNetworkServer ? "this peer is not a server" : "the sender is no player");
        return;
    }
    std::int32_t player = 0;
    NetworkViewID viewID;
    std::uint32_t groupMask = 0;
    if (!request.Read(player) || !viewID.Read(request) || !request.Read(groupMask))
    {
        CountMalformed("A request to remove buffered calls from %s is too short and was ignored.",
                       sender.ToString().c_str());
        return;
    }
    // A player removes its own calls only, whatever the request names.
    if (player != senderPlayer)
        CountRefused("Player %d asked to remove the buffered calls of player %d; only its own are removed.",
                     senderPlayer, int(player));
    // The ID found through the connection replaces the one in the request, so asking for -1 does
    // not clear the calls of other players.
    RemoveRPCs(senderPlayer, viewID, groupMask);
}

// SendStates tests this mask for each view, while the RPC functions above go by the sendingGroups
// of a player's record. InitializeServer turns all groups on and Disconnect turns them off.
void NetworkSession::SetSendingGlobal(int group, bool enabled)
{
    SetGroupBit(m_GlobalSendingGroups, group, enabled);
}

bool NetworkSession::IsSendingGroupEnabled(int group) const
{
    return HasGroup(m_GlobalSendingGroups, group);
}

void NetworkSession::SetReceivingEnabled(int playerID, int group, bool enabled)
{
    NetworkPlayerRecord* record = FindPlayerRecord(playerID);
    if (record == nullptr)
    {
        ErrorString("SetReceivingEnabled failed because the player is not connected.");
        return;
    }
    SetGroupBit(record->receivingGroups, group, enabled);
}

void NetworkSession::SetSendingEnabled(int playerID, int group, bool enabled)
{
    NetworkPlayerRecord* record = FindPlayerRecord(playerID);
    if (record == nullptr)
    {
        ErrorString("SetSendingEnabled failed because the player is not connected.");
        return;
    }
    LogInfo(0, enabled ? "Enabling sending group %d for player %d" : "Disabling sending group %d for player %d",
            group, playerID);
    SetGroupBit(record->sendingGroups, group, enabled);
}

// An address without a record counts as disabled; IsSendingEnabled answers the same but also logs
// it.
bool NetworkSession::IsReceivingEnabled(const SystemAddress& address, int group) const
{
    for (const NetworkPlayerRecord& record : m_Players)
        if (record.address == address)
            return HasGroup(record.receivingGroups, group);
    return false;
}

bool NetworkSession::IsSendingEnabled(const SystemAddress& address, int group) const
{
    for (const NetworkPlayerRecord& record : m_Players)
        if (record.address == address)
            return HasGroup(record.sendingGroups, group);
    LogInfo(0, "NetworkPlayer instance not found for address %s, probably not connected",
            address.ToString().c_str());
    return false;
}
