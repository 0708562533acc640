#pragma once

// Reads one web container while its bytes still arrive. A feeder (the download thread, or the
// bundle loader) hands it the bytes in any pieces; its worker thread parses the header, decodes
// the data area into 100 KB blocks and lists the files; the main thread makes completed levels
// available once per frame and reads progress, files and errors.

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Web/WebStreamDirectory.h"
#include "Runtime/Web/WebStreamHeader.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

constexpr std::size_t kWebStreamInputBlockSize = 131072;
// Blocks a stream may hold from the pool at once; a feeder that gets further ahead waits.
constexpr int kWebStreamMaxOutstandingBlocks = 9;
// Free blocks the pool keeps for later streams.
constexpr int kWebStreamMaxPooledBlocks = 4;

class WebStream;

// Makes the reader that writes a container's files into the download cache, or null to keep them
// in memory. Empty until the download cache installs it.
using WebStreamCacheReaderFactory = WebStreamDirectory* (*)(bool compressed, const char* cacheUrl, int cacheVersion,
                                                            std::uint64_t rawExpectedSize);
void SetWebStreamCacheReaderFactory(WebStreamCacheReaderFactory factory);

class WebStream
{
public:
    // Starts the worker and joins the global stream list. The creator then takes its reference.
    WebStream(const char* cacheUrl, int cacheVersion, std::uint32_t crc);
    WebStream(const WebStream&) = delete;
    WebStream& operator=(const WebStream&) = delete;

    void AddRef();
    // The last release destroys the stream (its worker stopped first).
    void Release();

    // One feeder at a time. final marks all data received.
    void Feed(const std::uint8_t* data, std::size_t length, bool final);
    bool IsDone() const;
    // Waits for the worker to process everything (the feeder must have marked the end), then
    // makes the completed levels available.
    void WaitUntilDone();
    void StopThread();
    // Main thread: makes newly complete levels available; answers the levels available.
    int UpdateLevels();

    float GetProgressForLevel(int index) const;
    float GetProgress() const;

    bool IsFailed() const { return m_Failed.load(std::memory_order_acquire); }
    bool IsFinished() const { return m_Finished.load(std::memory_order_acquire); }
    bool HasEnoughLevels() const { return m_EnoughLevels.load(std::memory_order_acquire); }
    bool IsHeaderParsed() const { return m_HeaderParsed.load(std::memory_order_acquire); }
    int GetLevelsAvailable() const { return m_LevelsAvailable.load(std::memory_order_acquire); }
    std::uint32_t GetBytesReceived() const { return m_BytesReceived.load(std::memory_order_acquire); }
    int GetOutstandingBlocks() const { return m_OutstandingBlocks.load(std::memory_order_acquire); }
    // Empty unless the stream failed.
    EngineString GetError() const;
    // Valid once the header is parsed.
    const WebStreamHeaderInfo& GetHeader() const { return m_Header; }
    // Null until the header is parsed; read its files under its file lock.
    WebStreamDirectory* GetReader() const { return m_Reader.load(std::memory_order_acquire); }
    bool IsListed() const;
    // Whether the stream writes into the download cache.
    bool HasCacheURL() const { return m_Caching.load(std::memory_order_acquire); }

    void SetMapFiles(bool mapFiles) { m_MapFiles.store(mapFiles, std::memory_order_release); }
    void SetThreadPriority(int priority) { m_Thread.ChangePriority(priority); }
    int GetBundleInstanceID() const { return m_BundleInstanceID.load(std::memory_order_acquire); }
    void SetBundleInstanceID(int instanceID) { m_BundleInstanceID.store(instanceID, std::memory_order_release); }
    // The request that owns the stream's bytes, released when the stream is destroyed.
    void SetKeptRequest(void* request, void (*release)(void* request));

    // Once per frame: UpdateLevels for every listed stream.
    static void UpdateAll();
    // At shutdown: stops every listed stream's worker and empties the list.
    static void StopAll();

    // Start-up and shutdown of the shared state (the player's runtime callbacks call these).
    static void CreateStreamList();
    static void DestroyStreamList();
    static void CreateBlockPool();
    static void DestroyBlockPool();
    static int GetPooledBlockCount();

private:
    friend class WebStreamBlockPool;
    struct QueuedBlock
    {
        std::uint8_t* data;
        std::size_t used;
    };

    ~WebStream();
    static std::uint32_t ThreadMain(void* stream);
    void RunWorker();
    bool TakeReadyBlock(bool allReceived, QueuedBlock& block);
    bool ProcessBlock(const std::uint8_t* data, std::size_t length);
    bool ParseHeader(const std::uint8_t*& data, std::size_t& length);
    WebStreamDirectory* CreateReader();
    bool RetryInMemory(const std::uint8_t* data, std::size_t length);
    bool CheckSize();
    void Fail(const char* text);
    bool StopWanted() const;
    void MapNewFiles(WebStreamMemoryDirectory& reader);
    void Unlink();

    WebStream* m_Previous = nullptr;
    WebStream* m_Next = nullptr;
    bool m_Linked = false;
    std::atomic<int> m_OutstandingBlocks{0};
    EngineString m_CacheURL;
    // Whether m_CacheURL is set, for other threads (the worker clears the URL when it falls back to memory).
    std::atomic<bool> m_Caching{false};
    int m_CacheVersion = 0;
    std::atomic<int> m_LevelsAvailable{0};
    int m_ReferenceCount = 0;
    std::atomic<std::uint32_t> m_BytesReceived{0};
    std::atomic<int> m_BundleInstanceID{0};
    std::uint32_t m_Crc = 0;
    std::atomic<bool> m_MapFiles{false};
    std::atomic<bool> m_EnoughLevels{false};
    std::atomic<bool> m_HeaderParsed{false};
    std::atomic<bool> m_StopRequested{false};
    std::atomic<bool> m_AllDataReceived{false};
    std::atomic<bool> m_Finished{false};
    std::atomic<bool> m_Failed{false};
    EngineString m_Error;
    WebStreamHeaderInfo m_Header;
    Thread m_Thread;
    std::atomic<WebStreamDirectory*> m_Reader{nullptr};
    std::deque<QueuedBlock> m_Queue;
    Mutex m_QueueLock;
    void* m_KeptRequest = nullptr;
    void (*m_ReleaseKeptRequest)(void*) = nullptr;
    std::vector<std::string> m_MappedFiles;
};
