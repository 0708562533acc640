/*
 * Builds whole serialized files in memory from a description, opens such bytes with the file
 * reader, and makes descriptions out of live objects. Object data is laid out first, because the
 * object table in the metadata needs each start; the header is reserved as zeros and patched once
 * the sizes are known. Describing live objects swaps in a temporary reference resolver, so that
 * references are written as IDs within the described file.
 */
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"
#include "Runtime/Serialization/TransferBase.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace
{
// Appends values to a buffer it does not own, in the byte order chosen for the file; the buffer
// has to outlive the writer.
class MetadataWriter
{
public:
    MetadataWriter(ByteArray& out, bool bigEndian) : m_Out(out), m_BigEndian(bigEndian) {}

    template <typename T>
    void Write(T value)
    {
        std::uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        // Reversal yields big-endian output on a little-endian host: the 32-bit value 1 is 01 00
        // 00 00 in memory and is written as 00 00 00 01.
        if (m_BigEndian)
            std::reverse(bytes, bytes + sizeof(T));
        for (std::uint8_t b : bytes)
            m_Out.push_back(b);
    }

    // Zero-terminated with no length in front, so the byte order does not matter. The text must
    // not be null.
    void WriteString(const char* text)
    {
        for (const char* c = text; *c != 0; ++c)
            m_Out.push_back(static_cast<std::uint8_t>(*c));
        m_Out.push_back(0);
    }

private:
    ByteArray& m_Out;
    bool m_BigEndian;
};

// Writes a node before its children, depth first; the child count is what lets a reader rebuild
// the nesting. The fields depend on the version: after the two strings, version 2 has seven 32-bit
// values, version 3 has four, and the others have six.
void WriteTypeTreeNode(MetadataWriter& writer, const TypeTree& node, std::uint32_t version)
{
    writer.WriteString(node.m_Type.c_str());
    writer.WriteString(node.m_Name.c_str());
    writer.Write<std::int32_t>(node.m_ByteSize);
    if (version == 2)
        writer.Write<std::int32_t>(0);
    if (version != 3)
        writer.Write<std::int32_t>(node.m_Index);
    writer.Write<std::int32_t>(node.m_IsArray);
    writer.Write<std::int32_t>(node.m_Version);
    if (version != 3)
        writer.Write<std::uint32_t>(node.m_MetaFlag);
    writer.Write<std::int32_t>(static_cast<std::int32_t>(node.m_Children.size()));
    for (const TypeTree& child : node.m_Children)
        WriteTypeTreeNode(writer, child, version);
}

// Object data laid out one after another, each starting on an 8-byte boundary.
std::vector<std::int32_t> LayOutObjects(const TestSerializedFile& file, ByteArray& data)
{
    std::vector<std::int32_t> starts;
    for (const TestFileObject& object : file.objects)
    {
        // Padding goes in front of an object, so none follows the last. Objects of 5 and 3 bytes
        // start at 0 and 8 and give 11 bytes in total.
        while (data.size() % 8 != 0)
            data.push_back(0);
        starts.push_back(static_cast<std::int32_t>(data.size()));
        for (std::uint8_t b : object.data)
            data.push_back(b);
    }
    return starts;
}

// The starts must hold one entry per object, in the same order. The bias is added to each to turn
// a position within the object data into the one the format stores.
void WriteMetadata(const TestSerializedFile& file, const std::vector<std::int32_t>& starts, std::int32_t startBias,
                   ByteArray& out)
{
    MetadataWriter writer(out, file.bigEndian);
    const std::uint32_t version = file.version;
    if (version >= 7)
        writer.WriteString(file.writerVersion.c_str());
    if (version >= 8)
        writer.Write<std::int32_t>(file.targetPlatform);
    writer.Write<std::int32_t>(static_cast<std::int32_t>(file.types.size()));
    for (const TestFileType& type : file.types)
    {
        writer.Write<std::int32_t>(type.key);
        WriteTypeTreeNode(writer, type.tree, version);
    }
    if (version >= 7)
        writer.Write<std::int32_t>(file.longIDs ? 1 : 0);
    writer.Write<std::int32_t>(static_cast<std::int32_t>(file.objects.size()));
    for (std::size_t i = 0; i < file.objects.size(); ++i)
    {
        const TestFileObject& object = file.objects[i];
        // The low half is cast to unsigned first, since a negative local ID would otherwise
        // sign-extend over the high bits. High bits 1 and local ID 5 give 0x0000000100000005.
        if (file.longIDs)
            writer.Write<std::uint64_t>((std::uint64_t(object.highIDBits) << 32) |
                                        static_cast<std::uint32_t>(object.localID));
        else
            writer.Write<std::int32_t>(object.localID);
        // An overridden start is written as given, without the bias.
        writer.Write<std::int32_t>(object.overrideRange ? object.byteStart : starts[i] + startBias);
        writer.Write<std::int32_t>(object.overrideRange ? object.byteSize : static_cast<std::int32_t>(object.data.size()));
        writer.Write<std::int32_t>(object.typeID);
        writer.Write<std::int16_t>(object.classID);
        writer.Write<std::int16_t>(object.destroyed);
    }
    writer.Write<std::uint32_t>(static_cast<std::uint32_t>(file.externals.size()));
    for (const ExternalReference& reference : file.externals)
    {
        // Before version 5 an external reference is just its path name. Version 5 puts the GUID
        // words and the type in front of it, and version 6 one more string before those.
        if (version >= 5)
        {
            if (version >= 6)
                writer.WriteString("");
            for (std::uint32_t word : reference.guid.data)
                writer.Write<std::uint32_t>(word);
            writer.Write<std::int32_t>(reference.type);
        }
        writer.WriteString(reference.pathName.c_str());
    }
    if (version >= 5)
        writer.WriteString(file.finalString.c_str());
}

void Append(ByteArray& out, const ByteArray& bytes)
{
    for (std::uint8_t b : bytes)
        out.push_back(b);
}
} // namespace

