// Render surfaces and the framebuffers kept for each set of them. ES 2.0 switches targets lazily
// (the framebuffer is bound when something first needs it); ES 3.0 binds at once, resolves by blits
// and discards by invalidation. The back buffer is two surfaces of its own.
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.h"
#include "Runtime/GfxDevice/OpenGLES/GLESGfxDevice.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/Textures/TextureFormat.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
// Bits tested in a surface's createFlags. kCreateNoStorage is read on the ES 3.0 creation paths,
// and refilling mips on leaving a target takes both kCreateMipMaps and kCreateGenerateMips.
enum
{
    kCreateMipMaps = 1 << 1,
    kCreateSRGB = 1 << 2,
    kCreateShadowMap = 1 << 3,
    kCreateNoStorage = 1 << 6,
    kCreateGenerateMips = 1 << 7,
};

// Extension entry points are held in gGLESExtensions as const void*, so the callers below cast
// them to these signatures before the call.
typedef void (*DiscardFramebufferFunction)(GLenum target, GLsizei count, const GLenum* attachments);
typedef void (*DrawBuffersFunction)(GLsizei count, const GLenum* buffers);

// The three format arguments of one glTexImage2D call, kept together because GL rejects mismatched
// combinations.
struct ColorStorage
{
    GLint internal;
    GLenum format, type;
};

// ES 2.0: the unsized format (also the internal format) and pixel type of a colour texture.
ColorStorage ColorStorageES2(int format, bool srgb)
{
    // The half-float type is read from the caps because its enum value differs between the ES 2.0
    // OES extension and ES 3.0 core.
    const GLenum half = gGraphicsCapsGLES.halfFloatType;
    // sRGB exists here for ARGB32 alone; with another format the flag is ignored and the linear
    // entry below is used.
    if (srgb && format == kRTFormatARGB32)
        return {GL_SRGB_ALPHA_EXT, GL_SRGB_ALPHA_EXT, GL_UNSIGNED_BYTE};
    switch (format)
    {
        case kRTFormatARGB32: return {GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE};
        case kRTFormatARGBHalf: return {GL_RGBA, GL_RGBA, half};
        case kRTFormatARGB4444: return {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4};
        case kRTFormatARGB1555: return {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1};
        case kRTFormatARGBFloat: return {GL_RGBA, GL_RGBA, GL_FLOAT};
        case kRTFormatRGB565: return {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5};
        case kRTFormatRGFloat: return {GL_RG_EXT, GL_RG_EXT, GL_FLOAT};
        case kRTFormatRGHalf: return {GL_RG_EXT, GL_RG_EXT, half};
        case kRTFormatRFloat: return {GL_RED_EXT, GL_RED_EXT, GL_FLOAT};
        case kRTFormatRHalf: return {GL_RED_EXT, GL_RED_EXT, half};
        case kRTFormatR8: return {GL_RED_EXT, GL_RED_EXT, GL_UNSIGNED_BYTE};
        // A format without an entry, such as kRTFormatARGBInt, yields zeros rather than a
        // substitute format.
        default: return {0, 0, 0};
    }
}

// Picks the sized internal format for both textures and renderbuffers. The sRGB flag is tested
// first, so it wins over whatever format was passed.
GLint ColorInternalES3(int format, bool srgb)
{
    if (srgb)
        return GL_SRGB8_ALPHA8;
    switch (format)
    {
        case kRTFormatARGBHalf: return GL_RGBA16F;
        case kRTFormatRGB565: return GL_RGB565;
        case kRTFormatARGB4444: return GL_RGBA4;
        case kRTFormatARGB1555: return GL_RGB5_A1;
        case kRTFormatARGB2101010: return GL_RGB10_A2;
        case kRTFormatDefaultHDR: return GL_R11F_G11F_B10F;
        case kRTFormatARGBFloat: return GL_RGBA32F;
        case kRTFormatRGFloat: return GL_RG32F;
        case kRTFormatRGHalf: return GL_RG16F;
        case kRTFormatRFloat: return GL_R32F;
        case kRTFormatRHalf: return GL_R16F;
        case kRTFormatR8: return GL_R8;
        case kRTFormatARGBInt: return GL_RGBA32I;
        case kRTFormatRGInt: return GL_RG32I;
        case kRTFormatRInt: return GL_R32I;
        // Zero tells CreateColorStorageES3 that the format has no colour part, and it then marks
        // the surface kNoStorage and depthOnly.
        case kRTFormatDepth:
        case kRTFormatShadowmap: return 0;
        // Covers kRTFormatARGB32 as well as formats that have no case of their own.
        default: return GL_RGBA8;
    }
}

// The unsized format and type ES 3.0 pairs with a sized internal format.
void FormatAndTypeES3(GLint internal, GLenum& format, GLenum& type)
{
    switch (internal)
    {
        case GL_RGBA16F: format = GL_RGBA, type = GL_HALF_FLOAT; return;
        case GL_RGB565: format = GL_RGB, type = GL_UNSIGNED_SHORT_5_6_5; return;
        case GL_RGBA4: format = GL_RGBA, type = GL_UNSIGNED_SHORT_4_4_4_4; return;
        case GL_RGB5_A1: format = GL_RGBA, type = GL_UNSIGNED_SHORT_5_5_5_1; return;
        case GL_RGB10_A2: format = GL_RGBA, type = GL_UNSIGNED_INT_2_10_10_10_REV; return;
        case GL_R11F_G11F_B10F: format = GL_RGB, type = GL_UNSIGNED_INT_10F_11F_11F_REV; return;
        case GL_RGBA32F: format = GL_RGBA, type = GL_FLOAT; return;
        case GL_RG32F: format = GL_RG, type = GL_FLOAT; return;
        case GL_RG16F: format = GL_RG, type = GL_HALF_FLOAT; return;
        case GL_R32F: format = GL_RED, type = GL_FLOAT; return;
        case GL_R16F: format = GL_RED, type = GL_HALF_FLOAT; return;
        case GL_R8: format = GL_RED, type = GL_UNSIGNED_BYTE; return;
        case GL_RGBA32I: format = GL_RGBA_INTEGER, type = GL_INT; return;
        case GL_RG32I: format = GL_RG_INTEGER, type = GL_INT; return;
        case GL_R32I: format = GL_RED_INTEGER, type = GL_INT; return;
        // The depth cases serve CreateDepthStorageES3, which shares this table with the colour
        // path.
        case GL_DEPTH_COMPONENT16: format = GL_DEPTH_COMPONENT, type = GL_UNSIGNED_SHORT; return;
        case GL_DEPTH_COMPONENT24: format = GL_DEPTH_COMPONENT, type = GL_UNSIGNED_INT; return;
        case GL_DEPTH24_STENCIL8: format = GL_DEPTH_STENCIL, type = GL_UNSIGNED_INT_24_8; return;
        // GL_RGBA8 and GL_SRGB8_ALPHA8 both land here, since the two take the same client format
        // and type.
        default: format = GL_RGBA, type = GL_UNSIGNED_BYTE; return;
    }
}

