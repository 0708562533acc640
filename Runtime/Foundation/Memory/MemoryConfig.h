#pragma once

#include <cstddef>

// Passthrough mode: every allocator forwards each block to the C run-time
// heap (one malloc per block) while keeping its label bookkeeping, so that
// valgrind and AddressSanitizer see every block on its own. The AddressSanitizer
// build always uses it: inside our pools ASan could not tell one block from
// its neighbour, so overruns and use-after-free would go unseen.
// ThreadSanitizer keeps the real allocators (it checks accesses, not blocks).
#if defined(MORVO_PASSTHROUGH_ALLOCATOR) || (defined(MORVO_SANITIZER_BUILD) && !defined(MORVO_TSAN_BUILD))
constexpr bool kMemoryPassthrough = true;
#else
constexpr bool kMemoryPassthrough = false;
#endif

// Alignment rounded up to a multiple of 4, as every entry point does.
inline std::size_t NormalizeMemoryAlignment(std::size_t alignment)
{
    return alignment == 0 ? 4 : ((alignment - 1) | 3) + 1;
}

inline std::size_t AlignSizeUp(std::size_t value, std::size_t alignment)
{
    // Nearly every alignment is a power of two: a mask, not a division.
    if ((alignment & (alignment - 1)) == 0)
        return (value + alignment - 1) & ~(alignment - 1);
    return (value + alignment - 1) / alignment * alignment;
}
