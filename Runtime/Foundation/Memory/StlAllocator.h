/*
 * Lets standard containers charge their memory to a label that is part of the allocator's type, so
 * the allocator holds no state.
 */
#pragma once

#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <cstddef>

// A standard-library allocator that allocates under a fixed memory label.
template <typename T, MemoryLabel Label>
class StlAllocator
{
public:
    typedef T value_type;
    template <typename U>
    struct rebind
    {
        // Spelled out because allocator_traits can't derive a rebind for a template with a
        // non-type parameter such as Label.
        typedef StlAllocator<U, Label> other;
    };

    StlAllocator() noexcept = default;
    template <typename U>
    StlAllocator(const StlAllocator<U, Label>&) noexcept
    {
    }

    T* allocate(std::size_t count)
    {
        // Alignment is at least 16: a 4-byte aligned type gets 16, a 64-byte aligned one 64.
        void* memory = AllocateWithLabel(count * sizeof(T), alignof(T) > 16 ? alignof(T) : 16, Label,
                                         kAllocateOptionNone, __FILE__, __LINE__);
        if (memory == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* pointer, std::size_t) noexcept { FreeWithLabel(pointer, Label); }

    template <typename U>
    bool operator==(const StlAllocator<U, Label>&) const noexcept
    {
        // Equal because either one can free the other's blocks under the same Label.
        return true;
    }
    template <typename U>
    bool operator!=(const StlAllocator<U, Label>&) const noexcept
    {
        return false;
    }
};
