/*
 * Turns generated textures into cache files and back, and keeps each material's entry folder in
 * step with the list of file names stored in it. A file is a 16-byte header, made of a 12-byte
 * record and a 32-bit pixel size, followed by the pixels. Loading checks the header before taking
 * any pixels, and fills a set of package UIDs that saving then uses to skip textures which came
 * from disk. Both paths edit the name list and end in the same step, which rewrites the list or
 * deletes the folder once no name is left.
 */
#include "Runtime/Procedural/ProceduralCache.h"
#include "Runtime/Procedural/ProceduralTexture.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/PathUtilities.h"
#include "Runtime/Web/DownloadCache.h"
#include "Platform/Windows/FileSystem.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
constexpr std::size_t kRecordBytes = 12;
constexpr std::size_t kHeaderBytes = 16;

// The record on disk: a 32-bit pixel word (meaningless there), then the 8 bytes of the record.
void PackRecord(const ProcEngineTexture& record, std::uint8_t out[kRecordBytes])
{
    // The pointer's place is zeroed, so no memory address of this run reaches the disk.
    std::memset(out, 0, 4);
    std::memcpy(out + 4, &record.width, 2);
    std::memcpy(out + 6, &record.height, 2);
    out[8] = record.pixelFormat;
    out[9] = record.channelOrder;
    out[10] = record.mipmapCount;
    out[11] = record.padding;
}

void UnpackRecord(const std::uint8_t in[kRecordBytes], ProcEngineTexture& record)
{
    // Pixels stay null until the caller has read them into its own allocation.
    record.pixels = nullptr;
    std::memcpy(&record.width, in + 4, 2);
    std::memcpy(&record.height, in + 6, 2);
    record.pixelFormat = in[8];
    record.channelOrder = in[9];
    record.mipmapCount = in[10];
    record.padding = in[11];
}

// Closes the file on every early return. A null pointer means the open failed or the file was
// already closed by hand.
struct FileCloser
{
    std::FILE* file;
    ~FileCloser()
    {
        if (file != nullptr)
            std::fclose(file);
    }
};

bool HasName(const std::vector<EngineString>& names, const EngineString& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

void DropName(std::vector<EngineString>& names, const EngineString& name)
{
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
}
} // namespace

// Bytes 1, 20 and 255 add "1", "20" and "255", giving "120255". Four characters per byte are
// enough for three digits and the terminator.
EngineString ProceduralCacheEntryName(const std::uint8_t hash[16])
{
    EngineString name;
    char digits[4];
    for (int index = 0; index < 16; ++index)
    {
        std::snprintf(digits, sizeof(digits), "%u", static_cast<unsigned>(hash[index]));
        name += digits;
    }
    return name;
}

EngineString ProceduralCacheFileName(std::uint32_t packageUID)
{
    char name[32];
    std::snprintf(name, sizeof(name), "%u.cache", packageUID);
    return EngineString(name);
}

// A stated level count is capped at the full chain, so a record cannot ask for more levels than
// its size has. Each side is halved per level but never drops below 1: an 8x2 texture at level 2
// counts as 2x1, since 2 >> 2 would be 0.
std::uint64_t ProceduralCachePixelBytes(const ProcEngineTexture& record, TextureFormat format)
{
    const int fullChain = CalculateMipCount(record.width, record.height, 1);
    const int levels = record.mipmapCount == 0 ? fullChain : std::min<int>(record.mipmapCount, fullChain);
    std::uint64_t bytes = 0;
    for (int level = 0; level < levels; ++level)
        bytes += static_cast<std::uint64_t>(
            CalculateImageSize(std::max(1, record.width >> level), std::max(1, record.height >> level), format));
    return bytes;
}

