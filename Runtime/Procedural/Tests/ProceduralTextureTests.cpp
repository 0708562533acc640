// Procedural textures: their stored layout, the placeholder, baked and generated uploads on a
// recording device, and the readable copy scripts read.
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectRuntimeStart.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Procedural/ProceduralHooks.h"
#include "Runtime/Procedural/ProceduralTexture.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TypeTree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// A live material object as far as its textures ask: its flags.
class FlagMaterial : public NamedObject, public ProceduralSystemMaterial
{
public:
    // The object base comes up without an instance ID usable by textures, so a test registers one
    // before handing the material over.
    FlagMaterial() : NamedObject(kMemBaseObject, kCreateObjectDefault) {}
    // Only the three flag methods and GetInstanceID answer with real state. The overrides after
    // them return fixed values: no engine handle, no archive, and a generation that reports
    // failure.
    std::uint32_t GetProceduralFlags() const override { return flags.load(); }
    void AddProceduralFlags(std::uint32_t f) override { flags.fetch_or(f); }
    void RemoveProceduralFlags(std::uint32_t f) override { flags.fetch_and(~f); }
    int GetLoadingBehavior() const override { return 1; }
    std::uint32_t GetLoadNumber() const override { return 0; }
    ProcEngineHandle* GetEngineHandle() const override { return nullptr; }
    ProceduralArchive* GetProceduralArchive() const override { return nullptr; }
    int GetRequestedCacheLevel() const override { return 0; }
    int GetWorkingCacheLevel() const override { return 0; }
    void SetWorkingCacheLevel(int) override {}
    std::int32_t GetMaterialInstanceID() const override { return GetInstanceID(); }
    void SetInputValue(const EngineString&, const ProceduralValueRecord&) override {}
    bool GenerateTextures(ProceduralOutputMap&) override { return false; }
    void ApplyTextureInput(std::uint32_t, ProcEngineTextureInput&) override {}
    void UpdateAnimation(float) override {}
    void FreeTextureInputImages() override {}
    std::atomic<std::uint32_t> flags{0};
};

// Gives each test a started object runtime and a recording device in place of the real one, so an
// upload can be judged by the arguments it was called with.
class ProceduralTextureTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Both sets of class implementations are supplied before the object runtime starts, and
        // the device goes in last. TearDown undoes these steps in the opposite order.
        SceneObjects::SupplyClassImplementations();
        Procedural::SupplyClassImplementations();
        StartObjectRuntime();
        SetGfxDevice(&device);
    }
    void TearDown() override
    {
        // Textures local to a test body are already destroyed by now, so their DeleteTexture calls
        // still reached the device. The global pointer is cleared before the fixture, which owns
        // the device, goes away.
        SetGfxDevice(nullptr);
        StopObjectRuntime();
    }
    // Takes the calls recorded since the previous take and keeps only uploads and deletions, in
    // the order they were made. Calls are used up by reading them, so a test reads after each step
    // it wants to judge alone; the other recorded calls are dropped with them.
    std::vector<std::string> Uploads()
    {
        std::vector<std::string> uploads;
        for (const RecordedGfxCall& call : device.TakeCalls())
            if (std::string(call.name) == "UploadTexture2D" || std::string(call.name) == "DeleteTexture")
                uploads.push_back(std::string(call.name) + "(" + call.arguments + ")");
        return uploads;
    }

    RecordingGfxDevice device;
};

// The dropped values differ from run to run, so only the rest can be compared with a fixed string.
// What is returned starts with the space after the third comma and ends with the closing
// parenthesis, which is why the expected strings look like " 84, 4, 4, 4, 3, 1, 0, 0, 0)".
std::string ArgumentsAfterData(const std::string& upload)
{
    // "UploadTexture2D(id, dim, data, size, ...)": drop the texture ID, dimension and data pointer.
    std::size_t at = 0;
    // Each pass moves just past the next comma. With no comma left, find gives npos and adding 1
    // wraps to 0, so substr still gets a valid position and a malformed entry shows up as a
    // mismatch, not an exception.
    for (int comma = 0; comma < 3; ++comma)
        at = upload.find(',', at) + 1;
    return upload.substr(at);
}
} // namespace