// Gives the text for the log line in FramebufferFor. Statuses without a case, such as a mismatch
// in sample counts, read as "unknown error".
const char* IncompleteReason(GLenum status)
{
    switch (status)
    {
        case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT: return "INCOMPLETE_ATTACHMENT";
        case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT: return "INCOMPLETE_MISSING_ATTACHMENT";
        case GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS: return "INCOMPLETE_DIMENSIONS";
        case GL_FRAMEBUFFER_UNSUPPORTED: return "UNSUPPORTED";
        default: return "unknown error";
    }
}

// The six face targets are consecutive enums in the order +X, -X, +Y, -Y, +Z, -Z, so face 3 gives
// -Y. The clamp turns the -1 that the resolve methods pass into face 0, +X.
GLenum CubeFaceTarget(int face)
{
    return GL_TEXTURE_CUBE_MAP_POSITIVE_X + std::clamp(face, 0, 5);
}

// Scans the four colour slots whatever setup.count says, which works because SetupOf leaves unused
// slots null. A null surface would match an empty slot, so callers must pass a real one.
bool Uses(const GLESRenderTargetSetup& setup, const GLESRenderSurface* surface)
{
    return setup.depth == surface || std::find(setup.colors, setup.colors + 4, surface) != setup.colors + 4;
}
} // namespace

// Orders the keys of m_Framebuffers by their raw bytes, padding included. The order has no meaning
// beyond being consistent; two setups are the same key only when their bytes match, so keys have
// to be built from zeroed memory as SetupOf does.
bool GLESSetupLess::operator()(const GLESRenderTargetSetup& a, const GLESRenderTargetSetup& b) const
{
    return std::memcmp(&a, &b, sizeof(a)) < 0;
}

// Setups -------------------------------------------------------------------------------------------

GLESRenderTargetSetup GLESGfxDevice::SetupOf(int count, GLESRenderSurface* const* colors, GLESRenderSurface* depth,
                                             int mip, int face) const
{
    GLESRenderTargetSetup setup;
    // Clears padding and unused slots too, because setups are compared with memcmp here and in
    // SetRenderTargets. Without it two equal setups could differ in stray bytes and get separate
    // framebuffers.
    std::memset(&setup, 0, sizeof(setup));
    // The colour array has four slots, so a count of 6 becomes 4 and -1 becomes 0.
    setup.count = std::clamp(count, 0, 4);
    for (int i = 0; i < setup.count; ++i)
        setup.colors[i] = colors != nullptr ? colors[i] : nullptr;
    setup.depth = depth;
    setup.mipLevel = m_GLES3 ? 0 : mip;
    // Stored unclamped, so faces -1 and 0 make two different keys even though AttachSetup attaches
    // face 0 for both.
    setup.cubeFace = face;
    return setup;
}

// Records what the caller wants as the target and keeps the first colour and the depth at hand for
// quick tests. On ES 2.0 it also raises m_TargetPending, which ApplyPendingRenderTarget later
// consumes; on ES 3.0 nothing is deferred, so the caller has to do the bind itself.
void GLESGfxDevice::SetActiveSetup(const GLESRenderTargetSetup& setup)
{
    m_ActiveSetup = setup;
    m_ActiveColor = setup.colors[0];
    m_ActiveDepth = setup.depth;
    if (!m_GLES3)
        m_TargetPending = true;
}

// The two versions mark a missing colour differently. ES 2.0 gives a depth-only surface a real
// colour renderbuffer and sets depthOnly, while ES 3.0 attaches no colour and uses a null slot or
// kNoStorage.
bool GLESGfxDevice::ActiveTargetHasNoColor() const
{
    if (!m_GLES3)
        return m_ActiveColor != nullptr && m_ActiveColor->depthOnly;
    return RenderTargetActive() && (m_ActiveColor == nullptr || m_ActiveColor->kind == GLESRenderSurface::kNoStorage);
}

// ES 2.0 ignores the index and answers with the first colour surface. ES 3.0 returns null for an
// index outside the active count.
RenderSurfaceHandle GLESGfxDevice::GetActiveRenderColorSurface(int index)
{
    if (!m_GLES3)
        return m_ActiveColor;
    return index >= 0 && index < m_ActiveSetup.count ? m_ActiveSetup.colors[index] : nullptr;
}

RenderSurfaceHandle GLESGfxDevice::GetActiveRenderDepthSurface()
{
    return m_ActiveDepth;
}

// Keeps m_BoundFramebuffer in step with GL. BindSetupES3 skips its bind when that value already
// matches, so a lasting change of framebuffer has to go through here; code that binds directly
// must put the old binding back.
void GLESGfxDevice::BindFramebuffer(unsigned framebuffer)
{
    GLES_CALL(glBindFramebuffer)(GL_FRAMEBUFFER, framebuffer);
    m_BoundFramebuffer = framebuffer;
}

// Sends the cached rectangles without comparing them first. Viewport and scissor are context state
// in GL, not part of a framebuffer, so they do not follow a bind by themselves.
void GLESGfxDevice::ApplyViewportAndScissor()
{
    const int* viewport = m_State.cache.viewport;
    const int* scissor = m_State.cache.scissorRect;
    GLES_CALL(glViewport)(viewport[0], viewport[1], viewport[2], viewport[3]);
    GLES_CALL(glScissor)(scissor[0], scissor[1], scissor[2], scissor[3]);
}

// Learns once which framebuffer the window uses and how deep its depth buffer is. It reads the
// current binding, so the first call must come while the window's framebuffer is still bound,
// before a switch to a render texture. The name is queried because some platforms, such as iOS, do
// not use 0 for it.
void GLESGfxDevice::EnsureBackBufferFacts()
{
    if (m_BackBufferKnown)
        return;
    m_BackBufferKnown = true;
    GLint bound = 0;
    GLES_CALL(glGetIntegerv)(GL_FRAMEBUFFER_BINDING, &bound);
    m_BackBufferFramebuffer = GLuint(bound);
    // Registering the default setup lets FramebufferFor find it like other entries;
    // DestroyRenderSurface recognises the name and does not delete it.
    m_Framebuffers[m_DefaultSetup] = m_BackBufferFramebuffer;
    GLint depthBits = 0;
    GLES_CALL(glGetIntegerv)(GL_DEPTH_BITS, &depthBits);
    // Maps bits to the depth format numbers used by surfaces: 0 bits gives 0, 16 gives 1, and
    // other depths, such as 24, give 2.
    SetBackBufferDepthFormat(depthBits == 0 ? 0 : depthBits == 16 ? 1 : 2);
}

