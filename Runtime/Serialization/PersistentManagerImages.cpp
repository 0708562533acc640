// Resource images beside serialized files opened from a path.
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/PathUtilities.h"
#include "Runtime/Serialization/PersistentManager.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace
{
// The index here is the same image kind that selects the slot in ResourceImageSet, so reordering
// the suffixes would attach a file to the wrong kind.
const char* const kImageSuffixes[kResourceImageCount] = {"resG", "res", "resS"};

// Deleter of the shared image bytes. It must use the memory label ReadResourceImage allocates
// with, and the cast is needed because the owner only holds a pointer to const.
void FreeImageBytes(const std::uint8_t* bytes) { MORVO_FREE(kMemResource, const_cast<std::uint8_t*>(bytes)); }
} // namespace

void PersistentObjectManager::SetMaximumResourceImageSize(std::uint64_t bytes)
{
    std::lock_guard<LoadingManagerLock> lock(m_MainLock);
    m_MaximumResourceImageSize = bytes;
}

// Reads a whole image. A short read is reported and the image kept, its missing tail zero.
std::shared_ptr<const std::uint8_t> PersistentObjectManager::ReadResourceImage(const std::string& path,
                                                                            std::size_t size)
{
    // At least one byte is requested, so an empty image still gets a real pointer and null can
    // only mean that the allocation failed.
    auto* bytes = static_cast<std::uint8_t*>(MORVO_MALLOC_NULL(kMemResource, size > 0 ? size : 1));
    if (bytes == nullptr)
    {
        const std::string message = "Resource image '" + path + "' does not fit in memory.";
        ErrorString(message.c_str());
        return nullptr;
    }
    std::size_t read = 0;
    if (std::FILE* file = std::fopen(path.c_str(), "rb"))
    {
        read = std::fread(bytes, 1, size, file);
        std::fclose(file);
    }
    // This also covers a file that could not be opened: read is still 0 then, and the whole buffer
    // is zeroed.
    if (read < size)
    {
        ErrorString("Resource image couldn't be loaded completely");
        std::memset(bytes + read, 0, size - read);
    }
    return std::shared_ptr<const std::uint8_t>(bytes, &FreeImageBytes);
}

void PersistentObjectManager::LoadResourceImages(const std::string& actualPath, ResourceImageSet& images)
{
    for (int kind = 0; kind < kResourceImageCount; ++kind)
    {
        const std::string candidate = AddPathExtension(actualPath, kImageSuffixes[kind]).c_str();
        std::string path;
        // Missing and refused images both leave their slot untouched. From here on the resolved
        // path is used, also as the key of the retained copies.
        if (ConfineToDataFolder(candidate, candidate, path) != OpenCheck::Ok)
            continue;
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(path, error);
        if (error)
            continue;
        // An image of exactly the maximum size is still accepted.
        if (size > m_MaximumResourceImageSize)
        {
            const std::string message = "Resource image '" + path + "' is larger than " +
                                        std::to_string(m_MaximumResourceImageSize) + " bytes; it is not loaded.";
            ErrorString(message.c_str());
            continue;
        }
        ResourceImage& image = images.images[kind];
        image.path = EngineString(path.c_str());
        image.size = static_cast<std::size_t>(size);
        // A streamed image gets only its path and size; its bytes are neither read nor retained
        // here.
        if (kind == kResourceImageStreamed)
            continue;
        // The lookup inserts an empty entry for a new path, so null bytes mean "not read yet". A
        // later open of the same path shares the first copy.
        RetainedImage& retained = m_RetainedImages[path];
        if (retained.bytes == nullptr)
        {
            retained.bytes = ReadResourceImage(path, image.size);
            retained.size = image.size;
        }
        // Dropping the empty entry lets a later open try again, and resetting the slot takes back
        // the path and size set above.
        if (retained.bytes == nullptr)
        {
            m_RetainedImages.erase(path);
            image = ResourceImage();
            continue;
        }
        images.storage[kind] = retained.bytes;
        image.data = retained.bytes.get();
        // The size must describe the copy, not the disk: if 100 bytes were retained and the file
        // now has 60, all 100 are still valid.
        image.size = retained.size;
    }
}
