// The folders a game's scripts are given, seen from a boot script of the demo's assembly in a child
// run of the player.
#include "Platform/Windows/Main/Tests/PlayerChildProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
namespace fs = std::filesystem;

// U+FFFD, the character an invalid byte is shown as.
const std::string kReplacement = "\xEF\xBF\xBD";

// A copy of the player named gameName over the demo's data with the path reporter as the boot script.
GameFolder PathReporterGame(const char* gameName)
{
    GameFolder game = MakeGameFolder(gameName);
    if (game.root.empty())
        return game;
    const std::string managed = game.dataFolder + "/Managed";
    std::error_code error;
    fs::create_directories(managed, error);
    const std::string command =
        std::string(MORVO_DEMO_BUILDER) + " '" + game.dataFolder + "' --boot PathReporter > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0 || !fs::copy_file(MORVO_ENGINE_DLL, managed + "/MorvoEngine.dll", error) ||
        !fs::copy_file(MORVO_DEMO_GAME_DLL, managed + "/DemoGame.dll", error))
        game.root.clear();
    return game;
}
} // namespace

// A game installed, and a user whose folders are named, in a legacy code page (not UTF-8): scripts
// get every folder with its invalid bytes shown as U+FFFD, not an empty string, so a file a script
// makes from the data path is refused (no such folder) instead of landing in the working directory.
TEST(DemoFolderPaths, FolderNamesThatAreNotUtf8ReachScriptsWithTheInvalidBytesReplaced)
{
    const GameFolder game = PathReporterGame("Spiele\xff");
    ASSERT_FALSE(game.root.empty());
    const std::string shownRoot = game.root + "/Spiele" + kReplacement;
    const std::string log = game.root + "/game.log";
    PlayerRunOptions options;
    options.arguments = {"-batchmode", "-no-dialogs", "-logfile", log};
    options.environment = {kNoAudioDeviceEnvironment, "XDG_DATA_HOME=" + game.root + "/Daten\xfe",
                           "XDG_CACHE_HOME=" + game.root + "/Cache\xfe"};
    const std::string strayProbe = (fs::current_path() / "probe.txt").string();
    const bool strayBefore = FileExists(strayProbe);
    const PlayerRunResult run = RunPlayer(game.executable, options);
    const std::string transcript = run.output + ReadWholeFile(log);

    EXPECT_TRUE(run.exited && run.exitCode == 0) << transcript;
    const struct
    {
        const char* name;
        std::string expected;
    } cases[] = {
        {"data path", "dataPath=[" + shownRoot + "_Data]"},
        {"streaming assets", "streamingAssetsPath=[" + shownRoot + "_Data/StreamingAssets]"},
        {"persistent data", "persistentDataPath=[" + game.root + "/Daten" + kReplacement + "/"},
        {"temporary cache", "temporaryCachePath=[" + game.root + "/Cache" + kReplacement + "/"},
        {"the probe is refused", "could not write [" + shownRoot + "_Data/probe.txt]: DirectoryNotFoundException"},
    };
    for (const auto& c : cases)
        EXPECT_NE(transcript.find(c.expected), std::string::npos) << c.name << "\n" << transcript;
    if (!strayBefore)
    {
        EXPECT_FALSE(FileExists(strayProbe)) << "the probe landed in the working directory";
        std::error_code ignored;
        fs::remove(strayProbe, ignored);
    }
    RemoveGameFolder(game);
}
