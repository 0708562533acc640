/*
 * Forwards each request to the stack that AttachThread set for the calling thread, taking no lock.
 * Before that call and after DetachThread, allocation yields null and freeing does nothing. The
 * stacks are also entered in a shared table of atomic slots, which the statistics read to sum over
 * threads.
 */
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/TempStackAllocator.h"

#include <atomic>

// The calling thread's stack. Constant-initialised and without a destructor,
// so it is usable from the first static initialiser to the last destructor.
__thread TempStackAllocator* tls_allocator_detail::tThreadStack = nullptr;
using tls_allocator_detail::tThreadStack;
// kSlotCount means that the stack has no table entry, so DetachThread leaves the table alone.
static thread_local int tThreadStackSlot = TLSAllocator::kSlotCount;
static std::atomic<int> gTlsAllocatorInstances{0};

TLSAllocator::TLSAllocator(const char* name) : MemoryAllocator(name)
{
    // fetch_add returns the count before this instance: 0 for the first, 1 for a second, which is
    // reported.
    if (gTlsAllocatorInstances.fetch_add(1) != 0)
        ReportLogEntry("Only one instance of the TLS allocator is allowed because of TLS implementation", 0,
                       __FILE__, __LINE__, kLogModeError);
}

TLSAllocator::~TLSAllocator()
{
    gTlsAllocatorInstances.fetch_sub(1);
}

TempStackAllocator* TLSAllocator::CurrentThreadStack() const
{
    return tThreadStack;
}

int TLSAllocator::LastAttachSlot() const
{
    return tThreadStackSlot;
}

// When the table is full the thread still gets its stack, which is then left out of the
// statistics.
void TLSAllocator::AttachThread(TempStackAllocator* stack)
{
    tThreadStack = stack;
    tThreadStackSlot = kSlotCount;
    for (int slot = 0; slot < kSlotCount; ++slot)
    {
        // A failed exchange writes the slot's occupant into this variable, so each round has to
        // start from null again.
        TempStackAllocator* empty = nullptr;
        if (m_Stacks[slot].compare_exchange_strong(empty, stack))
        {
            tThreadStackSlot = slot;
            break;
        }
    }
}

void TLSAllocator::DetachThread()
{
    TempStackAllocator* stack = tThreadStack;
    if (stack == nullptr)
        return;
    // Pointer and slot are cleared before the delete, so that neither this thread nor a later
    // statistics read picks up a stack being destroyed.
    tThreadStack = nullptr;
    if (tThreadStackSlot < kSlotCount)
        m_Stacks[tThreadStackSlot].store(nullptr);
    tThreadStackSlot = kSlotCount;
    DeleteWithLabel(stack, kMemManager);
}

bool TLSAllocator::IsReadyForThread()
{
    return tThreadStack != nullptr;
}

void* TLSAllocator::Allocate(std::size_t size, std::size_t alignment)
{
    TempStackAllocator* stack = tThreadStack;
    return stack != nullptr ? stack->Allocate(size, alignment) : nullptr;
}

void* TLSAllocator::Reallocate(void* pointer, std::size_t size, std::size_t alignment)
{
    TempStackAllocator* stack = tThreadStack;
    // A block from elsewhere is turned away here, because the stack would take the bytes in front
    // of it for a header. Null passes and becomes a plain allocation.
    if (stack == nullptr || (pointer != nullptr && !stack->Contains(pointer)))
        return nullptr;
    return stack->Reallocate(pointer, size, alignment);
}

void TLSAllocator::Deallocate(void* pointer)
{
    if (TempStackAllocator* stack = tThreadStack)
        stack->Deallocate(pointer);
}

bool TLSAllocator::TryDeallocate(void* pointer)
{
    TempStackAllocator* stack = tThreadStack;
    if (stack == nullptr || !stack->Contains(pointer))
        return false;
    stack->Deallocate(pointer);
    return true;
}

bool TLSAllocator::Contains(const void* pointer)
{
    TempStackAllocator* stack = tThreadStack;
    return stack != nullptr && stack->Contains(pointer);
}

// The block must belong to the calling thread's stack: its header is read without a Contains test.
std::size_t TLSAllocator::BlockSize(const void* pointer)
{
    TempStackAllocator* stack = tThreadStack;
    return stack != nullptr ? stack->BlockSize(pointer) : 0;
}

// The statistics read other threads' stacks without a lock: approximate
// while threads come and go.
std::size_t TLSAllocator::UsedBytes()
{
    std::size_t total = 0;
    for (auto& slot : m_Stacks)
        if (TempStackAllocator* stack = slot.load())
            total += stack->UsedBytes();
    return total;
}

std::size_t TLSAllocator::UsedBytesWithOverhead()
{
    std::size_t total = 0;
    for (auto& slot : m_Stacks)
        if (TempStackAllocator* stack = slot.load())
            total += stack->UsedBytesWithOverhead();
    return total;
}

// Counts the fixed blocks only, not the heap memory of spilled allocations.
std::size_t TLSAllocator::ReservedBytes()
{
    std::size_t total = 0;
    for (auto& slot : m_Stacks)
        if (TempStackAllocator* stack = slot.load())
            total += stack->ReservedBytes();
    return total;
}
