/*
 * Packs floats, integers, key times and quaternions into a tight bit stream and unpacks them
 * again. Every packer picks a bit width, sizes and zeroes the byte array, then appends items
 * through BitWriter, lowest bits first; BitReader takes them out with the same widths in the same
 * order. The unpackers do not check the array length, so data from outside must pass IsConsistent
 * before it is unpacked.
 */
#include "Runtime/Serialization/PackedBitVector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
std::uint32_t MaskOfBits(std::uint32_t bits)
{
    // Shifting a 32-bit value by 32 is undefined, so the full mask is a case of its own. Nine bits
    // give 511.
    return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u;
}

// Appends items at a running bit position of a zeroed byte array.
class BitWriter
{
public:
    explicit BitWriter(std::uint8_t* data) : m_Byte(data) {}
    void Write(std::uint32_t item, std::uint32_t bits)
    {
        std::uint32_t written = 0;
        while (written < bits)
        {
            // Each step fills at most the rest of the current byte. Ten bits starting at bit 5 go
            // out as 3 and then 7 bits. The piece is merged with OR, which is why the array must
            // start zeroed.
            const std::uint32_t take = std::min(8u - m_Bit, bits - written);
            const std::uint32_t piece = (item >> written) & MaskOfBits(take);
            *m_Byte |= std::uint8_t(piece << m_Bit);
            written += take;
            m_Bit += take;
            if (m_Bit == 8)
            {
                m_Bit = 0;
                ++m_Byte;
            }
        }
    }

private:
    std::uint8_t* m_Byte;
    std::uint32_t m_Bit = 0;
};

class BitReader
{
public:
    // The start splits into byte and bit: bit 35 is bit 3 of byte 4.
    BitReader(const std::uint8_t* data, std::uint64_t firstBit) : m_Byte(data + firstBit / 8), m_Bit(firstBit % 8) {}
    std::uint32_t Read(std::uint32_t bits)
    {
        std::uint32_t result = 0;
        std::uint32_t read = 0;
        while (read < bits)
        {
            const std::uint32_t take = std::min(8u - m_Bit, bits - read);
            result |= std::uint32_t((*m_Byte >> m_Bit) & MaskOfBits(take)) << read;
            read += take;
            m_Bit += take;
            if (m_Bit == 8)
            {
                m_Bit = 0;
                ++m_Byte;
            }
        }
        return result & MaskOfBits(bits);
    }

private:
    const std::uint8_t* m_Byte;
    std::uint32_t m_Bit;
};

// Number of bits needed to hold the value: 0 needs none, 5 needs three. The bound of 32 also
// prevents an undefined shift when the top bit is set.
std::uint32_t BitLength(std::uint32_t value)
{
    std::uint32_t bits = 0;
    while (bits < 32 && (value >> bits) != 0)
        ++bits;
    return bits;
}

template <typename Item>
void PackIntItems(PackedIntVector& vector, const Item* items, std::uint32_t count)
{
    // The largest item sets the width for all. Ten items up to 5 take 3 bits each, 30 bits in 4
    // bytes; if all items are zero, the width is 0 and no data is stored.
    std::uint32_t largest = 0;
    for (std::uint32_t i = 0; i < count; ++i)
        largest = std::max<std::uint32_t>(largest, items[i]);
    const std::uint32_t bits = BitLength(largest);
    vector.m_NumItems = count;
    vector.m_BitSize = std::uint8_t(bits);
    vector.m_Data.clear();
    vector.m_Data.resize(std::size_t(PackedBitByteCount(count, bits)), 0);
    BitWriter writer(vector.m_Data.data());
    for (std::uint32_t i = 0; i < count; ++i)
        writer.Write(items[i], bits);
}

template <typename Item>
void UnpackIntItems(const PackedIntVector& vector, Item* destination)
{
    // Width 0 means there are no bytes to read, so the zeros are filled in from the count alone.
    if (vector.m_BitSize == 0)
    {
        for (std::uint32_t i = 0; i < vector.m_NumItems; ++i)
            destination[i] = 0;
        return;
    }
    BitReader reader(vector.m_Data.data(), 0);
    for (std::uint32_t i = 0; i < vector.m_NumItems; ++i)
        destination[i] = Item(reader.Read(vector.m_BitSize));
}

bool DataHolds(const dynamic_array<std::uint8_t>& data, std::uint64_t items, std::uint32_t bitSize)
{
    // Items are read into 32-bit words, so a larger width is refused whatever the array size.
    return bitSize <= 32 && data.size() >= PackedBitByteCount(items, bitSize);
}
} // namespace

std::uint64_t PackedBitByteCount(std::uint64_t items, std::uint32_t bitSize)
{
    // Rounds up to whole bytes in 64-bit arithmetic, so a large stored item count cannot wrap to a
    // small size.
    return (items * bitSize + 7) / 8;
}

