/*
 * Opens a serialized file and reads its objects one by one on request. An init call attaches a
 * cache reader, and ReadHeader then checks the fixed header, finds the metadata block and has
 * ParseMetadata fill the type, object and external tables. ReadObjectData later looks up a local
 * ID in that object table, prepares the class's type entry and reads the bytes either straight
 * through or guided by the stored type tree. Positions in the tables count from the base offset,
 * which is added when bytes are fetched. The object table stays strictly ascending by local ID,
 * because every lookup depends on that order.
 */
#include "Runtime/Serialization/SerializedFile.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/StreamedBinaryRead.h"
#include "Runtime/Serialization/TransferBase.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
// All 20 bytes must be present whatever the version, though versions below 9 use only the first
// 12.
constexpr std::size_t kHeaderSize = 20;
// The root has depth 0, so a node at depth 49 passes and one at depth 50 is refused. This bounds
// the recursion on file data.
constexpr int kMaximumTypeTreeDepth = 50;
constexpr std::int32_t kMaximumTypeTreeChildren = 5000;

// Applied to the keys of the type table and to both class fields of an object entry, so an entry
// holding 1012 finds the layout stored under 1011 and the reverse.
int NormalizeClassKey(int value) { return value == 1012 ? 1011 : value; }

// The header words are big-endian even when the rest of the file is not. Bytes 00 00 00 09 give 9.
// Each byte is widened before its shift, so a high first byte cannot overflow a signed int.
std::uint32_t ReadBigEndian32(const std::uint8_t* bytes)
{
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) |
           std::uint32_t(bytes[3]);
}

// Reads the metadata block from memory; every read is bounds-checked and a short block
// turns the reader into a failed state instead of reading past its end.
template <bool kSwap>
class MetadataReader
{
public:
    // The block is borrowed, not copied, and must outlive the reader.
    MetadataReader(const std::uint8_t* data, std::size_t size) : m_Data(data), m_Size(size) {}

    // Once set, the flag is not cleared, so one test after a run of reads covers them all.
    bool Failed() const { return m_Failed; }
    std::size_t Remaining() const { return m_Size - m_Position; }

    template <typename T>
    T Read()
    {
        T value{};
        if (Remaining() < sizeof(T))
        {
            // Moving to the end makes the following reads fail too, and the caller gets zeros
            // rather than values taken from a wrong position.
            m_Failed = true;
            m_Position = m_Size;
            return value;
        }
        // Strings of any length come before the numbers, so a value may sit at an unaligned
        // address; copying bytes avoids reading it through a typed pointer.
        std::uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, m_Data + m_Position, sizeof(T));
        // Stored bytes 00 00 00 05 become 05 00 00 00, which a little-endian machine reads as 5.
        if constexpr (kSwap)
            std::reverse(bytes, bytes + sizeof(T));
        std::memcpy(&value, bytes, sizeof(T));
        m_Position += sizeof(T);
        return value;
    }

    void Skip(std::size_t count)
    {
        if (Remaining() < count)
        {
            m_Failed = true;
            m_Position = m_Size;
            return;
        }
        m_Position += count;
    }

    // Up to the NUL (consumed); a string reaching the end of the block ends there.
    std::string ReadString()
    {
        // Unlike Read, an exhausted block gives an empty string without setting the failure flag.
        if (Remaining() == 0)
            return std::string();
        const std::uint8_t* begin = m_Data + m_Position;
        const void* nul = std::memchr(begin, 0, Remaining());
        const std::size_t length = nul != nullptr ? static_cast<const std::uint8_t*>(nul) - begin : Remaining();
        std::string text(reinterpret_cast<const char*>(begin), length);
        // For the bytes "ab" and a NUL the length is 2 and the position moves by 3; without a NUL
        // it stops exactly at the end of the block.
        m_Position += length + (nul != nullptr ? 1 : 0);
        return text;
    }

    // A count of items each taking at least minimumItemBytes cannot exceed what remains.
    bool CountFits(std::int64_t count, std::size_t minimumItemBytes)
    {
        // The sign is tested first, since a negative count would turn into a huge unsigned one.
        // The product is formed in 64 bits: 3 items of 18 bytes need 54 remaining. A zero count
        // passes unless an earlier read has failed.
        if (count < 0 || static_cast<std::uint64_t>(count) * minimumItemBytes > Remaining())
            m_Failed = true;
        return !m_Failed;
    }