// Returns the framebuffer kept for a setup, building it on first use. The cache key holds surface
// pointers, so an entry is valid only while its surfaces live; DestroyRenderSurface removes the
// entries of a dying surface.
unsigned GLESGfxDevice::FramebufferFor(const GLESRenderTargetSetup& setup)
{
    // The window's own buffers cannot be attached to a framebuffer object, so back buffer colour
    // with back buffer depth, or with no depth, means the window's framebuffer.
    if (Uses(setup, &m_BackBufferColorRecord) && (setup.depth == nullptr || setup.depth->backBuffer))
        return m_BackBufferFramebuffer;
    auto found = m_Framebuffers.find(setup);
    if (found != m_Framebuffers.end())
        return found->second;
    GLuint framebuffer = 0;
    GLES_CALL(glGenFramebuffers)(1, &framebuffer);
    GLint previous = 0;
    // The new framebuffer is bound just long enough to be filled and checked, so
    // m_BoundFramebuffer is deliberately not updated and the old draw binding is read from GL to
    // be restored.
    GLES_CALL(glGetIntegerv)(GL_FRAMEBUFFER_BINDING, &previous);
    GLES_CALL(glBindFramebuffer)(GL_FRAMEBUFFER, framebuffer);
    AttachSetup(setup);
    const GLenum status = GLES_CALL(glCheckFramebufferStatus)(GL_FRAMEBUFFER);
    // The result is cached even when incomplete, so the message appears when the framebuffer is
    // built and not again on later lookups.
    if (m_GLES3 && status != GL_FRAMEBUFFER_COMPLETE)
        ErrorString(FormatString("Framebuffer is not complete: %s", IncompleteReason(status)).c_str());
    GLES_CALL(glBindFramebuffer)(GL_FRAMEBUFFER, GLuint(previous));
    m_Framebuffers[setup] = framebuffer;
    return framebuffer;
}

// Attaches a setup's surfaces to whatever framebuffer is bound to GL_FRAMEBUFFER, so
// FramebufferFor binds the new one first. A renderbuffer is preferred for surfaces whose kind is
// not a texture, which is how a multisampled surface that also carries a texture id gets its
// multisampled storage attached.
void GLESGfxDevice::AttachSetup(const GLESRenderTargetSetup& setup)
{
    // The attachments drawn into; an entry with nothing attached stays GL_NONE.
    GLenum drawBuffers[4] = {};
    const int colorCount = std::clamp(setup.count, 0, 4);
    for (int i = 0; i < colorCount; ++i)
    {
        const GLESRenderSurface* surface = setup.colors[i];
        // Skipped slots keep GL_NONE in drawBuffers, and the slots after them keep their own
        // attachment numbers.
        if (surface == nullptr || surface->backBuffer)
            continue;
        const GLenum attachment = GL_COLOR_ATTACHMENT0 + i;
        drawBuffers[i] = attachment;
        const GLuint texture = GLuint(TextureIdMapGet(surface->textureID));
        if (surface->kind == GLESRenderSurface::kCubeRenderbuffer)
        {
            // A renderbuffer has no faces, so a cube surface holds six of them and the setup's
            // face picks one.
            const int face = std::clamp(setup.cubeFace, 0, 5);
            GLES_CALL(glFramebufferRenderbuffer)(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, surface->faceRenderbuffers[face]);
        }
        else if (surface->renderbuffer != 0 && surface->kind != GLESRenderSurface::kTexture &&
                 surface->kind != GLESRenderSurface::kCubeTexture)
            GLES_CALL(glFramebufferRenderbuffer)(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, surface->renderbuffer);
        else if (texture != 0 && !surface->depthOnly)
        {
            // A cube is attached one face at a time, which is why cubeFace is part of the cache
            // key.
            const GLenum target = surface->dimension == kTexDimCUBE ? CubeFaceTarget(setup.cubeFace) : GL_TEXTURE_2D;
            GLES_CALL(glFramebufferTexture2D)(GL_FRAMEBUFFER, attachment, target, texture, setup.mipLevel);
        }
        else if (surface->renderbuffer != 0)
            GLES_CALL(glFramebufferRenderbuffer)(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, surface->renderbuffer);
        else
            drawBuffers[i] = GL_NONE;
    }
    // Draw buffers are stored in the framebuffer object, so on ES 2.0 setting them once while it
    // is built is enough. ES 3.0 sets them in BindSetupES3 instead.
    const void* drawBuffersNV = gGLESExtensions != nullptr ? gGLESExtensions->drawBuffersNV : nullptr;
    if (!m_GLES3 && gGraphicsCapsGLES.hasDrawBuffersNV && drawBuffersNV != nullptr && colorCount > 0)
        reinterpret_cast<DrawBuffersFunction>(const_cast<void*>(drawBuffersNV))(colorCount, drawBuffers);
    const GLESRenderSurface* depth = setup.depth;
    if (depth == nullptr || depth->backBuffer || depth->kind == GLESRenderSurface::kNoStorage)
        return;
    const GLuint texture = GLuint(TextureIdMapGet(depth->textureID));
    // On ES 2.0 a depth texture may serve as stencil only if the GPU can sample packed
    // depth-stencil; a renderbuffer has no such condition.
    const bool stencil = depth->hasStencil && (m_GLES3 || depth->renderbuffer != 0 || gGraphicsCaps.hasSampleableDepthStencil);
    if (depth->kind == GLESRenderSurface::kCubeRenderbuffer)
    {
        const GLuint renderbuffer = depth->faceRenderbuffers[std::clamp(setup.cubeFace, 0, 5)];
        GLES_CALL(glFramebufferRenderbuffer)(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffer);
    }
    else if (depth->renderbuffer != 0)
    {
        GLES_CALL(glFramebufferRenderbuffer)(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth->renderbuffer);
        // Renderbuffer 0 means no attachment, so a format without stencil leaves the stencil point
        // empty.
        GLES_CALL(glFramebufferRenderbuffer)(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                             stencil ? depth->renderbuffer : 0);
    }
    else if (texture != 0)
    {
        const GLenum target = depth->dimension == kTexDimCUBE ? CubeFaceTarget(setup.cubeFace) : GL_TEXTURE_2D;
        // Level 0 is the only level that the depth storage methods allocate.
        GLES_CALL(glFramebufferTexture2D)(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, target, texture, 0);
        GLES_CALL(glFramebufferTexture2D)(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, target, stencil ? texture : 0, 0);
    }
}

