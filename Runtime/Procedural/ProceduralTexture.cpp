/*
 * Gives one texture output its pixels on the graphics device, from a placeholder, stored baked
 * data or a finished generation. Transfer fills the stored settings, ThreadAwake derives the
 * format in use, and AwakeAfterLoad uploads baked data or a placeholder; UploadGenerated later
 * replaces either. Each of these paths goes through UploadPixels, then records the uploaded shape,
 * then applies the sampler settings, which read that shape, and sets the upload state last. The
 * owning material is held as an instance ID and looked up again at each use, so it may disappear
 * at any time.
 */
#include "Runtime/Procedural/ProceduralTexture.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Procedural/ProceduralMaterial.h"
#include "Runtime/Procedural/ProceduralSystem.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/PersistentManager.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{
// Largest width or height accepted for baked data; 16384 is 2 to the 14th, so a full chain has at
// most 15 levels.
constexpr int kMaxProceduralTextureSize = 16384;
}

ProceduralTexture::ProceduralTexture(MemoryLabel label, ObjectCreationMode mode)
    : Texture(label, mode), m_BakedData(kMemTexture)
{
}

ProceduralTexture::~ProceduralTexture()
{
    // The material may be gone already: it is looked up among live objects, never through a kept
    // pointer, before it leaves the system.
    if (ProceduralSystemMaterial* material = FindLiveMaterial())
    {
        // The system is null after its clean-up. While it exists, the material leaves its queues
        // first, which also waits for a running computation of the same engine handle, so the
        // worker is finished with this texture before it goes.
        if (ProceduralSystem* system = GetProceduralSystem())
            system->RemoveMaterial(material);
        // Only a real ProceduralMaterial keeps a list to be told about; other implementations of
        // the interface are skipped.
        if (ProceduralMaterial* owner = dynamic_cast<ProceduralMaterial*>(material))
            owner->ForgetTexture(this);
    }
    DeleteDeviceTexture();
}

Object* ProduceProceduralTexture(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(ProceduralTexture, label)(label, mode);
}

// Maps the stored Format to a device format: 0 gives DXT5, 1 and 3 give RGBA32, 2 gives DXT1.
// Lightmap formats 3 and 4 turn DXT1 into DXT5, so format 2 with lightmap format 3 ends as DXT5,
// while format 1 stays RGBA32 whatever the lightmap format.
TextureFormat ProceduralTexture::FormatInUse(int format, int lightmapFormat)
{
    TextureFormat result = kTexFormatDXT5;
    if (format == 1 || format == 3)
        result = kTexFormatRGBA32;
    else if (format == 2)
        result = kTexFormatDXT1;
    if (result == kTexFormatDXT1 && (lightmapFormat == 3 || lightmapFormat == 4))
        result = kTexFormatDXT5;
    return result;
}

// Formats without a case here, RGBA32 and ARGB32 among them, count as RGBA. UploadGenerated
// compares this value with the record's, so a new compressed format needs its own case or its
// output is refused.
std::uint32_t ProceduralTexture::EnginePixelFormat(TextureFormat format)
{
    switch (format)
    {
    case kTexFormatDXT1: return kProcPixelDXT1;
    case kTexFormatDXT5: return kProcPixelDXT5;
    case kTexFormatPVRTC_RGB4:
    case kTexFormatPVRTC_RGBA4: return kProcPixelPVRTC4;
    case kTexFormatETC_RGB4: return kProcPixelETC1;
    default: return kProcPixelRGBA;
    }
}

// Returns null for an unset reference, for a material that no longer exists and for an object that
// does not implement the interface; callers have to handle null.
ProceduralSystemMaterial* ProceduralTexture::FindLiveMaterial() const
{
    if (m_ProceduralMaterial.instanceID == 0)
        return nullptr;
    return dynamic_cast<ProceduralSystemMaterial*>(FindObjectByInstanceID(m_ProceduralMaterial.instanceID));
}

// Only the ID is kept; the pointer is ignored because the material can be destroyed before the
// texture.
void ProceduralTexture::SetProceduralMaterial(ProceduralSystemMaterial*, std::int32_t instanceID)
{
    m_ProceduralMaterial.instanceID = instanceID;
}

std::uint32_t ProceduralTexture::GetLinkedUID() const
{
    return m_LinkedUID.load(std::memory_order_acquire);
}

