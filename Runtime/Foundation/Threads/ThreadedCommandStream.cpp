#include "Runtime/Foundation/Threads/ThreadedCommandStream.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Threads/Semaphore.h"
#include "Runtime/Foundation/Time/Timer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

namespace
{
// Larger than the 4 that commands need, so items of up to 16-byte alignment are aligned in memory
// as well as in position.
constexpr std::size_t kCommandBufferAlignment = 16;

// A side that runs dry watches the other side's publish count for a while before it sleeps: a
// sleep costs both threads system calls (the wait, and the other side's wake-up on its next
// publish), while a side that keeps the other busy publishes again within a fraction of that. It
// spins briefly, then yields between looks, so that a thread it waits for that shares its core
// can run. The number of yields adapts per side: a watch that sees a publish raises it to twice
// the yields it took, one that runs out halves it, so a flowing stream keeps watching and a side
// whose partner is idle (a reply, the gap between frames) soon sleeps at once.
constexpr int kPollSpins = 16;
constexpr std::uint32_t kMinimumPollBudget = 2;
constexpr std::uint32_t kMaximumPollBudget = 64;
constexpr std::uint32_t kFirstPollBudget = 8;
constexpr std::uint32_t kMaximumHandOverBudget = 4096;

inline void PauseWhilePolling()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Takes a raised waiting flag (1 -> 0) and, when this call took it, wakes its waiter.
void WakeCommandStreamWaiter(std::atomic<int>& flag, Semaphore* semaphore)
{
    if (semaphore == nullptr || flag.load(std::memory_order_seq_cst) != 1)
        return;
    int expected = 1;
    if (flag.compare_exchange_strong(expected, 0, std::memory_order_seq_cst))
        semaphore->Signal();
}
} // namespace

bool ThreadedCommandStream::PollForPublish(const std::atomic<std::uint32_t>& publishes, std::uint32_t seen,
                                           std::uint32_t& budget)
{
    for (int spin = 0; spin < kPollSpins; ++spin)
    {
        PauseWhilePolling();
        if (publishes.load(std::memory_order_acquire) != seen)
            return true;
    }
    for (std::uint32_t yields = 0; yields < budget; ++yields)
    {
        std::this_thread::yield();
        if (publishes.load(std::memory_order_acquire) != seen)
        {
            budget = std::min(kMaximumPollBudget, std::max(budget, 2 * yields + 2));
            return true;
        }
    }
    budget = std::max(kMinimumPollBudget, budget / 2);
    return false;
}

void ThreadedCommandStream::BufferState::Clear()
{
    position = 0;
    usableEnd = 0;
    wrapCount = 0;
    publishedPosition.store(0, std::memory_order_relaxed);
    publishedWrapCount.store(0, std::memory_order_relaxed);
}

ThreadedCommandStream::ThreadedCommandStream()
{
    m_OwnStates[0].state.Clear();
    m_OwnStates[1].state.Clear();
    m_OwnStates[0].pollBudget = kFirstPollBudget;
    m_OwnStates[1].pollBudget = kFirstPollBudget;
    AttachStates(&m_OwnStates[0].state, &m_OwnStates[1].state);
}

ThreadedCommandStream::~ThreadedCommandStream()
{
    Destroy();
}

void ThreadedCommandStream::AttachStates(BufferState* reader, BufferState* writer)
{
    m_Reader = reader;
    m_Writer = writer;
}

void ThreadedCommandStream::Create(Mode mode, std::uint32_t size)
{
    Destroy();
    m_Mode = mode;
    if (size != 0)
    {
        m_Buffer = static_cast<std::uint8_t*>(MORVO_MALLOC_ALIGNED(kMemUtility, size, kCommandBufferAlignment));
        m_OwnsBuffer = true;
        m_Size = size;
    }
    m_Reader->Clear();
    m_Writer->Clear();
    m_Writer->usableEnd = m_Size;
    if (mode == kModeThreaded)
    {
        m_Mutex = MORVO_NEW(Mutex, kMemThread)();
        m_WriterSemaphore = MORVO_NEW(Semaphore, kMemThread)();
        m_ReaderSemaphore = MORVO_NEW(Semaphore, kMemThread)();
    }
}

