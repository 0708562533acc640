/*
 * Keeps a texture's images in one block of system memory and turns them into device textures.
 * InitTexture, or a read through Transfer, sets the shape and the storage; UploadTexture then
 * sends the stored bytes as they are when the device takes their size, and otherwise
 * UploadScaledAndPadded builds copies under two texture IDs. The two uploaded flags tell
 * DeleteGfxTextures which IDs to delete, and a shared set remembers IDs that wrap a native
 * texture. Pixels of a non-readable texture are dropped after the upload, so a later reload has to
 * come from the object's file.
 */
#include "Runtime/Textures/Classes/Texture2D.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Textures/BlockCompression.h"
#include "Runtime/Textures/Classes/TextureIDs.h"

namespace
{
int Log2OfNextPowerOfTwo(int value)
{
    int log = 0;
    // Rounds up: 5 and 8 both give 3, and values of 1 or less give 0. The cap of 30 keeps the
    // shift inside a signed 32-bit int.
    while ((1 << log) < value && log < 30)
        ++log;
    return log;
}

// The texture IDs that name a native texture a script handed over: it belongs to whoever made it,
// so nothing of the engine's may upload into it or delete it. Main thread only.
std::unordered_set<TextureID>& WrappedNativeTextures()
{
    // Built on the first call, so it does not depend on the order in which static objects are
    // initialised.
    static std::unordered_set<TextureID> ids;
    return ids;
}
} // namespace

bool IsNPOTTextureAllowed(bool hasMipMap)
{
    // npot is a level: 0 takes power-of-two sizes only, 1 takes other sizes without mipmaps, and 2
    // takes them with mipmaps too.
    return hasMipMap ? gGraphicsCaps.npot == 2 : gGraphicsCaps.npot > 0;
}

int GetNextAllowedTextureSize(TextureFormat format, int size, bool hasMipMap)
{
    const int alignment = GetTextureSizeAlignment(format);
    // Rounds up to a multiple of the alignment: with an alignment of 4, 9 becomes 12 and 12 stays
    // 12. Where a power of two is then required, 12 becomes 16.
    size = (size + alignment - 1) / alignment * alignment;
    // Block formats need level 2 to keep a merely aligned size, even without mipmaps, where the
    // general test further down would already accept level 1.
    if (IsCompressedTextureFormat(format) && gGraphicsCaps.npot < 2)
        size = NextPowerOfTwo(size);
    if (!IsNPOTTextureAllowed(hasMipMap))
        size = NextPowerOfTwo(size);
    return size;
}

// Only the texture cache label is passed on to the pixel storage; other labels fall back to
// kMemTexture. The second ID is acquired up front but names no uploaded texture until
// UploadScaledAndPadded needs it.
Texture2D::Texture2D(MemoryLabel label, ObjectCreationMode mode)
    : Texture(label, mode),
      m_ImageData(label == kMemTextureCache ? kMemTextureCache : kMemTexture),
      m_UnscaledTexID(AcquireTextureID())
{
}

Texture2D::~Texture2D()
{
    Texture2D::ReleaseExternalResources();
}

bool Texture2D::ReleaseExternalResources()
{
    // Sampler settings reach the device without any upload, and some devices make the texture
    // then: an ID never uploaded is deleted too, unless it names a wrapped native texture.
    const bool wrapsNative = WrappedNativeTextures().erase(m_TexID) != 0;
    if (!m_Uploaded && !wrapsNative && m_TexID != 0 && IsGfxDeviceCreated())
        GetGfxDevice().DeleteTexture(m_TexID);
    // Runs after the test above because it clears m_Uploaded; the other way round, an uploaded
    // main ID would be deleted twice.
    DeleteGfxTextures();
    if (m_UnscaledTexID != 0)
    {
        // The registry entry goes before the ID is given back, so the registry does not map a
        // released ID to this object. Setting the ID to zero keeps a second call from releasing it
        // again.
        TextureRegistry::Remove(m_UnscaledTexID);
        ReleaseTextureID(m_UnscaledTexID);
        m_UnscaledTexID = 0;
    }
    m_ImageData.clear();
    return Texture::ReleaseExternalResources();
}

void Texture2D::Reset()
{
    Texture::Reset();
    m_TextureSettings.Reset();
}

void Texture2D::AwakeAfterLoad(int awakeMode)
{
    Texture::AwakeAfterLoad(awakeMode);
    // In modes 0 and 4 a texture without pixels is left alone. In other modes UploadTexture runs
    // regardless and reports the missing data itself.
    if ((awakeMode != 0 && awakeMode != 4) || HasImageData())
        UploadTexture(false);
}

Object* ProduceTexture2D(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Texture2D, label)(label, mode);
}

int Texture2D::CountDataMipmaps() const
{
    // Counts from the stored size, while CountMipmaps counts from the rounded-up device size, so
    // the device chain can have more levels than the data holds.
    return m_MipMap ? CalculateMipCount(m_Width, m_Height, 1) : 1;
}

