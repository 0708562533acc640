/*
 * Tests how script RPC calls are checked, packed, sent, relayed, buffered and run, with the peers
 * of a test talking over loopback in one process. The fixture brings up the managed runtime and
 * empties the shared call record before each test. A test then sends with SendRPC or
 * SendRPCToTarget, or builds a bit stream with Header and hands it to ReceiveRPC through Deliver,
 * and compares the text that the script methods recorded. The last two tests enter through managed
 * code and through a view's state instead.
 */
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Network/Kit/Tests/KitTestSupport.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Mono/ScriptMethodCache.h"
#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/StringCompressor.h"
#include "Runtime/Network/NetworkView.h"
#include "Runtime/Network/Scripting/ScriptRPC.h"
#include "Runtime/Network/Scripting/ScriptRPCValues.h"
#include "Runtime/Network/Scripting/Tests/ScriptRPCTestSupport.h"
#include "Runtime/Objects/Scene/GameObject.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace RPCTest;

namespace
{
// Peers that give their views the same ID address each other's view with it. The scripts print
// this one as [0 5 1]: prefix 0, number 5, and 1 for a scene ID, where an allocated ID ends in 0.
const NetworkViewID kViewID = NetworkViewID::Scene(5, 0);

// The fixture's name hides the global ScriptRPC inside the tests, which is why they spell the
// tested functions with a leading "::".
class ScriptRPC : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(StartRuntime(), nullptr);
        // Drops entries an earlier test may have left, so the first take in a test holds only that
        // test's calls.
        TakeCalls();
    }
};

// The header of a call to the test view: view ID and mode.
BitStream Header(int mode, const NetworkViewID& viewID = kViewID)
{
    BitStream stream;
    viewID.Write(stream);
    // Mode and buffered flag share these three bits. The arguments follow directly, without
    // padding to a byte; a relay first adds a set bit and the target player.
    const std::uint8_t bits = std::uint8_t(mode);
    stream.WriteBits(&bits, 3);
    return stream;
}

// Skips the network and gives the call straight to the receiving code, so a test can choose any
// content and any sender. The length is passed in bits because a call may end inside a byte. The
// input points into stream, which has to stay alive until the call returns.
void Deliver(NetworkSession& session, const BitStream& stream, const char* name, const SystemAddress& sender)
{
    RPCParameters call;
    call.input = stream.GetData();
    call.numberOfBitsOfData = stream.GetNumberOfBitsUsed();
    call.sender = sender;
    call.functionName = name;
    ::ScriptRPC::ReceiveRPC(session, call);
}

// Appends what the methods recorded since the last take.
const std::string& Gather(std::string& arrived)
{
    // Taking empties the record, so a wait that polls would lose what came in earlier rounds. Here
    // the rounds add up with the same separator: "Later started 4" and then "TakeText 4095" give
    // "Later started 4;TakeText 4095".
    const std::string calls = TakeCalls();
    if (!calls.empty())
        arrived += (arrived.empty() ? "" : ";") + calls;
    return arrived;
}

const ManagedMethod& MethodOf(ScriptPeer& peer, const char* name)
{
    // Component 2 is the first script given to the peer. The lookup result is dereferenced at
    // once, so name must be a method of that script.
    auto* script = static_cast<MonoBehaviour*>(peer.gameObject->GetComponentAtIndex(2));
    return *script->GetMethodCache()->FindMethodByName(name);
}

