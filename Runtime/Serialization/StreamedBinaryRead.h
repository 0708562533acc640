#pragma once

#include "Runtime/Serialization/BlobTypes.h"
#include "Runtime/Serialization/CacheReader.h"
#include "Runtime/Serialization/ProxyTransfer.h"
#include "Runtime/Serialization/SerializeTraits.h"

#include <type_traits>

// A resource image of a serialized file: bytes that large arrays may point into. An image that is
// streamed later keeps only its path and size (data null).
struct ResourceImage
{
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    EngineString path;
};

// Reports a resource-image range that leaves its image.
void ReportResourceImageOutOfBounds();
// Reports an array that should point into an image whose bytes are not in memory.
void ReportResourceImageNotLoaded(const ResourceImage& image);

// The least number of stored bytes of a T, measured from its type tree.
template <typename T>
std::size_t MeasureMinimumStoredSize()
{
    T value{};
    TypeTree tree;
    ProxyTransfer proxy(tree, 0, &value, static_cast<int>(sizeof(T)));
    proxy.Transfer(value, "data");
    return MinimumStoredSizeOfTree(tree);
}

// The least number of stored bytes one element takes, so that a count read from data can be
// refused before anything is allocated for it: a matrix needs 64, a string or a map 4.
template <typename T>
std::size_t MinimumStoredSize()
{
    if constexpr (SerializeTraits<T>::kIsBasic)
        return sizeof(T);
    else
    {
        static const std::size_t measured = MeasureMinimumStoredSize<T>();
        return measured;
    }
}

// Whether a sequence of T can be read natively as one block: basic values, and composite types
// whose memory layout is their stored layout (they say so with `kStoredAsInMemory`).
template <typename T>
constexpr bool IsStoredAsInMemory()
{
    if constexpr (SerializeTraits<T>::kIsBasic)
        return !std::is_same_v<T, bool>;
    else if constexpr (requires { SerializeTraits<T>::kStoredAsInMemory; })
        return SerializeTraits<T>::kStoredAsInMemory;
    else
        return false;
}

template <typename T>
struct IsDynamicArray : std::false_type
{
};
template <typename T>
struct IsDynamicArray<dynamic_array<T>> : std::true_type
{
};

// Reads each visited value from a binary stream; kSwapEndianness swaps every multi-byte value.
template <bool kSwapEndianness>
class StreamedBinaryRead : public TransferBase
{
public:
    static constexpr bool kIsReading = true;
    static constexpr bool kIsRemap = false;

    explicit StreamedBinaryRead(std::uint32_t options = 0) : TransferBase(options) {}

    CacheStreamReader& GetCachedReader() { return m_Cache; }
    bool AssignsReadValues() const { return true; }
    bool ConvertsEndianness() const { return kSwapEndianness; }

    template <typename T>
    void Transfer(T& data, const char*, std::uint32_t = 0)
    {
        SerializeTraits<T>::Transfer(data, *this);
    }
    void TransferBasicData(bool& data)
    {
        // Stored bytes other than 0 and 1 must not become invalid bool objects.
        std::uint8_t byte = 0;
        m_Cache.Read(byte);
        data = byte != 0;
    }
    template <typename T>
    void TransferBasicData(T& data)
    {
        m_Cache.Read(data);
        if constexpr (kSwapEndianness)
            SwapEndianBytes(data);
    }
    void Align() { m_Cache.Align(); }
    void AlignStream() { m_Cache.Align(); }

    void TransferPPtr(std::int32_t& instanceID)
    {
        std::int32_t fileID = 0;
        std::int32_t pathID = 0;
        TransferBasicData(fileID);
        TransferBasicData(pathID);
        instanceID = StoredReferenceToInstanceID(m_Flags, fileID, pathID);
    }

    template <typename Container>
    void TransferSTLStyleArray(Container& data, std::uint32_t metaFlags);

