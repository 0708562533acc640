#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstddef>
#include <cstdint>

// Feeds one untrusted input to every reader of the networking kit: control
// messages, unconnected datagrams, user payload checks and time-stamp
// conversion, remote procedure call messages, database messages and tables,
// and a bit-stream reader driven
// by the input itself (bits, numbers, compressed values, addresses, strings).
// Aborts when a round trip disagrees; anything out of bounds shows under the
// sanitizers.
void RunPacketParsingFuzzBody(const std::uint8_t* data, std::size_t size);

// Starting inputs: valid messages of every kind the kit reads, written by the kit's own writers.
FuzzSeedList NetworkKitPacketFuzzerSeeds();
