/*
 * Checks how opening a serialized file from memory treats its metadata: which files open, which
 * are refused, and what is logged. Each test fills a TestSerializedFile description, turns it into
 * bytes with WriteSerializedFile, in some cases damages those bytes, and passes them to
 * OpenSerializedFileInMemory. Where log messages are counted, the capture is created before the
 * open so that it sees them. Tests that go on to query the opened file check its opened flag
 * first.
 */
#include "Runtime/Serialization/TestWriter/LogCapture.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace
{
// The type string and the names passed here end up in the metadata, so
// CountsBeyondTheMetadataAreRefused, which computes offsets from their lengths, has to change
// along with them.
TypeTree IntNode(const char* name)
{
    TypeTree node;
    node.m_Type = "int";
    node.m_Name = name;
    node.m_ByteSize = 4;
    node.m_Index = 0;
    return node;
}

// A chain of nodes `levels` deep, the root counted as level 1.
TypeTree Chain(int levels)
{
    // The root is already level 1, so Chain(50) adds 49 nodes, and a value of 1 or less yields the
    // root alone.
    TypeTree root = IntNode("Base");
    TypeTree* node = &root;
    for (int level = 1; level < levels; ++level)
    {
        TypeTree& child = node->AddChild();
        // The child is filled before the walk steps into it, because assigning a whole node later
        // would also replace the children added below it.
        child = IntNode("m_Next");
        node = &child;
    }
    return root;
}

// Children are added to the root only, so the tree is at most two levels deep and the depth limit
// cannot interfere with the width cases.
TypeTree Wide(int children)
{
    TypeTree root = IntNode("Base");
    for (int i = 0; i < children; ++i)
        root.AddChild() = IntNode("m_Item");
    return root;
}

TestSerializedFile FileWithType(TypeTree tree, bool bigEndian)
{
    TestSerializedFile file;
    file.bigEndian = bigEndian;
    file.types.push_back({1, std::move(tree)});
    return file;
}

bool Opens(const TestSerializedFile& file, std::uint32_t flags = 0)
{
    // The opened file is a temporary that is gone after this statement, so this helper suits tests
    // that need only the flag.
    return OpenSerializedFileInMemory(WriteSerializedFile(file), flags).opened;
}
} // namespace

TEST(SerializedFileMetadata, TypeTreeNestingAndWidthLimits)
{
    struct Case
    {
        const char* name;
        TypeTree tree;
        bool opens;
    };
    // Each limit is tested on both sides: 50 levels with the root counted, and 5000 children under
    // one node, are the largest that open.
    const Case cases[] = {
        {"50 levels", Chain(50), true},
        {"51 levels", Chain(51), false},
        {"5000 children", Wide(5000), true},
        {"5001 children", Wide(5001), false},
    };
    for (const Case& c : cases)
        for (bool bigEndian : {false, true})
        {
            // A new capture for each file lets a refusal expect a count of exactly 1 instead of a
            // running total.
            SerializationLogCapture capture;
            EXPECT_EQ(c.opens, Opens(FileWithType(c.tree, bigEndian))) << c.name;
            EXPECT_EQ(c.opens ? 0 : 1, capture.CountContaining("Fatal error while reading file. Header is invalid!"))
                << c.name;
            EXPECT_EQ(c.opens ? 0 : 1, capture.CountContaining("because it is corrupted.")) << c.name;
        }
}

TEST(SerializedFileMetadata, FilesWithoutTypeTreesMustComeFromTheSameBuild)
{
    struct Case
    {
        const char* name;
        const char* writerVersion;
        bool hasObjects;
        std::uint32_t flags;
        bool opens;
    };
    // The version must match to the character, trailing space included. Where the string holds a
    // line feed, the text after it decides: "anything\n1" opens, while "4.5.5f1\n2" is refused
    // although its first part matches. With no objects, or with the built-in resources flag, even
    // 9.9.9 opens.
    const Case cases[] = {
        {"exact", "4.5.5f1", true, 0, true},
        {"one character off", "4.5.5f2", true, 0, false},
        {"trailing space", "4.5.5f1 ", true, 0, false},
        {"line feed then 1", "anything\n1", true, 0, true},
        {"line feed then other", "4.5.5f1\n2", true, 0, false},
        {"no objects", "9.9.9", false, 0, true},
        {"built-in resources", "9.9.9", true, TransferOptions::BuiltinResourcesFile, true},
    };
    for (const Case& c : cases)
    {
        // No type is added, so the file carries no type trees, which is the condition for this
        // version check.
        TestSerializedFile file;
        file.writerVersion = c.writerVersion;
        if (c.hasObjects)
            file.objects.push_back({.localID = 1, .classID = 1});
        SerializationLogCapture capture;
        EXPECT_EQ(c.opens, Opens(file, c.flags)) << c.name;
        EXPECT_EQ(c.opens ? 0 : 1, capture.CountContaining("Invalid serialized file version. File: \"none\". "
                                                           "Expected version: 4.5.5f1. Actual version: " +
                                                           std::string(c.writerVersion) + "."))
            << c.name;
    }
}

