/*
 * Exercises the network view, the network manager and the master server manager as engine objects:
 * how they are saved and restored, how views enter the session's lists, and how the per-frame and
 * quit cells drive them. The fixture starts the object runtime for each test, produces a network
 * manager whose session talks to a recording peer, and puts that manager in its context slot.
 * Tests queue messages on the peer, run an update, and then look at the session. Objects left over
 * at the end are deleted before the runtime stops, so a test that deletes the manager itself
 * clears the slot first.
 */
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Network/MasterServerInterface.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkView.h"
#include "Runtime/Network/Tests/NetworkTestSupport.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/ObjectRuntimeStart.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Runs once for the whole test program, before the first test, because the runtime and the type
// conversions are set up per process and not per fixture. GoogleTest takes ownership of the
// registered environment.
class NetworkClassesEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        InitializeRuntime();
        RegisterDefaultTypeConversions();
    }
};
::testing::Environment* const gNetworkClassesEnvironment =
    ::testing::AddGlobalTestEnvironment(new NetworkClassesEnvironment);

class NetworkClassesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SceneObjects::SupplyClassImplementations();
        NetworkClasses::SupplyClassImplementations();
        StartObjectRuntime();
        // The maker must exist while the manager is produced, since the manager's session gets its
        // peer during production and the pointer is read from the maker straight afterwards. The
        // factory is then reset so that it no longer refers to this local maker.
        NetworkTest::RecordingPeerMaker maker;
        manager = static_cast<NetworkManager*>(
            ProduceObject(ClassID::NetworkManager, 0, kMemBaseObject, kCreateObjectDefault));
        NetworkKitFactory::SetPeerMakerForTesting({});
        peer = maker.peer;
        // RunManagerFrame and RunManagerQuit are given a slot and not a pointer, so tests of those
        // cells depend on this registration.
        SetManagerInContext(kNetworkManagerSlot, manager);
    }

    void TearDown() override
    {
        // The pointers are gathered first and deleted afterwards, so the search is finished before
        // objects start to disappear. This also removes the detached copies and game objects that
        // tests never delete themselves.
        dynamic_array<Object*> objects(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, true);
        for (Object* object : objects)
            DeleteObject(object);
        StopObjectRuntime();
    }

    // Makes a fresh game object for each view, so two calls give views on different objects. The
    // error text is dropped; a caller that wants to notice a failed AddComponent has to check the
    // result for null.
    static NetworkView* NewView(Morvo::GameObject** owner = nullptr)
    {
        Morvo::GameObject* gameObject = Morvo::CreateGameObject("Networked");
        if (owner != nullptr)
            *owner = gameObject;
        EngineString error;
        return static_cast<NetworkView*>(AddComponent(*gameObject, ClassID::NetworkView, nullptr, &error));
    }

    // Produces an object that belongs to no game object, which is enough for reading data into it.
    // The caller need not delete it, because TearDown finds it.
    template <typename T>
    static T* NewDetached()
    {
        return static_cast<T*>(ProduceObject(T::kClassID, 0, kMemBaseObject, kCreateObjectDefault));
    }

    // Reads the bytes into a fresh object natively, byte-swapped and through the safe reader in
    // both orders; each copy is checked by `expect`.
    template <typename T>
    static void ExpectEveryReaderRestores(T& source, const std::function<void(T&)>& expect)
    {
        // The tree made from the source serves twice: it tells the swapper where each value starts
        // and how wide it is, and it tells the safe reader which fields the bytes hold.
        TypeTree tree;
        GenerateTypeTree(source, tree, 0);
        ByteArray bytes;
        WriteObjectToMemory(bytes, source, 0);
        ByteArray swapped = bytes;
        ASSERT_TRUE(SwapByteOrderByTypeTree(swapped, tree));
        // If swapping changed nothing, the byte-swapped reads below would pass without proving
        // anything.
        EXPECT_NE(std::vector<std::uint8_t>(swapped.begin(), swapped.end()),
                  std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        T* native = NewDetached<T>();
        ReadObjectFromMemory(*native, bytes, 0);
        expect(*native);
        T* byteSwapped = NewDetached<T>();
        // Ending exactly at the size shows that the swapped read used the whole buffer, with no
        // field skipped or read too wide.
        EXPECT_EQ(ReadObjectByteSwapped(*byteSwapped, swapped).position, swapped.size());
        expect(*byteSwapped);
        // Buffer and flag must change together: plain bytes go with 0, swapped bytes with
        // ByteSwapped. With these two passes, expect runs four times in all.
        for (const bool swap : {false, true})
        {
            T* safe = NewDetached<T>();
            EXPECT_FALSE(SafeReadObject(*safe, swap ? swapped : bytes, tree, swap ? static_cast<int>(TransferOptions::ByteSwapped) : 0)
                             .failed);
            expect(*safe);
        }
    }

    // Gives the direct children as "name:type", such as "m_Enabled:UInt8", in saved order. Nested
    // fields are not included, so a deeper node needs its own call.
    static std::vector<std::string> FieldsOf(const TypeTree& tree)
    {
        std::vector<std::string> fields;
        for (const TypeTree& child : tree.m_Children)
            fields.push_back(std::string(child.m_Name.c_str()) + ":" + child.m_Type.c_str());
        return fields;
    }

    NetworkManager* manager = nullptr;
    RecordingKitPeer* peer = nullptr;
};

