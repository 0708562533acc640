#pragma once

// Level files written to a temporary data folder, a build with three levels, and the driving of
// the loading protocol from the test in place of the player loop.
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Player/Tests/PlayerTestSupport.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

class Object;
namespace Morvo
{
class GameObject;
}

// One game object of a level: its name and the name of its parent (empty for a root).
struct LevelGameObject
{
    const char* name;
    const char* parent;
};

class LevelLoadingTest : public PlayerClassesTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the game objects (with transforms and the parent links) in memory, writes them into
    // the data folder as the named file and deletes them again.
    void WriteLevel(const std::string& fileName, const std::vector<LevelGameObject>& gameObjects);
    // The same file held in memory as a stream (a level downloaded from the web).
    void StreamLevel(const std::string& streamName, const std::vector<LevelGameObject>& gameObjects);
    // Runtime game objects made in the scene.
    Morvo::GameObject* MakeRuntimeObject(const char* name, Morvo::GameObject* parent = nullptr);
    // The live game objects with that name.
    static int CountGameObjects(const char* name);
    static Morvo::GameObject* FindGameObject(const char* name);

    // Steps the main thread's half until the predicate holds or 30 s pass.
    template <typename Predicate>
    bool StepUntil(Predicate predicate)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!predicate())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            PreloadScheduler::Get().UpdatePreloadingSingleStep(false);
            Thread::SleepSeconds(0.001);
        }
        return true;
    }
    // Resolves the level by name and queues its load in the given mode.
    PreloadOperation* LoadLevel(const std::string& name, int mode);

    std::filesystem::path m_DataFolder;

private:
    ByteArray LevelBytes(const std::vector<LevelGameObject>& gameObjects);
    std::vector<ByteArray> m_StreamBytes;
    std::vector<BlockList> m_StreamBlocks;
};

// An operation that records when it is performed and, while held, blocks the loading thread.
class RecordingOperation final : public AsyncOperation
{
public:
    RecordingOperation(int label, std::vector<int>& log, std::mutex& logMutex) : m_Label(label), m_Log(log), m_LogMutex(logMutex) {}
    void Perform() override;
    bool IsDone() const override { return m_Performed.load(); }
    std::atomic<bool> hold{false};
    std::atomic<bool> started{false};

private:
    int m_Label;
    std::vector<int>& m_Log;
    std::mutex& m_LogMutex;
    std::atomic<bool> m_Performed{false};
};