TEST_F(ProceduralTextureTest, StoredLayoutRoundTripsAndOddFormatsReadAsZero)
{
    ProceduralTexture source(kMemBaseObject, kCreateObjectDefault);
    source.SetName("Bricks_Diffuse");
    // The UID packs two numbers: the upper 32 bits are the package UID and the lower 32 bits the
    // linked UID. This value must therefore read back as 100 and 7.
    source.SetProceduralTextureUID((std::uint64_t(100) << 32) | 7);
    source.SetOutputSettings(3, 5, false, 4, 1);
    const std::uint8_t baked[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // The size agrees with the shape: 2 x 2 texels of 4 bytes in a single level make 16 bytes.
    source.SetBakedData(baked, sizeof(baked), {2, 2, 1, kTexFormatRGBA32});
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, source, 0);
    ProceduralTexture target(kMemBaseObject, kCreateObjectDefault);
    ReadObjectFromMemory(target, bytes, 0);
    EXPECT_STREQ(target.GetName(), "Bricks_Diffuse");
    EXPECT_EQ(target.GetPackageUID(), 100u);
    EXPECT_EQ(target.GetLinkedUID(), 7u);
    EXPECT_EQ(target.GetUsageType(), 3);
    EXPECT_EQ(target.GetAlphaSource(), 5);
    EXPECT_FALSE(target.IsAlphaSourceGrayscale());
    EXPECT_EQ(target.GetMipmapSetting(), 4);
    EXPECT_EQ(target.GetOutputFormat(), 1);
    EXPECT_EQ(target.GetBakedData().size(), 16u);
    EXPECT_EQ(target.GetBakedParameters().width, 2);

    TypeTree tree;
    GenerateTypeTree(source, tree, 0);
    // The stored type name has to be the material's own class name, although the texture deals
    // with its material through an interface.
    const TypeTree* material = FindTypeTreeChildByPath(tree, "m_ProceduralMaterial");
    ASSERT_NE(material, nullptr);
    EXPECT_STREQ(material->m_Type.c_str(), "PPtr<ProceduralMaterial>");

    // Format is the int after m_Mipmaps: 4 (PPtr) + ... find it by writing a known value.
    source.SetOutputSettings(3, 5, false, 4, 2);
    WriteObjectToMemory(bytes, source, 0);
    const std::int32_t two = 2, seven = 7;
    // Walks the stored bytes one aligned 32-bit value at a time, looking for a 2 that directly
    // follows a 4, the mipmap setting. A 2 alone would not do, because the baked width and height
    // are 2 as well. The check of at >= 4 comes before the look backwards, so the first value
    // never reads in front of the buffer. The byte pattern for 4 assumes little-endian storage.
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4)
        if (std::memcmp(bytes.data() + at, &two, 4) == 0 && at >= 4 && std::memcmp(bytes.data() + at - 4, "\x04\0\0\0", 4) == 0)
        {
            std::memcpy(bytes.data() + at, &seven, 4);
            break;
        }
    ReadObjectFromMemory(target, bytes, 0);
    // An unknown format of 7 reads back as 0. Had the search found nothing, the stored 2 would
    // come back instead, so this line also proves that the patch landed.
    EXPECT_EQ(target.GetOutputFormat(), 0);
}

TEST_F(ProceduralTextureTest, FormatInUseFollowsFormatAndUsage)
{
    EXPECT_EQ(ProceduralTexture::FormatInUse(0, 0), kTexFormatDXT5);
    EXPECT_EQ(ProceduralTexture::FormatInUse(1, 0), kTexFormatRGBA32);
    // Format 2 is the one tried with two second arguments, since it changes with them: DXT1 has to
    // give way to DXT5 when alpha is kept. The last rows of the refusal table at the end of these
    // tests depend on the same rule.
    EXPECT_EQ(ProceduralTexture::FormatInUse(2, 0), kTexFormatDXT1);
    EXPECT_EQ(ProceduralTexture::FormatInUse(2, 4), kTexFormatDXT5);
    EXPECT_EQ(ProceduralTexture::FormatInUse(3, 3), kTexFormatRGBA32);
}

TEST_F(ProceduralTextureTest, AwakeUploadsBakedDataOnceOrThePlaceholder)
{
    ProceduralTexture baked(kMemBaseObject, kCreateObjectDefault);
    // A full RGBA32 chain from 4 x 4 takes 64 + 16 + 4 = 84 bytes, the size expected in the
    // recorded upload.
    std::vector<std::uint8_t> pixels(4 * 4 * 4 + 2 * 2 * 4 + 4, 9);
    baked.SetBakedData(pixels.data(), pixels.size(), {4, 4, 3, kTexFormatRGBA32});
    baked.AwakeAfterLoad(0);
    EXPECT_EQ(baked.GetUploadState(), kProceduralUploadBaked);
    // The baked bytes are released once the device has them, so afterwards the size and level
    // count have to come from the texture itself.
    EXPECT_TRUE(baked.GetBakedData().empty());
    EXPECT_EQ(baked.GetDataWidth(), 4);
    EXPECT_EQ(baked.CountMipmaps(), 3);
    std::vector<std::string> uploads = Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // After the data come the byte size, width, height, format and level count. The sixth value is
    // 1 when the device texture is new and 0 when an existing one is filled again.
    EXPECT_EQ(ArgumentsAfterData(uploads[0]), " 84, 4, 4, 4, 3, 1, 0, 0, 0)");

    ProceduralTexture empty(kMemBaseObject, kCreateObjectDefault);
    empty.AwakeAfterLoad(0);
    EXPECT_EQ(empty.GetUploadState(), kProceduralUploadPlaceholder);
    uploads = Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    // The placeholder is a single texel of 4 bytes in one level, and its format value, 5, differs
    // from the 4 recorded for RGBA32.
    EXPECT_EQ(ArgumentsAfterData(uploads[0]), " 4, 1, 1, 5, 1, 1, 0, 0, 0)");
}

