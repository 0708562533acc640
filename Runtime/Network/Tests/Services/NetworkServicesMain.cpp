// Runs the test services on a loopback address until interrupted, for trying a game's multiplayer
// out on one machine: network-services [--master-server-port N] [--facilitator-port N]
// [--connection-tester-port N] [--proxy-port N] [--bind 127.x.y.z] [--second-address 127.x.y.z]. The
// connection tester probes from the second address, which must differ from the first. The proxy's
// password comes from MORVO_PROXY_PASSWORD (never the command line, which every user can read).
#include "Runtime/Network/Tests/Services/LoopbackServices.h"
#include "Runtime/Network/Tests/Services/MasterServerService.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
// A signal handler may portably write this type; volatile makes the loop in main read it afresh on
// each turn.
volatile std::sig_atomic_t g_Stop = 0;

// Sets the flag and nothing else, since little more is allowed inside a signal handler. The loop
// in main notices it after the current round.
void RequestStop(int)
{
    g_Stop = 1;
}
} // namespace

// Parses the options, starts the four services in turn, then pumps them until a signal arrives.
// Returns 2 for bad arguments, 1 when a service cannot start and 0 after a requested stop. The
// services are locals, so an early return also destroys those already started, in reverse order.
int main(int argc, char** argv)
{
    int masterServerPort = 23466;
    int facilitatorPort = 50005;
    int testerPort = 10737;
    int proxyPort = 10746;
    std::string bind = "127.0.0.1";
    std::string secondAddress = "127.0.0.2";
    // Options are read as name and value pairs; the bound i + 1 < argc keeps argv[i + 1] a real
    // argument.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--master-server-port") == 0)
            masterServerPort = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--facilitator-port") == 0)
            facilitatorPort = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--connection-tester-port") == 0)
            testerPort = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--proxy-port") == 0)
            proxyPort = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--bind") == 0)
            bind = argv[i + 1];
        else if (std::strcmp(argv[i], "--second-address") == 0)
            secondAddress = argv[i + 1];
        else
        {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    // Checked while the ports are still ints, because the casts to 16 bits below would wrap: 70000
    // would quietly become 4464.
    const auto outside = [](int port) { return port < 0 || port > 65535; };
    if (outside(masterServerPort) || outside(facilitatorPort) || outside(testerPort) || outside(proxyPort))
    {
        std::fprintf(stderr, "the port must be between 0 and 65535\n");
        return 2;
    }
    MasterServerService masterServer;
    if (!masterServer.Start(std::uint16_t(masterServerPort), bind))
    {
        std::fprintf(stderr, "the master server could not start on %s:%d (loopback addresses only)\n", bind.c_str(),
                     masterServerPort);
        return 1;
    }
    FacilitatorService facilitator;
    if (!facilitator.Start(std::uint16_t(facilitatorPort), bind))
    {
        std::fprintf(stderr, "the NAT facilitator could not start on %s:%d\n", bind.c_str(), facilitatorPort);
        return 1;
    }
    ConnectionTesterService tester;
    if (!tester.Start(std::uint16_t(testerPort), bind, secondAddress))
    {
        std::fprintf(stderr, "the connection tester could not start on %s:%d with %s (loopback, two addresses)\n",
                     bind.c_str(), testerPort, secondAddress.c_str());
        return 1;
    }
    // getenv returns null when the variable is not set, so the call below replaces null with a
    // literal.
    const char* proxyPassword = std::getenv("MORVO_PROXY_PASSWORD");
    ProxyService proxy;
    if (!proxy.Start(std::uint16_t(proxyPort), bind, proxyPassword != nullptr ? proxyPassword : ""))
    {
        std::fprintf(stderr, "the proxy could not start on %s:%d\n", bind.c_str(), proxyPort);
        return 1;
    }
    // Installed once the services are up. Until then an interrupt has its default effect and ends
    // the process at once, as nothing would read the flag yet.
    std::signal(SIGINT, &RequestStop);
    std::signal(SIGTERM, &RequestStop);
    // The address is asked from the running service rather than taken from the options, so a
    // master server started with port 0 shows the port the system chose.
    std::printf("master server on %s\n", masterServer.Address().ToString().c_str());
    std::printf("NAT facilitator on %s\n", facilitator.Address().ToString().c_str());
    std::printf("connection tester on %s\n", tester.Address().ToString().c_str());
    std::printf("proxy on %s\n", proxy.Address().ToString().c_str());
    // Output to a pipe or file is usually buffered, and the loop below may run for long; without
    // the flush a script waiting for these addresses would not see them.
    std::fflush(stdout);
    // One thread serves all four, so a slow Update delays the others. The sleep keeps the loop
    // from using a whole core while idle.
    while (!g_Stop)
    {
        masterServer.Update();
        facilitator.Update();
        tester.Update();
        proxy.Update();
        KitSleep(5);
    }
    return 0;
}
