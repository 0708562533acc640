#pragma once

#include "Runtime/GfxDevice/D3D11/FixedFunctionShadersD3D11.h"

#include <cstddef>
#include <cstdint>

// Fixed-function shaders linked by the shader compiler library from a library of one function per
// fixed-function step, instead of generated: for each state a function-linking graph calls those
// functions in order and the linker turns it into a vs_4_0 or ps_4_0 program with the interface and
// constant buffers of the generated shaders. Anything failing here leaves the pair to generation.

constexpr std::uint32_t kFixedFunctionSamplingModules = 32; // 8 units x (2D, projected 2D, 3D, cube)

// Loads the compiler library and the function library once per process (later calls return at
// once; a failed load is not retried). `moduleBlobs` holds the 32 one-function sampling libraries:
// module k samples unit k mod 8, kind k / 8 (2D, projected 2D, 3D, cube).
void LoadFunctionLinkingSupport(const char* libraryName, const void* library, std::size_t librarySize,
                                const void* const* moduleBlobs, const std::size_t* moduleSizes);
// Loads with the built-in function library and answers whether linking is available.
bool IsFunctionLinkingAvailable();
// Releases everything the support holds and forgets the attempt (process end, and tests).
void ReleaseFunctionLinkingSupport();

// Container bytes (the caller frees them with MORVO_FREE(kMemGfxDevice, ...)) or null.
std::uint8_t* BuildFixedFunctionVertexShaderLinked(const FixedFunctionStateD3D11& state, FixedFunctionShaderPair& pair,
                                                   BuiltinShaderParamIndices& matrixBindings, std::size_t& size);
std::uint8_t* BuildFixedFunctionPixelShaderLinked(const FixedFunctionStateD3D11& state, FixedFunctionShaderPair& pair,
                                                  std::size_t& size);
