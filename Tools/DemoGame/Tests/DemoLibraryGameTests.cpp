// The demo game whose boot script builds on a class of a library assembly in the Managed folder,
// which the game assembly names but the data's assembly list does not: the player resolves it by
// name when the boot script's class first loads. Each data folder is written here by the demo's
// builder, with the library whole or with a byte of it damaged where the runtime would trust it.
#include "Platform/Windows/Main/Tests/PlayerChildProcess.h"
#include "Runtime/Mono/Tests/Support/DamagedAssembly.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// A copy of the player over the demo's data with the library game's assembly and boot script, and
// the library as given.
GameFolder LibraryGame(const std::vector<char>& library)
{
    GameFolder game = MakeGameFolder("Game");
    if (game.root.empty())
        return game;
    std::string command = MORVO_DEMO_BUILDER;
    command += " '" + game.dataFolder + "' --assembly DemoLibraryGame.dll --boot LibraryBoot > /dev/null 2>&1";
    const std::string managed = game.dataFolder + "/Managed";
    std::error_code error;
    fs::create_directories(managed, error);
    if (std::system(command.c_str()) != 0 || !fs::copy_file(MORVO_ENGINE_DLL, managed + "/MorvoEngine.dll", error) ||
        !fs::copy_file(MORVO_LIBRARY_GAME_DLL, managed + "/DemoLibraryGame.dll", error))
        game.root.clear();
    std::ofstream(managed + "/DemoLibrary.dll", std::ios::binary)
        .write(library.data(), static_cast<std::streamsize>(library.size()));
    return game;
}
} // namespace

// Whole, the library serves the boot script and the demo runs to its scripted quit. Damaged, it is
// refused with the file and the problem, the boot script is reported missing with the library's
// name, and the player runs on without it (no crash) until it is asked to close, then ends with 0.
TEST(DemoLibraryGame, ADamagedLibraryIsRefusedAndThePlayerRunsOnWithoutItsScripts)
{
    const std::string missing = "The script class 'LibraryBoot' could not be loaded: its assembly 'DemoLibraryGame' "
                                "needs the assembly 'DemoLibrary', which is missing";
    const std::string refusal =
        "Managed/DemoLibrary.dll is damaged and is not loaded: row 2 of its TypeDef table names string";
    const std::vector<char> library = ReadFileBytes(MORVO_DEMO_LIBRARY_DLL);
    ASSERT_FALSE(library.empty());
    for (const bool damaged : {false, true})
    {
        SCOPED_TRACE(damaged ? "damaged library" : "whole library");
        const GameFolder game = LibraryGame(damaged ? WithSecondTypeNamePastStrings(library) : library);
        ASSERT_FALSE(game.root.empty());
        const std::string log = game.root + "/game.log";
        const std::string result = game.root + "/result.txt";
        PlayerRunOptions options;
        options.arguments = {"-batchmode", "-no-dialogs", "-logfile", log};
        options.environment = {"MORVO_DEMO_RESULT=" + result};
        if (damaged)
        {
            options.watchedFile = log;
            options.signalAfterText = missing;
            options.signalDelaySeconds = 1.0;
        }
        const PlayerRunResult run = RunPlayer(game.executable, options);
        const std::string transcript = run.output + ReadWholeFile(log);

        EXPECT_TRUE(run.exited) << transcript;
        EXPECT_EQ(run.exitCode, 0) << transcript;
        EXPECT_EQ(transcript.find("Library boot: loading level 1") != std::string::npos, !damaged) << transcript;
        EXPECT_EQ(ReadWholeFile(result).rfind("Morvo demo: level 1 (Demo)\n", 0) == 0, !damaged) << transcript;
        EXPECT_EQ(transcript.find(refusal) != std::string::npos, damaged) << transcript;
        EXPECT_EQ(transcript.find(missing) != std::string::npos, damaged) << transcript;
        RemoveGameFolder(game);
    }
}
