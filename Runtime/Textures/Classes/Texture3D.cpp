/*
 * Holds a volume texture's texels and mip chain in one CPU buffer and sends the whole chain to the
 * graphics device. Shapes enter through InitTexture or through a serialized read checked by
 * AcceptReadData, and both apply the same limits on size, format and byte count. Pixel edits and
 * mip rebuilding change m_Data alone; Apply or UploadTexture must follow for the device to see
 * them. m_Uploaded records whether the device holds an uploaded copy, which decides both deletion
 * and the kind of the next upload.
 */
#include "Runtime/Textures/Classes/Texture3D.h"

#include <algorithm>
#include <limits>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Textures/Image.h"

namespace
{
// Subtracting 1 flips the lowest set bit and those below it: 8 & 7 is 0, but 6 & 5 is 4. Zero
// passes, and so does the lowest negative int with its single bit, so callers test the range as
// well.
bool IsPowerOfTwoOrZero(int value)
{
    return (std::uint32_t(value) & (std::uint32_t(value) - 1)) == 0;
}

// Takes the raw number because it may come straight from stored data. It must lie below
// kTexFormatDXT1 and also be a known format.
bool IsVolumeFormat(std::uint32_t format)
{
    return format < kTexFormatDXT1 && IsValidTextureFormat(TextureFormat(format));
}

int LevelSize(int size, int mip)
{
    return std::max(size >> mip, 1);
}

// The device takes a volume's byte count as a signed 32-bit size: a larger chain (512 slices of
// 1024 x 1024 RGBA32 already) would reach it negative and never be uploaded.
bool FitsDeviceUpload(std::int64_t size)
{
    return size <= std::numeric_limits<int>::max();
}

// All three sides halve per level: level 1 of a 64 x 64 x 16 RGBA32 volume is 32 x 32 x 8 texels,
// or 32768 bytes. Widening the first factor keeps the product in 64 bits.
std::int64_t LevelBytes(int width, int height, int depth, TextureFormat format, int mip)
{
    return std::int64_t(LevelSize(width, mip)) * LevelSize(height, mip) * LevelSize(depth, mip) *
           GetBytesPerPixel(format);
}
} // namespace

Texture3D::Texture3D(MemoryLabel label, ObjectCreationMode mode) : Texture(label, mode), m_Data(kMemTexture) {}

Texture3D::~Texture3D()
{
    Texture3D::ReleaseExternalResources();
}

Object* ProduceTexture3D(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Texture3D, label)(label, mode);
}

bool Texture3D::ReleaseExternalResources()
{
    // Sampler settings reach the device without any upload and may make the texture there.
    if (!m_Uploaded && m_TexID != 0 && IsGfxDeviceCreated())
        GetGfxDevice().DeleteTexture(m_TexID);
    // Acts only when m_Uploaded is set, while the branch above needs it clear, so one call never
    // deletes the device texture twice.
    DeleteGfxTexture();
    return Texture::ReleaseExternalResources();
}

void Texture3D::Reset()
{
    Texture::Reset();
    m_LightmapFormat = 0;
    m_ColorSpace = 0;
    m_TextureSettings.Reset();
}

void Texture3D::AwakeAfterLoad(int awakeMode)
{
    Texture::AwakeAfterLoad(awakeMode);
    if ((awakeMode != 0 && awakeMode != 4) || !m_Data.empty())
        UploadTexture(false);
}

// The flag is cleared even when the device is already gone, so that a later upload counts as a
// first one.
void Texture3D::DeleteGfxTexture()
{
    if (m_Uploaded && IsGfxDeviceCreated())
        GetGfxDevice().DeleteTexture(m_TexID);
    m_Uploaded = false;
}

// m_Data is kept, so UploadToGfxDevice can send the volume again later.
void Texture3D::UnloadFromGfxDevice(bool)
{
    DeleteGfxTexture();
}

int Texture3D::CountMipmaps() const
{
    return m_MipMap ? CalculateMipCount(m_Width, m_Height, m_Depth) : 1;
}

// A 4 x 4 x 4 RGBA32 volume with mips has 64 + 8 + 1 = 73 texels, which makes 292 bytes.
std::int64_t Texture3D::ComputeDataSize(int width, int height, int depth, TextureFormat format, bool mipMap)
{
    const int levels = mipMap ? CalculateMipCount(width, height, depth) : 1;
    std::int64_t size = 0;
    for (int mip = 0; mip < levels; ++mip)
        size += LevelBytes(width, height, depth, format, mip);
    return size;
}

