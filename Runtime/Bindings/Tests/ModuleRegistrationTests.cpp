// The built-in modules' binding files: their class lists, and their place after the core files.
#include "Runtime/Bindings/BindingTables.h"
#include "Runtime/Bindings/CoreBindings.h"
#include "Runtime/Bindings/Modules/BuiltinModuleBindings.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Objects/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Registered names in the order they arrive. It is a global because the runtime's registration
// entry is a plain function pointer with no room for a context argument.
std::vector<std::string> g_Names;

// Stands in for the runtime's registration function. The name is copied into a string, so the
// caller's buffer need not outlive the call; the function address is ignored.
void RecordName(const char* name, const void*)
{
    g_Names.push_back(name);
}

// Diverts internal call registration to RecordName for as long as it lives and puts the saved
// entry back at the end, even when an assertion leaves the test early. Names from an earlier test
// are dropped first. While it lives, nothing registered through this table entry reaches Mono.
class RecordingNames
{
public:
    RecordingNames() : m_Saved(g_ManagedRuntime.mono_add_internal_call)
    {
        g_Names.clear();
        g_ManagedRuntime.mono_add_internal_call = &RecordName;
    }
    ~RecordingNames() { g_ManagedRuntime.mono_add_internal_call = m_Saved; }

private:
    decltype(g_ManagedRuntime.mono_add_internal_call) m_Saved;
};

// The name list has no count and ends at a null entry. A table whose first entry is null gives an
// empty result, and the function list is not read at all.
std::vector<std::string> TableNames(const BindingTable& table)
{
    std::vector<std::string> names;
    for (int i = 0; table.names[i] != nullptr; ++i)
        names.push_back(table.names[i]);
    return names;
}

// How many registrations the 43 core files make: every class table once, the CrashReport file's
// twice.
std::size_t CoreRegistrationCount()
{
    // The total starts with the CrashReport names, because the loop over the class tables accounts
    // for only one of that file's two registrations.
    int count = 0;
    const BindingClassEntry* classes = CoreBindingClasses(count);
    std::size_t total = TableNames(g_CrashReportBindings).size();
    for (int i = 0; i < count; ++i)
        total += TableNames(*classes[i].table).size();
    return total;
}

// Goes through modules, then their classes, then the names of each table, which is the order
// registration is expected to follow. Empty tables add nothing, so the result is right however
// many tables are filled.
std::vector<std::string> ModuleNamesInOrder()
{
    std::vector<std::string> names;
    const ModuleBindingFiles* const* modules = BuiltinModuleBindingFiles();
    for (int m = 0; m < kBuiltinBindingModuleCount; ++m)
        for (int c = 0; c < modules[m]->classCount; ++c)
            for (const std::string& name : TableNames(*modules[m]->classes[c].table))
                names.push_back(name);
    return names;
}

// A module table as a test fills it: one name per module, in a file of its own.
template <int kModule>
void ProbeBody()
{
}
// Each module number instantiates its own set of statics, so the probes do not share a table. They
// are static because the tables hold pointers to one another and must outlive the call. The name
// has to be declared first, since the list after it keeps its character pointer.
template <int kModule>
void RegisterProbeModule()
{
    static const std::string name = "MorvoEngine.ModuleProbe" + std::to_string(kModule) + "::Call";
    static const char* const names[] = {name.c_str(), nullptr};
    static const void* const functions[] = {reinterpret_cast<const void*>(&ProbeBody<kModule>), nullptr};
    static const BindingTable table = {names, functions};
    static const ModuleBindingClassEntry classes[] = {{1, "Probe", &table, 1}};
    static const ModuleBindingFiles files = {static_cast<ObjectModule>(kModule), "probe", 1, classes, 1};
    RegisterModuleBindingFiles(files);
}

// Puts the process-wide module table and the built-in hooks back, so that probes installed by one
// test do not leak into the next.
void RestoreModuleTable()
{
    ResetModuleTableForTests();
    InstallBuiltinModuleBindings();
}
} // namespace

