/*
 * Builds the 3D physics module's table of binding classes and, through Install, hands over the
 * callback that registers it.
 */
#include "Runtime/Bindings/Modules/Physics/PhysicsBindings.h"

namespace Bindings::Physics
{
namespace
{
// Each entry of the included list becomes one row: the name Rigidbody gives "Rigidbody" and
// &g_RigidbodyBindings.
const ModuleBindingClassEntry kClasses[] = {
#define MORVO_MODULE_BINDING_CLASS(file, name, calls) {file, #name, &g_##name##Bindings, calls},
#include "Runtime/Bindings/Modules/Physics/PhysicsBindingClasses.inc"
#undef MORVO_MODULE_BINDING_CLASS
};
const ModuleBindingFiles kFiles = {kModulePhysics, "3D physics", 1, kClasses, static_cast<int>(sizeof(kClasses) / sizeof(kClasses[0]))};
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
    InstallModuleBindingRegistration(kModulePhysics, &RegisterFiles);
}
} // namespace Bindings::Physics
