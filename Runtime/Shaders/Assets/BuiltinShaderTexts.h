#pragma once

// The engine's own texts of its two internal shaders, written into the engine resource file by
// the data writers and used directly when that file does not carry them.
//
// The error shader draws magenta with one pass: a fixed-function sub-shader, then a programmable
// one that devices without a fixed-function pipeline fall through to (so devices with one print
// nothing about it).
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