// ES 2.0 discards the contents of the applied surfaces that asked for it before leaving them.
void GLESGfxDevice::DiscardAppliedSurfaces()
{
    // Works from the applied setup, not the active one, because the applied surfaces are those in
    // the bound framebuffer.
    GLESRenderSurface* color = m_AppliedSetup.colors[0];
    GLESRenderSurface* depth = m_AppliedSetup.depth;
    const bool discardColor = color != nullptr && color->discardPending;
    const bool discardDepth = depth != nullptr && depth->discardPending;
    if (!discardColor && !discardDepth)
        return;
    // Both requests are dropped before the extension is checked. Otherwise a request could linger
    // and discard contents drawn in a later pass.
    if (color != nullptr)
        color->discardPending = false;
    if (depth != nullptr)
        depth->discardPending = false;
    const void* discard = gGLESExtensions != nullptr ? gGLESExtensions->discardFramebuffer : nullptr;
    if (!gGraphicsCapsGLES.hasDiscardFramebuffer || discard == nullptr)
        return;
    // The extension names the buffers of framebuffer 0 GL_COLOR_EXT and so on. A window
    // framebuffer with a non-zero name is an ordinary object and takes the attachment names.
    const bool defaultNames = color == &m_BackBufferColorRecord && m_BoundFramebuffer == 0;
    // Room for colour, depth and stencil, the most that can be listed.
    GLenum list[3];
    GLsizei n = 0;
    if (discardColor)
        list[n++] = defaultNames ? GL_COLOR_EXT : GL_COLOR_ATTACHMENT0;
    if (discardDepth)
    {
        list[n++] = defaultNames ? GL_DEPTH_EXT : GL_DEPTH_ATTACHMENT;
        list[n++] = defaultNames ? GL_STENCIL_EXT : GL_STENCIL_ATTACHMENT;
    }
    reinterpret_cast<DiscardFramebufferFunction>(const_cast<void*>(discard))(GL_FRAMEBUFFER, n, list);
}

// The deferred half of an ES 2.0 target change. If SetRenderTargets is called for A, then B, then
// C with nothing drawn between, only C is bound here.
void GLESGfxDevice::ApplyPendingRenderTarget()
{
    if (!m_TargetPending)
        return;
    // Lowered before the work starts, so if Clear or SetTexture below were to lead back here, the
    // nested call would return at once.
    m_TargetPending = false;
    m_TargetApplied = true;
    // Saved before m_AppliedSetup is overwritten; the mipmap step at the end needs to know which
    // surface was left.
    GLESRenderSurface* previousColor = m_AppliedSetup.colors[0];
    m_AppliedSetup = m_ActiveSetup;
    BindFramebuffer(FramebufferFor(m_AppliedSetup));
    ApplyViewportAndScissor();
    GLESRenderSurface* color = m_AppliedSetup.colors[0];
    GLESRenderSurface* depth = m_AppliedSetup.depth;
    const bool clearColor = color != nullptr && color->clearPending;
    const bool clearDepth = depth != nullptr && depth->clearPending;
    // One request is enough to reset both flags, but the clear mask covers only the parts that
    // asked. With colour pending and depth not, depth and stencil keep their contents.
    if (clearColor || clearDepth)
    {
        if (color != nullptr)
            color->clearPending = false;
        if (depth != nullptr)
            depth->clearPending = false;
        // Tile-based GPUs would otherwise load the previous contents into tile memory.
        if (gGLESDriverFlags.tiledGPU)
        {
            const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            Clear((clearColor ? kGfxClearColor : 0) | (clearDepth ? kGfxClearDepth | kGfxClearStencil : 0), black, 1.0f, 0);
        }
    }
    // Lower mips are rebuilt from level 0 once drawing into the surface has ended. If only the
    // depth surface changed, the colour surface is still being drawn into and nothing is generated
    // yet.
    if (previousColor != nullptr && previousColor != color && !previousColor->backBuffer &&
        (previousColor->createFlags & kCreateMipMaps) && (previousColor->createFlags & kCreateGenerateMips))
    {
        const GLuint texture = GLuint(TextureIdMapGet(previousColor->textureID));
        const GLenum target = previousColor->dimension == kTexDimCUBE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
        // glGenerateMipmap works on the texture bound to the active unit, so the surface's texture
        // has to be bound first.
        SetTexture(kShaderFragment, 0, 0, previousColor->textureID, TextureDimension(previousColor->dimension),
                   std::numeric_limits<float>::infinity());
        if (texture != 0)
            GLES_CALL(glGenerateMipmap)(target);
    }
}

// Binds a setup at once and then carries out the invalidations that DiscardContents had to
// postpone. When the framebuffer is already bound, the bind and draw buffer calls are skipped but
// postponed invalidations are still issued.
void GLESGfxDevice::BindSetupES3(const GLESRenderTargetSetup& setup)
{
    // The exact pair of back buffer records goes straight to framebuffer 0; other setups are
    // looked up or built by FramebufferFor.
    const bool backBuffer = setup.colors[0] == &m_BackBufferColorRecord && setup.depth == &m_BackBufferDepthRecord;
    const GLuint framebuffer = backBuffer ? 0 : FramebufferFor(setup);
    const bool changed = framebuffer != m_BoundFramebuffer;
    if (changed)
    {
        BindFramebuffer(framebuffer);
        // ES 3.0 accepts GL_BACK only for framebuffer 0, and for other framebuffers entry i must
        // be attachment i or GL_NONE. Colours {A, null, B} therefore give attachment 0, GL_NONE,
        // attachment 2 rather than a packed list.
        GLenum buffers[4] = {GL_NONE, GL_NONE, GL_NONE, GL_NONE};
        GLsizei count = 0;
        if (framebuffer == 0)
            buffers[count++] = GL_BACK;
        else
            for (int i = 0; i < setup.count; ++i)
                buffers[count++] = setup.colors[i] != nullptr ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
        // A setup with no colours has count 0; sending one GL_NONE entry then switches colour
        // output off explicitly.
        GLES_CALL(glDrawBuffers)(std::max(count, GLsizei(1)), buffers);
        if (m_FrameStats.collecting)
            ++m_FrameStats.renderTargetChanges;
    }
    // Four colours plus depth and stencil make the largest list.
    GLenum invalidate[6];
    GLsizei n = 0;
    // This has to follow the bind, because glInvalidateFramebuffer acts on the bound framebuffer.
    // Each flag is lowered as it is used, so later drawing is not thrown away by the same request.
    for (int i = 0; i < setup.count; ++i)
        if (setup.colors[i] != nullptr && setup.colors[i]->invalidatePending)
        {
            setup.colors[i]->invalidatePending = false;
            invalidate[n++] = framebuffer == 0 ? GL_COLOR : GL_COLOR_ATTACHMENT0 + i;
        }
    if (setup.depth != nullptr && setup.depth->invalidatePending)
    {
        setup.depth->invalidatePending = false;
        // A depth surface without storage has nothing attached to invalidate, though its flag is
        // still lowered. For framebuffer 0 the names refer to the window's own buffers.
        if (setup.depth->kind != GLESRenderSurface::kNoStorage || framebuffer == 0)
        {
            invalidate[n++] = framebuffer == 0 ? GL_DEPTH : GL_DEPTH_ATTACHMENT;
            invalidate[n++] = framebuffer == 0 ? GL_STENCIL : GL_STENCIL_ATTACHMENT;
        }
    }
    if (n > 0)
        GLES_CALL(glInvalidateFramebuffer)(GL_FRAMEBUFFER, n, invalidate);
}

