#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/NetworkSession.h"
#include "Runtime/Network/NetworkViewState.h"
#include "Runtime/Network/StatePacker.h"
#include "Runtime/Objects/BaseObject.h"

#include <optional>

// The state of a synchronised view travels as one packet per receiver: a header, then the values
// of the observed component. Under reliable delta compression each side keeps the values of the
// last pass (what the packer appended) as the reference of the next, so the sender's last sent
// state and every receiver's last received state stay in step.

namespace
{
struct SendTexts
{
    const char* relayFailed;
    const char* relayed;
    const char* failed;
};

constexpr SendTexts kUpdateTexts = {"Failed to send relayed state update",
                                    "Sending state update relay message through proxy, destination is %s",
                                    "Failed to send state update"};
constexpr SendTexts kInitialTexts = {"Failed to send relayed initial update",
                                     "Sending initial state relay message through proxy, destination is %s",
                                     "Failed to send initial update"};

// A script that packs or reads the state may destroy the view: whether it is still there, by the
// instance ID of the object it is (a view that is no object always is).
class ViewWatch
{
public:
    explicit ViewWatch(const NetworkViewState& view)
        : m_Object(dynamic_cast<const Object*>(&view)), m_InstanceID(m_Object != nullptr ? m_Object->GetInstanceID() : 0)
    {
    }
    bool Alive() const { return m_Object == nullptr || FindObjectByInstanceID(m_InstanceID) == m_Object; }

private:
    const Object* m_Object;
    std::int32_t m_InstanceID;
};

void SendPacked(NetworkSession& session, const BitStream& packed, const NetworkPlayerRecord& player,
                PacketReliability reliability, const SendTexts& texts, int context)
{
    KitPeerInterface& peer = session.GetPeer();
    if (!player.proxied)
    {
        if (!peer.Send(&packed, HIGH_PRIORITY, reliability, 0, player.address, false))
            session.LogError(context, "%s", texts.failed);
        return;
    }
    // The proxy passes the message on to the player its envelope names.
    BitStream relay;
    relay.Write(std::uint8_t(kNetworkRelayToClient));
    relay.Write(player.address);
    BitStream reader(packed.GetData(), packed.GetNumberOfBytesUsed(), false);
    relay.Write(reader, packed.GetNumberOfBitsUsed());
    if (!peer.Send(&relay, HIGH_PRIORITY, reliability, 0, session.GetProxyAddress(), false))
        session.LogError(context, "%s", texts.relayFailed);
    session.LogFull(context, texts.relayed, player.address.ToString().c_str());
}
} // namespace

bool NetworkViewState::Pack(NetworkSession& session, BitStream& stream, std::vector<std::uint8_t>* newState,
                            const std::vector<std::uint8_t>* previousState, std::uint8_t messageID)
{
    stream.Reset();
    if (session.GetUseProxy() && session.GetPeerType() == kNetworkClient)
        stream.Write(std::uint8_t(kNetworkRelayToServer));
    stream.Write(std::uint8_t(ID_TIMESTAMP));
    stream.Write(std::uint64_t(session.GetKitTime()));
    stream.Write(messageID);
    m_ViewID.Write(stream);

    NetworkMessageInfo info;
    info.timestamp = -1.0;
    info.sender = -1;
    info.viewID = m_ViewID;
    std::optional<StatePacker> packer;
    if (newState != nullptr)
    {
        const bool hasPrevious = previousState != nullptr && !previousState->empty();
        packer.emplace(stream, newState, hasPrevious ? previousState->data() : nullptr,
                       hasPrevious ? previousState->size() : 0, false);
    }
    else
        packer.emplace(stream, false);
    const SerializeResult result = SerializeState(session, *packer, info);
    if (result == kUnsupportedObserved)
    {
        session.LogError(GetLogInstanceID(),
                         "Network View synchronization of  %s is not supported. Pack the state manually from a script.",
                         GetObservedName().c_str());
        return false;
    }
    return result == kStateSerialized && packer->HasChanged();
}

