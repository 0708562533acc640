/*
 * Turns the bytes of a web container, fed in while they download, into files and levels the engine
 * can open. Feed packs the bytes into shared fixed-size blocks and queues them; a worker thread
 * per stream takes the blocks, parses the header from the first one and passes the rest to a
 * reader that unpacks to memory or to a cache. The worker does not publish levels itself:
 * UpdateLevels compares the reader's output with the header's level ends, from UpdateAll or
 * WaitUntilDone. CreateStreamList and CreateBlockPool set up the shared state; without them
 * streams still run, but unlisted and with unpooled blocks.
 */
#include "Runtime/Web/WebStream.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Serialization/PersistentManager.h"

#include <algorithm>
#include <cstring>

namespace
{
// The pause between two looks, both for a worker with nothing to take and for a feeder waiting for
// a block, so a stop request is noticed after about this long.
constexpr double kWorkerPollSeconds = 0.05;
constexpr const char* kHeaderError = "Invalid Morvo Web File (Can't parse header).";

// The list of streams whose levels are not all available yet, and the lock that also guards every
// stream's reference count and the making of readers.
struct WebStreamList
{
    Mutex lock;
    WebStream* first = nullptr;
};
// Null before CreateStreamList and after DestroyStreamList; a stream made then is never linked,
// and UpdateAll does not reach it.
WebStreamList* gStreamList = nullptr;
// While null, each reader is an in-memory one, even for a stream that has a cache URL.
WebStreamCacheReaderFactory gCacheReaderFactory = nullptr;

// Holds the list's lock when the list exists (it is gone after shutdown).
class StreamListLock
{
public:
    StreamListLock() : m_List(gStreamList)
    {
        if (m_List != nullptr)
            m_List->lock.Lock();
    }
    ~StreamListLock()
    {
        if (m_List != nullptr)
            m_List->lock.Unlock();
    }
    StreamListLock(const StreamListLock&) = delete;
    StreamListLock& operator=(const StreamListLock&) = delete;

private:
    // The list found at construction, kept so that the destructor unlocks the very mutex that was
    // locked.
    WebStreamList* m_List;
};
} // namespace

// 128 KB input blocks shared by all streams; at most four wait for reuse.
class WebStreamBlockPool
{
public:
    ~WebStreamBlockPool()
    {
        for (std::uint8_t* block : m_Free)
            MORVO_FREE(kMemFile, block);
    }

    static std::uint8_t* Acquire(WebStream& stream);
    int GetFreeCount()
    {
        MutexLock lock(m_Lock);
        return static_cast<int>(m_Free.size());
    }
    static void Return(WebStream& stream, std::uint8_t* block);

private:
    Mutex m_Lock;
    // Idle blocks only; a block in a queue or in a worker's hands is counted by its stream's
    // m_OutstandingBlocks instead.
    std::vector<std::uint8_t*> m_Free;
};

namespace
{
WebStreamBlockPool* gBlockPool = nullptr;
}

// Returns a block the caller must hand to Return, or null when the stream is at its limit and has
// failed or is stopping. May sleep, so the caller must not hold the queue lock, which the worker
// needs to take the blocks it will give back.
std::uint8_t* WebStreamBlockPool::Acquire(WebStream& stream)
{
    // Claims a slot first and checks afterwards, so that two threads cannot both take the last
    // one. With the limit already reached the sum is one above it, and the claim is undone before
    // waiting.
    while (stream.m_OutstandingBlocks.fetch_add(1, std::memory_order_acq_rel) + 1 > kWebStreamMaxOutstandingBlocks)
    {
        stream.m_OutstandingBlocks.fetch_sub(1, std::memory_order_acq_rel);
        // A stopped or failed stream never frees a block again: waiting would spin for ever.
        if (stream.IsFailed() || stream.StopWanted())
            return nullptr;
        Thread::SleepSeconds(kWorkerPollSeconds);
    }
    if (gBlockPool != nullptr)
    {
        MutexLock lock(gBlockPool->m_Lock);
        if (!gBlockPool->m_Free.empty())
        {
            std::uint8_t* block = gBlockPool->m_Free.back();
            gBlockPool->m_Free.pop_back();
            return block;
        }
    }
    return static_cast<std::uint8_t*>(MORVO_MALLOC(kMemFile, kWebStreamInputBlockSize));
}

