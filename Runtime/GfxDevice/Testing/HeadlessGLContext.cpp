/*
 * Creates a GL context that needs no window, reads its pixels back, and writes, reads and compares
 * RGBA images. Create opens the display, picks a config, makes the context and its pbuffer, binds
 * them and, when there is no surface, has CreateFramebuffer build the draw target; steps that fail
 * once the display is stored unwind through Destroy. GL functions are looked up by name through
 * EGL, so calls to them need the context current on the calling thread. Pixel rows lie bottom
 * first in memory, and the PNG functions turn them over with a negative stride.
 */
#include "Runtime/GfxDevice/Testing/HeadlessGLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
// GL enumerants used here, identical in desktop GL and GL ES.
constexpr unsigned kGLFramebuffer = 0x8D40;
constexpr unsigned kGLRenderbuffer = 0x8D41;
constexpr unsigned kGLRGBA8 = 0x8058;
constexpr unsigned kGLDepth24Stencil8 = 0x88F0;
constexpr unsigned kGLDepthComponent16 = 0x81A5;
constexpr unsigned kGLColorAttachment0 = 0x8CE0;
constexpr unsigned kGLDepthAttachment = 0x8D00;
constexpr unsigned kGLFramebufferComplete = 0x8CD5;
constexpr unsigned kGLRGBA = 0x1908;
constexpr unsigned kGLUnsignedByte = 0x1401;
constexpr unsigned kGLPackAlignment = 0x0D05;
constexpr unsigned kGLVersion = 0x1F02;
constexpr unsigned kGLRenderer = 0x1F01;

typedef void (*GenObjects)(int, unsigned*);
typedef void (*BindObject)(unsigned, unsigned);
typedef void (*RenderbufferStorage)(unsigned, unsigned, int, int);
typedef void (*FramebufferRenderbuffer)(unsigned, unsigned, unsigned, unsigned);
typedef unsigned (*CheckFramebufferStatus)(unsigned);
typedef void (*DeleteObjects)(int, const unsigned*);
typedef void (*ViewportFunction)(int, int, int, int);
typedef void (*PixelStorei)(unsigned, int);
typedef void (*ReadPixels)(int, int, int, int, unsigned, unsigned, void*);
typedef const unsigned char* (*GetString)(unsigned);

// The cast is unchecked, so F has to match the parameters and return type of the GL function
// named.
template <typename F>
F Proc(const char* name)
{
    return reinterpret_cast<F>(eglGetProcAddress(name));
}

// The platform display function is an EGL extension and has to be fetched at run time. When the
// lookup gives null the result is EGL_NO_DISPLAY, which Create handles like a failed
// eglInitialize.
EGLDisplay OpenSurfacelessDisplay()
{
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr)
        return EGL_NO_DISPLAY;
    return getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
}
} // namespace

HeadlessGLContext::~HeadlessGLContext()
{
    Destroy();
}

void* HeadlessGLContext::GetProcAddress(const char* name)
{
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

bool HeadlessGLContext::Create(HeadlessGLApi api, int width, int height)
{
    // A second Create starts from nothing: the old context and display go first, even when the new
    // size is then refused.
    Destroy();
    if (width <= 0 || height <= 0)
    {
        m_LastError = "size must be positive";
        return false;
    }
    // Stored before any GL work because MakeCurrent reads m_Api and CreateFramebuffer reads all
    // three.
    m_Api = api;
    m_Width = width;
    m_Height = height;

    EGLDisplay display = OpenSurfacelessDisplay();
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
    {
        m_LastError = "no surfaceless EGL display";
        return false;
    }
    // Stored only once eglInitialize has succeeded. From here on a failure must go through
    // Destroy, which does nothing while m_Display is null.
    m_Display = display;

    const bool desktop = api == HeadlessGLApi::DesktopCompatibility;
    // eglCreateContext makes a context for the API bound on this thread, so the binding has to
    // come first.
    if (!eglBindAPI(desktop ? EGL_OPENGL_API : EGL_OPENGL_ES_API))
    {
        m_LastError = "API not available";
        Destroy();
        return false;
    }
    const EGLint renderable = desktop ? EGL_OPENGL_BIT : (api == HeadlessGLApi::ES3 ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_ES2_BIT);

    // A pbuffer config first; Mesa's surfaceless platform also offers configs without surfaces,
    // which then draw into a framebuffer object.
    EGLConfig config = nullptr;
    EGLint count = 0;
    const EGLint pbufferAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, renderable,
                                        EGL_RED_SIZE,     8,               EGL_GREEN_SIZE,      8,
                                        EGL_BLUE_SIZE,    8,               EGL_ALPHA_SIZE,      8,
                                        EGL_DEPTH_SIZE,   16,              EGL_NONE};
    // eglChooseConfig can succeed with no match at all, so the count decides as well.
    bool pbuffer = eglChooseConfig(display, pbufferAttributes, &config, 1, &count) && count > 0;
    if (!pbuffer)
    {
        const EGLint anyAttributes[] = {EGL_RENDERABLE_TYPE, renderable, EGL_NONE};
        if (!eglChooseConfig(display, anyAttributes, &config, 1, &count) || count == 0)
        {
            m_LastError = "no EGL config for the API";
            Destroy();
            return false;
        }
    }

    // Either branch writes one name and value pair and EGL_NONE closes the list; for ES3 it reads
    // major version, 3, EGL_NONE.
    EGLint contextAttributes[8];
    int n = 0;
    if (desktop)
    {
        contextAttributes[n++] = EGL_CONTEXT_OPENGL_PROFILE_MASK;
        contextAttributes[n++] = EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT;
    }
    else
    {
        contextAttributes[n++] = EGL_CONTEXT_MAJOR_VERSION;
        contextAttributes[n++] = api == HeadlessGLApi::ES3 ? 3 : 2;
    }
    contextAttributes[n++] = EGL_NONE;
    m_Context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (m_Context == EGL_NO_CONTEXT)
    {
        m_Context = nullptr;
        m_LastError = "context creation failed";
        Destroy();
        return false;
    }

    if (pbuffer)
    {
        const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
        EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
        // A pbuffer that cannot be made is no error: m_Surface stays null and the framebuffer
        // object below takes its place, as when no pbuffer config was found.
        m_Surface = surface == EGL_NO_SURFACE ? nullptr : surface;
    }
    if (!MakeCurrent())
    {
        m_LastError = "make current failed";
        Destroy();
        return false;
    }
    if (m_Surface == nullptr && !CreateFramebuffer())
    {
        // CreateFramebuffer has already set m_LastError, and Destroy leaves that text alone.
        Destroy();
        return false;
    }
    // GL takes its initial viewport from the surface, and a context bound without one has no size
    // to take, so it is set here for both kinds of target.
    Proc<ViewportFunction>("glViewport")(0, 0, width, height);
    return true;
}

