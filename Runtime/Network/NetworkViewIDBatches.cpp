#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/NetworkSession.h"
#include "Runtime/Network/NetworkViewState.h"

#include <algorithm>
#include <set>
#include <unordered_set>

// Views made at run time take IDs from batches the server hands out: a client gets its first
// batches in the connection reply and asks for more whenever its free and requested IDs fall
// below the minimum. A proxied client is answered through the proxy, the only way back to it.

namespace
{
constexpr const char* kRequestViewIDBatch = "__RPCRequestViewIDBatch";
constexpr const char* kReceiveViewIDBatch = "__RPCReceiveViewIDBatch";
} // namespace

void NetworkSession::RegisterViewIDBatchRPCs()
{
    m_Peer->RegisterAsRemoteProcedureCall(kRequestViewIDBatch,
                                          [this](RPCParameters* call) { RequestViewIDBatchRPC(*call); });
    m_Peer->RegisterAsRemoteProcedureCall(kReceiveViewIDBatch,
                                          [this](RPCParameters* call) { ReceiveViewIDBatchRPC(*call); });
}

std::vector<int> NetworkSession::AllocateBatchesFor(int player, int count)
{
    // A batch of a player who left is still held while a view here carries one of its IDs, or while
    // the buffer keeps a call of that player or naming such a view: a buffered instantiation makes
    // views with the player's IDs on everyone who connects later. Walked once for all the batches:
    // those handed out here name no view yet.
    const int batchSize = m_Allocator.GetBatchSize();
    std::unordered_set<int> heldBatches;
    std::set<int> bufferingPlayers;
    if (m_Allocator.HasGivenBackBatches())
    {
        auto hold = [&](const NetworkViewID& id) {
            if (id.m_Type == NetworkViewID::kAllocated && !id.IsUnassigned())
                heldBatches.insert(int(id.m_ID / std::uint32_t(batchSize)));
        };
        for (const IntrusiveList* list : {&m_AllViews, &m_SynchronizedViews, &m_IdleViews})
            ForEachView(*list, [&](NetworkViewState& view) { hold(view.GetViewID()); });
        for (const BufferedRPC& entry : m_RPCBuffer)
        {
            hold(entry.viewID);
            bufferingPlayers.insert(entry.player);
        }
        for (const auto& [shownTo, batches] : m_BatchesShownAfterDestroy)
            heldBatches.insert(batches.begin(), batches.end());
    }
    const ViewIDAllocator::BatchHolds holds{[&](int owner) { return bufferingPlayers.count(owner) != 0; },
                                            [&](int batch) { return heldBatches.count(batch) != 0; }};
    std::vector<int> batches;
    for (int batch = 0; int(batches.size()) < count && (batch = m_Allocator.AllocateBatch(player, holds)) >= 0;)
        batches.push_back(batch);
    return batches;
}

void NetworkSession::HoldBatchForPlayersPassedOver(const NetworkViewID& viewID, const SystemAddress& excluded,
                                                   int group)
{
    if (m_PeerType != kNetworkServer || viewID.m_Type != NetworkViewID::kAllocated || viewID.IsUnassigned())
        return;
    const int batch = int(viewID.m_ID / std::uint32_t(m_Allocator.GetBatchSize()));
    for (const NetworkPlayerRecord& record : m_Players)
        if (record.address != excluded && !record.disconnecting && !IsSendingEnabled(record.address, group))
            m_BatchesShownAfterDestroy[record.playerID].insert(batch);
}

NetworkViewID NetworkSession::AllocateViewID()
{
    // A script may ask for a minimum far beyond what one call should take: a server takes at most
    // a reply's worth of batches a call, and a client keeps no more requests open than the server
    // answers in a second.
    int batches = m_Allocator.BatchesToRequest();
    if (m_PeerType == kNetworkServer)
    {
        for (int batch : AllocateBatchesFor(m_PlayerID, std::min(batches, kMaximumReplyBatches)))
            m_Allocator.FeedAvailableBatchOnServer(batch);
    }
    else if ((batches = std::min(batches, kMaximumBatchRequestsPerSecond - m_Allocator.GetRequestedBatches())) > 0)
    {
        m_Allocator.AddRequestedBatches(batches);
        const BitStream empty;
        for (int i = 0; i < batches; ++i)
        {
            const bool sent =
                m_UseProxy ? m_Peer->RPCWithRelay(kRequestViewIDBatch, &empty, HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                                                  m_ProxyAddress, false, nullptr, kNetworkRelayToServer,
                                                  UNASSIGNED_SYSTEM_ADDRESS)
                           : m_Peer->RPC(kRequestViewIDBatch, &empty, HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                                         m_ServerAddress, false, nullptr);
            if (!sent)
                ErrorString("Failed to request view id batch");
        }
    }
    const NetworkViewID viewID = m_Allocator.AllocateViewID();
    if (viewID.IsUnassigned())
    {
        ErrorString("Failed to allocate view id because no NetworkView's were available to allocate from. You should "
                    "increase the minimum client NetworkViewID count.");
        return viewID;
    }
    LogInfo(0, "Allocating view ID %s.\n", viewID.ToString().c_str());
    return viewID;
}

