/*
 * Exercises plugin lookup and URL opening against real files and a real child program. The plugin
 * test points the data folder at temporary folders and, since that setting and the path cache are
 * shared by the whole process, clears both at the end. The URL tests check which strings pass the
 * filter, then launch a recording program in place of the opener and compare its record with the
 * URL sent.
 */
#include "Platform/Windows/FileSystem.h"
#include "Platform/Windows/OpenURL.h"
#include "Platform/Windows/PluginPath.h"
#include "Platform/Windows/Tests/PlatformTestFolder.h"
#include "Runtime/Foundation/Threads/Thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

TEST(PluginPath, TheArchitectureFolderIsSearchedFirst)
{
    PlatformTestFolder data;
    ::mkdir((data / "Plugins").c_str(), 0700);
    data.WriteFile("Plugins/native.so", "x");
    SetDataFolder(data.Path().c_str());
    InitializePluginPathCache();

    EXPECT_EQ(FindPluginPath("native"), (data / "Plugins/native.so").c_str()) << "no architecture folder";
    EXPECT_EQ(FindPluginPath("absent"), "absent") << "no such file: the name itself";

    PlatformTestFolder other;
    ::mkdir((other / "Plugins").c_str(), 0700);
    ::mkdir((other / "Plugins/x86_64").c_str(), 0700);
    other.WriteFile("Plugins/x86_64/native.so", "x");
    other.WriteFile("Plugins/native.so", "x");
    // The cache was initialized for the first folder, yet the lookups below must give paths in
    // this one without a second InitializePluginPathCache call.
    SetDataFolder(other.Path().c_str());
    EXPECT_EQ(FindPluginPath("native"), (other / "Plugins/x86_64/native.so").c_str());
    EXPECT_EQ(FindPluginPath("native"), (other / "Plugins/x86_64/native.so").c_str()) << "cached answer";

    // With the architecture folder present, a plugin only in the plain folder is not found.
    other.WriteFile("Plugins/plain.so", "x");
    EXPECT_EQ(FindPluginPath("plain"), "plain");

    CleanupPluginPathCache();
    SetDataFolder("");
}

TEST(OpenURL, OnlyWebAndFileURLsAreHandedOn)
{
    struct Case
    {
        const char* url;
        bool openable;
    };
    const Case cases[] = {
        {"http://example.invalid/", true},
        {"HTTPS://example.invalid/a?b=c d", true},
        {"file:///tmp/readme.txt", true},
        {"javascript:alert(1)", false},
        {"ftp://example.invalid/", false},
        {"-oProxyCommand=evil", false},
        {"/etc/passwd", false},
        {"http://example.invalid/\nsecond line", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsOpenableURL(c.url), c.openable) << c.url;
}

TEST(OpenURL, TheURLReachesTheOpenerAsOneArgument)
{
    PlatformTestFolder folder;
    const std::string record = folder / "record";
    ::setenv("MORVO_RECORD_FILE", record.c_str(), 1);
    SetURLOpenerProgram(MORVO_RECORD_ARGUMENTS);

    // The space, semicolon, $( ) and ampersand would split the text or run commands if a shell saw
    // it.
    const char* url = "https://example.invalid/a b;$(touch x)&c=ü";
    EXPECT_TRUE(OpenURL(url));
    // OpenURL can return before the opener has written its record, so this polls for about 20
    // seconds at most, 2000 steps of 10 ms.
    for (int step = 0; step < 2000 && !IsExistingFile(record.c_str()); ++step)
        Thread::SleepSeconds(0.01);
    std::string expected = url;
    expected += '\n';
    EXPECT_EQ(folder.ReadFile("record"), expected);

    EXPECT_FALSE(OpenURL("mailto:someone@example.invalid"));
    SetURLOpenerProgram(nullptr);
    ::unsetenv("MORVO_RECORD_FILE");
}
