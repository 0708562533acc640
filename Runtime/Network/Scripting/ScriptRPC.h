#pragma once

#include <cstdint>

class NetworkSession;
class NetworkView;
struct MonoArray;
struct RPCParameters;

// Remote procedure calls of scripts: a script method carrying the engine assembly's "RPC"
// attribute is called by name on the copies of a game object on other peers. Arguments travel
// packed after the view ID and the mode; an arriving call is unpacked and checked against every
// script of the view's game object that declares the method before anything relays, buffers or
// invokes it.
namespace ScriptRPC
{
// The NetworkView class's initialisation: every "RPC" method name a script class brings is
// registered with the project's network manager and with every attached session, the receiver of
// the call being ReceiveRPC.
void Install();
// Scripts take part in state synchronisation (OnSerializeNetworkView with a BitStream) and hear
// of their network instantiation (OnNetworkInstantiate); Install does this too.
void InstallStateHooks();
// Sessions that take script calls besides the project's manager (several peers in one process);
// a session must be detached before it goes.
void AttachSession(NetworkSession& session);
void DetachSession(NetworkSession& session);

// Sends the call to the receivers the mode names (its low two bits 2: run here first). False,
// after the report, when the call was not sent.
bool SendRPC(NetworkSession& session, NetworkView& view, const char* name, int mode, MonoArray* arguments);
bool SendRPCToTarget(NetworkSession& session, NetworkView& view, const char* name, int targetPlayer,
                     MonoArray* arguments);
// The kit's handler of every script call name.
void ReceiveRPC(NetworkSession& session, const RPCParameters& call);

// Arriving calls dropped: no such view, arguments that do not fit the method, a relay asked of a
// peer that is no server; each is also logged.
std::uint64_t RefusedCalls();
} // namespace ScriptRPC
