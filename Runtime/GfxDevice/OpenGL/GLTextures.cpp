// Texture objects of the desktop OpenGL device: names, 2D uploads (mip skipping, size reduction,
// decompression and conversion), sub-rectangles, cube maps, volumes, sampler settings, binding
// to units with coordinate generation and LOD bias, sparse textures and deletion.
#include "Runtime/GfxDevice/OpenGL/GLTextures.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/TextureUpload.h"
#include "Runtime/GfxDevice/OpenGL/GLDispatch.h"
#include "Runtime/GfxDevice/OpenGL/GLGfxDevice.h"
#include "Runtime/Textures/Image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

namespace
{
// What UploadSparseTextureTile needs later, because its caller passes only a tile position and
// bytes. Entries are made by a successful CreateSparseTexture and dropped by DeleteTexture or
// another creation attempt.
struct SparseRecord
{
    int width, height, tileWidth, tileHeight, sparseLevels, bytesPerPixel;
    GLenum format, type;
};

// Bytes each texture was recorded with, so that deleting or re-uploading it can take them back.
std::map<TextureID, std::int64_t>& RecordedBytes()
{
    // A function-local static is built on first use, so the map does not depend on the
    // initialisation order of other files. It is shared by all callers in the process.
    static std::map<TextureID, std::int64_t> bytes;
    return bytes;
}

std::map<TextureID, SparseRecord>& SparseRecords()
{
    static std::map<TextureID, SparseRecord> records;
    return records;
}

// Turns the ID into a pointer-sized key for the external allocation calls. It is not an address
// and must not be dereferenced.
void* AllocationKey(TextureID texture)
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(texture));
}

// Takes a texture's bytes back out of the statistics and does nothing for one that was not
// recorded, so it can be called before any upload or deletion.
void RemoveAllocationRecord(GfxDeviceStats& stats, TextureID texture)
{
    auto found = RecordedBytes().find(texture);
    if (found == RecordedBytes().end())
        return;
    // The byte count is read before the erase below invalidates the iterator.
    stats.textureBytes -= found->second;
    RecordedBytes().erase(found);
    UnregisterExternalAllocation(AllocationKey(texture), __FILE__, __LINE__);
}

// Replaces an earlier record instead of adding to it: a texture recorded with 4096 bytes and then
// with 1024 leaves 1024 in the total.
void RecordAllocation(GfxDeviceStats& stats, TextureID texture, std::int64_t bytes)
{
    RemoveAllocationRecord(stats, texture);
    RecordedBytes()[texture] = bytes;
    stats.textureBytes += bytes;
    RegisterExternalAllocation(AllocationKey(texture), std::size_t(bytes), nullptr, __FILE__, __LINE__);
}

// Tells GL that rows are tightly packed. With GL's default alignment of 4, an RGB24 row of 3
// pixels would be read as 12 bytes instead of 9, skewing the image and reading past its end.
// Unpack state belongs to the context, so the upload methods set it before passing pixels.
void SetUnpackDefaults()
{
    gl::glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl::glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

// Counts 4x4 blocks with sizes rounded up, at 8 bytes for DXT1 and 16 otherwise. A 5x5 DXT1 level
// takes 2 x 2 blocks, or 32 bytes, and a 1x1 DXT5 level still takes 16.
GLsizei CompressedSize(int format, int width, int height)
{
    const GLsizei blocks = GLsizei(((width + 3) / 4) * ((height + 3) / 4));
    return blocks * (format == kTexFormatDXT1 ? 8 : 16);
}

// Colour spaces 1 and 2 select the sRGB internal format; every other value selects the linear one.
bool UsesSRGB(int colorSpace)
{
    return colorSpace == 1 || colorSpace == 2;
}

// Halves per level but stays at least 1, so a 5-pixel side gives 5, 2, 1, 1. The level must be
// between 0 and 31 for the shift to be defined.
int LevelSize(int size, int level)
{
    return std::max(size >> level, 1);
}

// One level, whole: fresh storage, or an update of storage made before.
void UploadLevel(GLenum target, int level, const GLTextureFormat& gl, int format, int width, int height,
                 const void* pixels, bool fullUpload, int colorSpace)
{
    // An update of compressed storage passes this value as the format of its data, so the colour
    // space must match the one the storage was created with.
    const GLenum internal = UsesSRGB(colorSpace) ? gl.internalFormatSRGB : gl.internalFormat;
    if (gl.compressed)
    {
        const GLsizei size = CompressedSize(format, width, height);
        if (fullUpload)
            gl::glCompressedTexImage2DARB(target, level, internal, width, height, 0, size, pixels);
        else
            gl::glCompressedTexSubImage2DARB(target, level, 0, 0, width, height, internal, size, pixels);
    }
    else if (fullUpload)
    {
        gl::glTexImage2D(target, level, GLint(internal), width, height, 0, gl.format, gl.type, pixels);
    }
    else
    {
        gl::glTexSubImage2D(target, level, 0, 0, width, height, gl.format, gl.type, pixels);
    }
}
} // namespace

