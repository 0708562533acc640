#pragma once

#include <cstddef>
#include <cstdint>

// One fuzz iteration: the parse checks of ShaderParserFuzzOne, then every text that parses is
// built into a runtime shader on the null device and on the recording device as a desktop OpenGL
// card without fixed function, and given to a Shader asset. Aborts when an invariant breaks: a
// built shader has at least one sub-shader, and a Shader always has a form to draw with.
void ShaderConversionFuzzOne(const std::uint8_t* data, std::size_t size);
