// MorvoEngine.Ping and MorvoEngine.MasterServer: round trips measured on the network manager's ping
// thread, and the master-server client of manager slot 14.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/BindingTables.h"
#include "Runtime/Bindings/OwnedHandles.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Network/MasterServerInterface.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkPing.h"

#include <cstdint>

namespace
{
// ---- Ping ----------------------------------------------------------------------------------

// The managed object owns the ping's first reference; the ping thread holds its own while it works.
void Ping_Ctor(MonoObject* self, MonoString* address)
{
    // Declared outside the block so that the pointer outlives the converted text, which is
    // destroyed at the closing brace before the handle and the ping thread get involved.
    Ping* ping = nullptr;
    {
        // The managed string cannot be given to the constructor directly, so it is converted
        // first. The EngineString stays alive for the whole constructor call, which keeps the
        // character pointer from CStr valid while the ping reads it.
        const EngineString text = EngineStringFromManaged(address);
        ping = new Ping(text.CStr());
    }
    // The handle adopts the ping before the service starts it, so the managed side owns its
    // reference by the time the ping thread can work on it. Without a network manager the ping is
    // still built and owned, and the getters below still resolve it; it is just not handed to a
    // ping service here.
    AdoptHandleNativePointer(self, ping);
    if (NetworkManager* manager = NetworkManager::Get())
        manager->GetPingService().StartPing(*ping);
}

// Drops the managed object's reference. Taking the pointer also clears the handle's field, so a
// second call finds null and releases nothing. It calls Release instead of deleting the ping
// because the ping thread may still hold a reference of its own, and the ping has to last until
// that one is dropped as well.
void Ping_DestroyPing(MonoObject* self)
{
    if (auto* ping = static_cast<Ping*>(TakeOwnedHandleNativePointer(self)))
        ping->Release();
}

// Resolves the ping behind a managed Ping for the getters. ResolveOwnedHandle raises
// NullReferenceException for a handle that was destroyed or that is a copy of the one that made
// the ping, so the dereference is reached with a real record and the getters need no null check.
Ping& SelfPing(MonoObject* self)
{
    return *static_cast<Ping*>(ResolveOwnedHandle(self));
}

// A poll that returns at once: scripts call it repeatedly until the ping thread has finished, as
// nothing here waits for the answer.
ManagedBool Ping_get_isDone(MonoObject* self)
{
    return ToManagedBool(SelfPing(self).GetIsDone());
}
int Ping_get_time(MonoObject* self)
{
    return SelfPing(self).GetTime();
}
MonoString* Ping_get_ip(MonoObject* self)
{
    // The ping is resolved once and kept in a reference, so the raise for a released handle
    // happens before any string is made.
    Ping& ping = SelfPing(self);
    return ManagedStringFromCString(ping.GetIP().c_str());
}

// ---- MasterServer ----------------------------------------------------------------------------

// The client of slot 14; null before the global managers exist (the calls then do nothing).
MasterServerClient* Client()
{
    // The manager is looked up on each call and not cached, so a script call made before the
    // managers exist does not fix a null for later calls. The null test has to come before
    // GetClient, which needs a real manager.
    MasterServerInterface* manager = MasterServerInterface::Get();
    return manager != nullptr ? &manager->GetClient() : nullptr;
}

// Converts a managed string to a std::string the client can take. The character pointer belongs to
// a temporary EngineString that dies at the end of the statement; the return value is built from
// it before that, so callers get their own copy. Building from a C string also means that the text
// ends at its first zero character.
std::string ManagedText(MonoString* text)
{
    return EngineStringFromManaged(text).CStr();
}

MonoString* MasterServer_get_ipAddress()
{
    // The getters fetch the client into a local and choose a fallback when it is null, whereas the
    // setters below skip their work. A script can thus read a plausible value at startup, but a
    // value it writes then is dropped and has to be set again later.
    MasterServerClient* client = Client();
    return ManagedStringFromCString(client != nullptr ? client->GetIPAddress().c_str() : "0.0.0.0");
}
void MasterServer_set_ipAddress(MonoString* address)
{
    if (MasterServerClient* client = Client())
        client->SetIPAddress(ManagedText(address));
}
int MasterServer_get_port()
{
    MasterServerClient* client = Client();
    // Without a client the answer is the client class's own default constant, so no second copy of
    // the number has to be kept in step here.
    return client != nullptr ? client->GetPort() : MasterServerClient::kDefaultPort;
}
void MasterServer_set_port(int port)
{
    if (MasterServerClient* client = Client())
        client->SetPort(port);
}
void MasterServer_RegisterHost(MonoString* gameType, MonoString* gameName, MonoString* comment)
{
    // The conversions sit inside the test, so the three strings are converted only when there is a
    // client to receive them.
    if (MasterServerClient* client = Client())
        client->RegisterHost(ManagedText(gameType), ManagedText(gameName), ManagedText(comment));
}
void MasterServer_UnregisterHost()
{
    if (MasterServerClient* client = Client())
        client->UnregisterHost();
}
void MasterServer_RequestHostList(MonoString* gameType)
{
    // Starts the query and returns nothing; scripts collect the hosts through PollHostList, which
    // reads the list the client holds.
    if (MasterServerClient* client = Client())
        client->QueryHostList(ManagedText(gameType));
}
void MasterServer_ClearHostList()
{
    // PollHostList leaves the client's list as it is, so a script that wants to drop earlier
    // answers before a new request calls this first.
    if (MasterServerClient* client = Client())
        client->ClearHostList();
}
int MasterServer_get_updateRate()
{
    MasterServerClient* client = Client();
    return client != nullptr ? client->GetUpdateRate() : MasterServerClient::kDefaultUpdateRate;
}
void MasterServer_set_updateRate(int seconds)
{
    if (MasterServerClient* client = Client())
        client->SetUpdateRate(seconds);
}
ManagedBool MasterServer_get_dedicatedServer()
{
    MasterServerClient* client = Client();
    // The test short-circuits: with no client the second operand is not evaluated and the answer
    // is false.
    return ToManagedBool(client != nullptr && client->GetDedicatedServer());
}
void MasterServer_set_dedicatedServer(ManagedBool dedicated)
{
    if (MasterServerClient* client = Client())
        client->SetDedicatedServer(FromManagedBool(dedicated));
}

// Writes one field of a managed object by name; a name the class does not have is skipped without
// an error. What value must be follows from mono_field_set_value: for a number it is the address
// of the number, for a string, array or other reference it is the object pointer itself. Mixing
// the two up would store an address as data.
void SetField(MonoObject* object, MonoClass* klass, const char* name, void* value)
{
    if (MonoClassField* field = MONO(mono_class_get_field_from_name)(klass, name))
        MONO(mono_field_set_value)(object, field, value);
}

// Builds one managed record from one native host entry, for PollHostList. The field names are
// looked up as text at run time, so renaming a field in the managed class without changing it here
// leaves that field at its default value instead of failing to compile.
MonoObject* ManagedHostData(MonoClass* klass, const HostData& host)
{
    MonoObject* managed = NewManagedObject(klass);
    MonoDomain* domain = MONO(mono_domain_get)();
    // One element for each address of the host. A host without addresses gets an array of length
    // 0, not null, so scripts can loop over it unchecked.
    MonoArray* addresses = MONO(mono_array_new)(domain, MONO(mono_get_string_class)(), host.ip.size());
    for (std::size_t i = 0; i < host.ip.size(); ++i)
        ManagedArraySetReference(addresses, std::uint32_t(i),
                                 reinterpret_cast<MonoObject*>(ManagedStringFromCString(host.ip[i].c_str())));
    // SetField passes addresses on, so the numbers need locals to point at. Mono copies as many
    // bytes as the managed field is wide; the password flag is therefore widened from a one-byte
    // bool to an int of 0 or 1, which gives an int-sized field four defined bytes.
    int useNat = host.useNat;
    int connectedPlayers = host.connectedPlayers;
    int playerLimit = host.playerLimit;
    int port = host.port;
    int passwordProtected = host.passwordProtected ? 1 : 0;
    SetField(managed, klass, "m_Nat", &useNat);
    SetField(managed, klass, "m_GameType", ManagedStringFromCString(host.gameType.c_str()));
    SetField(managed, klass, "m_GameName", ManagedStringFromCString(host.gameName.c_str()));
    SetField(managed, klass, "m_ConnectedPlayers", &connectedPlayers);
    SetField(managed, klass, "m_PlayerLimit", &playerLimit);
    SetField(managed, klass, "m_IP", addresses);
    SetField(managed, klass, "m_Port", &port);
    SetField(managed, klass, "m_PasswordProtected", &passwordProtected);
    SetField(managed, klass, "m_Comment", ManagedStringFromCString(host.comment.c_str()));
    SetField(managed, klass, "m_GUID", ManagedStringFromCString(host.guid.c_str()));
    return managed;
}

// Makes a new managed array of the hosts received so far, one record per entry and in the client's
// order. It returns null only when the HostData class cannot be found; without a client, or with
// no hosts yet, the array is empty. The client's list is not consumed, so two polls in a row can
// return the same hosts in different objects.
MonoArray* MasterServer_PollHostList()
{
    // Looked up first because both the array and its records need the class; a failure ends the
    // call before the host list is copied.
    MonoClass* klass = EngineAssemblyClass("HostData");
    if (klass == nullptr)
        return nullptr;
    MasterServerClient* client = Client();
    // A copy: building the managed records calls into the runtime, which must not see the list change.
    const std::vector<HostData> hosts = client != nullptr ? client->GetHostList() : std::vector<HostData>();
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), klass, hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i)
        ManagedArraySetReference(array, std::uint32_t(i), ManagedHostData(klass, hosts[i]));
    return array;
}
} // namespace

