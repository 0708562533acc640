// Textures: the GL object behind a TextureID, uploads of 2D, cube and (ES 3.0) 3D images with
// their mip chains, sub-rectangle updates, sampling parameters and deletion. Each version has a
// per-format table saying how a format reaches the GPU: natively, converted on the CPU, or
// decompressed on the CPU when the GPU lacks the compressed format.
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.h"
#include "Runtime/GfxDevice/OpenGLES/GLESGfxDevice.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/Textures/BlockCompression.h"
#include "Runtime/Textures/Image.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

namespace
{
// BindTextureForUpload passes this as the bias argument of SetTexture, since an upload has no mip
// bias of its own to give.
const float kNoBias = std::numeric_limits<float>::infinity();

// One ES 2.0 table row. A positive linear value means GL can take the format; -1 and 0 both fail
// the "< 1" tests before an upload, so neither reaches GL.
struct FormatRowES2
{
    // For uncompressed formats, linear and srgb serve as both the internal format and the pixel
    // format of glTexImage2D. A type of -1 marks a row without a pixel type, which
    // UploadTextureSubData2D uses to refuse in-place updates.
    GLint linear, srgb, type;
    // Format to convert to when the GPU cannot take this one. 0 names none, and
    // GetUploadFormatGLES20 then picks RGBA32.
    int fallback;
};

// One ES 3.0 table row. Unlike the ES 2.0 row it keeps the internal format apart from the pixel
// format, because ES 3.0 accepts sized internal formats such as GL_RGBA8 with GL_RGBA.
struct FormatRowES3
{
    int kind; // 1 upload as is, 2 convert to target, 3 block-compressed, 0 no row
    // An srgbInternal of 0 means there is no sRGB variant, and the uncompressed paths then use
    // internal even for an sRGB request.
    GLint internal, srgbInternal;
    GLenum format, type;
    // Read for kind 2 alone. The uploads look up the target's row once and use its format and type
    // directly, so a target has to be a kind 1 format; a chain of conversions would not work.
    int target;
};

// Looks up the ES 2.0 row. Whether the device supports the format is a separate question, answered
// by GetUploadFormatGLES20 from the graphics caps.
FormatRowES2 RowES2(int format)
{
    switch (format)
    {
        case kTexFormatAlpha8: return {GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE, 0};
        case kTexFormatARGB4444: return {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 0};
        case kTexFormatRGB24: return {GL_RGB, GL_SRGB_EXT, GL_UNSIGNED_BYTE, 0};
        case kTexFormatRGBA32: return {GL_RGBA, GL_SRGB_ALPHA_EXT, GL_UNSIGNED_BYTE, 0};
        case kTexFormatARGB32: return {-1, -1, -1, kTexFormatRGBA32};
        // Has both a direct upload and a fallback: half floats go up as they are when the caps
        // list the format, otherwise the pixels are converted to RGBA32.
        case kTexFormatARGBFloat: return {GL_RGBA, GL_SRGB_ALPHA_EXT, GL_HALF_FLOAT_OES, kTexFormatRGBA32};
        case kTexFormatRGB565: return {GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 0};
        case kTexFormatBGR24: return {-1, -1, -1, kTexFormatRGB24};
        case kTexFormatAlphaLum16: return {-1, -1, -1, kTexFormatAlpha8};
        case kTexFormatDXT1: return {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 0x8C4C, -1, 0};
        case kTexFormatDXT3: return {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0x8C4E, -1, 0};
        case kTexFormatDXT5: return {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0x8C4F, -1, 0};
        case kTexFormatRGBA4444: return {GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 0};
        case kTexFormatBGRA32: return {GL_BGRA_EXT, GL_BGRA_EXT, GL_UNSIGNED_BYTE, 0};
        // The -1 in the srgb column of this and the following PVRTC, ETC and ATC rows makes
        // UploadLevelES2 report an error when a natively supported texture is requested as sRGB.
        case kTexFormatPVRTC_RGB2: return {GL_COMPRESSED_RGB_PVRTC_2BPPV1_IMG, -1, -1, 0};
        case kTexFormatPVRTC_RGBA2: return {GL_COMPRESSED_RGBA_PVRTC_2BPPV1_IMG, -1, -1, 0};
        case kTexFormatPVRTC_RGB4: return {GL_COMPRESSED_RGB_PVRTC_4BPPV1_IMG, -1, -1, 0};
        case kTexFormatPVRTC_RGBA4: return {GL_COMPRESSED_RGBA_PVRTC_4BPPV1_IMG, -1, -1, 0};
        case kTexFormatETC_RGB4: return {GL_ETC1_RGB8_OES, -1, -1, 0};
        case kTexFormatATC_RGB4: return {GL_ATC_RGB_AMD, -1, -1, 0};
        case kTexFormatATC_RGBA8: return {GL_ATC_RGBA_INTERPOLATED_ALPHA_AMD, -1, -1, 0};
        // Both results lead to the same decision in GetUploadFormatGLES20: linear is not positive
        // and fallback is 0, so the format goes up as RGBA32.
        default: return format >= 15 && format <= 29 ? FormatRowES2{-1, -1, -1, 0} : FormatRowES2{0, 0, 0, 0};
    }
}

// The six ASTC block sizes in order; their GL values are not consecutive.
GLint ASTCInternal(int format)
{
    static const GLint kBlocks[6] = {GL_COMPRESSED_RGBA_ASTC_4x4_KHR, GL_COMPRESSED_RGBA_ASTC_5x5_KHR,
                                     GL_COMPRESSED_RGBA_ASTC_6x6_KHR, GL_COMPRESSED_RGBA_ASTC_8x8_KHR,
                                     GL_COMPRESSED_RGBA_ASTC_10x10_KHR, GL_COMPRESSED_RGBA_ASTC_12x12_KHR};
    // The RGB and RGBA groups share one table, which needs the twelve enum values to be
    // consecutive, with the block sizes in the same order in both groups. For example, the value 7
    // past kTexFormatASTC_RGB_4x4 gives 7 % 6 = 1, the 5x5 entry. RowOfES3 checks the range before
    // calling.
    return kBlocks[(format - kTexFormatASTC_RGB_4x4) % 6];
}

// Looks up the ES 3.0 row. Individual formats are matched first; the range tests after the switch
// pick up the PVRTC, ATC and ASTC formats and depend on the order of the format enum.
FormatRowES3 RowOfES3(int format)
{
    switch (format)
    {
        case kTexFormatAlpha8: return {1, GL_ALPHA, 0, GL_ALPHA, GL_UNSIGNED_BYTE, 0};
        case kTexFormatARGB4444:
        case kTexFormatRGBA4444: return {1, GL_RGBA4, 0, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 0};
        case kTexFormatRGB24: return {1, GL_RGB8, GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE, 0};
        case kTexFormatRGBA32: return {1, GL_RGBA8, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 0};
        case kTexFormatARGB32: return {2, 0, 0, 0, 0, kTexFormatRGBA32};
        case kTexFormatARGBFloat: return {1, GL_RGBA16F, 0, GL_RGBA, GL_HALF_FLOAT, 0};
        case kTexFormatRGB565: return {1, GL_RGB565, 0, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 0};
        case kTexFormatBGR24: return {2, 0, 0, 0, 0, kTexFormatRGB24};
        case kTexFormatAlphaLum16: return {1, GL_LUMINANCE_ALPHA, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 0};
        case kTexFormatDXT1:
        case kTexFormatDXT3:
        case kTexFormatDXT5:
        {
            // The DXT internal formats are the same on both versions, so they are taken from the
            // ES 2.0 table and kept in one place.
            const FormatRowES2 row = RowES2(format);
            return {3, row.linear, row.srgb, 0, 0, 0};
        }
        // ETC2 decoders also read ETC1 blocks, so ETC1 data can be handed over under the ETC2 RGB8
        // internal format without any conversion.
        case kTexFormatETC_RGB4: return {3, GL_COMPRESSED_RGB8_ETC2, 0, 0, 0, 0};
        case 37: return {2, 0, 0, 0, 0, kTexFormatRGBA32};
        case kTexFormatEAC_R: return {3, GL_COMPRESSED_R11_EAC, 0, 0, 0, 0};
        case kTexFormatEAC_R_SIGNED: return {3, GL_COMPRESSED_SIGNED_R11_EAC, 0, 0, 0, 0};
        case kTexFormatEAC_RG: return {3, GL_COMPRESSED_RG11_EAC, 0, 0, 0, 0};
        case kTexFormatEAC_RG_SIGNED: return {3, GL_COMPRESSED_SIGNED_RG11_EAC, 0, 0, 0, 0};
        case kTexFormatETC2_RGB: return {3, GL_COMPRESSED_RGB8_ETC2, 0, 0, 0, 0};
        case kTexFormatETC2_RGBA1: return {3, GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2, 0, 0, 0, 0};
        case kTexFormatETC2_RGBA8: return {3, GL_COMPRESSED_RGBA8_ETC2_EAC, 0, 0, 0, 0};
        default: break;
    }
    if (format >= kTexFormatPVRTC_RGB2 && format <= kTexFormatATC_RGBA8)
        return {3, RowES2(format).linear, 0, 0, 0, 0};
    if (format >= kTexFormatASTC_RGB_4x4 && format <= kTexFormatASTC_RGBA_12x12)
        return {3, ASTCInternal(format), 0, 0, 0, 0};
    // Kind 0 tells the callers to give up: UploadTexture2D logs an error, while the cube, 3D and
    // sub-rectangle uploads return silently.
    return {0, 0, 0, 0, 0, 0};
}

// Supplies the family name for the console warning and has no influence on how a texture is
// uploaded. The range tests depend on the members of a family being neighbours in the format enum.
const char* CompressedFamilyName(int format)
{
    if (format >= kTexFormatDXT1 && format <= kTexFormatDXT5)
        return "DXT";
    if (format >= kTexFormatPVRTC_RGB2 && format <= kTexFormatPVRTC_RGBA4)
        return "PVRTC";
    if (format == kTexFormatETC_RGB4)
        return "ETC1";
    if (format == kTexFormatATC_RGB4 || format == kTexFormatATC_RGBA8)
        return "ATC";
    if (format >= kTexFormatEAC_R && format <= kTexFormatEAC_RG_SIGNED)
        return "EAC";
    if (format >= kTexFormatETC2_RGB && format <= kTexFormatETC2_RGBA8)
        return "ETC2";
    return "UNKNOWN";
}

// Both 1 and 2 select the sRGB column of the format tables; every other value selects the linear
// one.
bool IsSRGB(int colorSpace)
{
    return colorSpace == 1 || colorSpace == 2;
}

// The texture ID itself, cast to a pointer, is the key for the memory tracker. It is not an
// address and must not be dereferenced. Being independent of the GL name, it is the same for
// registering and unregistering.
void* AllocationKey(TextureID texture)
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(texture));
}

