// Scripts play a network game through the engine assembly's Network class on the project's network
// manager, run as the player loop runs it, against other peers on loopback.
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Mono/ManagedCall.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/Tests/Support/GameScriptRuntime.h"
#include "Runtime/Network/Kit/Tests/KitTestSupport.h"
#include "Runtime/Network/NetworkAddresses.h"
#include "Runtime/Network/NetworkInstantiation.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkView.h"
#include "Runtime/Network/Scripting/ScriptRPC.h"
#include "Runtime/Network/Scripting/Tests/ScriptRPCTestSupport.h"
#include "Runtime/Network/Tests/ChosenAddresses.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

using namespace RPCTest;

namespace
{
using NetworkTest::ChosenAddresses;

const NetworkViewID kViewID = NetworkViewID::Scene(6, 0);

// A static method of the scripts' GameDrive class: its text, or "<raised>".
std::string CallGame(const char* method, std::initializer_list<void*> arguments = {})
{
    std::vector<void*> list(arguments);
    MonoMethod* call = MONO(mono_class_get_method_from_name)(GameScriptClass("GameDrive"), method, int(list.size()));
    if (call == nullptr)
        return "<no method>";
    MonoObject* exception = nullptr;
    MonoObject* result = InvokeStaticChecked(call, list.empty() ? nullptr : list.data(), &exception);
    if (exception != nullptr)
        return std::string("<raised ") + ExtractManagedExceptionInfo(exception).message.CStr() + ">";
    return result != nullptr ? EngineStringFromManaged(reinterpret_cast<MonoString*>(result)).CStr() : "";
}

class NetworkGameScripts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(StartRuntime(), nullptr);
        TakeCalls();
        SetAddressSourceForTesting(&addresses);
    }
    void TearDown() override
    {
        // The next test starts from the manager's defaults.
        NetworkSession& session = Project();
        session.ShutdownAtQuit();
        session.SetDebugLevel(0);
        session.SetSendRate(15.0f);
        SetAddressSourceForTesting(nullptr);
    }

    static NetworkSession& Project() { return ProjectNetworkManager().GetSession(); }

    // Frames of the project manager, as the player loop runs them, and of the other sessions until
    // done; what the scripts recorded meanwhile is gathered in heard.
    bool Pump(std::initializer_list<NetworkSession*> others, const std::function<bool()>& done)
    {
        return KitTest::WaitUntil([&] {
            NetworkClasses::RunManagerFrame(kNetworkManagerSlot);
            for (NetworkSession* session : others)
                session->NetworkUpdate();
            Gather();
            return done();
        });
    }
    void Gather()
    {
        const std::string calls = TakeCalls();
        if (!calls.empty())
            heard += (heard.empty() ? "" : ";") + calls;
    }
    bool Heard(const std::string& text) const { return heard.find(text) != std::string::npos; }
    // After an attack: the manager serves again and takes a new client.
    void ExpectServingAgain()
    {
        ScriptPeer client(kViewID, {"Receiver"});
        EXPECT_EQ(CallGame("StartServer"), "NoError|Server|True|False|0|4");
        ASSERT_EQ(client.session.Connect("127.0.0.1", Project().GetLocalPort(), 0, ""), kNetworkNoError);
        EXPECT_TRUE(Pump({&client.session}, [&] { return Project().GetConnectionCount() == 1; }));
        int timeout = 0;
        CallGame("Disconnect", {&timeout});
        Gather();
    }

    ChosenAddresses addresses{{"192.168.1.5"}};
    std::string heard;
};

