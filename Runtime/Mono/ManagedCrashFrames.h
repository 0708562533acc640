#pragma once

#include <cstddef>
#include <cstdint>

// Names frames of code that the runtime compiled for the crash stack walker. The runtime's table of
// compiled code is read without locks, and the method, class and namespace names live in the
// loaded metadata, so naming allocates nothing and can run inside a crash signal (unlike the
// runtime's own address description, which formats into fresh strings).

// Looks up the runtime's compiled-code entry points and hands the namer and the managed walk to the
// crash stack walker; false (and neither) when the runtime library lacks them.
bool InstallManagedCrashFrameNamer();
void RemoveManagedCrashFrameNamer();
// "Namespace.Class:Method () + 0x<offset>" for an address inside compiled code; false for any other
// address or on a thread the runtime does not know.
bool NameManagedCrashFrame(std::uintptr_t address, char* text, std::size_t capacity);
// The managed frames' instruction addresses from a signal's machine context, through the runtime's
// signal-safe stack walk; 0 on a thread the runtime does not know.
int WalkManagedCrashFrames(const void* machineContext, std::uint64_t* addresses, int capacity);
