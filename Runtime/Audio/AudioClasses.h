#pragma once

// The engine side of audio as the start-up wiring sees it.
class AudioManager;

namespace Audio
{
// Sizes and factories of the audio classes; set before the classes register.
void SupplyClassImplementations();
// Installs the audio module: its interface at module registration, and the player loop's audio
// cells (fixed update, update, pause, shut-down), which go through that interface.
void InstallModule();
// The audio manager of a generated game's start-up data (mainData), with the project defaults; the
// writers of game data share it. The caller deletes it (DeleteObject) after writing. Needs the
// audio classes supplied and registered.
AudioManager* ProduceGameDataAudioManager();
} // namespace Audio