TEST_F(NetworkGameScripts, AScriptServerTakesAClientCallsItAndLetsItGo)
{
    ScriptPeer server(kViewID, {"Receiver", "NetworkListener"});
    MoveToSession(server, Project());
    ScriptPeer client(kViewID, {"Receiver"});

    EXPECT_EQ(CallGame("StartServer"), "NoError|Server|True|False|0|4");
    Gather();
    EXPECT_EQ(heard, "OnServerInitialized 0");
    ASSERT_EQ(client.session.Connect("127.0.0.1", Project().GetLocalPort(), 0, ""), kNetworkNoError);
    ASSERT_TRUE(Pump({&client.session},
                     [&] { return client.session.GetPeerType() == kNetworkClient && Heard("OnPlayerConnected 1"); }));
    EXPECT_EQ(CallGame("ReadConnections"), "1|1,127.0.0.1," + std::to_string(client.session.GetLocalPort()) + "," +
                                               client.session.GetLocalGUID() + ",True,True|True");

    // Both calls reach the client; only the second is buffered, and only the view's removal takes it.
    heard.clear();
    int value = 7;
    CallGame("SendAndBuffer", {WrapperForObject(server.view), &value});
    EXPECT_EQ(Project().GetRPCBuffer().size(), 1u);
    ASSERT_TRUE(Pump({&client.session}, [&] { return Heard("TakeInt 8"); }));
    EXPECT_EQ(heard, "TakeInt 7;TakeInt 8");
    int group = 1;
    CallGame("RemoveGroup", {&group});
    EXPECT_EQ(Project().GetRPCBuffer().size(), 1u);
    CallGame("RemoveView", {WrapperForObject(server.view)});
    EXPECT_TRUE(Project().GetRPCBuffer().empty());

    int player = 1;
    {
        LogCapture log;
        CallGame("SetGroups", {&player});
        EXPECT_TRUE(log.Contains("SetSendingEnabled failed because the player is not connected."));
        EXPECT_TRUE(log.Contains("SetReceivingEnabled failed because the player is not connected."));
    }
    EXPECT_EQ(Project().GetGlobalSendingGroups(), ~(1u << 3));
    ASSERT_NE(Project().FindPlayer(1), nullptr);
    EXPECT_EQ(Project().FindPlayer(1)->sendingGroups, ~(1u << 2));
    EXPECT_EQ(Project().FindPlayer(1)->receivingGroups, ~(1u << 4));

    heard.clear();
    bool notify = true;
    EXPECT_EQ(CallGame("Close", {&player, &notify}), "0");
    Gather();
    EXPECT_EQ(heard, "OnPlayerDisconnected 1");
    ASSERT_TRUE(Pump({&client.session}, [&] { return client.session.GetPeerType() == kNetworkDisconnected; }));
    {
        LogCapture log;
        EXPECT_EQ(CallGame("Close", {&player, &notify}), "0");
        EXPECT_TRUE(log.Contains("Couldn't close connection because the player is not connected."));
    }
    // A negative time is no wait at all.
    int timeout = -1;
    heard.clear();
    EXPECT_EQ(CallGame("Disconnect", {&timeout}), "Disconnected|False|False|-1");
    Gather();
    EXPECT_EQ(heard, "OnDisconnectedFromServer Disconnected");
}

TEST_F(NetworkGameScripts, AScriptClientJoinsAServerAndAllocatesFromItsBatches)
{
    ScriptPeer listener(kViewID, {"NetworkListener"});
    ScriptPeer server(kViewID, {"Receiver"});
    ASSERT_EQ(server.session.InitializeServer(4, 0, false), kNetworkNoError);
    int port = server.session.GetLocalPort();
    // The peer type stays disconnected until the server's reply.
    EXPECT_EQ(CallGame("ConnectTo", {&port}), "NoError|Disconnected|False|False|-1");
    ASSERT_TRUE(Pump({&server.session}, [&] { return Heard("OnConnectedToServer"); }));
    EXPECT_EQ(CallGame("ReadRole"), "Client|False|True|1");
    EXPECT_EQ(CallGame("ReadConnections"), "1|0,127.0.0.1," + std::to_string(port) + "," +
                                               server.session.GetLocalGUID() + ",True,True|True");
    EXPECT_EQ(CallGame("AllocateViewID"), "AllocatedID: 50");

    heard.clear();
    int timeout = 0;
    EXPECT_EQ(CallGame("Disconnect", {&timeout}), "Disconnected|False|False|-1");
    Gather();
    EXPECT_EQ(heard, "OnDisconnectedFromServer Disconnected");
    ASSERT_TRUE(Pump({&server.session}, [&] { return server.session.GetConnectionCount() == 0; }));
}