void ThreadedCommandStream::CreateReadOnly(const void* memory, std::uint32_t size)
{
    Destroy();
    m_Mode = kModeReadOnly;
    m_Buffer = static_cast<std::uint8_t*>(const_cast<void*>(memory));
    m_Size = memory != nullptr ? size : 0;
    m_Reader->Clear();
    m_Writer->Clear();
    m_Reader->usableEnd = m_Size;
}

void ThreadedCommandStream::CreateInMemory(Mode mode, std::uint32_t size, void* memory)
{
    Destroy();
    if (memory == nullptr || size < kInMemoryHeaderSize)
    {
        ErrorString("Command stream memory is too small for its position blocks");
        return;
    }
    std::uint8_t* bytes = static_cast<std::uint8_t*>(memory);
    BufferState* reader = new (bytes) BufferState;
    BufferState* writer = new (bytes + sizeof(BufferState)) BufferState;
    reader->Clear();
    writer->Clear();
    AttachStates(reader, writer);
    m_Mode = mode;
    m_Buffer = bytes + kInMemoryHeaderSize;
    m_Size = size - static_cast<std::uint32_t>(kInMemoryHeaderSize);
    m_Writer->usableEnd = m_Size;
    if (mode == kModeThreaded)
    {
        m_Mutex = MORVO_NEW(Mutex, kMemThread)();
        m_WriterSemaphore = MORVO_NEW(Semaphore, kMemThread)();
        m_ReaderSemaphore = MORVO_NEW(Semaphore, kMemThread)();
    }
}

void ThreadedCommandStream::Destroy()
{
    if (m_OwnsBuffer)
        MORVO_FREE(kMemUtility, m_Buffer);
    m_Reader->Clear();
    m_Writer->Clear();
    MORVO_DELETE(m_Mutex, kMemThread);
    MORVO_DELETE(m_WriterSemaphore, kMemThread);
    MORVO_DELETE(m_ReaderSemaphore, kMemThread);
    m_Mutex = nullptr;
    m_WriterSemaphore = nullptr;
    m_ReaderSemaphore = nullptr;
    m_Mode = kModeReadOnly;
    m_Buffer = nullptr;
    m_Size = 0;
    m_GrowStep = kGrowStep;
    m_OwnsBuffer = false;
    m_WriterWrapPoint = 0;
    m_WriterWaiting.store(0);
    m_ReaderWaiting.store(0);
    m_ReaderStallTime = 0.0;
    m_WriterStallTime = 0.0;
    m_OwnStates[0].state.Clear();
    m_OwnStates[1].state.Clear();
    m_OwnStates[0].pollBudget = kFirstPollBudget;
    m_OwnStates[1].pollBudget = kFirstPollBudget;
    AttachStates(&m_OwnStates[0].state, &m_OwnStates[1].state);
}

void ThreadedCommandStream::ResetGrowable()
{
    m_Reader->Clear();
    m_Writer->Clear();
    m_Writer->usableEnd = m_Size;
    m_WriterWrapPoint = 0;
}

std::uint32_t ThreadedCommandStream::UsedSize() const
{
    return m_Mode == kModeGrowable ? m_Writer->position : m_Size;
}

void ThreadedCommandStream::Lock()
{
    if (m_Mutex != nullptr)
        m_Mutex->Lock();
}

void ThreadedCommandStream::Unlock()
{
    if (m_Mutex != nullptr)
        m_Mutex->Unlock();
}

bool ThreadedCommandStream::Grow(std::uint32_t position, std::uint32_t end)
{
    const std::uint64_t step = std::max<std::uint64_t>(m_GrowStep, end >= position ? end - position : 0);
    const std::uint64_t wanted = std::max<std::uint64_t>(static_cast<std::uint64_t>(m_Size) + step, end);
    if (end < position || wanted > UINT32_MAX)
    {
        ErrorString("Command stream cannot grow past 4 GB");
        return false;
    }
    std::uint8_t* grown;
    if (m_OwnsBuffer || m_Buffer == nullptr)
    {
        grown = static_cast<std::uint8_t*>(
            ReallocateWithLabel(m_Buffer, wanted, kCommandBufferAlignment, kMemUtility, 0, __FILE__, __LINE__));
    }
    else
    {
        // Caller memory is never reallocated: the recording moves to memory of its own.
        grown = static_cast<std::uint8_t*>(MORVO_MALLOC_ALIGNED(kMemUtility, wanted, kCommandBufferAlignment));
        if (grown != nullptr)
            std::memcpy(grown, m_Buffer, m_Size);
    }
    if (grown == nullptr)
        return false;
    m_Buffer = grown;
    m_OwnsBuffer = true;
    m_Size = static_cast<std::uint32_t>(wanted);
    m_Writer->usableEnd = m_Size;
    return true;
}

