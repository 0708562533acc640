/*
 * Hands tables of internal-call names and native bodies to Mono, and raises the exception for a
 * guarded call made off the main thread. Registering and counting both walk the names up to the
 * null entry, so a table must end with one.
 */
#include "Runtime/Bindings/BindingRegistration.h"

#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

#include <cstdio>
#include <cstring>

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

void RaiseBindingCalledOffMainThread(const char* internalCallName)
{
    // "MorvoEngine.Transform::INTERNAL_get_position" -> "Transform.get_position": the name a
    // script author recognises. Built on the stack: nothing with a destructor may be alive when
    // the exception unwinds.
    char call[256];
    const char* separator = std::strstr(internalCallName, "::");
    if (separator == nullptr)
        RaiseManagedMorvoException("%s can only be called from the main thread.", internalCallName);
    const char* className = separator;
    // Stops after the last dot before "::", or at the start of a name without a namespace.
    while (className > internalCallName && className[-1] != '.')
        --className;
    const char* method = separator + 2;
    // The longest prefix comes first: otherwise "INTERNAL_CALL_Foo" would become "CALL_Foo". A
    // name that is nothing but a prefix keeps it.
    for (const char* prefix : {"INTERNAL_CALL_", "INTERNAL_", "Internal_"})
    {
        const std::size_t length = std::strlen(prefix);
        if (std::strncmp(method, prefix, length) == 0 && method[length] != '\0')
        {
            method += length;
            break;
        }
    }
    std::snprintf(call, sizeof(call), "%.*s.%s", static_cast<int>(separator - className), className, method);
    RaiseManagedMorvoException("%s can only be called from the main thread.", call);
}
