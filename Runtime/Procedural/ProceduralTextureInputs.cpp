// Image inputs of a procedural material: one entry per input of engine type image, in input order,
// holding the texture the input reads and the image the engine is handed when it asks for it (on
// the worker, inside a generation).
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Procedural/ProceduralMaterial.h"
#include "Runtime/Procedural/ProceduralSystem.h"
#include "Runtime/Procedural/WatchedObjects.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Image.h"

#include <algorithm>
#include <utility>

namespace
{
void LogError(const char* message, std::int32_t instanceID)
{
    ReportLogEntry(message, 0, "", 0, kLogModeError, instanceID);
}

// The texture format of the 8-bit image for an engine pixel format; wide when the engine wants
// 16-bit samples made from it.
bool ImageFormatFor(std::uint32_t pixelFormat, TextureFormat& format, bool& wide)
{
    wide = false;
    switch (pixelFormat)
    {
    case kProcPixelRGBA: format = kTexFormatRGBA32; return true;
    case kProcPixelDXT1: format = kTexFormatDXT1; return true;
    case kProcPixelRGB: format = kTexFormatRGB24; return true;
    case kProcPixelDXT3: format = kTexFormatDXT3; return true;
    case kProcPixelLuminance: format = kTexFormatAlpha8; return true;
    case kProcPixelDXT5: format = kTexFormatDXT5; return true;
    case kProcPixelRGBA16: format = kTexFormatRGBA32; wide = true; return true;
    case kProcPixelRGB16: format = kTexFormatRGB24; wide = true; return true;
    default: return false;
    }
}
} // namespace

ProceduralTextureInputEntry::ProceduralTextureInputEntry() = default;

ProceduralTextureInputEntry::ProceduralTextureInputEntry(ProceduralTextureInputEntry&& other) noexcept
    : textureID(other.textureID), image(std::move(other.image)), record(other.record), samples16(other.samples16)
{
    other.samples16 = nullptr;
    other.record.texture.pixels = nullptr;
}

ProceduralTextureInputEntry& ProceduralTextureInputEntry::operator=(ProceduralTextureInputEntry&& other) noexcept
{
    if (this != &other)
    {
        FreeImages();
        textureID = other.textureID;
        image = std::move(other.image);
        record = other.record;
        samples16 = other.samples16;
        other.samples16 = nullptr;
        other.record.texture.pixels = nullptr;
    }
    return *this;
}

ProceduralTextureInputEntry::~ProceduralTextureInputEntry()
{
    FreeImages();
}

void ProceduralTextureInputEntry::FreeImages()
{
    image.reset();
    if (samples16 != nullptr)
        MORVO_FREE(kMemProcedural, samples16);
    samples16 = nullptr;
    record.texture.pixels = nullptr;
}

// Entry k for the k-th input of engine type image, each holding the input's texture. Textures are
// looked up outside the inputs lock: loading one may read other objects.
void ProceduralMaterial::SetupTextureInputs(bool threadSafe)
{
    std::vector<std::int32_t> ids;
    {
        MutexLock lock(GetProceduralInputsLock());
        for (const ProceduralInput& input : m_Inputs)
            if (input.internalType == kProceduralInputImage)
                ids.push_back(input.value.texture.GetInstanceID());
    }
    for (std::int32_t& id : ids)
    {
        Object* object = id == 0 ? nullptr : threadSafe ? InstanceIDToObjectThreadSafe(id) : InstanceIDToObjectChecked(id);
        if (dynamic_cast<Texture2D*>(object) == nullptr)
            id = 0;
    }
    MutexLock lock(GetProceduralInputsLock());
    if (m_TextureInputs.size() < ids.size())
        m_TextureInputs.resize(ids.size());
    std::size_t k = 0;
    for (ProceduralInput& input : m_Inputs)
    {
        if (input.internalType != kProceduralInputImage || k >= ids.size())
            continue;
        if (ids[k] == 0)
            input.value.texture.SetInstanceID(0);
        m_TextureInputs[k].textureID = ids[k];
        ++k;
    }
}

