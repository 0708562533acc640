/*
 * Ties the terrain module's per-class binding tables to the engine's registration: Install hands
 * over a callback for the module, and that callback registers one constant list whose class
 * entries are expanded from the shared include.
 */
#include "Runtime/Bindings/Modules/Terrain/TerrainBindings.h"

namespace Bindings::Terrain
{
namespace
{
const ModuleBindingClassEntry kClasses[] = {
#define MORVO_MODULE_BINDING_CLASS(file, name, calls) {file, #name, &g_##name##Bindings, calls},
#include "Runtime/Bindings/Modules/Terrain/TerrainBindingClasses.inc"
#undef MORVO_MODULE_BINDING_CLASS
};
const ModuleBindingFiles kFiles = {kModuleTerrain, "terrain", 3, kClasses, static_cast<int>(sizeof(kClasses) / sizeof(kClasses[0]))};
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
    InstallModuleBindingRegistration(kModuleTerrain, &RegisterFiles);
}
} // namespace Bindings::Terrain
