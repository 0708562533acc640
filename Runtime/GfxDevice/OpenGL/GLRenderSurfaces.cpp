// Render surfaces of the desktop OpenGL device over framebuffer objects: colour and depth surfaces
// backed by a texture or a (multisampled) renderbuffer, binding them as render targets, resolves,
// back-buffer copies and destruction.
#include "Runtime/GfxDevice/OpenGL/GLGfxDevice.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGL/GLDispatch.h"
#include "Runtime/GfxDevice/OpenGL/GLTextures.h"
#include "Runtime/Textures/TextureFormat.h"

#include <algorithm>
#include <new>

namespace
{
// Bits tested in createFlags, which callers may combine. The mip bit alone gives a colour texture
// its chain once, at creation; both mip bits together (2 + 128 = 130) also make SetRenderTargets
// rebuild the chain when rendering moves on to another surface.
enum : UInt32
{
    kSurfaceMipMaps = 2,
    kSurfaceGenerateMips = 128,
    kSurfaceShadowMap = 8,
};

// The cast is unchecked, so a handle must come from this device's own surfaces. A null handle
// stays null, which lets callers test the result instead of the handle.
GLRenderSurface* Record(RenderSurfaceHandle surface)
{
    return static_cast<GLRenderSurface*>(surface);
}

// The caller owns the record until DestroyRenderSurface frees it under the same kMemGfxDevice
// label. The empty braces initialise the fields that are not set here, so later tests such as
// renderbuffer != 0 do not read leftover heap bytes.
GLRenderSurface* NewRecord(TextureID texture, int width, int height, int samples, UInt32 flags, bool color,
                           int format)
{
    void* storage =
        AllocateWithLabel(sizeof(GLRenderSurface), alignof(GLRenderSurface), kMemGfxDevice, 0, __FILE__, __LINE__);
    GLRenderSurface* surface = new (storage) GLRenderSurface{};
    surface->textureID = texture;
    surface->width = width;
    surface->height = height;
    surface->samples = samples;
    surface->createFlags = flags;
    surface->colorSurface = color;
    surface->format = format;
    return surface;
}

void DrainGLErrors()
{
    // OpenGL may hold several error flags, and each glGetError call returns and clears one. The
    // limit of 16 ends the loop even if the driver keeps reporting an error.
    for (int i = 0; i < 16 && gl::glGetError() != GL_NO_ERROR; ++i)
    {
    }
}

// Storage for the bound renderbuffer with as many samples as the driver takes, down to one; the
// count made is returned.
int AllocateRenderbufferStorage(GLenum internalFormat, int width, int height, int samples)
{
    samples = std::min(samples, gGraphicsCaps.gl.maxAASamples);
    // An error left over from earlier calls would be taken for a refusal of the first sample count
    // tried below, so the flags are emptied first.
    DrainGLErrors();
    // Steps down one sample at a time until the driver accepts. With 8 asked for and a limit of 4,
    // it tries 4, 3 and 2, then falls through to plain storage and returns 1. A request of 1 or 0
    // skips the loop.
    for (int count = samples; count >= 2; --count)
    {
        gl::glRenderbufferStorageMultisampleEXT(GL_RENDERBUFFER_EXT, count, internalFormat, width, height);
        if (gl::glGetError() == GL_NO_ERROR)
            return count;
    }
    gl::glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, internalFormat, width, height);
    return 1;
}

// The samples argument goes in as the wish and comes back as the count obtained. The new
// renderbuffer is left bound, and its name belongs to the caller, which stores it in a surface
// record for DestroyRenderSurface to delete.
unsigned MakeRenderbuffer(GLenum internalFormat, int width, int height, int& samples)
{
    GLuint name = 0;
    gl::glGenRenderbuffersEXT(1, &name);
    gl::glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, name);
    samples = AllocateRenderbufferStorage(internalFormat, width, height, samples);
    return name;
}

// A colour surface in one of these formats stands for a depth-only target.
// CreateRenderColorSurface gives it no colour texture storage, and at most a placeholder
// renderbuffer.
bool IsDepthColorFormat(int format)
{
    return format == kRTFormatDepth || format == kRTFormatShadowmap;
}