void GLESGfxDevice::SetRenderTargets(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel,
                                     int cubeFace)
{
    // The handles are turned into surface pointers in a local array of four, with entries beyond
    // count or from a null array left null.
    GLESRenderSurface* colorSurfaces[4] = {};
    for (int i = 0; i < std::clamp(count, 0, 4); ++i)
        colorSurfaces[i] = colors != nullptr ? static_cast<GLESRenderSurface*>(colors[i]) : nullptr;
    const GLESRenderTargetSetup setup =
        SetupOf(count, colorSurfaces, static_cast<GLESRenderSurface*>(depth), mipLevel, cubeFace);
    if (m_GLES3)
    {
        // No early return for an unchanged setup here: BindSetupES3 skips a redundant bind itself
        // and may still have invalidations to issue.
        SetActiveSetup(setup);
        BindSetupES3(setup);
        return;
    }
    // On ES 2.0 setting the same target again costs nothing and does not raise the pending flag.
    if (std::memcmp(&setup, &m_ActiveSetup, sizeof(setup)) == 0)
        return;
    if (m_FrameStats.collecting)
        ++m_FrameStats.renderTargetChanges;
    // Both calls rely on the old framebuffer still being bound: the first may read the window's
    // framebuffer from GL, and the second discards through the current binding. The new target is
    // not bound until ApplyPendingRenderTarget.
    EnsureBackBufferFacts();
    DiscardAppliedSurfaces();
    SetActiveSetup(setup);
    // The next blend state applies in full: the colour mask depends on the target.
    m_State.cache.blend = nullptr;
}

// Surfaces -----------------------------------------------------------------------------------------

GLESRenderSurface* GLESGfxDevice::NewSurface(TextureID texture, int width, int height, int samples, UInt32 flags,
                                             bool color, int format)
{
    // Fills the fields shared by colour and depth surfaces; the storage methods set kind,
    // internalFormat and the GL objects afterwards. The surface lives until DestroyRenderSurface
    // deletes it.
    GLESRenderSurface* surface = new GLESRenderSurface();
    surface->textureID = texture;
    surface->width = width;
    surface->height = height;
    // The inner max keeps the upper bound at 1 or more, as std::clamp requires. With maxAASamples
    // of 4, a request for 0 becomes 1 and a request for 8 becomes 4.
    surface->samples = std::clamp(samples, 1, std::max(gGraphicsCaps.gl.maxAASamples, 1));
    surface->createFlags = flags;
    surface->colorSurface = color;
    surface->backBuffer = false;
    // The meaning depends on the surface: a kRTFormat value for colour, but 0, 1 or 2 for depth.
    surface->format = format;
    return surface;
}

// Creates a renderbuffer with storage and leaves the renderbuffer binding at 0. The caller owns
// the name and stores it in the surface, from where DestroyRenderSurface deletes it.
unsigned GLESGfxDevice::MakeRenderbuffer(unsigned internalFormat, int width, int height, int samples)
{
    GLuint renderbuffer = 0;
    GLES_CALL(glGenRenderbuffers)(1, &renderbuffer);
    GLES_CALL(glBindRenderbuffer)(GL_RENDERBUFFER, renderbuffer);
    typedef void (*StorageMultisample)(GLenum, GLsizei, GLenum, GLsizei, GLsizei);
    const void* multisample = gGLESExtensions != nullptr ? gGLESExtensions->renderbufferStorageMultisample : nullptr;
    // ES 3.0 has multisampled storage in core and ES 2.0 needs an extension entry point. Without
    // it a request for several samples quietly becomes single-sampled storage.
    if (samples > 1 && m_GLES3)
        GLES_CALL(glRenderbufferStorageMultisample)(GL_RENDERBUFFER, samples, internalFormat, width, height);
    else if (samples > 1 && gGraphicsCaps.hasMultiSample && multisample != nullptr)
        reinterpret_cast<StorageMultisample>(const_cast<void*>(multisample))(GL_RENDERBUFFER, samples, internalFormat,
                                                                              width, height);
    else
        GLES_CALL(glRenderbufferStorage)(GL_RENDERBUFFER, internalFormat, width, height);
    GLES_CALL(glBindRenderbuffer)(GL_RENDERBUFFER, 0);
    return renderbuffer;
}

