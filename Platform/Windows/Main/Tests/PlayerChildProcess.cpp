/*
 * Copies the player into a temporary folder, starts it as a child process with controlled
 * arguments and environment, and reports how it ended. The child's standard output and error go to
 * a file beside the executable, which is read back once the child is gone. StartPlayer only
 * spawns, and its caller owns the child until WaitForPlayer has reaped it. RunPlayer spawns
 * through StartPlayer but runs its own polling loop, because it must also watch a file for text
 * and time a signal between checks on the child.
 */
#include "Platform/Windows/Main/Tests/PlayerChildProcess.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so RunPlayer can poll a log the child has
// not created yet.
std::string ReadWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

bool FileExists(const std::string& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

GameFolder MakeGameFolder(const char* gameName)
{
    const char* base = std::getenv("TMPDIR");
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string.
    // A TMPDIR that is not an absolute path is ignored in favour of /tmp.
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/morvo-player-XXXXXX";
    GameFolder folder;
    if (::mkdtemp(pattern.data()) == nullptr)
        return folder;
    folder.root = pattern;
    folder.executable = folder.root + "/" + gameName;
    folder.dataFolder = folder.executable + "_Data";
    std::error_code error;
    fs::copy_file(MORVO_PLAYER_EXECUTABLE, folder.executable, error);
    fs::permissions(folder.executable, fs::perms::owner_all, fs::perm_options::add, error);
    return folder;
}

void RemoveGameFolder(const GameFolder& folder)
{
    std::error_code error;
    // The root is empty when mkdtemp failed, and then there is nothing to delete.
    if (!folder.root.empty())
        fs::remove_all(folder.root, error);
}

namespace
{
// Together with the process id this gives each start its own output file, even for several starts
// in one game folder: process 4242 writes child-output-4242-0.txt, then child-output-4242-1.txt.
int g_StartCount = 0;

// Linux lists a process's threads as folders under /proc/<pid>/task, each with its name in comm.
// The kernel keeps 15 characters of a name, so longer awaited names never match.
std::vector<std::string> ThreadNames(pid_t process)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(process) + "/task", error))
    {
        std::string name = ReadWholeFile(task.path().string() + "/comm");
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        names.push_back(name);
    }
    return names;
}

// An empty names list is satisfied at once, so a run without awaitedThreads does not hold back its
// signal.
bool RunsAll(const std::vector<std::string>& running, const std::vector<std::string>& names)
{
    for (const std::string& name : names)
        if (std::find(running.begin(), running.end(), name) == running.end())
            return false;
    return true;
}

// Whether entry ("NAME=value") sets a variable that one of the additions sets: the addition wins
// (the first of two entries of one name is the one a child reads).
bool NamesAVariableOf(const std::string& entry, const std::vector<std::string>& additions)
{
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos)
        return false;
    // The equals sign stays in the compared prefix: "PATH=/bin" gives "PATH=", which matches
    // "PATH=/usr" but not "PATHEXT=x".
    const std::string name = entry.substr(0, equals + 1);
    for (const std::string& addition : additions)
        if (addition.rfind(name, 0) == 0)
            return true;
    return false;
}
} // namespace

RunningPlayer StartPlayer(const std::string& executable, const std::vector<std::string>& argumentList,
                          const std::vector<std::string>& environmentAdditions, bool inheritEnvironment)
{
    RunningPlayer running;
    const std::string outputPath = fs::path(executable).parent_path().string() + "/child-output-" +
                                   std::to_string(::getpid()) + "-" + std::to_string(g_StartCount++) + ".txt";
    running.outputPath = outputPath;
    // The texts must be complete before pointers into them are taken below, since growing the
    // vector can move the strings. By convention the first argument is the executable itself.
    std::vector<std::string> argumentTexts = {executable};
    argumentTexts.insert(argumentTexts.end(), argumentList.begin(), argumentList.end());
    std::vector<char*> arguments;
    for (std::string& text : argumentTexts)
        arguments.push_back(text.data());
    arguments.push_back(nullptr);

    std::vector<std::string> environmentTexts;
    std::string sanitizerOptions = "detect_leaks=0";
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text = *entry;
        // ASAN_OPTIONS is carried over even when inheritEnvironment is false. An inherited
        // "verbosity=1" makes this "detect_leaks=0:verbosity=1"; the build without sanitizers
        // later cuts the first 15 characters and passes on "verbosity=1" alone.
        if (text.rfind("ASAN_OPTIONS=", 0) == 0)
            sanitizerOptions += ":" + text.substr(13);
        else if (inheritEnvironment && text.rfind("SDL_AUDIODRIVER=", 0) != 0 &&
                 !NamesAVariableOf(text, environmentAdditions))
            environmentTexts.push_back(text);
    }
    // Children play into the no-sound output unless the test picks an audio driver: what the
    // machine (or the test runner's environment) has would otherwise decide their start-up.
    bool audioDriverChosen = false;
    for (const std::string& addition : environmentAdditions)
        audioDriverChosen = audioDriverChosen || addition.rfind("SDL_AUDIODRIVER=", 0) == 0;
    if (!audioDriverChosen)
        environmentTexts.push_back(kNoAudioDeviceEnvironment);