// Bytes registered per texture, so that a re-upload or deletion removes only what was added.
std::map<TextureID, std::size_t>& RegisteredBytes()
{
    // A function-local static is built on first use, so the map does not depend on the
    // initialization order of other globals.
    static std::map<TextureID, std::size_t> bytes;
    return bytes;
}

// Does nothing for a texture without an entry, so uploads can call it before the first
// registration, and deletion can call it after an upload that registered nothing.
void UnregisterTextureBytes(TextureID texture)
{
    auto found = RegisteredBytes().find(texture);
    if (found == RegisteredBytes().end())
        return;
    RegisteredBytes().erase(found);
    UnregisterExternalAllocation(AllocationKey(texture), __FILE__, __LINE__);
}

void RegisterTextureBytes(TextureID texture, std::size_t bytes)
{
    // Dropping the old entry first makes a re-upload replace the count instead of adding to it:
    // 1000 bytes followed by 400 leaves 400 registered.
    UnregisterTextureBytes(texture);
    RegisteredBytes()[texture] = bytes;
    RegisterExternalAllocation(AllocationKey(texture), bytes, nullptr, __FILE__, __LINE__);
}

// Size of one mip level in the given format. A size that is zero or negative comes back as 0,
// which the mip loops take as the signal to stop; cast directly, a negative value would turn into
// a huge unsigned one.
std::size_t LevelBytes(int width, int height, int format)
{
    const std::int64_t bytes = CalculateImageSize(width, height, format);
    return bytes > 0 ? std::size_t(bytes) : 0;
}

