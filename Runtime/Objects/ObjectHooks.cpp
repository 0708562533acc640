/*
 * Keeps one pointer per hook record without copying the record, so it must outlive its use; a
 * later set replaces the earlier one.
 */
#include "Runtime/Objects/ObjectHooks.h"

namespace
{
const PersistentObjectManagerHooks* g_PersistentHooks = nullptr;
const ManagedWrapperHooks* g_WrapperHooks = nullptr;
} // namespace

void SetPersistentObjectManagerHooks(const PersistentObjectManagerHooks* hooks)
{
    g_PersistentHooks = hooks;
}

const PersistentObjectManagerHooks* GetPersistentObjectManagerHooks()
{
    return g_PersistentHooks;
}

void SetManagedWrapperHooks(const ManagedWrapperHooks* hooks)
{
    g_WrapperHooks = hooks;
}

const ManagedWrapperHooks* GetManagedWrapperHooks()
{
    return g_WrapperHooks;
}
