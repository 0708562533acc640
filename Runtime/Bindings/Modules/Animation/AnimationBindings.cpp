/*
 * Expands the animation class list into an array of tables; Install stores RegisterFiles as the
 * module's hook, and the tables are registered when that runs.
 */
#include "Runtime/Bindings/Modules/Animation/AnimationBindings.h"

namespace Bindings::Animation
{
namespace
{
const ModuleBindingClassEntry kClasses[] = {
#define MORVO_MODULE_BINDING_CLASS(file, name, calls) {file, #name, &g_##name##Bindings, calls},
#include "Runtime/Bindings/Modules/Animation/AnimationBindingClasses.inc"
#undef MORVO_MODULE_BINDING_CLASS
};
// The class count follows the array; the file count is kept by hand.
const ModuleBindingFiles kFiles = {kModuleAnimation, "animation", 6, kClasses, static_cast<int>(sizeof(kClasses) / sizeof(kClasses[0]))};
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
    InstallModuleBindingRegistration(kModuleAnimation, &RegisterFiles);
}
} // namespace Bindings::Animation
