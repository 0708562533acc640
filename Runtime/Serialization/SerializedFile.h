#pragma once

// One opened serialized file: header and metadata (type trees, object table, external
// references) are read at opening; object data is read later, one object at a time.
#include "Runtime/Foundation/Memory/StlAllocator.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Serialization/CacheReader.h"
#include "Runtime/Serialization/StreamedBinaryRead.h"
#include "Runtime/Serialization/TypeTree.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct SerializedObjectEntry
{
    std::int32_t localID = 0;
    std::int32_t byteStart = 0; // data offset already added
    std::int32_t byteSize = 0;
    std::int32_t typeID = 0;
    std::int16_t classID = 0;
    std::int16_t destroyed = 0;
};

struct SerializedGUID
{
    std::uint32_t data[4] = {0, 0, 0, 0};
};

struct ExternalReference
{
    std::string pathName;
    std::int32_t type = 0;
    SerializedGUID guid;
};

struct SerializedTypeEntry
{
    std::unique_ptr<TypeTree> storedTree;
    std::unique_ptr<TypeTree> currentTree;
    bool equal = false;
};

class Object;

// Deletes an object made with MORVO_NEW under a fixed label.
template <MemoryLabel Label>
struct LabeledDelete
{
    template <typename T>
    void operator()(T* object) const
    {
        MORVO_DELETE(object, Label);
    }
};

// The images beside a file opened from a path, in the order they are looked for: "resG", "res"
// (both read into memory) and "resS" (kept as a path and size, streamed later).
enum ResourceImageKind : int
{
    kResourceImageGPU = 0,
    kResourceImageDefault = 1,
    kResourceImageStreamed = 2,
    kResourceImageCount = 3,
};

// The images handed to a file. The storage keeps the bytes of in-memory images alive; the file
// shares it, so images outlive the file while anything else still holds them.
struct ResourceImageSet
{
    ResourceImage images[kResourceImageCount];
    std::shared_ptr<const std::uint8_t> storage[kResourceImageCount];
};

class SerializedAssetFile
{
public:
    SerializedAssetFile() = default;
    SerializedAssetFile(const SerializedAssetFile&) = delete;
    SerializedAssetFile& operator=(const SerializedAssetFile&) = delete;
    ~SerializedAssetFile();

    bool InitFromPath(const char* path, const ResourceImageSet* images, std::size_t cacheBlockSize,
                      std::size_t cacheBlockCount, std::uint32_t openFlags, std::uint32_t baseOffset = 0);
    bool InitFromMemory(const dynamic_array<std::uint8_t*>& blocks, std::size_t size, std::uint32_t baseOffset,
                        std::uint32_t openFlags);

    // Reads the object stored under localID into object, producing it from the class registry
    // (with instanceID and mode) when null. Absent or destroyed entries leave object untouched.
    void ReadObjectData(std::int32_t localID, std::int32_t instanceID, ObjectCreationMode mode, bool persistent,
                        Object*& object);

    bool IsAvailable(std::int32_t localID) const;
    int GetClassIDAtLocalID(std::int32_t localID) const;
    std::int32_t GetHighestLocalID() const;
    // Local IDs in table order, without destroyed entries and entries whose class this program
    // cannot produce.
    void GetAllLocalIDs(std::vector<std::int32_t>& localIDs) const;
    void SetObjectDestroyed(std::int32_t localID);
    // Appends a reference; its local file ID is the new count.
    std::size_t AddExternalReference(const std::string& pathName, std::int32_t type, const SerializedGUID& guid);

    const std::vector<SerializedObjectEntry>& GetObjectTable() const { return m_Objects; }
    using ExternalReferenceList = std::deque<ExternalReference, StlAllocator<ExternalReference, kMemSerialization>>;
    const ExternalReferenceList& GetExternalReferences() const { return m_Externals; }
    const std::map<int, SerializedTypeEntry>& GetTypeTable() const { return m_Types; }
    bool HasTypeTrees() const { return !m_Types.empty(); }
    std::int32_t GetTargetPlatform() const { return m_TargetPlatform; }
    std::uint32_t GetFileFlags() const { return m_Flags; }
    bool IsBigEndian() const { return m_BigEndian; }
    bool IsHeldInMemory() const { return m_HeldInMemory; }
    std::uint32_t GetFormatVersion() const { return m_Version; }
    const std::string& GetWriterVersion() const { return m_WriterVersion; }
    const ResourceImage& GetResourceImage(int kind) const { return m_Images.images[kind]; }
    CacheReaderBase* GetCacher() const { return m_Cacher.get(); }
    EngineString GetSourceName() const;

    bool m_OpenedAsStream = false;

private:
    bool ReadHeader();
    template <bool kSwap>
    bool ParseMetadata(const std::uint8_t* data, std::size_t size);
    // The index of the entry of localID, else of the first entry above it (the table's size when none is).
    std::size_t EntryPosition(std::int32_t localID) const;
    const SerializedObjectEntry* FindEntry(std::int32_t localID) const;
    bool PrepareTypeEntry(const SerializedObjectEntry& entry, Object& object, SerializedTypeEntry*& typeEntry);
    // Both answer false when the object's script destroyed it during the read.
    bool ReadStreamed(const SerializedObjectEntry& entry, Object& object, std::uint32_t options);
    bool ReadSafe(const SerializedObjectEntry& entry, const TypeTree& storedTree, Object& object, std::uint32_t options);

    std::unique_ptr<CacheReaderBase, LabeledDelete<kMemFile>> m_Cacher;
    ResourceImageSet m_Images;
    std::uint32_t m_BaseOffset = 0;
    std::uint32_t m_Flags = 0;
    std::uint32_t m_Version = 0;
    std::uint32_t m_DataOffset = 0;
    std::uint32_t m_DataEnd = 0;
    std::int32_t m_TargetPlatform = -2;
    bool m_BigEndian = false;
    bool m_HeldInMemory = false;
    std::string m_WriterVersion;
    std::map<int, SerializedTypeEntry> m_Types;
    std::vector<SerializedObjectEntry> m_Objects;
    ExternalReferenceList m_Externals;
};

// Files are owned under the label "Serialization".
using SerializedAssetFilePtr = std::unique_ptr<SerializedAssetFile, LabeledDelete<kMemSerialization>>;
inline SerializedAssetFilePtr NewSerializedAssetFile()
{
    return SerializedAssetFilePtr(MORVO_NEW(SerializedAssetFile, kMemSerialization)());
}

// Block size of the data a file held in memory is handed in.
constexpr std::size_t kSerializedMemoryBlockSize = 102400;