void WebStreamBlockPool::Return(WebStream& stream, std::uint8_t* block)
{
    // Lowered whether the block is pooled or freed, as this count is what a feeder in Acquire
    // waits for.
    stream.m_OutstandingBlocks.fetch_sub(1, std::memory_order_acq_rel);
    if (gBlockPool != nullptr)
    {
        MutexLock lock(gBlockPool->m_Lock);
        if (gBlockPool->m_Free.size() < std::size_t(kWebStreamMaxPooledBlocks))
        {
            gBlockPool->m_Free.push_back(block);
            return;
        }
    }
    MORVO_FREE(kMemFile, block);
}

void SetWebStreamCacheReaderFactory(WebStreamCacheReaderFactory factory)
{
    gCacheReaderFactory = factory;
}

void WebStream::CreateStreamList()
{
    if (gStreamList == nullptr)
        gStreamList = MORVO_NEW(WebStreamList, kMemFile)();
}

// Streams that others still reference outlive the list: StopAll has unlinked them, so their later
// Release and destructor work without it.
void WebStream::DestroyStreamList()
{
    StopAll();
    MORVO_DELETE(gStreamList, kMemFile);
    gStreamList = nullptr;
}

void WebStream::CreateBlockPool()
{
    if (gBlockPool == nullptr)
        gBlockPool = MORVO_NEW(WebStreamBlockPool, kMemManager)();
}

int WebStream::GetPooledBlockCount()
{
    return gBlockPool != nullptr ? gBlockPool->GetFreeCount() : 0;
}

void WebStream::DestroyBlockPool()
{
    // Blocks still held by streams are not lost: with the pool gone, Return frees them directly.
    MORVO_DELETE(gBlockPool, kMemManager);
    gBlockPool = nullptr;
}

WebStream::WebStream(const char* cacheUrl, int cacheVersion, std::uint32_t crc)
    : m_CacheURL(cacheUrl != nullptr ? cacheUrl : ""), m_Caching(cacheUrl != nullptr && *cacheUrl != '\0'),
      m_CacheVersion(cacheVersion), m_Crc(crc)
{
    m_Thread.SetName("WebStream");
    // Started before the stream is listed. The worker finds an empty queue and sleeps until Feed
    // delivers something.
    if (!m_Thread.Start(&WebStream::ThreadMain, this))
        Fail("Could not start the thread that reads the download.");
    StreamListLock lock;
    if (gStreamList != nullptr)
    {
        m_Next = gStreamList->first;
        if (m_Next != nullptr)
            m_Next->m_Previous = this;
        gStreamList->first = this;
        m_Linked = true;
    }
}

WebStream::~WebStream()
{
    {
        // First out of the list, so that the frame's update no longer reaches the stream.
        StreamListLock lock;
        Unlink();
    }
    m_StopRequested.store(true, std::memory_order_release);
    // The worker must have ended before the reader and the queued blocks are given up, since it
    // uses both without asking whether the stream is going away.
    m_Thread.Join(true);
    MORVO_DELETE(m_Reader.load(std::memory_order_acquire), kMemFile);
    for (const QueuedBlock& block : m_Queue)
        WebStreamBlockPool::Return(*this, block.data);
    if (m_ReleaseKeptRequest != nullptr)
        m_ReleaseKeptRequest(m_KeptRequest);
}

// The caller holds the list's lock. Safe to repeat: m_Linked turns a second call, such as the
// destructor's after all levels became available, into nothing.
void WebStream::Unlink()
{
    if (!m_Linked || gStreamList == nullptr)
        return;
    if (m_Previous != nullptr)
        m_Previous->m_Next = m_Next;
    else
        gStreamList->first = m_Next;
    if (m_Next != nullptr)
        m_Next->m_Previous = m_Previous;
    m_Previous = m_Next = nullptr;
    m_Linked = false;
}