TEST_F(NetworkClassesTest, AViewKeepsItsSavedFieldsInEveryReaderAndStartsInGroupZero)
{
    Morvo::GameObject* gameObject = nullptr;
    NetworkView* view = NewView(&gameObject);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetObserved(), gameObject->GetTransformComponent()) << "a new view observes the Transform";
    // The ID, the synchronisation and the group are set to values that a copy must either bring
    // back or, for the group, lose.
    view->SetViewIDQuietly(NetworkViewID::Scene(12, 3));
    view->SetStateSynchronization(NetworkViewState::kSyncUnreliable);
    ASSERT_TRUE(view->SetGroup(5));

    TypeTree tree;
    GenerateTypeTree(*view, tree, 0);
    EXPECT_STREQ(tree.m_Type.c_str(), "NetworkView");
    // The group is absent from the saved fields, which is why the copies below report group 0
    // although the source is in group 5.
    EXPECT_EQ(FieldsOf(tree), (std::vector<std::string>{"m_GameObject:PPtr<GameObject>", "m_Enabled:UInt8",
                                                         "m_StateSynchronization:int", "m_Observed:PPtr<Component>",
                                                         "m_ViewID:NetworkViewID"}));
    EXPECT_EQ(std::prev(tree.m_Children.end())->m_MetaFlag & 16u, 16u);

    const Component* transform = gameObject->GetTransformComponent();
    ExpectEveryReaderRestores<NetworkView>(*view, [&](NetworkView& copy) {
        EXPECT_EQ(copy.GetViewID().m_ID, 12u);
        EXPECT_EQ(copy.GetViewID().m_Type, std::uint32_t(NetworkViewID::kScene));
        EXPECT_EQ(copy.GetStateSynchronization(), NetworkViewState::kSyncUnreliable);
        EXPECT_EQ(copy.GetObserved(), transform);
        EXPECT_EQ(copy.GetGroup(), 0);
    });
}

TEST_F(NetworkClassesTest, GroupsOutsideZeroToThirtyOneAreRefused)
{
    NetworkView* view = NewView();
    LogCapture log;
    // Both ends of the limit are tried: 31 is accepted, 32 and -1 are refused. Each refusal logs
    // once and leaves the earlier group 31 in place.
    EXPECT_TRUE(view->SetGroup(31));
    EXPECT_FALSE(view->SetGroup(32));
    EXPECT_FALSE(view->SetGroup(-1));
    EXPECT_EQ(view->GetGroup(), 31);
    EXPECT_EQ(log.CountContaining("Groups must be between 0 and 31."), 2);
}

