// The procedural cache on disk: entry and file names, the file layout, and loading and saving an
// entry with the damaged files a previous run or another program may leave.
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Procedural/ProceduralCache.h"
#include "Runtime/Procedural/ProceduralTexture.h"
#include "Runtime/Procedural/Tests/ProceduralTestSupport.h"
#include "Runtime/Web/DownloadCache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace
{
// Runs the procedural cache against a real temporary folder, so that files can be inspected, cut
// and rewritten between a save and a load. AddComputed fills two parallel structures: the list of
// textures to cache and the map of computed records that holds their pixels. An entry named by the
// hash saves the map to one file per texture, and a load returns a new map plus the set of UIDs
// that were read. That set can go into the next save, which then skips those textures. Pixels in
// either map are freed by the test, not by the entry.
class ProceduralCacheTest : public testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/morvo-proc-cache-XXXXXX";
        // mkdtemp replaces the X characters in the array itself, so the array must be writable and
        // is copied to m_Root only afterwards.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_Root = pattern;
        m_Folder = std::make_unique<DownloadCacheFolder>(EngineString(m_Root.c_str()));
        m_Folder->SetMaximumSpace(1u << 20);
        ASSERT_TRUE(m_Folder->Init("Test_Co_Game", false));
    }
    void TearDown() override
    {
        // Only the record's pixels are touched here. The map's keys point to textures local to the
        // test body, which are already gone when TearDown runs.
        for (auto& entry : m_Outputs)
            MORVO_FREE(kMemProcedural, entry.second.pixels);
        // The cache folder object goes before its directory is removed, so it can't work on files
        // that have disappeared.
        m_Folder.reset();
        fs::remove_all(m_Root);
    }

    // A computed record with recognisable pixels (owned by m_Computed's map).
    void AddComputed(TestProceduralTexture& texture, std::uint16_t width, std::uint16_t height, std::uint8_t mips,
                     TextureFormat format)
    {
        ProcEngineTexture record{};
        record.width = width;
        record.height = height;
        record.mipmapCount = mips;
        record.pixelFormat = std::uint8_t(ProceduralTexture::EnginePixelFormat(format));
        // The byte count is worked out from the record, so size, mipmap count and pixel format
        // must be set before this call. For 4 x 4 RGBA32 with one level it is 4 * 4 * 4 = 64.
        const std::uint64_t size = ProceduralCachePixelBytes(record, format);
        record.pixels = AllocateWithLabel(size, 16, kMemProcedural, 0, "", 0);
        // The pattern depends on position and width and wraps at 256: a texture 4 wide starts with
        // 4, 11, 18. Shifted pixels, or those of a texture of another width, won't compare equal.
        for (std::uint64_t i = 0; i < size; ++i)
            static_cast<std::uint8_t*>(record.pixels)[i] = std::uint8_t(i * 7 + width);
        m_Outputs[&texture] = record;
        m_Textures.push_back({&texture, texture.packageUID, format, false});
    }

    std::string m_Root;
    std::unique_ptr<DownloadCacheFolder> m_Folder;
    // Owns the pixel memory of its records, which TearDown frees.
    ProceduralOutputMap m_Outputs;
    std::vector<ProceduralCacheTexture> m_Textures;
    // Mixes values of one, two and three digits, including 0 and 255, since the entry's name is
    // built from the bytes in decimal.
    const std::uint8_t m_Hash[16] = {1, 200, 0, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255};
};

// Load gives the pixels to its caller, so a test that reads textures has to release them itself.
// Clearing the map keeps it from holding freed pointers.
void FreeOutputs(ProceduralOutputMap& outputs)
{
    for (auto& entry : outputs)
        MORVO_FREE(kMemProcedural, entry.second.pixels);
    outputs.clear();
}
} // namespace

TEST(ProceduralCacheNames, EntryAndFileNamesAreDigitsOnly)
{
    const std::uint8_t zeros[16] = {};
    // Each byte is written in decimal without leading zeros, so the name's length varies: sixteen
    // zeros give 16 digits and sixteen times 255 gives 48. File names are the texture's UID in the
    // same form, here the largest 32-bit value.
    EXPECT_EQ(std::string(ProceduralCacheEntryName(zeros).c_str()), "0000000000000000");
    std::uint8_t full[16];
    std::memset(full, 255, sizeof(full));
    EXPECT_EQ(ProceduralCacheEntryName(full).size(), 48u);
    EXPECT_EQ(std::string(ProceduralCacheFileName(4294967295u).c_str()), "4294967295.cache");
}

