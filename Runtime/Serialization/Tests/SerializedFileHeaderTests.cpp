/*
 * Builds serialized files in memory with the test writer, opens them and checks the parsed tables
 * or the refusal. Valid files cover format versions 2 to 9 in both byte orders; damaged ones are
 * made by patching the written bytes or by overriding an object's range. Two kinds of refusal are
 * told apart: a bad header or version fails without a log message, while a bad object range logs
 * one corruption message. Header fields are patched as big-endian whatever the byte order of the
 * rest of the file.
 */
#include "Runtime/Serialization/TestWriter/LogCapture.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"
#include "Runtime/Serialization/TestWriter/TestRecords.h"

#include <gtest/gtest.h>

namespace
{
const char* const kCorrupted = "because it is corrupted.";
const char* const kHeaderInvalid = "Fatal error while reading file. Header is invalid!";

// Builds a childless 4-byte node. Index 0 differs from the -1 that a node keeps when its index is
// not stored.
TypeTree LeafNode(const char* type, const char* name)
{
    TypeTree node;
    node.m_Type = type;
    node.m_Name = name;
    node.m_ByteSize = 4;
    node.m_Index = 0;
    return node;
}

ByteArray Filled(std::size_t size, std::uint8_t value)
{
    ByteArray bytes;
    bytes.resize(size, value);
    return bytes;
}

// Supplies the common valid file that most tests here start from. Local IDs rise from 1 to 9
// because a table out of order is refused. The object data is filler that does not follow the type
// trees, which is enough because these tests inspect only the tables.
TestSerializedFile FileWithContent(std::uint32_t version, bool bigEndian)
{
    TestSerializedFile file;
    file.version = version;
    file.bigEndian = bigEndian;
    TestRecord record;
    file.types.push_back({114, BuildTypeTree(record)});
    file.types.push_back({1012, LeafNode("SInt32", "Base")});
    file.objects.push_back({.localID = 1, .typeID = 114, .classID = 114, .data = Filled(12, 7)});
    // Covers two special cases at once: the entry is marked destroyed, and its type is 1012, which
    // is read back as 1011.
    file.objects.push_back({.localID = 5, .typeID = 1012, .classID = 1012, .destroyed = 1, .data = Filled(4, 1)});
    file.objects.push_back({.localID = 9, .typeID = 114, .classID = 114, .data = Filled(3, 2)});
    ExternalReference shared;
    shared.pathName = "library/shared.assets";
    shared.type = 2;
    // External references carry a GUID and a type only from version 5 on; in older files both read
    // back as zero, whatever was set here.
    if (version >= 5)
        shared.guid.data[0] = 0x01020304u, shared.guid.data[3] = 0xA0B0C0D0u;
    file.externals.push_back(shared);
    file.externals.push_back({"level2", 0, {}});
    return file;
}

// Compares what the two files parsed to, not their bytes. The size assertions come before each
// paired walk, since the second iterator or index would otherwise run past a shorter table. A
// failed assertion leaves only this helper, not the calling test.
void ExpectSameTables(const SerializedAssetFile& a, const SerializedAssetFile& b)
{
    ASSERT_EQ(a.GetTypeTable().size(), b.GetTypeTable().size());
    for (auto ia = a.GetTypeTable().begin(), ib = b.GetTypeTable().begin(); ia != a.GetTypeTable().end(); ++ia, ++ib)
    {
        EXPECT_EQ(ia->first, ib->first);
        // Compares the trees themselves; each file owns separate ones, so comparing pointers would
        // not do.
        EXPECT_TRUE(*ia->second.storedTree == *ib->second.storedTree);
    }
    ASSERT_EQ(a.GetObjectTable().size(), b.GetObjectTable().size());
    for (std::size_t i = 0; i < a.GetObjectTable().size(); ++i)
    {
        const SerializedObjectEntry& ea = a.GetObjectTable()[i];
        const SerializedObjectEntry& eb = b.GetObjectTable()[i];
        EXPECT_EQ(ea.localID, eb.localID);
        EXPECT_EQ(ea.byteSize, eb.byteSize);
        EXPECT_EQ(ea.typeID, eb.typeID);
        EXPECT_EQ(ea.classID, eb.classID);
        EXPECT_EQ(ea.destroyed, eb.destroyed);
    }
    ASSERT_EQ(a.GetExternalReferences().size(), b.GetExternalReferences().size());
    for (std::size_t i = 0; i < a.GetExternalReferences().size(); ++i)
    {
        const ExternalReference& ra = a.GetExternalReferences()[i];
        const ExternalReference& rb = b.GetExternalReferences()[i];
        EXPECT_EQ(ra.pathName, rb.pathName);
        EXPECT_EQ(ra.type, rb.type);
        EXPECT_EQ(0, std::memcmp(ra.guid.data, rb.guid.data, sizeof ra.guid.data));
    }
}
} // namespace

