#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Network/ConnectionTester.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/Tests/KitTestSupport.h"
#include "Runtime/Network/NetworkAddresses.h"
#include "Runtime/Network/Tests/NetworkTestSupport.h"
#include "Runtime/Network/Tests/Services/LoopbackServices.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <memory>

namespace
{
using NetworkTest::Message;

// One interface address the test chooses (public or private); no name resolves.
class OneAddress : public AddressSource
{
public:
    std::string address = "10.1.2.3";
    bool InterfaceAddresses(std::vector<std::uint32_t>& addresses, int& error) override
    {
        (void)error;
        addresses.push_back(inet_addr(address.c_str()));
        return true;
    }
    int Resolve(const std::string& host, std::uint32_t& resolved) override
    {
        (void)host;
        (void)resolved;
        return EAI_NONAME;
    }
};

struct LoopbackSession
{
    NetworkSession session;
    std::vector<std::string> messages;

    LoopbackSession()
    {
        session.SetBindAddress("127.0.0.1");
        session.SetMessageSink([this](const char* message, std::optional<int> argument) {
            messages.push_back(Message(message, argument));
        });
    }
    bool Heard(const std::string& message) const
    {
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }
};

class NatServicesLoopback : public ::testing::Test
{
protected:
    void SetUp() override { SetAddressSourceForTesting(&addresses); }
    void TearDown() override { SetAddressSourceForTesting(nullptr); }

    // Runs the services and the sessions' frames until the condition holds; false on the deadline.
    bool RunUntil(std::initializer_list<LoopbackSession*> sessions, const std::function<bool()>& done)
    {
        return KitTest::WaitUntil([&] {
            facilitator.Update();
            tester.Update();
            for (LoopbackSession* s : sessions)
                s->session.NetworkUpdate();
            return done();
        });
    }
    int TestUntilDecided(LoopbackSession& game, bool forceNAT)
    {
        game.session.SetConnectionTesterAddress(tester.Address());
        const int started = game.session.TestConnection(forceNAT, true);
        if (started != kConnectionTesterUndetermined)
            return started;
        RunUntil({&game}, [&] { return game.session.GetConnectionTesterStatus() != kConnectionTesterUndetermined; });
        return game.session.GetConnectionTesterStatus();
    }

