/*
 * Carries script calls between peers: it packs a named method's arguments, sends them through the
 * session, and on arrival checks and invokes them on the scripts of the view's game object. A call
 * consists of a view ID, three mode bits, for a targeted call a relay flag with a target number if
 * it is set, and then the arguments. SendRPC and SendRPCToTarget write that layout and ReceiveRPC
 * reads it back, so both sides must change together. Method names reach the sessions through a
 * shared set, guarded by the same mutex as the list of attached sessions.
 */
#include "Runtime/Network/Scripting/ScriptRPC.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptMethodCache.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Network/Kit/StringCompressor.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkView.h"
#include "Runtime/Network/Scripting/ScriptRPCValues.h"
#include "Runtime/Network/StatePacker.h"
#include "Runtime/Objects/Scene/GameObject.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace
{
// Counts the calls ReceiveRPC drops as malformed or impossible to carry out; calls ignored because
// their group is off are not counted. Relaxed order is enough, since the number guards no other
// data.
std::atomic<std::uint64_t> g_RefusedCalls{0};

// Names every script class brought so far, and the sessions besides the project's manager.
std::mutex g_NamesMutex;
std::set<std::string> g_Names;
// These pointers own nothing: a session must be detached before it is destroyed, or the next new
// name would be registered on a dead object.
std::vector<NetworkSession*> g_Sessions;

void RegisterName(NetworkSession& session, const std::string& name)
{
    // The handler captures the session by reference, so it must not run once that session is gone.
    session.RegisterRPC(name.c_str(), [&session](RPCParameters* call) { ScriptRPC::ReceiveRPC(session, *call); });
}

void RegisterRPCName(const char* name, const ManagedMethod*)
{
    std::lock_guard<std::mutex> lock(g_NamesMutex);
    if (!g_Names.insert(name).second)
        return;
    if (NetworkManager* manager = NetworkManager::Get())
        RegisterName(manager->GetSession(), name);
    for (NetworkSession* session : g_Sessions)
        RegisterName(*session, name);
}

void RegisterKnownNames(NetworkSession& session)
{
    std::lock_guard<std::mutex> lock(g_NamesMutex);
    for (const std::string& name : g_Names)
        RegisterName(session, name);
}

// The scripts of a game object that take part in calls: components that are exactly script
// behaviours, in component order. A visit may run script code that destroys scripts, the view or
// the game object: the walk holds instance IDs and looks each up again.
template <typename Visit> bool ForEachScript(Morvo::GameObject& gameObject, Visit visit)
{
    std::vector<std::int32_t> scripts;
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        if (gameObject.GetComponentClassIDAtIndex(i) == ClassID::MonoBehaviour)
            if (Component* script = gameObject.GetComponentAtIndex(i))
                scripts.push_back(script->GetInstanceID());
    for (std::int32_t id : scripts)
    {
        // A script destroyed by an earlier visit is skipped without ending the walk. The class ID
        // is tested again because the static_cast below checks nothing itself.
        Object* object = FindObjectByInstanceID(id);
        if (object != nullptr && object->GetClassIDVirtual() == ClassID::MonoBehaviour &&
            !visit(*static_cast<MonoBehaviour*>(object)))
            return false;
    }
    return true;
}

void ReportNoScriptHas(NetworkView& view, const char* name, Morvo::GameObject& gameObject)
{
    ReportRPCError(view.GetInstanceID(),
                   "RPC call failed because the function '%s' does not exist in any script attached to'%s'", name,
                   gameObject.GetName());
}

// A script without the method is merely passed over, while a failed lookup ends the walk for the
// whole game object, so the two results must stay distinct.
enum FindResult
{
    kMethodFailed = -1,
    kNoMethod = 0,
    kMethodFound = 1,
};

FindResult FindRPCMethod(MonoBehaviour& script, const char* name, int context, const ManagedMethod*& method)
{
    method = nullptr;
    ScriptMethodCache* cache = script.GetMethodCache();
    MonoManager* manager = FetchMonoManager();
    // This test comes before the name lookup, so a script that could not be loaded fails the call
    // even when another script declares the method.
    if (cache == nullptr || script.GetInstance() == nullptr || manager == nullptr)
    {
        ReportRPCError(context, "RPC call failed because the script couldn't be loaded. The function was '%s'.", name);
        return kMethodFailed;
    }
    const ManagedMethod* found = cache->FindMethodByName(name);
    if (found == nullptr)
        return kNoMethod;
    if (!ManagedMethodHasAttribute(found, manager->GetCommonClasses().Class(kCommon_RPC)))
    {
        ReportRPCError(
            context,
            "RPC call failed because the function '%s' in '%s' does not have the RPC attribute. You need to add "
            "the RPC attribute in front of the function declaration",
            name, script.GetScriptClassName().CStr());
        return kMethodFailed;
    }
    method = found;
    return kMethodFound;
}

// Calls visit(script, method, first) for every script of the game object that declares the method,
// in component order. False when a script fails the lookup or visit answers false; found tells
// whether any script declares it.
template <typename Visit>
bool ForEachDeclaringScript(Morvo::GameObject& gameObject, const char* name, int context, bool& found, Visit visit)
{
    // A walk that meets no declaring script still returns true, so callers need both the result
    // and found to know that a script was reached.
    found = false;
    return ForEachScript(gameObject, [&](MonoBehaviour& script) {
        const ManagedMethod* method = nullptr;
        const FindResult result = FindRPCMethod(script, name, context, method);
        if (result == kMethodFailed)
            return false;
        if (result == kNoMethod)
            return true;
        // Taken before found is set, so it is true for just the first declaring script of a walk.
        const bool first = !found;
        found = true;
        return visit(script, *method, first);
    });
}

bool PackRPCForGameObject(Morvo::GameObject& gameObject, const char* name, BitStream& stream, MonoArray* arguments,
                          NetworkView& view)
{
    bool found = false;
    // Only the first script writes; the others check their declaration against the same values.
    const bool packed = ForEachDeclaringScript(
        gameObject, name, view.GetInstanceID(), found, [&](MonoBehaviour&, const ManagedMethod& method, bool first) {
            return PackRPCParameters(method, name, stream, arguments, view.GetInstanceID(), first);
        });
    if (packed && !found)
        ReportRPCError(view.GetInstanceID(),
                       "RPC call failed because the function '%s' does not exist in the any script attached to'%s'",
                       name, gameObject.GetName());
    return packed && found;
}

// Checks the arguments at the stream's position against every script that declares the method,
// creating nothing: a call that fails here is neither relayed, buffered nor invoked.
bool CheckArrivingCall(Morvo::GameObject& gameObject, const char* name, BitStream& stream, NetworkView& view)
{
    const std::uint32_t start = stream.GetReadOffset();
    bool found = false;
    const bool fits = ForEachDeclaringScript(
        gameObject, name, view.GetInstanceID(), found, [&](MonoBehaviour& script, const ManagedMethod& method, bool) {
            stream.SetReadOffset(start);
            if (CheckRPCArguments(method, stream))
                return true;
            ReportArgumentMismatch(script, name);
            return false;
        });
    // Restored for ReceiveRPC, which copies the unread bits when it relays and otherwise takes
    // this offset as the start of the arguments.
    stream.SetReadOffset(start);
    if (fits && !found)
        ReportNoScriptHas(view, name, gameObject);
    return fits && found;
}

// A failure stops the walk but undoes nothing: declaring scripts earlier in component order have
// already been called.
bool InvokeRPCOnGameObject(Morvo::GameObject& gameObject, const char* name, BitStream& stream,
                           const NetworkMessageInfo& info, NetworkView& view)
{
    const std::uint32_t start = stream.GetReadOffset();
    bool found = false;
    const bool invoked = ForEachDeclaringScript(
        gameObject, name, view.GetInstanceID(), found, [&](MonoBehaviour& script, const ManagedMethod& method, bool) {
            // Unpacking moves the read position, so without this rewind a second declaring script
            // would start reading behind the first one's arguments.
            stream.SetReadOffset(start);
            return UnpackAndInvokeRPC(script, method, name, stream, info);
        });
    if (invoked && !found)
        ReportNoScriptHas(view, name, gameObject);
    return invoked && found;
}

void WriteMode(BitStream& stream, int mode)
{
    // The mask keeps what three bits can hold: 13 (binary 1101) becomes 5 (101). SendRPC and
    // ReceiveRPC compare the low two bits with the recipient modes; the third bit travels along
    // with them.
    const std::uint8_t bits = std::uint8_t(mode & 7);
    stream.WriteBits(&bits, 3);
}

// The header every call starts with; false when the sender may not send or the group is off.
bool CanSend(NetworkSession& session, NetworkView& view, const char* name)
{
    if (session.GetPeerType() == kNetworkDisconnected)
    {
        session.LogError(view.GetInstanceID(), "Can't send RPC function since no connection was started.");
        return false;
    }
    if (!session.IsSendingGroupEnabled(view.GetGroup()))
    {
        session.LogInfo(view.GetInstanceID(), "RPC %s is ignored since the group of its network view is disabled.",
                        name);
        return false;
    }
    return true;
}

void Refuse() { g_RefusedCalls.fetch_add(1, std::memory_order_relaxed); }
} // namespace