// Chooses between three kinds of storage: a plain colour renderbuffer for depth formats, a
// renderbuffer when there is no texture id, and otherwise a 2D or cube texture.
void GLESGfxDevice::CreateColorStorageES2(GLESRenderSurface& surface)
{
    if (surface.textureID != 0)
        EnsureGLTextureName(surface.textureID);
    // A depth format still gets a colour renderbuffer of the same size, so the framebuffer has a
    // colour attachment. The depthOnly flag lets ActiveTargetHasNoColor report that it does not
    // count as colour.
    if (IsDepthRenderTextureFormat(surface.format))
    {
        surface.depthOnly = true;
        surface.kind = GLESRenderSurface::kRenderbuffer;
        surface.renderbuffer = MakeRenderbuffer(GL_RGBA4, surface.width, surface.height, 1);
        return;
    }
    const ColorStorage storage = ColorStorageES2(surface.format, (surface.createFlags & kCreateSRGB) != 0);
    surface.internalFormat = unsigned(storage.internal);
    if (surface.textureID == 0)
    {
        // Renderbuffers need a sized format, so the unsized one from ColorStorageES2 cannot be
        // used. For formats other than these two, no renderbuffer is made.
        const GLenum internal = surface.format == kRTFormatARGB32 ? GL_RGBA8_OES
                                : surface.format == kRTFormatRGB565 ? GL_RGB565
                                                                     : 0;
        surface.kind = GLESRenderSurface::kRenderbuffer;
        if (internal != 0)
            surface.renderbuffer = MakeRenderbuffer(internal, surface.width, surface.height, surface.samples);
        return;
    }
    surface.kind = surface.dimension == kTexDimCUBE ? GLESRenderSurface::kCubeTexture : GLESRenderSurface::kTexture;
    // Binds the texture so that the glTexImage2D and parameter calls below act on it.
    SetTexture(kShaderFragment, 0, 0, surface.textureID, TextureDimension(surface.dimension),
               std::numeric_limits<float>::infinity());
    if (surface.dimension == kTexDimCUBE)
    {
        // Six faces of equal size and format are needed before GL treats a cube map as complete.
        for (int face = 0; face < 6; ++face)
            GLES_CALL(glTexImage2D)(CubeFaceTarget(face), 0, storage.internal, surface.width, surface.height, 0,
                                    storage.format, storage.type, nullptr);
        if (surface.createFlags & kCreateMipMaps)
            GLES_CALL(glGenerateMipmap)(GL_TEXTURE_CUBE_MAP);
        return;
    }
    // GL's default minification filter uses mipmaps, which would leave a texture with only level 0
    // incomplete. Clamping is also needed for sizes that are not powers of two on ES 2.0.
    GLES_CALL(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    GLES_CALL(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    GLES_CALL(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    GLES_CALL(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GLES_CALL(glTexImage2D)(GL_TEXTURE_2D, 0, storage.internal, surface.width, surface.height, 0, storage.format,
                            storage.type, nullptr);
    // Allocates the lower levels up front; ApplyPendingRenderTarget fills them with real contents
    // after drawing when kCreateGenerateMips is set.
    if (surface.createFlags & kCreateMipMaps)
        GLES_CALL(glGenerateMipmap)(GL_TEXTURE_2D);
}

// Format 2 asks for packed 24-bit depth with stencil, then for 24-bit depth alone, and falls back
// to 16 bits as the GPU allows; other formats go directly to 16 bits. hasStencil is set only for
// the packed format, and AttachSetup relies on it.
void GLESGfxDevice::CreateDepthStorageES2(GLESRenderSurface& surface)
{
    GLenum internal = 0, format = GL_DEPTH_COMPONENT, type = GL_UNSIGNED_SHORT;
    if (surface.format == 2 && gGraphicsCaps.hasRenderTargetStencil)
    {
        internal = GL_DEPTH24_STENCIL8_OES, format = GL_DEPTH_STENCIL_OES, type = GL_UNSIGNED_INT_24_8_OES;
        surface.hasStencil = true;
    }
    else if (surface.format == 2 && gGraphicsCapsGLES.hasDepth24)
        internal = GL_DEPTH_COMPONENT24_OES, type = GL_UNSIGNED_BYTE;
    else
        internal = gGraphicsCapsGLES.hasNonLinearDepth ? 0x8E2C /* GL_DEPTH_COMPONENT16_NONLINEAR_NV */ : GL_DEPTH_COMPONENT16;
    surface.internalFormat = internal;
    // The GL name is looked up, not created, so an id that has no name yet gets a renderbuffer
    // instead of a texture.
    const GLuint texture = GLuint(TextureIdMapGet(surface.textureID));
    if (texture == 0)
    {
        surface.kind = GLESRenderSurface::kRenderbuffer;
        surface.renderbuffer = MakeRenderbuffer(internal, surface.width, surface.height, surface.samples);
        return;
    }
    surface.kind = GLESRenderSurface::kTexture;
    GLES_CALL(glBindTexture)(GL_TEXTURE_2D, texture);
    GLES_CALL(glTexImage2D)(GL_TEXTURE_2D, 0, GLint(format), surface.width, surface.height, 0, format, type, nullptr);
    GLES_CALL(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    GLES_CALL(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    GLES_CALL(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    GLES_CALL(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Comparison mode makes a sample return the result of reference <= stored depth instead of the
    // depth itself, as shadow samplers expect.
    if (surface.createFlags & kCreateShadowMap)
    {
        GLES_CALL(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE_EXT, GL_COMPARE_REF_TO_TEXTURE_EXT);
        GLES_CALL(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC_EXT, GL_LEQUAL);
    }
    GLES_CALL(glBindTexture)(GL_TEXTURE_2D, 0);
    // The unit cache no longer knows what unit 0 holds.
    m_State.cache.units[std::max(m_State.cache.activeUnit, 0)].handles[0] = -1;
}

// A single-sampled surface with a texture id renders straight into the texture. Otherwise the
// storage is a renderbuffer, which ResolveColorSurface can later blit into a texture.
void GLESGfxDevice::CreateColorStorageES3(GLESRenderSurface& surface)
{
    const GLint internal = ColorInternalES3(surface.format, (surface.createFlags & kCreateSRGB) != 0);
    surface.internalFormat = unsigned(internal);
    // Both cases end without storage, but depthOnly separates them: it is true when the format has
    // no colour and false when a colour format was asked to go without storage.
    if ((surface.createFlags & kCreateNoStorage) || internal == 0)
    {
        surface.kind = GLESRenderSurface::kNoStorage;
        surface.depthOnly = internal == 0;
        return;
    }
    const bool cube = surface.dimension == kTexDimCUBE;
    // The sample count was already clamped by NewSurface, so a request for 4 on a GPU whose
    // maximum is 1 arrives as 1 and takes the texture path.
    if (surface.textureID != 0 && surface.samples < 2)
    {
        if (surface.dimension != kTexDim2D && !cube)
            return;
        surface.kind = cube ? GLESRenderSurface::kCubeTexture : GLESRenderSurface::kTexture;
        EnsureGLTextureName(surface.textureID);
        SetTexture(kShaderFragment, 0, 0, surface.textureID, TextureDimension(surface.dimension),
                   std::numeric_limits<float>::infinity());
        GLenum format = 0, type = 0;
        FormatAndTypeES3(internal, format, type);
        // A cube needs one call per face target, a 2D texture a single call.
        for (int face = 0; face < (cube ? 6 : 1); ++face)
            GLES_CALL(glTexImage2D)(cube ? CubeFaceTarget(face) : GL_TEXTURE_2D, 0, internal, surface.width,
                                    surface.height, 0, format, type, nullptr);
        return;
    }
    surface.kind = cube ? GLESRenderSurface::kCubeRenderbuffer : GLESRenderSurface::kRenderbuffer;
    if (cube)
        for (unsigned& renderbuffer : surface.faceRenderbuffers)
            renderbuffer = MakeRenderbuffer(GLenum(internal), surface.width, surface.height, surface.samples);
    else
        surface.renderbuffer = MakeRenderbuffer(GLenum(internal), surface.width, surface.height, surface.samples);
}

// Follows the same split between texture and renderbuffer as the colour method. Depth format 0
// means no depth at all and yields kNoStorage, which AttachSetup skips.
void GLESGfxDevice::CreateDepthStorageES3(GLESRenderSurface& surface)
{
    if (surface.format == 0 || (surface.createFlags & kCreateNoStorage))
    {
        surface.kind = GLESRenderSurface::kNoStorage;
        return;
    }
    const bool shadow = (surface.createFlags & kCreateShadowMap) != 0;
    // Only shadow maps follow the requested depth: format 1 gives 16 bits and format 2 gives 24. A
    // surface that is not a shadow map gets depth with stencil even for format 1.
    const GLint internal = shadow ? (surface.format == 1 ? GL_DEPTH_COMPONENT16 : GL_DEPTH_COMPONENT24) : GL_DEPTH24_STENCIL8;
    surface.internalFormat = unsigned(internal);
    surface.hasStencil = internal == GL_DEPTH24_STENCIL8;
    const bool cube = surface.dimension == kTexDimCUBE;
    if (surface.textureID != 0 && surface.samples < 2)
    {
        surface.kind = cube ? GLESRenderSurface::kCubeTexture : GLESRenderSurface::kTexture;
        EnsureGLTextureName(surface.textureID);
        SetTexture(kShaderFragment, 0, 0, surface.textureID, TextureDimension(surface.dimension),
                   std::numeric_limits<float>::infinity());
        GLenum format = 0, type = 0;
        FormatAndTypeES3(internal, format, type);
        const GLenum target = cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
        for (int face = 0; face < (cube ? 6 : 1); ++face)
            GLES_CALL(glTexImage2D)(cube ? CubeFaceTarget(face) : GL_TEXTURE_2D, 0, internal, surface.width,
                                    surface.height, 0, format, type, nullptr);
        if (shadow)
        {
            // Shadow samplers in ES 3.0 need comparison mode on the texture; without it their
            // results are undefined.
            GLES_CALL(glTexParameteri)(target, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
            GLES_CALL(glTexParameteri)(target, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
        }
        return;
    }
    surface.kind = cube ? GLESRenderSurface::kCubeRenderbuffer : GLESRenderSurface::kRenderbuffer;
    if (cube)
        for (unsigned& renderbuffer : surface.faceRenderbuffers)
            renderbuffer = MakeRenderbuffer(GLenum(internal), surface.width, surface.height, surface.samples);
    else
        surface.renderbuffer = MakeRenderbuffer(GLenum(internal), surface.width, surface.height, surface.samples);
}

RenderSurfaceHandle GLESGfxDevice::CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int,
                                                            TextureDimension dim, int format, UInt32 createFlags)
{
    // ES 2.0 refuses formats the caps do not list, so callers must be ready for null. ES 3.0 skips
    // this check and relies on the mapping in ColorInternalES3.
    if (!m_GLES3 && (!gGraphicsCaps.hasRenderToTexture || !gGraphicsCaps.SupportsRenderTextureFormat(format)))
        return nullptr;
    GLESRenderSurface* surface = NewSurface(texture, width, height, samples, createFlags, true, format);
    // Set before storage is created, because the storage methods choose between 2D and cube from
    // it.
    surface->dimension = dim;
    if (m_GLES3)
        CreateColorStorageES3(*surface);
    else
        CreateColorStorageES2(*surface);
    return surface;
}

RenderSurfaceHandle GLESGfxDevice::CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                            TextureDimension dim, int depthFormat, UInt32 createFlags)
{
    if (!m_GLES3 && !gGraphicsCaps.hasRenderToTexture)
        return nullptr;
    GLESRenderSurface* surface = NewSurface(texture, width, height, samples, createFlags, false, depthFormat);
    // ES 2.0 depth is kept as 2D even for a cube target, so one depth buffer serves whichever face
    // is being drawn.
    surface->dimension = m_GLES3 ? int(dim) : kTexDim2D;
    if (m_GLES3)
        CreateDepthStorageES3(*surface);
    else
        CreateDepthStorageES2(*surface);
    return surface;
}

// Takes the surface out of use before freeing it: first the current target, then the cached
// framebuffers that name it, then its GL objects and the record itself. The back buffer records
// belong to the device and are left untouched.
void GLESGfxDevice::DestroyRenderSurface(RenderSurfaceHandle& handle)
{
    GLESRenderSurface* surface = static_cast<GLESRenderSurface*>(handle);
    if (surface == nullptr || surface->backBuffer)
        return;
    // Clears the caller's handle through the reference; other copies of the handle become dangling
    // when the surface is deleted below.
    handle = nullptr;
    if (Uses(m_ActiveSetup, surface))
    {
        if (!m_GLES3)
            ErrorString("RenderTexture warning: Destroying active render texture. Switching to main context.");
        SetActiveSetup(m_DefaultSetup);
        m_AppliedSetup = m_DefaultSetup;
        BindFramebuffer(m_BackBufferFramebuffer);
        // SetActiveSetup has just raised this on ES 2.0, but the default target was bound directly
        // above.
        m_TargetPending = false;
    }
    else if (!m_GLES3 && Uses(m_AppliedSetup, surface))
    {
        // On ES 2.0 a surface can still be bound after a new target was requested but not yet
        // applied. The pending flag stays up so the requested target is still bound later, and
        // resetting m_AppliedSetup keeps ApplyPendingRenderTarget from reading the deleted surface
        // as the previous colour.
        m_AppliedSetup = m_DefaultSetup;
        BindFramebuffer(m_BackBufferFramebuffer);
    }
    // Entries are matched by surface pointer. If one stayed behind, a new surface allocated at the
    // same address could find a framebuffer whose attachments are gone.
    for (auto it = m_Framebuffers.begin(); it != m_Framebuffers.end();)
    {
        if (!Uses(it->first, surface) || it->second == m_BackBufferFramebuffer)
        {
            ++it;
            continue;
        }
        GLuint framebuffer = it->second;
        GLES_CALL(glDeleteFramebuffers)(1, &framebuffer);
        it = m_Framebuffers.erase(it);
    }
    // A cube texture of a render texture stays with its owner; every other texture goes with the surface.
    if (surface->textureID != 0 && surface->kind != GLESRenderSurface::kCubeTexture)
        DeleteTexture(surface->textureID);
    if (surface->renderbuffer != 0)
        GLES_CALL(glDeleteRenderbuffers)(1, &surface->renderbuffer);
    for (unsigned& renderbuffer : surface->faceRenderbuffers)
        if (renderbuffer != 0)
            GLES_CALL(glDeleteRenderbuffers)(1, &renderbuffer);
    delete surface;
}

// Tells the driver that a surface's contents are no longer needed. ES 2.0 only sets flags that the
// next target change acts on, while ES 3.0 invalidates at once if the surface is attached now and
// otherwise waits for the next bind.
void GLESGfxDevice::DiscardContents(RenderSurfaceHandle& handle)
{
    GLESRenderSurface* surface = static_cast<GLESRenderSurface*>(handle);
    if (surface == nullptr)
        return;
    if (!m_GLES3)
    {
        const bool active = surface == m_ActiveColor || surface == m_ActiveDepth;
        // A surface that is not active gets false here, which also cancels an earlier request.
        surface->discardPending = active && gGraphicsCapsGLES.hasDiscardFramebuffer;
        // On tiled GPUs the clear is requested even for an inactive surface, so its old contents
        // need not be loaded when it is next bound.
        if (gGLESDriverFlags.tiledGPU)
            surface->clearPending = true;
        return;
    }
    GLenum attachments[5];
    GLsizei n = 0;
    for (int i = 0; i < m_ActiveSetup.count; ++i)
        if (m_ActiveSetup.colors[i] == surface)
            attachments[n++] = m_BoundFramebuffer == 0 ? GL_COLOR : GL_COLOR_ATTACHMENT0 + i;
    if (m_ActiveSetup.depth == surface)
    {
        // Framebuffer 0 takes depth and stencil as separate names, while a framebuffer object
        // accepts the combined attachment.
        if (m_BoundFramebuffer == 0)
            attachments[n++] = GL_DEPTH, attachments[n++] = GL_STENCIL;
        else
            attachments[n++] = GL_DEPTH_STENCIL_ATTACHMENT;
    }
    // An empty list means the surface is not part of the active setup. BindSetupES3 picks up the
    // flag when the surface is next bound.
    if (n > 0)
        GLES_CALL(glInvalidateFramebuffer)(GL_FRAMEBUFFER, n, attachments);
    else
        surface->invalidatePending = true;
}

void GLESGfxDevice::ResolveColorSurface(RenderSurfaceHandle srcHandle, RenderSurfaceHandle dstHandle)
{
    GLESRenderSurface* source = static_cast<GLESRenderSurface*>(srcHandle);
    GLESRenderSurface* destination = static_cast<GLESRenderSurface*>(dstHandle);
    if (source == nullptr || destination == nullptr)
        return;
    if (!m_GLES3)
    {
        if (!source->colorSurface || !destination->colorSurface)
        {
            WarningString("RenderTexture: Resolving non-color surfaces.");
            return;
        }
        if (source->renderbuffer == 0 || TextureIdMapGet(destination->textureID) == 0)
        {
            WarningString("RenderTexture: Resolving NULL buffers.");
            return;
        }
        // Only the APPLE extension resolves on ES 2.0, and this platform never yields its entry point.
        return;
    }
    // Each surface gets a framebuffer of its own without depth, cached like other setups. Face -1
    // clamps to the first face if a surface is a cube.
    const GLESRenderTargetSetup from = SetupOf(1, &source, nullptr, 0, -1);
    const GLESRenderTargetSetup to = SetupOf(1, &destination, nullptr, 0, -1);
    GLES_CALL(glBindFramebuffer)(GL_READ_FRAMEBUFFER, FramebufferFor(from));
    GLES_CALL(glBindFramebuffer)(GL_DRAW_FRAMEBUFFER, FramebufferFor(to));
    // The same rectangle is used on both sides because ES 3.0 requires that when the source is
    // multisampled. The size comes from the source, so the destination is expected to match it.
    GLES_CALL(glBlitFramebuffer)(0, 0, source->width, source->height, 0, 0, source->width, source->height,
                                 GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Returns reading and drawing to the tracked framebuffer; the binds above bypassed
    // BindFramebuffer, so m_BoundFramebuffer still holds the right name.
    GLES_CALL(glBindFramebuffer)(GL_FRAMEBUFFER, m_BoundFramebuffer);
}

// Copies depth from the framebuffer bound at the time of the call into the given depth surface.
// The colour surface is optional and only completes the destination framebuffer.
void GLESGfxDevice::ResolveDepthIntoTexture(RenderSurfaceHandle colorHandle, RenderSurfaceHandle depthHandle)
{
    GLESRenderSurface* color = static_cast<GLESRenderSurface*>(colorHandle);
    GLESRenderSurface* depth = static_cast<GLESRenderSurface*>(depthHandle);
    if (!m_GLES3 || depth == nullptr)
        return;
    const GLuint framebuffer = FramebufferFor(SetupOf(color != nullptr ? 1 : 0, &color, depth, 0, -1));
    GLES_CALL(glBindFramebuffer)(GL_FRAMEBUFFER, framebuffer);
    // glReadBuffer changes the framebuffer bound for reading, so the destination is bound to both
    // targets first. The next two binds then make the tracked framebuffer the source.
    GLES_CALL(glReadBuffer)(GL_NONE);
    GLES_CALL(glBindFramebuffer)(GL_READ_FRAMEBUFFER, m_BoundFramebuffer);
    GLES_CALL(glBindFramebuffer)(GL_DRAW_FRAMEBUFFER, framebuffer);
    // GL allows only nearest filtering when depth is blitted.
    GLES_CALL(glBlitFramebuffer)(0, 0, depth->width, depth->height, 0, 0, depth->width, depth->height,
                                 GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    GLES_CALL(glBindFramebuffer)(GL_FRAMEBUFFER, m_BoundFramebuffer);
}

int GLESGfxDevice::GetDefaultRenderTextureFormat()
{
    if (m_GLES3)
        return kRTFormatARGB32;
    int format = kRTFormatARGB32;
    // On ES 2.0 the default follows the active colour surface, so a temporary texture matches the
    // target in use.
    if (m_ActiveColor != nullptr)
        format = m_ActiveColor->format;
    else
    {
        // With no active colour surface the format is worked out from the channel sizes of the
        // bound framebuffer. Sizes of 5, 6, 5 and 0 give kRTFormatRGB565, while 8, 8, 8, 8 match
        // no case and keep kRTFormatARGB32.
        GLint r = 0, g = 0, b = 0, a = 0;
        GLES_CALL(glGetIntegerv)(GL_RED_BITS, &r);
        GLES_CALL(glGetIntegerv)(GL_GREEN_BITS, &g);
        GLES_CALL(glGetIntegerv)(GL_BLUE_BITS, &b);
        GLES_CALL(glGetIntegerv)(GL_ALPHA_BITS, &a);
        if (r == 4 && g == 4 && b == 4 && a == 4)
            format = kRTFormatARGB4444;
        else if (r == 5 && g == 5 && b == 5 && a == 1)
            format = kRTFormatARGB1555;
        else if (r == 5 && g == 6 && b == 5 && a == 0)
            format = kRTFormatRGB565;
    }
    // The range test must come first, as it guards the array index. A format outside the table or
    // unsupported falls back to kRTFormatARGB32.
    return format >= 0 && format < kRenderTextureFormatCount && gGraphicsCaps.supportsRenderTextureFormat[format]
               ? format
               : kRTFormatARGB32;
}

// On ES 2.0 without half-float targets this returns the ordinary default, so callers cannot count
// on getting an HDR format.
int GLESGfxDevice::GetDefaultHDRRenderTextureFormat()
{
    if (m_GLES3 || gGraphicsCaps.supportsRenderTextureFormat[kRTFormatARGBHalf])
        return kRTFormatARGBHalf;
    return GetDefaultRenderTextureFormat();
}
