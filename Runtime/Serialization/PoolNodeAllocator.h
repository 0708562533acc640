#pragma once

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Pools/BlockPool.h"

#include <cstddef>
#include <new>

// A standard-library allocator for node containers (maps, sets, lists) whose nodes come from a
// block pool. Requests that do not fit one block (arrays, oversized nodes) go to the heap under
// the fallback label, so the allocator stays correct whatever node layout the library uses.
// The pool is not locked: the container's owner guards it together with the container.
template <typename T>
class PoolNodeAllocator
{
public:
    typedef T value_type;
    template <typename U>
    struct rebind
    {
        typedef PoolNodeAllocator<U> other;
    };

    PoolNodeAllocator(BlockPool* pool, MemoryLabel fallbackLabel) noexcept : m_Pool(pool), m_Fallback(fallbackLabel) {}
    template <typename U>
    PoolNodeAllocator(const PoolNodeAllocator<U>& other) noexcept : m_Pool(other.m_Pool), m_Fallback(other.m_Fallback)
    {
    }

    T* allocate(std::size_t count)
    {
        void* memory = FromPool(count) ? m_Pool->Allocate()
                                       : AllocateWithLabel(count * sizeof(T), alignof(T) > 16 ? alignof(T) : 16,
                                                           m_Fallback, kAllocateOptionNone, __FILE__, __LINE__);
        if (memory == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(memory);
    }
    void deallocate(T* pointer, std::size_t count) noexcept
    {
        if (FromPool(count))
            m_Pool->Deallocate(pointer);
        else
            FreeWithLabel(pointer, m_Fallback);
    }

    template <typename U>
    bool operator==(const PoolNodeAllocator<U>& other) const noexcept
    {
        return m_Pool == other.m_Pool;
    }
    template <typename U>
    bool operator!=(const PoolNodeAllocator<U>& other) const noexcept
    {
        return m_Pool != other.m_Pool;
    }

    BlockPool* m_Pool;
    MemoryLabel m_Fallback;

private:
    bool FromPool(std::size_t count) const
    {
        return m_Pool != nullptr && count == 1 && sizeof(T) <= m_Pool->GetBlockSize() && alignof(T) <= 8;
    }
};

// Node pools of the serialization maps: 64-byte blocks carved from 16384-byte chunks.
constexpr std::size_t kSerializationPoolBlockSize = 64;
constexpr std::size_t kSerializationPoolChunkSize = 16384;
