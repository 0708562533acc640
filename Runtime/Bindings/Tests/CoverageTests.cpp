// The bound names against the engine assembly's declarations, in the live runtime: every
// declaration implemented by the runtime resolves to the function its table gives, every name of a
// built table has its declaration, and names match exactly as they stand.
#include "Runtime/Bindings/Tests/BindingInventory.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedObjectBinding.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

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
    std::set<std::string> missing;
    for (const auto& [name, function] : TableFunctions())
        if (declarations.count(name) == 0)
            missing.insert(name);
    EXPECT_EQ(missing, KnownDeclarationGaps());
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
    EXPECT_EQ(tables.at("MorvoEngine.MonoBehaviour::.ctor"),
              reinterpret_cast<const void*>(&MonoBehaviourConstructorInternal));
}

TEST(BindingCoverage, NamesMatchExactlyAndAnUnboundDeclarationRaisesWhatScriptsCatch)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("CoverageChecks", "UnregisteredDeclarationRaises"), "System.MissingMethodException|after");
    // The declaration as the engine names it is bound; one differing only in case is not.
    EXPECT_EQ(RunCheckOf("CoverageChecks", "NamesMatchAsTheyStand"), "True|System.MissingMethodException");
}