void ProceduralTexture::SetLinkedUID(std::uint32_t uid)
{
    m_LinkedUID.store(uid, std::memory_order_release);
}

// A format outside 0 to 3 becomes 0, so 7 ends as DXT5. The format in use is derived again here
// because it depends on m_Format.
void ProceduralTexture::SetOutputSettings(int type, int alphaSource, bool alphaIsGrayscale, int mipmaps, int format)
{
    m_Type = type;
    m_AlphaSource = alphaSource;
    m_AlphaSourceIsGrayscale = alphaIsGrayscale;
    m_Mipmaps = mipmaps;
    m_Format = (format < 0 || format > 3) ? 0 : format;
    m_FormatInUse = FormatInUse(m_Format, m_LightmapFormat);
}

// Stores the bytes without checking them or uploading; UploadBaked checks them against the
// parameters.
void ProceduralTexture::SetBakedData(const std::uint8_t* data, std::size_t size, const TextureParameters& parameters)
{
    m_BakedData.assign(data, data + size);
    m_BakedParameters = parameters;
}

// The format in use is not stored, so it has to be derived from the values just read before a
// generated record is compared with it.
void ProceduralTexture::ThreadAwake()
{
    m_FormatInUse = FormatInUse(m_Format, m_LightmapFormat);
}

void ProceduralTexture::AwakeAfterLoad(int awakeMode)
{
    Texture::AwakeAfterLoad(awakeMode);
    // A texture loaded on its own brings its material in (the material then sets itself on the
    // texture); after a threaded load the loading thread did that already.
    if ((awakeMode & 4) == 0 && m_ProceduralMaterial.instanceID != 0)
        InstanceIDToObjectChecked(m_ProceduralMaterial.instanceID);
    // A width of 0 means that no baked shape is stored. The bytes must be present too, since
    // UploadBaked clears them after a successful upload.
    if (m_BakedParameters.width != 0 && !m_BakedData.empty())
    {
        // Below 2 are only the states none and placeholder; a baked (3) or generated (4) picture
        // is not overwritten by awaking again.
        if (m_UploadState < 2)
            UploadBaked();
    }
    else if (m_UploadState == kProceduralUploadNone)
        UploadPlaceholder();
    m_FormatInUse = FormatInUse(m_Format, m_LightmapFormat);
}

// Clears the flag even when there is no device left to delete from. m_TexID is untouched, so the
// next upload goes to the same ID.
void ProceduralTexture::DeleteDeviceTexture()
{
    if (IsUploaded() && IsGfxDeviceCreated())
        GetGfxDevice().DeleteTexture(m_TexID);
    m_UploadFlags &= ~kUploadedFlag;
}

// Reads HasMipMap, which looks at the uploaded description, so SetUploadedDescription must run
// first or the settings follow the previous shape.
void ProceduralTexture::ApplySettings()
{
    m_TextureSettings.Apply(m_TexID, GetDimension(), HasMipMap(), GetActiveTextureColorSpace());
    NotifyMipBiasChanged();
}

void ProceduralTexture::UploadPixels(const std::uint8_t* data, std::int64_t size, int width, int height,
                                     TextureFormat format, int mipCount, bool fresh, int skippedLevels)
{
    // Without a device this returns before kUploadedFlag is set, so IsUploaded does not report a
    // texture that was never made.
    if (!IsGfxDeviceCreated())
        return;
    if (fresh)
        DeleteDeviceTexture();
    GetGfxDevice().UploadTexture2D(m_TexID, kTexDim2D, data, int(size), width, height, format, mipCount, fresh ? 1u : 0u,
                                   skippedLevels, m_LightmapFormat, GetActiveTextureColorSpace());
    TextureRegistry::Insert(m_TexID, this);
    m_UploadFlags |= kUploadedFlag;
}

void ProceduralTexture::SetUploadedDescription(const TextureParameters& description)
{
    m_Uploaded = description;
    // The worker reads only this atomic copy of the width; the other fields of m_Uploaded are
    // plain and belong to the uploading thread.
    m_UploadedWidth.store(description.width, std::memory_order_release);
}