TEST(SerializedFileHeader, MinimalVersion9FileOpensAndOtherVersionsAreRefusedSilently)
{
    // Has no types, objects or external references, so the highest local ID is expected to be 0.
    TestSerializedFile empty;
    empty.writerVersion = "";
    for (bool bigEndian : {false, true})
    {
        empty.bigEndian = bigEndian;
        MemorySerializedFile opened = OpenSerializedFileInMemory(WriteSerializedFile(empty));
        EXPECT_TRUE(opened.opened);
        EXPECT_EQ(bigEndian, opened.file->IsBigEndian());
        EXPECT_EQ(5, opened.file->GetTargetPlatform());
        EXPECT_EQ(0, opened.file->GetHighestLocalID());
        EXPECT_EQ(TransferOptions::ReadFromSerializedFile, opened.file->GetFileFlags());
    }
    // 1 and 10 lie just outside the accepted range of 2 to 9; 0 and all ones are the extremes.
    for (std::uint32_t version : {0u, 1u, 10u, 0xFFFFFFFFu})
    {
        ByteArray bytes = WriteSerializedFile(empty);
        PatchBigEndian32(bytes, kHeaderVersion, version);
        SerializationLogCapture capture;
        EXPECT_FALSE(OpenSerializedFileInMemory(bytes).opened) << version;
        EXPECT_TRUE(capture.Texts().empty()) << version;
    }
}

TEST(SerializedFileHeader, EveryVersionReadsTheSameTablesInBothByteOrders)
{
    for (std::uint32_t version = 2; version <= 9; ++version)
    {
        SCOPED_TRACE(version);
        MemorySerializedFile little = OpenSerializedFileInMemory(WriteSerializedFile(FileWithContent(version, false)));
        MemorySerializedFile big = OpenSerializedFileInMemory(WriteSerializedFile(FileWithContent(version, true)));
        ASSERT_TRUE(little.opened);
        ASSERT_TRUE(big.opened);
        EXPECT_FALSE(little.file->IsBigEndian());
        EXPECT_TRUE(big.file->IsBigEndian());
        // Once both byte orders are known to give the same tables, the checks below need to look
        // only at the little-endian file.
        ExpectSameTables(*little.file, *big.file);

        const SerializedAssetFile& file = *little.file;
        // The writer version is stored from version 7 on and the target platform from version 8
        // on. Older files give an empty string and -2.
        EXPECT_EQ(version >= 7 ? "4.5.5f1" : "", file.GetWriterVersion());
        EXPECT_EQ(version >= 8 ? 5 : -2, file.GetTargetPlatform());
        // 1012 is read as 1011 as a type key, typeID and classID.
        ASSERT_EQ(2u, file.GetTypeTable().size());
        EXPECT_EQ(1u, file.GetTypeTable().count(1011));
        // The type was written as SInt32 and comes back under the name int, so type names are
        // normalised on reading too.
        EXPECT_STREQ("int", file.GetTypeTable().at(1011).storedTree->m_Type.c_str());
        EXPECT_EQ(1011, file.GetObjectTable()[1].typeID);
        EXPECT_EQ(1011, file.GetObjectTable()[1].classID);

        TestRecord record;
        const TypeTree expected = BuildTypeTree(record);
        const TypeTree& stored = *file.GetTypeTable().at(114).storedTree;
        if (version == 3)
        {
            // Index and meta flags are absent in this version: the defaults stay.
            EXPECT_EQ(-1, stored.m_Index);
            EXPECT_EQ(0u, stored.m_Children.front().m_MetaFlag);
        }
        else
        {
            EXPECT_TRUE(stored == expected);
            EXPECT_EQ(expected.m_Children.front().m_Index, stored.m_Children.front().m_Index);
        }

        // The three outcomes are a live object, one that is in the table but destroyed, and an ID
        // that is not in the table.
        EXPECT_TRUE(file.IsAvailable(1));
        EXPECT_FALSE(file.IsAvailable(5)); // destroyed
        EXPECT_FALSE(file.IsAvailable(2));
        EXPECT_EQ(114, file.GetClassIDAtLocalID(9));
        EXPECT_EQ(9, file.GetHighestLocalID());
        EXPECT_EQ(12, file.GetObjectTable()[0].byteSize);
        ASSERT_EQ(2u, file.GetExternalReferences().size());
        EXPECT_EQ("library/shared.assets", file.GetExternalReferences()[0].pathName);
        EXPECT_EQ(version >= 5 ? 2 : 0, file.GetExternalReferences()[0].type);
        EXPECT_EQ(version >= 5 ? 0xA0B0C0D0u : 0u, file.GetExternalReferences()[0].guid.data[3]);
    }
}