// Zero means that no GL name exists, for ID 0 as well as for an ID without a stored name. Callers
// use it as the test for an existing texture.
unsigned GetGLTexture(TextureID texture)
{
    return texture == 0 ? 0u : unsigned(TextureIdMapGet(texture));
}

// ID 0 does not get a name. A new name is only reserved: it gains its target at the first bind and
// its storage at the first full upload.
unsigned GetOrCreateGLTexture(TextureID texture)
{
    if (texture == 0)
        return 0;
    unsigned name = GetGLTexture(texture);
    if (name == 0)
    {
        gl::glGenTextures(1, &name);
        TextureIdMapSet(texture, std::intptr_t(name));
    }
    return name;
}

// Returns 0 for a dimension without a target, which SetTexture and SetTextureParams treat as a
// reason to do nothing.
unsigned GLTextureTarget(int dimension)
{
    switch (dimension)
    {
    case 1: return GL_TEXTURE_1D;
    case kTexDim2D: return GL_TEXTURE_2D;
    case kTexDim3D: return GL_TEXTURE_3D;
    case kTexDimCUBE: return GL_TEXTURE_CUBE_MAP;
    default: return 0;
    }
}

// Fields are the linear internal format, the sRGB internal format, the layout and type of the
// source pixels, and the compressed flag. Formats without an sRGB variant here repeat the linear
// one, so the colour space has no effect on them. An unknown format gives zeros, which the upload
// methods check before touching GL.
GLTextureFormat GetGLTextureFormat(int format)
{
    switch (format)
    {
    case kTexFormatAlpha8: return {GL_ALPHA, GL_ALPHA, GL_ALPHA, GL_UNSIGNED_BYTE, false};
    // The REV type puts the first component, blue, in the lowest four bits and alpha in the
    // highest, which makes the 16-bit value read as ARGB from the top.
    case kTexFormatARGB4444: return {GL_RGBA4, GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, false};
    case kTexFormatRGB24: return {GL_RGB8, GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE, false};
    case kTexFormatRGBA32: return {GL_RGBA8, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, false};
    // The packed type puts blue in the top byte and alpha in the lowest, so on a little-endian
    // machine the bytes in memory run A, R, G, B. BGRA32 below uses plain bytes instead.
    case kTexFormatARGB32: return {GL_RGBA8, GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8, false};
    case kTexFormatRGB565: return {GL_RGB5, GL_RGB5, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, false};
    case kTexFormatBGR24: return {GL_RGB8, GL_SRGB8, GL_BGR, GL_UNSIGNED_BYTE, false};
    case kTexFormatAlphaLum16: return {GL_ALPHA16, GL_ALPHA16, GL_ALPHA, GL_UNSIGNED_SHORT, false};
    case kTexFormatDXT1:
        // The RGB variant of DXT1 is requested, so its samples are opaque even where a block
        // encodes transparent texels.
        return {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_COMPRESSED_SRGB_S3TC_DXT1_EXT, 0, 0, true};
    case kTexFormatDXT3:
        return {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT, 0, 0, true};
    case kTexFormatDXT5:
        return {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT, 0, 0, true};
    case kTexFormatRGBA4444: return {GL_RGBA4, GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, false};
    case kTexFormatBGRA32: return {GL_RGBA8, GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE, false};
    default: return {0, 0, 0, 0, false};
    }
}

