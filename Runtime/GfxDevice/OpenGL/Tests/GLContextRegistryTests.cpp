// The context registry on Mesa: a second context stands in for a window's (EGL surfaceless).
#include "Platform/Linux/SystemGLContexts.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/OpenGL/GLContexts.h"
#include "Runtime/GfxDevice/OpenGL/Tests/GLTestSupport.h"

namespace
{
// Every test starts with a device and the master context it brings. The tests compare two views of
// the same fact, the registry's current record and the context the system reports, because
// separate calls set them and both must fall back to the master together.
class GLContextRegistryTest : public GLDeviceTest
{
protected:
    void SetUp() override
    {
        GLDeviceTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use m_Device
        // without a null check.
        ASSERT_NE(CreateDevice(), nullptr);
    }
    GLContext MakeSharedContext()
    {
        GLContext context{nullptr, GetGLWindowSystem().CreateContext(nullptr, GetMasterGraphicsContext().context)};
        // The context is entered in the records by hand, so that a test can see destruction take
        // it out again. A failed creation is not recorded and comes back with a null context,
        // which the caller has to check.
        if (context.context != nullptr)
            GetGLBackEndRecords().contexts.push_back(context);
        return context;
    }
};
} // namespace

TEST_F(GLContextRegistryTest, DestroyingTheCurrentContextLeavesTheMasterCurrent)
{
    GLContext other = MakeSharedContext();
    ASSERT_NE(other.context, nullptr);
    ASSERT_TRUE(SetActiveGraphicsContext(other, true, 0));
    // Both the active context and the registry's record now point at the context about to be
    // destroyed.
    SetCurrentGraphicsContext(other);
    EXPECT_EQ(SystemGLGetCurrentContext(), other.context);
    DestroyGraphicsContext(other);
    // The handle is passed by reference and cleared, so the caller keeps no stale context.
    EXPECT_EQ(other.context, nullptr);
    EXPECT_EQ(GetCurrentGraphicsContext(), GetMasterGraphicsContext());
    EXPECT_EQ(SystemGLGetCurrentContext(), GetMasterGraphicsContext().context);
    EXPECT_EQ(GetGraphicsContexts().size(), 1u);

    // ReleaseCurrentContextToMaster does the same from the current record.
    GLContext third = MakeSharedContext();
    ASSERT_TRUE(SetActiveGraphicsContext(third, true, 0));
    SetCurrentGraphicsContext(third);
    EXPECT_EQ(ReleaseCurrentContextToMaster(), GetMasterGraphicsContext());
    EXPECT_EQ(SystemGLGetCurrentContext(), GetMasterGraphicsContext().context);
    EXPECT_EQ(GetGraphicsContexts().size(), 1u);
}

TEST_F(GLContextRegistryTest, TheMasterIsNotDestroyedThroughTheWindowPath)
{
    LogCapture capture;
    GLContext master = GetMasterGraphicsContext();
    // The refusal is logged as the text of the failed condition, and the handle passed in keeps
    // its context.
    DestroyGraphicsContext(master);
    EXPECT_TRUE(capture.Contains("GetMasterGraphicsContext () == contextHandle"));
    EXPECT_NE(master.context, nullptr);
    EXPECT_EQ(SystemGLGetCurrentContext(), GetMasterGraphicsContext().context);
}

TEST_F(GLContextRegistryTest, AFailedActivationPrintsAndKeepsThePreviousContext)
{
    // A context EGL never made.
    GLContext bogus{nullptr, reinterpret_cast<SystemGLContext>(std::uintptr_t(0x1234))};
    testing::internal::CaptureStdout();
    const bool activated = ActivateGraphicsContext(bogus, 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(activated);
    // rfind with position 0 can only match at the start, so this is a prefix test that allows
    // further output. The handle 0x1234 is printed in hex without its 0x.
    EXPECT_EQ(printed.rfind("GLContext: failed to activate 1234: EGL_BAD_CONTEXT\n", 0), 0u) << printed;
    EXPECT_EQ(SystemGLGetCurrentContext(), GetMasterGraphicsContext().context);
    // The device still draws on the master.
    const float color[4] = {1, 1, 0, 1};
    m_Device->Clear(kGfxClearColor, color, 1.0f, 0);
    EXPECT_EQ(ReadRGBA(1, 1, 1, 1), (std::vector<std::uint8_t>{255, 255, 0, 255}));
}

TEST_F(GLContextRegistryTest, ActivationFlagsDecideWhatTheDeviceForgets)
{
    m_Device->SetViewport(0, 0, 16, 16);
    ResetGLCallCounts();
    // With both flags the activation sends nothing and the cached viewport survives, so setting it
    // again is free.
    ActivateGraphicsContext(GetMasterGraphicsContext(), kGLActivateKeepDeviceState | kGLActivateNoContextStateReset);
    EXPECT_EQ(GetTotalGLCallCount(), 0);
    m_Device->SetViewport(0, 0, 16, 16);
    EXPECT_EQ(GetGLCallCount(kGL_glViewport), 0);
    // Without kGLActivateKeepDeviceState the cached viewport is forgotten, and the same values go
    // to GL once more.
    ActivateGraphicsContext(GetMasterGraphicsContext(), kGLActivateNoContextStateReset);
    ResetGLCallCounts();
    m_Device->SetViewport(0, 0, 16, 16);
    EXPECT_EQ(GetGLCallCount(kGL_glViewport), 1);
}

TEST_F(GLContextRegistryTest, WindowSystemExtensionsAreTheFixedList)
{
    EXPECT_TRUE(QueryWGLExtension("WGL_ARB_pixel_format"));
    EXPECT_TRUE(QueryWGLExtension("WGL_EXT_swap_control"));
    // The start of a listed name is no match, so names are compared whole.
    EXPECT_FALSE(QueryWGLExtension("WGL_ARB_pixel"));
    EXPECT_TRUE(QueryGLExtension("GL_ARB_vertex_buffer_object"));
    EXPECT_FALSE(QueryGLExtension("GL_ARB_vertex_buffer"));
}
