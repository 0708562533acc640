/*
 * Orders 32-bit keys by moving indices into them. Sort has Resize provide two buffers and, when
 * needed, the identity order, then returns early if IsSorted accepts the present order. Otherwise
 * it makes up to four byte passes, each reading m_Ranks, writing m_Scratch and swapping the two.
 * The order left in m_Ranks is where the next call with the same count starts.
 */
#include "Runtime/Foundation/Geometry/RadixSorter.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <cstring>

RadixSorter::~RadixSorter()
{
    MORVO_FREE(kMemGeometry, m_Ranks);
    MORVO_FREE(kMemGeometry, m_Scratch);
}

bool RadixSorter::Resize(std::uint32_t count)
{
    // Both new buffers are obtained before the old ones go, so a failed call leaves the previous
    // ranks and capacity intact.
    if (count > m_Capacity)
    {
        std::uint32_t* ranks =
            static_cast<std::uint32_t*>(MORVO_MALLOC_NULL(kMemGeometry, sizeof(std::uint32_t) * count));
        std::uint32_t* scratch =
            static_cast<std::uint32_t*>(MORVO_MALLOC_NULL(kMemGeometry, sizeof(std::uint32_t) * count));
        if (ranks == nullptr || scratch == nullptr)
        {
            MORVO_FREE(kMemGeometry, ranks);
            MORVO_FREE(kMemGeometry, scratch);
            return false;
        }
        MORVO_FREE(kMemGeometry, m_Ranks);
        MORVO_FREE(kMemGeometry, m_Scratch);
        m_Ranks = ranks;
        m_Scratch = scratch;
        m_Capacity = count;
    }
    // Growth implies a count other than m_Count, so newly allocated ranks are filled here too.
    if (count != m_Count || !m_RanksValid)
    {
        for (std::uint32_t i = 0; i < count; ++i)
            m_Ranks[i] = i;
        m_Count = count;
        m_RanksValid = true;
    }
    return true;
}

bool RadixSorter::IsSorted(const std::uint32_t* keys, std::uint32_t count, bool signedKeys) const
{
    for (std::uint32_t i = 1; i < count; ++i)
    {
        // Equal neighbours pass, so ties left by an earlier sort stay as they are.
        const std::uint32_t a = keys[m_Ranks[i - 1]];
        const std::uint32_t b = keys[m_Ranks[i]];
        const bool descending = signedKeys ? static_cast<std::int32_t>(a) > static_cast<std::int32_t>(b) : a > b;
        if (descending)
            return false;
    }
    return true;
}

const std::uint32_t* RadixSorter::Sort(const std::uint32_t* keys, std::uint32_t count, bool signedKeys)
{
    if (!Resize(count))
        return nullptr;
    if (count == 0 || IsSorted(keys, count, signedKeys))
        return m_Ranks;

    // One sweep counts all four bytes.
    std::uint32_t histogram[4][256];
    std::memset(histogram, 0, sizeof(histogram));
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const std::uint32_t key = keys[m_Ranks[i]];
        for (int pass = 0; pass < 4; ++pass)
            ++histogram[pass][(key >> (8 * pass)) & 0xFF];
    }

    for (int pass = 0; pass < 4; ++pass)
    {
        const std::uint32_t firstByte = (keys[m_Ranks[0]] >> (8 * pass)) & 0xFF;
        if (histogram[pass][firstByte] == count)
            continue;
        std::uint32_t offsets[256];
        std::uint32_t running = 0;
        if (signedKeys && pass == 3)
        {
            // The sign byte: 128..255 are the negative numbers and go first.
            for (int b = 128; b < 256; ++b)
            {
                offsets[b] = running;
                running += histogram[pass][b];
            }
            for (int b = 0; b < 128; ++b)
            {
                offsets[b] = running;
                running += histogram[pass][b];
            }
        }
        else
        {
            for (int b = 0; b < 256; ++b)
            {
                offsets[b] = running;
                running += histogram[pass][b];
            }
        }
        // Walking the ranks forward and filling each bucket upwards keeps the pass stable, which
        // the later bytes rely on. Keys 5, 3, 5 give offset 0 for byte 3 and 1 for byte 5, so
        // ranks 0, 1, 2 become 1, 0, 2.
        for (std::uint32_t i = 0; i < count; ++i)
        {
            const std::uint32_t rank = m_Ranks[i];
            m_Scratch[offsets[(keys[rank] >> (8 * pass)) & 0xFF]++] = rank;
        }
        // Either buffer may end up as m_Ranks, so a pointer returned by an earlier call may
        // afterwards name the scratch buffer.
        std::uint32_t* swap = m_Ranks;
        m_Ranks = m_Scratch;
        m_Scratch = swap;
    }
    return m_Ranks;
}
