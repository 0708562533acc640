#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstddef>
#include <cstdint>

// Compressed sound files (Ogg Vorbis, MPEG audio, tracker modules) as clips hand them to the kit:
// one input opened from memory as a decoded sample, as a stream and as a compressed sample, each
// played on an offline system, moved to its middle and mixed. Whatever the input, a sound that
// opens states a channel count, format and rate the mixer can take, and no sample holds more
// bytes than its length says. Answers the first broken invariant, null when none.
const char* RunCompressedSoundFuzzBody(const std::uint8_t* data, std::size_t size);

// Compressed files written by the tests' own encoders: Ogg Vorbis and MPEG audio in mono and
// stereo, a silent MPEG stream and a small tracker module.
FuzzSeedList AudioKitCompressedSoundFuzzerSeeds();