int Texture2D::CountDataMipLevels() const
{
    // At least one level, so that the last valid level index, this count minus one, does not drop
    // below zero in ChooseSourceLevel.
    return std::max(CountDataMipmaps(), 1);
}

int Texture2D::CountMipmaps() const
{
    return m_MipMap ? CalculateMipCount(m_GLWidth, m_GLHeight, 1) : 1;
}

bool Texture2D::IsNPOTUsable() const
{
    if (gGraphicsCaps.npot == 0)
        return false;
    // At level 1 a device can rule out block formats of such sizes altogether; otherwise the
    // presence of mipmaps decides.
    if (gGraphicsCaps.npot == 1 && IsCompressedTextureFormat(m_TextureFormat) && gGraphicsCaps.npotRestrictedNoCompressed)
        return false;
    return IsNPOTTextureAllowed(m_MipMap);
}

int Texture2D::GetRawImageDataSize() const
{
    // The size of one image with its mip chain, not of the whole block when there are several
    // images. It is clamped rather than wrapped because the interface returns an int.
    return int(std::min<std::int64_t>(m_CompleteImageSize, std::numeric_limits<int>::max()));
}

bool Texture2D::SupportsDXTCompression() const
{
    return gGraphicsCaps.hasS3TCCompression;
}

void Texture2D::MakeNoLongerReadable()
{
    // Only flags change here: the pixels stay until the next UploadTexture sees the texture
    // non-readable and drops them. m_Unreloadable then keeps UploadToGfxDevice from replacing the
    // device copy and an unforced unload from deleting it.
    m_IsReadable = false;
    m_Unreloadable = true;
}

ImageReference Texture2D::GetImageReference()
{
    ImageReference reference;
    // The result is not passed on: without data, or for a block format, the caller gets a
    // default-constructed reference.
    GetImageReference(&reference, 0, 0);
    return reference;
}

bool Texture2D::GetImageReference(ImageReference* out, int imageIndex, int mip)
{
    if (!HasImageData() || IsCompressedTextureFormat(m_TextureFormat))
        return false;
    // Each side is halved on its own and stops at 1, so level 2 of an 8 x 2 image is 2 x 1.
    const int width = std::max(m_Width >> mip, 1);
    const int height = std::max(m_Height >> mip, 1);
    // Images lie m_CompleteImageSize bytes apart, and the mip offset counts from the start of the
    // image. The reference points straight into m_ImageData, so writes change the texture, and it
    // must not be used after the storage is replaced or dropped.
    std::uint8_t* data = m_ImageData.data() + std::int64_t(imageIndex) * m_CompleteImageSize +
                         CalculateMipMapOffset(m_Width, m_Height, m_TextureFormat, mip);
    *out = ImageReference(width, height, GetRowBytes(width, m_TextureFormat), m_TextureFormat, data);
    return true;
}

void Texture2D::ComputeGLSizeAndTexelSize()
{
    m_GLWidth = GetNextAllowedTextureSize(m_TextureFormat, m_Width, m_MipMap);
    m_GLHeight = GetNextAllowedTextureSize(m_TextureFormat, m_Height, m_MipMap);
    // The lower bound of 1 avoids a division by zero for an empty texture.
    SetTexelSize(1.0f / float(std::max(m_GLWidth, 1)), 1.0f / float(std::max(m_GLHeight, 1)));
}

void Texture2D::ForceClampOnRestrictedNPOT()
{
    // Overrides the wrap mode in the settings. It reads m_PowerOfTwo and m_MipMap, so both must be
    // up to date before the call.
    if (!m_PowerOfTwo && !m_MipMap && gGraphicsCaps.npot == 1)
        m_TextureSettings.m_WrapMode = 1;
}