void ProceduralTexture::UploadPlaceholder()
{
    // In ARGB32 byte order this is alpha 255, red 0, green 0, blue 255: one opaque blue pixel.
    static const std::uint8_t kPixel[4] = {0xFF, 0x00, 0x00, 0xFF};
    UploadPixels(kPixel, sizeof(kPixel), 1, 1, kTexFormatARGB32, 1, true, 0);
    SetUploadedDescription({1, 1, 1, kTexFormatARGB32});
    ApplySettings();
    m_UploadState = kProceduralUploadPlaceholder;
}

bool ProceduralTexture::BakedDataMatchesParameters() const
{
    // Baked shapes come from data: the device reads the chain they describe, so the bytes must hold
    // it.
    const TextureParameters& p = m_BakedParameters;
    if (p.width <= 0 || p.height <= 0 || p.width > kMaxProceduralTextureSize || p.height > kMaxProceduralTextureSize ||
        !IsValidTextureFormat(static_cast<TextureFormat>(p.textureFormat)))
        return false;
    const int fullChain = CalculateMipCount(p.width, p.height, 1);
    if (p.mipLevels < 1 || p.mipLevels > fullChain)
        return false;
    // Sums the levels as the device will read them. For 4x4 RGBA32 with 3 levels that is 64 + 16 +
    // 4 = 84 bytes; 83 stored bytes fail, more than 84 pass. The sum is 64-bit so that large
    // chains do not overflow.
    std::int64_t bytes = 0;
    for (int level = 0; level < p.mipLevels; ++level)
        bytes += CalculateImageSize(std::max(1, p.width >> level), std::max(1, p.height >> level),
                                    static_cast<TextureFormat>(p.textureFormat));
    return bytes <= std::int64_t(m_BakedData.size());
}

void ProceduralTexture::UploadBaked()
{
    if (!BakedDataMatchesParameters())
    {
        ErrorStringObject("Procedural texture has baked data that does not match its size and format", GetInstanceID());
        // Dropping the bytes keeps a later awake from trying them again. The placeholder is made
        // only if nothing was uploaded, so an existing picture stays.
        m_BakedData.clear();
        if (m_UploadState == kProceduralUploadNone)
            UploadPlaceholder();
        return;
    }
    const TextureParameters& p = m_BakedParameters;
    UploadPixels(m_BakedData.data(), std::int64_t(m_BakedData.size()), p.width, p.height,
                 static_cast<TextureFormat>(p.textureFormat), p.mipLevels, true, 0);
    SetUploadedDescription(p);
    ApplySettings();
    m_UploadState = kProceduralUploadBaked;
    // The bytes are no longer needed in memory, but m_BakedParameters stays: its nonzero width
    // tells UploadToGfxDevice that the data can be read again from the file.
    m_BakedData.clear();
}

void ProceduralTexture::UploadToGfxDevice()
{
    if (m_BakedParameters.width == 0)
        return;
    if (!m_BakedData.empty())
    {
        UploadBaked();
        return;
    }
    // Reading the object again overwrites its stored fields, so sampler settings changed since
    // loading are saved here and put back before UploadBaked applies them.
    const GLTextureSettings settings = m_TextureSettings;
    GetPersistentObjectManager().RereadObjectFromFile(*this);
    m_TextureSettings = settings;
    if (!m_BakedData.empty())
        UploadBaked();
}

void ProceduralTexture::UnloadFromGfxDevice(bool)
{
    if (!IsUploaded())
        return;
    DeleteDeviceTexture();
    // Back to none, so that a later awake uploads again. m_Uploaded keeps its old shape, but with
    // the flag cleared UploadGenerated still makes a fresh texture.
    m_UploadState = kProceduralUploadNone;
}