bool WebStream::IsListed() const
{
    StreamListLock lock;
    return m_Linked;
}

void WebStream::AddRef()
{
    StreamListLock lock;
    ++m_ReferenceCount;
}

void WebStream::Release()
{
    bool destroy = false;
    {
        StreamListLock lock;
        destroy = --m_ReferenceCount <= 0;
    }
    // Destroyed outside the list's lock: the destructor joins a worker that may be waiting for it.
    if (destroy)
    {
        // Destructor and free are separate calls because the object deletes itself; the memory
        // label must match the kMemFile it was allocated with.
        this->~WebStream();
        MORVO_FREE(kMemFile, this);
    }
}

void WebStream::SetKeptRequest(void* request, void (*release)(void* request))
{
    m_KeptRequest = request;
    m_ReleaseKeptRequest = release;
}

EngineString WebStream::GetError() const
{
    return IsFailed() ? m_Error : EngineString();
}

void WebStream::Fail(const char* text)
{
    // The text is stored before the flag, so that a thread which sees the failure also sees its
    // text.
    m_Error = text;
    m_Failed.store(true, std::memory_order_release);
}

bool WebStream::StopWanted() const
{
    return m_StopRequested.load(std::memory_order_acquire) || m_Thread.IsQuitRequested();
}

// Queues a copy of the bytes, filling the last block before asking for another. With 128 KB
// blocks, 200 KB fed into an empty queue gives blocks of 128 and 72 KB; 100 KB more adds 56 KB to
// the second and starts a third with 44 KB. Meant for one feeding thread, as the order of calls is
// the order of the bytes.
void WebStream::Feed(const std::uint8_t* data, std::size_t length, bool final)
{
    while (length > 0)
    {
        {
            MutexLock lock(m_QueueLock);
            if (!m_Queue.empty() && m_Queue.back().used < kWebStreamInputBlockSize)
            {
                QueuedBlock& last = m_Queue.back();
                const std::size_t piece = std::min(length, kWebStreamInputBlockSize - last.used);
                std::memcpy(last.data + last.used, data, piece);
                last.used += piece;
                data += piece;
                length -= piece;
                continue;
            }
        }
        // Reached only when the queue is empty or its last block is full. Each queued block is
        // then one the worker may take, so waiting here cannot block on a half-filled one.
        std::uint8_t* block = WebStreamBlockPool::Acquire(*this);
        // The stream has failed or is stopping: the remaining bytes are dropped, as nobody would
        // read them.
        if (block == nullptr)
            break;
        const std::size_t piece = std::min(length, kWebStreamInputBlockSize);
        std::memcpy(block, data, piece);
        data += piece;
        length -= piece;
        MutexLock lock(m_QueueLock);
        m_Queue.push_back({block, piece});
    }
    // Set after the last block is queued, so that a worker that sees the flag also finds that
    // block.
    if (final)
        m_AllDataReceived.store(true, std::memory_order_release);
}

std::uint32_t WebStream::ThreadMain(void* stream)
{
    static_cast<WebStream*>(stream)->RunWorker();
    return 0;
}

bool WebStream::TakeReadyBlock(bool allReceived, QueuedBlock& block)
{
    MutexLock lock(m_QueueLock);
    // A partly filled block stays queued while more data may come, because Feed still writes into
    // it.
    if (m_Queue.empty() || (!allReceived && m_Queue.front().used < kWebStreamInputBlockSize))
        return false;
    block = m_Queue.front();
    m_Queue.pop_front();
    return true;
}