    OneAddress addresses;
    FacilitatorService facilitator;
    ConnectionTesterService tester;
};

TEST_F(NatServicesLoopback, ServicesBindLoopbackAddressesOnly)
{
    EXPECT_FALSE(facilitator.Start(0, "0.0.0.0"));
    EXPECT_FALSE(facilitator.Start(0, "192.0.2.1"));
    EXPECT_FALSE(tester.Start(0, "127.0.0.1", "10.0.0.1"));
    EXPECT_FALSE(tester.Start(0, "127.0.0.1", "127.0.0.1"));
    EXPECT_FALSE(tester.Start(0, "not an address", "127.0.0.2"));
}

TEST_F(NatServicesLoopback, ConnectToGUIDMeetsTheServerThroughTheFacilitator)
{
    ASSERT_TRUE(facilitator.Start());
    LogCapture log;
    LoopbackSession server, client;
    server.session.SetFacilitatorAddress(facilitator.Address());
    client.session.SetFacilitatorAddress(facilitator.Address());
    server.session.SetIncomingPassword("guid-door");
    ASSERT_EQ(server.session.InitializeServer(4, 0, true), kNetworkNoError);
    ASSERT_TRUE(RunUntil({&server}, [&] { return server.session.GetPeer().IsConnected(facilitator.Address()); }));

    ASSERT_EQ(client.session.ConnectToGUID(server.session.GetLocalGUID(), 0, "guid-door"), kNetworkNoError);
    ASSERT_TRUE(RunUntil({&server, &client}, [&] { return client.Heard("OnConnectedToServer"); }))
        << ::testing::PrintToString(client.messages);
    EXPECT_TRUE(server.Heard("OnPlayerConnected(1)"));
    EXPECT_EQ(client.session.GetServerAddress().port, server.session.GetLocalPort());
    EXPECT_EQ(log.CountContaining("guid-door"), 0);
}

TEST_F(NatServicesLoopback, FacilitatorThatDoesNotKnowTheTargetFailsTheConnect)
{
    ASSERT_TRUE(facilitator.Start());
    LoopbackSession client;
    client.session.SetFacilitatorAddress(facilitator.Address());
    LogCapture log;
    ASSERT_EQ(client.session.ConnectToGUID("4242", 0, ""), kNetworkNoError);
    ASSERT_TRUE(RunUntil({&client}, [&] { return !client.messages.empty(); }));
    EXPECT_EQ(client.messages, std::vector<std::string>{"OnFailedToConnect(69)"});
    EXPECT_TRUE(log.Contains("NAT target 4242 not connected to NAT facilitator " + facilitator.Address().ToString()));
}

TEST_F(NatServicesLoopback, ConnectionTesterTellsAnUntranslatedAddress)
{
    ASSERT_TRUE(tester.Start());
    LoopbackSession game;
    EXPECT_EQ(TestUntilDecided(game, false), kPublicIPIsConnectable);
    EXPECT_EQ(game.session.TestConnection(false, false), kPublicIPIsConnectable);
}

TEST_F(NatServicesLoopback, PublicAddressTestReachesTheServerOrReportsThePort)
{
    addresses.address = "198.51.100.7";
    ASSERT_TRUE(tester.Start());
    {
        SCOPED_TRACE("no server");
        LoopbackSession game;
        EXPECT_EQ(TestUntilDecided(game, false), kPublicIPNoServerStarted);
    }
    {
        SCOPED_TRACE("reachable server");
        LoopbackSession game;
        ASSERT_EQ(game.session.InitializeServer(4, 0, false), kNetworkNoError);
        EXPECT_EQ(TestUntilDecided(game, false), kPublicIPIsConnectable);
        EXPECT_EQ(game.session.GetConnectionCount(), 0) << "the tester is no player";
    }
    {
        SCOPED_TRACE("the server's port does not answer");
        tester.connectBackAttempts = 2;
        LoopbackSession game;
        ASSERT_EQ(game.session.InitializeServer(0, 0, false), kNetworkNoError);
        EXPECT_EQ(TestUntilDecided(game, false), kPublicIPPortBlocked);
    }
}

TEST_F(NatServicesLoopback, TesterRefusesRequestsItCannotServe)
{
    ASSERT_TRUE(tester.Start());
    auto peer = KitTest::StartLoopbackPeer();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(peer->Connect("127.0.0.1", tester.Address().port, nullptr, 0, 12, 500));
    ASSERT_TRUE(KitTest::WaitUntil([&] {
        tester.Update();
        Packet* packet = peer->Receive();
        const bool accepted = packet != nullptr && packet->data[0] == ID_CONNECTION_REQUEST_ACCEPTED;
        if (packet != nullptr)
            peer->DeallocatePacket(packet);
        return accepted;
    }));
    const std::vector<std::vector<std::uint8_t>> requests = {
        {kConnectionTesterRequestPublicTest},
        {kConnectionTesterRequestPublicTest, 0, 0},
        {kConnectionTesterRequestPublicTest, 0, 0, 0, 0},
        {kConnectionTesterRequestPublicTest, 0, 1, 0, 0},
        {kConnectionTesterRequestPublicTest, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    for (const auto& request : requests)
        peer->Send(reinterpret_cast<const char*>(request.data()), int(request.size()), HIGH_PRIORITY,
                   RELIABLE_ORDERED, 0, tester.Address(), false);
    EXPECT_TRUE(KitTest::WaitUntil([&] {
        tester.Update();
        return tester.RefusedRequests() == requests.size();
    }));
}
} // namespace
