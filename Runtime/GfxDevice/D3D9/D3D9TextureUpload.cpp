/*
 * Creates managed Direct3D 9 textures and fills them from engine pixel data: whole 2D textures,
 * rectangles of them, cubemaps and volumes. A whole upload checks the data against the levels it
 * needs, chooses a device format, finds or creates the texture under its ID, then locks one level
 * at a time. WriteLevel does the pixel work for each locked rectangle, and cube faces and volume
 * slices are handed to it as plain 2D images. An ID that already has a texture is refilled, not
 * recreated, so its size, format and level count must suit the new data.
 */
#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D9/D3D9Caps.h"
#include "Runtime/GfxDevice/D3D9/D3D9Context.h"
#include "Runtime/GfxDevice/D3D9/D3D9Textures.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureUpload.h"
#include "Runtime/Textures/Image.h"

namespace
{
// The engine format whose memory layout equals the Direct3D format's, for the blitter; 0 when
// the blitter has none (those levels are written by the special cases below or not at all).
TextureFormat LayoutOfD3DFormat(D3DFORMAT format)
{
    switch (format)
    {
    case D3DFMT_A8: return kTexFormatAlpha8;
    case D3DFMT_A4R4G4B4: return kTexFormatARGB4444;
    case D3DFMT_R5G6B5: return kTexFormatRGB565;
    // Direct3D names channels from the high bits down, so in memory these pixels are the bytes B,
    // G, R, A. X8R8G8B8 has the same layout with the last byte unused.
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: return kTexFormatBGRA32;
    default: return 0;
    }
}

// Looks at the device format, whereas IsDXTFormat below looks at the engine's format of the source
// data.
bool IsD3DCompressed(D3DFORMAT format)
{
    return format == D3DFMT_DXT1 || format == D3DFMT_DXT3 || format == D3DFMT_DXT5;
}

// Rows of 16-bit luminance-alpha values into L16 (copied), L8 (the high byte) or A8R8G8B8 (grey
// from the high byte, opaque).
void WriteAlphaLum16(const std::uint8_t* source, int width, int height, D3DFORMAT format, std::uint8_t* target,
                     int pitch)
{
    // Source rows are packed at two bytes a pixel, but target rows are `pitch` bytes apart, so the
    // image is written row by row.
    for (int y = 0; y < height; ++y)
    {
        const std::uint8_t* row = source + std::ptrdiff_t(y) * width * 2;
        std::uint8_t* out = target + std::ptrdiff_t(y) * pitch;
        if (format == D3DFMT_L16)
        {
            std::memcpy(out, row, std::size_t(width) * 2);
            continue;
        }
        for (int x = 0; x < width; ++x)
        {
            // The values are little-endian, so the second byte is the high one: 0x80FF is stored
            // as FF 80 and gives 0x80. L8 keeps that byte, and A8R8G8B8 gets 80 80 80 FF.
            const std::uint8_t high = row[x * 2 + 1];
            if (format == D3DFMT_L8)
                out[x] = high;
            else
            {
                out[x * 4 + 0] = out[x * 4 + 1] = out[x * 4 + 2] = high;
                out[x * 4 + 3] = 255;
            }
        }
    }
}

// Block rows of a compressed level into the locked pitch.
void CopyBlocks(const std::uint8_t* source, int width, int height, int format, std::uint8_t* target, int pitch)
{
    // Blocks cover 4 x 4 pixels, and rounding up keeps a whole block for a partly covered edge or
    // a 1 x 1 level. A 10 x 6 DXT1 level has 3 blocks a row, 24 bytes, in 2 rows.
    const int blockBytes = format == kTexFormatDXT1 ? 8 : 16;
    const std::size_t rowBytes = std::size_t((width + 3) / 4) * blockBytes;
    // The pitch of a locked compressed level counts one row of blocks, not one row of pixels. The
    // minimum stops a copy from running past that row.
    for (int row = 0; row < (height + 3) / 4; ++row)
        std::memcpy(target + std::ptrdiff_t(row) * pitch, source + row * rowBytes,
                    std::min<std::size_t>(rowBytes, std::size_t(pitch)));
}

// Width and height describe the source pixels, which can be larger than the level being written
// when the upload size was reduced.
struct LevelSource
{
    const std::uint8_t* data;
    std::size_t bytes;
    int format, width, height;
};

// One level (already known to lie inside the data) into the locked rectangle of the texture.
void WriteLevel(const LevelSource& source, D3DFORMAT d3dFormat, const D3DLOCKED_RECT& locked, int uploadWidth,
                int uploadHeight, bool keepCompressed, bool decompress, int usageMode, int colorSpace,
                TextureUploadBuffer& buffer)
{
    std::uint8_t* target = static_cast<std::uint8_t*>(locked.pBits);
    // Handled before the other cases because L16 and L8 have no blitter layout and would be
    // dropped at the layout test below.
    if (source.format == kTexFormatAlphaLum16)
    {
        WriteAlphaLum16(source.data, std::min(source.width, uploadWidth), std::min(source.height, uploadHeight),
                        d3dFormat, target, locked.Pitch);
        return;
    }
    if (keepCompressed)
    {
        // A level shrunk below the data's size has no blocks of its own to copy.
        if (source.width == uploadWidth && source.height == uploadHeight && IsD3DCompressed(d3dFormat))
            CopyBlocks(source.data, source.width, source.height, source.format, target, locked.Pitch);
        return;
    }
    // A device format without a layout leaves the level unwritten, though the caller has locked it
    // and will unlock it.
    const TextureFormat layout = LayoutOfD3DFormat(d3dFormat);
    if (layout == 0)
        return;
    ImageReference destination(uploadWidth, uploadHeight, locked.Pitch, layout, target);
    if (decompress)
    {
        int rowBytes = 0;
        // The whole source level is decoded to RGBA32 in the scratch buffer first, then blitted
        // into the device's layout. If decoding fails the level is left as it was.
        if (DecompressMipToRGBA32(source.width, source.height, source.data, source.bytes, source.format, buffer,
                                  rowBytes, usageMode))
            BlitImage(destination, ImageReference(source.width, source.height, rowBytes, kTexFormatRGBA32,
                                                  buffer.Data()), 0);
        return;
    }
    // ImageReference takes a mutable pointer, hence the cast; this image serves as the source.
    const ImageReference image(source.width, source.height, GetRowBytes(source.width, source.format), source.format,
                               const_cast<std::uint8_t*>(source.data));
    // A false answer means the conversion did not fill the destination, so the plain blit does the
    // format change.
    int rowBytes = 0;
    if (!ConvertImageForUpload(image, destination, 0, layout, usageMode, colorSpace, uploadWidth, uploadHeight, buffer,
                               rowBytes))
        BlitImage(destination, image, 0);
}

// Tries the table's own format, then L8, then A8R8G8B8. WriteAlphaLum16 has a branch for each
// fallback, so a format added here needs one there as well.
D3DFORMAT AlphaLum16Format(D3DFORMAT rowFormat)
{
    const D3D9DeviceCaps& d3d9 = GetD3D9DeviceCaps();
    if (d3d9.hasL16Texture)
        return rowFormat;
    return d3d9.hasL8Texture ? D3DFMT_L8 : D3DFMT_A8R8G8B8;
}
} // namespace