TEST_F(ScriptRPC, SendingChecksTheArgumentsAgainstEveryDeclaringScript)
{
    // No client is needed: a started server is enough for a call to count as sent.
    ScriptPeer server(kViewID, {"Receiver"});
    ASSERT_EQ(server.session.InitializeServer(4, 0, false), kNetworkNoError);
    struct Case
    {
        const char* name;
        MonoArray* arguments;
        const char* message; // null: sent
    };
    // The texts must match to the letter. With no arguments the two-parameter method is reported
    // with "rpc declaration", the other count errors with "RPC declaration". The first row sends
    // one argument to a method that also receives message info, so that extra parameter is not
    // counted against the sender.
    const Case cases[] = {
        {"TakeIntInfo", Arguments({Int(7)}), nullptr},
        {"TakeIntString", Arguments({Int(7)}),
         "Sending RPC 'TakeIntString' failed because the number of supplied parameters doesn't match the RPC "
         "declaration. Expected 2 but got 1 parameters."},
        {"TakeInt", Arguments({}),
         "Sending RPC 'TakeInt' failed because the number of supplied parameters doesn't match the RPC declaration. "
         "Expected 1 but got 0 parameters."},
        {"TakeIntString", Arguments({}),
         "Sending RPC 'TakeIntString' failed because the number of supplied parameters doesn't match the rpc "
         "declaration. Expected 2 but got 0 parameters."},
        {"TakeInt", Arguments({Float(1.5f)}),
         "Sending RPC failed because 'TakeInt' parameter 0 didn't match the RPC declaration. Expected 'System.Int32' "
         "but got 'System.Single'"},
        {"TakeInt", Arguments({nullptr}), "Sending RPC failed because 'TakeInt' parameter 0 was null"},
        {"TakeDouble", Arguments({Double(2.0)}),
         "Sending RPC failed because 'TakeDouble' parameter 0 (System.Double) is not supported."},
        {"NotMarked", Arguments({Int(1)}),
         "RPC call failed because the function 'NotMarked' in 'Receiver' does not have the RPC attribute."},
        {"Missing", Arguments({Int(1)}),
         "RPC call failed because the function 'Missing' does not exist in the any script attached to'RPC Peer'"},
    };
    for (const Case& c : cases)
    {
        // A fresh capture for each case keeps the message of one case from satisfying the next.
        LogCapture log;
        const bool sent = ::ScriptRPC::SendRPC(server.session, *server.view, c.name, kRPCOthers, c.arguments);
        EXPECT_EQ(sent, c.message == nullptr) << c.name;
        if (c.message != nullptr)
            EXPECT_TRUE(log.Contains(c.message)) << c.name << ": " << (log.Count() ? log.Texts()[0] : "");
        else
            EXPECT_EQ(log.Count(), 0u) << c.name;
    }
    EXPECT_EQ(TakeCalls(), "") << "mode 1 never runs on the sender";

    // Without a connection nothing is packed.
    ScriptPeer idle(kViewID, {"Receiver"});
    LogCapture log;
    EXPECT_FALSE(::ScriptRPC::SendRPC(idle.session, *idle.view, "TakeInt", kRPCAll, Arguments({Int(1)})));
    EXPECT_TRUE(log.Contains("Can't send RPC function since no connection was started."));
    // Mode all would also run the method on the sender, so an empty record shows that the refusal
    // comes before the local run.
    EXPECT_EQ(TakeCalls(), "");
}

TEST_F(ScriptRPC, ArraysTravelAsACountAndTheirElementBytes)
{
    ScriptPeer peer(kViewID, {"Receiver"});
    const std::int32_t ints[3] = {1, 2, 3};
    const Vector3f vectors[2] = {Vector3f(1, 2, 3), Vector3f(4, 5, 6)};
    BitStream three, two;
    // Packs straight into a stream without a session, so the size can be checked to the bit.
    ASSERT_TRUE(PackRPCParameters(MethodOf(peer, "TakeInts"), "TakeInts", three,
                                  Arguments({Array(ClassOf(kCommon_System_Int32), ints, 3)}), 0, true));
    // A 32-bit count and three 4-byte integers make 32 + 96 = 128 bits, with no type tag and no
    // padding.
    EXPECT_EQ(three.GetNumberOfBitsUsed(), 32u + 12u * 8u);

    const ManagedMethod& arrays = MethodOf(peer, "TakeArrays");
    // Arrays of length 0 never read their data, so this single byte can stand behind every empty
    // array whatever its element size.
    const std::uint8_t bytes[1] = {9};
    ASSERT_TRUE(PackRPCParameters(
        arrays, "TakeArrays", two,
        Arguments({Array(ClassOf(kCommon_System_Int32), ints, 0), Array(ClassOf(kCommon_Vector3), vectors, 2),
                   Array(MONO(mono_get_boolean_class)(), bytes, 0), Array(ClassOf(kCommon_System_Byte), bytes, 0),
                   Array(ClassOf(kCommon_System_Single), bytes, 0), Array(ClassOf(kCommon_Quaternion), bytes, 0),
                   Array(ClassOf(kCommon_NetworkPlayer), bytes, 0), Array(ClassOf(kCommon_NetworkViewID), bytes, 0)}),
        0, true));
    // An empty array still costs its count: 8 * 32 + 24 * 8 = 256 + 192 = 448 bits.
    EXPECT_EQ(two.GetNumberOfBitsUsed(), 8u * 32u + 24u * 8u) << "eight counts and two Vector3 of 12 bytes";
}

