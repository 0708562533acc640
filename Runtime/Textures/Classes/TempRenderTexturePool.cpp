/*
 * Lends out render textures for short use and keeps the returned ones for later requests of the
 * same shape. GetTemporary first reduces a request to the values a texture would really end up
 * with, then searches the free list for an exact match and makes a new texture only when none
 * fits. ReleaseTemporary moves a texture from the used set to the end of the free list, and
 * ReleaseUnused destroys those that have waited too long. Both collections hold instance IDs
 * instead of pointers, so a texture destroyed elsewhere is simply not found.
 */
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Textures/Classes/RenderTexture.h"

namespace
{
TempRenderTexturePool* g_Pool = nullptr;

constexpr std::size_t kEntryBlockSize = 16;
constexpr std::size_t kEntryBubbleSize = 32768;

// The class check guards the cast, and an ID whose object is gone gives null.
RenderTexture* FindRenderTexture(std::int32_t instanceID)
{
    Object* object = FindObjectByInstanceID(instanceID);
    return object != nullptr && object->GetClassID() == ClassID::RenderTexture ? static_cast<RenderTexture*>(object)
                                                                                : nullptr;
}

void DestroyTexture(std::int32_t instanceID)
{
    if (RenderTexture* texture = FindRenderTexture(instanceID))
        DestroyObjectImmediate(texture);
}

// A size asked as 0 or negative comes from the camera: -n is the camera size divided by n. A
// result below one pixel is one pixel, the size the texture is made with anyway, so that the same
// request matches the texture again once it is released instead of making a new one every frame.
int SizeFromCamera(int requested, float cameraSize)
{
    const long size = std::lround(cameraSize);
    const long divisor = requested < 0 ? -static_cast<long>(requested) : 1;
    return static_cast<int>(std::max(size / divisor, 1L));
}
} // namespace

TempRenderTexturePool::TempRenderTexturePool()
    : m_EntryPool(false, "mempoolalloc", kEntryBlockSize, kEntryBubbleSize, kMemPoolAlloc)
{
    // The entries are carved from fixed blocks, so a field added to FreeEntry must still fit or
    // the block size has to grow.
    static_assert(sizeof(FreeEntry) <= kEntryBlockSize, "a free entry fits one block");
}

// Returns only the list entries and leaves the textures alone; DestroyTempRenderTexturePool calls
// ReleaseAll first to destroy those.
TempRenderTexturePool::~TempRenderTexturePool()
{
    while (m_FreeHead != nullptr)
        RemoveFree(nullptr, m_FreeHead);
}

// Appending at the tail keeps the longest-waiting texture at the head, and the frame stamp is what
// ReleaseUnused measures age from.
void TempRenderTexturePool::AppendFree(std::int32_t instanceID)
{
    FreeEntry* entry = static_cast<FreeEntry*>(m_EntryPool.Allocate());
    if (entry == nullptr)
    {
        // Without a block the texture cannot wait for reuse: it goes now.
        DestroyTexture(instanceID);
        return;
    }
    entry->next = nullptr;
    entry->instanceID = instanceID;
    entry->frame = m_Frame;
    if (m_FreeTail != nullptr)
        m_FreeTail->next = entry;
    else
        m_FreeHead = entry;
    m_FreeTail = entry;
    ++m_FreeCount;
}

// The caller passes the entry's real predecessor, or null for the head, since the list has no back
// links. The successor is read before the block is given back and returned, so a loop can go on
// from it with its predecessor unchanged.
TempRenderTexturePool::FreeEntry* TempRenderTexturePool::RemoveFree(FreeEntry* previous, FreeEntry* entry)
{
    FreeEntry* next = entry->next;
    if (previous != nullptr)
        previous->next = next;
    else
        m_FreeHead = next;
    // Removing the last entry moves the tail back; when it was also the only one, previous is null
    // and both ends become null.
    if (m_FreeTail == entry)
        m_FreeTail = previous;
    m_EntryPool.Deallocate(entry);
    --m_FreeCount;
    return next;
}

