/*
 * Gives audio decoders one byte-reading interface over three kinds of storage: a memory block, a
 * region of a file, or a set of caller callbacks. A factory validates or opens the storage and
 * returns a heap object, which the decoder then drives through Read and Seek until
 * DestroyByteSource releases it along with its buffer, file or handle. Positions are relative to
 * the start of the source, so a sound embedded in a larger file reads as if it stood alone. A
 * short read still delivers its bytes and reports end of file in the same call, so callers must
 * look at bytesRead as well as the result.
 */
#include "Runtime/Audio/Kit/AudioDecoder.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <cstdio>
#include <cstring>

namespace
{
class MemoryByteSource final : public AudioByteSource
{
public:
    // With pointToCaller set only the pointer is kept, so the caller's block must outlive this
    // source.
    MemoryByteSource(const void* data, std::size_t size, bool pointToCaller) : m_Size(size), m_Owned(!pointToCaller)
    {
        if (pointToCaller)
            m_Data = static_cast<const std::uint8_t*>(data);
        else
        {
            // An empty sound still allocates one byte, so the copy never asks for a zero-sized
            // block.
            void* copy = MORVO_MALLOC(kMemAudioKitStream, size > 0 ? size : 1);
            if (size > 0)
                std::memcpy(copy, data, size);
            m_Data = static_cast<const std::uint8_t*>(copy);
        }
    }
    ~MemoryByteSource() override
    {
        if (m_Owned)
            MORVO_FREE(kMemAudioKitStream, const_cast<std::uint8_t*>(m_Data));
    }
    AudioResult Read(void* buffer, std::size_t size, std::size_t* bytesRead) override
    {
        std::size_t available = m_Position < m_Size ? m_Size - std::size_t(m_Position) : 0;
        std::size_t count = size < available ? size : available;
        if (count > 0)
            std::memcpy(buffer, m_Data + m_Position, count);
        m_Position += count;
        *bytesRead = count;
        // With 10 bytes and the position at 8, a read of 4 copies 2, moves to 10 and returns end
        // of file.
        return count < size ? kAudioErrFileEOF : kAudioOK;
    }
    AudioResult Seek(std::uint64_t position) override
    {
        // Seeking exactly to the end is allowed; the next non-empty read then returns 0 bytes and
        // end of file.
        if (position > m_Size)
            return kAudioErrFileCouldNotSeek;
        m_Position = position;
        return kAudioOK;
    }
    std::uint64_t Tell() const override { return m_Position; }
    std::uint64_t Size() const override { return m_Size; }

private:
    const std::uint8_t* m_Data = nullptr;
    std::size_t m_Size;
    std::uint64_t m_Position = 0;
    bool m_Owned;
};

// Owns the open file and expects it to be already positioned at the region's first byte, because
// the constructor does not seek.
class FileByteSource final : public AudioByteSource
{
public:
    FileByteSource(std::FILE* file, std::uint64_t offset, std::uint64_t length)
        : m_File(file), m_Offset(offset), m_Length(length)
    {
    }
    ~FileByteSource() override { std::fclose(m_File); }
    AudioResult Read(void* buffer, std::size_t size, std::size_t* bytesRead) override
    {
        // Reads stop at the region's end even when the file goes on, so bytes stored after this
        // sound are not handed to the decoder.
        std::uint64_t available = m_Position < m_Length ? m_Length - m_Position : 0;
        std::size_t wanted = size < available ? size : std::size_t(available);
        std::size_t count = wanted > 0 ? std::fread(buffer, 1, wanted, m_File) : 0;
        m_Position += count;
        *bytesRead = count;
        return count < size ? kAudioErrFileEOF : kAudioOK;
    }
    AudioResult Seek(std::uint64_t position) override
    {
        // The range is tested first, so a refused seek leaves the file where it was. In a region
        // at offset 40, position 10 lands on file byte 50.
        if (position > m_Length || fseeko(m_File, off_t(m_Offset + position), SEEK_SET) != 0)
            return kAudioErrFileCouldNotSeek;
        m_Position = position;
        return kAudioOK;
    }
    std::uint64_t Tell() const override { return m_Position; }
    std::uint64_t Size() const override { return m_Length; }

private:
    std::FILE* m_File;
    std::uint64_t m_Offset;
    std::uint64_t m_Length;
    std::uint64_t m_Position = 0;
};

class UserFileByteSource final : public AudioByteSource
{
public:
    UserFileByteSource(const AudioCreateSoundExInfo& info, void* handle, void* userData, unsigned int size)
        : m_Close(info.userclose), m_Read(info.userread), m_Seek(info.userseek), m_Handle(handle),
          m_UserData(userData), m_Size(size)
    {
    }
    ~UserFileByteSource() override
    {
        if (m_Close != nullptr)
            m_Close(m_Handle, m_UserData);
    }
    AudioResult Read(void* buffer, std::size_t size, std::size_t* bytesRead) override
    {
        unsigned int got = 0;
        // The callback counts in 32 bits, so a larger request is capped rather than truncated by
        // the cast.
        unsigned int request = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : unsigned(size);
        AudioResult result = m_Read(m_Handle, buffer, request, &got, m_UserData);
        if (got > request)
            got = request; // a callback cannot claim more than it was given room for
        m_Position += got;
        *bytesRead = got;
        // Only a successful short read becomes end of file; an error from the callback is passed
        // on as it is.
        if (result == kAudioOK && got < size)
            result = kAudioErrFileEOF;
        return result;
    }
    AudioResult Seek(std::uint64_t position) override
    {
        // A source without a seek callback can only be read forward. Range checks against the size
        // are left to the callback, and the position moves only when it succeeds.
        if (m_Seek == nullptr || position > 0xFFFFFFFFull)
            return kAudioErrFileCouldNotSeek;
        AudioResult result = m_Seek(m_Handle, unsigned(position), m_UserData);
        if (result == kAudioOK)
            m_Position = position;
        return result;
    }
    std::uint64_t Tell() const override { return m_Position; }
    std::uint64_t Size() const override { return m_Size; }

private:
    AudioFileCloseCallback m_Close;
    AudioFileReadCallback m_Read;
    AudioFileSeekCallback m_Seek;
    void* m_Handle;
    void* m_UserData;
    std::uint64_t m_Size;
    std::uint64_t m_Position = 0;
};
} // namespace

