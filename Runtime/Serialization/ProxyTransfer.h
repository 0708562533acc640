/*
 * Describes a type by running its ordinary transfer function against a visitor that records fields
 * instead of moving data. Transfer opens a node, lets SerializeTraits visit the value, which
 * either sets a basic size or nests further Transfer calls, and closes the node again. Containers
 * and blob pointers are described through one default-constructed element, so the shape of the
 * tree does not depend on how much they hold.
 */
#pragma once

#include "Runtime/Serialization/BlobTypes.h"
#include "Runtime/Serialization/SerializeTraits.h"
#include "Runtime/Serialization/TypeTree.h"

// Builds the type tree of the visited object. It reads no stream: the object's values only
// matter where a transfer function branches on them.
class ProxyTransfer : public TransferBase
{
public:
    static constexpr bool kIsReading = false;
    static constexpr bool kIsRemap = false;

    ProxyTransfer(TypeTree& root, std::uint32_t options, void* objectAddress, int objectSize);
    bool AssignsReadValues() const { return false; }

    template <typename T>
    void Transfer(T& data, const char* name, std::uint32_t metaFlags = 0)
    {
        // Flags that belong to the type itself are added to those of the field; a type whose
        // traits declare none contributes 0.
        std::uint32_t typeFlags = 0;
        if constexpr (requires { SerializeTraits<T>::kTypeMetaFlags; })
            typeFlags = SerializeTraits<T>::kTypeMetaFlags;
        BeginField(name, SerializeTraits<T>::GetTypeString(), &data, metaFlags | typeFlags);
        SerializeTraits<T>::Transfer(data, *this);
        EndField();
    }
    template <typename T>
    void TransferBasicData(T&)
    {
        // Sets the size of the node that Transfer has just opened; EndField then adds it to the
        // father. A 32-bit integer gives 4.
        m_Current->m_ByteSize = static_cast<std::int32_t>(sizeof(T));
    }
    void TransferPPtr(std::int32_t& instanceID);

    template <typename Container>
    void TransferSTLStyleArray(Container& data, std::uint32_t metaFlags)
    {
        using Element = typename ContainerAccess<Container>::Element;
        // Only the address of this local is passed on, for the "size" node. Containers with 0 and
        // with 3 elements both produce one "data" child.
        std::int32_t count = static_cast<std::int32_t>(data.size());
        BeginArrayField("Array", "Array", &count, metaFlags);
        Element element{};
        Transfer(element, "data");
        EndArrayField();
    }

    // Blob rules (BlobTypes.h): a pointer's target is described from a default prototype.
    template <typename T>
    void TransferOffsetPtr(OffsetPtr<T>&)
    {
        // The pointer is not followed, so a null one yields the same nodes as a set one.
        T prototype{};
        Transfer(prototype, "data");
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

    void BeginField(const char* name, const char* typeName, void* fieldAddress, std::uint32_t metaFlags);
    void EndField();
    void BeginArrayField(const char* name, const char* typeName, void* countAddress, std::uint32_t metaFlags);
    void EndArrayField();
    void Align() { AlignStream(); }
    void AlignStream();
    // Valid only between BeginField and EndField, because m_Current is null outside the root
    // field.
    void DeclareVersion(int version) { m_Current->m_Version = version; }

    void TypelessDataHeader(const char* name, void* countAddress, std::uint32_t metaFlags);
    void TypelessDataPayload() { m_InTypelessData = false; }
    void TransferTypelessData(dynamic_array<std::uint8_t>& bytes, const char* name, std::uint32_t metaFlags = 0)
    {
        std::int32_t count = static_cast<std::int32_t>(bytes.size());
        TypelessDataHeader(name, &count, metaFlags);
        TypelessDataPayload();
    }

private:
    // Owned by the caller and must outlive this object.
    TypeTree& m_Root;
    // The innermost open node; null before the root is opened and after it is closed.
    TypeTree* m_Current = nullptr;
    std::uint8_t* m_ObjectAddress;
    int m_ObjectSize;
    // Next number to give out. A node is numbered when it opens, so a father comes before its
    // children.
    std::int32_t m_Index = 0;
    std::size_t m_SimulatedPosition = 0;
    bool m_InTypelessData = false;
    bool m_RootOpened = false;
};