namespace ScriptRPC
{
void Install()
{
    // The two hooks cover both orders of events: a name that appears while sessions exist goes to
    // them through RegisterRPCName, and a session that starts later catches up through
    // RegisterKnownNames.
    SetRPCRegistrationHook(&RegisterRPCName);
    NetworkManager::SetSessionStartHook(&RegisterKnownNames);
    InstallStateHooks();
}

void AttachSession(NetworkSession& session)
{
    {
        // The inner block releases the mutex before RegisterKnownNames locks it again. A
        // std::mutex is not recursive, so holding it across that call could deadlock.
        std::lock_guard<std::mutex> lock(g_NamesMutex);
        if (std::find(g_Sessions.begin(), g_Sessions.end(), &session) != g_Sessions.end())
            return;
        g_Sessions.push_back(&session);
    }
    RegisterKnownNames(session);
}

void DetachSession(NetworkSession& session)
{
    std::lock_guard<std::mutex> lock(g_NamesMutex);
    // Names the session already has stay registered on it; only later names no longer reach it.
    g_Sessions.erase(std::remove(g_Sessions.begin(), g_Sessions.end(), &session), g_Sessions.end());
}

bool SendRPC(NetworkSession& session, NetworkView& view, const char* name, int mode, MonoArray* arguments)
{
    if (!CanSend(session, view, name))
        return false;
    Morvo::GameObject* gameObject = view.GetGameObject();
    if (gameObject == nullptr)
        return false;
    BitStream stream;
    view.GetViewID().Write(stream);
    WriteMode(stream, mode);
    // The bit position where the arguments begin. The local call below starts reading here, past
    // the view ID and the mode.
    const std::uint32_t header = stream.GetNumberOfBitsUsed();
    // A packing failure returns before any script has run or anything has been sent.
    if (!PackRPCForGameObject(*gameObject, name, stream, arguments, view))
        return false;
    // The call here may destroy the view: what the send needs of it is taken first.
    const NetworkViewID viewID = view.GetViewID();
    const int group = view.GetGroup();
    if ((mode & 3) == kRPCAll)
    {
        // Here first, before any traffic, from what was just packed.
        BitStream local(stream.GetData(), stream.GetNumberOfBytesUsed(), false);
        local.SetReadOffset(header);
        NetworkMessageInfo info;
        // Kit time counts milliseconds and the info holds seconds, so 2500 becomes 2.5.
        info.timestamp = double(session.GetKitTime()) / 1000.0;
        info.sender = session.GetPlayerID();
        info.viewID = viewID;
        InvokeRPCOnGameObject(*gameObject, name, local, info, view);
    }
    session.SendRPC(name, mode, stream, viewID, group);
    return true;
}

bool SendRPCToTarget(NetworkSession& session, NetworkView& view, const char* name, int targetPlayer,
                     MonoArray* arguments)
{
    if (!CanSend(session, view, name))
        return false;
    Morvo::GameObject* gameObject = view.GetGameObject();
    if (gameObject == nullptr)
        return false;
    BitStream stream;
    view.GetViewID().Write(stream);
    WriteMode(stream, kRPCTarget);
    const NetworkPlayerRecord* recipient = session.FindPlayer(targetPlayer);
    if (recipient != nullptr)
    {
        // A recipient this peer has a record of gets the call directly; the 0 bit tells it that no
        // target number follows.
        stream.Write0();
    }
    else if (session.GetPeerType() == kNetworkClient && (recipient = session.FindPlayer(0)) != nullptr)
    {
        // The server passes it on.
        stream.Write1();
        // A client without a record of player 3 writes a 1 bit and then 3, and sends the call to
        // player 0, whose ReceiveRPC reads the number only because the bit is set.
        stream.Write(std::int32_t(targetPlayer));
    }
    else
    {
        session.LogError(view.GetInstanceID(),
                         "Can't send RPC function because the target is not connected to the server.");
        return false;
    }
    // The arguments are packed only now because they must follow the relay flag and the target
    // number, and whether there is a number depends on the recipient.
    if (!PackRPCForGameObject(*gameObject, name, stream, arguments, view))
        return false;
    return session.SendRPCToTarget(name, *recipient, stream, view.GetGroup());
}

void ReceiveRPC(NetworkSession& session, const RPCParameters& call)
{
    const char* name = call.functionName;
    // Rounds the bit count up to whole bytes: 13 bits give (13 + 7) / 8 = 2 bytes. The write
    // offset is then pulled back from 16 to 13, so the 3 padding bits cannot be read as arguments.
    BitStream stream(call.input, (std::size_t(call.numberOfBitsOfData) + 7) / 8, false);
    // The bytes hold whole bytes; the call is exactly its bit count.
    if (call.numberOfBitsOfData < stream.GetNumberOfBitsUsed())
        stream.SetWriteOffset(call.numberOfBitsOfData);
    NetworkViewID viewID;
    std::uint8_t mode = 0;
    if (!viewID.Read(stream) || !stream.ReadBits(&mode, 3))
    {
        Refuse();
        session.LogError(0, "RPC '%s' from %s was dropped: its header is cut short.", name,
                         call.sender.ToString().c_str());
        return;
    }
    session.LogFull(0, "Received RPC '%s'- mode %d - sender %s", name, mode & 3, call.sender.ToString().c_str());

    bool relay = false;
    std::int32_t target = 0;
    if ((mode & 3) == kRPCTarget)
    {
        bool flag = false;
        if (stream.ReadBit(flag) && flag)
        {
            // Only a player's call is passed on: the target takes it for the server's own.
            if (!stream.Read(target) || session.GetPeerType() != kNetworkServer ||
                session.GetPlayerID(call.sender) == -1)
            {
                Refuse();
                session.LogError(0, "RPC '%s' from %s asked a relay this peer cannot make; it was dropped.", name,
                                 call.sender.ToString().c_str());
                return;
            }
            relay = true;
        }
    }

    NetworkViewState* state = session.FindView(viewID);
    // A dynamic_cast of a null pointer gives null, so an unknown view ID, a view of another type
    // and a view without a game object all end in the refusal below.
    auto* view = dynamic_cast<NetworkView*>(state);
    Morvo::GameObject* gameObject = view != nullptr ? view->GetGameObject() : nullptr;
    if (gameObject == nullptr)
    {
        Refuse();
        session.LogError(0, "Could't invoke RPC function '%s' because the networkView '%s' doesn't exist", name,
                         viewID.ToString().c_str());
        return;
    }
    // A call to be relayed skips this test, as it will not run on this peer.
    if (!relay && !session.IsReceivingEnabled(call.sender, view->GetGroup()))
    {
        session.LogInfo(view->GetInstanceID(), "RPC %s is ignored since the group of the network view is disabled.",
                        name);
        return;
    }
    // Nothing of the call can be read into script values on a thread the runtime does not know.
    if (!IsCurrentThreadAttachedToManagedRuntime())
    {
        Refuse();
        ReportRPCError(view->GetInstanceID(), "Thread is not attached to scripting runtime");
        return;
    }
    // Runs ahead of both the relay and the local path, so a server passes on only calls that fit
    // the declarations of its own scripts.
    if (!CheckArrivingCall(*gameObject, name, stream, *view))
    {
        Refuse();
        return;
    }
    if (relay)
    {
        // The same call for the target, with the relay flag cleared.
        BitStream relayed;
        viewID.Write(relayed);
        WriteMode(relayed, kRPCTarget);
        relayed.Write0();
        // The view ID, mode, set flag and target number have been read by now, so the unread bits
        // are just the arguments. The target therefore receives the same layout as a direct call
        // from SendRPCToTarget.
        relayed.Write(stream, stream.GetNumberOfUnreadBits());
        session.RelayRPCToPlayer(name, relayed, target);
        return;
    }
    const std::uint32_t arguments = stream.GetReadOffset();
    // Relaying comes before the local invocation because script code may destroy the view, whose
    // group is needed here. The session is given the received bytes from their start, header
    // included.
    session.RelayRPC(name, mode, viewID, view->GetGroup(), call.remoteTimestamp, call.sender,
                     BitStream(call.input, (std::size_t(call.numberOfBitsOfData) + 7) / 8, true));
    NetworkMessageInfo info;
    info.timestamp = double(call.remoteTimestamp) / 1000.0;
    // The sender comes from the address the call arrived from, not from anything written in the
    // message; an address that belongs to no player gives -1.
    info.sender = session.GetPlayerID(call.sender);
    info.viewID = viewID;
    stream.SetReadOffset(arguments);
    InvokeRPCOnGameObject(*gameObject, name, stream, info, *view);
}

std::uint64_t RefusedCalls() { return g_RefusedCalls.load(std::memory_order_relaxed); }
} // namespace ScriptRPC
