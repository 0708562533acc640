#pragma once

// The skeleton records of an avatar's blob: nodes with parent and axes links, the muscle frame
// (`Axes`) of a bone with its angle range, the `Skeleton` that holds them and the `SkeletonPose`
// with one transform per node. Records point at their arrays through offset pointers, so a blob
// can be copied and stored without fixing addresses. A skeleton's node and identifier arrays share
// one count in memory and in the packed blob, while a stream stores each array with its own count.
#include "Runtime/Animation/HumanPoseRecords.h"
#include "Runtime/Serialization/BlobTypes.h"
#include "Runtime/Serialization/BlobWriter.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

// count default-made elements from the allocator, zero bytes instead of the defaults when clear is
// set; null for count 0 or when the allocator fails.
template <typename T>
T* AllocateBlobArray(BlobAllocator* allocator, std::uint32_t count, bool clear)
{
    T* elements = NewBlobElements<T>(allocator, count);
    if (elements != nullptr && clear)
        std::memset(static_cast<void*>(elements), 0, sizeof(T) * count);
    return elements;
}

// One array whose count is a separate member (possibly shared with another array). In a packed
// blob only the pointer is visited here (its count is written where the record keeps it); every
// other transfer kind sees an ordinary counted array named name and stores its count back.
template <typename T, typename TransferFunction>
void TransferCountedPointer(TransferFunction& transfer, std::uint32_t& count, OffsetPtr<T>& pointer, const char* name)
{
    if constexpr (std::is_same_v<TransferFunction, BlobSizeCalculator>)
    {
        transfer.TransferOffsetPtr(pointer);
    }
    else if constexpr (std::is_same_v<TransferFunction, BlobWriter>)
    {
        // The element records hold no pointers, so their layout is the same for every target.
        T* elements = count != 0 ? pointer.Get() : nullptr;
        const BlobLayout element = elements != nullptr ? CalculateBlobLayout(elements[0]) : BlobLayout{};
        transfer.AlignWriteOffset(4);
        transfer.WriteOffsetPointer(elements != nullptr, element.alignment);
        if (elements == nullptr)
            return;
        transfer.ReserveFrame(element.size * count, elements, element.alignment);
        for (std::uint32_t i = 0; i < count; ++i)
            transfer.Transfer(elements[i]);
        transfer.PopFrame();
    }
    else
    {
        BlobArray<T> view;
        view.count = count;
        view.data.Set(count != 0 ? pointer.Get() : nullptr);
        transfer.Transfer(view, name);
        count = view.count;
        pointer.Set(view.data.Get());
    }
}

template <typename TransferFunction>
constexpr bool IsBlobLayoutTransfer()
{
    return std::is_same_v<TransferFunction, BlobSizeCalculator> || std::is_same_v<TransferFunction, BlobWriter>;
}

struct Node
{
    std::int32_t m_ParentId = -1;
    std::int32_t m_AxesId = -1;

    static const char* GetTypeString() { return "Node"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ParentId, "m_ParentId");
        transfer.Transfer(m_AxesId, "m_AxesId");
    }
};

// Angle range per axis in radians. A fresh limit is empty (minimum above maximum) until a set-up
// fills it.
struct alignas(16) Limit
{
    static constexpr std::size_t kBlobAlignment = 16;

    float4 m_Min{1.0f, 1.0f, 1.0f, 1.0f};
    float4 m_Max{-1.0f, -1.0f, -1.0f, -1.0f};

    static const char* GetTypeString() { return "Limit"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Min, "m_Min");
        transfer.Transfer(m_Max, "m_Max");
    }
};

// The muscle frame of one bone.
struct alignas(16) Axes
{
    static constexpr std::size_t kBlobAlignment = 16;

    float4 m_PreQ{0.0f, 0.0f, 0.0f, 1.0f};
    float4 m_PostQ{0.0f, 0.0f, 0.0f, 1.0f};
    float4 m_Sgn{1.0f, 1.0f, 1.0f, 1.0f};
    Limit m_Limit;
    float m_Length = 1.0f;
    std::uint32_t m_Type = 3;

    static const char* GetTypeString() { return "Axes"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_PreQ, "m_PreQ");
        transfer.Transfer(m_PostQ, "m_PostQ");
        transfer.Transfer(m_Sgn, "m_Sgn");
        transfer.Transfer(m_Limit, "m_Limit");
        transfer.Transfer(m_Length, "m_Length");
        transfer.Transfer(m_Type, "m_Type");
    }
};

struct Skeleton
{
    std::uint32_t m_Count = 0;
    OffsetPtr<Node> m_Node;
    OffsetPtr<std::uint32_t> m_ID;
    std::uint32_t m_AxesCount = 0;
    OffsetPtr<Axes> m_AxesArray;

    static const char* GetTypeString() { return "Skeleton"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        if constexpr (IsBlobLayoutTransfer<TransferFunction>())
        {
            transfer.Transfer(m_Count, "m_Count");
            TransferCountedPointer(transfer, m_Count, m_Node, "m_Node");
            TransferCountedPointer(transfer, m_Count, m_ID, "m_ID");
            transfer.Transfer(m_AxesCount, "m_AxesCount");
            TransferCountedPointer(transfer, m_AxesCount, m_AxesArray, "m_AxesArray");
        }
        else
        {
            std::uint32_t nodeCount = m_Count;
            TransferCountedPointer(transfer, nodeCount, m_Node, "m_Node");
            std::uint32_t idCount = m_Count;
            TransferCountedPointer(transfer, idCount, m_ID, "m_ID");
            // Stored counts that differ would let one array be read past its end: the skeleton
            // keeps the larger count without arrays, which the validation pass refuses.
            if (nodeCount != idCount)
            {
                m_Count = nodeCount > idCount ? nodeCount : idCount;
                m_Node.Set(nullptr);
                m_ID.Set(nullptr);
            }
            else
            {
                m_Count = nodeCount;
            }
            TransferCountedPointer(transfer, m_AxesCount, m_AxesArray, "m_AxesArray");
        }
    }
};

// One transform per skeleton node, local or global by use.
struct alignas(16) SkeletonPose
{
    static constexpr std::size_t kBlobAlignment = 16;

    std::uint32_t m_Count = 0;
    OffsetPtr<xform> m_X;

    static const char* GetTypeString() { return "SkeletonPose"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        if constexpr (IsBlobLayoutTransfer<TransferFunction>())
            transfer.Transfer(m_Count, "m_Count");
        TransferCountedPointer(transfer, m_Count, m_X, "m_X");
    }
};