std::uint32_t ThreadedCommandStream::WriterUsableEnd() const
{
    // The lap first, then the position: a side that publishes a wrap stores the position first,
    // and without a mutex (polling in caller memory) the other order could pair the old position
    // with the new lap. This order can only pair a newer position with the older lap, which
    // gives less room, never more.
    const std::uint32_t wraps = m_Reader->publishedWrapCount.load(std::memory_order_seq_cst);
    const std::uint32_t position = m_Reader->publishedPosition.load(std::memory_order_seq_cst);
    if (wraps == m_Writer->wrapCount)
        return m_Size;
    if (m_Writer->wrapCount == wraps + 1)
    {
        // A reader standing where the writer's previous lap ended has read all of it: the bytes
        // the writer skipped there hold nothing, so the whole ring is free.
        return position == m_WriterWrapPoint ? m_Size : position;
    }
    return 0;
}

std::uint32_t ThreadedCommandStream::ReaderUsableEnd() const
{
    // The lap first, then the position (see WriterUsableEnd): never data of a lap not yet written.
    const std::uint32_t wraps = m_Writer->publishedWrapCount.load(std::memory_order_seq_cst);
    const std::uint32_t position = m_Writer->publishedPosition.load(std::memory_order_seq_cst);
    if (wraps == m_Reader->wrapCount)
        return position;
    if (wraps == m_Reader->wrapCount + 1)
        return m_Size;
    return 0;
}

bool ThreadedCommandStream::WaitForWriteSpace(std::uint32_t& position, std::uint32_t& end)
{
    if (m_Mode == kModeGrowable)
        return Grow(position, end);
    if (!IsThreaded() || m_Buffer == nullptr)
    {
        ErrorString("Command stream is not writable");
        return false;
    }
    // Such an item would wait for ever for room that the ring does not have.
    if (end < position || end - position > m_Size)
    {
        ErrorString("Command stream item is larger than its ring buffer");
        return false;
    }
    Lock();
    if (end > m_Size)
    {
        // The item starts the next lap; the reader, reading the same sizes, wraps at it too.
        m_WriterWrapPoint = m_Writer->position;
        end -= position;
        position = 0;
        m_Writer->position = 0;
        ++m_Writer->wrapCount;
    }
    return WaitForReaderLocked(end, 0);
}

bool ThreadedCommandStream::WaitForReaderLocked(std::uint32_t end, std::uint32_t handedOver)
{
    // A writer waiting for a handed-over block waits about as long as the reader's copy takes:
    // it watches that long (a yield per ~1 KB, ~4 GB/s) rather than sleep, since the wake-up from
    // a sleep costs more than copying a megabyte here.
    const std::uint32_t handOverBudget = std::min<std::uint32_t>(kMaximumHandOverBudget, 64 + handedOver / 1024);
    for (;;)
    {
        // Read before the pair: a publish after this read shows in the watch below.
        const std::uint32_t seenPublishes = m_PublishCounts[0].count.load(std::memory_order_acquire);
        const std::uint32_t seenPosition = m_Reader->publishedPosition.load(std::memory_order_seq_cst);
        const std::uint32_t seenWraps = m_Reader->publishedWrapCount.load(std::memory_order_seq_cst);
        m_Writer->usableEnd = WriterUsableEnd();
        const bool done = handedOver != 0 ? seenWraps == m_Writer->wrapCount && seenPosition == m_Writer->position
                                  : end <= m_Writer->usableEnd;
        if (done)
        {
            Unlock();
            return true;
        }
        if (m_WriterSemaphore == nullptr)
        {
            Unlock();
            std::this_thread::yield();
            Lock();
            continue;
        }
        Unlock();
        std::uint32_t watchBudget = handOverBudget;
        const double start = SecondsSinceStartup();
        if (PollForPublish(m_PublishCounts[0].count, seenPublishes,
                           handedOver != 0 ? watchBudget : m_OwnStates[1].pollBudget))
        {
            m_WriterStallTime += SecondsSinceStartup() - start;
            Lock();
            continue;
        }
        m_WriterWaiting.fetch_add(1, std::memory_order_seq_cst);
        // The reader may have published between the check and the flag: then nobody would wake
        // this side, so it takes its own flag back and lets the wait below return at once.
        if (m_Reader->publishedPosition.load(std::memory_order_seq_cst) != seenPosition ||
            m_Reader->publishedWrapCount.load(std::memory_order_seq_cst) != seenWraps)
            WakeCommandStreamWaiter(m_WriterWaiting, m_WriterSemaphore);
        WakeCommandStreamWaiter(m_ReaderWaiting, m_ReaderSemaphore);
        m_WriterSemaphore->WaitForSignal();
        m_WriterStallTime += SecondsSinceStartup() - start;
        Lock();
    }
}

