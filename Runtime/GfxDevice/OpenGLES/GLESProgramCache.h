#pragma once

// Linking OpenGL ES programs, with a cache of the driver's program binaries: one file per program
// in "MorvoShaderCache" under the temporary cache path, holding the binary format and the binary.
// The file name is a digest of the program's two texts, so a binary is only ever offered to the
// program it was made from; the driver's link check decides whether it is still good, and a
// rejected or damaged file is rebuilt from source and replaced.

#include "Runtime/GfxDevice/OpenGLES/GLESShaders.h"

#include <string>

struct ChannelBinding;

// Whether the cache can be used (driver and entry points allow it, the folder exists or was made).
bool InitShaderCacheGLES();
// The folder in use ("" before InitShaderCacheGLES succeeded), ending in '/'.
const std::string& GetShaderCacheFolderGLES();
// Sets the folder directly; the caller owns the choice (tests, or a device with its own path).
void SetShaderCacheFolderGLES(const std::string& folder);

// 32 lower-case hexadecimal digits identifying the pair of texts.
std::string ShaderCacheFileNameGLES(const std::string& vertexText, const std::string& fragmentText);

// variant.program must exist. bindingsFrom 0: the engine's attribute bindings from the vertex text
// (into channels); otherwise the bindings of that linked program are copied. Loads the cached
// binary when the driver accepts it, else compiles, links and stores the binary.
bool LinkProgramGLES(GLESProgramVariant& variant, const std::string& vertexText, const std::string& fragmentText,
                     ChannelBinding* channels, unsigned bindingsFrom);
