// Every byte of the demo's mainData and level0 flipped (XOR 0xFF), one at a time, each damaged copy
// run by the demo game in a child process as a user would run it. Whatever the damage, the player
// ends with exit code 0 (it ran, or was asked to close) or 1 (it refused the data): never a signal,
// never a hang. Children run several at a time, each in a game folder of its own.
//
// MORVO_SWEEP_STRIDE=N flips every Nth byte only (the sanitizer build takes every 16th by default);
// MORVO_SWEEP_JOBS sets how many children run at once.
#include "Tools/DemoGame/Tests/ByteFlipSweep.h"

#include "Runtime/Mono/ManagedAssemblyCheck.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace ByteFlipSweeps;

namespace
{
// A run still going this long after its engine start-up line is asked to close as a user would
// (SIGTERM: an orderly quit that exits with 0); the demo itself quits after about 35 frames and once
// its falling box rests (a fraction of a second of game time), so only runs whose scripts no longer
// reach their quit wait for it. A run still going at the second limit has hung and is killed.
// The sweep's runs fork from a server that has the player loaded (PlayerForkServer.cpp). Under the
// address sanitizer such runs were seen to stall far more often than started executables (most of a
// sample asked to close and ending without answering, against a fifth of the same sample started
// afresh, side by side), so the sanitizer's sample starts the executable for each run.
#if defined(MORVO_SANITIZER_BUILD)
constexpr double kCloseAfterStartSeconds = 20.0;
constexpr double kKillAfterSeconds = 180.0;
constexpr std::size_t kDefaultStride = 16;
constexpr bool kSweepThroughForkServer = false;
#else
constexpr double kCloseAfterStartSeconds = 8.0;
constexpr double kKillAfterSeconds = 60.0;
constexpr std::size_t kDefaultStride = 1;
constexpr bool kSweepThroughForkServer = true;
#endif
// A run spends nearly all its time asleep (frame waits, the runtime's threads parked), so how many
// can run at once is set by how many can wait side by side, not by the cores: a count tied to the
// cores would make a 2-core machine take several times as long for the same processor time.
constexpr std::size_t kDefaultJobs = 16;

SweepSettings DemoSettings()
{
    SweepSettings settings;
    settings.game = MORVO_DEMO_GAME;
    settings.sourceData = fs::path(MORVO_DEMO_GAME).string() + "_Data";
    settings.files = {"mainData", "level0"};
    settings.arguments = {"-batchmode", "-no-dialogs"};
    settings.closeAfterStartSeconds = kCloseAfterStartSeconds;
    settings.killAfterSeconds = kKillAfterSeconds;
    return settings;
}
} // namespace

TEST(DemoByteFlipSweep, EveryFlippedByteOfMainDataAndLevel0EndsWithExitZeroOrOne)
{
    const std::size_t jobs = EnvironmentNumber("MORVO_SWEEP_JOBS", kDefaultJobs);
    const std::size_t stride = EnvironmentNumber("MORVO_SWEEP_STRIDE", kDefaultStride);
    SweepSettings settings = DemoSettings();
    if (kSweepThroughForkServer)
    {
        settings.game = MORVO_PLAYER_FORK_SERVER;
        settings.forkServer = true;
    }
    ByteFlipSweep sweep(settings, jobs);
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
                "close), %d exit 1, %zu failed; %d run again after a close not answered in time\n",
                flips.size(), stride, jobs, seconds, sweep.ExitCount(0), sweep.ClosedCount(), sweep.ExitCount(1),
                failures.size(), sweep.RunAgainCount());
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
        ByteFlipSweep run(DemoSettings(), 1);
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

// A byte of each assembly flipped where the runtime would trust it: the second type's name then lies
// past the string heap, which ends the process inside the runtime once it reads the type. The
// player refuses the assembly with the reason instead, and runs on without it until asked to close.
TEST(DemoManagedDamage, AnAssemblyTheRuntimeWouldCrashOnIsRefusedWithTheReason)
{
    SweepSettings settings = DemoSettings();
    settings.files = {"Managed/DemoGame.dll", "Managed/MorvoEngine.dll"};
    ByteFlipSweep sweep(settings, settings.files.size());
    ASSERT_TRUE(sweep.Prepare());
    std::vector<Flip> flips;
    for (const auto& [file, bytes] : sweep.Originals())
    {
        ManagedAssembly::Layout layout;
        std::string problem;
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        ASSERT_TRUE(ManagedAssembly::ReadLayout(data, bytes.size(), layout, problem)) << file << ": " << problem;
        const std::size_t width = layout.tables[ManagedAssembly::kTypeDef].columnSize[1];
        flips.push_back({file, layout.CellOffset(ManagedAssembly::kTypeDef, 2, 1) + width - 1});
    }
    const std::vector<Outcome> failures = sweep.Run(flips);
    for (const Outcome& failure : failures)
        ADD_FAILURE() << failure.flip.file << ": " << failure.what << "\n" << failure.output;
    for (std::size_t slot = 0; slot < flips.size(); ++slot)
    {
        const std::string log = sweep.SlotLog(slot);
        const std::string& file = flips[slot].file;
        EXPECT_NE(log.find("The assembly " + file + " is damaged and is not loaded: row 2 of its TypeDef table names "
                           "string"),
                  std::string::npos)
            << log.substr(0, 4000);
        EXPECT_NE(log.find("Loading script assembly \"" + file + "\" failed!"), std::string::npos) << log.substr(0, 4000);
    }
}

