#pragma once

#include "Runtime/Foundation/Containers/StableStack.h"
#include "Runtime/Serialization/CacheReader.h"
#include "Runtime/Serialization/StreamedBinaryRead.h"
#include "Runtime/Serialization/TypeTree.h"

#include <climits>
#include <concepts>
#include <type_traits>

class SafeBinaryRead;
// Reads the stored field the transfer stands on into the value at the address.
using ConversionFunction = bool (*)(void* data, SafeBinaryRead& transfer);

// Reads an object by field name against its stored type tree, converting older layouts: fields
// are found under former names, missing ones keep their values, unrequested ones are skipped
// and basic values stored under another type are converted.
class SafeBinaryRead : public TransferBase
{
public:
    static constexpr bool kIsReading = true;
    static constexpr bool kIsRemap = false;

    SafeBinaryRead() = default;

    // Attaches the reader to [start, start + size) of the cacher's source.
    void SetupForReading(CacheReaderBase* cacher, std::size_t start, std::size_t size, const TypeTree& oldBase,
                         std::uint32_t options);
    // Ends the reader; answers the position reached.
    std::size_t End() { return m_Cache.End(); }
    CacheStreamReader& GetCachedReader() { return m_Cache; }
    bool AssignsReadValues() const { return true; }
    bool ConvertsEndianness() const { return HasOption(TransferOptions::ByteSwapped); }

    // 0 not stored; 1 found (read its children); 2 found, fixed size without alignment; -1 stored
    // under another type (the converter, when one is registered, is given back).
    int BeginField(const char* name, const char* typeName, ConversionFunction* converter = nullptr);
    void EndField();
    bool BeginArrayField(const char* name, const char* typeName, std::int32_t& count);
    void EndArrayField();

    void DeclareVersion(int version) { m_FieldStack.back().version = version; }
    bool StoredVersionIsCurrent() const { return m_FieldStack.back().node->m_Version == m_FieldStack.back().version; }
    bool StoredVersionIs(int version) const { return m_FieldStack.back().node->m_Version == version; }
    bool StoredVersionIsAtMost(int version) const { return m_FieldStack.back().node->m_Version <= version; }
    bool DidReadLastField() const { return m_DidReadLastField; }
    void SetCurrentTypeName(const char* typeName) { m_FieldStack.back().requestedType = typeName; }

    template <typename T>
    void Transfer(T& data, const char* name, std::uint32_t = 0)
    {
        ConversionFunction converter = nullptr;
        const int result = BeginField(name, SerializeTraits<T>::GetTypeString(), &converter);
        if (result == 0)
            return;
        if (result < 0)
        {
            if (converter != nullptr)
                converter(&data, *this);
        }
        else
            SerializeTraits<T>::Transfer(data, *this);
        EndField();
    }

    // Basic values are read at the current field's stored position.
    void TransferBasicData(bool& data)
    {
        std::uint8_t byte = 0;
        ReadAtField(&byte, 1);
        data = byte != 0;
    }
    template <typename T>
    void TransferBasicData(T& data)
    {
        ReadAtField(&data, sizeof(T));
        if (HasOption(TransferOptions::ByteSwapped))
            SwapEndianBytes(data);
    }
    void ReadUInt32(std::uint32_t& value) { TransferBasicData(value); }
    void ReadUInt16(std::uint16_t& value) { TransferBasicData(value); }
    void ReadFloat(float& value) { TransferBasicData(value); }
    template <typename T>
    void TransferByteValue(T& value, const char* name, const char* typeName);

    void Align() {}
    void AlignStream() {}
    void TransferPPtr(std::int32_t& instanceID);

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
    // Keeps min(stored count, N) elements.
    template <typename T, std::uint32_t N>
    void TransferStaticArray(staticvector<T, N>& data)
    {
        StaticVectorAccess<T, N> access(data);
        TransferSTLStyleArray(access, 0);
    }

    std::int32_t TypelessDataHeader(const char* name);
    void TypelessDataPayload(std::int32_t count, void* destination);
    void TransferTypelessData(dynamic_array<std::uint8_t>& bytes, const char* name, std::uint32_t metaFlags = 0);

    // For converters: the stored field the transfer stands on.
    const TypeTree& ActiveStoredNode() const { return *m_FieldStack.back().node; }
    std::size_t ActiveStoredPosition() const { return m_FieldStack.back().position; }
    std::size_t ObjectEnd() const { return m_BaseEnd; }

private:
    struct StackedField
    {
        const TypeTree* node;
        const char* requestedType;
        std::size_t position;
        int version;
        std::size_t cachedPosition;
        TypeTree::TypeTreeList::const_iterator cachedChild;
    };
    struct StackedArray
    {
        std::int32_t index = 0;
        std::size_t cachedPosition = SIZE_MAX;
        std::int32_t cachedIndex = INT_MAX;
    };