// Every check and allocation comes before the first change to a member, so a false return leaves
// the previous texture as it was. On success without a native texture the bytes hold the filler
// 0xCD until the caller writes pixels; with one there is no pixel storage at all. Nothing is
// uploaded here.
bool Texture2D::InitTexture(int width, int height, TextureFormat format, int flags, int imageCount,
                            std::intptr_t nativeTexture)
{
    // The unsigned cast turns a negative size into a huge one, so one comparison covers both ends.
    // Zero passes.
    if (std::uint32_t(width) > kMaxTextureSize || std::uint32_t(height) > kMaxTextureSize)
    {
        ErrorStringObject("Texture has out of range width / height", GetInstanceID());
        return false;
    }
    if (!IsValidTextureFormat(format))
    {
        ErrorStringObject("TextureFormat is invalid!", GetInstanceID());
        return false;
    }
    const bool mipMap = (flags & kTextureCreateMipMaps) != 0;
    const std::int64_t imageSize = CalculateImageChainSize(width, height, format, mipMap);
    // The byte count must fit what the storage and the device interface carry (a signed 32-bit size).
    const std::int64_t padding = IsCompressedTextureFormat(format) ? 0 : GetBytesPerPixel(format);
    // Dividing the limit avoids overflow in the product. With 4 bytes of padding, images of
    // 1,000,000,000 bytes pass for a count of 2 (limit 1,073,741,821) and fail for 3 (limit
    // 715,827,881). A count of 0 skips the division.
    if (imageCount < 0 || imageSize < 0 ||
        (imageCount > 0 && imageSize > (std::int64_t(std::numeric_limits<int>::max()) - padding) / imageCount))
        return false;
    const std::int64_t total = imageSize * imageCount;

    // Allocated aside and swapped in at the end, so a failed allocation costs none of the old
    // pixels. Uncompressed formats reserve one pixel of extra capacity, which stays outside the
    // size and so outside the reported byte counts.
    dynamic_array<std::uint8_t> data(m_ImageData.label());
    if (nativeTexture != 0)
    {
        // Only a device can wrap another's texture.
        if (!IsGfxDeviceCreated())
            return false;
        const std::intptr_t handle = GetGfxDevice().WrapExternalTexture(nativeTexture);
        TextureIdMapSet(m_TexID, handle);
    }
    else if (!data.reserve(std::size_t(total + padding)) || !data.resize(std::size_t(total), 0xCD))
        return false;

    if ((flags & kTextureCreateKeepPrevious) == 0)
    {
        DeleteGfxTextures();
        // Storage of its own replaces a wrapped native texture: the ID lets go of it (through the
        // device, which a worker thread may hold), so that neither uploads nor the release reach
        // the texture someone else owns.
        if (WrappedNativeTextures().erase(m_TexID) != 0 && nativeTexture == 0 && IsGfxDeviceCreated())
            GetGfxDevice().UpdateExternalTexture(m_TexID, 0);
    }
    // Has to follow the erase above, which would otherwise take the new entry out again.
    if (nativeTexture != 0)
        WrappedNativeTextures().insert(m_TexID);
    m_ImageData.swap(data);
    m_CompleteImageSize = imageSize;
    m_CreationFlags = flags;
    m_ImageCount = imageCount;
    m_TextureDimension = kTexDim2D;
    m_Width = width;
    m_Height = height;
    m_TextureFormat = format;
    m_MipMap = mipMap;
    m_PowerOfTwo = IsPowerOfTwo(width) && IsPowerOfTwo(height);
    // Both calls work from the members just assigned, so they come last: the clamp needs
    // m_PowerOfTwo and m_MipMap, the device size needs the format, the stored size and m_MipMap.
    ForceClampOnRestrictedNPOT();
    ComputeGLSizeAndTexelSize();
    return true;
}

void Texture2D::UpdateExternalTexture(std::intptr_t nativeTexture)
{
    if (!IsGfxDeviceCreated())
        return;
    // The insert succeeds only on the first wrap. Later calls skip the release, as the ID no
    // longer names a texture of the engine's own, and just point it at the new native texture.
    if (WrappedNativeTextures().insert(m_TexID).second)
    {
        // Re-pointed, the ID would no longer reach the engine's own device texture (made by an
        // upload or by sampler settings), and the release would delete the native one in its place.
        if (!m_Uploaded)
            GetGfxDevice().DeleteTexture(m_TexID);
        // Deletes the main device texture in the case the test above leaves out, when it was
        // uploaded, and the padded copy as well.
        DeleteGfxTextures();
        m_ImageData.clear();
    }
    GetGfxDevice().UpdateExternalTexture(m_TexID, nativeTexture);
}

bool Texture2D::ResizeChecked(int width, int height, TextureFormat format, bool hasMipMap)
{
    if (!m_IsReadable)
    {
        ErrorStringObject("Texture is not readable.", GetInstanceID());
        return false;
    }
    if (IsCompressedTextureFormat(format))
    {
        ErrorStringObject("Can't resize to a compressed texture format", GetInstanceID());
        return false;
    }
    // The old picture is neither kept nor scaled: Texture2D's InitTexture gives one image of
    // filler bytes and deletes the device copies, so the caller fills the pixels and then calls
    // Apply.
    return InitTexture(width, height, format, hasMipMap ? kTextureCreateMipMaps : 0, 1, 0);
}

void Texture2D::Apply(bool updateMipmaps, bool makeNoLongerReadable)
{
    // Must precede the upload, because UploadTexture drops the pixels only if the texture is
    // already marked non-readable.
    if (makeNoLongerReadable)
        MakeNoLongerReadable();
    // Block formats go up with the levels they hold even if an update was asked for, since
    // RebuildMipMap refuses them.
    if (IsCompressedTextureFormat(m_TextureFormat) || !updateMipmaps)
        ApplyKeepMip();
    else
        ApplyAndRebuildMips();
}

void Texture2D::ApplyAndRebuildMips()
{
    // The levels must be ready before the upload, which sends them and may then drop the pixels.
    RebuildMipMap();
    UploadTexture(false);
}