private:
    const std::uint8_t* m_Data;
    std::size_t m_Size;
    // Never exceeds m_Size, so the subtraction in Remaining cannot wrap.
    std::size_t m_Position = 0;
    bool m_Failed = false;
};

// Reads a node's own fields, then its children depth first, in file order. The set of fields
// depends on the version, so each condition below must match the stored layout or all later reads
// shift. On false the tree is only partly filled and the caller drops it.
template <bool kSwap>
bool ReadTypeTreeNode(MetadataReader<kSwap>& reader, TypeTree& node, std::uint32_t version, int depth)
{
    std::string type = reader.ReadString();
    // Both spellings of the two integer types end up as one name in the tree, which is later
    // compared with the tree generated for the running program.
    if (type == "SInt32")
        type = "int";
    else if (type == "UInt32")
        type = "unsigned int";
    node.m_Type = TypeTreeString(type.c_str(), type.size());
    const std::string name = reader.ReadString();
    node.m_Name = TypeTreeString(name.c_str(), name.size());
    node.m_ByteSize = reader.template Read<std::int32_t>();
    if (version == 2)
        reader.Skip(4);
    // Version 3 stores neither this index nor the meta flag; the node then keeps its default
    // values for both.
    if (version != 3)
        node.m_Index = reader.template Read<std::int32_t>();
    node.m_IsArray = reader.template Read<std::int32_t>();
    node.m_Version = reader.template Read<std::int32_t>();
    if (version != 3)
        node.m_MetaFlag = reader.template Read<std::uint32_t>();
    const std::int32_t childCount = reader.template Read<std::int32_t>();
    // Covers all the integers above. A negative child count gets past the limit test below and is
    // refused by CountFits.
    if (reader.Failed())
        return false;
    if (depth + 1 > kMaximumTypeTreeDepth || childCount > kMaximumTypeTreeChildren)
    {
        ErrorString("Fatal error while reading file. Header is invalid!");
        return false;
    }
    // Smallest node: two empty strings and the always-present integers.
    if (!reader.CountFits(childCount, 2 + 4 * 4))
        return false;
    for (std::int32_t i = 0; i < childCount; ++i)
    {
        TypeTree& child = node.AddChild();
        if (!ReadTypeTreeNode(reader, child, version, depth + 1))
            return false;
    }
    return true;
}

// Only versions 8 and 9 store a platform, and only they are checked against this list.
bool IsAcceptedTargetPlatform(std::int32_t platform)
{
    static const std::int32_t kAccepted[] = {2, 3, 4, 5, 6, 7, 14, 16, 17, 19, 21, 22, 23, 24, 25, 27};
    return std::find(std::begin(kAccepted), std::end(kAccepted), platform) != std::end(kAccepted);
}

// A file without type trees is readable only by the build that wrote it.
bool IsExactWriterVersion(const std::string& version)
{
    // With no line feed the whole string must match; otherwise the decision rests on the text
    // after the first line feed, which must be exactly "1".
    const std::size_t lineFeed = version.find('\n');
    if (lineFeed == std::string::npos)
        return version == "4.5.5f1";
    return version.compare(lineFeed + 1, std::string::npos, "1") == 0;
}
} // namespace

SerializedAssetFile::~SerializedAssetFile() = default;