TEST_F(ScriptRPC, ModeAllRunsHereFirstAndEveryDeclaringScriptInComponentOrder)
{
    ScriptPeer server(kViewID, {"Receiver", "SecondReceiver"});
    ScriptPeer client(kViewID, {"Receiver", "SecondReceiver"});
    ASSERT_TRUE(Connect(server, {&client}, {&server, &client}));

    ASSERT_TRUE(::ScriptRPC::SendRPC(server.session, *server.view, "Shared", kRPCAll, Arguments({Int(3)})));
    // No session has been updated since the send, so these entries can only come from a run inside
    // SendRPC itself.
    EXPECT_EQ(TakeCalls(), "Receiver.Shared 3;SecondReceiver.Shared 3") << "on the sender before any traffic";
    std::string arrived;
    ASSERT_TRUE(RunUntil({&server, &client}, [&] { return !Gather(arrived).empty(); }));
    // The take above emptied the record, so this second pair is the client's.
    EXPECT_EQ(arrived, "Receiver.Shared 3;SecondReceiver.Shared 3");

    // A coroutine method starts a coroutine of the script: its body runs up to the first yield.
    ASSERT_TRUE(::ScriptRPC::SendRPC(server.session, *server.view, "Later", kRPCAll, Arguments({Int(4)})));
    // Only the server's run is taken here. The client's copy of this call is still on its way and
    // turns up in the next wait.
    EXPECT_EQ(TakeCalls(), "Later started 4");

    // A 4,096-byte text is reported and still sent, cut at the limit.
    LogCapture log;
    ASSERT_TRUE(::ScriptRPC::SendRPC(server.session, *server.view, "TakeText", kRPCAll,
                                     Arguments({Text(std::string(4096, 'x'))})));
    EXPECT_TRUE(log.Contains("Strings sent via RPC calls may not be larger than 4096 UTF8 characters"));
    // The sender's own run sees the same shortened text as the client, so both sides agree: 4096
    // characters go in and 4095 come out.
    EXPECT_EQ(TakeCalls(), "TakeText 4095");
    arrived.clear();
    // Waits for the text call by name, since the client's run of Later arrives first and would end
    // a wait for just any entry.
    ASSERT_TRUE(RunUntil({&server, &client}, [&] { return Gather(arrived).find("TakeText") != std::string::npos; }));
    EXPECT_EQ(arrived, "Later started 4;TakeText 4095");
}

TEST_F(ScriptRPC, AScriptWithoutTheAttributeStopsTheWholeCall)
{
    // Both scripts have a method Shared, but only the one in Receiver carries the attribute.
    ScriptPeer server(kViewID, {"Receiver", "Unmarked"});
    ASSERT_EQ(server.session.InitializeServer(4, 0, false), kNetworkNoError);
    LogCapture log;
    EXPECT_FALSE(::ScriptRPC::SendRPC(server.session, *server.view, "Shared", kRPCAll, Arguments({Int(3)})));
    EXPECT_TRUE(
        log.Contains("RPC call failed because the function 'Shared' in 'Unmarked' does not have the RPC attribute."));
    // Receiver comes first and is marked, yet it did not run either: all declaring scripts are
    // checked before the first is invoked.
    EXPECT_EQ(TakeCalls(), "");
}