void TexturesD3D9::UploadTexture2D(TextureID id, int dimension, const std::uint8_t* data, int dataSize, int width,
                                   int height, int format, int mipCount, int skipMipLevels, int usageMode,
                                   int colorSpace)
{
    if (dimension != kTexDim2D)
    {
        ErrorString("Incorrect texture dimension!");
        return;
    }
    IDirect3DDevice9* device = GetD3DDevice();
    if (width <= 0 || height <= 0 || device == nullptr)
        return;
    bool isDXT = false, decompress = false;
    DecideTextureDecompression(format, usageMode, colorSpace, isDXT, decompress);
    // WriteLevel tests keepCompressed before decompress, so leaving isDXT set would skip the
    // decoding.
    if (decompress)
        isDXT = false;
    // Pixels decoded on the CPU are RGBA, whatever the source format's row says.
    const D3D9FormatDesc* row = ChooseD3D9UploadFormat(format, usageMode != 0 || decompress);
    D3DFORMAT d3dFormat = row->d3dFormat;
    if (format == kTexFormatAlphaLum16)
        d3dFormat = AlphaLum16Format(d3dFormat);

    // The fit below fills these in: where in the data the first uploaded level starts, which
    // levels to keep, and the size of the texture's top level.
    std::size_t offset = 0;
    int baseLevel = 0, maxLevel = 0, uploadWidth = 0, uploadHeight = 0;
    std::int64_t uploadBytes = 0;
    const TextureFitResult fit = ReduceTextureSizeToFit(
        skipMipLevels, format, decompress ? kTexFormatRGBA32 : row->uploadFormat, std::max(mipCount, 1), isDXT,
        data != nullptr ? std::size_t(std::max(dataSize, 0)) : 0, offset, width, height, baseLevel, maxLevel,
        uploadWidth, uploadHeight, uploadBytes);
    // Refused data ends the upload before a texture is looked up or created.
    if (fit == kTextureDataRefused)
        return;
    // Without mipmap support just the first kept level is uploaded.
    if ((GetD3D9DeviceCaps().d3dCaps.TextureCaps & D3DPTEXTURECAPS_MIPMAP) == 0)
        maxLevel = baseLevel;
    // Both ends count, so levels 1 to 4 of the data make four, and data level 1 becomes level 0 of
    // the texture.
    const int levels = maxLevel - baseLevel + 1;

    D3D9TextureRecord* record = FindRecord(id);
    if (record == nullptr)
    {
        IDirect3DTexture9* texture = nullptr;
        const HRESULT result = device->CreateTexture(std::uint32_t(uploadWidth), std::uint32_t(uploadHeight),
                                                     std::uint32_t(levels), 0, d3dFormat, D3DPOOL_MANAGED, &texture,
                                                     nullptr);
        if (FAILED(result) || texture == nullptr)
        {
            PrintConsole("d3d: failed to create 2D texture id=%i w=%i h=%i mips=%i d3dfmt=%i [%s]\n", int(id),
                         uploadWidth, uploadHeight, levels, int(d3dFormat), D3D9ErrorString(result));
            texture = nullptr;
        }
        else
        {
            // Each mip level has a quarter of the pixels of the one above, so a full chain adds
            // about a third. A 256 x 256 texture at 4 bytes a pixel is recorded as 262144 x 1.33,
            // rounded to 348652 bytes.
            const double scale = levels > 1 ? 1.33 : 1.0;
            RegisterExternalAllocation(texture,
                                       std::size_t(double(CalculateImageSize(uploadWidth, uploadHeight, format)) *
                                                       scale + 0.5),
                                       this, __FILE__, __LINE__);
        }
        // Called after a failed creation too, with null; the test below then ends the upload.
        AddTexture(id, texture);
        record = FindRecord(id);
    }
    if (record == nullptr || record->texture == nullptr)
        return;
    // A texture made by another upload path is a 2D texture here too: 2D IDs only ever hold one.
    IDirect3DTexture9* texture = static_cast<IDirect3DTexture9*>(record->texture);
    // Declared outside the loop so that one scratch buffer serves all levels.
    TextureUploadBuffer buffer;
    for (int level = 0; level < levels; ++level)
    {
        D3DLOCKED_RECT locked = {};
        const HRESULT result = texture->LockRect(std::uint32_t(level), &locked, nullptr, 0);
        // Levels already written stay in the texture, and the remaining ones are not filled.
        if (FAILED(result) || locked.pBits == nullptr)
        {
            PrintConsole("d3d: failed to lock level %i of texture %i [%s]\n", level, int(id), D3D9ErrorString(result));
            return;
        }
        // The subtraction is unsigned, so offset must not pass dataSize or the remaining count
        // would wrap to a huge number.
        const LevelSource source = {data + offset, std::size_t(dataSize) - offset, format, width, height};
        WriteLevel(source, d3dFormat, locked, uploadWidth, uploadHeight, isDXT, decompress, usageMode, colorSpace,
                   buffer);
        // Unlocked before the step to the next level, so the early return below leaves nothing
        // locked.
        texture->UnlockRect(std::uint32_t(level));
        // Moves offset and both sizes on to the next level. A false answer ends the upload with
        // the smaller levels unwritten.
        if (!AdvanceMipLevel(format, std::size_t(dataSize), offset, width, height, uploadWidth, uploadHeight))
            return;
    }
}

