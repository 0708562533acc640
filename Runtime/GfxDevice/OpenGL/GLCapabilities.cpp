/*
 * Builds the capability record for OpenGL in passes that depend on each other. Driver strings come
 * first and give a version number, which is corrected for one known driver before anything is
 * derived from it. Extensions and limits then fill the flags, small framebuffer probes settle the
 * 16-bit render texture formats, and the driver workarounds take away what does not hold up. The
 * shader level comes last, from the fragment program limits. A GL context must be current and the
 * entry points loaded, since nearly every step asks the driver.
 */
#include "Runtime/GfxDevice/OpenGL/GLCapabilities.h"

#include "Platform/Windows/SystemInfo.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGL/GLContexts.h"
#include "Runtime/GfxDevice/OpenGL/GLDispatch.h"
#include "Runtime/Textures/TextureFormat.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

const char kDisableDriverWorkaroundsVariable[] = "MORVO_DISABLE_GRAPHICS_DRIVER_WORKAROUNDS";

namespace
{
GLVideoMemoryQuery g_VideoMemoryQuery = nullptr;

int PlatformVideoMemory(EngineString& sourceName)
{
    return GetVideoMemoryMB(0, sourceName);
}

const char* GLText(GLenum name)
{
    // A null string from the driver becomes an empty one here, because the callers build
    // std::string from the result.
    const GLubyte* text = gl::glGetString(name);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

int GetInteger(GLenum name)
{
    // GL leaves the output alone when it rejects a query, so an unknown name reads as 0 and not as
    // stack garbage. Callers that need at least 1 clamp the result.
    GLint value = 0;
    gl::glGetIntegerv(name, &value);
    return value;
}

int GetProgramLimit(GLenum target, GLenum name)
{
    GLint value = 0;
    gl::glGetProgramivARB(target, name, &value);
    return value;
}

bool Has(const char* extension)
{
    // Answers from the cached extension string, so the many checks below do not go back to the
    // driver.
    return QueryGLExtension(extension);
}

bool WorkaroundsDisabled()
{
    // Read from the environment on each call, and any value other than yes leaves the workarounds
    // on.
    const char* value = std::getenv(kDisableDriverWorkaroundsVariable);
    return value != nullptr && strcasecmp(value, "yes") == 0;
}

bool Contains(const std::string& text, const char* word)
{
    return text.find(word) != std::string::npos;
}

bool BeginsWith(const std::string& text, const char* prefix)
{
    // compare cuts the range to the text's length, so a text shorter than the prefix is unequal
    // and not an error.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The leading decimal number and the first digit after the first '.'; 0 where there is none.
void ParseVersion(const char* text, int& major, int& minor)
{
    major = 0;
    minor = 0;
    const char* cursor = text;
    while (*cursor >= '0' && *cursor <= '9')
    {
        // The cap keeps a long run of digits from overflowing: 10000 * 10 + 9 still fits in an int
        // and is cut back to 10000.
        major = std::min(major * 10 + (*cursor - '0'), 10000);
        ++cursor;
    }
    // The minor version is a single digit, so "2.1.7412" gives 2 and 1, and "4.10" gives 4 and 1.
    const char* point = std::strchr(text, '.');
    if (point != nullptr && point[1] >= '0' && point[1] <= '9')
        minor = point[1] - '0';
}

// The extension's name alone is not enough for the caller: the three formats must also be in the
// driver's own list of compressed formats.
bool HasS3TCFormats()
{
    const int count = GetInteger(GL_NUM_COMPRESSED_TEXTURE_FORMATS);
    // A count beyond any real driver's is not believed: the list would not fit what was asked for.
    if (count <= 0 || count > 4096)
        return false;
    // The 64 spare entries leave room for a driver that writes somewhat more than the count it
    // gave.
    std::vector<GLint> formats(static_cast<std::size_t>(count) + 64, 0);
    gl::glGetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS, formats.data());
    // Cuts the spare entries off again, so the search covers just the reported count.
    formats.resize(static_cast<std::size_t>(count));
    auto listed = [&](GLint format) { return std::find(formats.begin(), formats.end(), format) != formats.end(); };
    return listed(0x83F0) && listed(0x83F2) && listed(0x83F3);
}

// Finds out whether a format can be rendered to by trying it: an 8x8 texture goes on the shared
// framebuffer with the shared depth buffer, and the driver's completeness answer is the result.
// The active unit's 2D texture binding ends up as 0, not as what it was before.
bool ProbeRenderTextureFormat(GLuint framebuffer, GLuint depth, GLint internalFormat, GLenum format, GLenum type)
{
    GLuint texture = 0;
    gl::glGenTextures(1, &texture);
    gl::glBindTexture(GL_TEXTURE_2D, texture);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The texture has one level, so the level range is closed at 0 to keep it complete without
    // mipmaps.
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // A null pointer allocates the storage without uploading pixels; the probe draws nothing.
    gl::glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, 8, 8, 0, format, type, nullptr);
    gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    gl::glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
    gl::glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, depth);
    const bool complete = gl::glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
    // Both attachments come off while the framebuffer is still bound. GL detaches a deleted
    // texture from the bound framebuffer alone, so the next probe would otherwise start with a
    // stale attachment.
    gl::glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, 0, 0);
    gl::glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, 0);
    // Goes back to the framebuffer the back end has on record, which need not be 0.
    gl::glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, GetGLBackEndRecords().defaultFramebuffer);
    gl::glBindTexture(GL_TEXTURE_2D, 0);
    gl::glDeleteTextures(1, &texture);
    return complete;
}

