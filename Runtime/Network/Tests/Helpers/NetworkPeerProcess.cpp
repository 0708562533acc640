// One side of a network game in a process of its own, for the test that runs a server and a
// client as two processes on 127.0.0.1:
//   NetworkPeerProcess server          prints "PORT n", serves until its player has come and gone
//   NetworkPeerProcess client PORT     connects, checks its player ID and leaves
// Each prints the script messages it heard and exits 0 when they were the expected ones, 1 when
// not, 2 after 10 seconds without them.

#include "Runtime/Network/NetworkSession.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
bool RunUntil(NetworkSession& session, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        session.NetworkUpdate();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int Finish(const std::vector<std::string>& heard, const std::vector<std::string>& expected, bool inTime)
{
    for (const std::string& message : heard)
        std::printf("HEARD %s\n", message.c_str());
    std::fflush(stdout);
    if (!inTime)
        return 2;
    return heard == expected ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    NetworkSession session;
    session.SetBindAddress("127.0.0.1");
    std::vector<std::string> heard;
    session.SetMessageSink([&](const char* message, std::optional<int> argument) {
        heard.push_back(argument ? std::string(message) + "(" + std::to_string(*argument) + ")" : message);
    });
    if (std::strcmp(argv[1], "server") == 0)
    {
        if (session.InitializeServer(2, 0, false) != kNetworkNoError)
            return 1;
        std::printf("PORT %d\n", session.GetLocalPort());
        std::fflush(stdout);
        const bool inTime = RunUntil(session, [&] { return heard.size() >= 3; });
        return Finish(heard, {"OnServerInitialized(0)", "OnPlayerConnected(1)", "OnPlayerDisconnected(1)"}, inTime);
    }
    if (std::strcmp(argv[1], "client") == 0 && argc == 3)
    {
        if (session.Connect("127.0.0.1", std::atoi(argv[2]), 0, "") != kNetworkNoError)
            return 1;
        const bool inTime = RunUntil(session, [&] { return !heard.empty(); });
        if (session.GetPlayerID() != 1 || session.GetPeerType() != kNetworkClient)
            return 1;
        session.Disconnect(200, true);
        return Finish(heard, {"OnConnectedToServer", "OnDisconnectedFromServer(19)"}, inTime);
    }
    return 1;
}
