/*
 * Gathers the navigation module's binding tables into one record and hooks up their registration:
 * Install hands over RegisterFiles, which passes that record on when called.
 */
#include "Runtime/Bindings/Modules/Navigation/NavigationBindings.h"

namespace Bindings::Navigation
{
namespace
{
// Built from the same list as the header's declarations, so the two cannot drift apart.
const ModuleBindingClassEntry kClasses[] = {
#define MORVO_MODULE_BINDING_CLASS(file, name, calls) {file, #name, &g_##name##Bindings, calls},
#include "Runtime/Bindings/Modules/Navigation/NavigationBindingClasses.inc"
#undef MORVO_MODULE_BINDING_CLASS
};
const ModuleBindingFiles kFiles = {kModuleNavigation, "navigation", 4, kClasses, static_cast<int>(sizeof(kClasses) / sizeof(kClasses[0]))};
} // namespace

const ModuleBindingFiles& Files()
{
    return kFiles;
}

void RegisterFiles()
{
    RegisterModuleBindingFiles(kFiles);
}

void Install()
{
    InstallModuleBindingRegistration(kModuleNavigation, &RegisterFiles);
}
} // namespace Bindings::Navigation
