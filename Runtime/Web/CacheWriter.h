#pragma once

// The web stream's readers for versioned downloads: each file of the container's directory is
// written into a fresh temporary folder of the download cache as the data arrives (through the LZMA
// decoder or as raw data), and at the end the folder gets its "__info" and moves into its bundle
// folder. A "__lock" held open meanwhile tells the clean-up of other players the folder is in use.

#include "Platform/Windows/FileSystem.h"
#include "Runtime/Web/WebStreamDirectory.h"

#include <atomic>
#include <memory>

class DownloadCacheWriter final : public WebStreamDirectory
{
public:
    // Call IsReady after construction: false when no temporary folder or lock could be made.
    DownloadCacheWriter(bool compressed, const char* cacheUrl, int cacheVersion, std::uint64_t rawExpectedSize);
    // Deletes the temporary folder when the bundle never moved into place.
    ~DownloadCacheWriter() override;

    bool IsReady() const { return !m_TempFolder.empty() && m_LockFile.IsOpen(); }
    int GetKind() const override { return m_Compressed ? kWebStreamLzmaCache : kWebStreamRawCache; }
    std::uint64_t GetExpectedSize() const override { return m_ExpectedSize.load(std::memory_order_acquire); }
    std::uint64_t GetProducedSize() const override { return m_Produced.load(std::memory_order_acquire); }
    void AddFile(const char* name, std::uint32_t start, std::uint32_t end) override;
    void Feed(const std::uint8_t* data, std::size_t length) override;
    // Moves a complete bundle into the cache; an incomplete one (stopped, failed) stays temporary.
    void Finish() override;

    const EngineString& GetTempFolder() const { return m_TempFolder; }

private:
    void WriteChunk(const std::uint8_t* data, std::size_t length);
    bool CheckSpaceAndReadDirectory(const std::uint8_t* data, std::size_t length);
    void CloseOutput();

    bool m_Compressed;
    EngineString m_CacheURL;
    int m_CacheVersion;
    EngineString m_TempFolder;
    PlatformFile m_LockFile;
    PlatformFile m_Output;
    EngineString m_OutputName;
    bool m_DirectoryRead = false;
    bool m_Finished = false;
    std::uint64_t m_BytesWritten = 0;
    std::atomic<std::uint64_t> m_ExpectedSize;
    std::atomic<std::uint64_t> m_Produced{0};
    std::unique_ptr<LzmaStreamDecoder> m_Decoder;
};

// Fills the web stream's reader-factory cell with the cache writers (null, and so in memory, while
// the cache is disabled).
void InstallDownloadCacheWriters();
