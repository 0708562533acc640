#pragma once

#include <string>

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