void NetworkViewState::SendState(NetworkSession& session, const SystemAddress& address, bool broadcast)
{
    const std::vector<NetworkPlayerRecord> players = session.GetPlayerRecords();
    const bool client = session.GetPeerType() == kNetworkClient;
    std::vector<const NetworkPlayerRecord*> initial;
    std::vector<const NetworkPlayerRecord*> update;
    for (const NetworkPlayerRecord& player : players)
    {
        const bool selected = broadcast ? player.address != address : player.address == address;
        // A client's only record is its server, which hears every state the client owns.
        if ((!selected || !session.IsSendingEnabled(player.address, m_Group)) && !client)
            continue;
        const int index = player.scopeIndex;
        if (index < 0)
            continue;
        if (std::size_t(index) >= m_Scope.Size())
            SetScopeBit(session, index, true);
        else if (!m_Scope.Test(std::size_t(index)))
            continue;
        if (WasInitialStateSent(index))
            update.push_back(&player);
        else
        {
            initial.push_back(&player);
            SetInitialStateSent(session, index, true);
        }
    }

    const bool delta = m_StateSynchronization == kSyncReliableDeltaCompressed;
    const int context = GetLogInstanceID();
    const ViewWatch watch(*this);
    BitStream stream;
    if (!update.empty())
    {
        // The pass reads the previous state from here: a script that destroys the view mid-pass
        // frees the view's own copy.
        std::vector<std::uint8_t> previous = std::move(m_LastSentState);
        std::vector<std::uint8_t> newState;
        const bool packed =
            Pack(session, stream, delta ? &newState : nullptr, delta ? &previous : nullptr, kNetworkStateUpdate);
        if (!watch.Alive())
            return;
        m_LastSentState = std::move(previous);
        if (packed)
        {
            const PacketReliability reliability = delta ? RELIABLE_ORDERED : UNRELIABLE_SEQUENCED;
            for (const NetworkPlayerRecord* player : update)
                SendPacked(session, stream, *player, reliability, kUpdateTexts, context);
            session.LogFull(context, "Sending generic state update, broadcast %s, view ID '%s'\n",
                            broadcast ? "true" : "false", m_ViewID.ToString().c_str());
            m_LastSentState = std::move(newState);
        }
    }
    if (!initial.empty())
    {
        // Against no previous state: every value that is not zero goes in full. The message goes
        // even when nothing could be packed, so the receiver learns of the view.
        std::vector<std::uint8_t> newState;
        Pack(session, stream, delta ? &newState : nullptr, nullptr, kNetworkInitialState);
        if (!watch.Alive())
            return;
        for (const NetworkPlayerRecord* player : initial)
            SendPacked(session, stream, *player, RELIABLE_ORDERED, kInitialTexts, context);
        session.LogFull(context, "Sending generic initial state update, broadcast %s, view ID '%s'\n",
                        broadcast ? "true" : "false", m_ViewID.ToString().c_str());
        m_LastSentState = std::move(newState);
    }
}

void NetworkViewState::Unpack(NetworkSession& session, BitStream& stream, const NetworkMessageInfo& info,
                              std::uint8_t messageID)
{
    const int context = GetLogInstanceID();
    const bool delta = m_StateSynchronization == kSyncReliableDeltaCompressed;
    if (messageID == kNetworkInitialState)
    {
        m_InitialStateReceived = true;
        m_LastReceivedState.clear();
    }
    else if (!m_InitialStateReceived && delta)
    {
        session.LogError(context,
                         "Received state update for view ID %s but no initial state has ever been sent. Ignoring "
                         "message.\n",
                         m_ViewID.ToString().c_str());
        return;
    }
    // The pass reads the previous state from here: a script that destroys the view mid-pass frees
    // the view's own copy.
    std::vector<std::uint8_t> previous = std::move(m_LastReceivedState);
    std::vector<std::uint8_t> newState;
    std::optional<StatePacker> packer;
    if (delta)
        packer.emplace(stream, &newState, previous.empty() ? nullptr : previous.data(), previous.size(), true);
    else
        packer.emplace(stream, true);
    const ViewWatch watch(*this);
    const SerializeResult result = SerializeState(session, *packer, info);
    if (!watch.Alive())
        return;
    if (result == kUnsupportedObserved)
        ReportLogEntry("Network View synchronization error. Received packet but the observed class is not supported "
                       "as a synchronization type",
                       0, __FILE__, __LINE__, kLogModeError, context);
    else if (result == kNothingObserved)
        ReportLogEntry("Receiving state for an object whose network view exists but the observed object no longer "
                       "exists",
                       0, __FILE__, __LINE__, kLogModeLog, context);
    if (result == kStateSerialized && !packer->IsSuccessful())
    {
        // What was read is not applied (the observed kinds check the flag), and the reference stays
        // as it was: a cut message says nothing reliable about the sender's reference.
        session.CountRejectedState();
        session.LogError(context, "State update for view ID %s is cut short and was not applied.",
                         m_ViewID.ToString().c_str());
        m_LastReceivedState = std::move(previous);
        return;
    }
    session.LogFull(context, "Received state update for view ID %s\n", m_ViewID.ToString().c_str());
    if (delta)
        m_LastReceivedState = std::move(newState);
    else
        m_LastReceivedState.clear();
}
