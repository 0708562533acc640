#pragma once

#include "Runtime/Mono/ManagedClassLookup.h"
#include "Runtime/Network/NetworkSession.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

class MonoManager;
class NetworkManager;
class MonoBehaviour;
class NetworkView;
namespace Morvo
{
class GameObject;
}

// The managed runtime with the network classes, the engine assembly and the RPC test scripts
// (namespace RPCTests), script calls installed before any script class is read.
namespace RPCTest
{
MonoManager* StartRuntime();

// Boxed arguments and the object[] that carries them.
MonoObject* Int(int value);
MonoObject* Float(float value);
MonoObject* Bool(bool value);
MonoObject* Double(double value);
MonoObject* Text(const std::string& utf8);
// A value of an engine value type (NetworkPlayer, NetworkViewID, Vector3, Quaternion) from its bytes.
MonoObject* Value(CommonManagedSlot slot, const void* data);
// An array of an element class from the elements' bytes.
MonoObject* Array(MonoClass* element, const void* data, int count);
MonoClass* ClassOf(CommonManagedSlot slot);
MonoArray* Arguments(std::initializer_list<MonoObject*> values);

// The network manager of slot 13, made once, its session bound to 127.0.0.1.
NetworkManager& ProjectNetworkManager();
// Static methods of the scripts' Drive class (a string result, or "" for none, "<raised>").
std::string CallScript(const char* method, void** arguments, int count);

// What the RPC methods recorded since the last take, entries joined by ';'.
std::string TakeCalls();

// One peer: a session on 127.0.0.1 taking script calls, and a game object with a network view of
// the given ID and the named scripts, linked to that session.
struct ScriptPeer
{
    NetworkSession session;
    Morvo::GameObject* gameObject = nullptr;
    // A script may destroy the game object: the peer's end looks it up again by this.
    std::int32_t gameObjectID = 0;
    NetworkView* view = nullptr;
    std::vector<std::string> messages;

    ScriptPeer(const NetworkViewID& viewID, std::initializer_list<const char*> scripts);
    ~ScriptPeer();
    ScriptPeer(const ScriptPeer&) = delete;
    ScriptPeer& operator=(const ScriptPeer&) = delete;
};

// Links the peer's view to another session (the project manager's).
void MoveToSession(ScriptPeer& peer, NetworkSession& session);

// Updates every peer until done answers true; false after the wait's limit.
bool RunUntil(std::initializer_list<ScriptPeer*> peers, const std::function<bool()>& done);
// A server (4 connections) and clients connected to it, each client's connection complete.
bool Connect(ScriptPeer& server, std::initializer_list<ScriptPeer*> clients, std::initializer_list<ScriptPeer*> all);
} // namespace RPCTest
