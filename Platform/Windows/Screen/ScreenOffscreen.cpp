// The OpenGL offscreen framebuffer of a fullscreen window larger than the render size: frames
// render into it at the render size and are stretched onto the window when presented.
#include "Platform/Linux/SystemGLContexts.h"
#include "Platform/Windows/Screen/GLContext.h"
#include "Platform/Windows/Screen/GLEntryPoints.h"
#include "Platform/Windows/Screen/ScreenSetup.h"
#include "Runtime/Player/EngineInitialization.h"

namespace
{
// Texture internal formats, wrap modes and filters are int and the other values unsigned, to match
// the parameter types in the function typedefs below.
constexpr unsigned kGLTexture2D = 0x0DE1;
constexpr unsigned kGLTextureBinding2D = 0x8069;
constexpr unsigned kGLTextureBaseLevel = 0x813C;
constexpr unsigned kGLTextureMaxLevel = 0x813D;
constexpr unsigned kGLTextureWrapS = 0x2802;
constexpr unsigned kGLTextureWrapT = 0x2803;
constexpr unsigned kGLTextureMinFilter = 0x2801;
constexpr unsigned kGLTextureMagFilter = 0x2800;
constexpr int kGLClampToEdge = 0x812F;
constexpr int kGLLinear = 0x2601;
constexpr int kGLSRGB8Alpha8 = 0x8C43;
constexpr int kGLRGBA8 = 0x8058;
constexpr unsigned kGLRGBA = 0x1908;
constexpr unsigned kGLUnsignedByte = 0x1401;
constexpr unsigned kGLFramebuffer = 0x8D40;
constexpr unsigned kGLReadFramebuffer = 0x8CA8;
constexpr unsigned kGLDrawFramebuffer = 0x8CA9;
constexpr unsigned kGLRenderbuffer = 0x8D41;
constexpr unsigned kGLDepthComponent24 = 0x81A6;
constexpr unsigned kGLColorAttachment0 = 0x8CE0;
constexpr unsigned kGLDepthAttachment = 0x8D00;
constexpr unsigned kGLColorBufferBit = 0x4000;

// One signature serves textures, renderbuffers and framebuffers alike, because OpenGL gives their
// gen, delete and bind calls the same shape.
typedef void (*GenObjects)(int, unsigned*);
typedef void (*DeleteObjects)(int, const unsigned*);
typedef void (*BindObject)(unsigned, unsigned);
typedef void (*GetIntegerv)(unsigned, int*);
typedef void (*TexParameteri)(unsigned, unsigned, int);
typedef void (*TexImage2D)(unsigned, int, int, int, int, int, unsigned, unsigned, const void*);
typedef void (*RenderbufferStorage)(unsigned, unsigned, int, int);
typedef void (*FramebufferRenderbuffer)(unsigned, unsigned, unsigned, unsigned);
typedef void (*FramebufferTexture2D)(unsigned, unsigned, unsigned, unsigned, int);
typedef void (*BlitFramebuffer)(int, int, int, int, int, int, int, int, unsigned, unsigned);

// Looks a core function up by name. The cast is unchecked, so F must match the real signature, and
// callers test the result for null before calling it.
template <typename F>
F Core(const char* name)
{
    return reinterpret_cast<F>(SystemGLGetProcAddress(name));
}

// Does nothing when the entry point is missing, which is why CreateOffscreenFramebuffer tests for
// that entry point itself before it builds anything.
void BindFramebuffer(unsigned target, unsigned framebuffer)
{
    if (auto bind = GLEntry<BindObject>(kGL_glBindFramebufferEXT))
        bind(target, framebuffer);
}
} // namespace