EngineString SerializedAssetFile::GetSourceName() const
{
    // There is no reader before an init call, so a fixed name stands in.
    return m_Cacher != nullptr ? m_Cacher->SourceName() : EngineString("none");
}

bool SerializedAssetFile::InitFromPath(const char* path, const ResourceImageSet* images, std::size_t cacheBlockSize,
                                       std::size_t cacheBlockCount, std::uint32_t openFlags, std::uint32_t baseOffset)
{
    // Copying the set also shares ownership of the in-memory bytes. With a null pointer the slots
    // stay empty.
    if (images != nullptr)
        m_Images = *images;
    // The label must be the one the pointer's deleter uses, kMemFile. The reader also has to exist
    // before ReadHeader, which fetches everything through it.
    m_Cacher.reset(MORVO_NEW(FileCacheReader, kMemFile)(path, cacheBlockSize, cacheBlockCount));
    m_BaseOffset = baseOffset;
    m_Flags = openFlags | TransferOptions::ReadFromSerializedFile;
    return ReadHeader();
}

// Differs from opening by path in that the data comes in blocks of kSerializedMemoryBlockSize
// bytes and no resource images are set.
bool SerializedAssetFile::InitFromMemory(const dynamic_array<std::uint8_t*>& blocks, std::size_t size,
                                         std::uint32_t baseOffset, std::uint32_t openFlags)
{
    m_HeldInMemory = true;
    m_Cacher.reset(MORVO_NEW(MemoryCacheReader, kMemFile)(blocks, size, kSerializedMemoryBlockSize));
    m_BaseOffset = baseOffset;
    m_Flags = openFlags | TransferOptions::ReadFromSerializedFile;
    return ReadHeader();
}

bool SerializedAssetFile::ReadHeader()
{
    const std::size_t sourceLength = m_Cacher->SourceLength();
    // The first comparison keeps the unsigned subtraction in the second from wrapping when the
    // base offset lies past the end.
    if (sourceLength < m_BaseOffset || sourceLength - m_BaseOffset < kHeaderSize)
        return false;
    std::uint8_t header[kHeaderSize];
    m_Cacher->ReadUncached(header, m_BaseOffset, kHeaderSize);
    const std::uint32_t metadataSize = ReadBigEndian32(header);
    const std::uint32_t fileSize = ReadBigEndian32(header + 4);
    m_Version = ReadBigEndian32(header + 8);
    // Versions 2 to 9 are accepted.
    if (metadataSize == 0xFFFFFFFFu || m_Version <= 1 || m_Version > 9)
        return false;
    // Added in 64 bits: a base of 0xFFFFFF00 and a size of 0x200 would wrap to 0x100 in 32 bits
    // and pass the test. The source may be longer than this end.
    const std::uint64_t end = std::uint64_t(m_BaseOffset) + fileSize;
    if (sourceLength < end)
        return false;

    std::uint64_t metadataStart = 0;
    std::uint32_t metadataLength = 0;
    std::uint8_t endianness = 0;
    // Version 9 puts the metadata right behind the header and the byte order in the header.
    // Earlier versions put the metadata at the end of the file, led by one byte for the byte
    // order.
    if (m_Version == 9)
    {
        // With 1000 bytes of metadata the smallest accepted offset is 1020. The size is compared
        // with the header size before the subtraction, which would otherwise wrap.
        m_DataOffset = ReadBigEndian32(header + 12);
        // The metadata must lie inside the file and the object data after it: an offset into the
        // header or the metadata would read the tables themselves as objects.
        if (fileSize < m_DataOffset || fileSize < kHeaderSize || metadataSize > fileSize - kHeaderSize ||
            m_DataOffset < kHeaderSize + std::uint64_t(metadataSize))
            return false;
        metadataStart = m_BaseOffset + kHeaderSize;
        metadataLength = metadataSize;
        endianness = header[16];
        m_DataEnd = fileSize;
    }
    else
    {
        // The block needs at least its byte-order byte, and a block larger than the file would
        // make the start below wrap.
        if (metadataSize == 0 || metadataSize > fileSize)
            return false;
        // Object positions in these versions already count from the start of the file.
        m_DataOffset = 0;
        // With base 0, a file of 5000 bytes and a block of 800, the byte order is at 4200, the
        // metadata is the 799 bytes from 4201, and object data must end by 4200.
        const std::uint64_t blockStart = std::uint64_t(m_BaseOffset) + fileSize - metadataSize;
        m_Cacher->ReadUncached(&endianness, blockStart, 1);
        metadataStart = blockStart + 1;
        metadataLength = metadataSize - 1;
        m_DataEnd = fileSize - metadataSize;
    }
    if (endianness > 1)
        return false;
    m_BigEndian = endianness == 1;

    // The parser works on this copy, which lives until parsing ends; strings and numbers kept in
    // the tables are copied out of it.
    std::vector<std::uint8_t> metadata(metadataLength);
    if (metadataLength > 0)
        m_Cacher->ReadUncached(metadata.data(), metadataStart, metadataLength);
    // The byte order is chosen once here, so the parser needs no test per value.
    const bool parsed = m_BigEndian ? ParseMetadata<true>(metadata.data(), metadata.size())
                                    : ParseMetadata<false>(metadata.data(), metadata.size());
    // Only a parsing failure is reported here, possibly after a more exact message from the
    // parser. The header checks above return false silently.
    if (!parsed)
    {
        const std::string message = "Failed to read file '" + std::string(GetSourceName().c_str()) +
                                    "' because it is corrupted.";
        ErrorString(message.c_str());
    }
    return parsed;
}