// Sums the levels before the wanted one, in the same order as ComputeDataSize: level 1 of that 4 x
// 4 x 4 volume starts at byte 256.
std::int64_t Texture3D::LevelOffset(int mip) const
{
    std::int64_t offset = 0;
    for (int level = 0; level < mip; ++level)
        offset += LevelBytes(m_Width, m_Height, m_Depth, GetFormat(), level);
    return offset;
}

// Checks and allocates first and changes members only once nothing can fail any more, so a refused
// call leaves the previous volume intact.
bool Texture3D::InitTexture(int width, int height, int depth, TextureFormat format, bool mipMap)
{
    if (!IsPowerOfTwoOrZero(width) || !IsPowerOfTwoOrZero(height) || !IsPowerOfTwoOrZero(depth))
    {
        ErrorStringObject("Texture3D has non-power of two size", GetInstanceID());
        return false;
    }
    if (!IsVolumeFormat(format))
    {
        ErrorStringObject("Invalid texture format for Texture3D", GetInstanceID());
        return false;
    }
    // As unsigned numbers negative sizes become huge, so one comparison per side covers both ends
    // of the range. It also bounds the product computed next.
    if (std::uint32_t(width) > kMaxSize || std::uint32_t(height) > kMaxSize || std::uint32_t(depth) > kMaxSize)
    {
        ErrorStringObject("Texture3D has out of range width / height / depth", GetInstanceID());
        return false;
    }
    const std::int64_t size = ComputeDataSize(width, height, depth, format, mipMap);
    if (!FitsDeviceUpload(size))
    {
        ErrorStringObject("Texture3D data is larger than a texture upload can carry", GetInstanceID());
        return false;
    }
    dynamic_array<std::uint8_t> data(kMemTexture);
    // Reserves one texel beyond the chain without counting it in the size. The texels hold 0xCD
    // bytes until they are set.
    if (!data.reserve(std::size_t(size + GetBytesPerPixel(format))) || !data.resize(std::size_t(size), 0xCD))
        return false;
    m_Width = width;
    m_Height = height;
    m_Depth = depth;
    m_Format = format;
    m_MipMap = mipMap;
    // The device copy has the old shape; dropping it makes the next upload a fresh one.
    DeleteGfxTexture();
    m_Data.swap(data);
    m_DataSize = std::uint32_t(size);
    // A side of zero is allowed, hence the clamp before dividing.
    SetTexelSize(1.0f / float(std::max(width, 1)), 1.0f / float(std::max(height, 1)));
    return true;
}

bool Texture3D::CheckLevelAccess(int mip)
{
    if (m_Data.empty())
    {
        ErrorStringObject("Texture has no data", GetInstanceID());
        return false;
    }
    if (mip < 0 || mip >= CountMipmaps())
    {
        ErrorStringObject("Invalid mip level", GetInstanceID());
        return false;
    }
    return true;
}

void Texture3D::SetPixels(const ColorRGBA* colours, int count, int mip)
{
    if (colours == nullptr || count == 0 || !CheckLevelAccess(mip))
        return;
    // The slices are treated as one tall image: a 16 x 16 x 4 level is written as 16 x 64, with
    // slice z starting at row z * 16.
    const int width = LevelSize(m_Width, mip), height = LevelSize(m_Height, mip) * LevelSize(m_Depth, mip);
    SetImagePixels(m_Data.data() + LevelOffset(mip), width, height, GetFormat(), 0, 0, width, height, count, colours);
}

// A null target counts as success. Otherwise out must have room for the whole level, such as 512
// colours for 8 x 8 x 8, because no count is passed to check.
bool Texture3D::GetPixels(ColorRGBA* out, int mip)
{
    if (out == nullptr)
        return true;
    if (!CheckLevelAccess(mip))
        return false;
    const int width = LevelSize(m_Width, mip), height = LevelSize(m_Height, mip) * LevelSize(m_Depth, mip);
    return GetImagePixels(m_Data.data() + LevelOffset(mip), width, height, GetFormat(), 0, 0, width, height, out);
}

void Texture3D::RebuildMipMap()
{
    if (!m_MipMap || m_Data.empty())
        return;
    if (IsCompressedTextureFormat(GetFormat()))
    {
        ErrorStringObject("Rebuilding mipmaps of compressed textures is not supported", GetInstanceID());
        return;
    }
    CreateMipMap(m_Data.data(), m_Width, m_Height, m_Depth, GetFormat());
}