// The size glCompressedTexImage2D is given on ES 2.0.
GLsizei CompressedSizeES2(int format, int w, int h)
{
    // Partial blocks count as whole ones: a 5x3 level has 2 x 1 = 2 blocks, which makes 16 bytes
    // for DXT1 and 32 for DXT5.
    const int blocks = ((w + 3) / 4) * ((h + 3) / 4);
    switch (format)
    {
        case kTexFormatDXT1:
        case kTexFormatATC_RGB4:
        case kTexFormatETC_RGB4: return blocks * 8;
        case kTexFormatDXT3:
        case kTexFormatDXT5:
        case kTexFormatATC_RGBA8: return blocks * 16;
        case kTexFormatPVRTC_RGB2:
        // PVRTC has a minimum stored size, 16x8 pixels at 2 bits per pixel and 8x8 at 4 bits. A
        // 4x4 level therefore takes 32 bytes in either variant: (16 * 8 * 2 + 7) / 8 = 32 and (8 *
        // 8 * 4 + 7) / 8 = 32.
        case kTexFormatPVRTC_RGBA2: return (std::max(w, 16) * std::max(h, 8) * 2 + 7) / 8;
        case kTexFormatPVRTC_RGB4:
        case kTexFormatPVRTC_RGBA4: return (std::max(w, 8) * std::max(h, 8) * 4 + 7) / 8;
        default: return GLsizei(LevelBytes(w, h, format));
    }
}

// The choice made once per upload and then applied to each level. compressed describes the source
// format and stays true when decompress is set; in that case uploadFormat is the decoded RGBA32
// format.
struct UploadDecisionES2
{
    int uploadFormat;
    bool compressed;
    bool decompress;
};

// Chooses between three ways: the format as it is, a CPU conversion to uploadFormat, or CPU
// decompression. Calling it once per upload rather than per level keeps the warning to one line
// per texture.
UploadDecisionES2 GetUploadFormatGLES20(int format)
{
    UploadDecisionES2 decision{format, IsCompressedTextureFormat(format), false};
    const FormatRowES2 row = RowES2(format);
    // The range test comes first because format indexes the caps array.
    const bool supported = format >= 0 && format < kTextureFormatCount && gGraphicsCaps.supportsTextureFormat[format];
    if (row.linear > 0 && supported)
        return decision;
    // BGR24, for instance, goes to its fallback RGB24, while an unsupported RGB565 names no
    // fallback and goes to RGBA32. The compressed rows name none either, so decompression yields
    // RGBA32.
    decision.uploadFormat = row.fallback == 0 ? kTexFormatRGBA32 : row.fallback;
    decision.decompress = decision.compressed;
    if (!decision.compressed)
        return decision;
    const char* family = nullptr;
    if (format >= kTexFormatDXT1 && format <= kTexFormatDXT5)
        family = "DXT";
    else if (format >= kTexFormatPVRTC_RGB2 && format <= kTexFormatPVRTC_RGBA4)
        family = "PVRTC";
    else if (format == kTexFormatETC_RGB4)
        family = "ETC";
    else if (format == kTexFormatATC_RGB4 || format == kTexFormatATC_RGBA8)
        family = "ATC";
    // Compressed formats outside these four families are decompressed as well, but without a
    // message.
    if (family != nullptr)
        PrintConsole("WARNING: %s texture format is not supported, decompressing texture\n", family);
    return decision;
}

