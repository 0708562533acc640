/*
 * Stores a container's uncompressed data area in 100 KB blocks and answers which files in it are
 * complete. Feed passes bytes, decoded first for the LZMA kind, to Append, which fills blocks and
 * then publishes the produced size. ReadDirectory parses the file list from the first block, and
 * AddFile holds back files whose data has not arrived. Finish reads the list a last time and
 * checks the CRC over the files' bytes. The file lock guards the list and the error text, while
 * the produced size is atomic.
 */
#include "Runtime/Web/WebStreamDirectory.h"

#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <cstring>

void WebStreamDirectory::AddFile(const char* name, std::uint32_t start, std::uint32_t end)
{
    WebStreamFile file;
    file.name = name;
    file.start = start;
    file.end = end;
    m_Files.push_back(std::move(file));
}

void WebStreamDirectory::SetError(const char* text)
{
    MutexLock lock(m_FileLock);
    m_Error = text;
    // Set after the text and with release order, so a thread that sees HasError() true finds the
    // text in place.
    m_HasError.store(true, std::memory_order_release);
}

EngineString WebStreamDirectory::GetError()
{
    MutexLock lock(m_FileLock);
    return m_Error;
}

void WebStreamDirectory::ClearError()
{
    MutexLock lock(m_FileLock);
    m_Error.clear();
    m_HasError.store(false, std::memory_order_release);
}

WebStreamMemoryDirectory::~WebStreamMemoryDirectory()
{
    // The count is set before the table is allocated, so it can be non-zero while the table is
    // null.
    for (std::size_t i = 0; i < m_BlockCount && m_Blocks != nullptr; ++i)
        MORVO_FREE(kMemFile, m_Blocks[i]);
    MORVO_FREE(kMemFile, m_Blocks);
}

void WebStreamMemoryDirectory::AddFile(const char* name, std::uint32_t start, std::uint32_t end)
{
    if (end > GetProducedSize())
        return;
    WebStreamDirectory::AddFile(name, start, end);
    // The entry shares the reader's table instead of copying data, so it must not be used after
    // the reader is destroyed.
    m_Files.back().blocks = m_Blocks;
}

void WebStreamMemoryDirectory::Append(const std::uint8_t* data, std::size_t length)
{
    if (m_TableFailed)
        return;
    if (m_Blocks == nullptr)
    {
        const std::uint64_t expected = GetExpectedSize();
        // The extra block covers the remainder: 250000 expected bytes give 2 + 1 = 3 blocks. The
        // table never grows, so the expected size must be known by now.
        m_BlockCount = static_cast<std::size_t>(expected / kWebStreamOutputBlockSize + 1);
        m_Blocks = static_cast<std::uint8_t**>(MORVO_MALLOC_NULL(kMemFile, m_BlockCount * sizeof(std::uint8_t*)));
        if (m_Blocks == nullptr)
        {
            PrintConsole("Could not allocate decompress buffer blocks array (size %d)\n", static_cast<int>(expected));
            m_TableFailed = true;
            return;
        }
        std::memset(m_Blocks, 0, m_BlockCount * sizeof(std::uint8_t*));
    }
    std::uint64_t produced = m_Produced.load(std::memory_order_relaxed);
    const std::uint64_t capacity = std::uint64_t(m_BlockCount) * kWebStreamOutputBlockSize;
    while (length > 0 && produced < capacity)
    {
        // With 250000 bytes produced, writing resumes in block 2 at offset 45200. A piece of 60000
        // bytes then puts 57200 there and 2800 in block 3.
        const std::size_t block = static_cast<std::size_t>(produced / kWebStreamOutputBlockSize);
        const std::size_t offset = static_cast<std::size_t>(produced % kWebStreamOutputBlockSize);
        if (m_Blocks[block] == nullptr)
        {
            m_Blocks[block] = static_cast<std::uint8_t*>(MORVO_MALLOC_NULL(kMemFile, kWebStreamOutputBlockSize));
            if (m_Blocks[block] == nullptr)
            {
                PrintConsole("Could not allocate small decompress buffer block (size %d)\n",
                             static_cast<int>(kWebStreamOutputBlockSize));
                m_TableFailed = true;
                break;
            }
        }
        const std::size_t piece = std::min(length, kWebStreamOutputBlockSize - offset);
        std::memcpy(m_Blocks[block] + offset, data, piece);
        data += piece;
        length -= piece;
        produced += piece;
    }
    // Published after the copies with release order, so a reader that loads this size can read
    // every byte below it.
    m_Produced.store(produced, std::memory_order_release);
}

bool WebStreamMemoryDirectory::ReadDirectory()
{
    MutexLock lock(GetFileLock());
    const std::uint64_t produced = GetProducedSize();
    // Only block 0 is parsed, so the whole directory must lie within the first 102400 bytes.
    const std::size_t length =
        m_Blocks == nullptr ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(produced, kWebStreamOutputBlockSize));
    return ReadWebStreamDirectory(*this, length == 0 ? nullptr : m_Blocks[0], length);
}

// The CRC runs over the listed files, so the list is rebuilt from the complete data first.
void WebStreamMemoryDirectory::Finish()
{
    // A reader that has already failed keeps its first error.
    if (!HasError() && ReadDirectory())
        VerifyCrc();
}

void WebStreamMemoryDirectory::VerifyCrc()
{
    const std::uint32_t expected = GetExpectedCrc();
    // Zero means no CRC was asked for.
    if (expected == 0)
        return;
    std::uint32_t crc = kCrc32Start;
    {
        MutexLock lock(GetFileLock());
        for (const WebStreamFile& file : m_Files)
            VisitRange(file.start, file.end,
                       [&crc](const std::uint8_t* data, std::size_t length) { crc = Crc32Update(crc, data, length); });
    }
    const std::uint32_t calculated = Crc32Finish(crc);
    if (calculated != expected)
        SetError(FormatScratchString(
                     "CRC Mismatch. Provided %x, calculated %x from downloaded data. Will not load AssetBundle",
                     expected, calculated)
                     .CStr());
}

void LzmaMemoryDirectory::Feed(const std::uint8_t* data, std::size_t length)
{
    if (HasError())
        return;
    EngineString error;
    const bool decoded = m_Decoder.Feed(
        data, length,
        [this](const std::uint8_t* chunk, std::size_t size) {
            // The size starts at 0 and the first Append sizes the table from it, so it must be set
            // before that call.
            SetExpectedSize(m_Decoder.GetExpectedSize());
            Append(chunk, size);
        },
        error);
    if (m_Decoder.HeaderRead())
        SetExpectedSize(m_Decoder.GetExpectedSize());
    if (!decoded)
        SetError(error.CStr());
}

void LzmaMemoryDirectory::Finish()
{
    WebStreamMemoryDirectory::Finish();
    m_Decoder.Release();
}

void RawMemoryDirectory::Feed(const std::uint8_t* data, std::size_t length)
{
    m_Received += length;
    // The total also counts refused pieces, so after one overrun all later pieces are dropped too.
    // With 1000 expected and 900 received, a piece of 200 is dropped whole.
    if (m_Received > GetExpectedSize())
    {
        ErrorString(FormatScratchString("Processing more than expected, %d < %d", static_cast<int>(m_Received),
                                        static_cast<int>(GetExpectedSize()))
                        .CStr());
        return;
    }
    Append(data, length);
}
