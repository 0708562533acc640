#pragma once

#include <cstddef>
#include <cstdint>

// One fuzz iteration: parses the bytes as a shader text with each renderer
// kind that changes what is kept, dumps what parsed, and checks the
// invariants that hold for any input (a parse result of 0, 1 or 2, a
// ParsedShader exactly when the result is 0). Aborts when one is broken.
void ShaderParserFuzzOne(const std::uint8_t* data, std::size_t size);