// The sections follow each other without an index, so each must be read in full, even values that
// are dropped, to reach the next. On false the tables keep the entries read so far.
template <bool kSwap>
bool SerializedAssetFile::ParseMetadata(const std::uint8_t* data, std::size_t size)
{
    MetadataReader<kSwap> reader(data, size);
    if (m_Version >= 7)
        m_WriterVersion = reader.ReadString();
    if (m_Version >= 8)
    {
        m_TargetPlatform = reader.template Read<std::int32_t>();
        // Tested before the platform, so that a cut-off block is not reported as a file for
        // another build target.
        if (reader.Failed())
            return false;
        if (!IsAcceptedTargetPlatform(m_TargetPlatform))
        {
            const std::string message =
                "The file can not be loaded because it was created for another build target that is not compatible "
                "with this platform.\nPlease make sure to build asset bundles using the build target platform that it "
                "is used by.\nFile's Build target is: " +
                std::to_string(m_TargetPlatform) + "\n";
            ErrorString(message.c_str());
            return false;
        }
    }

    const std::int32_t typeCount = reader.template Read<std::int32_t>();
    // The smallest type is 22 bytes: a 4-byte key and an 18-byte root node. A count that could not
    // be read is refused here as well.
    if (!reader.CountFits(typeCount, 4 + 2 + 4 * 4))
        return false;
    for (std::int32_t i = 0; i < typeCount; ++i)
    {
        const int key = NormalizeClassKey(reader.template Read<std::int32_t>());
        auto tree = std::make_unique<TypeTree>();
        if (!ReadTypeTreeNode(reader, *tree, m_Version, 0))
            return false;
        // If two stored types share a key, which 1011 and 1012 do after normalizing, the later
        // tree replaces the earlier one.
        SerializedTypeEntry& entry = m_Types[key];
        entry.storedTree = std::move(tree);
        // While there is no current tree this is false; PrepareTypeEntry compares again once it
        // has generated one.
        entry.equal = entry.currentTree != nullptr && *entry.currentTree == *entry.storedTree;
    }

    bool longIDs = false;
    if (m_Version >= 7)
        longIDs = reader.template Read<std::int32_t>() != 0;
    const std::int32_t objectCount = reader.template Read<std::int32_t>();
    // An entry takes 20 bytes, or 24 with long IDs, so 100 short entries need 2000 bytes left. The
    // check also limits what reserve may allocate.
    const std::size_t entryBytes = (longIDs ? 8 : 4) + 4 * 3 + 2 * 2;
    if (!reader.CountFits(objectCount, entryBytes))
        return false;
    m_Objects.reserve(static_cast<std::size_t>(objectCount));
    for (std::int32_t i = 0; i < objectCount; ++i)
    {
        SerializedObjectEntry entry;
        if (longIDs)
        {
            // Only the low 32 bits name the object; they come first in memory order of the file.
            const std::uint64_t wide = reader.template Read<std::uint64_t>();
            entry.localID = static_cast<std::int32_t>(static_cast<std::uint32_t>(wide));
        }
        else
            entry.localID = reader.template Read<std::int32_t>();
        const std::int32_t relativeStart = reader.template Read<std::int32_t>();
        // A stored start of 100 with a data offset of 4096 gives 4196. The sum is 64-bit, because
        // either part may be near its own limit.
        const std::int64_t start = std::int64_t(relativeStart) + m_DataOffset;
        entry.byteSize = reader.template Read<std::int32_t>();
        entry.typeID = NormalizeClassKey(reader.template Read<std::int32_t>());
        entry.classID = static_cast<std::int16_t>(NormalizeClassKey(reader.template Read<std::int16_t>()));
        entry.destroyed = reader.template Read<std::int16_t>();
        // An object starts inside the object data, never in the header or the metadata before it.
        if (reader.Failed() || relativeStart < 0 || entry.byteSize < 0 ||
            start + entry.byteSize > std::numeric_limits<std::int32_t>::max() || start + entry.byteSize > m_DataEnd)
            return false;
        // Lookups search the table by local ID, and instance IDs are derived from it: an entry
        // out of order or repeated would make two objects share one ID.
        if (!m_Objects.empty() && entry.localID <= m_Objects.back().localID)
            return false;
        entry.byteStart = static_cast<std::int32_t>(start);
        m_Objects.push_back(entry);
    }

    // Without type trees the stored layout cannot be compared with the current one, so the writer
    // must match. Files flagged as built-in resources and files without objects are exempt.
    if (objectCount > 0 && typeCount == 0 && (m_Flags & TransferOptions::BuiltinResourcesFile) == 0 &&
        !IsExactWriterVersion(m_WriterVersion))
    {
        const std::string message = "Invalid serialized file version. File: \"" + std::string(GetSourceName().c_str()) +
                                    "\". Expected version: 4.5.5f1. Actual version: " + m_WriterVersion + ".";
        ErrorString(message.c_str());
        return false;
    }
    // A search limited to position 0 is a prefix test. The flag later makes ReadObjectData read
    // meshes straight through even when their layouts differ.
    if (m_WriterVersion.rfind("3.5.0f5", 0) == 0)
        m_Flags |= TransferOptions::Version350File;

    const std::uint32_t externalCount = reader.template Read<std::uint32_t>();
    // Fixed-width part only (GUID and type): the strings may end at the end of the block.
    const std::size_t externalBytes = m_Version >= 5 ? 4 * 5 : 1;
    // The count is unsigned and widened, so 0xFFFFFFFF is seen as 4294967295 items and not as -1.
    if (!reader.CountFits(externalCount, externalBytes))
        return false;
    for (std::uint32_t i = 0; i < externalCount; ++i)
    {
        ExternalReference reference;
        if (m_Version >= 5)
        {
            // The string is dropped, but must be consumed to reach the GUID.
            if (m_Version >= 6)
                reader.ReadString();
            for (std::uint32_t& word : reference.guid.data)
                word = reader.template Read<std::uint32_t>();
            reference.type = reader.template Read<std::int32_t>();
        }
        reference.pathName = reader.ReadString();
        m_Externals.push_back(std::move(reference));
    }
    if (m_Version >= 5)
        reader.ReadString();
    // Catches a failed number in the external list, whose loop has no test of its own. Strings
    // missing at the end do not count as failure.
    return !reader.Failed();
}