// The caller's record is assigned only after every check and read has succeeded. On failure, and
// with checkOnly, it stays untouched.
bool ReadProceduralCacheFile(const char* path, TextureFormat formatInUse, ProcEngineTexture& record, bool checkOnly)
{
    FileCloser file{std::fopen(path, "rb")};
    if (file.file == nullptr)
        return false;
    std::uint8_t header[kHeaderBytes];
    if (std::fread(header, 1, kHeaderBytes, file.file) != kHeaderBytes)
        return false;
    std::uint32_t size = 0;
    std::memcpy(&size, header + kRecordBytes, 4);
    // The sum is made in 64 bits: a stated size of 4294967295 plus 16 would wrap to 15 in 32 bits
    // and could match a tiny file.
    if (PlatformFileSize(path) != std::uint64_t(size) + kHeaderBytes)
        return false;
    if (checkOnly)
        return true;
    ProcEngineTexture read{};
    UnpackRecord(header, read);
    // The pixels are uploaded as the chain the record describes: a file that holds another amount
    // would make the upload read past them.
    if (read.width == 0 || read.height == 0 || read.pixelFormat != ProceduralTexture::EnginePixelFormat(formatInUse) ||
        ProceduralCachePixelBytes(read, formatInUse) != size)
        return false;
    // Running out of memory is reported as a failed read, which leaves the texture to be generated
    // instead.
    void* pixels = AllocateWithLabel(size, 16, kMemProcedural, kAllocateOptionReturnNullIfOutOfMemory, "", 0);
    if (pixels == nullptr)
        return false;
    if (std::fread(pixels, 1, size, file.file) != size)
    {
        MORVO_FREE(kMemProcedural, pixels);
        return false;
    }
    read.pixels = pixels;
    record = read;
    return true;
}

// A false result may leave a partly written file behind. Save deletes it and drops its name.
bool WriteProceduralCacheFile(const char* path, const ProceduralCacheTexture& texture, const ProcEngineTexture& record,
                              DownloadCacheFolder* space)
{
    // This comes before the pixel checks, so a kept file counts as written even when the record
    // has no pixels.
    if (IsExistingFile(path) && texture.hasUploadedPixels)
        return true;
    // The pixels hold the chain of the record's own format: only that of the format in use is written.
    const std::uint64_t size = ProceduralCachePixelBytes(record, texture.formatInUse);
    // The header stores the size in 32 bits, so a larger chain is refused rather than cut short.
    if (record.pixels == nullptr || record.pixelFormat != ProceduralTexture::EnginePixelFormat(texture.formatInUse) ||
        size > 0xFFFFFFFFu)
        return false;
    if (space != nullptr && !space->MakeRoom(size + kHeaderBytes))
        return false;
    FileCloser file{std::fopen(path, "wb")};
    if (file.file == nullptr)
        return false;
    std::uint8_t header[kHeaderBytes];
    PackRecord(record, header);
    const std::uint32_t size32 = static_cast<std::uint32_t>(size);
    std::memcpy(header + kRecordBytes, &size32, 4);
    bool written = std::fwrite(header, 1, kHeaderBytes, file.file) == kHeaderBytes;
    written = written && std::fwrite(record.pixels, 1, size, file.file) == size;
    // Buffered bytes may reach the disk only at the close, so its result counts too. The close
    // stands first in the expression so that it also runs after a failed write.
    written = std::fclose(file.file) == 0 && written;
    // Keeps FileCloser from closing the same file a second time.
    file.file = nullptr;
    return written;
}

bool CanReadProceduralCache(const ProceduralSystemMaterial& material)
{
    const int behavior = material.GetLoadingBehavior();
    return (behavior == 4 || behavior == 5) && !material.HasProceduralFlag(ProceduralMaterialFlags::CacheDirty);
}

// Builds on the read condition, so a material with changed inputs is neither read from nor written
// to the cache.
bool CanWriteProceduralCache(const ProceduralSystemMaterial& material)
{
    return CanReadProceduralCache(material) && !material.HasProceduralFlag(ProceduralMaterialFlags::CacheWritten);
}

ProceduralCacheEntry::ProceduralCacheEntry(DownloadCacheFolder& cache, const std::uint8_t hash[16])
    : m_Cache(cache), m_Name(ProceduralCacheEntryName(hash))
{
    m_Folder = cache.CachePath(std::string_view(m_Name.CStr(), m_Name.size()), false);
}

// An unreadable list comes back empty, which callers treat as an entry that does not exist.
std::vector<EngineString> ProceduralCacheEntry::ReadNames() const
{
    // The info reader refuses names that could leave the folder.
    std::vector<EngineString> names;
    if (!ReadBundleInfo(m_Folder.CStr(), nullptr, &names))
        names.clear();
    return names;
}

