#pragma once

#include <cstddef>
#include <cstdint>

struct SystemCrashContext;

// The error.log of a crash report, written inside the crash signal through one static 8192-byte
// buffer (flushed before a line when more than 7168 bytes are pending). x86-64 registers and
// addresses take the place of the 32-bit ones; lines end in CR LF.

struct ErrorLogFacts
{
    const char* applicationName;
    const char* information;
    const char* executablePath; // "Unknown" when unknown
    const char* userName;       // "Unknown" when unknown
    const char* timeStamp;      // the crash's time stamp
    std::int64_t localTimeOffset;
};

// Writes the whole error.log; afterSystemLines runs once the system's lines (up to the memory
// figures) are written (the report records the crash time there).
void WriteErrorLog(int descriptor, const ErrorLogFacts& facts, const SystemCrashContext& context,
                   void (*afterSystemLines)(void* user), void* user);

// The faulting image's file name ("Unknown" when no image holds the address).
void FindCrashModuleName(std::uintptr_t address, char* name, std::size_t capacity);
