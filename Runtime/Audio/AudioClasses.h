#pragma once

// The engine side of audio as the start-up wiring sees it.
namespace Audio
{
// Sizes and factories of the audio classes; set before the classes register.
void SupplyClassImplementations();
// Installs the audio module: its interface at module registration, and the player loop's audio
// cells (fixed update, update, pause, shut-down), which go through that interface.
void InstallModule();
} // namespace Audio
