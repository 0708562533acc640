#pragma once

#include <cstdint>

#include "Runtime/Foundation/Containers/IntDenseHashMap.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// TextureID -> native texture of the active back end (a GL texture name, or a pointer to the back
// end's texture record), shared by every back end. The one process-wide instance is set up by the
// first device and outlives every device; entries come and go with textures. No lock: only the
// thread that holds the real device touches it.
typedef IntDenseHashMap<std::intptr_t> TextureIdMap;

// Sets the map up once; later calls (a device created again after a switch) keep it as it is.
void InitializeTextureIdMap();
// The process-wide map (set up on first use when no device did it yet).
const TextureIdMap& GetTextureIdMap();

// Inserts the pair, or overwrites the handle of an existing id without touching the counters.
// The ids that equal the map's marker keys as signed 32-bit values (0xFFFFFFFF, 0xFFFFFFFE) are
// never handed out and are ignored.
void TextureIdMapSet(TextureID id, std::intptr_t native);
// The handle stored for id; 0 when absent (0 also means "no native texture yet").
std::intptr_t TextureIdMapGet(TextureID id);
// Takes the id out; an absent id changes nothing.
void TextureIdMapRemove(TextureID id);
