#pragma once

// The building blocks of blobs: relocatable records that refer to each other by distances (offset
// pointers), counted arrays and fixed arrays. BlobWriter.h lays blobs out; every other transfer kind
// reads, writes, describes or walks them with these rules:
// - an offset pointer has no bytes of its own in a stream: its target's fields follow in place, as
//   field "data" of an "OffsetPtr" node. Reading and writing give a null pointer a default target
//   from the transfer's blob allocator first; describing uses a default prototype.
// - a counted array is a "vector": a 32-bit count, then the elements. Reading allocates the
//   elements from the transfer's blob allocator (nothing for 0) and never frees the old ones (they
//   belong to the arena).
// - a fixed array ("staticvector") is written as N and its N elements; reading keeps at most N and
//   passes over the rest.
#include "Runtime/Serialization/SerializeTraits.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

// Hands out the storage of blob records. Pieces are never given back one by one: the owner
// releases the whole arena.
class BlobAllocator
{
public:
    virtual void* Allocate(std::size_t size, std::size_t alignment) = 0;
    virtual void Deallocate(void* pointer) = 0;

protected:
    ~BlobAllocator() = default;
};

// The running program's form of a pointer inside a blob: the signed distance in bytes from this
// field to the pointee (0 for null) in 64 bits. A blob written for the running program stores
// the low 32 bits followed by the high 32 bits, which are zero below 4 GiB, so the block reads
// back through this type unchanged. The distance also spans separate heap blocks, so structures
// can be assembled in ordinary memory before they are written.
template <typename T>
class OffsetPtr
{
public:
    typedef T value_type;

    OffsetPtr() = default;
    OffsetPtr(const OffsetPtr& other) { Set(other.Get()); }
    OffsetPtr& operator=(const OffsetPtr& other)
    {
        Set(other.Get());
        return *this;
    }

    void Set(T* pointee)
    {
        const std::uint64_t distance =
            pointee == nullptr ? 0
                               : static_cast<std::uint64_t>(reinterpret_cast<std::intptr_t>(pointee) -
                                                            reinterpret_cast<std::intptr_t>(this));
        m_Low = static_cast<std::uint32_t>(distance);
        m_High = static_cast<std::uint32_t>(distance >> 32);
    }
    T* Get() const
    {
        const std::int64_t distance = GetDistance();
        if (distance == 0)
            return nullptr;
        return reinterpret_cast<T*>(reinterpret_cast<std::intptr_t>(this) + static_cast<std::intptr_t>(distance));
    }
    bool IsNull() const { return m_Low == 0 && m_High == 0; }
    T& operator*() const { return *Get(); }
    T* operator->() const { return Get(); }
    T& operator[](std::size_t index) const { return Get()[index]; }
    std::int64_t GetDistance() const
    {
        return static_cast<std::int64_t>((static_cast<std::uint64_t>(m_High) << 32) | m_Low);
    }

private:
    // Two words rather than one 64-bit value: blob fields are aligned to 4 only.
    std::uint32_t m_Low = 0;
    std::uint32_t m_High = 0;
};
static_assert(sizeof(OffsetPtr<int>) == 8 && alignof(OffsetPtr<int>) == 4,
              "an offset pointer of the running program is 8 bytes aligned to 4");

// A count and the contiguous run of its elements, the way blobs store arrays.
template <typename T>
struct BlobArray
{
    std::uint32_t count = 0;
    OffsetPtr<T> data;

    T* begin() const { return count != 0 ? data.Get() : nullptr; }
    T* end() const { return begin() != nullptr ? begin() + count : nullptr; }
    std::uint32_t size() const { return begin() != nullptr ? count : 0; }
    T& operator[](std::size_t index) const { return data.Get()[index]; }
};

// N elements inline, without a count in memory.
template <typename T, std::uint32_t N>
struct staticvector
{
    static constexpr std::uint32_t kCapacity = N;
    T elements[N]{};

    T& operator[](std::size_t index) { return elements[index]; }
    const T& operator[](std::size_t index) const { return elements[index]; }
    T* begin() { return elements; }
    T* end() { return elements + N; }
    const T* begin() const { return elements; }
    const T* end() const { return elements + N; }
    T* data() { return elements; }
    static constexpr std::uint32_t size() { return N; }
};