TEST_F(NetworkGameScripts, AScriptInstantiatesAndDestroysARegisteredPrefabOnEveryPeer)
{
    Morvo::GameObject* prefab = Morvo::CreateGameObject("Crate");
    // The prefab lives in this scene too: without synchronisation (taken up when the view is enabled
    // again) its own view sends nothing.
    auto* prefabView = static_cast<NetworkView*>(Morvo::AddComponent(*prefab, ClassID::NetworkView, nullptr, nullptr));
    prefabView->SetStateSynchronization(0);
    prefabView->SetEnabled(false);
    prefabView->SetEnabled(true);
    Morvo::GameObject* loose = Morvo::CreateGameObject("Loose");
    NetworkInstantiator::AssetToPrefab prefabs;
    NetworkAssetGUID asset;
    asset.data[0] = 7;
    prefabs[asset] = prefab;
    ProjectNetworkManager().SetAssetToPrefab(prefabs);

    NetworkSession client;
    client.SetBindAddress("127.0.0.1");
    NetworkInstantiator clientObjects(client);
    clientObjects.SetPrefabs(prefabs);
    EXPECT_EQ(CallGame("StartServer").substr(0, 8), "NoError|");
    ASSERT_EQ(client.Connect("127.0.0.1", Project().GetLocalPort(), 0, ""), kNetworkNoError);
    ASSERT_TRUE(Pump({&client}, [&] { return client.GetPeerType() == kNetworkClient; }));

    int group = 0;
    EXPECT_EQ(CallGame("Instantiate", {WrapperForObject(prefab), &group}), "Crate(Clone)|AllocatedID: 1");
    const NetworkViewID copyID = NetworkViewID::Allocated(1);
    ASSERT_TRUE(Pump({&client}, [&] { return client.FindViewQuietly(copyID) != nullptr; }));

    // Refused before anything is sent: the client sees no second copy, the buffer keeps one call.
    const std::size_t buffered = Project().GetRPCBuffer().size();
    int outside = 40;
    {
        LogCapture log;
        EXPECT_EQ(CallGame("Instantiate", {WrapperForObject(prefab), &outside}), "null");
        EXPECT_TRUE(log.Contains("Network.Instantiate failed because the group 40 is not between 0 and 31."));
        EXPECT_EQ(CallGame("Instantiate", {WrapperForObject(loose), &group}), "null");
        EXPECT_TRUE(log.Contains("The object Loose must be a prefab in the project view."));
    }
    EXPECT_EQ(CallGame("Instantiate", {nullptr, &group}), "NullReferenceException");
    EXPECT_EQ(Project().GetRPCBuffer().size(), buffered);

    auto* copy = dynamic_cast<NetworkView*>(Project().FindViewQuietly(copyID));
    ASSERT_NE(copy, nullptr);
    CallGame("DestroyCopy", {WrapperForObject(copy->GetGameObject())});
    EXPECT_EQ(Project().FindViewQuietly(copyID), nullptr);
    ASSERT_TRUE(Pump({&client}, [&] { return client.FindViewQuietly(copyID) == nullptr; }));
    {
        LogCapture log;
        CallGame("DestroyCopy", {WrapperForObject(loose)});
        EXPECT_TRUE(log.Contains("Couldn't destroy game object because no network view is attached to it."));
    }

    Project().Disconnect(0, true);
    client.Disconnect(0, true);
    ProjectNetworkManager().SetAssetToPrefab({});
    DestroyGameObjectHierarchy(*loose);
    DestroyGameObjectHierarchy(*prefab);
}

