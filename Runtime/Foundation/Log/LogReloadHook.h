#pragma once

// The log's reload hook: called with the scripting manager's instance ID at the start of every
// reload of the script assemblies. Nothing in the player installs one, so the call does nothing
// there. Defined with the other log hooks in LogAssert.cpp.
typedef void (*LogReloadHook)(int instanceID);
void SetLogReloadHook(LogReloadHook hook);
void CallLogReloadHook(int instanceID);