bool ThreadedCommandStream::WaitForReadData(std::uint32_t& position, std::uint32_t& end)
{
    if (!IsThreaded())
    {
        // A recording is read up to what was written; a read-only view up to its size.
        const std::uint32_t limit = m_Mode == kModeGrowable ? m_Writer->position : m_Reader->usableEnd;
        if (end >= position && end <= limit)
        {
            m_Reader->usableEnd = limit;
            return true;
        }
        ErrorString("Command stream read past the end of its data");
        return false;
    }
    if (m_Buffer == nullptr || end < position || end - position > m_Size)
    {
        ErrorString("Command stream item is larger than its ring buffer");
        return false;
    }
    Lock();
    if (end > m_Size)
    {
        end -= position;
        position = 0;
        m_Reader->position = 0;
        ++m_Reader->wrapCount;
    }
    for (;;)
    {
        const std::uint32_t seenPublishes = m_PublishCounts[1].count.load(std::memory_order_acquire);
        const std::uint32_t seenPosition = m_Writer->publishedPosition.load(std::memory_order_seq_cst);
        const std::uint32_t seenWraps = m_Writer->publishedWrapCount.load(std::memory_order_seq_cst);
        m_Reader->usableEnd = ReaderUsableEnd();
        if (end <= m_Reader->usableEnd)
        {
            Unlock();
            return true;
        }
        if (m_ReaderSemaphore == nullptr)
        {
            Unlock();
            std::this_thread::yield();
            Lock();
            continue;
        }
        Unlock();
        // The polling counts as waiting too: on a loaded machine it can take most of the wait.
        const double start = SecondsSinceStartup();
        if (PollForPublish(m_PublishCounts[1].count, seenPublishes, m_OwnStates[0].pollBudget))
        {
            m_ReaderStallTime += SecondsSinceStartup() - start;
            Lock();
            continue;
        }
        m_ReaderWaiting.fetch_add(1, std::memory_order_seq_cst);
        if (m_Writer->publishedPosition.load(std::memory_order_seq_cst) != seenPosition ||
            m_Writer->publishedWrapCount.load(std::memory_order_seq_cst) != seenWraps)
            WakeCommandStreamWaiter(m_ReaderWaiting, m_ReaderSemaphore);
        WakeCommandStreamWaiter(m_WriterWaiting, m_WriterSemaphore);
        m_ReaderSemaphore->WaitForSignal();
        m_ReaderStallTime += SecondsSinceStartup() - start;
        Lock();
    }
}

void ThreadedCommandStream::PublishWrites()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (m_Writer->wrapCount == m_Writer->publishedWrapCount.load(std::memory_order_relaxed))
    {
        m_Writer->publishedPosition.store(m_Writer->position, std::memory_order_seq_cst);
    }
    else
    {
        // A wrap: the reader must see the position and the lap together.
        Lock();
        m_Writer->publishedPosition.store(m_Writer->position, std::memory_order_seq_cst);
        m_Writer->publishedWrapCount.store(m_Writer->wrapCount, std::memory_order_seq_cst);
        Unlock();
    }
    // Only this side writes its count: no locked add.
    m_PublishCounts[1].count.store(m_PublishCounts[1].count.load(std::memory_order_relaxed) + 1,
                                     std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    WakeCommandStreamWaiter(m_ReaderWaiting, m_ReaderSemaphore);
}

