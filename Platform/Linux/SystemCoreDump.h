#pragma once

struct SystemCrashContext;

// Writes a small ELF core file of this process for a crash (a few MB at most): the crashing
// thread's registers (NT_PRSTATUS), the process description (NT_PRPSINFO), the auxiliary vector
// (NT_AUXV), the module list as the file mappings (NT_FILE), and a bounded amount of memory: the
// crashing thread's stack from its stack pointer up, the pages around the instruction pointer, the
// fault address and every register that points into readable memory, the kernel's helper image and
// the first page of every mapped image (so a debugger matches the images' build ids and finds the
// loaded libraries). Code stays in its files, and so does the heap. Runs inside the crash signal:
// system calls only, fixed buffers, no allocation. Only the crashing thread's registers are kept.
// Answers whether the file was written whole.
bool SystemWriteCoreDump(int descriptor, const SystemCrashContext& context);

// False in sanitized builds: their runtimes reserve terabytes of shadow memory and check every
// buffer handed to the system, so those builds write no core (their runtimes turn the system's core
// files off as well), and SystemWriteCoreDump answers false at once.
bool SystemCoreDumpsAvailable();