void Texture2D::ApplyKeepMip()
{
    UploadTexture(false);
}

void Texture2D::RebuildMipMap()
{
    if (!HasImageData() || !m_MipMap)
        return;
    if (IsCompressedTextureFormat(m_TextureFormat))
    {
        ErrorStringObject("Rebuilding mipmaps of compressed textures is not supported", GetInstanceID());
        return;
    }
    for (int image = 0; image < m_ImageCount; ++image)
        CreateMipMap(m_ImageData.data() + std::int64_t(image) * m_CompleteImageSize, m_Width, m_Height, 1,
                     m_TextureFormat);
}

// The flags are cleared even without a device, so the next upload under either ID counts as a
// fresh one. The IDs themselves stay acquired for reuse.
void Texture2D::DeleteGfxTextures()
{
    const bool device = IsGfxDeviceCreated();
    if (m_Uploaded && device)
        GetGfxDevice().DeleteTexture(m_TexID);
    if (m_UnscaledUploaded && device)
        GetGfxDevice().DeleteTexture(m_UnscaledTexID);
    m_Uploaded = false;
    m_UnscaledUploaded = false;
}

void Texture2D::UnloadFromGfxDevice(bool forceUnloadAll)
{
    if (m_Unreloadable && !forceUnloadAll)
        return;
    DeleteGfxTextures();
}

void Texture2D::UploadToGfxDevice()
{
    if (m_Unreloadable)
        return;
    // A readable texture takes this path even when it has no pixels, and UploadTexture reports
    // that. Only a non-readable one whose pixels were dropped goes on to be read from its file.
    if (HasImageData() || m_IsReadable)
    {
        UploadTexture(true);
        return;
    }
    // Transfer also reads m_TextureSettings, so a reread can replace settings changed at run time.
    // They are saved around it and applied again afterwards.
    const GLTextureSettings settings = m_TextureSettings;
    GetPersistentObjectManager().RereadObjectFromFile(*this);
    m_TextureSettings = settings;
    ApplySettings();
}

void Texture2D::ApplySettings()
{
    const int colorSpace = GetActiveTextureColorSpace();
    m_TextureSettings.Apply(m_TexID, GetDimension(), m_MipMap, colorSpace);
    // The second ID gets settings only once its copy exists. A device texture created by settings
    // alone under that ID would be missed by DeleteGfxTextures, which goes by m_UnscaledUploaded.
    if (m_UnscaledUploaded)
        m_TextureSettings.Apply(m_UnscaledTexID, GetDimension(), m_MipMap, colorSpace);
    NotifyMipBiasChanged();
}

void Texture2D::UploadImage(TextureID id, const std::uint8_t* data, std::int64_t size, int width, int height,
                            TextureFormat format, int mipCount, bool fresh, int skipped, int colorSpace)
{
    // Bit 1 marks a fresh upload, which the callers request whenever nothing has been uploaded
    // under the ID; bit 2 follows the creation flags on each upload.
    UInt32 uploadFlags = fresh ? 1u : 0u;
    if ((m_CreationFlags & kTextureCreateUploadFlag2) != 0)
        uploadFlags |= 2u;
    // The device call takes the byte count as an int, hence the size limits in InitTexture and
    // UploadScaledAndPadded.
    GetGfxDevice().UploadTexture2D(id, static_cast<TextureDimension>(GetDimension()), data, int(size), width, height,
                                   format, mipCount, uploadFlags, skipped, m_LightmapFormat, colorSpace);
    TextureRegistry::Insert(id, this);
    m_TextureSettings.Apply(id, GetDimension(), m_MipMap, colorSpace);
}

void Texture2D::UploadTexture(bool fresh)
{
    if (!HasImageData())
    {
        ErrorStringObject("No Texture memory available to upload", GetInstanceID());
        return;
    }
    // Without a device the pixels stay (readable or not) for the upload when one arrives.
    if (m_Width == 0 || m_Height == 0 || !IsGfxDeviceCreated())
        return;
    if (m_TextureDimension == 1)
        m_TextureDimension = kTexDim2D;

    const int mipCount = CountMipmaps();
    // Leaves out up to the global limit of top levels but always keeps one: with 4 levels and a
    // limit of 5, 3 are skipped, and a single level skips 0.
    const int skipped = std::min(Texture::GetMasterTextureLimit(), mipCount - 1);
    const int colorSpace = GetActiveTextureColorSpace();
    const int alignment = GetTextureSizeAlignment(m_TextureFormat);
    // The stored bytes can go up unchanged only if both sides are multiples of the alignment and
    // the size is a power of two or otherwise accepted. With an alignment of 4, a 6 x 8 texture
    // takes the scaled and padded path.
    if (m_Width % alignment == 0 && m_Height % alignment == 0 && (m_PowerOfTwo || IsNPOTUsable()))
    {
        // The stored size is what goes up here, and it can differ from m_GLWidth and m_GLHeight:
        // at npot level 1 a block texture 12 wide has a device width of 16, but its texel size
        // must be 1/12.
        SetTexelSize(1.0f / float(m_Width), 1.0f / float(m_Height));
        UploadImage(m_TexID, m_ImageData.data(), GetImageDataSize(), m_Width, m_Height, m_TextureFormat, mipCount,
                    fresh || !m_Uploaded, skipped, colorSpace);
        m_Uploaded = true;
    }
    else
        UploadScaledAndPadded(fresh, mipCount, skipped, colorSpace);

    if (!m_IsReadable)
    {
        // From here HasImageData is false while size and format remain, so the texture can still
        // be described, and UploadToGfxDevice has to reread it unless it is unreloadable.
        m_ImageData.clear();
        m_CompleteImageSize = 0;
    }
}