#if defined(MORVO_SANITIZER_BUILD)
    // The managed runtime keeps its own allocations to the end and its library is unloaded before
    // the leak check, which then reports them without a way to tell them apart from ours. Memory
    // errors are still checked.
    environmentTexts.push_back("ASAN_OPTIONS=" + sanitizerOptions);
#else
    if (sanitizerOptions != "detect_leaks=0")
        environmentTexts.push_back("ASAN_OPTIONS=" + sanitizerOptions.substr(15));
#endif
    environmentTexts.insert(environmentTexts.end(), environmentAdditions.begin(), environmentAdditions.end());
    std::vector<char*> environment;
    for (std::string& text : environmentTexts)
        environment.push_back(text.data());
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added. Duplicating before the open would leave
    // standard error on the parent's output. Sharing one open file also gives both streams one
    // write position, so neither overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The player keeps a signal that it starts with ignored: a test run from a background job must
    // not hand its ignored interrupt and hang-up to the players it signals.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t closeSignals;
    sigemptyset(&closeSignals);
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&closeSignals, signalNumber);
    posix_spawnattr_setsigdefault(&attributes, &closeSignals);
    // Without this flag posix_spawn ignores the signal set given above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child = -1;
    const int spawned =
        posix_spawn(&child, executable.c_str(), &actions, &attributes, arguments.data(), environment.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // On failure pid stays -1, which WaitForPlayer and RunPlayer take as nothing to wait for.
    if (spawned == 0)
        running.pid = child;
    return running;
}

PlayerRunResult WaitForPlayer(RunningPlayer& running, double timeoutSeconds)
{
    PlayerRunResult result;
    // A pid of -1 must not get further: waitpid would take it as any child, and kill as every
    // process it may signal.
    if (running.pid <= 0)
        return result;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (;;)
    {
        if (::waitpid(running.pid, &status, WNOHANG) == running.pid)
            break;
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > timeoutSeconds)
        {
            ::kill(running.pid, SIGKILL);
            ::waitpid(running.pid, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The pid is reaped and may be reused by the system, so a second call with the same object
    // returns a default result.
    running.pid = -1;
    // An exit with code 3 gives exited true, exitCode 3 and signal 0; a death by SIGKILL gives
    // exited false, exitCode -1 and signal 9.
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.output = ReadWholeFile(running.outputPath);
    return result;
}

PlayerRunResult RunPlayer(const std::string& executable, const PlayerRunOptions& options)
{
    PlayerRunResult result;
    RunningPlayer running = StartPlayer(executable, options.arguments, options.environment);
    if (running.pid <= 0)
        return result;
    const pid_t child = running.pid;
    const std::string outputPath = running.outputPath;
    const auto start = std::chrono::steady_clock::now();
    // Becomes true when the text is found, not when the signal is sent; signalPending covers the
    // time between. An empty signalAfterText starts it true, so no signal is ever sent.
    bool signalled = options.signalAfterText.empty();
    std::chrono::steady_clock::time_point signalAt{};
    bool signalPending = false;
    int status = 0;
    for (;;)
    {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        const auto now = std::chrono::steady_clock::now();
        // The limit counts from the start and still applies after the signal, so a child that
        // ignores the signal is killed too.
        if (std::chrono::duration<double>(now - start).count() > options.timeoutSeconds)
        {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            result.timedOut = true;
            break;
        }
        if (!signalled)
        {
            const std::string watched =
                ReadWholeFile(options.watchedFile.empty() ? outputPath : options.watchedFile);
            if (watched.find(options.signalAfterText) != std::string::npos)
            {
                signalled = true;
                signalPending = true;
                signalAt = now + std::chrono::milliseconds(static_cast<int>(options.signalDelaySeconds * 1000));
            }
        }
        if (signalPending && now >= signalAt)
        {
            // Taken afresh on each pass while the signal is pending, so the list that remains is
            // the one from just before sending.
            result.threadNamesAtSignal = ThreadNames(child);
            // Measured from the start of the run, not from the text: with a 60 second timeout, a
            // missing thread stops holding back the signal after 30 seconds.
            const bool waitedLongEnough =
                std::chrono::duration<double>(now - start).count() > options.timeoutSeconds / 2;
            if (waitedLongEnough || RunsAll(result.threadNamesAtSignal, options.awaitedThreads))
            {
                ::kill(child, options.signalNumber);
                signalPending = false;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.exited = WIFEXITED(status);
    result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    result.output = ReadWholeFile(outputPath);
    return result;
}
