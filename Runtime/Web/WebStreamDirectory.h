#pragma once

// Readers of a web container's data area. The stream's worker feeds them; the main thread reads the
// file list (under the file lock), the produced size and the error text.

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Web/LzmaStreamDecoder.h"
#include "Runtime/Web/WebStreamHeader.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr std::size_t kWebStreamOutputBlockSize = 102400;

struct WebStreamFile
{
    EngineString name;
    std::uint32_t end = 0;
    // The reader's table of 100 KB blocks holding the uncompressed data (memory kinds); null for
    // the kinds that write into the cache.
    std::uint8_t* const* blocks = nullptr;
    std::uint32_t start = 0;
};

enum WebStreamReaderKind
{
    kWebStreamLzmaMemory = 0,
    kWebStreamLzmaCache = 1,
    kWebStreamRawMemory = 2,
    kWebStreamRawCache = 3,
};

class WebStreamDirectory : public WebStreamFileSink
{
public:
    ~WebStreamDirectory() override = default;

    // All data is in: the final directory read, the checks, the release of decoder or files.
    virtual void Finish() = 0;
    // The next piece of the data area (after the header).
    virtual void Feed(const std::uint8_t* data, std::size_t length) = 0;
    virtual int GetKind() const = 0;
    virtual std::uint64_t GetProducedSize() const = 0;

    void ClearFiles() override { m_Files.clear(); }
    void AddFile(const char* name, std::uint32_t start, std::uint32_t end) override;
    void SetError(const char* text) override;

    bool HasError() const { return m_HasError.load(std::memory_order_acquire); }
    EngineString GetError();
    void ClearError();

    Mutex& GetFileLock() { return m_FileLock; }
    // Read under the file lock.
    const dynamic_array<WebStreamFile>& GetFiles() const { return m_Files; }

    void SetExpectedCrc(std::uint32_t crc) { m_ExpectedCrc = crc; }
    std::uint32_t GetExpectedCrc() const { return m_ExpectedCrc; }

protected:
    dynamic_array<WebStreamFile> m_Files;

private:
    Mutex m_FileLock;
    EngineString m_Error;
    std::atomic<bool> m_HasError{false};
    std::uint32_t m_ExpectedCrc = 0;
};

// The kinds that keep the uncompressed data in memory, in 100 KB blocks allocated as data is
// produced. The block table is made once, so the main thread can read blocks below the produced
// size while the worker adds more.
class WebStreamMemoryDirectory : public WebStreamDirectory
{
public:
    ~WebStreamMemoryDirectory() override;

    std::uint64_t GetExpectedSize() const override { return m_ExpectedSize.load(std::memory_order_acquire); }
    std::uint64_t GetProducedSize() const override { return m_Produced.load(std::memory_order_acquire); }
    // A file is listed only once the data reaches its end.
    void AddFile(const char* name, std::uint32_t start, std::uint32_t end) override;
    void Finish() override;

    // Reads the directory from the first block (as much of it as is produced). Under the file lock.
    bool ReadDirectory();
    // Copies [start, end) of the produced data, across blocks, to the visitor in pieces.
    template <typename Visitor>
    void VisitRange(std::uint64_t start, std::uint64_t end, Visitor&& visitor) const;
    std::uint8_t* const* GetBlockTable() const { return m_Blocks; }

protected:
    explicit WebStreamMemoryDirectory(std::uint64_t expectedSize) : m_ExpectedSize(expectedSize) {}
    // Before the first Append (the LZMA kind learns its size from the stream's own header).
    void SetExpectedSize(std::uint64_t size) { m_ExpectedSize.store(size, std::memory_order_release); }
    void Append(const std::uint8_t* data, std::size_t length);

private:
    void VerifyCrc();

    std::atomic<std::uint64_t> m_ExpectedSize;
    std::atomic<std::uint64_t> m_Produced{0};
    std::uint8_t** m_Blocks = nullptr;
    std::size_t m_BlockCount = 0;
    bool m_TableFailed = false;
};

class LzmaMemoryDirectory final : public WebStreamMemoryDirectory
{
public:
    LzmaMemoryDirectory() : WebStreamMemoryDirectory(0) {}
    int GetKind() const override { return kWebStreamLzmaMemory; }
    void Feed(const std::uint8_t* data, std::size_t length) override;
    void Finish() override;

private:
    LzmaStreamDecoder m_Decoder;
};

class RawMemoryDirectory final : public WebStreamMemoryDirectory
{
public:
    explicit RawMemoryDirectory(std::uint64_t expectedSize) : WebStreamMemoryDirectory(expectedSize) {}
    int GetKind() const override { return kWebStreamRawMemory; }
    void Feed(const std::uint8_t* data, std::size_t length) override;

private:
    std::uint64_t m_Received = 0;
};

template <typename Visitor>
void WebStreamMemoryDirectory::VisitRange(std::uint64_t start, std::uint64_t end, Visitor&& visitor) const
{
    end = std::min(end, GetProducedSize());
    while (start < end)
    {
        const std::size_t block = static_cast<std::size_t>(start / kWebStreamOutputBlockSize);
        const std::size_t offset = static_cast<std::size_t>(start % kWebStreamOutputBlockSize);
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(end - start, kWebStreamOutputBlockSize - offset));
        visitor(m_Blocks[block] + offset, piece);
        start += piece;
    }
}
