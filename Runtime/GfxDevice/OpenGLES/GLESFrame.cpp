// Frame begin and end with the tile-friendly clears and discards, present, and reading the
// rendered image back.
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESContext.h"
#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.h"
#include "Runtime/GfxDevice/OpenGLES/GLESGfxDevice.h"
#include "Runtime/Textures/Image.h"

#include <vector>

namespace
{
typedef void (*DiscardFramebufferFunction)(GLenum target, GLsizei count, const GLenum* attachments);

int GetInteger(GLenum name)
{
    GLint value = 0;
    GLES_CALL(glGetIntegerv)(name, &value);
    return value;
}

struct ReadFormat
{
    GLenum format, type;
    int bytesPerPixel;
};

// The direct read of an image format on ES 2.0; format 0 when the format is always converted.
bool GetReadFormat(TextureFormat format, ReadFormat& out)
{
    switch (format)
    {
        case kTexFormatAlpha8: out = {GL_ALPHA, GL_UNSIGNED_BYTE, 1}; return true;
        case kTexFormatRGB24: out = {GL_RGB, GL_UNSIGNED_BYTE, 3}; return true;
        case kTexFormatRGBA32: out = {GL_RGBA, GL_UNSIGNED_BYTE, 4}; return true;
        case kTexFormatRGB565: out = {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2}; return true;
        case kTexFormatARGB32: out = {0, 0, 4}; return true;
        default: return false;
    }
}

// Reading must land inside the image: a rectangle past its edges would write outside its pixels.
bool RectangleFitsImage(const ImageReference& image, int width, int height, int destX, int destY)
{
    return image.GetImageData() != nullptr && width > 0 && height > 0 && destX >= 0 && destY >= 0 &&
           destX <= image.GetWidth() - width && destY <= image.GetHeight() - height;
}

} // namespace

// Render target (the back buffer) -----------------------------------------------------------------

void GLESGfxDevice::BindFramebuffer(unsigned framebuffer)
{
    GLES_CALL(glBindFramebuffer)(GL_FRAMEBUFFER, framebuffer);
    m_BoundFramebuffer = framebuffer;
}

void GLESGfxDevice::ApplyViewportAndScissor()
{
    const int* viewport = m_State.cache.viewport;
    const int* scissor = m_State.cache.scissorRect;
    GLES_CALL(glViewport)(viewport[0], viewport[1], viewport[2], viewport[3]);
    GLES_CALL(glScissor)(scissor[0], scissor[1], scissor[2], scissor[3]);
}

void GLESGfxDevice::ApplyPendingRenderTarget()
{
    if (!m_TargetPending)
        return;
    m_TargetPending = false;
    m_TargetApplied = true;
    BindFramebuffer(0);
    ApplyViewportAndScissor();
    // Tile-based GPUs would otherwise load the previous frame's tiles into tile memory.
    if (m_ActiveColor->needsClear && gGLESDriverFlags.tiledGPU)
        ClearBackBufferFully();
    m_BackBufferColorRecord.needsClear = m_BackBufferDepthRecord.needsClear = false;
}

bool GLESGfxDevice::ActiveTargetHasNoColor() const
{
    return m_ActiveColor != nullptr && m_ActiveColor->depthOnly;
}

RenderSurfaceHandle GLESGfxDevice::GetActiveRenderColorSurface(int index)
{
    return index == 0 ? m_ActiveColor : nullptr;
}

RenderSurfaceHandle GLESGfxDevice::GetActiveRenderDepthSurface()
{
    return m_ActiveDepth;
}

