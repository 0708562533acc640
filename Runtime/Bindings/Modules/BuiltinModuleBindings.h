#pragma once

#include "Runtime/Bindings/ModuleBindings.h"

// The seven built-in modules' binding files, in module order (navigation, animation, 3D physics,
// terrain, 2D physics, audio, UI).
constexpr int kBuiltinBindingModuleCount = 7;
const ModuleBindingFiles* const* BuiltinModuleBindingFiles();

// Puts every built-in module's binding registration in its hook cell. The player calls it once
// before it starts the managed runtime, beside InstallCoreBindingRegistration.
void InstallBuiltinModuleBindings();
