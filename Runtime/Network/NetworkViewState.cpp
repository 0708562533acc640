/*
 * Decides who owns a network view, which group it is in, and which players have it in scope or
 * have had its initial state. The two bit sets are indexed by scope index, not by player ID, and
 * grow as indices appear; SetScope translates a player ID before it sets a bit. An index beyond a
 * set's end reads as false.
 */
#include "Runtime/Network/NetworkViewState.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Network/NetworkSession.h"

namespace
{
constexpr int kGroupCount = 32;
}

void NetworkViewState::SetViewID(NetworkSession& session, const NetworkViewID& viewID)
{
    // Logged before m_ViewID is overwritten below, so that the message can show both IDs.
    session.LogFull(GetLogInstanceID(), "Assigning a view ID: old view ID '%s', new view ID '%s'\n",
                    m_ViewID.ToString().c_str(), viewID.ToString().c_str());
    if (session.IsViewIDMine(viewID))
        m_OwnerAddress = session.GetLocalAddress();
    else if (session.GetPeerType() == kNetworkServer)
        m_OwnerAddress = session.GetPlayerAddress(session.GetViewIDOwner(viewID));
    else
        m_OwnerAddress = SystemAddress(0, 0);
    // An owner the server has no record of is nobody.
    if (m_OwnerAddress.IsUnassigned())
        m_OwnerAddress = SystemAddress(0, 0);
    const std::size_t players = session.GetScopeIndicesInUse().Size();
    // The set only grows here, and only the added indices start in scope: with 2 bits held and 4
    // needed, indices 2 and 3 become true while 0 and 1 keep their values.
    if (m_Scope.Size() < players)
        m_Scope.Resize(players, true);
    m_ViewID = viewID;
}

bool NetworkViewState::SetGroup(int group)
{
    // The cast turns -1 into 4294967295, so one comparison refuses negative and too large groups
    // alike.
    if (unsigned(group) >= unsigned(kGroupCount))
    {
        ErrorString("Groups must be between 0 and 31.");
        return false;
    }
    m_Group = group;
    return true;
}

bool NetworkViewState::SetScope(NetworkSession& session, int playerID, bool inScope)
{
    const NetworkPlayerRecord* player = session.FindPlayer(playerID);
    if (player == nullptr || player->scopeIndex < 0)
    {
        session.LogError(GetLogInstanceID(), "Player index %d not found when setting scope in network view %s",
                         playerID, m_ViewID.ToString().c_str());
        return false;
    }
    SetScopeBit(session, player->scopeIndex, inScope);
    return true;
}

void NetworkViewState::SetScopeBit(const NetworkSession& session, int scopeIndex, bool inScope)
{
    if (scopeIndex < 0)
        return;
    const std::size_t index = std::size_t(scopeIndex);
    const bool known = index < m_Scope.Size();
    // Growing to index + 1 leaves skipped indices out of scope: with size 1 and index 3, bits 1
    // and 2 become false and only bit 3 takes inScope.
    if (!known)
        m_Scope.Resize(index + 1, false);
    m_Scope.Set(index, inScope);
    session.LogInfo(GetLogInstanceID(), known ? "Scope index %d is now %s scope for %s"
                                              : "New scope index %d is now %s scope for %s",
                    scopeIndex, inScope ? "in" : "out of", m_ViewID.ToString().c_str());
}

bool NetworkViewState::IsInScope(int scopeIndex) const
{
    return scopeIndex >= 0 && std::size_t(scopeIndex) < m_Scope.Size() && m_Scope.Test(std::size_t(scopeIndex));
}

void NetworkViewState::SetInitialStateSent(const NetworkSession& session, int scopeIndex, bool sent)
{
    if (scopeIndex < 0)
        return;
    const std::size_t index = std::size_t(scopeIndex);
    // Clearing a bit past the end needs no growth, because WasInitialStateSent answers false there
    // anyway.
    if (index < m_InitialStateSent.Size())
    {
        m_InitialStateSent.Set(index, sent);
        session.LogInfo(GetLogInstanceID(), "Initial state being sent to index %d", scopeIndex);
    }
    else if (sent)
    {
        m_InitialStateSent.Resize(index + 1, false);
        m_InitialStateSent.Set(index);
    }
}

bool NetworkViewState::WasInitialStateSent(int scopeIndex) const
{
    return scopeIndex >= 0 && std::size_t(scopeIndex) < m_InitialStateSent.Size() &&
           m_InitialStateSent.Test(std::size_t(scopeIndex));
}

void NetworkViewState::ClearInitialState()
{
    m_InitialStateSent.Resize(0);
    m_OwnerAddress = SystemAddress(0, 0);
}

void NetworkViewState::AddToManager(NetworkSession& session)
{
    if (m_StateSynchronization != kSyncOff)
        session.LinkSynchronizedView(*this);
    else
        session.LinkIdleView(*this);
}

void NetworkViewState::RemoveFromManager()
{
    // m_AllViewsNode stays as it is; only membership of the synchronised or idle list ends.
    m_ManagerNode.Unlink();
}
