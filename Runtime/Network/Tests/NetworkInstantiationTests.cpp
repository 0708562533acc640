/*
 * These tests drive the network instantiator and the sharing out of view IDs from the first
 * allocation to the last destroy. Some run real sessions that talk to each other over the loopback
 * address. The others use a recording session, where a test queues incoming packets, runs an
 * update and then looks at the messages that would have been sent. The fixture builds the prefabs
 * before each test, and a test that needs the recording server starts it itself. View IDs tie the
 * tests together: they come in batches of 50, and the batch an ID falls in decides which player
 * owns it.
 */
#include "Runtime/Network/Tests/NetworkObjectTestSupport.h"

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Network/Kit/Tests/KitTestSupport.h"
#include "Runtime/Network/StatePacker.h"

#include <algorithm>
#include <limits>
#include <memory>

namespace
{
using namespace NetworkObjectTest;
using NetworkTest::ConnectionRequest;
using NetworkTest::Message;
using NetworkTest::RecordingSession;

// Client A connects before client B in the recording server, which makes them players 1 and 2. The
// stranger never connects, so packets from it test how a session treats an unknown sender.
const SystemAddress kClientA(0x0B00000Bu, 7001);
const SystemAddress kClientB(0x0C00000Cu, 7002);
const SystemAddress kServerAddress(0x0A00000Au, 7000);
const SystemAddress kStranger(0x0E00000Eu, 6666);
constexpr const char* kInstantiateRPC = "__RPCNetworkInstantiate";

// Two of these GUIDs differ only in their first word. The last word has its top bit set, so
// Payload also has to carry a word that turns negative as a signed integer.
NetworkAssetGUID Guid(std::uint32_t first)
{
    NetworkAssetGUID guid;
    guid.data[0] = first;
    guid.data[3] = 0x80000000u;
    return guid;
}

// The tests fill this by position, as in {3, Guid(1), 255, ...}, so reordering the fields changes
// the meaning of those lists. The count is kept apart from viewIDs so that a test can announce a
// number of IDs that it does not send.
struct PayloadFields
{
    std::int32_t group = 0;
    NetworkAssetGUID asset = Guid(1);
    std::uint8_t component = 255;
    Vector3f position = Vector3f(1, 2, 3);
    Quaternionf rotation = Quaternionf(0, 0, 0, 1);
    std::int32_t count = 0;
    std::vector<NetworkViewID> viewIDs;
};

// The order of the writes is the layout the receiver reads. The fields come in by value because
// the loop over the IDs needs them modifiable.
BitStream Payload(PayloadFields fields)
{
    BitStream stream;
    StatePacker writer(stream, false);
    writer.Serialize(fields.group);
    for (std::uint32_t word : fields.asset.data)
    {
        std::int32_t value = std::int32_t(word);
        writer.Serialize(value);
    }
    writer.Serialize(fields.component);
    writer.Serialize(fields.position, -1.0f);
    writer.Serialize(fields.rotation, -1.0f);
    writer.Serialize(fields.count);
    // Writes the IDs that are in the list, whatever the count said. A count of 0x7FFFFFFF with an
    // empty list therefore ends the stream right after the count.
    for (NetworkViewID& viewID : fields.viewIDs)
        writer.Serialize(viewID);
    return stream;
}

// The records OnNetworkInstantiate would have been called with.
struct InstantiateCall
{
    // The instance ID is kept instead of a pointer, so a record stays readable after its script is
    // destroyed.
    std::int32_t script;
    int sender;
};
// Global because the hook is a plain function that has no access to the fixture. SetUp empties it,
// so one test does not count the calls of another.
std::vector<InstantiateCall> g_InstantiateCalls;
void RecordInstantiate(Component& script, const NetworkMessageInfo& info)
{
    g_InstantiateCalls.push_back({script.GetInstanceID(), info.sender});
}

// Holds the prefabs and, for the tests that start it, the recording server. The instantiator is
// built on the server's session, so it is declared after the server and is destroyed before it.
class InstantiationTest : public ObjectWorldTest
{
protected:
    void SetUp() override
    {
        ObjectWorldTest::SetUp();
        g_InstantiateCalls.clear();
        // A ship with a view and a script, and a turret child with a view and a script.
        ship = NewGameObject("Ship");
        // The root's view comes before the turret's when IDs are handed out: of the IDs 50 and 51
        // the ship gets 50 and the turret 51.
        Add(*ship, ClassID::NetworkView);
        Add(*ship, ClassID::MonoBehaviour);
        turret = NewGameObject("Turret", TransformOf(*ship));
        Add(*turret, ClassID::NetworkView);
        Add(*turret, ClassID::MonoBehaviour);
        crate = NewGameObject("Crate");
        // Guid(1) leads to a prefab with two views and Guid(2) to one with none. Any other GUID
        // counts as unknown.
        prefabs[Guid(1)] = ship;
        prefabs[Guid(2)] = crate;
    }

