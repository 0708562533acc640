/*
 * Keeps one borrowed pointer to the material hooks, so the table must outlive its use.
 */
#include "Runtime/Animation/AnimatedValueHooks.h"

namespace
{
const MaterialAnimationHooks* g_MaterialHooks = nullptr;
} // namespace

void SetMaterialAnimationHooks(const MaterialAnimationHooks* hooks)
{
    g_MaterialHooks = hooks;
}

const MaterialAnimationHooks* GetMaterialAnimationHooks()
{
    return g_MaterialHooks;
}
