#pragma once

#include "Runtime/Bindings/ModuleBindings.h"

struct MonoObject;
struct NavMeshPathRecord;

// The navigation module's binding files. Its class tables live in namespace Bindings::Navigation, so a
// class that the core files also bind keeps a table of its own here.
namespace Bindings::Navigation
{
#define MORVO_MODULE_BINDING_CLASS(file, name, calls) extern const BindingTable g_##name##Bindings;
#include "Runtime/Bindings/Modules/Navigation/NavigationBindingClasses.inc"
#undef MORVO_MODULE_BINDING_CLASS

const ModuleBindingFiles& Files();
// The record of a script path argument: a null path raises the null-reference exception "(null)",
// a path whose record is missing or released "GetRef". Never returns then.
NavMeshPathRecord& PathRecordOf(MonoObject* path);
// Registers the module's files in their order; the module table calls it.
void RegisterFiles();
// Puts RegisterFiles in the module's hook cell (before the managed runtime starts).
void Install();
} // namespace Bindings::Navigation