TEST_F(NetworkClassesTest, ResetObservesTheTransformUnlessALiveComponentIsObserved)
{
    Morvo::GameObject* gameObject = nullptr;
    NetworkView* view = NewView(&gameObject);
    NetworkView* other = NewView();
    view->SetObserved(other);
    view->Reset();
    EXPECT_EQ(view->GetObserved(), other) << "a live observed component stays";
    // Destroying the other object leaves the view with a reference to a component that no longer
    // exists. Reset must treat that like no reference and fall back to the view's own Transform.
    DestroyGameObjectHierarchy(*other->GetGameObject());
    view->Reset();
    EXPECT_EQ(view->GetObserved(), gameObject->GetTransformComponent());
    view->SetObserved(nullptr);
    view->Reset();
    EXPECT_EQ(view->GetObserved(), gameObject->GetTransformComponent());
}

TEST_F(NetworkClassesTest, ActiveViewsAreListedByTheirSynchronisationWhenTheyBecomeActive)
{
    NetworkSession& session = manager->GetSession();
    NetworkView* view = NewView();
    EXPECT_TRUE(session.IsViewListed(*view));
    EXPECT_TRUE(session.IsViewSynchronized(*view));
    // Changing the synchronisation doesn't move the view between lists; the session sorts it when
    // it is enabled. Hence the disable and enable pair after each change.
    view->SetStateSynchronization(NetworkViewState::kSyncOff);
    view->SetEnabled(false);
    EXPECT_FALSE(session.IsViewSynchronized(*view));
    view->SetEnabled(true);
    EXPECT_FALSE(session.IsViewSynchronized(*view)) << "idle";
    EXPECT_EQ(session.FindView(view->GetViewID()), view) << "idle views are found too";

    view->SetStateSynchronization(NetworkViewState::kSyncReliableDeltaCompressed);
    EXPECT_FALSE(session.IsViewSynchronized(*view)) << "the change waits for the next activation";
    view->SetEnabled(false);
    view->SetEnabled(true);
    EXPECT_TRUE(session.IsViewSynchronized(*view));
    EXPECT_TRUE(session.IsViewListed(*view)) << "disabling leaves the list of all views alone";

    DestroyGameObjectHierarchy(*view->GetGameObject());
    LogCapture log;
    EXPECT_EQ(session.FindView(NetworkViewID::Unassigned()), nullptr);
    EXPECT_TRUE(log.Contains("not found during lookup"));
}

TEST_F(NetworkClassesTest, ScopeBitsGrowWithTheirIndexAndFollowThePlayers)
{
    NetworkView* view = NewView();
    // A new view has no bit for index 5 yet, so setting it has to extend the storage, and the
    // indexes 0 to 4 passed over must read as out of scope.
    view->SetScopeBit(manager->GetSession(), 5, true);
    for (int index = 0; index < 5; ++index)
        EXPECT_FALSE(view->IsInScope(index)) << index;
    EXPECT_TRUE(view->IsInScope(5));

    // Registered players bring every view into their scope; SetScope finds them by player ID.
    NetworkSession& session = manager->GetSession();
    ASSERT_EQ(session.InitializeServer(4, 0, false), kNetworkNoError);
    peer->QueueIncoming({kNetworkConnectionRequest, 0, 0, 0, 1}, SystemAddress(0x0B00000Bu, 7001));
    session.NetworkUpdate();
    // SetScope takes a player ID but IsInScope takes a scope index, so the index has to be fetched
    // from the player's record.
    const int scopeIndex = session.FindPlayer(1)->scopeIndex;
    EXPECT_TRUE(view->IsInScope(scopeIndex));
    EXPECT_TRUE(view->SetScope(session, 1, false));
    EXPECT_FALSE(view->IsInScope(scopeIndex));
    LogCapture log;
    EXPECT_FALSE(view->SetScope(session, 9, true));
    EXPECT_TRUE(log.Contains("Player index 9 not found when setting scope in network view"));

    // The owner of an ID the player holds is that player's address.
    view->SetViewID(session, NetworkViewID::Allocated(60));
    EXPECT_EQ(view->GetOwnerAddress(), SystemAddress(0x0B00000Bu, 7001));
    view->SetViewID(session, NetworkViewID::Allocated(3));
    EXPECT_EQ(view->GetOwnerAddress(), session.GetLocalAddress());
    // The view still holds ID 3, yet after the disconnect its owner is the empty address and no
    // longer the local one.
    session.Disconnect(0, true);
    EXPECT_EQ(view->GetOwnerAddress(), SystemAddress(0, 0));
}