// One ES 2.0 level into target (a 2D texture or a cube face): decoded, converted or as it is.
// False when the format has no GL internal format (the upload stops there).
bool UploadLevelES2(GLenum target, int level, int width, int height, int format, const UploadDecisionES2& decision,
                    const UInt8* source, std::size_t sourceBytes, bool srgb, std::vector<UInt8>& scratch)
{
    const UInt8* pixels = source;
    int uploadFormat = decision.uploadFormat;
    if (decision.decompress)
    {
        // The buffer only grows, so one allocation made for the largest level serves the rest of
        // the chain. The minimum of 4 per side leaves room for a whole block: a 2x1 level still
        // gets 4 * 4 * 4 = 64 bytes.
        scratch.resize(std::max(scratch.size(), LevelBytes(std::max(width, 4), std::max(height, 4), kTexFormatRGBA32)));
        DecompressNativeTextureFormat(format, width, height, source, width, height, scratch.data());
        pixels = scratch.data();
    }
    else if (decision.compressed)
    {
        const FormatRowES2 row = RowES2(format);
        const GLint internal = srgb ? row.srgb : row.linear;
        if (internal < 1)
        {
            ErrorString(FormatString("Format not supported: %u!", unsigned(format)).c_str());
            return false;
        }
        // The size given to GL is capped by the bytes of this level, so GL does not read on into
        // the next level or past the end of the data.
        const GLsizei size = std::min<GLsizei>(CompressedSizeES2(format, width, height), GLsizei(sourceBytes));
        GLES_CALL(glCompressedTexImage2D)(target, level, internal, width, height, 0, size, source);
        return true;
    }
    else if (uploadFormat != format)
    {
        // Uncompressed but not uploadable as it is: the level is rewritten in uploadFormat with
        // tightly packed rows. ImageReference takes a non-const pointer, hence the cast on the
        // source.
        scratch.resize(std::max(scratch.size(), LevelBytes(width, height, uploadFormat)));
        BlitImage(ImageReference(width, height, GetRowBytes(width, uploadFormat), uploadFormat, scratch.data()),
                  ImageReference(width, height, GetRowBytes(width, format), format, const_cast<UInt8*>(source)), 0);
        pixels = scratch.data();
    }
    // From here on the pixels are in uploadFormat, so its row applies and not the row of the
    // source format.
    const FormatRowES2 row = RowES2(uploadFormat);
    const GLint internal = srgb ? row.srgb : row.linear;
    if (internal < 1)
    {
        ErrorString(FormatString("Format not supported: %u!", unsigned(uploadFormat)).c_str());
        return false;
    }
    // ES 2.0 requires the internal format and the pixel format to match, which is why the same
    // value is passed twice.
    GLES_CALL(glTexImage2D)(target, level, internal, width, height, 0, internal, GLenum(row.type), pixels);
    return true;
}
} // namespace

// Creates the GL name on first use and keeps it across re-uploads until DeleteTexture removes the
// mapping. The uploads that may create a texture call this before BindTextureForUpload, so that
// the ID has a GL object by the time it is bound.
GLuint EnsureGLTextureName(TextureID texture)
{
    GLuint name = static_cast<GLuint>(TextureIdMapGet(texture));
    if (name == 0)
    {
        GLES_CALL(glGenTextures)(1, &name);
        TextureIdMapSet(texture, std::intptr_t(name));
    }
    return name;
}

// Binds to unit 0 through SetTexture instead of calling glBindTexture, which keeps the device's
// cached texture state in step with GL.
void GLESGfxDevice::BindTextureForUpload(TextureID texture, TextureDimension dim)
{
    SetTexture(kShaderFragment, 0, 0, texture, dim, kNoBias);
    // Source rows are tightly packed. With GL's default alignment of 4, an RGB24 row 3 pixels wide
    // would be read as 12 bytes instead of 9 and the following rows would shift.
    GLES_CALL(glPixelStorei)(GL_UNPACK_ALIGNMENT, 1);
}

// ES 2.0 uploads --------------------------------------------------------------------------------

void GLESGfxDevice::UploadTexture2DES2(TextureID texture, const UInt8* data, std::size_t dataSize, int width,
                                       int height, int format, int mipCount, int skipMipLevels, int colorSpace)
{
    const UploadDecisionES2 decision = GetUploadFormatGLES20(format);
    // Done up front because a failing level returns early; the texture then has no registered
    // bytes instead of the count from its previous contents.
    UnregisterTextureBytes(texture);
    EnsureGLTextureName(texture);
    BindTextureForUpload(texture, kTexDim2D);
    // At least one level remains to be uploaded: with 3 mips and a request to skip 5, the base
    // becomes level 2.
    const int baseSkip = std::max(0, std::min(mipCount - 1, skipMipLevels));
    const bool srgb = IsSRGB(colorSpace);
    std::vector<UInt8> scratch;
    std::size_t offset = 0, accounted = 0;
    int dropped = 0;
    // Each side halves down to a minimum of 1, so an 8x2 image continues as 4x1, 2x1 and 1x1.
    for (int i = 0, w = width, h = height; i < mipCount; ++i, w = std::max(1, w / 2), h = std::max(1, h / 2))
    {
        const std::size_t bytes = LevelBytes(w, h, format);
        // The chain never reads past the data it was given.
        if (bytes == 0 || offset + bytes > dataSize)
            break;
        // Counts source bytes, skipped and dropped levels included, whereas the ES 3.0 path counts
        // what was given to GL.
        accounted += bytes;
        const UInt8* source = data + offset;
        offset += bytes;
        // Must follow the offset update, or the next level would be read from the wrong place. It
        // must also precede the size test, or a skipped level would be counted as dropped too and
        // be subtracted twice from the GL level.
        if (i < baseSkip)
            continue;
        // Levels too large for the device are left out and the rest move up, so that GL still gets
        // a level 0. With a limit of 2048, an 8192 texture and baseSkip 1: 8192 is skipped, 4096
        // is dropped, and 2048 at i = 2 becomes level 2 - 1 - 1 = 0.
        if (w > gGraphicsCaps.maxTextureSize || h > gGraphicsCaps.maxTextureSize)
        {
            ++dropped;
            continue;
        }
        if (!UploadLevelES2(GL_TEXTURE_2D, i - baseSkip - dropped, w, h, format, decision, source, bytes, srgb, scratch))
            return;
        if (gGraphicsCapsGLES.flushAfterTextureUpload)
            GLES_CALL(glFlush)();
    }
    RegisterTextureBytes(texture, accounted);
}

