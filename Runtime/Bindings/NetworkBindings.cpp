// MorvoEngine.NetworkPlayer, NetworkViewID, NetworkView and NetworkMessageInfo: players' addresses
// and GUIDs, view IDs and who owns them, the network view component and its scripts' remote
// procedure calls, all over the project's network manager.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Network/NetworkAddresses.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkView.h"
#include "Runtime/Network/Scripting/ScriptRPC.h"


namespace
{
// The session of the project's network manager; null before the managers exist.
NetworkSession* Session()
{
    // The manager is looked up afresh on each call instead of being kept, so calls made before and
    // after it exists both get a current answer. The callers use the pointer only within their own
    // call and neither store nor delete it.
    NetworkManager* manager = NetworkManager::Get();
    return manager != nullptr ? &manager->GetSession() : nullptr;
}

// Shared body of the text queries that take a player index; the caller passes the session method
// to run. The pointer type fixes the signature: the method must be const, take one int and return
// std::string by value, and one that returns a reference would not convert.
MonoString* SessionText(std::string (NetworkSession::*query)(int) const, int index)
{
    NetworkSession* session = Session();
    // The query's result is a temporary that lives until the end of this statement, which keeps
    // c_str() valid while the managed string is made. Holding only the char pointer in a variable
    // would leave it dangling on the next line. Without a session the index is unused and scripts
    // get an empty string.
    return ManagedStringFromCString(session != nullptr ? (session->*query)(index).c_str() : "");
}

MonoString* NetworkPlayer_Internal_GetIPAddress(int index)
{
    return SessionText(&NetworkSession::GetPlayerIP, index);
}
// Port 0 is the answer without a manager. The index goes on as given, so the result for an unknown
// player is the session's to decide.
int NetworkPlayer_Internal_GetPort(int index)
{
    NetworkSession* session = Session();
    return session != nullptr ? session->GetPlayerPort(index) : 0;
}
// Asks about the session itself and has no player index, so it can't go through SessionText, whose
// query needs an int.
MonoString* NetworkPlayer_Internal_GetExternalIP()
{
    NetworkSession* session = Session();
    return ManagedStringFromCString(session != nullptr ? session->GetExternalIP().c_str() : "");
}
int NetworkPlayer_Internal_GetExternalPort()
{
    NetworkSession* session = Session();
    return session != nullptr ? session->GetExternalPort() : 0;
}
// Calls the free function GetLocalIP, not the session, so it doesn't depend on a manager. The
// local port does: without a manager a script can get an address here together with port 0.
MonoString* NetworkPlayer_Internal_GetLocalIP()
{
    return ManagedStringFromCString(GetLocalIP().c_str());
}
int NetworkPlayer_Internal_GetLocalPort()
{
    NetworkSession* session = Session();
    return session != nullptr ? session->GetLocalPort() : 0;
}
// Answers 0 without a manager, where the owner of a view ID is then -1. The two therefore differ
// in that state, in line with Internal_IsMine answering false.
int NetworkPlayer_Internal_GetPlayerIndex()
{
    NetworkSession* session = Session();
    return session != nullptr ? session->GetPlayerID() : 0;
}
MonoString* NetworkPlayer_Internal_GetGUID(int index)
{
    return SessionText(&NetworkSession::GetPlayerGUID, index);
}
MonoString* NetworkPlayer_Internal_GetLocalGUID()
{
    NetworkSession* session = Session();
    return ManagedStringFromCString(session != nullptr ? session->GetLocalGUID().c_str() : "");
}

// The view ID is a value type, so it goes back through storage that the caller provides. No
// session is involved: the unassigned value comes from the type itself.
void NetworkViewID_get_unassigned(NetworkViewID* value)
{
    *value = NetworkViewID::Unassigned();
}
// The null test must stay on the left of the &&, since the right side dereferences the session.
// Without a manager no view ID counts as the caller's own.
ManagedBool NetworkViewID_INTERNAL_CALL_Internal_IsMine(const NetworkViewID* value)
{
    NetworkSession* session = Session();
    return ToManagedBool(session != nullptr && session->IsViewIDMine(*value));
}
// The result is written on both paths, so the caller's variable is set even without a manager,
// then to -1.
void NetworkViewID_INTERNAL_CALL_Internal_GetOwner(const NetworkViewID* value, std::int32_t* player)
{
    NetworkSession* session = Session();
    *player = session != nullptr ? session->GetViewIDOwner(*value) : -1;
}
MonoString* NetworkViewID_INTERNAL_CALL_Internal_GetString(const NetworkViewID* value)
{
    return ManagedStringFromCString(value->ToString().c_str());
}
// Compares the two values through NetworkViewID's own operator== and asks no session, so the
// answer is the same with or without a manager.
ManagedBool NetworkViewID_INTERNAL_CALL_Internal_Compare(const NetworkViewID* a, const NetworkViewID* b)
{
    return ToManagedBool(*a == *b);
}

// A constant null that reads no state; the managed side receives it as a null reference.
MonoObject* NetworkMessageInfo_NullNetworkView()
{
    return nullptr;
}

// A call from a script with no network manager behind it has no connection to go over.
bool HasConnection(NetworkSession* session)
{
    // Only the pointer is tested. A session that exists but has no open connection passes, and
    // that case is left to ScriptRPC.
    if (session != nullptr)
        return true;
    ErrorString("Can't send RPC function since no connection was started.");
    return false;
}

void NetworkView_Internal_RPC(MonoObject* view, MonoString* name, int mode, MonoArray* arguments)
{
    // The view is resolved before the session is checked, so a problem with the view object comes
    // up first, ahead of the missing connection message.
    NetworkView& self = ResolveSelf<NetworkView>(view);
    NetworkSession* session = Session();
    if (HasConnection(session))
        ScriptRPC::SendRPC(*session, self, EngineStringFromManaged(name).CStr(), mode, arguments);
}
// Differs from Internal_RPC in taking one target player in place of a mode. Both are plain ints,
// so mixing up the two calls would still compile. The converted name is a temporary that lasts
// only for the send call.
void NetworkView_Internal_RPC_Target(MonoObject* view, MonoString* name, int target, MonoArray* arguments)
{
    NetworkView& self = ResolveSelf<NetworkView>(view);
    NetworkSession* session = Session();
    if (HasConnection(session))
        ScriptRPC::SendRPCToTarget(*session, self, EngineStringFromManaged(name).CStr(), target, arguments);
}
MonoObject* NetworkView_get_observed(MonoObject* self)
{
    Component* observed = ResolveSelf<NetworkView>(self).GetObserved();
    // Null is tested here so that WrapperForObject is reached only with a real component; a view
    // that observes nothing reads as null in scripts.
    return observed != nullptr ? WrapperForObject(observed) : nullptr;
}
// The view itself goes through ResolveSelf, which yields a reference, but the component goes
// through ResolveOptional, which yields a pointer: null is an accepted value here and clears what
// is observed.
void NetworkView_set_observed(MonoObject* self, MonoObject* component)
{
    ResolveSelf<NetworkView>(self).SetObserved(ResolveOptional<Component>(component));
}
int NetworkView_get_stateSynchronization(MonoObject* self)
{
    return ResolveSelf<NetworkView>(self).GetStateSynchronization();
}
void NetworkView_set_stateSynchronization(MonoObject* self, int mode)
{
    ResolveSelf<NetworkView>(self).SetStateSynchronization(mode);
}
void NetworkView_Internal_GetViewID(MonoObject* self, NetworkViewID* viewID)
{
    *viewID = ResolveSelf<NetworkView>(self).GetViewID();
}
// Without a session the ID is still stored, by the variant that needs none; with one, the change
// is logged and then made through the session.
void NetworkView_INTERNAL_CALL_Internal_SetViewID(MonoObject* self, const NetworkViewID* viewID)
{
    NetworkView& view = ResolveSelf<NetworkView>(self);
    NetworkSession* session = Session();
    if (session == nullptr)
    {
        view.SetViewIDQuietly(*viewID);
        return;
    }
    // Must run before SetViewID: the old ID is read from the view itself, and after the change
    // both halves of the message would show the new one.
    session->LogFull(view.GetInstanceID(), "Assigning a view ID: old view ID '%s', new view ID '%s'\n",
                     view.GetViewID().ToString().c_str(), viewID->ToString().c_str());
    view.SetViewID(*session, *viewID);
}
int NetworkView_get_group(MonoObject* self)
{
    return ResolveSelf<NetworkView>(self).GetGroup();
}
void NetworkView_set_group(MonoObject* self, int group)
{
    ResolveSelf<NetworkView>(self).SetGroup(group);
}
ManagedBool NetworkView_SetScope(MonoObject* self, int player, ManagedBool relevancy)
{
    NetworkView& view = ResolveSelf<NetworkView>(self);
    NetworkSession* session = Session();
    if (session == nullptr)
    {
        // With no session there are no players to find, so the index is reported as not found. For
        // player 3 the text starts "Player index 3 not found", and false tells the script that the
        // scope was not changed.
        ErrorString(("Player index " + std::to_string(player) + " not found when setting scope in network view " +
                     view.GetViewID().ToString())
                        .c_str());
        return ToManagedBool(false);
    }
    return ToManagedBool(view.SetScope(*session, player, FromManagedBool(relevancy)));
}
// Without a manager the lookup is reported and gives null. With one, a null from the cast is
// returned without a message from this function.
MonoObject* NetworkView_INTERNAL_CALL_Find(const NetworkViewID* viewID)
{
    NetworkSession* session = Session();
    if (session == nullptr)
    {
        ErrorString(("View ID " + viewID->ToString() + " not found during lookup. Strange behaviour may occur").c_str());
        return nullptr;
    }
    // FindView's result is not typed as a NetworkView, so it is checked at run time. The cast
    // gives null both for a null result and for an object of another type, and one test covers
    // both.
    auto* view = dynamic_cast<NetworkView*>(session->FindView(*viewID));
    return view != nullptr ? WrapperForObject(view) : nullptr;
}
} // namespace