void WebStream::RunWorker()
{
    while (!StopWanted())
    {
        // Read before the queue is drained. Read afterwards, it could turn true together with a
        // last block queued in between, and the worker would finish without that block.
        const bool allReceived = m_AllDataReceived.load(std::memory_order_acquire);
        QueuedBlock block;
        while (TakeReadyBlock(allReceived, block))
        {
            const bool processed = ProcessBlock(block.data, block.used);
            // Given back before the result is looked at, so that a failed block does not stay
            // counted as outstanding.
            WebStreamBlockPool::Return(*this, block.data);
            if (!processed)
                return;
        }
        if (allReceived)
        {
            WebStreamDirectory* reader = GetReader();
            if (reader == nullptr)
            {
                // The body ended before a header arrived.
                Fail(kHeaderError);
                return;
            }
            if (CheckSize())
                return;
            reader->Finish();
            if (reader->HasError())
                Fail(reader->GetError().CStr());
            m_Finished.store(true, std::memory_order_release);
            return;
        }
        Thread::SleepSeconds(kWorkerPollSeconds);
    }
    // Reached on a stop request only: the reader is closed, but the stream is not marked finished.
    if (WebStreamDirectory* reader = GetReader())
        reader->Finish();
}

// Moves data and length past the header, leaving the caller the payload. The whole header has to
// lie in the first block: a result that asks for more data fails the stream like a malformed one.
bool WebStream::ParseHeader(const std::uint8_t*& data, std::size_t& length)
{
    const WebStreamHeaderResult result = WebStreamHeader(m_Header, data, data + length);
    // A raw container must say how large it is: its size is the only end the reader knows.
    const bool rawWithoutSize = !m_Header.compressed &&
                                (m_Header.streamVersion < 2 || m_Header.completeFileSize < m_Header.headerSize);
    if (result != kWebStreamHeaderComplete || rawWithoutSize)
    {
        Fail(kHeaderError);
        m_StopRequested.store(true, std::memory_order_release);
        return false;
    }
    data += m_Header.headerSize;
    length -= m_Header.headerSize;
    // Published once m_Header is complete; other threads read the header only after seeing this
    // flag.
    m_HeaderParsed.store(true, std::memory_order_release);
    return true;
}

bool WebStream::ProcessBlock(const std::uint8_t* data, std::size_t length)
{
    if (!IsHeaderParsed() && !ParseHeader(data, length))
        return false;
    bool madeNow = false;
    if (GetReader() == nullptr)
    {
        m_Reader.store(CreateReader(), std::memory_order_release);
        madeNow = true;
    }
    WebStreamDirectory* reader = GetReader();
    reader->Feed(data, length);
    // Only the block that created the reader can be replayed into a replacement, since earlier
    // blocks have already been given back.
    if (reader->HasError() && !(madeNow && !m_CacheURL.empty() && RetryInMemory(data, length)))
    {
        // Fetched again because a failed retry has replaced and deleted the reader used above.
        reader = GetReader();
        Fail(reader->GetError().CStr());
        reader->Finish();
        return false;
    }
    // Counts payload only: ParseHeader has already taken the header's bytes off the first block's
    // length.
    m_BytesReceived.fetch_add(static_cast<std::uint32_t>(length), std::memory_order_acq_rel);
    return true;
}

// A cache writer that fails on the first block (no room, no directory, a file it cannot write)
// gives way to an in-memory reader fed the same bytes, without an error.
bool WebStream::RetryInMemory(const std::uint8_t* data, std::size_t length)
{
    WebStreamDirectory* replacement = nullptr;
    {
        // UpdateLevels uses the reader under this same lock, so it cannot be holding the one
        // deleted here.
        StreamListLock lock;
        WebStreamDirectory* failed = GetReader();
        failed->Finish();
        // Without a cache URL, CreateReader picks an in-memory reader.
        m_CacheURL.clear();
        m_Caching.store(false, std::memory_order_release);
        replacement = CreateReader();
        m_Reader.store(replacement, std::memory_order_release);
        MORVO_DELETE(failed, kMemFile);
    }
    replacement->Feed(data, length);
    return !replacement->HasError();
}