// Only ARGB32 reacts to the srgb flag; the other formats ignore it. An unknown format returns
// zeros.
GLRenderTextureFormat GetGLRenderTextureFormat(int format, bool srgb)
{
    switch (format)
    {
    case kRTFormatARGB32: return {GLenum(srgb ? GL_SRGB8_ALPHA8_EXT : GL_RGBA), GL_BGRA, GL_UNSIGNED_BYTE};
    case kRTFormatARGBHalf: return {GL_RGBA16F_ARB, GL_BGRA, GL_HALF_FLOAT_ARB};
    case kRTFormatRGB565: return {GL_RGB5, GL_RGB, GL_UNSIGNED_SHORT_5_6_5};
    case kRTFormatARGB4444: return {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV};
    case kRTFormatARGB1555: return {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV};
    case kRTFormatARGBFloat: return {GL_RGBA32F_ARB, GL_BGRA, GL_FLOAT};
    case kRTFormatRGFloat: return {GL_RG32F, GL_RG, GL_FLOAT};
    case kRTFormatRGHalf: return {GL_RG16F, GL_RG, GL_HALF_FLOAT_ARB};
    case kRTFormatRFloat: return {GL_R32F, GL_RED, GL_FLOAT};
    case kRTFormatRHalf: return {GL_R16F, GL_RED, GL_HALF_FLOAT_ARB};
    case kRTFormatR8: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    default: return {0, 0, 0};
    }
}

// Uploads -----------------------------------------------------------------------------------------

void GLGfxDevice::UploadTexture2D(TextureID texture, TextureDimension dim, const UInt8* data, int dataSize, int width,
                                  int height, int format, int mipCount, UInt32 uploadFlags, int skipMipLevels,
                                  int usageMode, int colorSpace)
{
    if (dim != kTexDim2D)
    {
        ErrorString("Incorrect texture dimension!");
        return;
    }
    if (data == nullptr || dataSize <= 0)
        return;
    bool isDXT = false, decompress = false;
    DecideTextureDecompression(TextureFormat(format), usageMode, colorSpace, isDXT, decompress);
    const TextureFormat sourceFormat = TextureFormat(format);
    // Decompressed data goes up as RGBA32, so the GL format, the row sizes and the recorded bytes
    // below follow uploadFormat, while steps through the source data follow sourceFormat.
    const TextureFormat uploadFormat = decompress ? kTexFormatRGBA32 : sourceFormat;
    const GLTextureFormat glFormat = GetGLTextureFormat(uploadFormat);
    if (glFormat.internalFormat == 0)
        return;
    // True when blocks go to GL as they are. Such data cannot be resampled, so the size reduction
    // has to know this and the scaling step below is skipped.
    const bool keepsBlocks = !decompress && IsCompressedTextureFormat(sourceFormat);

    std::size_t offset = 0;
    int sourceWidth = width, sourceHeight = height, baseLevel = 0, maxLevel = 0, uploadWidth = 0, uploadHeight = 0;
    std::int64_t uploadBytes = 0;
    if (ReduceTextureSizeToFit(skipMipLevels, sourceFormat, uploadFormat, mipCount, keepsBlocks, std::size_t(dataSize),
                               offset, sourceWidth, sourceHeight, baseLevel, maxLevel, uploadWidth, uploadHeight,
                               uploadBytes) == kTextureDataRefused)
        return;

    // The old bytes are taken back before the upload, and RecordAllocation adds the new total once
    // the levels are sent.
    RemoveAllocationRecord(m_FrameStats, texture);
    // A texture without storage yet cannot take sub-image updates, whatever the caller asks.
    const bool hadName = GetGLTexture(texture) != 0;
    GetOrCreateGLTexture(texture);
    // Infinity is the value for leaving the LOD bias alone: SetTexture applies only finite biases.
    SetTexture(kShaderFragment, 0, 0, texture, kTexDim2D, std::numeric_limits<float>::infinity());
    SetUnpackDefaults();
    bool fullUpload = (uploadFlags & 1u) != 0 || !hadName;

    // Two buffers are needed because the scaling step can read pixels that already lie in the
    // converted buffer.
    TextureUploadBuffer converted, scaled;
    std::int64_t total = 0;
    // Level counts the source mips and index the GL levels, which start at 0. With baseLevel 2 and
    // maxLevel 5, source mips 2 to 5 become GL levels 0 to 3.
    for (int level = baseLevel, index = 0; level <= maxLevel; ++level, ++index)
    {
        const UInt8* source = data + offset;
        const std::size_t sourceBytes = std::size_t(dataSize) - offset;
        const UInt8* pixels = source;
        int rowBytes = 0;
        if (decompress)
        {
            if (!DecompressMipToRGBA32(sourceWidth, sourceHeight, source, sourceBytes, sourceFormat, converted,
                                       rowBytes, usageMode))
                break;
            pixels = converted.Data();
        }
        else if (uploadFormat != sourceFormat || usageMode != 0)
        {
            const int levelBytes = int(CalculateImageSize(sourceWidth, sourceHeight, uploadFormat));
            UInt8* buffer = converted.Reserve(std::size_t(std::max(levelBytes, 64)));
            const ImageReference from(sourceWidth, sourceHeight, GetRowBytes(sourceWidth, sourceFormat), sourceFormat,
                                      const_cast<UInt8*>(source));
            const ImageReference to(sourceWidth, sourceHeight, GetRowBytes(sourceWidth, uploadFormat), uploadFormat,
                                    buffer);
            TextureUploadBuffer scratch;
            // When the special conversion declines, a plain copy blit does the format change.
            // Either way the result is taken from the same buffer.
            if (!ConvertImageForUpload(from, to, kBlitCopy, uploadFormat, usageMode, colorSpace, sourceWidth,
                                       sourceHeight, scratch, rowBytes))
                BlitImage(to, from, kBlitCopy);
            pixels = buffer;
        }
        // Levels smaller than one 4x4 block are sent as fresh images and not as updates. The flag
        // stays set for the rest of the chain, whose levels are no larger.
        if (keepsBlocks && (uploadWidth < 4 || uploadHeight < 4))
            fullUpload = true;
        // Scaling runs after conversion, so both images here are in uploadFormat and the bilinear
        // blit works on the pixels GL will receive.
        if (!keepsBlocks && (sourceWidth != uploadWidth || sourceHeight != uploadHeight))
        {
            const ImageReference from(sourceWidth, sourceHeight, GetRowBytes(sourceWidth, uploadFormat), uploadFormat,
                                      const_cast<UInt8*>(pixels));
            UInt8* buffer =
                scaled.Reserve(std::size_t(std::max<std::int64_t>(CalculateImageSize(uploadWidth, uploadHeight,
                                                                                      uploadFormat), 64)));
            const ImageReference to(uploadWidth, uploadHeight, GetRowBytes(uploadWidth, uploadFormat), uploadFormat,
                                    buffer);
            BlitImage(to, from, kBlitBilinear);
            pixels = buffer;
        }
        UploadLevel(GL_TEXTURE_2D, index, glFormat, uploadFormat, uploadWidth, uploadHeight, pixels, fullUpload,
                    colorSpace);
        total += CalculateImageSize(uploadWidth, uploadHeight, uploadFormat);
        // Moves the offset and both sizes on to the next mip and ends the chain when it reports
        // that there is none to read.
        if (!AdvanceMipLevel(sourceFormat, std::size_t(dataSize), offset, sourceWidth, sourceHeight, uploadWidth,
                             uploadHeight))
            break;
    }
    RecordAllocation(m_FrameStats, texture, total);
}

