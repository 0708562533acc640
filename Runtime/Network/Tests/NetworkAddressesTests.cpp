/*
 * Checks the address helpers against a fake source of interface addresses and names, so the
 * results don't depend on the machine's network cards or DNS. The fixture installs the fake before
 * each test; a test fills in its list or error and then calls the free functions, which reach the
 * fake through the installed pointer. One test removes the fake halfway to try the system's own
 * lookup. The probe address used by GetLocalIP is separate global state, which the fixture also
 * puts back.
 */
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Network/NetworkAddresses.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <string>
#include <vector>

namespace
{
// Interface addresses and names the test chooses.
class ListedAddresses : public AddressSource
{
public:
    std::vector<std::string> interfaces;
    int interfaceError = 0;

    bool InterfaceAddresses(std::vector<std::uint32_t>& addresses, int& error) override
    {
        // A set error returns before the list is read, so a failing call adds no addresses even
        // when interfaces is filled.
        if (interfaceError != 0)
        {
            error = interfaceError;
            return false;
        }
        for (const std::string& text : interfaces)
            addresses.push_back(inet_addr(text.c_str()));
        return true;
    }
    int Resolve(const std::string& host, std::uint32_t& address) override
    {
        if (host != "game.example.test")
            return EAI_NONAME;
        address = inet_addr("127.0.0.9");
        return 0;
    }
};

class NetworkAddresses : public ::testing::Test
{
protected:
    void SetUp() override { SetAddressSourceForTesting(&source); }
    void TearDown() override
    {
        // The global pointer refers to a member of this fixture, so it must be cleared before the
        // fixture is destroyed.
        SetAddressSourceForTesting(nullptr);
        SetLocalIPProbeAddress("192.0.2.1");
    }

    ListedAddresses source;
};

TEST_F(NetworkAddresses, PublicAddressesAreThoseOutsideThePrivateRanges)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> interfaces;
        bool havePublic;
    };
    const Case cases[] = {
        {"loopback and a home network", {"127.0.0.1", "192.168.1.5"}, false},
        {"no address at all", {}, false},
        {"a public address last", {"10.1.1.1", "93.184.216.34"}, true},
        // The answer is any address's, not the last one's.
        {"a public address first", {"93.184.216.34", "10.1.1.1"}, true},
        {"link-local and carrier ranges", {"169.254.3.4", "172.16.0.1", "172.31.255.254"}, false},
        {"the range bounds count as public", {"10.0.0.0"}, true},
        {"upper bound of 192.168", {"192.168.255.255"}, true},
        {"just past 172.31", {"172.32.0.1"}, true},
    };
    for (const Case& c : cases)
    {
        source.interfaces = c.interfaces;
        EXPECT_EQ(HavePublicAddress(), c.havePublic) << c.name;
    }
}

TEST_F(NetworkAddresses, LocalAddressesLeaveOutLoopbackAndStopAtTen)
{
    source.interfaces = {"127.0.0.1", "192.168.1.5"};
    EXPECT_EQ(GetLocalIPs(), (std::vector<std::string>{"192.168.1.5"}));

    source.interfaces.clear();
    for (int i = 1; i <= 12; ++i)
        source.interfaces.push_back("10.0.0." + std::to_string(i));
    const std::vector<std::string> addresses = GetLocalIPs();
    ASSERT_EQ(addresses.size(), 10u);
    EXPECT_EQ(addresses.front(), "10.0.0.1");
    EXPECT_EQ(addresses.back(), "10.0.0.10");

    // The twelve addresses are still listed, so an empty result here can only come from the error.
    source.interfaceError = 12;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(GetLocalIPs().empty());
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("getifaddrs failed with error 12"), std::string::npos);
}

TEST_F(NetworkAddresses, NamesResolveThroughTheSourceAndFailuresArePrinted)
{
    std::string dotted;
    ASSERT_TRUE(DNSLookup("game.example.test", dotted));
    EXPECT_EQ(dotted, "127.0.0.9");

    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(DNSLookup("nowhere.example.test", dotted));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                  "DNSLookup: Error looking up nowhere.example.test (" + std::to_string(EAI_NONAME) + ")\n"),
              std::string::npos);

    // The system's source: dotted text stays, localhost is loopback, reserved names never resolve.
    SetAddressSourceForTesting(nullptr);
    ASSERT_TRUE(DNSLookup("localhost", dotted));
    EXPECT_EQ(dotted, "127.0.0.1");
    ASSERT_TRUE(DNSLookup("127.3.2.1", dotted));
    EXPECT_EQ(dotted, "127.3.2.1");
    ::testing::internal::CaptureStdout();
    // Only the start of the message is compared, since the system resolver's error code may vary
    // between machines.
    EXPECT_FALSE(DNSLookup(kDefaultMasterServerHost, dotted));
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("DNSLookup: Error looking up"), std::string::npos);
}

TEST_F(NetworkAddresses, ServiceAddressesResolveOnlyWhenUnset)
{
    // A zero address means unset even though the port is given. A failed lookup leaves both as
    // they were, and a successful one fills in the address but keeps port 23466.
    SystemAddress unset(0, 23466);
    {
        LogCapture log;
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(ResolveServiceAddress(unset, kDefaultMasterServerHost, "Cannot resolve it."));
        ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(log.Contains("Cannot resolve it."));
        EXPECT_EQ(unset.ToString(), "0.0.0.0:23466");
    }
    EXPECT_TRUE(ResolveServiceAddress(unset, "game.example.test", "Cannot resolve it."));
    EXPECT_EQ(unset.ToString(), "127.0.0.9:23466");

    SystemAddress set(inet_addr("127.0.0.4"), 5);
    EXPECT_TRUE(ResolveServiceAddress(set, "game.example.test", "Cannot resolve it."));
    EXPECT_EQ(set.ToString(), "127.0.0.4:5");
}

TEST_F(NetworkAddresses, TheLocalAddressIsTheOneThatRoutesToTheProbe)
{
    // The fake lists no interfaces here, so the answer comes from the route to the probe. An
    // unparsable probe yields 0.0.0.0.
    SetLocalIPProbeAddress("127.0.0.1");
    EXPECT_EQ(GetLocalIP(), "127.0.0.1");
    SetLocalIPProbeAddress("not an address");
    EXPECT_EQ(GetLocalIP(), "0.0.0.0");
}
} // namespace
