#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Font;

// A static font of exact numbers, made in memory: every character from 32 to 126 advances 4 with a
// 3 x 10 quad ('W' advances 5 with a 5 x 10 quad), size 10, line spacing 10, ascent 8, and the
// kerning pair (A, V) of -1.
Font* MakeMonospaceFont();

// The input's first six bytes choose the settings; the rest is the text, one unit per byte, 0xFF
// taking the next two bytes as one unit. Tags are parsed and the text laid out with the monospace
// font, and again through the script generator as UTF-8; answers a broken invariant's description,
// empty when none. Runs inside a started object runtime with Font registered.
std::string RunTextLayoutFuzzInput(const std::uint8_t* data, std::size_t size);
// Encodes settings and text the way RunTextLayoutFuzzInput reads them.
std::vector<std::uint8_t> EncodeTextLayoutFuzzInput(const std::u16string& text, std::uint8_t flags,
                                                    std::uint8_t width, std::uint8_t height);