void ThreadedCommandStream::PublishReads()
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (m_Reader->wrapCount == m_Reader->publishedWrapCount.load(std::memory_order_relaxed))
    {
        m_Reader->publishedPosition.store(m_Reader->position, std::memory_order_seq_cst);
    }
    else
    {
        Lock();
        m_Reader->publishedPosition.store(m_Reader->position, std::memory_order_seq_cst);
        m_Reader->publishedWrapCount.store(m_Reader->wrapCount, std::memory_order_seq_cst);
        Unlock();
    }
    // Only this side writes its count: no locked add.
    m_PublishCounts[0].count.store(m_PublishCounts[0].count.load(std::memory_order_relaxed) + 1,
                                     std::memory_order_release);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    WakeCommandStreamWaiter(m_WriterWaiting, m_WriterSemaphore);
}

std::uint32_t ThreadedCommandStream::StreamingChunkSize(std::uint32_t chunkSize, std::uint32_t remaining,
                                                        std::uint32_t alignment) const
{
    std::uint32_t chunk = chunkSize == 0 ? remaining : std::min(chunkSize, remaining);
    if (IsThreaded())
    {
        const std::uint32_t step = std::max<std::uint32_t>(alignment, 1);
        const std::uint32_t limit = std::max<std::uint32_t>(m_Size / 4 / step * step, 1);
        chunk = std::min(chunk, limit);
    }
    return chunk;
}

bool ThreadedCommandStream::HandsOverBlock(std::uint32_t size) const
{
    // Only a ring of this process's own threads, and only for a block the ring cannot hold: the
    // writer would wait for the reader to take most of such a block anyway, so waiting for all
    // of it costs little, and it saves copying every byte into the ring and out again through
    // dozens of wake-ups.
    return m_Mode == kModeThreaded && m_Buffer != nullptr && size > m_Size && m_Size >= kHandOverItemSpace;
}

void ThreadedCommandStream::WriteStreamingData(const void* data, std::uint32_t size, std::uint32_t alignment,
                                               std::uint32_t chunkSize)
{
    WriteValueType<std::uint32_t>(size);
    if (HandsOverBlock(size))
    {
        // The reader copies straight from the caller's bytes; they stay the caller's again only
        // once the reader has given back everything up to here.
        WriteValueType<const void*>(data, alignof(const void*));
        WriteValueType<std::uint32_t>(kStreamingSentinel);
        PublishWrites();
        Lock();
        WaitForReaderLocked(0, size);
        return;
    }
    const std::uint8_t* source = static_cast<const std::uint8_t*>(data);
    std::uint32_t remaining = size;
    while (remaining > 0)
    {
        const std::uint32_t chunk = StreamingChunkSize(chunkSize, remaining, alignment);
        void* destination = GetWriteDataPointer(chunk, alignment);
        if (destination == nullptr)
            break;
        std::memcpy(destination, source, chunk);
        WriteValueType<std::uint32_t>(kStreamingSentinel);
        PublishWrites();
        source += chunk;
        remaining -= chunk;
    }
    PublishWrites();
}

void ThreadedCommandStream::ReadStreamingData(void* destination, std::uint32_t size, std::uint32_t alignment,
                                              std::uint32_t chunkSize)
{
    ReadValueType<std::uint32_t>();
    ReadStreamingChunks(destination, size, alignment, chunkSize);
}

void ThreadedCommandStream::ReadStreamingChunks(void* destination, std::uint32_t size, std::uint32_t alignment,
                                                std::uint32_t chunkSize)
{
    if (HandsOverBlock(size))
    {
        const void* source = ReadValueType<const void*>(alignof(const void*));
        if (destination != nullptr && source != nullptr)
            std::memcpy(destination, source, size);
        ReadValueType<std::uint32_t>();
        // Gives the writer its bytes back.
        PublishReads();
        return;
    }
    std::uint8_t* out = static_cast<std::uint8_t*>(destination);
    std::uint32_t remaining = size;
    while (remaining > 0)
    {
        const std::uint32_t chunk = StreamingChunkSize(chunkSize, remaining, alignment);
        const void* source = GetReadDataPointer(chunk, alignment);
        if (source == nullptr)
            break;
        if (out != nullptr)
        {
            std::memcpy(out, source, chunk);
            out += chunk;
        }
        // The sentinel is there for inspection only.
        ReadValueType<std::uint32_t>();
        PublishReads();
        remaining -= chunk;
    }
}