// A stand-in game for the runner's own tests: a shell script in a folder of its own, with a
// 16-byte mainData beside it. The folder goes when the test ends.
class StandInGame
{
public:
    explicit StandInGame(const std::string& script)
    {
        std::string folder = (fs::temp_directory_path() / "morvo-sweep-runner-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr)
            return;
        m_Folder = folder;
        const fs::path game = m_Folder / "Game";
        WriteBytes(game, std::vector<char>(script.begin(), script.end()));
        fs::permissions(game, fs::perms::owner_all);
        fs::create_directories(m_Folder / "Game_Data");
        WriteBytes(m_Folder / "Game_Data" / "mainData", std::vector<char>(16, 0));
    }
    ~StandInGame()
    {
        std::error_code error;
        if (!m_Folder.empty())
            fs::remove_all(m_Folder, error);
    }
    SweepSettings Settings() const
    {
        SweepSettings settings;
        settings.game = m_Folder / "Game";
        settings.sourceData = m_Folder / "Game_Data";
        settings.files = {"mainData"};
        return settings;
    }

private:
    fs::path m_Folder;
};

// A sanitizer's report in a run is a failure of the sweep, not the exit code 1 of a refused file:
// a stand-in game ends with the code its sanitizer options name and the sweep reports that run.
TEST(DemoByteFlipSweepRunner, ASanitizerReportIsAFailureNotARefusal)
{
    const StandInGame game("#!/bin/sh\n"
                           "echo Initialize engine version\n"
                           "code=$(echo \"$ASAN_OPTIONS:$UBSAN_OPTIONS\" | sed -n 's/.*exitcode=\\([0-9]*\\).*/\\1/p')\n"
                           "exit ${code:-1}\n");
    ByteFlipSweep sweep(game.Settings(), 1);
    ASSERT_TRUE(sweep.Prepare());
    const std::vector<Outcome> failures = sweep.Run({{"mainData", 3}});
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].what.rfind("exit code ", 0), 0u) << failures[0].what;
    EXPECT_NE(failures[0].what, "exit code 1");
    EXPECT_EQ(sweep.ExitCount(1), 0);
}

// A run asked to close that the player ends for not answering in time (143) goes again once after
// the other runs; only a second such end is a failure, so a quit slowed by a loaded machine passes
// and a run that never answers is still reported. Stand-in games answer the close at once, only
// on their second run, or never.
TEST(DemoByteFlipSweepRunner, ARunWhoseCloseWasNotAnsweredInTimeGoesOnceMoreBeforeItFails)
{
    struct Case
    {
        const char* name;
        const char* onClose;
        int exitZero;
        int runAgain;
        const char* failure;
    };
    const Case cases[] = {
        {"answers at once", "exit 0", 1, 0, nullptr},
        {"answers when run again", "[ -e \"$0.closed\" ] && exit 0; touch \"$0.closed\"; exit 143", 1, 1, nullptr},
        {"never answers", "exit 143", 0, 1,
         "exit code 143 when run again (the first run did not answer its close in time)"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        const StandInGame game(std::string("#!/bin/sh\n"
                                           "trap '") + test.onClose + "' TERM\n"
                                           "echo Initialize engine version\n"
                                           "while :; do sleep 0.02; done\n");
        SweepSettings settings = game.Settings();
        settings.closeAfterStartSeconds = 0.0;
        settings.killAfterSeconds = 20.0;
        // One game folder: the second run finds what the first left beside the game.
        ByteFlipSweep sweep(settings, 1);
        ASSERT_TRUE(sweep.Prepare());
        const std::vector<Outcome> failures = sweep.Run({{"mainData", 3}});
        EXPECT_EQ(sweep.ExitCount(0), test.exitZero);
        EXPECT_EQ(sweep.RunAgainCount(), test.runAgain);
        ASSERT_EQ(failures.size(), test.failure != nullptr ? 1u : 0u);
        if (test.failure != nullptr)
        {
            EXPECT_EQ(failures[0].what, test.failure);
        }
    }
}

// The fork server's runs end as the executable's would: the untouched data runs and exits with 0, a
// damaged header is refused with 1, and a run killed at the time limit is a failure. Each row's
// runs go through one server after the other, so a server keeps answering after a run it lost.
TEST(DemoByteFlipSweepRunner, TheForkServerReportsEachRunsEndAsTheExecutableWould)
{
    struct Case
    {
        const char* name;
        double killAfterSeconds;
        int exitZero;
        int exitOne;
        std::size_t hung;
    };
    const Case cases[] = {
        {"within the time limit", kKillAfterSeconds, 1, 1, 0},
        {"killed at once", 0.0, 0, 0, 2},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        SweepSettings settings = DemoSettings();
        settings.game = MORVO_PLAYER_FORK_SERVER;
        settings.forkServer = true;
        settings.killAfterSeconds = test.killAfterSeconds;
        ByteFlipSweep sweep(settings, 1);
        ASSERT_TRUE(sweep.Prepare());
        const std::vector<Outcome> failures = sweep.Run({{"mainData", kNoFlip}, {"mainData", 0}});
        EXPECT_EQ(sweep.ExitCount(0), test.exitZero);
        EXPECT_EQ(sweep.ExitCount(1), test.exitOne);
        ASSERT_EQ(failures.size(), test.hung);
        for (const Outcome& failure : failures)
            EXPECT_EQ(failure.what, "hung (killed after the time limit)");
        // The refused run's reason reached the game folder's log, as the executable's would.
        if (test.hung == 0)
        {
            EXPECT_NE(sweep.FirstLog().find("The main data file 'mainData' is damaged"), std::string::npos)
                << sweep.FirstLog();
        }
    }
}
