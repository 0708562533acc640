// The player executable from start to end, run as a child process against data folders the tests
// write. Every run here loads the managed runtime in the child.
#include "Platform/Windows/Main/Tests/GameDataWriter.h"
#include "Platform/Windows/Main/Tests/PlayerChildProcess.h"
#include "Runtime/Shaders/Assets/BuiltinShaderTexts.h"
#include "Tools/EngineResources/EngineResourceWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace fs = std::filesystem;

TEST(PlayerRun, MinimalGameRunsUntilAskedToCloseAndExitsWithZero)
{
    const GameFolder game = MakeGameFolder("Game");
    ASSERT_TRUE(WriteGameDataFolder(game.dataFolder, GameDataOptions()));
    PlayerRunOptions options;
    const std::string log = game.root + "/log.txt";
    options.arguments = {"-batchmode", "-no-dialogs", "-logfile", log};
    options.watchedFile = log;
    options.signalAfterText = "Initialize engine version";
    // How long the game runs before it is asked to close; a thread-checker run sets it longer.
    const char* runSeconds = std::getenv("MORVO_PLAYER_TEST_RUN_SECONDS");
    options.signalDelaySeconds = runSeconds != nullptr ? std::atof(runSeconds) : 0.5;
    options.timeoutSeconds += options.signalDelaySeconds;
    options.awaitedThreads = {"MorvoPreload", "MorvoProcedural"};
    const PlayerRunResult result = RunPlayer(game.executable, options);
    EXPECT_TRUE(result.exited) << result.output << ReadWholeFile(log);
    EXPECT_EQ(result.exitCode, 0) << result.output << ReadWholeFile(log);
    // The first level was loaded through the background loading thread.
    EXPECT_NE(std::find(result.threadNamesAtSignal.begin(), result.threadNamesAtSignal.end(), "MorvoPreload"),
              result.threadNamesAtSignal.end());
    // The procedural archive class was supplied: its post-initialisation started the
    // procedural-texture worker (the kernel keeps 15 characters of a thread name).
    EXPECT_NE(std::find(result.threadNamesAtSignal.begin(), result.threadNamesAtSignal.end(), "MorvoProcedural"),
              result.threadNamesAtSignal.end());
    RemoveGameFolder(game);
}