// Each entry pairs a script method's full name with the function that runs it. The name is only
// text to the compiler, so a spelling or signature that differs from the managed declaration is
// not caught when this builds.
#define NETWORK_PLAYER_CALLS(CALL)                                                                                     \
    CALL("MorvoEngine.NetworkPlayer::Internal_GetIPAddress", NetworkPlayer_Internal_GetIPAddress)                     \
    CALL("MorvoEngine.NetworkPlayer::Internal_GetPort", NetworkPlayer_Internal_GetPort)                               \
    CALL("MorvoEngine.NetworkPlayer::Internal_GetExternalIP", NetworkPlayer_Internal_GetExternalIP)                   \
    CALL("MorvoEngine.NetworkPlayer::Internal_GetExternalPort", NetworkPlayer_Internal_GetExternalPort)               \
    CALL("MorvoEngine.NetworkPlayer::Internal_GetLocalIP", NetworkPlayer_Internal_GetLocalIP)                         \
    CALL("MorvoEngine.NetworkPlayer::Internal_GetLocalPort", NetworkPlayer_Internal_GetLocalPort)                     \
    CALL("MorvoEngine.NetworkPlayer::Internal_GetPlayerIndex", NetworkPlayer_Internal_GetPlayerIndex)                 \
    CALL("MorvoEngine.NetworkPlayer::Internal_GetGUID", NetworkPlayer_Internal_GetGUID)                               \
    CALL("MorvoEngine.NetworkPlayer::Internal_GetLocalGUID", NetworkPlayer_Internal_GetLocalGUID)

