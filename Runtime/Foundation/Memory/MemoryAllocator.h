#pragma once

#include <cstddef>

class TempStackAllocator;

// The base of every allocator: a name, a process-wide id, and the statistics
// that the memory reports read.
class MemoryAllocator
{
public:
    explicit MemoryAllocator(const char* name);
    virtual ~MemoryAllocator();
    MemoryAllocator(const MemoryAllocator&) = delete;
    MemoryAllocator& operator=(const MemoryAllocator&) = delete;

    virtual void* Allocate(std::size_t size, std::size_t alignment) = 0;
    virtual void* Reallocate(void* pointer, std::size_t size, std::size_t alignment);
    virtual void Deallocate(void* pointer) = 0;
    virtual bool Contains(const void* pointer) = 0;
    virtual bool IsReadyForThread();
    virtual bool VerifyHeap();
    virtual bool IsValidPointer(const void* pointer);
    virtual std::size_t UsedBytes();
    virtual std::size_t UsedBytesWithOverhead();
    virtual std::size_t ReservedBytes();
    virtual std::size_t PeakUsedBytes();
    virtual void CountFreeBlocksBySize(std::size_t* bins, int binCount);
    virtual void CountUsedBlocksBySize(std::size_t* bins, int binCount);
    virtual std::size_t BlockSize(const void* pointer);
    virtual void* HeaderOf(const void* pointer);
    virtual const char* Name() const;
    virtual void AttachThread(TempStackAllocator* stack);
    virtual void DetachThread();
    virtual void EndOfFrame(bool releaseMemory);
    // Contains and Deallocate in one step: frees the block and returns true when
    // this allocator holds it; returns false and changes nothing otherwise.
    virtual bool TryDeallocate(void* pointer);

    int AllocatorId() const { return m_AllocatorId; }
    virtual std::size_t LiveAllocationCount() const { return m_LiveAllocations; }

protected:
    void AddAllocationStatistics(std::size_t size, std::size_t overhead)
    {
        m_UsedBytes += size;
        m_OverheadBytes += overhead;
        ++m_LiveAllocations;
        if (!m_PeakFromTotals && m_UsedBytes > m_PeakUsedBytes)
            m_PeakUsedBytes = m_UsedBytes;
    }
    void RemoveAllocationStatistics(std::size_t size, std::size_t overhead)
    {
        m_UsedBytes -= size;
        m_OverheadBytes -= overhead;
        --m_LiveAllocations;
    }

    const char* m_Name;
    int m_AllocatorId;
    std::size_t m_UsedBytes = 0;
    std::size_t m_ReservedBytes = 0;
    std::size_t m_OverheadBytes = 0;
    std::size_t m_PeakUsedBytes = 0;
    std::size_t m_LiveAllocations = 0;
    // Set when other counters add to this allocator's own (per-thread deltas):
    // its own used bytes alone are then no total, and the peak is taken from
    // the totals by the allocator itself.
    bool m_PeakFromTotals = false;
};