void ProceduralMaterial::WatchInputTextures()
{
    std::vector<std::int32_t> ids;
    {
        MutexLock lock(GetProceduralInputsLock());
        for (const ProceduralTextureInputEntry& entry : m_TextureInputs)
            ids.push_back(entry.textureID);
    }
    std::vector<Texture2D*> textures;
    for (std::int32_t id : ids)
        textures.push_back(id != 0 ? dynamic_cast<Texture2D*>(InstanceIDToObjectChecked(id)) : nullptr);
    WatchedObjects::WatchOnly(m_WatchedTextures, textures, &OnInputTextureEvent, this);
    MutexLock lock(GetProceduralInputsLock());
    for (std::size_t k = 0; k < textures.size() && k < m_TextureInputs.size(); ++k)
        m_TextureInputs[k].texture = textures[k];
}

void ProceduralMaterial::UnwatchInputTextures()
{
    WatchedObjects::UnwatchAll(m_WatchedTextures, &OnInputTextureEvent, this);
    MutexLock lock(GetProceduralInputsLock());
    for (ProceduralTextureInputEntry& entry : m_TextureInputs)
        entry.texture = nullptr;
}

// A watched texture is being destroyed: a generation reading it ends first (it holds the inputs
// lock), and later ones feed white.
void ProceduralMaterial::OnInputTextureEvent(void* userData, Object* sender, int eventKind)
{
    if (eventKind != kObjectEventDestroyed)
        return;
    ProceduralMaterial& material = *static_cast<ProceduralMaterial*>(userData);
    WatchedObjects::Forget(material.m_WatchedTextures, sender);
    MutexLock lock(GetProceduralInputsLock());
    for (ProceduralTextureInputEntry& entry : material.m_TextureInputs)
        if (entry.texture == sender)
            entry.texture = nullptr;
}

ProceduralTextureInputEntry* ProceduralMaterial::FindTextureInputEntry(const ProceduralInput& input)
{
    std::size_t k = 0;
    for (const ProceduralInput& other : m_Inputs)
    {
        if (&other == &input)
            break;
        if (other.internalType == kProceduralInputImage)
            ++k;
    }
    return input.internalType == kProceduralInputImage && k < m_TextureInputs.size() ? &m_TextureInputs[k] : nullptr;
}

std::int32_t ProceduralMaterial::GetTextureID(const char* name) const
{
    MutexLock lock(GetProceduralInputsLock());
    const ProceduralInput* input = FindInput(name);
    return input != nullptr && input->internalType == kProceduralInputImage ? input->value.texture.GetInstanceID() : 0;
}

Texture2D* ProceduralMaterial::GetTexture(const char* name) const
{
    const std::int32_t id = GetTextureID(name);
    return id != 0 ? dynamic_cast<Texture2D*>(InstanceIDToObjectChecked(id)) : nullptr;
}

// The entry takes the texture at once; the value goes the deferred way like every other input, so
// the input is pushed again at the next generation.
void ProceduralMaterial::SetTexture(const char* name, Texture2D* texture)
{
    ProceduralValueRecord record;
    record.texture = texture != nullptr ? texture->GetInstanceID() : 0;
    {
        MutexLock lock(GetProceduralInputsLock());
        // The entries follow the engine's image inputs: a stored property type that disagrees with
        // the engine type must not pick another input's entry.
        const ProceduralInput* input = FindInput(name);
        ProceduralTextureInputEntry* entry = input != nullptr ? FindTextureInputEntry(*input) : nullptr;
        if (entry == nullptr)
            return;
        entry->textureID = record.texture;
    }
    WatchInputTextures();
    SetDeferred(name, record, true);
}

void ProceduralMaterial::FreeTextureInputImages()
{
    MutexLock lock(GetProceduralInputsLock());
    for (ProceduralTextureInputEntry& entry : m_TextureInputs)
        entry.FreeImages();
}

