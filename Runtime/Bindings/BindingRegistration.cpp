#include "Runtime/Bindings/BindingRegistration.h"

#include "Runtime/Mono/ManagedRuntimeTable.h"

void RegisterBindingTable(const BindingTable& table)
{
    for (int i = 0; table.names[i] != nullptr; ++i)
        MONO(mono_add_internal_call)(table.names[i], table.functions[i]);
}

void RegisterBindingTables(std::initializer_list<const BindingTable*> tables)
{
    for (const BindingTable* table : tables)
        RegisterBindingTable(*table);
}

int CountBindingTableNames(const BindingTable& table)
{
    int count = 0;
    while (table.names[count] != nullptr)
        ++count;
    return count;
}