TEST(SerializedFileHeader, LongLocalIDsUseTheLowHalfInTheFilesByteOrder)
{
    for (bool bigEndian : {false, true})
    {
        TestSerializedFile file = FileWithContent(9, bigEndian);
        // Each ID now takes two halves, the upper one filled with 0x7777. Taking the wrong half
        // would give 30583 for every object instead of 1, 5 and 9.
        file.longIDs = true;
        for (TestFileObject& object : file.objects)
            object.highIDBits = 0x7777u;
        MemorySerializedFile opened = OpenSerializedFileInMemory(WriteSerializedFile(file));
        ASSERT_TRUE(opened.opened);
        EXPECT_EQ(5, opened.file->GetObjectTable()[1].localID);
        EXPECT_EQ(9, opened.file->GetHighestLocalID());
    }
}

TEST(SerializedFileHeader, RefusedHeadersOpenNothingAndSayNothing)
{
    struct Case
    {
        const char* name;
        std::uint32_t version;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*corrupt)(ByteArray&);
    };
    // In version 8 the metadata sits at the end of the file, so its endianness byte is found by
    // counting back from the end. In version 9 a 20-byte header comes first, then the metadata,
    // then the object data. Several cases miss a limit by exactly one: a file size one past the
    // source, a data offset one byte inside the metadata, or 19 bytes in place of a full header.
    const Case cases[] = {
        {"v8 metadata larger than the file", 8,
         [](ByteArray& b) { PatchBigEndian32(b, kHeaderMetadataSize, PeekBigEndian32(b, kHeaderFileSize) + 1); }},
        {"v8 metadata size zero", 8, [](ByteArray& b) { PatchBigEndian32(b, kHeaderMetadataSize, 0); }},
        {"v8 endianness byte 2", 8,
         [](ByteArray& b) { b[b.size() - PeekBigEndian32(b, kHeaderMetadataSize)] = 2; }},
        {"v9 metadata size all ones", 9, [](ByteArray& b) { PatchBigEndian32(b, kHeaderMetadataSize, 0xFFFFFFFFu); }},
        {"v9 file size beyond the source", 9,
         [](ByteArray& b) { PatchBigEndian32(b, kHeaderFileSize, static_cast<std::uint32_t>(b.size() + 1)); }},
        {"v9 data offset beyond the file", 9,
         [](ByteArray& b) { PatchBigEndian32(b, kHeaderDataOffset, PeekBigEndian32(b, kHeaderFileSize) + 1); }},
        // Object data read from the tables themselves: a flipped byte of the offset's low byte does it.
        {"v9 data offset inside the metadata", 9,
         [](ByteArray& b) { PatchBigEndian32(b, kHeaderDataOffset, 20 + PeekBigEndian32(b, kHeaderMetadataSize) - 1); }},
        {"v9 data offset inside the header", 9, [](ByteArray& b) { PatchBigEndian32(b, kHeaderDataOffset, 4); }},
        {"v9 metadata beyond the file", 9,
         [](ByteArray& b) { PatchBigEndian32(b, kHeaderMetadataSize, PeekBigEndian32(b, kHeaderFileSize)); }},
        {"v9 file size below the header", 9, [](ByteArray& b) { PatchBigEndian32(b, kHeaderFileSize, 10); }},
        {"v9 endianness byte 2", 9, [](ByteArray& b) { b[kHeaderEndianness] = 2; }},
        {"shorter than a header", 9, [](ByteArray& b) { b.resize_uninitialized(19); }},
    };
    for (const Case& c : cases)
    {
        // Each case damages a fresh copy of a file that would otherwise open, so the refusal comes
        // from that one change.
        ByteArray bytes = WriteSerializedFile(FileWithContent(c.version, false));
        c.corrupt(bytes);
        SerializationLogCapture capture;
        EXPECT_FALSE(OpenSerializedFileInMemory(bytes).opened) << c.name;
        EXPECT_TRUE(capture.Texts().empty()) << c.name;
    }
    // The boundary: object data starting right after the metadata (no alignment padding) opens.
    ByteArray unpadded = WriteSerializedFile(FileWithContent(9, false));
    // With 300 bytes of metadata, for example, this sets the offset to 320, which opens, while the
    // case above sets 319, which is refused. Moving the offset back shifts the object ranges
    // towards the front, so they still end inside the file.
    PatchBigEndian32(unpadded, kHeaderDataOffset, 20 + PeekBigEndian32(unpadded, kHeaderMetadataSize));
    EXPECT_TRUE(OpenSerializedFileInMemory(unpadded).opened);
}