TEST(ModuleBindingRegistration, ClassTablesAreEmptyOrCompleteAndCountTheWholeApi)
{
    const ModuleBindingFiles* const* modules = BuiltinModuleBindingFiles();
    // Written out by hand and compared position by position, so reordering the built-in list fails
    // here even if every table in it is correct.
    const ObjectModule order[kBuiltinBindingModuleCount] = {kModuleNavigation, kModuleAnimation, kModulePhysics,
                                                            kModuleTerrain,    kModulePhysics2D, kModuleAudio,
                                                            kModuleUI};
    int moduleCalls = 0;
    std::set<std::pair<int, int>> nonEmptyFiles;
    for (int m = 0; m < kBuiltinBindingModuleCount; ++m)
    {
        const ModuleBindingFiles& files = *modules[m];
        EXPECT_EQ(files.module, order[m]) << files.name;
        // File numbers start at 1 and may repeat but not go down: 1, 1, 2 passes, while 2, 1
        // fails. Starting from 1 also rejects a file number of 0.
        int lastFile = 1;
        for (int c = 0; c < files.classCount; ++c)
        {
            const ModuleBindingClassEntry& entry = files.classes[c];
            EXPECT_GE(entry.file, lastFile) << files.name << " " << entry.name << ": files out of order";
            EXPECT_LE(entry.file, files.fileCount) << files.name << " " << entry.name;
            lastFile = entry.file;
            // File numbers start again in each module, so the module index is part of the key.
            // Several classes in one file count once, and a file counts even when its tables are
            // still empty.
            nonEmptyFiles.insert({m, entry.file});
            // Adds the declared count and not the number of names present, so the total covers the
            // whole API even while some tables are empty.
            moduleCalls += entry.expectedCalls;
            const std::vector<std::string> names = TableNames(*entry.table);
            // A table is either untouched or finished; one with 3 of 5 names fails.
            EXPECT_TRUE(names.empty() || static_cast<int>(names.size()) == entry.expectedCalls)
                << files.name << " " << entry.name << " has " << names.size() << " of " << entry.expectedCalls;
            // Every name of a table names one class, the same for the whole table.
            for (const std::string& name : names)
            {
                // Without the separator, find gives npos and substr would return the whole name,
                // making the class comparison below meaningless. For MorvoEngine.A::One the part
                // compared is MorvoEngine.A.
                ASSERT_NE(name.find("::"), std::string::npos) << name;
                EXPECT_EQ(name.substr(0, name.find("::")), names[0].substr(0, names[0].find("::"))) << name;
            }
        }
    }
    EXPECT_EQ(moduleCalls, 1266);
    EXPECT_EQ(nonEmptyFiles.size(), 17u);
    int coreCount = 0;
    const BindingClassEntry* core = CoreBindingClasses(coreCount);
    int coreCalls = 0;
    for (int i = 0; i < coreCount; ++i)
        coreCalls += core[i].expectedCalls;
    // With 1266 module calls this leaves 1682 for the core classes. A call moved between core and
    // a module keeps this sum but changes the module total above.
    EXPECT_EQ(coreCalls + moduleCalls, 2948);
}

TEST(ModuleBindingRegistration, ModuleTablesRegisterAfterTheCoreFilesAsTheyStand)
{
    // With the module tables as built (empty ones register nothing), the registrations past the
    // core files are exactly the module tables' names in module order.
    RestoreModuleTable();
    // Empties the table again, so that the registration below is the one that fills it.
    ResetModuleTableForTests();
    RecordingNames recording;
    RegisterCoreBindingFiles();
    const std::size_t core = CoreRegistrationCount();
    // Must stop the test on failure: the iterator core places past the beginning would otherwise
    // lie beyond the end of the list.
    ASSERT_GE(g_Names.size(), core);
    EXPECT_EQ(std::vector<std::string>(g_Names.begin() + static_cast<std::ptrdiff_t>(core), g_Names.end()),
              ModuleNamesInOrder());
}

