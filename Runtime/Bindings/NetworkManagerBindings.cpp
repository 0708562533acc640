// MorvoEngine.Network: the script face of the project's network manager (slot 13): starting a
// server, connecting, the connection list, settings, groups and the RPC buffer, view IDs, network
// instantiation and the addresses of the outside services. Without a manager every call does
// nothing and answers the default.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Network/ConnectionTester.h"
#include "Runtime/Network/NetworkAddresses.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Objects/BaseObject.h"

#include <cstdint>
#include <string>
#include <vector>

namespace
{
// Null when there is no manager, and each caller has to test for it before use. The calls for
// instantiating and destroying objects go to NetworkManager directly, because they need its
// instantiator and not the session.
NetworkSession* ManagerSession()
{
    NetworkManager* manager = NetworkManager::Get();
    return manager != nullptr ? &manager->GetSession() : nullptr;
}

// The text up to its first U+0000; null is empty.
std::string ScriptText(MonoString* text)
{
    // The converted string is held in a named local because CStr() points into it. The returned
    // std::string is a copy of its own, so callers may keep it after the conversion is gone.
    const EngineString converted = EngineStringFromManaged(text);
    return std::string(converted.CStr());
}

// A port as scripts give it: outside 0 to 65535 it is reported and refused (the low 16 bits would
// name another port without a word).
bool CheckPort(const char* service, int port)
{
    // Both ends are allowed, 0 included. Cut to 16 bits, 65536 would turn into 0, 70000 into 4464
    // and -1 into 65535, which is why the test is made on the full int before the setters narrow
    // it.
    if (port >= 0 && port <= 0xFFFF)
        return true;
    // The service name is put into the message so that the three port setters can share this check
    // and still say which port was refused.
    ErrorString(("The " + std::string(service) + " port must be between 0 and 65535, not " + std::to_string(port) +
                 ".")
                    .c_str());
    return false;
}

// Script text goes to the resolver only when it can be a host name or dotted address with an
// optional port; the port stays unless the text has one. False (reported) leaves the address.
bool ReadServiceAddress(const char* service, MonoString* managed, SystemAddress& address)
{
    // A null string arrives here as empty text and is refused below like any other unusable
    // address.
    const std::string text = ScriptText(managed);
    // Checks form only. The limit is 259 characters: 253 for a host name and 6 for a colon with a
    // five-digit port. A space, slash or underscore fails the character test, as does any letter
    // outside ASCII.
    const bool plausible = !text.empty() && text.size() <= 253 + 6 &&
                           text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:") ==
                               std::string::npos;
    // Starts as a copy of the current address, so that a port the text doesn't mention carries
    // over. Parsing works on the copy, and whatever a failed parse leaves in it never reaches the
    // caller.
    SystemAddress parsed = address;
    // The order matters: && stops at implausible text, so SetFromString, which may look up a host
    // name, isn't run for it.
    if (plausible && parsed.SetFromString(text))
    {
        address = parsed;
        return true;
    }
    // Here address still has the value it came in with, so the message names the address that
    // remains in use.
    ErrorString(("The " + std::string(service) + " address '" + text + "' could not be read; the address stays " +
                 address.ToString(false) + ".")
                    .c_str());
    return false;
}

// ---- connecting ---------------------------------------------------------------------------------

int Network_InitializeServer(int connections, int listenPort, ManagedBool useNat)
{
    // Without a manager the answer is the no-error code, so that code alone doesn't show that a
    // server is running; peerType or isServer does.
    NetworkSession* session = ManagerSession();
    return session != nullptr ? session->InitializeServer(connections, listenPort, FromManagedBool(useNat))
                              : kNetworkNoError;
}
// The older form without a NAT argument. It does what InitializeServer does when useNat is false.
int Network_Internal_InitializeServerDeprecated(int connections, int listenPort)
{
    NetworkSession* session = ManagerSession();
    return session != nullptr ? session->InitializeServer(connections, listenPort, false) : kNetworkNoError;
}
// The two ports are neighbouring ints in the order remote, local, and the session takes them in
// that same order; swapping them would compile unnoticed.
int Network_Internal_ConnectToSingleIP(MonoString* address, int remotePort, int localPort, MonoString* password)
{
    NetworkSession* session = ManagerSession();
    if (session == nullptr)
        return kNetworkNoError;
    return session->Connect(ScriptText(address), remotePort, localPort, ScriptText(password));
}
// Shares its result codes with the other connect calls. Scripts give no value for the session's
// middle argument, so a fixed 0 is passed.
int Network_Internal_ConnectToGuid(MonoString* guidText, MonoString* password)
{
    NetworkSession* session = ManagerSession();
    return session != nullptr ? session->ConnectToGUID(ScriptText(guidText), 0, ScriptText(password)) : kNetworkNoError;
}
int Network_Internal_ConnectToIPs(MonoArray* addresses, int remotePort, int localPort, MonoString* password)
{
    // Tested before the array is read, so that no strings are converted when there is no session
    // to use them.
    NetworkSession* session = ManagerSession();
    if (session == nullptr)
        return kNetworkNoError;
    // A null array is an empty list.
    std::vector<std::string> hosts;
    // The null test guards ManagedArrayLength. With a count of 0 the loop is skipped and the
    // session receives an empty list, whose result code is the session's to choose.
    const std::uint32_t count = addresses != nullptr ? ManagedArrayLength(addresses) : 0;
    // The hosts keep the order of the array, and duplicates stay in. A null entry becomes an empty
    // string and is not dropped, so positions match the script's array. The cast relies on the
    // managed signature passing an array of strings.
    for (std::uint32_t i = 0; i < count; ++i)
        hosts.push_back(ScriptText(reinterpret_cast<MonoString*>(ManagedArrayGetReference(addresses, i))));
    return session->ConnectToAddresses(hosts, remotePort, localPort, ScriptText(password));
}
// A timeout of 200 goes on as 200, while -1, which would be 4294967295 as a 32-bit unsigned value,
// goes on as 0.
void Network_Disconnect(int timeout)
{
    // A negative time would be an endless wait once it is unsigned.
    if (NetworkSession* session = ManagerSession())
        session->Disconnect(unsigned(timeout > 0 ? timeout : 0), true);
}
// The player index is passed on unchecked by this function; with no manager there is no connection
// to close and the call does nothing.
void Network_CloseConnection(int player, ManagedBool sendNotification)
{
    if (NetworkSession* session = ManagerSession())
        session->CloseConnection(player, FromManagedBool(sendNotification));
}
void Network_InitializeSecurity()
{
    if (NetworkSession* session = ManagerSession())
        session->InitializeSecurity();
}
// Reads back the password as text; without a manager it is empty, the same answer as for a
// password set to empty text.
MonoString* Network_get_incomingPassword()
{
    NetworkSession* session = ManagerSession();
    return ManagedStringFromCString(session != nullptr ? session->GetIncomingPassword().c_str() : "");
}
// A null password is turned into empty text by ScriptText, so the session gets a string in either
// case. Text after an embedded U+0000 is dropped.
void Network_set_incomingPassword(MonoString* password)
{
    if (NetworkSession* session = ManagerSession())
        session->SetIncomingPassword(ScriptText(password));
}

// ---- state and settings -------------------------------------------------------------------------

int Network_get_logLevel()
{
    NetworkSession* session = ManagerSession();
    return session != nullptr ? session->GetDebugLevel() : 0;
}
// The level is not limited here; what the session makes of it is what get_logLevel reads back.
void Network_set_logLevel(int level)
{
    if (NetworkSession* session = ManagerSession())
        session->SetDebugLevel(level);
}
// Builds a new managed array on each call, so a script that changes its copy doesn't affect the
// session. Null comes back only when the NetworkPlayer class can't be found; having no manager or
// no connections gives an array of length 0.
MonoArray* Network_get_connections()
{
    MonoClass* klass = EngineAssemblyClass("NetworkPlayer");
    if (klass == nullptr)
        return nullptr;
    NetworkSession* session = ManagerSession();
    // Copied into a local vector so that the array's size and its contents come from the same
    // list.
    const std::vector<int> players = session != nullptr ? session->GetConnectionIDs() : std::vector<int>();
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), klass, players.size());
    // Each element is written as one raw 32-bit integer. This holds only while the managed
    // NetworkPlayer struct consists of a single int: with another field, the element size given
    // here would no longer match the array's layout. Players 1 and 4 fill elements 0 and 1, at
    // byte offsets 0 and 4.
    for (std::size_t i = 0; i < players.size(); ++i)
        *static_cast<std::int32_t*>(ManagedArrayElementAddress(array, std::uint32_t(i), sizeof(std::int32_t))) =
            players[i];
    return array;
}
// Asks the same session value as NetworkPlayer's Internal_GetPlayerIndex and has the same default
// of 0, so the two agree with or without a manager.
int Network_Internal_GetPlayer()
{
    NetworkSession* session = ManagerSession();
    return session != nullptr ? session->GetPlayerID() : 0;
}
// Compares the peer type with exactly one value, so isClient and isServer can both be false, as
// they are without a manager, but never both true for the same peer type.
ManagedBool Network_get_isClient()
{
    NetworkSession* session = ManagerSession();
    return ToManagedBool(session != nullptr && session->GetPeerType() == kNetworkClient);
}
ManagedBool Network_get_isServer()
{
    NetworkSession* session = ManagerSession();
    return ToManagedBool(session != nullptr && session->GetPeerType() == kNetworkServer);
}
// Without a manager it reports the disconnected state, which agrees with isClient and isServer
// then both being false.
int Network_get_peerType()
{
    NetworkSession* session = ManagerSession();
    return session != nullptr ? session->GetPeerType() : kNetworkDisconnected;
}
void Network_SetLevelPrefix(int prefix)
{
    if (NetworkSession* session = ManagerSession())
        session->SetLevelPrefix(prefix);
}
// Also the body of GetAveragePing: the kit keeps one figure per connection.
int Network_GetLastPing(int player)
{
    // The default is -1 and not 0, so a missing manager can't be taken for a ping of zero.
    NetworkSession* session = ManagerSession();
    return session != nullptr ? session->GetLastPing(player) : -1;
}
// Without a manager this answers a fixed 15, and a rate set in that state is lost: the setter has
// nowhere to store it.
float Network_get_sendRate()
{
    NetworkSession* session = ManagerSession();
    return session != nullptr ? session->GetSendRate() : 15.0f;
}
void Network_set_sendRate(float rate)
{
    if (NetworkSession* session = ManagerSession())
        session->SetSendRate(rate);
}
// The test is reversed compared with the other flags: without a manager the answer is true.
// Writing it as != nullptr && like its neighbours would make scripts see a stopped queue.
ManagedBool Network_get_isMessageQueueRunning()
{
    NetworkSession* session = ManagerSession();
    return ToManagedBool(session == nullptr || session->GetMessageQueueRunning());
}
void Network_set_isMessageQueueRunning(ManagedBool running)
{
    if (NetworkSession* session = ManagerSession())
        session->SetMessageQueueRunning(FromManagedBool(running));
}
// The time goes back through a pointer to a double, and it is written on both paths, so the caller
// never reads an unset value.
void Network_Internal_GetTime(double* time)
{
    NetworkSession* session = ManagerSession();
    *time = session != nullptr ? session->GetTime() : 0.0;
}
// Answers 100 without a manager. As with the send rate, a value set in that state isn't kept and
// the next read gives 100 again.
int Network_get_minimumAllocatableViewIDs()
{
    NetworkSession* session = ManagerSession();
    return session != nullptr ? session->GetMinimumAllocatableViewIDs() : 100;
}
void Network_set_minimumAllocatableViewIDs(int count)
{
    if (NetworkSession* session = ManagerSession())
        session->SetMinimumAllocatableViewIDs(count);
}
int Network_get_maxConnections()
{
    NetworkSession* session = ManagerSession();
    return session != nullptr ? session->GetMaxConnections() : 0;
}
// The count goes to the session as given, negative values included, so any limits on it have to be
// applied there.
void Network_set_maxConnections(int count)
{
    if (NetworkSession* session = ManagerSession())
        session->SetMaxConnections(count);
}