TEST_F(NetworkGameScripts, BadArgumentsAreReportedAndAnswerAnErrorNumber)
{
    {
        LogCapture log;
        // Null host, ports outside 0 to 65535, a negative connection count, null and empty address
        // lists, texts that are no GUID, the unassigned GUID, one beyond 64 bits and a null one.
        EXPECT_EQ(CallGame("BadConnects"), "-3|-3|-3|-2|-3|-2|-4|-4|-2|-2|-2|-2|Disconnected");
        EXPECT_TRUE(log.Contains("Failed to initialize network interface. Is the listen port already in use?"));
        EXPECT_TRUE(log.Contains("Empty host IP list given in Connect\n"));
        EXPECT_TRUE(log.Contains("Cannot connect to 'not a guid': it is not a GUID."));
    }

    const std::string longText(600, 'q');
    MonoString* text = ManagedStringFromCString("127.0.0.3");
    MonoString* withPort = ManagedStringFromCString("127.0.0.4:5000");
    MonoString* badText = ManagedStringFromCString("bad host!");
    MonoString* tooLong = ManagedStringFromCString(longText.c_str());
    MonoString* keep = ManagedStringFromCString("-");
    int port = 4000;
    int badPort = 70000;
    {
        LogCapture log;
        EXPECT_EQ(CallGame("Facilitator"), "0.0.0.0:50005|50005");
        EXPECT_TRUE(log.Contains("Cannot resolve facilitator address, make sure you are connected to the internet"));
        EXPECT_EQ(CallGame("ConnectToGuid", {ManagedStringFromCString("12345"), nullptr}), "-2|True");
        EXPECT_TRUE(log.Contains("Failed to connect to NAT facilitator at 0.0.0.0:50005\n"));
        EXPECT_EQ(CallGame("SetFacilitator", {keep, &badPort}), "0.0.0.0:50005|50005");
        EXPECT_TRUE(log.Contains("The NAT facilitator port must be between 0 and 65535, not 70000."));
    }
    EXPECT_EQ(CallGame("SetFacilitator", {text, &port}), "127.0.0.3:4000|4000");
    EXPECT_EQ(CallGame("SetFacilitator", {withPort, &port}), "127.0.0.4:5000|5000");
    {
        LogCapture log;
        int same = 5000;
        EXPECT_EQ(CallGame("SetFacilitator", {badText, &same}), "127.0.0.4:5000|5000");
        EXPECT_EQ(CallGame("SetFacilitator", {nullptr, &same}), "127.0.0.4:5000|5000");
        EXPECT_EQ(CallGame("SetFacilitator", {tooLong, &same}), "127.0.0.4:5000|5000");
        EXPECT_EQ(log.CountContaining("The NAT facilitator address '"), 3);
    }
    // With a facilitator set the request goes out (nothing listens there; the attempt is dropped).
    EXPECT_EQ(CallGame("ConnectToGuid", {ManagedStringFromCString("12345"), ManagedStringFromCString("pw")}), "0|True");
    Project().Disconnect(0, true);

    bool no = false;
    bool yes = true;
    EXPECT_EQ(CallGame("Tester"), "0.0.0.0|10737");
    {
        LogCapture log;
        EXPECT_EQ(CallGame("Test", {&no, &no}), "Error|False");
        EXPECT_TRUE(log.Contains("Cannot resolve connection tester address"));
    }
    {
        // The kept verdict is answered without a new test.
        LogCapture log;
        EXPECT_EQ(CallGame("Test", {&no, &no}), "Error|False");
        EXPECT_EQ(log.Count(), 0u);
    }
    // A new tester address forgets the kept verdict; the NAT test toward it starts and runs.
    MonoString* tester = ManagedStringFromCString("127.0.0.5");
    int testerPort = 10800;
    EXPECT_EQ(CallGame("SetTester", {tester, &testerPort}), "127.0.0.5|10800");
    EXPECT_EQ(CallGame("Test", {&yes, &no}), "Undetermined|False");
    {
        LogCapture log;
        EXPECT_EQ(CallGame("SetTester", {keep, &badPort}), "127.0.0.5|10800");
        EXPECT_TRUE(log.Contains("The connection tester port must be between 0 and 65535, not 70000."));
    }
    // A new port stops the running test; with a public address a peer that is no server needs no
    // tester.
    testerPort = 10801;
    EXPECT_EQ(CallGame("SetTester", {keep, &testerPort}), "127.0.0.5|10801");
    addresses.list = {"192.168.1.5", "203.0.113.7"};
    EXPECT_EQ(CallGame("Test", {&no, &no}), "PublicIPNoServerStarted|True");

    {
        LogCapture log;
        EXPECT_EQ(CallGame("Proxy", {ManagedStringFromCString("127.0.0.6:10800"), &port, &yes, ManagedStringFromCString("pw")}),
                  "0.0.0.0|10746|False|/127.0.0.6|10800|True|pw");
        EXPECT_EQ(CallGame("Proxy", {badText, &badPort, &no, nullptr}), "127.0.0.6|10800|True|pw/127.0.0.6|10800|False|");
        EXPECT_TRUE(log.Contains("The proxy port must be between 0 and 65535, not 70000."));
        EXPECT_TRUE(log.Contains("The proxy address 'bad host!' could not be read; the address stays 127.0.0.6."));
    }

    {
        LogCapture log;
        EXPECT_EQ(CallGame("Settings"), "4|6|120|30|Full|True|s\xc3\xa9same|0|-1|True");
        EXPECT_TRUE(log.Contains("The number of connections must be between 0 and"));
    }
    EXPECT_EQ(Project().GetLevelPrefix(), 3);
}
} // namespace

