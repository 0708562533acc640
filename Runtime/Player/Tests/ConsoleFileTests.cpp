/*
 * Tests opening a file through two configurable desktop programs, one for the open action and one
 * for edit as the fallback. Each test generates small shell scripts as these programs, calls
 * OpenFileWithDesktopOpeners and compares the record the scripts leave with the expected calls,
 * arguments and order. Setup makes a new temporary folder for the scripts and the record, and
 * teardown restores the program settings before deleting it.
 */
#include "Runtime/Player/ConsoleFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
// Recording openers: small scripts that append their action and their arguments, one per line, to
// a record file, and exit with a chosen code.
class DesktopOpenerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        // An unset or relative TMPDIR gives way to /tmp, which keeps the script and record paths
        // absolute.
        std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/openers-XXXXXX";
        // mkdtemp replaces the X characters in the string's own buffer, so the pattern holds the
        // real folder name afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_Folder = pattern;
        m_Record = m_Folder + "/record.txt";
    }
    void TearDown() override
    {
        SetDesktopOpenerPrograms(nullptr, nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(m_Folder, ignored);
    }

    std::string MakeOpener(const char* action, int exitCode)
    {
        const std::string path = m_Folder + "/" + action + "-opener";
        std::ofstream script(path);
        // The brackets mark where each argument starts and ends; a path split at its spaces would
        // leave several bracketed lines.
        script << "#!/bin/sh\n"
               << "printf '%s\\n' " << action << " >> '" << m_Record << "'\n"
               << "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" << m_Record << "'; done\n"
               << "exit " << exitCode << "\n";
        // Closing flushes the script and ends the write access before it is run.
        script.close();
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    std::string Record() const
    {
        // When no script ran there is no record file, and the result is an empty string.
        std::ifstream in(m_Record);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string m_Folder;
    std::string m_Record;
};

TEST_F(DesktopOpenerTest, OpenActionGetsThePathAsOneArgument)
{
    SetDesktopOpenerPrograms(MakeOpener("open", 0).c_str(), MakeOpener("edit", 0).c_str());
    // A shell parsing this path would split it at the spaces, run the substitution and strip the
    // quotes; the record has to show it unchanged.
    const std::string logPath = m_Folder + "/my log $(touch pwned); 'x'.txt";
    EXPECT_TRUE(OpenFileWithDesktopOpeners(logPath.c_str(), 30.0));
    EXPECT_EQ(Record(), "open\n[" + logPath + "]\n");
    EXPECT_FALSE(std::filesystem::exists(m_Folder + "/pwned")) << "no shell read the path";
}

TEST_F(DesktopOpenerTest, FailedOpenFallsBackToEdit)
{
    // The nonzero exit code 3 counts as failure, so edit is tried next with the same path.
    SetDesktopOpenerPrograms(MakeOpener("open", 3).c_str(), MakeOpener("edit", 0).c_str());
    EXPECT_TRUE(OpenFileWithDesktopOpeners("/var/log/output_log.txt", 30.0));
    EXPECT_EQ(Record(), "open\n[/var/log/output_log.txt]\nedit\n[/var/log/output_log.txt]\n");
}

TEST_F(DesktopOpenerTest, NothingOpensWhenBothFailOrNoneStarts)
{
    SetDesktopOpenerPrograms(MakeOpener("open", 4).c_str(), MakeOpener("edit", 1).c_str());
    EXPECT_FALSE(OpenFileWithDesktopOpeners("/var/log/output_log.txt", 30.0));
    // This time the open program does not exist and no edit program is given, so no process can
    // succeed.
    SetDesktopOpenerPrograms((m_Folder + "/missing-opener").c_str(), nullptr);
    EXPECT_FALSE(OpenFileWithDesktopOpeners("/var/log/output_log.txt", 30.0));
    EXPECT_FALSE(OpenFileWithDesktopOpeners("", 30.0));
}

TEST_F(DesktopOpenerTest, PathThatLooksLikeAnOptionIsMadeRelative)
{
    // Given unchanged, the leading dashes would make the name look like an option to the opener;
    // the ./ prefix still names the same file.
    SetDesktopOpenerPrograms(MakeOpener("open", 0).c_str(), nullptr);
    EXPECT_TRUE(OpenFileWithDesktopOpeners("--help", 30.0));
    EXPECT_EQ(Record(), "open\n[./--help]\n");
}
} // namespace
