// Runs the demo game in a child process over the data folder the build made, as a user would, and
// checks what the run leaves behind: its exit status, the result file the scripts write and the
// log's start-up, reload, engine and unload lines in order. The builder's own output holds no error.
#include "Runtime/Audio/Kit/Tests/AudioKitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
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

// Every kind of data folder the builder makes is written without an error or a warning in its
// output: an error there means an object was written in a state the player would not have made (a
// texture of no dimension on a material, say), and a warning that the builder did something only a
// running game can (making script instances with no managed runtime, say).
TEST(DemoGame, TheBuilderWritesEveryKindOfDataFolderWithoutAnErrorOrAWarning)
{
    const std::filesystem::path folder = MakeTemporaryFolder();
    ASSERT_FALSE(folder.empty());
    const struct
    {
        const char* name;
        std::vector<std::string> options;
    } kinds[] = {
        {"demo", {}},
        {"soak", {"--soak"}},
        {"2D physics", {"--physics2d"}},
        {"audio", {"--audio"}},
        {"textured mesh", {"--textured-mesh"}},
        {"many objects", {"--objects", "50", "--scripts", "5"}},
        {"key watcher", {"--boot", "KeyWatcher"}},
    };
    for (const auto& kind : kinds)
    {
        const std::filesystem::path data = folder / (std::string(kind.name) + "_Data");
        const std::filesystem::path output = folder / (std::string(kind.name) + ".txt");
        std::vector<std::string> arguments = {MORVO_DEMO_BUILDER, data.string()};
        arguments.insert(arguments.end(), kind.options.begin(), kind.options.end());
        EXPECT_EQ(RunChild(arguments, output, folder / "unused-result.txt"), 0) << kind.name;
        const std::string text = ReadFile(output);
        EXPECT_EQ(text.find("Error"), std::string::npos) << kind.name << "\n" << text;
        // Every logged message names its source file; the builder logs none.
        EXPECT_EQ(text.find("(Filename:"), std::string::npos) << kind.name << "\n" << text;
        EXPECT_TRUE(std::filesystem::exists(data / "level0")) << kind.name;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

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

// Output nobody reads any more (a launcher that closed its end of the pipe) and a file-size limit
// below the log's size make those writes fail; the run goes on to its scripted quit instead of
// ending at once by the signal the write raised, without a line of log or a crash report.
TEST(DemoGame, OutputNobodyReadsOrAFileSizeLimitDoNotEndTheRun)
{
    struct Case
    {
        const char* name;
        const char* setup; // shell lines run before the player is started with its output on fd 5
    };
    const Case cases[] = {
        // A pipe whose only reader is gone: the first write raises SIGPIPE.
        {"output read by nobody", "mkfifo \"$2.fifo\" && exec 4<>\"$2.fifo\" 5>\"$2.fifo\" 4<&- && rm \"$2.fifo\""},
        // 1 block of 512 bytes: the log outgrows it at once and the write raises SIGXFSZ.
        {"file size limit", "exec 5>\"$2.console\" && ulimit -f 1"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        const std::filesystem::path folder = MakeTemporaryFolder();
        ASSERT_FALSE(folder.empty());
        const std::filesystem::path log = folder / "demo.log";
        const std::filesystem::path result = folder / "result.txt";
        const std::string script = std::string(test.setup) + " && exec \"$1\" -batchmode -no-dialogs -logfile \"$2\" >&5 2>&5";
        const int status = RunChild({"/bin/bash", "-c", script, "bash", MORVO_DEMO_GAME, log.string()},
                                    folder / "shell.txt", result);
        EXPECT_EQ(status, 0) << ReadFile(folder / "shell.txt") << ReadFile(log);
        EXPECT_NE(ReadFile(result).find("Falling Box landed on Floor"), std::string::npos);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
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

namespace
{
// One recording line of the audio game's result: "<what> channels C rate R rms0 X rms1 Y frequency F".
struct Recording
{
    int channels = 0;
    int rate = 0;
    std::vector<double> levels;
    double frequency = 0.0;
};

bool ParseRecording(const std::string& text, const std::string& what, Recording& recording)
{
    const std::size_t at = text.find(what + " channels ");
    if (at == std::string::npos)
        return false;
    std::istringstream line(text.substr(at + what.size(), text.find('\n', at) - at - what.size()));
    std::string word;
    while (line >> word)
    {
        if (word == "channels")
            line >> recording.channels;
        else if (word == "rate")
            line >> recording.rate;
        else if (word.rfind("rms", 0) == 0)
            recording.levels.push_back(0.0), line >> recording.levels.back();
        else if (word == "frequency")
            line >> recording.frequency;
    }
    return recording.channels > 0 && recording.rate > 0 && int(recording.levels.size()) == recording.channels;
}

// The levels per channel of the game's tone (440 Hz, amplitude 0.5, 16-bit mono at 48 kHz, looping)
// as the audio kit alone mixes it on its offline output in stereo at rate: 2D, or 3D ten units
// straight ahead of a listener at the origin with its own logarithmic rolloff from 1 to 500.
std::vector<double> KitLevels(int rate, bool threeD)
{
    std::vector<double> levels;
    AudioKitSystem* system = audiotest::CreateOfflineSystem(rate, 1024);
    if (system == nullptr)
        return levels;
    const AudioVector origin{0, 0, 0}, forward{0, 0, 1}, up{0, 1, 0}, ahead{0, 0, 10};
    system->Set3DListenerAttributes(0, &origin, &origin, &forward, &up);
    const std::vector<std::uint8_t> wav =
        audiotest::BuildWav(audiotest::Sine(48000, 1, 48000, 440.0f), 1, 48000, kAudioFormatPCM16);
    AudioKitSound* sound = audiotest::CreateMemorySound(
        system, wav, kAudioModeSoftware | kAudioModeLoopNormal | (threeD ? kAudioMode3D : kAudioMode2D));
    AudioKitChannel channel;
    system->PlaySound(-1, sound, true, &channel);
    if (threeD)
    {
        channel.Set3DMinMaxDistance(1.0f, 500.0f);
        channel.Set3DAttributes(&ahead, &origin);
    }
    channel.SetPaused(false);
    audiotest::Render(system, unsigned(rate / 5));
    const std::vector<float> out = audiotest::Render(system, unsigned(rate / 2));
    for (int c = 0; c < 2; ++c)
    {
        double sum = 0.0;
        for (std::size_t i = std::size_t(c); i < out.size(); i += 2)
            sum += double(out[i]) * out[i];
        levels.push_back(std::sqrt(sum / double(out.size() / 2)));
    }
    sound->Release();
    system->Release();
    return levels;
}
} // namespace

// The audio game: with SDL's audio unavailable the player mixes into its no-sound output. A stored
// 3D source plays its tone on awake ten units in front of the listener; a script then stops it, adds
// a source of its own and plays the same tone as a 2D clip. A C# filter on the listener records
// each for half a second of DSP time: both are heard at the levels the kit gives the same
// placements on its offline output, at the tone's frequency, and the run ends cleanly.
TEST(DemoGame, TheAudioGameIsHeardAtTheLevelsOfTheSamePlacementsRenderedOffline)
{
    const std::filesystem::path folder = MakeTemporaryFolder();
    ASSERT_FALSE(folder.empty());
    const std::filesystem::path log = folder / "audio.log";
    const std::filesystem::path result = folder / "result.txt";
    const int status = RunChild({MORVO_AUDIO_GAME, "-batchmode", "-no-dialogs", "-logfile", log.string()},
                                folder / "console.txt", result);
    const std::string transcript = ReadFile(folder / "console.txt") + ReadFile(log);
    EXPECT_EQ(status, 0) << transcript;
    const std::string resultText = ReadFile(result);
    EXPECT_NE(resultText.find("3D source plays on awake\n"), std::string::npos) << resultText << transcript;
    EXPECT_NE(resultText.find("2D clip Tone 2D plays\n"), std::string::npos) << resultText;
    for (const char* what : {"3D", "2D"})
    {
        SCOPED_TRACE(what);
        Recording heard;
        ASSERT_TRUE(ParseRecording(resultText, what, heard)) << resultText << transcript;
        ASSERT_EQ(heard.channels, 2);
        const std::vector<double> expected = KitLevels(heard.rate, std::string(what) == "3D");
        ASSERT_EQ(expected.size(), 2u);
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_GT(expected[std::size_t(c)], 0.01) << c;
            EXPECT_NEAR(heard.levels[std::size_t(c)], expected[std::size_t(c)], 0.03 * expected[std::size_t(c)])
                << "channel " << c << "\n" << resultText;
        }
        EXPECT_NEAR(heard.frequency, 440.0, 5.0) << resultText;
    }
    // A clean log: no error, no script exception (logged without a source line), nothing from the
    // audio code. (The console also carries the platform's own start-up chatter.)
    const std::string logText = ReadFile(log);
    for (const char* fault : {"Exception", "rror", "Line: -1)", "Runtime/Audio/", "Can not play"})
        EXPECT_EQ(logText.find(fault), std::string::npos) << fault << "\n" << logText;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