TEST_F(ScriptRPC, EveryKindArrivesEqualWithItsMessageInfo)
{
    ScriptPeer server(kViewID, {"Receiver"});
    ScriptPeer client(kViewID, {"Receiver"});
    ASSERT_TRUE(Connect(server, {&client}, {&server, &client}));
    // A NetworkPlayer is boxed from the bytes of one 32-bit integer, so a plain int serves as the
    // value here and in the array below.
    const std::int32_t player = 3;
    // Prefix and number differ from each other and from the view's own ID, so a swapped field or a
    // mix-up with the view would show in the text. This one prints as [2 7 1].
    const NetworkViewID id = NetworkViewID::Scene(7, 2);
    const Vector3f position(1.5f, -2.0f, 3.25f);
    const Quaternionf rotation(0.0f, 0.6f, 0.0f, 0.8f);
    ASSERT_TRUE(
        ::ScriptRPC::SendRPC(client.session, *client.view, "TakeValues", kRPCServer,
                             Arguments({Bool(true), Int(-42), Float(0.1f), Text("h\xC3\xA9llo"),
                                        Value(kCommon_NetworkPlayer, &player), Value(kCommon_NetworkViewID, &id),
                                        Value(kCommon_Vector3, &position), Value(kCommon_Quaternion, &rotation)})));
    std::string arrived;
    ASSERT_TRUE(RunUntil({&server, &client}, [&] { return !Gather(arrived).empty(); }));
    EXPECT_EQ(arrived, "TakeValues True -42 0.1 h\xC3\xA9llo 3 [2 7 1] (1.5,-2,3.25) (0,0.6,0,0.8)");

    const std::int32_t ints[2] = {5, -6};
    // The same bytes feed two arrays: three of them as booleans give {True,False,True}, the first
    // two as bytes give {1,0}.
    const std::uint8_t flags[3] = {1, 0, 1};
    const float reals[1] = {2.5f};
    const std::int32_t players[2] = {0, 1};
    const NetworkViewID ids[1] = {NetworkViewID::Allocated(70)};
    // This call goes from server to client, the other direction from the one above, so packing and
    // reading are tried on both sides.
    ASSERT_TRUE(::ScriptRPC::SendRPC(
        server.session, *server.view, "TakeArrays", kRPCOthers,
        Arguments({Array(ClassOf(kCommon_System_Int32), ints, 2), Array(ClassOf(kCommon_Vector3), &position, 1),
                   Array(MONO(mono_get_boolean_class)(), flags, 3), Array(ClassOf(kCommon_System_Byte), flags, 2),
                   Array(ClassOf(kCommon_System_Single), reals, 1), Array(ClassOf(kCommon_Quaternion), &rotation, 1),
                   Array(ClassOf(kCommon_NetworkPlayer), players, 2), Array(ClassOf(kCommon_NetworkViewID), ids, 1)})));
    arrived.clear();
    ASSERT_TRUE(RunUntil({&server, &client}, [&] { return !Gather(arrived).empty(); }));
    EXPECT_EQ(arrived,
              "TakeArrays {5,-6} {(1.5,-2,3.25)} {True,False,True} {1,0} {2.5} {(0,0.6,0,0.8)} {0,1} {[0 70 0]}");

    // The receiver learns who sent it, to which view, and when in its own clock (seconds).
    const double before = client.session.GetTime();
    ASSERT_TRUE(::ScriptRPC::SendRPC(server.session, *server.view, "TakeIntInfo", kRPCOthers, Arguments({Int(8)})));
    arrived.clear();
    ASSERT_TRUE(RunUntil({&server, &client}, [&] { return !Gather(arrived).empty(); }));
    // Sender 0 is the server. The prefix stops just before the time, so what remains of the text
    // can be parsed as a number.
    const std::string prefix = "TakeIntInfo 8 sender 0 view [0 5 1] time ";
    ASSERT_EQ(arrived.substr(0, prefix.size()), prefix);
    const double time = std::stod(arrived.substr(prefix.size()));
    EXPECT_NEAR(time, before, 5.0);
    // The send time must not lie ahead of the receiver's present time; one millisecond of slack is
    // allowed.
    EXPECT_LE(time, client.session.GetTime() + 0.001);
}