    // Blob rules (BlobTypes.h). A record or array the blob allocator cannot give fails the read.
    template <typename T>
    void TransferOffsetPtr(OffsetPtr<T>& pointer)
    {
        if (pointer.IsNull())
        {
            T* target = NewBlobElements<T>(GetBlobAllocator(), 1);
            if (target == nullptr)
            {
                m_Cache.MarkFailed();
                return;
            }
            pointer.Set(target);
        }
        Transfer(*pointer, "data");
    }
    template <typename T>
    void TransferBlobArray(BlobArray<T>& data)
    {
        BlobArrayAccess<T> access(data, GetBlobAllocator());
        TransferSTLStyleArray(access, 0);
        if (access.Failed())
            m_Cache.MarkFailed();
    }
    template <typename T, std::uint32_t N>
    void TransferStaticArray(staticvector<T, N>& data);

    // Typeless data: the count, then (payload) the bytes and alignment. A count larger than the
    // bytes left is refused with the failure flag; nothing is allocated for it.
    std::int32_t TypelessDataHeader(const char*, std::uint32_t = 0)
    {
        std::int32_t count = 0;
        TransferBasicData(count);
        return count;
    }
    void TypelessDataPayload(std::int32_t count, void* destination);
    void TransferTypelessData(dynamic_array<std::uint8_t>& bytes, const char* name, std::uint32_t metaFlags = 0);

    // Resource images (serialized-file reads only). While the slot is filled the next array or
    // string reads (count, offset) instead of its elements.
    void SetResourceImages(ResourceImage* images, int count)
    {
        m_ResourceImages = images;
        m_ResourceImageCount = count;
    }
    bool UseResourceImage(int which)
    {
        if (which < 0 || which >= m_ResourceImageCount)
            return false;
        m_CurrentResourceImage = &m_ResourceImages[which];
        return true;
    }
    // Image `which` of the file being read (its path names the file, whose bytes may not be in
    // memory); null when the reader has no such image.
    const ResourceImage* GetResourceImage(int which) const
    {
        return which >= 0 && which < m_ResourceImageCount ? &m_ResourceImages[which] : nullptr;
    }
    // What the last resource-image array recorded (for callers that stream the bytes later).
    std::int32_t LastResourceOffset() const { return m_LastResourceOffset; }
    std::int32_t LastResourceCount() const { return m_LastResourceCount; }

private:
    bool ReadCount(std::int32_t& count, std::size_t elementSize);
    template <typename Container>
    void ReadFromResourceImage(Container& data);

    CacheStreamReader m_Cache;
    ResourceImage* m_ResourceImages = nullptr;
    int m_ResourceImageCount = 0;
    ResourceImage* m_CurrentResourceImage = nullptr;
    std::int32_t m_LastResourceOffset = 0;
    std::int32_t m_LastResourceCount = 0;
};

template <bool kSwapEndianness>
bool StreamedBinaryRead<kSwapEndianness>::ReadCount(std::int32_t& count, std::size_t elementSize)
{
    TransferBasicData(count);
    if (count < 0)
    {
        m_Cache.CheckBounds(m_Cache.Position(), SIZE_MAX / 2);
        count = 0;
        return false;
    }
    const std::size_t needed = static_cast<std::size_t>(count) * elementSize;
    if (needed > m_Cache.BytesLeft())
    {
        // Reports the corruption and sets the failure flag.
        m_Cache.CheckBounds(m_Cache.Position(), needed);
        count = 0;
        return false;
    }
    return !m_Cache.HasFailed();
}

template <bool kSwapEndianness>
template <typename Container>
void StreamedBinaryRead<kSwapEndianness>::ReadFromResourceImage(Container& data)
{
    using Element = typename ContainerAccess<Container>::Element;
    ResourceImage& image = *m_CurrentResourceImage;
    m_CurrentResourceImage = nullptr;
    std::int32_t count = 0;
    std::int32_t offset = 0;
    TransferBasicData(count);
    TransferBasicData(offset);
    m_LastResourceCount = count;
    m_LastResourceOffset = offset;
    const bool fits = count >= 0 && offset >= 0 && static_cast<std::size_t>(offset) <= image.size &&
                      static_cast<std::size_t>(count) <= (image.size - static_cast<std::size_t>(offset)) / sizeof(Element);
    if (!fits)
    {
        ReportResourceImageOutOfBounds();
        m_LastResourceCount = 0;
        m_LastResourceOffset = 0;
        if constexpr (IsDynamicArray<Container>::value)
            data.clear();
        return;
    }
    if constexpr (IsDynamicArray<Container>::value && std::is_trivially_copyable_v<Element>)
    {
        if (image.data == nullptr)
        {
            // Only the range is known (a streamed image): nothing in memory to point at.
            if (count > 0)
                ReportResourceImageNotLoaded(image);
            data.clear();
            return;
        }
        const std::uint8_t* address = image.data + offset;
        if (reinterpret_cast<std::uintptr_t>(address) % alignof(Element) != 0)
        {
            ReportResourceImageOutOfBounds();
            data.clear();
            return;
        }
        data.assign_external(reinterpret_cast<Element*>(const_cast<std::uint8_t*>(address)), static_cast<std::size_t>(count));
    }
}