// ---- groups and the RPC buffer ------------------------------------------------------------------

void Network_SetReceivingEnabled(int player, int group, ManagedBool enabled)
{
    // Takes the player first and the group second, both as ints. The session expects the same
    // order, and the compiler would not notice a swap.
    if (NetworkSession* session = ManagerSession())
        session->SetReceivingEnabled(player, group, FromManagedBool(enabled));
}
// Applies to a group without naming a player; the next call is the form for one player. They reach
// two separate session methods, SetSendingGlobal and SetSendingEnabled.
void Network_Internal_SetSendingGlobal(int group, ManagedBool enabled)
{
    if (NetworkSession* session = ManagerSession())
        session->SetSendingGlobal(group, FromManagedBool(enabled));
}
void Network_Internal_SetSendingSpecific(int player, int group, ManagedBool enabled)
{
    if (NetworkSession* session = ManagerSession())
        session->SetSendingEnabled(player, group, FromManagedBool(enabled));
}
// The view ID is dereferenced only once a session is known to exist. The mask is an unsigned
// 32-bit value, unlike the int group of the calls above, and is passed on unchanged.
void Network_INTERNAL_CALL_Internal_RemoveRPCs(int player, const NetworkViewID* viewID, std::uint32_t groupMask)
{
    if (NetworkSession* session = ManagerSession())
        session->RemoveRPCs(player, *viewID, groupMask);
}

