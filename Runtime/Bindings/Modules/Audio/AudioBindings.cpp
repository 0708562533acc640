/*
 * Expands the shared class list into the audio module's binding table and hands it to the module
 * registry; Install does not register anything itself but passes RegisterFiles on as a callback
 * for the audio module.
 */
#include "Runtime/Bindings/Modules/Audio/AudioBindings.h"

namespace Bindings::Audio
{
namespace
{
const ModuleBindingClassEntry kClasses[] = {
#define MORVO_MODULE_BINDING_CLASS(file, name, calls) {file, #name, &g_##name##Bindings, calls},
#include "Runtime/Bindings/Modules/Audio/AudioBindingClasses.inc"
#undef MORVO_MODULE_BINDING_CLASS
};
const ModuleBindingFiles kFiles = {kModuleAudio, "audio", 3, kClasses, static_cast<int>(sizeof(kClasses) / sizeof(kClasses[0]))};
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
    InstallModuleBindingRegistration(kModuleAudio, &RegisterFiles);
}
} // namespace Bindings::Audio
