/*
 * Starts child processes, collects their exit status and ends the current process. The id from a
 * spawn goes either to the timed wait or to the detached reaper, because a child's status can be
 * collected only once.
 */
#include "Platform/Linux/SystemProcess.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

pid_t SystemSpawnProcess(const char* program, const char* const* arguments)
{
    pid_t process = -1;
    const int result = ::posix_spawnp(&process, program, nullptr, nullptr, const_cast<char* const*>(arguments),
                                      environ);
    // posix_spawnp returns its error number, so it is copied to errno for the caller.
    if (result != 0)
    {
        errno = result;
        return -1;
    }
    return process;
}

int SystemWaitProcess(pid_t process, double timeoutSeconds)
{
    timespec start;
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;)
    {
        int status = 0;
        const pid_t done = ::waitpid(process, &status, WNOHANG);
        if (done == process)
        {
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            if (WIFSIGNALED(status))
                return 128 + WTERMSIG(status);
            return -1;
        }
        if (done == -1 && errno != EINTR)
            return -1;
        timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond difference may be negative: from 1.9 s to 2.1 s gives 1 - 0.8 = 0.2.
        const double elapsed =
            static_cast<double>(now.tv_sec - start.tv_sec) + static_cast<double>(now.tv_nsec - start.tv_nsec) * 1e-9;
        // Tested after waitpid, so even a zero timeout still collects a child that has already
        // exited.
        if (elapsed >= timeoutSeconds)
            return -1;
        timespec pause{0, 5 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

void SystemReapProcessLater(pid_t process)
{
    std::thread([process]() {
        int status = 0;
        while (::waitpid(process, &status, 0) == -1 && errno == EINTR)
        {
        }
    }).detach();
}

void SystemExitProcessNow(int exitCode)
{
    std::fflush(nullptr);
    ::_exit(exitCode);
}