TEST_F(ProceduralTextureTest, BakedDataShorterThanItsShapeIsRefused)
{
    LogCapture log;
    ProceduralTexture lying(kMemBaseObject, kCreateObjectDefault);
    std::vector<std::uint8_t> pixels(16, 1);
    // The shape claims 64 x 64 x 4 = 16384 bytes while only 16 are there. An upload that believed
    // it would read far past the buffer, so the texture falls back to the placeholder and logs the
    // mismatch.
    lying.SetBakedData(pixels.data(), pixels.size(), {64, 64, 1, kTexFormatRGBA32});
    lying.AwakeAfterLoad(0);
    EXPECT_EQ(lying.GetUploadState(), kProceduralUploadPlaceholder);
    EXPECT_TRUE(log.Contains("Procedural texture has baked data that does not match its size and format"));
    const std::vector<std::string> uploads = Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(ArgumentsAfterData(uploads[0]), " 4, 1, 1, 5, 1, 1, 0, 0, 0)");
}

TEST_F(ProceduralTextureTest, GeneratedUploadsKeepTheDeviceTextureWhileTheShapeStays)
{
    ProceduralTexture texture(kMemBaseObject, kCreateObjectDefault);
    texture.SetOutputSettings(0, 0, true, 0, 1); // RGBA32
    std::vector<std::uint8_t> pixels(4 * 4 * 4 + 2 * 2 * 4 + 4, 3);
    ProcEngineTexture record{};
    record.pixels = pixels.data();
    record.width = 4;
    record.height = 4;
    // Zero levels asks for the complete chain: 4 x 4, 2 x 2 and 1 x 1 make three, and the pixel
    // buffer holds all 84 bytes of them.
    record.mipmapCount = 0;
    texture.UploadGenerated(record);
    EXPECT_EQ(record.mipmapCount, 3); // the full chain, stored back
    EXPECT_EQ(texture.GetUploadState(), kProceduralUploadGenerated);
    std::vector<std::string> uploads = Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(ArgumentsAfterData(uploads[0]), " 84, 4, 4, 4, 3, 1, 0, 0, 0)");

    // The record now says 3 levels, which is the shape the device texture already has. One upload
    // and no deletion must follow, with the sixth value at 0.
    texture.UploadGenerated(record);
    uploads = Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(ArgumentsAfterData(uploads[0]), " 84, 4, 4, 4, 3, 0, 0, 0, 0)");

    // A new shape cannot reuse the device texture, so the old one is deleted before the new one is
    // uploaded. The order of the two calls is checked as well as their number; one 2 x 2 level is
    // 16 bytes.
    record.width = 2;
    record.height = 2;
    record.mipmapCount = 1;
    texture.UploadGenerated(record);
    uploads = Uploads();
    ASSERT_EQ(uploads.size(), 2u);
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // entry begins with the name.
    EXPECT_EQ(uploads[0].rfind("DeleteTexture", 0), 0u);
    EXPECT_EQ(ArgumentsAfterData(uploads[1]), " 16, 2, 2, 4, 1, 1, 0, 0, 0)");
}