// ES 3.0 uploads --------------------------------------------------------------------------------

// Uploads levels of one image (2D or a cube face) by the row's kind; answers the bytes given to
// the GPU, and stops at the end of the data.
std::size_t GLESGfxDevice::UploadLevelsES3(GLenum target, const UInt8* data, std::size_t dataSize, int width,
                                           int height, int format, int levels, bool srgb)
{
    // Numbers the GL levels from 0 at the start of data, so a caller that skips mips has to
    // advance the pointer and shrink the size first. Setting GL_TEXTURE_MAX_LEVEL and registering
    // the bytes are also left to the caller, since a cube map calls this once per face.
    const FormatRowES3 row = RowOfES3(format);
    const bool compressed = row.kind == 3;
    // A row of kind 3 says only that GL has a name for the format; the caps decide whether this
    // device can sample it.
    const bool decompress = compressed && !(format < kTextureFormatCount && gGraphicsCaps.supportsTextureFormat[format]);
    std::vector<UInt8> scratch;
    std::size_t offset = 0, given = 0;
    for (int i = 0, w = width, h = height; i < levels; ++i, w = std::max(1, w / 2), h = std::max(1, h / 2))
    {
        const std::size_t bytes = LevelBytes(w, h, format);
        if (bytes == 0 || offset + bytes > dataSize)
            break;
        const UInt8* source = data + offset;
        offset += bytes;
        if (row.kind == 1)
        {
            const GLint internal = srgb && row.srgbInternal != 0 ? row.srgbInternal : row.internal;
            GLES_CALL(glTexImage2D)(target, i, internal, w, h, 0, row.format, row.type, source);
            given += bytes;
        }
        else if (row.kind == 2)
        {
            const FormatRowES3 to = RowOfES3(row.target);
            // Kept at its largest size so far, which is why the bytes given are computed from the
            // row size below and not from scratch.size().
            scratch.resize(std::max(scratch.size(), LevelBytes(w, h, row.target)));
            BlitImage(ImageReference(w, h, GetRowBytes(w, row.target), row.target, scratch.data()),
                      ImageReference(w, h, GetRowBytes(w, format), format, const_cast<UInt8*>(source)), 0);
            const GLint internal = srgb && to.srgbInternal != 0 ? to.srgbInternal : to.internal;
            GLES_CALL(glTexImage2D)(target, i, internal, w, h, 0, to.format, to.type, scratch.data());
            given += std::size_t(GetRowBytes(w, row.target)) * h;
        }
        else if (!decompress)
        {
            GLES_CALL(glCompressedTexImage2D)(target, i, row.internal, w, h, 0, GLsizei(bytes), source);
            given += bytes;
        }
        else
        {
            // Blocks are decoded whole, so both sides are rounded up to a multiple of 4: a 5x3
            // level is decoded as 8x4.
            const int rw = (w + 3) / 4 * 4, rh = (h + 3) / 4 * 4;
            // The zero fill matters when decoding fails: the level is still uploaded and must not
            // show pixels left over from the previous one.
            scratch.assign(std::max(scratch.size(), LevelBytes(rw, rh, kTexFormatRGBA32)), 0);
            if (!DecompressNativeTextureFormat(format, rw, rh, source, rw, rh, scratch.data()))
                ErrorString(FormatString("Decompressing level %d failed!", i).c_str());
            // Rows of the rounded width: GL reads w of each.
            GLES_CALL(glPixelStorei)(GL_UNPACK_ROW_LENGTH, rw);
            GLES_CALL(glTexImage2D)(target, i, srgb ? GL_SRGB8_ALPHA8 : GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                                    scratch.data());
            // Row length is global GL state. Left at rw, it would make every later upload step
            // through its source with this level's row width.
            GLES_CALL(glPixelStorei)(GL_UNPACK_ROW_LENGTH, 0);
            given += LevelBytes(rw, rh, kTexFormatRGBA32);
        }
    }
    return given;
}

void GLESGfxDevice::PrintUploadMessagesES3(int format)
{
    const FormatRowES3 row = RowOfES3(format);
    // The same test as in UploadLevelsES3, so the warning appears exactly when that function
    // decompresses. Keeping it out of the level loop gives one message per upload, not one per mip
    // or cube face.
    if (row.kind == 3 && !(format < kTextureFormatCount && gGraphicsCaps.supportsTextureFormat[format]))
        PrintConsole("WARNING: %s compressed texture format not supported, decompressing!\n", CompressedFamilyName(format));
    else if (row.kind == 2)
        PrintConsole("WARNING: no native support for texture format %d, converting to %d!\n", format, row.target);
}

// Operations ------------------------------------------------------------------------------------

