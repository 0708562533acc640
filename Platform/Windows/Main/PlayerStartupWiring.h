#pragma once

// Connects the libraries the player links to each other where the lower ones only offer cells:
// the classes each library implements, the player loop's services, the foundation's player hooks,
// the graphics start-up steps and the managed runtime's cells. Run once, before the engine starts.
void InstallPlayerStartupWiring();

// What the wiring puts into the cells, for tests.

// Lets the background loader finish every queued operation and stops its thread (nothing when no
// loader exists yet).
void DrainBackgroundLoading();
// The runtime's plugin lookup over the player's plugin folders. Library names that are paths
// (a '/' or a "..") are not plugin names: they come back unchanged, so nothing outside the plugin
// folders is loaded through it. The answer stays valid until the calling thread's next lookup.
const char* LookupNativePluginForRuntime(const char* name);
// The device creation of the graphics start-up with the process's values (processor count,
// batch mode, automated run, the project's Direct3D 11 wish, memory).
bool CreatePlayerGfxDevice(bool batchMode);
