#pragma once

#include <cstddef>
#include <cstdint>

// The large blocks of a heap, found by user pointer in constant time
// (open addressing). Pointers are stored scrambled so that leak checkers do
// not take this table for a reference that keeps a leaked block alive.
// Its storage comes straight from the C run-time heap.
class LargeBlockTable
{
public:
    LargeBlockTable() = default;
    ~LargeBlockTable();
    LargeBlockTable(const LargeBlockTable&) = delete;
    LargeBlockTable& operator=(const LargeBlockTable&) = delete;

    // False when the table could not grow (the block is then not recorded).
    bool Insert(const void* user, void* raw, std::size_t size);
    bool Find(const void* user, void** raw, std::size_t* size) const;
    bool Remove(const void* user, void** raw, std::size_t* size);
    std::size_t Count() const { return m_Count; }

private:
    struct Entry
    {
        std::uintptr_t key;
        std::uintptr_t raw;
        std::size_t size;
    };

    std::size_t SlotOf(std::uintptr_t key) const;
    bool Grow();

    Entry* m_Entries = nullptr;
    std::size_t m_Capacity = 0;
    std::size_t m_Count = 0;
};