// Builds a colour texture and a depth renderbuffer of the render size, attaches both to a new
// framebuffer and makes that the back end's default. Any earlier set is destroyed first, so on
// false no offscreen framebuffer is in use.
bool WinScreenSetup::CreateOffscreenFramebuffer(int width, int height)
{
    DestroyOffscreenFramebuffer();
    auto genTextures = Core<GenObjects>("glGenTextures");
    auto bindTexture = Core<BindObject>("glBindTexture");
    auto getIntegerv = Core<GetIntegerv>("glGetIntegerv");
    auto texParameteri = Core<TexParameteri>("glTexParameteri");
    auto texImage2D = Core<TexImage2D>("glTexImage2D");
    auto genFramebuffers = GLEntry<GenObjects>(kGL_glGenFramebuffersEXT);
    auto genRenderbuffers = GLEntry<GenObjects>(kGL_glGenRenderbuffersEXT);
    auto bindRenderbuffer = GLEntry<BindObject>(kGL_glBindRenderbufferEXT);
    auto renderbufferStorage = GLEntry<RenderbufferStorage>(kGL_glRenderbufferStorageEXT);
    auto attachRenderbuffer = GLEntry<FramebufferRenderbuffer>(kGL_glFramebufferRenderbufferEXT);
    auto attachTexture = GLEntry<FramebufferTexture2D>(kGL_glFramebufferTexture2DEXT);
    // Every precondition is tested before the first object is generated, so a missing function
    // cannot leave a half-built set behind.
    if (width <= 0 || height <= 0 || SystemGLGetCurrentContext() == nullptr || !genTextures || !bindTexture ||
        !getIntegerv || !texParameteri || !texImage2D || !genFramebuffers || !genRenderbuffers || !bindRenderbuffer ||
        !renderbufferStorage || !attachRenderbuffer || !attachTexture ||
        GetGLEntryPoint(kGL_glBindFramebufferEXT) == nullptr)
        return false;

    // The texture binding is saved here and put back once the storage exists, so the caller's
    // bound texture survives the set-up.
    int previousTexture = 0;
    getIntegerv(kGLTextureBinding2D, &previousTexture);
    genTextures(1, &m_OffscreenColor);
    bindTexture(kGLTexture2D, m_OffscreenColor);
    // The texture has only level 0, so base and maximum level are both pinned to it.
    texParameteri(kGLTexture2D, kGLTextureBaseLevel, 0);
    texParameteri(kGLTexture2D, kGLTextureMaxLevel, 0);
    texParameteri(kGLTexture2D, kGLTextureWrapS, kGLClampToEdge);
    texParameteri(kGLTexture2D, kGLTextureWrapT, kGLClampToEdge);
    texParameteri(kGLTexture2D, kGLTextureMinFilter, kGLLinear);
    texParameteri(kGLTexture2D, kGLTextureMagFilter, kGLLinear);
    // Colour space 1 gets sRGB storage with linear alpha; other values get plain RGBA8.
    const int internalFormat = CurrentColorSpace() == 1 ? kGLSRGB8Alpha8 : kGLRGBA8;
    // The null pointer allocates storage without uploading pixels, so the contents are undefined
    // until something is drawn.
    texImage2D(kGLTexture2D, 0, internalFormat, width, height, 0, kGLRGBA, kGLUnsignedByte, nullptr);
    bindTexture(kGLTexture2D, static_cast<unsigned>(previousTexture));

    genRenderbuffers(1, &m_OffscreenDepth);
    bindRenderbuffer(kGLRenderbuffer, m_OffscreenDepth);
    // Depth takes the same width and height as the colour texture, so the whole render area is
    // covered by both attachments.
    renderbufferStorage(kGLRenderbuffer, kGLDepthComponent24, width, height);

    genFramebuffers(1, &m_OffscreenFramebuffer);
    BindFramebuffer(kGLFramebuffer, m_OffscreenFramebuffer);
    attachTexture(kGLFramebuffer, kGLColorAttachment0, kGLTexture2D, m_OffscreenColor, 0);
    attachRenderbuffer(kGLFramebuffer, kGLDepthAttachment, kGLRenderbuffer, m_OffscreenDepth);
    // The framebuffer stays bound on return, and this record is what PresentOffscreenFramebuffer
    // tests to decide whether there is a frame to stretch.
    GetGLBackEndRecords().defaultFramebuffer = m_OffscreenFramebuffer;
    m_OffscreenActive = true;
    return true;
}

// Sends rendering back to the window's own framebuffer, 0, but keeps the objects and their names.
// They are freed later by DestroyOffscreenFramebuffer, which the next create and the destructor
// call.
void WinScreenSetup::DeactivateOffscreenFramebuffer()
{
    m_OffscreenActive = false;
    GetGLBackEndRecords().defaultFramebuffer = 0;
    if (SystemGLGetCurrentContext() != nullptr)
        BindFramebuffer(kGLFramebuffer, 0);
}

// May be called repeatedly: names of 0 are skipped and all three are zeroed at the end. Without a
// current context nothing can be deleted, so the names are only forgotten.
void WinScreenSetup::DestroyOffscreenFramebuffer()
{
    if (SystemGLGetCurrentContext() != nullptr)
    {
        // Unbinding comes first so that the framebuffer is not the bound one when it is deleted.
        BindFramebuffer(kGLFramebuffer, 0);
        auto deleteTextures = Core<DeleteObjects>("glDeleteTextures");
        auto deleteRenderbuffers = GLEntry<DeleteObjects>(kGL_glDeleteRenderbuffersEXT);
        auto deleteFramebuffers = GLEntry<DeleteObjects>(kGL_glDeleteFramebuffersEXT);
        if (deleteTextures != nullptr && m_OffscreenColor != 0)
            deleteTextures(1, &m_OffscreenColor);
        if (deleteRenderbuffers != nullptr && m_OffscreenDepth != 0)
            deleteRenderbuffers(1, &m_OffscreenDepth);
        if (deleteFramebuffers != nullptr && m_OffscreenFramebuffer != 0)
            deleteFramebuffers(1, &m_OffscreenFramebuffer);
    }
    // The record is cleared only while this object's framebuffer is active; after a deactivation
    // it is already 0.
    if (m_OffscreenActive)
        GetGLBackEndRecords().defaultFramebuffer = 0;
    m_OffscreenActive = false;
    m_OffscreenColor = m_OffscreenDepth = m_OffscreenFramebuffer = 0;
}

// Does nothing when the default framebuffer is 0, which is the state after a deactivation or a
// destroy.
void WinScreenSetup::PresentOffscreenFramebuffer()
{
    if (GetGLBackEndRecords().defaultFramebuffer == 0 || SystemGLGetCurrentContext() == nullptr)
        return;
    auto blit = GLEntry<BlitFramebuffer>(kGL_glBlitFramebufferEXT);
    if (blit == nullptr)
        return;
    BindFramebuffer(kGLReadFramebuffer, m_OffscreenFramebuffer);
    BindFramebuffer(kGLDrawFramebuffer, 0);
    // Stretches the render rectangle over the whole window, for example 1280x720 onto 1920x1080, a
    // factor of 1.5 each way. Only colour is copied, and OpenGL allows linear filtering only for
    // colour, so adding depth to the mask would make the call fail.
    blit(0, 0, m_RenderWidth, m_RenderHeight, 0, 0, m_WindowWidth, m_WindowHeight, kGLColorBufferBit, kGLLinear);
}