AudioByteSource* CreateMemoryByteSource(const void* data, std::size_t size, bool pointToCaller)
{
    return MORVO_NEW(MemoryByteSource, kMemAudioKit)(data, size, pointToCaller);
}

AudioByteSource* CreateFileByteSource(const char* path, std::uint64_t offset, std::uint64_t length,
                                      AudioResult* result)
{
    *result = kAudioErrFileNotFound;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
        return nullptr;
    if (fseeko(file, 0, SEEK_END) != 0)
    {
        std::fclose(file);
        return nullptr;
    }
    const off_t end = ftello(file);
    const std::uint64_t fileSize = end < 0 ? 0 : std::uint64_t(end);
    // Comparing with the remainder avoids the overflow that offset + length could have. In a
    // 100-byte file, offset 40 leaves 60, so a length of 70 is refused.
    if (offset > fileSize || length > fileSize - offset)
    {
        std::fclose(file);
        *result = kAudioErrFileBad;
        return nullptr;
    }
    // Measuring the size left the file at its end; it must be at the region's start before the
    // source takes over.
    if (fseeko(file, off_t(offset), SEEK_SET) != 0)
    {
        std::fclose(file);
        return nullptr;
    }
    if (length == 0)
        length = fileSize - offset;
    *result = kAudioOK;
    return MORVO_NEW(FileByteSource, kMemAudioKit)(file, offset, length);
}

AudioByteSource* CreateUserFileByteSource(const char* name, const AudioCreateSoundExInfo& info, AudioResult* result)
{
    if (info.useropen == nullptr || info.userread == nullptr)
    {
        *result = kAudioErrInvalidParam;
        return nullptr;
    }
    unsigned int size = 0;
    void* handle = nullptr;
    // Passed by address, so the open callback may replace it; the resulting value goes to the
    // later read, seek and close calls.
    void* userData = info.userdata;
    *result = info.useropen(name, 0, &size, &handle, &userData);
    // No source exists after a failed open, so the close callback is not called for it.
    if (*result != kAudioOK)
        return nullptr;
    return MORVO_NEW(UserFileByteSource, kMemAudioKit)(info, handle, userData, size);
}

void DestroyByteSource(AudioByteSource* source)
{
    // The label must match the one the factories allocate with; the copied bytes of a memory
    // source are freed separately under their own label.
    MORVO_DELETE(source, kMemAudioKit);
}