TEST_F(ScriptRPC, BufferedAndRelayedCallsReachOtherPlayersWithEqualArguments)
{
    ScriptPeer server(kViewID, {"Receiver"});
    ScriptPeer first(kViewID, {"Receiver"});
    ScriptPeer second(kViewID, {"Receiver"});
    // Only the first client joins now. The second has to stay out until the buffered call has been
    // made.
    ASSERT_TRUE(Connect(server, {&first}, {&server, &first}));
    // The counter covers the whole process and keeps growing, so tests compare it with a value
    // taken at their start instead of with zero.
    const std::uint64_t refusedBefore = ::ScriptRPC::RefusedCalls();

    // Buffered on the server and run there, then replayed to the player who joins later.
    ASSERT_TRUE(
        ::ScriptRPC::SendRPC(first.session, *first.view, "TakeInt", kRPCAll | kRPCBuffered, Arguments({Int(9)})));
    // This entry is the sending client's own run; the server's follows once the sessions are
    // updated.
    EXPECT_EQ(TakeCalls(), "TakeInt 9");
    std::string arrived;
    ASSERT_TRUE(RunUntil({&server, &first}, [&] { return !Gather(arrived).empty(); }));
    EXPECT_EQ(arrived, "TakeInt 9");
    ASSERT_EQ(server.session.GetRPCBuffer().size(), 1u);
    // The replay may already come in while Connect updates the peers. It then waits in the record
    // until the next take.
    ASSERT_TRUE(Connect(server, {&second}, {&server, &first, &second}));
    arrived.clear();
    ASSERT_TRUE(RunUntil({&server, &first, &second}, [&] { return !Gather(arrived).empty(); }));
    // A single entry also shows that neither the server nor the first client ran the buffered call
    // again.
    EXPECT_EQ(arrived, "TakeInt 9") << "the late joiner only";

    // One client to another through the server: the server relays it with the flag cleared and
    // the same arguments, and does not run it itself.
    const NetworkPlayerRecord* secondRecord = server.session.FindPlayer(2);
    ASSERT_NE(secondRecord, nullptr);
    ASSERT_TRUE(::ScriptRPC::SendRPCToTarget(first.session, *first.view, "TakeIntString", 2,
                                             Arguments({Int(11), Text("to two")})));
    arrived.clear();
    ASSERT_TRUE(RunUntil({&server, &first, &second}, [&] { return !Gather(arrived).empty(); }));
    // Exactly one entry: had the server run the relayed call too, the text would appear twice.
    EXPECT_EQ(arrived, "TakeIntString 11 to two");
    EXPECT_EQ(::ScriptRPC::RefusedCalls(), refusedBefore);

    LogCapture log;
    // No player 9 has joined, so the server has nowhere to send this and must report it.
    EXPECT_FALSE(::ScriptRPC::SendRPCToTarget(server.session, *server.view, "TakeInt", 9, Arguments({Int(1)})));
    EXPECT_TRUE(log.Contains("Can't send RPC function because the target is not connected to the server."));
}