std::size_t SerializedAssetFile::EntryPosition(std::int32_t localID) const
{
    // The table is strictly ascending, and most files number their objects without gaps: then the
    // entry sits at its distance from the first one and a load's lookups need no search.
    if (!m_Objects.empty())
    {
        // The difference is taken in 64 bits, since two 32-bit IDs of opposite sign can be too far
        // apart for an int.
        const std::int64_t offset = std::int64_t(localID) - m_Objects.front().localID;
        if (offset >= 0 && offset < static_cast<std::int64_t>(m_Objects.size()) &&
            m_Objects[static_cast<std::size_t>(offset)].localID == localID)
            return static_cast<std::size_t>(offset);
    }
    // With IDs 10, 11, 12, 15, the ID 12 is found directly at 2. ID 15 has distance 5, outside the
    // table, and the search gives 3. ID 13 also gives 3, the place where it would be inserted.
    auto it = std::lower_bound(m_Objects.begin(), m_Objects.end(), localID,
                               [](const SerializedObjectEntry& e, std::int32_t id) { return e.localID < id; });
    return static_cast<std::size_t>(it - m_Objects.begin());
}

// The pointer leads into the object table, so an insertion by SetObjectDestroyed makes it invalid.
const SerializedObjectEntry* SerializedAssetFile::FindEntry(std::int32_t localID) const
{
    const std::size_t position = EntryPosition(localID);
    return position < m_Objects.size() && m_Objects[position].localID == localID ? &m_Objects[position] : nullptr;
}