namespace
{
// A listener that disconnects, closes the new player's connection, destroys its own object or
// throws from the manager's connection messages, as server and as client. The manager's frames go
// on, and afterwards it serves again and takes a new client.
TEST_F(NetworkGameScripts, ConnectionMessagesThatDisconnectDestroyOrThrowLeaveTheManagerWorking)
{
    struct Case
    {
        int where;
        int mode;
    } cases[] = {{1, 1}, {1, 3}, {1, 4}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {3, 1}, {3, 3}, {3, 4}};
    Project(); // the manager the scripts' Network calls reach
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.mode) + " from " +
                     (c.where == 1 ? "OnServerInitialized" : c.where == 2 ? "OnPlayerConnected" : "OnConnectedToServer"));
        heard.clear();
        {
            ScriptPeer listener(kViewID, {"ConnectionAttacker"});
            ScriptPeer other(kViewID, {"Receiver"});
            int where = c.where;
            int mode = c.mode;
            ASSERT_EQ(CallGame("ArmConnection", {&where, &mode}), "");
            if (c.where == 3)
            {
                ASSERT_EQ(other.session.InitializeServer(4, 0, false), kNetworkNoError);
                int port = other.session.GetLocalPort();
                CallGame("ConnectTo", {&port});
            }
            else
            {
                CallGame("StartServer");
                if (c.where == 2)
                    ASSERT_EQ(other.session.Connect("127.0.0.1", Project().GetLocalPort(), 0, ""), kNetworkNoError);
            }
            ASSERT_TRUE(Pump({&other.session}, [&] { return Heard("attacked"); }));
            // A few more frames of both sides after the attack.
            for (int frame = 0; frame < 5; ++frame)
            {
                NetworkClasses::RunManagerFrame(kNetworkManagerSlot);
                other.session.NetworkUpdate();
            }
            int timeout = 0;
            CallGame("Disconnect", {&timeout});
        }
        ExpectServingAgain();
    }
}

// A client's script starts a server when its server goes away, as a game that takes over the match
// would: the manager is left a server that takes clients, and the script hears of the loss once.
TEST_F(NetworkGameScripts, AScriptThatStartsAServerWhenItsServerGoesIsLeftServing)
{
    Project(); // the manager the scripts' Network calls reach
    ScriptPeer listener(kViewID, {"ConnectionAttacker", "NetworkListener"});
    ScriptPeer lost(kViewID, {"Receiver"});
    int where = 4;
    int mode = 5;
    ASSERT_EQ(CallGame("ArmConnection", {&where, &mode}), "");
    ASSERT_EQ(lost.session.InitializeServer(4, 0, false), kNetworkNoError);
    int port = lost.session.GetLocalPort();
    ASSERT_EQ(CallGame("ConnectTo", {&port}).substr(0, 8), "NoError|");
    ASSERT_TRUE(Pump({&lost.session}, [&] { return Project().GetPeerType() == kNetworkClient; })) << heard;
    heard.clear();
    lost.session.Disconnect(200, true);
    ASSERT_TRUE(Pump({}, [&] { return Heard("attacked 4"); }));
    EXPECT_EQ(heard, "attacked 4;OnServerInitialized 0;started NoError;OnDisconnectedFromServer Disconnected");
    EXPECT_EQ(Project().GetPeerType(), kNetworkServer);

    ScriptPeer client(kViewID, {"Receiver"});
    ASSERT_EQ(client.session.Connect("127.0.0.1", Project().GetLocalPort(), 0, ""), kNetworkNoError);
    EXPECT_TRUE(Pump({&client.session}, [&] { return Project().GetConnectionCount() == 1; }));
    int timeout = 0;
    CallGame("Disconnect", {&timeout});
}

