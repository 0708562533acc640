/*
 * Checks how the runtime's function table is filled and cleared, how the library and its
 * directories are chosen, and what a started runtime reports. Resolution takes a lookup callback,
 * so the tests can feed it either a fake library with chosen names absent or the real one through
 * dlsym. Those tests fill local tables, while the missing-library test goes through the live table
 * and guards its handle. Error text gathers in one shared buffer, which tests clear before they
 * compare it. The startup tests at the end read what the shared live runtime recorded.
 */
#include "Runtime/Mono/ManagedRuntimeLoader.h"
#include "Runtime/Mono/ManagedRuntimeStartup.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Mono/Tests/MonoTestRuntime.h"
#include "Platform/Windows/PlayerErrors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <set>
#include <string>

namespace
{
// Keeps the live table's library handle around tests whose failed loads clear it. The resolution
// tests fill tables of their own: the runtime these tests run in calls through the live table from
// its other threads (the finaliser's releases) at any time.
class SavedModule
{
public:
    // Only the library handle is kept and put back; the function cells are not covered.
    SavedModule() : m_Saved(g_ManagedRuntime.module) {}
    ~SavedModule() { g_ManagedRuntime.module = m_Saved; }

private:
    // A borrowed copy: the destructor writes it back and closes nothing.
    void* m_Saved;
};

// Stands in for a shared library: each name is found unless it is listed in absent, and each
// request is counted.
struct FakeLibrary
{
    std::set<std::string> absent;
    int lookups = 0;
};

// The address returned is that of the name itself, so a test can tell from a cell's value which
// name was looked up for it.
void* FakeLookup(void* context, const char* name)
{
    FakeLibrary* library = static_cast<FakeLibrary*>(context);
    ++library->lookups;
    // Any distinct non-null address stands for a found export.
    return library->absent.count(name) ? nullptr : const_cast<char*>(name);
}

// Fits dlsym to the callback's signature; the context is the handle from dlopen.
void* RealLookup(void* context, const char* name)
{
    return dlsym(context, name);
}
} // namespace

TEST(ManagedRuntimeTable, Holds192EntryPointsInTableOrder)
{
    EXPECT_EQ(kManagedRuntimeEntryCount, 192);
    EXPECT_STREQ(ManagedRuntimeEntryName(0), "mono_thread_suspend_all_other_threads");
    EXPECT_STREQ(ManagedRuntimeEntryName(kManagedEntry_mono_jit_init_version), "mono_jit_init_version");
    EXPECT_STREQ(ManagedRuntimeEntryName(kManagedEntry_g_free), "g_free");
    EXPECT_STREQ(ManagedRuntimeEntryName(191), "mono_trace_set_mask_string");
    // Names go on past the 192 entry points: index 191 is the last of those, 192 the first of the
    // 15 further cells that make up 207.
    EXPECT_STREQ(ManagedRuntimeEntryName(192), "mono_gc_wbarrier_set_arrayref");
    EXPECT_EQ(ManagedRuntimeCellCount(), 207);
}

TEST(ManagedRuntimeLoader, MissingNamesAreAllReportedInTableOrder)
{
    ManagedRuntimeTable table = {};
    // Kept to show at the end that resolving into a local table leaves the live one as it was.
    const auto liveGetClass = g_ManagedRuntime.mono_object_get_class;
    ClearPlayerErrorText();
    FakeLibrary library;
    // The set iterates alphabetically, with mono_gc_collect first, yet mono_jit_init is expected
    // first below. The report order therefore has to come from the table.
    library.absent = {"mono_gc_collect", "mono_jit_init", "mono_morvo_class_is_abstract"};
    dynamic_array<EngineString> missing;
    EXPECT_FALSE(ResolveManagedRuntimeEntries(table, &FakeLookup, &library, false, &missing));
    // A missing name must not end the pass: all 207 cells are looked up, so one run reports the
    // complete list.
    EXPECT_EQ(library.lookups, ManagedRuntimeCellCount());
    ASSERT_EQ(missing.size(), 3u);
    EXPECT_EQ(missing[0], "mono_jit_init");
    EXPECT_EQ(missing[1], "mono_gc_collect");
    EXPECT_EQ(missing[2], "mono_morvo_class_is_abstract");
    // Messages are joined by \r\n with none after the last, and the comparison is exact, which is
    // why leftover text had to be cleared first.
    EXPECT_EQ(GetPlayerErrorText(), "mono: function mono_jit_init not found\r\n"
                                    "mono: function mono_gc_collect not found\r\n"
                                    "mono: function mono_morvo_class_is_abstract not found");
    // The fake addresses went into the test's table only.
    EXPECT_EQ(reinterpret_cast<const void*>(table.mono_object_get_class),
              static_cast<const void*>(ManagedRuntimeEntryName(kManagedEntry_mono_object_get_class)));
    EXPECT_EQ(g_ManagedRuntime.mono_object_get_class, liveGetClass);
    ClearPlayerErrorText();
}