    // A recording server with players 1 (batches 1, 2: IDs 50 to 149) and 2 (IDs 150 to 249).
    void StartRecordingServer()
    {
        // A test that starts a second server must first reset serverObjects and then server.
        // Otherwise this assignment destroys the old session while the old instantiator still
        // refers to it.
        server = std::make_unique<RecordingSession>();
        serverObjects = std::make_unique<NetworkInstantiator>(server->session);
        serverObjects->SetPrefabs(prefabs);
        // States only when a test sends them: a slow run must not add state messages to the calls.
        server->session.SetSendRate(0.0f);
        // A failing ASSERT returns from the function it stands in, which is why this helper
        // returns void.
        ASSERT_EQ(server->session.InitializeServer(4, 0, false), kNetworkNoError);
        // The queue order decides the player numbers: A becomes player 1 and B becomes player 2.
        server->peer->QueueIncoming(ConnectionRequest(), kClientA);
        server->peer->QueueIncoming(ConnectionRequest(), kClientB);
        server->session.NetworkUpdate();
        ASSERT_EQ(server->session.GetConnectionCount(), 2);
        // Drops the messages of the two joins, so the tests can count what is sent from zero.
        server->peer->sent.clear();
    }
    // Delivers a call as the kit does and runs the server's frame.
    void Call(const char* name, const BitStream& parameters, const SystemAddress& from)
    {
        // Queuing alone does nothing. The update below handles the packet, so its effects can be
        // checked as soon as Call returns.
        server->peer->QueueIncoming(RPCPacket(name, parameters), from);
        server->session.NetworkUpdate();
    }
    // Counts the game objects whose whole name matches. A copy is called "Ship(Clone)", so
    // counting that name leaves out the prefab "Ship".
    static int CountNamed(const char* name)
    {
        dynamic_array<Object*> objects(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::GameObject, &objects, true);
        return int(std::count_if(objects.begin(), objects.end(),
                                 [&](Object* object) { return std::string(object->GetName()) == name; }));
    }