// Writes into a texture that already exists and creates none. The pixel layout is worked out again
// from `format`, not read from the texture, so the texture must have been made for the same
// format.
void TexturesD3D9::UploadTextureSubData2D(TextureID id, const std::uint8_t* data, int dataSize, int mipLevel, int x,
                                          int y, int width, int height, int format)
{
    D3D9TextureRecord* record = FindRecord(id);
    if (GetD3DDevice() == nullptr || record == nullptr || record->texture == nullptr || data == nullptr)
        return;
    if (mipLevel > 0 && (GetD3D9DeviceCaps().d3dCaps.TextureCaps & D3DPTEXTURECAPS_MIPMAP) == 0)
        return;
    // The rectangle's pixels must all be in the data before anything is locked.
    const std::int64_t bytes = CalculateImageSize(width, height, format);
    // A 16 x 16 rectangle at 4 bytes a pixel needs 1024 bytes of data. A negative dataSize counts
    // as zero and is refused.
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || bytes <= 0 || bytes > std::int64_t(std::max(dataSize, 0)))
        return;
    const D3D9FormatDesc* row = ChooseD3D9UploadFormat(format, false);
    const TextureFormat layout = LayoutOfD3DFormat(row->d3dFormat);
    IDirect3DTexture9* texture = static_cast<IDirect3DTexture9*>(record->texture);
    // Right and bottom are exclusive: x = 8 with width 16 covers columns 8 to 23 and gives a right
    // edge of 24.
    const D3DRECT9 rect = {x, y, x + width, y + height};
    D3DLOCKED_RECT locked = {};
    const HRESULT result = texture->LockRect(std::uint32_t(mipLevel), &locked, &rect, 0);
    if (FAILED(result) || locked.pBits == nullptr)
    {
        PrintConsole("d3d: failed to lock sub level %i of texture %i [%s]\n", mipLevel, int(id),
                     D3D9ErrorString(result));
        return;
    }
    // pBits already points at the rectangle's first pixel, so x and y are not added again. Formats
    // without a layout, the compressed ones among them, change nothing and are simply unlocked.
    if (layout != 0)
        BlitImage(ImageReference(width, height, locked.Pitch, layout, locked.pBits),
                  ImageReference(width, height, GetRowBytes(width, format), format, const_cast<std::uint8_t*>(data)),
                  0);
    texture->UnlockRect(std::uint32_t(mipLevel));
}