// Updates a rectangle of existing storage and therefore creates no name and changes no recorded
// size. Compressed and unknown formats are ignored, and x, y, width and height are in pixels of
// the given mip level.
void GLGfxDevice::UploadTextureSubData2D(TextureID texture, const UInt8* data, int dataSize, int mipLevel, int x,
                                         int y, int width, int height, int format, int)
{
    const unsigned name = GetGLTexture(texture);
    const GLTextureFormat glFormat = GetGLTextureFormat(format);
    if (name == 0 || data == nullptr || glFormat.compressed || glFormat.format == 0 || width <= 0 || height <= 0)
        return;
    // The caller's bytes must hold the rectangle GL reads.
    if (std::int64_t(dataSize) < CalculateImageSize(width, height, TextureFormat(format)))
        return;
    BindTextureOnUnit0(name, GL_TEXTURE_2D);
    SetUnpackDefaults();
    gl::glTexSubImage2D(GL_TEXTURE_2D, mipLevel, x, y, width, height, glFormat.format, glFormat.type, data);
}

// Expects six faces of faceDataSize bytes one after another, each holding its own mip chain from
// the largest level down. Each level is sent as fresh storage, so no earlier upload is required.
void GLGfxDevice::UploadTextureCube(TextureID texture, const UInt8* data, int dataSize, int faceDataSize, int size,
                                    int format, int mipCount, UInt32, int colorSpace)
{
    if (data == nullptr || size <= 0 || mipCount < 1 || faceDataSize < 0 ||
        std::int64_t(faceDataSize) * 6 > std::int64_t(dataSize))
        return;
    const TextureFormat sourceFormat = TextureFormat(format);
    // Blocks are kept only if the hardware reads S3TC and the format has a GL equivalent; any
    // other compressed format is expanded to RGBA32.
    const bool decompress = IsCompressedTextureFormat(sourceFormat) &&
                            !(gGraphicsCaps.hasS3TCCompression && GetGLTextureFormat(format).compressed);
    const TextureFormat uploadFormat = decompress ? kTexFormatRGBA32 : sourceFormat;
    const GLTextureFormat glFormat = GetGLTextureFormat(uploadFormat);
    if (glFormat.internalFormat == 0)
        return;
    RemoveAllocationRecord(m_FrameStats, texture);
    BindTextureOnUnit0(GetOrCreateGLTexture(texture), GL_TEXTURE_CUBE_MAP);
    SetUnpackDefaults();
    TextureUploadBuffer buffer;
    std::int64_t total = 0;
    for (int face = 0; face < 6; ++face)
    {
        const UInt8* faceData = data + std::size_t(face) * std::size_t(faceDataSize);
        std::int64_t offset = 0;
        for (int level = 0; level < mipCount; ++level)
        {
            const int levelSize = LevelSize(size, level);
            const std::int64_t levelBytes = CalculateImageSize(levelSize, levelSize, sourceFormat);
            // A face's levels never read past the face.
            if (offset + levelBytes > faceDataSize)
                break;
            const UInt8* pixels = faceData + offset;
            if (decompress)
            {
                int rowBytes = 0;
                if (!DecompressMipToRGBA32(levelSize, levelSize, pixels, std::size_t(levelBytes), sourceFormat, buffer,
                                           rowBytes, 0))
                    break;
                pixels = buffer.Data();
            }
            // The six face targets have consecutive values in the order +X, -X, +Y, -Y, +Z, -Z, so
            // the data must come in that order.
            UploadLevel(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, level, glFormat, uploadFormat, levelSize, levelSize,
                        pixels, true, colorSpace);
            offset += levelBytes;
            total += levelBytes;
        }
    }
    RecordAllocation(m_FrameStats, texture, total);
}

