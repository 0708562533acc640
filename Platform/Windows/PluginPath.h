#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"

// Native plugins live in the data folder's "Plugins" folder, or in its subfolder for this
// processor architecture, which is searched first.

// The data folder the player runs from (set by the start-up).
void SetDataFolder(const char* path);
EngineString GetDataFolder();

// The architecture subfolder name ("x86_64" in this player) and the shared-library extension.
extern const char kPluginArchitectureFolder[];
extern const char kPluginExtension[];

// The path of the plugin file when it exists, else the name unchanged. Answers are cached per
// data folder and name.
EngineString FindPluginPath(const char* name);

// The cache's life, from the runtime start to its clean-up.
void InitializePluginPathCache();
void CleanupPluginPathCache();
