#pragma once

#include "Runtime/Foundation/Memory/MemoryConfig.h"
#include "Runtime/Foundation/Memory/SystemHeap.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Pool placement, in-block temporary memory and pool statistics do not exist
// in passthrough mode (every block is its own malloc).
#define SKIP_IN_PASSTHROUGH_MODE()                                       \
    do                                                                   \
    {                                                                    \
        if (kMemoryPassthrough)                                          \
            GTEST_SKIP() << "every block is its own malloc in this build"; \
    } while (0)

// A system heap that refuses every request of at least `limit` bytes while it
// is installed.
class RefusingSystemHeap
{
public:
    explicit RefusingSystemHeap(std::size_t limit)
    {
        s_Limit = limit;
        SetSystemHeapHooks(&s_Hooks);
    }
    ~RefusingSystemHeap() { SetSystemHeapHooks(nullptr); }
    RefusingSystemHeap(const RefusingSystemHeap&) = delete;
    RefusingSystemHeap& operator=(const RefusingSystemHeap&) = delete;

private:
    static void* Allocate(std::size_t size) { return size >= s_Limit ? nullptr : std::malloc(size); }
    static void Release(void* pointer) { std::free(pointer); }

    static inline std::size_t s_Limit = 0;
    static inline const SystemHeapHooks s_Hooks = {Allocate, Release};
};
