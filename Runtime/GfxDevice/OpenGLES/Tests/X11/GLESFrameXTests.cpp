// Frame begin and end, present and reading the back buffer into memory and images.
#include "Runtime/GfxDevice/OpenGLES/Tests/X11/GLESXTestSupport.h"

#include "Runtime/GfxDevice/OpenGLES/GLESDeviceSupport.h"
#include "Runtime/Textures/Image.h"

#include <gtest/gtest.h>

namespace
{
// Each test starts in an open frame whose back buffer is painted in two colours, so a read across
// the middle shows both that pixels arrived and that their columns are right. Reads go to raw
// bytes or to an Image, which PixelOf decodes to RGBA so that one expected colour serves several
// formats. The frame tests close that first frame themselves, then check recorded calls or pixels.
// GetParam() picks the expectations where ES 2.0 and ES 3.0 differ.
typedef std::vector<std::string> Calls;

class GLESFrameTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        m_Device = CreateTestDevice(GetParam());
        ASSERT_NE(m_Device, nullptr);
        m_Device->BeginFrame();
        m_Device->SetViewport(0, 0, kTestWindowWidth, kTestWindowHeight);
        // Left half red, right half blue.
        const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
        // The whole buffer goes blue first, as no scissor is set yet; done second, this clear
        // would wipe out the red half.
        m_Device->Clear(kGfxClearColor, blue, 1.0f, 0);
        m_Device->SetScissorRect(0, 0, kTestWindowWidth / 2, kTestWindowHeight);
        m_Device->Clear(kGfxClearColor, red, 1.0f, 0);
        m_Device->DisableScissor();
    }
    void TearDown() override
    {
        // The flag is global and outlives the device, so it is reset here, where a failed
        // assertion in a test cannot skip it.
        gGLESDriverFlags.tiledGPU = false;
        DestroyTestDevice(m_Device);
    }
    GLESGfxDevice* m_Device = nullptr;
};

ColorRGBA8 PixelOf(const ImageReference& image, int x, int y)
{
    return GetImagePixel(image.GetImageData(), image.GetWidth(), image.GetHeight(), image.GetFormat(), 1, x, y);
}
} // namespace

TEST_P(GLESFrameTest, ScreenshotReadsTheBackBuffer)
{
    // Room for 4 x 4 pixels of four bytes, 64 in all. The fill value 7 occurs in neither expected
    // colour, so bytes left unwritten show up.
    std::vector<unsigned char> pixels(4 * 4 * 4, 7);
    ASSERT_TRUE(m_Device->CaptureScreenshot(30, 0, 4, 4, pixels.data()));
    // Columns 30 and 31 are red, 32 and 33 blue.
    EXPECT_EQ(std::vector<unsigned char>(pixels.begin(), pixels.begin() + 16),
              (std::vector<unsigned char>{255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255}));
    EXPECT_EQ(m_Device->GetCurrentTargetWidth(), 0);
    EXPECT_EQ(m_Device->GetCurrentTargetHeight(), 0);
}

TEST_P(GLESFrameTest, ReadPixelsIntoImagesOfEachReadableFormat)
{
    const struct
    {
        const char* name;
        TextureFormat format;
        int destX, destY;
        ColorRGBA8 left, right;
    } cases[] = {
        {"RGBA32 in place", kTexFormatRGBA32, 0, 0, ColorRGBA8(255, 0, 0, 255), ColorRGBA8(0, 0, 255, 255)},
        {"RGBA32 at an offset", kTexFormatRGBA32, 3, 2, ColorRGBA8(255, 0, 0, 255), ColorRGBA8(0, 0, 255, 255)},
        {"ARGB32 converted", kTexFormatARGB32, 1, 1, ColorRGBA8(255, 0, 0, 255), ColorRGBA8(0, 0, 255, 255)},
        {"RGB24", kTexFormatRGB24, 0, 0, ColorRGBA8(255, 0, 0, 255), ColorRGBA8(0, 0, 255, 255)},
        {"RGB565", kTexFormatRGB565, 2, 0, ColorRGBA8(255, 0, 0, 255), ColorRGBA8(0, 0, 255, 255)},
    };
    for (const auto& c : cases)
    {
        // A 4 x 2 rectangle across the red/blue edge lands at (destX, destY) of an 8 x 4 image.
        const int width = c.destX == 0 && c.destY == 0 ? 4 : 8;
        Image image(width, 4, c.format);
        ClearImage(image, ColorRGBA8(0, 255, 0, 255), 3);
        // Source columns 30 to 33 land at destX to destX + 3, so the first is red and the last
        // blue. The second check sits one row on, to cover both rows.
        ASSERT_TRUE(m_Device->ReadPixelsIntoImage(image, 30, 5, 4, 2, c.destX, c.destY)) << c.name;
        EXPECT_EQ(PixelOf(image, c.destX, c.destY), c.left) << c.name;
        EXPECT_EQ(PixelOf(image, c.destX + 3, c.destY + 1), c.right) << c.name;
        if (c.destX > 0)
            EXPECT_EQ(PixelOf(image, c.destX - 1, c.destY), ColorRGBA8(0, 255, 0, 255)) << c.name << " left untouched";
    }
}

