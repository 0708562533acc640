/*
 * Supplies the defaults that a concrete allocator inherits: neutral answers for optional services
 * and plain reads of the counters. Derived classes keep those counters current through the add and
 * remove statistics helpers, and the byte queries here take no lock.
 */
#include "Runtime/Foundation/Memory/MemoryAllocator.h"

#include <atomic>

// Allocator ids start at 16 and count up by one per allocator constructed.
static std::atomic<int> gNextAllocatorId{16};

// The atomic increment gives allocators constructed on different threads distinct ids.
MemoryAllocator::MemoryAllocator(const char* name) : m_Name(name), m_AllocatorId(gNextAllocatorId++)
{
}

MemoryAllocator::~MemoryAllocator() = default;

// Null means that no resize took place; the old block is left as it was.
void* MemoryAllocator::Reallocate(void* pointer, std::size_t size, std::size_t alignment)
{
    return nullptr;
}

bool MemoryAllocator::IsReadyForThread()
{
    return true;
}

bool MemoryAllocator::VerifyHeap()
{
    return true;
}

// Accepts everything, so true proves nothing unless a derived class overrides it.
bool MemoryAllocator::IsValidPointer(const void* pointer)
{
    return true;
}

std::size_t MemoryAllocator::UsedBytes()
{
    return m_UsedBytes;
}

std::size_t MemoryAllocator::UsedBytesWithOverhead()
{
    return m_UsedBytes + m_OverheadBytes;
}

std::size_t MemoryAllocator::ReservedBytes()
{
    return m_ReservedBytes;
}

std::size_t MemoryAllocator::PeakUsedBytes()
{
    return m_PeakUsedBytes;
}

void MemoryAllocator::CountFreeBlocksBySize(std::size_t* bins, int binCount)
{
}

void MemoryAllocator::CountUsedBlocksBySize(std::size_t* bins, int binCount)
{
}

// 0 stands for unknown here. MemorySystem copies by this size when it moves a block, so an
// allocator whose blocks can move must override it.
std::size_t MemoryAllocator::BlockSize(const void* pointer)
{
    return 0;
}

void* MemoryAllocator::HeaderOf(const void* pointer)
{
    return nullptr;
}

const char* MemoryAllocator::Name() const
{
    return m_Name;
}

void MemoryAllocator::AttachThread(TempStackAllocator* stack)
{
}

void MemoryAllocator::DetachThread()
{
}

void MemoryAllocator::EndOfFrame(bool releaseMemory)
{
}

// Two separate virtual calls, with nothing held between them. An allocator shared by threads can
// override this to test and free under one lock.
bool MemoryAllocator::TryDeallocate(void* pointer)
{
    if (!Contains(pointer))
        return false;
    Deallocate(pointer);
    return true;
}
