#pragma once

#include "Runtime/Foundation/Containers/DynamicBitSet.h"
#include "Runtime/Foundation/Containers/IntrusiveList.h"
#include "Runtime/Network/Kit/SystemAddress.h"
#include "Runtime/Network/NetworkViewID.h"

#include <cstdint>
#include <string>
#include <vector>

class BitStream;
class NetworkSession;
class NetworkViewState;
class StatePacker;

// What the receiver of a state message knows about it.
struct NetworkMessageInfo
{
    // Seconds in this peer's clock, -1 when the message carried no time stamp.
    double timestamp = -1.0;
    // The sender's player ID, -1 when the sender is no player.
    int sender = -1;
    NetworkViewID viewID;
};

// A list node that knows the view it belongs to, so the session can walk its lists.
struct NetworkViewNode : IntrusiveListNode
{
    explicit NetworkViewNode(NetworkViewState& owner) : view(owner) {}
    NetworkViewState& view;
    // The list the node was last linked into; meaningful while IsInList().
    const IntrusiveList* list = nullptr;
};

// The network side of a view: its identity, group, owner, synchronisation mode and the per-player
// scope and initial-state bits. The session keeps views in its lists through the two nodes; the
// component adds the object side, and state synchronisation overrides the three state hooks.
class NetworkViewState
{
public:
    enum StateSynchronization
    {
        kSyncOff = 0,
        kSyncReliableDeltaCompressed = 1,
        kSyncUnreliable = 2,
    };

    NetworkViewState() = default;
    virtual ~NetworkViewState() = default;
    NetworkViewState(const NetworkViewState&) = delete;
    NetworkViewState& operator=(const NetworkViewState&) = delete;

    const NetworkViewID& GetViewID() const { return m_ViewID; }
    // Takes the ID and works out who owns it: this peer, on a server the owning player, else nobody.
    // Every present scope index starts in scope.
    void SetViewID(NetworkSession& session, const NetworkViewID& viewID);
    // Sets the ID without the owner and scope work (loading).
    void SetViewIDQuietly(const NetworkViewID& viewID) { m_ViewID = viewID; }

    int GetGroup() const { return m_Group; }
    // 0 to 31; anything else is reported and the group kept.
    bool SetGroup(int group);

    int GetStateSynchronization() const { return m_StateSynchronization; }
    // Only the mode: an active view changes lists when it next becomes active.
    void SetStateSynchronization(int mode) { m_StateSynchronization = mode; }

    const SystemAddress& GetOwnerAddress() const { return m_OwnerAddress; }

    // The player's scope bit; false (reported) when the player is not connected.
    bool SetScope(NetworkSession& session, int playerID, bool inScope);
    void SetScopeBit(const NetworkSession& session, int scopeIndex, bool inScope);
    bool IsInScope(int scopeIndex) const;
    void SetInitialStateSent(const NetworkSession& session, int scopeIndex, bool sent);
    bool WasInitialStateSent(int scopeIndex) const;
    // Forgets which players had the initial state, and the owner (the peer disconnected).
    void ClearInitialState();

    // Entering and leaving the active state.
    void AddToManager(NetworkSession& session);
    void RemoveFromManager();

    // State synchronisation (NetworkStateSync.cpp). Writes the message header (the proxy prefix on
    // a proxied client, the time stamp, the id, the view ID) and the state; with a new-state vector
    // the values are delta compressed against the previous state (none: an initial state). True
    // when at least one value went in full; false when there is nothing the view can pack.
    bool Pack(NetworkSession& session, BitStream& stream, std::vector<std::uint8_t>* newState,
              const std::vector<std::uint8_t>* previousState, std::uint8_t messageID);
    // Applies an arriving state message; the stream stands after the view ID.
    virtual void Unpack(NetworkSession& session, BitStream& stream, const NetworkMessageInfo& info,
                        std::uint8_t messageID);
    // Sends the state to the player at the address, or with broadcast to every other player in
    // scope: the first time as an initial state (128), afterwards as updates (127).
    virtual void SendState(NetworkSession& session, const SystemAddress& address, bool broadcast);
    // Every player but the owner.
    void SendStateToOthers(NetworkSession& session) { SendState(session, m_OwnerAddress, true); }
    bool HasReceivedInitialState() const { return m_InitialStateReceived; }
    const std::vector<std::uint8_t>& GetLastSentState() const { return m_LastSentState; }
    // The object whose instance ID log entries about this view carry (0: none).
    virtual int GetLogInstanceID() const { return 0; }

    // In the session's list of synchronised or idle views.
    NetworkViewNode m_ManagerNode{*this};
    // In the session's list of all views.
    NetworkViewNode m_AllViewsNode{*this};

protected:
    enum SerializeResult
    {
        kNothingObserved,
        kUnsupportedObserved,
        kStateSerialized,
    };
    // Writes or reads the observed component's state through the packer; the info is the
    // arriving message's, or timestamp -1, sender -1 and this view's ID when packing.
    virtual SerializeResult SerializeState(NetworkSession& session, StatePacker& packer,
                                           const NetworkMessageInfo& info)
    {
        (void)session;
        (void)packer;
        (void)info;
        return kNothingObserved;
    }
    // The name the unsupported-observed report gives the observed component.
    virtual std::string GetObservedName() const { return std::string(); }

    NetworkViewID m_ViewID;
    SystemAddress m_OwnerAddress = SystemAddress(0, 0);
    int m_Group = 0;
    int m_StateSynchronization = kSyncReliableDeltaCompressed;
    DynamicBitSet m_InitialStateSent;
    DynamicBitSet m_Scope;
    std::vector<std::uint8_t> m_LastSentState;
    std::vector<std::uint8_t> m_LastReceivedState;
    bool m_InitialStateReceived = false;
};
