#pragma once

// Runs a game over copies of its data folder with one byte flipped (XOR 0xFF, or another mask)
// each, as a user would run it, several children at a time, each in a game folder of its own.
// Whatever the damage, a run must end with exit code 0 (it ran, or was asked to close) or 1 (it
// refused the data): never a signal, never a hang. A run asked to close that the player itself
// ended for not answering in time (exit code 143) is run once more before it counts: on a loaded
// machine an orderly quit can outlast the player's limit, while a run that hangs does so again.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace ByteFlipSweeps
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kNoFlip = static_cast<std::size_t>(-1);

struct SweepSettings
{
    fs::path game;                         // the executable, copied into every game folder
    fs::path sourceData;                   // its data folder, copied likewise
    std::vector<std::string> files;        // the data files that flips name
    std::vector<std::string> arguments;    // given to every run (the log file is added)
    std::vector<std::string> environment;  // set for every run, replacing variables of the same name
    // A run still going this long after its engine start-up line is asked to close (SIGTERM, an
    // orderly quit that exits with 0); one still going at the second limit has hung and is killed.
    double closeAfterStartSeconds = 8.0;
    double killAfterSeconds = 60.0;
    // The game is a fork server (Tests/PlayerForkServer.cpp): each game folder starts it once and
    // asks it for every run, instead of starting the executable afresh.
    bool forkServer = false;
};

struct Flip
{
    std::string file;
    std::size_t offset = kNoFlip;          // kNoFlip: the data folder is run as it is
    std::string option = std::string();   // one more argument of this run, when not empty
    unsigned char mask = 0xFF;             // what the byte is XORed with
};

struct Outcome
{
    Flip flip;
    std::string what;
    std::string output;
};

std::vector<char> ReadBytes(const fs::path& path);
bool WriteBytes(const fs::path& path, const std::vector<char>& bytes);
std::size_t EnvironmentNumber(const char* name, std::size_t fallback);

class ByteFlipSweep
{
public:
    ByteFlipSweep(SweepSettings settings, std::size_t jobs) : m_Settings(std::move(settings)), m_Jobs(jobs) {}
    ~ByteFlipSweep();
    ByteFlipSweep(const ByteFlipSweep&) = delete;
    ByteFlipSweep& operator=(const ByteFlipSweep&) = delete;

    bool Prepare();
    const std::vector<std::pair<std::string, std::vector<char>>>& Originals() const { return m_Originals; }
    // Runs every flip; answers the runs that did not end with exit code 0 or 1.
    std::vector<Outcome> Run(const std::vector<Flip>& flips);

    // The data folder of the first game folder, for damage other than a flipped byte.
    fs::path FirstDataFolder() const { return m_Slots.front().root / "Game_Data"; }
    // What the first game folder's run printed before its log opened, then its log.
    std::string FirstLog() const { return SlotLog(0); }
    // The same for game folder `slot`, which runs flip number `slot` of a sweep's first round.
    std::string SlotLog(std::size_t slot) const;
    // What the first game folder's run wrote to the file its MORVO_DEMO_RESULT names.
    std::string FirstResult() const;
    int ExitCount(int code) const { return m_ExitCodes[code]; }
    int ClosedCount() const { return m_Closed; }
    // Runs started again because their close was not answered in time the first time.
    int RunAgainCount() const { return m_RunAgain; }

private:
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
        bool secondRun = false; // the flip's run again after an unanswered close
        std::string dirtyFile; // the data file that holds a flipped byte now
        pid_t server = -1;     // the fork server of this folder, and the ends of its pipes
        int requests = -1;
        int replies = -1;
    };

    const std::vector<char>& OriginalOf(const std::string& file) const;
    void WatchForClose(Slot& slot);
    bool Start(Slot& slot, const Flip& flip);
    bool StartServer(Slot& slot);
    std::vector<std::string> Environment(const Slot& slot) const;
    // The run's wait status once it ended; false while it goes on (or, with `block`, never).
    bool Ended(Slot& slot, int& status, bool block);
    static std::string Output(const Slot& slot);

    SweepSettings m_Settings;
    std::size_t m_Jobs;
    fs::path m_Root;
    std::vector<std::pair<std::string, std::vector<char>>> m_Originals;
    std::vector<Slot> m_Slots;
    int m_ExitCodes[2] = {0, 0};
    int m_Closed = 0;
    int m_RunAgain = 0;
};
} // namespace ByteFlipSweeps