void PackedFloatVector::PackFloats(const float* data, int itemsPerChunk, int chunkStride, int chunkCount, int bitSize,
                                   bool adjustBitSize)
{
    // The stride counts bytes between chunk starts, while items inside a chunk are adjacent
    // floats. This lets one member be packed out of an array of larger structures.
    auto item = [&](int chunk, int index) {
        float value;
        std::memcpy(&value, reinterpret_cast<const std::uint8_t*>(data) + std::size_t(chunkStride) * chunk +
                                sizeof(float) * index,
                    sizeof(float));
        return value;
    };
    float lowest = std::numeric_limits<float>::infinity();
    float highest = -std::numeric_limits<float>::infinity();
    for (int c = 0; c < chunkCount; ++c)
        for (int i = 0; i < itemsPerChunk; ++i)
        {
            const float v = item(c, i);
            if (v > highest)
                highest = v;
            if (v < lowest)
                lowest = v;
        }
    const int total = itemsPerChunk * chunkCount;
    // Without items the bounds are still infinite, and their difference would be stored as the
    // range.
    if (total == 0)
        lowest = highest = 0.0f;
    m_Range = highest - lowest;
    if (adjustBitSize && m_Range != 0.0f)
    {
        // The width follows the range so that steps stay about as fine as the requested width
        // gives over a range of one. From 10 bits, a range of 6 (log2 about 2.6, rounded up to 3)
        // gives 13, and 0.2 (about -2.3, rounded up to -2) gives 8.
        const float log2Range = float(float(std::log(m_Range)) / float(std::log(2.0)));
        bitSize += int(std::ceil(log2Range));
        // A range far below one would leave no bits at all, and every item would decode to the
        // start: one bit keeps the two ends apart.
        if (bitSize < 1)
            bitSize = 1;
    }
    bitSize = std::min(std::max(bitSize, 0), 32);
    m_Start = lowest;
    m_NumItems = std::uint32_t(total);
    m_BitSize = std::uint8_t(bitSize);
    m_Data.clear();
    m_Data.resize(std::size_t(PackedBitByteCount(m_NumItems, m_BitSize)), 0);
    // Infinite when the range is zero, but the loop uses it only for a nonzero range.
    const float scale = 1.0f / m_Range;
    const std::uint32_t mask = MaskOfBits(m_BitSize);
    BitWriter writer(m_Data.data());
    for (int c = 0; c < chunkCount; ++c)
        for (int i = 0; i < itemsPerChunk; ++i)
        {
            std::uint32_t q = 0;
            if (m_Range != 0.0f)
            {
                // With start 0, range 10 and 8 bits, 2.5 becomes 0.25, then 63.75, and is stored
                // as 63. The clamp absorbs rounding that would push an item past the mask. The
                // product is taken in double because a float cannot hold a 32-bit mask exactly.
                float x = (item(c, i) - m_Start) * scale;
                x = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
                q = std::uint32_t(double(x) * double(mask));
            }
            writer.Write(q, m_BitSize);
        }
}

void PackedFloatVector::UnpackFloats(float* destination, int itemsPerChunk, int chunkStride, int firstItem,
                                     int chunkCount) const
{
    const double scale = double(1.0f / m_Range);
    const std::uint32_t mask = MaskOfBits(m_BitSize);
    // A negative count asks for as many full chunks as the item count allows: 10 items in chunks
    // of 3 make 3 chunks.
    if (chunkCount < 0)
        chunkCount = itemsPerChunk > 0 ? int(m_NumItems / std::uint32_t(itemsPerChunk)) : 0;
    BitReader reader(m_Data.data(), std::uint64_t(m_BitSize) * std::uint64_t(firstItem));
    std::uint8_t* chunk = reinterpret_cast<std::uint8_t*>(destination);
    for (int c = 0; c < chunkCount; ++c, chunk += chunkStride)
        for (int i = 0; i < itemsPerChunk; ++i)
        {
            // Undoes the packing formula: a stored 63 with mask 255 and range 10 comes back as
            // about 2.47 above the start. Width 0 must not touch the array, which is empty then.
            const std::uint32_t q = m_BitSize != 0 ? reader.Read(m_BitSize) : 0;
            // No bits or no range: every item is the start.
            const float value = mask == 0 || m_Range == 0.0f ? m_Start
                                                              : float(double(m_Start) + double(q) / (double(mask) * scale));
            std::memcpy(chunk + sizeof(float) * i, &value, sizeof(float));
        }
}

bool PackedFloatVector::IsConsistent() const
{
    return DataHolds(m_Data, m_NumItems, m_BitSize);
}

void PackedIntVector::PackInts(const std::uint16_t* items, std::uint32_t count)
{
    PackIntItems(*this, items, count);
}

void PackedIntVector::PackInts(const std::uint32_t* items, std::uint32_t count)
{
    PackIntItems(*this, items, count);
}

