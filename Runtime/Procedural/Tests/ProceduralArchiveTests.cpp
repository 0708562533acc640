// The package asset: its stored bytes, its class registration (which owns the system) and the
// linked data it saves for instances of one prototype.
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectRuntimeStart.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Procedural/ProceduralArchive.h"
#include "Runtime/Procedural/ProceduralHooks.h"
#include "Runtime/Procedural/ProceduralSystem.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TypeTree.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// Tests the package asset in a running object runtime, from class registration through
// serialization to its store of linked data. The fixture starts the runtime with the procedural
// classes supplied, and that start also brings up the procedural system which the asset's deletion
// relies on. Serialization tests write an archive to memory and read the bytes, whole or damaged,
// into a second one. Linked data is kept under a prototype name together with an output layout,
// and the first data saved under such a key stays.
class ProceduralArchiveTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SceneObjects::SupplyClassImplementations();
        Procedural::SupplyClassImplementations();
        StartObjectRuntime();
        PostInitializeAllClasses();
    }
    // The runtime stops first, while the class implementations it uses are still supplied; they
    // are cleared afterwards so that the next test starts from nothing.
    void TearDown() override
    {
        StopObjectRuntime();
        ClearClassImplementations();
    }
};
} // namespace

TEST_F(ProceduralArchiveTest, ClassRegistrationMakesTheSystemAndCleanupDestroysIt)
{
    EXPECT_NE(GetProceduralSystem(), nullptr);
    // Stopping the runtime cleans up the classes, and that is what destroys the system; the test
    // makes no direct call to do so.
    StopObjectRuntime();
    EXPECT_EQ(GetProceduralSystem(), nullptr);
    // Supplies and starts everything again, which shows that registration can be repeated in one
    // process and leaves a running runtime for TearDown to stop.
    SceneObjects::SupplyClassImplementations();
    Procedural::SupplyClassImplementations();
    StartObjectRuntime();
    PostInitializeAllClasses();
    EXPECT_NE(GetProceduralSystem(), nullptr);
}

TEST_F(ProceduralArchiveTest, MadeByItsClassWithTheSystemInPlace)
{
    // Made through the class registry rather than on the stack, so the test covers the factory
    // that loading code would use. Such an object is released with DeleteObject.
    Object* object = ProduceObject(ClassID::ProceduralArchive, 0, kMemBaseObject, kCreateObjectDefault);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetClassIDVirtual(), ClassID::ProceduralArchive);
    DeleteObject(object); // takes its materials out of the running system
    EXPECT_NE(GetProceduralSystem(), nullptr);
}

TEST_F(ProceduralArchiveTest, PackageBytesRoundTripAlignedAndNamedInTheTree)
{
    ProceduralArchive source(kMemBaseObject, kCreateObjectDefault);
    ProceduralArchive target(kMemBaseObject, kCreateObjectDefault);
    source.SetName("Bricks");
    // Five bytes are not a multiple of four, so the padding after the array has to be written and
    // skipped correctly for the round trip to work.
    const std::uint8_t package[5] = {1, 2, 3, 4, 5};
    source.SetPackageData(package, sizeof(package));
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, source, 0);
    // name: count + 6 bytes + 2 padding; package: count + 5 bytes + 3 padding.
    EXPECT_EQ(bytes.size(), 4u + 8u + 4u + 8u);
    ReadObjectFromMemory(target, bytes, 0);
    EXPECT_STREQ(target.GetName(), "Bricks");
    ASSERT_EQ(target.GetPackageData().size(), 5u);
    EXPECT_EQ(std::memcmp(target.GetPackageData().data(), package, 5), 0);

    TypeTree tree;
    GenerateTypeTree(source, tree, 0);
    // The type tree must name the field exactly so, because stored data is matched to fields by
    // these names.
    EXPECT_NE(FindTypeTreeChildByPath(tree, "m_PackageData"), nullptr);
}

