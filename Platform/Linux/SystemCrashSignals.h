#pragma once

#include <cstdint>

// Crash signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP) caught on an alternate stack.
// The filter runs on the faulting thread inside the signal handler: it may only make
// async-signal-safe calls and must not allocate or take locks.

struct SystemCrashRegisters
{
    std::uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp;
    std::uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
    std::uint64_t rip, eflags;
    std::uint16_t cs, ss;
};

struct SystemCrashContext
{
    int signalNumber;
    int signalCode;              // si_code
    std::uintptr_t faultAddress; // si_addr; 0 for signals that carry none
    bool isWriteFault;           // the page fault's error code says the access was a write
    SystemCrashRegisters registers;
    const void* machineContext;  // the signal's ucontext_t, valid while the filter runs; may be null
};

enum SystemCrashAnswer
{
    // The system's own handling: the signal's default action (a core file where the system keeps one).
    kSystemCrashContinueSearch = 0,
    // Handled: the process ends by the same signal, without a core file.
    kSystemCrashExecuteHandler = 1,
};

typedef int (*SystemCrashFilter)(const SystemCrashContext& context);

// Makes filter the one that crash signals call and answers the one it replaces. The first non-null
// filter installs the handlers (keeping the dispositions they replace) and an alternate stack for
// the calling thread; null removes the handlers and restores those dispositions. The handlers are
// installed with SA_NODEFER, so a fault inside the filter reaches the filter again.
SystemCrashFilter SystemSetCrashFilter(SystemCrashFilter filter);
SystemCrashFilter SystemGetCrashFilter();
bool SystemCrashHandlersInstalled();

// An alternate signal stack for the calling thread, so that a stack overflow can still be reported.
// Every thread that may crash calls it once; true when one is in place.
bool SystemInstallAlternateSignalStack();

// Ends the process by signalNumber with its default action (no core file when handled is set).
[[noreturn]] void SystemEndProcessBySignal(int signalNumber, bool handled);
