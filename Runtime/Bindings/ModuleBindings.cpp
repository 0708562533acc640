/*
 * Registers a module's class tables in array order, and installs its registration callback by
 * reading, changing and writing back the whole hook record.
 */
#include "Runtime/Bindings/ModuleBindings.h"

void RegisterModuleBindingFiles(const ModuleBindingFiles& files)
{
    for (int i = 0; i < files.classCount; ++i)
        RegisterBindingTable(*files.classes[i].table);
}

void InstallModuleBindingRegistration(ObjectModule module, void (*registerBindings)())
{
    BuiltinModuleHooks hooks = GetBuiltinModuleHooks(module);
    hooks.registerBindings = registerBindings;
    SetBuiltinModuleHooks(module, hooks);
}