// Header fields are big-endian even when the file's metadata is little-endian. The four bytes are
// overwritten in place, so they must already exist: 20 becomes 00 00 00 14.
void PatchBigEndian32(ByteArray& bytes, std::size_t position, std::uint32_t value)
{
    bytes[position] = static_cast<std::uint8_t>(value >> 24);
    bytes[position + 1] = static_cast<std::uint8_t>(value >> 16);
    bytes[position + 2] = static_cast<std::uint8_t>(value >> 8);
    bytes[position + 3] = static_cast<std::uint8_t>(value);
}

std::uint32_t PeekBigEndian32(const ByteArray& bytes, std::size_t position)
{
    // Each byte is widened to unsigned before the shift; a plain byte would promote to signed int,
    // and one of 0x80 or more shifted by 24 would reach the sign bit.
    return (std::uint32_t(bytes[position]) << 24) | (std::uint32_t(bytes[position + 1]) << 16) |
           (std::uint32_t(bytes[position + 2]) << 8) | std::uint32_t(bytes[position + 3]);
}

ByteArray WriteSerializedFile(const TestSerializedFile& file)
{
    ByteArray data;
    const std::vector<std::int32_t> starts = LayOutObjects(file, data);
    // Room for the header, zeroed. Fields that a version does not patch stay 0.
    ByteArray out(20, 0);
    if (file.version == 9)
    {
        // Version 9: header, metadata, then the object data at an aligned data offset.
        ByteArray metadata;
        // No bias here, because the starts count from the data offset kept in the header.
        WriteMetadata(file, starts, 0, metadata);
        Append(out, metadata);
        // With 100 bytes of metadata the file stands at 120 and is padded to 128, which becomes
        // the data offset. A multiple of 16 also keeps the objects' 8-byte alignment within the
        // file. The padding is not counted in the metadata size.
        while (out.size() % 16 != 0)
            out.push_back(0);
        const std::size_t dataOffset = out.size();
        Append(out, data);
        PatchBigEndian32(out, kHeaderMetadataSize, static_cast<std::uint32_t>(metadata.size()));
        PatchBigEndian32(out, kHeaderFileSize, static_cast<std::uint32_t>(out.size()));
        PatchBigEndian32(out, kHeaderDataOffset, static_cast<std::uint32_t>(dataOffset));
        out[kHeaderEndianness] = file.bigEndian ? 1 : 0;
    }
    else
    {
        // Older versions: header, object data from the start of the file, metadata at the end.
        const std::int32_t bias = 20;
        Append(out, data);
        ByteArray metadata;
        // The byte order flag leads the metadata here and counts towards its size, so the metadata
        // starts at file size minus metadata size.
        metadata.push_back(file.bigEndian ? 1 : 0);
        WriteMetadata(file, starts, bias, metadata);
        Append(out, metadata);
        PatchBigEndian32(out, kHeaderMetadataSize, static_cast<std::uint32_t>(metadata.size()));
        PatchBigEndian32(out, kHeaderFileSize, static_cast<std::uint32_t>(out.size()));
    }
    PatchBigEndian32(out, kHeaderVersion, file.version);
    return out;
}