void PackedIntVector::UnpackInts(std::uint16_t* destination) const
{
    UnpackIntItems(*this, destination);
}

void PackedIntVector::UnpackInts(std::uint32_t* destination) const
{
    UnpackIntItems(*this, destination);
}

namespace
{
// A key time in hundredths, truncated toward zero and kept modulo 2^32 like the stored differences.
// Times no 64-bit integer holds, and NaN, come from damaged curves: they count as 0 instead of
// converting with an undefined result.
std::uint32_t HundredthsOf(float seconds)
{
    const float hundredths = seconds * 100.0f;
    // The negated comparison also catches NaN, and the limit lies just below 2^63.
    if (!(std::fabs(hundredths) < 9.2e18f))
        return 0;
    return std::uint32_t(std::int64_t(hundredths));
}
} // namespace

// Stores each key time as its difference from the previous one, which needs fewer bits than the
// times themselves. Times 0.5, 1 and 2 become 50, 100 and 200, stored as 50, 50 and 100 in 7 bits
// each. The base starts at 0, so only negative times shift the curve; that shift is not stored.
void PackedIntVector::PackKeyTimes(const float* times, std::uint32_t count)
{
    float base = 0.0f;
    for (std::uint32_t i = 0; i < count; ++i)
        base = std::min(base, times[i]);
    dynamic_array<std::uint32_t> items(count, kMemTempAlloc);
    std::uint32_t previous = 0;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const std::uint32_t hundredths = HundredthsOf(times[i] - base);
        // For times out of order the difference wraps modulo 2^32; adding the differences up with
        // the same wrap gives the hundredths back.
        items[i] = hundredths - previous;
        previous = hundredths;
    }
    PackInts(items.data(), count);
}

bool PackedIntVector::IsConsistent() const
{
    return DataHolds(m_Data, m_NumItems, m_BitSize);
}

// Stores each quaternion in 32 bits: 3 flag bits, one component in 9 bits and two in 10. The
// component of largest magnitude is left out and rebuilt from unit length, so the input must be
// normalized.
void PackedQuatVector::PackQuaternions(const float* quaternions, std::uint32_t count)
{
    m_NumItems = count;
    m_Data.clear();
    m_Data.resize(std::size_t(count) * 4, 0);
    BitWriter writer(m_Data.data());
    for (std::uint32_t q = 0; q < count; ++q)
    {
        const float* c = quaternions + std::size_t(q) * 4;
        std::uint32_t largest = 0;
        // The low two flag bits hold the index of the omitted component and bit 2 its sign.
        // Component 0 is the first candidate, so its sign is set up here.
        std::uint32_t flags = c[0] < 0.0f ? 4 : 0;
        for (std::uint32_t i = 1; i < 4; ++i)
            if (std::fabs(c[i]) > std::fabs(c[largest]))
            {
                largest = i;
                flags = i | (c[i] < 0.0f ? 4 : 0);
            }
        writer.Write(flags, 3);
        for (std::uint32_t i = 0; i < 4; ++i)
        {
            if (i == largest)
                continue;
            // The component after the omitted one, wrapping from 3 to 0, gets the 9 bits. The
            // unpacker repeats this test, and both must agree or all later bits shift.
            const std::uint32_t bits = i == (largest + 1) % 4 ? 9 : 10;
            // Maps -1..1 onto 0..1 before scaling. A component of 0 becomes 511 of 1023 and reads
            // back as about -0.001.
            float t = (c[i] + 1.0f) * 0.5f;
            t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
            writer.Write(std::uint32_t(t * float(MaskOfBits(bits))), bits);
        }
    }
}

void PackedQuatVector::UnpackQuaternions(float* destination) const
{
    BitReader reader(m_Data.data(), 0);
    for (std::uint32_t q = 0; q < m_NumItems; ++q)
    {
        float* c = destination + std::size_t(q) * 4;
        const std::uint32_t flags = reader.Read(3);
        const std::uint32_t largest = flags & 3;
        float sum = 0.0f;
        for (std::uint32_t i = 0; i < 4; ++i)
        {
            if (i == largest)
                continue;
            const std::uint32_t bits = i == (largest + 1) % 4 ? 9 : 10;
            c[i] = float(reader.Read(bits)) / (0.5f * float(MaskOfBits(bits))) - 1.0f;
            sum += c[i] * c[i];
        }
        // Damaged data may put the other three outside the unit sphere: no NaN for that.
        const float rest = 1.0f - sum;
        c[largest] = rest > 0.0f ? std::sqrt(rest) : 0.0f;
        // The square root is never negative, so the sign comes from the flag.
        if ((flags & 4) != 0)
            c[largest] = -c[largest];
    }
}

bool PackedQuatVector::IsConsistent() const
{
    // Each quaternion takes exactly 32 bits, so the array needs four bytes per item.
    return DataHolds(m_Data, m_NumItems, 32);
}