void GLESGfxDevice::UploadTexture2D(TextureID texture, TextureDimension dim, const UInt8* data, int dataSize,
                                    int width, int height, int format, int mipCount, UInt32, int skipMipLevels, int,
                                    int colorSpace)
{
    // Empty or missing input leaves the texture untouched. The mipCount test also protects the
    // clamp below, whose upper bound mipCount - 1 must not be less than 0.
    if (data == nullptr || dataSize <= 0 || width <= 0 || height <= 0 || mipCount <= 0)
        return;
    if (!m_GLES3)
    {
        if (dim != kTexDim2D)
        {
            ErrorString(FormatString("Incorrect texture dimension! (dimension = %d)", int(dim)).c_str());
            return;
        }
        UploadTexture2DES2(texture, data, std::size_t(dataSize), width, height, format, mipCount, skipMipLevels, colorSpace);
        return;
    }
    // Checked before a GL name is created, so an unknown format leaves neither a new object nor a
    // changed binding.
    if (RowOfES3(format).kind == 0)
    {
        ErrorString(FormatString("Format not supported: %u!", unsigned(format)).c_str());
        return;
    }
    PrintUploadMessagesES3(format);
    EnsureGLTextureName(texture);
    BindTextureForUpload(texture, dim);
    const int skip = std::clamp(skipMipLevels, 0, mipCount - 1);
    std::size_t offset = 0;
    // Moves past the skipped levels, whose bytes are still in data. For 8x8 RGBA32 with one level
    // skipped, the offset is 8 * 8 * 4 = 256 and the upload starts with the 4x4 level as GL level
    // 0.
    for (int i = 0; i < skip; ++i)
        offset += LevelBytes(std::max(1, width >> i), std::max(1, height >> i), format);
    if (offset >= std::size_t(dataSize))
        return;
    const int levels = mipCount - skip;
    const std::size_t given = UploadLevelsES3(GL_TEXTURE_2D, data + offset, std::size_t(dataSize) - offset,
                                              std::max(1, width >> skip), std::max(1, height >> skip), format, levels,
                                              IsSRGB(colorSpace));
    // GL assumes a chain down to 1x1 unless told otherwise, and a texture with missing levels is
    // incomplete under a mipmapped filter. With 4 mips and 1 skipped, 3 levels go up and the last
    // index is 2.
    GLES_CALL(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, levels - 1);
    RegisterTextureBytes(texture, given);
}

void GLESGfxDevice::UploadTextureCube(TextureID texture, const UInt8* data, int dataSize, int faceDataSize, int size,
                                      int format, int mipCount, UInt32, int colorSpace)
{
    // The product is taken in 64 bits because six faces can exceed an int: 400,000,000 bytes per
    // face make 2,400,000,000.
    if (data == nullptr || faceDataSize <= 0 || size <= 0 || mipCount <= 0 || std::int64_t(faceDataSize) * 6 > dataSize)
        return;
    const bool srgb = IsSRGB(colorSpace);
    if (m_GLES3)
    {
        if (RowOfES3(format).kind == 0)
            return;
        PrintUploadMessagesES3(format);
    }
    else
        UnregisterTextureBytes(texture);
    // Used by the ES 2.0 branch alone. ES 3.0 gets an empty value, so that GetUploadFormatGLES20
    // does not print its warning there.
    const UploadDecisionES2 decision = m_GLES3 ? UploadDecisionES2{} : GetUploadFormatGLES20(format);
    EnsureGLTextureName(texture);
    BindTextureForUpload(texture, kTexDimCUBE);
    std::size_t accounted = 0;
    std::vector<UInt8> scratch;
    for (int face = 0; face < 6; ++face)
    {
        // Each face holds its own full mip chain and begins at a multiple of faceDataSize, so the
        // faces are found correctly even if a chain ends before its share of the data does.
        const UInt8* faceData = data + std::size_t(face) * faceDataSize;
        // The six face targets are consecutive in GL, in the order +X, -X, +Y, -Y, +Z, -Z; the
        // data has to follow the same order.
        const GLenum target = GL_TEXTURE_CUBE_MAP_POSITIVE_X + face;
        if (m_GLES3)
        {
            accounted += UploadLevelsES3(target, faceData, std::size_t(faceDataSize), size, size, format, mipCount, srgb);
            continue;
        }
        std::size_t offset = 0;
        for (int i = 0, s = size; i < mipCount; ++i, s = std::max(1, s / 2))
        {
            const std::size_t bytes = LevelBytes(s, s, format);
            if (bytes == 0 || offset + bytes > std::size_t(faceDataSize))
                break;
            // On failure the remaining faces are abandoned and nothing is registered; the old
            // count was already removed above.
            if (!UploadLevelES2(target, i, s, s, format, decision, faceData + offset, bytes, srgb, scratch))
                return;
            if (gGraphicsCapsGLES.flushAfterTextureUpload)
                GLES_CALL(glFlush)();
            offset += bytes;
            accounted += bytes;
        }
    }
    // Cube uploads skip no levels, so the last index follows directly from mipCount. The parameter
    // is not part of core ES 2.0, hence the version test.
    if (m_GLES3)
        GLES_CALL(glTexParameteri)(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, mipCount - 1);
    RegisterTextureBytes(texture, accounted);
}