TEST_F(ProceduralArchiveTest, LinkedDataIsSavedOncePerPrototypeAndLayout)
{
    ProceduralArchive archive(kMemBaseObject, kCreateObjectDefault);
    const std::uint8_t linked[3] = {7, 8, 9};
    EXPECT_FALSE(archive.HasLinkedData("Wall"));
    EXPECT_EQ(archive.GetLinkedData("Wall"), nullptr);
    ASSERT_TRUE(archive.SaveLinkedData("Wall", linked, sizeof(linked)));
    EXPECT_TRUE(archive.HasLinkedData("Wall"));
    EXPECT_EQ(archive.GetLinkedDataSize("Wall"), 3u);
    // The three bytes passed in come from an ordinary array, so the 32-byte alignment has to come
    // from the archive's own storage.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(archive.GetLinkedData("Wall")) % 32, 0u);
    EXPECT_EQ(std::memcmp(archive.GetLinkedData("Wall"), linked, 3), 0);

    LogCapture log;
    const std::uint8_t other[1] = {1};
    // A second save under the same name and layout is refused with a log message, and the first
    // three bytes stay as they were; pointers handed out earlier would otherwise refer to replaced
    // data.
    EXPECT_FALSE(archive.SaveLinkedData("Wall", other, sizeof(other)));
    EXPECT_TRUE(log.Contains("Trying to save linked procedural data to a package that already has it"));
    EXPECT_EQ(std::memcmp(archive.GetLinkedData("Wall"), linked, 3), 0);
    EXPECT_FALSE(archive.HasLinkedData("Floor"));

    // Another layout of the outputs is data of its own; a lookup without a layout takes any.
    const ProceduralLinkLayout compressed = {100, 1, 1};
    const ProceduralLinkLayout unknown = {100, 17, 1};
    EXPECT_FALSE(archive.HasLinkedData("Wall", &compressed));
    ASSERT_TRUE(archive.SaveLinkedData("Wall", other, sizeof(other), compressed));
    EXPECT_TRUE(archive.HasLinkedData("Wall", &compressed));
    EXPECT_FALSE(archive.HasLinkedData("Wall", &unknown));
    EXPECT_FALSE(archive.HasLinkedData("Floor", &compressed));
    EXPECT_EQ(archive.GetLinkedDataSize("Wall", &compressed), 1u);
    // Two entries now exist for "Wall": three bytes with the empty layout and one byte with the
    // compressed one. The size of 3 shows which of them a lookup without a layout finds.
    EXPECT_EQ(archive.GetLinkedDataSize("Wall"), 3u) << "the empty layout orders first";
    EXPECT_TRUE(archive.KeepsLinkedData(archive.GetLinkedData("Wall", &compressed)));
    // Ownership is decided by address and not by content: this array holds the same byte as the
    // saved data, but it is the caller's memory.
    EXPECT_FALSE(archive.KeepsLinkedData(other));
}

TEST_F(ProceduralArchiveTest, DamagedPackageCountsNeverReadPastTheData)
{
    ProceduralArchive source(kMemBaseObject, kCreateObjectDefault);
    const std::uint8_t package[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    source.SetPackageData(package, sizeof(package));
    dynamic_array<std::uint8_t> bytes;
    // The bytes are the name count (4), the package count (4), nine package bytes and three of
    // padding, 20 in all.
    WriteObjectToMemory(bytes, source, 0);
    const std::size_t countOffset = 4 + 0; // after the empty name's count
    // With 20 bytes in total, 12 follow the package count. A count of 10 therefore fits and takes
    // one padding byte with it, while 4096 and the two huge values exceed what is left. 0xFFFFFFFF
    // also covers a count that would turn negative or overflow when rounded up.
    for (std::uint32_t lie : {0x7FFFFFFFu, 0xFFFFFFFFu, 10u, 4096u})
    {
        dynamic_array<std::uint8_t> damaged = bytes;
        std::memcpy(damaged.data() + countOffset, &lie, 4);
        ProceduralArchive target(kMemBaseObject, kCreateObjectDefault);
        ReadObjectFromMemory(target, damaged, 0);
        // A lie that fits the bytes left reads them (padding included); a larger one reads nothing.
        EXPECT_LE(target.GetPackageData().size(), bytes.size() - 8) << lie;
    }
    // Cuts the data at each position, inside the counts as well as inside the package. The count
    // still says nine at most, so no more than nine bytes may arrive.
    for (std::size_t length = 0; length < bytes.size(); ++length)
    {
        dynamic_array<std::uint8_t> truncated(kMemTempAlloc);
        truncated.assign(bytes.begin(), bytes.begin() + length);
        ProceduralArchive target(kMemBaseObject, kCreateObjectDefault);
        ReadObjectFromMemory(target, truncated, 0);
        EXPECT_LE(target.GetPackageData().size(), 9u) << length;
    }
}
