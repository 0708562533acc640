// The player for sweeps that run it thousands of times: started once per game folder, it waits on
// its standard input for the arguments of a run, forks, and the child runs the player main exactly
// as the player executable would (same arguments, same environment, same executable path, so the
// same data folder beside it). About a quarter of a short run's processor time is the dynamic
// loader mapping and relocating the engine and its libraries; here that is paid once per folder.
//
//   Game --fork-server CONSOLE
// Requests on standard input: a 32-bit byte count, then the arguments, each ending with a zero byte
// (the first is the program path). Replies on standard output: the run's process ID as a 32-bit
// number once it started, then its wait status once it ended. The child's standard output and
// error go to CONSOLE (truncated for each run), its standard input is /dev/null. The server ends at
// the end of its input. Without --fork-server this is the player itself: a crash report run
// restarts the executable with switches of its own.
#include "Platform/Windows/Main/PlayerMain.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
bool ReadAll(int fd, void* data, std::size_t size)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0)
    {
        const ssize_t got = ::read(fd, bytes, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteNumber(int fd, std::int32_t value)
{
    const char* bytes = reinterpret_cast<const char*>(&value);
    std::size_t left = sizeof(value);
    while (left > 0)
    {
        const ssize_t put = ::write(fd, bytes, left);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        left -= static_cast<std::size_t>(put);
    }
    return true;
}

// The arguments of one request; false at the end of the input or on a malformed request.
bool ReadRequest(int fd, std::vector<std::string>& arguments)
{
    std::uint32_t size = 0;
    if (!ReadAll(fd, &size, sizeof(size)) || size == 0 || size > (1u << 20))
        return false;
    std::string text(size, '\0');
    if (!ReadAll(fd, text.data(), size) || text.back() != '\0')
        return false;
    arguments.clear();
    for (std::size_t start = 0; start < text.size();)
    {
        const std::size_t end = text.find('\0', start);
        arguments.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

[[noreturn]] void RunPlayer(std::vector<std::string>& texts, const char* console, int requests, int replies)
{
    ::close(requests);
    ::close(replies);
    const int output = ::open(console, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int input = ::open("/dev/null", O_RDONLY);
    if (output < 0 || input < 0 || ::dup2(output, STDOUT_FILENO) < 0 || ::dup2(output, STDERR_FILENO) < 0 ||
        ::dup2(input, STDIN_FILENO) < 0)
        _exit(127);
    ::close(output);
    ::close(input);
    std::vector<char*> arguments;
    for (std::string& text : texts)
        arguments.push_back(text.data());
    arguments.push_back(nullptr);
    // As the executable's own main does: its return value is the exit code, with the exit handlers run.
    std::exit(PlayerMain(static_cast<int>(texts.size()), arguments.data()));
}

int Serve(const char* console)
{
    // The protocol's ends move off the standard descriptors, which each run gets afresh.
    const int requests = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 10);
    const int replies = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 10);
    if (requests < 0 || replies < 0)
        return 2;
    std::vector<std::string> arguments;
    while (ReadRequest(requests, arguments))
    {
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0)
            RunPlayer(arguments, console, requests, replies);
        if (!WriteNumber(replies, child))
            return 2;
        if (child < 0)
            continue;
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
        {
        }
        if (!WriteNumber(replies, status))
            return 2;
    }
    return 0;
}
} // namespace

int main(int argumentCount, char** arguments)
{
    if (argumentCount == 3 && std::strcmp(arguments[1], "--fork-server") == 0)
        return Serve(arguments[2]);
    return PlayerMain(argumentCount, arguments);
}
