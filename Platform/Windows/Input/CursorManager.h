#pragma once

// The game window's mouse cursor: the system arrow, the player settings' default image, or an
// image that scripts set at run time, either as a system cursor (made once per texture and kept)
// or as a software cursor that the frame draws itself while the system cursor is hidden. The
// cursor is applied only while the pointer is over the window's client area. Main thread only.
#include "Runtime/Foundation/Math/Vector2.h"

#include <cstdint>

class Object;
class Texture;
class ImageReference;
struct SDL_Cursor;

// What the cursor manager reads from a texture; the textures layer fills the cells. Without them
// a texture's size is taken as the cursor size and its pixels are not read (the cursor image stays
// transparent), and its instance ID keys the cache.
struct CursorTextureHooks
{
    // The first image at mip level 0; false when it cannot be read.
    bool (*imageReference)(Object* texture, ImageReference& image) = nullptr;
    int (*glWidth)(Object* texture) = nullptr;
    int (*glHeight)(Object* texture) = nullptr;
    std::uint64_t (*textureID)(Object* texture) = nullptr;
    // The texture as the software cursor's drawing reads it.
    Texture* (*asTexture)(Object* texture) = nullptr;
};
CursorTextureHooks& GetCursorTextureHooks();

enum CursorMode : int
{
    kCursorModeSystem = 0,
    kCursorModeSoftware = 1,
};

struct CursorInfo
{
    SDL_Cursor* systemCursor = nullptr; // null for a software cursor
    std::int32_t texture = 0;           // software cursors only
    float hotspotX = 0.0f;
    float hotspotY = 0.0f;
};

// The player settings' default: a system cursor from the texture, or the arrow without one. The
// current cursor becomes the default; it shows from the next cursor message on.
void SetDefaultCursor(Object* texture, Vector2f hotspot);
// The script API's change; applied at once.
void SetCursorImage(Object* texture, Vector2f hotspot, int mode);
// For the set-cursor and mouse-move messages: applies the current cursor while the pointer is over
// the client area; true exactly for the set-cursor message then (it is handled).
bool HandleCursorMessage(std::uint32_t message);
void ApplyCursor();
// The current cursor's texture when it is a software cursor whose texture still exists, else null.
Texture* GetSoftwareCursorTexture();
Object* GetSoftwareCursorObject();
Vector2f GetCursorHotspot();
const CursorInfo& GetCurrentCursor();
// Destroys every cursor made here and the manager (engine shut-down).
void DestroyCursors();

// A system cursor from pixels in R, G, B, A order whose first row is the bottom one (the engine's
// image order); the hotspot is truncated towards zero.
SDL_Cursor* CreateCursorFromPixels(const std::uint8_t* pixels, int width, int height, Vector2f hotspot);
CursorInfo MakeCursorFromTexture(Object* texture, Vector2f hotspot, int mode);