namespace
{
// Halvings from the given size to what the device takes at most: it would drop (or, for a single
// level, scale away) everything above, so copies of that size are never built.
int HalvingsToDeviceSize(int width, int height)
{
    int halvings = 0;
    const int largest = gGraphicsCaps.maxTextureSize;
    // For 5000 x 100 and a limit of 2048 this gives 2, as 2500 is still too large and 1250 fits. A
    // limit of 0 gives no halvings.
    while (largest > 0 && halvings < 30 && ((width >> halvings) > largest || (height >> halvings) > largest))
        ++halvings;
    return halvings;
}

// The source level whose size is nearest above the destination's, within the data's levels.
int ChooseSourceLevel(int width, int height, int destinationWidth, int destinationHeight, int levelCount)
{
    // Rounding up makes a stored size and its padded size count as the same step: 100 and 128 both
    // give 7, so a destination 128 wide takes level 0 and one 64 wide takes level 1. The side that
    // shrinks more decides, and enlarging stays at level 0. The cap below covers destination
    // chains longer than the stored one.
    int level = std::max({0, Log2OfNextPowerOfTwo(width) - Log2OfNextPowerOfTwo(destinationWidth),
                          Log2OfNextPowerOfTwo(height) - Log2OfNextPowerOfTwo(destinationHeight)});
    return std::min(level, levelCount - 1);
}

// What the stored data of a texture holds: its size, levels, images and format.
struct StoredChain
{
    int width, height, dataLevels, imageCount;
    TextureFormat format;
    std::int64_t imageSize;
};

// Whether the padded copy of a block format would repeat the stored chain byte for byte.
bool StoredBlocksArePadded(const StoredChain& stored, int paddedWidth, int paddedHeight, int firstLevel, int levels,
                           std::int64_t paddedImageSize)
{
    // Images follow one another at the stored image size: a chain that starts further in or ends
    // earlier is laid out differently from the second image on.
    if (stored.imageCount != 1 && !(firstLevel == 0 && paddedImageSize == stored.imageSize))
        return false;
    const std::int64_t blockBytes = CalculateImageSize(4, 4, stored.format);
    // Rounds up to whole blocks: 5 and 8 both need 2, so a 5 x 5 level padded to 8 x 8 has the
    // same 2 x 2 blocks as before, while 9 needs 3.
    const auto blocks = [](int size) { return (size + 3) / 4; };
    for (int level = 0; level < levels; ++level)
    {
        const int w = std::max(paddedWidth >> level, 1), h = std::max(paddedHeight >> level, 1);
        const int source = firstLevel + level;
        // The caller uploads one continuous run from firstLevel on, so each padded level must come
        // from the very next stored level, the same one CopyCompressedLevelIntoPadded would pick.
        if (ChooseSourceLevel(stored.width, stored.height, w, h, stored.dataLevels) != source)
            return false;
        const int sw = std::max(stored.width >> source, 1), sh = std::max(stored.height >> source, 1);
        // Only whole 4 x 4 blocks laid out row by row copy as they are stored.
        if (blocks(sw) != blocks(w) || blocks(sh) != blocks(h) ||
            CalculateImageSize(w, h, stored.format) != blockBytes * blocks(w) * blocks(h) ||
            CalculateImageSize(sw, sh, stored.format) != blockBytes * blocks(sw) * blocks(sh))
            return false;
    }
    return true;
}
} // namespace

