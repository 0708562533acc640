// Runs the demo game in a child process over the data folder the build made, as a user would, and
// checks what the run leaves behind: its exit status, the result file the scripts write and the
// log's start-up, reload, engine and unload lines in order.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::filesystem::path MakeTemporaryFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "morvo-demo-XXXXXX").string();
    return ::mkdtemp(pattern.data()) != nullptr ? std::filesystem::path(pattern) : std::filesystem::path();
}

// Runs the program with its standard output and error in outputPath and MORVO_DEMO_RESULT set;
// answers the exit status (-1 when it did not exit normally).
int RunChild(const std::vector<std::string>& arguments, const std::filesystem::path& outputPath,
             const std::filesystem::path& resultPath, const std::vector<std::string>& extraEnvironment = {})
{
    std::vector<std::string> environment = extraEnvironment;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        if (std::string(*entry).rfind("MORVO_DEMO_RESULT=", 0) != 0)
            environment.push_back(*entry);
        // The log path is the one the test gives; the user's override would move it.
        if (std::string(*entry).rfind("MORVO_LOG_FILE=", 0) == 0 || std::string(*entry).rfind("SDL_AUDIODRIVER=", 0) == 0)
            environment.pop_back();
    }
    environment.push_back("MORVO_DEMO_RESULT=" + resultPath.string());
    // An audio driver SDL does not know: the demo plays into the no-sound output whatever the
    // machine has.
    environment.push_back("SDL_AUDIODRIVER=morvo-no-device");
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    // A hung run is killed after a minute and fails, rather than stalling the whole test.
    int status = 0;
    pid_t waited = 0;
    for (int tick = 0; tick < 1200 && (waited = waitpid(child, &status, WNOHANG)) == 0; ++tick)
        usleep(50000);
    if (waited == 0)
    {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return -1;
    }
    if (waited != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}
} // namespace