TEST_F(ProceduralCacheTest, SavedTexturesLoadBackWithTheirPixels)
{
    TestProceduralTexture colour(100, kProcPixelRGBA);
    TestProceduralTexture normal(200, kProcPixelDXT1);
    AddComputed(colour, 4, 4, 1, kTexFormatRGBA32);
    AddComputed(normal, 8, 8, 0, kTexFormatDXT1);
    ProceduralCacheEntry entry(*m_Folder, m_Hash);
    // Before the first save nothing is on disk, so the entry must not report data.
    EXPECT_FALSE(entry.IsCachedDataAvailable(m_Textures));
    ASSERT_TRUE(entry.Save(m_Textures, m_Outputs, {}));
    // A file is a header of 16 bytes followed by the pixels, 64 of them for 4 x 4 RGBA32.
    EXPECT_EQ(fs::file_size(std::string(entry.GetFolder().c_str()) + "/100.cache"), 16u + 64u);
    EXPECT_TRUE(entry.IsCachedDataAvailable(m_Textures));

    ProceduralOutputMap read;
    std::set<std::uint32_t> loaded;
    ASSERT_TRUE(entry.Load(m_Textures, read, loaded));
    EXPECT_EQ(loaded, (std::set<std::uint32_t>{100, 200}));
    for (const auto& [texture, record] : m_Outputs)
    {
        const ProcEngineTexture& back = read.at(texture);
        EXPECT_EQ(back.width, record.width);
        EXPECT_EQ(back.mipmapCount, record.mipmapCount);
        const std::uint64_t size = ProceduralCachePixelBytes(record, texture == &colour ? kTexFormatRGBA32 : kTexFormatDXT1);
        EXPECT_EQ(std::memcmp(back.pixels, record.pixels, size), 0);
        // The pixels follow the header in the file but have to be 16-byte aligned in memory, as
        // those of computed records are.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(back.pixels) % 16, 0u);
    }
    FreeOutputs(read);
}

TEST_F(ProceduralCacheTest, DamagedFilesAreDeletedAndTheirTexturesComputed)
{
    TestProceduralTexture colour(100, kProcPixelRGBA);
    TestProceduralTexture other(300, kProcPixelRGBA);
    TestProceduralTexture lying(400, kProcPixelRGBA);
    AddComputed(colour, 4, 4, 1, kTexFormatRGBA32);
    AddComputed(other, 4, 4, 1, kTexFormatRGBA32);
    AddComputed(lying, 4, 4, 1, kTexFormatRGBA32);
    ProceduralCacheEntry entry(*m_Folder, m_Hash);
    ASSERT_TRUE(entry.Save(m_Textures, m_Outputs, {}));
    const std::string folder = entry.GetFolder().c_str();
    // Leaves 26 of the 80 bytes: the header is whole, but only 10 bytes of pixels follow it.
    fs::resize_file(folder + "/300.cache", 16 + 10); // truncated
    {
        // Consistent sizes, but a record that describes a 64 x 64 image over 64 bytes of pixels.
        std::fstream file(folder + "/400.cache", std::ios::in | std::ios::out | std::ios::binary);
        const std::uint16_t width = 64;
        // Width and height are two 16-bit values at offset 4 of the header. 64 x 64 RGBA32 would
        // need 16384 bytes, so the size check has to use the record and not just the file's
        // length.
        file.seekp(4);
        file.write(reinterpret_cast<const char*>(&width), 2);
        file.write(reinterpret_cast<const char*>(&width), 2);
    }
    EXPECT_FALSE(entry.IsCachedDataAvailable(m_Textures));

    ProceduralOutputMap read;
    std::set<std::uint32_t> loaded;
    // False means that not all textures were loaded, yet the good one is kept: the caller computes
    // just those whose UID is absent from the set.
    EXPECT_FALSE(entry.Load(m_Textures, read, loaded));
    EXPECT_EQ(loaded, (std::set<std::uint32_t>{100}));
    EXPECT_EQ(read.size(), 1u);
    EXPECT_FALSE(fs::exists(folder + "/300.cache"));
    EXPECT_FALSE(fs::exists(folder + "/400.cache"));
    std::vector<EngineString> names;
    // The damaged files must also leave the info file's list, or the entry would go on naming
    // files that no longer exist.
    ASSERT_TRUE(ReadBundleInfo(folder.c_str(), nullptr, &names));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(std::string(names[0].c_str()), "100.cache");

    // The next save writes the regenerated textures only.
    ASSERT_TRUE(entry.Save(m_Textures, m_Outputs, loaded));
    EXPECT_TRUE(entry.IsCachedDataAvailable(m_Textures));
    FreeOutputs(read);
}

