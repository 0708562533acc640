/*
 * Drives the connection tests of a NetworkSession, and its connections to facilitator and proxy,
 * without a network. The fixture puts recording peers, chosen addresses and a settable clock under
 * the session. Tests then queue incoming messages by hand, run a frame with NetworkUpdate, and
 * check statuses, log lines and the calls and sends the peers recorded. Time passes only when a
 * test changes now, and after an error a forced test starts only once more than 60 seconds have
 * gone by, hence the jumps of 100.
 */
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Network/ConnectionTester.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/NetworkAddresses.h"
#include "Runtime/Network/Tests/ChosenAddresses.h"
#include "Runtime/Network/Tests/NetworkTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
using NetworkTest::AllLogLines;
using NetworkTest::ChosenAddresses;

// Connects and several expected log texts spell this address out, so they must change along with
// it.
const SystemAddress kTester(inet_addr("127.0.0.9"), 10737);

// A session and its connection tester, both over recording peers, with a clock the test moves.
class ConnectionTesterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The address source and the peer maker must be in place before the session is built, or
        // it would get its peers and addresses from elsewhere.
        SetAddressSourceForTesting(&addresses);
        // The fixture keeps the pointers only to look into the peers; it never deletes them.
        NetworkKitFactory::SetPeerMakerForTesting([this] {
            peers.push_back(new RecordingKitPeer());
            return peers.back();
        });
        session = std::make_unique<NetworkSession>();
        session->SetDebugLevel(1);
        // The lambda reads now at each call, so a change to it takes effect at once.
        session->SetConnectionTesterClock([this] { return now; });
        session->SetConnectionTesterAddress(kTester);
        // Tester() and Game() rely on the order of creation: the game's peer first, the tester's
        // second.
        ASSERT_EQ(peers.size(), 2u);
    }
    void TearDown() override
    {
        // The session goes first, while the maker and the address source it was built with are
        // still installed. The source is a member of the fixture, so its pointer must be withdrawn
        // before the fixture goes.
        session.reset();
        NetworkKitFactory::SetPeerMakerForTesting({});
        SetAddressSourceForTesting(nullptr);
    }
    RecordingKitPeer& Tester() { return *peers[1]; }
    RecordingKitPeer& Game() { return *peers[0]; }
    // The tester's answer arrives and the frame runs.
    void Answer(const std::vector<std::uint8_t>& bytes, const SystemAddress& from = kTester)
    {
        Tester().QueueIncoming(bytes, from);
        // Queued messages are handled only when the frame runs, so a check right after queueing
        // would still see the old status.
        session->NetworkUpdate();
    }
    // A NAT test whose connection the tester accepted.
    void StartAcceptedNATTest()
    {
        // Fails if the clock is still inside the error window of an earlier test. A failed ASSERT
        // leaves only this helper, not the test that called it.
        ASSERT_EQ(session->TestConnection(true, true), kConnectionTesterUndetermined);
        // Comes before the answer, so the peer already lists the tester as connected when the
        // acceptance is handled.
        Tester().connected.push_back(kTester);
        Answer({ID_CONNECTION_REQUEST_ACCEPTED});
    }
    int Connects() const
    {
        int count = 0;
        // Matches only the start of the recorded call, so the arguments after the port do not
        // matter. The count runs from the last ClearRecording.
        for (const std::string& call : peers[1]->calls)
            count += call.rfind("Connect(127.0.0.9, 10737", 0) == 0;
        return count;
    }

    ChosenAddresses addresses;
    std::vector<RecordingKitPeer*> peers;
    std::unique_ptr<NetworkSession> session;
    std::int64_t now = 1000;
};

