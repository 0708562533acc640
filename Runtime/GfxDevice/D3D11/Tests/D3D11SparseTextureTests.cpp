/*
 * Checks sparse textures by comparing the D3D11 calls that the recorder keeps as text with the
 * expected ones. A test first calls Make, since no device exists before it, then creates textures
 * and uploads tiles by texture ID. Textures, views and pools are looked up by debug names built
 * from that ID. Several tests clear the call list after creation, so that their comparisons see
 * the uploads alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/D3D11/Tests/D3D11TestFixture.h"

namespace
{
struct SparseFixture : D3D11DeviceFixture
{
    // Hides the base Make, because the hardware settings must be in place before the base creates
    // the device. The tier stays 2 even without the interfaces, so the first test shows that a
    // reported tier alone does not turn the feature on.
    void Make(bool tiledInterfaces)
    {
        recorder.hardware.hasDevice2 = tiledInterfaces;
        recorder.hardware.tiledResourcesTier = 2;
        D3D11DeviceFixture::Make();
    }
    // The pool start given to each tile mapping since the last clear ("-" for whole-texture ones).
    std::vector<std::string> MappingStarts() const
    {
        std::vector<std::string> starts;
        // Keeps the order of the calls, so a resize can be checked to come before the mapping that
        // needs it. A line with "starts [4] counts" gives "[4]", the 8 skipped characters being "
        // starts " itself, and a resize gives its last word, the new size in bytes.
        for (const std::string& line : recorder.calls)
            if (line.rfind("UpdateTileMappings", 0) == 0)
                starts.push_back(line.substr(line.find(" starts ") + 8, line.find(" counts") - line.find(" starts ") - 8));
            else if (line.rfind("ResizeTilePool", 0) == 0)
                starts.push_back("resize " + line.substr(line.rfind(' ') + 1));
        return starts;
    }
    // The name must belong to a recorded object, as the result of the lookup is used without a
    // null check.
    const void* Texture(const char* name) const { return recorder.FindByName(name)->object; }
};

// One full tile of four-byte texels: 128 x 128 x 4 = 65536 bytes, passed with a row pitch of 128 x
// 4 = 512.
const std::vector<UInt8> kTile(65536, 7);
} // namespace

TEST_F(SparseFixture, WithoutTiledInterfacesNothingIsMadeAndUploadsReportIt)
{
    Make(false);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(gGraphicsCaps.sparseTextureTier, 0);
    // A tile size of 1 x 1 is the answer when no sparse texture could be made; the ID stays
    // unknown, which the upload below then reports.
    const SparseTextureInfo info = device->CreateSparseTexture(300, 512, 512, kTexFormatRGBA32, 1, 0);
    EXPECT_EQ(info.tileWidth, 1);
    EXPECT_EQ(info.tileHeight, 1);
    EXPECT_TRUE(recorder.ObjectsOfKind("Texture2D").empty());
    LogCapture log;
    device->UploadSparseTextureTile(300, 0, 0, 0, kTile.data(), int(kTile.size()), 512);
    EXPECT_TRUE(log.Contains("Could not find texture for D3D11 sparse texture upload"));
}

TEST_F(SparseFixture, CreationMapsEveryTileToThePlaceholder)
{
    Make(true);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(gGraphicsCaps.sparseTextureTier, 2);
    const SparseTextureInfo info = device->CreateSparseTexture(301, 512, 256, kTexFormatRGBA32, 4, 1);
    EXPECT_EQ(info.tileWidth, 128);
    EXPECT_EQ(info.tileHeight, 128);
    const RecordedD3DObject* texture = recorder.FindByName("SparseTexture-301-512x256");
    ASSERT_NE(texture, nullptr);
    // Format 29 is the sRGB form of RGBA8, chosen by the last creation argument, and misc 0x40000
    // marks a tiled resource.
    EXPECT_EQ(texture->description, "512x256 mips 4 array 1 format 29 samples 1 usage 0 bind 0x8 cpu 0x0 misc 0x40000");
    const RecordedD3DObject* view = recorder.FindByName("SparseTexture-SRV-301-512x256");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->description, "#" + std::to_string(texture->id) + " format 29 dim 4 mips 0+4 slices 0+0");
    const RecordedD3DObject* pool = recorder.FindByName("SparseTexture-TilePool-301");
    ASSERT_NE(pool, nullptr);
    // The pool starts with room for 16 tiles: 16 x 65536 = 1048576 bytes. Misc 0x20000 marks it as
    // a tile pool.
    EXPECT_EQ(pool->description, "bytes 1048576 usage 0 bind 0x0 cpu 0x0 misc 0x20000 stride 0");
    // One call covers the whole texture: range flag 4 reuses a single pool tile for the entire
    // region, and start 0 makes that tile the first of the pool. Index 0 is therefore taken before
    // any upload.
    EXPECT_EQ(recorder.CallsNamed("UpdateTileMappings"),
              std::vector<std::string>{"UpdateTileMappings #" + std::to_string(texture->id) + " 1 all pool #" +
                                       std::to_string(pool->id) + " 1 flags [4] starts [0] counts null 1"});
}

TEST_F(SparseFixture, PoolIndicesAreHandedOutReusedAndThePoolDoubles)
{
    Make(true);
    ASSERT_NE(device, nullptr);
    // Gives a grid of 16 x 16 tiles on one level, so every tile coordinate used below is in range.
    device->CreateSparseTexture(302, 2048, 2048, kTexFormatRGBA32, 1, 0);
    const void* pool = recorder.FindByName("SparseTexture-TilePool-302")->object;
    recorder.calls.clear();
    for (int tile = 0; tile < 16; ++tile)
        device->UploadSparseTextureTile(302, tile % 16, tile / 16, 0, kTile.data(), int(kTile.size()), 512);
    std::vector<std::string> expected;
    // Indices start at 1 because 0 is the placeholder, so the first 16-tile pool serves just 15
    // uploads.
    for (int index = 1; index <= 15; ++index)
        expected.push_back("[" + std::to_string(index) + "]");
    expected.push_back("resize 2097152"); // the 16th tile doubles the pool before it is mapped
    expected.push_back("[16]");
    EXPECT_EQ(MappingStarts(), expected);
    EXPECT_EQ(recorder.CallsNamed("ResizeTilePool").at(0), "ResizeTilePool " + recorder.Name(pool) + " 2097152");
    EXPECT_EQ(recorder.CallsNamed("UpdateTiles").size(), 16u);

    recorder.calls.clear();
    // Null data means removal. Tile x of the first row was given index x + 1 above, so removing
    // tile 3 frees index 4.
    device->UploadSparseTextureTile(302, 3, 0, 0, nullptr, 0, 0);  // emptied: back on the placeholder
    device->UploadSparseTextureTile(302, 5, 5, 0, nullptr, 0, 0);  // never filled: nothing happens
    device->UploadSparseTextureTile(302, 4, 4, 0, kTile.data(), int(kTile.size()), 512); // reuses index 4
    device->UploadSparseTextureTile(302, 4, 4, 0, kTile.data(), int(kTile.size()), 512); // refilled: no mapping
    EXPECT_EQ(MappingStarts(), (std::vector<std::string>{"[0]", "[4]"}));
    const std::vector<std::string> mappings = recorder.CallsNamed("UpdateTileMappings");
    ASSERT_EQ(mappings.size(), 2u);
    EXPECT_NE(mappings[0].find("(3 0 0 0) size 1 pool"), std::string::npos) << mappings[0];
    // The last word is the mapping flags: 0 when a tile returns to the placeholder, 1 (no
    // overwrite) when it receives a pool tile of its own.
    EXPECT_EQ(mappings[0].substr(mappings[0].size() - 2), " 0");
    EXPECT_NE(mappings[1].find("(4 4 0 0) size 1 pool"), std::string::npos) << mappings[1];
    EXPECT_EQ(mappings[1].substr(mappings[1].size() - 2), " 1");
    // Both uploads to tile (4, 4) write their texels, although only the first of them changed a
    // mapping.
    EXPECT_EQ(recorder.CallsNamed("UpdateTiles").size(), 2u);
}

TEST_F(SparseFixture, PackedLevelsAreWrittenWholeAndConvertedFormatsBecomeRGBA)
{
    Make(true);
    ASSERT_NE(device, nullptr);
    // 512 x 512 RGB24 in RGBA tiles of 128 x 128: levels 0-2 are standard, 3 on are packed.
    device->CreateSparseTexture(303, 512, 512, kTexFormatRGB24, 10, 0);
    const void* texture = Texture("SparseTexture-303-512x512");
    recorder.calls.clear();
    std::vector<UInt8> rgb(128 * 3 * 128);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = UInt8(i % 3 + 1);
    // Level 1 is 256 x 256, a grid of 2 x 2 tiles, so (1, 1) is its last tile. The source pitch
    // counts three bytes per texel.
    device->UploadSparseTextureTile(303, 1, 1, 1, rgb.data(), int(rgb.size()), 128 * 3);
    EXPECT_EQ(recorder.CallsNamed("UpdateTiles"),
              std::vector<std::string>{"UpdateTiles " + recorder.Name(texture) + " (1 1 0 1) 1 0"});
    const std::vector<UInt8>& written = recorder.Find(texture)->bytes;
    // The 49152 source bytes grow to a full 65536-byte tile, with 255 filled in as alpha.
    ASSERT_EQ(written.size(), 65536u);
    EXPECT_EQ(std::vector<UInt8>(written.begin(), written.begin() + 8), (std::vector<UInt8>{1, 2, 3, 255, 1, 2, 3, 255}));

    std::vector<UInt8> level(64 * 3 * 64, 9);
    // Level 3 is 512 >> 3 = 64 texels wide, less than a tile, so the data is the entire level. It
    // goes through UpdateSubresource at the converted pitch, 64 x 4 = 256.
    device->UploadSparseTextureTile(303, 0, 0, 3, level.data(), int(level.size()), 64 * 3);
    EXPECT_EQ(recorder.CallsNamed("UpdateSubresource"),
              std::vector<std::string>{"UpdateSubresource " + recorder.Name(texture) + " 3 all 256 0"});
}

TEST_F(SparseFixture, LyingTilesLevelsAndSizesAreRefusedBeforeAnyMapping)
{
    Make(true);
    ASSERT_NE(device, nullptr);
    device->CreateSparseTexture(304, 512, 256, kTexFormatRGBA32, 10, 0);
    recorder.calls.clear();
    // Enough for 64 rows at pitch 512, or for 128 rows at pitch 256. The second reading has the
    // right number of rows but rows too short for 128 texels, so the pitch needs its own check.
    const std::vector<UInt8> halfTile(32768, 1);
    const std::vector<UInt8> smallLevel(512 * 63, 1); // level 2 is 128 x 64, packed
    // Level 0 has 4 x 2 tiles and level 1, at 256 x 128, has 2 x 1, so the first three rows each
    // step one tile past an edge. The valid levels are 0 to 9.
    const struct
    {
        const char* name;
        int tileX, tileY, mip;
        const std::vector<UInt8>* data;
        int size, pitch;
    } cases[] = {
        {"tile past the right edge", 4, 0, 0, &kTile, 65536, 512},
        {"tile past the bottom edge", 0, 2, 0, &kTile, 65536, 512},
        {"tile past a smaller level", 2, 0, 1, &kTile, 65536, 512},
        {"negative tile", -1, 0, 0, &kTile, 65536, 512},
        {"negative level", 0, 0, -1, &kTile, 65536, 512},
        {"level past the chain", 0, 0, 10, &kTile, 65536, 512},
        {"half a tile", 0, 0, 0, &halfTile, 32768, 512},
        {"half a tile at a narrower pitch", 0, 0, 0, &halfTile, 32768, 256},
        {"zero pitch", 0, 0, 0, &kTile, 65536, 0},
        {"negative size", 0, 0, 0, &kTile, -65536, 512},
        {"packed level one row short", 0, 0, 2, &smallLevel, 512 * 63, 512},
    };
    for (const auto& c : cases)
    {
        // A new capture for each case, so that the expected count of one message belongs to this
        // upload alone.
        LogCapture log;
        device->UploadSparseTextureTile(304, c.tileX, c.tileY, c.mip, c.data->data(), c.size, c.pitch);
        EXPECT_EQ(log.Count(), 1u) << c.name;
        EXPECT_TRUE(recorder.calls.empty()) << c.name << ": " << (recorder.calls.empty() ? "" : recorder.calls[0]);
        // Keeps the calls of one failing case from failing the cases after it.
        recorder.calls.clear();
    }
    // Removing an out-of-range tile is refused the same way.
    LogCapture log;
    device->UploadSparseTextureTile(304, 9, 9, 0, nullptr, 0, 0);
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(SparseFixture, DeletingUnmapsEveryTileBeforeThePoolGoes)
{
    Make(true);
    ASSERT_NE(device, nullptr);
    device->CreateSparseTexture(305, 256, 256, kTexFormatRGBA32, 1, 0);
    device->UploadSparseTextureTile(305, 1, 1, 0, kTile.data(), int(kTile.size()), 512);
    const RecordedD3DObject* texture = recorder.FindByName("SparseTexture-305-256x256");
    const RecordedD3DObject* pool = recorder.FindByName("SparseTexture-TilePool-305");
    recorder.calls.clear();
    device->DeleteTexture(305);
    ASSERT_FALSE(recorder.calls.empty());
    // This has to be the first call of the deletion: with range flag 1 and a null pool, it takes
    // all tiles off the pool while the pool still exists.
    EXPECT_EQ(recorder.calls[0], "UpdateTileMappings #" + std::to_string(texture->id) +
                                     " 1 all pool null 1 flags [1] starts null counts null 0");
    EXPECT_EQ(pool->references, 0);
    EXPECT_EQ(texture->references, 0);
    LogCapture log;
    device->UploadSparseTextureTile(305, 1, 1, 0, kTile.data(), int(kTile.size()), 512);
    EXPECT_TRUE(log.Contains("Could not find texture for D3D11 sparse texture upload"));

    // Made again under one ID: the first texture and its pool go. A texture left at the end goes
    // with the device (the fixture checks nothing stays alive).
    device->CreateSparseTexture(306, 256, 256, kTexFormatRGBA32, 1, 0);
    // Must be looked up before the second creation, because both pools carry the same debug name.
    const RecordedD3DObject* firstPool = recorder.FindByName("SparseTexture-TilePool-306");
    device->CreateSparseTexture(306, 256, 256, kTexFormatRGBA32, 1, 0);
    EXPECT_EQ(firstPool->references, 0);
}

TEST_F(SparseFixture, FailedCreationsPrintAndGoOn)
{
    Make(true);
    ASSERT_NE(device, nullptr);
    // Makes the next texture creation fail with 80004005 (E_FAIL). Output is captured only after
    // Make, which runs a capture of its own, and googletest allows one at a time.
    recorder.FailCall("CreateTexture2D", 1);
    testing::internal::CaptureStdout();
    const SparseTextureInfo failed = device->CreateSparseTexture(307, 256, 256, kTexFormatRGBA32, 1, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "d3d11: failed to create sparse texture id=307 w=256 h=256 mips=1 d3dfmt=28 [80004005]\n");
    EXPECT_EQ(failed.tileWidth, 1);
    EXPECT_EQ(failed.tileHeight, 1);
    // The pool is not created once the texture has failed.
    EXPECT_EQ(recorder.FindByName("SparseTexture-TilePool-307"), nullptr);
    {
        LogCapture log;
        device->UploadSparseTextureTile(307, 0, 0, 0, kTile.data(), int(kTile.size()), 512);
        EXPECT_TRUE(log.Contains("Could not find texture for D3D11 sparse texture upload"));
    }

    recorder.FailCall("CreateBuffer", 1);
    testing::internal::CaptureStdout();
    const SparseTextureInfo withoutPool = device->CreateSparseTexture(308, 256, 256, kTexFormatRGBA32, 1, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "d3d11: failed to create sparse texture tile pool id=308 [80004005]\n");
    // Losing the pool does not undo the texture: the real tile size is still returned, unlike the
    // 1 x 1 of the failure above.
    EXPECT_EQ(withoutPool.tileWidth, 128);
    // ID 307 has no texture behind it and 308 has one without a pool; deletion has to cope with
    // both, and the fixture's end checks for leftover objects and recorded errors.
    device->DeleteTexture(307);
    device->DeleteTexture(308);
}
