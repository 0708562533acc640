#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

// A stack whose entries never move: a reference to an entry stays valid while entries above it
// are pushed and popped, which readers walking nested data rely on. The first kChunk entries live
// inside the stack itself, so a shallow stack allocates nothing (readers are made per object);
// deeper entries go to chunks of kChunk that are kept until the stack is destroyed.
// Entries are plain data (trivially copyable and destructible).
template <typename T, std::size_t kChunk = 16>
class StableStack
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    static_assert(kChunk > 0);

public:
    explicit StableStack(MemoryLabel label = kMemDynamicArray) : m_Chunks(label) {}
    StableStack(const StableStack&) = delete;
    StableStack& operator=(const StableStack&) = delete;
    ~StableStack()
    {
        for (T* chunk : m_Chunks)
            FreeWithLabel(chunk, m_Chunks.label());
    }

    bool empty() const { return m_Size == 0; }
    std::size_t size() const { return m_Size; }
    T& back() { return Entry(m_Size - 1); }
    const T& back() const { return const_cast<StableStack*>(this)->Entry(m_Size - 1); }
    T& operator[](std::size_t index) { return Entry(index); }

    // False (and the stack unchanged) when a new chunk cannot be had; the allocator has then
    // reported the failure.
    bool push_back(const T& value)
    {
        T* slot = m_Size < kChunk ? reinterpret_cast<T*>(m_Inline) + m_Size : ChunkSlot(m_Size);
        if (slot == nullptr)
            return false;
        ::new (static_cast<void*>(slot)) T(value);
        ++m_Size;
        return true;
    }
    void pop_back() { --m_Size; }
    void clear() { m_Size = 0; }

private:
    T& Entry(std::size_t index)
    {
        T* slot = index < kChunk ? reinterpret_cast<T*>(m_Inline) + index
                                 : m_Chunks[index / kChunk - 1] + index % kChunk;
        return *std::launder(slot);
    }
    T* ChunkSlot(std::size_t index)
    {
        const std::size_t chunk = index / kChunk - 1;
        if (chunk == m_Chunks.size())
        {
            T* storage =
                static_cast<T*>(AllocateWithLabel(sizeof(T) * kChunk, alignof(T), m_Chunks.label()));
            if (storage == nullptr)
                return nullptr;
            if (!m_Chunks.push_back(storage))
            {
                FreeWithLabel(storage, m_Chunks.label());
                return nullptr;
            }
        }
        return m_Chunks[chunk] + index % kChunk;
    }

    alignas(T) unsigned char m_Inline[sizeof(T) * kChunk];
    std::size_t m_Size = 0;
    dynamic_array<T*> m_Chunks;
};
