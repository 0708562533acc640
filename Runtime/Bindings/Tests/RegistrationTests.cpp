/*
 * Checks how binding tables, parallel arrays of names and functions, reach the managed runtime.
 * Two of the tests swap the runtime's registration entry for a recorder, so that registering fills
 * g_Recorded and the result can be compared by name and address. The others read the class tables
 * and the core file table directly, without registering anything. The runtime entry, the module
 * table and the module hooks are process-wide, so a test that changes them puts them back.
 */
#include "Runtime/Bindings/BindingTables.h"
#include "Runtime/Bindings/CoreBindings.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Objects/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
struct RecordedCall
{
    // A copy of the text, so a record does not depend on how long the caller's name lives.
    std::string name;
    const void* function;
};
// Global because the runtime entry is a plain function pointer and carries no context to a
// recorder object.
std::vector<RecordedCall> g_Recorded;

void RecordInternalCall(const char* name, const void* function)
{
    g_Recorded.push_back({name, function});
}

// Swaps the runtime's registration entry for a recorder while alive.
class RecordingRuntime
{
public:
    RecordingRuntime() : m_Saved(g_ManagedRuntime.mono_add_internal_call)
    {
        g_Recorded.clear();
        g_ManagedRuntime.mono_add_internal_call = &RecordInternalCall;
    }
    // Runs on an early return from a failed ASSERT too, so later tests get the real entry back.
    ~RecordingRuntime() { g_ManagedRuntime.mono_add_internal_call = m_Saved; }

private:
    decltype(g_ManagedRuntime.mono_add_internal_call) m_Saved;
};

// Only the addresses of these two matter: they are compared and not called.
void BodyA() {}
void BodyB() {}

int g_ModuleBindingCalls = 0;
void CountModuleBindings() { ++g_ModuleBindingCalls; }
} // namespace

TEST(BindingRegistration, WalksNamesUpToTheirNullEntryOnly)
{
    // The function table is shorter than the names table would allow: reading past entry 1
    // would be a fault that the sanitizer build reports.
    const char* const names[] = {"MorvoEngine.Test::A", "MorvoEngine.Test::B", nullptr};
    const void* const functions[] = {reinterpret_cast<const void*>(&BodyA), reinterpret_cast<const void*>(&BodyB)};
    const char* const emptyNames[] = {nullptr};
    const BindingTable table = {names, functions};
    // A null function array is allowed here because the first name already ends the walk.
    const BindingTable empty = {emptyNames, nullptr};
    RecordingRuntime recording;
    RegisterBindingTables({&table, &empty});
    ASSERT_EQ(g_Recorded.size(), 2u);
    EXPECT_EQ(g_Recorded[0].name, "MorvoEngine.Test::A");
    EXPECT_EQ(g_Recorded[0].function, reinterpret_cast<const void*>(&BodyA));
    EXPECT_EQ(g_Recorded[1].name, "MorvoEngine.Test::B");
    EXPECT_EQ(CountBindingTableNames(empty), 0);
}

TEST(BindingRegistration, ClassTablesAreEmptyOrComplete)
{
    int count = 0;
    const BindingClassEntry* classes = CoreBindingClasses(count);
    int total = 0;
    for (int i = 0; i < count; ++i)
    {
        const int names = CountBindingTableNames(*classes[i].table);
        // A partly filled table fails: 3 names where 5 are expected is neither 0 nor 5.
        EXPECT_TRUE(names == 0 || names == classes[i].expectedCalls)
            << classes[i].name << " has " << names << " of " << classes[i].expectedCalls << " calls";
        total += classes[i].expectedCalls;
        // Every name of a class table names that class.
        for (int n = 0; n < names; ++n)
        {
            const std::string name = classes[i].table->names[n];
            EXPECT_NE(name.find("::"), std::string::npos) << name;
        }
    }
    // The sum takes expectedCalls even from empty tables, so it does not depend on which tables
    // are filled.
    EXPECT_EQ(total, 1682);
}

TEST(BindingRegistration, CoreFilesRegisterInOrderThenModules)
{
    // Starting from an empty module table makes the 7 below the work of this one registration.
    ResetModuleTableForTests();
    SetBuiltinModuleHooks(kModuleNavigation, {&CountModuleBindings, nullptr});
    g_ModuleBindingCalls = 0;
    RecordingRuntime recording;
    RegisterCoreBindingFiles();
    EXPECT_EQ(GetRegisteredModuleCount(), 7);
    EXPECT_EQ(g_ModuleBindingCalls, 1);

    // Every name the built class tables hold is registered; the CrashReport file twice, every
    // other name once, to one function.
    std::map<std::string, std::set<const void*>> functions;
    std::map<std::string, int> times;
    for (const RecordedCall& call : g_Recorded)
    {
        functions[call.name].insert(call.function);
        ++times[call.name];
    }
    for (const auto& [name, count] : times)
    {
        // The set holds distinct addresses, so the repeated CrashReport names must bring the same
        // function both times.
        EXPECT_EQ(functions[name].size(), 1u) << name;
        EXPECT_EQ(count, name.rfind("MorvoEngine.CrashReport::", 0) == 0 ? 2 : 1) << name;
    }

    // A second registration with the module table filled adds no module.
    RegisterCoreBindingFiles();
    EXPECT_EQ(GetRegisteredModuleCount(), 7);
    // The hook runs on each registration, although the module count stays at 7.
    EXPECT_EQ(g_ModuleBindingCalls, 2);
    ResetModuleTableForTests();
    SetBuiltinModuleHooks(kModuleNavigation, {nullptr, nullptr});
}

TEST(BindingRegistration, CoreTableHoldsFortyThreeFilesWithCrashReportTwice)
{
    const BindingFileRegistration* files = CoreBindingFileTable();
    std::set<BindingFileRegistration> distinct(files, files + kCoreBindingFileCount);
    // Entries 1 and 3 are the same function, which is what brings 43 entries down to 42 distinct
    // ones.
    EXPECT_EQ(distinct.size(), 42u);
    EXPECT_EQ(files[1], files[3]);
    EXPECT_EQ(files[1], &Bindings::RegisterCrashReportFile);
    EXPECT_EQ(files[18], &Bindings::RegisterObjectFile);
    EXPECT_EQ(files[24], &Bindings::RegisterTransformFile);
    EXPECT_EQ(files[42], &Bindings::RegisterProceduralFile);
}
