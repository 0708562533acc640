#pragma once

// Runs the player executable as a child process in a game folder of its own and collects what it
// printed and how it ended.
#include <csignal>
#include <sys/types.h>
#include <string>
#include <vector>

struct PlayerRunResult
{
    bool exited = false;   // ended through exit (not a signal)
    int exitCode = -1;
    int signal = 0;        // the signal that ended it, when one did
    bool timedOut = false; // killed by the runner
    std::string output;    // standard output and error together
    // The names of the child's threads just before the signal was sent.
    std::vector<std::string> threadNamesAtSignal;
};

// A fresh temporary folder holding a copy of the player named gameName.
struct GameFolder
{
    std::string root;
    std::string executable;
    std::string dataFolder; // <root>/<gameName>_Data (not created)
};
GameFolder MakeGameFolder(const char* gameName);
void RemoveGameFolder(const GameFolder& folder);

// Starts the executable with the arguments and environment additions ("NAME=value", in place of
// an inherited value of the same name); when signalAfterText is not empty, sends signalNumber once
// that text appears in watchedFile (or, when watchedFile is empty, in the output). The signal also
// waits until threads of every name in
// awaitedThreads run (a loaded machine may start them late), for at most half the timeout. Every
// run ends within timeoutSeconds (then SIGKILL).
struct PlayerRunOptions
{
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string watchedFile;
    std::string signalAfterText;
    int signalNumber = SIGTERM;
    double signalDelaySeconds = 0.0;
    std::vector<std::string> awaitedThreads;
    double timeoutSeconds = 60.0;
};
PlayerRunResult RunPlayer(const std::string& executable, const PlayerRunOptions& options);

// An audio driver SDL does not know: its audio fails to start, so the player finds no output
// device and plays into its no-sound output. Children get it unless their environment additions
// name a driver.
inline constexpr const char* kNoAudioDeviceEnvironment = "SDL_AUDIODRIVER=morvo-no-device";

// A child started without waiting for it; its output goes to outputPath.
struct RunningPlayer
{
    pid_t pid = -1;
    std::string outputPath;
};
// environment is added to this process's environment, or is the whole environment when
// inheritEnvironment is false.
RunningPlayer StartPlayer(const std::string& executable, const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, bool inheritEnvironment = true);
// Waits for the child to end (SIGKILL after timeoutSeconds, then timedOut is set).
PlayerRunResult WaitForPlayer(RunningPlayer& running, double timeoutSeconds);

std::string ReadWholeFile(const std::string& path);
bool FileExists(const std::string& path);
