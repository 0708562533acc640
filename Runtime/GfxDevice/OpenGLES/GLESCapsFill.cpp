// Filling GraphicsCaps for the OpenGL ES devices: limits from glGetIntegerv, features from the
// extension string, ES 2.0 render-texture formats probed on a throw-away framebuffer, and the
// entry points ES 2.0 has only as extensions.
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESDeviceSupport.h"
#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.h"
#include "Runtime/GfxDevice/OpenGLES/GLESProgramCache.h"
#include "Runtime/Textures/TextureFormat.h"

#include <algorithm>
#include <string>

// Null until one of the two load functions has run. FillVendorSection and FillGLES20Caps read
// through it unchecked, so the table has to be loaded before them.
GLESExtensionFunctions* gGLESExtensions = nullptr;

namespace
{
// Index 0 belongs to ES 2.0 and index 1 to ES 3.0, so loading one version leaves the other's
// pointers alone.
GLESExtensionFunctions gTables[2];
// The default lookup. While it is installed, ES 2.0 features that need an extension entry point
// stay off, even if the extension string names them.
void* NoProcAddress(const char*)
{
    return nullptr;
}
GLESProcAddressLookup gLookup = &NoProcAddress;

// Order matters: the bare name comes first, so a name that already carries its suffix, such as
// glMapBufferOES, is found as given.
const char* const kSuffixes[] = {"", "KHR", "OES", "EXT", "NV"};

// The first entry point found under the name followed by each suffix.
void* LookUpWithSuffixes(const char* name)
{
    // For "glGenQueries" this asks for glGenQueries, then glGenQueriesKHR, glGenQueriesOES,
    // glGenQueriesEXT and glGenQueriesNV, and stops at the first that is not null.
    for (const char* suffix : kSuffixes)
        if (void* address = GetGLESProcAddress((std::string(name) + suffix).c_str()))
            return address;
    return nullptr;
}

// Both fill functions install the string source and reset the extension cache before the first
// call here; an earlier call could answer for the previous context.
bool Has(const char* extension)
{
    return IsGLExtensionSupported(extension);
}

// GL leaves the output untouched when it rejects a query, so preset is the answer for a limit the
// driver does not know.
int GetInteger(GLenum name, int preset)
{
    GLint value = preset;
    GLES_CALL(glGetIntegerv)(name, &value);
    return value;
}

// Handed to the extension code as its source of GL strings; without a loaded glGetString it
// answers null instead of calling through an empty entry.
const GLubyte* GetStringThroughTable(unsigned name)
{
    return GLES_HAS(glGetString) ? GLES_CALL(glGetString)(name) : nullptr;
}

// An 8 x 8 framebuffer with a 16-bit depth buffer and one texture, used while the ES 2.0 caps are
// filled to learn which colour formats can be rendered into.
class RenderFormatProbe
{
public:
    // The framebuffer and renderbuffer stay bound for the probe's whole life, and Test relies on
    // that: nothing else may change these bindings between two tests.
    RenderFormatProbe()
    {
        GLES_CALL(glGenFramebuffers)(1, &m_Framebuffer);
        GLES_CALL(glGenRenderbuffers)(1, &m_Depth);
        GLES_CALL(glGenTextures)(1, &m_Texture);
        GLES_CALL(glBindFramebuffer)(GL_FRAMEBUFFER, m_Framebuffer);
        GLES_CALL(glBindRenderbuffer)(GL_RENDERBUFFER, m_Depth);
        // The depth storage is allocated once and shared by all tests, so the colour textures must
        // be 8 x 8 too: ES 2.0 wants attachments of equal size.
        GLES_CALL(glRenderbufferStorage)(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, 8, 8);
    }
    // Needs the same context still current. The bindings go back to 0, not to whatever was bound
    // before the probe was made.
    ~RenderFormatProbe()
    {
        GLES_CALL(glFramebufferTexture2D)(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        GLES_CALL(glFramebufferRenderbuffer)(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, 0);
        GLES_CALL(glBindFramebuffer)(GL_FRAMEBUFFER, 0);
        GLES_CALL(glBindRenderbuffer)(GL_RENDERBUFFER, 0);
        GLES_CALL(glDeleteTextures)(1, &m_Texture);
        GLES_CALL(glDeleteRenderbuffers)(1, &m_Depth);
        GLES_CALL(glDeleteFramebuffers)(1, &m_Framebuffer);
    }
    // Gives the one texture a new image in the wanted format, attaches it with the depth buffer
    // and asks the driver whether the framebuffer is complete. The texture is reused, so each call
    // replaces the image of the one before.
    bool Test(GLint internalFormat, GLenum format, GLenum type)
    {
        GLES_CALL(glBindTexture)(GL_TEXTURE_2D, m_Texture);
        // The texture has a single level, and GL's default minifying filter expects mipmaps.
        // Nearest filtering also suits float formats, which ES 2.0 need not filter linearly.
        GLES_CALL(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        GLES_CALL(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        GLES_CALL(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        GLES_CALL(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        GLES_CALL(glTexImage2D)(GL_TEXTURE_2D, 0, internalFormat, 8, 8, 0, format, type, nullptr);
        GLES_CALL(glFramebufferTexture2D)(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_Texture, 0);
        GLES_CALL(glFramebufferRenderbuffer)(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, m_Depth);
        const bool complete = GLES_CALL(glCheckFramebufferStatus)(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        GLES_CALL(glBindTexture)(GL_TEXTURE_2D, 0);
        return complete;
    }

private:
    GLuint m_Framebuffer = 0, m_Depth = 0, m_Texture = 0;
};

// Items both versions fill the same way, ahead of the version's own.
void FillCommonItems(GraphicsCaps& caps)
{
    // Fixed for both versions; nothing is asked of the driver for these two.
    caps.shaderLevel = 30;
    caps.maxLights = 4;
    caps.hasAnisoFilter = Has("GL_EXT_texture_filter_anisotropic");
    // The enum exists only with the extension, so it is queried only then; 1 means no anisotropic
    // filtering.
    caps.maxAnisoLevel = caps.hasAnisoFilter ? GetInteger(GL_TEXTURE_MAX_ANISOTROPY_EXT, 1) : 1;
    // A driver reporting 32 units gives 16, and a failed query gives 16 as well. The lower bound
    // keeps at least one unit.
    const int units = std::clamp(GetInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, 16), 1, 16);
    caps.maxTexUnits = caps.maxTexImageUnits = caps.maxTexCoords = units;
    // The value already in caps is the preset, so a failed query keeps the shared record's own
    // limit.
    caps.maxTextureSize = GetInteger(GL_MAX_TEXTURE_SIZE, caps.maxTextureSize);
    caps.maxCubeMapSize = GetInteger(GL_MAX_CUBE_MAP_TEXTURE_SIZE, caps.maxCubeMapSize);
    caps.maxRenderTextureSize = GetInteger(GL_MAX_RENDERBUFFER_SIZE, caps.maxRenderTextureSize);
    caps.hasBlendSquare = caps.hasSeparateAlphaBlend = caps.hasBlendSub = true;
    // Stays false even where the DXT entries of supportsTextureFormat are set by
    // FillCompressedFormats; the two are filled independently.
    caps.hasS3TCCompression = false;
    caps.hasTimerQuery = false;
    caps.hasRenderToTexture = caps.hasRenderToCubemap = true;
}

// Sets entries of supportsTextureFormat from the extension string, and for ES 3.0 also from what
// that version guarantees. The loops walk ranges of the format enum, so the formats between the
// two named ends must stay contiguous.
void FillCompressedFormats(GraphicsCaps& caps, bool gles3)
{
    bool* formats = caps.supportsTextureFormat;
    const bool s3tc = Has("GL_EXT_texture_compression_s3tc");
    // The full S3TC extension covers all three DXT formats; each narrower extension adds just its
    // own.
    formats[kTexFormatDXT1] = s3tc || Has("GL_EXT_texture_compression_dxt1");
    formats[kTexFormatDXT3] = s3tc || Has("GL_CHROMIUM_texture_compression_dxt3");
    formats[kTexFormatDXT5] = s3tc || Has("GL_CHROMIUM_texture_compression_dxt5");
    // The EXT form counts for ES 2.0 only; on ES 3.0 the APPLE extension alone turns this format
    // on.
    formats[kTexFormatBGRA32] =
        Has("GL_APPLE_texture_format_BGRA8888") || (!gles3 && Has("GL_EXT_texture_format_BGRA8888"));
    const bool pvrtc = Has("GL_IMG_texture_compression_pvrtc");
    for (int format = kTexFormatPVRTC_RGB2; format <= kTexFormatPVRTC_RGBA4; ++format)
        formats[format] = pvrtc;
    // ES 3.0 requires ETC2, whose decoder also reads ETC1 data, so no extension is needed there.
    formats[kTexFormatETC_RGB4] = gles3 || Has("GL_OES_compressed_ETC1_RGB8_texture");
    formats[kTexFormatATC_RGB4] = formats[kTexFormatATC_RGBA8] =
        Has("GL_AMD_compressed_ATC_texture") || Has("GL_ATI_texture_compression_atitc");
    // On ES 2.0 the EAC, ETC2 and ASTC entries are not written and keep the values caps came with.
    if (!gles3)
        return;
    // EAC and ETC2 are core in ES 3.0, so the whole range is set without asking.
    for (int format = kTexFormatEAC_R; format <= kTexFormatETC2_RGBA8; ++format)
        formats[format] = true;
    // One extension covers every block size from 4x4 to 12x12.
    const bool astc = Has("GL_KHR_texture_compression_astc_ldr");
    for (int format = kTexFormatASTC_RGB_4x4; format <= kTexFormatASTC_RGBA_12x12; ++format)
        formats[format] = astc;
}

// Turns the vendor flags and, on ES 2.0, the loaded extension table into the switches of
// gGraphicsCapsGLES. gGLESDriverFlags and gGLESExtensions must both be set for the current context
// before it runs.
void FillVendorSection(bool gles3)
{
    GraphicsCapsGLES& es = gGraphicsCapsGLES;
    const GLESDriverFlags& vendor = gGLESDriverFlags;
    if (gles3)
    {
        // On ES 3.0 Adreno is the exception: dynamic buffers are not mapped, large batches stay in
        // CPU memory and skin bones stay out of the uniform block. Other vendors get the opposite
        // of all three.
        es.mapDynamicBuffers = !vendor.adreno;
        es.keepLargeBatchesInCPU = vendor.adreno;
        es.hasTransformFeedbackSkinning = true;
        es.skinBonesInUniformBlock = !vendor.adreno;
        // Both limits become 0 when the query fails.
        es.maxUniformBlockSize = GetInteger(GL_MAX_UNIFORM_BLOCK_SIZE, 0);
        es.maxVertexUniformComponents = GetInteger(GL_MAX_VERTEX_UNIFORM_COMPONENTS, 0);
        es.hasUniformBuffers = true;
        es.hasHighPrecisionFragment = true;
        // The ES 2.0 switches below are not touched on this path and keep the values they had.
        return;
    }
    const GLESExtensionFunctions& ext = *gGLESExtensions;
    // A feature counts only if the extension is listed and its entry points were found. Code that
    // tests the flag can then call through the table without a null check.
    es.hasMapBuffer = Has("GL_OES_mapbuffer") && ext.mapBufferOES != nullptr && ext.unmapBuffer != nullptr;
    es.hasMapBufferRange = Has("GL_EXT_map_buffer_range") && ext.mapBufferRange != nullptr && ext.unmapBuffer != nullptr;
    es.hasDiscardFramebuffer = Has("GL_EXT_discard_framebuffer") && ext.discardFramebuffer != nullptr;
    // Needs both extensions, one for choosing the draw buffers and one for the extra colour
    // attachments.
    es.hasDrawBuffersNV =
        Has("GL_NV_draw_buffers") && Has("GL_NV_fbo_color_attachments") && ext.drawBuffersNV != nullptr;
    es.hasDepth24 = Has("GL_OES_depth24");
    es.hasNonLinearDepth = Has("GL_NV_depth_nonlinear");
    es.alphaTestTweak = vendor.powerVR || vendor.adreno;
    // Vertex data is drawn from client memory on three vendors, index data on Mali alone.
    es.clientMemoryDynamicData = vendor.powerVR || vendor.adreno || vendor.mali;
    es.clientMemoryDynamicIndices = vendor.mali;
    es.flushAfterTextureUpload = vendor.adreno;
    // The record is global, so these ES 3.0 switches are cleared in case an ES 3.0 device filled
    // it earlier.
    es.mapDynamicBuffers = es.keepLargeBatchesInCPU = false;
    es.hasTransformFeedbackSkinning = es.skinBonesInUniformBlock = es.isEmulator = false;
    es.hasUniformBuffers = false;
    // On ES 2.0 high precision in fragment programs is claimed for Tegra and Adreno only, decided
    // by vendor and not by a precision query.
    es.hasHighPrecisionFragment = vendor.tegra || vendor.adreno;
}

// Takes texture formats from the extension string and render formats mostly from the probe. It
// needs a current context and halfFloatType already set.
void FillGLES20Formats(GraphicsCaps& caps)
{
    bool* rt = caps.supportsRenderTextureFormat;
    caps.supportsTextureFormat[kTexFormatARGB32] = false;
    caps.supportsTextureFormat[kTexFormatBGR24] = false;
    caps.supportsTextureFormat[kTexFormatAlphaLum16] = false;
    FillCompressedFormats(caps, false);
    // Taken as given, without a probe.
    rt[kRTFormatARGB32] = true;
    rt[kRTFormatARGB2101010] = rt[kRTFormatARGB64] = false;
    rt[kRTFormatR8] = Has("GL_EXT_texture_rg");
    {
        // The inner block ends the probe's life early, so its objects are deleted and framebuffer
        // 0 is bound before the rest of the caps are filled.
        RenderFormatProbe probe;
        rt[kRTFormatRGB565] = probe.Test(GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5);
        rt[kRTFormatARGB4444] = probe.Test(GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4);
        rt[kRTFormatARGB1555] = probe.Test(GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_5_5_5_1);
        const bool rg = Has("GL_EXT_texture_rg");
        // Both extensions are needed: one allows float textures, the other rendering into them.
        // Without the pair the three float entries are not written at all.
        if (Has("GL_OES_texture_float") && Has("GL_EXT_color_buffer_float"))
        {
            rt[kRTFormatARGBFloat] = probe.Test(GL_RGBA, GL_RGBA, GL_FLOAT);
            // The red and red-green enums come from GL_EXT_texture_rg, so the probe is skipped,
            // and the entry is false, when rg is false.
            rt[kRTFormatRFloat] = rg && probe.Test(GL_RED_EXT, GL_RED_EXT, GL_FLOAT);
            rt[kRTFormatRGFloat] = rg && probe.Test(GL_RG_EXT, GL_RG_EXT, GL_FLOAT);
        }
        if (Has("GL_OES_texture_half_float") && Has("GL_EXT_color_buffer_half_float"))
        {
            // ES 2.0 uses the OES enum for half floats, whose value differs from the ES 3.0 one,
            // so the type is read from the record that FillGLES20Caps has just set.
            const GLenum half = gGraphicsCapsGLES.halfFloatType;
            rt[kRTFormatARGBHalf] = probe.Test(GL_RGBA, GL_RGBA, half);
            rt[kRTFormatRHalf] = rg && probe.Test(GL_RED_EXT, GL_RED_EXT, half);
            rt[kRTFormatRGHalf] = rg && probe.Test(GL_RG_EXT, GL_RG_EXT, half);
        }
    }
    const bool packed = Has("GL_OES_packed_depth_stencil");
    caps.hasStencil = caps.hasTwoSidedStencil = packed;
    // Adreno must also list the depth cube map extension before a render target may have a
    // stencil.
    caps.hasRenderTargetStencil = packed && (!gGLESDriverFlags.adreno || Has("GL_OES_depth_texture_cube_map"));
    caps.hasSampleableDepth = Has("GL_OES_depth_texture") || Has("GL_GOOGLE_depth_texture");
    caps.hasSampleableDepthStencil = caps.hasRenderTargetStencil && caps.hasSampleableDepth;
    caps.hasNativeShadowMaps = Has("GL_EXT_shadow_samplers");
    caps.hasHalfFloatVertex = Has("GL_OES_vertex_half_float");
    caps.collectsShadowsInScreenSpace = false;
    // Copies of the two flags above, so these lines must stay below the places where the flags are
    // set.
    rt[kRTFormatDepth] = caps.hasSampleableDepth;
    rt[kRTFormatShadowmap] = caps.hasNativeShadowMaps;
}

// ES 3.0 needs no probe: most entries are fixed, and the float and half-float ones hang on a
// single extension.
void FillGLES30Formats(GraphicsCaps& caps)
{
    bool* rt = caps.supportsRenderTextureFormat;
    FillCompressedFormats(caps, true);
    for (int format : {kRTFormatARGB32, kRTFormatDefault, kRTFormatDepth, kRTFormatShadowmap, kRTFormatRGB565,
                       kRTFormatARGB4444, kRTFormatARGB1555, kRTFormatARGB2101010, kRTFormatR8, kRTFormatARGBInt,
                       kRTFormatRGInt, kRTFormatRInt})
        rt[format] = true;
    rt[kRTFormatARGB64] = false;
    // Decides seven formats at once, the half-float ones and the default HDR format included.
    const bool floats = Has("GL_EXT_color_buffer_float");
    for (int format : {kRTFormatARGBFloat, kRTFormatRGFloat, kRTFormatRFloat, kRTFormatDefaultHDR, kRTFormatARGBHalf,
                       kRTFormatRGHalf, kRTFormatRHalf})
        rt[format] = floats;
    caps.hasStencil = caps.hasRenderTargetStencil = caps.hasTwoSidedStencil = true;
    caps.hasSampleableDepth = caps.hasSampleableDepthStencil = true;
    caps.hasNativeShadowMaps = true;
    caps.hasHalfFloatVertex = true;
    caps.collectsShadowsInScreenSpace = true;
}
} // namespace

// Calls without a null check, because gLookup starts as NoProcAddress and the setter never stores
// null.
void* GetGLESProcAddress(const char* name)
{
    return gLookup(name);
}

// Takes effect at the next load: pointers already copied into a table are not looked up again.
void SetGLESProcAddressLookup(GLESProcAddressLookup lookup)
{
    gLookup = lookup != nullptr ? lookup : &NoProcAddress;
}

// Fills the ES 2.0 table through the lookup and makes it the active one. Names that are not found
// stay null, which FillVendorSection checks before it turns a feature on.
void LoadGLES20ExtensionFunctions()
{
    GLESExtensionFunctions& table = gTables[0];
    // Clears the whole table, multisample entries included, so LoadGLES20MultisampleFunctions has
    // to run after this function.
    table = GLESExtensionFunctions();
    table.genQueries = LookUpWithSuffixes("glGenQueries");
    table.deleteQueries = LookUpWithSuffixes("glDeleteQueries");
    table.beginQuery = LookUpWithSuffixes("glBeginQuery");
    table.endQuery = LookUpWithSuffixes("glEndQuery");
    table.getQueryObjectuiv = LookUpWithSuffixes("glGetQueryObjectuiv");
    // Looked up by their exact OES names, without the suffix search.
    table.getProgramBinary = GetGLESProcAddress("glGetProgramBinaryOES");
    table.programBinary = GetGLESProcAddress("glProgramBinaryOES");
    table.mapBufferRange = LookUpWithSuffixes("glMapBufferRange");
    table.unmapBuffer = LookUpWithSuffixes("glUnmapBuffer");
    table.flushMappedBufferRange = LookUpWithSuffixes("glFlushMappedBufferRange");
    table.discardFramebuffer = LookUpWithSuffixes("glDiscardFramebufferEXT");
    table.mapBufferOES = LookUpWithSuffixes("glMapBufferOES");
    table.drawBuffersNV = LookUpWithSuffixes("glDrawBuffersNV");
    gGLESExtensions = &table;
}

// Copies the pointers from the loader's own entry points, not through GetGLESProcAddress, so a
// replaced lookup has no effect on ES 3.0. The loader must have filled its cells before; a later
// change there is not seen here.
void LoadGLES30ExtensionFunctions()
{
    GLESExtensionFunctions& table = gTables[1];
    table = GLESExtensionFunctions();
    void** cells = gGLESEntryPoints;
    table.genQueries = cells[kGLES_glGenQueries];
    table.deleteQueries = cells[kGLES_glDeleteQueries];
    table.beginQuery = cells[kGLES_glBeginQuery];
    table.endQuery = cells[kGLES_glEndQuery];
    table.getQueryObjectuiv = cells[kGLES_glGetQueryObjectuiv];
    table.getProgramBinary = cells[kGLES_glGetProgramBinary];
    table.programBinary = cells[kGLES_glProgramBinary];
    table.getActiveUniformBlockiv = cells[kGLES_glGetActiveUniformBlockiv];
    table.getActiveUniformBlockName = cells[kGLES_glGetActiveUniformBlockName];
    table.uniformBlockBinding = cells[kGLES_glUniformBlockBinding];
    table.getActiveUniformsiv = cells[kGLES_glGetActiveUniformsiv];
    table.bindBufferBase = cells[kGLES_glBindBufferBase];
    table.mapBufferRange = cells[kGLES_glMapBufferRange];
    table.unmapBuffer = cells[kGLES_glUnmapBuffer];
    table.flushMappedBufferRange = cells[kGLES_glFlushMappedBufferRange];
    table.renderbufferStorageMultisample = cells[kGLES_glRenderbufferStorageMultisample];
    gGLESExtensions = &table;
}

// Writes to the ES 2.0 table directly, whichever table is active. The two flags are always set,
// but samplesQuery changes only when a set of functions loads completely, so the caller must give
// it a value first.
void LoadGLES20MultisampleFunctions(bool& renderbuffers, bool& renderToTexture, unsigned& samplesQuery)
{
    GLESExtensionFunctions& table = gTables[0];
    renderbuffers = renderToTexture = false;
    const bool apple = Has("GL_APPLE_framebuffer_multisample");
    const bool img = Has("GL_IMG_multisampled_render_to_texture");
    const bool ext = Has("GL_EXT_multisampled_render_to_texture");
    if (apple)
    {
        table.renderbufferStorageMultisample = GetGLESProcAddress("glRenderbufferStorageMultisampleAPPLE");
        table.resolveMultisampleFramebufferApple = GetGLESProcAddress("glResolveMultisampleFramebufferAPPLE");
        // Rendering needs the storage call and the resolve call together; with only one found,
        // both are cleared again.
        renderbuffers = table.renderbufferStorageMultisample != nullptr && table.resolveMultisampleFramebufferApple != nullptr;
        if (renderbuffers)
            samplesQuery = 0x8D57;
        else
            table.renderbufferStorageMultisample = table.resolveMultisampleFramebufferApple = nullptr;
    }
    if (img || ext)
    {
        // IMG wins when both extensions are listed. One choice drives both names and the samples
        // query, so the two vendors' functions are never mixed.
        void* storage = GetGLESProcAddress(img ? "glRenderbufferStorageMultisampleIMG" : "glRenderbufferStorageMultisampleEXT");
        void* texture = GetGLESProcAddress(img ? "glFramebufferTexture2DMultisampleIMG" : "glFramebufferTexture2DMultisampleEXT");
        table.renderbufferStorageMultisample = storage;
        table.framebufferTexture2DMultisample = texture;
        renderToTexture = storage != nullptr && texture != nullptr;
        if (renderToTexture)
            samplesQuery = img ? 0x9135 : 0x8D57;
        else
            table.renderbufferStorageMultisample = table.framebufferTexture2DMultisample = nullptr;
    }
}

// The order is fixed by what each step reads: string source and cache, then the extension table,
// the multisample functions, the driver info, and last the formats and vendor switches.
void FillGLES20Caps(GraphicsCaps& caps)
{
    SetGLESGetStringFunction(&GetStringThroughTable);
    // Drops answers kept from an earlier context, so that the Has calls below ask this one.
    ResetGLExtensionCache();
    LoadGLES20ExtensionFunctions();
    GraphicsCapsGLES& es = gGraphicsCapsGLES;
    es.samplesQuery = 0x8D57;
    LoadGLES20MultisampleFunctions(es.hasMultisampleRenderbuffersApple, es.hasMultisampleRenderToTexture, es.samplesQuery);
    caps.hasMultiSample = es.hasMultisampleRenderbuffersApple || es.hasMultisampleRenderToTexture;
    // Comes after the multisample functions because they may have changed which enum the sample
    // count is queried with.
    ReadDriverInfoGLES(caps, es.samplesQuery, &GetGLESProcAddress);
    es.halfFloatType = GL_HALF_FLOAT_OES;
    // The program cache is initialised only when the extension is listed; the right-hand side is
    // skipped otherwise.
    es.hasProgramBinaryCache = Has("GL_OES_get_program_binary") && InitShaderCacheGLES();
    FillCommonItems(caps);
    // A driver reporting 8 draw buffers gives 4, a failed query 1. Without the extensions maxMRTs
    // keeps the value it had.
    if (Has("GL_NV_draw_buffers") && Has("GL_NV_fbo_color_attachments") && gGLESExtensions->drawBuffersNV != nullptr)
        caps.maxMRTs = std::clamp(GetInteger(0x8824 /* GL_MAX_DRAW_BUFFERS_NV */, 1), 1, 4);
    caps.hasMipLevelBias = Has("GL_EXT_texture_lod_bias");
    caps.hasBlendMinMax = Has("GL_EXT_blend_minmax");
    caps.hasAutoMipMapGeneration = true;
    caps.has3DTexture = false;
    // The conditional binds looser than ||, so either extension gives 2 and neither gives 1.
    caps.npot = caps.npotRenderTextures = Has("GL_OES_texture_npot") || Has("GL_ARB_texture_non_power_of_two") ? 2 : 1;
    caps.hasSRGBReadWrite = Has("GL_EXT_sRGB") && Has("GL_NV_sRGB_formats");
    FillGLES20Formats(caps);
    FillVendorSection(false);
    caps.hasTimerQuery = false;
}

// The ES 3.0 counterpart of FillGLES20Caps: most features are core, so fewer answers come from the
// extension string.
void FillGLES30Caps(GraphicsCaps& caps)
{
    SetGLESGetStringFunction(&GetStringThroughTable);
    ResetGLExtensionCache();
    LoadGLES30ExtensionFunctions();
    caps.hasMultiSample = true;
    GraphicsCapsGLES& es = gGraphicsCapsGLES;
    // Clears what an earlier ES 2.0 device may have left in the global record.
    es.hasMultisampleRenderbuffersApple = es.hasMultisampleRenderToTexture = false;
    es.samplesQuery = GL_MAX_SAMPLES;
    ReadDriverInfoGLES(caps, GL_MAX_SAMPLES, nullptr);
    // Caps the count at 11: 16 becomes 11, while 8 stays 8. The next line copies the result, so
    // both records agree.
    es.maxVertexAttribs = std::min(es.maxVertexAttribs, 11);
    caps.gl.glMaxVertexAttribs = es.maxVertexAttribs;
    es.halfFloatType = GL_HALF_FLOAT;
    // Program binaries are core in ES 3.0, so no extension is asked for.
    es.hasProgramBinaryCache = InitShaderCacheGLES();
    // Recognised by a piece of the renderer string, which has to be in caps by now.
    es.isEmulator = std::string(caps.rendererString.c_str()).find("Mali OpenGL ES Emulator") != std::string::npos;
    FillCommonItems(caps);
    // At least 1 and at most 4, even if the driver offers 8 attachments.
    caps.maxMRTs = std::clamp(GetInteger(GL_MAX_COLOR_ATTACHMENTS, 1), 1, 4);
    caps.hasMipLevelBias = true;
    caps.hasBlendMinMax = true;
    caps.hasAutoMipMapGeneration = false;
    caps.has3DTexture = true;
    caps.npot = caps.npotRenderTextures = 2;
    caps.hasSRGBReadWrite = false;
    FillGLES30Formats(caps);
    FillVendorSection(true);
    caps.hasTimerQuery = false;
}