// Worker, inside a generation: the engine asks for the image of one input at a size and format.
void ProceduralMaterial::ApplyTextureInput(std::uint32_t inputIndex, ProcEngineTextureInput& request)
{
    MutexLock lock(GetProceduralInputsLock());
    ProceduralTextureInputEntry* entry = nullptr;
    for (ProceduralInput& input : m_Inputs)
        if (input.internalIndex == inputIndex)
        {
            entry = FindTextureInputEntry(input);
            break;
        }
    if (entry == nullptr)
    {
        LogError("Failed to push Procedural texture input", GetInstanceID());
        return;
    }
    TextureFormat format;
    bool wide;
    if (!ImageFormatFor(request.pixelFormat, format, wide))
    {
        LogError("Failed to push Procedural texture input : unsupported format", GetInstanceID());
        return;
    }
    // The image's record holds 16-bit sizes: a larger request cannot be answered.
    if (request.width == 0 || request.height == 0 || request.width > 0xFFFF || request.height > 0xFFFF)
    {
        LogError("Failed to push Procedural texture input", GetInstanceID());
        return;
    }
    if (entry->image == nullptr || entry->record.width != request.width || entry->record.height != request.height ||
        entry->record.pixelFormat != request.pixelFormat)
    {
        entry->FreeImages();
        entry->record = request;
        entry->record.texture = ProcEngineTexture{nullptr, std::uint16_t(request.width), std::uint16_t(request.height),
                                                  request.pixelFormat, 0, request.mipmapCount, 0};
        entry->image = std::make_unique<Image>(int(request.width), int(request.height), format);
        if (wide)
        {
            const std::size_t bytes = std::size_t(request.width) * request.height * (format == kTexFormatRGBA32 ? 8 : 6);
            entry->samples16 = static_cast<std::uint16_t*>(
                AllocateWithLabel(bytes, 16, kMemProcedural, kAllocateOptionReturnNullIfOutOfMemory, "", 0));
            if (entry->samples16 == nullptr)
            {
                LogError("Could not allocate memory for textureInput.buffer (ApplyTextureInput)", GetInstanceID());
                entry->image.reset();
                request.texture.pixels = nullptr;
                return;
            }
            entry->record.texture.pixels = entry->samples16;
        }
        else
            entry->record.texture.pixels = entry->image->GetImageData();
    }
    if (!FillTextureInputImage(*entry, request))
        ClearImage(*entry->image, ColorRGBA8(255, 0, 0, 255), 3);
    if (entry->samples16 != nullptr && entry->image->GetImageData() != nullptr)
    {
        const std::size_t samples = std::size_t(request.width) * request.height * (format == kTexFormatRGBA32 ? 4 : 3);
        const std::uint8_t* source = entry->image->GetImageData();
        for (std::size_t i = 0; i < samples; ++i)
            entry->samples16[i] = std::uint16_t(source[i] * 257u);
    }
    request.texture = entry->record.texture;
}

// The texture's top level, upside down as the engine reads rows; white without a texture. False
// (after saying why) when the texture's pixels cannot be read.
bool ProceduralMaterial::FillTextureInputImage(ProceduralTextureInputEntry& entry, const ProcEngineTextureInput&)
{
    Image& image = *entry.image;
    Texture2D* texture = entry.texture;
    if (texture == nullptr)
    {
        ClearImage(image, ColorRGBA8(255, 255, 255, 255), 3);
        return true;
    }
    if (texture->ExtractImage(image, 0))
    {
        FlipImageY(image);
        return true;
    }
    LogError("Incorrect ProceduralMaterial input", GetInstanceID());
    if (texture->HasImageData())
        LogError("ProceduralMaterial: Texture input is compressed in undecompressable format, you should switch it to "
                 "RAW, then reimport the material",
                 GetInstanceID());
    else
        LogError("ProceduralMaterial: Unexpected error (Texture input is not in RAM), try a reimport", GetInstanceID());
    return false;
}