// The whole back buffer, whatever viewport and scissor are set, which are restored afterwards.
void GLESGfxDevice::ClearBackBufferFully()
{
    const bool scissor = m_State.cache.scissor == 1;
    if (scissor)
        GLES_CALL(glDisable)(GL_SCISSOR_TEST);
    GLES_CALL(glViewport)(0, 0, 4096, 4096);
    GLES_CALL(glClearColor)(0.0f, 0.0f, 0.0f, 1.0f);
    GLES_CALL(glClearStencil)(0);
    GLES_CALL(glClearDepthf)(1.0f);
    GLES_CALL(glClear)(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    const int* viewport = m_State.cache.viewport;
    GLES_CALL(glViewport)(viewport[0], viewport[1], viewport[2], viewport[3]);
    if (scissor)
        GLES_CALL(glEnable)(GL_SCISSOR_TEST);
}

// Frame -------------------------------------------------------------------------------------------

void GLESGfxDevice::BeforePluginEvent()
{
    if (!m_GLES3)
        ApplyPendingRenderTarget();
}

void GLESGfxDevice::BeginFrame()
{
    m_FrameOpen = true;
    if (!m_GLES3)
    {
        m_BackBufferColorRecord.needsClear = m_BackBufferDepthRecord.needsClear = true;
        m_ActiveColor = &m_BackBufferColorRecord;
        m_ActiveDepth = &m_BackBufferDepthRecord;
        m_TargetPending = true;
        return;
    }
    if (!gGLESDriverFlags.tiledGPU)
        return;
    if (m_BoundFramebuffer != 0 && !RenderTargetActive())
        BindFramebuffer(0);
    ClearBackBufferFully();
}

void GLESGfxDevice::EndFrame()
{
    if (m_GLES3)
    {
        if (!RenderTargetActive())
        {
            const GLenum attachments[2] = {GL_DEPTH, GL_STENCIL};
            GLES_CALL(glInvalidateFramebuffer)(GL_FRAMEBUFFER, 2, attachments);
        }
    }
    else
    {
        const void* discard = gGLESExtensions != nullptr ? gGLESExtensions->discardFramebuffer : nullptr;
        if (m_ActiveDepth == &m_BackBufferDepthRecord && gGraphicsCapsGLES.hasDiscardFramebuffer && discard != nullptr)
        {
            const bool backBuffer = !RenderTargetActive() && m_BoundFramebuffer == 0;
            const GLenum defaults[2] = {GL_DEPTH_EXT, GL_STENCIL_EXT};
            const GLenum attachments[2] = {GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT};
            reinterpret_cast<DiscardFramebufferFunction>(const_cast<void*>(discard))(GL_FRAMEBUFFER, 2,
                                                                                     backBuffer ? defaults : attachments);
        }
    }
    m_FrameOpen = false;
}

void GLESGfxDevice::PresentFrame()
{
    PresentEGLSurface(m_GLES3);
}

void GLESGfxDevice::FinishRendering()
{
    GLES_CALL(glFinish)();
}

// Read-back ---------------------------------------------------------------------------------------

unsigned GLESGfxDevice::BackBufferInternalFormat() const
{
    const int r = GetInteger(GL_RED_BITS), g = GetInteger(GL_GREEN_BITS), b = GetInteger(GL_BLUE_BITS),
              a = GetInteger(GL_ALPHA_BITS);
    const auto is = [&](int rr, int gg, int bb, int aa) { return r == rr && g == gg && b == bb && a == aa; };
    if (is(4, 4, 4, 4))
        return GL_RGBA4;
    if (is(5, 5, 5, 1))
        return GL_RGB5_A1;
    if (is(5, 6, 5, 0))
        return GL_RGB565;
    if (is(8, 8, 8, 0))
        return GL_RGB8;
    if (is(8, 8, 8, 8))
        return GL_RGBA8;
    return 0;
}

bool GLESGfxDevice::BackBufferMultisampled() const
{
    return GetInteger(GL_SAMPLE_BUFFERS) >= 1 || GetInteger(GL_SAMPLES) >= 2;
}

// Resolves the bound read framebuffer's rectangle into a scratch framebuffer and reads from that.
bool GLESGfxDevice::CaptureMultisampled(int left, int bottom, int width, int height, UInt8* rgba, unsigned format,
                                        unsigned readBuffer)
{
    GLuint framebuffer = 0, renderbuffer = 0;
    GLES_CALL(glGenRenderbuffers)(1, &renderbuffer);
    GLES_CALL(glBindRenderbuffer)(GL_RENDERBUFFER, renderbuffer);
    GLES_CALL(glRenderbufferStorage)(GL_RENDERBUFFER, format, left + width, bottom + height);
    GLES_CALL(glGenFramebuffers)(1, &framebuffer);
    GLES_CALL(glBindFramebuffer)(GL_DRAW_FRAMEBUFFER, framebuffer);
    GLES_CALL(glFramebufferRenderbuffer)(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    GLES_CALL(glDrawBuffers)(1, &drawBuffer);
    GLES_CALL(glReadBuffer)(readBuffer);
    GLES_CALL(glBlitFramebuffer)(0, 0, left + width, bottom + height, 0, 0, left + width, bottom + height,
                                 GL_COLOR_BUFFER_BIT, GL_NEAREST);
    GLES_CALL(glBindFramebuffer)(GL_READ_FRAMEBUFFER, framebuffer);
    GLES_CALL(glReadBuffer)(GL_COLOR_ATTACHMENT0);
    GLES_CALL(glReadPixels)(left, bottom, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    GLES_CALL(glBindFramebuffer)(GL_FRAMEBUFFER, m_BoundFramebuffer);
    if (m_BoundFramebuffer == 0)
    {
        const GLenum back = GL_BACK;
        GLES_CALL(glDrawBuffers)(1, &back);
        GLES_CALL(glReadBuffer)(GL_BACK);
    }
    GLES_CALL(glDeleteFramebuffers)(1, &framebuffer);
    GLES_CALL(glDeleteRenderbuffers)(1, &renderbuffer);
    return true;
}

bool GLESGfxDevice::CaptureScreenshot(int left, int bottom, int width, int height, UInt8* rgba)
{
    if (rgba == nullptr || width <= 0 || height <= 0)
        return false;
    if (!m_GLES3 || !BackBufferMultisampled())
    {
        GLES_CALL(glReadPixels)(left, bottom, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return true;
    }
    return CaptureMultisampled(left, bottom, width, height, rgba, BackBufferInternalFormat(), GL_BACK);
}

bool GLESGfxDevice::ReadPixelsIntoImage(ImageReference& image, int left, int bottom, int width, int height, int destX,
                                        int destY)
{
    if (!RectangleFitsImage(image, width, height, destX, destY))
        return false;
    if (m_GLES3)
    {
        if (destX == 0 && image.GetFormat() == kTexFormatRGBA32 && image.GetRowBytes() == width * 4)
            return CaptureScreenshot(left, bottom, width, height, image.GetRowPtr(destY));
        std::vector<UInt8> pixels(static_cast<std::size_t>(width) * height * 4);
        if (!CaptureScreenshot(left, bottom, width, height, pixels.data()))
            return false;
        BlitImageAt(image, destX, destY, ImageReference(width, height, width * 4, kTexFormatRGBA32, pixels.data()));
        return true;
    }
    ApplyPendingRenderTarget();
    const unsigned framebuffer = m_BoundFramebuffer;
    ReadFormat read;
    bool done = false;
    if (GetReadFormat(image.GetFormat(), read))
    {
        GLES_CALL(glPixelStorei)(GL_PACK_ALIGNMENT, 1);
        const GLenum implementationFormat = GetInteger(GL_IMPLEMENTATION_COLOR_READ_FORMAT);
        const GLenum implementationType = GetInteger(GL_IMPLEMENTATION_COLOR_READ_TYPE);
        // A straight read fills whole rows, so the image rows must be exactly the rectangle's.
        if (read.format != 0 && read.format == implementationFormat && read.type == implementationType &&
            width == image.GetWidth() && image.GetRowBytes() == width * read.bytesPerPixel)
            GLES_CALL(glReadPixels)(left, bottom, width, height, read.format, read.type,
                                    image.GetRowPtr(destY) + static_cast<std::ptrdiff_t>(destX) * read.bytesPerPixel);
        else
        {
            std::vector<UInt8> pixels(static_cast<std::size_t>(width) * height * 4);
            GLES_CALL(glReadPixels)(left, bottom, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            BlitImage(ClipImage(image, destX, destY, width, height),
                      ImageReference(width, height, width * 4, kTexFormatRGBA32, pixels.data()), 0);
        }
        done = true;
    }
    BindFramebuffer(framebuffer);
    return done;
}