TEST_F(ScriptRPC, HostileCallsAreCheckedBeforeTheyAreRelayedBufferedOrRun)
{
    ScriptPeer server(kViewID, {"Receiver"});
    ScriptPeer client(kViewID, {"Receiver"});
    ASSERT_TRUE(Connect(server, {&client}, {&server, &client}));
    // The address of a real player, so that a refusal is caused by the content of the call and not
    // by its sender.
    const SystemAddress sender = server.session.GetPlayerAddress(1);
    const std::uint64_t refusedBefore = ::ScriptRPC::RefusedCalls();

    struct Case
    {
        const char* what;
        const char* name;
        BitStream stream;
        const char* message;
        // Sent by a connection that never asked to be a player.
        bool fromStranger = false;
    };
    // An address that belongs to no connected player.
    SystemAddress stranger;
    ASSERT_TRUE(stranger.SetFromString("127.0.0.1", 9));
    std::vector<Case> cases;
    {
        // With mode all and the buffered flag, a call accepted by mistake would be run, kept and
        // passed on, and the checks after the loop would notice each of these.
        BitStream s = Header(kRPCAll | kRPCBuffered);
        cases.push_back(
            {"no arguments", "TakeInt", s, "Failed to invoke arriving RPC method because the parameters didn't match"});
    }
    {
        BitStream s = Header(kRPCAll | kRPCBuffered);
        // The count claims 2147483647 integers while only 32 bits follow, so it has to be compared
        // with the bits that remain before it is used as a size.
        s.Write(std::int32_t(0x7FFFFFFF));
        s.Write(std::int32_t(1));
        cases.push_back({"an array count beyond the bits", "TakeInts", s, "the parameters didn't match"});
    }
    {
        BitStream s = Header(kRPCAll | kRPCBuffered);
        s.Write(std::int32_t(-1));
        cases.push_back({"a negative array count", "TakeInts", s, "the parameters didn't match"});
    }
    {
        BitStream s = Header(kRPCAll | kRPCBuffered);
        // TakeInt consumes the first 32 bits and the second integer stays unread. A call must be
        // used up exactly, so this is refused too.
        s.Write(std::int32_t(1));
        s.Write(std::int32_t(2));
        cases.push_back({"bits left over", "TakeInt", s, "the parameters didn't match"});
    }
    {
        BitStream s = Header(kRPCAll | kRPCBuffered);
        // 0xC3 opens a two-byte sequence whose second byte must lie between 0x80 and 0xBF; 0x28
        // does not.
        StringCompressor::Instance().EncodeString(std::string("\xC3\x28 bad"), 4096, s);
        cases.push_back({"a text that is no UTF-8", "TakeText", s, "the parameters didn't match"});
    }
    {
        // The argument fits the method, so the unknown view is the only thing wrong.
        BitStream s = Header(kRPCAll | kRPCBuffered, NetworkViewID::Scene(6, 0));
        s.Write(std::int32_t(1));
        cases.push_back(
            {"an unknown view", "TakeInt", s, "Could't invoke RPC function 'TakeInt' because the networkView"});
    }
    {
        BitStream s = Header(kRPCTarget);
        // A set bit and target player 1 form the relay part. The integer that TakeInt needs is
        // left out, so the server has to check arguments even for a call it would only pass on.
        s.Write1();
        s.Write(std::int32_t(1));
        cases.push_back({"a relay with arguments that do not fit", "TakeInt", s, "the parameters didn't match"});
    }
    {
        BitStream s = Header(kRPCTarget, NetworkViewID::Scene(6, 0));
        s.Write1();
        s.Write(std::int32_t(1));
        // Target and argument are both valid here, leaving the unknown view as the sole reason to
        // refuse.
        s.Write(std::int32_t(5));
        cases.push_back({"a relay to an unknown view", "TakeInt", s, "doesn't exist"});
    }
    {
        BitStream s = Header(kRPCTarget);
        s.Write1();
        s.Write(std::int32_t(1));
        s.Write(std::int32_t(5));
        // The bits describe a proper relay; the final true makes it come from the stranger's
        // address.
        cases.push_back({"a relay from no player", "TakeInt", s, "asked a relay this peer cannot make", true});
    }
    {
        BitStream s;
        // One bit is less than the view ID and mode take up, so not even the header can be read.
        s.Write0();
        cases.push_back({"a header cut short", "TakeInt", s, "its header is cut short"});
    }
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        LogCapture log;
        Deliver(server.session, cases[i].stream, cases[i].name, cases[i].fromStranger ? stranger : sender);
        EXPECT_TRUE(log.Contains(cases[i].message)) << cases[i].what;
        // Every case must raise the counter by exactly one: after the first it stands at
        // refusedBefore + 1, after the third at refusedBefore + 3.
        EXPECT_EQ(::ScriptRPC::RefusedCalls(), refusedBefore + i + 1) << cases[i].what;
    }
    EXPECT_EQ(TakeCalls(), "");
    EXPECT_TRUE(server.session.GetRPCBuffer().empty()) << "nothing refused was buffered";
    // There is no event to wait for when nothing should arrive, so the peers get a fixed 30 * 10
    // ms = 300 ms in which a relayed call would show up.
    for (int i = 0; i < 30; ++i)
    {
        server.session.NetworkUpdate();
        client.session.NetworkUpdate();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(TakeCalls(), "") << "nothing refused was relayed";

    // A client does not relay for anyone.
    {
        // The same relay form as above with a fitting argument, but given to a client. It comes
        // from player 0, the server, so the receiver's role is what rules it out.
        BitStream s = Header(kRPCTarget);
        s.Write1();
        s.Write(std::int32_t(2));
        s.Write(std::int32_t(5));
        LogCapture log;
        Deliver(client.session, s, "TakeInt", client.session.GetPlayerAddress(0));
        EXPECT_TRUE(log.Contains("asked a relay this peer cannot make"));
    }

    // A thread the runtime does not know: reported, nothing run.
    {
        BitStream s = Header(kRPCServer);
        s.Write(std::int32_t(5));
        LogCapture log;
        // A plain std::thread has not been attached to Mono. It is joined before the log is read,
        // so the message must be there by then.
        std::thread stranger([&] { Deliver(server.session, s, "TakeInt", sender); });
        stranger.join();
        EXPECT_TRUE(log.Contains("Thread is not attached to scripting runtime"));
    }

    // A method that raises: the exception stays in the script's log entry.
    {
        BitStream s = Header(kRPCServer);
        s.Write(std::int32_t(5));
        // The managed exception must not travel out of ReceiveRPC; Deliver simply returns and the
        // test goes on.
        Deliver(server.session, s, "Throws", sender);
    }
    EXPECT_EQ(TakeCalls(), "");

    // A well-formed call still arrives after all that.
    {
        BitStream s = Header(kRPCServer);
        s.Write(std::int32_t(5));
        Deliver(server.session, s, "TakeInt", sender);
        // Shows that the refusals and the exception above left the session able to take calls.
        EXPECT_EQ(TakeCalls(), "TakeInt 5");
    }
}

