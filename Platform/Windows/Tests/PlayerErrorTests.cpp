#include "Platform/Linux/SystemProcess.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Platform/Windows/Tests/PlatformTestFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

TEST(PlayerErrors, MessagesAccumulateSeparatedByLineBreaks)
{
    ClearPlayerErrorText();
    AppendPlayerError("first %d", 1);
    AppendPlayerError("second");
    const EngineString text = AppendPlayerError("third %s", "three");
    EXPECT_EQ(text, "first 1\r\nsecond\r\nthird three");
    EXPECT_EQ(FormatFatalErrorText("Heading"), "Heading\n\nDetails:\nfirst 1\r\nsecond\r\nthird three");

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
        PlatformTestFolder folder;
        const std::string logPath = folder / "output_log.txt";
        const char* arguments[] = {MORVO_FATAL_ERROR_CHILD, logPath.c_str(), c.switches, nullptr};
        const pid_t child = SystemSpawnProcess(arguments[0], arguments);
        ASSERT_NE(child, -1) << c.name;
        EXPECT_EQ(SystemWaitProcess(child, 60.0), 1) << c.name;
        const std::string log = folder.ReadFile("output_log.txt");
        EXPECT_NE(log.find("Data folder not found\nTried 2 places\nLast error: none\n"), std::string::npos)
            << c.name << ": " << log;
        EXPECT_NE(log.find("Failed to start the player.\n\nDetails:\nData folder not found\r\nTried 2 places\r\n"
                           "Last error: none\n"),
                  std::string::npos)
            << c.name << ": " << log;
    }
}