TEST(DemoGame, RunsToItsScriptedQuitAndWritesTheResult)
{
    const std::filesystem::path folder = MakeTemporaryFolder();
    ASSERT_FALSE(folder.empty());
    const std::filesystem::path console = folder / "console.txt";
    const std::filesystem::path log = folder / "demo.log";
    const std::filesystem::path result = folder / "result.txt";

    const int status = RunChild({MORVO_DEMO_GAME, "-batchmode", "-no-dialogs", "-logfile", log.string()}, console, result);
    // The log file opens with the first print after the player settings are loaded; what the
    // runtime start-up prints before that goes to the standard output. Together they are the run's
    // whole transcript, in order.
    const std::string transcript = ReadFile(console) + ReadFile(log);
    EXPECT_EQ(status, 0) << transcript;
    const std::string resultText = ReadFile(result);
    const std::string movers = "Morvo demo: level 1 (Demo)\n"
                               "Cube A moved 30 frames to (15.00, 7.50, 0.00)\n"
                               "Cube B moved 30 frames to (16.00, 7.50, 0.00)\n"
                               "Cube C moved 30 frames to (17.00, 7.50, 1.00)\n";
    EXPECT_EQ(resultText.substr(0, movers.size()), movers);
    // The box dropped onto the floor: it lands on it and rests on its top (-9.5) by half its size.
    const std::string landing = "Falling Box landed on Floor\nFalling Box rests at height ";
    const std::size_t landed = resultText.find(landing, movers.size());
    ASSERT_EQ(landed, movers.size()) << resultText;
    const double height = std::atof(resultText.c_str() + landed + landing.size());
    EXPECT_NEAR(height, -9.0, 0.05) << resultText;
    const std::string logged = ReadFile(log);
    std::size_t enters = 0;
    for (std::size_t at = logged.find("OnCollisionEnter Floor"); at != std::string::npos;
         at = logged.find("OnCollisionEnter Floor", at + 1))
        ++enters;
    EXPECT_EQ(enters, 1u) << logged;

    const char* const inOrder[] = {
        "Mono path[0] = '",
        "Begin MonoManager ReloadAssembly",
        "MorvoEngine.dll into Morvo Child Domain",
        "DemoGame.dll into Morvo Child Domain",
        "- Completed reload, in ",
        "Initialize engine version: ",
        "Demo boot: 3 levels, loading level 1",
        " Unused Serialized files (Serialized files now loaded: ",
        "Demo result written to ",
    };
    std::size_t position = 0;
    for (const char* line : inOrder)
    {
        const std::size_t found = transcript.find(line, position);
        EXPECT_NE(found, std::string::npos) << "missing after position " << position << ": " << line << "\n" << transcript;
        if (found != std::string::npos)
            position = found + 1;
    }
    // From the reload on, everything is in the log file itself.
    const std::string logText = ReadFile(log);
    EXPECT_NE(logText.find("- Completed reload, in "), std::string::npos) << logText;
    EXPECT_NE(logText.find("Initialize engine version: "), std::string::npos);
    EXPECT_EQ(transcript.find("PlayerLoop called recursively!"), std::string::npos);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// The managed runtime ends the process without a word when an argument is not UTF-8 (a Latin-1
// shell, a damaged launcher): the player hands it over with U+FFFD in place of the bad bytes, says
// so in the log and runs as usual.
TEST(DemoGame, AnArgumentThatIsNotUtf8IsRepairedAndTheRunGoesOn)
{
    const std::filesystem::path folder = MakeTemporaryFolder();
    ASSERT_FALSE(folder.empty());
    const std::filesystem::path console = folder / "console.txt";
    const std::filesystem::path log = folder / "demo.log";
    const std::filesystem::path result = folder / "result.txt";

    // "café" in Latin-1, then a lone continuation byte and a truncated three-byte sequence.
    const std::string latin1 = "-caf\xE9";
    const std::string broken = "x\x80y\xE2\x82";
    const int status = RunChild({MORVO_DEMO_GAME, "-batchmode", "-no-dialogs", "-logfile", log.string(), latin1, broken},
                                console, result);
    const std::string transcript = ReadFile(console) + ReadFile(log);
    EXPECT_EQ(status, 0) << transcript;
    EXPECT_EQ(ReadFile(result).rfind("Morvo demo: level 1 (Demo)\n", 0), 0u) << transcript;
    const std::string replaced = "is not valid UTF-8; its invalid bytes were replaced by U+FFFD: '";
    EXPECT_NE(transcript.find("Command-line argument 5 " + replaced + "-caf\xEF\xBF\xBD'"), std::string::npos)
        << transcript;
    EXPECT_NE(transcript.find("Command-line argument 6 " + replaced + "x\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBD'"), std::string::npos)
        << transcript;
    // Valid arguments are handed over untouched and unmentioned.
    EXPECT_EQ(transcript.find("Command-line argument 1 "), std::string::npos);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// A script that ends the game through the runtime's own exit (Environment.Exit) ends the player
// with its code once the orderly shut-down has run, instead of hanging in it.
TEST(DemoGame, AScriptsEnvironmentExitEndsThePlayerWithItsCode)
{
    const std::filesystem::path folder = MakeTemporaryFolder();
    ASSERT_FALSE(folder.empty());
    const std::filesystem::path console = folder / "console.txt";
    const std::filesystem::path log = folder / "demo.log";
    const std::filesystem::path result = folder / "result.txt";

    const int status = RunChild({MORVO_DEMO_GAME, "-batchmode", "-no-dialogs", "-logfile", log.string()}, console,
                                result, {"MORVO_DEMO_EXIT_CODE=3"});
    const std::string transcript = ReadFile(console) + ReadFile(log);
    EXPECT_EQ(status, 3) << transcript;
    EXPECT_EQ(ReadFile(result).rfind("Morvo demo: level 1 (Demo)\n", 0), 0u) << transcript;
    const std::size_t written = transcript.find("Demo result written to ");
    EXPECT_NE(written, std::string::npos) << transcript;
    EXPECT_NE(transcript.find("Environment.Exit(3) called by a script: the player quits with that exit code.", written),
              std::string::npos)
        << transcript;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// A 2D box dropped onto a static 2D ground, as a new user's first 2D game: its script hears one
// OnCollisionEnter2D naming the ground with the contact normal pointing up at it, and the box
// comes to rest on the ground's top (-9.5) by half its size.
TEST(DemoGame, A2DBoxLandsOnceAndRestsOnTheGround)
{
    const std::filesystem::path folder = MakeTemporaryFolder();
    ASSERT_FALSE(folder.empty());
    const std::filesystem::path log = folder / "physics2d.log";
    const std::filesystem::path result = folder / "result.txt";
    const int status = RunChild({MORVO_PHYSICS2D_GAME, "-batchmode", "-no-dialogs", "-logfile", log.string()},
                                folder / "console.txt", result);
    const std::string transcript = ReadFile(folder / "console.txt") + ReadFile(log);
    EXPECT_EQ(status, 0) << transcript;
    const std::string resultText = ReadFile(result);
    const std::string landing = "2D box entered 1 times, on Ground 2D, normal y 1.00\n2D box rests at height ";
    ASSERT_EQ(resultText.rfind(landing, 0), 0u) << resultText << transcript;
    const double height = std::atof(resultText.c_str() + landing.size());
    EXPECT_NEAR(height, -9.0, 0.05) << resultText;
    std::filesystem::remove_all(folder);
}