// Asked both when the storage is allocated and when it is attached. The two answers must agree,
// because a depth image without stencil bits on the stencil attachment makes the framebuffer
// incomplete.
bool DepthHasStencil(const GLRenderSurface* depth)
{
    return depth->format == kDepthFormat24 && gGraphicsCaps.hasRenderTargetStencil;
}
} // namespace

// Creates the two framebuffer objects on first use. Index 0 carries the current render targets,
// while index 1 is the scratch destination of resolves and copies. False means there is no
// render-to-texture support or no name was produced, and callers then fall back or give up.
bool GLGfxDevice::EnsureFramebuffers()
{
    if (m_Framebuffers[0] == 0 && gGraphicsCaps.hasRenderToTexture)
        gl::glGenFramebuffersEXT(2, m_Framebuffers);
    return m_Framebuffers[0] != 0;
}

void GLGfxDevice::BindTextureOnUnit0(unsigned name, unsigned target)
{
    if (gGraphicsCaps.maxTexImageUnits > 1)
        gl::glActiveTextureARB(GL_TEXTURE0);
    gl::glBindTexture(target, name);
    // The binding bypasses any other state setter, so the cached name for unit 0 has to be updated
    // by hand to stay in step with OpenGL.
    m_State.units[0].texture = name;
}

RenderSurfaceHandle GLGfxDevice::CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int,
                                                          TextureDimension dim, int format, UInt32 createFlags)
{
    // The checks come before the record is allocated, so a null return leaves nothing to free.
    if (!gGraphicsCaps.hasRenderToTexture || !gGraphicsCaps.SupportsRenderTextureFormat(format) ||
        !EnsureFramebuffers())
        return nullptr;
    GLRenderSurface* surface = NewRecord(texture, width, height, samples, createFlags, true, format);
    surface->dimension = dim;
    if (IsDepthColorFormat(format))
    {
        // Some drivers refuse framebuffers without colour: they get a colour buffer nobody reads.
        if (gGraphicsCaps.gl.buggyDepthOnlyFBO)
        {
            // A separate variable takes the sample count here, so the placeholder has one sample
            // and surface->samples keeps the requested value.
            int single = 1;
            surface->renderbuffer = MakeRenderbuffer(GL_RGBA8, width, height, single);
        }
        return surface;
    }
    const GLRenderTextureFormat storage = GetGLRenderTextureFormat(format, (createFlags & 4u) != 0);
    if (texture != 0)
    {
        const GLenum target = dim == kTexDimCUBE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
        BindTextureOnUnit0(GetOrCreateGLTexture(texture), target);
        if (dim == kTexDimCUBE)
        {
            // The six face targets are consecutive constants starting at positive X, so adding 0
            // to 5 reaches each one. A cube map needs all its faces allocated with the same size
            // and format to be complete.
            for (int face = 0; face < 6; ++face)
                gl::glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, storage.internalFormat, width, height, 0,
                                 storage.format, storage.type, nullptr);
        }
        else
        {
            gl::glTexImage2D(GL_TEXTURE_2D, 0, storage.internalFormat, width, height, 0, storage.format,
                             storage.type, nullptr);
        }
        // No pixels have been uploaded yet, so this serves to allocate the smaller levels rather
        // than to fill them. Without them a mip-mapped minification filter would find the texture
        // incomplete.
        if (createFlags & kSurfaceMipMaps)
            gl::glGenerateMipmapEXT(target);
        return surface;
    }
    // Passing surface->samples by reference makes the record hold the count really allocated. If 8
    // were asked for and the driver gave 4, the surface says 4 from here on.
    surface->renderbuffer = MakeRenderbuffer(storage.internalFormat, width, height, surface->samples);
    return surface;
}