TEST_P(GLESFrameTest, ReadsThatCannotLandInTheImageAreRefused)
{
    Image small(4, 4, kTexFormatRGBA32);
    // A 4 x 4 read would fit in this image, so the format is the one reason left to refuse it.
    Image dxt(8, 8, kTexFormatDXT1);
    const struct
    {
        const char* name;
        ImageReference* image;
        int width, height, destX, destY;
    } cases[] = {
        {"wider than the image", &small, 5, 1, 0, 0},
        {"past the bottom edge", &small, 2, 2, 0, 3},
        {"negative destination", &small, 1, 1, -1, 0},
        {"empty rectangle", &small, 0, 1, 0, 0},
        {"format without a read path", &dxt, 4, 4, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(m_Device->ReadPixelsIntoImage(*c.image, 0, 0, c.width, c.height, c.destX, c.destY)) << c.name;
}

TEST_P(GLESFrameTest, EndFrameInvalidatesDepthOnES3AndPresentSwaps)
{
    GLCallRecorder recorder;
    m_Device->EndFrame();
    EXPECT_FALSE(m_Device->IsFrameOpen());
    // ES 2.0 would discard through an extension entry point, which this platform never yields.
    EXPECT_EQ(recorder.Calls(), GetParam() ? Calls{"glInvalidateFramebuffer"} : Calls{});
    recorder.Clear();
    m_Device->PresentFrame();
    m_Device->FinishRendering();
    EXPECT_EQ(recorder.Calls(), (Calls{"eglSwapBuffers", "glFinish"}));
}

TEST_P(GLESFrameTest, TiledRenderersClearTheBackBufferAtFrameStart)
{
    // Set before BeginFrame, which is where the flag takes effect; EndFrame first closes the frame
    // that SetUp opened.
    gGLESDriverFlags.tiledGPU = true;
    m_Device->EndFrame();
    // ES 3.0 clears the whole back buffer whatever the scissor; ES 2.0 clears through the device
    // on the first bind, as any clear.
    const bool gles3 = GetParam();
    // Pixel (40, 40) lies outside this rectangle and was blue, so it turns black just when the
    // frame-start clear ignores the scissor.
    if (gles3)
        m_Device->SetScissorRect(0, 0, 4, 4);
    m_Device->BeginFrame();
    // On ES 2.0 the bind, and the clear with it, is still pending here; this call forces it before
    // the read.
    m_Device->BeforePluginEvent();
    EXPECT_EQ(ReadPixel(*m_Device, 40, 40), (std::vector<unsigned char>{0, 0, 0, 255}));
    int viewport[4];
    m_Device->GetViewport(viewport);
    EXPECT_EQ(viewport[2], kTestWindowWidth);
    if (!gles3)
        return;
    // The scissor is still in force afterwards.
    EXPECT_TRUE(m_Device->IsScissorEnabled());
    const float white[4] = {1, 1, 1, 1};
    // This clear obeys the scissor: white reaches (1, 1) but not (40, 40), so the rectangle is
    // active in GL and not just in the device's flag.
    m_Device->Clear(kGfxClearColor, white, 1.0f, 0);
    EXPECT_EQ(ReadPixel(*m_Device, 40, 40), (std::vector<unsigned char>{0, 0, 0, 255}));
    EXPECT_EQ(ReadPixel(*m_Device, 1, 1), (std::vector<unsigned char>{255, 255, 255, 255}));
}

INSTANTIATE_TEST_SUITE_P(BothVersions, GLESFrameTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ES3" : "ES2"; });
