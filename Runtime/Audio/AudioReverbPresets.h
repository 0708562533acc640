#pragma once

// The reverb presets the reverb filter and the reverb zone share: 27 kit reverb records by preset
// number (0 silences). Every other number, the user-defined 27 among them, names no record: the
// component's own fields are used.

#include "Runtime/Audio/Kit/AudioKitTypes.h"

inline constexpr int kReverbPresetCount = 27;
inline constexpr int kReverbPresetUser = 27;

// The record of a preset number, or null for a user-defined one.
const AudioReverbProperties* FindReverbPreset(int preset);
