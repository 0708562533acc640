#pragma once

// The engine's own texts of its two internal shaders, written into the engine resource file by
// the data writers and used directly when that file does not carry them.
//
// The error shader draws magenta with one pass: a programmable sub-shader for devices without a
// fixed-function pipeline, then a fixed-function one.
extern const char kErrorShaderText[];
extern const char kErrorShaderResourceName[];
// The clear shader: eight passes, pass i clearing colour (bit 1), depth (bit 2) and stencil
// (bit 4) of i with a quad in the vertex colour.
extern const char kClearShaderText[];
extern const char kClearShaderResourceName[];
enum
{
    kErrorShaderLocalIdentifier = 17,
    kClearShaderLocalIdentifier = 68,
};