// Last step of Load and Save. The byte count matters only for a new entry, which is added to the
// cache with its size; an existing one just has its time of use renewed.
void ProceduralCacheEntry::KeepNames(const std::vector<EngineString>& names, bool isNewEntry, std::uint64_t bytes)
{
    if (names.empty())
    {
        DeleteFileOrFolder(m_Folder.CStr());
        return;
    }
    const std::int64_t now = DownloadCache::CurrentTime();
    WriteBundleInfo(m_Folder.CStr(), names, now);
    if (isNewEntry)
        m_Cache.AddEntry(m_Folder, bytes);
    else
        m_Cache.MarkUsed(m_Folder, now);
}

// Only file sizes are compared here, so Load can still reject a file whose format or dimensions do
// not fit.
bool ProceduralCacheEntry::IsCachedDataAvailable(const std::vector<ProceduralCacheTexture>& textures) const
{
    if (ReadNames().empty())
        return false;
    for (const ProceduralCacheTexture& texture : textures)
    {
        ProcEngineTexture record{};
        const EngineString path = JoinPath(m_Folder.CStr(), ProceduralCacheFileName(texture.packageUID).CStr());
        if (!ReadProceduralCacheFile(path.CStr(), texture.formatInUse, record, true))
            return false;
    }
    return true;
}

// A bad file does not stop the loop: the remaining textures are still read, and the result tells
// the caller that some must be generated.
bool ProceduralCacheEntry::Load(const std::vector<ProceduralCacheTexture>& textures, ProceduralOutputMap& outputs,
                                std::set<std::uint32_t>& loaded)
{
    std::vector<EngineString> names = ReadNames();
    if (names.empty())
        return false;
    bool all = true;
    for (const ProceduralCacheTexture& texture : textures)
    {
        const EngineString name = ProceduralCacheFileName(texture.packageUID);
        const EngineString path = JoinPath(m_Folder.CStr(), name.CStr());
        ProcEngineTexture record{};
        if (ReadProceduralCacheFile(path.CStr(), texture.formatInUse, record, false))
        {
            ProcEngineTexture& slot = outputs[texture.texture];
            // The slot may hold pixels from an earlier generation. They are freed first because
            // the slot owns them and is about to be overwritten.
            if (slot.pixels != nullptr)
                MORVO_FREE(kMemProcedural, slot.pixels);
            slot = record;
            loaded.insert(texture.packageUID);
            continue;
        }
        all = false;
        DeleteFileOrFolder(path.CStr());
        DropName(names, name);
    }
    // If every listed file was bad, the list is now empty and the whole folder goes.
    KeepNames(names, false, 0);
    return all;
}

bool ProceduralCacheEntry::Save(const std::vector<ProceduralCacheTexture>& textures, const ProceduralOutputMap& outputs,
                                const std::set<std::uint32_t>& loaded)
{
    std::vector<EngineString> names = ReadNames();
    // Decided before any file is written, because the names added below would make a new entry
    // look like an old one.
    const bool isNewEntry = names.empty();
    if (m_Cache.CachePath(std::string_view(m_Name.CStr(), m_Name.size()), true).empty())
        return false;
    std::uint64_t bytes = 0;
    for (const ProceduralCacheTexture& texture : textures)
    {
        auto output = outputs.find(texture.texture);
        // Textures read from the cache are skipped, and their names stay in the list from the
        // earlier read.
        if (output == outputs.end() || loaded.count(texture.packageUID) != 0)
            continue;
        const EngineString name = ProceduralCacheFileName(texture.packageUID);
        const EngineString path = JoinPath(m_Folder.CStr(), name.CStr());
        if (WriteProceduralCacheFile(path.CStr(), texture, output->second, &m_Cache))
        {
            bytes += ProceduralCachePixelBytes(output->second, texture.formatInUse) + kHeaderBytes;
            if (!HasName(names, name))
                names.push_back(name);
        }
        else
        {
            // Removes whatever the failed write left, so that the list never names an incomplete
            // file.
            DeleteFileOrFolder(path.CStr());
            DropName(names, name);
        }
    }
    KeepNames(names, isNewEntry, bytes);
    return !names.empty();
}