TEST_F(NetworkClassesTest, TheManagerKeepsItsThreeFieldsInBothByteOrders)
{
    Morvo::GameObject* prefab = Morvo::CreateGameObject("Prefab");
    NetworkAssetGUID asset;
    // Unequal words expose mistakes in order: 0x01020304 read in the wrong byte order would be
    // 0x04030201, and words in the wrong place would not match either.
    asset.data[0] = 0x01020304u;
    asset.data[1] = 0xA0B0C0D0u;
    asset.data[2] = 7u;
    asset.data[3] = 0xFFFFFFFFu;
    manager->GetSession().SetDebugLevel(2);
    manager->GetSession().SetSendRate(30.0f);
    manager->SetAssetToPrefab({{asset, PPtr<Morvo::GameObject>(prefab)}});

    TypeTree tree;
    GenerateTypeTree(*manager, tree, 0);
    EXPECT_EQ(FieldsOf(tree), (std::vector<std::string>{"m_DebugLevel:int", "m_Sendrate:float",
                                                         "m_AssetToPrefab:map"}));
    // Walks from the last field, the map, to its first child, the array, and then to that node's
    // last child, which describes one pair of asset GUID and prefab.
    const TypeTree& pair = std::prev(tree.m_Children.end())->m_Children.front().m_Children.back();
    ASSERT_EQ(pair.m_Children.size(), 2u);
    const TypeTree& guid = pair.m_Children.front();
    EXPECT_STREQ(guid.m_Type.c_str(), "GUID");
    EXPECT_EQ(FieldsOf(guid), (std::vector<std::string>{"data[0]:unsigned int", "data[1]:unsigned int",
                                                        "data[2]:unsigned int", "data[3]:unsigned int"}));
    EXPECT_STREQ(pair.m_Children.back().m_Type.c_str(), "PPtr<GameObject>");

    ExpectEveryReaderRestores<NetworkManager>(*manager, [&](NetworkManager& copy) {
        EXPECT_EQ(copy.GetSession().GetDebugLevel(), 2);
        EXPECT_EQ(copy.GetSession().GetSendRate(), 30.0f);
        ASSERT_EQ(copy.GetAssetToPrefab().size(), 1u);
        EXPECT_TRUE(copy.GetAssetToPrefab().begin()->first == asset);
        EXPECT_EQ(copy.GetAssetToPrefab().begin()->second.GetInstanceID(), prefab->GetInstanceID());
    });
    NetworkAssetGUID found;
    // The lookup runs the other way round here, from the prefab's instance ID back to the asset it
    // was stored under.
    ASSERT_TRUE(manager->FindPrefabAsset(prefab->GetInstanceID(), found));
    EXPECT_TRUE(found == asset);
}

