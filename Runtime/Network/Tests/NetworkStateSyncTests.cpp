/*
 * Checks what a NetworkView writes when it sends its state and what a second view makes of those
 * bytes. The fixture starts a server session with two players over a recording peer, so nothing
 * crosses a network. A test changes an object, calls a send method, collects the messages with
 * TakeSent and passes the bytes from LastTo through Deliver to a mirror view in the receiver
 * session. TakeSent has to come before LastTo, since it fills the list that LastTo searches.
 */
#include "Runtime/Network/Tests/NetworkObjectTestSupport.h"

#include "Runtime/Foundation/Log/LogCapture.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
using namespace NetworkObjectTest;
using NetworkTest::ConnectionRequest;
using NetworkTest::RecordingSession;

const SystemAddress kClientA(0x0B00000Bu, 7001);
const SystemAddress kClientB(0x0C00000Cu, 7002);
const SystemAddress kServerAddress(0x0A00000Au, 7000);
// Never connects, so it matches no player: a server sends nothing to it, while a client sends to
// its server whatever the address.
const SystemAddress kNobody(0x0E00000Eu, 6666);
// Batch 0 belongs to the server.
const NetworkViewID kServerView = NetworkViewID::Allocated(7);

// Header bytes of a state message: tag, 64-bit time, id, then a 16-bit view ID.
constexpr std::size_t kIDByte = 9;
// 1 + 8 + 1 + 2 = 12 bytes, so the state itself starts at byte 12, or bit 96 for SetReadOffset.
constexpr std::size_t kHeaderBytes = 12;

struct Sent
{
    std::uint8_t id;
    SystemAddress target;
    PacketReliability reliability;
    std::size_t size;
    // The size takes no part in the comparison, which is why the expected lists write 0 there; a
    // test that cares about it checks the field itself.
    bool operator==(const Sent& other) const
    {
        return id == other.id && target == other.target && reliability == other.reliability;
    }
};

class StateSyncTest : public ObjectWorldTest
{
protected:
    void SetUp() override
    {
        ObjectWorldTest::SetUp();
        ASSERT_EQ(server.session.InitializeServer(4, 0, false), kNetworkNoError);
        server.peer->QueueIncoming(ConnectionRequest(), kClientA);
        server.peer->QueueIncoming(ConnectionRequest(), kClientB);
        // One frame takes both queued requests in order, making kClientA player 1 and kClientB
        // player 2. The SetScope calls rely on these numbers.
        server.session.NetworkUpdate();
        ASSERT_EQ(server.session.GetConnectionCount(), 2);
        // Without this the handshake replies would stay in the record, and LastTo, which does not
        // filter, would return one of them as the first message to a client.
        server.peer->sent.clear();
    }

    // The state messages sent since the last call.
    std::vector<Sent> TakeSent()
    {
        std::vector<Sent> result;
        // The size is checked before bytes[kIDByte] is read, so a message of 9 bytes or fewer is
        // skipped rather than read past its end.
        for (const RecordingKitPeer::SentMessage& message : server.peer->sent)
            if (message.operation == "Send" && message.bytes.size() > kIDByte && message.bytes[0] == ID_TIMESTAMP)
                result.push_back({message.bytes[kIDByte], message.target, message.reliability, message.bytes.size()});
        // Keeps the unfiltered round for LastTo before the record is cleared. A round without
        // messages empties it too, so LastTo cannot return bytes from an older round.
        last = server.peer->sent;
        server.peer->sent.clear();
        return result;
    }