TEST_F(ConnectionTesterTest, NATTypesOfTheTesterBecomeStatuses)
{
    struct Case
    {
        std::vector<std::uint8_t> answer;
        int status;
    };
    // Types 0 to 4 have a status each. Type 5 is unknown and the last answer lacks its type byte;
    // both must end in an error.
    const Case cases[] = {
        {{ID_NAT_TYPE_DETECTION_RESULT, 0}, kPublicIPIsConnectable},
        {{ID_NAT_TYPE_DETECTION_RESULT, 1}, kNATPunchthroughFullCone},
        {{ID_NAT_TYPE_DETECTION_RESULT, 2}, kNATPunchthroughAddressRestrictedCone},
        {{ID_NAT_TYPE_DETECTION_RESULT, 3}, kLimitedNATPunchthroughPortRestricted},
        {{ID_NAT_TYPE_DETECTION_RESULT, 4}, kLimitedNATPunchthroughSymmetric},
        {{ID_NAT_TYPE_DETECTION_RESULT, 5}, kConnectionTesterError},
        {{ID_NAT_TYPE_DETECTION_RESULT}, kConnectionTesterError},
    };
    for (const Case& test : cases)
    {
        // The trace shows -1 for the answer without a type byte.
        SCOPED_TRACE(test.answer.size() > 1 ? int(test.answer[1]) : -1);
        AllLogLines log;
        now += 100; // out of the error window of the previous case
        // Without this, Connects() would also count the connects of the earlier cases.
        Tester().ClearRecording();
        StartAcceptedNATTest();
        EXPECT_EQ(Connects(), 1);
        // Guards the call to back() on the next line, which is undefined for an empty vector.
        ASSERT_FALSE(Tester().sent.empty());
        EXPECT_EQ(Tester().sent.back().bytes[0], ID_NAT_TYPE_DETECTION_REQUEST);
        // Sending the request decides nothing yet; the status moves only with the answer.
        EXPECT_EQ(session->GetConnectionTesterStatus(), kConnectionTesterUndetermined);

        Answer(test.answer);
        EXPECT_EQ(session->GetConnectionTesterStatus(), test.status);
        EXPECT_EQ(session->GetConnectionTester()->GetMode(), ConnectionTester::kIdle);
        EXPECT_FALSE(Tester().IsActive());
        // One comparison checks both ways: the line must appear for the two bad answers and must
        // be absent for the five good ones.
        EXPECT_EQ(log.Contains("Connection Tester returned invalid NAT type."), test.status == kConnectionTesterError);
        // The result stays until a forced test.
        EXPECT_EQ(session->TestConnection(true, false), test.status);
    }
}

TEST_F(ConnectionTesterTest, ConnectionEventsOfTheTesterEndTheTestWithTheirTexts)
{
    struct Case
    {
        std::uint8_t id;
        const char* text;
    };
    const Case cases[] = {
        {ID_CONNECTION_ATTEMPT_FAILED, "Failed to connect to connection tester at 127.0.0.9:10737"},
        {ID_NO_FREE_INCOMING_CONNECTIONS, "The connection tester is not accepting new connections, test finished."},
        {ID_DISCONNECTION_NOTIFICATION, "Disconnected from connection tester."},
        {ID_CONNECTION_LOST, "Lost connection to connection tester."},
        {ID_CONNECTION_BANNED, "The connection tester has banned this connection."},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(int(test.id));
        AllLogLines log;
        // The previous case ended in an error, so a forced test at the same time would be refused.
        now += 100;
        ASSERT_EQ(session->TestConnection(true, true), kConnectionTesterUndetermined);
        // The event arrives without an acceptance before it, so even a disconnection has to end a
        // test that was still connecting.
        Answer({test.id});
        EXPECT_EQ(session->GetConnectionTesterStatus(), kConnectionTesterError);
        EXPECT_TRUE(log.Contains(test.text));
        EXPECT_FALSE(Tester().IsActive());
    }
}

