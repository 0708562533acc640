#include "Runtime/Camera/Cameras/Screenshot.h"
#include "Runtime/Camera/Cameras/Tests/CameraTestSupport.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Classes/TextureClasses.h"
#include "Runtime/Textures/Image.h"
#include "Runtime/Textures/ImageCodecs.h"
#include "Runtime/Textures/ImageSink.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
// A back buffer whose pixel (x, y) of the n-th capture reads (x, y, n, 200): the file shows which
// frame and which pixel each of its pixels came from.
class CaptureDevice final : public RecordingGfxDevice
{
public:
    bool CaptureScreenshot(int left, int bottom, int width, int height, UInt8* rgba) override
    {
        captureRects.push_back({left, bottom, width, height});
        if (refuse)
            return false;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
            {
                UInt8* pixel = rgba + (std::size_t(y) * width + x) * 4;
                pixel[0] = UInt8(x);
                pixel[1] = UInt8(y);
                pixel[2] = UInt8(captures);
                pixel[3] = 200;
            }
        ++captures;
        return true;
    }
    std::vector<std::array<int, 4>> captureRects;
    int captures = 0;
    bool refuse = false;
};

CaptureDevice* gDevice = nullptr;
Texture2D* gTexture = nullptr;
std::vector<float> gRenderedBiases;
Camera* gCamera = nullptr;
std::vector<Matrix4x4f> gRenderedProjections;
int gRenders = 0;
int gRepaints = 0;

void SupplyClasses()
{
    Cameras::SupplyClassImplementations();
    TextureClasses::SupplyClassImplementations();
}

class ScreenshotTest : public CameraTest
{
protected:
    void SetUp() override
    {
        StartSceneRuntime(&SupplyClasses);
        SetGfxDevice(&m_Device);
        gDevice = &m_Device;
        CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 4.0f, 3.0f));
        gRenders = gRepaints = 0;
        gRenderedProjections.clear();
        gRenderedBiases.clear();
        gCamera = nullptr;
        gTexture = nullptr;
        m_Saved = GetPlayerLoopServices();
        GetPlayerLoopServices().renderCameras = [] {
            ++gRenders;
            if (gCamera != nullptr)
                gRenderedProjections.push_back(gCamera->GetProjectionMatrix());
            if (gTexture != nullptr)
                gRenderedBiases.push_back(gTexture->GetMipMapBias());
        };
        GetPlayerLoopServices().guiRepaint = [] { ++gRepaints; };
        m_Folder = std::filesystem::temp_directory_path() /
                   ("morvo-shots-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_Folder);
        std::filesystem::create_directories(m_Folder);
    }
    void TearDown() override
    {
        JoinScreenshotWriter();
        GetPendingScreenshot() = PendingScreenshot();
        GetPlayerLoopServices() = m_Saved;
        std::filesystem::remove_all(m_Folder);
        SetGfxDevice(nullptr);
        gDevice = nullptr;
        CameraTest::TearDown();
    }
    std::string PathOf(const char* name) const { return (m_Folder / name).string(); }

    // The written file read back with the engine's own PNG reader, as RGBA32.
    static bool ReadPNG(const std::string& path, MemoryTextureSink& sink)
    {
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return !bytes.empty() && LoadPNGIntoTexture(sink, bytes.data(), bytes.size(), false, nullptr);
    }
    // The pixel's red, green and blue, whatever layout the reader chose.
    static std::array<int, 3> PixelAt(MemoryTextureSink& sink, int x, int y)
    {
        const ImageReference read = sink.GetImageReference();
        Image rgba(read.GetWidth(), read.GetHeight(), 4);
        BlitImage(rgba, read, 0);
        const std::uint8_t* p = rgba.GetRowPtr(y) + std::size_t(x) * 4;
        return {p[0], p[1], p[2]};
    }

    CaptureDevice m_Device;
    PlayerLoopServices m_Saved;
    std::filesystem::path m_Folder;
};
} // namespace

// Without super-sizing the file is the window's back buffer, one capture, no extra render.
TEST_F(ScreenshotTest, AFactorBelowTwoWritesTheWindowAsItIs)
{
    for (int factor : {0, 1})
    {
        const std::string path = PathOf(("plain" + std::to_string(factor) + ".png").c_str());
        m_Device.captures = 0;
        RequestScreenshot(path.c_str(), factor);
        UpdateScreenshot();
        EXPECT_TRUE(GetPendingScreenshot().path.empty());
        JoinScreenshotWriter();
        EXPECT_EQ(gRenders, 0);
        EXPECT_EQ(m_Device.captures, 1);
        MemoryTextureSink sink(1, 1, 4, false);
        ASSERT_TRUE(ReadPNG(path, sink)) << factor;
        ASSERT_EQ(sink.GetDataWidth(), 4);
        ASSERT_EQ(sink.GetDataHeight(), 3);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(PixelAt(sink, x, y), (std::array<int, 3>{x, y, 0})) << x << "," << y;
    }
    EXPECT_EQ(m_Device.captureRects.back(), (std::array<int, 4>{0, 0, 4, 3}));
}