TEST_F(ScriptRPC, DamagedCopiesOfACallAreRefusedOrRunWithoutHarm)
{
    ScriptPeer server(kViewID, {"Receiver"});
    ScriptPeer client(kViewID, {"Receiver"});
    ASSERT_TRUE(Connect(server, {&client}, {&server, &client}));
    const SystemAddress sender = server.session.GetPlayerAddress(1);
    const std::int32_t ints[3] = {1, 2, 3};
    BitStream call = Header(kRPCAll);
    // All arrays read the 12 bytes of ints, which is exactly one Vector3. The quaternion array
    // stays empty because one element would need 16 bytes.
    ASSERT_TRUE(PackRPCParameters(
        MethodOf(server, "TakeArrays"), "TakeArrays", call,
        Arguments({Array(ClassOf(kCommon_System_Int32), ints, 3), Array(ClassOf(kCommon_Vector3), ints, 1),
                   Array(MONO(mono_get_boolean_class)(), ints, 2), Array(ClassOf(kCommon_System_Byte), ints, 2),
                   Array(ClassOf(kCommon_System_Single), ints, 1), Array(ClassOf(kCommon_Quaternion), ints, 0),
                   Array(ClassOf(kCommon_NetworkPlayer), ints, 2), Array(ClassOf(kCommon_NetworkViewID), ints, 1)}),
        0, true));
    // Holds whole bytes, so the last one may contain unused bits; the exact bit count is passed to
    // deliver separately.
    const std::vector<std::uint8_t> bytes(call.GetData(), call.GetData() + call.GetNumberOfBytesUsed());
    int refused = 0, run = 0;
    const auto deliver = [&](const std::vector<std::uint8_t>& data, std::uint32_t bits)
    {
        BitStream damaged(data.data(), data.size(), true);
        // The write offset decides how many bits count as used, and Deliver passes that number on.
        // Cutting at any bit is thus possible while the bytes stay the same.
        damaged.SetWriteOffset(bits);
        const std::uint64_t before = ::ScriptRPC::RefusedCalls();
        LogCapture log;
        Deliver(server.session, damaged, "TakeArrays", sender);
        const std::string calls = TakeCalls();
        // A delivery counts by its own effect: refused when the counter rose, run when a script
        // recorded something.
        refused += ::ScriptRPC::RefusedCalls() > before ? 1 : 0;
        run += calls.empty() ? 0 : 1;
    };
    // Starts with an empty call and stops one bit short of the full one, so every length tried
    // here is a real truncation.
    for (std::uint32_t bits = 0; bits < call.GetNumberOfBitsUsed(); ++bits)
        deliver(bytes, bits);
    EXPECT_EQ(refused, int(call.GetNumberOfBitsUsed())) << "every truncation is refused";
    // Each byte is damaged three ways: its lowest bit, its highest bit and all of its bits. The
    // length stays complete, so only the content is wrong.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        for (std::uint8_t flip : {std::uint8_t(0x01), std::uint8_t(0x80), std::uint8_t(0xFF)})
        {
            std::vector<std::uint8_t> damaged = bytes;
            damaged[i] ^= flip;
            deliver(damaged, call.GetNumberOfBitsUsed());
        }
    // No exact number is asked for: a flip in the view ID or in a count may cause a refusal, while
    // a changed element is just another valid value.
    EXPECT_GT(run, 0) << "flips inside element bytes still make a call";
    // A flip can hit the mode bits, where the buffered flag sits, so whatever the server kept is
    // removed before the test ends.
    server.session.RemoveRPCs(-1, NetworkViewID(), ~0u);
}
} // namespace

