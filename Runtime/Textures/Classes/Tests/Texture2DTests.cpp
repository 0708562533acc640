/*
 * Checks how textures store pixels, hand them to a graphics device, travel through serialization
 * and behave with no device or with a native texture. Most tests build a ScopedTextureRuntime,
 * size a texture with InitTexture, fill its raw bytes and call Apply, then compare what the
 * runtime's recording device kept: the uploads with their bytes, the named calls and the sampler
 * parameters. Those recordings add up across a test, so a step that counts them clears them first
 * or allows for the earlier entries. Device limits are set through runtime.caps before the texture
 * is made, and log messages are caught by a LogCapture that is alive during the call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/StreamedBinaryRead.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Textures/BlockCompression.h"
#include "Runtime/Textures/Classes/Tests/TextureTestSupport.h"
#include "Runtime/Textures/Classes/Cubemap.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Tests/ImageFixtures.h"

namespace
{
TEST(Texture2DStorage, InitTextureChecksSizeAndFormat)
{
    ScopedTextureRuntime runtime;
    struct Case
    {
        const char* name;
        int width, height, format;
        bool ok;
        // Null marks a row that must succeed and log nothing.
        const char* message;
    };
    // The limit is inclusive and is tested on both sides: 10000 passes and 10001 fails, for width
    // and height separately. The format rows use numbers that InitTexture has to refuse although
    // the 4 x 4 size is fine.
    const Case cases[] = {
        {"largest size", 10000, 1, kTexFormatAlpha8, true, nullptr},
        {"too wide", 10001, 1, kTexFormatAlpha8, false, "Texture has out of range width / height"},
        {"negative width", -1, 4, kTexFormatARGB32, false, "Texture has out of range width / height"},
        {"too high", 1, 10001, kTexFormatAlpha8, false, "Texture has out of range width / height"},
        {"format 15", 4, 4, 15, false, "TextureFormat is invalid!"},
        {"format 37", 4, 4, 37, false, "TextureFormat is invalid!"},
        {"format 0", 4, 4, 0, false, "TextureFormat is invalid!"},
    };
    for (const Case& c : cases)
    {
        Texture2D* texture = runtime.MakeTexture2D();
        // Gives the texture known storage first, 2 x 2 pixels of 3 bytes or 12 bytes, so that a
        // refused second call can be told from one that cleared or replaced it.
        ASSERT_TRUE(texture->InitTexture(2, 2, kTexFormatRGB24, 0, 1, 0));
        // Created after the setup call so that just the call under test is counted.
        LogCapture log;
        EXPECT_EQ(texture->InitTexture(c.width, c.height, c.format, 0, 1, 0), c.ok) << c.name;
        if (c.message != nullptr)
        {
            EXPECT_TRUE(log.Contains(c.message)) << c.name;
            // A failed call keeps the old storage.
            EXPECT_EQ(texture->GetDataWidth(), 2) << c.name;
            EXPECT_EQ(texture->GetTextureFormat(), kTexFormatRGB24) << c.name;
            EXPECT_EQ(texture->GetImageDataSize(), 12) << c.name;
        }
        else
            EXPECT_EQ(log.Count(), 0u) << c.name;
    }
}

TEST(Texture2DStorage, FreshMemoryReadsCD)
{
    ScopedTextureRuntime runtime;
    Texture2D* texture = runtime.MakeTexture2D();
    // 4 x 4 pixels of 4 bytes make the 64 bytes that the loop walks. Nothing writes to them in
    // between, so the loop sees the fill that InitTexture leaves behind.
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatARGB32, 0, 1, 0));
    ASSERT_EQ(texture->GetImageDataSize(), 64);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(texture->GetImageData()[i], 0xCD) << i;
}

TEST(Texture2DStorage, SizesBeyondTheStorageAreRefusedWithoutTruncation)
{
    ScopedTextureRuntime runtime;
    Texture2D* texture = runtime.MakeTexture2D();
    ASSERT_TRUE(texture->InitTexture(2, 2, kTexFormatRGB24, 0, 1, 0));
    // 8192 x 8192 ARGBFloat with mips is 1,431,655,760 bytes an image; six images pass 2^33.
    EXPECT_FALSE(texture->InitTexture(8192, 8192, kTexFormatARGBFloat, kTextureCreateMipMaps, 6, 0));
    // Two images come to 2,863,311,520 bytes, which is above the signed 32-bit maximum of
    // 2,147,483,647 but below 2^32. A size computed in a signed 32-bit integer would turn negative
    // here, so the total has to be checked in a wider type.
    EXPECT_FALSE(texture->InitTexture(8192, 8192, kTexFormatARGBFloat, kTextureCreateMipMaps, 2, 0));
    // Still the 2 x 2 RGB24 storage from before, so neither refusal touched it.
    EXPECT_EQ(texture->GetImageDataSize(), 12);
}

// Size, format, level count and skipped levels of one recorded upload.
std::string UploadText(const UploadKeepingDevice::Upload& upload)
{
    // The text leaves out the pixel bytes and the texture name, which tests compare separately. A
    // full RGBA32 chain from 64 x 64 reads "64x64 f4 m7 s0".
    return std::to_string(upload.width) + "x" + std::to_string(upload.height) + " f" + std::to_string(upload.format) +
           " m" + std::to_string(upload.mipCount) + " s" + std::to_string(upload.skipped);
}

// On a device without non-power-of-two sizes a texture goes up as a scaled copy and a padded copy.
// Each copy is let go before the next is built, and neither is built larger than the device takes
// (it would drop the levels above its largest size, or halve a single level, anyway): what the
// memory system counts under the texture label during an upload is the texture's own data and
// that upload's copy, nothing more.
TEST(Texture2DUpload, ScaledAndPaddedCopiesStayWithinWhatTheDeviceTakes)
{
    ScopedTextureRuntime runtime;
    // With npot at 0 the 80 x 80 textures below have to become 128 x 128, which is what forces the
    // two copies.
    runtime.caps.caps.npot = 0;
    struct Case
    {
        const char* name;
        TextureFormat format;
        bool mipMap;
        int largest;
        const char* scaled;
        const char* padded;
    };
    // 80 rounds up to 128, a chain of 8 levels. A limit of 64 leaves 64 down to 1, which is 7
    // levels, and a limit of 32 leaves 6. The scaled copy of a DXT1 texture goes up as format 4
    // while its padded copy stays format 10. A single block level is not halved, so the last row
    // expects 128x128 in spite of the limit of 64.
    const Case cases[] = {
        {"mip chain within the device's size", kTexFormatRGBA32, true, 128, "128x128 f4 m8 s0", "128x128 f4 m8 s0"},
        {"mip chain above it", kTexFormatRGBA32, true, 64, "64x64 f4 m7 s0", "64x64 f4 m7 s0"},
        {"block mip chain above it", kTexFormatDXT1, true, 32, "32x32 f4 m6 s0", "32x32 f10 m6 s0"},
        {"single level above it", kTexFormatRGBA32, false, 64, "64x64 f4 m1 s0", "64x64 f4 m1 s0"},
        {"single block level above it", kTexFormatDXT1, false, 64, "64x64 f4 m1 s0", "128x128 f10 m1 s0"},
    };
    // Runs one texture through Apply under a given device limit, checks the memory held at each
    // upload and returns the uploads. Calling it twice per case gives a full reference and a
    // limited result to compare.
    const auto applied = [&](const Case& c, int largest) {
        runtime.caps.caps.maxTextureSize = largest;
        Texture2D* texture = runtime.MakeTexture2D();
        EXPECT_TRUE(texture->InitTexture(80, 80, c.format, c.mipMap ? kTextureCreateMipMaps : 0, 1, 0));
        // Both runs of a case ask for the same size and the same second argument, so they start
        // from equal pixels. The byte comparison further down depends on that.
        const std::vector<std::uint8_t> noise = NoisePixels(std::size_t(texture->GetImageDataSize()), 7);
        std::memcpy(texture->GetRawImageData(), noise.data(), noise.size());
        runtime.device.uploads.clear();
        // Taken after InitTexture, so the texture's own pixels are already in the baseline and the
        // difference at an upload is what the copy added.
        const std::int64_t before = TextureLabelBytes();
        texture->Apply(false);
        // The 4096 bytes are slack for small allocations. A 128 x 128 RGBA32 chain is 87,380
        // bytes, so two copies alive at once would add about 174,760 and break the bound clearly.
        for (const UploadKeepingDevice::Upload& upload : runtime.device.uploads)
            EXPECT_LE(upload.textureLabelBytes - before, std::int64_t(upload.bytes.size()) + 4096)
                << c.name << ": " << UploadText(upload);
        DeleteObject(texture);
        // Returned by value, because the next run clears the device's own list.
        return runtime.device.uploads;
    };
    ASSERT_GE(TextureLabelBytes(), 0);
    for (const Case& c : cases)
    {
        // 1 << 14 is 16384, far above 128, so this run keeps every level and serves as the
        // reference.
        const std::vector<UploadKeepingDevice::Upload> whole = applied(c, 1 << 14);
        const std::vector<UploadKeepingDevice::Upload> uploads = applied(c, c.largest);
        ASSERT_EQ(uploads.size(), 2u) << c.name;
        EXPECT_EQ(UploadText(uploads[0]), c.scaled) << c.name;
        EXPECT_EQ(UploadText(uploads[1]), c.padded) << c.name;
        // A single level that is too large is rebuilt at another size, not cut from a chain, so it
        // has no matching tail in the reference.
        if (!c.mipMap)
            continue;
        // A chain starts at the first level the device keeps, with the bytes it would have had.
        for (int copy = 0; copy < 2; ++copy)
        {
            // The number of levels dropped from the top. For RGBA32 under a limit of 64 it is 8 -
            // 7 = 1, and the offset is the size of level 0, 128 * 128 * 4 = 65,536. The 21,844
            // bytes after it must equal the limited upload.
            const int first = whole[copy].mipCount - uploads[copy].mipCount;
            const std::size_t offset =
                std::size_t(CalculateMipMapOffset(whole[copy].width, whole[copy].height, whole[copy].format, first));
            // Stops before the iterator arithmetic below, which would be undefined past the end of
            // the vector.
            ASSERT_LE(offset, whole[copy].bytes.size()) << c.name;
            EXPECT_TRUE(std::vector<UInt8>(whole[copy].bytes.begin() + std::ptrdiff_t(offset), whole[copy].bytes.end()) ==
                        uploads[copy].bytes)
                << c.name << " copy " << copy;
        }
    }
}

// A block texture whose size is no multiple of its blocks goes up scaled and padded; when the
// stored blocks already fill the padded size level by level, they are the padded copy: it goes up
// from the texture's own data, and nothing under the texture label is allocated for it.
TEST(Texture2DUpload, APaddedCopyThatWouldRepeatTheStoredBlocksGoesUpFromThem)
{
    ScopedTextureRuntime runtime;
    // Far above the sizes used here, so no level is dropped and the padding alone decides what
    // goes up.
    runtime.caps.caps.maxTextureSize = 1 << 14;
    struct Case
    {
        const char* name;
        int npot;
        TextureFormat format;
        bool mipMap;
        const char* padded;
        bool fromStoredData;
    };
    // 1002 pixels already occupy 251 blocks of 4, which is the block count of 1004, so the stored
    // bytes fit the padded size unchanged. The smaller levels agree too: 501 and 502 both take 126
    // blocks, 250 and 251 both take 63. Padding to 1024 needs 256 blocks a row, so the rows no
    // longer line up and a real copy must be built.
    const Case cases[] = {
        {"single level", 2, kTexFormatDXT1, false, "1004x1004 f10 m1 s0", true},
        {"mip chain", 2, kTexFormatDXT5, true, "1004x1004 f12 m10 s0", true},
        {"padded to a power of two", 0, kTexFormatDXT1, false, "1024x1024 f10 m1 s0", false},
    };
    for (const Case& c : cases)
    {
        runtime.caps.caps.npot = c.npot;
        Texture2D* texture = runtime.MakeTexture2D();
        ASSERT_TRUE(texture->InitTexture(1002, 1002, c.format, c.mipMap ? kTextureCreateMipMaps : 0, 1, 0)) << c.name;
        const std::size_t stored = std::size_t(texture->GetImageDataSize());
        const std::vector<std::uint8_t> noise = NoisePixels(stored, 11);
        std::memcpy(texture->GetRawImageData(), noise.data(), stored);
        runtime.device.uploads.clear();
        const std::int64_t before = TextureLabelBytes();
        texture->Apply(false);
        ASSERT_EQ(runtime.device.uploads.size(), 2u) << c.name;
        // The scaled copy is uploaded first and the padded one second, so index 1 is the one under
        // test.
        const UploadKeepingDevice::Upload& padded = runtime.device.uploads[1];
        EXPECT_EQ(UploadText(padded), c.padded) << c.name;
        // Memory in use during the padded upload beyond the texture's own pixels, which were
        // counted in the baseline. It stays near zero when the stored blocks are sent directly and
        // reaches at least the upload's size when a copy is built.
        const std::int64_t copied = padded.textureLabelBytes - before;
        if (c.fromStoredData)
        {
            EXPECT_TRUE(padded.bytes == noise) << c.name;
            EXPECT_LE(copied, 4096) << c.name;
        }
        else
            EXPECT_GE(copied, std::int64_t(padded.bytes.size())) << c.name;
        DeleteObject(texture);
    }
}

TEST(Texture2DUpload, RestrictedNPOTScalesAndPads)
{
    ScopedTextureRuntime runtime;
    runtime.caps.Apply(GraphicsCapsPreset::kRestrictedNPOT);
    Texture2D* texture = runtime.MakeTexture2D();
    // Neither side is a power of two: 100 rounds up to 128 and 60 to 64. The mip chain matters,
    // since the same size without mips is left alone further down.
    ASSERT_TRUE(texture->InitTexture(100, 60, kTexFormatRGB24, kTextureCreateMipMaps, 1, 0));
    EXPECT_EQ(texture->GetGLWidth(), 128);
    EXPECT_EQ(texture->GetGLHeight(), 64);
    texture->Apply(false, false);
    ASSERT_EQ(runtime.device.uploads.size(), 2u);
    // The scaled copy belongs to the texture's main name and the padded copy to a second one. Code
    // that uses either name depends on this pairing.
    EXPECT_EQ(runtime.device.uploads[0].texture, texture->GetTextureID());
    EXPECT_EQ(UploadText(runtime.device.uploads[0]), "128x64 f3 m8 s0");
    EXPECT_EQ(runtime.device.uploads[1].texture, texture->GetUnscaledTextureID());
    EXPECT_NE(texture->GetUnscaledTextureID(), texture->GetTextureID());
    EXPECT_EQ(UploadText(runtime.device.uploads[1]), "128x64 f3 m8 s0");
    // The second name must lead back to the same texture object as the main one.
    EXPECT_EQ(TextureRegistry::Find(texture->GetUnscaledTextureID()), texture);
    EXPECT_EQ(texture->GetWrapMode(), 0);

    Texture2D* plain = runtime.MakeTexture2D();
    // Same size and format but no mip chain. It goes up once at 100 x 60, so no padded copy exists
    // and the unscaled name falls back to the main name.
    ASSERT_TRUE(plain->InitTexture(100, 60, kTexFormatRGB24, 0, 1, 0));
    EXPECT_EQ(plain->GetWrapMode(), 1) << "restricted NPOT without mips clamps";
    plain->Apply(false, false);
    ASSERT_EQ(runtime.device.uploads.size(), 3u);
    EXPECT_EQ(UploadText(runtime.device.uploads[2]), "100x60 f3 m1 s0");
    EXPECT_EQ(plain->GetUnscaledTextureID(), plain->GetTextureID());
}

TEST(Texture2DUpload, BlockFormatPaddedCopyKeepsSourceBlocksTopLeft)
{
    ScopedTextureRuntime runtime;
    runtime.caps.Apply(GraphicsCapsPreset::kRestrictedNPOT);
    Texture2D* texture = runtime.MakeTexture2D();
    ASSERT_TRUE(texture->InitTexture(20, 20, kTexFormatDXT1, kTextureCreateMipMaps, 1, 0));
    // Level 0: 5 x 5 blocks, each block's bytes its own index.
    std::uint8_t* data = texture->GetRawImageData();
    // Blocks are filled with 1 to 25 so that none is zero, which is the value expected in the
    // padding. A DXT1 block has 8 bytes, so level 0 takes the first 200.
    for (int block = 0; block < 25; ++block)
        std::memset(data + block * 8, block + 1, 8);
    texture->Apply(false, false);
    ASSERT_EQ(runtime.device.uploads.size(), 2u);
    const auto& scaled = runtime.device.uploads[0];
    const auto& padded = runtime.device.uploads[1];
    // Scaling works on pixels, so that copy goes up uncompressed as format 4. The padded copy
    // keeps the DXT1 blocks and format 10.
    EXPECT_EQ(UploadText(scaled), "32x32 f4 m6 s0");
    EXPECT_EQ(UploadText(padded), "32x32 f10 m6 s0");
    // Level 0 of the padded copy: 8 x 8 blocks.
    for (int by = 0; by < 8; ++by)
        for (int bx = 0; bx < 8; ++bx)
        {
            // The block at column 2, row 1 must hold 1 * 5 + 2 + 1 = 8, and it starts at byte (1 *
            // 8 + 2) * 8 = 80 because the padded rows are 8 blocks wide. Blocks from column or row
            // 5 on must be zero.
            const int expected = (bx < 5 && by < 5) ? by * 5 + bx + 1 : 0;
            for (int i = 0; i < 8; ++i)
                ASSERT_EQ(padded.bytes[(by * 8 + bx) * 8 + i], expected) << bx << "," << by;
        }
}

TEST(Texture2DUpload, MasterLimitSkipsLevelsOfMipMappedTextures)
{
    ScopedTextureRuntime runtime;
    // Set before anything is uploaded, so both textures below go up under it.
    Texture::SetMasterTextureLimit(2, false);
    Texture2D* mipped = runtime.MakeTexture2D();
    ASSERT_TRUE(mipped->InitTexture(256, 256, kTexFormatRGBA32, kTextureCreateMipMaps, 1, 0));
    mipped->Apply(false, false);
    Texture2D* single = runtime.MakeTexture2D();
    ASSERT_TRUE(single->InitTexture(256, 256, kTexFormatRGBA32, 0, 1, 0));
    single->Apply(false, false);
    ASSERT_EQ(runtime.device.uploads.size(), 2u);
    // The upload still describes the full 9-level chain and passes the 2 levels to skip beside it,
    // so 64 x 64 is the largest one used. The texture without mips has nothing smaller to fall
    // back on and skips none.
    EXPECT_EQ(UploadText(runtime.device.uploads[0]), "256x256 f4 m9 s2");
    EXPECT_EQ(UploadText(runtime.device.uploads[1]), "256x256 f4 m1 s0");

    // A reload with a new limit unloads and uploads again.
    runtime.device.ClearCalls();
    Texture::SetMasterTextureLimit(1, true);
    EXPECT_EQ(runtime.device.CountCalls("DeleteTexture"), 2);
    // Two new uploads after the two earlier ones, which ClearCalls leaves in the list.
    EXPECT_EQ(runtime.device.uploads.size(), 4u);
    // The sum is compared because the order of the reload is not part of the check: the mip-mapped
    // texture skips 1 and the single level skips 0.
    EXPECT_EQ(runtime.device.uploads[2].skipped + runtime.device.uploads[3].skipped, 1);
}

TEST(Texture2DUpload, NoLongerReadableFreesDataAndSurvivesUnforcedUnload)
{
    ScopedTextureRuntime runtime;
    Texture2D* texture = runtime.MakeTexture2D();
    ASSERT_TRUE(texture->InitTexture(8, 8, kTexFormatRGB24, 0, 1, 0));
    // The second argument asks for the pixels to be dropped after the upload. They have no stored
    // source here, which makes the device's copy the last one.
    texture->Apply(false, true);
    EXPECT_EQ(runtime.device.uploads.size(), 1u);
    EXPECT_FALSE(texture->HasImageData());
    EXPECT_EQ(texture->GetCompleteImageSize(), 0);
    EXPECT_TRUE(texture->IsUnreloadable());
    runtime.device.ClearCalls();
    // An unforced unload must leave the device texture in place, as nothing could fill it again.
    texture->UnloadFromGfxDevice(false);
    EXPECT_EQ(runtime.device.CountCalls("DeleteTexture"), 0);
    // Without pixels this has nothing to send, so the upload count stays at 1.
    texture->UploadToGfxDevice();
    EXPECT_EQ(runtime.device.uploads.size(), 1u);
    {
        LogCapture log;
        // Reading a pixel that is gone gives opaque white and one log message.
        EXPECT_EQ(texture->GetPixel(0, 0, 0), ColorRGBA(1, 1, 1, 1));
        EXPECT_EQ(log.CountContaining("is not readable, the texture memory can not be accessed from scripts"), 1);
    }
    // A forced unload deletes the device texture even though it cannot be restored.
    texture->UnloadFromGfxDevice(true);
    EXPECT_EQ(runtime.device.CountCalls("DeleteTexture"), 1);
}

// A stored texture that is not readable keeps no pixels once uploaded; after an unload from the
// device it reads them from its file again, while the sampler settings changed since loading stay.
TEST(Texture2DUpload, ANonReadableTextureReloadsFromItsFileWithItsSamplerSettingsKept)
{
    ScopedTextureRuntime runtime;
    Texture2D* source = runtime.MakeTexture2D();
    source->SetName("Stored");
    ASSERT_TRUE(source->InitTexture(4, 4, kTexFormatRGBA32, 0, 1, 0));
    // The 64 bytes run from 1 to 190 without a repeat, so a shifted or partial read would show up
    // in the comparison.
    for (int i = 0; i < source->GetRawImageDataSize(); ++i)
        source->GetRawImageData()[i] = static_cast<std::uint8_t>(i * 3 + 1);
    source->SetIsReadable(false);
    // Copied out because the source object is deleted before the comparison. The file bytes are
    // made before the deletion for the same reason.
    const std::vector<std::uint8_t> pixels(source->GetImageData(), source->GetImageData() + source->GetImageDataSize());
    const ByteArray bytes = WriteSerializedFile(DescribeObjectsAsFile({source}));
    DeleteObject(source);

    // A writable array and not a pointer to a literal, because mkdtemp puts the real folder name
    // over the X characters.
    char folder[] = "/tmp/morvo-texture-reload-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/stored.assets";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is opened for loading.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(GetPersistentObjectManager().LoadExternalStream("stored.assets", path));
    const std::int32_t instanceID = GetPersistentObjectManager().InstanceIDFromPathAndLocalID("stored.assets", 1);

    runtime.device.uploads.clear();
    // Looking up the ID loads the object from the file and uploads it, which is why the upload
    // list is cleared just before.
    Texture2D* texture = static_cast<Texture2D*>(InstanceIDToObject(instanceID));
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(runtime.device.uploads.size(), 1u);
    EXPECT_EQ(runtime.device.uploads[0].bytes, pixels);
    EXPECT_FALSE(texture->HasImageData());
    // The pixels are gone as in the previous test, but this texture has a file to read them from,
    // so it may be unloaded and brought back.
    EXPECT_FALSE(texture->IsUnreloadable());

    texture->SetFilterMode(2); // trilinear; stored bilinear
    texture->SetWrapMode(1);   // clamp; stored repeat
    texture->UnloadFromGfxDevice(false);
    EXPECT_FALSE(texture->IsUploaded());
    runtime.device.uploads.clear();
    // Discards the sampler parameters recorded so far, so that the last entry checked below comes
    // from the reload.
    runtime.TakeParams();
    texture->UploadToGfxDevice();
    ASSERT_EQ(runtime.device.uploads.size(), 1u);
    EXPECT_EQ(runtime.device.uploads[0].bytes, pixels);
    EXPECT_EQ(texture->GetFilterMode(), 2);
    EXPECT_EQ(texture->GetWrapMode(), 1);
    // The device's sampler state ends with the kept settings.
    const std::vector<std::string> params = runtime.TakeParams();
    ASSERT_FALSE(params.empty());
    // The expected prefix carries the changed filter mode 2 and wrap mode 1. The trailing comma
    // keeps a longer number that starts with 1 from matching.
    const std::string kept = std::to_string(texture->GetTextureID()) + ", 2, 2, 1, ";
    EXPECT_EQ(params.back().substr(0, kept.size()), kept);
    EXPECT_FALSE(texture->HasImageData());

    DeleteObject(texture);
    // With an error code argument remove_all reports a failure there and does not throw, so
    // cleanup cannot fail the test.
    std::error_code error;
    std::filesystem::remove_all(folder, error);
}

TEST(Texture2DTransfer, RoundTripsThroughEveryKind)
{
    ScopedTextureRuntime runtime;
    Texture2D* source = runtime.MakeTexture2D();
    ASSERT_TRUE(source->InitTexture(2, 2, kTexFormatRGB565, 0, 1, 0));
    // Four 16-bit pixels. The two bytes of each pixel differ, so a swap within a pixel is visible.
    const std::uint8_t pixels[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    std::memcpy(source->GetRawImageData(), pixels, 8);
    // In the order that expectSame reads them back: filter mode, aniso level, mip map bias and
    // wrap mode.
    source->GetSettingsForWrite() = {2, 4, 0.25f, 1};
    source->SetLightmapFormat(3);
    source->SetStoredColorSpace(1);

    TypeTree tree;
    // Written as name, type and the low byte of the flags for each top-level field. The list pins
    // their order, and the safe and byte-swapping paths below work from this same tree, so a
    // renamed or moved field fails here first.
    GenerateTypeTree(*source, tree, 0);
    std::vector<std::string> fields;
    for (const TypeTree& child : tree.m_Children)
        fields.push_back(std::string(child.m_Name.c_str()) + ":" + child.m_Type.c_str() + ":" +
                         std::to_string(child.m_MetaFlag & 0xFF));
    EXPECT_EQ(fields, (std::vector<std::string>{
                          "m_Name:string:0", "m_Width:int:16", "m_Height:int:16", "m_CompleteImageSize:int:16",
                          "m_TextureFormat:int:1", "m_MipMap:bool:16", "m_IsReadable:bool:0",
                          "m_ReadAllowed:bool:16", "m_ImageCount:int:16", "m_TextureDimension:int:1",
                          "m_TextureSettings:GLTextureSettings:0", "m_LightmapFormat:int:0", "m_ColorSpace:int:0",
                          "image data:TypelessData:0"}));

    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    // A copy, because the swap works in place and the native bytes are still needed by the first
    // two readers.
    ByteArray swappedBytes = bytes;
    ASSERT_TRUE(SwapByteOrderByTypeTree(swappedBytes, tree));

    // Checks one reader's result. With swapped set, the index i ^ 1 exchanges neighbours: byte 0
    // is expected to be 0x34 and byte 1 to be 0x12.
    auto expectSame = [&](Texture2D& read, bool swapped, const char* kind) {
        EXPECT_EQ(read.GetDataWidth(), 2) << kind;
        EXPECT_EQ(read.GetTextureFormat(), kTexFormatRGB565) << kind;
        EXPECT_EQ(read.GetImageCount(), 1) << kind;
        EXPECT_EQ(read.GetFilterMode(), 2) << kind;
        EXPECT_EQ(read.GetAnisoLevel(), 4) << kind;
        EXPECT_EQ(read.GetMipMapBias(), 0.25f) << kind;
        EXPECT_EQ(read.GetWrapMode(), 1) << kind;
        EXPECT_EQ(read.GetLightmapFormat(), 3) << kind;
        EXPECT_EQ(read.GetStoredColorSpace(), 1) << kind;
        ASSERT_EQ(read.GetImageDataSize(), 8) << kind;
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(read.GetImageData()[i], swapped ? pixels[i ^ 1] : pixels[i]) << kind << " byte " << i;
    };
    Texture2D* native = runtime.MakeTexture2D();
    ReadObjectFromMemory(*native, bytes, 0);
    expectSame(*native, false, "native");
    Texture2D* safe = runtime.MakeTexture2D();
    SafeReadObject(*safe, bytes, tree, 0);
    expectSame(*safe, false, "safe");
    // The swapped file's pixels are stored as they were; the byte-swapping readers swap each
    // 16-bit pixel.
    Texture2D* swapped = runtime.MakeTexture2D();
    // The end position must equal the stream's size, so the reader consumed neither too little nor
    // too much.
    EXPECT_EQ(ReadObjectByteSwapped(*swapped, swappedBytes).position, swappedBytes.size());
    expectSame(*swapped, true, "swapped");
    Texture2D* safeSwapped = runtime.MakeTexture2D();
    SafeReadObject(*safeSwapped, swappedBytes, tree, TransferOptions::ByteSwapped);
    expectSame(*safeSwapped, true, "safe swapped");
}

// Stored fields that lie: each refuses the texture, keeps no data and uploads nothing.
TEST(Texture2DTransfer, RefusesStoredShapesThatDoNotMatchTheData)
{
    ScopedTextureRuntime runtime;
    struct Case
    {
        const char* name;
        int width, height, format, imageCount;
        std::int64_t completeImageSize;
        bool mipMap;
        int dataBytes;
    };
    const Case cases[] = {
        {"width beyond the limit", 20000, 1, kTexFormatAlpha8, 1, 20000, false, 20000},
        {"negative height", 4, -4, kTexFormatAlpha8, 1, 16, false, 16},
        {"invalid format", 4, 4, 15, 1, 64, false, 64},
        {"image count larger than the data", 4, 4, kTexFormatRGBA32, 3, 64, false, 64},
        {"negative image count", 4, 4, kTexFormatRGBA32, -1, 64, false, 64},
        {"complete size that lies", 4, 4, kTexFormatRGBA32, 1, 32, false, 32},
        {"short data", 4, 4, kTexFormatRGBA32, 1, 64, false, 60},
        {"long data", 4, 4, kTexFormatRGBA32, 1, 64, false, 68},
        {"mip flag without the chain", 4, 4, kTexFormatRGBA32, 1, 64, true, 64},
    };
    for (const Case& c : cases)
    {
        // Written through a texture whose fields are set to the lie.
        Texture2D* writer = runtime.MakeTexture2D();
        ASSERT_TRUE(writer->InitTexture(1, 1, kTexFormatAlpha8, 0, 1, 0));
        ByteArray good;
        WriteObjectToMemory(good, *writer, 0);
        // Layout after the empty name (4 bytes): width, height, complete size, format, three bools
        // and padding, image count, dimension, settings (16), lightmap format, colour space, data.
        ByteArray bytes;
        // Appends one 32-bit field. The stream is built by hand because InitTexture would refuse
        // many of these shapes.
        auto put = [&](std::int32_t value) { AppendInt32(bytes, value); };
        put(0);
        put(c.width);
        put(c.height);
        put(std::int32_t(c.completeImageSize));
        put(c.format);
        // Three one-byte flags and one padding byte, so the next 32-bit field starts on a multiple
        // of 4.
        bytes.push_back(c.mipMap ? 1 : 0);
        bytes.push_back(1);
        bytes.push_back(1);
        bytes.push_back(0);
        put(c.imageCount);
        put(2);
        for (int i = 0; i < 8; ++i)
            put(0);
        put(c.dataBytes);
        for (int i = 0; i < c.dataBytes; ++i)
            bytes.push_back(0x40);
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);

        Texture2D* read = runtime.MakeTexture2D();
        runtime.device.uploads.clear();
        LogCapture log;
        ReadObjectFromMemory(*read, bytes, 0);
        // Reading and waking are separate steps, and loading uploads a valid texture. Both are run
        // so that the refusal is seen to hold through to the device.
        read->AwakeAfterLoad(3);
        EXPECT_FALSE(read->HasImageData()) << c.name;
        EXPECT_TRUE(log.Contains("Texture has invalid size, format or image data and is not loaded")) << c.name;
        EXPECT_TRUE(runtime.device.uploads.empty()) << c.name;
        // A refused texture still answers a pixel read with opaque white instead of touching data
        // it does not have.
        EXPECT_EQ(read->GetPixel(0, 0, 0), ColorRGBA(1, 1, 1, 1)) << c.name;
    }
}
} // namespace

namespace
{
// Textures made, filled, applied and destroyed before any device exists take distinct names from
// the shared sequence and keep their pixels (even when not readable) for the first device's upload.
TEST(Texture2DWithoutDevice, KeepsItsPixelsForTheDeviceThatArrivesLater)
{
    ScopedTextureRuntime runtime;
    // Taken away after the runtime is set up and before any texture is made, so the names below
    // are handed out with no device present.
    SetGfxDevice(nullptr);
    Texture2D* texture = runtime.MakeTexture2D();
    Texture2D* other = runtime.MakeTexture2D();
    Cubemap* cube = runtime.Make<Cubemap>();
    ASSERT_NE(texture->GetTextureID(), 0);
    EXPECT_NE(texture->GetTextureID(), other->GetTextureID());
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatAlpha8, 0, 1, std::intptr_t(0)));
    std::memset(texture->GetRawImageData(), 0x5A, 16);
    texture->SetIsReadable(false);
    // Without a device this uploads nothing and must not drop the pixels either, although the
    // texture is no longer readable.
    texture->Apply(false);
    texture->ApplySettings();
    EXPECT_FALSE(texture->IsUploaded());
    ASSERT_NE(texture->GetImageData(), nullptr);
    EXPECT_EQ(texture->GetNativeTexturePtr(), nullptr);
    EXPECT_FALSE(other->InitTexture(4, 4, kTexFormatAlpha8, 0, 1, std::intptr_t(1234))) << "only a device wraps a native texture";
    ASSERT_TRUE(cube->InitTexture(4, 4, kTexFormatAlpha8, 0, 6, std::intptr_t(0)));
    cube->Apply(false);
    // Destroying a texture has to work with no device to delete anything from.
    DeleteObject(other);

    // Installing the device sends nothing by itself. The single upload counted below belongs to
    // the explicit call, and the cube map stays unsent.
    SetGfxDevice(&runtime.device);
    texture->UploadToGfxDevice();
    EXPECT_TRUE(texture->IsUploaded());
    ASSERT_EQ(runtime.device.uploads.size(), 1u);
    EXPECT_EQ(runtime.device.uploads[0].texture, texture->GetTextureID());
    EXPECT_EQ(runtime.device.uploads[0].bytes, std::vector<UInt8>(16, 0x5A));
    EXPECT_EQ(texture->GetImageData(), nullptr) << "uploaded, an unreadable texture lets its pixels go";
}
} // namespace

namespace
{
int CountDeletes(const std::vector<RecordedGfxCall>& calls, TextureID id)
{
    int deletes = 0;
    // The argument text is compared whole, so a search for ID 12 does not count a delete of 123.
    for (const RecordedGfxCall& call : calls)
        deletes += std::string(call.name) == "DeleteTexture" && call.arguments == std::to_string(id);
    return deletes;
}

// A texture pointed at a native texture lets its own device textures and pixels go first (else
// they leak under an ID that names something else), and from then on never deletes nor uploads
// into the native one, which belongs to whoever made it.
TEST(Texture2DExternal, RepointingReleasesOwnStorageAndNeverDeletesTheNativeTexture)
{
    ScopedTextureRuntime runtime;
    struct Case
    {
        const char* name;
        int size, npot;
        // Zero lets the texture own its storage. Any other value makes it wrap a native texture
        // from the start.
        std::intptr_t wrapped;
        bool apply;
        int ownDeletes, unscaledDeletes;
    };
    // A 4 x 4 texture needs no scaling and has one device texture, while 3 x 3 with npot at 0 is
    // scaled and gets a second one. Setting a sampler value alone already creates a device
    // texture, so the second row expects a delete without any upload. The last row expects none,
    // because the texture it wraps is not its own.
    const Case cases[] = {
        {"uploaded", 4, 2, 0, true, 1, 0},
        {"made by sampler settings only", 4, 2, 0, false, 1, 0},
        {"uploaded scaled with an unscaled copy", 3, 0, 0, true, 1, 1},
        {"already wrapping a native texture", 4, 2, 1234, false, 0, 0},
    };
    constexpr std::intptr_t kNative = 5678;
    for (const Case& c : cases)
    {
        runtime.caps.caps.npot = c.npot;
        Texture2D* texture = runtime.MakeTexture2D();
        ASSERT_TRUE(texture->InitTexture(c.size, c.size, kTexFormatRGBA32, 0, 1, c.wrapped)) << c.name;
        if (c.apply)
            texture->Apply(false);
        // Picks a filter mode that differs from the current one, so the setting really changes.
        // This is what creates the device texture in the row that skips Apply.
        texture->SetFilterMode(texture->GetFilterMode() == 0 ? 1 : 0);
        // Read before the repointing, since the test needs the unscaled name the texture had while
        // it owned its storage.
        const TextureID id = texture->GetTextureID(), unscaled = texture->GetUnscaledTextureID();
        runtime.device.ClearCalls();

        texture->UpdateExternalTexture(kNative);
        const std::vector<RecordedGfxCall> calls = runtime.device.TakeCalls();
        EXPECT_EQ(CountDeletes(calls, id), c.ownDeletes) << c.name;
        // When both names are equal there is no second texture, and its deletes were already
        // counted in the line above.
        EXPECT_EQ(unscaled != id ? CountDeletes(calls, unscaled) : 0, c.unscaledDeletes) << c.name;
        ASSERT_FALSE(calls.empty()) << c.name;
        // The order matters: once the ID stands for the native texture, a delete through that ID
        // would hit the wrong one.
        EXPECT_STREQ(calls.back().name, "UpdateExternalTexture") << c.name << ": own textures go first";
        // The texture keeps its ID, and the map now leads from it to the new native value. In the
        // last row this replaces 1234 with 5678.
        EXPECT_EQ(TextureIdMapGet(id), kNative) << c.name;
        EXPECT_EQ(texture->GetImageData(), nullptr) << c.name;

        runtime.device.uploads.clear();
        LogCapture log;
        // The pixels were released by the repointing, so Apply finds nothing to send and logs that
        // instead.
        texture->Apply(false);
        EXPECT_TRUE(runtime.device.uploads.empty()) << c.name << ": nothing is uploaded into the native texture";
        EXPECT_TRUE(log.Contains("No Texture memory available to upload")) << c.name;
        DeleteObject(texture);
        // Covers the calls made since the repointing, from Apply through to the destruction, and
        // none may delete the ID that now names the native texture.
        EXPECT_EQ(CountDeletes(runtime.device.TakeCalls(), id), 0) << c.name;
    }
}
} // namespace
