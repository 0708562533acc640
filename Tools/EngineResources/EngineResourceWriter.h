#pragma once

#include <string>
#include <vector>

#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

class Object;

// Relative to a data folder: where the player looks for the engine's resource file.
extern const char kEngineResourceFileName[];

// Writes the engine resource file into the data folder (making its Resources folder): the error
// and clear shaders at their fixed local IDs, from the engine's own texts, and (when the material
// class is supplied too) the default sprite material with its shader. Needs the object runtime
// with the shader classes supplied. False when the file cannot be written.
bool WriteEngineResourceFile(const std::string& dataFolder);
// The same file with other shader texts: tests that must tell the file's shaders from the ones
// the engine makes from its own texts, or that store texts which do not build.
bool WriteEngineResourceFile(const std::string& dataFolder, const char* errorShaderText, const char* clearShaderText);

// A game's main data as a file description: the given objects (local IDs from 1, in order) and,
// after them, a script mapper listing the resource file's shaders under their names, so that the
// renderer's look-ups by name (flare, halo, blit) find them. Its references point into the resource
// file, the description's first external reference. Needs the shader classes supplied.
TestSerializedFile DescribeMainDataWithScriptMapper(const std::vector<Object*>& objects);