// Overwrites three entries of the format table, so it has to follow FillFromExtensions, which
// clears that table. The caller checks for framebuffer objects first, since each call here belongs
// to that extension.
void RunRenderTextureProbes(GraphicsCaps& caps)
{
    GLuint framebuffer = 0, depth = 0;
    gl::glGenFramebuffersEXT(1, &framebuffer);
    gl::glGenRenderbuffersEXT(1, &depth);
    gl::glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, depth);
    // The same 8x8 size as the probe textures: EXT framebuffers are incomplete when attachments
    // differ in size.
    gl::glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT, 8, 8);
    gl::glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
    caps.supportsRenderTextureFormat[kRTFormatRGB565] =
        ProbeRenderTextureFormat(framebuffer, depth, GL_RGB5, GL_RGB, GL_UNSIGNED_SHORT_5_6_5);
    caps.supportsRenderTextureFormat[kRTFormatARGB4444] =
        ProbeRenderTextureFormat(framebuffer, depth, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV);
    caps.supportsRenderTextureFormat[kRTFormatARGB1555] =
        ProbeRenderTextureFormat(framebuffer, depth, GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV);
    gl::glDeleteFramebuffersEXT(1, &framebuffer);
    gl::glDeleteRenderbuffersEXT(1, &depth);
}

void ClearRenderTextureFormats(GraphicsCaps& caps)
{
    for (bool& supported : caps.supportsRenderTextureFormat)
        supported = false;
}