RenderSurfaceHandle GLGfxDevice::CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                          TextureDimension dim, int depthFormat, UInt32 createFlags)
{
    if (!gGraphicsCaps.hasRenderToTexture || !EnsureFramebuffers())
        return nullptr;
    GLRenderSurface* surface = NewRecord(texture, width, height, samples, createFlags, false, depthFormat);
    surface->dimension = dim;
    // Every format other than the 16-bit one starts out as 24-bit depth; the stencil test below
    // may then replace it with the packed format.
    GLenum internalFormat = depthFormat == kDepthFormat16 ? GL_DEPTH_COMPONENT16 : GL_DEPTH_COMPONENT24;
    GLenum format = GL_DEPTH_COMPONENT, type = GL_UNSIGNED_BYTE;
    // This reads surface->format, which NewRecord has already filled in. The three values change
    // together because OpenGL checks the pixel format and type against the internal format even
    // when no pixels are passed.
    if (DepthHasStencil(surface))
    {
        internalFormat = GL_DEPTH24_STENCIL8_EXT;
        format = GL_DEPTH_STENCIL_EXT;
        type = GL_UNSIGNED_INT_24_8_EXT;
    }
    if (texture != 0)
    {
        BindTextureOnUnit0(GetOrCreateGLTexture(texture), GL_TEXTURE_2D);
        gl::glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, nullptr);
        gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        if (createFlags & kSurfaceShadowMap)
        {
            // With comparison on, a shadow sampler returns the result of a test instead of the
            // stored depth. Under GL_LEQUAL a reference of 0.4 against a stored 0.5 passes, and
            // 0.6 fails.
            gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_R_TO_TEXTURE);
            gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
        }
    }
    else if (depthFormat != kDepthFormatNone)
    {
        // Reached when there is no texture. For kDepthFormatNone the renderbuffer name is not set,
        // and AttachDepthTarget then treats the surface as having nothing to attach. As with
        // colour, the sample count is updated to what was obtained.
        surface->renderbuffer = MakeRenderbuffer(internalFormat, width, height, surface->samples);
    }
    return surface;
}

// Works on the framebuffer bound at the time, so SetRenderTargets binds m_Framebuffers[0] first.
// It also caps count at kGLMaxRenderTargets, the size of the local array. The mip level and face
// apply to textures; a renderbuffer has neither.
void GLGfxDevice::AttachColorTargets(int count, RenderSurfaceHandle* colors, int mipLevel, int face)
{
    GLenum attachments[kGLMaxRenderTargets];
    bool hasColor = true;
    for (int i = 0; i < count; ++i)
    {
        const GLRenderSurface* surface = Record(colors[i]);
        const GLenum attachment = GL_COLOR_ATTACHMENT0_EXT + i;
        attachments[i] = attachment;
        const unsigned texture = surface != nullptr ? GetGLTexture(surface->textureID) : 0;
        if (texture != 0)
        {
            // The clamp turns a face of -1, which DestroyRenderSurface passes for "no face", into
            // 0, the positive X face. Flat textures ignore the argument.
            const GLenum target = surface->dimension == kTexDimCUBE
                                      ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + std::clamp(face, 0, 5))
                                      : GLenum(GL_TEXTURE_2D);
            gl::glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, attachment, target, texture, mipLevel);
        }
        else if (surface != nullptr && surface->renderbuffer != 0)
        {
            gl::glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, attachment, GL_RENDERBUFFER_EXT,
                                             surface->renderbuffer);
        }
        else
        {
            // Attaching texture 0 removes whatever an earlier binding left at this point, be it a
            // texture or a renderbuffer. An empty first slot marks a depth-only target, which
            // turns the read buffer off below.
            gl::glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, attachment, GL_TEXTURE_2D, 0, 0);
            if (i == 0)
                hasColor = false;
        }
    }
    // Clears the slots the previous binding used beyond the new count. Going from three targets to
    // one detaches attachments 1 and 2; left in place, they would still count towards framebuffer
    // completeness.
    for (int i = count; i < m_Bound.attachedColors; ++i)
        gl::glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT + i, GL_TEXTURE_2D, 0, 0);
    m_Bound.attachedColors = count;
    if (count < 2 || gGraphicsCaps.maxMRTs < 2)
        gl::glDrawBuffer(hasColor ? GL_COLOR_ATTACHMENT0_EXT : GL_NONE);
    else
        gl::glDrawBuffersARB(count, attachments);
    gl::glReadBuffer(hasColor ? GL_COLOR_ATTACHMENT0_EXT : GL_NONE);
}

