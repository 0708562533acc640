/*
 * Records large blocks in a linearly probed hash table whose keys are scrambled user pointers,
 * with key 0 marking an empty slot. Insert grows the table before it gets too full, so a probe
 * always meets an empty slot and ends. Find and Remove follow the same probe path from a key's
 * home slot, and Remove closes the gap it leaves so that later lookups still work. There is no
 * locking here, so callers must serialize access.
 */
#include "Runtime/Foundation/Memory/LargeBlockTable.h"

#include <cstdlib>

// XOR with the same constant scrambles and restores. User-space addresses on x86-64 leave the top
// bit clear and the constant sets it, so no real pointer turns into the empty key 0.
static constexpr std::uintptr_t kPointerScramble = 0xA5C3F00000000000ull;

static std::uintptr_t ScrambleKey(const void* pointer)
{
    return reinterpret_cast<std::uintptr_t>(pointer) ^ kPointerScramble;
}

LargeBlockTable::~LargeBlockTable()
{
    std::free(m_Entries);
}

std::size_t LargeBlockTable::SlotOf(std::uintptr_t key) const
{
    // The low 4 bits of 16-byte aligned addresses carry no information, so they go before the
    // multiply spreads the rest. The mask works as a modulo only because the capacity is a power
    // of two.
    return static_cast<std::size_t>(((key >> 4) * 0x9E3779B97F4A7C15ull) >> 20) & (m_Capacity - 1);
}

bool LargeBlockTable::Grow()
{
    std::size_t capacity = m_Capacity == 0 ? 64 : m_Capacity * 2;
    // Zeroed storage means that every slot starts empty. The old table is untouched until this
    // succeeds.
    Entry* entries = static_cast<Entry*>(std::calloc(capacity, sizeof(Entry)));
    if (entries == nullptr)
        return false;
    Entry* old = m_Entries;
    std::size_t oldCapacity = m_Capacity;
    m_Entries = entries;
    m_Capacity = capacity;
    // Home slots depend on the capacity, so entries are placed anew instead of copied across.
    for (std::size_t i = 0; i < oldCapacity; ++i)
    {
        if (old[i].key == 0)
            continue;
        std::size_t slot = SlotOf(old[i].key);
        while (m_Entries[slot].key != 0)
            slot = (slot + 1) & (m_Capacity - 1);
        m_Entries[slot] = old[i];
    }
    std::free(old);
    return true;
}

bool LargeBlockTable::Insert(const void* user, void* raw, std::size_t size)
{
    // Keeps the load at three quarters or less: with 64 slots the 48th entry fits (192 > 192 is
    // false) and the 49th doubles the table. A capacity of 0 also grows here. Duplicates are not
    // looked for, so a user pointer must be inserted once only.
    if ((m_Count + 1) * 4 > m_Capacity * 3 && !Grow())
        return false;
    std::uintptr_t key = ScrambleKey(user);
    std::size_t slot = SlotOf(key);
    while (m_Entries[slot].key != 0)
        slot = (slot + 1) & (m_Capacity - 1);
    m_Entries[slot] = {key, ScrambleKey(raw), size};
    ++m_Count;
    return true;
}

bool LargeBlockTable::Find(const void* user, void** raw, std::size_t* size) const
{
    // Also covers a table without storage, where the probe would read through null.
    if (m_Count == 0)
        return false;
    std::uintptr_t key = ScrambleKey(user);
    for (std::size_t slot = SlotOf(key); m_Entries[slot].key != 0; slot = (slot + 1) & (m_Capacity - 1))
    {
        if (m_Entries[slot].key == key)
        {
            if (raw != nullptr)
                *raw = reinterpret_cast<void*>(m_Entries[slot].raw ^ kPointerScramble);
            if (size != nullptr)
                *size = m_Entries[slot].size;
            return true;
        }
    }
    return false;
}

bool LargeBlockTable::Remove(const void* user, void** raw, std::size_t* size)
{
    if (m_Count == 0)
        return false;
    std::uintptr_t key = ScrambleKey(user);
    std::size_t mask = m_Capacity - 1;
    std::size_t hole = SlotOf(key);
    while (m_Entries[hole].key != key)
    {
        if (m_Entries[hole].key == 0)
            return false;
        hole = (hole + 1) & mask;
    }
    if (raw != nullptr)
        *raw = reinterpret_cast<void*>(m_Entries[hole].raw ^ kPointerScramble);
    if (size != nullptr)
        *size = m_Entries[hole].size;
    // Backward-shift deletion keeps every probe chain unbroken without tombstones.
    for (std::size_t next = (hole + 1) & mask; m_Entries[next].key != 0; next = (next + 1) & mask)
    {
        std::size_t home = SlotOf(m_Entries[next].key);
        // An entry may fill the hole unless its home lies after the hole, up to its own slot;
        // moving it then would put it before its home. The second case handles wrap-around: with
        // 64 slots, hole 62 and next 1, home 60 moves, while homes 63 and 0 stay.
        bool movable = hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
        if (movable)
        {
            m_Entries[hole] = m_Entries[next];
            hole = next;
        }
    }
    m_Entries[hole].key = 0;
    --m_Count;
    return true;
}