// Gives a context without a surface one colour and one depth renderbuffer of the stored size. The
// framebuffer stays bound, so later drawing and ReadPixelsRGBA use it. On failure the objects made
// so far stay in the members for Destroy, which Create then calls.
bool HeadlessGLContext::CreateFramebuffer()
{
    auto genFramebuffers = Proc<GenObjects>("glGenFramebuffers");
    auto bindFramebuffer = Proc<BindObject>("glBindFramebuffer");
    auto genRenderbuffers = Proc<GenObjects>("glGenRenderbuffers");
    auto bindRenderbuffer = Proc<BindObject>("glBindRenderbuffer");
    auto storage = Proc<RenderbufferStorage>("glRenderbufferStorage");
    auto attach = Proc<FramebufferRenderbuffer>("glFramebufferRenderbuffer");
    auto status = Proc<CheckFramebufferStatus>("glCheckFramebufferStatus");
    // Checked before any object is made, so failing here leaves m_Framebuffer at 0 and Destroy
    // skips the GL deletes.
    if (!genFramebuffers || !bindFramebuffer || !genRenderbuffers || !bindRenderbuffer || !storage || !attach ||
        !status)
    {
        m_LastError = "framebuffer objects not available";
        return false;
    }
    genFramebuffers(1, &m_Framebuffer);
    bindFramebuffer(kGLFramebuffer, m_Framebuffer);
    genRenderbuffers(2, m_Renderbuffers);
    bindRenderbuffer(kGLRenderbuffer, m_Renderbuffers[0]);
    storage(kGLRenderbuffer, kGLRGBA8, m_Width, m_Height);
    attach(kGLFramebuffer, kGLColorAttachment0, kGLRenderbuffer, m_Renderbuffers[0]);
    bindRenderbuffer(kGLRenderbuffer, m_Renderbuffers[1]);
    // Core ES 2.0 has the 16-bit depth format but not the packed 24-bit depth and 8-bit stencil
    // one.
    const bool es2 = m_Api == HeadlessGLApi::ES2;
    storage(kGLRenderbuffer, es2 ? kGLDepthComponent16 : kGLDepth24Stencil8, m_Width, m_Height);
    attach(kGLFramebuffer, kGLDepthAttachment, kGLRenderbuffer, m_Renderbuffers[1]);
    if (status(kGLFramebuffer) != kGLFramebufferComplete)
    {
        m_LastError = "framebuffer incomplete";
        return false;
    }
    return true;
}

// May be called at any stage of Create and more than once: each handle is tested, and the null
// m_Display left at the end turns a second call into a no-op. The size and m_LastError are kept.
void HeadlessGLContext::Destroy()
{
    if (m_Display == nullptr)
        return;
    EGLDisplay display = static_cast<EGLDisplay>(m_Display);
    // Deleting GL names needs their context current. If binding fails, the names are just
    // forgotten and the objects go with the context.
    if (m_Context != nullptr && m_Framebuffer != 0 && MakeCurrent())
    {
        Proc<DeleteObjects>("glDeleteRenderbuffers")(2, m_Renderbuffers);
        Proc<DeleteObjects>("glDeleteFramebuffers")(1, &m_Framebuffer);
    }
    m_Framebuffer = 0;
    m_Renderbuffers[0] = m_Renderbuffers[1] = 0;
    // EGL puts off destroying a context or surface that is still current, so this thread lets go
    // of them first.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_Surface != nullptr)
        eglDestroySurface(display, static_cast<EGLSurface>(m_Surface));
    if (m_Context != nullptr)
        eglDestroyContext(display, static_cast<EGLContext>(m_Context));
    eglTerminate(display);
    m_Surface = nullptr;
    m_Context = nullptr;
    m_Display = nullptr;
}

