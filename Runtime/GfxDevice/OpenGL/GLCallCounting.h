#pragma once

#include "Platform/Windows/Screen/GLEntryPoints.h"

// A layer over the GL entry-point table for tests and benchmarks: every function of the back end's
// call list counts its calls, and any of them can be replaced (driver strings, limits, a missing
// extension function) while the others reach the driver. It stays installed across LoadGLDispatch.

void InstallGLCallCounting();
void RemoveGLCallCounting();
bool IsGLCallCountingInstalled();
// The function the layer forwards to for entry (same signature as the GL function); null gives
// the driver's back.
void ReplaceGLCall(GLEntryPoint entry, void* function);
void ClearGLCallReplacements();
// The driver's function under the layer (what a replacement may call on to).
void* GetDriverGLCall(GLEntryPoint entry);

int GetGLCallCount(GLEntryPoint entry);
int GetTotalGLCallCount();
void ResetGLCallCounts();
