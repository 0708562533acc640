/*
 * Checks the runtime-folder choice, the lock file and the local socket calls against the real file
 * system and real sockets. Each test works inside its own PlatformTestFolder and judges the calls
 * by their results, and in two tests by the file modes left on disk. The runtime-folder test also
 * swaps environment variables through ScopedEnvironment, which puts the old values back at the end
 * of the scope, so later tests see the environment as it was.
 */
#include "Platform/Linux/SystemLocalChannel.h"
#include "Platform/Windows/Tests/PlatformTestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Sets an environment variable for the scope, restoring the old value.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char* name, const char* value) : m_Name(name)
    {
        const char* old = std::getenv(name);
        // Keeps a variable that was unset apart from one set to an empty string: the destructor
        // must unset the first and restore the second.
        m_HadValue = old != nullptr;
        // Copied before the change below, because setenv and unsetenv may invalidate the pointer
        // getenv returned.
        if (m_HadValue)
            m_Old = old;
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnvironment()
    {
        if (m_HadValue)
            ::setenv(m_Name.c_str(), m_Old.c_str(), 1);
        else
            ::unsetenv(m_Name.c_str());
    }

private:
    std::string m_Name;
    std::string m_Old;
    bool m_HadValue = false;
};
} // namespace

TEST(RuntimeFolder, UnsafeRuntimeFoldersFallBackToAPrivateCacheFolder)
{
    // The chmod after mkdir is needed because mkdir applies the umask: with 022 a requested 0777
    // becomes 0755, and the folder would not be world-writable.
    PlatformTestFolder folder;
    ::mkdir((folder / "shared").c_str(), 0777);
    ::chmod((folder / "shared").c_str(), 0777);
    ::mkdir((folder / "private").c_str(), 0700);
    ::symlink((folder / "private").c_str(), (folder / "link").c_str());
    // Keeps the fallback inside the test folder instead of the user's own cache.
    ScopedEnvironment cache("XDG_CACHE_HOME", (folder / "cache").c_str());
    const std::string fallback = folder / "cache/morvo-runtime";

    struct Case
    {
        const char* name;
        std::string runtime;
        std::string expected;
    };
    const Case cases[] = {
        {"private runtime folder", folder / "private", folder / "private"},
        {"world-writable runtime folder", folder / "shared", fallback},
        {"link to a folder", folder / "link", fallback},
        {"relative path", "relative/run", fallback},
        {"missing folder", folder / "missing", fallback},
    };
    for (const Case& c : cases)
    {
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", c.runtime.c_str());
        EXPECT_EQ(std::string(SystemGetUserRuntimeFolder().CStr()), c.expected) << c.name;
    }
    struct stat info;
    ASSERT_EQ(::stat(fallback.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A fallback folder that someone else could write is refused rather than used.
    ::chmod(fallback.c_str(), 0777);
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", nullptr);
    EXPECT_TRUE(SystemGetUserRuntimeFolder().empty());
}

TEST(LocalChannel, LockFilesExcludeASecondHolderUntilReleased)
{
    PlatformTestFolder folder;
    const std::string lock = folder / "instance.lock";
    const int first = SystemHoldLockFile(lock.c_str());
    ASSERT_NE(first, -1);
    // Asked for by the same process, so a lock owned per process, as fcntl record locks are, would
    // not pass here.
    EXPECT_EQ(SystemHoldLockFile(lock.c_str()), -1);
    SystemCloseDescriptor(first);
    const int again = SystemHoldLockFile(lock.c_str());
    EXPECT_NE(again, -1);
    SystemCloseDescriptor(again);

    struct stat info;
    ASSERT_EQ(::stat(lock.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(LocalChannel, BytesTravelBothWaysAndNobodyListeningFailsFast)
{
    PlatformTestFolder folder;
    const std::string path = folder / "channel.sock";
    EXPECT_EQ(SystemLocalConnect(path.c_str(), 0.2), -1);
    const int listener = SystemLocalListen(path.c_str());
    ASSERT_NE(listener, -1);
    // The same thread connects next, so an accept that waited for a client would hang the test.
    EXPECT_EQ(SystemLocalAccept(listener), -1) << "nobody waiting";
    // Succeeds before the accept because the listener's queue holds the pending connection.
    const int client = SystemLocalConnect(path.c_str(), 1.0);
    ASSERT_NE(client, -1);
    const int server = SystemLocalAccept(listener);
    ASSERT_NE(server, -1);
    EXPECT_TRUE(SystemSendAll(client, "ping", 4, 1.0));
    char buffer[4] = {};
    EXPECT_TRUE(SystemReceiveAll(server, buffer, 4, 1.0));
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_FALSE(SystemReceiveAll(server, buffer, 4, 0.05)) << "nothing more within the deadline";
    SystemCloseDescriptor(client);
    // The four bytes were already read, so only the end of the stream is left.
    EXPECT_FALSE(SystemReceiveAll(server, buffer, 1, 1.0)) << "closed peer";
    SystemCloseDescriptor(server);
    SystemCloseDescriptor(listener);
}