void GLESGfxDevice::UploadTexture3D(TextureID texture, const UInt8* data, int dataSize, int width, int height, int depth,
                                    int format, int mipCount, UInt32)
{
    if (!m_GLES3)
    {
        ErrorString("3D textures are not supported by OpenGLES!");
        return;
    }
    if (data == nullptr || width <= 0 || height <= 0 || depth <= 0 || mipCount <= 0)
        return;
    const FormatRowES3 row = RowOfES3(format);
    // Only the conversion warning applies here, as block-compressed volumes are refused below
    // instead of being decompressed.
    if (row.kind == 2)
        PrintUploadMessagesES3(format);
    EnsureGLTextureName(texture);
    BindTextureForUpload(texture, kTexDim3D);
    if (row.kind == 3)
    {
        ErrorString("Compressed 3D textures are not supported!");
        return;
    }
    if (row.kind == 0)
        return;
    std::vector<UInt8> scratch;
    std::size_t offset = 0, given = 0;
    // Depth halves along with width and height, as GL requires for 3D textures: 8x8x4 is followed
    // by 4x4x2 and 2x2x1.
    for (int i = 0, w = width, h = height, d = depth; i < mipCount;
         ++i, w = std::max(1, w / 2), h = std::max(1, h / 2), d = std::max(1, d / 2))
    {
        // Row bytes times height is valid here because the compressed formats have already
        // returned.
        const std::size_t sliceBytes = std::size_t(GetRowBytes(w, format)) * h;
        const std::size_t bytes = sliceBytes * d;
        if (bytes == 0 || offset + bytes > std::size_t(dataSize))
            break;
        const UInt8* source = data + offset;
        offset += bytes;
        if (row.kind == 2)
        {
            const FormatRowES3 to = RowOfES3(row.target);
            const std::size_t targetSlice = std::size_t(GetRowBytes(w, row.target)) * h;
            // Sized exactly to this level, not just grown as in the 2D path, because
            // scratch.size() is added to the byte count below.
            scratch.resize(targetSlice * d);
            // BlitImage works on 2D images, so the volume is converted slice by slice, each at its
            // own offset in source and target.
            for (int z = 0; z < d; ++z)
                BlitImage(ImageReference(w, h, GetRowBytes(w, row.target), row.target, scratch.data() + targetSlice * z),
                          ImageReference(w, h, GetRowBytes(w, format), format, const_cast<UInt8*>(source + sliceBytes * z)), 0);
            GLES_CALL(glTexImage3D)(GL_TEXTURE_3D, i, to.internal, w, h, d, 0, to.format, to.type, scratch.data());
            given += scratch.size();
        }
        else
        {
            GLES_CALL(glTexImage3D)(GL_TEXTURE_3D, i, row.internal, w, h, d, 0, row.format, row.type, source);
            given += bytes;
        }
    }
    GLES_CALL(glTexParameteri)(GL_TEXTURE_3D, GL_TEXTURE_MAX_LEVEL, mipCount - 1);
    RegisterTextureBytes(texture, given);
}

// Replaces a rectangle of an existing level, and the registered byte count stays as it is.
// mipLevel goes to GL unchanged, so it counts from the first level that was uploaded, not from the
// top of a chain whose larger mips were skipped. The rectangle is not compared with the level's
// size here.
void GLESGfxDevice::UploadTextureSubData2D(TextureID texture, const UInt8* data, int dataSize, int mipLevel, int x,
                                           int y, int width, int height, int format, int colorSpace)
{
    if (data == nullptr || width <= 0 || height <= 0 || std::size_t(dataSize) < LevelBytes(width, height, format))
        return;
    std::vector<UInt8> scratch;
    if (!m_GLES3)
    {
        // Without a GL name there is no storage to update on ES 2.0, so the call is ignored.
        if (TextureIdMapGet(texture) == 0)
            return;
        BindTextureForUpload(texture, kTexDim2D);
        const UploadDecisionES2 decision = GetUploadFormatGLES20(format);
        const UInt8* pixels = data;
        if (decision.decompress)
        {
            scratch.resize(LevelBytes(std::max(width, 4), std::max(height, 4), kTexFormatRGBA32));
            DecompressNativeTextureFormat(format, width, height, data, width, height, scratch.data());
            pixels = scratch.data();
        }
        else if (decision.uploadFormat != format)
        {
            scratch.resize(LevelBytes(width, height, decision.uploadFormat));
            BlitImage(ImageReference(width, height, GetRowBytes(width, decision.uploadFormat), decision.uploadFormat, scratch.data()),
                      ImageReference(width, height, GetRowBytes(width, format), format, const_cast<UInt8*>(data)), 0);
            pixels = scratch.data();
        }
        // When the source is compressed and natively supported, uploadFormat is still that format
        // and its type is -1, which the test below catches.
        const FormatRowES2 row = RowES2(decision.uploadFormat);
        const GLint internal = IsSRGB(colorSpace) ? row.srgb : row.linear;
        // A compressed format without a pixel type cannot be updated in place.
        if (internal < 1 || row.type < 0)
            return;
        GLES_CALL(glTexSubImage2D)(GL_TEXTURE_2D, mipLevel, x, y, width, height, GLenum(internal), GLenum(row.type), pixels);
        if (gGraphicsCapsGLES.flushAfterTextureUpload)
            GLES_CALL(glFlush)();
        return;
    }
    const FormatRowES3 row = RowOfES3(format);
    if (row.kind == 0)
        return;
    PrintUploadMessagesES3(format);
    EnsureGLTextureName(texture);
    BindTextureForUpload(texture, kTexDim2D);
    if (row.kind == 1)
        GLES_CALL(glTexSubImage2D)(GL_TEXTURE_2D, mipLevel, x, y, width, height, row.format, row.type, data);
    else if (row.kind == 2)
    {
        const FormatRowES3 to = RowOfES3(row.target);
        // A single rectangle is converted, so the buffer needs no reuse between levels and is
        // sized once.
        scratch.resize(LevelBytes(width, height, row.target));
        BlitImage(ImageReference(width, height, GetRowBytes(width, row.target), row.target, scratch.data()),
                  ImageReference(width, height, GetRowBytes(width, format), format, const_cast<UInt8*>(data)), 0);
        GLES_CALL(glTexSubImage2D)(GL_TEXTURE_2D, mipLevel, x, y, width, height, to.format, to.type, scratch.data());
    }
    else if (format < kTextureFormatCount && gGraphicsCaps.supportsTextureFormat[format])
        GLES_CALL(glCompressedTexSubImage2D)(GL_TEXTURE_2D, mipLevel, x, y, width, height, row.internal,
                                             GLsizei(LevelBytes(width, height, format)), data);
    else
    {
        // Decoded at block-rounded size, as in UploadLevelsES3: a 6x6 rectangle becomes 8x8
        // pixels, and GL takes 6 pixels from each row of 8. This is why the row length is set
        // before the upload and reset after it.
        const int rw = (width + 3) / 4 * 4, rh = (height + 3) / 4 * 4;
        scratch.assign(LevelBytes(rw, rh, kTexFormatRGBA32), 0);
        if (!DecompressNativeTextureFormat(format, rw, rh, data, rw, rh, scratch.data()))
            ErrorString("Decompressing texture data failed!");
        GLES_CALL(glPixelStorei)(GL_UNPACK_ROW_LENGTH, rw);
        GLES_CALL(glTexSubImage2D)(GL_TEXTURE_2D, mipLevel, x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, scratch.data());
        GLES_CALL(glPixelStorei)(GL_UNPACK_ROW_LENGTH, 0);
    }
}