// Uploads a volume level by level with fresh storage. Compressed formats are refused, and since
// there is no colour space argument the linear internal format is used.
void GLGfxDevice::UploadTexture3D(TextureID texture, const UInt8* data, int dataSize, int width, int height, int depth,
                                  int format, int mipCount, UInt32)
{
    const GLTextureFormat glFormat = GetGLTextureFormat(format);
    if (!gGraphicsCaps.has3DTexture || data == nullptr || glFormat.compressed || glFormat.format == 0)
        return;
    RemoveAllocationRecord(m_FrameStats, texture);
    BindTextureOnUnit0(GetOrCreateGLTexture(texture), GL_TEXTURE_3D);
    SetUnpackDefaults();
    const int bytesPerPixel = GetBytesPerPixel(TextureFormat(format));
    std::int64_t offset = 0, total = 0;
    for (int level = 0; level < mipCount; ++level)
    {
        // The first factor is widened so that the whole product is computed in 64 bits. A level
        // that does not fit in the remaining data ends the chain.
        const std::int64_t levelBytes = std::int64_t(width) * height * depth * bytesPerPixel;
        if (offset + levelBytes > dataSize)
            break;
        gl::glTexImage3D(GL_TEXTURE_3D, level, GLint(glFormat.internalFormat), width, height, depth, 0,
                         glFormat.format, glFormat.type, data + offset);
        total += levelBytes;
        offset += levelBytes;
        // Each side halves on its own and stops at 1: 8x8x2 is followed by 4x4x1 and then 2x2x1.
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
        depth = std::max(depth / 2, 1);
    }
    RecordAllocation(m_FrameStats, texture, total);
}

// Sampling and binding ----------------------------------------------------------------------------

