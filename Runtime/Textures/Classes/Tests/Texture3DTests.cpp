/*
 * Checks that a volume texture refuses bad shapes, keeps its mip levels one after another in a
 * single buffer, reaches the device only when volumes are supported, and survives serialization.
 * Textures come from ScopedTextureRuntime, whose device records uploads and whose caps can be
 * switched inside a test, while LogCapture picks up the messages of refused calls. InitTexture has
 * to succeed before pixels are written or uploaded. The last two tests work on the stored form:
 * one writes it and reads it back, the other builds it by hand with fields that contradict each
 * other.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/StreamedBinaryRead.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Textures/Classes/Tests/TextureTestSupport.h"
#include "Runtime/Textures/Classes/Texture3D.h"

namespace
{
TEST(Texture3DStorage, InitTextureChecksSizeAndFormatAndSizesTheChain)
{
    ScopedTextureRuntime runtime;
    struct Case
    {
        int width, height, depth, format;
        const char* message;
    };
    // Each row breaks one rule and keeps the others, so the message shows which check fired: 2048
    // is a power of two and fails on range alone, while 1024 x 1024 x 512 passes both shape checks
    // and fails on 2^20 * 2^9 * 4 bytes.
    const Case cases[] = {
        {32, 32, 3, kTexFormatARGB32, "Texture3D has non-power of two size"},
        {2048, 4, 4, kTexFormatARGB32, "Texture3D has out of range width / height / depth"},
        {4, 4, 4, kTexFormatDXT1, "Invalid texture format for Texture3D"},
        {4, 4, 4, 0, "Invalid texture format for Texture3D"},
        // 2^31 bytes: one past what an upload's byte count holds.
        {1024, 1024, 512, kTexFormatARGB32, "Texture3D data is larger than a texture upload can carry"},
    };
    for (const Case& c : cases)
    {
        Texture3D* texture = runtime.Make<Texture3D>();
        LogCapture log;
        EXPECT_FALSE(texture->InitTexture(c.width, c.height, c.depth, c.format, false)) << c.message;
        EXPECT_TRUE(log.Contains(c.message)) << c.width << "x" << c.height << "x" << c.depth;
        EXPECT_EQ(texture->GetData(), nullptr);
    }
    Texture3D* texture = runtime.Make<Texture3D>();
    ASSERT_TRUE(texture->InitTexture(4, 4, 4, kTexFormatARGB32, true));
    // 4 x 4 x 4 gives 64 texels, 2 x 2 x 2 gives 8 and the last level 1, so 73 texels of 4 bytes
    // make 292.
    EXPECT_EQ(texture->GetDataSize(), (64u + 8u + 1u) * 4u);
    EXPECT_EQ(texture->CountMipmaps(), 3);
    EXPECT_EQ(texture->GetRuntimeMemorySize(), 292);
    // New storage is filled with 0xCD; looking at the last byte shows that the fill covers the
    // smallest level too.
    EXPECT_EQ(texture->GetData()[291], 0xCD);
}

TEST(Texture3DPixels, LevelsAreWholeImagesOfTheirSlices)
{
    ScopedTextureRuntime runtime;
    Texture3D* texture = runtime.Make<Texture3D>();
    ASSERT_TRUE(texture->InitTexture(4, 4, 4, kTexFormatARGB32, true));
    std::vector<ColorRGBA> colours;
    // Red is i / 255, so the stored byte comes out as exactly i and the texel order can be read
    // off the raw data.
    for (int i = 0; i < 8; ++i)
        colours.push_back(ColorRGBA(i / 255.0f, 0, 0, 1));
    texture->SetPixels(colours.data(), int(colours.size()), 1);
    // Level 1 (2 x 2 x 2) starts after the 64 texels of level 0; ARGB32 keeps red second.
    for (int i = 0; i < 292; ++i)
    {
        // Level 0 takes 64 * 4 = 256 bytes and level 1 the next 8 * 4 = 32. Bytes 288 to 291
        // belong to level 2 and must keep the fill, as level 0 must. Byte 285 is the red of the
        // last texel: 285 - 256 = 29, 29 % 4 = 1 and 29 / 4 = 7.
        const bool level1 = i >= 256 && i < 288;
        if (!level1)
            ASSERT_EQ(texture->GetData()[i], 0xCD) << i;
        else if ((i - 256) % 4 == 1)
            ASSERT_EQ(texture->GetData()[i], (i - 256) / 4) << i;
    }
    std::vector<ColorRGBA> read(8);
    ASSERT_TRUE(texture->GetPixels(read.data(), 1));
    EXPECT_EQ(read[7].r, 7 / 255.0f);

    LogCapture log;
    // The chain has levels 0 to 2, so 3 is the first index past its end.
    texture->SetPixels(colours.data(), 8, 3);
    EXPECT_TRUE(log.Contains("Invalid mip level"));
    EXPECT_FALSE(texture->GetPixels(read.data(), -1));
    Texture3D* empty = runtime.Make<Texture3D>();
    EXPECT_FALSE(empty->GetPixels(read.data(), 0));
    EXPECT_TRUE(log.Contains("Texture has no data"));
    // A null destination succeeds even without data, where a real buffer fails.
    EXPECT_TRUE(empty->GetPixels(nullptr, 0));
}

TEST(Texture3DUpload, OnlyDevicesWithVolumeTexturesGetIt)
{
    ScopedTextureRuntime runtime;
    Texture3D* texture = runtime.Make<Texture3D>();
    ASSERT_TRUE(texture->InitTexture(2, 2, 2, kTexFormatAlpha8, true));
    // Only the 8 bytes of level 0 are written. The ninth byte, level 1, can therefore become 200
    // only if Apply(true) rebuilds it.
    std::memset(texture->GetDataForWrite(), 200, 8);
    texture->Apply(true);
    EXPECT_TRUE(runtime.device.volumeUploads.empty());
    EXPECT_FALSE(texture->IsUploaded());

    // The capability is looked at when Apply runs, so the same texture uploads now without being
    // made again.
    runtime.caps.caps.has3DTexture = true;
    texture->Apply(true);
    ASSERT_EQ(runtime.device.volumeUploads.size(), 1u);
    const auto& upload = runtime.device.volumeUploads[0];
    EXPECT_EQ(upload.width, 2);
    EXPECT_EQ(upload.depth, 2);
    EXPECT_EQ(upload.mipCount, 2);
    EXPECT_EQ(upload.flags, 1u);
    ASSERT_EQ(upload.bytes.size(), 9u);
    // The rebuilt 1 x 1 x 1 level averages the eight texels.
    EXPECT_EQ(upload.bytes[8], 200);
    texture->Apply(false);
    EXPECT_EQ(runtime.device.volumeUploads.back().flags, 0u);
    // The data stays for a later reload.
    EXPECT_NE(texture->GetData(), nullptr);
}

TEST(Texture3DTransfer, RoundTripsThroughEveryKind)
{
    ScopedTextureRuntime runtime;
    Texture3D* source = runtime.Make<Texture3D>();
    // Width and height differ, so fields read in the wrong order would show. The data is 2 * 4 * 2
    // texels of 2 bytes, 32 bytes in all.
    ASSERT_TRUE(source->InitTexture(2, 4, 2, kTexFormatRGB565, false));
    for (std::uint32_t i = 0; i < source->GetDataSize(); ++i)
        source->GetDataForWrite()[i] = std::uint8_t(i);
    source->GetSettingsForWrite() = {0, 3, 0.5f, 1};

    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    std::vector<std::string> fields;
    for (const TypeTree& child : tree.m_Children)
        fields.push_back(std::string(child.m_Name.c_str()) + ":" + std::to_string(child.m_MetaFlag & 0xFF));
    EXPECT_EQ(fields, (std::vector<std::string>{"m_Name:0", "m_Width:16", "m_Height:16", "m_Depth:16", "m_Format:16",
                                                "m_MipMap:16", "m_DataSize:16", "m_TextureSettings:0",
                                                "image data:0"}));
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    ByteArray swappedBytes = bytes;
    ASSERT_TRUE(SwapByteOrderByTypeTree(swappedBytes, tree));

    // Texel bytes are never swapped.
    auto expectSame = [&](Texture3D& read, const char* kind) {
        // An ASSERT in this lambda leaves the lambda alone, so the remaining kinds are still read
        // after one fails.
        EXPECT_EQ(read.GetDepth(), 2) << kind;
        EXPECT_EQ(read.GetDataHeight(), 4) << kind;
        EXPECT_EQ(read.GetFormat(), kTexFormatRGB565) << kind;
        EXPECT_EQ(read.GetWrapMode(), 1) << kind;
        EXPECT_EQ(read.GetAnisoLevel(), 3) << kind;
        // The size is settled first because the loop below indexes 32 bytes.
        ASSERT_EQ(read.GetDataSize(), 32u) << kind;
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ(read.GetData()[i], i) << kind;
        // The texel size is not among the stored fields; loading has to derive it from the height,
        // 1 / 4 = 0.25.
        EXPECT_FLOAT_EQ(read.GetTexelSizeY(), 0.25f) << kind;
    };
    Texture3D* native = runtime.Make<Texture3D>();
    ReadObjectFromMemory(*native, bytes, 0);
    expectSame(*native, "native");
    Texture3D* safe = runtime.Make<Texture3D>();
    SafeReadObject(*safe, bytes, tree, 0);
    expectSame(*safe, "safe");
    Texture3D* swapped = runtime.Make<Texture3D>();
    // Ending exactly at the buffer's size shows that no field was skipped or read twice.
    EXPECT_EQ(ReadObjectByteSwapped(*swapped, swappedBytes).position, swappedBytes.size());
    expectSame(*swapped, "swapped");
    Texture3D* safeSwapped = runtime.Make<Texture3D>();
    SafeReadObject(*safeSwapped, swappedBytes, tree, TransferOptions::ByteSwapped);
    expectSame(*safeSwapped, "safe swapped");
}

// Stored volumes that lie: each refuses the texture before anything reads its data.
TEST(Texture3DTransfer, RefusesStoredShapesThatDoNotMatchTheData)
{
    ScopedTextureRuntime runtime;
    // Volumes are supported here, so an empty upload list means the texture was refused and not
    // that the device lacks them.
    runtime.caps.caps.has3DTexture = true;
    struct Case
    {
        const char* name;
        int width, height, depth, format;
        bool mipMap;
        // This is the size the header claims, while dataBytes is the length of the array that
        // follows; keeping them apart lets a row make them disagree.
        std::uint32_t dataSize;
        int dataBytes;
    };
    // The shape and format rows carry the byte count their dimensions imply, such as 2 * 2 * 3 =
    // 12, so the size check cannot be what refuses them. In the last row, 32 bytes fit level 0,
    // but a chain needs (8 + 1) * 4 = 36.
    const Case cases[] = {
        {"non-power-of-two depth", 2, 2, 3, kTexFormatAlpha8, false, 12, 12},
        {"beyond the size limit", 2048, 1, 1, kTexFormatAlpha8, false, 2048, 2048},
        {"negative width", -2, 2, 2, kTexFormatAlpha8, false, 8, 8},
        {"block format", 4, 4, 4, kTexFormatDXT1, false, 32, 32},
        {"invalid format", 2, 2, 2, 99, false, 8, 8},
        {"short data", 2, 2, 2, kTexFormatARGB32, false, 32, 28},
        {"long data", 2, 2, 2, kTexFormatARGB32, false, 32, 36},
        {"stored size that lies", 2, 2, 2, kTexFormatARGB32, false, 4096, 32},
        {"mip flag without the chain", 2, 2, 2, kTexFormatARGB32, true, 32, 32},
    };
    for (const Case& c : cases)
    {
        // Layout after the empty name: width, height, depth, format, mip flag and padding, data
        // size, settings (16 bytes), data.
        ByteArray bytes;
        auto put = [&](std::int32_t value) { AppendInt32(bytes, value); };
        put(0);
        put(c.width);
        put(c.height);
        put(c.depth);
        put(c.format);
        put(c.mipMap ? 1 : 0);
        put(std::int32_t(c.dataSize));
        for (int i = 0; i < 4; ++i)
            put(0);
        put(c.dataBytes);
        for (int i = 0; i < c.dataBytes; ++i)
            bytes.push_back(0x40);
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);

        Texture3D* read = runtime.Make<Texture3D>();
        LogCapture log;
        ReadObjectFromMemory(*read, bytes, 0);
        // Waking the object after the refused read must neither upload anything nor bring the data
        // back.
        read->AwakeAfterLoad(3);
        EXPECT_EQ(read->GetData(), nullptr) << c.name;
        EXPECT_EQ(read->GetDataSize(), 0u) << c.name;
        EXPECT_TRUE(log.Contains("Texture3D has invalid size, format or image data and is not loaded")) << c.name;
        EXPECT_TRUE(runtime.device.volumeUploads.empty()) << c.name;
    }
}
} // namespace
