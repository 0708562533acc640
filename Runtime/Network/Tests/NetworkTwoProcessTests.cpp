/*
 * Runs a server and a client as two real processes and expects both to exit with status 0. The
 * server's standard output is a pipe into the test, and its first line names the port, which the
 * test passes to the client as an argument. The client is waited for first, then the server, whose
 * remaining output is kept for the failure message.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// Starts the peer program with the arguments; its output goes to the pipe when one is given.
pid_t StartPeer(const std::vector<std::string>& arguments, int outputFd)
{
    std::vector<std::string> owned = arguments;
    owned.insert(owned.begin(), MORVO_NETWORK_PEER_PROCESS);
    // These pointers reach into the strings of owned, so that vector must be complete before they
    // are taken and must outlive the spawn.
    std::vector<char*> argv;
    for (std::string& argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, owned[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// The child's exit status, or -1 (and the child killed) after 20 seconds.
int WaitForExit(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            kill(pid, SIGKILL);
            // Collects the killed child, which would otherwise stay behind as a zombie.
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal has no exit code and gives -1 too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NetworkTwoProcesses, AServerAndAClientInTheirOwnProcessesMeetAndPart)
{
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t server = StartPeer({"server"}, pipeEnds[1]);
    // The test must drop its own copy of the write end, or reading to end of file below would
    // never finish.
    close(pipeEnds[1]);
    ASSERT_GT(server, 0);
    FILE* output = fdopen(pipeEnds[0], "r");
    char line[256] = {};
    int port = 0;
    if (std::fgets(line, sizeof line, output) != nullptr && std::strncmp(line, "PORT ", 5) == 0)
        port = std::atoi(line + 5);
    EXPECT_GT(port, 0);
    const pid_t client = port > 0 ? StartPeer({"client", std::to_string(port)}, -1) : -1;
    const int clientStatus = client > 0 ? WaitForExit(client) : -1;
    const int serverStatus = WaitForExit(server);
    std::string heard;
    while (std::fgets(line, sizeof line, output) != nullptr)
        heard += line;
    std::fclose(output);
    EXPECT_EQ(clientStatus, 0);
    EXPECT_EQ(serverStatus, 0) << heard;
}
} // namespace