void GLGfxDevice::SetTextureParams(TextureID texture, TextureDimension dim, int filter, int wrap, int anisoLevel,
                                   bool hasMipMap, int)
{
    const GLenum target = GLTextureTarget(dim);
    if (target == 0 || texture == 0)
        return;
    BindTextureOnUnit0(GetOrCreateGLTexture(texture), target);
    if (gGraphicsCaps.hasAnisoFilter && target != GL_TEXTURE_3D)
        gl::glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                            float(std::min(gGraphicsCaps.maxAnisoLevel, anisoLevel)));
    // Zero repeats and any other value clamps to the edge.
    const GLint wrapMode = wrap == 0 ? GL_REPEAT : GL_CLAMP_TO_EDGE;
    gl::glTexParameteri(target, GL_TEXTURE_WRAP_S, wrapMode);
    gl::glTexParameteri(target, GL_TEXTURE_WRAP_T, wrapMode);
    // Only volumes and cube maps are addressed by a third coordinate.
    if (target == GL_TEXTURE_3D || target == GL_TEXTURE_CUBE_MAP)
        gl::glTexParameteri(target, GL_TEXTURE_WRAP_R, wrapMode);
    // Filter 2 blends between mips, so without mips it falls back to filter 1.
    if (filter == 2 && !hasMipMap)
        filter = 1;
    const GLint magnification = filter == 0 ? GL_NEAREST : GL_LINEAR;
    static const GLint kMipFilters[3] = {GL_NEAREST_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR};
    gl::glTexParameteri(target, GL_TEXTURE_MAG_FILTER, magnification);
    // Without mips the minification filter must not be a mipmap filter: GL would treat the texture
    // as incomplete and not sample it.
    gl::glTexParameteri(target, GL_TEXTURE_MIN_FILTER,
                        hasMipMap ? kMipFilters[std::clamp(filter, 0, 2)] : magnification);
}

// Binds through the cached unit state and sends only what differs. A texture without a GL name, an
// unknown dimension or a unit out of range leaves everything as it was. On return the given unit
// stays active.
void GLGfxDevice::SetTexture(ShaderType, int unit, int, TextureID texture, TextureDimension dim, float mipBias)
{
    const unsigned name = GetGLTexture(texture);
    const GLenum target = GLTextureTarget(dim);
    if (name == 0 || target == 0 || unit < 0 || unit >= kGLMaxTextureUnits)
        return;
    if (gGraphicsCaps.maxTexImageUnits > 1)
        gl::glActiveTextureARB(GL_TEXTURE0 + unit);
    DeviceStateGL::TextureUnit& cached = m_State.units[unit];
    if (IsShaderActive(kShaderFragment))
    {
        // A fragment shader ignores the fixed-function target enables, so they are not sent. The
        // cache is marked unknown (-1), which makes the next fixed-function bind set them from
        // scratch.
        cached.target = -1;
    }
    else if (cached.target != int(target))
    {
        // With several targets enabled on one unit, GL samples by a fixed priority, cube maps
        // before volumes before 2D before 1D. After an unknown state the others must therefore be
        // turned off, or a leftover cube enable would hide a 2D texture.
        if (cached.target < 0)
        {
            for (GLenum other : {GLenum(GL_TEXTURE_1D), GLenum(GL_TEXTURE_2D), GLenum(GL_TEXTURE_CUBE_MAP)})
                if (other != target)
                    gl::glDisable(other);
            if (gGraphicsCaps.has3DTexture && target != GL_TEXTURE_3D)
                gl::glDisable(GL_TEXTURE_3D);
        }
        else if (cached.target > 0)
        {
            // A known previous target is the only one enabled, so one disable is enough; a cached
            // 0 needs none.
            gl::glDisable(GLenum(cached.target));
        }
        gl::glEnable(target);
        cached.target = int(target);
    }
    // Comparing the name alone is enough because a GL texture name keeps the target of its first
    // bind.
    if (cached.texture != name)
    {
        gl::glBindTexture(target, name);
        cached.texture = name;
    }
    // The bias is state of the unit and not of the texture, hence it is cached per unit. Infinity
    // and NaN mean no change.
    if (std::isfinite(mipBias) && mipBias != cached.bias && gGraphicsCaps.hasMipLevelBias)
    {
        gl::glTexEnvf(GL_TEXTURE_FILTER_CONTROL, GL_TEXTURE_LOD_BIAS, mipBias);
        cached.bias = mipBias;
    }
}

