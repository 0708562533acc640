/*
 * Checks how player error messages are collected and formatted, and how a fatal error ends the
 * process. The first tests call the error functions directly and share one accumulated text, so
 * they clear it before use. The fatal error tests run a separate child program instead, because
 * the error ends its process, and judge it by its exit code and log file. The last test starts its
 * own X server to see the child wait in a dialog.
 */
#include "Platform/Linux/SystemProcess.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Platform/Windows/Tests/PlatformTestFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <signal.h>
#include <unistd.h>

TEST(PlayerErrors, MessagesAccumulateSeparatedByLineBreaks)
{
    ClearPlayerErrorText();
    AppendPlayerError("first %d", 1);
    AppendPlayerError("second");
    // Each call returns the whole text so far, not just the new message.
    const EngineString text = AppendPlayerError("third %s", "three");
    EXPECT_EQ(text, "first 1\r\nsecond\r\nthird three");
    EXPECT_EQ(FormatFatalErrorText("Heading"), "Heading\n\nDetails:\nfirst 1\r\nsecond\r\nthird three");

    // A message of 5000 characters is cut to 2047.
    const std::string longText(5000, 'x');
    ClearPlayerErrorText();
    EXPECT_EQ(AppendPlayerError("%s", longText.c_str()).size(), 2047u);
    ClearPlayerErrorText();
}

TEST(PlayerErrors, SystemErrorTexts)
{
    EXPECT_EQ(FormatSystemError(ENOENT), "No such file or directory");
    EXPECT_EQ(FormatSystemError(99999), "Unknown error [99999]");
}

TEST(PlayerErrors, FatalErrorEndsTheProcessWithCode1AndLogsTheText)
{
    struct Case
    {
        const char* name;
        const char* switches;
    };
    // Without a display no box can be shown either, so both runs end at once.
    const Case cases[] = {
        {"no dialogs", "-no-dialogs"},
        {"silent crashes", "-silent-crashes"},
        {"dialogs allowed but no display", "-batchmode"},
    };
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    for (const Case& c : cases)
    {
        // A new folder for each case keeps the log of an earlier run from satisfying the checks.
        PlatformTestFolder folder;
        const std::string logPath = folder / "output_log.txt";
        const char* arguments[] = {MORVO_FATAL_ERROR_CHILD, logPath.c_str(), c.switches, nullptr};
        const pid_t child = SystemSpawnProcess(arguments[0], arguments);
        ASSERT_NE(child, -1) << c.name;
        EXPECT_EQ(SystemWaitProcess(child, 60.0), 1) << c.name;
        const std::string log = folder.ReadFile("output_log.txt");
        // The text is expected twice: here as plain lines ending in \n, and below under the
        // heading, where the messages are joined by \r\n.
        EXPECT_NE(log.find("Data folder not found\nTried 2 places\nLast error: none\n"), std::string::npos)
            << c.name << ": " << log;
        EXPECT_NE(log.find("Failed to start the player.\n\nDetails:\nData folder not found\r\nTried 2 places\r\n"
                           "Last error: none\n"),
                  std::string::npos)
            << c.name << ": " << log;
    }
}

namespace
{
bool PathExists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// Restores an environment variable at the end of the scope.
class SavedEnvironment
{
public:
    explicit SavedEnvironment(const char* name) : m_Name(name)
    {
        // The value is copied because a later setenv or unsetenv may invalidate the pointer getenv
        // returned.
        const char* value = std::getenv(name);
        m_HadValue = value != nullptr;
        if (m_HadValue)
            m_Value = value;
    }
    ~SavedEnvironment()
    {
        if (m_HadValue)
            ::setenv(m_Name.c_str(), m_Value.c_str(), 1);
        else
            ::unsetenv(m_Name.c_str());
    }

private:
    std::string m_Name;
    std::string m_Value;
    // Tells a variable that was unset from one that was set but empty, so that each is restored as
    // it was.
    bool m_HadValue = false;
};
} // namespace

TEST(PlayerErrors, WithADisplayAndDialogsAllowedTheFatalErrorWaitsInAMessageBox)
{
    if (::access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "Xvfb is not installed";
    // The process id picks a start between 300 and 699, which keeps parallel runs apart; the loop
    // then steps past displays whose socket or lock file exists.
    int display = 300 + static_cast<int>(::getpid() % 400);
    while (PathExists("/tmp/.X11-unix/X" + std::to_string(display)) ||
           PathExists("/tmp/.X" + std::to_string(display) + "-lock"))
        ++display;
    const std::string displayName = ":" + std::to_string(display);
    const char* serverArguments[] = {"/usr/bin/Xvfb", displayName.c_str(), "-screen", "0", "640x480x24",
                                     "-nolisten", "tcp", nullptr};
    const pid_t server = SystemSpawnProcess(serverArguments[0], serverArguments);
    ASSERT_NE(server, -1);
    const std::string socket = "/tmp/.X11-unix/X" + std::to_string(display);
    // Waits up to about ten seconds (1000 steps of 10 ms) for the server's socket, since a client
    // started earlier could not connect.
    for (int step = 0; step < 1000 && !PathExists(socket); ++step)
        ::usleep(10 * 1000);
    ASSERT_TRUE(PathExists(socket));

    // Destructors put both variables back even when a failed ASSERT leaves the test early.
    SavedEnvironment savedDisplay("DISPLAY");
    SavedEnvironment savedDriver("SDL_VIDEODRIVER");
    ::setenv("DISPLAY", displayName.c_str(), 1);
    ::unsetenv("SDL_VIDEODRIVER");
    PlatformTestFolder folder;
    const std::string logPath = folder / "output_log.txt";
    const char* arguments[] = {MORVO_FATAL_ERROR_CHILD, logPath.c_str(), nullptr};
    const pid_t child = SystemSpawnProcess(arguments[0], arguments);
    ASSERT_NE(child, -1);

    // The box is modal: the process stays until someone presses OK. The log says why first; a
    // loaded machine (or a sanitizer build) may take a while to get there.
    const std::string expected = "Failed to start the player.\n\nDetails:\n";
    std::string log;
    // Rereads the log every 50 ms, for about 30 seconds at most.
    for (int step = 0; step < 600 && log.find(expected) == std::string::npos; ++step)
    {
        ::usleep(50 * 1000);
        log = folder.ReadFile("output_log.txt");
    }
    EXPECT_NE(log.find(expected), std::string::npos);
    // Here -1 means the child had not ended within the wait, so the box is still holding it.
    EXPECT_EQ(SystemWaitProcess(child, 1.0), -1);
    ::kill(child, SIGTERM);
    // A child ended by a signal reports 128 plus the signal number, which is 143 for SIGTERM.
    EXPECT_EQ(SystemWaitProcess(child, 10.0), 128 + SIGTERM);
    ::kill(server, SIGTERM);
    SystemWaitProcess(server, 10.0);
}
