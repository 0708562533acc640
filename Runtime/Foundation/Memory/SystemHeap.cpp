#include "Runtime/Foundation/Memory/SystemHeap.h"

#include "Runtime/Foundation/Memory/MemoryConfig.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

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

#if defined(__linux__)
// Huge-page blocks that were released, kept for the next request of the same size. A heap hands
// a pool back the moment its last block goes, and work that frees everything and then allocates
// as much again (a level unloaded and the next one loaded) would otherwise have the kernel unmap
// the pool and zero every page of the next one on first touch: for a loader that fills tens of
// megabytes, clearing pages cost several times the file's own read. Kept blocks stay as they
// are, pages and all. Marking them MADV_FREE instead was measured twice: the kernel took the
// pages of most of them back between a level's unload and the next load even with gigabytes
// free (about 26 huge-page faults a load of the 50 MB benchmark file, against 8), and the advice
// splits each huge page, so a reused block that kept its pages was still written about 10 %
// slower (the benchmark's load, the same build with and without the advice, run in turn).
// Only exact sizes are reused: the blocks are pools, whose sizes repeat. Bounded in count and
// bytes; the oldest block goes back to the C run-time heap first.
class ReleasedBlockCache
{
public:
    static constexpr std::size_t kMaximumBytes = 128u * 1024u * 1024u;
    static constexpr int kMaximumBlocks = 32;
    static constexpr std::size_t kLargestBlock = 16u * 1024u * 1024u;

    void* Take(std::size_t size)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (int i = m_Count - 1; i >= 0; --i)
        {
            if (m_Blocks[i].size != size)
                continue;
            void* block = m_Blocks[i].block;
            m_Bytes -= size;
            --m_Count;
            for (int j = i; j < m_Count; ++j)
                m_Blocks[j] = m_Blocks[j + 1];
            return block;
        }
        return nullptr;
    }

    // False when the block is too large to keep.
    bool Keep(void* block, std::size_t size)
    {
        if (size > kLargestBlock)
            return false;
        Entry evicted[kMaximumBlocks];
        int evictedCount = 0;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            int oldest = 0;
            while (m_Count - oldest == kMaximumBlocks || m_Bytes + size > kMaximumBytes)
            {
                m_Bytes -= m_Blocks[oldest].size;
                evicted[evictedCount++] = m_Blocks[oldest++];
            }
            for (int i = oldest; i < m_Count; ++i)
                m_Blocks[i - oldest] = m_Blocks[i];
            m_Count -= oldest;
            m_Blocks[m_Count++] = Entry{block, size};
            m_Bytes += size;
        }
        // Unmapping outside the lock: other threads' pools need not wait for it.
        for (int i = 0; i < evictedCount; ++i)
            std::free(evicted[i].block);
        return true;
    }

    std::size_t KeptBytes()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Bytes;
    }

private:
    struct Entry
    {
        void* block;
        std::size_t size;
    };
    std::mutex m_Mutex;
    Entry m_Blocks[kMaximumBlocks] = {};
    int m_Count = 0;
    std::size_t m_Bytes = 0;
};
// Constant-initialised, so blocks released during other objects' static destruction still find it.
static constinit ReleasedBlockCache gReleasedBlocks;
constexpr bool kKeepsReleasedBlocks = !kMemoryPassthrough;
#endif
static std::atomic<const SystemHeapHooks*> gSystemHeap{&kDefaultSystemHeap};

void SetSystemHeapHooks(const SystemHeapHooks* hooks)
{
    gSystemHeap.store(hooks != nullptr ? hooks : &kDefaultSystemHeap);
}

void* MallocTracked(std::size_t size)
{
    if (size > SIZE_MAX - kTrackedPrefix)
        return nullptr;
    const SystemHeapHooks* heap = gSystemHeap.load(std::memory_order_relaxed);
    char* raw = nullptr;
#if defined(__linux__)
    // Installed hooks (a refusing heap in tests) always decide for themselves.
    if (kKeepsReleasedBlocks && heap == &kDefaultSystemHeap && size + kTrackedPrefix >= kHugePageSize)
        raw = static_cast<char*>(gReleasedBlocks.Take(size + kTrackedPrefix));
#endif
    if (raw == nullptr)
        raw = static_cast<char*>(heap->allocate(size + kTrackedPrefix));
    if (raw == nullptr)
        return nullptr;
    *reinterpret_cast<std::size_t*>(raw) = size;
    return raw + kTrackedPrefix;
}

void FreeTracked(void* pointer)
{
    if (pointer == nullptr)
        return;
    const SystemHeapHooks* heap = gSystemHeap.load(std::memory_order_relaxed);
    char* raw = static_cast<char*>(pointer) - kTrackedPrefix;
#if defined(__linux__)
    if (kKeepsReleasedBlocks && heap == &kDefaultSystemHeap)
    {
        const std::size_t size = MallocTrackedSize(pointer) + kTrackedPrefix;
        if (size >= kHugePageSize && gReleasedBlocks.Keep(raw, size))
            return;
    }
#endif
    heap->release(raw);
}

std::size_t SystemHeapKeptBytes()
{
#if defined(__linux__)
    return gReleasedBlocks.KeptBytes();
#else
    return 0;
#endif
}

std::size_t MallocTrackedSize(const void* pointer)
{
    return *reinterpret_cast<const std::size_t*>(static_cast<const char*>(pointer) - kTrackedPrefix);
}