void Texture2D::UploadScaledAndPadded(bool fresh, int mipCount, int skipped, int colorSpace)
{
    // The device takes neither the size nor (for block formats) a decoded copy of the stored layout:
    // a scaled image under the main ID and the unscaled one padded under the second. Each copy is
    // built, uploaded and let go before the next, from the first level the device would keep.
    const bool blockFormat = IsCompressedTextureFormat(m_TextureFormat);
    const int halvings = HalvingsToDeviceSize(m_GLWidth, m_GLHeight);
    const int firstLevel = std::min(halvings, mipCount - 1);
    // For a device size of 4096 x 4096 and a limit of 2048, a 13-level chain starts at level 1 and
    // builds 12 levels. A single level keeps firstLevel 0 and is built at 2048 x 2048 through
    // shrink instead.
    const int levels = mipCount - firstLevel;
    // A single level is built at the size the device would halve it to, its content scaled along
    // (block formats keep their stored blocks, so their padded copy stays whole).
    const int shrink = mipCount == 1 ? halvings : firstLevel;
    const int scaledWidth = std::max(m_GLWidth >> shrink, 1), scaledHeight = std::max(m_GLHeight >> shrink, 1);
    const int paddedShrink = blockFormat && mipCount == 1 ? 0 : shrink;
    const int paddedWidth = std::max(m_GLWidth >> paddedShrink, 1), paddedHeight = std::max(m_GLHeight >> paddedShrink, 1);
    // With a mip chain, ExtractLevel finds a smaller stored level to match the smaller
    // destination. A single level has none, so the blit must halve its content to keep it in
    // proportion to the padded size.
    const int contentHalvings = mipCount == 1 ? paddedShrink : 0;
    // Levels already left out count towards the global limit: 3 to skip with a firstLevel of 1
    // leaves 2 for the device.
    const int skip = std::max(skipped - firstLevel, 0);

    // Blocks cannot be scaled as they are, so the scaled copy of a block format is decoded to
    // RGBA32, while the padded copy keeps the stored format.
    const TextureFormat scaledFormat = blockFormat ? kTexFormatRGBA32 : m_TextureFormat;
    const std::int64_t scaledImageSize = CalculateImageChainSize(scaledWidth, scaledHeight, scaledFormat, m_MipMap);
    const std::int64_t paddedImageSize = CalculateImageChainSize(paddedWidth, paddedHeight, m_TextureFormat, m_MipMap);
    const std::int64_t limit = std::numeric_limits<int>::max();
    if (scaledImageSize * m_ImageCount > limit || paddedImageSize * m_ImageCount > limit)
    {
        ErrorStringObject("No Texture memory available to upload", GetInstanceID());
        return;
    }
    {
        dynamic_array<std::uint8_t> scaled(kMemTexture);
        if (!scaled.resize(std::size_t(scaledImageSize * m_ImageCount), 0))
            return;
        for (int image = 0; image < m_ImageCount; ++image)
            for (int level = 0; level < levels; ++level)
            {
                const int w = std::max(scaledWidth >> level, 1), h = std::max(scaledHeight >> level, 1);
                std::uint8_t* scaledLevel = scaled.data() + std::int64_t(image) * scaledImageSize +
                                            CalculateMipMapOffset(scaledWidth, scaledHeight, scaledFormat, level);
                ExtractLevel(ImageReference(w, h, GetRowBytes(w, scaledFormat), scaledFormat, scaledLevel), image, true);
            }
        UploadImage(m_TexID, scaled.data(), std::int64_t(scaled.size()), scaledWidth, scaledHeight, scaledFormat,
                    levels, fresh || !m_Uploaded, skip, colorSpace);
        m_Uploaded = true;
    }
    const StoredChain stored{m_Width, m_Height, CountDataMipLevels(), m_ImageCount, m_TextureFormat, m_CompleteImageSize};
    if (blockFormat && StoredBlocksArePadded(stored, paddedWidth, paddedHeight, firstLevel, levels, paddedImageSize))
    {
        // The stored blocks already fill the padded size: they go up as they are, without a copy.
        const std::uint8_t* first =
            m_ImageData.data() + CalculateMipMapOffset(m_Width, m_Height, m_TextureFormat, firstLevel);
        // The padded size is also the length of the stored run, because StoredBlocksArePadded has
        // matched every level's block count and, for several images, the distance between them.
        UploadImage(m_UnscaledTexID, first, paddedImageSize * m_ImageCount, paddedWidth, paddedHeight, m_TextureFormat,
                    levels, fresh || !m_UnscaledUploaded, skip, colorSpace);
        m_UnscaledUploaded = true;
        return;
    }
    dynamic_array<std::uint8_t> padded(kMemTexture);
    if (!padded.resize(std::size_t(paddedImageSize * m_ImageCount), 0))
        return;
    for (int image = 0; image < m_ImageCount; ++image)
        for (int level = 0; level < levels; ++level)
        {
            const int w = std::max(paddedWidth >> level, 1), h = std::max(paddedHeight >> level, 1);
            std::uint8_t* paddedLevel = padded.data() + std::int64_t(image) * paddedImageSize +
                                        CalculateMipMapOffset(paddedWidth, paddedHeight, m_TextureFormat, level);
            // Block formats are padded by copying encoded blocks, with no decoding or loss. Other
            // formats go through ExtractLevel, unscaled except for the halvings of a single level.
            if (blockFormat)
                CopyCompressedLevelIntoPadded(image, paddedLevel, w, h);
            else
                ExtractLevel(ImageReference(w, h, GetRowBytes(w, m_TextureFormat), m_TextureFormat, paddedLevel), image,
                             false, contentHalvings);
        }
    UploadImage(m_UnscaledTexID, padded.data(), std::int64_t(padded.size()), paddedWidth, paddedHeight,
                m_TextureFormat, levels, fresh || !m_UnscaledUploaded, skip, colorSpace);
    m_UnscaledUploaded = true;
}

