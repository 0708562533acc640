#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Foundation/Threads/Semaphore.h"
#include "Runtime/Foundation/Threads/ThreadedCommandStream.h"
#include "Runtime/GfxDevice/GfxCommands.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"

class GfxDevice;
class GfxThreadableDevice;
class Thread;

// Writes a released chunk's bytes into a chunk of the back end's dynamic buffer and releases it;
// a chunk the back end refuses drops them.
void FillDynamicChunk(DynamicVBO& chunk, const GfxDynamicChunkBlock& b, const GfxBytes& vertices,
                      const GfxBytes& indices);

// Holds the real device and performs the device commands on it: on its own render thread
// ("MorvoGfxDeviceWorker") reading the client's ring, or without a thread on the caller's, where
// it replays what it is given. It also carries the replies, presents and fences the client
// waits on, the hand-over of the device between threads, the render thread's share of the frame
// statistics and the batch of CPU skinning jobs.
class GfxDeviceWorker
{
public:
    static constexpr const char* kThreadName = "MorvoGfxDeviceWorker";

    // ring: the client's stream that the thread reads; it must outlive the worker.
    GfxDeviceWorker(int viewCount, ThreadedCommandStream* ring);
    // A thread that still runs (the client never sent Quit) is sent Quit through the ring and
    // joined, so that it is never left blocked on an empty ring; the caller must be the ring's
    // writer then. Destroys the real device.
    ~GfxDeviceWorker();
    GfxDeviceWorker(const GfxDeviceWorker&) = delete;
    GfxDeviceWorker& operator=(const GfxDeviceWorker&) = delete;

    // Creates the real device of the kind; null (and no thread) when it cannot be created.
    GfxDevice* Startup(GfxDeviceRenderer kind, bool startThread, bool referenceDevice);
    static std::uint32_t ThreadMain(void* worker);

    // Reads and performs exactly one command.
    void ExecuteCommand(ThreadedCommandStream& stream);
    // Replays a display list on the calling thread (rendering without a thread): takes a
    // reference to it and executes its commands, nested lists included, up to its end.
    void ExecuteDisplayList(GfxDisplayList& list);
    // Display lists being replayed (0 while reading the ring).
    int GetPlaybackDepth() const { return m_PlaybackDepth; }
    ThreadedCommandStream* CurrentStreamForTests() const { return m_CurrentStream; }

    void WaitForSignal() { m_ReplySemaphore.WaitForSignal(); }
    void Signal() { m_ReplySemaphore.Signal(); }
    void WaitForPresent() { m_PresentSemaphore.WaitForSignal(); }
    void SignalPresent() { m_PresentSemaphore.Signal(); }
    // A present the main thread may issue now without waiting (takes it when there is one).
    bool TryWaitForPresent() { return m_PresentSemaphore.TryWaitForSignal(); }
    // Returns once the worker has executed the fence-th InsertCPUFence.
    void WaitForFence(std::uint32_t fence) const;
    std::uint32_t GetPassedCPUFence() const { return m_PassedCPUFence.load(std::memory_order_acquire); }
    // The render thread's statistics as of the last SynchronizeStats.
    void GetStatsSnapshot(GfxDeviceStats& out);

    GfxDevice* GetRealDevice() const { return m_RealDevice; }
    bool IsThreaded() const { return m_Thread != nullptr; }
    bool HasQuit() const { return m_Quit.load(std::memory_order_acquire); }

    // Whether a command of this id has been executed; read it only after a reply or the end of the
    // thread.
    bool HasExecuted(int id) const
    {
        return id >= kGfxCommandFirst && id <= kGfxCommandLast && m_Executed[id - kGfxCommandFirst] != 0;
    }

    // The id of the command executed last, process-wide (it only names the previous command in
    // the message about an unknown one).
    static int GetLastCommand();

private:
    // One body per command of the list, after its items are read.
#define GFX_WORKER_DECLARE_RUN(id, Name, flags, items) void Run##Name(GfxCommand##Name::Payload& payload);
    GFX_COMMANDS(GFX_WORKER_DECLARE_RUN)
#undef GFX_WORKER_DECLARE_RUN

    GfxThreadableDevice* ThreadableDevice() const;
    void ReleaseSkinEntries();
    // The list's commands are read next; refused (the reference dropped) beyond the replay levels.
    bool BeginPlayback(GfxDisplayList& list);
    // Back to the level above after a list's end: drops the list's replay reference.
    void EndPlayback();
    bool AtEndOfPlayback(const ThreadedCommandStream& stream) const;

    int m_PlaybackDepth = 0;
    int m_ViewCount;
    Thread* m_Thread = nullptr;
    ThreadedCommandStream* m_CurrentStream;
    ThreadedCommandStream* m_MainStream;
    // One read-only view and its list per level of display-list replay.
    std::unique_ptr<ThreadedCommandStream[]> m_PlaybackViews;
    std::vector<GfxDisplayList*> m_PlaybackLists;
    GfxCommandScratch m_ScratchBuffer;
    // Copies of the skin records of the open batch (each of the size the mesh layer declares).
    std::vector<void*> m_SkinEntries;
    std::vector<VBO*> m_MappedVBOs;
    int m_SkinJobGroup = -1;
    Semaphore m_PresentSemaphore;
    Semaphore m_ReplySemaphore;
    // Written by the worker, polled by the thread that waits for a fence.
    std::atomic<std::uint32_t> m_PassedCPUFence{0};
    Mutex m_StatsLock;
    GfxDeviceStats m_StatsSnapshot;
    GfxDevice* m_RealDevice = nullptr;
    UInt8 m_Executed[kGfxCommandLast - kGfxCommandFirst + 1] = {};
    // Set by Quit on the reading thread; the destructor reads it after the reply.
    std::atomic<bool> m_Quit{false};
    // Whether the device is held by the worker's thread (written there; read after its join).
    bool m_ThreadHeldDevice = false;
};