// Expects caps.gl.glVersion to be set already, as major * 10 + minor. Several flags are built from
// flags set a few lines earlier, so the order of the assignments matters. Limits with a clamp stay
// inside the range given there, whatever the driver reports; the texture size limits are taken as
// they come.
void FillFromExtensions(GraphicsCaps& caps)
{
    const int version = caps.gl.glVersion;
    caps.maxLights = std::clamp(GetInteger(GL_MAX_LIGHTS), 0, 8);
    caps.hasAnisoFilter = Has("GL_EXT_texture_filter_anisotropic");
    caps.maxAnisoLevel = 1;
    if (caps.hasAnisoFilter)
    {
        // Starts at 1 so that a failed query means no anisotropy, and is clamped as a float before
        // the conversion to int.
        GLfloat level = 1.0f;
        gl::glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &level);
        caps.maxAnisoLevel = static_cast<int>(std::clamp(level, 1.0f, 1024.0f));
    }
    caps.maxTexImageUnits = std::clamp(GetInteger(GL_MAX_TEXTURE_IMAGE_UNITS_ARB), 1, 16);
    caps.maxTexCoords = std::clamp(GetInteger(GL_MAX_TEXTURE_COORDS_ARB), 1, 8);
    caps.maxTexUnits = std::clamp(GetInteger(GL_MAX_TEXTURE_UNITS_ARB), 1, 16);
    caps.maxTextureSize = GetInteger(GL_MAX_TEXTURE_SIZE);
    caps.maxRenderTextureSize = caps.maxTextureSize;
    caps.maxCubeMapSize = GetInteger(GL_MAX_CUBE_MAP_TEXTURE_SIZE_ARB);
    // The draw buffer limit is an enum of the extension, so it is asked for only when the
    // extension is there; otherwise one target is assumed.
    caps.maxMRTs = Has("GL_ARB_draw_buffers") ? std::clamp(GetInteger(GL_MAX_DRAW_BUFFERS_ARB), 1, 4) : 1;
    // Above 13 means GL 1.4 or later, where the level-of-detail bias became core; the same test
    // serves mipmap generation below.
    caps.hasMipLevelBias = version > 13 || Has("GL_EXT_texture_lod_bias");
    // The extension's name and both function pointers are required, since a listed extension whose
    // functions did not load cannot be called.
    caps.gl.hasWglPixelFormat = QueryWGLExtension("WGL_ARB_pixel_format") &&
                                gGLEntryPointTable[kGL_wglChoosePixelFormatARB] != nullptr &&
                                gGLEntryPointTable[kGL_wglGetPixelFormatAttribivARB] != nullptr;
    caps.hasMultiSample = Has("GL_ARB_multisample") && QueryWGLExtension("WGL_ARB_multisample") &&
                          caps.gl.hasWglPixelFormat && Has("GL_EXT_framebuffer_multisample");
    // GL_MAX_SAMPLES_EXT comes with the framebuffer multisample extension, which hasMultiSample
    // already requires.
    caps.gl.maxAASamples = caps.hasMultiSample ? GetInteger(GL_MAX_SAMPLES_EXT) : 1;
    caps.hasBlendSquare = Has("GL_NV_blend_square");
    caps.hasSeparateAlphaBlend = Has("GL_EXT_blend_func_separate");
    // With separate alpha blending the equations must be separable too, or subtract and min/max
    // are reported as missing. Without separate alpha blending there is nothing to separate, and
    // the condition holds by itself.
    const bool separateEquations = !caps.hasSeparateAlphaBlend || Has("GL_EXT_blend_equation_separate");
    caps.hasBlendSub = Has("GL_EXT_blend_subtract") && separateEquations;
    caps.hasBlendMinMax = Has("GL_EXT_blend_minmax") && separateEquations;
    caps.hasS3TCCompression = Has("GL_EXT_texture_compression_s3tc") && HasS3TCFormats();
    caps.hasTimerQuery = Has("GL_EXT_timer_query");
    caps.hasAutoMipMapGeneration = version > 13 || Has("GL_SGIS_generate_mipmap");
    // 3D textures are core from GL 1.2, so version 12 is enough without the extension.
    caps.has3DTexture = Has("GL_EXT_texture3D") || version > 11;
    caps.npot = Has("GL_ARB_texture_non_power_of_two") ? 2 : 0;
    caps.npotRenderTextures = caps.npot;
    caps.hasSRGBReadWrite = Has("GL_EXT_texture_sRGB") && Has("GL_EXT_framebuffer_sRGB");
    caps.hasRenderToTexture = Has("GL_EXT_framebuffer_object");
    caps.hasRenderToCubemap = caps.hasRenderToTexture;
    caps.hasRenderTargetStencil = Has("GL_EXT_packed_depth_stencil");
    // Version 20 is GL 2.0, where separate front and back stencil state became core.
    caps.hasTwoSidedStencil = version >= 20;
    // These are assumed for desktop GL and not asked of the driver, as are the texture formats 0
    // to 14 below.
    caps.hasStencil = true;
    caps.hasSampleableDepth = true;
    caps.hasSampleableDepthStencil = true;
    caps.needsBGRAVertexColors = false;
    for (int format = 0; format <= 14; ++format)
        caps.supportsTextureFormat[format] = true;
    caps.hasNativeShadowMaps = Has("GL_ARB_depth_texture") && Has("GL_ARB_fragment_program_shadow");
    caps.hasHalfFloatVertex = Has("GL_ARB_half_float_vertex");
    caps.sparseTextureTier =
        Has("GL_ARB_texture_storage") && Has("GL_ARB_sparse_texture") && Has("GL_ARB_internalformat_query") ? 1 : 0;
    caps.gl.hasGLSL = Has("GL_ARB_shader_objects") && Has("GL_ARB_vertex_shader") && Has("GL_ARB_fragment_shader");
    // The program limits are written only when the extension is present; without it the fields
    // keep what the record held on entry.
    if (Has("GL_ARB_vertex_program"))
    {
        caps.gl.glMaxVertexAttribs = std::min(GetProgramLimit(GL_VERTEX_PROGRAM_ARB, GL_MAX_PROGRAM_ATTRIBS_ARB), 16);
        caps.gl.glMaxVertexProgramInstructions =
            GetProgramLimit(GL_VERTEX_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_INSTRUCTIONS_ARB);
    }
    // These four limits decide the shader level at the end of FillGLGraphicsCaps.
    if (Has("GL_ARB_fragment_program"))
    {
        caps.gl.maxFragmentProgramInstructions =
            GetProgramLimit(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_INSTRUCTIONS_ARB);
        caps.gl.maxFragmentProgramTexInstructions =
            GetProgramLimit(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_TEX_INSTRUCTIONS_ARB);
        caps.gl.maxFragmentProgramALUInstructions =
            GetProgramLimit(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_ALU_INSTRUCTIONS_ARB);
        caps.gl.maxFragmentProgramTemporaries =
            GetProgramLimit(GL_FRAGMENT_PROGRAM_ARB, GL_MAX_PROGRAM_NATIVE_TEMPORARIES_ARB);
    }
    caps.gl.hasTextureEnvCombine3ATI = Has("GL_ATI_texture_env_combine3");
    caps.gl.hasTextureEnvCombine3NV = Has("GL_NV_texture_env_combine4");
    caps.gl.hasWglSwapControl = QueryWGLExtension("WGL_EXT_swap_control");
    caps.gl.hasMapBufferRange = Has("GL_ARB_map_buffer_range");
    caps.gl.hasFrameBufferBlit = Has("GL_EXT_framebuffer_blit");

    const bool fbo = caps.hasRenderToTexture;
    // Float targets need both ARB extensions together or the APPLE one alone.
    const bool floatBuffers = (Has("GL_ARB_texture_float") && Has("GL_ARB_color_buffer_float")) ||
                              Has("GL_APPLE_float_pixels");
    const bool halfBuffers = Has("GL_ARB_texture_float") && Has("GL_ARB_half_float_pixel");
    const bool rg = Has("GL_ARB_texture_rg");
    bool* rt = caps.supportsRenderTextureFormat;
    // Entries not named below stay false, so nothing is left over from an earlier fill.
    ClearRenderTextureFormats(caps);
    rt[kRTFormatARGB32] = fbo;
    rt[kRTFormatDefault] = fbo;
    rt[kRTFormatDepth] = Has("GL_ARB_depth_texture");
    rt[kRTFormatShadowmap] = caps.hasNativeShadowMaps;
    rt[kRTFormatARGBHalf] = fbo && halfBuffers;
    // The default HDR format follows the half-float one, so the line above has to come first.
    rt[kRTFormatDefaultHDR] = rt[kRTFormatARGBHalf];
    rt[kRTFormatARGBFloat] = fbo && floatBuffers;
    rt[kRTFormatRGFloat] = rt[kRTFormatRFloat] = fbo && floatBuffers && rg;
    rt[kRTFormatRGHalf] = rt[kRTFormatRHalf] = fbo && halfBuffers && rg;
    rt[kRTFormatR8] = fbo && rg;
}