bool Texture2D::ExtractImage(ImageReference& destination, int imageIndex) const
{
    return ExtractLevel(destination, imageIndex, true);
}

bool Texture2D::ExtractLevel(const ImageReference& destination, int imageIndex, bool scale,
                             int contentHalvings) const
{
    if (!HasImageData())
    {
        ErrorStringObject("Texture is not accessible.", GetInstanceID());
        return false;
    }
    if (imageIndex < 0 || imageIndex >= m_ImageCount)
        return false;
    const int level = ChooseSourceLevel(m_Width, m_Height, destination.GetWidth(), destination.GetHeight(),
                                        CountDataMipLevels());
    const int w = std::max(m_Width >> level, 1), h = std::max(m_Height >> level, 1);
    const std::uint8_t* source = GetRawImageDataConst() + std::int64_t(imageIndex) * m_CompleteImageSize +
                                 CalculateMipMapOffset(m_Width, m_Height, m_TextureFormat, level);
    Image decoded;
    ImageReference sourceImage;
    if (IsCompressedTextureFormat(m_TextureFormat))
    {
        const int m = GetMinimumMipSize(m_TextureFormat);
        // Small levels are stored at no less than the format's minimum size, and the decoder's
        // output is rounded up to whole multiples of it. With m at 4, a 6 x 2 level is decoded
        // into 8 x 4, and the clip then takes out the real 6 x 2 part.
        const int dw = (std::max(w, m) + m - 1) / m * m, dh = (std::max(h, m) + m - 1) / m * m;
        decoded.SetSize(dw, dh, kTexFormatRGBA32, true);
        if (!DecompressNativeTextureFormat(m_TextureFormat, std::max(w, m), std::max(h, m), source, dw, dh,
                                           decoded.GetImageData()))
            return false;
        // This is a view into the decoded pixels, which is why decoded is declared outside the
        // branch: it has to live until the blits below are done.
        sourceImage = ClipImage(decoded, 0, 0, w, h);
    }
    else
        sourceImage = ImageReference(w, h, GetRowBytes(w, m_TextureFormat), m_TextureFormat,
                                     const_cast<std::uint8_t*>(source));
    if (scale)
        BlitImage(destination, sourceImage, 2);
    else if (contentHalvings > 0)
    {
        // A 100 x 60 level halved once fills the 50 x 30 corner of the destination, and PadImage
        // continues its edges over the rest.
        const int cw = std::max(w >> contentHalvings, 1), ch = std::max(h >> contentHalvings, 1);
        BlitImage(ClipImage(destination, 0, 0, cw, ch), sourceImage, 2);
        PadImage(destination, cw, ch);
    }
    else
    {
        BlitImage(destination, sourceImage, 0);
        PadImage(destination, w, h);
    }
    return true;
}

bool Texture2D::CopyCompressedLevelIntoPadded(int imageIndex, std::uint8_t* destination, int destinationWidth,
                                              int destinationHeight) const
{
    if (!HasImageData())
    {
        ErrorStringObject("Texture data can not be accessed", GetInstanceID());
        return false;
    }
    // The same choice as in ExtractLevel and StoredBlocksArePadded, so the copy and the shortcut
    // that avoids it agree on the level.
    const int level = ChooseSourceLevel(m_Width, m_Height, destinationWidth, destinationHeight, CountDataMipLevels());
    const int w = std::max(m_Width >> level, 1), h = std::max(m_Height >> level, 1);
    const std::uint8_t* source = GetRawImageDataConst() + std::int64_t(imageIndex) * m_CompleteImageSize +
                                 CalculateMipMapOffset(m_Width, m_Height, m_TextureFormat, level);
    CopyCompressedImageRows(m_TextureFormat, source, w, h, destination, destinationWidth, destinationHeight, true);
    return true;
}

void Texture2D::SwapPixelBytes()
{
    std::uint8_t* data = m_ImageData.data();
    const std::size_t size = m_ImageData.size();
    // Only formats with 16-bit pixels or 32-bit float channels are reordered; the data of other
    // formats is left as read.
    if (m_TextureFormat == kTexFormatARGB4444 || m_TextureFormat == kTexFormatRGB565 ||
        m_TextureFormat == kTexFormatRGBA4444)
    {
        // Swaps the two bytes of each pixel, and the bound leaves an odd last byte alone.
        for (std::size_t i = 0; i + 1 < size; i += 2)
            std::swap(data[i], data[i + 1]);
    }
    else if (m_TextureFormat == kTexFormatARGBFloat)
    {
        // Reverses each four-byte channel, so bytes 0 1 2 3 become 3 2 1 0.
        for (std::size_t i = 0; i + 3 < size; i += 4)
        {
            std::swap(data[i], data[i + 3]);
            std::swap(data[i + 1], data[i + 2]);
        }
    }
}

