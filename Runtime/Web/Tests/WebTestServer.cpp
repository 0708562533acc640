/*
 * Runs the tests' web server as a child process and supplies their temporary folder. The
 * constructor spawns the script, then reads the port and, with TLS, the CA path from its output.
 * When the server cannot be started, the port stays 0, which IsRunning reports as not running.
 */
#include "Runtime/Web/Tests/WebTestServer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

WebTestServer::WebTestServer(const std::string& root, bool tls) : m_Tls(tls)
{
    const char* script = std::getenv("MORVO_WEB_TEST_SERVER");
    if (script == nullptr)
        return;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    // Clients that drop a connection on purpose would fill the test's output with tracebacks.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const char* python = std::getenv("MORVO_WEB_TEST_PYTHON");
    if (python == nullptr || *python == '\0')
        python = "python3";
    std::vector<std::string> arguments = {python, script, "--root", root};
    if (tls)
    {
        arguments.push_back("--tls");
        arguments.push_back(root);
    }
    // The pointers refer into the strings of arguments, which must not change before the spawn.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&m_Pid, python, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end, reading would never reach the end of the output if
    // the child died early.
    close(pipeEnds[1]);
    if (spawned != 0)
    {
        // A failed spawn may leave the pid unspecified, and the destructor signals any positive
        // one.
        m_Pid = -1;
        close(pipeEnds[0]);
        return;
    }
    FILE* output = fdopen(pipeEnds[0], "r");
    char line[4096];
    int port = 0;
    // Accepts the two lines in either order; "PORT 8080" gives 8080. End of output also stops the
    // loop.
    while ((port == 0 || (tls && m_CaPath.empty())) && std::fgets(line, sizeof line, output) != nullptr)
    {
        line[std::strcspn(line, "\n")] = '\0';
        if (std::strncmp(line, "PORT ", 5) == 0)
            port = std::atoi(line + 5);
        else if (std::strncmp(line, "CA ", 3) == 0)
            m_CaPath = line + 3;
    }
    std::fclose(output);
    m_Port = port;
}

void KeepRequestsOnLoopback()
{
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                             "no_proxy", "NO_PROXY", "MORVO_PROXYSERVER"})
        unsetenv(name);
}

WebTestServer::~WebTestServer()
{
    if (m_Pid > 0)
    {
        kill(m_Pid, SIGTERM);
        // Collects the exit status, so no zombie process remains.
        waitpid(m_Pid, nullptr, 0);
    }
}

std::string WebTestServer::Url(const std::string& path) const
{
    return std::string(m_Tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_Port) + path;
}

WebTestFolder::WebTestFolder()
{
    // mkdtemp replaces the X characters in place, so the pattern itself becomes the path. On
    // failure m_Path stays empty and the destructor removes nothing.
    std::string pattern = (std::filesystem::temp_directory_path() / "morvo-web-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr)
        m_Path = pattern;
}

WebTestFolder::~WebTestFolder()
{
    // The overload with an error code does not throw for file system errors, which would end the
    // process from a destructor.
    std::error_code ignored;
    if (!m_Path.empty())
        std::filesystem::remove_all(m_Path, ignored);
}

void WebTestFolder::Write(const std::string& name, const void* data, std::size_t size) const
{
    std::ofstream out(m_Path + "/" + name, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}
