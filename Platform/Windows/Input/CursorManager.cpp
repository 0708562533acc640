/*
 * Keeps one current cursor and hands it to the window system while the pointer is inside the
 * window. A texture becomes a CursorInfo, is cached under its texture key, and is copied into the
 * current record, which ApplyCursor then shows. These records are plain copies, so several can
 * hold the same system cursor pointer: the default and the cache own the handles, and the current
 * record only borrows one. The manager is built by the first call that needs it and lives until
 * DestroyCursors.
 */
#include "Platform/Windows/Input/CursorManager.h"

#include "Platform/Linux/SystemInput.h"
#include "Platform/Windows/ShellMessageIds.h"
#include "Runtime/Foundation/Math/PixelEdge.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Textures/Image.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace
{
CursorTextureHooks g_TextureHooks;

struct CursorManager
{
    CursorInfo defaultCursor;
    // A copy of the default or of a cache entry, never a handle of its own, so it is not destroyed
    // separately.
    CursorInfo current;
    // Guards the shared system arrow: only a default made from a texture may be passed to
    // destroyCursor.
    bool defaultIsArrow = true;
    // One entry per texture, whichever mode it was made in; asking for the other mode replaces it.
    std::map<std::uint64_t, CursorInfo> cache;

    CursorManager()
    {
        defaultCursor.systemCursor = GetSystemInputCalls().arrowCursor();
        current = defaultCursor;
    }
};

std::unique_ptr<CursorManager> g_Manager;

// Builds the manager on demand. Code that must not bring it to life, such as DestroyCursors, tests
// g_Manager directly.
CursorManager& Manager()
{
    if (!g_Manager)
        g_Manager = std::make_unique<CursorManager>();
    return *g_Manager;
}

std::uint64_t TextureKey(Object* texture)
{
    if (g_TextureHooks.textureID != nullptr)
        return g_TextureHooks.textureID(texture);
    // The 32-bit step stops sign extension: instance ID -1 becomes key 0xFFFFFFFF, not a 64-bit
    // value of all ones.
    return static_cast<std::uint32_t>(texture->GetInstanceID());
}

// Without a screen manager the pointer counts as outside, so no cursor is applied.
bool IsCursorInside()
{
    const ScreenManager* screen = ScreenManager::Get();
    return screen != nullptr && screen->GetCursorInsideWindow();
}

bool Near(float a, float b)
{
    return std::fabs(a - b) < 0.000001f;
}
} // namespace

CursorTextureHooks& GetCursorTextureHooks()
{
    return g_TextureHooks;
}

