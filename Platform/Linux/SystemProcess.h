#pragma once

#include <sys/types.h>

// Child processes by argument vector only: no shell ever reads a command line built from text.

// Starts program (searched in PATH when it holds no '/') with the null-terminated argument
// vector; the child's standard streams are the parent's. Answers the process id, or -1.
pid_t SystemSpawnProcess(const char* program, const char* const* arguments);
// Waits at most timeoutSeconds for the child; answers its exit code, 128 + signal number for a
// signalled child, or -1 on timeout (the child is left running) or error.
int SystemWaitProcess(pid_t process, double timeoutSeconds);
// Reaps the child on a detached waiter, for programs the caller never waits for.
void SystemReapProcessLater(pid_t process);
// Flushes the C streams and ends the process at once, without exit handlers or destructors.
[[noreturn]] void SystemExitProcessNow(int exitCode);
