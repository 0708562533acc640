/*
 * Keeps a mutex-guarded table, keyed by address, of memory blocks that callers report by hand,
 * with each block's size, owner and place of registration. Registering adds an entry,
 * unregistering removes it, and a look-up tells whether an address is known and how large its
 * block is. The three functions share one registry, created on first use, and hold its mutex for
 * the whole call. The blocks themselves are never read, resized or freed here.
 */
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/StlAllocator.h"
#include "Runtime/Foundation/Threads/Mutex.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>

namespace
{
struct ExternalAllocation
{
    std::size_t size;
    void* owner;
    // The pointer is stored, not the text, so the string must outlive the entry; a __FILE__
    // literal does.
    const char* file;
    int line;
};

typedef std::map<void*, ExternalAllocation, std::less<void*>,
                 StlAllocator<std::pair<void* const, ExternalAllocation>, kMemMemoryProfiler>>
    ExternalAllocationMap;

struct ExternalAllocationRegistry
{
    Mutex mutex;
    ExternalAllocationMap map;
};

// Never destroyed: allocations are still unregistered by the final clean-up, which atexit runs
// after the destructors of statics created later than its registration.
ExternalAllocationRegistry& ExternalRegistryInstance()
{
    // The language makes the initialisation of a local static thread-safe, so two first callers
    // still share one registry.
    static ExternalAllocationRegistry* const registry = new ExternalAllocationRegistry;
    return *registry;
}
} // namespace

void RegisterExternalAllocation(void* pointer, std::size_t size, void* owner, const char* file, int line)
{
    ExternalAllocationRegistry& registry = ExternalRegistryInstance();
    MutexLock lock(registry.mutex);
    auto found = registry.map.find(pointer);
    // A duplicate address is reported as an error and the first entry stays unchanged; the new
    // size and owner are dropped.
    if (found != registry.map.end())
    {
        char message[1024];
        std::snprintf(message, sizeof(message),
                      "allocation 0x%" PRIxPTR " already registered @ %s:l%d size %zu; now calling from %s:l%d size %zu?",
                      reinterpret_cast<std::uintptr_t>(pointer), found->second.file, found->second.line, found->second.size, file, line, size);
        ReportLogEntry(message, 0, __FILE__, __LINE__, kLogModeError);
        return;
    }
    // Without an owner the block counts as its own, so the stored owner is null only when the
    // pointer is too.
    registry.map.emplace(pointer, ExternalAllocation{size, owner != nullptr ? owner : pointer, file, line});
}

void UnregisterExternalAllocation(void* pointer, const char* file, int line)
{
    if (pointer == nullptr)
        return;
    ExternalAllocationRegistry& registry = ExternalRegistryInstance();
    MutexLock lock(registry.mutex);
    // Erasing by key does nothing for an address that was not registered, and no error is
    // reported.
    registry.map.erase(pointer);
}

bool FindExternalAllocation(const void* pointer, std::size_t* size)
{
    ExternalAllocationRegistry& registry = ExternalRegistryInstance();
    MutexLock lock(registry.mutex);
    // Only the exact registered address matches: with a block registered at 0x1000, a search for
    // 0x1008 fails. The cast merely fits the map's key type.
    auto found = registry.map.find(const_cast<void*>(pointer));
    if (found == registry.map.end())
        return false;
    // Callers that only ask whether the address is known pass null; on failure the size is left
    // unwritten.
    if (size != nullptr)
        *size = found->second.size;
    return true;
}