void NetworkSession::RequestViewIDBatchRPC(const RPCParameters& call)
{
    NetworkPlayerRecord* record = nullptr;
    for (NetworkPlayerRecord& candidate : m_Players)
        if (candidate.address == call.sender)
        {
            record = &candidate;
            break;
        }
    if (m_PeerType != kNetworkServer || record == nullptr || record->playerID == -1)
    {
        ++m_Statistics.refusedMessages;
        LogError(0, "Failed to send RPC batch to because he is not in the player list!");
        return;
    }
    // Each batch is a slice of the ID space for good: a player may not drain it at will. A request
    // beyond the second's budget waits for the next second instead of being dropped, since the
    // client counts it as coming and would never ask again; only a flood beyond what an honest
    // client keeps open is refused.
    if (HasBatchBudget(*record))
    {
        HandOutBatch(*record);
        return;
    }
    if (record->deferredBatchRequests >= kMaximumBatchRequestsPerSecond)
    {
        CountRefused("Player %d asked for more than %d view ID batches in a second; the request was refused.",
                     record->playerID, kMaximumBatchRequestsPerSecond);
        return;
    }
    ++record->deferredBatchRequests;
    LogFull(0, "Player %d's view ID batch request waits for the next second.", record->playerID);
}

bool NetworkSession::HasBatchBudget(NetworkPlayerRecord& record) const
{
    const double now = m_Clock();
    if (record.batchWindowStart < 0.0 || now - record.batchWindowStart >= 1.0)
    {
        record.batchWindowStart = now;
        record.batchRequestsInWindow = 0;
    }
    return record.batchRequestsInWindow < kMaximumBatchRequestsPerSecond;
}

void NetworkSession::HandOutBatch(NetworkPlayerRecord& record)
{
    const std::vector<int> batches = AllocateBatchesFor(record.playerID, 1);
    if (batches.empty())
    {
        CountRefused("Player %d asked for a view ID batch, but every view ID is handed out.", record.playerID);
        return;
    }
    ++record.batchRequestsInWindow;
    BitStream parameters;
    parameters.Write(std::int32_t(batches[0]));
    if (SendRPCTo(kReceiveViewIDBatch, parameters, record, nullptr, HIGH_PRIORITY))
        LogFull(0, "Sent batch %d of size %d to %d\n", batches[0], m_Allocator.GetBatchSize(), record.playerID);
    else
        LogError(0, "Failed to send RPC batch to client!");
}

void NetworkSession::ServeDeferredBatchRequests()
{
    if (m_PeerType != kNetworkServer)
        return;
    for (NetworkPlayerRecord& record : m_Players)
        while (record.deferredBatchRequests > 0 && HasBatchBudget(record))
        {
            --record.deferredBatchRequests;
            HandOutBatch(record);
        }
}

void NetworkSession::ReceiveViewIDBatchRPC(const RPCParameters& call)
{
    BitStream stream(call.input, (std::size_t(call.numberOfBitsOfData) + 7) / 8, false);
    std::int32_t batch = 0;
    const SystemAddress expected = m_UseProxy ? m_ProxyAddress : m_ServerAddress;
    if (!stream.Read(batch) || m_PeerType != kNetworkClient || expected.IsUnassigned() || call.sender != expected)
    {
        ++m_Statistics.refusedMessages;
        LogError(0, "Failed receiving RPC batch index");
        return;
    }
    // Batches come only as answers; one nobody asked for would make IDs this peer never wanted.
    if (m_Allocator.GetRequestedBatches() <= 0)
    {
        CountRefused("The server sent view ID batch %d, which this peer did not ask for; it was ignored.", int(batch));
        return;
    }
    m_Allocator.FeedAvailableBatchOnClient(batch);
    m_Allocator.AddRequestedBatches(-1);
}