TEST_F(ConnectionTesterTest, AnswersFromAnyoneButTheTesterAreIgnored)
{
    StartAcceptedNATTest();
    // One sender has the right port and a wrong IP, the other the right IP and a wrong port. Only
    // a match of both may count as the tester.
    const SystemAddress liar(inet_addr("127.0.0.66"), 10737);
    const SystemAddress otherPort(kTester.binaryAddress, 10738);
    for (const SystemAddress& from : {liar, otherPort})
    {
        Answer({ID_NAT_TYPE_DETECTION_RESULT, 1}, from);
        Answer({kConnectionTesterPortUnreachable}, from);
        Answer({ID_DISCONNECTION_NOTIFICATION}, from);
    }
    EXPECT_EQ(session->GetConnectionTesterStatus(), kConnectionTesterUndetermined);
    // An undetermined status together with the NAT mode shows that the test is still running, not
    // merely without a result.
    EXPECT_EQ(session->GetConnectionTester()->GetMode(), ConnectionTester::kNATTest);
    AllLogLines log;
    // An unknown message from the real tester is logged but does not end the test, as the result
    // accepted afterwards shows.
    Answer({200, 1, 2});
    EXPECT_TRUE(log.Contains("Received invalid message type 200 from connection tester at 127.0.0.9:10737"));
    Answer({ID_NAT_TYPE_DETECTION_RESULT, 4});
    EXPECT_EQ(session->GetConnectionTesterStatus(), kLimitedNATPunchthroughSymmetric);
}

TEST_F(ConnectionTesterTest, TestWithoutAnswerTimesOutAfterSixtyOneSecondsAndIsKept)
{
    AllLogLines log;
    StartAcceptedNATTest();
    // The test started at 1000. At 1060 it is still running, and at 1061 it has timed out.
    now += 60;
    session->NetworkUpdate();
    EXPECT_EQ(session->GetConnectionTesterStatus(), kConnectionTesterUndetermined);
    now += 1;
    session->NetworkUpdate();
    EXPECT_EQ(session->GetConnectionTesterStatus(), kConnectionTesterError);
    EXPECT_TRUE(log.Contains("Timeout during connection test"));
    EXPECT_FALSE(Tester().IsActive());
    now += 1000;
    session->NetworkUpdate();
    // Unforced, the call hands back the kept error. The connect count of 1 shows that nothing was
    // started.
    EXPECT_EQ(session->TestConnection(true, false), kConnectionTesterError);
    EXPECT_EQ(Connects(), 1);
    // Forced, more than 60 seconds after the last start: a new test.
    EXPECT_EQ(session->TestConnection(true, true), kConnectionTesterUndetermined);
    EXPECT_EQ(Connects(), 2);
}

TEST_F(ConnectionTesterTest, ForcedTestWithinTheErrorWindowAnswersErrorWithoutStarting)
{
    ASSERT_EQ(session->TestConnection(true, true), kConnectionTesterUndetermined);
    // No time passes between start and failure, so the window below is counted from 1000.
    Answer({ID_CONNECTION_ATTEMPT_FAILED});
    ASSERT_EQ(session->GetConnectionTesterStatus(), kConnectionTesterError);
    const std::int64_t started = now;
    // The attempts at 1000, 1030 and 1060 are refused. They must not extend the window either:
    // 1061 works although the last refusal was only a second before.
    for (std::int64_t later : {std::int64_t(0), std::int64_t(30), std::int64_t(60)})
    {
        now = started + later;
        EXPECT_EQ(session->TestConnection(true, true), kConnectionTesterError);
    }
    EXPECT_EQ(Connects(), 1);
    now = started + 61;
    // 61 seconds after the start is the first moment at which a forced test runs again.
    EXPECT_EQ(session->TestConnection(true, true), kConnectionTesterUndetermined);
    EXPECT_EQ(Connects(), 2);
}

TEST_F(ConnectionTesterTest, RunningTestAnswersUndeterminedWithoutASecondConnect)
{
    StartAcceptedNATTest();
    EXPECT_EQ(session->TestConnection(true, true), kConnectionTesterUndetermined);
    // Asking for the other kind of test does not replace the one under way.
    EXPECT_EQ(session->TestConnection(false, true), kConnectionTesterUndetermined);
    EXPECT_EQ(Connects(), 1);
}

