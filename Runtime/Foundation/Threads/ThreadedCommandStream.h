#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

class Mutex;
class Semaphore;

// A sequence of variable-sized items carried from one writing thread to one reading thread through
// a ring buffer, without a lock on the common path; or, in growable mode, recorded into memory for
// later replay through a read-only stream. Items are placed at the current position rounded up to
// their alignment and take their size rounded the same way; the stream adds no header, so both
// sides must read the same sequence of sizes they wrote. Written items become visible to the
// reader at PublishWrites; read space returns to the writer at PublishReads.
class ThreadedCommandStream
{
public:
    enum Mode
    {
        kModeThreaded = 0,
        kModeReadOnly = 1,
        kModeGrowable = 2,
        // Threaded over caller memory, without lock or semaphores: waits poll.
        kModeThreadedInMemory = 3,
    };

    static constexpr std::uint32_t kGrowStep = 8192;
    static constexpr std::uint32_t kStreamingSentinel = 1234;

    // One side's positions. Only the published pair is read by the other side.
    struct BufferState
    {
        std::uint32_t position;
        std::uint32_t usableEnd;
        // Times this side restarted at offset 0.
        std::uint32_t wrapCount;
        std::atomic<std::uint32_t> publishedPosition;
        std::atomic<std::uint32_t> publishedWrapCount;

        void Clear();
    };
    static_assert(sizeof(BufferState) == 20);
    static constexpr std::size_t kInMemoryHeaderSize = 2 * sizeof(BufferState);

    ThreadedCommandStream();
    ~ThreadedCommandStream();
    ThreadedCommandStream(const ThreadedCommandStream&) = delete;
    ThreadedCommandStream& operator=(const ThreadedCommandStream&) = delete;

    // Allocates size bytes (none for 0); threaded mode also creates its lock and semaphores.
    void Create(Mode mode, std::uint32_t size);
    // Reads memory written earlier (a growable stream's buffer); never frees it.
    void CreateReadOnly(const void* memory, std::uint32_t size);
    // memory holds the reader's block, the writer's block, then size - 40 bytes of buffer. It must
    // outlive the stream: Destroy (and the destructor) clear the two blocks in it.
    void CreateInMemory(Mode mode, std::uint32_t size, void* memory);
    // Frees what the stream allocated and returns to the constructed state.
    void Destroy();
    // Clears both sides so a recorded stream can be rewritten.
    void ResetGrowable();

    // Bytes recorded in growable mode, else the buffer size.
    std::uint32_t UsedSize() const;

    // Room for an item of size bytes at the given alignment, or null when the item can never fit
    // (larger than the ring) or the stream cannot be written; null items move no position. Waits
    // while the ring is full.
    void* GetWriteDataPointer(std::uint32_t size, std::uint32_t alignment)
    {
        std::uint32_t position = AlignPosition(m_Writer->position, alignment);
        std::uint32_t end = position + AlignPosition(size, alignment);
        if (end > m_Writer->usableEnd || end < position)
        {
            if (!WaitForWriteSpace(position, end))
                return nullptr;
        }
        m_Writer->position = end;
        return m_Buffer + position;
    }
    template <typename T>
    void WriteValueType(const T& value, std::uint32_t alignment = 4)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        if (void* destination = GetWriteDataPointer(sizeof(T), alignment))
            *static_cast<T*>(destination) = value;
    }
    void PublishWrites();

    // The next item of size bytes, or null when it can never be there (see GetWriteDataPointer,
    // and reading past the end of recorded data). Waits while the ring is empty.
    const void* GetReadDataPointer(std::uint32_t size, std::uint32_t alignment)
    {
        std::uint32_t position = AlignPosition(m_Reader->position, alignment);
        std::uint32_t end = position + AlignPosition(size, alignment);
        if (end > m_Reader->usableEnd || end < position)
        {
            if (!WaitForReadData(position, end))
                return nullptr;
        }
        m_Reader->position = end;
        return m_Buffer + position;
    }
    template <typename T>
    T ReadValueType(std::uint32_t alignment = 4)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        const void* source = GetReadDataPointer(sizeof(T), alignment);
        return source != nullptr ? *static_cast<const T*>(source) : T();
    }
    void PublishReads();

    // Bulk data of any size: the size, then chunks each followed by the sentinel 1234, each chunk
    // published (and released by the reader) at once, so data larger than the ring passes. In
    // threaded modes chunks are cut to a quarter of the ring, so no chunk waits for space its own
    // unpublished neighbours hold; both sides cut the same way. A threaded stream over its own
    // ring hands a block larger than the ring over instead: the size, the data's address, the
    // sentinel; the reader copies from there, and the writer returns once the reader has read
    // that far (as it waits for the reader anyway when a block does not fit).
    void WriteStreamingData(const void* data, std::uint32_t size, std::uint32_t alignment, std::uint32_t chunkSize);
    // Mirrors WriteStreamingData for a size the caller knows; a null destination skips the data.
    void ReadStreamingData(void* destination, std::uint32_t size, std::uint32_t alignment, std::uint32_t chunkSize);
    // The same after the size item, for a reader that learns the size from that item.
    void ReadStreamingChunks(void* destination, std::uint32_t size, std::uint32_t alignment, std::uint32_t chunkSize);

    Mode GetMode() const { return m_Mode; }
    std::uint8_t* GetBuffer() const { return m_Buffer; }
    std::uint32_t GetBufferSize() const { return m_Size; }
    const BufferState& GetReaderState() const { return *m_Reader; }
    const BufferState& GetWriterState() const { return *m_Writer; }
    double GetReaderStallTime() const { return m_ReaderStallTime; }
    double GetWriterStallTime() const { return m_WriterStallTime; }
    // The reader's own figure: only the reading thread may reset it (its frame statistics do).
    void ResetReaderStallTime() { m_ReaderStallTime = 0.0; }

