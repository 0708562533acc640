// The soak game run as a user runs it: the player in a child process over the data folder the build
// wrote, for a few hundred frames of scripts that allocate, collect, churn objects from callbacks,
// load a level additively and throw. And the start-up's refusal of script assemblies named outside
// the data folder's Managed folder.
#include "Platform/Windows/Main/Tests/PlayerChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace
{
int CountOf(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A copy of the player in a fresh folder over a soak data folder whose boot scene runs bootScript.
GameFolder GameWithBootScript(const char* bootScript)
{
    GameFolder game = MakeGameFolder("Quit");
    if (game.root.empty())
        return game;
    const std::string command = std::string(MORVO_DEMO_BUILDER) + " '" + game.dataFolder + "' --soak --boot " +
                                bootScript + " > /dev/null 2>&1";
    std::error_code error;
    if (std::system(command.c_str()) != 0 || !fs::create_directories(game.dataFolder + "/Managed", error) ||
        !fs::copy_file(MORVO_ENGINE_DLL, game.dataFolder + "/Managed/MorvoEngine.dll", error) ||
        !fs::copy_file(MORVO_SOAK_GAME_DLL, game.dataFolder + "/Managed/SoakGame.dll", error))
        game.root.clear();
    return game;
}

// A copy of the player in a fresh folder with the data folder copied beside it.
GameFolder CopyGame(const char* dataFolder)
{
    GameFolder game = MakeGameFolder("Soak");
    std::error_code error;
    fs::copy(dataFolder, game.dataFolder, fs::copy_options::recursive, error);
    return game;
}
// A batch-mode run of a game, its scripts writing their findings to a result file named after the
// run: the run, its transcript (the player's output and its log) and the result file's path.
struct BatchRun
{
    PlayerRunResult run;
    std::string transcript;
    std::string resultFile;
};
BatchRun RunInBatchMode(const GameFolder& game, const std::string& name, int timeoutSeconds)
{
    const std::string log = game.root + "/" + name + ".log";
    BatchRun batch;
    batch.resultFile = game.root + "/" + name + "-result.txt";
    PlayerRunOptions options;
    options.arguments = {"-batchmode", "-no-dialogs", "-logfile", log};
    options.environment = {"MORVO_SOAK_RESULT=" + batch.resultFile};
    options.timeoutSeconds = timeoutSeconds;
    batch.run = RunPlayer(game.executable, options);
    batch.transcript = batch.run.output + ReadWholeFile(log);
    return batch;
}
} // namespace

TEST(SoakGame, RunsItsFramesCollectsAndSurvivesItsExceptions)
{
    const GameFolder game = CopyGame(MORVO_SOAK_DATA_FOLDER);
    ASSERT_FALSE(game.root.empty());
    const BatchRun batch = RunInBatchMode(game, "soak", 840);
    const std::string& transcript = batch.transcript;

    EXPECT_TRUE(batch.run.exited) << transcript;
    EXPECT_EQ(batch.run.exitCode, 0) << transcript;
    const std::string findings = ReadWholeFile(batch.resultFile);
    EXPECT_NE(findings.find("frames 300\n"), std::string::npos) << findings << transcript;
    EXPECT_NE(findings.find("checks passed\n"), std::string::npos) << findings;
    // Several hundred megabytes in short-lived objects, and the collector ran many times.
    const std::size_t allocated = findings.find("allocated MB ");
    ASSERT_NE(allocated, std::string::npos) << findings;
    EXPECT_GE(std::atoi(findings.c_str() + allocated + 13), 300) << findings;
    const std::size_t collections = findings.find("collections ");
    ASSERT_NE(collections, std::string::npos) << findings;
    EXPECT_GE(std::atoi(findings.c_str() + collections + 12), 12) << findings;
    EXPECT_NE(transcript.find("Soak collections: "), std::string::npos);

    // Each expected exception shows once: the one thrown from Update and the one that escaped the
    // script's own thread (logged, and the process went on). The runtime's default policy would
    // have ended the run with "FATAL UNHANDLED EXCEPTION".
    EXPECT_EQ(CountOf(transcript, "InvalidOperationException: soak: thrown from Update"), 1) << transcript;
    EXPECT_EQ(CountOf(transcript, "ApplicationException: soak: thrown on a script thread"), 1) << transcript;
    EXPECT_EQ(transcript.find("FATAL UNHANDLED EXCEPTION"), std::string::npos);
    // The assembly ships its symbol file, so the logged trace names the script's file and line.
    EXPECT_NE(transcript.find("SoakScripts.cs:"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("SoakScripts.cs Line: "), std::string::npos) << transcript;
    // Nothing of the runtime's own start-up noise.
    EXPECT_EQ(transcript.find("in MONO_PATH doesn't exist"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("requested runtime version"), std::string::npos) << transcript;
    RemoveGameFolder(game);
}

// Names from the data that leave Managed/ load nothing, are named in the log, and end the start-up.
TEST(SoakGame, AssemblyNamesOutsideTheManagedFolderAreRefused)
{
    const char* const names[] = {"../../Evil.dll", "/tmp/Evil.dll", "Sub/../../Evil.dll", "..\\Evil.dll"};
    for (const char* name : names)
    {
        SCOPED_TRACE(name);
        GameFolder game = MakeGameFolder("Refused");
        ASSERT_FALSE(game.root.empty());
        const std::string command = std::string(MORVO_DEMO_BUILDER) + " '" + game.dataFolder + "' --soak --assembly '" +
                                    name + "' > /dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::error_code error;
        fs::create_directories(game.dataFolder + "/Managed", error);
        fs::copy_file(MORVO_ENGINE_DLL, game.dataFolder + "/Managed/MorvoEngine.dll", error);
        // The assembly sits where the name points, so only the refusal keeps it out.
        fs::copy_file(MORVO_SOAK_GAME_DLL, game.root + "/Evil.dll", error);

        const BatchRun batch = RunInBatchMode(game, "refused", 120);
        const std::string& transcript = batch.transcript;
        EXPECT_TRUE(batch.run.exited) << transcript;
        EXPECT_EQ(batch.run.exitCode, 1) << transcript;
        EXPECT_NE(transcript.find(std::string("Script assembly name \"") + name + "\" leaves the Managed folder"),
                  std::string::npos)
            << transcript;
        EXPECT_EQ(transcript.find("into Morvo Child Domain"), std::string::npos) << transcript;
        EXPECT_EQ(transcript.find("Soak boot"), std::string::npos) << transcript;
        RemoveGameFolder(game);
    }
}

// Threads a script leaves running (foreground or background, sleeping, spinning, blocked in a native
// wait) do not keep the player from quitting: it ends with code 0, and a thread that finishes its
// file write just after the quit began still gets to write it.
TEST(SoakGame, QuitsWhateverThreadsTheScriptsLeftRunning)
{
    const GameFolder game = GameWithBootScript("SoakQuitLeavingThreads");
    ASSERT_FALSE(game.root.empty());
    const BatchRun batch = RunInBatchMode(game, "quit", 60);
    const std::string& transcript = batch.transcript;

    EXPECT_FALSE(batch.run.timedOut) << transcript;
    EXPECT_TRUE(batch.run.exited) << transcript;
    EXPECT_EQ(batch.run.exitCode, 0) << transcript;
    EXPECT_EQ(ReadWholeFile(batch.resultFile), "threads started\n") << transcript;
    EXPECT_EQ(ReadWholeFile(batch.resultFile + ".late"), "written after the quit began\n") << transcript;
    EXPECT_NE(transcript.find("still running at quit; the player quits without waiting for them"), std::string::npos)
        << transcript;
    RemoveGameFolder(game);
}

// Scripts that recurse without end, in Update, a coroutine, a message they send themselves and on a
// thread of their own, get the runtime's stack overflow exception, logged once each; one caught by
// the script is not logged. The player runs on and quits with code 0 when the script asks.
TEST(SoakGame, ScriptsRecursingWithoutEndGetAStackOverflowAndThePlayerRunsOn)
{
    const GameFolder game = GameWithBootScript("SoakDeepRecursion");
    ASSERT_FALSE(game.root.empty());
    const BatchRun batch = RunInBatchMode(game, "recursion", 120);
    const std::string& transcript = batch.transcript;
    EXPECT_TRUE(batch.run.exited) << transcript.substr(0, 4000);
    EXPECT_EQ(batch.run.exitCode, 0) << transcript.substr(0, 4000);
    EXPECT_EQ(ReadWholeFile(batch.resultFile), "caught in Update\nframes 7\n");
    EXPECT_EQ(CountOf(transcript, "StackOverflowException: The requested operation caused a stack overflow."), 4);
    EXPECT_EQ(transcript.find("Stack overflow in unmanaged"), std::string::npos);
    RemoveGameFolder(game);
}

// A close request from outside ends a player that never answers it: one spinning in a script's
// Update, and one whose quit never ends because OnApplicationQuit spins. Both players run at once.
TEST(SoakGame, ACloseRequestEndsAPlayerStuckInAScript)
{
    const struct
    {
        const char* name;
        const char* hang;
        const char* marker;
        int signalNumber;
    } cases[] = {
        {"spinning in Update", "update", "Soak spins for ever in Update", SIGTERM},
        {"spinning in OnApplicationQuit", "quit", "Soak spins for ever in OnApplicationQuit", SIGINT},
    };
    struct Run
    {
        GameFolder game;
        std::string log;
        RunningPlayer player;
        bool signalled = false;
    };
    std::vector<Run> runs;
    for (const auto& test : cases)
    {
        Run run;
        run.game = GameWithBootScript("SoakEndlessLoop");
        ASSERT_FALSE(run.game.root.empty()) << test.name;
        run.log = run.game.root + "/hang.log";
        run.player = StartPlayer(run.game.executable, {"-batchmode", "-no-dialogs", "-logfile", run.log},
                                 {std::string("MORVO_SOAK_HANG=") + test.hang});
        ASSERT_GT(run.player.pid, 0) << test.name;
        runs.push_back(run);
    }
    // Each gets its signal once its script is stuck.
    const auto start = std::chrono::steady_clock::now();
    for (bool waiting = true; waiting && std::chrono::steady_clock::now() - start < std::chrono::seconds(60);)
    {
        waiting = false;
        for (std::size_t index = 0; index < runs.size(); ++index)
        {
            Run& run = runs[index];
            if (!run.signalled && ReadWholeFile(run.log).find(cases[index].marker) != std::string::npos)
            {
                ::kill(run.player.pid, cases[index].signalNumber);
                run.signalled = true;
            }
            waiting = waiting || !run.signalled;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (std::size_t index = 0; index < runs.size(); ++index)
    {
        SCOPED_TRACE(cases[index].name);
        Run& run = runs[index];
        const bool signalled = run.signalled;
        const PlayerRunResult result = WaitForPlayer(run.player, 60);
        const std::string transcript = result.output + ReadWholeFile(run.log);
        EXPECT_TRUE(signalled) << transcript;
        EXPECT_FALSE(result.timedOut) << transcript;
        EXPECT_TRUE(result.exited) << transcript;
        EXPECT_EQ(result.exitCode, 128 + cases[index].signalNumber) << transcript;
        EXPECT_NE(transcript.find("not answered within"), std::string::npos) << transcript;
        RemoveGameFolder(run.game);
    }
}
