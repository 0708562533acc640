#include "Runtime/Web/WebStreamHeader.h"

#include <algorithm>
#include <cstring>

namespace
{
enum class StringRead
{
    kRead,
    kNeedsMoreData,
    kTooLong,
};

// Reads big-endian numbers and zero-ended strings from the bytes at hand; every read says whether
// the bytes were there.
class ContainerCursor
{
public:
    ContainerCursor(const std::uint8_t* begin, const std::uint8_t* end) : m_Cursor(begin), m_End(end) {}

    bool ReadNumber(std::uint32_t& value)
    {
        if (Remaining() < 4)
            return false;
        value = (std::uint32_t(m_Cursor[0]) << 24) | (std::uint32_t(m_Cursor[1]) << 16) |
                (std::uint32_t(m_Cursor[2]) << 8) | std::uint32_t(m_Cursor[3]);
        m_Cursor += 4;
        return true;
    }

    // The string's characters up to (not including) its zero byte. Only the first maxLength + 1
    // bytes are searched: a body that is no container is asked again with every piece that
    // arrives, and must not be searched whole each time.
    StringRead ReadString(const char*& text, std::size_t& length, std::size_t maxLength)
    {
        const std::size_t window = std::min(Remaining(), maxLength + 1);
        const void* zero = window == 0 ? nullptr : std::memchr(m_Cursor, 0, window);
        if (zero == nullptr)
            return Remaining() > maxLength ? StringRead::kTooLong : StringRead::kNeedsMoreData;
        text = reinterpret_cast<const char*>(m_Cursor);
        length = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - m_Cursor);
        m_Cursor += length + 1;
        return StringRead::kRead;
    }

    // A version string: no longer than the largest header.
    StringRead ReadString(EngineString& value)
    {
        const char* text = nullptr;
        std::size_t length = 0;
        const StringRead read = ReadString(text, length, kWebStreamMaxHeaderSize);
        if (read == StringRead::kRead)
            value.Assign(text, length);
        return read;
    }

    std::size_t Remaining() const { return static_cast<std::size_t>(m_End - m_Cursor); }

private:
    const std::uint8_t* m_Cursor;
    const std::uint8_t* m_End;
};

bool IsSignature(const char* text, std::size_t length, const char* signature)
{
    return length == 8 && std::memcmp(text, signature, 8) == 0;
}
} // namespace

WebStreamHeaderResult WebStreamHeader(WebStreamHeaderInfo& info, const std::uint8_t* begin, const std::uint8_t* end)
{
    ContainerCursor cursor(begin, end);
    const char* signature = nullptr;
    std::size_t signatureLength = 0;
    // Nine bytes without a zero byte cannot start a signature of eight characters.
    const StringRead signatureRead = cursor.ReadString(signature, signatureLength, 8);
    if (signatureRead != StringRead::kRead)
        return signatureRead == StringRead::kTooLong ? kWebStreamHeaderNotAContainer : kWebStreamHeaderNeedsMoreData;
    const bool compressed = IsSignature(signature, signatureLength, "MorvoWeb");
    if (!compressed && !IsSignature(signature, signatureLength, "MorvoRaw"))
        return kWebStreamHeaderNotAContainer;
    info.compressed = compressed;

    if (!cursor.ReadNumber(info.streamVersion))
        return kWebStreamHeaderNeedsMoreData;
    for (EngineString* version : {&info.playerVersion, &info.engineVersion})
    {
        const StringRead read = cursor.ReadString(*version);
        if (read != StringRead::kRead)
            return read == StringRead::kTooLong ? kWebStreamHeaderNotAContainer : kWebStreamHeaderNeedsMoreData;
    }
    if (!cursor.ReadNumber(info.minimumSize) || !cursor.ReadNumber(info.headerSize))
        return kWebStreamHeaderNeedsMoreData;
    if (info.headerSize > kWebStreamMaxHeaderSize)
        return kWebStreamHeaderNotAContainer;
    if (info.headerSize > static_cast<std::size_t>(end - begin))
        return kWebStreamHeaderNeedsMoreData;

    std::uint32_t levelCount = 0;
    if (!cursor.ReadNumber(info.levelsBeforeStreaming) || !cursor.ReadNumber(levelCount))
        return kWebStreamHeaderNeedsMoreData;
    if (info.levelsBeforeStreaming > levelCount)
        return kWebStreamHeaderNotAContainer;
    // The table must lie in the bytes at hand before it is allocated: a lying count costs nothing.
    if (std::uint64_t(levelCount) * 8 > cursor.Remaining())
        return kWebStreamHeaderNeedsMoreData;
    info.levels.resize(levelCount);
    for (WebStreamLevel& level : info.levels)
    {
        cursor.ReadNumber(level.compressedEnd);
        cursor.ReadNumber(level.uncompressedEnd);
    }

    info.completeFileSize = 0;
    if (info.streamVersion >= 2 && !cursor.ReadNumber(info.completeFileSize))
        return kWebStreamHeaderNeedsMoreData;
    std::uint32_t directorySize = 0;
    if (info.streamVersion >= 3 && !cursor.ReadNumber(directorySize))
        return kWebStreamHeaderNeedsMoreData;
    info.headerComplete = true;
    return kWebStreamHeaderComplete;
}

bool ReadWebStreamDirectory(WebStreamFileSink& sink, const std::uint8_t* data, std::size_t length)
{
    sink.ClearFiles();
    ContainerCursor cursor(data, data + length);
    std::uint32_t count = 0;
    bool valid = cursor.ReadNumber(count);
    const std::uint64_t expected = sink.GetExpectedSize();
    for (std::uint32_t i = 0; valid && i < count; ++i)
    {
        const char* name = nullptr;
        std::size_t nameLength = 0;
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        valid = cursor.ReadString(name, nameLength, length) == StringRead::kRead && cursor.ReadNumber(offset) &&
                cursor.ReadNumber(size);
        const std::uint64_t fileEnd = std::uint64_t(offset) + size;
        valid = valid && fileEnd <= 0xFFFFFFFFull && fileEnd <= expected;
        if (valid)
            sink.AddFile(name, offset, static_cast<std::uint32_t>(fileEnd));
    }
    if (!valid)
    {
        // A refused directory lists nothing, not the lines before the broken one.
        sink.ClearFiles();
        sink.SetError(kWebStreamDirectoryError);
    }
    return valid;
}