    // Hands the message to the receiving view as the dispatch would.
    void Deliver(NetworkView& view, const std::vector<std::uint8_t>& bytes)
    {
        BitStream stream(bytes.data(), bytes.size(), false);
        std::uint8_t tag = 0, id = 0;
        std::uint64_t time = 0;
        NetworkMessageInfo info;
        // Reading the header moves the stream to the first payload bit, where Unpack takes over. A
        // header cut short ends the helper here and the view is never called.
        ASSERT_TRUE(stream.Read(tag) && stream.Read(time) && stream.Read(id) && info.viewID.Read(stream));
        info.sender = 0;
        view.Unpack(receiver.session, stream, info, id);
    }
    // The first message of the last round that went to the target.
    const std::vector<std::uint8_t>& LastTo(const SystemAddress& target)
    {
        // The reference points into last and holds only until the next TakeSent; a test that needs
        // the bytes longer copies them.
        for (const RecordingKitPeer::SentMessage& message : last)
            if (message.target == target)
                return message.bytes;
        // The static vector gives the failing path something to refer to after the return.
        // ADD_FAILURE marks the test as failed but lets it run on.
        static const std::vector<std::uint8_t> none;
        ADD_FAILURE() << "nothing went to " << target.ToString();
        return none;
    }

    RecordingSession server;
    // Never started or connected; its views get their messages only through Deliver.
    RecordingSession receiver;
    std::vector<RecordingKitPeer::SentMessage> last;
};

TEST_F(StateSyncTest, AStillTransformSendsOneInitialStatePerPlayerAndNothingAfterwards)
{
    Morvo::GameObject* source = NewGameObject("Source");
    TransformOf(*source)->SetLocalTRS(Vector3f(1, 2, 3), Quaternionf(0, 0, 0.6f, 0.8f), Vector3f(2, 2, 2));
    NetworkView* view = AddView(server.session, *source, kServerView);
    Morvo::GameObject* copy = NewGameObject("Copy");
    NetworkView* mirror = AddView(receiver.session, *copy, kServerView);

    view->SendStateToOthers(server.session);
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kNetworkInitialState, kClientA, RELIABLE_ORDERED, 0},
                                             {kNetworkInitialState, kClientB, RELIABLE_ORDERED, 0}}));
    Deliver(*mirror, LastTo(kClientA));
    EXPECT_TRUE(mirror->HasReceivedInitialState());
    EXPECT_EQ(TransformOf(*copy)->GetLocalPosition(), Vector3f(1, 2, 3));
    EXPECT_EQ(TransformOf(*copy)->GetLocalScale(), Vector3f(2, 2, 2));
    EXPECT_FLOAT_EQ(TransformOf(*copy)->GetLocalRotation().w, 0.8f);

    // Nothing has moved since the initial state, so in the default mode there is no change to
    // write and no message goes out.
    for (int frame = 0; frame < 3; ++frame)
    {
        view->SendStateToOthers(server.session);
        EXPECT_TRUE(TakeSent().empty()) << "frame " << frame;
    }
}

// The comparison has to be with the value last sent, not with the previous frame. Frame 1 is
// 0.000005 away from the sent 0 and stays quiet; frame 2 is 0.00001 away and is sent; frame 3 is
// again one step from the value of frame 2. Compared frame by frame, every step would look too
// small and the receiver would never follow.
TEST_F(StateSyncTest, APositionDriftingBelowTheDeltaIsSentEverySecondFrameAndTheReceiverFollows)
{
    Morvo::GameObject* source = NewGameObject("Source");
    NetworkView* view = AddView(server.session, *source, kServerView);
    Morvo::GameObject* copy = NewGameObject("Copy");
    NetworkView* mirror = AddView(receiver.session, *copy, kServerView);
    view->SendStateToOthers(server.session);
    TakeSent();
    Deliver(*mirror, LastTo(kClientA));

    const float step = 0.000005f;
    std::vector<int> updateFrames;
    for (int frame = 1; frame <= 6; ++frame)
    {
        TransformOf(*source)->SetLocalPosition(Vector3f(float(frame) * step, 0, 0));
        view->SendStateToOthers(server.session);
        const std::vector<Sent> sent = TakeSent();
        if (sent.empty())
            continue;
        EXPECT_EQ(sent, (std::vector<Sent>{{kNetworkStateUpdate, kClientA, RELIABLE_ORDERED, 0},
                                           {kNetworkStateUpdate, kClientB, RELIABLE_ORDERED, 0}}));
        updateFrames.push_back(frame);
        Deliver(*mirror, LastTo(kClientA));
        // Compared exactly: the mirror takes on the sender's value itself, so no error builds up
        // from update to update.
        EXPECT_EQ(TransformOf(*copy)->GetLocalPosition().x, float(frame) * step) << frame;
    }
    EXPECT_EQ(updateFrames, (std::vector<int>{2, 4, 6}));
}