void ProceduralTexture::UploadGenerated(ProcEngineTexture& record)
{
    // An empty record leaves the current picture and state as they were.
    if (record.pixels == nullptr || record.width == 0 || record.height == 0)
        return;
    // The chain below is read in the format in use: pixels made in another one (saved linked data
    // is shared by prototype name, whatever its materials' formats) hold another number of bytes.
    if (record.pixelFormat != EnginePixelFormat(m_FormatInUse))
    {
        ErrorStringObject("Procedural texture output is not in the format of its texture", GetInstanceID());
        return;
    }
    // A count of 0 or one beyond the full chain becomes the full chain, and the record itself is
    // corrected. A 1024x512 record with count 0 gets 11 levels.
    const int fullChain = CalculateMipCount(record.width, record.height, 1);
    if (record.mipmapCount == 0 || record.mipmapCount > fullChain)
        record.mipmapCount = std::uint8_t(fullChain);
    const int mips = record.mipmapCount;
    // With an unchanged shape the existing device texture is updated in place; otherwise it is
    // replaced. This must be worked out before SetUploadedDescription overwrites the shape
    // compared here.
    const bool same = m_Uploaded.width == record.width && m_Uploaded.height == record.height &&
                      m_Uploaded.mipLevels == mips && m_Uploaded.textureFormat == m_FormatInUse && IsUploaded();
    std::int64_t size = 0;
    // Each side stops at 1: 8x2 RGBA32 has levels 8x2, 4x1, 2x1 and 1x1, so 64 + 16 + 8 + 4 = 92
    // bytes.
    for (int level = 0; level < mips; ++level)
        size += CalculateImageSize(std::max(1, record.width >> level), std::max(1, record.height >> level), m_FormatInUse);
    // At least one level is left to upload: with a limit of 2, nine levels skip 2, but a single
    // level skips 0.
    const int skipped = std::min(Texture::GetMasterTextureLimit(), mips - 1);
    UploadPixels(static_cast<const std::uint8_t*>(record.pixels), size, record.width, record.height, m_FormatInUse, mips,
                 !same, std::max(0, skipped));
    SetUploadedDescription({record.width, record.height, mips, m_FormatInUse});

    ProceduralSystemMaterial* material = FindLiveMaterial();
    const bool readable = material != nullptr && material->HasProceduralFlag(ProceduralMaterialFlags::Readable);
    if (readable && (m_FormatInUse == kTexFormatRGBA32 || m_FormatInUse == kTexFormatARGB32))
    {
        // Only the top level is copied, at 4 bytes per pixel, which is what GetPixels32 reads;
        // compressed formats are not copied.
        const std::size_t top = std::size_t(record.width) * record.height * 4;
        const std::uint8_t* pixels = static_cast<const std::uint8_t*>(record.pixels);
        m_BakedData.assign(pixels, pixels + top);
        m_BakedParameters = {record.width, record.height, mips, m_FormatInUse};
    }
    if (MustStillBeBound())
        BindInPlaceOfSource(dynamic_cast<Material*>(material));
    ApplySettings();
    m_UploadState = kProceduralUploadGenerated;
}

// A material instance still names its prototype's texture in its properties: every property that
// does takes this copy instead, once the copy has pixels.
void ProceduralTexture::BindInPlaceOfSource(Material* material)
{
    // The must-bind flag stays set here, so the next generated upload tries again.
    if (material == nullptr)
        return;
    material->GetPropertySheet();
    // Names are collected first, so that nothing SetTexture does to the property map can disturb
    // the loop over it.
    std::vector<FastPropertyName> names;
    for (const auto& [name, slot] : material->GetSavedProperties().m_TexEnvs)
        if (slot.m_Texture.GetInstanceID() == m_CopiedFrom)
            names.push_back(name);
    for (const FastPropertyName& name : names)
        material->SetTexture(name, this);
    m_UploadFlags &= ~kMustBindFlag;
}

// Returns false and leaves out untouched unless Format is 1, the material is live and Readable,
// and a copy of generated pixels exists. Format 3 is refused although it also uses RGBA32. The
// first two conditions log a warning; missing pixels do not.
bool ProceduralTexture::GetPixels32(dynamic_array<std::uint8_t>& out) const
{
    ProceduralSystemMaterial* material = FindLiveMaterial();
    Object* materialObject = FindObjectByInstanceID(m_ProceduralMaterial.instanceID);
    const char* name = materialObject != nullptr ? materialObject->GetName() : "";
    char message[512];
    if (m_Format != 1)
    {
        std::snprintf(message, sizeof(message),
                      "Procedural %s should be set to RAW in order to use GetPixels32 on its texture outputs.", name);
        ReportLogEntry(message, 0, "", 0, kLogModeWarning, GetInstanceID());
        return false;
    }
    if (material == nullptr || !material->HasProceduralFlag(ProceduralMaterialFlags::Readable))
    {
        std::snprintf(message, sizeof(message),
                      "The isReadable property of Procedural %s should be set to true in order to use GetPixels32 on "
                      "its texture outputs.",
                      name);
        ReportLogEntry(message, 0, "", 0, kLogModeWarning, GetInstanceID());
        return false;
    }
    const TextureParameters& p = m_BakedParameters;
    if (m_BakedData.empty() || (p.textureFormat != kTexFormatRGBA32 && p.textureFormat != kTexFormatARGB32))
        return false;
    if (p.width <= 0 || p.height <= 0 || std::size_t(p.width) * std::size_t(p.height) * 4 > m_BakedData.size())
        return false;
    const std::size_t count = std::size_t(p.width) * p.height;
    out.resize_uninitialized(count * 4);
    const std::uint8_t* source = m_BakedData.data();
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::uint8_t* s = source + i * 4;
        std::uint8_t* d = out.data() + i * 4;
        if (p.textureFormat == kTexFormatARGB32)
        {
            // Moves alpha from first to last: the bytes 255, 10, 20, 30 become 10, 20, 30, 255.
            d[0] = s[1];
            d[1] = s[2];
            d[2] = s[3];
            d[3] = s[0];
        }
        else
            std::memcpy(d, s, 4);
    }
    return true;
}