    Morvo::GameObject* ship = nullptr;
    Morvo::GameObject* turret = nullptr;
    Morvo::GameObject* crate = nullptr;
    NetworkInstantiator::AssetToPrefab prefabs;
    std::unique_ptr<RecordingSession> server;
    std::unique_ptr<NetworkInstantiator> serverObjects;
};

// A peer on 127.0.0.1 with its own instantiator.
struct LoopbackPeer
{
    // Declared before the instantiator, whose initializer uses it. Members are built in this order
    // and destroyed in reverse.
    NetworkSession session;
    NetworkInstantiator objects{session};
    std::vector<std::string> messages;
    explicit LoopbackPeer(const NetworkInstantiator::AssetToPrefab& prefabs)
    {
        session.SetBindAddress("127.0.0.1");
        // The sink keeps the address of this peer, so a LoopbackPeer must stay where it was
        // constructed.
        session.SetMessageSink(
            [this](const char* message, std::optional<int> argument) { messages.push_back(Message(message, argument)); });
        objects.SetPrefabs(prefabs);
    }
    bool Heard(const std::string& message) const
    {
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }
    // Returns null while the peer has no view with this ID, so the tests also use it to wait for a
    // copy to appear or to go.
    Transform* ViewTransform(const NetworkViewID& viewID) const
    {
        auto* view = dynamic_cast<NetworkView*>(session.FindViewQuietly(viewID));
        return view != nullptr ? static_cast<Transform*>(view->GetGameObject()->GetTransformComponent()) : nullptr;
    }
};

// Each poll updates the listed peers and only then tests the condition. A peer missing from the
// list makes no progress, so the server has to be listed even when only a client is being waited
// for. The result is that of WaitUntil.
bool RunUntil(std::initializer_list<LoopbackPeer*> peers, const std::function<bool()>& done)
{
    return KitTest::WaitUntil([&] {
        for (LoopbackPeer* peer : peers)
            peer->session.NetworkUpdate();
        return done();
    });
}

TEST_F(InstantiationTest, OnLoopbackAClientsCopyAppearsMovesAndGoesOnAllThreePeers)
{
    LoopbackPeer server(prefabs), first(prefabs), second(prefabs);
    ASSERT_EQ(server.session.InitializeServer(4, 0, false), kNetworkNoError);
    // The port is read back from the running server and not fixed in the test.
    const int port = server.session.GetLocalPort();
    ASSERT_EQ(first.session.Connect("127.0.0.1", port, 0, ""), kNetworkNoError);
    // The first client must be in before the second one connects. That makes it player 1, whose
    // IDs start at 50, as the checks below expect.
    ASSERT_TRUE(RunUntil({&server, &first}, [&] { return first.Heard("OnConnectedToServer"); }));
    ASSERT_EQ(second.session.Connect("127.0.0.1", port, 0, ""), kNetworkNoError);
    ASSERT_TRUE(RunUntil({&server, &first, &second}, [&] { return second.Heard("OnConnectedToServer"); }));
    // The hook is static and so shared by the three peers in this process. The count below is
    // checked before another update runs, because the copies built on the other peers would add
    // their own calls.
    NetworkInstantiator::SetScriptInstantiateHook(&RecordInstantiate);

    Object* copy = first.objects.Instantiate(*ship, Vector3f(1, 2, 3), Quaternionf(0, 0, 0, 1), 0);
    ASSERT_NE(copy, nullptr);
    const NetworkViewID shipID = NetworkViewID::Allocated(50), turretID = NetworkViewID::Allocated(51);
    EXPECT_EQ(g_InstantiateCalls.size(), 2u) << "both scripts of the copy hear of it";
    // The second ID left 99 free, below the minimum of 100: one batch was asked for.
    EXPECT_EQ(first.session.GetViewIDAllocator().GetRequestedBatches(), 1);
    // Waits for the reply with the new batch as well as for the copies, since the count of free
    // IDs below depends on it.
    ASSERT_TRUE(RunUntil({&server, &first, &second}, [&] {
        return second.ViewTransform(turretID) != nullptr && server.ViewTransform(turretID) != nullptr &&
               first.session.GetViewIDAllocator().GetRequestedBatches() == 0;
    }));
    // 100 IDs at the start, less the 2 used, plus a batch of 50.
    EXPECT_EQ(first.session.GetViewIDAllocator().CountAvailableIDs(), 148);
    for (LoopbackPeer* peer : {&server, &first, &second})
    {
        // Stops the test on a missing copy, because the next lines dereference the pointer.
        ASSERT_NE(peer->ViewTransform(shipID), nullptr);
        EXPECT_EQ(peer->ViewTransform(shipID)->GetPosition(), Vector3f(1, 2, 3));
        EXPECT_EQ(peer->ViewTransform(turretID)->GetParent(), peer->ViewTransform(shipID));
    }
    EXPECT_NE(server.ViewTransform(shipID), second.ViewTransform(shipID)) << "each peer has its own copy";
    // The server derives the owner from the ID: 50 lies in a batch of the first client, so the
    // view belongs to that client's address.
    EXPECT_EQ(server.session.FindViewQuietly(shipID)->GetOwnerAddress(),
              server.session.GetPlayerAddress(first.session.GetPlayerID()));
    EXPECT_EQ(server.session.GetRPCBuffer().size(), 1u) << "later players get the copy too";

    // The owner moves it: the state reaches the server and, through it, the other client.
    first.ViewTransform(shipID)->SetLocalPosition(Vector3f(4, 5, 6));
    ASSERT_TRUE(RunUntil({&server, &first, &second}, [&] {
        return second.ViewTransform(shipID)->GetLocalPosition() == Vector3f(4, 5, 6);
    }));
    // Needs no wait of its own. The state passes through the server, so the server has it by the
    // time the second client does.
    EXPECT_EQ(server.ViewTransform(shipID)->GetLocalPosition(), Vector3f(4, 5, 6));

    // Naming the root's view is enough: the turret goes with its parent, and on the calling peer
    // it is gone at once, without an update.
    first.objects.Destroy(shipID);
    EXPECT_EQ(first.ViewTransform(turretID), nullptr);
    ASSERT_TRUE(RunUntil({&server, &first, &second}, [&] {
        return server.ViewTransform(shipID) == nullptr && second.ViewTransform(turretID) == nullptr;
    }));
    EXPECT_EQ(server.objects.GetStatistics().refusedDestructions, 0u);
}

TEST_F(InstantiationTest, APrefabWithoutViewsGoesWithNoIDsAndTheAllZeroID)
{
    StartRecordingServer();
    Object* copy = serverObjects->Instantiate(*crate, Vector3f(0, 1, 0), Quaternionf(0, 0, 0, 1), 2);
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->GetName(), "Crate(Clone)");
    ASSERT_EQ(server->session.GetRPCBuffer().size(), 1u);
    const BufferedRPC& buffered = server->session.GetRPCBuffer()[0];
    EXPECT_EQ(buffered.viewID, NetworkViewID());
    EXPECT_EQ(buffered.group, 2);
    // Player 0 is the server itself.
    EXPECT_EQ(buffered.player, 0);

    serverObjects->Instantiate(*ship, Vector3f(0, 0, 0), Quaternionf(0, 0, 0, 1), 0);
    EXPECT_EQ(server->session.GetRPCBuffer()[1].viewID, NetworkViewID::Allocated(1)) << "the first of its IDs";
    EXPECT_EQ(server->peer->sent.size(), 4u) << "two calls to each of two players";