TEST_F(ProceduralTextureTest, ReadableCopyNeedsRawFormatAndAReadableMaterial)
{
    // Allocated with new because the test ends its life itself through DeleteObject. The instance
    // ID must exist before the texture is linked to the material by that ID.
    FlagMaterial* material = new FlagMaterial();
    Object::AllocateAndRegisterInstanceID(material);
    material->SetName("Wall");
    ProceduralTexture texture(kMemBaseObject, kCreateObjectDefault);
    texture.SetProceduralMaterial(material, material->GetInstanceID());
    // Two levels, 16 + 4 = 20 bytes, each byte holding its own index. GetPixels32 must return the
    // first 16, the top level alone, and swapped or shifted bytes would show.
    std::vector<std::uint8_t> pixels(2 * 2 * 4 + 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = std::uint8_t(i);
    ProcEngineTexture record{};
    record.pixels = pixels.data();
    record.width = 2;
    record.height = 2;

    LogCapture log;
    dynamic_array<std::uint8_t> out(kMemTempAlloc);
    texture.SetOutputSettings(0, 0, true, 0, 1);
    // The format is already raw here, so the missing flag is the only ground for refusal. The
    // message names the material, not the texture.
    EXPECT_FALSE(texture.GetPixels32(out));
    EXPECT_TRUE(log.Contains("The isReadable property of Procedural Wall should be set to true in order to use GetPixels32 on its texture outputs."));

    material->AddProceduralFlags(ProceduralMaterialFlags::Readable);
    // The flag is set before this upload, the first one the texture gets, so the pixels read back
    // can only come from it.
    texture.UploadGenerated(record);
    ASSERT_TRUE(texture.GetPixels32(out));
    ASSERT_EQ(out.size(), 16u);
    EXPECT_EQ(std::memcmp(out.data(), pixels.data(), 16), 0);

    // Format 3 keeps a readable copy too, but scripts are told to use RAW.
    texture.SetOutputSettings(0, 0, true, 0, 3);
    texture.UploadGenerated(record);
    EXPECT_FALSE(texture.GetBakedData().empty());
    EXPECT_FALSE(texture.GetPixels32(out));
    EXPECT_TRUE(log.Contains("Procedural Wall should be set to RAW in order to use GetPixels32 on its texture outputs."));

    DeleteObject(material);
    // The format returns to raw so that the refusal cannot be put down to format 3 from the step
    // before.
    texture.SetOutputSettings(0, 0, true, 0, 1);
    EXPECT_FALSE(texture.GetPixels32(out)); // the material is gone: nothing is read through it
}

// The upload reads the whole chain in the format in use: pixels the engine made in another format
// hold another number of bytes, and the texture keeps what it had.
TEST_F(ProceduralTextureTest, GeneratedPixelsInAnotherFormatThanTheOneInUseAreRefused)
{
    struct Case
    {
        const char* name;
        int format;
        int lightmapFormat;
        std::uint8_t enginePixelFormat;
        bool uploaded;
    };
    // The byte counts show why a mismatch matters. One 8 x 8 level takes 256 bytes as RGBA32, 64
    // as DXT5 and 32 as DXT1, so reading engine output of 32 bytes as RGBA32 would run 224 bytes
    // too far. The table covers refusals both where the engine made too few bytes and where it
    // made too many.
    const Case cases[] = {
        {"raw takes RGBA", 1, 0, kProcPixelRGBA, true},
        {"raw refuses DXT1", 1, 0, kProcPixelDXT1, false},
        {"raw refuses DXT5", 1, 0, kProcPixelDXT5, false},
        {"DXT5 takes DXT5", 0, 0, kProcPixelDXT5, true},
        {"DXT5 refuses RGBA", 0, 0, kProcPixelRGBA, false},
        {"DXT1 takes DXT1", 2, 0, kProcPixelDXT1, true},
        {"DXT1 kept with alpha takes DXT5", 2, 3, kProcPixelDXT5, true},
        {"DXT1 kept with alpha refuses DXT1", 2, 3, kProcPixelDXT1, false},
    };
    for (const Case& c : cases)
    {
        // A fresh capture for each row keeps a refusal logged by one row from satisfying the next.
        LogCapture log;
        ProceduralTexture texture(kMemBaseObject, kCreateObjectDefault);
        texture.SetLightmapFormat(c.lightmapFormat);
        texture.SetOutputSettings(0, 0, true, 0, c.format);
        // Room for the largest reading of an 8 x 8 level, so a wrong acceptance reads no further.
        std::vector<std::uint8_t> pixels(8 * 8 * 4, 5);
        ProcEngineTexture record{};
        record.pixels = pixels.data();
        record.width = 8;
        record.height = 8;
        record.mipmapCount = 1;
        record.pixelFormat = c.enginePixelFormat;
        Uploads(); // the previous row's texture went
        texture.UploadGenerated(record);
        EXPECT_EQ(texture.GetUploadState() == kProceduralUploadGenerated, c.uploaded) << c.name;
        // A refused row must leave no device call at all, neither an upload nor a deletion.
        EXPECT_EQ(Uploads().size(), c.uploaded ? 1u : 0u) << c.name;
        EXPECT_EQ(log.Contains("Procedural texture output is not in the format of its texture"), !c.uploaded) << c.name;
    }
}
