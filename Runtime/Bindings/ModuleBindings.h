#pragma once

#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Objects/ModuleRegistry.h"

// The binding files of a built-in module. Each module keeps a library of its own under
// Runtime/Bindings/Modules/<Module> (so the core bindings depend on no module): its class list
// (<Module>BindingClasses.inc), its class tables in namespace Bindings::<Module>, and a
// registration function that the module table calls after the core files.
//
// Two groups of names have tables in no file that anything registers, so they stay unbound and a
// script that calls one gets the runtime's missing-method exception: MorvoEngine.AndroidJNI and
// MorvoEngine.AndroidJNIHelper, and AnimatorUtility's Optimize/DeoptimizeTransformHierarchy. No
// native table is built for them.

// A class table of a module's binding file: the file's number in the module's order (from 1), the
// class, its table and the number of calls it has when complete.
struct ModuleBindingClassEntry
{
    int file;
    const char* name;
    const BindingTable* table;
    int expectedCalls;
};

// A module's binding files: its class tables in registration order, file by file. Files without
// calls have no entries; fileCount counts them too.
struct ModuleBindingFiles
{
    ObjectModule module;
    const char* name;
    int fileCount;
    const ModuleBindingClassEntry* classes;
    int classCount;
};

// Registers the module's class tables in their order (an empty table registers nothing).
void RegisterModuleBindingFiles(const ModuleBindingFiles& files);
// Points the module's binding hook cell at registerBindings, keeping the module's other hook.
void InstallModuleBindingRegistration(ObjectModule module, void (*registerBindings)());
