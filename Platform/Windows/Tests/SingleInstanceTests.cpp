/*
 * Tests how copies of a program find each other by name, with child processes and with several
 * SingleInstance objects inside this process. The child test runs a copy alone, then starts a
 * first copy, waits for its ready file and runs a second one that must leave. In the other tests
 * the order of creation and the DISPLAY value set before it decide which object finds the name
 * taken.
 */
#include "Platform/Linux/SystemLocalChannel.h"
#include "Platform/Linux/SystemProcess.h"
#include "Platform/Windows/FileSystem.h"
#include "Platform/Windows/SingleInstance.h"
#include "Platform/Windows/Tests/PlatformTestFolder.h"
#include "Runtime/Foundation/Threads/Thread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace
{
// Checks every 10 ms, so 20 seconds means 2000 checks. A time of zero or less returns false
// without looking at the file.
bool WaitForFile(const std::string& path, double seconds)
{
    for (int step = 0; step < static_cast<int>(seconds * 100); ++step)
    {
        if (IsExistingFile(path.c_str()))
            return true;
        Thread::SleepSeconds(0.01);
    }
    return false;
}

// Returns the child's exit code, or -1 when it could not be started. The switch has capitals here,
// so recognising it must not depend on case.
int RunSecondCopy()
{
    const char* arguments[] = {MORVO_SINGLE_INSTANCE_CHILD, "second", "-Single-Instance", "-no-dialogs", nullptr};
    const pid_t child = SystemSpawnProcess(arguments[0], arguments);
    return child == -1 ? -1 : SystemWaitProcess(child, 30.0);
}
} // namespace

TEST(SingleInstance, NamesComeFromTheLast30CharactersWithOnlyLettersAndDigits)
{
    // The path has 33 characters, so the first three, "/op", are dropped; each slash, space, dot
    // and underscore then becomes a hyphen.
    EXPECT_EQ(MakeSingleInstanceName("/opt/games/My Game/My Game.x86_64"), "t-games-My-Game-My-Game-x86-64");
    EXPECT_EQ(MakeSingleInstanceName("/home/player/a/very/long/path/to/the/game/binary"),
              "y-long-path-to-the-game-binary");
    // The last letter is two bytes in UTF-8, and each byte becomes a hyphen of its own.
    EXPECT_EQ(MakeSingleInstanceName("/g/\xc3\xa9"), "-g---");
}

TEST(SingleInstance, SecondCopyLeavesWithCode0AndTheFirstIsTold)
{
    PlatformTestFolder folder;
    const std::string ready = folder / "ready";
    const std::string received = folder / "received";

    EXPECT_EQ(RunSecondCopy(), 4) << "alone, a copy with -single-instance goes on";

    const char* arguments[] = {MORVO_SINGLE_INSTANCE_CHILD, "first", ready.c_str(), received.c_str(), nullptr};
    const pid_t first = SystemSpawnProcess(arguments[0], arguments);
    ASSERT_NE(first, -1);
    // Without this wait the second copy could start before the first has claimed the name, and
    // would go on as if alone.
    ASSERT_TRUE(WaitForFile(ready, 20.0));

    EXPECT_EQ(RunSecondCopy(), 0);
    // The first copy must have ended before its files are read, so that they are complete.
    EXPECT_EQ(SystemWaitProcess(first, 30.0), 0);
    EXPECT_EQ(folder.ReadFile("received"), "dummy");
    EXPECT_EQ(folder.ReadFile("received.front"), "raised") << "the running copy's window came to the front";
}

TEST(SingleInstance, ChannelFilesArePrivateAndACopyThatDoesNotAnswerIsNotFound)
{
    SingleInstance running("PlatformTestsInProcess");
    ASSERT_FALSE(running.CreateInstanceMutex());
    const EngineString folder = SystemGetUserRuntimeFolder();
    struct stat info;
    ASSERT_EQ(::lstat(folder.CStr(), &info), 0);
    // Octal 022 selects the write bits of group and others. lstat does not follow a symbolic link,
    // whose own mode of 0777 on Linux would fail here.
    EXPECT_EQ(info.st_mode & 022, 0u) << "nobody else can write the runtime folder";

    SingleInstance second("PlatformTestsInProcess");
    EXPECT_TRUE(second.CreateInstanceMutex());
    EXPECT_TRUE(second.IsAlreadyRunning());
    // The running copy serves requests from its message loop; this one never does within 200 ms.
    EXPECT_FALSE(second.FindRunningInstanceWindow());
    EXPECT_EQ(second.ActivateRunningInstance("dummy"), 0);
    EXPECT_EQ(running.AnswerIdentityMessage(running.GetIdentityMessage()), running.GetIdentityMessage());
    EXPECT_EQ(running.AnswerIdentityMessage(running.GetIdentityMessage() + 1), 0u);

    SingleInstance other("PlatformTestsOtherName");
    EXPECT_FALSE(other.CreateInstanceMutex()) << "another name is another instance";
}

TEST(SingleInstance, CopiesOnDifferentDesktopSessionsDoNotSeeEachOther)
{
    const char* old = std::getenv("DISPLAY");
    // The setenv calls below may invalidate the pointer from getenv, so the text is copied now;
    // later old only tells whether DISPLAY was set.
    const std::string saved = old != nullptr ? old : "";
    ::setenv("DISPLAY", ":41", 1);
    SingleInstance first("PlatformTestsSessions");
    EXPECT_FALSE(first.CreateInstanceMutex());
    ::setenv("DISPLAY", ":42", 1);
    SingleInstance otherSession("PlatformTestsSessions");
    EXPECT_FALSE(otherSession.CreateInstanceMutex());
    ::setenv("DISPLAY", ":41", 1);
    // The object named first is still alive and holds the name for :41, so returning to that
    // display finds it taken.
    SingleInstance sameSession("PlatformTestsSessions");
    EXPECT_TRUE(sameSession.CreateInstanceMutex());
    if (old != nullptr)
        ::setenv("DISPLAY", saved.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}
