/*
 * Holds one shared hook table that the setter replaces whole, empty entries included.
 */
#include "Runtime/Navigation/Classes/NavMeshManagerHooks.h"

namespace
{
NavMeshManagerHooks g_Hooks;
}

void SetNavMeshManagerHooks(const NavMeshManagerHooks& hooks)
{
    g_Hooks = hooks;
}

const NavMeshManagerHooks& GetNavMeshManagerHooks()
{
    return g_Hooks;
}
