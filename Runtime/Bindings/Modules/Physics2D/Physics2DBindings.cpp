#include "Runtime/Bindings/Modules/Physics2D/Physics2DBindings.h"

namespace Bindings::Physics2D
{
namespace
{
const ModuleBindingClassEntry kClasses[] = {
#define MORVO_MODULE_BINDING_CLASS(file, name, calls) {file, #name, &g_##name##Bindings, calls},
#include "Runtime/Bindings/Modules/Physics2D/Physics2DBindingClasses.inc"
#undef MORVO_MODULE_BINDING_CLASS
};
const ModuleBindingFiles kFiles = {kModulePhysics2D, "2D physics", 1, kClasses, static_cast<int>(sizeof(kClasses) / sizeof(kClasses[0]))};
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
    InstallModuleBindingRegistration(kModulePhysics2D, &RegisterFiles);
}
} // namespace Bindings::Physics2D
