/*
 * Makes a tiled texture on the graphics device and fills it one tile at a time. Create checks the
 * request, has the device allocate the texture and keeps the tile size the device answers with.
 * Both upload routes depend on that size: UpdateTile turns colours into the texture's format where
 * needed and hands the bytes to UpdateTileRaw, which passes them to the device. ValidateTile
 * refuses a tile before Create has succeeded or outside the grid.
 */
#include "Runtime/Textures/Classes/SparseTexture.h"

#include <algorithm>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Textures/Image.h"

namespace
{
constexpr const char* kNotEnoughData = "Not enough data passed for sparse texture tile upload";

// Rounds up, so a partly covered last tile counts: 1000 texels in tiles of 128 give 1127 / 128 = 8
// tiles, indexes 0 to 7.
int TileCount(int size, int tileSize)
{
    return (size + tileSize - 1) / std::max(tileSize, 1);
}
} // namespace

SparseTexture::SparseTexture(MemoryLabel label, ObjectCreationMode mode) : Texture(label, mode) {}

SparseTexture::~SparseTexture()
{
    SparseTexture::ReleaseExternalResources();
}

Object* ProduceSparseTexture(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(SparseTexture, label)(label, mode);
}

// Safe to repeat, because the flag is cleared after the first delete; the shape fields stay as
// they were.
void SparseTexture::DeleteGfxTexture()
{
    if (m_Created)
        GetGfxDevice().DeleteTexture(m_TexID);
    m_Created = false;
}

bool SparseTexture::ReleaseExternalResources()
{
    // Sampler settings reach the device before any creation and may make the texture there.
    if (!m_Created && m_TexID != 0 && IsGfxDeviceCreated())
        GetGfxDevice().DeleteTexture(m_TexID);
    DeleteGfxTexture();
    return Texture::ReleaseExternalResources();
}

void SparseTexture::UnloadFromGfxDevice(bool)
{
    DeleteGfxTexture();
}

// Every refusal comes before the first member is written, so a failed call leaves the previous
// shape and state untouched.
bool SparseTexture::Create(int width, int height, TextureFormat format, int mipCount, bool linear)
{
    if (!IsValidTextureFormat(format))
    {
        ErrorStringObject("Invalid texture format for SparseTexture", GetInstanceID());
        return false;
    }
    if (gGraphicsCaps.sparseTextureTier == 0)
    {
        ErrorStringObject("Sparse textures are not supported", GetInstanceID());
        return false;
    }
    if (width < 1 || width > kMaxSize || height < 1 || height > kMaxSize)
    {
        ErrorStringObject("SparseTexture has out of range width / height", GetInstanceID());
        return false;
    }
    if (!gGraphicsCaps.supportsTextureFormat[format])
    {
        ErrorStringObject("SparseTexture format is not supported on this platform", GetInstanceID());
        return false;
    }
    // A 1024 x 512 texture asked with -1 gets the full chain. A count of 0, or a negative one
    // other than -1, passes this test and is raised to 1 below.
    const int fullChain = CalculateMipCount(width, height, 1);
    if (mipCount == -1 || mipCount > fullChain)
        mipCount = fullChain;
    m_Width = width;
    m_Height = height;
    m_MipCount = std::max(mipCount, 1);
    m_Format = format;
    m_Created = true;
    m_ColorSpace = linear ? 0 : 1;
    const SparseTextureInfo info = GetGfxDevice().CreateSparseTexture(m_TexID, width, height, format, m_MipCount,
                                                                      GetActiveTextureColorSpace());
    TextureRegistry::Insert(m_TexID, this);
    ApplySettings();
    // A device answering a tile of no texels would make every tile index meaningless.
    m_TileWidth = std::max(info.tileWidth, 1);
    m_TileHeight = std::max(info.tileHeight, 1);
    return true;
}

// With a width of 1024 and tiles of 128, level 2 is 256 wide and keeps 128, while level 4 is 64
// wide and gives 64. The inner max keeps a level at least one texel wide when the shift reaches 0.
int SparseTexture::TileWidthAt(int mip) const
{
    return std::min(m_TileWidth, std::max(m_Width >> mip, 1));
}

int SparseTexture::TileHeightAt(int mip) const
{
    return std::min(m_TileHeight, std::max(m_Height >> mip, 1));
}