WebStreamDirectory* WebStream::CreateReader()
{
    StreamListLock lock;
    // For a raw container this is the payload size, and ParseHeader has ruled out a negative one:
    // a complete size of 1000 with a 60-byte header leaves 940.
    const std::uint64_t rawExpected = std::uint64_t(m_Header.completeFileSize) - m_Header.headerSize;
    WebStreamDirectory* reader = nullptr;
    if (!m_CacheURL.empty() && gCacheReaderFactory != nullptr)
        reader = gCacheReaderFactory(m_Header.compressed, m_CacheURL.CStr(), m_CacheVersion, rawExpected);
    if (reader == nullptr && m_Header.compressed)
        reader = MORVO_NEW(LzmaMemoryDirectory, kMemFile)();
    else if (reader == nullptr)
        reader = MORVO_NEW(RawMemoryDirectory, kMemFile)(rawExpected);
    reader->SetExpectedCrc(m_Crc);
    return reader;
}

// Returns true when it has failed and finished the stream itself, so the worker just leaves. A
// stream that had failed before gives false, and the worker goes on to close its reader.
bool WebStream::CheckSize()
{
    WebStreamDirectory* reader = GetReader();
    const std::uint64_t produced = reader->GetProducedSize();
    // A level that ends past the data would never become available, and whoever waits for the
    // stream would wait for ever.
    const bool levelsFit = std::all_of(m_Header.levels.begin(), m_Header.levels.end(),
                                       [produced](const WebStreamLevel& level) { return level.uncompressedEnd <= produced; });
    if ((produced == reader->GetExpectedSize() && levelsFit) || IsFailed())
        return false;
    Fail("Bad file length.");
    m_Finished.store(true, std::memory_order_release);
    reader->Finish();
    return true;
}

bool WebStream::IsDone() const
{
    if (IsFailed())
        return true;
    // With a checksum to verify, levels count only once the whole body has been processed; without
    // one the stream is done as soon as enough levels are available, while later ones still
    // arrive.
    return (m_Crc == 0 || IsFinished()) && HasEnoughLevels();
}

// Sets no stop flag, so the worker runs until it has handled the final Feed or failed. The levels
// are then updated here rather than at the next UpdateAll.
void WebStream::WaitUntilDone()
{
    m_Thread.Join(false);
    UpdateLevels();
}

void WebStream::StopThread()
{
    // Also releases a feeder that waits in Acquire, which is why a download stops its stream
    // before joining its own thread.
    m_StopRequested.store(true, std::memory_order_release);
    m_Thread.Join(true);
}

// Returns the number of levels available, which never falls. If the level ends are 100, 250 and
// 400 and 300 bytes have been produced, the count rises to 2 and the third level waits for a later
// call.
int WebStream::UpdateLevels()
{
    StreamListLock lock;
    WebStreamDirectory* reader = GetReader();
    if (IsFailed() || reader == nullptr)
        return GetLevelsAvailable();
    const std::uint64_t produced = reader->GetProducedSize();
    int count = GetLevelsAvailable();
    while (count < static_cast<int>(m_Header.levels.size()) && m_Header.levels[count].uncompressedEnd <= produced)
        ++count;
    if (count == GetLevelsAvailable())
        return count;
    const int kind = reader->GetKind();
    if (kind == kWebStreamLzmaCache || kind == kWebStreamRawCache)
    {
        // Levels in a cache are held back until the worker has finished with it.
        if (!IsFinished())
            return GetLevelsAvailable();
    }
    else
    {
        auto& memory = static_cast<WebStreamMemoryDirectory&>(*reader);
        {
            // Held across the read so that an error the worker raises meanwhile is never cleared.
            MutexLock files(memory.GetFileLock());
            const bool hadError = memory.HasError();
            if (!memory.ReadDirectory())
            {
                // A directory that cannot be read yet is no failure: the error this attempt raised
                // is removed and the next update tries again.
                if (!hadError)
                    memory.ClearError();
                return GetLevelsAvailable();
            }
        }
        // Done before the new count is published, so that whoever sees a level available finds its
        // files registered.
        if (m_MapFiles.load(std::memory_order_acquire))
            MapNewFiles(memory);
    }
    m_LevelsAvailable.store(count, std::memory_order_release);
    m_EnoughLevels.store(count >= static_cast<int>(m_Header.levelsBeforeStreaming), std::memory_order_release);
    // Nothing is left to update, so the stream leaves the list and UpdateAll no longer visits it.
    if (count == static_cast<int>(m_Header.levels.size()))
        Unlink();
    return count;
}

