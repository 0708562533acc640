/*
 * Starts the managed runtime for the RPC tests, boxes native values as script arguments, and runs
 * several network peers inside one process. StartRuntime has to come first, since the class
 * lookups, the boxing and the peers' scripts all use what it loads. A ScriptPeer then ties a
 * session, a game object and a view together, Connect joins the sessions, and RunUntil keeps
 * updating them while a test waits. What the scripts did is read back as text through TakeCalls,
 * from one record that all peers share.
 */
#include "Runtime/Network/Scripting/Tests/ScriptRPCTestSupport.h"

#include "Runtime/Bindings/CoreBindings.h"
#include "Runtime/Mono/ManagedCall.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/Tests/Support/GameScriptRuntime.h"
#include "Runtime/Network/Kit/Tests/KitTestSupport.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkView.h"
#include "Runtime/Network/Scripting/ScriptRPC.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <cstring>

namespace RPCTest
{
namespace
{
// mono_value_box copies the bytes into a new managed object, so callers may pass the address of a
// local. The bytes must have the size and layout of klass.
MonoObject* Box(MonoClass* klass, const void* data)
{
    return MONO(mono_value_box)(MONO(mono_domain_get)(), klass, const_cast<void*>(data));
}
} // namespace

namespace
{
void InstallScriptCalls()
{
    ScriptRPC::Install();
    Bindings::RegisterNetworkFile();
    // Names, the networkView shortcut and the log, which the Network scripts use on the copies they make.
    Bindings::RegisterObjectFile();
    Bindings::RegisterGameObjectFile();
    Bindings::RegisterDebugFile();
    // Components and their switch, which the misbehaving scripts use on their own objects.
    Bindings::RegisterComponentFile();
    Bindings::RegisterBehaviourFile();
}
} // namespace

MonoManager* StartRuntime()
{
    GameScriptRuntimeSetup setup;
    setup.folderPrefix = "morvo-rpc-scripts";
    setup.engineDll = MORVO_TEST_ENGINE_DLL;
    setup.scriptsDll = MORVO_TEST_RPC_SCRIPTS_DLL;
    setup.nameSpace = "RPCTests";
    setup.supplyClasses = &NetworkClasses::SupplyClassImplementations;
    setup.afterLoad = &InstallScriptCalls;
    return StartGameScriptRuntime(setup);
}

MonoClass* ClassOf(CommonManagedSlot slot) { return FetchMonoManager()->GetCommonClasses().Class(slot); }

MonoObject* Int(int value) { return Box(ClassOf(kCommon_System_Int32), &value); }

MonoObject* Float(float value) { return Box(ClassOf(kCommon_System_Single), &value); }

MonoObject* Bool(bool value)
{
    // A managed boolean is one byte, so the value is stored as an explicit 0 or 1 byte before
    // boxing.
    const std::uint8_t flag = value ? 1 : 0;
    return Box(MONO(mono_get_boolean_class)(), &flag);
}

MonoObject* Double(double value) { return Box(MONO(mono_get_double_class)(), &value); }

MonoObject* Text(const std::string& utf8)
{
    // The length counts bytes, not characters: "h\xC3\xA9llo" passes 6 for five characters.
    return reinterpret_cast<MonoObject*>(ManagedStringFromChars(utf8.data(), int(utf8.size())));
}

MonoObject* Value(CommonManagedSlot slot, const void* data) { return Box(ClassOf(slot), data); }

MonoObject* Array(MonoClass* element, const void* data, int count)
{
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), element, std::uintptr_t(count));
    const std::uint32_t size = std::uint32_t(MONO(mono_class_array_element_size)(element));
    // For three Int32 this copies 3 * 4 = 12 bytes. An empty array has no first element to
    // address, so data is not read at all when count is 0.
    if (count > 0)
        std::memcpy(ManagedArrayElementAddress(array, 0, size), data, std::size_t(count) * size);
    return reinterpret_cast<MonoObject*>(array);
}

MonoArray* Arguments(std::initializer_list<MonoObject*> values)
{
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_object_class)(), values.size());
    std::uint32_t index = 0;
    // A nullptr in the list becomes a null element, which is how a test passes a null argument.
    for (MonoObject* value : values)
        ManagedArraySetReference(array, index++, value);
    return array;
}

