/*
 * Runs a game executable over copies of its data folder, each run with one byte changed, and
 * collects the runs that end in any way but exit code 0 or 1. Prepare must succeed first: it reads
 * the original files and gives each parallel slot its own folder, and a fork server if the
 * settings ask for one. Run then hands flips to idle slots and polls the busy ones, asking a
 * started game to close after a while and killing it at the time limit. A slot carries its child,
 * its logs and the name of its changed file from one step to the next, and the destructor ends the
 * processes before it removes the folders.
 */
#include "Tools/DemoGame/Tests/ByteFlipSweep.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace ByteFlipSweeps
{
namespace
{
// What a sanitizer's report ends a run with (its own default, 1, is the player's refusal).
constexpr int kSanitizerExitCode = 86;
// The signal handlers are in place once this is logged.
constexpr char kStartedText[] = "Initialize engine version";
// How the player ends a close request it did not answer within its own limit (128 + SIGTERM).
constexpr int kUnansweredCloseExitCode = 128 + SIGTERM;

// Reads the whole file and keeps at most its last length bytes: 4000 bytes with a length of 1500
// start at 2500. A file that does not exist gives an empty text.
std::string Tail(const fs::path& path, std::size_t length)
{
    const std::vector<char> bytes = ReadBytes(path);
    const std::size_t start = bytes.size() > length ? bytes.size() - length : 0;
    return std::string(bytes.begin() + static_cast<long>(start), bytes.end());
}

// Looks at the first 16384 bytes only, so repeated checks stay cheap however long the log grows.
// The buffer is cut to what was read, and a missing file simply answers false.
bool HeadHasStartText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string head(16384, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return head.find(kStartedText) != std::string::npos;
}

// A text without an equals sign is returned whole, because substr takes npos as up to the end.
std::string NameOf(const std::string& variable)
{
    return variable.substr(0, variable.find('='));
}

// Builds the null-terminated array that posix_spawn expects. The pointers lead into the given
// strings, which must outlive the result and stay unchanged while it is used.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// A pipe may take fewer bytes than offered, so the loop goes on from where the last write stopped;
// an interrupted write is repeated.
bool WriteAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0)
    {
        const ssize_t put = ::write(fd, bytes, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// Collects the four bytes of a number in this machine's byte order, across short reads if need be.
// The end of the pipe answers false, and value may then be partly overwritten, so use it only
// after true.
bool ReadNumber(int fd, std::int32_t& value)
{
    char* bytes = reinterpret_cast<char*>(&value);
    std::size_t left = sizeof(value);
    while (left > 0)
    {
        const ssize_t got = ::read(fd, bytes, left);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        left -= static_cast<std::size_t>(got);
    }
    return true;
}

// What a run's status reads as when its fork server is gone before answering.
constexpr int kServerLost = -1;
} // namespace

std::vector<char> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the whole file. The stream's state after the write is the answer, which also covers a
// file that could not be opened.
bool WriteBytes(const fs::path& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Unset, empty, zero, negative and non-numeric texts all give the fallback: "8" gives 8, while "0"
// and "abc" do not count.
std::size_t EnvironmentNumber(const char* name, std::size_t fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || text[0] == '\0')
        return fallback;
    const long value = std::atol(text);
    return value > 0 ? static_cast<std::size_t>(value) : fallback;
}

bool ByteFlipSweep::Prepare()
{
    std::string pattern = (fs::temp_directory_path() / "morvo-sweep-XXXXXX").string();
    // mkdtemp fills in the X characters in place, so pattern holds the real folder name
    // afterwards. m_Root is set only on success, which leaves the destructor nothing to remove
    // otherwise.
    if (::mkdtemp(pattern.data()) == nullptr)
        return false;
    m_Root = pattern;
    // The originals stay in memory so that a slot can be restored after each flip without copying
    // the folder again.
    for (const std::string& name : m_Settings.files)
        m_Originals.emplace_back(name, ReadBytes(m_Settings.sourceData / name));
    for (std::size_t i = 0; i < m_Jobs; ++i)
    {
        Slot slot;
        slot.root = m_Root / ("slot" + std::to_string(i));
        std::error_code error;
        fs::create_directories(slot.root / "config", error);
        fs::copy(m_Settings.sourceData, slot.root / "Game_Data", fs::copy_options::recursive, error);
        if (error)
            return false;
        fs::copy_file(m_Settings.game, slot.root / "Game", error);
        if (error)
            return false;
        fs::permissions(slot.root / "Game", fs::perms::owner_all, fs::perm_options::add, error);
        // The slot joins the list before its server starts, so the destructor finds the pipes and
        // process of a start that fails halfway.
        m_Slots.push_back(slot);
        if (m_Settings.forkServer && !StartServer(m_Slots.back()))
            return false;
    }
    return true;
}

ByteFlipSweep::~ByteFlipSweep()
{
    for (Slot& slot : m_Slots)
    {
        if (slot.child > 0)
        {
            ::kill(slot.child, SIGKILL);
            // The killed run is waited for, so that no zombie is left and the server's reply is
            // taken from the pipe.
            int status = 0;
            Ended(slot, status, true);
        }
        // The end of its input ends the server.
        if (slot.requests >= 0)
            ::close(slot.requests);
        // Waiting has to follow the closing of the request pipe; the other way round, the server
        // would still be waiting for input and neither would end.
        if (slot.server > 0)
            ::waitpid(slot.server, nullptr, 0);
        if (slot.replies >= 0)
            ::close(slot.replies);
    }
    // Removed last, once the processes working in these folders have been ended.
    std::error_code error;
    if (!m_Root.empty())
        fs::remove_all(m_Root, error);
}

// Works through the flips in two alternating passes, one filling idle slots and one checking busy
// ones. Failures are listed in the order they are noticed, which need not be the order of the
// flips.
std::vector<Outcome> ByteFlipSweep::Run(const std::vector<Flip>& flips)
{
    std::vector<Outcome> failures;
    // The flips, then those whose run goes again (true), after the rest: fewer runs then compete.
    std::vector<std::pair<Flip, bool>> work;
    for (const Flip& flip : flips)
        work.emplace_back(flip, false);
    std::size_t next = 0;
    std::size_t running = 0;
    // Both conditions are needed: the last busy run may still add itself to work for a second try.
    while (next < work.size() || running > 0)
    {
        for (Slot& slot : m_Slots)
        {
            if (slot.child <= 0 && next < work.size())
            {
                if (Start(slot, work[next].first))
                {
                    // Set at every start, since Start leaves it alone and the slot may still hold
                    // the value of its previous run.
                    slot.secondRun = work[next].second;
                    ++running;
                }
                else
                    failures.push_back({work[next].first, "could not start", ""});
                ++next;
            }
        }
        for (Slot& slot : m_Slots)
        {
            if (slot.child <= 0)
                continue;
            int status = 0;
            // Asked before the time is compared, so a run that has already ended is judged by its
            // status even if it is over the limit.
            const bool done = Ended(slot, status, false);
            const double seconds = std::chrono::duration<double>(Clock::now() - slot.started).count();
            if (!done && seconds > m_Settings.killAfterSeconds)
            {
                ::kill(slot.child, SIGKILL);
                // Blocks until the kill has taken effect. With a fork server this also reads the
                // run's final reply, which the next Start would otherwise take for a process id.
                Ended(slot, status, true);
                failures.push_back({slot.flip, "hung (killed after the time limit)", Output(slot)});
                slot.child = -1;
                --running;
                continue;
            }
            if (!done)
            {
                WatchForClose(slot);
                continue;
            }
            slot.child = -1;
            --running;
            // Checked ahead of the wait macros because this value is no wait status.
            if (status == kServerLost)
            {
                failures.push_back({slot.flip, "the fork server ended", Output(slot)});
                continue;
            }
            // 0 is a scripted quit and 1 a refusal of the data; both are acceptable answers to a
            // damaged byte and are only counted.
            if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1))
            {
                ++m_ExitCodes[WEXITSTATUS(status)];
                continue;
            }
            // With SIGTERM as 15 this is exit code 143. It counts as an unanswered close only if
            // this sweep sent the signal, and it earns one further run; a second 143 is a failure.
            const bool unansweredClose = slot.closeSent && WIFEXITED(status) && WEXITSTATUS(status) == kUnansweredCloseExitCode;
            if (unansweredClose && !slot.secondRun)
            {
                work.emplace_back(slot.flip, true);
                ++m_RunAgain;
                continue;
            }
            // A segmentation fault reads as "signal 11", a sanitizer's report as "exit code 86".
            std::string what = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                   : "exit code " + std::to_string(WEXITSTATUS(status));
            if (slot.secondRun)
                what += " when run again (the first run did not answer its close in time)";
            failures.push_back({slot.flip, what, Output(slot)});
        }
        // Keeps the polling from using a whole core; ends and limits are therefore noticed a few
        // milliseconds late.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return failures;
}

// Up to 1 MiB from the end of each log, console first. A slot number out of range throws from
// at().
std::string ByteFlipSweep::SlotLog(std::size_t slot) const
{
    return Tail(m_Slots.at(slot).root / "console.txt", 1 << 20) + Tail(m_Slots.at(slot).root / "log.txt", 1 << 20);
}

// Start deletes the result before each run, so this is what the latest run in the first slot
// wrote, or empty if it wrote none. Needs at least one prepared slot.
std::string ByteFlipSweep::FirstResult() const
{
    const std::vector<char> bytes = ReadBytes(m_Slots.front().root / "result.txt");
    return std::string(bytes.begin(), bytes.end());
}

// Only files named in the settings were read by Prepare, so flips have to keep to those names.
const std::vector<char>& ByteFlipSweep::OriginalOf(const std::string& file) const
{
    for (const auto& entry : m_Originals)
        if (entry.first == file)
            return entry.second;
    return m_Originals.front().second;
}

// A flipped byte of the stored player settings can turn the log file off; the player then writes
// to the console instead, so both are watched.
void ByteFlipSweep::WatchForClose(Slot& slot)
{
    const Clock::time_point now = Clock::now();
    // Reads the logs at most about every 200 ms per slot, and no more once the text has been seen.
    if (!slot.engineStartSeen && now - slot.lastLogCheck > std::chrono::milliseconds(200))
    {
        slot.lastLogCheck = now;
        if (HeadHasStartText(slot.root / "log.txt") || HeadHasStartText(slot.root / "console.txt"))
        {
            slot.engineStartSeen = true;
            slot.engineStarted = now;
        }
    }
    // The delay counts from when the start text was seen, so a slow start does not use it up. A
    // SIGTERM sent before the handlers exist would end the game by signal and be listed as a
    // failure. closeSent limits it to one signal per run.
    if (slot.engineStartSeen && !slot.closeSent &&
        std::chrono::duration<double>(now - slot.engineStarted).count() > m_Settings.closeAfterStartSeconds)
    {
        ::kill(slot.child, SIGTERM);
        slot.closeSent = true;
        ++m_Closed;
    }
}

std::string ByteFlipSweep::Output(const Slot& slot)
{
    return Tail(slot.root / "console.txt", 1500) + "\n--- log tail ---\n" + Tail(slot.root / "log.txt", 2500);
}

// Restores the slot, applies the flip and launches the game, directly or through the slot's
// server. False means that no run was recorded in the slot, so it stays idle.
bool ByteFlipSweep::Start(Slot& slot, const Flip& flip)
{
    const fs::path data = slot.root / "Game_Data";
    // Undoes the previous flip first, so that each run differs from the original by one byte at
    // most. If the restore fails the name is kept, and the next start tries again.
    if (!slot.dirtyFile.empty() && !WriteBytes(data / slot.dirtyFile, OriginalOf(slot.dirtyFile)))
        return false;
    slot.dirtyFile.clear();
    // Without an offset the data stays as it was, and the run shows how the untouched game behaves
    // with the given option.
    if (flip.offset != kNoFlip)
    {
        std::vector<char> bytes = OriginalOf(flip.file);
        if (flip.offset >= bytes.size())
            return false;
        // Exclusive or inverts just the bits set in the mask: 0x41 with mask 0x01 becomes 0x40. A
        // mask of 0 would change nothing.
        bytes[flip.offset] = static_cast<char>(bytes[flip.offset] ^ flip.mask);
        if (!WriteBytes(data / flip.file, bytes))
            return false;
        slot.dirtyFile = flip.file;
    }
    // Crash folders of an earlier run would only fill the disk.
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(slot.root, error))
        if (entry.path().filename().string().rfind("Crash_", 0) == 0)
            fs::remove_all(entry.path(), error);

    // A log left from the previous run would show the start text at once and bring the close
    // request too early.
    fs::remove(slot.root / "log.txt", error);
    fs::remove(slot.root / "result.txt", error);
    std::vector<std::string> texts = {(slot.root / "Game").string()};
    texts.insert(texts.end(), m_Settings.arguments.begin(), m_Settings.arguments.end());
    if (!flip.option.empty())
        texts.push_back(flip.option);
    texts.push_back("-logfile");
    texts.push_back((slot.root / "log.txt").string());

    pid_t child = -1;
    if (slot.server > 0)
    {
        // A request is a 32-bit byte count followed by the arguments, each ended by a zero byte:
        // "Game" and "-x" make 8 bytes. The server answers with the child's process id, and a
        // number of 0 or less counts as a failed start.
        std::string request;
        for (const std::string& text : texts)
            request.append(text).push_back('\0');
        const auto size = static_cast<std::uint32_t>(request.size());
        std::int32_t started = -1;
        if (!WriteAll(slot.requests, &size, sizeof(size)) || !WriteAll(slot.requests, request.data(), request.size()) ||
            !ReadNumber(slot.replies, started) || started <= 0)
            return false;
        child = started;
    }
    else
    {
        std::vector<std::string> environment = Environment(slot);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string console = (slot.root / "console.txt").string();
        // Truncating drops the previous run's console text, which would otherwise be searched for
        // the start text.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Comes after the open, so that standard error shares the console file and its write
        // position with standard output.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const int spawned = posix_spawn(&child, texts[0].c_str(), &actions, nullptr, Pointers(texts).data(),
                                        Pointers(environment).data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return false;
    }
    // Recorded only after a successful launch; a positive child is what marks the slot as busy.
    slot.child = child;
    slot.flip = flip;
    slot.started = Clock::now();
    slot.lastLogCheck = slot.started;
    slot.engineStartSeen = false;
    slot.closeSent = false;
    return true;
}