TEST(SerializedFileMetadata, TargetPlatformAndWriterVersionFlags)
{
    TestSerializedFile file;
    file.targetPlatform = 9;
    {
        SerializationLogCapture capture;
        EXPECT_FALSE(Opens(file));
        EXPECT_EQ(1, capture.CountContaining("created for another build target"));
        // The line feed closes the match, so a platform such as 90 would not satisfy it.
        EXPECT_EQ(1, capture.CountContaining("File's Build target is: 9\n"));
    }
    file.targetPlatform = 27;
    // The file has no objects, so a foreign writer version does not get it refused and its effect
    // on the flags can be checked.
    file.writerVersion = "3.5.0f5";
    MemorySerializedFile opened = OpenSerializedFileInMemory(WriteSerializedFile(file), 0x40);
    ASSERT_TRUE(opened.opened);
    // The caller's 0x40 must survive next to the flags added while opening; comparing the whole
    // value also catches an unexpected extra bit.
    EXPECT_EQ(0x40u | TransferOptions::ReadFromSerializedFile | TransferOptions::Version350File,
              opened.file->GetFileFlags());
}

TEST(SerializedFileMetadata, CountsBeyondTheMetadataAreRefused)
{
    // Each case rewrites one count in a little-endian version 9 file's metadata; the file must be
    // refused as corrupted without reading past the block.
    TestSerializedFile base;
    base.types.push_back({1, Wide(2)});
    base.objects.push_back({.localID = 1, .typeID = 1, .classID = 1});
    base.externals.push_back({"other.assets", 0, {}});
    const ByteArray bytes = WriteSerializedFile(base);
    const std::size_t metadataStart = 20;
    // sizeof counts a literal's terminating zero, so "4.5.5f1" takes 8 bytes and the type count is
    // at 20 + 8 + 4 = 32.
    const std::size_t typeCountAt = metadataStart + sizeof("4.5.5f1") + 4;
    struct Case
    {
        const char* name;
        std::size_t position;
        std::uint32_t value;
    };
    // After the type count and the type's key come the root's two strings and five 4-byte fields:
    // 32 + 4 + 4 + 4 + 5 + 20 = 69.
    std::size_t childCountAt = typeCountAt + 4 + 4 + sizeof("int") + sizeof("Base") + 4 * 5;
    // Each of the two children takes 4 + 7 + 24 = 35 bytes, its own child count included, so the
    // object count is at 69 + 4 + 70 + 4 = 147.
    std::size_t objectCountAt = childCountAt + 4 + 2 * (sizeof("int") + sizeof("m_Item") + 4 * 6) + 4;
    // The single object entry has four 4-byte and two 2-byte fields, which puts this count at 147
    // + 4 + 16 + 4 = 171.
    std::size_t externalCountAt = objectCountAt + 4 + 4 * 4 + 2 * 2;
    // A child count of 4000 is below the 5000 accepted by the width test, so it has to fail on the
    // bytes left in the block. Read as a signed number, 0xFFFFFFFF is -1.
    const Case cases[] = {
        {"type count", typeCountAt, 0x10000000u},
        {"negative type count", typeCountAt, 0xFFFFFFFFu},
        {"child count", childCountAt, 4000},
        {"object count", objectCountAt, 0x08000000u},
        {"external count", externalCountAt, 0x40000000u},
    };
    for (const Case& c : cases)
    {
        ByteArray corrupt = bytes;
        // memcpy copes with unaligned positions such as 69, and its host byte order matches the
        // file's on a little-endian host.
        std::memcpy(&corrupt[c.position], &c.value, 4);
        SerializationLogCapture capture;
        EXPECT_FALSE(OpenSerializedFileInMemory(corrupt).opened) << c.name;
        EXPECT_EQ(1, capture.CountContaining("Failed to read file 'none' because it is corrupted.")) << c.name;
    }
    // The counts' positions above are right: the unmodified file opens.
    EXPECT_TRUE(OpenSerializedFileInMemory(bytes).opened);
}

TEST(SerializedFileMetadata, TruncatedMetadataIsRefusedAtEveryLength)
{
    TestSerializedFile base;
    base.types.push_back({1, Wide(3)});
    base.objects.push_back({.localID = 1, .typeID = 1, .classID = 1});
    base.externals.push_back({"other.assets", 0, {}});
    base.finalString = "end";
    const ByteArray bytes = WriteSerializedFile(base);
    const std::uint32_t metadataSize = PeekBigEndian32(bytes, kHeaderMetadataSize);
    // Strings may end at the end of the block: a cut inside the last path or the final string opens.
    const std::uint32_t stringsStart = metadataSize - sizeof("end") - sizeof("other.assets");
    // With their terminators the two strings take 4 + 13 = 17 bytes, so a cut that leaves at least
    // metadataSize - 17 bytes is expected to open and a shorter one to be refused.
    for (std::uint32_t size = 0; size + 1 < metadataSize; ++size)
    {
        ByteArray cut = bytes;
        // Only the size in the header shrinks. The bytes past the cut stay in the buffer, so the
        // declared size, not the buffer's end, has to stop the reader.
        PatchBigEndian32(cut, kHeaderMetadataSize, size);
        SerializationLogCapture capture;
        const bool opened = OpenSerializedFileInMemory(cut).opened;
        EXPECT_EQ(size >= stringsStart, opened) << size;
        EXPECT_EQ(opened ? 0 : 1, capture.CountContaining("because it is corrupted.")) << size;
    }
}

