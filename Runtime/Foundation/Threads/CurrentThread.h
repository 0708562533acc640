#pragma once

#include <cstdint>

// Identity of threads as the operating system numbers them (the kernel thread
// id, the same number /proc/self/task/<id> shows).
typedef std::uint64_t ThreadId;

ThreadId CurrentThreadId();

// The main thread is the thread that ran the static initialisers; the runtime
// start records it again (SetMainThreadId) before any other engine thread runs.
ThreadId GetMainThreadId();
void SetMainThreadId(ThreadId id);
bool CurrentThreadIsMainThread();