private:
    static std::uint32_t AlignPosition(std::uint32_t value, std::uint32_t alignment)
    {
        // Items are nearly always aligned to a power of two: a mask, not a division, on every item.
        if ((alignment & (alignment - 1)) == 0)
            return alignment <= 1 ? value : (value + alignment - 1) & ~(alignment - 1);
        return (value + alignment - 1) / alignment * alignment;
    }
    bool IsThreaded() const { return m_Mode == kModeThreaded || m_Mode == kModeThreadedInMemory; }
    void AttachStates(BufferState* reader, BufferState* writer);
    bool WaitForWriteSpace(std::uint32_t& position, std::uint32_t& end);
    bool WaitForReadData(std::uint32_t& position, std::uint32_t& end);
    // Called with the lock held; returns with it released once the reader's published room
    // reaches end, or, for a handed-over block of that many bytes (not 0), once the reader has
    // published everything written.
    bool WaitForReaderLocked(std::uint32_t end, std::uint32_t handedOver);
    // The size item, an address and the sentinel fit in this with any placement.
    static constexpr std::uint32_t kHandOverItemSpace = 64;
    bool HandsOverBlock(std::uint32_t size) const;
    static bool PollForPublish(const std::atomic<std::uint32_t>& publishes, std::uint32_t seen, std::uint32_t& budget);
    bool Grow(std::uint32_t position, std::uint32_t end);
    std::uint32_t WriterUsableEnd() const;
    std::uint32_t ReaderUsableEnd() const;
    void Lock();
    void Unlock();
    std::uint32_t StreamingChunkSize(std::uint32_t chunkSize, std::uint32_t remaining, std::uint32_t alignment) const;

    Mode m_Mode = kModeReadOnly;
    std::uint8_t* m_Buffer = nullptr;
    std::uint32_t m_Size = 0;
    std::uint32_t m_GrowStep = kGrowStep;
    BufferState* m_Reader = nullptr;
    BufferState* m_Writer = nullptr;
    // Each side's own positions on a cache line of its own: the writer moves its position on every
    // item, and sharing a line with the reader's would make both sides miss on every item.
    // Also the side's poll budget: how many times it yields while it watches the other side's
    // publish count before it sleeps on its semaphore (threaded mode only).
    struct alignas(64) OwnState
    {
        BufferState state;
        std::uint32_t pollBudget;
    };
    OwnState m_OwnStates[2];
    // Each side counts its publishes on a line of its own, which the other side polls before it
    // sleeps: polling the published pair itself would take the line of the position that the
    // side moves on every item, and make its every item a miss. [0] the reader's, [1] the writer's.
    struct alignas(64) PublishCount
    {
        std::atomic<std::uint32_t> count{0};
    };
    PublishCount m_PublishCounts[2];
    bool m_OwnsBuffer = false;
    // Where the writer's previous lap ended: a reader published exactly there has read that lap.
    std::uint32_t m_WriterWrapPoint = 0;
    Mutex* m_Mutex = nullptr;
    Semaphore* m_WriterSemaphore = nullptr;
    Semaphore* m_ReaderSemaphore = nullptr;
    std::atomic<int> m_WriterWaiting{0};
    std::atomic<int> m_ReaderWaiting{0};
    double m_ReaderStallTime = 0.0;
    double m_WriterStallTime = 0.0;
};