// Step 0 of the workarounds: a driver known to over-report its version.
void CorrectVersion(const std::string& vendor, const std::string& renderer, int& major, int& minor)
{
    if (WorkaroundsDisabled())
    {
        PrintGLLine("GL: disabling graphics workarounds\n");
        return;
    }
    // The extension checks keep working, but version-based flags fall back: a SiS "2.0" with a
    // "630/730" renderer becomes 1.1, so glVersion is 11 and 3D textures then depend on the
    // extension.
    if (BeginsWith(vendor, "SiS") && major * 10 + minor % 10 >= 20 &&
        (Contains(renderer, "Compatible VGA") || Contains(renderer, "630/730")))
    {
        PrintGLLine("GL: Wrong GL version reported, treating as GL 1.1\n");
        major = 1;
        minor = 1;
    }
}

// Takes capabilities away after the extensions and probes have filled them in; run earlier, its
// changes would be overwritten. The checks are independent, so one driver can pass through several
// of them.
void ApplyDriverWorkarounds(GraphicsCaps& caps, const std::string& version, const std::string& vendor,
                            const std::string& renderer)
{
    // The searches are case sensitive, hence the separate spellings.
    const bool radeon = Contains(renderer, "RADEON") || Contains(renderer, "Radeon");
    const bool intel = Contains(vendor, "INTEL") || Contains(vendor, "Intel") || Contains(renderer, "Intel");
    int versionParts[3] = {0, 0, 0};
    // True only when the string opens with three dotted numbers: "2.0.5284" gives 2, 0 and 5284,
    // while "2.1 build" stops after two and the build check below is skipped.
    const bool threeNumbers =
        std::sscanf(version.c_str(), "%i.%i.%i", &versionParts[0], &versionParts[1], &versionParts[2]) == 3;

    // Cleared before the early return, so a refill with the workarounds off leaves no flag from a
    // previous run.
    caps.gl.buggyDepthOnlyFBO = false;
    for (bool& flag : caps.gl.otherDriverWorkarounds)
        flag = false;
    // Leaving here also skips the video memory line and the 32 MB floor at the end.
    if (WorkaroundsDisabled())
    {
        PrintGLLine("GL: disabling graphics workarounds\n");
        return;
    }
    // Set for each driver that gets this far, not for a list of known ones.
    caps.gl.buggyDepthOnlyFBO = true;

    if (radeon)
        caps.hasHalfFloatVertex = false;
    if (intel)
    {
        // What rests on render to texture goes with it: cubemap targets, each render texture
        // format and multiple targets, which drop to 1.
        if ((Contains(renderer, "965/963") || Contains(renderer, "Broadwater")) && caps.hasRenderToTexture)
        {
            PrintGLLine("GL: Disabling render to texture on Intel card (buggy)\n");
            caps.hasRenderToTexture = false;
            caps.hasRenderToCubemap = false;
            caps.hasAutoMipMapGeneration = false;
            ClearRenderTextureFormats(caps);
            caps.maxMRTs = 1;
        }
        // From here on the changes apply to each Intel driver, whether or not the block above ran.
        PrintGLLine("GL: disabling shadows on Intel 9xx (buggy)\n");
        caps.supportsRenderTextureFormat[kRTFormatDepth] = false;
        caps.hasRenderToCubemap = false;
        caps.hasAutoMipMapGeneration = false;
    }
    // has3DTexture may have been set from the version number alone; for this vendor the extension
    // has to confirm it.
    if (BeginsWith(vendor, "S3 ") && !Has("GL_EXT_texture3D"))
    {
        PrintGLLine("GL: Disabling 3D textures because the card does not actually have them\n");
        caps.has3DTexture = false;
    }
    if ((radeon || Contains(renderer, "FIREGL") || Contains(renderer, "FireGL")) && Contains(vendor, "ATI "))
    {
        // Needs the three-part version: with "2.0.5284" and glVersion 20 a FireGL loses render
        // textures, with "2.0.5285" it keeps them.
        if (threeNumbers && caps.gl.glVersion <= 20 && versionParts[2] <= 5284 && Contains(renderer, "FireGL"))
        {
            caps.hasRenderToTexture = false;
            caps.hasRenderToCubemap = false;
            ClearRenderTextureFormats(caps);
            caps.maxMRTs = 1;
            PrintGLLine("GL: disabling render textures due to FireGL driver bugs\n");
        }
        PrintGLLine("GL: disabling render-to-cubemap due to Radeon driver bugs\n");
        // Applies to each card in this branch, even where render to texture itself stays on.
        caps.hasRenderToCubemap = false;
        // No Windows version here: the renderer's name decides.
        if (Contains(renderer, "Radeon HD"))
        {
            PrintGLLine("GL: disabling mipmapped render textures due to Radeon driver bugs\n");
            caps.hasAutoMipMapGeneration = false;
        }
    }
    PrintGLLine("GL: Detected %d MB VRAM\n", static_cast<int>(caps.videoMemoryMB));
    // The figure is logged before it is raised, so the log shows what was detected: 16 prints as
    // 16 and is stored as 32. An unknown size, stored as 0, ends up at 32 as well.
    if (caps.videoMemoryMB < 32.0f)
    {
        PrintGLLine("GL: VRAM amount suspiciously low (less than 32MB for fragment program card)\n");
        caps.videoMemoryMB = 32.0f;
    }
}
} // namespace

