// Every byte of the demo's mainData and level0 flipped (XOR 0xFF), one at a time, each damaged copy
// run by the demo game in a child process as a user would run it. Whatever the damage, the player
// ends with exit code 0 (it ran, or was asked to close) or 1 (it refused the data): never a signal,
// never a hang. Children run several at a time, each in a game folder of its own.
//
// MORVO_SWEEP_STRIDE=N flips every Nth byte only (the sanitizer build takes every 16th by default);
// MORVO_SWEEP_JOBS sets how many children run at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace
{
// A run still going this long after its engine start-up line is asked to close as a user would
// (SIGTERM: an orderly quit that exits with 0); the demo itself quits after about 35 frames and once
// its falling box rests (a fraction of a second of game time), so only runs whose scripts no longer
// reach their quit wait for it. A run still going at the second limit has hung and is killed.
#if defined(MORVO_SANITIZER_BUILD)
constexpr double kCloseAfterStartSeconds = 20.0;
constexpr double kKillAfterSeconds = 180.0;
constexpr std::size_t kDefaultStride = 16;
#else
constexpr double kCloseAfterStartSeconds = 8.0;
constexpr double kKillAfterSeconds = 60.0;
constexpr std::size_t kDefaultStride = 1;
#endif
// A run spends nearly all its time asleep (frame waits, the runtime's threads parked), so how many
// can run at once is set by how many can wait side by side, not by the cores: a count tied to the
// cores would make a 2-core machine take several times as long for the same processor time.
constexpr std::size_t kDefaultJobs = 16;
// The signal handlers are in place once this is logged.
constexpr char kStartedText[] = "Initialize engine version";

std::vector<char> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteBytes(const fs::path& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string Tail(const fs::path& path, std::size_t length)
{
    const std::vector<char> bytes = ReadBytes(path);
    const std::size_t start = bytes.size() > length ? bytes.size() - length : 0;
    return std::string(bytes.begin() + static_cast<long>(start), bytes.end());
}

std::size_t EnvironmentNumber(const char* name, std::size_t fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || text[0] == '\0')
        return fallback;
    const long value = std::atol(text);
    return value > 0 ? static_cast<std::size_t>(value) : fallback;
}

constexpr std::size_t kNoFlip = static_cast<std::size_t>(-1);

struct Flip
{
    std::string file; // "mainData" or "level0"
    std::size_t offset; // kNoFlip: the data folder is run as it is
};

// One game folder and the child running in it.
struct Slot
{
    fs::path root;
    pid_t child = -1;
    Flip flip;
    Clock::time_point started;
    Clock::time_point engineStarted;
    Clock::time_point lastLogCheck;
    bool engineStartSeen = false;
    bool closeSent = false;
    std::string dirtyFile; // the data file that holds a flipped byte now
};

struct Outcome
{
    Flip flip;
    std::string what;
    std::string output;
};

class ByteFlipSweep
{
public:
    ByteFlipSweep(fs::path sourceData, std::size_t jobs) : m_SourceData(std::move(sourceData)), m_Jobs(jobs) {}

    bool Prepare()
    {
        std::string pattern = (fs::temp_directory_path() / "morvo-sweep-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            return false;
        m_Root = pattern;
        for (const char* name : {"mainData", "level0"})
            m_Originals.emplace_back(name, ReadBytes(m_SourceData / name));
        for (std::size_t i = 0; i < m_Jobs; ++i)
        {
            Slot slot;
            slot.root = m_Root / ("slot" + std::to_string(i));
            std::error_code error;
            fs::create_directories(slot.root / "config", error);
            fs::copy(m_SourceData, slot.root / "Game_Data", fs::copy_options::recursive, error);
            if (error)
                return false;
            fs::copy_file(MORVO_DEMO_GAME, slot.root / "Game", error);
            if (error)
                return false;
            fs::permissions(slot.root / "Game", fs::perms::owner_all, fs::perm_options::add, error);
            m_Slots.push_back(slot);
        }
        return true;
    }

    ~ByteFlipSweep()
    {
        for (Slot& slot : m_Slots)
        {
            if (slot.child > 0)
            {
                ::kill(slot.child, SIGKILL);
                ::waitpid(slot.child, nullptr, 0);
            }
        }
        std::error_code error;
        if (!m_Root.empty())
            fs::remove_all(m_Root, error);
    }

    const std::vector<std::pair<std::string, std::vector<char>>>& Originals() const { return m_Originals; }

    // Runs every flip; answers the runs that did not end with exit code 0 or 1.
    std::vector<Outcome> Run(const std::vector<Flip>& flips)
    {
        std::vector<Outcome> failures;
        std::size_t next = 0;
        std::size_t running = 0;
        while (next < flips.size() || running > 0)
        {
            for (Slot& slot : m_Slots)
            {
                if (slot.child <= 0 && next < flips.size())
                {
                    if (Start(slot, flips[next]))
                        ++running;
                    else
                        failures.push_back({flips[next], "could not start", ""});
                    ++next;
                }
            }
            for (Slot& slot : m_Slots)
            {
                if (slot.child <= 0)
                    continue;
                int status = 0;
                const pid_t done = ::waitpid(slot.child, &status, WNOHANG);
                const double seconds = std::chrono::duration<double>(Clock::now() - slot.started).count();
                if (done == 0 && seconds > kKillAfterSeconds)
                {
                    ::kill(slot.child, SIGKILL);
                    ::waitpid(slot.child, &status, 0);
                    failures.push_back({slot.flip, "hung (killed after the time limit)", Output(slot)});
                    slot.child = -1;
                    --running;
                    continue;
                }
                if (done == 0)
                {
                    WatchForClose(slot);
                    continue;
                }
                slot.child = -1;
                --running;
                if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1))
                {
                    ++m_ExitCodes[WEXITSTATUS(status)];
                    continue;
                }
                const std::string what = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                             : "exit code " + std::to_string(WEXITSTATUS(status));
                failures.push_back({slot.flip, what, Output(slot)});
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return failures;
    }

    // The data folder of the first game folder, for damage other than a flipped byte.
    fs::path FirstDataFolder() const { return m_Slots.front().root / "Game_Data"; }
    // What the first game folder's run printed before its log opened, then its log.
    std::string FirstLog() const
    {
        return Tail(m_Slots.front().root / "console.txt", 1 << 20) + Tail(m_Slots.front().root / "log.txt", 1 << 20);
    }
    int ExitCount(int code) const { return m_ExitCodes[code]; }
    int ClosedCount() const { return m_Closed; }

private:
    const std::vector<char>& OriginalOf(const std::string& file) const
    {
        for (const auto& entry : m_Originals)
            if (entry.first == file)
                return entry.second;
        return m_Originals.front().second;
    }

    static bool HeadHasStartText(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::string head(16384, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        head.resize(static_cast<std::size_t>(in.gcount()));
        return head.find(kStartedText) != std::string::npos;
    }

    // A flipped byte of the stored player settings can turn the log file off; the player then
    // writes to the console instead, so both are watched.
    static bool LogShowsEngineStart(const Slot& slot)
    {
        return HeadHasStartText(slot.root / "log.txt") || HeadHasStartText(slot.root / "console.txt");
    }

    void WatchForClose(Slot& slot)
    {
        const Clock::time_point now = Clock::now();
        if (!slot.engineStartSeen && now - slot.lastLogCheck > std::chrono::milliseconds(200))
        {
            slot.lastLogCheck = now;
            if (LogShowsEngineStart(slot))
            {
                slot.engineStartSeen = true;
                slot.engineStarted = now;
            }
        }
        if (slot.engineStartSeen && !slot.closeSent &&
            std::chrono::duration<double>(now - slot.engineStarted).count() > kCloseAfterStartSeconds)
        {
            ::kill(slot.child, SIGTERM);
            slot.closeSent = true;
            ++m_Closed;
        }
    }

    static std::string Output(const Slot& slot)
    {
        return Tail(slot.root / "console.txt", 1500) + "\n--- log tail ---\n" + Tail(slot.root / "log.txt", 2500);
    }

    bool Start(Slot& slot, const Flip& flip)
    {
        const fs::path data = slot.root / "Game_Data";
        if (!slot.dirtyFile.empty() && !WriteBytes(data / slot.dirtyFile, OriginalOf(slot.dirtyFile)))
            return false;
        if (flip.offset != kNoFlip)
        {
            std::vector<char> bytes = OriginalOf(flip.file);
            bytes[flip.offset] = static_cast<char>(bytes[flip.offset] ^ 0xFF);
            if (!WriteBytes(data / flip.file, bytes))
                return false;
            slot.dirtyFile = flip.file;
        }
        // Crash folders of an earlier run would only fill the disk.
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(slot.root, error))
            if (entry.path().filename().string().rfind("Crash_", 0) == 0)
                fs::remove_all(entry.path(), error);

        fs::remove(slot.root / "log.txt", error);
        std::vector<std::string> texts = {(slot.root / "Game").string(), "-batchmode", "-no-dialogs", "-logfile",
                                          (slot.root / "log.txt").string()};
        std::vector<char*> arguments;
        for (std::string& text : texts)
            arguments.push_back(text.data());
        arguments.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string text = *entry;
            if (text.rfind("MORVO_DEMO_RESULT=", 0) != 0 && text.rfind("MORVO_LOG_FILE=", 0) != 0 &&
                text.rfind("XDG_CONFIG_HOME=", 0) != 0 && text.rfind("ASAN_OPTIONS=", 0) != 0 &&
                text.rfind("SDL_AUDIODRIVER=", 0) != 0)
                environment.push_back(text);
        }
        // An audio driver SDL does not know: every run plays into the no-sound output.
        environment.push_back("SDL_AUDIODRIVER=morvo-no-device");
        environment.push_back("MORVO_DEMO_RESULT=" + (slot.root / "result.txt").string());
        // Preferences per slot: a flipped byte may make a run write its own.
        environment.push_back("XDG_CONFIG_HOME=" + (slot.root / "config").string());
        // The managed runtime keeps allocations to the end; memory errors are what this looks for.
        environment.push_back("ASAN_OPTIONS=detect_leaks=0");
        std::vector<char*> envp;
        for (std::string& text : environment)
            envp.push_back(text.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string console = (slot.root / "console.txt").string();
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        pid_t child = -1;
        const int spawned = posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return false;
        slot.child = child;
        slot.flip = flip;
        slot.started = Clock::now();
        slot.lastLogCheck = slot.started;
        slot.engineStartSeen = false;
        slot.closeSent = false;
        return true;
    }

    fs::path m_SourceData;
    std::size_t m_Jobs;
    fs::path m_Root;
    std::vector<std::pair<std::string, std::vector<char>>> m_Originals;
    std::vector<Slot> m_Slots;
    int m_ExitCodes[2] = {0, 0};
    int m_Closed = 0;
};
} // namespace

TEST(DemoByteFlipSweep, EveryFlippedByteOfMainDataAndLevel0EndsWithExitZeroOrOne)
{
    const fs::path sourceData = fs::path(MORVO_DEMO_GAME).string() + "_Data";
    const std::size_t jobs = EnvironmentNumber("MORVO_SWEEP_JOBS", kDefaultJobs);
    const std::size_t stride = EnvironmentNumber("MORVO_SWEEP_STRIDE", kDefaultStride);
    ByteFlipSweep sweep(sourceData, jobs);
    ASSERT_TRUE(sweep.Prepare());

    std::vector<Flip> flips;
    for (const auto& [file, bytes] : sweep.Originals())
    {
        ASSERT_FALSE(bytes.empty()) << file;
        for (std::size_t offset = 0; offset < bytes.size(); offset += stride)
            flips.push_back({file, offset});
    }
    const auto start = Clock::now();
    const std::vector<Outcome> failures = sweep.Run(flips);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("byte-flip sweep: %zu runs (stride %zu, %zu at a time) in %.1f s: %d exit 0 (%d of them asked to "
                "close), %d exit 1, %zu failed\n",
                flips.size(), stride, jobs, seconds, sweep.ExitCount(0), sweep.ClosedCount(), sweep.ExitCount(1),
                failures.size());
    for (std::size_t i = 0; i < failures.size(); ++i)
    {
        const Outcome& failure = failures[i];
        ADD_FAILURE() << failure.flip.file << " byte " << failure.flip.offset << " XOR 0xFF: " << failure.what
                      << (i < 5 ? "\n" + failure.output : std::string());
    }
}

// The managed side of the data: a folder where a game assembly should be, and a stored assembly
// list that no longer names the engine assembly. Each is reported and the player ends in order.
TEST(DemoManagedDamage, AFolderNamedLikeAnAssemblyOrALostEngineEntryIsReportedNotACrash)
{
    const fs::path sourceData = fs::path(MORVO_DEMO_GAME).string() + "_Data";
    struct Case
    {
        const char* name;
        void (*damage)(const fs::path& data);
        const char* message;
    };
    const Case cases[] = {
        {"Managed/DemoGame.dll is a folder",
         [](const fs::path& data) {
             fs::remove(data / "Managed" / "DemoGame.dll");
             fs::create_directory(data / "Managed" / "DemoGame.dll");
         },
         // Skipped as a missing game assembly is: the reload completes without it.
         "- Completed reload, in"},
        {"Managed/MorvoEngine.dll is a folder",
         [](const fs::path& data) {
             fs::remove(data / "Managed" / "MorvoEngine.dll");
             fs::create_directory(data / "Managed" / "MorvoEngine.dll");
         },
         "Loading script assembly \"Managed/MorvoEngine.dll\" failed!"},
        {"the assembly list's count is damaged",
         [](const fs::path& data) {
             // The list is a count, then each name as its length and bytes: the count sits 8 bytes
             // before the first name's text.
             std::vector<char> bytes = ReadBytes(data / "mainData");
             const std::string text(bytes.begin(), bytes.end());
             const std::size_t name = text.find("MorvoEngine.dll");
             ASSERT_NE(name, std::string::npos);
             ASSERT_GE(name, 8u);
             bytes[name - 8] = static_cast<char>(bytes[name - 8] ^ 0xFF);
             bytes[name - 5] = static_cast<char>(0x7F);
             ASSERT_TRUE(WriteBytes(data / "mainData", bytes));
         },
         // The manager's read is refused and it is made from code, or the list reads as empty.
         "Loading manager failed, creating from code|The stored assembly list names no engine assembly"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        ByteFlipSweep run(sourceData, 1);
        ASSERT_TRUE(run.Prepare());
        test.damage(run.FirstDataFolder());
        const std::vector<Outcome> failures = run.Run({{"mainData", kNoFlip}});
        for (const Outcome& failure : failures)
            ADD_FAILURE() << failure.what << "\n" << failure.output;
        const std::string log = run.FirstLog();
        const std::string messages = test.message;
        const std::size_t bar = messages.find('|');
        const bool found = log.find(messages.substr(0, bar)) != std::string::npos ||
                           (bar != std::string::npos && log.find(messages.substr(bar + 1)) != std::string::npos);
        EXPECT_TRUE(found) << log.substr(0, 4000);
    }
}