// One row per script call: the full managed name and the function bound to it. The names have to
// match the managed declarations letter for letter, and the functions their parameter lists.
// DestroyPing is marked AnyThread because a finalizer can make the call, and Mono runs finalizers
// on a thread of their own.
#define PING_CALLS(CALL)                                                                                               \
    CALL("MorvoEngine.Ping::.ctor", Ping_Ctor)                                                                        \
    CALL("MorvoEngine.Ping::DestroyPing", Ping_DestroyPing, AnyThread)                                                \
    CALL("MorvoEngine.Ping::get_isDone", Ping_get_isDone)                                                             \
    CALL("MorvoEngine.Ping::get_time", Ping_get_time)                                                                 \
    CALL("MorvoEngine.Ping::get_ip", Ping_get_ip)

// No row here is marked AnyThread, unlike DestroyPing above. A new call needs both a function in
// the namespace above and a row in this list.
#define MASTER_SERVER_CALLS(CALL)                                                                                      \
    CALL("MorvoEngine.MasterServer::get_ipAddress", MasterServer_get_ipAddress)                                       \
    CALL("MorvoEngine.MasterServer::set_ipAddress", MasterServer_set_ipAddress)                                       \
    CALL("MorvoEngine.MasterServer::get_port", MasterServer_get_port)                                                 \
    CALL("MorvoEngine.MasterServer::set_port", MasterServer_set_port)                                                 \
    CALL("MorvoEngine.MasterServer::RegisterHost", MasterServer_RegisterHost)                                         \
    CALL("MorvoEngine.MasterServer::UnregisterHost", MasterServer_UnregisterHost)                                     \
    CALL("MorvoEngine.MasterServer::RequestHostList", MasterServer_RequestHostList)                                   \
    CALL("MorvoEngine.MasterServer::PollHostList", MasterServer_PollHostList)                                         \
    CALL("MorvoEngine.MasterServer::ClearHostList", MasterServer_ClearHostList)                                       \
    CALL("MorvoEngine.MasterServer::get_updateRate", MasterServer_get_updateRate)                                     \
    CALL("MorvoEngine.MasterServer::set_updateRate", MasterServer_set_updateRate)                                     \
    CALL("MorvoEngine.MasterServer::get_dedicatedServer", MasterServer_get_dedicatedServer)                           \
    CALL("MorvoEngine.MasterServer::set_dedicatedServer", MasterServer_set_dedicatedServer)

// The row lists are expanded here, one table for each managed class. The tables stand outside the
// unnamed namespace, while the functions they point to stay private to it.
MORVO_DEFINE_BINDING_TABLE(g_PingBindings, PING_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_MasterServerBindings, MASTER_SERVER_CALLS)
