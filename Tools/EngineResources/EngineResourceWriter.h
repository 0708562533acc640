#pragma once

#include <string>

// Relative to a data folder: where the player looks for the engine's resource file.
extern const char kEngineResourceFileName[];

// Writes the engine resource file into the data folder (making its Resources folder): the error
// and clear shaders at their fixed local IDs, from the engine's own texts. Needs the object
// runtime with the shader classes supplied. False when the file cannot be written.
bool WriteEngineResourceFile(const std::string& dataFolder);
