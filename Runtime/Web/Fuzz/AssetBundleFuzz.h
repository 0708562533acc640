#pragma once

#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Asset bundles come from downloads and files the game did not write. One input is a mode byte
// (0: an uncompressed bundle file; 1: a block of memory with the compatibility checks; 2: without
// them) and the bundle's bytes. A bundle that loads is looked up by every entry name, by type, for
// its main asset and each named range, then unloaded with its objects. Invariants: a refused bundle
// leaves nothing mapped, every object a lookup gives was read from one of the bundle's files, and
// unloading leaves nothing mapped. Answers the first broken invariant, empty when none.
std::string RunAssetBundleFuzzInput(const std::uint8_t* data, std::size_t size);

// The runtime of the fuzzer and its seed writer, started once: the scene, player and bundle
// classes (with the fixtures' test assets), the web stream's pools and a private, empty data folder
// (no file outside the bundle can be opened) where the file mode writes its input.
void StartAssetBundleFuzzRuntime();

// Bundles written by the engine's own writers: assets with preload ranges, two classes under one
// name, a game object, a main asset, the bundle after preload data, compatibility records and a
// second file, as bundle files (stream versions 1 and 3) and raw and LZMA blocks of memory.
FuzzSeedList AssetBundleFuzzerSeeds();
