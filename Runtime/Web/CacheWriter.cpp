/*
 * Writes the files of a web container into the download cache while its bytes arrive. Feed takes
 * raw or LZMA data; the first plain block must yield the directory and pass the space check, after
 * which WriteChunk spreads the bytes over files in a temporary folder. Finish publishes that
 * folder under the bundle's cache name, but only when the whole expected size has been produced
 * without an error. An error ends the work for good: later feeds do nothing, and the destructor
 * deletes whatever was not moved into place.
 */
#include "Runtime/Web/CacheWriter.h"

#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/PathUtilities.h"
#include "Runtime/Web/DownloadCache.h"
#include "Runtime/Web/WWW.h"
#include "Runtime/Web/WebStream.h"

#include <algorithm>
#include <vector>

namespace
{
EngineString Join(const EngineString& folder, const EngineString& name)
{
    return JoinPath(std::string_view(folder.CStr(), folder.size()), std::string_view(name.CStr(), name.size()));
}

// Answers null when there is no enabled cache with a folder, or when the writer is not ready.
// Deleting such a writer also removes a temporary folder that its constructor had already made.
WebStreamDirectory* MakeCacheWriter(bool compressed, const char* cacheUrl, int cacheVersion, std::uint64_t rawExpected)
{
    DownloadCache* cache = DownloadCache::Get();
    if (cache == nullptr || !cache->IsEnabled() || cache->GetFolder() == nullptr)
        return nullptr;
    DownloadCacheWriter* writer = MORVO_NEW(DownloadCacheWriter, kMemFile)(compressed, cacheUrl, cacheVersion, rawExpected);
    if (!writer->IsReady())
    {
        MORVO_DELETE(writer, kMemFile);
        return nullptr;
    }
    return writer;
}
} // namespace

void InstallDownloadCacheWriters()
{
    SetWebStreamCacheReaderFactory(&MakeCacheWriter);
}

// For compressed data the expected size starts at 0, because the real one is known only once the
// decoder has read its header; rawExpectedSize is then ignored. The lock file stays open while the
// temporary folder is being filled.
DownloadCacheWriter::DownloadCacheWriter(bool compressed, const char* cacheUrl, int cacheVersion,
                                         std::uint64_t rawExpectedSize)
    : m_Compressed(compressed), m_CacheURL(cacheUrl != nullptr ? cacheUrl : ""), m_CacheVersion(cacheVersion),
      m_ExpectedSize(compressed ? 0 : rawExpectedSize)
{
    if (compressed)
        m_Decoder = std::make_unique<LzmaStreamDecoder>();
    DownloadCache* cache = DownloadCache::Get();
    if (cache == nullptr || cache->GetFolder() == nullptr)
        return;
    m_TempFolder = cache->GetFolder()->MakeTempFolder();
    if (!m_TempFolder.empty())
        m_LockFile.Open(Join(m_TempFolder, kCacheLockFileName).CStr(), kWritePermission, 0);
}

// The files are closed before their folder is deleted. After a successful Finish m_TempFolder is
// empty, so nothing is deleted here.
DownloadCacheWriter::~DownloadCacheWriter()
{
    CloseOutput();
    if (m_LockFile.IsOpen())
        m_LockFile.Close();
    if (!m_TempFolder.empty())
        DeleteFileOrFolder(m_TempFolder.CStr());
}

void DownloadCacheWriter::CloseOutput()
{
    if (m_Output.IsOpen())
        m_Output.Close();
    // The empty name makes WriteChunk open a file again before its next write.
    m_OutputName.clear();
}

void DownloadCacheWriter::AddFile(const char* name, std::uint32_t start, std::uint32_t end)
{
    // The names become paths inside the temporary folder: a container naming anything else is
    // refused before a byte is written.
    if (!IsSafeCacheFileName(name))
    {
        SetError("Invalid Morvo Web File (a file name in its directory is not allowed in the cache).");
        return;
    }
    WebStreamDirectory::AddFile(name, start, end);
}

bool DownloadCacheWriter::CheckSpaceAndReadDirectory(const std::uint8_t* data, std::size_t length)
{
    // Set before reading, so the directory is tried once, even if that fails. It therefore has to
    // lie whole within the first block passed in.
    m_DirectoryRead = true;
    // AddFile reports a refused name only through SetError, so the reader's result alone is not
    // enough.
    if (!ReadWebStreamDirectory(*this, data, length) || HasError())
        return false;
    DownloadCacheFolder* folder = DownloadCache::Get()->GetFolder();
    const std::uint64_t expected = GetExpectedSize();
    const std::uint64_t occupied = folder->GetSpaceOccupied();
    // Clamped at 0, since the subtraction would wrap around when the cache already holds more than
    // its maximum. With a maximum of 100 and 70 occupied, 30 are free, and a container of 40 has
    // to make room first.
    const std::uint64_t free = folder->GetMaximumSpace() > occupied ? folder->GetMaximumSpace() - occupied : 0;
    if (free < expected && !folder->MakeRoom(expected))
    {
        SetError("Not enough space in cache to write file.");
        return false;
    }
    return true;
}