TEST_F(StateSyncTest, UnreliableModeSendsEveryTimeInFullWithoutChangeBits)
{
    Morvo::GameObject* source = NewGameObject("Source");
    TransformOf(*source)->SetLocalPosition(Vector3f(0, 5, 0));
    NetworkView* view = AddView(server.session, *source, kServerView, nullptr, NetworkViewState::kSyncUnreliable);
    Morvo::GameObject* copy = NewGameObject("Copy");
    NetworkView* mirror = AddView(receiver.session, *copy, kServerView, nullptr, NetworkViewState::kSyncUnreliable);

    view->SendStateToOthers(server.session);
    for (const Sent& sent : TakeSent())
        EXPECT_EQ(sent.reliability, RELIABLE_ORDERED) << "initial states always go reliably";
    for (int round = 0; round < 3; ++round)
    {
        view->SendStateToOthers(server.session);
        const std::vector<Sent> sent = TakeSent();
        ASSERT_EQ(sent.size(), 2u);
        for (const Sent& message : sent)
        {
            EXPECT_EQ(message.id, kNetworkStateUpdate);
            EXPECT_EQ(message.reliability, UNRELIABLE_SEQUENCED);
            // Ten floats, no change bit in front of any.
            EXPECT_EQ(message.size, kHeaderBytes + 40);
        }
    }
    // Updates apply without an initial state in this mode.
    Deliver(*mirror, LastTo(kClientB));
    EXPECT_FALSE(mirror->HasReceivedInitialState());
    EXPECT_EQ(TransformOf(*copy)->GetLocalPosition(), Vector3f(0, 5, 0));
}