// An audio driver SDL does not know: every run plays into the no-sound output. Preferences per
// game folder: a flipped byte may make a run write its own. The managed runtime keeps allocations
// to the end; memory errors are what this looks for, and a sanitizer's report must not end the run
// with the 1 of a refusal.
std::vector<std::string> ByteFlipSweep::Environment(const Slot& slot) const
{
    const std::string sanitizerExit = "exitcode=" + std::to_string(kSanitizerExitCode);
    std::vector<std::string> added = {"SDL_AUDIODRIVER=morvo-no-device",
                                      "MORVO_DEMO_RESULT=" + (slot.root / "result.txt").string(),
                                      "XDG_CONFIG_HOME=" + (slot.root / "config").string(),
                                      "ASAN_OPTIONS=detect_leaks=0:" + sanitizerExit, "UBSAN_OPTIONS=" + sanitizerExit};
    added.insert(added.end(), m_Settings.environment.begin(), m_Settings.environment.end());
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text = *entry;
        // An inherited variable is dropped when an added one has the same name, because with
        // duplicates a program may find the old value first. MORVO_LOG_FILE is dropped even
        // without a replacement, so the caller's setting does not reach the runs.
        bool replaced = NameOf(text) == "MORVO_LOG_FILE";
        for (const std::string& variable : added)
            replaced = replaced || NameOf(variable) == NameOf(text);
        if (!replaced)
            environment.push_back(text);
    }
    environment.insert(environment.end(), added.begin(), added.end());
    return environment;
}

