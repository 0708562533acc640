#pragma once

#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

// The engine's growable array. Its storage is allocated under the array's own memory label, or is
// memory lent by its creator (a read buffer, a static table): then the top bit of the capacity is
// set, the array never frees it, and any growth first copies the elements into owned storage.
// Element writes through operator[] go to the lent memory itself.
//
// Sizes and capacities are 64-bit. Growth that cannot get its storage (the allocator's out-of-memory
// report has then been made, or the byte count would overflow) returns false and leaves the array
// exactly as it was.
template <typename T>
class dynamic_array
{
public:
    typedef T value_type;
    typedef T* iterator;
    typedef const T* const_iterator;
    typedef std::size_t size_type;

    static constexpr std::size_t kNotOwnedBit = std::size_t(1) << 63;

    explicit dynamic_array(MemoryLabel label = kMemDynamicArray) : m_Label(label) {}
    dynamic_array(size_type count, MemoryLabel label = kMemDynamicArray) : m_Label(label) { resize(count); }
    dynamic_array(size_type count, const T& value, MemoryLabel label = kMemDynamicArray) : m_Label(label)
    {
        resize(count, value);
    }
    dynamic_array(std::initializer_list<T> values, MemoryLabel label = kMemDynamicArray) : m_Label(label)
    {
        assign(values.begin(), values.end());
    }
    dynamic_array(const dynamic_array& other) : m_Label(other.m_Label) { assign(other.begin(), other.end()); }
    dynamic_array(dynamic_array&& other) noexcept
        : m_Data(other.m_Data), m_Label(other.m_Label), m_Size(other.m_Size), m_Capacity(other.m_Capacity)
    {
        other.m_Data = nullptr;
        other.m_Size = 0;
        other.m_Capacity = 0;
    }
    ~dynamic_array() { Release(); }

    dynamic_array& operator=(const dynamic_array& other)
    {
        if (this != &other)
            assign(other.begin(), other.end());
        return *this;
    }
    dynamic_array& operator=(dynamic_array&& other) noexcept
    {
        if (this != &other)
        {
            Release();
            m_Data = other.m_Data;
            m_Label = other.m_Label;
            m_Size = other.m_Size;
            m_Capacity = other.m_Capacity;
            other.m_Data = nullptr;
            other.m_Size = 0;
            other.m_Capacity = 0;
        }
        return *this;
    }

    // Wraps memory the array does not own; it is never freed by the array.
    void assign_external(T* data, size_type count)
    {
        Release();
        m_Data = data;
        m_Size = count;
        m_Capacity = count | kNotOwnedBit;
    }

    // The range may lie inside this array: the copy is built before the old storage goes.
    // On failure the array keeps its old contents.
    template <typename Iterator>
    bool assign(Iterator first, Iterator last)
    {
        dynamic_array fresh(m_Label);
        if (!fresh.reserve(static_cast<size_type>(last - first)))
            return false;
        for (; first != last; ++first)
            new (fresh.m_Data + fresh.m_Size++) T(*first);
        swap(fresh);
        return true;
    }

    bool reserve(size_type count)
    {
        if (capacity() >= count)
            return true;
        return Reallocate(count);
    }

    // Reserves exactly the requested count.
    bool resize(size_type count)
    {
        if (count > capacity() && !reserve(count))
            return false;
        for (size_type i = m_Size; i < count; ++i)
            new (m_Data + i) T();
        DestroyRange(count, m_Size);
        m_Size = count;
        return true;
    }
    bool resize(size_type count, const T& value)
    {
        if (count > capacity())
        {
            // Copy first: value may be an element of this array.
            T copy(value);
            if (!reserve(count))
                return false;
            return resize(count, copy);
        }
        for (size_type i = m_Size; i < count; ++i)
            new (m_Data + i) T(value);
        DestroyRange(count, m_Size);
        m_Size = count;
        return true;
    }

    // Grows or shrinks without initialising new elements (trivial element types only).
    bool resize_uninitialized(size_type count)
    {
        static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
        if (count > capacity() && !reserve(count))
            return false;
        m_Size = count;
        return true;
    }

    bool push_back(const T& value)
    {
        if (m_Size == capacity() || !owns_data())
        {
            // Copy first: value may be an element of this array.
            T copy(value);
            if (!GrowForOneMore())
                return false;
            new (m_Data + m_Size) T(std::move(copy));
        }
        else
        {
            new (m_Data + m_Size) T(value);
        }
        ++m_Size;
        return true;
    }
    bool push_back(T&& value) { return emplace_back(std::move(value)); }
    template <typename... Arguments>
    bool emplace_back(Arguments&&... arguments)
    {
        if (m_Size == capacity() || !owns_data())
        {
            T made(std::forward<Arguments>(arguments)...);
            if (!GrowForOneMore())
                return false;
            new (m_Data + m_Size) T(std::move(made));
        }
        else
        {
            new (m_Data + m_Size) T(std::forward<Arguments>(arguments)...);
        }
        ++m_Size;
        return true;
    }
    void pop_back()
    {
        --m_Size;
        m_Data[m_Size].~T();
    }