bool SerializedAssetFile::IsAvailable(std::int32_t localID) const
{
    const SerializedObjectEntry* entry = FindEntry(localID);
    return entry != nullptr && entry->destroyed == 0;
}

// Answers for destroyed entries too; 0 means the ID is absent or its entry was made by
// SetObjectDestroyed.
int SerializedAssetFile::GetClassIDAtLocalID(std::int32_t localID) const
{
    const SerializedObjectEntry* entry = FindEntry(localID);
    return entry != nullptr ? entry->classID : 0;
}

// The last entry has the highest ID because of the order; destroyed entries count.
std::int32_t SerializedAssetFile::GetHighestLocalID() const { return m_Objects.empty() ? 0 : m_Objects.back().localID; }

void SerializedAssetFile::GetAllLocalIDs(std::vector<std::int32_t>& localIDs) const
{
    // IDs are appended, and what the vector already held stays.
    for (const SerializedObjectEntry& entry : m_Objects)
    {
        const ClassInfo* info = FindClassInfo(entry.classID);
        if (entry.destroyed == 0 && info != nullptr && info->factory != nullptr)
            localIDs.push_back(entry.localID);
    }
}

void SerializedAssetFile::SetObjectDestroyed(std::int32_t localID)
{
    // Unloading marks every object of a file: the position answers without a search.
    const std::size_t position = EntryPosition(localID);
    // The size test comes first because the position may be one past the last entry. An unknown ID
    // gets an empty entry at its sorted place, so the order holds and later lookups find it
    // marked.
    if (position == m_Objects.size() || m_Objects[position].localID != localID)
    {
        SerializedObjectEntry entry;
        entry.localID = localID;
        m_Objects.insert(m_Objects.begin() + static_cast<std::ptrdiff_t>(position), entry);
    }
    m_Objects[position].destroyed = 1;
}

std::size_t SerializedAssetFile::AddExternalReference(const std::string& pathName, std::int32_t type,
                                                      const SerializedGUID& guid)
{
    m_Externals.push_back({pathName, type, guid});
    // The result counts from 1: the first reference gets 1. Equal references are not merged.
    return m_Externals.size();
}