void Texture3D::Apply(bool updateMipmaps)
{
    // The rebuild has to precede the upload, or the device would receive the old smaller levels.
    if (updateMipmaps)
        RebuildMipMap();
    UploadTexture(false);
}

void Texture3D::UploadTexture(bool fresh)
{
    if (!gGraphicsCaps.has3DTexture || m_Data.empty() || !IsGfxDeviceCreated())
        return;
    // The flag is 1 for a first or forced upload and 0 when the device already holds this volume.
    const UInt32 uploadFlags = (fresh || !m_Uploaded) ? 1u : 0u;
    GetGfxDevice().UploadTexture3D(m_TexID, m_Data.data(), int(m_DataSize), m_Width, m_Height, m_Depth, int(m_Format),
                                   CountMipmaps(), uploadFlags);
    TextureRegistry::Insert(m_TexID, this);
    ApplySettings();
    m_Uploaded = true;
}

// Delivers only the first slice of level 0, which is the first m_Width x m_Height texels of the
// buffer; the image index is ignored.
bool Texture3D::ExtractImage(ImageReference& destination, int) const
{
    if (m_Data.empty())
        return false;
    const ImageReference slice(m_Width, m_Height, GetRowBytes(m_Width, GetFormat()), GetFormat(),
                               const_cast<std::uint8_t*>(m_Data.data()));
    BlitImage(destination, slice, 2);
    return true;
}

void Texture3D::AcceptReadData(std::uint32_t storedDataSize)
{
    // Volumes come in downloaded bundles: every stored shape is held to what InitTexture makes.
    bool valid = IsPowerOfTwoOrZero(m_Width) && IsPowerOfTwoOrZero(m_Height) && IsPowerOfTwoOrZero(m_Depth) &&
                 IsVolumeFormat(m_Format) && std::uint32_t(m_Width) <= kMaxSize &&
                 std::uint32_t(m_Height) <= kMaxSize && std::uint32_t(m_Depth) <= kMaxSize;
    // The byte count is worked out only for an accepted shape, so wild stored sizes or an unknown
    // format never reach the arithmetic.
    if (valid)
    {
        const std::int64_t expected = ComputeDataSize(m_Width, m_Height, m_Depth, GetFormat(), m_MipMap);
        // Three numbers must agree: the size computed from the shape, the bytes actually read and
        // the size stored beside them.
        valid = expected == std::int64_t(m_Data.size()) && storedDataSize == m_Data.size() && FitsDeviceUpload(expected);
    }
    if (valid)
    {
        m_DataSize = std::uint32_t(m_Data.size());
        SetTexelSize(1.0f / float(std::max(m_Width, 1)), 1.0f / float(std::max(m_Height, 1)));
        return;
    }
    // A refused volume becomes an empty one with matching fields, so later calls find no data
    // instead of a shape that disagrees with it.
    ErrorStringObject("Texture3D has invalid size, format or image data and is not loaded", GetInstanceID());
    m_Data.clear();
    m_DataSize = 0;
    m_Width = m_Height = m_Depth = 0;
    m_Format = kTexFormatARGB32;
    m_MipMap = false;
}

template <typename TransferFunction>
void Texture3D::Transfer(TransferFunction& transfer)
{
    // The order of these calls is the stored layout; moving one would make existing data read into
    // the wrong fields.
    NamedObject::Transfer(transfer);
    transfer.Transfer(m_Width, "m_Width", 16);
    transfer.Transfer(m_Height, "m_Height", 16);
    transfer.Transfer(m_Depth, "m_Depth", 16);
    transfer.Transfer(m_Format, "m_Format", 16);
    transfer.Transfer(m_MipMap, "m_MipMap", 16);
    transfer.Align();
    transfer.Transfer(m_DataSize, "m_DataSize", 16);
    transfer.Transfer(m_TextureSettings, "m_TextureSettings", 0);
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
    {
        // Kept aside because AcceptReadData compares it with the bytes read and then sets
        // m_DataSize itself.
        const std::uint32_t storedDataSize = m_DataSize;
        DeleteGfxTexture();
        m_Data.clear();
        transfer.TransferTypelessData(m_Data, "image data");
        AcceptReadData(storedDataSize);
    }
    else
        transfer.TransferTypelessData(m_Data, "image data");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Texture3D)