    iterator insert(iterator position, const T& value)
    {
        const size_type index = static_cast<size_type>(position - m_Data);
        if (!push_back(value))
            return end();
        for (size_type i = m_Size - 1; i > index; --i)
            std::swap(m_Data[i], m_Data[i - 1]);
        return m_Data + index;
    }
    iterator erase(iterator position) { return erase(position, position + 1); }
    iterator erase(iterator first, iterator last)
    {
        const size_type index = static_cast<size_type>(first - m_Data);
        const size_type count = static_cast<size_type>(last - first);
        for (size_type i = index; i + count < m_Size; ++i)
            m_Data[i] = std::move(m_Data[i + count]);
        DestroyRange(m_Size - count, m_Size);
        m_Size -= count;
        return m_Data + index;
    }

    // Empties the array and frees owned storage (lent memory is only forgotten).
    void clear() { Release(); }

    T& operator[](size_type index) { return m_Data[index]; }
    const T& operator[](size_type index) const { return m_Data[index]; }
    T& front() { return m_Data[0]; }
    const T& front() const { return m_Data[0]; }
    T& back() { return m_Data[m_Size - 1]; }
    const T& back() const { return m_Data[m_Size - 1]; }
    T* data() { return m_Data; }
    const T* data() const { return m_Data; }
    iterator begin() { return m_Data; }
    iterator end() { return m_Data + m_Size; }
    const_iterator begin() const { return m_Data; }
    const_iterator end() const { return m_Data + m_Size; }

    size_type size() const { return m_Size; }
    bool empty() const { return m_Size == 0; }
    size_type capacity() const { return m_Capacity & ~kNotOwnedBit; }
    bool owns_data() const { return (m_Capacity & kNotOwnedBit) == 0; }
    MemoryLabel label() const { return m_Label; }
    void set_label(MemoryLabel label) { m_Label = label; }

    void swap(dynamic_array& other) noexcept
    {
        std::swap(m_Data, other.m_Data);
        std::swap(m_Label, other.m_Label);
        std::swap(m_Size, other.m_Size);
        std::swap(m_Capacity, other.m_Capacity);
    }

private:
    static constexpr std::size_t kAlignment = sizeof(T) == 1 ? 1 : (alignof(T) > 4 ? alignof(T) : 4);

    static constexpr size_type kMaxCount = (std::size_t(1) << 62) / sizeof(T);

    bool GrowForOneMore()
    {
        const size_type current = capacity();
        size_type grown = current == 0 ? 1 : (current < kMaxCount / 2 ? current * 2 : kMaxCount);
        if (grown <= m_Size)
            grown = m_Size + 1;
        return Reallocate(grown);
    }

    bool Reallocate(size_type count)
    {
        if (count > kMaxCount)
            return false;
        T* storage;
        if (owns_data() && std::is_trivially_copyable_v<T>)
        {
            storage = static_cast<T*>(
                ReallocateWithLabel(m_Data, count * sizeof(T), kAlignment, m_Label, 0, __FILE__, __LINE__));
            // A failed reallocation keeps the old block.
            if (storage == nullptr && count > 0)
                return false;
        }
        else
        {
            storage =
                static_cast<T*>(AllocateWithLabel(count * sizeof(T), kAlignment, m_Label, 0, __FILE__, __LINE__));
            if (storage == nullptr && count > 0)
                return false;
            for (size_type i = 0; i < m_Size; ++i)
                new (storage + i) T(std::move(m_Data[i]));
            if (owns_data())
            {
                DestroyRange(0, m_Size);
                FreeWithLabel(m_Data, m_Label);
            }
        }
        m_Data = storage;
        m_Capacity = count;
        return true;
    }

    void DestroyRange(size_type from, size_type to)
    {
        if constexpr (!std::is_trivially_destructible_v<T>)
            for (size_type i = from; i < to; ++i)
                m_Data[i].~T();
    }

    void Release()
    {
        if (owns_data())
        {
            DestroyRange(0, m_Size);
            FreeWithLabel(m_Data, m_Label);
        }
        m_Data = nullptr;
        m_Size = 0;
        m_Capacity = 0;
    }

    T* m_Data = nullptr;
    MemoryLabel m_Label;
    std::size_t m_Size = 0;
    std::size_t m_Capacity = 0;
};