namespace
{
// Only logs; the object stays as the read left it.
void ReportSerializationMismatch(int classID, std::size_t bytesRead, std::int32_t byteSize)
{
    std::string message;
    if (classID == ClassID::MonoBehaviour)
        message = "A script behaviour has a different serialization layout when loading. (Read " +
                  std::to_string(bytesRead) + " bytes but expected " + std::to_string(byteSize) +
                  " bytes)\nDid you #ifdef MORVO_EDITOR a section of your serialized properties in any of your scripts?";
    else
        message = "Mismatched serialization in the builtin class '" + std::string(ClassIDToName(classID).c_str()) +
                  "'. (Read " + std::to_string(bytesRead) + " bytes but expected " + std::to_string(byteSize) +
                  " bytes)";
    ErrorString(message.c_str());
}

// A script's constructor runs inside its behaviour's read and may destroy the behaviour (a singleton
// that finds an older copy): the read ended there, and neither the object nor its length may be
// looked at again. Only script classes run code while read, so only they are looked up. The loading
// thread's objects are registered only when integrated (and its scripts cannot destroy anything).
bool DestroyedByItsScript(int classID, std::int32_t instanceID, const Object* object, std::uint32_t options)
{
    return classID == ClassID::MonoBehaviour && (options & TransferOptions::ThreadedLoad) == 0 &&
           !IsAlive(instanceID, object);
}
} // namespace

void SerializedAssetFile::ReadObjectData(std::int32_t localID, std::int32_t instanceID, ObjectCreationMode mode,
                                         bool persistent, Object*& object)
{
    const SerializedObjectEntry* entry = FindEntry(localID);
    if (entry == nullptr || entry->destroyed != 0)
        return;
    if (object == nullptr)
    {
        // A non-null object from the caller is read into as it is, and only a null one is produced
        // here.
        object = ProduceObject(entry->classID, instanceID, kMemBaseObject, mode);
        if (object == nullptr)
        {
            const std::string message = "Could not produce class with ID " + std::to_string(entry->classID);
            ErrorString(message.c_str());
            return;
        }
    }
    SerializedTypeEntry* typeEntry = nullptr;
    // If this refuses, an object produced above still goes back to the caller, without data.
    if (!PrepareTypeEntry(*entry, *object, typeEntry))
        return;

    // A copy for this read; the file's own flags do not change.
    std::uint32_t options = m_Flags | TransferOptions::FileLocalReferences;
    if (m_BigEndian)
        options |= TransferOptions::ByteSwapped;
    if (mode == kCreateObjectFromNonMainThread)
        options |= TransferOptions::ThreadedLoad;
    object->SetPersistent(persistent);

    // Reading straight through requires that memory and file agree on the layout, or that there is
    // no tree to tell. Classes with per-instance trees never get a current tree here, so they take
    // the guided read.
    const bool streamed = typeEntry == nullptr || typeEntry->equal ||
                          ((options & TransferOptions::Version350File) != 0 && entry->classID == ClassID::Mesh);
    const bool outlived = streamed ? ReadStreamed(*entry, *object, options)
                                   : ReadSafe(*entry, *typeEntry->storedTree, *object, options);
    // The pointer now leads to a destroyed object; clearing it keeps the caller and the lines
    // below from using it.
    if (!outlived)
    {
        object = nullptr;
        return;
    }
    if ((m_Flags & TransferOptions::BuiltinResourcesFile) != 0)
        object->SetHideFlags(15);
}

