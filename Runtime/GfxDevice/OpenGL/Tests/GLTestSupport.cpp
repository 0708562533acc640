/*
 * Runs a GL device on the real driver while tests choose what it reports and count the calls made.
 * SetUp puts the fake strings and video memory back to their defaults and installs the hooks, so a
 * test sets its own values after SetUp and before CreateDevice. CreateDevice then gives the device
 * a 64x64 framebuffer object to draw into, which ReadRGBA can read back. The fakes, the hooks and
 * gGraphicsCaps are global, so each test has to start them afresh.
 */
#include "Runtime/GfxDevice/OpenGL/Tests/GLTestSupport.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGL/GLCapabilities.h"
#include "Runtime/GfxDevice/OpenGL/GLContexts.h"

namespace
{
// Registered by the initialiser of gEnvironment, before main runs, so the runtime is started ahead
// of the first test. Googletest owns the object and deletes it.
class GLRuntimeEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { InitializeRuntime(); }
};
::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new GLRuntimeEnvironment);

const GLubyte* FakeGetString(GLenum name)
{
    typedef const GLubyte* (*GetString)(GLenum);
    const FakeDriverStrings& fake = GetFakeDriverStrings();
    // The pointer leads into the fake string itself, so it holds only until that string is
    // changed.
    auto text = [](const std::string& s) { return reinterpret_cast<const GLubyte*>(s.c_str()); };
    switch (name)
    {
        case GL_VERSION:
            if (fake.replaceVersion)
                return text(fake.version);
            break;
        case GL_RENDERER:
            if (fake.replaceRenderer)
                return text(fake.renderer);
            break;
        case GL_VENDOR:
            if (fake.replaceVendor)
                return text(fake.vendor);
            break;
        case GL_EXTENSIONS:
            // Checked first: a null answer wins even when replacement extensions are set as well.
            if (fake.nullExtensions)
                return nullptr;
            if (fake.replaceExtensions)
                return text(fake.extensions);
            break;
        default:
            break;
    }
    // Names that aren't faked get the driver's answer. The driver's own entry is needed here,
    // since the replaced one leads back to this function.
    return reinterpret_cast<GetString>(GetDriverGLCall(kGL_glGetString))(name);
}

int TestVideoMemory(EngineString& source)
{
    source = "test";
    return FakeVideoMemoryMB();
}
} // namespace

FakeDriverStrings& GetFakeDriverStrings()
{
    static FakeDriverStrings strings;
    return strings;
}

int& FakeVideoMemoryMB()
{
    static int memory = 64;
    return memory;
}

void InstallFakeDriverStrings()
{
    InstallGLCallCounting();
    ReplaceGLCall(kGL_glGetString, reinterpret_cast<void*>(&FakeGetString));
}

void GLDeviceTest::SetUp()
{
    GetFakeDriverStrings() = FakeDriverStrings();
    FakeVideoMemoryMB() = 64;
    SetGLVideoMemoryQuery(&TestVideoMemory);
    InstallFakeDriverStrings();
    // Tests write to the caps, for instance to lower maxAASamples, and that must not reach the
    // next test.
    gGraphicsCaps.ResetToStartValues();
}

void GLDeviceTest::TearDown()
{
    DestroyDevice();
    SetGLVideoMemoryQuery(nullptr);
    ClearGLCallReplacements();
    // Clearing the replacements drops the string hook too, so it is put back.
    ReplaceGLCall(kGL_glGetString, reinterpret_cast<void*>(&FakeGetString));
}

GLGfxDevice* GLDeviceTest::CreateDevice(std::string* printed)
{
    testing::internal::CaptureStdout();
    GfxDevice* device = CreateGLGfxDevice();
    const std::string text = testing::internal::GetCapturedStdout();
    if (printed != nullptr)
        *printed = text;
    m_Device = static_cast<GLGfxDevice*>(device);
    if (m_Device != nullptr)
        AttachTestFramebuffer();
    // Calls made by device creation and by the framebuffer setup don't count towards a test's
    // numbers.
    ResetGLCallCounts();
    return m_Device;
}

void GLDeviceTest::DestroyDevice()
{
    // A test may destroy the device itself; TearDown then finds null and does nothing.
    if (m_Device == nullptr)
        return;
    // The framebuffer objects are deleted while the device still exists.
    DetachTestFramebuffer();
    DeleteWithLabel(m_Device, kMemGfxDevice);
    m_Device = nullptr;
}

void GLDeviceTest::AttachTestFramebuffer()
{
    gl::glGenFramebuffersEXT(1, &m_Framebuffer);
    gl::glGenRenderbuffersEXT(2, m_Renderbuffers);
    gl::glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, m_Renderbuffers[0]);
    gl::glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA8, 64, 64);
    gl::glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, m_Renderbuffers[1]);
    // One packed renderbuffer serves as both depth and stencil, so it is attached twice below.
    gl::glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH24_STENCIL8_EXT, 64, 64);
    // The framebuffer stays bound, but the back end isn't told that it is the window's. A fixture
    // that wants this sets defaultFramebuffer after CreateDevice.
    gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_Framebuffer);
    gl::glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT,
                                     m_Renderbuffers[0]);
    gl::glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
                                     m_Renderbuffers[1]);
    gl::glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_STENCIL_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
                                     m_Renderbuffers[1]);
    gl::glViewport(0, 0, 64, 64);
}

void GLDeviceTest::DetachTestFramebuffer()
{
    gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    gl::glDeleteFramebuffersEXT(1, &m_Framebuffer);
    gl::glDeleteRenderbuffersEXT(2, m_Renderbuffers);
    m_Framebuffer = 0;
    // The name has just been deleted, so a later device must not find it recorded as the window's
    // framebuffer.
    GetGLBackEndRecords().defaultFramebuffer = 0;
}

std::vector<std::uint8_t> GLDeviceTest::ReadRGBA(int x, int y, int width, int height)
{
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    gl::glFinish();
    gl::glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Reads from the framebuffer bound at this moment, with y counted from the bottom, so a test
    // binds the one it means first.
    gl::glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}