// The audio manager of mainData starts the kit whatever the machine has: without an audio back
// end, and with one that starts but has no device to open (ALSA reading an empty configuration),
// the sound goes to the no-sound output's mixing thread and the log holds no audio error.
TEST(PlayerRun, AudioWithoutAnOutputDevicePlaysIntoTheNoSoundOutput)
{
    const GameFolder game = MakeGameFolder("Game");
    ASSERT_TRUE(WriteGameDataFolder(game.dataFolder, GameDataOptions()));
    const std::string emptyAlsaConfiguration = game.root + "/alsa.conf";
    ASSERT_TRUE(WriteBytes(emptyAlsaConfiguration, {}));
    const struct
    {
        const char* name;
        std::vector<std::string> environment;
        const char* logName; // a log of its own: the signal waits for this run's text
    } cases[] = {
        {"no audio back end", {kNoAudioDeviceEnvironment}, "/no-back-end.txt"},
        {"a back end without a device", {"SDL_AUDIODRIVER=alsa", "ALSA_CONFIG_PATH=" + emptyAlsaConfiguration},
         "/no-device.txt"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        PlayerRunOptions options;
        const std::string log = game.root + test.logName;
        options.arguments = {"-batchmode", "-no-dialogs", "-logfile", log};
        options.environment = test.environment;
        options.watchedFile = log;
        options.signalAfterText = "Initialize engine version";
        options.signalDelaySeconds = 0.5;
        const PlayerRunResult result = RunPlayer(game.executable, options);
        const std::string text = ReadWholeFile(log);
        EXPECT_TRUE(result.exited && result.exitCode == 0)
            << "signal " << result.signal << " timed out " << result.timedOut << "\n" << result.output << text;
        EXPECT_NE(std::find(result.threadNamesAtSignal.begin(), result.threadNamesAtSignal.end(), "MorvoAudioMixer"),
                  result.threadNamesAtSignal.end())
            << text;
        EXPECT_EQ(text.find("Audio kit failed"), std::string::npos) << text;
    }
    RemoveGameFolder(game);
}

// The crash handler is in place before the managed runtime loads and keeps the log: a crash while
// running writes the crash folder beside the executable with the log copied into it.
TEST(PlayerRun, ACrashWhileRunningLeavesACrashFolderWithTheLog)
{
    const GameFolder game = MakeGameFolder("Game");
    ASSERT_TRUE(WriteGameDataFolder(game.dataFolder, GameDataOptions()));
    PlayerRunOptions options;
    options.arguments = {"-batchmode", "-no-dialogs"};
    options.watchedFile = game.dataFolder + "/output_log.txt";
    options.signalAfterText = "Initialize engine version";
    options.signalNumber = SIGSEGV;
    options.signalDelaySeconds = 0.2;
    const PlayerRunResult result = RunPlayer(game.executable, options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, SIGSEGV) << result.output;
    std::string crashFolder;
    for (const fs::directory_entry& entry : fs::directory_iterator(game.root))
    {
        if (entry.path().filename().string().rfind("Crash_", 0) == 0)
            crashFolder = entry.path().string();
    }
    ASSERT_FALSE(crashFolder.empty()) << result.output;
    EXPECT_TRUE(FileExists(crashFolder + "/error.log"));
    const std::string copiedLog = ReadWholeFile(crashFolder + "/output_log.txt");
    EXPECT_NE(copiedLog.find("Initialize engine version"), std::string::npos) << copiedLog;
    EXPECT_NE(copiedLog.find("**** Crash! ****"), std::string::npos) << copiedLog;
    RemoveGameFolder(game);
}

// Whatever the damage, the player reports it and ends with exit code 1 on its own: no signal.
TEST(PlayerStartup, CorruptMainDataEndsWithAClearErrorNotACrash)
{
    const std::vector<unsigned char> valid = BuildMainData(GameDataOptions());
    std::vector<unsigned char> truncated(valid.begin(), valid.begin() + static_cast<long>(valid.size() / 2));
    std::vector<unsigned char> hugeSizes = valid;
    for (std::size_t index = 0; index < 8 && index < hugeSizes.size(); ++index)
        hugeSizes[index] = 0x7F;
    std::vector<unsigned char> scrambledBody = valid;
    for (std::size_t index = 20; index < scrambledBody.size(); index += 3)
        scrambledBody[index] = static_cast<unsigned char>(scrambledBody[index] * 31 + 7);
    struct Case
    {
        const char* name;
        std::vector<unsigned char> bytes;
        bool mayStillRun; // damage inside object data can leave a readable file
    };
    const Case cases[] = {
        {"empty file", {}, false},
        {"text instead of a serialized file", std::vector<unsigned char>(100, 'x'), false},
        {"cut in half", truncated, false},
        {"header sizes far beyond the file", hugeSizes, false},
        {"scrambled metadata and objects", scrambledBody, true},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        const GameFolder game = MakeGameFolder("Game");
        ASSERT_TRUE(WriteGameDataFolder(game.dataFolder, GameDataOptions()));
        ASSERT_TRUE(WriteBytes(game.dataFolder + "/mainData", test.bytes));
        PlayerRunOptions options;
        options.arguments = {"-batchmode", "-no-dialogs", "-logfile", game.root + "/log.txt"};
        // A damaged file that still reads as an empty game runs; it is asked to close like any other.
        options.signalAfterText = "Initialize engine version";
        options.watchedFile = game.root + "/log.txt";
        const PlayerRunResult result = RunPlayer(game.executable, options);
        const std::string everything = result.output + ReadWholeFile(game.root + "/log.txt");
        EXPECT_FALSE(result.timedOut) << everything;
        EXPECT_TRUE(result.exited) << "signal " << result.signal << "\n" << everything;
        if (result.exitCode != 0 || !test.mayStillRun)
        {
            // The reason is in the log file the run was given, not only in its standard output.
            const std::string log = ReadWholeFile(game.root + "/log.txt");
            EXPECT_EQ(result.exitCode, 1) << everything;
            EXPECT_NE(log.find("Failed to initialize player"), std::string::npos) << everything;
            if (!test.mayStillRun)
            {
                EXPECT_NE(log.find("The main data file 'mainData' is damaged"), std::string::npos) << everything;
            }
        }
        RemoveGameFolder(game);
    }
}

// An install that shares mainData through a link to a file outside the data folder: data files are
// read only from inside it, and the reason given is the link, not damage (the file itself is whole).
TEST(PlayerStartup, AMainDataLinkedFromOutsideTheDataFolderIsReportedAsALinkNotAsDamage)
{
    const GameFolder game = MakeGameFolder("Game");
    ASSERT_TRUE(WriteGameDataFolder(game.dataFolder, GameDataOptions()));
    const std::string shared = game.root + "/shared-mainData";
    fs::rename(game.dataFolder + "/mainData", shared);
    fs::create_symlink(shared, game.dataFolder + "/mainData");
    const std::string log = game.root + "/log.txt";
    PlayerRunOptions options;
    options.arguments = {"-batchmode", "-no-dialogs", "-logfile", log};
    const PlayerRunResult result = RunPlayer(game.executable, options);
    const std::string text = ReadWholeFile(log);
    EXPECT_TRUE(result.exited && result.exitCode == 1) << result.output << text;
    EXPECT_NE(text.find("The main data file 'mainData' is a link to '" + shared + "', outside the data folder"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("is damaged"), std::string::npos) << text;
    RemoveGameFolder(game);
}

namespace
{
// The engine's own text with a fallback only this file names: its "not found" line shows that the
// player read the shader from the file, not from the texts it carries.
std::string MarkedShaderText(const char* text, const std::string& marker)
{
    std::string marked = text;
    const std::size_t at = marked.rfind("Fallback Off");
    if (at != std::string::npos)
        marked.replace(at, std::strlen("Fallback Off"), "Fallback \"" + marker + "\"");
    return marked;
}

struct LoggedRun
{
    PlayerRunResult result;
    std::string log;
};

// A batch run that is asked to close once the log holds lastLine.
LoggedRun RunUntilLogged(const GameFolder& game, const std::string& lastLine)
{
    PlayerRunOptions options;
    const std::string log = game.root + "/log.txt";
    options.arguments = {"-batchmode", "-no-dialogs", "-logfile", log};
    options.watchedFile = log;
    options.signalAfterText = lastLine;
    options.timeoutSeconds = 30.0;
    LoggedRun run;
    run.result = RunPlayer(game.executable, options);
    run.log = ReadWholeFile(log);
    return run;
}
} // namespace

// The graphics start-up registers the engine's resource table and loads the error and clear
// shaders from the engine resource file of the data folder.
TEST(PlayerRun, TheBuiltinShadersComeFromTheEngineResourceFile)
{
    const GameFolder game = MakeGameFolder("Game");
    ASSERT_TRUE(WriteGameDataFolder(game.dataFolder, GameDataOptions()));
    const std::string errorMarker = "Marker/Error Shader Of The Resource File";
    const std::string clearMarker = "Marker/Clear Shader Of The Resource File";
    ASSERT_TRUE(WriteEngineResourceFile(game.dataFolder, MarkedShaderText(kErrorShaderText, errorMarker).c_str(),
                                        MarkedShaderText(kClearShaderText, clearMarker).c_str()));
    const std::string clearLine = "Shader 'Hidden/InternalClear': fallback shader '" + clearMarker + "' not found";
    const LoggedRun run = RunUntilLogged(game, clearLine);
    EXPECT_TRUE(run.result.exited && run.result.exitCode == 0) << run.result.output << run.log;
    EXPECT_NE(run.log.find("Shader 'Hidden/InternalErrorShader': fallback shader '" + errorMarker + "' not found"),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find(clearLine), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("could not be loaded from the resource file"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("cannot be used"), std::string::npos) << run.log;
    RemoveGameFolder(game);
}

// A missing or damaged engine resource file is reported for each shader; the player goes on with
// the shaders made from its own texts and ends normally when asked to close.
TEST(PlayerRun, AMissingOrDamagedEngineResourceFileIsReportedAndThePlayerGoesOn)
{
    const struct
    {
        const char* name;
        bool remove;
        std::size_t keptBytes;  // 0: all
        std::size_t flippedByte; // SIZE_MAX: none
    } cases[] = {
        {"no file", true, 0, SIZE_MAX},
        {"cut in half", false, 2, SIZE_MAX},
        {"a flipped byte in the header", false, 0, 2},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        const GameFolder game = MakeGameFolder("Game");
        ASSERT_TRUE(WriteGameDataFolder(game.dataFolder, GameDataOptions()));
        const std::string path = game.dataFolder + "/" + kEngineResourceFileName;
        const std::string text = ReadWholeFile(path);
        std::vector<unsigned char> bytes(text.begin(), text.end());
        ASSERT_GT(bytes.size(), 16u);
        if (test.keptBytes != 0)
            bytes.resize(bytes.size() / test.keptBytes);
        if (test.flippedByte != SIZE_MAX)
            bytes[test.flippedByte] ^= 0xff;
        if (test.remove)
            fs::remove(path);
        else
            ASSERT_TRUE(WriteBytes(path, bytes));
        const std::string clearLine = "The resource Internal-Clear.shader could not be loaded from the resource file!";
        const LoggedRun run = RunUntilLogged(game, clearLine);
        EXPECT_FALSE(run.result.timedOut) << run.log;
        EXPECT_TRUE(run.result.exited && run.result.exitCode == 0)
            << "signal " << run.result.signal << "\n" << run.result.output << run.log;
        EXPECT_NE(run.log.find("The resource Internal-ErrorShader.shader could not be loaded from the resource file!"),
                  std::string::npos)
            << run.log;
        EXPECT_NE(run.log.find(clearLine), std::string::npos) << run.log;
        RemoveGameFolder(game);
    }
}

// A game installed under a name that is not UTF-8 (a folder named in a legacy code page): the
// runtime, which ends the process on such a name, is handed the assemblies' names repaired, and the
// game starts, loads its engine assembly and runs until asked to close.
TEST(PlayerRun, AGameWhoseFolderNameIsNotUtf8Runs)
{
    const GameFolder game = MakeGameFolder("Spiele\xff");
    ASSERT_TRUE(WriteGameDataFolder(game.dataFolder, GameDataOptions()));
    const LoggedRun run = RunUntilLogged(game, "Initialize engine version");
    EXPECT_FALSE(run.result.timedOut) << run.log;
    EXPECT_TRUE(run.result.exited && run.result.exitCode == 0)
        << "signal " << run.result.signal << "\n" << run.result.output << run.log;
    EXPECT_NE(run.log.find("/Spiele\xff_Data/Managed/MorvoEngine.dll into Morvo Child Domain"), std::string::npos)
        << run.log;
    EXPECT_EQ(run.log.find("Loading script assembly"), std::string::npos) << run.log;
    RemoveGameFolder(game);
}

// Where the log goes: -logfile, else output_log.txt in the data folder, MORVO_LOG_FILE over either,
// nothing with -nolog. The previous log at the path in use is deleted first.
TEST(PlayerRun, LogFileChoice)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> switches; // "<root>" stands for the game folder
        bool environmentLog;
        const char* expectedLog;           // relative to the game folder; null: no log file anywhere
        const char* outputNotice = "";     // what the output says about the log, "<root>" as above
    };
    const Case cases[] = {
        {"-logfile with a path", {"-logfile", "<root>/chosen.txt"}, false, "chosen.txt"},
        {"no switch", {}, false, "Game_Data/output_log.txt"},
        {"-logfile without a value", {"-logfile", "-no-dialogs"}, false, "Game_Data/output_log.txt"},
        {"MORVO_LOG_FILE replaces the path", {"-logfile", "<root>/chosen.txt"}, true, "environment.txt"},
        {"-nolog with MORVO_LOG_FILE", {"-nolog"}, true, nullptr},
        {"-logfile into a missing folder", {"-logfile", "<root>/missing/log.txt"}, false, nullptr,
         "Could not open the log file '<root>/missing/log.txt' (No such file or directory); the log goes to the "
         "standard output\n"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        const GameFolder game = MakeGameFolder("Game");
        ASSERT_TRUE(WriteGameDataFolder(game.dataFolder, GameDataOptions()));
        const std::vector<std::string> candidates = {"chosen.txt", "Game_Data/output_log.txt", "environment.txt"};
        for (const std::string& candidate : candidates)
            ASSERT_TRUE(WriteBytes(game.root + "/" + candidate, {'s', 't', 'a', 'l', 'e', '\n'}));
        PlayerRunOptions options;
        options.arguments = {"-batchmode", "-no-dialogs"};
        for (std::string argument : test.switches)
        {
            if (argument.rfind("<root>", 0) == 0)
                argument = game.root + argument.substr(6);
            options.arguments.push_back(argument);
        }
        if (test.environmentLog)
            options.environment.push_back("MORVO_LOG_FILE=" + game.root + "/environment.txt");
        options.watchedFile = test.expectedLog != nullptr ? game.root + "/" + test.expectedLog : "";
        options.signalAfterText = "Initialize engine version";
        const PlayerRunResult result = RunPlayer(game.executable, options);
        EXPECT_EQ(result.exitCode, 0) << result.output;
        for (const std::string& candidate : candidates)
        {
            const std::string text = ReadWholeFile(game.root + "/" + candidate);
            const bool expected = test.expectedLog != nullptr && candidate == test.expectedLog;
            SCOPED_TRACE(candidate);
            EXPECT_EQ(text.find("stale"), expected ? std::string::npos : 0u);
            EXPECT_EQ(text.find("Initialize engine version") != std::string::npos, expected);
        }
        if (test.expectedLog == nullptr)
        {
            EXPECT_NE(result.output.find("Initialize engine version"), std::string::npos);
        }
        std::string notice = test.outputNotice;
        if (const std::size_t at = notice.find("<root>"); at != std::string::npos)
            notice.replace(at, 6, game.root);
        if (notice.empty())
            EXPECT_EQ(result.output.find("Could not open the log file"), std::string::npos) << result.output;
        else
            EXPECT_NE(result.output.find(notice), std::string::npos) << result.output;
        RemoveGameFolder(game);
    }
}


namespace
{
// A display name no X server of this machine answers: neither its socket file nor its lock exists.
std::string DisplayWithoutAServer()
{
    for (int number = 700; number < 800; ++number)
    {
        const std::string digits = std::to_string(number);
        if (!FileExists("/tmp/.X11-unix/X" + digits) && !FileExists("/tmp/.X" + digits + "-lock"))
            return ":" + digits;
    }
    return std::string();
}
} // namespace

// A windowed run that reaches no display: SDL would fall back to a headless driver by itself and the
// game would run on in a window nobody sees or can close. The start ends with the reason instead.
TEST(PlayerStartup, AWindowedRunThatReachesNoDisplayEndsWithTheReason)
{
    const std::string deadDisplay = DisplayWithoutAServer();
    ASSERT_FALSE(deadDisplay.empty());
    const struct
    {
        const char* name;
        std::string display; // empty: no DISPLAY at all
        std::string expectedReason;
    } cases[] = {
        {"no display set", "", "No display could be reached (no display is set)"},
        {"a display without a server", deadDisplay, "No display could be reached (display '" + deadDisplay + "')"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        const GameFolder game = MakeGameFolder("Game");
        ASSERT_TRUE(WriteGameDataFolder(game.dataFolder, GameDataOptions()));
        const std::string log = game.root + "/log.txt";
        std::vector<std::string> environment = {"HOME=" + game.root, "XDG_RUNTIME_DIR=" + game.root};
        if (!test.display.empty())
            environment.push_back("DISPLAY=" + test.display);
        RunningPlayer player = StartPlayer(game.executable, {"-no-dialogs", "-logfile", log}, environment, false);
        const PlayerRunResult result = WaitForPlayer(player, 30.0);
        const std::string text = ReadWholeFile(log);
        EXPECT_TRUE(result.exited) << "signal " << result.signal << " timed out " << result.timedOut << "\n"
                                   << result.output << text;
        EXPECT_EQ(result.exitCode, 1) << result.output << text;
        EXPECT_NE(text.find("Failed to create window"), std::string::npos) << text;
        EXPECT_NE(text.find(test.expectedReason), std::string::npos) << text;
        EXPECT_EQ(text.find("Initialize engine version"), std::string::npos) << text;

        // Batch mode needs no display: it starts and runs until asked to close.
        PlayerRunOptions batch;
        const std::string batchLog = game.root + "/batch-log.txt";
        batch.arguments = {"-batchmode", "-no-dialogs", "-logfile", batchLog};
        batch.environment = {"DISPLAY=" + test.display};
        batch.watchedFile = batchLog;
        batch.signalAfterText = "Initialize engine version";
        const PlayerRunResult batchResult = RunPlayer(game.executable, batch);
        EXPECT_TRUE(batchResult.exited && batchResult.exitCode == 0)
            << batchResult.output << ReadWholeFile(batchLog);
        RemoveGameFolder(game);
    }
}