// The server gets the environment every run of this folder gets, so its runs see what a started
// executable would.
bool ByteFlipSweep::StartServer(Slot& slot)
{
    // A server that ended is reported by its run, not by this process ending on a write to its pipe.
    ::signal(SIGPIPE, SIG_IGN);
    int requests[2];
    int replies[2];
    // Close-on-exec keeps other started processes from inheriting these ends; a stray copy of the
    // write end would stop the server from seeing the end of its input. The dup2 actions below
    // give the server its two ends without that flag.
    if (::pipe2(requests, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(replies, O_CLOEXEC) != 0)
    {
        ::close(requests[0]);
        ::close(requests[1]);
        return false;
    }
    // The server's standard output carries its replies, so the console file is passed as an
    // argument instead.
    std::vector<std::string> texts = {(slot.root / "Game").string(), "--fork-server",
                                      (slot.root / "console.txt").string()};
    std::vector<std::string> environment = Environment(slot);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, requests[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, replies[1], STDOUT_FILENO);
    pid_t server = -1;
    const int spawned =
        posix_spawn(&server, texts[0].c_str(), &actions, nullptr, Pointers(texts).data(), Pointers(environment).data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(requests[0]);
    ::close(replies[1]);
    // Stored before the result is checked, so the destructor closes them after a failed spawn too.
    // The process id is set only on success, and an unset one is not waited for.
    slot.requests = requests[1];
    slot.replies = replies[0];
    if (spawned != 0)
        return false;
    slot.server = server;
    return true;
}

// Tells whether the slot's run is over and, if so, puts its wait status in status. Each end can be
// fetched once, so callers must mark the slot idle after true. A status left by a false answer
// means nothing.
bool ByteFlipSweep::Ended(Slot& slot, int& status, bool block)
{
    if (slot.server <= 0)
    {
        pid_t done = -1;
        // Without block, waitpid answers 0 while the child is running, which differs from its id
        // and so gives false.
        while ((done = ::waitpid(slot.child, &status, block ? 0 : WNOHANG)) < 0 && errno == EINTR)
        {
        }
        return done == slot.child;
    }
    // The run is the server's child, not this process's, so its status arrives over the pipe. A
    // closed pipe also wakes poll; the read then fails and the loss of the server is reported
    // instead of a status.
    pollfd ready = {slot.replies, POLLIN, 0};
    if (::poll(&ready, 1, block ? -1 : 0) == 0)
        return false;
    std::int32_t reply = 0;
    status = ReadNumber(slot.replies, reply) ? reply : kServerLost;
    return true;
}
} // namespace ByteFlipSweeps