void SetGLVideoMemoryQuery(GLVideoMemoryQuery query)
{
    g_VideoMemoryQuery = query;
}

void PrintGLLine(const char* format, ...)
{
    char line[kGLLogLineBytes];
    va_list args;
    va_start(args, format);
    // vsnprintf ends the text with a null within the buffer, so a line that is too long loses its
    // tail, including the newline.
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    // The finished text is passed as an argument, not as the format, so a percent sign in a driver
    // string is printed as it is.
    PrintConsole("%s", line);
}

void FillGLGraphicsCaps(GraphicsCaps& caps)
{
    // Copies, because these strings are still needed by the workarounds after many more GL calls.
    const std::string version = GLText(GL_VERSION);
    const std::string renderer = GLText(GL_RENDERER);
    const std::string vendor = GLText(GL_VENDOR);
    int major = 0, minor = 0;
    ParseVersion(version.c_str(), major, minor);
    caps.rendererString = renderer.c_str();
    caps.vendorString = vendor.c_str();
    caps.driverVersionString = version.c_str();

    // Must come before glVersion is computed, since later version tests read that number and not
    // the string.
    CorrectVersion(vendor, renderer, major, minor);
    // 2.1 becomes 21 and 3.3 becomes 33, so versions compare as plain integers.
    caps.gl.glVersion = major * 10 + minor % 10;
    // A long driver string is cut to fit, which can drop the closing bracket; the number in front
    // survives.
    char fixedVersion[200];
    std::snprintf(fixedVersion, sizeof(fixedVersion), "OpenGL %d.%d [%s]", major, minor, version.c_str());
    caps.fixedVersionString = fixedVersion;

    GetAdapterVendorAndDeviceID(caps.vendorID, caps.rendererID);
    // Stays in place when the display driver's version cannot be read below.
    caps.driverLibraryString = "n/a";

    PrintGLLine("OpenGL:\n");
    PrintGLLine("    Version:  %s\n", caps.fixedVersionString.c_str());
    PrintGLLine("    Renderer: %s\n", caps.rendererString.c_str());
    PrintGLLine("    Vendor:   %s\n", caps.vendorString.c_str());
    EngineString driverName;
    std::uint32_t driverVersion[2] = {0, 0};
    if (GetDisplayDriverVersion(nullptr, &driverName, driverVersion))
    {
        char driver[kGLLogLineBytes];
        // Each 32-bit word carries two 16-bit parts, high half first: 0x00060001 prints as 6.1.
        std::snprintf(driver, sizeof(driver), "%s %i.%i.%i.%i", driverName.c_str(), int(driverVersion[0] >> 16),
                      int(driverVersion[0] & 0xFFFF), int(driverVersion[1] >> 16), int(driverVersion[1] & 0xFFFF));
        caps.driverLibraryString = driver;
        PrintGLLine("    Driver:   %s\n", caps.driverLibraryString.c_str());
    }
    EngineString memorySource;
    const int memoryMB = g_VideoMemoryQuery != nullptr ? g_VideoMemoryQuery(memorySource) : PlatformVideoMemory(memorySource);
    // A negative answer from the query counts as 0 MB.
    caps.videoMemoryMB = static_cast<float>(std::max(memoryMB, 0));
    PrintGLLine("    VRAM:     %i MB (via %s)\n", static_cast<int>(caps.videoMemoryMB), memorySource.c_str());
    // Called for its side effect: it makes sure the extension string has been read into the cache,
    // and the answer is dropped.
    QueryGLExtension("");
    const GLubyte* extensions = gl::glGetString(GL_EXTENSIONS);
    PrintGLLine("    Extensions: %s\n", extensions != nullptr ? reinterpret_cast<const char*>(extensions) : "");

    FillFromExtensions(caps);
    if (Has("GL_EXT_framebuffer_object"))
        RunRenderTextureProbes(caps);
    // hasMultiSample already depends on this flag, so the log line is what this block adds.
    if (!caps.gl.hasWglPixelFormat)
    {
        caps.hasMultiSample = false;
        PrintGLLine("GL: disabling multisample because WGL_ARB_pixel_format not fully supported\n");
    }
    ApplyDriverWorkarounds(caps, version, vendor, renderer);
    // Level 30 needs the four limits together: 1024 instructions, 512 arithmetic, 512 texture and
    // 32 temporaries give 30, while 31 temporaries give 20.
    caps.shaderLevel = caps.gl.maxFragmentProgramInstructions >= 1024 && caps.gl.maxFragmentProgramALUInstructions >= 512 &&
                               caps.gl.maxFragmentProgramTexInstructions >= 512 &&
                               caps.gl.maxFragmentProgramTemporaries >= 32
                           ? 30
                           : 20;
}
