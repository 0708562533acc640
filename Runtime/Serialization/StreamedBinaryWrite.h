/*
 * Turns a visit over an object's fields into a flat run of bytes. Transfer hands each value to its
 * SerializeTraits, which gets the writer back as an argument and can call its basic, array,
 * reference or blob methods; those copy the bytes into the cached stream. Field names are ignored
 * here, so the order of the calls alone fixes the layout, and a reader has to visit in the same
 * order or know the type tree.
 */
#pragma once

#include "Runtime/Serialization/BlobTypes.h"
#include "Runtime/Serialization/CacheReader.h"
#include "Runtime/Serialization/SerializeTraits.h"

#include <type_traits>

// Writes each visited value to a binary stream in the program's own byte order. (Byte-swapped
// streams are made from native ones by a pass driven by the type tree.)
template <bool kSwapEndianness>
class StreamedBinaryWrite : public TransferBase
{
    static_assert(!kSwapEndianness, "only the native byte order is written");

public:
    static constexpr bool kIsReading = false;
    static constexpr bool kIsRemap = false;

    explicit StreamedBinaryWrite(std::uint32_t options = 0) : TransferBase(options) {}

    CacheStreamWriter& GetCachedWriter() { return m_Cache; }
    bool AssignsReadValues() const { return false; }

    template <typename T>
    void Transfer(T& data, const char*, std::uint32_t = 0)
    {
        SerializeTraits<T>::Transfer(data, *this);
    }
    void TransferBasicData(bool& data)
    {
        // Stored as one byte holding 0 or 1, whatever size or bit pattern bool has in memory.
        const std::uint8_t byte = data ? 1 : 0;
        m_Cache.Write(byte);
    }
    template <typename T>
    void TransferBasicData(T& data)
    {
        m_Cache.Write(data);
    }
    void Align() { m_Cache.Align(); }
    void AlignStream() { m_Cache.Align(); }

    void TransferPPtr(std::int32_t& instanceID)
    {
        // A reference takes two 32-bit values, file ID then path ID; m_Flags goes along because
        // the options affect how an instance ID is turned into that pair.
        std::int32_t fileID = 0;
        std::int32_t pathID = 0;
        InstanceIDToStoredReference(m_Flags, instanceID, fileID, pathID);
        m_Cache.Write(fileID);
        m_Cache.Write(pathID);
    }

    template <typename Container>
    void TransferSTLStyleArray(Container& data, std::uint32_t)
    {
        using Element = typename ContainerAccess<Container>::Element;
        const std::int32_t count = static_cast<std::int32_t>(data.size());
        m_Cache.Write(count);
        // Basic elements are copied as one block, which needs them contiguous in memory. Bools go
        // one at a time, so that each passes through the 0 or 1 conversion.
        if constexpr (SerializeTraits<Element>::kIsBasic && !std::is_same_v<Element, bool>)
        {
            // An empty container has no first element to dereference, so just its count of 0 is
            // written.
            if (count > 0)
                m_Cache.WriteRange(&*data.begin(), static_cast<std::size_t>(count) * sizeof(Element));
        }
        else
        {
            for (auto& element : data)
                SerializeTraits<Element>::Transfer(element, *this);
        }
    }

    // Blob rules (BlobTypes.h). A null offset pointer is written as a default target: with a blob
    // allocator the pointer is given that target, without one a temporary stands in.
    template <typename T>
    void TransferOffsetPtr(OffsetPtr<T>& pointer)
    {
        if (pointer.IsNull())
        {
            T* target = NewBlobElements<T>(GetBlobAllocator(), 1);
            if (target == nullptr)
            {
                // The stream gets a whole default T while the pointer itself stays null.
                T standIn{};
                Transfer(standIn, "data");
                return;
            }
            pointer.Set(target);
        }
        Transfer(*pointer, "data");
    }
    template <typename T>
    void TransferBlobArray(BlobArray<T>& data)
    {
        BlobArrayAccess<T> access(data, nullptr);
        TransferSTLStyleArray(access, 0);
    }
    template <typename T, std::uint32_t N>
    void TransferStaticArray(staticvector<T, N>& data)
    {
        StaticVectorAccess<T, N> access(data);
        TransferSTLStyleArray(access, 0);
    }

    void TypelessDataHeader(const char*, std::int32_t count, std::uint32_t = 0) { m_Cache.Write(count); }
    void TypelessDataPayload(std::int32_t count, const void* source)
    {
        // The source is not touched for a count of 0, but the alignment below still runs. A count
        // of 5 gives the 4-byte count from the header, 5 raw bytes, then padding.
        if (count > 0)
            m_Cache.WriteRange(source, static_cast<std::size_t>(count));
        m_Cache.Align();
    }
    void TransferTypelessData(dynamic_array<std::uint8_t>& bytes, const char* name, std::uint32_t metaFlags = 0)
    {
        const std::int32_t count = static_cast<std::int32_t>(bytes.size());
        TypelessDataHeader(name, count, metaFlags);
        TypelessDataPayload(count, bytes.data());
    }

private:
    CacheStreamWriter m_Cache;
};

extern template class StreamedBinaryWrite<false>;
