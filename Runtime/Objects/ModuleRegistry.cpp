/*
 * Keeps a fixed table of module registrations and runs their class and binding functions in table
 * order. Built-in modules enter it through template wrappers that read the module's hooks when
 * called, so binding hooks may be set after registration, while onRegistered has to be set before
 * it. The class pass fills an empty table with the built-in modules; the binding pass does not,
 * and over an empty table it calls nothing.
 */
#include "Runtime/Objects/ModuleRegistry.h"

#include "Runtime/Foundation/Log/LogAssert.h"

namespace
{
ModuleRegistration g_Modules[kMaxModuleRegistrations] = {};
int g_ModuleCount = 0;
BuiltinModuleHooks g_BuiltinHooks[kObjectModuleCount] = {};

// The module is a template argument because the table holds plain function pointers, which cannot
// carry a module number.
template <ObjectModule kModule>
void RegisterBuiltinModuleClasses(void*)
{
    RegisterModuleClassCallbacks(kModule);
}

template <ObjectModule kModule>
void RegisterBuiltinModuleBindings()
{
    if (g_BuiltinHooks[kModule].registerBindings)
        g_BuiltinHooks[kModule].registerBindings();
}

template <ObjectModule kModule>
void RegisterBuiltinModule()
{
    RegisterModule({&RegisterBuiltinModuleClasses<kModule>, &RegisterBuiltinModuleBindings<kModule>});
    if (g_BuiltinHooks[kModule].onRegistered)
        g_BuiltinHooks[kModule].onRegistered();
}
} // namespace

int RegisterModule(const ModuleRegistration& registration)
{
    // With a limit of 10, the seven built-in modules leave room for three more.
    if (g_ModuleCount >= kMaxModuleRegistrations)
    {
        ErrorString("The module table is full; the module was not registered");
        return g_ModuleCount;
    }
    g_Modules[g_ModuleCount++] = registration;
    return g_ModuleCount;
}

int GetRegisteredModuleCount()
{
    return g_ModuleCount;
}

void RegisterAudioModule()
{
    RegisterBuiltinModule<kModuleAudio>();
}

void RegisterBuiltinModules()
{
    RegisterBuiltinModule<kModuleNavigation>();
    RegisterBuiltinModule<kModuleAnimation>();
    RegisterBuiltinModule<kModulePhysics>();
    RegisterBuiltinModule<kModuleTerrain>();
    RegisterBuiltinModule<kModulePhysics2D>();
    RegisterAudioModule();
    RegisterBuiltinModule<kModuleUI>();
}

void CallModuleClassRegistrations(void* argument)
{
    // A module registered beforehand makes the count nonzero, and the built-in ones are then not
    // added here.
    if (g_ModuleCount == 0)
        RegisterBuiltinModules();
    for (int i = 0; i < g_ModuleCount; ++i)
    {
        if (g_Modules[i].registerClasses)
            g_Modules[i].registerClasses(argument);
    }
}

void CallModuleInternalCallRegistrations()
{
    for (int i = 0; i < g_ModuleCount; ++i)
    {
        if (g_Modules[i].registerBindings)
            g_Modules[i].registerBindings();
    }
}

void SetBuiltinModuleHooks(ObjectModule module, const BuiltinModuleHooks& hooks)
{
    if (module > kModuleCore && module < kObjectModuleCount)
        g_BuiltinHooks[module] = hooks;
}

BuiltinModuleHooks GetBuiltinModuleHooks(ObjectModule module)
{
    if (module > kModuleCore && module < kObjectModuleCount)
        return g_BuiltinHooks[module];
    return {};
}

void ResetModuleTableForTests()
{
    // Old entries stay in the array until overwritten, and the hooks are kept.
    g_ModuleCount = 0;
}