void GLGfxDevice::AttachDepthTarget(RenderSurfaceHandle handle)
{
    const GLRenderSurface* depth = Record(handle);
    const unsigned texture = depth != nullptr ? GetGLTexture(depth->textureID) : 0;
    const bool stencil = depth != nullptr && DepthHasStencil(depth);
    if (texture != 0)
    {
        gl::glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D, texture, 0);
        // Depth and stencil share one packed texture, so the same name goes to both points.
        // Without stencil bits a 0 is attached, which drops the stencil image of an earlier
        // target.
        gl::glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_STENCIL_ATTACHMENT_EXT, GL_TEXTURE_2D,
                                      stencil ? texture : 0, 0);
        return;
    }
    const unsigned renderbuffer = depth != nullptr ? depth->renderbuffer : 0;
    // Also handles a null surface or one without storage: renderbuffer 0 detaches the previous
    // depth and stencil images.
    gl::glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, renderbuffer);
    gl::glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_STENCIL_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
                                     stencil ? renderbuffer : 0);
}

void GLGfxDevice::SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                                   int face)
{
    // No colour surface means the window's framebuffer.
    RenderSurfaceHandle backBuffer = m_BackBufferColor;
    if (count < 1 || colors == nullptr || colors[0] == nullptr)
    {
        count = 1;
        colors = &backBuffer;
    }
    count = std::min(count, int(kGLMaxRenderTargets));
    const bool intoBackBuffer = colors[0]->backBuffer;
    // Repeating the current binding costs nothing. Resolving a colour surface sets m_Bound.count
    // to -1, which no valid request equals, so the next call gets past this test and attaches
    // everything again.
    if (count == m_Bound.count && depth == m_Bound.depth && mipLevel == m_Bound.mipLevel && face == m_Bound.face &&
        std::equal(colors, colors + count, m_Bound.colors))
        return;
    if (m_FrameStats.collecting)
        ++m_FrameStats.renderTargetChanges;

    // The window's framebuffer need not be object 0, so its name comes from the back-end records.
    // Its attachments are not touched, unlike those of m_Framebuffers[0], which are rewritten on
    // each change.
    if (intoBackBuffer || !EnsureFramebuffers())
    {
        gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GetGLBackEndRecords().defaultFramebuffer);
    }
    else
    {
        gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_Framebuffers[0]);
        AttachColorTargets(count, colors, mipLevel, face);
        AttachDepthTarget(depth);
    }

    // Rendering into a mip-mapped texture that builds its own chain is over: rebuild it.
    const GLRenderSurface* previous = m_Bound.count > 0 ? Record(m_Bound.colors[0]) : nullptr;
    // Runs for the first colour surface alone, and when that surface changes. Moving to another
    // face or mip level of the same surface does not rebuild the chain. The previous record is
    // read here, so it must still be alive.
    if (previous != nullptr && previous != colors[0] && !previous->backBuffer &&
        (previous->createFlags & kSurfaceMipMaps) && (previous->createFlags & kSurfaceGenerateMips))
    {
        const unsigned texture = GetGLTexture(previous->textureID);
        if (texture != 0)
        {
            const GLenum target = previous->dimension == kTexDimCUBE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
            BindTextureOnUnit0(texture, target);
            gl::glGenerateMipmapEXT(target);
        }
    }

    m_Bound.count = count;
    // Unused slots are nulled so that no stale handle remains past count. The colors argument must
    // not point into m_Bound.colors, since it is copied after this clearing.
    std::fill(std::begin(m_Bound.colors), std::end(m_Bound.colors), nullptr);
    std::copy(colors, colors + count, m_Bound.colors);
    m_Bound.depth = depth;
    m_Bound.mipLevel = mipLevel;
    m_Bound.face = face;
    m_ActiveColor = colors[0];
    // m_Bound.depth keeps the handle as requested, for the comparison above, whereas m_ActiveDepth
    // holds what is effectively in use. Rendering to the back buffer with a null depth therefore
    // still reports the back buffer's depth surface.
    m_ActiveDepth = depth != nullptr ? depth : (intoBackBuffer ? m_BackBufferDepth : nullptr);
    // Colour writes depend on the target.
    m_State.blendState = nullptr;
}