// Blob records live in arenas and are never destroyed one by one.
template <typename T>
constexpr std::size_t BlobRecordAlignment()
{
    return alignof(T) < 4 ? 4 : alignof(T);
}

// count default-made elements from the allocator; null for 0, without an allocator or when it fails.
template <typename T>
T* NewBlobElements(BlobAllocator* allocator, std::size_t count)
{
    static_assert(std::is_trivially_destructible_v<T>, "blob records are freed with their arena, never destroyed");
    if (count == 0 || allocator == nullptr || count > SIZE_MAX / sizeof(T))
        return nullptr;
    T* elements = static_cast<T*>(allocator->Allocate(count * sizeof(T), BlobRecordAlignment<T>()));
    if (elements == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < count; ++i)
        new (elements + i) T();
    return elements;
}

// A counted array seen as a container by the transfer kinds' sequence code. Resizing allocates new
// storage from the allocator (the old storage stays in the arena); a failed allocation leaves the
// array empty and is remembered.
template <typename T>
class BlobArrayAccess
{
public:
    BlobArrayAccess(BlobArray<T>& array, BlobAllocator* allocator) : m_Array(array), m_Allocator(allocator) {}

    T* begin() const { return m_Array.begin(); }
    T* end() const { return m_Array.end(); }
    T* data() const { return m_Array.begin(); }
    std::size_t size() const { return m_Array.size(); }
    void resize(std::size_t count)
    {
        T* elements = NewBlobElements<T>(m_Allocator, count);
        if (count != 0 && elements == nullptr)
        {
            m_Failed = true;
            count = 0;
        }
        m_Array.count = static_cast<std::uint32_t>(count);
        m_Array.data.Set(elements);
    }
    bool Failed() const { return m_Failed; }

private:
    BlobArray<T>& m_Array;
    BlobAllocator* m_Allocator;
    bool m_Failed = false;
};

// A fixed array seen as a container: resizing keeps at most the capacity.
template <typename T, std::uint32_t N>
class StaticVectorAccess
{
public:
    explicit StaticVectorAccess(staticvector<T, N>& vector) : m_Vector(vector) {}

    T* begin() const { return m_Vector.elements; }
    T* end() const { return m_Vector.elements + m_Size; }
    T* data() const { return m_Vector.elements; }
    std::size_t size() const { return m_Size; }
    void resize(std::size_t count) { m_Size = std::min<std::size_t>(count, N); }

private:
    staticvector<T, N>& m_Vector;
    std::size_t m_Size = N;
};

template <typename T>
struct ContainerAccess<BlobArrayAccess<T>>
{
    using Element = T;
    static void Resize(BlobArrayAccess<T>& c, std::size_t n) { c.resize(n); }
};
template <typename T, std::uint32_t N>
struct ContainerAccess<StaticVectorAccess<T, N>>
{
    using Element = T;
    static void Resize(StaticVectorAccess<T, N>& c, std::size_t n) { c.resize(n); }
};

template <typename T>
struct SerializeTraits<OffsetPtr<T>>
{
    static const char* GetTypeString() { return "OffsetPtr"; }
    static constexpr bool kIsBasic = false;
    template <typename TransferFunction>
    static void Transfer(OffsetPtr<T>& data, TransferFunction& transfer)
    {
        transfer.TransferOffsetPtr(data);
    }
};

template <typename T>
struct SerializeTraits<BlobArray<T>>
{
    static const char* GetTypeString() { return "vector"; }
    static constexpr bool kIsBasic = false;
    template <typename TransferFunction>
    static void Transfer(BlobArray<T>& data, TransferFunction& transfer)
    {
        transfer.TransferBlobArray(data);
    }
};

template <typename T, std::uint32_t N>
struct SerializeTraits<staticvector<T, N>>
{
    static const char* GetTypeString() { return "staticvector"; }
    static constexpr bool kIsBasic = false;
    template <typename TransferFunction>
    static void Transfer(staticvector<T, N>& data, TransferFunction& transfer)
    {
        transfer.TransferStaticArray(data);
    }
};
