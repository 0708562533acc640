#include "Runtime/Foundation/Memory/SystemHeap.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

static constexpr std::size_t kTrackedPrefix = 16;

static void* DefaultSystemAllocate(std::size_t size)
{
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
