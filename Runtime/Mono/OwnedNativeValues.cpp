/*
 * Maps each native pointer to a weak GC handle on the managed object that adopted it, with one
 * mutex around the table. Adopting fills an entry, the ownership test compares the handle's
 * current target with the asking object, and disowning erases the entry and frees its handle. A
 * separate atomic counter gives out opaque handles without the lock.
 */
#include "Runtime/Mono/OwnedNativeValues.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace
{
std::mutex g_OwnedLock;
// Each live value with the weak handle on the wrapper that made it.
std::unordered_map<const void*, std::uint32_t> g_Owners;
// 2^60: above the 47 (or 56) bits of user addresses; 2^62 further handles before it wraps.
std::atomic<std::uintptr_t> g_NextOpaqueHandle{std::uintptr_t(1) << 60};

bool OwnsLocked(MonoObject* self, const void* value)
{
    if (self == nullptr || value == nullptr)
        return false;
    const auto found = g_Owners.find(value);
    return found != g_Owners.end() && MONO(mono_gchandle_get_target)(found->second) == self;
}
} // namespace

void AdoptNativeValue(MonoObject* self, const void* value)
{
    // The 1 asks for a handle that tracks resurrection, so its target still resolves during
    // finalization.
    const std::uint32_t owner = MONO(mono_gchandle_new_weakref)(self, 1);
    std::uint32_t previous = 0;
    {
        std::lock_guard<std::mutex> guard(g_OwnedLock);
        // A value new to the table gets 0 here, meaning there is no earlier handle to free.
        std::uint32_t& stored = g_Owners[value];
        previous = stored;
        stored = owner;
    }
    if (previous != 0)
        MONO(mono_gchandle_free)(previous);
}

bool OwnsNativeValue(MonoObject* self, const void* value)
{
    std::lock_guard<std::mutex> guard(g_OwnedLock);
    return OwnsLocked(self, value);
}

bool DisownNativeValue(MonoObject* self, const void* value)
{
    std::uint32_t owner = 0;
    {
        std::lock_guard<std::mutex> guard(g_OwnedLock);
        // Test and erase share one lock, so two racing calls cannot both get true.
        if (!OwnsLocked(self, value))
            return false;
        const auto found = g_Owners.find(value);
        owner = found->second;
        g_Owners.erase(found);
    }
    MONO(mono_gchandle_free)(owner);
    return true;
}

std::uintptr_t NewOpaqueRecordHandle(std::uintptr_t spacing)
{
    return g_NextOpaqueHandle.fetch_add(spacing, std::memory_order_relaxed);
}
