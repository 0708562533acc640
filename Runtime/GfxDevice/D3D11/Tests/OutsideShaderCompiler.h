#pragma once

#include <cstdint>
#include <vector>

// The packaged shader compiler as an outside judge of our containers and programs (a black box: run
// as a program, never linked). It refuses a container whose checksum is wrong.
bool OutsideShaderCompilerInstalled();
// The compiler's exit status for the container turned into SPIR-V (0: accepted).
int CompileWithOutsideCompiler(const std::vector<std::uint8_t>& container);
