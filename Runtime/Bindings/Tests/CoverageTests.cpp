// The bound names against the engine assembly's declarations, in the live runtime: every
// declaration implemented by the runtime resolves to the function its table gives, every name of a
// built table has its declaration, and names match exactly as they stand.
#include "Runtime/Bindings/BindingTables.h"
#include "Runtime/Bindings/CoreBindings.h"
#include "Runtime/Bindings/Modules/BuiltinModuleBindings.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedRuntimeStartup.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Mono/ScriptFieldWrappers.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
constexpr int kTypeDefinitionTable = 2;
constexpr std::uint32_t kTypeDefinitionToken = 0x02000000;
constexpr std::uint32_t kImplementedByRuntime = 0x1000;

std::string ManagedClassName(MonoClass* klass)
{
    if (MonoClass* outer = MONO(mono_class_get_nesting_type)(klass))
        return ManagedClassName(outer) + "/" + MONO(mono_class_get_name)(klass);
    const std::string nameSpace = MONO(mono_class_get_namespace)(klass);
    return nameSpace.empty() ? MONO(mono_class_get_name)(klass) : nameSpace + "." + MONO(mono_class_get_name)(klass);
}

// Every member of the engine assembly implemented by the runtime, by its internal-call name.
std::map<std::string, MonoMethod*> EngineInternalCallDeclarations()
{
    std::map<std::string, MonoMethod*> declarations;
    MonoImage* image = EngineAssemblyImage();
    if (image == nullptr)
        return declarations;
    const int rows = MONO(mono_image_get_table_rows)(image, kTypeDefinitionTable);
    // Row 1 is the assembly's module type.
    for (int row = 2; row <= rows; ++row)
    {
        MonoClass* klass = MONO(mono_class_get)(image, kTypeDefinitionToken | static_cast<std::uint32_t>(row));
        if (klass == nullptr)
            continue;
        void* iterator = nullptr;
        while (MonoMethod* method = MONO(mono_class_get_methods)(klass, &iterator))
        {
            if ((MethodImplementationFlags(method) & kImplementedByRuntime) != 0)
                declarations[ManagedClassName(klass) + "::" + MONO(mono_method_get_name)(method)] = method;
        }
    }
    return declarations;
}

// Every name of every built table (core and modules) with its function.
std::map<std::string, const void*> TableFunctions()
{
    std::map<std::string, const void*> functions;
    auto add = [&](const BindingTable& table) {
        for (int i = 0; table.names[i] != nullptr; ++i)
            functions[table.names[i]] = table.functions[i];
    };
    int count = 0;
    const BindingClassEntry* core = CoreBindingClasses(count);
    for (int i = 0; i < count; ++i)
        add(*core[i].table);
    const ModuleBindingFiles* const* modules = BuiltinModuleBindingFiles();
    for (int m = 0; m < kBuiltinBindingModuleCount; ++m)
        for (int c = 0; c < modules[m]->classCount; ++c)
            add(*modules[m]->classes[c].table);
    return functions;
}

// The calls the bridge registers itself at start-up, before the tables.
std::map<std::string, const void*> BridgeFunctions()
{
    std::map<std::string, const void*> functions;
    int count = 0;
    const ManagedInternalCall* bridge = BridgeInternalCalls(count);
    for (int i = 0; i < count; ++i)
        functions[bridge[i].name] = bridge[i].function;
    const ManagedInternalCall* wrappers = ScriptFieldWrapperCalls(count);
    for (int i = 0; i < count; ++i)
        functions[wrappers[i].name] = wrappers[i].function;
    return functions;
}
} // namespace

TEST(BindingCoverage, EveryRuntimeImplementedDeclarationResolvesToItsFunction)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    const std::map<std::string, MonoMethod*> declarations = EngineInternalCallDeclarations();
    ASSERT_EQ(declarations.count("MorvoEngine.Transform::get_parent"), 1u);
    const std::map<std::string, const void*> tables = TableFunctions();
    const std::map<std::string, const void*> bridge = BridgeFunctions();
    for (const auto& [name, method] : declarations)
    {
        const void* bound = LookupInternalCall(method);
        ASSERT_NE(bound, nullptr) << name << " is declared but bound to nothing";
        const auto table = tables.find(name);
        const auto own = bridge.find(name);
        ASSERT_TRUE(table != tables.end() || own != bridge.end()) << name << " is bound outside every table";
        if (table != tables.end())
            EXPECT_EQ(bound, table->second) << name;
        if (own != bridge.end())
            EXPECT_EQ(bound, own->second) << name << ": the table and the bridge bind different functions";
    }
}

TEST(BindingCoverage, EveryTableNameHasItsManagedDeclaration)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    const std::map<std::string, MonoMethod*> declarations = EngineInternalCallDeclarations();
    // Declarations the object and scene bindings issue adds; remove a line when its member lands.
    const std::set<std::string> knownGaps = {"MorvoEngine.Object::ToString", "MorvoEngine.MonoBehaviour::.ctor"};
    std::set<std::string> missing;
    for (const auto& [name, function] : TableFunctions())
        if (declarations.count(name) == 0)
            missing.insert(name);
    EXPECT_EQ(missing, knownGaps);
}

TEST(BindingCoverage, BridgeNamesThatTablesHoldResolveToOneFunction)
{
    // A table registered after the bridge wins in the runtime; the function must be the bridge's.
    const std::map<std::string, const void*> tables = TableFunctions();
    int shared = 0;
    for (const auto& [name, function] : BridgeFunctions())
    {
        const auto table = tables.find(name);
        if (table == tables.end())
            continue;
        ++shared;
        EXPECT_EQ(table->second, function) << name;
    }
    // Object::CompareBaseObjectsInternal at least.
    EXPECT_GE(shared, 1);
    EXPECT_EQ(tables.at("MorvoEngine.Object::CompareBaseObjectsInternal"),
              reinterpret_cast<const void*>(&CompareBaseObjectsInternal));
}

TEST(BindingCoverage, NamesMatchExactlyAndAnUnboundDeclarationRaisesWhatScriptsCatch)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("CoverageChecks", "UnregisteredDeclarationRaises"), "System.MissingMethodException|after");
    // The declaration as the engine names it is bound; one differing only in case is not.
    EXPECT_EQ(RunCheckOf("CoverageChecks", "NamesMatchAsTheyStand"), "True|System.MissingMethodException");
}