namespace
{
bool IsDXTFormat(int format)
{
    // Its answer is what the cube and volume uploads pass to WriteLevel as keepCompressed, since
    // they do not decode on the CPU.
    return format == kTexFormatDXT1 || format == kTexFormatDXT3 || format == kTexFormatDXT5;
}

// Bytes of `levels` levels of a box from width x height x depth down (halving, never below 1);
// -1 for an impossible description.
std::int64_t VolumeChainBytes(int format, int width, int height, int depth, int levels)
{
    // Depth halves along with width and height. A 4 x 4 x 4 box at 4 bytes a pixel takes 256 + 32
    // + 4 = 292 bytes for three levels. The sum is 64-bit so that large boxes do not overflow
    // before the caller compares it.
    std::int64_t total = 0;
    for (int level = 0; level < levels; ++level)
    {
        const std::int64_t slice = CalculateImageSize(width, height, format);
        if (slice < 0)
            return -1;
        total += slice * depth;
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
        depth = std::max(depth / 2, 1);
    }
    return total;
}
} // namespace

// `faceDataSize` is the distance between faces in the data, and may be larger than the levels of
// one face need.
void TexturesD3D9::UploadTextureCube(TextureID id, const std::uint8_t* data, int dataSize, int faceDataSize, int size,
                                     int format, int mipCount)
{
    IDirect3DDevice9* device = GetD3DDevice();
    if (device == nullptr || data == nullptr || size <= 0 || faceDataSize <= 0)
        return;
    const bool mips = (GetD3D9DeviceCaps().d3dCaps.TextureCaps & D3DPTEXTURECAPS_MIPCUBEMAP) != 0;
    const int levels = mips ? std::max(mipCount, 1) : 1;
    // Every face's levels must lie inside its slot, and all six slots inside the data.
    const std::int64_t chain = TextureMipChainBytes(format, size, size, levels);
    // The last face starts after five slots and needs only its own chain, not a full slot: with
    // slots of 100 bytes and a chain of 84, 584 bytes are enough. Widening to 64 bits comes before
    // the multiplication, so it cannot overflow.
    if (chain < 0 || chain > faceDataSize || 5 * std::int64_t(faceDataSize) + chain > std::int64_t(dataSize))
    {
        PrintConsole("d3d: cubemap %i of size %i with %i levels does not fit in %i bytes\n", int(id), size, levels,
                     dataSize);
        return;
    }
    const D3DFORMAT d3dFormat = ChooseD3D9UploadFormat(format, false)->d3dFormat;
    D3D9TextureRecord* record = FindRecord(id);
    if (record == nullptr)
    {
        IDirect3DCubeTexture9* texture = nullptr;
        const HRESULT result = device->CreateCubeTexture(std::uint32_t(size), std::uint32_t(levels), 0, d3dFormat,
                                                         D3DPOOL_MANAGED, &texture, nullptr);
        if (FAILED(result) || texture == nullptr)
        {
            PrintConsole("d3d: failed to create cubemap id=%i size=%i mips=%i d3dfmt=%i [%s]\n", int(id), size, levels,
                         int(d3dFormat), D3D9ErrorString(result));
            texture = nullptr;
        }
        else
            RegisterExternalAllocation(texture,
                                       std::size_t(double(CalculateImageSize(size, size, format)) * 6.0 *
                                                       (levels > 1 ? 1.33 : 1.0) + 0.5),
                                       this, __FILE__, __LINE__);
        AddTexture(id, texture);
        record = FindRecord(id);
    }
    // Reached with no texture when the creation above failed, which has already been logged.
    if (record == nullptr || record->texture == nullptr)
        return;
    IDirect3DCubeTexture9* texture = static_cast<IDirect3DCubeTexture9*>(record->texture);
    TextureUploadBuffer buffer;
    // The face values run from 0 to 5 and double as slot numbers, so the data must hold the faces
    // in Direct3D's order: +X, -X, +Y, -Y, +Z, -Z.
    for (D3DCUBEMAP_FACES face = D3DCUBEMAP_FACE_POSITIVE_X; face <= D3DCUBEMAP_FACE_NEGATIVE_Z; ++face)
    {
        // Starting from the slot number and not from where the last face ended skips any padding:
        // with slots of 100 bytes, face 2 starts at 200.
        std::size_t offset = std::size_t(face) * std::size_t(faceDataSize);
        int levelSize = size;
        for (int level = 0; level < levels; ++level)
        {
            D3DLOCKED_RECT locked = {};
            const HRESULT result = texture->LockRect(face, std::uint32_t(level), &locked, nullptr, 0);
            if (FAILED(result) || locked.pBits == nullptr)
            {
                PrintConsole("d3d: failed to lock level %i of face %i of cubemap %i [%s]\n", level, int(face), int(id),
                             D3D9ErrorString(result));
                return;
            }
            const std::size_t bytes = std::size_t(CalculateImageSize(levelSize, levelSize, format));
            const LevelSource source = {data + offset, bytes, format, levelSize, levelSize};
            // Source and upload sizes are equal here, so a compressed level passes the size test
            // in WriteLevel and is copied block by block.
            WriteLevel(source, d3dFormat, locked, levelSize, levelSize, IsDXTFormat(format), false, 0, 0, buffer);
            texture->UnlockRect(face, std::uint32_t(level));
            offset += bytes;
            levelSize = std::max(levelSize / 2, 1);
        }
    }
}

