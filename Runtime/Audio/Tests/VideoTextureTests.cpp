/*
 * Checks the pixel path of video textures on a recording device: the sizes derived from a picture,
 * the conversion of YUV planes, the guard copies before an upload and the frame loop over live
 * textures. The tests drive a small concrete subclass whose update only counts and runs an
 * optional callback, so no decoder is involved. Where sizes matter, the npot capability is set
 * before InitVideoMemory, because the texture and buffer sizes are worked out there.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "Runtime/Audio/Tests/VideoTextureSupport.h"
#include "Runtime/Audio/VideoTexture.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

namespace
{
class TestVideoTexture : public VideoTexture
{
public:
    TestVideoTexture(MemoryLabel label, ObjectCreationMode mode) : VideoTexture(label, mode) {}
    int GetClassIDVirtual() const override { return ClassID::Texture; }
    void UpdateVideoTexture() override
    {
        ++updates;
        if (onUpdate)
            onUpdate();
    }
    int updates = 0;
    std::function<void()> onUpdate;

    // Row 0 is the first row in memory and holds the bottom of the picture. The offset is signed
    // because row -1 is a valid argument: it reaches the spare row in front of the buffer. The
    // bytes at the result are A, R, G, B.
    const std::uint8_t* Pixel(int x, int row) const
    {
        return reinterpret_cast<const std::uint8_t*>(GetImageBuffer() + std::ptrdiff_t(row) * GetBufferWidth() + x);
    }
};

TestVideoTexture* MakeVideoTexture()
{
    auto* texture = MORVO_NEW(TestVideoTexture, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    // The frame loop recognises a texture by its pointer and instance ID together, so each test
    // texture gets a registered ID.
    Object::AllocateAndRegisterInstanceID(texture);
    texture->Reset();
    return texture;
}

// A 4:2:0 picture of one Y, U and V value everywhere, with planes padded like a decoder's.
struct Planes
{
    // Every plane has width + 2 by height + 2 bytes, the chroma planes too, so reads just past an
    // odd picture's edge stay inside the vectors.
    Planes(int width, int height, std::uint8_t y, std::uint8_t u, std::uint8_t v)
        : yPlane(std::size_t(width + 2) * (height + 2), y), uPlane(std::size_t(width + 2) * (height + 2), u),
          vPlane(uPlane.size(), v)
    {
        frame.y = yPlane.data();
        frame.u = uPlane.data();
        frame.v = vPlane.data();
        frame.width = width;
        frame.height = height;
        frame.yStride = width + 2;
        frame.uvStride = width + 2;
    }
    // The order matters: vPlane takes its size from uPlane, which must be initialised before it.
    std::vector<std::uint8_t> yPlane, uPlane, vPlane;
    // Points into the vectors above, so it is valid only while this object lives; a copy would
    // still point at the original's planes.
    YuvFrame frame;
};
} // namespace

TEST_F(VideoTextureTest, PictureSizeGivesTextureBufferAndUVScale)
{
    struct Case
    {
        const char* name;
        int npot;
        int textureWidth, textureHeight, bufferWidth, bufferHeight;
        float scaleX, scaleY;
    };
    // Without npot, 320 x 240 rounds up to 512 x 256, which leaves room for one guard column and
    // row, and the scale is 320 / 512 = 0.625 by 240 / 256 = 0.9375. With npot the texture is
    // exactly the picture and there is no guard.
    const Case cases[] = {
        {"power-of-two device", 0, 512, 256, 321, 241, 0.625f, 0.9375f},
        {"non-power-of-two device", 1, 320, 240, 320, 240, 1.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        caps.caps.npot = c.npot;
        TestVideoTexture* texture = MakeVideoTexture();
        device.fullUploads.clear();
        texture->InitVideoMemory(320, 240);
        EXPECT_EQ(texture->GetTextureWidth(), c.textureWidth) << c.name;
        EXPECT_EQ(texture->GetTextureHeight(), c.textureHeight) << c.name;
        EXPECT_EQ(texture->GetBufferWidth(), c.bufferWidth) << c.name;
        EXPECT_EQ(texture->GetBufferHeight(), c.bufferHeight) << c.name;
        EXPECT_FLOAT_EQ(texture->GetUVScaleX(), c.scaleX) << c.name;
        EXPECT_FLOAT_EQ(texture->GetUVScaleY(), c.scaleY) << c.name;
        EXPECT_EQ(texture->GetRuntimeMemorySize(), c.textureWidth * c.textureHeight * 4) << c.name;
        // One full upload in both cases: a black filler when texture and buffer differ in size,
        // the buffer itself when they match.
        ASSERT_EQ(device.fullUploads.size(), 1u) << c.name;
        EXPECT_EQ(device.fullUploads[0].width, c.textureWidth) << c.name;
        EXPECT_TRUE(texture->DidUpdateThisFrame()) << c.name;
        // Opaque black to start with: alpha 255, colour 0.
        EXPECT_EQ(texture->Pixel(0, 0)[0], 255) << c.name;
        EXPECT_EQ(texture->Pixel(0, 0)[1], 0) << c.name;
        DeleteObject(texture);
    }
}

TEST_F(VideoTextureTest, OverflowingSizesMakeNoBufferAndNoTexture)
{
    caps.caps.npot = 1;
    TestVideoTexture* texture = MakeVideoTexture();
    LogCapture log;
    // With the spare row this asks for 70000 x 70001 = 4900070000 pixels, more than 32 bits hold,
    // so the call returns before it allocates or makes a texture.
    texture->InitVideoMemory(70000, 70000);
    EXPECT_TRUE(log.Contains("integer overflow in multiplication"));
    EXPECT_EQ(texture->GetImageBuffer(), nullptr);
    EXPECT_TRUE(device.fullUploads.empty());
    texture->UploadTextureData();
    EXPECT_FALSE(texture->DidUpdateThisFrame());
    EXPECT_TRUE(device.subUploads.empty());
}

TEST_F(VideoTextureTest, YuvPicturesConvertUprightWithLimitedRangeLevels)
{
    caps.caps.npot = 0;
    struct Case
    {
        const char* name;
        std::uint8_t y, u, v;
        std::uint8_t red, green, blue;
    };
    // White has the luma term (298 * 219) >> 8 = 254, one short of 255. For Y 81 the term is 75: V
    // 240 adds 179 and gives 254, while V 255 adds 203 and the sum 278 clamps to 255. Blue is 75 -
    // 77 = -2 for U 90, which clamps to 0.
    const Case cases[] = {
        {"black", 16, 128, 128, 0, 0, 0},
        {"white", 235, 128, 128, 254, 254, 254},
        {"red clamps at both ends", 81, 90, 255, 255, 0, 0},
        {"floor of negative terms", 81, 90, 240, 254, 0, 0},
    };
    for (const Case& c : cases)
    {
        TestVideoTexture* texture = MakeVideoTexture();
        // 4 is a power of two, so the buffer is 4 x 4 without guards, and Pixel(3, 3) is the right
        // end of the top picture row.
        texture->InitVideoMemory(4, 4);
        Planes planes(4, 4, c.y, c.u, c.v);
        texture->ConvertYuvFrame(planes.frame);
        const std::uint8_t* pixel = texture->Pixel(3, 3);
        EXPECT_EQ(pixel[0], 255) << c.name << ": alpha untouched";
        EXPECT_EQ(pixel[1], c.red) << c.name;
        EXPECT_EQ(pixel[2], c.green) << c.name;
        EXPECT_EQ(pixel[3], c.blue) << c.name;
        DeleteObject(texture);
    }
    // Picture row 0 lands in the top buffer row.
    TestVideoTexture* texture = MakeVideoTexture();
    texture->InitVideoMemory(4, 4);
    Planes planes(4, 4, 16, 128, 128);
    std::memset(planes.yPlane.data(), 235, 4); // first picture row white
    texture->ConvertYuvFrame(planes.frame);
    EXPECT_EQ(texture->Pixel(0, 3)[1], 254);
    EXPECT_EQ(texture->Pixel(0, 0)[1], 0);
}

TEST_F(VideoTextureTest, OddPicturesStayInsideTheBuffer)
{
    // No room for a guard column: the last block stops at the picture's edge; the odd last row goes
    // to the spare row in front of the buffer.
    caps.caps.npot = 1;
    TestVideoTexture* texture = MakeVideoTexture();
    texture->InitVideoMemory(5, 3);
    ASSERT_EQ(texture->GetBufferWidth(), 5);
    ASSERT_EQ(texture->GetBufferHeight(), 3);
    Planes planes(5, 3, 235, 128, 128);
    // At column 4 only one column is written, since 5 is not below the buffer width of 5. The last
    // block takes picture rows 2 and 3; row 3 comes from the plane's padding and goes to buffer
    // row 3 - 1 - 3 = -1.
    texture->ConvertYuvFrame(planes.frame);
    EXPECT_EQ(texture->Pixel(4, 2)[1], 254) << "top row, last column";
    EXPECT_EQ(texture->Pixel(4, -1)[1], 254) << "spare row";
    // A picture larger than the buffer is not written.
    Planes big(9, 9, 16, 128, 128);
    texture->ConvertYuvFrame(big.frame);
    // Still white from the first picture; the big one is black, so a write would show.
    EXPECT_EQ(texture->Pixel(0, 0)[1], 254);
}

TEST_F(VideoTextureTest, UploadCopiesTheGuardColumnAndRow)
{
    caps.caps.npot = 0;
    TestVideoTexture* texture = MakeVideoTexture();
    texture->InitVideoMemory(3, 3); // texture 4 x 4, buffer 4 x 4
    std::uint32_t* buffer = texture->GetImageBuffer();
    buffer[2] = 0x11111111;          // row 0, last picture column
    buffer[2 * 4 + 1] = 0x22222222; // row 2, inside the picture
    texture->UploadTextureData();
    EXPECT_EQ(buffer[3], 0x11111111u) << "guard column";
    EXPECT_EQ(buffer[3 * 4 + 1], 0x22222222u) << "guard row";
    ASSERT_EQ(device.subUploads.size(), 1u);
    // The whole 4 x 4 buffer goes up, guards included, at 4 bytes a pixel.
    EXPECT_EQ(device.subUploads[0].bytes, 4 * 4 * 4);
    EXPECT_TRUE(texture->DidUpdateThisFrame());
}

TEST_F(VideoTextureTest, FrameLoopUpdatesPlayingTexturesAndSurvivesDestruction)
{
    // The list is shared by the whole process, so the count is compared with its value at the
    // start.
    const int before = VideoTexture::CountVideoTextures();
    TestVideoTexture* first = MakeVideoTexture();
    TestVideoTexture* second = MakeVideoTexture();
    TestVideoTexture* third = MakeVideoTexture();
    first->InitVideoMemory(8, 8);
    first->Play();
    second->Play();
    third->Play();
    // The first one's update destroys the second.
    first->onUpdate = [&] {
        // The walk works on a copy of the list that still names the second texture. It must notice
        // the destruction, skip that entry and go on to the third.
        DeleteObject(second);
        second = nullptr;
    };
    VideoTexture::UpdateAllVideoTextures();
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(first->updates, 1);
    EXPECT_EQ(third->updates, 1);
    EXPECT_FALSE(first->DidUpdateThisFrame()) << "cleared, and the update uploaded nothing";
    EXPECT_EQ(VideoTexture::CountVideoTextures(), before + 2);

    first->onUpdate = nullptr;
    VideoTexture::PauseAllVideoTextures();
    VideoTexture::UpdateAllVideoTextures();
    EXPECT_EQ(first->updates, 1);
    EXPECT_FALSE(first->IsPlaying());
}
