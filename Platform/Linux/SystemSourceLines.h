#pragma once

#include <cstddef>
#include <cstdint>

struct SystemCrashContext;

// Source files and lines of code addresses, for crash traces. Debug information cannot be read
// inside a crash signal (its readers allocate), so a separate process does it: the crashing
// process starts a reader program (normally its own executable with the reader switch), hands it
// the module map and the addresses over a socket, and waits a bounded time for the answers. The
// asking side (SystemReadSourceLines) is async-signal-safe; the reader runs in a fresh process.
//
// Given the crashed thread's registers and its stack bytes, the reader also unwinds the stack
// through the images' call-frame tables (and saved frame pointers where there are none), which
// continues a trace through native frames that the crash handler's own unwinder cannot reach:
// those below code the managed runtime compiled.

struct SystemSourceLine
{
    std::uint32_t line;           // 0: unknown
    std::uint32_t offsetFromLine; // the address minus the first address of its line
    char file[512];
};

struct SystemSourceLineAnswers
{
    static constexpr int kMaxFrames = 100;
    // One per asked address, in order.
    SystemSourceLine lines[kMaxFrames];
    // The reader's own walk from the crash context (empty unless one was asked for): instruction
    // addresses, innermost first; every one after the first is a return address.
    int unwoundCount;
    std::uint64_t unwound[kMaxFrames];
    SystemSourceLine unwoundLines[kMaxFrames];
};

// The switch that makes a program the reader: <program> -morvo-source-lines reads the request on
// its standard input and answers on its standard output.
extern const char kSourceLineReaderSwitch[];
// A program's main calls this first thing: with the switch it serves one request and ends the
// process; otherwise it returns at once.
void RunSourceLineReaderIfRequested(int argumentCount, char** arguments);
// Serves one request from input, answering on output (exposed for tests); answers the exit code.
int ServeSourceLineRequest(int input, int output);

// Asks the reader program for the lines of count addresses (isReturnAddress[i]: the address
// follows a call, whose line is meant). With unwindFrom, the crashed thread's registers and stack
// (at most 1 MiB above its stack pointer) go along and the reader walks it. Waits at most
// timeoutMilliseconds for everything; false when the reader could not be started or did not
// answer in time (it is killed then). Async-signal-safe; answers live in static storage, so one
// call at a time.
bool SystemReadSourceLines(const char* program, const std::uint64_t* addresses, const bool* isReturnAddress,
                           int count, const SystemCrashContext* unwindFrom, int timeoutMilliseconds,
                           SystemSourceLineAnswers*& answers);