// Answers the type entry to read with (null for a file without type trees), generating the
// current layout once per class. An object whose stored layout is missing is not read.
bool SerializedAssetFile::PrepareTypeEntry(const SerializedObjectEntry& entry, Object& object,
                                           SerializedTypeEntry*& typeEntry)
{
    typeEntry = nullptr;
    if (m_Types.empty())
        return true;
    // An unknown type ID gets an empty entry here, which the missing stored tree then refuses. The
    // pointer stays valid because map entries do not move on insertion.
    typeEntry = &m_Types[entry.typeID];
    // The generated layout is shared by all objects of the type, which would be wrong where each
    // object has its own.
    if (typeEntry->currentTree == nullptr && !object.HasPerInstanceTypeTree())
    {
        auto current = std::make_unique<TypeTree>();
        GenerateTypeTree(object, *current, m_Flags | TransferOptions::BuildForComparison);
        typeEntry->currentTree = std::move(current);
        typeEntry->equal = typeEntry->storedTree != nullptr && *typeEntry->currentTree == *typeEntry->storedTree;
    }
    if (typeEntry->storedTree == nullptr)
    {
        const std::string message = "Failed to read file '" + std::string(GetSourceName().c_str()) +
                                    "' because it is corrupted.";
        ErrorString(message.c_str());
        return false;
    }
    return true;
}

bool SerializedAssetFile::ReadStreamed(const SerializedObjectEntry& entry, Object& object, std::uint32_t options)
{
    // The data offset is already in byteStart: a base of 1000 and a start of 4196 give 5196.
    const std::size_t start = std::size_t(m_BaseOffset) + static_cast<std::size_t>(entry.byteStart);
    // Taken before the read, because afterwards the object may no longer exist to be asked.
    const std::int32_t instanceID = object.GetInstanceID();
    std::size_t end = start;
    // The byte order is a template argument, hence two readers. The big-endian one gets no
    // resource images, so its UseResourceImage answers false and arrays are read from the file
    // itself.
    if (m_BigEndian)
    {
        StreamedBinaryRead<true> transfer(options);
        transfer.GetCachedReader().Attach(m_Cacher.get(), start, static_cast<std::size_t>(entry.byteSize));
        object.VirtualRedirectTransfer(transfer);
        // Fetched here because the reader ends with this block.
        end = transfer.GetCachedReader().End();
    }
    else
    {
        StreamedBinaryRead<false> transfer(options);
        transfer.SetResourceImages(m_Images.images, kResourceImageCount);
        transfer.GetCachedReader().Attach(m_Cacher.get(), start, static_cast<std::size_t>(entry.byteSize));
        object.VirtualRedirectTransfer(transfer);
        end = transfer.GetCachedReader().End();
    }
    if (DestroyedByItsScript(entry.classID, instanceID, &object, options))
        return false;
    const std::size_t bytesRead = end - start;
    // Both layouts are taken to be the same, so too few bytes is as much a mismatch as too many.
    // It is reported, yet the object counts as read.
    if (bytesRead != static_cast<std::size_t>(entry.byteSize))
        ReportSerializationMismatch(entry.classID, bytesRead, entry.byteSize);
    return true;
}

bool SerializedAssetFile::ReadSafe(const SerializedObjectEntry& entry, const TypeTree& storedTree, Object& object,
                                   std::uint32_t options)
{
    const std::size_t start = std::size_t(m_BaseOffset) + static_cast<std::size_t>(entry.byteStart);
    SafeBinaryRead transfer;
    transfer.SetupForReading(m_Cacher.get(), start, static_cast<std::size_t>(entry.byteSize), storedTree, options);
    const std::int32_t instanceID = object.GetInstanceID();
    // Must come before the read: a field the read does not fill then holds its reset value, not
    // one left from earlier use.
    object.Reset();
    object.VirtualRedirectTransfer(transfer);
    if (DestroyedByItsScript(entry.classID, instanceID, &object, options))
        return false;
    const std::size_t bytesRead = transfer.End() - start;
    // Only reading past the object's size is reported. Using fewer bytes is accepted, as the
    // stored layout differs from the current one here.
    if (bytesRead > static_cast<std::size_t>(entry.byteSize))
        ReportSerializationMismatch(entry.classID, bytesRead, entry.byteSize);
    return true;
}
