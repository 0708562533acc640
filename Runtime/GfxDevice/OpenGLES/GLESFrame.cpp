// Frame begin and end with the tile-friendly clears and discards, present, and reading the
// rendered image back.
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESContext.h"
#include "Runtime/GfxDevice/OpenGLES/GLESDataBuffers.h"
#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.h"
#include "Runtime/GfxDevice/OpenGLES/GLESGfxDevice.h"
#include "Runtime/Textures/Image.h"

#include <limits>
#include <vector>

namespace
{
// Gives a signature to the untyped pointer kept in gGLESExtensions, which EndFrame casts before
// calling.
typedef void (*DiscardFramebufferFunction)(GLenum target, GLsizei count, const GLenum* attachments);

// The value starts at 0, so a query that GL rejects, and therefore does not write, reads as 0.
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
        // No direct GL read matches this byte order. It still returns true, because the pixels can
        // be read as RGBA and converted; false means the format is not handled at all.
        case kTexFormatARGB32: out = {0, 0, 4}; return true;
        default: return false;
    }
}

// Reading must land inside the image: a rectangle past its edges would write outside its pixels.
bool RectangleFitsImage(const ImageReference& image, int width, int height, int destX, int destY)
{
    // Compares against the image size minus the rectangle, since destX + width could overflow. For
    // an image 64 wide and a rectangle 16 wide, the largest destX is 48.
    return image.GetImageData() != nullptr && width > 0 && height > 0 && destX >= 0 && destY >= 0 &&
           destX <= image.GetWidth() - width && destY <= image.GetHeight() - height;
}

// Any format not listed makes CaptureScreenshot fail with a message instead of reading.
bool ScreenshotCompatible(unsigned internalFormat)
{
    switch (internalFormat)
    {
        case GL_R8: case GL_RG8: case GL_RGB8: case GL_RGBA4: case GL_RGB5_A1: case GL_RGBA8:
        case GL_RGB10_A2: case GL_SRGB8: case GL_SRGB8_ALPHA8: case GL_RGB565:
            return true;
        default:
            return false;
    }
}

} // namespace