TEST_F(ConnectionTesterTest, NewTesterAddressDuringATestStopsItAndResetsTheStatus)
{
    StartAcceptedNATTest();
    // Completes a first test, so the session holds a real result before the second one begins.
    Answer({ID_NAT_TYPE_DETECTION_RESULT, 1});
    ASSERT_EQ(session->TestConnection(true, false), kNATPunchthroughFullCone);
    now += 100;
    ASSERT_EQ(session->TestConnection(true, true), kConnectionTesterUndetermined);
    // Leaves only the calls caused by the change of address, so the check below can demand exactly
    // one.
    Tester().ClearRecording();
    const SystemAddress moved(kTester.binaryAddress, 10800);
    session->SetConnectionTesterAddress(moved);
    EXPECT_EQ(session->GetConnectionTesterStatus(), kConnectionTesterUndetermined);
    // The status would be undetermined during a running test as well; the idle mode shows that it
    // was stopped.
    EXPECT_EQ(session->GetConnectionTester()->GetMode(), ConnectionTester::kIdle);
    EXPECT_EQ(session->GetConnectionTester()->GetAddress(), moved);
    // Exactly one call, the shutdown: the new address must not start a connect by itself. A
    // failure prints the number of calls.
    EXPECT_TRUE(Tester().calls.size() == 1 && Tester().calls[0] == "Shutdown(200, 0, 3)") << Tester().calls.size();
    // The old tester's late answer is no longer taken.
    Tester().QueueIncoming({ID_NAT_TYPE_DETECTION_RESULT, 1}, kTester);
    // The message is well formed and would have meant a full cone, so only its being out of date
    // keeps the status undetermined.
    session->NetworkUpdate();
    EXPECT_EQ(session->GetConnectionTesterStatus(), kConnectionTesterUndetermined);
}

TEST_F(ConnectionTesterTest, PublicAddressTests)
{
    addresses.list = {"198.51.100.7"};
    {
        SCOPED_TRACE("not a server");
        AllLogLines log;
        // Without a server there is no port to probe, so the result comes straight from the call
        // and no connect is made.
        EXPECT_EQ(session->TestConnection(false, true), kPublicIPNoServerStarted);
        EXPECT_TRUE(log.Contains("Starting public address connection test."));
        EXPECT_EQ(Connects(), 0);
    }
    ASSERT_EQ(session->InitializeServer(4, 25001, false), kNetworkNoError);
    {
        SCOPED_TRACE("the tester reaches the server");
        now += 100;
        ASSERT_EQ(session->TestConnection(false, true), kConnectionTesterUndetermined);
        EXPECT_EQ(session->GetConnectionTester()->GetMode(), ConnectionTester::kPublicAddressTest);
        Tester().connected.push_back(kTester);
        Answer({ID_CONNECTION_REQUEST_ACCEPTED});
        ASSERT_FALSE(Tester().sent.empty());
        // The request carries the server's port as four bytes with the highest first: 25001 is
        // 0x61A9, since 0x61 * 256 + 0xA9 = 24832 + 169.
        EXPECT_EQ(Tester().sent.back().bytes,
                  (std::vector<std::uint8_t>{kConnectionTesterRequestPublicTest, 0, 0, 0x61, 0xA9}));
        EXPECT_EQ(Tester().sent.back().reliability, RELIABLE);
        // The proof of reachability arrives at the game's peer, not at the tester's: the tester
        // connects back to the server's port.
        Game().QueueIncoming({ID_NEW_INCOMING_CONNECTION}, kTester);
        session->NetworkUpdate();
        EXPECT_EQ(session->GetConnectionTesterStatus(), kPublicIPIsConnectable);
        // The tester's connection is a probe and must not be counted as a player.
        EXPECT_EQ(session->GetConnectionCount(), 0);
        EXPECT_TRUE(session->TestConnection(false, false) == kPublicIPIsConnectable);
    }
    {
        SCOPED_TRACE("the port does not answer");
        now += 100;
        ASSERT_EQ(session->TestConnection(false, true), kConnectionTesterUndetermined);
        Answer({ID_CONNECTION_REQUEST_ACCEPTED});
        // The opposite outcome comes as a message over the tester's own connection.
        Answer({kConnectionTesterPortUnreachable});
        EXPECT_EQ(session->GetConnectionTesterStatus(), kPublicIPPortBlocked);
        // A connection from the tester's address that nobody asked for changes nothing.
        Game().QueueIncoming({ID_NEW_INCOMING_CONNECTION}, kTester);
        session->NetworkUpdate();
        // The test is over by now, so the connection that meant success above must not turn a
        // blocked port into a connectable one.
        EXPECT_EQ(session->GetConnectionTesterStatus(), kPublicIPPortBlocked);
    }
    {
        SCOPED_TRACE("forced NAT test on a public address");
        now += 100;
        ASSERT_EQ(session->TestConnection(true, true), kConnectionTesterUndetermined);
        // The mode shows that a NAT test really runs; the public address does not settle it in
        // advance.
        EXPECT_EQ(session->GetConnectionTester()->GetMode(), ConnectionTester::kNATTest);
    }
}