// Sets the texture matrix and the coordinate generation of one unit. The matrix is sent on each
// call, while the generation mode is sent only when it differs from the cached one.
void GLGfxDevice::SetTextureTransform(int unit, TextureDimension, int texGen, bool, const float* matrix)
{
    if (unit < 0 || unit >= kGLMaxTextureUnits)
        return;
    if (gGraphicsCaps.maxTexImageUnits > 1)
        gl::glActiveTextureARB(GL_TEXTURE0 + unit);
    // Texture matrices exist only for fixed-function units, which can be fewer than the image
    // units shaders use. A null matrix keeps the current one, and the matrix mode goes back to
    // GL_MODELVIEW afterwards.
    if (unit < gGraphicsCaps.maxTexUnits && matrix != nullptr)
    {
        gl::glMatrixMode(GL_TEXTURE);
        gl::glLoadMatrixf(matrix);
        gl::glMatrixMode(GL_MODELVIEW);
    }
    // A vertex shader writes the coordinates itself, so generation counts as off while one is
    // active. The cache then holds 0, and the mode is sent again when fixed function returns.
    const int mode = IsShaderActive(kShaderVertex) ? 0 : texGen;
    DeviceStateGL::TextureUnit& cached = m_State.units[unit];
    if (mode == cached.texGen)
        return;
    auto generate = [](GLint value, bool r) {
        gl::glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, value);
        gl::glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, value);
        if (r)
            gl::glTexGeni(GL_R, GL_TEXTURE_GEN_MODE, value);
    };
    // Writes all three switches, so a change from mode 3 to mode 1 also turns off the R generation
    // that mode 1 does not use.
    auto enable = [](bool s, bool t, bool r) {
        (s ? gl::glEnable : gl::glDisable)(GL_TEXTURE_GEN_S);
        (t ? gl::glEnable : gl::glDisable)(GL_TEXTURE_GEN_T);
        (r ? gl::glEnable : gl::glDisable)(GL_TEXTURE_GEN_R);
    };
    switch (mode)
    {
    case 1:
        // GL defines sphere mapping only for S and T, so R is left out.
        generate(GL_SPHERE_MAP, false);
        enable(true, true, false);
        break;
    case 2:
    {
        generate(GL_OBJECT_LINEAR, true);
        // GL's default object planes already give x for S and y for T, but zero for R. This plane
        // makes R the object-space z.
        static const GLfloat kPlaneR[4] = {0.0f, 0.0f, 1.0f, 0.0f};
        gl::glTexGenfv(GL_R, GL_OBJECT_PLANE, kPlaneR);
        enable(true, true, true);
        break;
    }
    case 3:
        generate(GL_EYE_LINEAR, true);
        enable(true, true, true);
        break;
    case 4:
        generate(GL_REFLECTION_MAP, true);
        enable(true, true, true);
        break;
    case 5:
        generate(GL_NORMAL_MAP, true);
        enable(true, true, true);
        break;
    default:
        enable(false, false, false);
        break;
    }
    cached.texGen = mode;
}

// Looks up the GL name first and removes the mapping last, as the steps between need both the ID
// and the name. A texture without a name is ignored.
void GLGfxDevice::DeleteTexture(TextureID texture)
{
    const unsigned name = GetGLTexture(texture);
    if (name == 0)
        return;
    SparseRecords().erase(texture);
    RemoveAllocationRecord(m_FrameStats, texture);
    gl::glDeleteTextures(1, &name);
    // GL may hand the same name out again: a unit that held it must bind afresh.
    for (DeviceStateGL::TextureUnit& unit : m_State.units)
        if (unit.texture == name)
        {
            unit.texture = 0;
            unit.target = -1;
        }
    TextureIdMapRemove(texture);
}

// Sparse textures ---------------------------------------------------------------------------------