TEST_F(StateSyncTest, RigidBodiesAndAnimationsTravelThroughTheirModulesInFieldOrder)
{
    Morvo::GameObject* source = NewGameObject("Source");
    Component* body = Add(*source, ClassID::Rigidbody);
    Component* clips = Add(*source, ClassID::Animation);
    // The states are looked up by component pointer, so they have to be filled in under the very
    // pointer the view observes, and before it sends.
    physics.bodies[reinterpret_cast<Rigidbody*>(body)] =
        RigidbodyState{Vector3f(1, 2, 3), Quaternionf(0, 0, 0, 1), Vector3f(4, 5, 6), Vector3f(7, 8, 9)};
    animation.states[reinterpret_cast<Animation*>(clips)] = {State(true, 0.5f, 1.25f), State(false, 0.0f, 3.5f)};
    NetworkView* bodyView =
        AddView(server.session, *source, kServerView, body, NetworkViewState::kSyncUnreliable);
    NetworkView* clipView =
        AddView(server.session, *source, NetworkViewID::Allocated(8), clips, NetworkViewState::kSyncUnreliable);

    // Without delta compression the values lie on the wire in order, each 32 bits.
    bodyView->SendStateToOthers(server.session);
    TakeSent();
    {
        BitStream stream(LastTo(kClientA).data(), LastTo(kClientA).size(), false);
        stream.SetReadOffset(kHeaderBytes * 8);
        std::vector<float> values(13);
        for (float& value : values)
            ASSERT_TRUE(stream.Read(value));
        // Position, rotation, velocity and angular velocity: 3 + 4 + 3 + 3 = 13 floats.
        EXPECT_EQ(values, (std::vector<float>{1, 2, 3, 0, 0, 0, 1, 4, 5, 6, 7, 8, 9}));
    }
    Morvo::GameObject* copy = NewGameObject("Copy");
    Component* copyBody = Add(*copy, ClassID::Rigidbody);
    Component* copyClips = Add(*copy, ClassID::Animation);
    animation.states[reinterpret_cast<Animation*>(copyClips)].resize(2);
    NetworkView* bodyMirror = AddView(receiver.session, *copy, kServerView, copyBody, NetworkViewState::kSyncUnreliable);
    NetworkView* clipMirror =
        AddView(receiver.session, *copy, NetworkViewID::Allocated(8), copyClips, NetworkViewState::kSyncUnreliable);
    Deliver(*bodyMirror, LastTo(kClientA));
    const RigidbodyState& arrived = physics.bodies[reinterpret_cast<Rigidbody*>(copyBody)];
    EXPECT_EQ(arrived.velocity, Vector3f(4, 5, 6));
    EXPECT_EQ(arrived.angularVelocity, Vector3f(7, 8, 9));

    // Per state: the enabled bit, the weight, the time.
    clipView->SendStateToOthers(server.session);
    TakeSent();
    {
        BitStream stream(LastTo(kClientA).data(), LastTo(kClientA).size(), false);
        stream.SetReadOffset(kHeaderBytes * 8);
        bool enabled = false;
        float weight = 0, time = 0;
        // The enabled flag takes one bit, so the floats after it do not start on a byte boundary
        // and have to be read through the stream. One state takes 1 + 32 + 32 = 65 bits.
        ASSERT_TRUE(stream.ReadBit(enabled) && stream.Read(weight) && stream.Read(time));
        EXPECT_TRUE(enabled);
        EXPECT_EQ(weight, 0.5f);
        EXPECT_EQ(time, 1.25f);
    }
    Deliver(*clipMirror, LastTo(kClientA));
    const std::vector<AnimationStateRecord>& states = animation.states[reinterpret_cast<Animation*>(copyClips)];
    ASSERT_EQ(states.size(), 2u);
    EXPECT_TRUE(states[0].enabled);
    // stateValue holds the raw bits of the weight, not a number to convert: 0.5 is stored as
    // 0x3F000000, and bit_cast turns it back.
    EXPECT_EQ(std::bit_cast<float>(states[0].stateValue), 0.5f);
    EXPECT_FALSE(states[1].enabled);
    EXPECT_EQ(states[1].time, 3.5f);
}

TEST_F(StateSyncTest, AnObservedLightCannotBePackedAndItsReceiverReportsTheSynchronisationError)
{
    Morvo::GameObject* source = NewGameObject("Source");
    NetworkView* view = AddView(server.session, *source, kServerView, Add(*source, ClassID::Light));
    Morvo::GameObject* copy = NewGameObject("Copy");
    NetworkView* mirror = AddView(receiver.session, *copy, kServerView, Add(*copy, ClassID::Light));
    {
        LogCapture log;
        view->SendStateToOthers(server.session);
        EXPECT_TRUE(log.Contains(
            "Network View synchronization of  Light is not supported. Pack the state manually from a script."));
    }
    ASSERT_EQ(TakeSent().size(), 2u) << "the initial state goes all the same";
    LogCapture log;
    // The message has a complete header, so it gets as far as Unpack; the complaint comes from the
    // mirror, which observes a light too.
    Deliver(*mirror, LastTo(kClientA));
    EXPECT_TRUE(log.Contains("Network View synchronization error. Received packet but the observed class is not "
                             "supported as a synchronization type"));
    view->SendStateToOthers(server.session);
    EXPECT_TRUE(TakeSent().empty()) << "updates of what cannot be packed are never sent";
}