// Registers files not yet known to the object manager. Locks are taken in the order list, manager,
// files; UpdateLevels lets go of the file lock before calling this, which keeps that order.
void WebStream::MapNewFiles(WebStreamMemoryDirectory& reader)
{
    PersistentObjectManager& manager = GetPersistentObjectManager();
    manager.Lock();
    {
        MutexLock files(reader.GetFileLock());
        for (const WebStreamFile& file : reader.GetFiles())
        {
            const std::string name(file.name.CStr(), file.name.size());
            if (std::find(m_MappedFiles.begin(), m_MappedFiles.end(), name) != m_MappedFiles.end())
                continue;
            dynamic_array<std::uint8_t*> blocks(kMemFile);
            // Rounded up and counted from the start of the unpacked data, not of the file: an end
            // exactly at two blocks gives 2, one byte further gives 3.
            const std::size_t blockCount = (std::size_t(file.end) + kWebStreamOutputBlockSize - 1) / kWebStreamOutputBlockSize;
            blocks.assign(file.blocks, file.blocks + blockCount);
            manager.LoadStreamFromMemory(name, blocks, file.start, file.end);
            m_MappedFiles.push_back(name);
        }
    }
    manager.Unlock();
}

float WebStream::GetProgressForLevel(int index) const
{
    const int levelCount = IsHeaderParsed() ? static_cast<int>(m_Header.levels.size()) : 0;
    if (index < 0 || index >= levelCount)
    {
        ErrorString("GetProgressForLevel level index is out of range");
        return 0.0f;
    }
    if (index < GetLevelsAvailable())
        return 1.0f;
    const std::uint32_t end = m_Header.levels[index].compressedEnd;
    if (end == 0)
        return 1.0f;
    // 300,000 bytes received towards an end of 1,200,000 give 0.25. The clamp matters once bytes
    // of later levels push the count past this level's end.
    return std::clamp(static_cast<float>(GetBytesReceived()) / static_cast<float>(end), 0.0f, 1.0f);
}

float WebStream::GetProgress() const
{
    if (!IsHeaderParsed())
        return 0.0f;
    // The last level needed before streaming stands for the whole: with two such levels, the
    // progress of index 1 is reported.
    return GetProgressForLevel(static_cast<int>(m_Header.levelsBeforeStreaming) - 1);
}

void WebStream::UpdateAll()
{
    StreamListLock lock;
    if (gStreamList == nullptr)
        return;
    for (WebStream* stream = gStreamList->first; stream != nullptr;)
    {
        // Read first, because UpdateLevels may unlink the stream and clear its m_Next.
        WebStream* next = stream->m_Next;
        stream->UpdateLevels();
        stream = next;
    }
}

void WebStream::StopAll()
{
    if (gStreamList == nullptr)
        return;
    std::vector<WebStream*> stopping;
    {
        StreamListLock lock;
        while (WebStream* stream = gStreamList->first)
        {
            // This extra reference keeps the stream alive until its worker is joined, even if its
            // owner releases it meanwhile.
            ++stream->m_ReferenceCount;
            stream->m_StopRequested.store(true, std::memory_order_release);
            stream->Unlink();
            stopping.push_back(stream);
        }
    }
    // Joined outside the lock: a worker making its reader waits for it.
    for (WebStream* stream : stopping)
    {
        stream->m_Thread.Join(true);
        // May destroy the stream, when no other reference is left.
        stream->Release();
    }
}