TEST(ModuleBindingRegistration, FilledTablesRegisterAfterTheCoreFilesInModuleOrder)
{
    ResetModuleTableForTests();
    // The hooks are installed from the last module to the first, the reverse of the expected
    // result. The order checked below can then come only from the module numbers, not from the
    // order of installation.
    InstallModuleBindingRegistration(kModuleUI, &RegisterProbeModule<kModuleUI>);
    InstallModuleBindingRegistration(kModuleAudio, &RegisterProbeModule<kModuleAudio>);
    InstallModuleBindingRegistration(kModulePhysics2D, &RegisterProbeModule<kModulePhysics2D>);
    InstallModuleBindingRegistration(kModuleTerrain, &RegisterProbeModule<kModuleTerrain>);
    InstallModuleBindingRegistration(kModulePhysics, &RegisterProbeModule<kModulePhysics>);
    InstallModuleBindingRegistration(kModuleAnimation, &RegisterProbeModule<kModuleAnimation>);
    InstallModuleBindingRegistration(kModuleNavigation, &RegisterProbeModule<kModuleNavigation>);
    {
        RecordingNames recording;
        RegisterCoreBindingFiles();
        const std::size_t core = CoreRegistrationCount();
        ASSERT_EQ(g_Names.size(), core + 7);
        std::vector<std::string> expected;
        // Steps through the enum by value, so the seven modules must be consecutive, from
        // navigation to UI.
        for (int module = kModuleNavigation; module <= kModuleUI; ++module)
            expected.push_back("MorvoEngine.ModuleProbe" + std::to_string(module) + "::Call");
        EXPECT_EQ(std::vector<std::string>(g_Names.begin() + static_cast<std::ptrdiff_t>(core), g_Names.end()), expected);

        // The table is filled now: a second registration adds no module and repeats the order.
        g_Names.clear();
        RegisterCoreBindingFiles();
        EXPECT_EQ(GetRegisteredModuleCount(), 7);
        EXPECT_EQ(g_Names.size(), core + 7);
    }
    // Runs after the recorder's scope has closed, so the runtime's own registration entry is back
    // in place by then.
    RestoreModuleTable();
}

TEST(ModuleBindingRegistration, FilesRegisterInOrderSkippingEmptyTables)
{
    const char* const firstNames[] = {"MorvoEngine.A::One", "MorvoEngine.A::Two", nullptr};
    const char* const secondNames[] = {"MorvoEngine.B::Three", nullptr};
    const char* const emptyNames[] = {nullptr};
    // The same address serves every name because the recorder ignores it. Both tables can share
    // this list, as each uses only as many entries as it has names.
    const void* const functions[] = {reinterpret_cast<const void*>(&ProbeBody<0>),
                                     reinterpret_cast<const void*>(&ProbeBody<0>)};
    const BindingTable first = {firstNames, functions};
    const BindingTable second = {secondNames, functions};
    const BindingTable empty = {emptyNames, nullptr};
    // Covers the gaps registration has to cope with: file 1 has no class at all, and the empty
    // table sits between two filled ones. Its null function list is harmless because its name list
    // ends at once, although it declares 4 calls.
    const ModuleBindingClassEntry classes[] = {{2, "A", &first, 2}, {2, "Empty", &empty, 4}, {3, "B", &second, 1}};
    const ModuleBindingFiles files = {kModuleAnimation, "test", 3, classes, 3};
    RecordingNames recording;
    RegisterModuleBindingFiles(files);
    EXPECT_EQ(g_Names, (std::vector<std::string>{"MorvoEngine.A::One", "MorvoEngine.A::Two", "MorvoEngine.B::Three"}));
}

TEST(ModuleBindingRegistration, InstallingKeepsTheModulesOtherHook)
{
    static int registered = 0;
    const BuiltinModuleHooks saved = GetBuiltinModuleHooks(kModuleAudio);
    // Sets only the second hook. The lambda captures nothing, which lets it convert to a plain
    // function pointer, and it can still count because the counter is static.
    SetBuiltinModuleHooks(kModuleAudio, {nullptr, [] { ++registered; }});
    InstallModuleBindingRegistration(kModuleAudio, &RegisterProbeModule<kModuleAudio>);
    const BuiltinModuleHooks hooks = GetBuiltinModuleHooks(kModuleAudio);
    EXPECT_EQ(hooks.registerBindings, &RegisterProbeModule<kModuleAudio>);
    ASSERT_NE(hooks.onRegistered, nullptr);
    // Calling the hook shows that it is the one set above and not just some non-null pointer: the
    // counter goes from 0 to 1.
    hooks.onRegistered();
    EXPECT_EQ(registered, 1);
    // Puts back both hooks of the audio module as they were read at the start, so later tests
    // register its real tables.
    SetBuiltinModuleHooks(kModuleAudio, saved);
}