// ---- view IDs, instantiation and destruction ----------------------------------------------------

void Network_Internal_AllocateViewID(NetworkViewID* viewID)
{
    // Without a manager the script gets the unassigned ID, which it can compare with
    // NetworkViewID.unassigned to see that nothing was allocated.
    NetworkSession* session = ManagerSession();
    *viewID = session != nullptr ? session->AllocateViewID() : NetworkViewID::Unassigned();
}
MonoObject* Network_INTERNAL_CALL_Instantiate(MonoObject* prefab, const Vector3f* position, const Quaternionf* rotation,
                                              int group)
{
    // The prefab is checked before the manager, so a null or destroyed one raises the exception
    // even where there is no network. The class asked for is Object itself, so this line doesn't
    // narrow the kind of object. The dereference at the end relies on RaiseManagedNullReference
    // not returning.
    Object* object = ManagedToObjectOfClass(prefab, ClassID::Object);
    if (object == nullptr)
        RaiseManagedNullReference();
    // Takes the manager and not its session, since the instantiator hangs off the manager. Only a
    // missing manager is reported here; one that exists but isn't connected is left to the
    // instantiator.
    NetworkManager* manager = NetworkManager::Get();
    if (manager == nullptr)
    {
        ErrorString("Failed Network.Instantiate because we are not connected.");
        return nullptr;
    }
    return WrapperForObject(manager->GetInstantiator().Instantiate(*object, *position, *rotation, group));
}
// Names the object by view ID, not by reference, so no managed object has to be resolved. Without
// a manager nothing is destroyed and nothing is reported.
void Network_INTERNAL_CALL_Destroy(const NetworkViewID* viewID)
{
    if (NetworkManager* manager = NetworkManager::Get())
        manager->GetInstantiator().Destroy(*viewID);
}
void Network_DestroyPlayerObjects(int player)
{
    if (NetworkManager* manager = NetworkManager::Get())
        manager->GetInstantiator().DestroyPlayerObjects(player);
}