TEST_F(StateSyncTest, AnUpdateBeforeAnyInitialStateIsDroppedAndTheViewWaits)
{
    Morvo::GameObject* source = NewGameObject("Source");
    NetworkView* view = AddView(server.session, *source, kServerView);
    view->SendStateToOthers(server.session);
    TakeSent();
    // Copied, because the next TakeSent replaces the bytes LastTo refers to.
    const std::vector<std::uint8_t> initial = LastTo(kClientA);
    TransformOf(*source)->SetLocalPosition(Vector3f(9, 0, 0));
    view->SendStateToOthers(server.session);
    ASSERT_EQ(TakeSent().size(), 2u);
    const std::vector<std::uint8_t> update = LastTo(kClientA);

    Morvo::GameObject* copy = NewGameObject("Copy");
    NetworkView* mirror = AddView(receiver.session, *copy, kServerView);
    {
        LogCapture log;
        Deliver(*mirror, update);
        EXPECT_TRUE(log.Contains("Received state update for view ID AllocatedID: 7 but no initial state has ever been "
                                 "sent. Ignoring message."));
    }
    EXPECT_EQ(TransformOf(*copy)->GetLocalPosition(), Vector3f(0, 0, 0));
    // The same update that was dropped above now applies: the position goes from 0 to 9 once an
    // initial state is in.
    Deliver(*mirror, initial);
    Deliver(*mirror, update);
    EXPECT_EQ(TransformOf(*copy)->GetLocalPosition(), Vector3f(9, 0, 0));
}

TEST_F(StateSyncTest, CutAndNonFiniteStatesAreNeverApplied)
{
    Morvo::GameObject* source = NewGameObject("Source");
    TransformOf(*source)->SetLocalTRS(Vector3f(1, 1, 1), Quaternionf(0, 0, 0, 1), Vector3f(3, 3, 3));
    NetworkView* view = AddView(server.session, *source, kServerView, nullptr, NetworkViewState::kSyncUnreliable);
    view->SendStateToOthers(server.session);
    TakeSent();
    const std::vector<std::uint8_t> whole = LastTo(kClientA);

    std::vector<std::uint8_t> notFinite = whole;
    const std::uint32_t nan = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN());
    // With the usual quiet NaN, 0x7FC00000, the shifts 24, 16, 8 and 0 put 7F C0 00 00 into bytes
    // 12 to 15.
    for (int i = 0; i < 4; ++i)
        notFinite[kHeaderBytes + std::size_t(i)] = std::uint8_t(nan >> (24 - 8 * i)); // big-endian x

    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // The whole message has 52 bytes. Without the last 6, 34 payload bytes remain, which is eight
    // floats and two bytes: position, rotation and scale x are complete and scale y is cut.
    const std::vector<Case> cases = {
        {"cut in the scale", std::vector<std::uint8_t>(whole.begin(), whole.end() - 6)},
        {"cut after the header", std::vector<std::uint8_t>(whole.begin(), whole.begin() + kHeaderBytes)},
        {"NaN position", notFinite},
    };
    std::uint64_t rejected = 0;
    for (const Case& c : cases)
    {
        Morvo::GameObject* copy = NewGameObject("Copy");
        // The copy's scale of 5 and position of 0 both differ from the 3 and 1 that were sent, so
        // a state applied in part would show. The first case does carry a full position, and still
        // nothing may change.
        TransformOf(*copy)->SetLocalScale(Vector3f(5, 5, 5));
        NetworkView* mirror = AddView(receiver.session, *copy, kServerView, nullptr, NetworkViewState::kSyncUnreliable);
        LogCapture log;
        Deliver(*mirror, c.bytes);
        EXPECT_EQ(TransformOf(*copy)->GetLocalScale(), Vector3f(5, 5, 5)) << c.name;
        EXPECT_EQ(TransformOf(*copy)->GetLocalPosition(), Vector3f(0, 0, 0)) << c.name;
        // The cases share one receiver session, so its count runs on: 1, 2, 3.
        EXPECT_EQ(receiver.session.GetStatistics().rejectedStates, ++rejected) << c.name;
        EXPECT_EQ(log.CountContaining("was not applied"), 1) << c.name;
        // The next case adds a view with the same ID to the same session, so this copy goes first.
        DestroyObjectImmediate(copy);
    }
}

