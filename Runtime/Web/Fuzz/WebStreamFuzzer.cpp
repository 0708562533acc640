// Web containers come from the network: the header parser, the directory reader and both
// in-memory readers, fed in pieces whose sizes the input's first byte chooses.
#include "Runtime/Web/WebStreamDirectory.h"
#include "Runtime/Web/WebStreamHeader.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t piece = 1 + std::size_t(data[0]) * 97;
    ++data;
    --size;
    WebStreamHeaderInfo info;
    if (WebStreamHeader(info, data, data + size) != kWebStreamHeaderComplete)
        return 0;
    if (!info.compressed && info.completeFileSize < info.headerSize)
        return 0;
    std::unique_ptr<WebStreamMemoryDirectory> reader;
    if (info.compressed)
        reader = std::make_unique<LzmaMemoryDirectory>();
    else
        reader = std::make_unique<RawMemoryDirectory>(std::uint64_t(info.completeFileSize) - info.headerSize);
    reader->SetExpectedCrc(0x12345678u);
    for (std::size_t at = info.headerSize; at < size && !reader->HasError(); at += piece)
    {
        reader->Feed(data + at, std::min(piece, size - at));
        // As the frame's level update does: an incomplete directory is no failure yet.
        const bool hadError = reader->HasError();
        if (!reader->ReadDirectory() && !hadError)
            reader->ClearError();
    }
    reader->Finish();
    MutexLock lock(reader->GetFileLock());
    for (const WebStreamFile& file : reader->GetFiles())
        if (file.end < file.start || file.end > reader->GetProducedSize())
            __builtin_trap();
    return 0;
}
