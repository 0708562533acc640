#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Font file bytes through a dynamic font's face loading and the rasterisation of a few glyphs in
// every rendering mode and style; answers a broken invariant's description, empty when none.
// Runs inside a started font runtime (the tests' own, or StartFontFuzzRuntime's).
std::string RunFontDataFuzzInput(const std::uint8_t* data, std::size_t size);
// The object runtime with the font engine, and no system fonts, for the fuzz program.
void StartFontFuzzRuntime();
