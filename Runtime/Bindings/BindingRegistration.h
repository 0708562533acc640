#pragma once

#include <initializer_list>

// One class's internal calls: a names table and a parallel function table, each ended by a null
// entry. Entry i of the function table is the native body of name i. The tables are static data;
// the names are handed to the runtime as they stand and must live for the whole process.
struct BindingTable
{
    const char* const* names;
    const void* const* functions;
};

// Binds every name of the table to its function, stopping at the names table's null entry (the
// function table's own null entry is never read).
void RegisterBindingTable(const BindingTable& table);
// A binding file: its classes' tables, in the file's order.
void RegisterBindingTables(std::initializer_list<const BindingTable*> tables);
// The number of names before the null entry.
int CountBindingTableNames(const BindingTable& table);

// Defines `variable` from an X-list of (full internal-call name, native function) pairs:
//   #define TRANSFORM_CALLS(CALL) CALL("MorvoEngine.Transform::get_parent", Transform_get_parent) ...
//   MORVO_DEFINE_BINDING_TABLE(g_TransformBindings, TRANSFORM_CALLS)
#define MORVO_BINDING_NAME_ENTRY(name, function) name,
#define MORVO_BINDING_FUNCTION_ENTRY(name, function) reinterpret_cast<const void*>(&function),
#define MORVO_DEFINE_BINDING_TABLE(variable, LIST)                                                    \
    namespace                                                                                         \
    {                                                                                                 \
    const char* const variable##Names[] = {LIST(MORVO_BINDING_NAME_ENTRY) nullptr};                   \
    const void* const variable##Functions[] = {LIST(MORVO_BINDING_FUNCTION_ENTRY) nullptr};           \
    }                                                                                                 \
    extern const BindingTable variable;                                                               \
    const BindingTable variable = {variable##Names, variable##Functions};

// Defines g_<name>Bindings as an empty table (names and functions hold only their null entry): the
// table of a class whose binding source is not built yet. Its file registers nothing for it.
#define MORVO_PENDING_BINDING_TABLE(name)                                                             \
    namespace                                                                                         \
    {                                                                                                 \
    const char* const g_##name##PendingNames[] = {nullptr};                                           \
    const void* const g_##name##PendingFunctions[] = {nullptr};                                       \
    }                                                                                                 \
    extern const BindingTable g_##name##Bindings;                                                     \
    const BindingTable g_##name##Bindings = {g_##name##PendingNames, g_##name##PendingFunctions};