TEST_F(NetworkClassesTest, ThePlayerLoopCellsRunTheManagersFrameAndQuit)
{
    NetworkSession& session = manager->GetSession();
    ASSERT_EQ(session.InitializeServer(4, 0, false), kNetworkNoError);
    peer->QueueIncoming({kNetworkConnectionRequest, 0, 0, 0, 1}, SystemAddress(0x0B00000Bu, 7001));
    // The first call must process the queued request, which the connection count of 1 confirms.
    // This test puts no master server manager in the second slot, so that call must not disturb
    // the session.
    NetworkClasses::RunManagerFrame(kNetworkManagerSlot);
    NetworkClasses::RunManagerFrame(kMasterServerInterfaceSlot);
    EXPECT_EQ(session.GetConnectionCount(), 1);
    NetworkClasses::RunManagerQuit(kNetworkManagerSlot);
    EXPECT_EQ(session.GetPeerType(), kNetworkDisconnected);
    EXPECT_FALSE(peer->IsActive());
}

// An echo layer whose replies never come: each ping takes its full wait.
class SilentEchoLayer : public EchoLayer
{
public:
    bool Open(std::string&) override { return true; }
    bool Send(std::uint32_t, const std::uint8_t*, std::size_t) override { return true; }
    // Sleeping for the whole wait and returning 0 acts as a timeout. It keeps the ping thread busy
    // with the first ping while the second is still queued.
    int Receive(std::uint8_t*, std::size_t, int waitMilliseconds) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMilliseconds));
        return 0;
    }
    bool RewritesIdentifier() const override { return false; }
};

TEST_F(NetworkClassesTest, QuittingJoinsThePingThreadAndTheManagerReleasesWaitingPings)
{
    SetEchoLayerMakerForTesting([] { return std::make_unique<SilentEchoLayer>(); });
    PingService& pings = manager->GetPingService();
    for (const char* address : {"127.0.0.2", "127.0.0.3"})
    {
        Ping* ping = new Ping(address);
        pings.StartPing(*ping);
        // The test gives up its own reference at once, so from here the pings live only as long as
        // the service holds them, and LiveCount shows when it lets go.
        ping->Release();
    }
    EXPECT_TRUE(pings.IsRunning());
    NetworkClasses::RunManagerQuit(kNetworkManagerSlot);
    EXPECT_FALSE(pings.IsRunning());
    // Two pings were started. Joining the thread finishes with the one in progress, so one
    // remains, and deleting the manager brings the count to 0.
    EXPECT_EQ(Ping::LiveCount(), 1) << "the waiting ping stays until the manager goes";
    SetManagerInContext(kNetworkManagerSlot, nullptr);
    DeleteObject(manager);
    manager = nullptr;
    EXPECT_EQ(Ping::LiveCount(), 0);
    // The maker is global and would otherwise give silent layers to later tests.
    SetEchoLayerMakerForTesting({});
}

TEST_F(NetworkClassesTest, TheMasterServerManagerFollowsTheNetworkManagersSession)
{
    auto* master = static_cast<MasterServerInterface*>(
        ProduceObject(ClassID::MasterServerInterface, 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerInContext(kMasterServerInterfaceSlot, master);
    // The link runs both ways: the client knows the session and the session knows the client,
    // without the test connecting them.
    EXPECT_EQ(master->GetClient().GetSession(), &manager->GetSession());
    EXPECT_EQ(manager->GetSession().GetMasterServerLink(), &master->GetClient());
    EXPECT_EQ(master->GetClient().GetPort(), 23466);
    // The port is already set while the address is still zero, so no host has been resolved at
    // this point.
    EXPECT_EQ(master->GetClient().GetIPAddress(), "0.0.0.0");
    NetworkClasses::RunManagerFrame(kMasterServerInterfaceSlot);

    // The network manager may go first; the master server's client lets go of its session.
    SetManagerInContext(kNetworkManagerSlot, nullptr);
    DeleteObject(manager);
    manager = nullptr;
    // The client's session pointer must be cleared when the manager is deleted, because the frame
    // run next would otherwise use a destroyed session.
    EXPECT_EQ(master->GetClient().GetSession(), nullptr);
    NetworkClasses::RunManagerFrame(kMasterServerInterfaceSlot);
    // The slot is emptied here, but the object itself is left for TearDown to delete.
    SetManagerInContext(kMasterServerInterfaceSlot, nullptr);
}
} // namespace
