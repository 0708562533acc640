#pragma once

#include "Runtime/Audio/Kit/AudioKitInternal.h"

// Frames of a sound for a value in a time unit; ok is false for a unit the sound cannot convert.
std::uint32_t AudioKitSoundFramesForUnit(const AudioKitSoundImpl& sound, unsigned int value, AudioTimeUnit unit,
                                         bool* ok);