// The checks run in order and the first failure picks the message. A device without sparse
// textures fails silently, since Create has already reported that. The mip is checked here because
// TileWidthAt and TileHeightAt shift by it unchecked, so callers validate first.
bool SparseTexture::ValidateTile(int tileX, int tileY, int mip) const
{
    if (gGraphicsCaps.sparseTextureTier == 0)
        return false;
    const char* message = nullptr;
    if (!m_Created)
        message = "Uploading sparse texture tile before the texture is initialized!";
    else if (mip < 0 || mip >= m_MipCount)
        message = "Invalid mip level for sparse texture tile upload";
    // The tile grid of level 0 holds at every level.
    else if (tileX < 0 || tileX >= TileCount(m_Width, m_TileWidth))
        message = "Invalid tile X index for sparse texture tile upload";
    else if (tileY < 0 || tileY >= TileCount(m_Height, m_TileHeight))
        message = "Invalid tile Y index for sparse texture tile upload";
    if (message == nullptr)
        return true;
    ErrorStringObject(message, GetInstanceID());
    return false;
}

void SparseTexture::UpdateTileRaw(int tileX, int tileY, int mip, const std::uint8_t* data, int size)
{
    if (!ValidateTile(tileX, tileY, mip))
        return;
    const int tileHeight = TileHeightAt(mip);
    // Computed from the tile cut to this level, so small levels need less data than a full tile.
    // It also yields the row pitch handed to the device: a 128 x 128 tile at 4 bytes a texel needs
    // 65536 bytes, or 512 a row.
    const std::int64_t required = CalculateImageSize(TileWidthAt(mip), tileHeight, GetFormat());
    // Null data asks for an unload and skips the size test; surplus data is accepted.
    if (data != nullptr && size < required)
    {
        ErrorStringObject(kNotEnoughData, GetInstanceID());
        return;
    }
    GetGfxDevice().UploadSparseTextureTile(m_TexID, tileX, tileY, mip, data, size, int(required / tileHeight));
}

void SparseTexture::UpdateTile(int tileX, int tileY, int mip, const ColorRGBA8* colours, int count)
{
    if (!ValidateTile(tileX, tileY, mip))
        return;
    // This comes before the null test, so null colours on a compressed texture are refused as
    // well; UnloadTile goes straight to UpdateTileRaw and still works there.
    if (IsCompressedTextureFormat(GetFormat()))
    {
        ErrorStringObject("Can't upload color data into a compressed sparse texture", GetInstanceID());
        return;
    }
    if (colours == nullptr)
    {
        UpdateTileRaw(tileX, tileY, mip, nullptr, 0);
        return;
    }
    const int width = TileWidthAt(mip), height = TileHeightAt(mip);
    // Counted in colours, not bytes: a 128 x 128 tile needs at least 16384 of them.
    if (count < width * height)
    {
        ErrorStringObject(kNotEnoughData, GetInstanceID());
        return;
    }
    const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(colours);
    // ColorRGBA8 data already has this layout, so it goes on without a copy at 4 bytes a colour.
    if (GetFormat() == kTexFormatRGBA32)
    {
        UpdateTileRaw(tileX, tileY, mip, bytes, count * 4);
        return;
    }
    // Other formats are converted through a temporary buffer whose size follows the destination's
    // row length, while the source rows are width * 4 bytes. The const_cast only satisfies
    // ImageReference, as the colours serve as the source of the blit.
    const int rowBytes = GetRowBytes(width, GetFormat());
    dynamic_array<std::uint8_t> converted(kMemTempAlloc);
    converted.resize(std::size_t(rowBytes) * height);
    const ImageReference source(width, height, width * 4, kTexFormatRGBA32, const_cast<std::uint8_t*>(bytes));
    BlitImage(ImageReference(width, height, rowBytes, GetFormat(), converted.data()), source, 0);
    UpdateTileRaw(tileX, tileY, mip, converted.data(), int(converted.size()));
}

// Stores the shape and settings only. The tile size and m_Created are left out because they
// describe the device's texture, which Create has to make again.
template <typename TransferFunction>
void SparseTexture::Transfer(TransferFunction& transfer)
{
    NamedObject::Transfer(transfer);
    transfer.Transfer(m_Width, "m_Width");
    transfer.Transfer(m_Height, "m_Height");
    transfer.Transfer(m_MipCount, "m_MipCount");
    transfer.Transfer(m_Format, "m_Format");
    transfer.Transfer(m_ColorSpace, "m_ColorSpace");
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(SparseTexture)