RenderSurfaceHandle GLGfxDevice::GetActiveRenderColorSurface(int index)
{
    if (index == 0)
        return m_ActiveColor;
    // Slot 0 comes from m_ActiveColor, which survives the -1 that a resolve writes into
    // m_Bound.count; the other slots return null until targets are set again.
    return index > 0 && index < m_Bound.count ? m_Bound.colors[index] : nullptr;
}

RenderSurfaceHandle GLGfxDevice::GetActiveRenderDepthSurface()
{
    return m_ActiveDepth;
}

void GLGfxDevice::ResolveColorSurface(RenderSurfaceHandle sourceHandle, RenderSurfaceHandle destinationHandle)
{
    const GLRenderSurface* source = Record(sourceHandle);
    const GLRenderSurface* destination = Record(destinationHandle);
    if (source == nullptr || destination == nullptr || !source->colorSurface || !destination->colorSurface)
    {
        WarningString("RenderTexture: Resolving non-color surfaces.");
        return;
    }
    const unsigned texture = GetGLTexture(destination->textureID);
    // The source must be a renderbuffer and the destination a texture. A source that is itself a
    // texture has renderbuffer 0 and ends here with the warning.
    if (source->renderbuffer == 0 || texture == 0 || !EnsureFramebuffers())
    {
        WarningString("RenderTexture: Resolving NULL buffers.");
        return;
    }
    gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_Framebuffers[0]);
    gl::glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT,
                                     source->renderbuffer);
    gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_Framebuffers[1]);
    gl::glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
    // A blit reads from one framebuffer and writes to another, so the source sits on the first
    // object and the destination on the second. The read and draw buffer calls that follow act on
    // these two bindings respectively.
    gl::glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, m_Framebuffers[0]);
    gl::glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, m_Framebuffers[1]);
    gl::glReadBuffer(GL_COLOR_ATTACHMENT0_EXT);
    gl::glDrawBuffer(GL_COLOR_ATTACHMENT0_EXT);
    gl::glBlitFramebufferEXT(0, 0, source->width, source->height, 0, 0, destination->width, destination->height,
                             GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Deleting a texture detaches it just from the framebuffer bound at that time. Left on the
    // scratch object, it would keep its storage alive after deletion.
    gl::glFramebufferTexture2DEXT(GL_DRAW_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0, 0);
    gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_Framebuffers[0]);
    // The render-texture framebuffer's colour attachment was replaced: the next binding attaches
    // everything again.
    m_Bound.count = -1;
}

void GLGfxDevice::ResolveDepthIntoTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle depthHandle)
{
    const GLRenderSurface* color = Record(colorHandle);
    const GLRenderSurface* depth = Record(depthHandle);
    const unsigned depthTexture = depth != nullptr ? GetGLTexture(depth->textureID) : 0;
    if (depthTexture == 0)
        return;
    // Without blit support the depth is copied from whatever framebuffer is current for reading,
    // so the source has to be bound when this is called.
    if (!gGraphicsCaps.gl.hasFrameBufferBlit || !EnsureFramebuffers())
    {
        BindTextureOnUnit0(depthTexture, GL_TEXTURE_2D);
        gl::glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, depth->width, depth->height);
        return;
    }
    // A colour renderbuffer is attached beside the depth texture, but a colour texture is not. The
    // flag is kept so that the same attachment is removed after the blit.
    const bool attachColor = color != nullptr && GetGLTexture(color->textureID) == 0 && color->renderbuffer != 0;
    gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_Framebuffers[1]);
    if (attachColor)
        gl::glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT,
                                         color->renderbuffer);
    gl::glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D, depthTexture, 0);
    // Just depth is transferred. Turning both colour buffers off lets the scratch framebuffer be
    // complete without a colour attachment under the rules of the extension.
    gl::glDrawBuffer(GL_NONE);
    gl::glReadBuffer(GL_NONE);
    gl::glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    gl::glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, m_Framebuffers[0]);
    gl::glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, m_Framebuffers[1]);
    // Source and destination rectangles are both the size of the depth surface, so nothing is
    // scaled. Depth blits accept no filter other than GL_NEAREST.
    gl::glBlitFramebufferEXT(0, 0, depth->width, depth->height, 0, 0, depth->width, depth->height,
                             GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_Framebuffers[1]);
    gl::glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_TEXTURE_2D, 0, 0);
    if (attachColor)
        gl::glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, 0);
    gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_Framebuffers[0]);
}

