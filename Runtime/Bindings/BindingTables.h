#pragma once

#include "Runtime/Bindings/BindingRegistration.h"

// The class tables of the core binding files (g_<Class>Bindings), one per line of
// BindingClasses.inc.
#define MORVO_BINDING_CLASS(name, calls) extern const BindingTable g_##name##Bindings;
#include "Runtime/Bindings/BindingClasses.inc"
#undef MORVO_BINDING_CLASS

// A class table with its name and the number of calls it has when complete, for checks.
struct BindingClassEntry
{
    const char* name;
    const BindingTable* table;
    int expectedCalls;
};
const BindingClassEntry* CoreBindingClasses(int& count);