TEST_F(ConnectionTesterTest, PeerThatCannotStartOrConnectEndsWithError)
{
    Tester().startupResult = false;
    {
        LogCapture log;
        // Both failures in this test come back from the call itself, with no frame run in between.
        EXPECT_EQ(session->TestConnection(true, true), kConnectionTesterError);
        EXPECT_TRUE(log.Contains("Failed to initialize network connection before NAT test."));
    }
    // The failed start counts for the error window too, so the clock has to move before the second
    // try.
    now += 100;
    // Startup works again, so the second error can come only from the refused connect.
    Tester().startupResult = true;
    Tester().connectResult = false;
    LogCapture log;
    EXPECT_EQ(session->TestConnection(true, true), kConnectionTesterError);
    EXPECT_TRUE(log.Contains("Failed to connect to connection tester during NAT test."));
}

TEST_F(ConnectionTesterTest, UnsetServiceAddressesReportTheirErrorsWithoutConnecting)
{
    // An IP of 0 counts as unset even though the port is given.
    session->SetConnectionTesterAddress(SystemAddress(0, 10737));
    {
        LogCapture log;
        // No facilitator was set and the address source resolves no name, so the IP stays 0 while
        // the port is filled in.
        EXPECT_EQ(session->GetFacilitatorAddress(true).ToString(), "0.0.0.0:50005");
        EXPECT_TRUE(log.Contains("Cannot resolve facilitator address, make sure you are connected to the internet "
                                 "before connecting to a server with NAT punchthrough enabled"));
    }
    {
        LogCapture log;
        EXPECT_EQ(session->TestConnection(true, true), kConnectionTesterError);
        EXPECT_TRUE(log.Contains("Cannot resolve connection tester address"));
        EXPECT_EQ(Connects(), 0);
    }
    {
        LogCapture log;
        EXPECT_EQ(session->ConnectToGUID("12345", 0, ""), kNetworkStartFailed);
        EXPECT_TRUE(log.Contains("Cannot resolve facilitator address"));
        EXPECT_TRUE(log.Contains("Failed to connect to NAT facilitator at 0.0.0.0:50005"));
    }
    {
        session->SetUseProxy(true);
        LogCapture log;
        // A proxy that cannot be resolved is reported, but the server starts all the same.
        EXPECT_EQ(session->InitializeServer(2, 0, false), kNetworkNoError);
        EXPECT_TRUE(log.Contains("Cannot resolve proxy address, make sure you are connected to the internet before "
                                 "connecting to a server."));
        // Checks that the unset address was not used as a target.
        for (const std::string& call : Game().calls)
            EXPECT_EQ(call.find("Connect(0.0.0.0"), std::string::npos) << call;
    }
}