TEST(ManagedRuntimeLoader, CompatibilityLayerFillsOnlyTheNamesItKnows)
{
    ManagedRuntimeTable table = {};
    ClearPlayerErrorText();
    FakeLibrary library;
    library.absent = {"mono_morvo_class_is_abstract", "g_free", "mono_class_get_name"};
    dynamic_array<EngineString> missing;
    // The fourth argument turns the compatibility layer on. It supplies two of the three absent
    // names; the third has no substitute, so the result is still false and its cell stays null.
    EXPECT_FALSE(ResolveManagedRuntimeEntries(table, &FakeLookup, &library, true, &missing));
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0], "mono_class_get_name");
    EXPECT_NE(table.mono_morvo_class_is_abstract, nullptr);
    EXPECT_NE(table.g_free, nullptr);
    EXPECT_EQ(table.mono_class_get_name, nullptr);
    ClearPlayerErrorText();
}

TEST(ManagedRuntimeLoader, StockRuntimeResolvesEveryEntryWithTheCompatibilityLayer)
{
    ManagedRuntimeTable table = {};
    void* library = dlopen("libmonosgen-2.0.so.1", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(library, nullptr);
    dynamic_array<EngineString> missing;
    EXPECT_TRUE(ResolveManagedRuntimeEntries(table, &RealLookup, library, true, &missing));
    EXPECT_TRUE(missing.empty());
    // dlopen counts references, so this gives back just the one taken above.
    dlclose(library);
}

TEST(ManagedRuntimeLoader, UnloadingTwiceClosesTheLibraryOnce)
{
    ManagedRuntimeTable table = {};
    // The table gets a library reference of its own, so clearing it does not use up one held
    // elsewhere.
    table.module = dlopen("libmonosgen-2.0.so.1", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(table.module, nullptr);
    // Gives the loop below a function cell that was filled from the live table and must come back
    // null.
    table.mono_domain_get = g_ManagedRuntime.mono_domain_get;
    ClearManagedRuntimeTable(table);
    EXPECT_EQ(table.module, nullptr);
    for (int index = 0; index < ManagedRuntimeCellCount(); ++index)
        EXPECT_EQ(*ManagedRuntimeCellOf(table, index), nullptr);
    // With the handle already null, a second clear must not close anything; an extra dlclose would
    // take away another holder's reference.
    ClearManagedRuntimeTable(table);
    EXPECT_EQ(table.module, nullptr);
}

TEST(ManagedRuntimeLoader, MissingLibraryIsReportedWithItsPath)
{
    // LoadManagedRuntime works on the live table and a failed load clears its handle, so the guard
    // must exist before the call.
    SavedModule saved;
    ClearPlayerErrorText();
    dynamic_array<EngineString> folders;
    EXPECT_FALSE(LoadManagedRuntime(folders, "", "/nonexistent/libmonosgen-2.0.so.1", "", 0));
    // Matches only up to the error value, leaving the rest of the text open.
    EXPECT_NE(std::string(GetPlayerErrorText().c_str())
                  .find("Unable to load mono library from \"/nonexistent/libmonosgen-2.0.so.1\" (error = "),
              std::string::npos);
    ClearPlayerErrorText();
}

TEST(ManagedRuntimeLoader, LibraryAndDirectoriesComeFromTheDataFolderOnlyWhenItShipsThem)
{
    namespace fs = std::filesystem;
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/morvo-mono-dirs-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    // An empty data folder gives the bare library name, which leaves the search to the dynamic
    // linker.
    EXPECT_EQ(ChooseManagedRuntimeLibrary(folder.c_str()), "libmonosgen-2.0.so.1");
    EngineString libraryDir, configDir;
    ChooseManagedRuntimeDirectories(folder.c_str(), (folder + "/etc").c_str(), libraryDir, configDir);
    EXPECT_EQ(libraryDir, "/usr/lib");
    EXPECT_EQ(configDir, "/etc");

    fs::create_directories(folder + "/lib/mono/4.5");
    { FILE* file = std::fopen((folder + "/libmonosgen-2.0.so.1").c_str(), "w"); std::fclose(file); }
    // The file is empty, so the choice does not depend on its contents. The trailing slash must
    // not produce a doubled one in the result.
    EXPECT_EQ(ChooseManagedRuntimeLibrary((folder + "/").c_str()), (folder + "/libmonosgen-2.0.so.1").c_str());
    ChooseManagedRuntimeDirectories(folder.c_str(), (folder + "/etc").c_str(), libraryDir, configDir);
    EXPECT_EQ(libraryDir, (folder + "/lib").c_str());
    // No etc folder is created here, so the switch from /etc follows from the files added above
    // and not from etc itself.
    EXPECT_EQ(configDir, (folder + "/etc").c_str());
    fs::remove_all(folder);
}

TEST(ManagedRuntimeStartup, PrintsThePathsAndLoadsTheAssemblies)
{
    MonoTestRuntime& runtime = LiveMonoRuntime();
    ASSERT_NE(runtime.manager, nullptr) << runtime.startupOutput;
    const std::string expected = "Mono path[0] = '" + runtime.dataFolder + "/Managed'\nMono path[1] = '" +
                                 runtime.dataFolder + "/Mono'\nMono config path = '" + runtime.dataFolder +
                                 "/Mono/etc'\n";
    EXPECT_NE(runtime.startupOutput.find(expected), std::string::npos) << runtime.startupOutput;
    EXPECT_NE(MONO(mono_get_root_domain)(), nullptr);
    EXPECT_TRUE(IsManagedRuntimeStarted());
    // Missing.dll is not in Managed/: skipped without a message.
    EXPECT_EQ(runtime.reloadResult, 0);
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(runtime.reloadErrors.empty()) << runtime.reloadErrors.front();
    // Images keep the index of their assembly name: 1 and 3 are null, and 2 and 4 do not move up
    // to fill the gaps.
    EXPECT_NE(runtime.manager->GetAssemblyImage(0), nullptr);
    EXPECT_EQ(runtime.manager->GetAssemblyImage(1), nullptr);
    EXPECT_NE(runtime.manager->GetAssemblyImage(2), nullptr);
    EXPECT_EQ(runtime.manager->GetAssemblyImage(3), nullptr);
    EXPECT_NE(runtime.manager->GetAssemblyImage(4), nullptr);
    EXPECT_EQ(runtime.initCountAfterStart, 1);
}

TEST(ManagedRuntimeStartup, AssemblyFoldersArePlatformFolders)
{
    MonoTestRuntime& runtime = LiveMonoRuntime();
    // The notice about a foreign assembly goes to standard output, so capturing has to begin
    // before the calls.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(IsPlatformAssembly((runtime.dataFolder + "/Managed/MorvoEngine.dll").c_str()));
    EXPECT_FALSE(IsPlatformAssembly("/usr/lib/mono/4.5/mscorlib.dll"));
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("Non platform assembly: /usr/lib/mono/4.5/mscorlib.dll (this message is harmless)"),
              std::string::npos);
}

TEST(ManagedRuntimeStartup, AssemblyNamesMustStayInsideTheManagedFolder)
{
    // Two dots count only as a whole path component, so "..Game.dll" passes. "Sub/.." is refused
    // although it climbs no higher than the folder itself. Backslashes separate components too,
    // and rooted, server and drive paths are refused. An empty name passes, while null does not.
    const struct
    {
        const char* name;
        bool inside;
    } cases[] = {
        {"Game.dll", true},           {"Plugins/Game.dll", true},  {"..Game.dll", true},
        {"Game..dll", true},          {"", true},                  {"../Game.dll", false},
        {"../../Ev.dll", false},      {"Sub/../../Ev.dll", false}, {"Sub/..", false},
        {"..\\Ev.dll", false},        {"Sub\\..\\..\\Ev.dll", false}, {"/tmp/Ev.dll", false},
        {"\\\\server\\Ev.dll", false}, {"C:/Ev.dll", false},       {"..", false},
    };
    for (const auto& row : cases)
        EXPECT_EQ(IsAssemblyNameInsideManagedFolder(row.name), row.inside) << row.name;
    EXPECT_FALSE(IsAssemblyNameInsideManagedFolder(nullptr));
    // The live runtime's names are all plain.
    EXPECT_FALSE(ScriptAssemblyNamesRefused());
}
