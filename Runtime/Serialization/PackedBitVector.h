#pragma once

// Items quantised to a fixed number of bits and packed least significant bit first: bit b of the
// data is bit (b mod 8) of byte (b div 8). Compressed meshes and compressed animation curves store
// their data in these vectors; all three forms share the stored type name "PackedBitVector".
#include <cstdint>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Serialization/SerializeTraits.h"

// Bytes of items x bits, computed wide so that counts read from data cannot overflow.
std::uint64_t PackedBitByteCount(std::uint64_t items, std::uint32_t bitSize);

// Floats mapped linearly onto [start, start + range] with bitSize bits each.
struct PackedFloatVector
{
    std::uint32_t m_NumItems = 0;
    float m_Range = 0.0f;
    float m_Start = 0.0f;
    std::uint8_t m_BitSize = 0;
    dynamic_array<std::uint8_t> m_Data;

    // chunkCount chunks of itemsPerChunk floats, each chunk chunkStride bytes after the previous.
    // With adjustBitSize the bit size grows by ceil(log2(range)) but stays within 1..32.
    void PackFloats(const float* data, int itemsPerChunk, int chunkStride, int chunkCount, int bitSize,
                    bool adjustBitSize);
    // The same arrangement back, from item firstItem on; chunkCount -1 means every whole chunk.
    // The caller has checked IsConsistent and that the items asked for exist.
    void UnpackFloats(float* destination, int itemsPerChunk, int chunkStride, int firstItem, int chunkCount) const;

    // Bit size at most 32 and the data holding every item.
    bool IsConsistent() const;
    bool IsEmpty() const { return m_NumItems == 0; }

    static const char* GetTypeString() { return "PackedBitVector"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NumItems, "m_NumItems");
        transfer.Transfer(m_Range, "m_Range");
        transfer.Transfer(m_Start, "m_Start");
        transfer.Transfer(m_Data, "m_Data");
        transfer.Transfer(m_BitSize, "m_BitSize");
        transfer.Align();
    }
};

// Unsigned integers of the bit length of the largest one.
struct PackedIntVector
{
    std::uint32_t m_NumItems = 0;
    std::uint8_t m_BitSize = 0;
    dynamic_array<std::uint8_t> m_Data;

    void PackInts(const std::uint16_t* items, std::uint32_t count);
    void PackInts(const std::uint32_t* items, std::uint32_t count);
    // Writes all m_NumItems items; the caller has checked IsConsistent.
    void UnpackInts(std::uint16_t* destination) const;
    void UnpackInts(std::uint32_t* destination) const;
    // Key times in hundredths of a second: the first relative to min(0, every time), then the
    // differences (a negative one as its two's complement).
    template <typename Value>
    void PackKeyTimes(const AnimationCurveTpl<Value>& curve)
    {
        dynamic_array<float> times(kMemTempAlloc);
        for (int i = 0; i < curve.GetKeyCount(); ++i)
            times.push_back(curve.GetKey(i).time);
        PackKeyTimes(times.data(), std::uint32_t(times.size()));
    }
    void PackKeyTimes(const float* times, std::uint32_t count);

    bool IsConsistent() const;
    bool IsEmpty() const { return m_NumItems == 0; }

    static const char* GetTypeString() { return "PackedBitVector"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NumItems, "m_NumItems");
        transfer.Transfer(m_Data, "m_Data");
        transfer.Transfer(m_BitSize, "m_BitSize");
        transfer.Align();
    }
};

// Unit quaternions in 32 bits: the index and sign of the largest component, then the other three.
struct PackedQuatVector
{
    std::uint32_t m_NumItems = 0;
    dynamic_array<std::uint8_t> m_Data;

    // Each quaternion is four floats x, y, z, w.
    void PackQuaternions(const float* quaternions, std::uint32_t count);
    void UnpackQuaternions(float* destination) const;

    bool IsConsistent() const;

    static const char* GetTypeString() { return "PackedBitVector"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_NumItems, "m_NumItems");
        transfer.Transfer(m_Data, "m_Data");
        transfer.Align();
    }
};