void GLGfxDevice::CopyBackBufferIntoRenderTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle, int x, int y,
                                                  int width, int height)
{
    const GLRenderSurface* color = Record(colorHandle);
    const unsigned texture = color != nullptr ? GetGLTexture(color->textureID) : 0;
    if (texture == 0 || width <= 0 || height <= 0)
        return;
    const unsigned mainFramebuffer = GetGLBackEndRecords().defaultFramebuffer;
    GLint bound = 0;
    if (mainFramebuffer != 0)
        gl::glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING_EXT, &bound);
    // The blit path is taken when the main framebuffer is a real object and is the one being drawn
    // to. Otherwise the copy below reads from the framebuffer currently bound for reading.
    if (mainFramebuffer != 0 && unsigned(bound) == mainFramebuffer && gGraphicsCaps.gl.hasFrameBufferBlit &&
        EnsureFramebuffers())
    {
        gl::glBindFramebufferEXT(GL_DRAW_FRAMEBUFFER_EXT, m_Framebuffers[1]);
        gl::glFramebufferTexture2DEXT(GL_DRAW_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
        gl::glBindFramebufferEXT(GL_READ_FRAMEBUFFER_EXT, mainFramebuffer);
        // Blit rectangles are given as corners, not sizes. With x 10, y 20, width 100 and height
        // 50, the area from (10, 20) to (110, 70) lands at (0, 0) to (100, 50) in the texture.
        gl::glBlitFramebufferEXT(x, y, x + width, y + height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        gl::glFramebufferTexture2DEXT(GL_DRAW_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0, 0);
        gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, mainFramebuffer);
        return;
    }
    BindTextureOnUnit0(texture, GL_TEXTURE_2D);
    gl::glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl::glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl::glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x, y, width, height);
}

void GLGfxDevice::DestroyRenderSurface(RenderSurfaceHandle& handle)
{
    GLRenderSurface* surface = Record(handle);
    // The back buffer's records are not released through this path, and the caller's handle to
    // them is left as it was.
    if (surface == nullptr || surface->backBuffer)
        return;
    // The warning is reported once the surface is gone and the owner's handle cleared: the report
    // runs the script's log handler, which may destroy the owning render texture, and that asks
    // for its surfaces again.
    const RenderSurfaceHandle destroyed = handle;
    handle = nullptr;
    if (surface->textureID != 0)
        DeleteTexture(surface->textureID);
    // The count test keeps the search away from a range ending at -1 after a resolve. The active
    // handles are compared separately for that case, as they still name the surface.
    const bool bound = m_Bound.count > 0 && (m_Bound.depth == destroyed ||
                                             std::find(m_Bound.colors, m_Bound.colors + m_Bound.count, destroyed) !=
                                                 m_Bound.colors + m_Bound.count);
    const bool active = bound || m_ActiveColor == destroyed || m_ActiveDepth == destroyed;
    if (active)
    {
        RenderSurfaceHandle backBuffer = m_BackBufferColor;
        // Switching away must come before the record is freed, because SetRenderTargets looks at
        // the previously bound surface. It also replaces the handles in m_Bound and the active
        // pair, which would otherwise dangle.
        SetRenderTargets(1, &backBuffer, m_BackBufferDepth, 0, -1);
    }
    if (surface->renderbuffer != 0)
        gl::glDeleteRenderbuffersEXT(1, &surface->renderbuffer);
    DeleteWithLabel(surface, kMemGfxDevice);
    if (active)
        ErrorString("RenderTexture warning: Destroying active render texture. Switching to main context.");
}