SparseTextureInfo GLGfxDevice::CreateSparseTexture(TextureID texture, int width, int height, int format, int mipCount,
                                                   int colorSpace)
{
    // Dropping the old record first means that a refused creation leaves none behind, and tile
    // uploads for this ID are then ignored.
    SparseRecords().erase(texture);
    BindTextureOnUnit0(GetOrCreateGLTexture(texture), GL_TEXTURE_2D);
    if (format == kTexFormatAlpha8)
    {
        ErrorString("Sparse textures on OpenGL can't use Alpha8 format");
        return {1, 1};
    }
    const GLTextureFormat glFormat = GetGLTextureFormat(format);
    const GLenum internal = UsesSRGB(colorSpace) ? glFormat.internalFormatSRGB : glFormat.internalFormat;
    if (internal == 0 || glFormat.compressed || width <= 0 || height <= 0 || mipCount < 1)
        return {1, 1};
    GLint tileWidth = 0, tileHeight = 0;
    gl::glGetInternalformativ(GL_TEXTURE_2D, internal, GL_VIRTUAL_PAGE_SIZE_X_ARB, 1, &tileWidth);
    gl::glGetInternalformativ(GL_TEXTURE_2D, internal, GL_VIRTUAL_PAGE_SIZE_Y_ARB, 1, &tileHeight);
    // The page size stays 0 if the driver reports none for this format; raising it to 1 keeps the
    // remainder below from dividing by zero.
    tileWidth = std::max(tileWidth, 1);
    tileHeight = std::max(tileHeight, 1);
    // With 128x128 tiles, a width of 300 leaves a remainder of 44 and is refused, while 256 or 384
    // passes.
    if (width % tileWidth != 0 || height % tileHeight != 0)
    {
        char message[256];
        std::snprintf(message, sizeof(message),
                      "Sparse textures on OpenGL must be multiple of tile size. Tile size for this format is %ix%i; "
                      "trying to create texture of size %ix%i",
                      tileWidth, tileHeight, width, height);
        ErrorString(message);
        return {1, 1};
    }
    SetUnpackDefaults();
    // The sparse flag has to be set before glTexStorage2D, which fixes the storage and makes it
    // immutable.
    gl::glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_SPARSE_ARB, GL_TRUE);
    gl::glTexStorage2D(GL_TEXTURE_2D, mipCount, internal, width, height);
    GLint sparseLevels = 0;
    gl::glGetTexParameteriv(GL_TEXTURE_2D, GL_NUM_SPARSE_LEVELS_ARB, &sparseLevels);
    // Levels from sparseLevels on form the mip tail, which is not managed tile by tile, so it is
    // committed here at once. For a 1024x1024 texture with 4 sparse levels the tail starts at 1024
    // >> 4, a 64x64 level.
    if (sparseLevels < mipCount)
        gl::glTexPageCommitmentARB(GL_TEXTURE_2D, sparseLevels, 0, 0, 0, std::max(width >> sparseLevels, 1),
                                   std::max(height >> sparseLevels, 1), 1, GL_TRUE);
    SparseRecords()[texture] = {width, height, tileWidth, tileHeight, sparseLevels,
                                GetBytesPerPixel(TextureFormat(format)), glFormat.format, glFormat.type};
    return {tileWidth, tileHeight};
}

// Commits and fills one tile, or releases it when data is null. Textures without a sparse record
// are ignored.
void GLGfxDevice::UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mip, const UInt8* data,
                                          int dataSize, int rowPitch)
{
    auto found = SparseRecords().find(texture);
    // Mips above 31 are rejected because LevelSize shifts a 32-bit value by the mip number.
    if (found == SparseRecords().end() || mip < 0 || mip > 31)
        return;
    const SparseRecord& record = found->second;
    // A level smaller than a tile, as in the mip tail, is written only up to its own size.
    const int width = std::min(record.tileWidth, LevelSize(record.width, mip));
    const int height = std::min(record.tileHeight, LevelSize(record.height, mip));
    BindTextureOnUnit0(GetGLTexture(texture), GL_TEXTURE_2D);
    const bool sparseLevel = mip < record.sparseLevels;
    // Tile positions count in whole tiles: tile (2, 1) at 128x128 starts at pixel (256, 128).
    const int x = tileX * record.tileWidth, y = tileY * record.tileHeight;
    if (data == nullptr)
    {
        // Releases the memory of this tile alone. Tail levels are committed together at creation
        // and stay so, which makes null data a no-op for them.
        if (sparseLevel)
            gl::glTexPageCommitmentARB(GL_TEXTURE_2D, mip, x, y, 0, record.tileWidth, record.tileHeight, 1, GL_FALSE);
        return;
    }
    // GL reads whole rows of the tile from the caller's bytes: a short buffer is refused.
    const std::int64_t rowBytes = std::int64_t(width) * record.bytesPerPixel;
    // A full 128x128 tile at 4 bytes per pixel needs 65536 bytes. The check comes before the
    // commit, so a refused upload does not leave an unfilled tile committed.
    if (std::int64_t(dataSize) < rowBytes * height)
        return;
    // Memory must be committed before the write, because GL discards writes to uncommitted pages.
    // The commitment covers the whole tile.
    if (sparseLevel)
        gl::glTexPageCommitmentARB(GL_TEXTURE_2D, mip, x, y, 0, record.tileWidth, record.tileHeight, 1, GL_TRUE);
    SetUnpackDefaults();
    (void)rowPitch;
    gl::glTexSubImage2D(GL_TEXTURE_2D, mip, x, y, width, height, record.format, record.type, data);
}