MemorySerializedFile OpenSerializedFileInMemory(const ByteArray& bytes, std::uint32_t openFlags)
{
    MemorySerializedFile result;
    result.blocks = SplitIntoBlocks(bytes, kSerializedMemoryBlockSize);
    result.file = NewSerializedAssetFile();
    // The result is returned even when opening fails; callers check the opened flag.
    result.opened = result.file->InitFromMemory(result.blocks.blocks, bytes.size(), 0, openFlags);
    return result;
}

namespace
{
// Maps instance IDs to stored (file ID, path ID) pairs while objects are being written. Described
// objects are looked up first, then outside ones, and an ID in neither map becomes (0, 0). The
// opposite direction is a stub that returns 0.
class LocalIDEncoder : public FileLocalReferenceResolver
{
public:
    std::map<std::int32_t, std::int32_t> localIDs;
    std::map<std::int32_t, TestOutsideObject> outside;
    std::int32_t FileLocalToInstanceID(std::int32_t, std::int32_t) override { return 0; }
    void InstanceIDToFileLocal(std::int32_t instanceID, std::int32_t& fileID, std::int32_t& pathID) override
    {
        fileID = 0;
        pathID = 0;
        if (auto found = localIDs.find(instanceID); found != localIDs.end())
            pathID = found->second;
        else if (auto other = outside.find(instanceID); other != outside.end())
        {
            fileID = other->second.fileID;
            pathID = other->second.localID;
        }
    }
};
} // namespace

TestSerializedFile DescribeObjectsAsFile(const std::vector<Object*>& sources)
{
    std::vector<std::int32_t> localIDs;
    // Counting from 1 keeps these IDs apart from the (0, 0) that stands for an unknown object.
    for (std::size_t i = 0; i < sources.size(); ++i)
        localIDs.push_back(static_cast<std::int32_t>(i + 1));
    return DescribeObjectsAsFile(sources, localIDs);
}

TestSerializedFile DescribeObjectsAsFile(const std::vector<Object*>& sources, const std::vector<std::int32_t>& localIDs)
{
    return DescribeObjectsAsFile(sources, localIDs, {});
}

TestSerializedFile DescribeObjectsAsFile(const std::vector<Object*>& sources, const std::vector<std::int32_t>& localIDs,
                                         const std::vector<TestOutsideObject>& outside)
{
    LocalIDEncoder encoder;
    for (const TestOutsideObject& object : outside)
        encoder.outside[object.instanceID] = object;
    // Every object is registered before the first is written, since an early object may refer to a
    // later one. There must be at least as many local IDs as sources.
    for (std::size_t i = 0; i < sources.size(); ++i)
        encoder.localIDs[sources[i]->GetInstanceID()] = localIDs[i];
    // The resolver is global and the encoder lives on this stack frame, so the previous one has to
    // be put back before returning.
    FileLocalReferenceResolver* previous = GetFileLocalReferenceResolver();
    SetFileLocalReferenceResolver(&encoder);
    TestSerializedFile description;
    for (std::size_t i = 0; i < sources.size(); ++i)
    {
        TestFileObject entry;
        entry.localID = localIDs[i];
        entry.classID = static_cast<std::int16_t>(sources[i]->GetClassID());
        // The type ID is simply the class ID. The description's type list stays empty, so a caller
        // that wants type trees in the file adds them under these keys.
        entry.typeID = sources[i]->GetClassID();
        WriteObjectToMemory(entry.data, *sources[i], TransferOptions::FileLocalReferences);
        description.objects.push_back(std::move(entry));
    }
    SetFileLocalReferenceResolver(previous);
    return description;
}

std::vector<std::int32_t> CollectVisitedReferences(Object& object)
{
    struct Collector : GenerateIDFunctor
    {
        std::vector<std::int32_t> seen;
        std::int32_t GenerateInstanceID(std::int32_t id, std::uint32_t) override
        {
            seen.push_back(id);
            // Handing back the same ID makes the remap change nothing, so the object is only
            // observed. An ID visited twice is listed twice.
            return id;
        }
    } collector;
    RemapPPtrTransfer visit(0, false);
    visit.SetGenerateIDFunctor(&collector);
    object.VirtualRedirectTransfer(visit);
    return collector.seen;
}