TEST(SerializedFileMetadata, ObjectsAreFoundByLocalIDInDenseAndSparseTables)
{
    TestSerializedFile description;
    description.writerVersion = "4.5.5f1";
    // A dense run, then gaps: lookups take the direct slot where it holds the ID, the search elsewhere.
    description.objects = {{.localID = 3, .classID = 1}, {.localID = 4, .classID = 4}, {.localID = 5, .classID = 21},
                           {.localID = 9, .classID = 28}, {.localID = 40, .classID = 48}};
    MemorySerializedFile opened = OpenSerializedFileInMemory(WriteSerializedFile(description));
    ASSERT_TRUE(opened.opened);
    const SerializedAssetFile& file = *opened.file;
    // An absent ID yields class 0. The IDs 6 and 7 lie 3 and 4 past the first ID, and the table
    // positions 3 and 4 hold 9 and 40, so a direct slot must be checked against the ID. The
    // extreme values guard the arithmetic: INT32_MIN - 3 does not fit in 32 bits.
    const struct
    {
        std::int32_t localID;
        int classID;
    } cases[] = {{3, 1},  {4, 4},   {5, 21},   {9, 28}, {40, 48}, {2, 0},          {6, 0},
                 {7, 0},  {10, 0},  {39, 0},   {41, 0}, {0, 0},   {-1, 0},         {INT32_MIN, 0},
                 {INT32_MAX, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.classID, file.GetClassIDAtLocalID(c.localID)) << c.localID;
}

TEST(SerializedFileMetadata, DestroyedEntriesAndAddedReferences)
{
    TestSerializedFile description;
    description.writerVersion = "4.5.5f1";
    description.objects = {{.localID = 2, .classID = 1}, {.localID = 8, .classID = 1}};
    MemorySerializedFile opened = OpenSerializedFileInMemory(WriteSerializedFile(description));
    ASSERT_TRUE(opened.opened);
    SerializedAssetFile& file = *opened.file;
    EXPECT_TRUE(file.IsHeldInMemory());
    file.SetObjectDestroyed(8);
    // No entry 5 exists, so marking it destroyed inserts one, in sorted position between 2 and 8.
    file.SetObjectDestroyed(5);
    EXPECT_FALSE(file.IsAvailable(8));
    EXPECT_FALSE(file.IsAvailable(5));
    EXPECT_TRUE(file.IsAvailable(2));
    ASSERT_EQ(3u, file.GetObjectTable().size());
    EXPECT_EQ(5, file.GetObjectTable()[1].localID);
    // A destroyed entry still counts towards the highest ID.
    EXPECT_EQ(8, file.GetHighestLocalID());
    // The returned numbers start at 1, while the list itself is indexed from 0.
    EXPECT_EQ(1u, file.AddExternalReference("a.assets", 0, {}));
    const ExternalReference* first = &file.GetExternalReferences()[0];
    EXPECT_EQ(2u, file.AddExternalReference("b.assets", 0, {}));
    EXPECT_EQ(first, &file.GetExternalReferences()[0]); // addresses stay stable
}

TEST(SerializedFileMetadata, MutatedFilesOpenOrAreRefusedWithoutReadingPastTheirEnd)
{
    SerializationLogCapture capture;
    // The fixed seed makes each run produce the same mutations, so a failure can be repeated.
    std::mt19937 random(2024);
    for (std::uint32_t version = 2; version <= 9; ++version)
        for (bool bigEndian : {false, true})
        {
            TestSerializedFile description = FileWithType(Wide(3), bigEndian);
            description.version = version;
            description.objects.push_back({.localID = 1, .typeID = 1, .classID = 1, .data = ByteArray(16)});
            description.externals.push_back({"other.assets", 0, {}});
            const ByteArray seed = WriteSerializedFile(description);
            for (int round = 0; round < 200; ++round)
            {
                ByteArray mutated = seed;
                for (int i = 0; i < 3; ++i)
                    mutated[random() % mutated.size()] = static_cast<std::uint8_t>(random());
                // The remainder is smaller than the current size, so every fifth round really
                // shortens the file, possibly to nothing.
                if (round % 5 == 0)
                    mutated.resize(random() % mutated.size());
                MemorySerializedFile opened = OpenSerializedFileInMemory(mutated);
                if (!opened.opened)
                    continue;
                for (const SerializedObjectEntry& entry : opened.file->GetObjectTable())
                {
                    // Each value is widened before the addition, so where std::size_t has 64 bits
                    // the sum of two 32-bit values cannot wrap and slip under the limit.
                    EXPECT_LE(std::size_t(entry.byteStart) + std::size_t(entry.byteSize), mutated.size());
                }
            }
        }
}
