#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstddef>
#include <cstdint>

// Feeds one untrusted packet to a network session's dispatcher. The first byte chooses the
// session (a server with one player, or a client that has its reply), whether it uses the proxy,
// and who sends the packet (the player or server, the proxy, the facilitator or a stranger); the
// rest is the packet. Aborts when the session's player list or peer type turns into something a
// single packet cannot make; anything out of bounds shows under the sanitizers.
void RunNetworkDispatchFuzzBody(const std::uint8_t* data, std::size_t size);

// Starting inputs: each engine message and envelope, written as peers write them.
FuzzSeedList NetworkDispatchFuzzerSeeds();