    LogCapture log;
    // "Loose" is an ordinary object that is not in the prefab map. Without a GUID to send there is
    // nothing to tell the other peers, so the call returns null and logs the reason.
    EXPECT_EQ(serverObjects->Instantiate(*NewGameObject("Loose"), Vector3f(), Quaternionf(0, 0, 0, 1), 0), nullptr);
    EXPECT_TRUE(log.Contains("The object Loose must be a prefab in the project view."));
}

TEST_F(InstantiationTest, AClientAsksForABatchOnlyWhenItsFreeIDsFallBelowTheMinimum)
{
    RecordingSession client;
    client.peer->QueueIncoming({ID_CONNECTION_REQUEST_ACCEPTED}, kServerAddress);
    // Makes this client player 1 with batches of 50 and two batch numbers, 1 and 2. That gives it
    // the IDs 50 to 149.
    client.peer->QueueIncoming(NetworkTest::PlayerIDReply(1, 50, 2, {1, 2}), kServerAddress);
    client.session.NetworkUpdate();
    ASSERT_EQ(client.session.GetViewIDAllocator().CountAvailableIDs(), 100);
    client.peer->sent.clear();
    // The decision to ask rests on the number of free IDs before the call takes one: 100 here,
    // which is enough, and 99 in the next call, which is not.
    EXPECT_EQ(client.session.AllocateViewID(), NetworkViewID::Allocated(50));
    EXPECT_TRUE(client.peer->sent.empty()) << "100 free IDs meet the minimum";
    EXPECT_EQ(client.session.AllocateViewID(), NetworkViewID::Allocated(51));
    ASSERT_EQ(client.peer->sent.size(), 1u) << "99 free IDs: one batch";
    EXPECT_EQ(client.peer->sent[0].operation, "RPC __RPCRequestViewIDBatch");
    EXPECT_EQ(client.peer->sent[0].target, kServerAddress);
    EXPECT_EQ(client.session.GetViewIDAllocator().GetRequestedBatches(), 1);
    // 98 IDs are free and 50 are on their way. The sum of 148 is above the minimum of 100, so no
    // second request goes out.
    client.session.AllocateViewID();
    EXPECT_EQ(client.peer->sent.size(), 1u) << "the requested batch counts as coming";

    // Only the server's answer feeds a batch, and only one that was asked for.
    BitStream batch;
    // Batch 7 stands for the IDs 350 to 399, which this client does not hold yet.
    batch.Write(std::int32_t(7));
    client.peer->QueueIncoming(RPCPacket("__RPCReceiveViewIDBatch", batch), kStranger);
    client.session.NetworkUpdate();
    EXPECT_EQ(client.session.GetViewIDAllocator().GetRequestedBatches(), 1);
    // The same answer arrives twice. The first closes the open request, and the second finds none
    // open and is refused. With the stranger's packet that makes the two refusals counted below.
    client.peer->QueueIncoming(RPCPacket("__RPCReceiveViewIDBatch", batch), kServerAddress);
    client.peer->QueueIncoming(RPCPacket("__RPCReceiveViewIDBatch", batch), kServerAddress);
    client.session.NetworkUpdate();
    EXPECT_EQ(client.session.GetViewIDAllocator().GetRequestedBatches(), 0);
    // Three of the first 100 IDs are used, and one batch of 50 was added, not two.
    EXPECT_EQ(client.session.GetViewIDAllocator().CountAvailableIDs(), 97 + 50);
    EXPECT_EQ(client.session.GetStatistics().refusedMessages, 2u);
}

// A script that wants more free IDs than exist: one allocation neither takes the whole ID space on
// a server nor sends a request for every missing batch from a client.
TEST_F(InstantiationTest, AHugeMinimumOfFreeIDsTakesBoundedBatchesACall)
{
    const int huge = std::numeric_limits<int>::max();
    RecordingSession server;
    ASSERT_EQ(server.session.InitializeServer(4, 0, false), kNetworkNoError);
    server.session.SetMinimumAllocatableViewIDs(huge);
    EXPECT_EQ(server.session.AllocateViewID(), NetworkViewID::Allocated(1));
    // An upper bound and not an exact number: the limit on batches holds even though the minimum
    // can never be met.
    EXPECT_LE(server.session.GetViewIDAllocator().GetBatchCount(), 1 + NetworkSession::kMaximumReplyBatches);

    RecordingSession client;
    client.peer->QueueIncoming({ID_CONNECTION_REQUEST_ACCEPTED}, kServerAddress);
    client.peer->QueueIncoming(NetworkTest::PlayerIDReply(1, 50, 2, {1, 2}), kServerAddress);
    client.session.NetworkUpdate();
    client.peer->sent.clear();
    // With 100 IDs held, this minimum lacks 99,900 IDs, or 1,998 batches. No answers arrive during
    // the loop, so the requests of its three calls add up against one limit.
    client.session.SetMinimumAllocatableViewIDs(100000);
    for (int call = 0; call < 3; ++call)
        EXPECT_EQ(client.session.AllocateViewID(), NetworkViewID::Allocated(50 + call));
    EXPECT_EQ(int(client.peer->sent.size()), NetworkSession::kMaximumBatchRequestsPerSecond)
        << "no more requests open than the server answers in a second";
    EXPECT_EQ(client.session.GetViewIDAllocator().GetRequestedBatches(),
              NetworkSession::kMaximumBatchRequestsPerSecond);
}