bool Texture2D::AcceptReadData(std::int64_t storedByteCount)
{
    // Stored shapes come from downloaded bundles: anything InitTexture would refuse, or a byte
    // count that is not exactly the stored images, refuses the texture.
    bool valid = std::uint32_t(m_Width) <= kMaxTextureSize && std::uint32_t(m_Height) <= kMaxTextureSize &&
                 IsValidTextureFormat(m_TextureFormat) && m_ImageCount >= 0;
    if (valid)
    {
        // The size is worked out afresh from the shape instead of relying on the stored count, and
        // is computed only after the dimensions and format have passed. Zero images with no bytes
        // are accepted.
        const std::int64_t imageSize = CalculateImageChainSize(m_Width, m_Height, m_TextureFormat, m_MipMap);
        valid = imageSize == m_CompleteImageSize && imageSize * m_ImageCount == storedByteCount &&
                storedByteCount == std::int64_t(m_ImageData.size());
    }
    if (!valid)
    {
        ErrorStringObject("Texture has invalid size, format or image data and is not loaded", GetInstanceID());
        // A refused texture becomes an empty 0 x 0 one with a valid format, so no later code
        // combines the rejected shape with missing pixels.
        m_ImageData.clear();
        m_Width = m_Height = 0;
        m_ImageCount = 0;
        m_CompleteImageSize = 0;
        m_MipMap = false;
        m_TextureFormat = kTexFormatARGB32;
        m_GLWidth = m_GLHeight = 0;
        return false;
    }
    return true;
}

template <typename TransferFunction>
void Texture2D::Transfer(TransferFunction& transfer)
{
    NamedObject::Transfer(transfer);
    // The stored form holds these two as 32-bit integers, so they pass through locals and are
    // copied back to the members only on a real read.
    std::int32_t completeImageSize = std::int32_t(m_CompleteImageSize);
    std::int32_t format = m_TextureFormat;
    // The order of these calls, with the alignment step, sets the layout of streamed data, so
    // moving or inserting a field changes what existing data is read as.
    transfer.Transfer(m_Width, "m_Width", 16);
    transfer.Transfer(m_Height, "m_Height", 16);
    transfer.Transfer(completeImageSize, "m_CompleteImageSize", 16);
    transfer.Transfer(format, "m_TextureFormat", 1);
    transfer.Transfer(m_MipMap, "m_MipMap", 16);
    transfer.Transfer(m_IsReadable, "m_IsReadable", 0);
    transfer.Transfer(m_ReadAllowed, "m_ReadAllowed", 16);
    transfer.Align();
    transfer.Transfer(m_ImageCount, "m_ImageCount", 16);
    transfer.Transfer(m_TextureDimension, "m_TextureDimension", 1);
    transfer.Transfer(m_TextureSettings, "m_TextureSettings", 0);
    transfer.Transfer(m_LightmapFormat, "m_LightmapFormat", 0);
    transfer.Transfer(m_ColorSpace, "m_ColorSpace", 0);
    // A remap pass also counts as reading but brings no new pixels, so it must not reach this
    // branch, which discards the device textures and the storage.
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
    {
        m_CompleteImageSize = completeImageSize;
        m_TextureFormat = format;
        // The device copies show the old contents. Deleting them also clears the uploaded flags,
        // so the next upload starts fresh.
        DeleteGfxTextures();
        m_ImageData.clear();
        transfer.TransferTypelessData(m_ImageData, "image data");
        if (!AcceptReadData(std::int64_t(m_ImageData.size())))
            return;
        // The device size, the power-of-two flag and the forced clamp are not stored: they depend
        // on the shape and on the current device's capabilities, so they are worked out after each
        // read.
        ComputeGLSizeAndTexelSize();
        m_PowerOfTwo = IsPowerOfTwo(m_Width) && IsPowerOfTwo(m_Height);
        ForceClampOnRestrictedNPOT();
        // Pixel data is transferred as raw bytes with no element type, so a change of byte order
        // has to be made here, once the format has been validated.
        if (transfer.ConvertsEndianness())
            SwapPixelBytes();
    }
    else
        transfer.TransferTypelessData(m_ImageData, "image data");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Texture2D)

// Cubemaps transfer their Texture2D part through these.
template void Texture2D::Transfer(SafeBinaryRead&);
// The template's body is in a .cpp file, so a transfer kind that another source file uses on this
// class needs an explicit instantiation here.
template void Texture2D::Transfer(StreamedBinaryRead<true>&);
template void Texture2D::Transfer(ProxyTransfer&);
template void Texture2D::Transfer(RemapPPtrTransfer&);
template void Texture2D::Transfer(StreamedBinaryRead<false>&);
template void Texture2D::Transfer(StreamedBinaryWrite<false>&);