// ---- NAT, the connection tester and the proxy ---------------------------------------------------

ManagedBool Network_get_useNat()
{
    // False without a manager, because the && stops before the session is used.
    NetworkSession* session = ManagerSession();
    return ToManagedBool(session != nullptr && session->GetUseNat());
}
void Network_set_useNat(ManagedBool useNat)
{
    if (NetworkSession* session = ManagerSession())
        session->SetUseNat(FromManagedBool(useNat));
}
MonoString* Network_get_natFacilitatorIP()
{
    NetworkSession* session = ManagerSession();
    return ManagedStringFromCString(session != nullptr ? session->GetFacilitatorAddress(true).ToString().c_str() : "");
}
// Sets the host, and the port too if the text carries one: with ":7000" at the end,
// natFacilitatorPort reads 7000 afterwards. Refused text leaves the session's address as it was.
void Network_set_natFacilitatorIP(MonoString* text)
{
    NetworkSession* session = ManagerSession();
    if (session == nullptr)
        return;
    // The current address is fetched first because ReadServiceAddress needs it for the port to
    // keep and for the address named in its message.
    SystemAddress address = session->GetFacilitatorAddress();
    if (ReadServiceAddress("NAT facilitator", text, address))
        session->SetFacilitatorAddress(address);
}
int Network_get_natFacilitatorPort()
{
    NetworkSession* session = ManagerSession();
    return session != nullptr ? session->GetFacilitatorAddress(true).port : 0;
}
// Replaces only the port and keeps the host.
void Network_set_natFacilitatorPort(int port)
{
    NetworkSession* session = ManagerSession();
    // The session is tested first, so without a manager even a bad port is ignored silently; the
    // message appears only when there was an address to change.
    if (session == nullptr || !CheckPort("NAT facilitator", port))
        return;
    // The session takes whole addresses, so the port is changed in a copy that is then handed
    // back. Without the call to SetFacilitatorAddress the change would be lost with the copy. The
    // narrowing to 16 bits loses nothing after CheckPort.
    SystemAddress address = session->GetFacilitatorAddress();
    address.port = std::uint16_t(port);
    session->SetFacilitatorAddress(address);
}
// Both test calls run the same session method and differ only in its first argument, false here
// and true for the NAT form. Without a manager the result is undetermined, so it claims neither
// success nor failure.
int Network_TestConnection(ManagedBool forceTest)
{
    NetworkSession* session = ManagerSession();
    return session != nullptr ? session->TestConnection(false, FromManagedBool(forceTest))
                              : kConnectionTesterUndetermined;
}
int Network_TestConnectionNAT(ManagedBool forceTest)
{
    NetworkSession* session = ManagerSession();
    return session != nullptr ? session->TestConnection(true, FromManagedBool(forceTest))
                              : kConnectionTesterUndetermined;
}
// The address text is made and converted in one statement, so a string returned by value still
// exists while it is copied to the managed side.
MonoString* Network_get_connectionTesterIP()
{
    NetworkSession* session = ManagerSession();
    return ManagedStringFromCString(
        session != nullptr ? session->GetConnectionTesterAddress().ToString(false).c_str() : "");
}
// Follows the same steps as the facilitator's setter: fetch the address, let the text change a
// copy, store it only if the text could be read.
void Network_set_connectionTesterIP(MonoString* text)
{
    NetworkSession* session = ManagerSession();
    if (session == nullptr)
        return;
    SystemAddress address = session->GetConnectionTesterAddress();
    if (ReadServiceAddress("connection tester", text, address))
        session->SetConnectionTesterAddress(address);
}
int Network_get_connectionTesterPort()
{
    NetworkSession* session = ManagerSession();
    return session != nullptr ? session->GetConnectionTesterAddress().port : 0;
}
// A port of 70000 is reported under the name "connection tester" and the old port stays; 0 passes
// the check and is stored.
void Network_set_connectionTesterPort(int port)
{
    NetworkSession* session = ManagerSession();
    if (session == nullptr || !CheckPort("connection tester", port))
        return;
    SystemAddress address = session->GetConnectionTesterAddress();
    address.port = std::uint16_t(port);
    session->SetConnectionTesterAddress(address);
}
// Needs no manager: the unqualified name is the free function HavePublicAddress, so the answer
// doesn't come from the session or depend on it.
ManagedBool Network_HavePublicAddress()
{
    return ToManagedBool(HavePublicAddress());
}
MonoString* Network_get_proxyIP()
{
    NetworkSession* session = ManagerSession();
    return ManagedStringFromCString(session != nullptr ? session->GetProxyAddress().ToString(false).c_str() : "");
}
// Changes the address only. Whether the proxy is used is a separate setting, useProxy, which this
// call doesn't touch.
void Network_set_proxyIP(MonoString* text)
{
    NetworkSession* session = ManagerSession();
    if (session == nullptr)
        return;
    SystemAddress address = session->GetProxyAddress();
    if (ReadServiceAddress("proxy", text, address))
        session->SetProxyAddress(address);
}
int Network_get_proxyPort()
{
    NetworkSession* session = ManagerSession();
    return session != nullptr ? session->GetProxyAddress().port : 0;
}
// Setting the address and then the port, or the port and then the address, ends in the same state
// as long as the address text has no port of its own; if it has one, the later call wins.
void Network_set_proxyPort(int port)
{
    NetworkSession* session = ManagerSession();
    if (session == nullptr || !CheckPort("proxy", port))
        return;
    SystemAddress address = session->GetProxyAddress();
    address.port = std::uint16_t(port);
    session->SetProxyAddress(address);
}
ManagedBool Network_get_useProxy()
{
    NetworkSession* session = ManagerSession();
    return ToManagedBool(session != nullptr && session->GetUseProxy());
}
// Passes the flag alone; this function doesn't check that a proxy address has been set first.
void Network_set_useProxy(ManagedBool useProxy)
{
    if (NetworkSession* session = ManagerSession())
        session->SetUseProxy(FromManagedBool(useProxy));
}
MonoString* Network_get_proxyPassword()
{
    NetworkSession* session = ManagerSession();
    return ManagedStringFromCString(session != nullptr ? session->GetProxyPassword().c_str() : "");
}
// As with the incoming password, null becomes empty text, and without a manager the value is
// dropped and reads back empty.
void Network_set_proxyPassword(MonoString* password)
{
    if (NetworkSession* session = ManagerSession())
        session->SetProxyPassword(ScriptText(password));
}
} // namespace