RenderTexture* TempRenderTexturePool::GetTemporary(int width, int height, int depthFormat, int colorFormat,
                                                   std::uint32_t flags, int readWrite, int antiAliasing)
{
    // The default formats are resolved before the search because the free textures are compared by
    // their concrete format.
    GfxDevice& device = GetGfxDevice();
    if (colorFormat == kRTFormatDefault)
        colorFormat = device.GetDefaultRenderTextureFormat();
    else if (colorFormat == kRTFormatDefaultHDR)
        colorFormat = device.GetDefaultHDRRenderTextureFormat();
    // The texture's setter would refuse an invalid format and keep ARGB32: asked as that, the same
    // request finds its texture again once it is released.
    if (!RenderTexture::CheckColorFormat(colorFormat, 0))
        colorFormat = kRTFormatARGB32;
    const bool wantsSRGB = readWrite == kReadWriteSRGB || (readWrite == kReadWriteDefault && IsActiveColorSpaceLinear());
    // The default HDR format is never asked as sRGB, whatever readWrite says, so such requests
    // share textures.
    const bool srgb = wantsSRGB && colorFormat != device.GetDefaultHDRRenderTextureFormat();
    const bool cube = (flags & kFlagCube) != 0;
    const int dimension = cube ? kTexDimCUBE : kTexDim2D;
    const bool depthTextureSurface = (flags & kFlagDepthTextureSurface) != 0;

    // One size below 1 is enough to replace both: 512 x 0 takes the full camera width, not 512. A
    // cube map cannot be sized from the camera, and without a current camera the request fails.
    if (width < 1 || height < 1)
    {
        float cameraWidth = 0.0f, cameraHeight = 0.0f;
        const RenderTextureCameraHooks& hooks = GetRenderTextureCameraHooks();
        if (cube || hooks.currentCameraPixelSize == nullptr || !hooks.currentCameraPixelSize(cameraWidth, cameraHeight))
            return nullptr;
        width = SizeFromCamera(width, cameraWidth);
        height = SizeFromCamera(height, cameraHeight);
    }
    else if (cube && (!IsPowerOfTwo(width) || width != height))
    {
        return nullptr;
    }
    if (antiAliasing != 1 && antiAliasing != 2 && antiAliasing != 4 && antiAliasing != 8)
        return nullptr;
    // A size the device refuses is asked as the size the texture is made with, so that the same
    // request finds the texture again once it is released.
    RenderTexture::FitSizeToDevice(width, height, colorFormat, depthFormat);

    FreeEntry* previous = nullptr;
    // Takes the first match from the head, which is the one that has waited longest.
    for (FreeEntry* entry = m_FreeHead; entry != nullptr;)
    {
        RenderTexture* texture = FindRenderTexture(entry->instanceID);
        if (texture == nullptr)
        {
            // Destroyed by a script while it waited.
            entry = RemoveFree(previous, entry);
            continue;
        }
        // Everything compared here must already be in its final form; a value the texture stores
        // differently from the request would never match and would cost a new texture each time.
        if (texture->GetDepthFormat() == depthFormat && texture->GetColorFormat() == colorFormat &&
            texture->GetDimension() == dimension && texture->GetSRGB() == srgb &&
            texture->GetAntiAliasing() == antiAliasing && texture->GetDepthTextureSurface() == depthTextureSurface &&
            texture->GetWidth() == width && texture->GetHeight() == height)
        {
            RemoveFree(previous, entry);
            m_Used.insert(texture->GetInstanceID());
            // The previous holder may have changed the sampler settings, so they are set again
            // before the texture is handed out.
            GLTextureSettings& settings = texture->GetSettingsForWrite();
            settings.m_FilterMode = 1;
            settings.m_Aniso = 0;
            settings.m_MipBias = 0.0f;
            settings.m_WrapMode = 1;
            texture->ApplySettings();
            const bool discard = (flags & kFlagDiscardOnReuse) != 0;
            // Set in both cases, so that the previous holder's choice does not carry over to this
            // one.
            texture->SetDiscardOnReuse(discard);
            if (discard)
                texture->DiscardContents(true, true);
            return texture;
        }
        previous = entry;
        entry = entry->next;
    }

    ++m_CreatedCount;
    RenderTexture* texture = MORVO_NEW(RenderTexture, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    // The ID has to exist before the texture enters m_Used, and FindRenderTexture can only reach
    // it through that ID.
    Object::AllocateAndRegisterInstanceID(texture);
    texture->Reset();
    texture->SetHideFlags(4);
    char name[32];
    // The count only numbers the names. The prefix takes 11 characters and an int at most 11, so
    // with the terminator 23 of the 32 bytes are enough.
    std::snprintf(name, sizeof(name), "TempBuffer %d", m_CreatedCount);
    texture->SetName(name);
    // The shape setters refuse once surfaces exist, so the whole shape is set while the texture is
    // still new.
    texture->SetWidth(width);
    texture->SetHeight(height);
    texture->SetColorFormat(colorFormat);
    texture->SetDepthFormat(depthFormat);
    texture->SetDimension(dimension);
    texture->SetSRGB(srgb);
    texture->SetAntiAliasing(antiAliasing);
    texture->SetDepthTextureSurface(depthTextureSurface);
    texture->SetDiscardOnReuse((flags & kFlagDiscardOnReuse) != 0);
    texture->AwakeAfterLoad(4);
    m_Used.insert(texture->GetInstanceID());
    return texture;
}

// The texture normally stays alive for reuse, but AppendFree destroys it when no entry can be
// allocated, so the caller must not use it afterwards. Erasing its ID makes a second release of
// the same texture end in the error below.
void TempRenderTexturePool::ReleaseTemporary(RenderTexture* texture)
{
    if (texture == nullptr)
        return;
    auto found = m_Used.find(texture->GetInstanceID());
    if (found == m_Used.end())
    {
        ErrorStringObject("Attempting to release RenderTexture that were not gotten as a temp buffer",
                          texture->GetInstanceID());
        return;
    }
    m_Used.erase(found);
    AppendFree(texture->GetInstanceID());
}

// Each call advances the pool's frame by one. With maxAge 2, a texture released at frame 10
// survives the calls that reach 11 and 12 and is destroyed at 13, when its age is 3. A maxAge of 0
// clears every waiting texture. A negative age, from a stamp ahead of the counter, also counts as
// expired.
void TempRenderTexturePool::ReleaseUnused(int maxAge)
{
    ++m_Frame;
    FreeEntry* previous = nullptr;
    for (FreeEntry* entry = m_FreeHead; entry != nullptr;)
    {
        const int age = m_Frame - entry->frame;
        if (age > maxAge || age < 0)
        {
            // Copied out first, because RemoveFree gives the entry's block back.
            const std::int32_t instanceID = entry->instanceID;
            entry = RemoveFree(previous, entry);
            DestroyTexture(instanceID);
            continue;
        }
        previous = entry;
        entry = entry->next;
    }
}

// Destroys the textures still lent out too, so pointers their holders kept are no longer valid.
void TempRenderTexturePool::ReleaseAll()
{
    // Both collections are emptied before any texture goes, so destruction cannot find them.
    std::set<std::int32_t> used;
    used.swap(m_Used);
    dynamic_array<std::int32_t> free(kMemTempAlloc);
    while (m_FreeHead != nullptr)
    {
        free.push_back(m_FreeHead->instanceID);
        RemoveFree(nullptr, m_FreeHead);
    }
    for (std::int32_t instanceID : used)
        DestroyTexture(instanceID);
    for (std::int32_t instanceID : free)
        DestroyTexture(instanceID);
}

TempRenderTexturePool* GetTempRenderTexturePool()
{
    return g_Pool;
}

// Does nothing when the pool exists already; until the first call GetTempRenderTexturePool returns
// null.
void CreateTempRenderTexturePool()
{
    if (g_Pool == nullptr)
        g_Pool = MORVO_NEW(TempRenderTexturePool, kMemTexture)();
}

void DestroyTempRenderTexturePool()
{
    if (g_Pool == nullptr)
        return;
    // The textures have to go first, as the destructor would drop the list without destroying
    // them. Clearing the pointer afterwards lets the pool be created again.
    g_Pool->ReleaseAll();
    DeleteWithLabel(g_Pool, kMemTexture);
    g_Pool = nullptr;
}