NetworkManager& ProjectNetworkManager()
{
    // The lambda runs on the first call only. Nothing here destroys the manager, so its session
    // outlives the test that used it and must be disconnected by that test.
    static NetworkManager* manager = [] {
        auto* made = static_cast<NetworkManager*>(
            ProduceObject(ClassID::NetworkManager, 0, kMemBaseObject, kCreateObjectDefault));
        made->GetSession().SetBindAddress("127.0.0.1");
        SetManagerInContext(kNetworkManagerSlot, made);
        return made;
    }();
    return *manager;
}

void MoveToSession(ScriptPeer& peer, NetworkSession& session)
{
    // The view leaves its present session before it is linked and added to the new one, so the two
    // never hold it together.
    peer.view->RemoveFromManager();
    session.LinkView(*peer.view);
    peer.view->AddToManager(session);
}

std::string CallScript(const char* method, void** arguments, int count)
{
    // The method is found by name and parameter count alone, so count must equal the length of
    // arguments.
    MonoMethod* call = MONO(mono_class_get_method_from_name)(GameScriptClass("Drive"), method, count);
    MonoObject* exception = nullptr;
    MonoObject* result = InvokeStaticChecked(call, arguments, &exception);
    if (exception != nullptr)
        return "<raised>";
    return result != nullptr ? EngineStringFromManaged(reinterpret_cast<MonoString*>(result)).CStr() : "";
}

std::string TakeCalls()
{
    MonoClass* calls = GameScriptClass("Calls");
    // Entries do not say which peer ran the method. Tests tell sender from receiver by taking the
    // record before and after the sessions are updated.
    MonoMethod* take = MONO(mono_class_get_method_from_name)(calls, "Take", 0);
    MonoObject* exception = nullptr;
    MonoObject* text = InvokeStaticChecked(take, nullptr, &exception);
    return exception == nullptr ? EngineStringFromManaged(reinterpret_cast<MonoString*>(text)).CStr() : "<raised>";
}

ScriptPeer::ScriptPeer(const NetworkViewID& viewID, std::initializer_list<const char*> scripts)
{
    session.SetBindAddress("127.0.0.1");
    // The sink captures this, so a peer must stay at its address while the session lives. A
    // message with argument 3 is stored as the text followed by "(3)", one without an argument as
    // the bare text.
    session.SetMessageSink(
        [this](const char* message, std::optional<int> argument)
        { messages.push_back(argument ? std::string(message) + "(" + std::to_string(*argument) + ")" : message); });
    gameObject = Morvo::CreateGameObject("RPC Peer");
    gameObjectID = gameObject->GetInstanceID();
    view = static_cast<NetworkView*>(Morvo::AddComponent(*gameObject, ClassID::NetworkView, nullptr, nullptr));
    view->SetViewIDQuietly(viewID);
    session.LinkView(*view);
    view->AddToManager(session);
    // Scripts are added after the view, in list order. The first one is therefore component 2, the
    // index that the tests read.
    for (const char* script : scripts)
        AddGameScript(*gameObject, script);
    ScriptRPC::AttachSession(session);
}

ScriptPeer::~ScriptPeer()
{
    // Script calls are detached while the session is still open, and the game object goes last,
    // after the disconnect.
    ScriptRPC::DetachSession(session);
    session.Disconnect(0, true);
    if (Object* object = FindObjectByInstanceID(gameObjectID))
        DestroyGameObjectHierarchy(*static_cast<Morvo::GameObject*>(object));
}

bool RunUntil(std::initializer_list<ScriptPeer*> peers, const std::function<bool()>& done)
{
    // done runs after each round of updates, so it may be called many times and has to cope with
    // that.
    return KitTest::WaitUntil(
        [&]
        {
            for (ScriptPeer* peer : peers)
                peer->session.NetworkUpdate();
            return done();
        });
}

bool Connect(ScriptPeer& server, std::initializer_list<ScriptPeer*> clients, std::initializer_list<ScriptPeer*> all)
{
    // A running server is kept, so a later call can add another client to the same session.
    if (server.session.GetPeerType() != kNetworkServer &&
        server.session.InitializeServer(4, 0, false) != kNetworkNoError)
        return false;
    const int port = server.session.GetLocalPort();
    for (ScriptPeer* client : clients)
    {
        if (client->session.Connect("127.0.0.1", port, 0, "") != kNetworkNoError)
            return false;
        // Each client finishes joining before the next one starts, which makes player numbers
        // follow the order of the list. all must hold the server and the client, since only the
        // peers in it are updated.
        if (!RunUntil(all, [&] { return client->session.GetPeerType() == kNetworkClient; }))
            return false;
    }
    return true;
}
} // namespace RPCTest