// With N = 2 the frame of row i, column j fills the result pixels (x N + j, y N + i); every frame
// renders the cameras and repaints the GUI once.
TEST_F(ScreenshotTest, SuperSizeInterleavesTheJitteredFrames)
{
    const std::string path = PathOf("big.png");
    RequestScreenshot(path.c_str(), 2);
    UpdateScreenshot();
    JoinScreenshotWriter();
    EXPECT_EQ(gRenders, 4);
    EXPECT_EQ(gRepaints, 4);
    MemoryTextureSink sink(1, 1, 4, false);
    ASSERT_TRUE(ReadPNG(path, sink));
    ASSERT_EQ(sink.GetDataWidth(), 8);
    ASSERT_EQ(sink.GetDataHeight(), 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
        {
            const int frame = (y % 2) * 2 + (x % 2);
            EXPECT_EQ(PixelAt(sink, x, y), (std::array<int, 3>{x / 2, y / 2, frame})) << x << "," << y;
        }
    EXPECT_EQ(PixelAt(sink, 1, 0)[2], 1); // column offset j = 1, row offset i = 0
}

// A factor above 16 is 16; the result is 16 times the window each way.
TEST_F(ScreenshotTest, AFactorAboveSixteenIsSixteen)
{
    const std::string path = PathOf("huge.png");
    RequestScreenshot(path.c_str(), 20);
    EXPECT_EQ(GetPendingScreenshot().superSize, 16);
    RequestScreenshot(path.c_str(), -3);
    EXPECT_EQ(GetPendingScreenshot().superSize, 0);
    const std::unique_ptr<Image> image = CaptureScreenImage(20);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 64);
    EXPECT_EQ(image->GetHeight(), 48);
    EXPECT_EQ(gRenders, 256);
}

// Each frame draws with the camera's projection shifted by a sub-pixel; afterwards the camera is
// back on its own projection and viewport.
TEST_F(ScreenshotTest, CamerasAreJitteredPerFrameAndRestoredAfterwards)
{
    Camera* camera = MakeCamera();
    camera->SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 1.0f, 1.0f));
    gCamera = camera;
    const Matrix4x4f before = camera->GetProjectionMatrix();
    const Rectf pixels = camera->GetPixelRect();
    ASSERT_NE(CaptureScreenImage(2), nullptr);
    ASSERT_EQ(gRenderedProjections.size(), 4u);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
        {
            const Matrix4x4f& drawn = gRenderedProjections[i * 2 + j];
            EXPECT_NEAR(drawn.Get(0, 2) - before.Get(0, 2), (j / 2.0f - 0.5f) / (0.5f * pixels.width), 1e-6f);
            EXPECT_NEAR(drawn.Get(1, 2) - before.Get(1, 2), (i / 2.0f - 0.5f) / (0.5f * pixels.height), 1e-6f);
        }
    const Matrix4x4f after = camera->GetProjectionMatrix();
    for (int k = 0; k < 16; ++k)
        EXPECT_FLOAT_EQ(after.GetPtr()[k], before.GetPtr()[k]) << k;
}

// Two requests in one frame write only the second file; a failed capture drops the request with
// its error; a file that cannot be written is reported from the storing thread.
TEST_F(ScreenshotTest, LaterRequestsWinAndFailuresAreReported)
{
    const std::string first = PathOf("first.png");
    const std::string second = PathOf("second.png");
    RequestScreenshot(first.c_str(), 0);
    RequestScreenshot(second.c_str(), 0);
    UpdateScreenshot();
    JoinScreenshotWriter();
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_TRUE(std::filesystem::exists(second));

    LogCapture log;
    m_Device.refuse = true;
    const std::string refused = PathOf("refused.png");
    RequestScreenshot(refused.c_str(), 2);
    UpdateScreenshot();
    EXPECT_EQ(log.CountContaining("Failed to capture screen shot"), 1);
    EXPECT_TRUE(GetPendingScreenshot().path.empty());
    JoinScreenshotWriter();
    EXPECT_FALSE(std::filesystem::exists(refused));

    m_Device.refuse = false;
    const std::string nowhere = PathOf("no such folder/shot.png");
    RequestScreenshot(nowhere.c_str(), 0);
    UpdateScreenshot();
    JoinScreenshotWriter();
    EXPECT_EQ(log.CountContaining("Failed to store screen shot"), 1);
}

// A new request while the previous file is being written waits for it: each frame's file is whole.
TEST_F(ScreenshotTest, BackToBackRequestsEachWriteAWholeFile)
{
    CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 256.0f, 256.0f));
    for (int k = 0; k < 6; ++k)
    {
        const std::string path = PathOf(("shot" + std::to_string(k) + ".png").c_str());
        RequestScreenshot(path.c_str(), 0);
        UpdateScreenshot();
    }
    JoinScreenshotWriter();
    for (int k = 0; k < 6; ++k)
    {
        MemoryTextureSink sink(1, 1, 4, false);
        ASSERT_TRUE(ReadPNG(PathOf(("shot" + std::to_string(k) + ".png").c_str()), sink)) << k;
        EXPECT_EQ(sink.GetDataWidth(), 256);
        EXPECT_EQ(PixelAt(sink, 5, 7), (std::array<int, 3>{5, 7, k})) << k;
    }
}

// Textures with mip maps sample sharper while the larger picture is drawn, and get their bias back.
TEST_F(ScreenshotTest, MipMappedTexturesSampleSharperOnlyDuringTheCapture)
{
    auto* texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(texture, nullptr);
    ASSERT_TRUE(texture->InitTexture(4, 4, 4, true, 1));
    texture->SetMipMapBias(0.25f);
    gTexture = texture;
    ASSERT_NE(CaptureScreenImage(4), nullptr);
    ASSERT_EQ(gRenderedBiases.size(), 16u);
    for (float bias : gRenderedBiases)
        EXPECT_FLOAT_EQ(bias, 0.25f - 2.0f - 1.0f);
    EXPECT_FLOAT_EQ(texture->GetMipMapBias(), 0.25f);
    gTexture = nullptr;
    DeleteObject(texture);
}