TEST(SerializedFileHeader, ObjectEntriesOutsideTheObjectDataFailTheFile)
{
    struct Case
    {
        const char* name;
        std::uint32_t version;
        // In version 9 the start counts from the beginning of the object data, so -8 points into
        // what lies before it.
        std::int32_t byteStart;
        std::int32_t byteSize;
        bool opens;
    };
    // In the overflowing case 0x7FFFFFF0 + 0x20 is 0x80000010, which is negative as a signed
    // 32-bit number and would slip past a simple check of the end against the file size. An empty
    // range is accepted. In version 8 the metadata follows the object data, so 64 bytes from 20
    // run into it.
    const Case cases[] = {
        {"start before the file", 9, -100000, 4, false},
        {"start in the metadata before the object data", 9, -8, 4, false},
        {"negative size", 9, 0, -1, false},
        {"past the end", 9, 0, 1 << 20, false},
        {"overflowing", 9, 0x7FFFFFF0, 0x20, false},
        {"empty at the end", 9, 0, 0, true},
        {"v8 reaching into the metadata", 8, 20, 64, false},
    };
    for (const Case& c : cases)
    {
        TestSerializedFile file = FileWithContent(c.version, false);
        // Makes the writer record the range given below instead of the object's real one.
        file.objects[0].overrideRange = true;
        file.objects[0].byteStart = c.byteStart;
        file.objects[0].byteSize = c.byteSize;
        SerializationLogCapture capture;
        EXPECT_EQ(c.opens, OpenSerializedFileInMemory(WriteSerializedFile(file)).opened) << c.name;
        // The capture is new for each case, so the count covers this file alone: one message when
        // it is refused and none when it opens.
        EXPECT_EQ(c.opens ? 0 : 1, capture.CountContaining(kCorrupted)) << c.name;
    }
}