TEST_F(StateSyncTest, ReceiversFollowTheAddressTheBroadcastFlagAndTheScope)
{
    Morvo::GameObject* source = NewGameObject("Source");
    NetworkView* view = AddView(server.session, *source, kServerView);

    view->SendState(server.session, kNobody, false);
    EXPECT_TRUE(TakeSent().empty()) << "an address of no player selects nobody on a server";
    view->SendState(server.session, kClientB, false);
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kNetworkInitialState, kClientB, RELIABLE_ORDERED, 0}}));

    // Player 1 out of scope before it had anything: nothing, then an initial state once back.
    ASSERT_TRUE(view->SetScope(server.session, 1, false));
    TransformOf(*source)->SetLocalPosition(Vector3f(1, 0, 0));
    // Player 2 has had its initial state, so the changed position goes to it as an update. Whether
    // an initial state was sent is kept for each player, not once for the view.
    view->SendStateToOthers(server.session);
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kNetworkStateUpdate, kClientB, RELIABLE_ORDERED, 0}}));
    ASSERT_TRUE(view->SetScope(server.session, 1, true));
    // Player 2 out of scope after its initial state: back in scope it gets updates only.
    ASSERT_TRUE(view->SetScope(server.session, 2, false));
    TransformOf(*source)->SetLocalPosition(Vector3f(2, 0, 0));
    view->SendStateToOthers(server.session);
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kNetworkInitialState, kClientA, RELIABLE_ORDERED, 0}}));
    ASSERT_TRUE(view->SetScope(server.session, 2, true));
    TransformOf(*source)->SetLocalPosition(Vector3f(3, 0, 0));
    view->SendStateToOthers(server.session);
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kNetworkStateUpdate, kClientA, RELIABLE_ORDERED, 0},
                                             {kNetworkStateUpdate, kClientB, RELIABLE_ORDERED, 0}}));
}

TEST_F(StateSyncTest, AFailedSendToOnePlayerDoesNotStopTheOthers)
{
    Morvo::GameObject* source = NewGameObject("Source");
    NetworkView* view = AddView(server.session, *source, kServerView);
    // The recording peer notes a failed send like any other, so the 2 messages counted below are
    // attempts; only the log tells that one of them failed.
    server.peer->failingTargets = {kClientA};
    LogCapture log;
    view->SendStateToOthers(server.session);
    EXPECT_EQ(TakeSent().size(), 2u);
    EXPECT_EQ(log.CountContaining("Failed to send initial update"), 1);
    TransformOf(*source)->SetLocalPosition(Vector3f(1, 0, 0));
    view->SendStateToOthers(server.session);
    EXPECT_EQ(TakeSent().size(), 2u);
    EXPECT_EQ(log.CountContaining("Failed to send state update"), 1);
}

TEST_F(StateSyncTest, AClientSendsItsOwnStateToTheServerWhateverAddressItIsGiven)
{
    RecordingSession client;
    // One frame takes both messages in order: first the accepted connection, then the reply with
    // the player ID.
    client.peer->QueueIncoming({ID_CONNECTION_REQUEST_ACCEPTED}, kServerAddress);
    // Player 1 gets two batches of 50 IDs, numbers 1 and 2, and AllocateViewID below draws from
    // them.
    client.peer->QueueIncoming(NetworkTest::PlayerIDReply(1, 50, 2, {1, 2}), kServerAddress);
    client.session.NetworkUpdate();
    ASSERT_EQ(client.session.GetPeerType(), kNetworkClient);
    client.peer->sent.clear();
    Morvo::GameObject* source = NewGameObject("Source");
    NetworkView* view = AddView(client.session, *source, client.session.AllocateViewID());
    view->SendState(client.session, kNobody, false);
    ASSERT_EQ(client.peer->sent.size(), 1u);
    EXPECT_EQ(client.peer->sent[0].target, kServerAddress);
    EXPECT_EQ(client.peer->sent[0].bytes[kIDByte], kNetworkInitialState);
}
} // namespace