TEST_F(ConnectionTesterTest, ConnectToGUIDGoesThroughTheFacilitator)
{
    const SystemAddress facilitator(inet_addr("127.0.0.5"), 50005);
    session->SetFacilitatorAddress(facilitator);
    {
        SCOPED_TRACE("peer does not start");
        Game().startupResult = false;
        LogCapture log;
        EXPECT_EQ(session->ConnectToGUID("987654321", 0, ""), kNetworkStartFailed);
        EXPECT_TRUE(log.Contains("Failed to initialize network connection before connecting."));
        // Each forced failure is undone before the next block, so that every block fails for its
        // own reason.
        Game().startupResult = true;
    }
    {
        SCOPED_TRACE("facilitator refused");
        Game().connectResult = false;
        LogCapture log;
        EXPECT_EQ(session->ConnectToGUID("987654321", 0, ""), kNetworkStartFailed);
        EXPECT_TRUE(log.Contains("Failed to connect to NAT facilitator at 127.0.0.5:50005\n"));
        Game().connectResult = true;
    }
    // Empty, trailing letter, negative, the largest 64-bit value and a number too big for 64 bits.
    // The fourth fits in 64 bits and is refused nonetheless.
    for (const char* bad : {"", "12a", "-5", "18446744073709551615", "99999999999999999999999"})
    {
        SCOPED_TRACE(bad);
        LogCapture log;
        EXPECT_EQ(session->ConnectToGUID(bad, 0, ""), kNetworkStartFailed);
        EXPECT_TRUE(log.Contains("it is not a GUID"));
    }
    {
        SCOPED_TRACE("under way");
        // Drops the calls of the failed attempts, among them the refused connect, which the search
        // below could otherwise match.
        Game().ClearRecording();
        AllLogLines log;
        EXPECT_EQ(session->ConnectToGUID("987654321", 0, "secret-pw"), kNetworkNoError);
        EXPECT_TRUE(session->GetUseNat());
        EXPECT_TRUE(log.Contains("Sent connect request to facilitator at 127.0.0.5:50005"));
        bool connected = false;
        // The password belongs to the target server, so the connection to the facilitator must
        // carry none, hence length 0.
        for (const std::string& call : Game().calls)
            connected |= call.rfind("Connect(127.0.0.5, 50005, password length 0", 0) == 0;
        EXPECT_TRUE(connected);
        // The facilitator's acceptance asks it for the target.
        Game().connected.push_back(facilitator);
        Game().QueueIncoming({ID_CONNECTION_REQUEST_ACCEPTED}, facilitator);
        session->NetworkUpdate();
        ASSERT_FALSE(Game().sent.empty());
        // The acceptance does not lead straight to the target: the last message sent still goes to
        // the facilitator.
        EXPECT_EQ(Game().sent.back().target, facilitator);
        // The password may show up neither in the recorded calls nor in the log.
        for (const std::string& line : Game().calls)
            EXPECT_EQ(line.find("secret-pw"), std::string::npos);
        EXPECT_FALSE(log.Contains("secret-pw"));
    }
}
} // namespace

namespace
{
TEST_F(ConnectionTesterTest, ProxiedServerWithAPasswordWarnsThatRelayedClientsAreNotAsked)
{
    // The proxy settings and both passwords are set before InitializeServer, which is where the
    // connect and the warning are expected.
    session->SetProxyAddress(SystemAddress(inet_addr("127.0.0.7"), 10746));
    session->SetProxyPassword("proxy-pw-1");
    session->SetIncomingPassword("server-pw-1");
    session->SetUseProxy(true);
    LogCapture log;
    ASSERT_EQ(session->InitializeServer(2, 0, false), kNetworkNoError);
    EXPECT_TRUE(log.Contains("clients relayed by the proxy are not asked for the password"));
    // Two counts of zero or more add up to 0 only if neither password was logged.
    EXPECT_EQ(log.CountContaining("proxy-pw-1") + log.CountContaining("server-pw-1"), 0);
    bool connected = false;
    for (const std::string& call : Game().calls)
        connected |= call.rfind("Connect(127.0.0.7, 10746, password length 10", 0) == 0;
    EXPECT_TRUE(connected);
}
} // namespace