bool HeadlessGLContext::MakeCurrent()
{
    if (m_Display == nullptr || m_Context == nullptr)
        return false;
    EGLSurface surface = m_Surface != nullptr ? static_cast<EGLSurface>(m_Surface) : EGL_NO_SURFACE;
    // EGL keeps the bound API per thread, so a thread other than the one that ran Create has to
    // select it too.
    if (!eglBindAPI(m_Api == HeadlessGLApi::DesktopCompatibility ? EGL_OPENGL_API : EGL_OPENGL_ES_API))
        return false;
    return eglMakeCurrent(static_cast<EGLDisplay>(m_Display), surface, surface,
                          static_cast<EGLContext>(m_Context)) == EGL_TRUE;
}

void HeadlessGLContext::ReleaseCurrent()
{
    if (m_Display != nullptr)
        eglMakeCurrent(static_cast<EGLDisplay>(m_Display), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

std::string HeadlessGLContext::VersionString() const
{
    const unsigned char* text = Proc<GetString>("glGetString")(kGLVersion);
    // A null text, which glGetString returns on an error, becomes an empty string, since
    // std::string cannot be built from null.
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

std::string HeadlessGLContext::RendererString() const
{
    const unsigned char* text = Proc<GetString>("glGetString")(kGLRenderer);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

bool HeadlessGLContext::ReadPixelsRGBA(std::vector<std::uint8_t>& out) const
{
    if (m_Context == nullptr)
        return false;
    // The cast comes first so that the product is not computed in int. A 64 by 32 target gives
    // 8192 bytes.
    out.assign(static_cast<std::size_t>(m_Width) * m_Height * 4, 0);
    // An alignment of 1 means rows without padding, which matches the size just computed.
    Proc<PixelStorei>("glPixelStorei")(kGLPackAlignment, 1);
    Proc<ReadPixels>("glReadPixels")(0, 0, m_Width, m_Height, kGLRGBA, kGLUnsignedByte, out.data());
    return true;
}

// Images -------------------------------------------------------------------------------------------

bool WriteRGBAImagePNG(const char* path, const RGBAImage& image)
{
    // libpng is told only the size and the stride, so a shorter pixel vector would make it read
    // past the end.
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return false;
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGBA;
    // A negative row stride writes the bottom-first rows top first.
    const png_int_32 stride = -static_cast<png_int_32>(image.width * 4);
    return png_image_write_to_file(&png, path, 0, image.pixels.data(), stride, nullptr) != 0;
}

// image is changed only after the whole file has been decoded; on failure it keeps its old
// contents.
bool ReadRGBAImagePNG(const char* path, RGBAImage& image)
{
    png_image png;
    std::memset(&png, 0, sizeof(png));
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path))
        return false;
    // The begin call filled in the file's own format. Replacing it asks libpng to convert, and has
    // to come before the size and stride macros, which use it.
    png.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(png));
    const png_int_32 stride = -static_cast<png_int_32>(PNG_IMAGE_ROW_STRIDE(png));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), stride, nullptr))
    {
        png_image_free(&png);
        return false;
    }
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.swap(pixels);
    return true;
}

ImageComparison CompareRGBAImages(const RGBAImage& a, const RGBAImage& b, int tolerance)
{
    ImageComparison result;
    // Each vector must also hold exactly four bytes a pixel, which keeps the indexing below in
    // range. An inconsistent image therefore counts as a different size.
    result.sameSize = a.width == b.width && a.height == b.height && a.pixels.size() == b.pixels.size() &&
                      a.pixels.size() == static_cast<std::size_t>(a.width) * a.height * 4;
    if (!result.sameSize)
        return result;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
        {
            const std::size_t at = (static_cast<std::size_t>(y) * a.width + x) * 4;
            // The largest channel difference of this pixel. For (10, 20, 30, 255) against (12, 20,
            // 27, 255) the differences are 2, 0, 3, 0, so worst is 3 and a tolerance of 2 makes it
            // a mismatch.
            int worst = 0;
            for (int c = 0; c < 4; ++c)
            {
                int difference = std::abs(int(a.pixels[at + c]) - int(b.pixels[at + c]));
                worst = difference > worst ? difference : worst;
            }
            // Differences within the tolerance count here too, so this can be above 0 with no
            // mismatched pixel.
            if (worst > result.maxChannelDifference)
                result.maxChannelDifference = worst;
            if (worst > tolerance)
            {
                // First in scan order from row 0, which is the bottom row of an image in GL order.
                if (result.mismatchedPixels == 0)
                {
                    result.firstMismatchX = x;
                    result.firstMismatchY = y;
                }
                result.mismatchedPixels++;
            }
        }
    return result;
}