void GLESGfxDevice::SetTextureParams(TextureID texture, TextureDimension dim, int filter, int wrap, int anisoLevel,
                                     bool hasMipMap, int)
{
    // Stays 0 for a dimension this device version cannot handle, and the method then returns
    // before creating a GL name.
    GLenum target = 0;
    switch (dim)
    {
        case kTexDim2D: target = GL_TEXTURE_2D; break;
        case kTexDim3D: target = m_GLES3 ? GL_TEXTURE_3D : 0; break;
        case kTexDimCUBE: target = GL_TEXTURE_CUBE_MAP; break;
        default: break;
    }
    if (target == 0)
        return;
    EnsureGLTextureName(texture);
    BindTextureForUpload(texture, dim);
    // The anisotropy parameter belongs to an extension, so it is set only where the caps report
    // it, and the requested level is limited to the device's maximum.
    if (gGraphicsCaps.hasAnisoFilter)
        GLES_CALL(glTexParameterf)(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, float(std::min(anisoLevel, gGraphicsCaps.maxAnisoLevel)));
    const GLint wrapMode = wrap == 1 ? GL_CLAMP_TO_EDGE : GL_REPEAT;
    GLES_CALL(glTexParameteri)(target, GL_TEXTURE_WRAP_S, wrapMode);
    GLES_CALL(glTexParameteri)(target, GL_TEXTURE_WRAP_T, wrapMode);
    // Filter 2 blends between mip levels; without mips it becomes plain linear filtering.
    if (filter == 2 && !hasMipMap)
        filter = 1;
    // Magnification has no mipmapped modes in GL, so filters 1 and 2 both mean linear here.
    const GLint magnification = filter != 0 ? GL_LINEAR : GL_NEAREST;
    static const GLint kMipFilters[3] = {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR};
    GLES_CALL(glTexParameteri)(target, GL_TEXTURE_MAG_FILTER, magnification);
    // GL's default minification filter is mipmapped, and a texture without its mips would be
    // incomplete under it. The plain filter is therefore set explicitly when there is no chain.
    GLES_CALL(glTexParameteri)(target, GL_TEXTURE_MIN_FILTER,
                               hasMipMap ? kMipFilters[std::clamp(filter, 0, 2)] : magnification);
    if (!m_GLES3)
    {
        // Leave unit 0 unbound, as after any ES 2.0 upload helper.
        GLES_CALL(glBindTexture)(target, 0);
        // The unbind above bypasses SetTexture, so the cache has to be corrected by hand.
        // Otherwise it would still name this texture on unit 0 and a later bind could be taken for
        // redundant.
        m_State.cache.units[0].handles[0] = 0;
    }
}

void GLESGfxDevice::DeleteTexture(TextureID texture)
{
    GLuint name = static_cast<GLuint>(TextureIdMapGet(texture));
    // A texture that was never given a GL name has nothing to delete, so a repeated call is
    // harmless.
    if (name == 0)
        return;
    UnregisterTextureBytes(texture);
    GLES_CALL(glDeleteTextures)(1, &name);
    // Limited to the size of the cache array, since the device may report more units than the
    // cache has records.
    const int units = std::clamp(gGraphicsCaps.maxTexUnits, 0, int(kGLESMaxTextureUnits));
    // GL may hand out the deleted name again. A record still holding it would make the new texture
    // look already bound, so each matching unit is reset.
    for (int unit = 0; unit < units; ++unit)
        if (m_State.cache.units[unit].handles[0] == std::int32_t(name))
            InitTextureUnitRecordGLES(m_State.cache.units[unit]);
    // With the mapping gone, a later upload to the same ID starts over with a new GL name.
    TextureIdMapRemove(texture);
    if (m_GLES3 && gGraphicsCapsGLES.isEmulator)
    {
        // On an emulator one more name is generated and left unused. If GL returns the name just
        // deleted, it stays reserved, and the next EnsureGLTextureName gets a different one.
        GLuint unused = 0;
        GLES_CALL(glGenTextures)(1, &unused);
    }
}