void DownloadCacheWriter::Feed(const std::uint8_t* data, std::size_t length)
{
    if (HasError())
        return;
    if (!m_Compressed)
    {
        const std::uint64_t produced = GetProducedSize();
        // Bytes beyond the expected size are dropped: with 100 expected and 90 produced, a feed of
        // 20 is cut to 10. The inner minimum keeps the subtraction from wrapping.
        length = static_cast<std::size_t>(std::min<std::uint64_t>(length, GetExpectedSize() - std::min(produced, GetExpectedSize())));
        if (!m_DirectoryRead && !CheckSpaceAndReadDirectory(data, length))
            return;
        WriteChunk(data, length);
        return;
    }
    EngineString error;
    const bool decoded = m_Decoder->Feed(
        data, length,
        [this](const std::uint8_t* chunk, std::size_t size) {
            // Published before the two calls below, because the space check and WriteChunk both
            // work from the expected size.
            m_ExpectedSize.store(m_Decoder->GetExpectedSize(), std::memory_order_release);
            if (HasError() || (!m_DirectoryRead && !CheckSpaceAndReadDirectory(chunk, size)))
                return;
            WriteChunk(chunk, size);
        },
        error);
    // The header may be complete before any output exists, in which case the callback has not yet
    // stored the size.
    if (m_Decoder->HeaderRead())
        m_ExpectedSize.store(m_Decoder->GetExpectedSize(), std::memory_order_release);
    // An error set inside the callback is more exact than the decoder's and is kept.
    if (!decoded && !HasError())
        SetError(error.CStr());
}

// Positions count plain bytes from the start of the container, and a file's end is exclusive. Take
// files at 100 to 300 and 304 to 500, and a chunk of 100 bytes at position 250. The first file
// gets 50 bytes at its offset 150 and is closed as complete; the second skips 54 bytes of the
// chunk and gets the remaining 46 at offset 0.
void DownloadCacheWriter::WriteChunk(const std::uint8_t* data, std::size_t length)
{
    const std::uint64_t position = GetProducedSize();
    length = static_cast<std::size_t>(std::min<std::uint64_t>(length, GetExpectedSize() - std::min(position, GetExpectedSize())));
    const std::uint64_t chunkEnd = position + length;
    std::vector<WebStreamFile> files;
    {
        // The list is copied so that the lock is not held during the disk writes.
        MutexLock lock(GetFileLock());
        files.assign(m_Files.begin(), m_Files.end());
    }
    // Files are written one after another; the directory and any gap between files are not.
    for (const WebStreamFile& file : files)
    {
        if (chunkEnd <= file.start || position >= file.end)
            continue;
        if (m_OutputName != file.name)
        {
            CloseOutput();
            // Opened without truncation: a file whose writing was interrupted by an overlapping one
            // is continued, not lost.
            if (!m_Output.Open(Join(m_TempFolder, file.name).CStr(), kReadWritePermission, 0))
            {
                SetError("Couldn't write to cache file!");
                return;
            }
            m_OutputName = file.name;
        }
        const std::uint64_t inFile = position > file.start ? position - file.start : 0;
        const std::uint64_t inChunk = file.start > position ? file.start - position : 0;
        const std::uint64_t count = std::min<std::uint64_t>(file.end - file.start - inFile, length - inChunk);
        if (!m_Output.Write(inFile, data + inChunk, count))
        {
            SetError("Couldn't write to cache file!");
            return;
        }
        m_BytesWritten += count;
        if (inFile + count == std::uint64_t(file.end) - file.start)
            CloseOutput();
    }
    // Moves on only after the whole chunk was written; a failed write returns earlier and leaves
    // the position as it was.
    m_Produced.store(chunkEnd, std::memory_order_release);
}

// Runs once; further calls return at once. The output and the decoder's memory are released even
// when nothing gets published.
void DownloadCacheWriter::Finish()
{
    if (m_Finished)
        return;
    m_Finished = true;
    CloseOutput();
    if (m_Decoder != nullptr)
        m_Decoder->Release();
    // A download that broke off has produced less than expected and is left for the destructor to
    // delete, without setting an error here.
    if (HasError() || m_TempFolder.empty() || GetProducedSize() != GetExpectedSize() || !m_DirectoryRead)
        return;
    DownloadCacheFolder* folder = DownloadCache::Get()->GetFolder();
    folder->CachePath("", true);
    std::vector<EngineString> names;
    {
        MutexLock lock(GetFileLock());
        for (const WebStreamFile& file : m_Files)
            names.push_back(file.name);
    }
    const std::size_t infoSize = WriteBundleInfo(m_TempFolder.CStr(), names, DownloadCache::CurrentTime());
    if (infoSize == 0)
    {
        SetError("Couldn't write cache header file.");
        return;
    }
    // The info file takes up cache space too, so it counts in the size given to AddEntry.
    m_BytesWritten += infoSize;
    const EngineString name = folder->BundleFolderName(std::string_view(m_CacheURL.CStr(), m_CacheURL.size()), m_CacheVersion);
    const EngineString destination = folder->CachePath(std::string_view(name.CStr(), name.size()), false);
    // Linux deletes files that are open: the in-use test comes first.
    if (IsExistingDirectory(destination.CStr()) &&
        (IsFileOrFolderLocked(destination.CStr()) || !DeleteFileOrFolder(destination.CStr())))
    {
        SetError("Couldn't remove existing cached file.");
        return;
    }
    // The lock is released and its file deleted before the move, so the published folder neither
    // contains it nor appears to be in use.
    m_LockFile.Close();
    DeleteFileOrFolder(Join(m_TempFolder, kCacheLockFileName).CStr());
    if (!MoveFileOrFolder(m_TempFolder.CStr(), destination.CStr()))
    {
        SetError("Couldn't move cache data into place.");
        return;
    }
    SetFileFlags(destination.CStr(), kFileFlagTemporary, 0);
    // The folder now belongs to the cache, and the destructor must have nothing left to delete.
    m_TempFolder.clear();
    PrintConsole("%s cached to %s\n", RemoveUserInfo(m_CacheURL.CStr()).c_str(), destination.CStr());
    // One entry per folder: an older copy's entry left beside the new one would count its space
    // twice, and making room would delete the new copy in the older one's place.
    folder->RemoveEntry(destination);
    folder->AddEntry(destination, m_BytesWritten);
}
