#pragma once

#include <cstdint>
#include <cstring>

// The options word carried by every transfer.
namespace TransferOptions
{
enum : std::uint32_t
{
    None = 0,
    FileLocalReferences = 0x1,
    LeaveUnindexedFields = 0x20,
    Version350File = 0x80,
    ReadFromSerializedFile = 0x100,
    ByteSwapped = 0x200,
    BuildForComparison = 0x2000,
    InMemoryCopy = 0x4000,
    ThreadedLoad = 0x800000,
    BuiltinResourcesFile = 0x1000000,
};
}

// The meta-flag word passed with every field; the machinery itself reads only these three bits,
// every other bit is recorded in the type tree and handed to reference functors unchanged.
namespace TransferMetaFlags
{
enum : std::uint32_t
{
    NoMetaFlags = 0,
    StringArrayFlag = 0x1,
    UnindexedField = 0x1000,
    AlignAfterField = 0x4000,
    ChildAligns = 0x8000,
};
}

class BlobAllocator;

template <typename T>
inline void SwapEndianBytes(T& value)
{
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
    if constexpr (sizeof(T) > 1)
    {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (std::size_t i = 0; i < sizeof(T) / 2; ++i)
        {
            const unsigned char t = bytes[i];
            bytes[i] = bytes[sizeof(T) - 1 - i];
            bytes[sizeof(T) - 1 - i] = t;
        }
        std::memcpy(&value, bytes, sizeof(T));
    }
}

// State shared by every transfer kind: the options word, then a user-data word for the transfer
// functions (cleared at set-up).
class TransferBase
{
public:
    explicit TransferBase(std::uint32_t options = 0) : m_Flags(options) {}

    std::uint32_t GetFlags() const { return m_Flags; }
    void SetFlags(std::uint32_t options) { m_Flags = options; }
    bool HasOption(std::uint32_t option) const { return (m_Flags & option) != 0; }
    bool NeedsInstanceIDRemapping() const { return HasOption(TransferOptions::FileLocalReferences); }
    bool IsInMemoryCopy() const { return HasOption(TransferOptions::InMemoryCopy); }
    void* GetUserData() const { return m_UserData; }
    void SetUserData(void* userData) { m_UserData = userData; }
    // Where the records and arrays of a blob being read come from: the blob's owner sets its
    // arena before transferring the blob. Null: nothing can be allocated.
    BlobAllocator* GetBlobAllocator() const { return m_BlobAllocator; }
    void SetBlobAllocator(BlobAllocator* allocator) { m_BlobAllocator = allocator; }

    // Defaults for the kinds that do not track stored versions.
    void DeclareVersion(int) {}
    bool StoredVersionIsCurrent() const { return true; }
    bool StoredVersionIs(int) const { return false; }
    bool StoredVersionIsAtMost(int) const { return false; }
    bool DidReadLastField() const { return true; }
    bool ConvertsEndianness() const { return false; }

protected:
    std::uint32_t m_Flags;
    void* m_UserData = nullptr;
    BlobAllocator* m_BlobAllocator = nullptr;
};

// Converts object references between instance IDs and file-local (file ID, path ID) pairs. The
// persistent object manager installs one; without it references travel as instance IDs.
class FileLocalReferenceResolver
{
public:
    virtual ~FileLocalReferenceResolver() = default;
    virtual std::int32_t FileLocalToInstanceID(std::int32_t fileID, std::int32_t pathID) = 0;
    virtual void InstanceIDToFileLocal(std::int32_t instanceID, std::int32_t& fileID, std::int32_t& pathID) = 0;
};
void SetFileLocalReferenceResolver(FileLocalReferenceResolver* resolver);
FileLocalReferenceResolver* GetFileLocalReferenceResolver();

// Reads a reference's two stored words into an instance ID.
std::int32_t StoredReferenceToInstanceID(std::uint32_t options, std::int32_t fileID, std::int32_t pathID);
// The two words written for an instance ID.
void InstanceIDToStoredReference(std::uint32_t options, std::int32_t instanceID, std::int32_t& fileID,
                                 std::int32_t& pathID);