// A server's script calls the manager from an arriving RPC, from OnSerializeNetworkView while its
// state is packed and from OnPlayerDisconnected: it disconnects, destroys its view over the network,
// removes its buffered calls, takes the player out of scope, closes the player's connection or
// destroys the player's objects. The frames go on, and afterwards the manager serves again.
TEST_F(NetworkGameScripts, ManagerCallsFromAServersNetworkCallbacksLeaveItServing)
{
    const char* wheres[] = {"an arriving RPC", "OnSerializeNetworkView", "OnPlayerDisconnected"};
    struct Case
    {
        int where;
        int mode;
        // Whether the manager serves, its scripted object is there, and how many players it has.
        const char* after;
    } cases[] = {
        {1, 1, "stopped,object,0"}, {1, 2, "serving,gone,1"},   {1, 3, "serving,object,1"},
        {1, 4, "serving,object,1"}, {1, 5, "serving,object,0"}, {1, 6, "serving,object,1"},
        {2, 1, "stopped,object,0"}, {2, 2, "serving,gone,1"},   {2, 3, "serving,object,1"},
        {2, 4, "serving,object,1"}, {2, 5, "serving,object,0"}, {2, 6, "serving,object,1"},
        {3, 1, "stopped,object,0"}, {3, 2, "serving,gone,0"},   {3, 3, "serving,object,0"},
        {3, 4, "serving,object,0"}, {3, 5, "serving,object,0"}, {3, 6, "serving,object,0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.mode) + " from " + wheres[c.where - 1]);
        heard.clear();
        {
            ScriptPeer server(kViewID, {"NetworkCallAttacker"});
            server.view->SetObserved(server.gameObject->GetComponentAtIndex(2));
            MoveToSession(server, Project());
            ScriptPeer client(kViewID, {"NetworkCallAttacker"});
            client.view->SetObserved(client.gameObject->GetComponentAtIndex(2));
            ASSERT_EQ(CallGame("StartServer").substr(0, 8), "NoError|");
            ASSERT_EQ(client.session.Connect("127.0.0.1", Project().GetLocalPort(), 0, ""), kNetworkNoError);
            ASSERT_TRUE(Pump({&client.session}, [&] {
                return client.session.GetPeerType() == kNetworkClient && Project().GetConnectionCount() == 1;
            }));
            int where = c.where;
            int mode = c.mode;
            ASSERT_EQ(CallGame("ArmNetworkCall", {WrapperForObject(server.gameObject), &where, &mode}), "");
            if (c.where == 1)
                EXPECT_TRUE(::ScriptRPC::SendRPC(client.session, *client.view, "Poke", kRPCServer, Arguments({})));
            else if (c.where == 3)
                client.session.Disconnect(200, true);
            ASSERT_TRUE(Pump({&client.session}, [&] { return Heard("attacked"); }));
            for (int frame = 0; frame < 5; ++frame)
            {
                NetworkClasses::RunManagerFrame(kNetworkManagerSlot);
                client.session.NetworkUpdate();
            }
            const std::string after =
                std::string(Project().GetPeerType() == kNetworkServer ? "serving" : "stopped") +
                (FindObjectByInstanceID(server.gameObjectID) != nullptr ? ",object," : ",gone,") +
                std::to_string(Project().GetConnectionCount());
            EXPECT_EQ(after, c.after);
            int timeout = 0;
            CallGame("Disconnect", {&timeout});
        }
        ExpectServingAgain();
    }
}
} // namespace

namespace
{
// The copy's script destroys the copy, destroys itself and throws, or throws from
// OnNetworkInstantiate: Network.Instantiate answers, and the server goes on instantiating.
TEST_F(NetworkGameScripts, OnNetworkInstantiateThatDestroysOrThrowsLeavesInstantiationWorking)
{
    Morvo::GameObject* prefab = Morvo::CreateGameObject("Crate");
    auto* prefabView = static_cast<NetworkView*>(Morvo::AddComponent(*prefab, ClassID::NetworkView, nullptr, nullptr));
    prefabView->SetStateSynchronization(0);
    prefabView->SetEnabled(false);
    prefabView->SetEnabled(true);
    AddGameScript(*prefab, "InstantiateAttacker");
    NetworkInstantiator::AssetToPrefab prefabs;
    NetworkAssetGUID asset;
    asset.data[0] = 7;
    prefabs[asset] = prefab;
    ProjectNetworkManager().SetAssetToPrefab(prefabs);
    EXPECT_EQ(CallGame("StartServer").substr(0, 8), "NoError|");

    struct Case
    {
        int mode;
        const char* answer;
    } cases[] = {{1, "null"}, {2, "Crate(Clone)"}, {3, "Crate(Clone)"}, {0, "Crate(Clone)"}};
    int group = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        int mode = c.mode;
        CallGame("ArmInstantiate", {&mode});
        heard.clear();
        const std::string answer = CallGame("Instantiate", {WrapperForObject(prefab), &group});
        EXPECT_EQ(answer.substr(0, answer.find('|')), c.answer);
        Gather();
        EXPECT_EQ(heard, "instantiated " + std::to_string(c.mode));
    }
    // The copies that stayed go with the test.
    for (int id = 1; id <= 4; ++id)
        if (auto* copy = dynamic_cast<NetworkView*>(Project().FindViewQuietly(NetworkViewID::Allocated(id))))
            DestroyGameObjectHierarchy(*copy->GetGameObject());

    Project().Disconnect(0, true);
    ProjectNetworkManager().SetAssetToPrefab({});
    DestroyGameObjectHierarchy(*prefab);
}
} // namespace