// The volume counterpart of UploadTexture2D, without size reduction or skipped levels: the chain
// must fit in the data as described, or nothing is created.
void TexturesD3D9::UploadTexture3D(TextureID id, const std::uint8_t* data, int dataSize, int width, int height,
                                   int depth, int format, int mipCount)
{
    IDirect3DDevice9* device = GetD3DDevice();
    if (!gGraphicsCaps.has3DTexture || device == nullptr || data == nullptr || width <= 0 || height <= 0 || depth <= 0)
        return;
    const bool mips = (GetD3D9DeviceCaps().d3dCaps.TextureCaps & D3DPTEXTURECAPS_MIPVOLUMEMAP) != 0;
    const int levels = mips ? std::max(mipCount, 1) : 1;
    const std::int64_t chain = VolumeChainBytes(format, width, height, depth, levels);
    // This check covers all reads in the loop below, which does no bounds tests of its own.
    if (chain < 0 || chain > std::int64_t(dataSize))
    {
        PrintConsole("d3d: 3D texture %i of %ix%ix%i with %i levels does not fit in %i bytes\n", int(id), width, height,
                     depth, levels, dataSize);
        return;
    }
    D3DFORMAT d3dFormat = ChooseD3D9UploadFormat(format, false)->d3dFormat;
    if (format == kTexFormatAlphaLum16)
    {
        const D3D9DeviceCaps& d3d9 = GetD3D9DeviceCaps();
        // Both outcomes are formats WriteAlphaLum16 fills from the high byte.
        d3dFormat = !d3d9.hasL16Texture && d3d9.hasL8Texture ? D3DFMT_L8 : D3DFMT_A8R8G8B8;
    }
    D3D9TextureRecord* record = FindRecord(id);
    if (record == nullptr)
    {
        IDirect3DVolumeTexture9* texture = nullptr;
        const HRESULT result =
            device->CreateVolumeTexture(std::uint32_t(width), std::uint32_t(height), std::uint32_t(depth),
                                        std::uint32_t(levels), 0, d3dFormat, D3DPOOL_MANAGED, &texture, nullptr);
        if (FAILED(result) || texture == nullptr)
        {
            PrintConsole("d3d: failed to create 3D texture id=%i w=%i h=%i d=%i mips=%i d3dfmt=%i [%s]\n", int(id),
                         width, height, depth, levels, int(d3dFormat), D3D9ErrorString(result));
            texture = nullptr;
        }
        else
            RegisterExternalAllocation(texture,
                                       std::size_t(double(CalculateImageSize(width, height, format)) * depth *
                                                       (levels > 1 ? 1.33 : 1.0) + 0.5),
                                       this, __FILE__, __LINE__);
        AddTexture(id, texture);
        record = FindRecord(id);
    }
    if (record == nullptr || record->texture == nullptr)
        return;
    IDirect3DVolumeTexture9* texture = static_cast<IDirect3DVolumeTexture9*>(record->texture);
    TextureUploadBuffer buffer;
    std::size_t offset = 0;
    for (int level = 0; level < levels; ++level)
    {
        // One lock covers all slices of the level, so it is released after the slice loop and not
        // inside it.
        D3DLOCKED_BOX box = {};
        const HRESULT result = texture->LockBox(std::uint32_t(level), &box, nullptr, 0);
        if (FAILED(result) || box.pBits == nullptr)
        {
            PrintConsole("d3d: failed to lock level %i of 3D texture %i [%s]\n", level, int(id),
                         D3D9ErrorString(result));
            return;
        }
        // Taken again for each level because width and height shrink at the end of the loop.
        const std::size_t sliceBytes = std::size_t(CalculateImageSize(width, height, format));
        for (int slice = 0; slice < depth; ++slice)
        {
            // Presents a single slice as a locked rectangle so that WriteLevel can be reused. With
            // a SlicePitch of 4096, slice 2 starts 8192 bytes into the box.
            const D3DLOCKED_RECT locked = {box.RowPitch, static_cast<std::uint8_t*>(box.pBits) +
                                                             std::ptrdiff_t(slice) * box.SlicePitch};
            const LevelSource source = {data + offset, sliceBytes, format, width, height};
            WriteLevel(source, d3dFormat, locked, width, height, IsDXTFormat(format), false, 0, 0, buffer);
            // Slices are packed in the data, so the source moves by the image size while the
            // target moves by SlicePitch.
            offset += sliceBytes;
        }
        texture->UnlockBox(std::uint32_t(level));
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
        // The halving must match VolumeChainBytes step for step, or the size check above would no
        // longer describe what is read here.
        depth = std::max(depth / 2, 1);
    }
}