// A file holds the chain of its texture's format in use: pixels made in another format are not
// written (their bytes are fewer than that chain), and a file whose record names another format is
// not read.
TEST_F(ProceduralCacheTest, PixelsInAnotherFormatThanTheTexturesAreNeitherWrittenNorRead)
{
    TestProceduralTexture colour(100, kProcPixelRGBA);
    TestProceduralTexture mismatched(200, kProcPixelRGBA);
    AddComputed(colour, 8, 8, 1, kTexFormatRGBA32);
    AddComputed(mismatched, 8, 8, 1, kTexFormatDXT1);
    // The pixels were made as DXT1, 32 bytes for 8 x 8, but the texture now says RGBA32, which
    // needs 256. Writing that many would read past the allocation.
    m_Textures.back().formatInUse = kTexFormatRGBA32;
    ProceduralCacheEntry entry(*m_Folder, m_Hash);
    ASSERT_TRUE(entry.Save(m_Textures, m_Outputs, {}));
    const std::string folder = entry.GetFolder().c_str();
    EXPECT_TRUE(fs::exists(folder + "/100.cache"));
    EXPECT_FALSE(fs::exists(folder + "/200.cache"));

    {
        std::fstream file(folder + "/100.cache", std::ios::in | std::ios::out | std::ios::binary);
        const char dxt1 = char(kProcPixelDXT1);
        // The header's pixel format is the byte at offset 8. The file's length still suits RGBA32,
        // so only the format comparison can refuse it.
        file.seekp(8);
        file.write(&dxt1, 1);
    }
    ProceduralOutputMap read;
    std::set<std::uint32_t> loaded;
    EXPECT_FALSE(entry.Load(m_Textures, read, loaded));
    EXPECT_TRUE(loaded.empty());
    EXPECT_TRUE(read.empty());
    EXPECT_FALSE(fs::exists(folder + "/100.cache"));
}

TEST_F(ProceduralCacheTest, NamesInTheInfoFileNeverLeadOutOfTheFolder)
{
    TestProceduralTexture colour(100, kProcPixelRGBA);
    AddComputed(colour, 4, 4, 1, kTexFormatRGBA32);
    ProceduralCacheEntry entry(*m_Folder, m_Hash);
    ASSERT_TRUE(entry.Save(m_Textures, m_Outputs, {}));
    const std::string outside = m_Root + "/outside.cache";
    std::ofstream(outside) << "keep";
    // The forged list holds one valid name and one that climbs two folders up to the file just
    // made. Deleting or reading by such a name would reach beyond the entry's folder, so even the
    // valid 100.cache is not loaded.
    std::ofstream(std::string(entry.GetFolder().c_str()) + "/__info") << "-1\n5\n2\n100.cache\n../../outside.cache\n";
    ProceduralOutputMap read;
    std::set<std::uint32_t> loaded;
    EXPECT_FALSE(entry.Load(m_Textures, read, loaded)); // the info is refused as a whole
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(read.empty());
}

TEST(ProceduralCacheUse, OnlyCachingBehavioursWithUnchangedInputsReadAndWrite)
{
    auto package = std::make_shared<const std::vector<std::uint8_t>>(MakeTestPackageBytes());
    struct Case
    {
        int behavior;
        std::uint32_t flags;
        bool read, write;
    };
    // Behaviours 4 and 5 use the cache and 1 does not. CacheDirty blocks both directions, because
    // the stored pixels no longer match the inputs, while CacheWritten blocks only a second write.
    const Case cases[] = {
        {1, 0, false, false},
        {4, 0, true, true},
        {5, 0, true, true},
        {4, ProceduralMaterialFlags::CacheDirty, false, false},
        {5, ProceduralMaterialFlags::CacheWritten, true, false},
    };
    for (const Case& c : cases)
    {
        TestProceduralMaterial material(package, c.behavior, 1);
        material.AddProceduralFlags(c.flags);
        EXPECT_EQ(CanReadProceduralCache(material), c.read) << c.behavior << " " << c.flags;
        EXPECT_EQ(CanWriteProceduralCache(material), c.write) << c.behavior << " " << c.flags;
    }
}
