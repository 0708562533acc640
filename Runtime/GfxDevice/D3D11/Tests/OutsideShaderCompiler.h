#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The packaged shader compiler and SPIR-V validator as outside judges of our containers and programs
// (black boxes: run as programs, never linked). The compiler refuses a container whose checksum is
// wrong.
bool OutsideShaderCompilerInstalled();
bool OutsideSpirvValidatorInstalled();
// The compiler's exit status for the container turned into SPIR-V (0: accepted).
int CompileWithOutsideCompiler(const std::vector<std::uint8_t>& container);
// Empty when the compiler turns the container into SPIR-V that the validator accepts; otherwise
// which of the two refused it, with its messages.
std::string CompileAndValidateWithOutsideTools(const std::vector<std::uint8_t>& container);