// The whole back buffer, whatever viewport and scissor are set, which are restored afterwards.
void GLESGfxDevice::ClearBackBufferFully()
{
    const bool scissor = m_State.cache.scissor == 1;
    // The scissor test limits glClear, so it has to be off for a full clear.
    if (scissor)
        GLES_CALL(glDisable)(GL_SCISSOR_TEST);
    GLES_CALL(glViewport)(0, 0, 4096, 4096);
    GLES_CALL(glClearColor)(0.0f, 0.0f, 0.0f, 1.0f);
    GLES_CALL(glClearStencil)(0);
    GLES_CALL(glClearDepthf)(1.0f);
    GLES_CALL(glClear)(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    // The cache was not changed above, so it still holds the viewport to go back to.
    const int* viewport = m_State.cache.viewport;
    GLES_CALL(glViewport)(viewport[0], viewport[1], viewport[2], viewport[3]);
    if (scissor)
        GLES_CALL(glEnable)(GL_SCISSOR_TEST);
}

// Frame -------------------------------------------------------------------------------------------

void GLESGfxDevice::BeforePluginEvent()
{
    // On ES 2.0 a target change is held back until it is needed. Plugin code may draw with GL
    // directly, so the target must really be bound by then.
    if (!m_GLES3)
        ApplyPendingRenderTarget();
}

// Moves the state caches on by one frame, passing each the state in use, and then prepares the
// back buffer. ES 2.0 only marks its clears as pending, while ES 3.0 clears at once, and only on
// tiled GPUs.
void GLESGfxDevice::BeginFrame()
{
    m_FrameOpen = true;
    m_State.blendStates.NextFrame(m_State.cache.blend);
    m_State.depthStates.NextFrame(m_State.cache.depth);
    m_State.stencilStates.NextFrame(m_State.cache.stencil);
    m_State.rasterStates.NextFrame(m_State.cache.raster);
    if (!m_GLES3)
    {
        m_BackBufferColorRecord.clearPending = m_BackBufferDepthRecord.clearPending = true;
        SetActiveSetup(m_DefaultSetup);
        return;
    }
    if (!gGLESDriverFlags.tiledGPU)
        return;
    // With no render target active, a framebuffer object may still be bound, and the clear would
    // go there instead of to the back buffer.
    if (m_BoundFramebuffer != 0 && !RenderTargetActive())
        BindFramebuffer(0);
    // A full clear spares a tiled GPU from loading the previous frame's pixels into tile memory.
    ClearBackBufferFully();
}

// Tells the driver that depth and stencil are no longer needed, so that a tiled GPU need not write
// them to memory. It must run before the present and while the frame's framebuffer is still bound.
void GLESGfxDevice::EndFrame()
{
    if (m_GLES3)
    {
        if (!RenderTargetActive())
        {
            // The default framebuffer uses these names; a framebuffer object would need the
            // _ATTACHMENT forms.
            const GLenum attachments[2] = {GL_DEPTH, GL_STENCIL};
            GLES_CALL(glInvalidateFramebuffer)(GL_FRAMEBUFFER, 2, attachments);
        }
        // Advanced once per frame, whether or not a render target is active.
        DataBufferPoolGLES30::Get().AdvanceFrame();
    }
    else
    {
        // The extension table may be absent, so the pointer is fetched with care and tested along
        // with the capability flag below.
        const void* discard = gGLESExtensions != nullptr ? gGLESExtensions->discardFramebuffer : nullptr;
        if (m_ActiveDepth == &m_BackBufferDepthRecord && gGraphicsCapsGLES.hasDiscardFramebuffer && discard != nullptr)
        {
            // On ES 2.0 the back buffer's depth may be the active one while a framebuffer object
            // is bound, and the two cases take different attachment names.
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
    // Blocks until the GPU has completed all commands issued so far.
    GLES_CALL(glFinish)();
}

// Read-back ---------------------------------------------------------------------------------------

unsigned GLESGfxDevice::BackBufferInternalFormat() const
{
    // Derives the format from the channel sizes of the bound framebuffer, so the back buffer must
    // be bound. Only exact matches count: 8, 8, 8, 0 is GL_RGB8, while 10, 10, 10, 2 gives 0,
    // meaning unknown.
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
    // Either answer is enough to treat the buffer as multisampled, which glReadPixels cannot read
    // directly.
    return GetInteger(GL_SAMPLE_BUFFERS) >= 1 || GetInteger(GL_SAMPLES) >= 2;
}

// Resolves the bound read framebuffer's rectangle into a scratch framebuffer and reads from that.
bool GLESGfxDevice::CaptureMultisampled(int left, int bottom, int width, int height, UInt8* rgba, unsigned format,
                                        unsigned readBuffer)
{
    // The scratch area reaches from the origin to the far corner, because a multisampled blit in
    // ES 3.0 needs equal source and destination rectangles. With left 10 and width 100 it is 110
    // wide, and the read below can use the caller's coordinates unchanged.
    const GLuint framebuffer = BindScratchFramebuffer(format, left + width, bottom + height);
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    GLES_CALL(glDrawBuffers)(1, &drawBuffer);
    GLES_CALL(glReadBuffer)(readBuffer);
    GLES_CALL(glBlitFramebuffer)(0, 0, left + width, bottom + height, 0, 0, left + width, bottom + height,
                                 GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Only now does reading move to the scratch framebuffer; during the blit the read binding had
    // to stay on the multisampled source.
    GLES_CALL(glBindFramebuffer)(GL_READ_FRAMEBUFFER, framebuffer);
    GLES_CALL(glReadBuffer)(GL_COLOR_ATTACHMENT0);
    GLES_CALL(glReadPixels)(left, bottom, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // Binds both the read and the draw target again, undoing the split made above.
    GLES_CALL(glBindFramebuffer)(GL_FRAMEBUFFER, m_BoundFramebuffer);
    if (m_BoundFramebuffer == 0)
    {
        const GLenum back = GL_BACK;
        GLES_CALL(glDrawBuffers)(1, &back);
        GLES_CALL(glReadBuffer)(GL_BACK);
    }
    return true;
}

// Writes width * height * 4 bytes to rgba, rows packed without gaps; four-byte pixels satisfy any
// pack alignment. Multisampled sources take the detour through CaptureMultisampled, the others are
// read directly.
bool GLESGfxDevice::CaptureScreenshot(int left, int bottom, int width, int height, UInt8* rgba)
{
    if (rgba == nullptr || width <= 0 || height <= 0)
        return false;
    if (m_GLES3 && RenderTargetActive())
    {
        const GLESRenderSurface* color = m_ActiveSetup.colors[0];
        if (color == nullptr || !ScreenshotCompatible(color->internalFormat))
        {
            ErrorString("Active FBO is not compatible with screenshots");
            return false;
        }
        // GL refuses glReadPixels on a multisampled framebuffer, so the samples are resolved
        // first.
        if (color->samples >= 2)
            return CaptureMultisampled(left, bottom, width, height, rgba, color->internalFormat, GL_COLOR_ATTACHMENT0);
        GLES_CALL(glReadBuffer)(GL_COLOR_ATTACHMENT0);
        GLES_CALL(glReadPixels)(left, bottom, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return true;
    }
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
        // Reads straight into the image only if its rows are exactly as long as those of the
        // rectangle, since the read leaves no gaps between rows. Otherwise the pixels go through a
        // temporary buffer and are converted and placed by BlitImageAt.
        if (destX == 0 && image.GetFormat() == kTexFormatRGBA32 && image.GetRowBytes() == width * 4)
            return CaptureScreenshot(left, bottom, width, height, image.GetRowPtr(destY));
        std::vector<UInt8> pixels(static_cast<std::size_t>(width) * height * 4);
        if (!CaptureScreenshot(left, bottom, width, height, pixels.data()))
            return false;
        BlitImageAt(image, destX, destY, ImageReference(width, height, width * 4, kTexFormatRGBA32, pixels.data()));
        return true;
    }
    // The pixels must come from the target last asked for, which may not be bound yet on ES 2.0.
    ApplyPendingRenderTarget();
    const unsigned framebuffer = m_BoundFramebuffer;
    ReadFormat read;
    bool done = false;
    if (GetReadFormat(image.GetFormat(), read))
    {
        // Rows of 1, 2 or 3 byte pixels need not end on a multiple of 4: five RGB24 pixels take 15
        // bytes, and the default alignment would pad them to 16.
        GLES_CALL(glPixelStorei)(GL_PACK_ALIGNMENT, 1);
        // Besides RGBA bytes, ES 2.0 accepts just one further format and type pair, which the
        // driver names here.
        const GLenum implementationFormat = GetInteger(GL_IMPLEMENTATION_COLOR_READ_FORMAT);
        const GLenum implementationType = GetInteger(GL_IMPLEMENTATION_COLOR_READ_TYPE);
        // A straight read fills whole rows, so the image rows must be exactly the rectangle's.
        if (read.format != 0 && read.format == implementationFormat && read.type == implementationType &&
            width == image.GetWidth() && image.GetRowBytes() == width * read.bytesPerPixel)
            GLES_CALL(glReadPixels)(left, bottom, width, height, read.format, read.type,
                                    image.GetRowPtr(destY) + static_cast<std::ptrdiff_t>(destX) * read.bytesPerPixel);
        else
        {
            // RGBA bytes can be read on any ES 2.0 driver, so this is the fallback, converted into
            // the image's format by BlitImage.
            std::vector<UInt8> pixels(static_cast<std::size_t>(width) * height * 4);
            GLES_CALL(glReadPixels)(left, bottom, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            BlitImage(ClipImage(image, destX, destY, width, height),
                      ImageReference(width, height, width * 4, kTexFormatRGBA32, pixels.data()), 0);
        }
        done = true;
    }
    // Reached for unhandled formats as well, which leave the image untouched and return false.
    BindFramebuffer(framebuffer);
    return done;
}

void GLESGfxDevice::CopyBackBufferIntoRenderTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle, int x, int y,
                                                    int width, int height)
{
    GLESRenderSurface* destination = static_cast<GLESRenderSurface*>(colorHandle);
    // A missing destination, the back buffer itself or an empty rectangle makes the call do
    // nothing.
    if (destination == nullptr || destination->backBuffer || width <= 0 || height <= 0)
        return;
    if (m_GLES3)
    {
        CopyIntoRenderTextureES3(*destination, x, y, width, height);
        return;
    }
    ApplyPendingRenderTarget();
    const unsigned framebuffer = m_BoundFramebuffer;
    // Binds the destination texture to unit 0, because the copy and upload calls below act on the
    // bound texture.
    SetTexture(kShaderFragment, 0, 0, destination->textureID, kTexDim2D, std::numeric_limits<float>::infinity());
    GLES_CALL(glPixelStorei)(GL_UNPACK_ALIGNMENT, 1);
    // Power-of-two textures are copied on the GPU. Others of format ARGB32 go through memory, and
    // glTexImage2D then defines the level anew at width by height. Any other format is reported.
    if (IsPowerOfTwo(destination->width) && IsPowerOfTwo(destination->height))
        GLES_CALL(glCopyTexSubImage2D)(GL_TEXTURE_2D, 0, 0, 0, x, y, width, height);
    else if (destination->format == kRTFormatARGB32)
    {
        std::vector<UInt8> pixels(std::size_t(width) * height * 4);
        GLES_CALL(glPixelStorei)(GL_PACK_ALIGNMENT, 1);
        GLES_CALL(glReadPixels)(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        GLES_CALL(glTexImage2D)(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    else
        ErrorString(FormatString("Unsupported render texture format :%d", destination->format).c_str());
    BindFramebuffer(framebuffer);
}

// Picks the cheapest route that GL allows: a texture copy, one blit, or a resolve into a scratch
// framebuffer followed by a second blit.
void GLESGfxDevice::CopyIntoRenderTextureES3(GLESRenderSurface& destination, int x, int y, int width, int height)
{
    if (destination.samples >= 2)
    {
        ErrorString("GrabIntoRenderTexture(): Grabbing to MSAA RenderSurfaces is not supported");
        return;
    }
    const bool target = RenderTargetActive();
    GLESRenderSurface* source = target ? m_ActiveSetup.colors[0] : nullptr;
    // A target without a colour surface has nothing to copy.
    if (target && source == nullptr)
        return;
    const bool multisampled = target ? source->samples > 1 : BackBufferMultisampled();
    // glCopyTexSubImage2D cannot read multisampled sources and needs a texture to write to, so
    // only this case can do without a framebuffer for the destination.
    if (!target && !multisampled && destination.kind == GLESRenderSurface::kTexture)
    {
        SetTexture(kShaderFragment, 0, 0, destination.textureID, kTexDim2D, std::numeric_limits<float>::infinity());
        GLES_CALL(glCopyTexSubImage2D)(GL_TEXTURE_2D, 0, 0, 0, x, y, width, height);
        return;
    }
    GLESRenderSurface* destinations[1] = {&destination};
    const GLuint into = FramebufferFor(SetupOf(1, destinations, nullptr, 0, -1));
    const GLenum readBuffer = target ? GL_COLOR_ATTACHMENT0 : GL_BACK;
    const unsigned sourceFormat = target ? source->internalFormat : BackBufferInternalFormat();
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    // A multisampled source demands equal formats and equal rectangles. The destination starts at
    // 0, 0, so the rectangles agree only when x and y are 0 too.
    if (sourceFormat == destination.internalFormat && x == 0 && y == 0)
    {
        // Only the draw side is rebound, because the blit reads from the source that is still
        // bound for reading.
        GLES_CALL(glBindFramebuffer)(GL_DRAW_FRAMEBUFFER, into);
        GLES_CALL(glDrawBuffers)(1, &drawBuffer);
        GLES_CALL(glReadBuffer)(readBuffer);
        GLES_CALL(glBlitFramebuffer)(x, y, x + width, y + height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    else
    {
        // Resolve the source area first (a multisampled source blits only into its own format).
        const GLuint scratch = BindScratchFramebuffer(sourceFormat != 0 ? sourceFormat : GL_RGBA8, x + width, y + height);
        GLES_CALL(glDrawBuffers)(1, &drawBuffer);
        GLES_CALL(glReadBuffer)(readBuffer);
        // Same rectangle on both sides, as a resolve requires: x = 20 and width = 100 copy a 120
        // wide area.
        GLES_CALL(glBlitFramebuffer)(0, 0, x + width, y + height, 0, 0, x + width, y + height, GL_COLOR_BUFFER_BIT,
                                     GL_NEAREST);
        GLES_CALL(glBindFramebuffer)(GL_READ_FRAMEBUFFER, scratch);
        GLES_CALL(glReadBuffer)(GL_COLOR_ATTACHMENT0);
        GLES_CALL(glBindFramebuffer)(GL_DRAW_FRAMEBUFFER, into);
        GLES_CALL(glDrawBuffers)(1, &drawBuffer);
        // The scratch image is single-sampled, so this second blit may shift the area to the
        // origin.
        GLES_CALL(glBlitFramebuffer)(x, y, x + width, y + height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    // Restores both bindings, so that later draws go where m_BoundFramebuffer says.
    GLES_CALL(glBindFramebuffer)(GL_FRAMEBUFFER, m_BoundFramebuffer);
    if (m_BoundFramebuffer == 0)
        GLES_CALL(glReadBuffer)(GL_BACK);
}

// Returns a single-sampled colour framebuffer of this format and size, bound for drawing only, so
// the caller's read binding survives. Entries are made on first use and kept until
// DropScratchFramebuffers, one for each distinct format and size.
GLuint GLESGfxDevice::BindScratchFramebuffer(unsigned internalFormat, int width, int height)
{
    const ScratchKey key{internalFormat, width, height};
    auto found = m_ScratchFramebuffers.find(key);
    if (found == m_ScratchFramebuffers.end())
    {
        ScratchFramebuffer scratch;
        GLES_CALL(glGenRenderbuffers)(1, &scratch.renderbuffer);
        GLES_CALL(glBindRenderbuffer)(GL_RENDERBUFFER, scratch.renderbuffer);
        GLES_CALL(glRenderbufferStorage)(GL_RENDERBUFFER, internalFormat, width, height);
        // Storage and attachment stay with the object, so the renderbuffer need not remain bound.
        GLES_CALL(glBindRenderbuffer)(GL_RENDERBUFFER, 0);
        GLES_CALL(glGenFramebuffers)(1, &scratch.framebuffer);
        GLES_CALL(glBindFramebuffer)(GL_DRAW_FRAMEBUFFER, scratch.framebuffer);
        GLES_CALL(glFramebufferRenderbuffer)(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, scratch.renderbuffer);
        found = m_ScratchFramebuffers.emplace(key, scratch).first;
    }
    GLES_CALL(glBindFramebuffer)(GL_DRAW_FRAMEBUFFER, found->second.framebuffer);
    return found->second.framebuffer;
}

// With deleteNames false the records are forgotten without a GL call, which suits names whose
// context no longer exists. The entry point is tested too, since its cell is null until the
// libraries are loaded.
void GLESGfxDevice::DropScratchFramebuffers(bool deleteNames)
{
    if (deleteNames && GLES_HAS(glDeleteFramebuffers))
        for (auto& entry : m_ScratchFramebuffers)
        {
            GLES_CALL(glDeleteFramebuffers)(1, &entry.second.framebuffer);
            GLES_CALL(glDeleteRenderbuffers)(1, &entry.second.renderbuffer);
        }
    // Done in either case, so that BindScratchFramebuffer makes new objects instead of returning
    // old names.
    m_ScratchFramebuffers.clear();
}