namespace
{
TEST_F(ScriptRPC, ScriptsCallThroughTheEngineAssemblysNetworkView)
{
    NetworkSession& project = ProjectNetworkManager().GetSession();
    ScriptPeer server(kViewID, {"Receiver"});
    // The script side works with the project's network manager, so the server's view has to live
    // in that session and not in the peer's own.
    MoveToSession(server, project);
    ScriptPeer client(kViewID, {"Receiver"});
    ASSERT_EQ(project.InitializeServer(4, 0, false), kNetworkNoError);
    ASSERT_EQ(client.session.Connect("127.0.0.1", project.GetLocalPort(), 0, ""), kNetworkNoError);
    // RunUntil updates only the peers' own sessions. The project session belongs to no peer, so
    // this test needs its own loop over the two sessions in use.
    const auto pump = [&](const std::function<bool()>& done) {
        return KitTest::WaitUntil([&] {
            project.NetworkUpdate();
            client.session.NetworkUpdate();
            return done();
        });
    };
    ASSERT_TRUE(pump([&] { return client.session.GetPeerType() == kNetworkClient; }));

    // Arguments for a managed call: an object is passed as its wrapper, while a value type such as
    // the int below is passed by its address.
    void* view[] = {WrapperForObject(server.view)};
    {
        LogCapture log;
        EXPECT_EQ(CallScript("Read", view, 1), "0|0|31|SceneID: 5 Level Prefix: 0|True|False|True|True|0|Unreliable|True");
        EXPECT_TRUE(log.Contains("Groups must be between 0 and 31."));
    }
    // The calls below go out in group 0, whatever group Read left the view in.
    server.view->SetGroup(0);

    int value = 12;
    void* call[] = {WrapperForObject(server.view), &value};
    {
        LogCapture log;
        CallScript("CallOthers", call, 2);
        // CallOthers makes a faulty call besides the good one. The fault is only logged, and
        // TakeInt still reaches the client.
        EXPECT_TRUE(log.Contains("Sending RPC 'TakeIntString' failed because the number of supplied parameters"));
    }
    std::string arrived;
    ASSERT_TRUE(pump([&] { return !Gather(arrived).empty(); }));
    EXPECT_EQ(arrived, "TakeInt 12");

    int player = 1;
    void* target[] = {WrapperForObject(server.view), &player, &value};
    CallScript("CallPlayer", target, 3);
    arrived.clear();
    ASSERT_TRUE(pump([&] { return !Gather(arrived).empty(); }));
    // Compares just the leading part, because the text goes on with a time that differs from run
    // to run.
    EXPECT_EQ(arrived.substr(0, std::string("TakeIntInfo 12 sender 0 view [0 5 1]").size()),
              "TakeIntInfo 12 sender 0 view [0 5 1]");
    // The project session is static and outlives this test, and the peer's destructor closes only
    // the peer's own session, so it has to be closed here.
    project.Disconnect(0, true);
}
} // namespace

namespace
{
TEST_F(ScriptRPC, AScriptsSerializedStateArrivesThroughTheBitStream)
{
    const NetworkViewID viewID = NetworkViewID::Scene(6, 0);
    ScriptPeer server(viewID, {"StateScript"}), client(viewID, {"StateScript"});
    // Observed before any state can go: the first state already is the script's.
    for (ScriptPeer* peer : {&server, &client})
        peer->view->SetObserved(peer->gameObject->GetComponentAtIndex(2));
    ASSERT_TRUE(Connect(server, {&client}, {&server, &client}));

    std::string arrived;
    // Server and client write to one record, and entries for packing come in as well, so the wait
    // looks for a "Read " entry rather than for any text.
    ASSERT_TRUE(RunUntil({&server, &client},
                         [&] { return Gather(arrived).find("Read ") != std::string::npos; }))
        << arrived;
    // The values come back in the order they were written, and "from 0" names the server as
    // sender.
    EXPECT_NE(arrived.find("Read 42 2.5 h\xC3\xA9llo (1,2,3) (0,0,0.6,0.8) [0 7 0] True A -9 from 0"), std::string::npos)
        << arrived;
    EXPECT_NE(arrived.find("Wrote sender -1 time -1"), std::string::npos) << "packing gets no sender and no time";
    // The stream is dead once the call returned.
    EXPECT_EQ(CallScript("UseKeptStream", nullptr, 0), "<raised>");
}
} // namespace
