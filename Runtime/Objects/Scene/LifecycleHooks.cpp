/*
 * Holds three process-wide pointers through which scene code reaches scripting, time and liveness
 * services. Setters replace the pointer without copying the record, so its owner must keep it
 * alive while it is installed.
 */
#include "Runtime/Objects/Scene/LifecycleHooks.h"

namespace
{
const ScriptLifecycleHooks* g_ScriptHooks = nullptr;
const GameTimeSource* g_TimeSource = nullptr;
ManagedLiveness* g_Liveness = nullptr;
} // namespace

void SetScriptLifecycleHooks(const ScriptLifecycleHooks* hooks)
{
    g_ScriptHooks = hooks;
}

const ScriptLifecycleHooks* GetScriptLifecycleHooks()
{
    return g_ScriptHooks;
}

void SetGameTimeSource(const GameTimeSource* source)
{
    g_TimeSource = source;
}

const GameTimeSource* GetGameTimeSource()
{
    return g_TimeSource;
}

// Checks both the record and its member, so callers may ask before a source exists.
double GetActiveGameTime()
{
    return g_TimeSource != nullptr && g_TimeSource->activeTime != nullptr ? g_TimeSource->activeTime() : 0.0;
}

int GetGameFrameCount()
{
    return g_TimeSource != nullptr && g_TimeSource->frameCount != nullptr ? g_TimeSource->frameCount() : 0;
}

void SetManagedLiveness(ManagedLiveness* liveness)
{
    g_Liveness = liveness;
}

ManagedLiveness* GetManagedLiveness()
{
    return g_Liveness;
}
