/*
 * Counts the GL calls made through the entry-point table by putting a thunk over each cell in the
 * call list. A thunk bumps its counter and jumps through the forwarding array, which holds the
 * replacement if one is set and the driver's function otherwise. LayOver reads the table as the
 * driver's, so it may run only while the driver's own cells are in it: on first install, or
 * straight after a reload. Counts outlive both install and removal until they are reset.
 */
#include "Runtime/GfxDevice/OpenGL/GLCallCounting.h"
#include "Runtime/GfxDevice/OpenGL/GLDispatch.h"

namespace
{
bool g_Installed = false;
// What the layer forwards to: the driver's cells, or the replacements over them.
void* g_Forward[kGLEntryPointCount] = {};
void* g_Driver[kGLEntryPointCount] = {};
void* g_Replacements[kGLEntryPointCount] = {};
int g_Counts[kGLEntryPointCount] = {};

// Stamps out one thunk per entry in the list; the cast restores the signature that the void
// pointer table drops.
#define GL_CALL(name, Result, Params, Args)                                          \
    Result Counting_##name Params                                                    \
    {                                                                                \
        ++g_Counts[kGL_##name];                                                      \
        return reinterpret_cast<Result(*) Params>(g_Forward[kGL_##name]) Args;       \
    }
#include "Runtime/GfxDevice/OpenGL/GLCalls.inc"
#undef GL_CALL

struct CountingCell
{
    GLEntryPoint entry;
    void* thunk;
};
const CountingCell kCountingCells[] = {
#define GL_CALL(name, Result, Params, Args) {kGL_##name, reinterpret_cast<void*>(&Counting_##name)},
#include "Runtime/GfxDevice/OpenGL/GLCalls.inc"
#undef GL_CALL
};

void RefreshForwarding()
{
    for (int i = 0; i < kGLEntryPointCount; ++i)
        g_Forward[i] = g_Replacements[i] != nullptr ? g_Replacements[i] : g_Driver[i];
}

// Takes the table's current cells as the driver's and puts the counting thunks in their place.
void LayOver()
{
    for (int i = 0; i < kGLEntryPointCount; ++i)
        g_Driver[i] = gGLEntryPointTable[i];
    // The forwarding must be ready before the thunks go in, since a thunk jumps through it without
    // a null check.
    RefreshForwarding();
    for (const CountingCell& cell : kCountingCells)
        gGLEntryPointTable[cell.entry] = cell.thunk;
}
} // namespace

void LoadGLDispatch(GLProcLookup lookup)
{
    LoadGLEntryPoints(lookup);
    if (g_Installed)
        LayOver();
}

void InstallGLCallCounting()
{
    // A second LayOver would save the thunks as the driver's functions, and each would then call
    // itself.
    if (g_Installed)
        return;
    g_Installed = true;
    LayOver();
}

void RemoveGLCallCounting()
{
    if (!g_Installed)
        return;
    g_Installed = false;
    for (const CountingCell& cell : kCountingCells)
        gGLEntryPointTable[cell.entry] = g_Driver[cell.entry];
    ClearGLCallReplacements();
}

bool IsGLCallCountingInstalled()
{
    return g_Installed;
}

void ReplaceGLCall(GLEntryPoint entry, void* function)
{
    if (entry < 0 || entry >= kGLEntryPointCount)
        return;
    // A replacement set before installation is kept and takes effect once the layer goes on.
    g_Replacements[entry] = function;
    RefreshForwarding();
}

void ClearGLCallReplacements()
{
    for (void*& replacement : g_Replacements)
        replacement = nullptr;
    RefreshForwarding();
}

void* GetDriverGLCall(GLEntryPoint entry)
{
    return entry >= 0 && entry < kGLEntryPointCount ? g_Driver[entry] : nullptr;
}

int GetGLCallCount(GLEntryPoint entry)
{
    return entry >= 0 && entry < kGLEntryPointCount ? g_Counts[entry] : 0;
}

int GetTotalGLCallCount()
{
    int total = 0;
    for (int count : g_Counts)
        total += count;
    return total;
}

void ResetGLCallCounts()
{
    for (int& count : g_Counts)
        count = 0;
}