    void ReadAtField(void* destination, std::size_t size);
    // Arrays of numbers stored with their native size are read in one piece; answers false for
    // anything else.
    template <typename Container>
    bool ReadBasicElementsAtOnce(Container& data, std::size_t count);
    std::size_t SkipStoredField(const TypeTree& node, std::size_t position, int depth);
    std::size_t ElementPosition(const TypeTree& element, std::size_t firstPosition);
    bool CountFits(std::int32_t count, std::size_t elementSize, std::size_t from);

    CacheStreamReader m_Cache;
    std::size_t m_BasePosition = 0;
    std::size_t m_BaseEnd = 0;
    const TypeTree* m_OldBaseType = nullptr;
    // A reader is made per object: the usual nesting fits in the stacks themselves. Entries stay
    // in place while nested fields are entered (an array's element loop holds its field).
    StableStack<StackedField> m_FieldStack{kMemSerialization};
    StableStack<StackedArray> m_ArrayStack{kMemSerialization};
    bool m_DidReadLastField = false;
};

template <typename T>
void SafeBinaryRead::TransferByteValue(T& value, const char* name, const char* typeName)
{
    ConversionFunction converter = nullptr;
    const int result = BeginField(name, typeName, &converter);
    if (result == 0)
        return;
    if (result > 0)
        TransferBasicData(value);
    else if (converter != nullptr)
        converter(&value, *this);
    EndField();
}

template <typename Container>
void SafeBinaryRead::TransferSTLStyleArray(Container& data, std::uint32_t)
{
    using Element = typename ContainerAccess<Container>::Element;
    std::int32_t count = static_cast<std::int32_t>(data.size());
    if (!BeginArrayField("Array", "Array", count))
        return;
    // The stored element layout, not the native one, says how many bytes each element needs.
    const TypeTree& arrayNode = *m_FieldStack.back().node;
    const std::size_t elementSize =
        arrayNode.m_Children.size() >= 2 ? MinimumStoredSizeOfTree(arrayNode.m_Children.back()) : 1;
    if (!CountFits(count, elementSize, m_FieldStack.back().position))
    {
        ContainerAccess<Container>::Resize(data, 0);
        EndArrayField();
        return;
    }
    const std::size_t size = static_cast<std::size_t>(count);
    const int probe = size > 0 ? BeginField("data", SerializeTraits<Element>::GetTypeString()) : 0;
    if (size > 0)
        m_ArrayStack.back().index = 0;
    if (probe == 2 && ReadBasicElementsAtOnce(data, size))
    {
        EndField();
        EndArrayField();
        return;
    }
    ContainerAccess<Container>::Resize(data, size);
    if (probe == 2)
    {
        StackedField& field = m_FieldStack.back();
        const std::size_t first = field.position;
        const std::size_t stride = static_cast<std::size_t>(field.node->m_ByteSize);
        std::size_t i = 0;
        for (auto& element : data)
        {
            field.position = first + stride * i++;
            field.cachedPosition = field.position;
            field.cachedChild = field.node->m_Children.begin();
            SerializeTraits<Element>::Transfer(element, *this);
        }
        EndField();
    }
    else if (size > 0)
    {
        if (probe != 0)
            EndField();
        for (auto& element : data)
            Transfer(element, "data");
    }
    EndArrayField();
}

template <typename Container>
bool SafeBinaryRead::ReadBasicElementsAtOnce(Container& data, std::size_t count)
{
    using Element = typename ContainerAccess<Container>::Element;
    if constexpr (std::is_arithmetic_v<Element> && !std::is_same_v<Element, bool> &&
                  requires { { data.data() } -> std::convertible_to<Element*>; })
    {
        const StackedField& field = m_FieldStack.back();
        if (static_cast<std::size_t>(field.node->m_ByteSize) != sizeof(Element) || !field.node->m_Children.empty())
            return false;
        // The copy writes every element (zeros when the stream runs out), so nothing is filled first.
        ResizeForOverwrite(data, count);
        if (data.size() != count)
            return false;
        m_Cache.Seek(field.position);
        m_Cache.ReadRange(data.data(), count * sizeof(Element));
        if (HasOption(TransferOptions::ByteSwapped))
            for (std::size_t i = 0; i < count; ++i)
                SwapEndianBytes(data.data()[i]);
        return true;
    }
    else
        return false;
}

// The registries read by every safe read. Keys compare as text.
void RegisterRenamedField(const char* typeName, const char* oldName, const char* newName);
void RegisterTypeEquivalence(const char* storedType, const char* requestedType);
void RegisterTypeConverter(const char* storedType, const char* requestedType, ConversionFunction converter);
// The built-in equivalences and converters (the persistent object manager installs them).
void RegisterDefaultTypeConversions();
// Empties all three registries, former field names included.
void ClearTypeConversionRegistries();
int TypeConverterCount();
int TypeEquivalenceCount();

bool AreTypesEquivalent(const char* storedType, const char* requestedType);
ConversionFunction FindTypeConverter(const char* storedType, const char* requestedType);
// Whether a stored field name is a former name of (type, current name).
bool IsFormerFieldName(const char* typeName, const char* currentName, const char* storedName);