SDL_Cursor* CreateCursorFromPixels(const std::uint8_t* pixels, int width, int height, Vector2f hotspot)
{
    if (pixels == nullptr || width <= 0 || height <= 0)
        return nullptr;
    // The window system's cursor rows run from the top.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    // Rows are copied in reverse: with height 3, target row 0 comes from source row 2 and target
    // row 2 from source row 0.
    std::vector<std::uint8_t> topDown(rowBytes * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        std::copy_n(pixels + rowBytes * static_cast<std::size_t>(height - 1 - y), rowBytes,
                    topDown.data() + rowBytes * static_cast<std::size_t>(y));
    return GetSystemInputCalls().createColorCursor(topDown.data(), width, height, TruncatedPixelEdge(hotspot.x),
                                                   TruncatedPixelEdge(hotspot.y));
}

// The caller takes over the returned system cursor and must see that it is destroyed. The texture
// must not be null, as it is dereferenced for a software cursor.
CursorInfo MakeCursorFromTexture(Object* texture, Vector2f hotspot, int mode)
{
    CursorInfo info;
    if (mode == kCursorModeSoftware)
    {
        // Only the ID is kept, not a pointer, so a texture destroyed later is noticed at lookup.
        // The hotspot stays in texture pixels.
        info.texture = texture->GetInstanceID();
        info.hotspotX = hotspot.x;
        info.hotspotY = hotspot.y;
        return info;
    }
    int width = kSystemDefaultCursorSize, height = kSystemDefaultCursorSize;
    GetSystemInputCalls().getCursorSize(width, height);
    Image image(width, height, kTexFormatRGBA32);
    // What the blit cannot fill stays transparent rather than whatever the allocation held.
    ClearImage(image, ColorRGBA8(0, 0, 0, 0), 3);
    ImageReference source;
    if (g_TextureHooks.imageReference != nullptr && g_TextureHooks.imageReference(texture, source))
        BlitImage(image, source, 2);
    // Without the size hooks both scales become 1. Otherwise the hotspot follows the image's
    // resizing: a 64 by 64 texture on a 32 by 32 cursor turns hotspot (16, 8) into (8, 4).
    const int textureWidth = g_TextureHooks.glWidth != nullptr ? g_TextureHooks.glWidth(texture) : width;
    const int textureHeight = g_TextureHooks.glHeight != nullptr ? g_TextureHooks.glHeight(texture) : height;
    // A texture without pixels keeps the hotspot as asked.
    const float scaleX = textureWidth > 0 ? static_cast<float>(width) / static_cast<float>(textureWidth) : 1.0f;
    const float scaleY = textureHeight > 0 ? static_cast<float>(height) / static_cast<float>(textureHeight) : 1.0f;
    info.hotspotX = hotspot.x * scaleX;
    info.hotspotY = hotspot.y * scaleY;
    info.systemCursor = CreateCursorFromPixels(image.GetImageData(), width, height, Vector2f(info.hotspotX, info.hotspotY));
    return info;
}

// For a software cursor the system cursor passed on is null. Outside the window nothing happens;
// the change waits in the current record until a cursor message arrives with the pointer inside.
void ApplyCursor()
{
    if (!IsCursorInside())
        return;
    GetSystemInputCalls().setCursor(Manager().current.systemCursor);
}

void SetDefaultCursor(Object* texture, Vector2f hotspot)
{
    CursorManager& manager = Manager();
    if (!manager.defaultIsArrow && manager.defaultCursor.systemCursor != nullptr)
        GetSystemInputCalls().destroyCursor(manager.defaultCursor.systemCursor);
    if (texture != nullptr)
    {
        manager.defaultCursor = MakeCursorFromTexture(texture, hotspot, kCursorModeSystem);
        manager.defaultIsArrow = false;
    }
    else
    {
        manager.defaultCursor = CursorInfo();
        manager.defaultCursor.systemCursor = GetSystemInputCalls().arrowCursor();
        manager.defaultIsArrow = true;
    }
    // Needed even for an unchanged look, since the current record may still hold the handle
    // destroyed above.
    manager.current = manager.defaultCursor;
}

void SetCursorImage(Object* texture, Vector2f hotspot, int mode)
{
    CursorManager& manager = Manager();
    if (texture == nullptr)
    {
        // The cache is kept, so returning to an earlier texture can reuse its cursor.
        manager.current = manager.defaultCursor;
        ApplyCursor();
        return;
    }
    const std::uint64_t key = TextureKey(texture);
    if (auto found = manager.cache.find(key); found != manager.cache.end())
    {
        const CursorInfo& cached = found->second;
        // An entry made in the other mode fails here: software entries have no system cursor, and
        // system entries have texture 0. A software entry also fails once its texture is gone.
        bool usable = true;
        if (mode == kCursorModeSystem)
            usable = cached.systemCursor != nullptr;
        else if (mode == kCursorModeSoftware)
            usable = cached.texture != 0 && InstanceIDToObject(cached.texture) != nullptr;
        if (usable && Near(cached.hotspotX, hotspot.x) && Near(cached.hotspotY, hotspot.y))
        {
            manager.current = cached;
            ApplyCursor();
            return;
        }
        // The handle must go before the erase, which ends the life of the entry that cached refers
        // to. The current record may share this handle, but it is overwritten below before
        // anything is applied.
        if (cached.systemCursor != nullptr)
            GetSystemInputCalls().destroyCursor(cached.systemCursor);
        manager.cache.erase(found);
    }
    const CursorInfo made = MakeCursorFromTexture(texture, hotspot, mode);
    manager.cache[key] = made;
    manager.current = made;
    ApplyCursor();
}

bool HandleCursorMessage(std::uint32_t message)
{
    if (!IsCursorInside())
        return false;
    if (message != kShellSetCursor && message != kShellMouseMove)
        return false;
    ApplyCursor();
    return message == kShellSetCursor;
}

// Looks the ID up on each call instead of keeping a pointer, and does not create the manager just
// to answer null.
Object* GetSoftwareCursorObject()
{
    if (!g_Manager || g_Manager->current.texture == 0)
        return nullptr;
    return InstanceIDToObject(g_Manager->current.texture);
}

Texture* GetSoftwareCursorTexture()
{
    Object* object = GetSoftwareCursorObject();
    return object != nullptr && g_TextureHooks.asTexture != nullptr ? g_TextureHooks.asTexture(object) : nullptr;
}

Vector2f GetCursorHotspot()
{
    const CursorInfo& current = Manager().current;
    return Vector2f(current.hotspotX, current.hotspotY);
}

// The reference follows later cursor changes and is valid only until DestroyCursors.
const CursorInfo& GetCurrentCursor()
{
    return Manager().current;
}

void DestroyCursors()
{
    if (!g_Manager)
        return;
    if (!g_Manager->defaultIsArrow && g_Manager->defaultCursor.systemCursor != nullptr)
        GetSystemInputCalls().destroyCursor(g_Manager->defaultCursor.systemCursor);
    // Together with the default above, this frees each handle once; the current record is left out
    // because it only repeats one of them.
    for (auto& [key, info] : g_Manager->cache)
    {
        if (info.systemCursor != nullptr)
            GetSystemInputCalls().destroyCursor(info.systemCursor);
    }
    g_Manager.reset();
}
