/*
 * Connects the UI module to binding registration: Install passes on RegisterFiles, which registers
 * the same record that Files returns.
 */
#include "Runtime/Bindings/Modules/UI/UIBindings.h"

namespace Bindings::UI
{
namespace
{
const ModuleBindingFiles kFiles = {kModuleUI, "UI", 3, nullptr, 0};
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
    InstallModuleBindingRegistration(kModuleUI, &RegisterFiles);
}
} // namespace Bindings::UI
