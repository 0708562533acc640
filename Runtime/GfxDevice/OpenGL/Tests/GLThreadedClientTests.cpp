// The OpenGL device behind the recording client: its context moves to the render worker with the
// device, comes back to a thread that takes the device over, and the pixels are the direct device's.
#include "Platform/Linux/SystemGLContexts.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceClient.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDeviceWorker.h"
#include "Runtime/GfxDevice/OpenGL/GLContexts.h"
#include "Runtime/GfxDevice/OpenGL/Tests/GLTestSupport.h"

namespace
{
const float kClearColor[4] = {0.25f, 0.5f, 0.75f, 1.0f};

// Clears the 64 x 64 target through the device the engine talks to and reads it back through it.
std::vector<UInt8> ClearAndCapture(GfxDevice& device)
{
    device.BeginFrame();
    device.SetViewport(0, 0, 64, 64);
    device.Clear(kGfxClearColor | kGfxClearDepth, kClearColor, 1.0f, 0);
    device.EndFrame();
    std::vector<UInt8> rgba(64 * 64 * 4, 0xCD);
    EXPECT_TRUE(device.CaptureScreenshot(0, 0, 64, 64, rgba.data()));
    return rgba;
}

class GLThreadedClientTest : public GLDeviceTest
{
protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        SetGfxDeviceCreator(kGfxRendererOpenGL, &CreateGLGfxDevice);
    }
    void TearDown() override
    {
        DestroyClient();
        ResetGfxDeviceCreators();
        GLDeviceTest::TearDown();
    }
    GfxDeviceClient* CreateClient(UInt32 flags)
    {
        testing::internal::CaptureStdout();
        m_Client = static_cast<GfxDeviceClient*>(CreateRecordingGfxDeviceClient(kGfxRendererOpenGL, flags, 64 * 1024));
        const std::string printed = testing::internal::GetCapturedStdout();
        const bool threaded = (flags & kGfxCreationThreaded) != 0;
        EXPECT_NE(printed.find(threaded ? "GfxDevice: creating device client; threaded=1\n"
                                        : "GfxDevice: creating device client; threaded=0\n"),
                  std::string::npos)
            << printed;
        if (m_Client != nullptr)
        {
            SetGfxDevice(m_Client);
            GfxDeviceThreadOwnership ownership;
            AttachTestFramebuffer();
        }
        return m_Client;
    }
    void DestroyClient()
    {
        if (m_Client == nullptr)
            return;
        {
            GfxDeviceThreadOwnership ownership;
            DetachTestFramebuffer();
        }
        SetGfxDevice(nullptr);
        MORVO_DELETE(m_Client, kMemGfxDevice);
        m_Client = nullptr;
        SetGfxThreadingMode(0);
    }
    GfxDeviceClient* m_Client = nullptr;
};
} // namespace

TEST_F(GLThreadedClientTest, ClearAndReadBackThroughTheClientGiveTheDirectDevicesBytes)
{
    ASSERT_NE(CreateDevice(), nullptr);
    const std::vector<UInt8> direct = ClearAndCapture(*m_Device);
    DestroyDevice();
    ASSERT_EQ(direct[0], 64);
    ASSERT_EQ(direct[2], 191);

    for (const bool threaded : {false, true})
    {
        SCOPED_TRACE(threaded ? "threaded" : "on the main thread");
        GfxDeviceClient* client = CreateClient(threaded ? UInt32(kGfxCreationThreaded) : 0u);
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(client->GetWorker()->IsThreaded(), threaded);
        // With a worker the context is current there, not here.
        EXPECT_EQ(SystemGLGetCurrentContext() == nullptr, threaded);
        EXPECT_EQ(ClearAndCapture(*client), direct);
        DestroyClient();
    }
}

// A window-context step on the main thread while the worker holds the device: the client hands the
// device (and its context) over for the step and back after it, and the worker draws on.
TEST_F(GLThreadedClientTest, AContextStepOnTheMainThreadTakesTheDeviceFromTheWorkerAndGivesItBack)
{
    GfxDeviceClient* client = CreateClient(kGfxCreationThreaded);
    ASSERT_NE(client, nullptr);
    ASSERT_FALSE(IsRealGfxDeviceThread());
    EXPECT_TRUE(ActivateMasterGraphicsContext());
    EXPECT_FALSE(IsRealGfxDeviceThread());
    EXPECT_EQ(SystemGLGetCurrentContext(), nullptr);
    {
        GfxDeviceThreadOwnership ownership;
        EXPECT_TRUE(IsRealGfxDeviceThread());
        EXPECT_EQ(SystemGLGetCurrentContext(), GetMasterGraphicsContext().context);
        // Nested steps keep it here.
        EXPECT_TRUE(ActivateMasterGraphicsContext());
        EXPECT_TRUE(IsRealGfxDeviceThread());
        // The master's own framebuffer binding went with the activation: the test's comes back.
        gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_Framebuffer);
    }
    EXPECT_EQ(SystemGLGetCurrentContext(), nullptr);
    const std::vector<UInt8> pixels = ClearAndCapture(*client);
    EXPECT_EQ(pixels[0], 64);
    EXPECT_EQ(pixels[1], 128);
    EXPECT_EQ(pixels[2], 191);
}