ProceduralTexture* ProceduralTexture::CopyForMaterial(ProceduralSystemMaterial& material,
                                                      std::int32_t materialInstanceID) const
{
    // Made through the registry so that the copy has an instance ID the material can refer to.
    ProceduralTexture* copy = static_cast<ProceduralTexture*>(
        ProduceObject(ClassID::ProceduralTexture, 0, kMemBaseObject, kCreateObjectDefault));
    if (copy == nullptr)
        return nullptr;
    copy->SetProceduralMaterial(&material, materialInstanceID);
    copy->m_ProceduralTextureUID = m_ProceduralTextureUID;
    copy->m_LinkedUID.store(GetLinkedUID());
    copy->m_Type = m_Type;
    copy->m_AlphaSource = m_AlphaSource;
    copy->m_AlphaSourceUID = m_AlphaSourceUID;
    copy->m_AlphaSourceIsGrayscale = m_AlphaSourceIsGrayscale;
    copy->m_Mipmaps = m_Mipmaps;
    copy->m_Format = m_Format;
    copy->m_FormatInUse = m_FormatInUse;
    copy->SetName(GetName());
    copy->m_LightmapFormat = m_LightmapFormat;
    copy->m_ColorSpace = m_ColorSpace;
    // BindInPlaceOfSource searches the material's properties for this ID, and the flag below makes
    // the first generated upload call it. Baked data and device pixels are not copied.
    copy->m_CopiedFrom = GetInstanceID();
    copy->m_UploadFlags |= kMustBindFlag;
    return copy;
}

// The order of these calls is the stored layout. Texture members such as m_TextureSettings and
// m_LightmapFormat are listed here because the base call goes to NamedObject.
template <typename TransferFunction>
void ProceduralTexture::Transfer(TransferFunction& transfer)
{
    NamedObject::Transfer(transfer);
    transfer.Transfer(m_ProceduralMaterial, "m_ProceduralMaterial");
    transfer.Transfer(m_ProceduralTextureUID, "m_ProceduralTextureUID");
    transfer.Transfer(m_Type, "Type");
    transfer.Transfer(m_AlphaSource, "AlphaSource");
    transfer.Transfer(m_AlphaSourceUID, "m_AlphaSourceUID");
    transfer.Transfer(m_AlphaSourceIsGrayscale, "AlphaSourceIsGrayscale");
    // Brings the stream back to its alignment after the single bool.
    transfer.Align();
    transfer.Transfer(m_Mipmaps, "m_Mipmaps");
    transfer.Transfer(m_Format, "Format");
    transfer.Transfer(m_TextureSettings, "m_TextureSettings");
    transfer.Transfer(m_BakedData, "m_BakedData");
    transfer.Transfer(m_BakedParameters, "m_BakedParameters");
    transfer.Transfer(m_LightmapFormat, "m_LightmapFormat");
    transfer.Transfer(m_ColorSpace, "m_ColorSpace");
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
    {
        if (transfer.AssignsReadValues())
        {
            if (m_Format < 0 || m_Format > 3)
                m_Format = 0;
            // The linked UID starts as the low 32 bits of the stored UID; the high 32 are the
            // package UID. 0x0000000500000007 gives linked UID 7 in package 5.
            m_LinkedUID.store(std::uint32_t(m_ProceduralTextureUID), std::memory_order_release);
        }
    }
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(ProceduralTexture)
