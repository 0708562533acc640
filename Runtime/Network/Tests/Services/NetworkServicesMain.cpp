// Runs the test services on a loopback address until interrupted, for trying a game's multiplayer
// out on one machine: network-services [--master-server-port N] [--bind 127.x.y.z]
#include "Runtime/Network/Tests/Services/MasterServerService.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
volatile std::sig_atomic_t g_Stop = 0;

void RequestStop(int)
{
    g_Stop = 1;
}
} // namespace

int main(int argc, char** argv)
{
    int masterServerPort = 23466;
    std::string bind = "127.0.0.1";
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--master-server-port") == 0)
            masterServerPort = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--bind") == 0)
            bind = argv[i + 1];
        else
        {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (masterServerPort < 0 || masterServerPort > 65535)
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
    std::signal(SIGINT, &RequestStop);
    std::signal(SIGTERM, &RequestStop);
    std::printf("master server on %s\n", masterServer.Address().ToString().c_str());
    std::fflush(stdout);
    while (!g_Stop)
    {
        masterServer.Update();
        KitSleep(5);
    }
    return 0;
}
