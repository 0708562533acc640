#pragma once

#include <cstdint>

// Identity of threads as the operating system numbers them (the kernel thread
// id, the same number /proc/self/task/<id> shows).
typedef std::uint64_t ThreadId;

ThreadId CurrentThreadId();
