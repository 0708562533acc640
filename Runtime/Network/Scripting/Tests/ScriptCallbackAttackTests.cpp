// Scripts that misbehave inside the network callbacks of a connected server and client: from an
// RPC called with RPCMode.All (run on the sender first), from an arriving RPC, and from
// OnSerializeNetworkView while the state is packed or read, they destroy their game object, its
// network view, the other script that declares the RPC or themselves (and throw), throw, disable
// the view, make the collector run or destroy another view of the session. The calls and network
// passes finish, what the script destroyed is gone and the rest stays, and a calm view of each
// session still carries an RPC.
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/Tests/Support/GameScriptRuntime.h"
#include "Runtime/Network/NetworkView.h"
#include "Runtime/Network/Scripting/ScriptRPC.h"
#include "Runtime/Network/Scripting/Tests/ScriptRPCTestSupport.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <gtest/gtest.h>

#include <string>

using namespace RPCTest;

namespace
{
class ScriptCallbackAttack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(StartRuntime(), nullptr);
        TakeCalls();
    }
};

// Another view of the peer's session with a receiving script; one is the calm view the attack
// leaves alone, one the victim it may destroy.
struct OtherView
{
    Morvo::GameObject* gameObject;
    std::int32_t gameObjectID;
    NetworkView* view;

    OtherView(ScriptPeer& peer, const NetworkViewID& viewID)
    {
        gameObject = Morvo::CreateGameObject("Other Peer");
        gameObjectID = gameObject->GetInstanceID();
        view = static_cast<NetworkView*>(Morvo::AddComponent(*gameObject, ClassID::NetworkView, nullptr, nullptr));
        view->SetViewIDQuietly(viewID);
        peer.session.LinkView(*view);
        view->AddToManager(peer.session);
        AddGameScript(*gameObject, "Receiver");
    }
    ~OtherView()
    {
        if (Object* object = FindObjectByInstanceID(gameObjectID))
            DestroyGameObjectHierarchy(*static_cast<Morvo::GameObject*>(object));
    }
};

// Whether the game object, its network view, its attacking script and its second script are there.
std::string StateOf(std::int32_t gameObjectID)
{
    auto* gameObject = dynamic_cast<Morvo::GameObject*>(FindObjectByInstanceID(gameObjectID));
    if (gameObject == nullptr)
        return "gone";
    std::string answer = "object";
    answer += gameObject->FindComponentByClassID(ClassID::NetworkView) != nullptr ? ",view" : "";
    int scripts = 0;
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
        scripts += gameObject->GetComponentClassIDAtIndex(i) == ClassID::MonoBehaviour ? 1 : 0;
    return answer + "," + std::to_string(scripts) + " scripts";
}
} // namespace

TEST_F(ScriptCallbackAttack, ScriptsMisbehavingInRPCsAndStateSyncLeaveTheSessionsWhole)
{
    const NetworkViewID viewID = NetworkViewID::Scene(8, 0);
    const NetworkViewID calmID = NetworkViewID::Scene(9, 0);
    const NetworkViewID victimID = NetworkViewID::Scene(10, 0);
    struct Where
    {
        const char* name;
        int where;
        bool onClient;
    } wheres[] = {
        {"an RPC run on its sender", 1, false},
        {"an arriving RPC", 2, true},
        {"OnSerializeNetworkView packing", 3, false},
        {"OnSerializeNetworkView reading", 3, true},
    };
    struct Case
    {
        int mode;
        // The attacked peer's game object afterwards (StateOf), and whether its victim is there.
        const char* after;
    } cases[] = {
        {1, "gone"},
        {2, "object,2 scripts"},
        {3, "object,view,1 scripts"},
        {4, "object,view,1 scripts"},
        {5, "object,view,2 scripts"},
        {6, "object,view,2 scripts"},
        {7, "object,view,2 scripts"},
        {8, "object,view,2 scripts|victim gone"},
    };
    for (const Where& w : wheres)
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::to_string(c.mode) + " from " + w.name);
            LogCapture log;
            ScriptPeer server(viewID, {"Attacker", "SecondReceiver"}), client(viewID, {"Attacker", "SecondReceiver"});
            for (ScriptPeer* peer : {&server, &client})
                peer->view->SetObserved(peer->gameObject->GetComponentAtIndex(2));
            // The victim right after the attacker in its session's lists.
            OtherView serverVictim(server, victimID), clientVictim(client, victimID);
            OtherView serverCalm(server, calmID), clientCalm(client, calmID);
            ASSERT_TRUE(Connect(server, {&client}, {&server, &client}));

            ScriptPeer& attacked = w.onClient ? client : server;
            const std::int32_t attackedID = attacked.gameObjectID;
            int where = w.where;
            int mode = c.mode;
            OtherView& victim = w.onClient ? clientVictim : serverVictim;
            void* arguments[] = {WrapperForObject(attacked.gameObject), WrapperForObject(victim.gameObject), &where,
                                 &mode};
            CallScript("Arm", arguments, 4);
            if (w.where != 3)
                EXPECT_TRUE(::ScriptRPC::SendRPC(server.session, *server.view, "Shared", kRPCAll, Arguments({Int(3)})));
            ASSERT_TRUE(RunUntil({&server, &client}, [] { return CallScript("Armed", nullptr, 0) == "False"; }))
                << "the attack ran";
            const bool victimGone = FindObjectByInstanceID(victim.gameObjectID) == nullptr;
            EXPECT_EQ(StateOf(attackedID) + (victimGone ? "|victim gone" : ""), c.after);

            // Both sessions go on: a calm view's call reaches the other side.
            TakeCalls();
            ASSERT_TRUE(::ScriptRPC::SendRPC(server.session, *serverCalm.view, "TakeInt", kRPCOthers, Arguments({Int(9)})));
            std::string arrived;
            EXPECT_TRUE(RunUntil({&server, &client}, [&] {
                arrived += TakeCalls();
                return arrived.find("TakeInt 9") != std::string::npos;
            })) << arrived;
        }
    }
}

TEST_F(ScriptCallbackAttack, AStatePassGoesOnWhenItsScriptDestroysTheViewBeforeSerializing)
{
    const NetworkViewID viewID = NetworkViewID::Scene(8, 0);
    struct Case
    {
        const char* name;
        bool onClient;
        int mode;
        const char* call;
        const char* after;
    } cases[] = {
        {"packing, game object destroyed", false, 1, "wrote 7 after the destruction", "gone"},
        {"packing, view destroyed", false, 2, "wrote 7 after the destruction", "object,1 scripts"},
        {"reading, game object destroyed", true, 1, "read 7 after the destruction", "gone"},
        {"reading, view destroyed", true, 2, "read 7 after the destruction", "object,1 scripts"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        ScriptPeer server(viewID, {"LateSerializer"}), client(viewID, {"LateSerializer"});
        for (ScriptPeer* peer : {&server, &client})
            peer->view->SetObserved(peer->gameObject->GetComponentAtIndex(2));
        ASSERT_TRUE(Connect(server, {&client}, {&server, &client}));
        ScriptPeer& attacked = c.onClient ? client : server;
        int mode = c.mode;
        void* arguments[] = {WrapperForObject(attacked.gameObject), &mode};
        CallScript("ArmLate", arguments, 2);
        TakeCalls();
        ASSERT_TRUE(RunUntil({&server, &client}, [] { return CallScript("LateArmed", nullptr, 0) == "False"; }));
        // The steady value is read against the previous state, which the destruction must not take.
        EXPECT_EQ(TakeCalls(), c.call);
        EXPECT_EQ(StateOf(attacked.gameObjectID), c.after);
    }
}
