/*
 * Gathers, as maps and lists keyed by internal-call name, what native code registers and what the
 * engine assembly declares, so the two sides can be compared. Native names come from walking the
 * core and module binding tables and the bridge's two call lists. Managed names are built from
 * metadata in the form "Namespace.Outer/Inner::Method", which has to match the spelling in the
 * tables. The results are built afresh on each call, except for the static set of gaps.
 */
#include "Runtime/Bindings/Tests/BindingInventory.h"

#include "Runtime/Bindings/BindingTables.h"
#include "Runtime/Bindings/CoreBindings.h"
#include "Runtime/Bindings/Modules/BuiltinModuleBindings.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedRuntimeStartup.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Mono/ScriptFieldWrappers.h"

namespace
{
constexpr int kTypeDefinitionTable = 2;
constexpr std::uint32_t kTypeDefinitionToken = 0x02000000;
constexpr std::uint32_t kImplementedByRuntime = 0x1000;

std::string ManagedClassName(MonoClass* klass)
{
    // A nested class takes its prefix from its outermost class, so Inner in N.Outer becomes
    // "N.Outer/Inner"; the namespace is read only where the recursion ends.
    if (MonoClass* outer = MONO(mono_class_get_nesting_type)(klass))
        return ManagedClassName(outer) + "/" + MONO(mono_class_get_name)(klass);
    const std::string nameSpace = MONO(mono_class_get_namespace)(klass);
    return nameSpace.empty() ? MONO(mono_class_get_name)(klass) : nameSpace + "." + MONO(mono_class_get_name)(klass);
}
} // namespace

std::map<std::string, MonoMethod*> EngineInternalCallDeclarations()
{
    std::map<std::string, MonoMethod*> declarations;
    MonoImage* image = EngineAssemblyImage();
    // Without a running runtime the map comes back empty, so a caller should not take an empty
    // result for full agreement.
    if (image == nullptr)
        return declarations;
    const int rows = MONO(mono_image_get_table_rows)(image, kTypeDefinitionTable);
    // Row 1 is the assembly's module type.
    for (int row = 2; row <= rows; ++row)
    {
        // A metadata token is the table number in the top byte and the row below it: row 5 gives
        // 0x02000005.
        MonoClass* klass = MONO(mono_class_get)(image, kTypeDefinitionToken | static_cast<std::uint32_t>(row));
        if (klass == nullptr)
            continue;
        // The iterator must start as null for each class, as the runtime keeps its position in it
        // between calls.
        void* iterator = nullptr;
        while (MonoMethod* method = MONO(mono_class_get_methods)(klass, &iterator))
        {
            // The key holds no parameter types, so overloads of one name share an entry and the
            // last one visited stays.
            if ((MethodImplementationFlags(method) & kImplementedByRuntime) != 0)
                declarations[ManagedClassName(klass) + "::" + MONO(mono_method_get_name)(method)] = method;
        }
    }
    return declarations;
}

std::vector<BuiltTableRow> BuiltTableRows()
{
    std::vector<BuiltTableRow> rows;
    auto add = [&](const BindingTable& table) {
        // A null name ends a table, so a table whose first name is null adds no rows.
        for (int i = 0; table.names[i] != nullptr; ++i)
            rows.push_back({table.names[i], table.functions[i]});
    };
    int count = 0;
    const BindingClassEntry* core = CoreBindingClasses(count);
    for (int i = 0; i < count; ++i)
        add(*core[i].table);
    const ModuleBindingFiles* const* modules = BuiltinModuleBindingFiles();
    for (int m = 0; m < kBuiltinBindingModuleCount; ++m)
        for (int c = 0; c < modules[m]->classCount; ++c)
            add(*modules[m]->classes[c].table);
    return rows;
}

std::map<std::string, const void*> TableFunctions()
{
    std::map<std::string, const void*> functions;
    // Should a name occur in two tables, the later row replaces the earlier; BuiltTableRows keeps
    // both.
    for (const BuiltTableRow& row : BuiltTableRows())
        functions[row.name] = row.function;
    return functions;
}

std::map<std::string, const void*> BridgeFunctions()
{
    std::map<std::string, const void*> functions;
    int count = 0;
    const ManagedInternalCall* bridge = BridgeInternalCalls(count);
    for (int i = 0; i < count; ++i)
        functions[bridge[i].name] = bridge[i].function;
    // This call overwrites count with the length of the second list, so the first loop must be
    // finished by now.
    const ManagedInternalCall* wrappers = ScriptFieldWrapperCalls(count);
    for (int i = 0; i < count; ++i)
        functions[wrappers[i].name] = wrappers[i].function;
    return functions;
}

const std::set<std::string>& KnownDeclarationGaps()
{
    // Declarations the object and scene bindings issue adds; a line goes when its member lands.
    static const std::set<std::string> gaps = {};
    return gaps;
}