// One entry per script method. GetLastPing and GetAveragePing share a function, so a change to
// that function alters both script calls. The strings aren't checked against the managed
// declarations when this builds, so a renamed script method has to be renamed here too.
#define NETWORK_CALLS(CALL)                                                                                            \
    CALL("MorvoEngine.Network::InitializeServer", Network_InitializeServer)                                           \
    CALL("MorvoEngine.Network::Internal_InitializeServerDeprecated", Network_Internal_InitializeServerDeprecated)     \
    CALL("MorvoEngine.Network::get_incomingPassword", Network_get_incomingPassword)                                   \
    CALL("MorvoEngine.Network::set_incomingPassword", Network_set_incomingPassword)                                   \
    CALL("MorvoEngine.Network::get_logLevel", Network_get_logLevel)                                                   \
    CALL("MorvoEngine.Network::set_logLevel", Network_set_logLevel)                                                   \
    CALL("MorvoEngine.Network::InitializeSecurity", Network_InitializeSecurity)                                       \
    CALL("MorvoEngine.Network::Internal_ConnectToSingleIP", Network_Internal_ConnectToSingleIP)                       \
    CALL("MorvoEngine.Network::Internal_ConnectToGuid", Network_Internal_ConnectToGuid)                               \
    CALL("MorvoEngine.Network::Internal_ConnectToIPs", Network_Internal_ConnectToIPs)                                 \
    CALL("MorvoEngine.Network::Disconnect", Network_Disconnect)                                                       \
    CALL("MorvoEngine.Network::CloseConnection", Network_CloseConnection)                                             \
    CALL("MorvoEngine.Network::get_connections", Network_get_connections)                                             \
    CALL("MorvoEngine.Network::Internal_GetPlayer", Network_Internal_GetPlayer)                                       \
    CALL("MorvoEngine.Network::Internal_AllocateViewID", Network_Internal_AllocateViewID)                             \
    CALL("MorvoEngine.Network::INTERNAL_CALL_Instantiate", Network_INTERNAL_CALL_Instantiate)                         \
    CALL("MorvoEngine.Network::INTERNAL_CALL_Destroy", Network_INTERNAL_CALL_Destroy)                                 \
    CALL("MorvoEngine.Network::DestroyPlayerObjects", Network_DestroyPlayerObjects)                                   \
    CALL("MorvoEngine.Network::INTERNAL_CALL_Internal_RemoveRPCs", Network_INTERNAL_CALL_Internal_RemoveRPCs)         \
    CALL("MorvoEngine.Network::get_isClient", Network_get_isClient)                                                   \
    CALL("MorvoEngine.Network::get_isServer", Network_get_isServer)                                                   \
    CALL("MorvoEngine.Network::get_peerType", Network_get_peerType)                                                   \
    CALL("MorvoEngine.Network::SetLevelPrefix", Network_SetLevelPrefix)                                               \
    CALL("MorvoEngine.Network::GetLastPing", Network_GetLastPing)                                                     \
    CALL("MorvoEngine.Network::GetAveragePing", Network_GetLastPing)                                                  \
    CALL("MorvoEngine.Network::get_sendRate", Network_get_sendRate)                                                   \
    CALL("MorvoEngine.Network::set_sendRate", Network_set_sendRate)                                                   \
    CALL("MorvoEngine.Network::get_isMessageQueueRunning", Network_get_isMessageQueueRunning)                         \
    CALL("MorvoEngine.Network::set_isMessageQueueRunning", Network_set_isMessageQueueRunning)                         \
    CALL("MorvoEngine.Network::SetReceivingEnabled", Network_SetReceivingEnabled)                                     \
    CALL("MorvoEngine.Network::Internal_SetSendingGlobal", Network_Internal_SetSendingGlobal)                         \
    CALL("MorvoEngine.Network::Internal_SetSendingSpecific", Network_Internal_SetSendingSpecific)                     \
    CALL("MorvoEngine.Network::Internal_GetTime", Network_Internal_GetTime)                                           \
    CALL("MorvoEngine.Network::get_minimumAllocatableViewIDs", Network_get_minimumAllocatableViewIDs)                 \
    CALL("MorvoEngine.Network::set_minimumAllocatableViewIDs", Network_set_minimumAllocatableViewIDs)                 \
    CALL("MorvoEngine.Network::get_useNat", Network_get_useNat)                                                       \
    CALL("MorvoEngine.Network::set_useNat", Network_set_useNat)                                                       \
    CALL("MorvoEngine.Network::get_natFacilitatorIP", Network_get_natFacilitatorIP)                                   \
    CALL("MorvoEngine.Network::set_natFacilitatorIP", Network_set_natFacilitatorIP)                                   \
    CALL("MorvoEngine.Network::get_natFacilitatorPort", Network_get_natFacilitatorPort)                               \
    CALL("MorvoEngine.Network::set_natFacilitatorPort", Network_set_natFacilitatorPort)                               \
    CALL("MorvoEngine.Network::TestConnection", Network_TestConnection)                                               \
    CALL("MorvoEngine.Network::TestConnectionNAT", Network_TestConnectionNAT)                                         \
    CALL("MorvoEngine.Network::get_connectionTesterIP", Network_get_connectionTesterIP)                               \
    CALL("MorvoEngine.Network::set_connectionTesterIP", Network_set_connectionTesterIP)                               \
    CALL("MorvoEngine.Network::get_connectionTesterPort", Network_get_connectionTesterPort)                           \
    CALL("MorvoEngine.Network::set_connectionTesterPort", Network_set_connectionTesterPort)                           \
    CALL("MorvoEngine.Network::HavePublicAddress", Network_HavePublicAddress)                                         \
    CALL("MorvoEngine.Network::get_maxConnections", Network_get_maxConnections)                                       \
    CALL("MorvoEngine.Network::set_maxConnections", Network_set_maxConnections)                                       \
    CALL("MorvoEngine.Network::get_proxyIP", Network_get_proxyIP)                                                     \
    CALL("MorvoEngine.Network::set_proxyIP", Network_set_proxyIP)                                                     \
    CALL("MorvoEngine.Network::get_proxyPort", Network_get_proxyPort)                                                 \
    CALL("MorvoEngine.Network::set_proxyPort", Network_set_proxyPort)                                                 \
    CALL("MorvoEngine.Network::get_useProxy", Network_get_useProxy)                                                   \
    CALL("MorvoEngine.Network::set_useProxy", Network_set_useProxy)                                                   \
    CALL("MorvoEngine.Network::get_proxyPassword", Network_get_proxyPassword)                                         \
    CALL("MorvoEngine.Network::set_proxyPassword", Network_set_proxyPassword)

// Has to stay below the unnamed namespace and in this file, since the listed functions can't be
// named from any other.
MORVO_DEFINE_BINDING_TABLE(g_NetworkBindings, NETWORK_CALLS)