TEST_F(InstantiationTest, MoreViewsThanIDsAssignsTheFirstAndReportsTheMismatch)
{
    StartRecordingServer();
    // The ship has two views, but the payload announces and carries a single ID.
    BitStream payload = Payload({0, Guid(1), 255, Vector3f(), Quaternionf(0, 0, 0, 1), 1, {NetworkViewID::Allocated(60)}});
    LogCapture log;
    // Calls the instantiator directly instead of sending a packet, because the test needs the
    // returned copy to look at its views.
    Object* copy = serverObjects->InstantiateFromStream(payload, kClientA, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(log.Contains("Network.Instantiate received non-matching number of view id's as contained in prefab"));
    auto* root = static_cast<Morvo::GameObject*>(copy);
    auto* rootView = static_cast<NetworkView*>(root->FindComponentByClassID(ClassID::NetworkView));
    Transform* child = TransformOf(*root)->GetChild(0);
    auto* childView = static_cast<NetworkView*>(child->GetGameObject()->FindComponentByClassID(ClassID::NetworkView));
    EXPECT_EQ(rootView->GetViewID(), NetworkViewID::Allocated(60));
    // Having too few IDs still builds the copy and leaves the remaining view without one. Having
    // too many is treated differently: the call is then counted as malformed and nothing is built.
    EXPECT_TRUE(childView->GetViewID().IsUnassigned());
}

TEST_F(InstantiationTest, AnInstantiationOfADisabledGroupIsNeitherBuiltNorRelayed)
{
    StartRecordingServer();
    NetworkInstantiator::SetScriptInstantiateHook(&RecordInstantiate);
    server->session.SetReceivingEnabled(1, 3, false);
    // Both calls use the same IDs. The second can only succeed because the first built nothing,
    // since an ID already in use would be refused.
    const std::vector<NetworkViewID> ids = {NetworkViewID::Allocated(50), NetworkViewID::Allocated(51)};
    Call(kInstantiateRPC, Payload({3, Guid(1), 255, Vector3f(), Quaternionf(0, 0, 0, 1), 2, ids}), kClientA);
    EXPECT_EQ(CountNamed("Ship(Clone)"), 0);
    EXPECT_TRUE(server->session.GetRPCBuffer().empty());
    EXPECT_TRUE(server->peer->sent.empty());

    // The same call in an enabled group: built, OnNetworkInstantiate with the sender, relayed to
    // the other player and buffered under the caller.
    Call(kInstantiateRPC, Payload({4, Guid(1), 255, Vector3f(), Quaternionf(0, 0, 0, 1), 2, ids}), kClientA);
    EXPECT_EQ(CountNamed("Ship(Clone)"), 1);
    ASSERT_EQ(g_InstantiateCalls.size(), 2u);
    EXPECT_EQ(g_InstantiateCalls[0].sender, 1);
    ASSERT_EQ(server->peer->sent.size(), 1u);
    EXPECT_EQ(server->peer->sent[0].target, kClientB);
    ASSERT_EQ(server->session.GetRPCBuffer().size(), 1u);
    EXPECT_EQ(server->session.GetRPCBuffer()[0].player, 1);
}

TEST_F(InstantiationTest, DestroyingAPlayersObjectsTakesOnlyThatPlayers)
{
    StartRecordingServer();
    // 50 and 52 lie in batch 1, which is player 1's, and 150 lies in batch 3, which is player 2's.
    // The objects are not created by a player, so only their IDs say whose they are.
    for (int id : {50, 52, 150})
    {
        Morvo::GameObject* owned = NewGameObject("Owned");
        AddView(server->session, *owned, NetworkViewID::Allocated(std::uint32_t(id)));
    }
    serverObjects->DestroyPlayerObjects(1);
    EXPECT_EQ(server->session.FindViewQuietly(NetworkViewID::Allocated(50)), nullptr);
    EXPECT_EQ(server->session.FindViewQuietly(NetworkViewID::Allocated(52)), nullptr);
    EXPECT_NE(server->session.FindViewQuietly(NetworkViewID::Allocated(150)), nullptr);
    EXPECT_EQ(CountNamed("Owned"), 1);
    // A second call finds nothing left to destroy and must still leave the other player's object
    // alone.
    serverObjects->DestroyPlayerObjects(1);
    EXPECT_NE(server->session.FindViewQuietly(NetworkViewID::Allocated(150)), nullptr);

    // A client speaks for itself only.
    RecordingSession client;
    NetworkInstantiator clientObjects(client.session);
    client.peer->QueueIncoming({ID_CONNECTION_REQUEST_ACCEPTED}, kServerAddress);
    // This client is player 2 and has no batches, so asking it to destroy the objects of player 1
    // must only log an error.
    client.peer->QueueIncoming(NetworkTest::PlayerIDReply(2, 50, 0, {}), kServerAddress);
    client.session.NetworkUpdate();
    LogCapture log;
    clientObjects.DestroyPlayerObjects(1);
    EXPECT_TRUE(log.Contains("A client can only destroy his own player objects, 1 is a remote player"));
}

// A destroy passes over a player whose sending group for the view is off, and that player keeps
// showing the view: the view's batch goes to nobody else until that player leaves too.
TEST_F(InstantiationTest, ABatchAPlayerStillShowsIsNotHandedOnWhileThatPlayerStays)
{
    const SystemAddress clientC(0x0D00000Du, 7003);
    struct Case
    {
        const char* what;
        bool groupOffForPlayer2;
        std::function<void()> destroy;
        // The batch numbers a newcomer is expected to get. Players 1 and 2 start with {1, 2} and
        // {3, 4}. IDs 50 and 51 lie in batch 1, so when player 2 still shows the ship only batch 2
        // is free again, and the newcomer gets it with the fresh batch 5.
        std::vector<int> thirdPlayer;
    };
    // Both lambdas capture the fixture and not the instantiator. They run later, against the
    // server that the current case has started.
    const auto serverDestroys = [this] { serverObjects->DestroyPlayerObjects(1); };
    const auto ownerDestroys = [this] {
        BitStream destroy;
        NetworkViewID::Allocated(50).Write(destroy);
        Call("__RPCNetworkDestroy", destroy, kClientA);
    };
    const Case cases[] = {
        {"the server destroys the objects of the player, group on", false, serverDestroys, {1, 2}},
        {"the server destroys the objects of the player, group off", true, serverDestroys, {2, 5}},
        {"the player destroys its own object, group off", true, ownerDestroys, {2, 5}},
    };
    for (const Case& c : cases)
    {
        StartRecordingServer();
        const std::vector<NetworkViewID> ids = {NetworkViewID::Allocated(50), NetworkViewID::Allocated(51)};
        Call(kInstantiateRPC, Payload({2, Guid(1), 255, Vector3f(), Quaternionf(0, 0, 0, 1), 2, ids}), kClientA);
        ASSERT_EQ(CountNamed("Ship(Clone)"), 1) << c.what;
        // The ship's script puts its view in group 2.
        server->session.FindViewQuietly(ids[0])->SetGroup(2);
        // Must come before the destroy, which looks at the group setting to decide whether player
        // 2 is told.
        server->session.SetSendingEnabled(2, 2, !c.groupOffForPlayer2);
        c.destroy();
        EXPECT_EQ(CountNamed("Ship(Clone)"), 0) << c.what;
        server->session.RemoveRPCs(1, NetworkViewID::Unassigned(), ~0u);
        NetworkTest::DisconnectPlayer(*server, kClientA);
        // The group is on again before the newcomer joins, and still batch 1 is held back. What
        // counts is that player 2 missed the destroy, not the setting at the time of joining.
        server->session.SetSendingEnabled(2, 2, true);
        EXPECT_EQ(NetworkTest::ConnectPlayer(*server, clientC), c.thirdPlayer) << c.what;

        NetworkTest::DisconnectPlayer(*server, kClientB);
        // With the group off the newcomer holds 2 and 5, so player 2's departure frees 1, 3 and 4,
        // and the lowest two are given out. With the group on the newcomer holds 1 and 2, which
        // leaves 3 and 4.
        const std::vector<int> afterPlayer2 = c.groupOffForPlayer2 ? std::vector<int>{1, 3} : std::vector<int>{3, 4};
        EXPECT_EQ(NetworkTest::ConnectPlayer(*server, kClientB), afterPlayer2) << c.what;
        // The instantiator goes before the session it was built on, and the next case starts with
        // a fresh server.
        serverObjects.reset();
        server.reset();
    }
}

TEST_F(InstantiationTest, AHostilePlayerIsRefusedAndEachRefusalCounted)
{
    StartRecordingServer();
    Morvo::GameObject* others = NewGameObject("Others");
    AddView(server->session, *others, NetworkViewID::Allocated(150));
    Morvo::GameObject* used = NewGameObject("Used");
    // 55 belongs to the calling player's own batch, so the case with this ID can only fail because
    // the ID is taken. 151 is the reverse: it is free but belongs to player 2.
    AddView(server->session, *used, NetworkViewID::Allocated(55));

    const Quaternionf identity(0, 0, 0, 1);
    const NetworkViewID a50 = NetworkViewID::Allocated(50), a51 = NetworkViewID::Allocated(51);
    BitStream cut = Payload({0, Guid(1), 255, Vector3f(), identity, 2, {a50, a51}});
    // Takes 20 bits off the end, so the two announced IDs are no longer complete.
    cut.SetWriteOffset(cut.GetNumberOfBitsUsed() - 20);
    struct Case
    {
        const char* name;
        BitStream payload;
        // Names the counter that has to rise in this case, so one loop can check both kinds of
        // failure.
        std::uint64_t NetworkInstantiationStatistics::*counter;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The refused cases are readable calls that name IDs the caller may not use. The malformed
    // ones fail on their own content, whoever sends them. Each case has a single defect, so its
    // counter shows which check caught it.
    const std::vector<Case> cases = {
        {"another player's IDs", Payload({0, Guid(1), 255, Vector3f(), identity, 2, {a50, NetworkViewID::Allocated(151)}}),
         &NetworkInstantiationStatistics::refusedInstantiations},
        {"an ID in use", Payload({0, Guid(1), 255, Vector3f(), identity, 2, {a50, NetworkViewID::Allocated(55)}}),
         &NetworkInstantiationStatistics::refusedInstantiations},
        {"one ID twice", Payload({0, Guid(1), 255, Vector3f(), identity, 2, {a50, a50}}),
         &NetworkInstantiationStatistics::refusedInstantiations},
        {"a scene ID", Payload({0, Guid(1), 255, Vector3f(), identity, 1, {NetworkViewID::Scene(1, 0)}}),
         &NetworkInstantiationStatistics::refusedInstantiations},
        {"more IDs than views", Payload({0, Guid(1), 255, Vector3f(), identity, 3, {a50, a51, NetworkViewID::Allocated(52)}}),
         &NetworkInstantiationStatistics::malformedInstantiations},
        {"a lying count", Payload({0, Guid(1), 255, Vector3f(), identity, 0x7FFFFFFF, {}}),
         &NetworkInstantiationStatistics::malformedInstantiations},
        {"cut short", cut, &NetworkInstantiationStatistics::malformedInstantiations},
        {"an unknown prefab", Payload({0, Guid(9), 255, Vector3f(), identity, 0, {}}),
         &NetworkInstantiationStatistics::malformedInstantiations},
        {"a NaN position", Payload({0, Guid(1), 255, Vector3f(nan, 0, 0), identity, 2, {a50, a51}}),
         &NetworkInstantiationStatistics::malformedInstantiations},
        {"group 40", Payload({40, Guid(1), 255, Vector3f(), identity, 2, {a50, a51}}),
         &NetworkInstantiationStatistics::malformedInstantiations},
    };
    for (const Case& c : cases)
    {
        // The counters add up over the cases on one server, so each case compares with a snapshot.
        // The cases can share the IDs 50 and 51 because none of them builds a copy.
        const NetworkInstantiationStatistics before = serverObjects->GetStatistics();
        LogCapture log;
        Call(kInstantiateRPC, c.payload, kClientA);
        EXPECT_EQ(serverObjects->GetStatistics().*c.counter, before.*c.counter + 1) << c.name;
        EXPECT_TRUE(log.Contains("Network.Instantiate")) << c.name;
        EXPECT_EQ(CountNamed("Ship(Clone)"), 0) << c.name;
        EXPECT_TRUE(server->peer->sent.empty()) << c.name << ": nothing relayed";
        EXPECT_TRUE(server->session.GetRPCBuffer().empty()) << c.name << ": nothing buffered";
    }

    // Destroying another player's view.
    BitStream destroy;
    NetworkViewID::Allocated(150).Write(destroy);
    Call("__RPCNetworkDestroy", destroy, kClientA);
    EXPECT_EQ(serverObjects->GetStatistics().refusedDestructions, 1u);
    EXPECT_NE(server->session.FindViewQuietly(NetworkViewID::Allocated(150)), nullptr);
    Call("__RPCNetworkDestroy", destroy, kClientB);
    EXPECT_EQ(server->session.FindViewQuietly(NetworkViewID::Allocated(150)), nullptr) << "its owner may";
    // The recorder was empty after each case above and the refused destroy sent nothing, so this
    // one message is the destroy passed on to player 1.
    EXPECT_EQ(server->peer->sent.size(), 1u) << "passed on to the other player";

    // A flood of batch requests: a second's budget is answered, as many again wait for the next
    // second (the client counts them as coming), and the rest is refused.
    const auto now = std::make_shared<double>(100.0);
    server->session.SetClock([now] { return *now; });
    const int budget = NetworkSession::kMaximumBatchRequestsPerSecond;
    const std::uint64_t refused = server->session.GetStatistics().refusedMessages;
    server->peer->sent.clear();
    // One budget is answered, a second one waits, and the 4 beyond both are refused.
    for (int i = 0; i < 2 * budget + 4; ++i)
        server->peer->QueueIncoming(RPCPacket("__RPCRequestViewIDBatch", BitStream()), kClientA);
    server->session.NetworkUpdate();
    EXPECT_EQ(int(server->peer->sent.size()), budget);
    EXPECT_EQ(server->session.GetStatistics().refusedMessages, refused + 4);
    *now += 1.0;
    // No new packet is queued here: the passing of one second is enough for the waiting requests
    // to be answered. The total includes the first budget, as the recorder was not cleared in
    // between.
    server->session.NetworkUpdate();
    EXPECT_EQ(int(server->peer->sent.size()), 2 * budget) << "the waiting requests are answered a second later";
    server->peer->QueueIncoming(RPCPacket("__RPCRequestViewIDBatch", BitStream()), kStranger);
    server->session.NetworkUpdate();
    EXPECT_EQ(server->session.GetStatistics().refusedMessages, refused + 5) << "a stranger gets no batch";
}
} // namespace

namespace
{
using NetworkTest::Bytes;

// A proxied player's batch and its states go back through the proxy, in envelopes naming it.
TEST_F(InstantiationTest, AProxiedPlayerIsAnsweredAndSentStatesThroughTheProxy)
{
    const SystemAddress proxy(0x0D00000Du, 10746);
    RecordingSession fixture;
    fixture.session.SetUseProxy(true);
    fixture.session.SetProxyAddress(proxy);
    ASSERT_EQ(fixture.session.InitializeServer(4, 0, false), kNetworkNoError);
    // The packet comes from the proxy's address, and the client's address inside the envelope says
    // whom it is for. The client's own message follows that address.
    fixture.peer->QueueIncoming(Bytes([&](BitStream& s) {
                                    s.Write(std::uint8_t(kNetworkRelayFromClient));
                                    s.Write(kClientB);
                                    s.Write(std::uint8_t(kNetworkConnectionRequest));
                                    s.Write(std::int32_t(7));
                                    s.Write(std::int32_t(1));
                                }),
                                proxy);
    fixture.session.NetworkUpdate();
    ASSERT_TRUE(fixture.session.FindPlayer(1)->proxied);
    fixture.peer->sent.clear();

    // A complete RPC packet, as a directly connected client would send it. It goes into the
    // envelope unchanged.
    const std::vector<std::uint8_t> request = RPCPacket("__RPCRequestViewIDBatch", BitStream());
    fixture.peer->QueueIncoming(Bytes([&](BitStream& s) {
                                    s.Write(std::uint8_t(kNetworkRelayFromClient));
                                    s.Write(kClientB);
                                    s.WriteBytes(request.data(), request.size());
                                }),
                                proxy);
    fixture.session.NetworkUpdate();
    ASSERT_EQ(fixture.peer->sent.size(), 1u);
    EXPECT_EQ(fixture.peer->sent[0].operation, "RPCWithRelay __RPCReceiveViewIDBatch");
    EXPECT_EQ(fixture.peer->sent[0].target, proxy);
    EXPECT_EQ(fixture.peer->sent[0].bytes[0], kNetworkRelayToClient);

    fixture.peer->sent.clear();
    Morvo::GameObject* source = NewGameObject("Source");
    // ID 3 is below 50, where the players' batches begin, so the view belongs to the server, and
    // the server is the one to send its state.
    NetworkView* view = AddView(fixture.session, *source, NetworkViewID::Allocated(3));
    // Sends the state directly, so the test does not depend on the send rate.
    view->SendStateToOthers(fixture.session);
    ASSERT_EQ(fixture.peer->sent.size(), 1u);
    EXPECT_EQ(fixture.peer->sent[0].target, proxy);
    BitStream envelope(fixture.peer->sent[0].bytes.data(), fixture.peer->sent[0].bytes.size(), false);
    std::uint8_t relay = 0, tag = 0;
    SystemAddress named;
    // The && runs the reads from left to right, which is the order of the envelope: the relay
    // byte, the player's address, then the first byte of the state message. The checks below show
    // that the proxy is told which player to pass it to.
    ASSERT_TRUE(envelope.Read(relay) && envelope.Read(named) && envelope.Read(tag));
    EXPECT_EQ(relay, kNetworkRelayToClient);
    EXPECT_EQ(named, kClientB);
    EXPECT_EQ(tag, ID_TIMESTAMP);
}
} // namespace
