#pragma once

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// Texture names come from the process-wide sequence the devices share, so a texture can be made
// before any device exists (the player always has one; tools and tests may not) and keeps its name
// when a device arrives later. A device, when there is one, hears of each name and its release.
TextureID AcquireTextureID();
void ReleaseTextureID(TextureID texture);