template <bool kSwapEndianness>
template <typename Container>
void StreamedBinaryRead<kSwapEndianness>::TransferSTLStyleArray(Container& data, std::uint32_t)
{
    using Element = typename ContainerAccess<Container>::Element;
    if (m_CurrentResourceImage != nullptr)
    {
        ReadFromResourceImage(data);
        return;
    }
    std::int32_t count = 0;
    if (!ReadCount(count, MinimumStoredSize<Element>()))
    {
        ContainerAccess<Container>::Resize(data, 0);
        return;
    }
    if constexpr (IsStoredAsInMemory<Element>() && (sizeof(Element) == 1 || !kSwapEndianness))
    {
        // The copy writes every element (zeros when the stream runs out), so nothing is filled first.
        ResizeForOverwrite(data, static_cast<std::size_t>(count));
        const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(Element);
        if (data.size() == static_cast<std::size_t>(count))
        {
            if (count > 0)
                m_Cache.ReadRange(&*data.begin(), bytes);
        }
        else
            m_Cache.Skip(bytes); // the container could not grow; the next field still starts right
    }
    else
    {
        ContainerAccess<Container>::Resize(data, static_cast<std::size_t>(count));
        for (auto& element : data)
            SerializeTraits<Element>::Transfer(element, *this);
    }
}

template <bool kSwapEndianness>
template <typename T, std::uint32_t N>
void StreamedBinaryRead<kSwapEndianness>::TransferStaticArray(staticvector<T, N>& data)
{
    std::int32_t count = 0;
    if (!ReadCount(count, MinimumStoredSize<T>()))
        return;
    const std::uint32_t kept = std::min<std::uint32_t>(static_cast<std::uint32_t>(count), N);
    if constexpr (IsStoredAsInMemory<T>() && (sizeof(T) == 1 || !kSwapEndianness))
    {
        if (kept > 0)
            m_Cache.ReadRange(data.data(), kept * sizeof(T));
        if constexpr (SerializeTraits<T>::kIsBasic)
        {
            m_Cache.Skip((static_cast<std::size_t>(count) - kept) * sizeof(T));
            return;
        }
    }
    else
    {
        for (std::uint32_t i = 0; i < kept; ++i)
            SerializeTraits<T>::Transfer(data[i], *this);
    }
    // Stored elements past the capacity are read and dropped, so the next field starts right.
    for (std::uint32_t i = kept; i < static_cast<std::uint32_t>(count) && !m_Cache.HasFailed(); ++i)
    {
        T surplus{};
        SerializeTraits<T>::Transfer(surplus, *this);
    }
}

template <bool kSwapEndianness>
void StreamedBinaryRead<kSwapEndianness>::TypelessDataPayload(std::int32_t count, void* destination)
{
    if (count <= 0)
        return;
    if (destination != nullptr)
        m_Cache.ReadRange(destination, static_cast<std::size_t>(count));
    else
        m_Cache.Skip(static_cast<std::size_t>(count));
    m_Cache.Align();
}

template <bool kSwapEndianness>
void StreamedBinaryRead<kSwapEndianness>::TransferTypelessData(dynamic_array<std::uint8_t>& bytes, const char*,
                                                               std::uint32_t)
{
    std::int32_t count = 0;
    if (!ReadCount(count, 1))
    {
        bytes.clear();
        return;
    }
    bytes.resize(static_cast<std::size_t>(count));
    TypelessDataPayload(count, bytes.data());
}

extern template class StreamedBinaryRead<false>;
extern template class StreamedBinaryRead<true>;