// The INTERNAL_CALL_ part belongs to the script-side name and must be kept in the string. In this
// list those entries are the ones that take their view IDs by const pointer.
#define NETWORK_VIEW_ID_CALLS(CALL)                                                                                    \
    CALL("MorvoEngine.NetworkViewID::get_unassigned", NetworkViewID_get_unassigned)                                   \
    CALL("MorvoEngine.NetworkViewID::INTERNAL_CALL_Internal_IsMine", NetworkViewID_INTERNAL_CALL_Internal_IsMine)     \
    CALL("MorvoEngine.NetworkViewID::INTERNAL_CALL_Internal_GetOwner", NetworkViewID_INTERNAL_CALL_Internal_GetOwner) \
    CALL("MorvoEngine.NetworkViewID::INTERNAL_CALL_Internal_GetString",                                               \
         NetworkViewID_INTERNAL_CALL_Internal_GetString)                                                               \
    CALL("MorvoEngine.NetworkViewID::INTERNAL_CALL_Internal_Compare", NetworkViewID_INTERNAL_CALL_Internal_Compare)

// A new NetworkView call needs its function above and an entry here; without the entry the
// function is in no table.
#define NETWORK_VIEW_CALLS(CALL)                                                                                       \
    CALL("MorvoEngine.NetworkView::Internal_RPC", NetworkView_Internal_RPC)                                           \
    CALL("MorvoEngine.NetworkView::Internal_RPC_Target", NetworkView_Internal_RPC_Target)                             \
    CALL("MorvoEngine.NetworkView::get_observed", NetworkView_get_observed)                                           \
    CALL("MorvoEngine.NetworkView::set_observed", NetworkView_set_observed)                                           \
    CALL("MorvoEngine.NetworkView::get_stateSynchronization", NetworkView_get_stateSynchronization)                   \
    CALL("MorvoEngine.NetworkView::set_stateSynchronization", NetworkView_set_stateSynchronization)                   \
    CALL("MorvoEngine.NetworkView::Internal_GetViewID", NetworkView_Internal_GetViewID)                               \
    CALL("MorvoEngine.NetworkView::INTERNAL_CALL_Internal_SetViewID", NetworkView_INTERNAL_CALL_Internal_SetViewID)   \
    CALL("MorvoEngine.NetworkView::get_group", NetworkView_get_group)                                                 \
    CALL("MorvoEngine.NetworkView::set_group", NetworkView_set_group)                                                 \
    CALL("MorvoEngine.NetworkView::SetScope", NetworkView_SetScope)                                                   \
    CALL("MorvoEngine.NetworkView::INTERNAL_CALL_Find", NetworkView_INTERNAL_CALL_Find)

#define NETWORK_MESSAGE_INFO_CALLS(CALL)                                                                               \
    CALL("MorvoEngine.NetworkMessageInfo::NullNetworkView", NetworkMessageInfo_NullNetworkView)

// The functions have internal linkage through the unnamed namespace, so the tables that refer to
// them have to be defined in this file, below them.
MORVO_DEFINE_BINDING_TABLE(g_NetworkPlayerBindings, NETWORK_PLAYER_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_NetworkViewIDBindings, NETWORK_VIEW_ID_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_NetworkViewBindings, NETWORK_VIEW_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_NetworkMessageInfoBindings, NETWORK_MESSAGE_INFO_CALLS)
