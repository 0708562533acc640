#include "Runtime/Foundation/Memory/SystemHeap.h"

#include "Runtime/Foundation/Memory/MemoryConfig.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

static constexpr std::size_t kTrackedPrefix = 16;

// Blocks of this size and more (heap pools, large allocations) are placed on
// huge-page boundaries and offered to the kernel's transparent huge pages: a
// pool is filled front to back right after it is taken (loading a file does
// that for tens of megabytes at once), and every first touch of a 4 KB page
// costs a fault, while a huge page faults once per 2 MB.
static constexpr std::size_t kHugePageSize = 2u * 1024u * 1024u;

static void* DefaultSystemAllocate(std::size_t size)
{
#if defined(__linux__)
    // Passthrough builds leave every block to the C run-time heap as it is,
    // so that memory checkers see exactly what the engine asked for.
    if (!kMemoryPassthrough && size >= kHugePageSize)
    {
        void* block = nullptr;
        if (::posix_memalign(&block, kHugePageSize, size) != 0)
            return nullptr;
        // Advice only: a kernel without huge pages keeps 4 KB pages.
        ::madvise(block, size & ~(kHugePageSize - 1), MADV_HUGEPAGE);
        return block;
    }
#endif
    return std::malloc(size);
}

static void DefaultSystemRelease(void* pointer)
{
    std::free(pointer);
}

static const SystemHeapHooks kDefaultSystemHeap = {DefaultSystemAllocate, DefaultSystemRelease};
static std::atomic<const SystemHeapHooks*> gSystemHeap{&kDefaultSystemHeap};

void SetSystemHeapHooks(const SystemHeapHooks* hooks)
{
    gSystemHeap.store(hooks != nullptr ? hooks : &kDefaultSystemHeap);
}

void* MallocTracked(std::size_t size)
{
    if (size > SIZE_MAX - kTrackedPrefix)
        return nullptr;
    char* raw = static_cast<char*>(gSystemHeap.load(std::memory_order_relaxed)->allocate(size + kTrackedPrefix));
    if (raw == nullptr)
        return nullptr;
    *reinterpret_cast<std::size_t*>(raw) = size;
    return raw + kTrackedPrefix;
}

void FreeTracked(void* pointer)
{
    if (pointer == nullptr)
        return;
    gSystemHeap.load(std::memory_order_relaxed)->release(static_cast<char*>(pointer) - kTrackedPrefix);
}

std::size_t MallocTrackedSize(const void* pointer)
{
    return *reinterpret_cast<const std::size_t*>(static_cast<const char*>(pointer) - kTrackedPrefix);
}
