/*
 * Owns the real graphics device and replays recorded commands on it, on a thread of its own or on
 * the caller's. Startup creates the device and may start the thread, which takes ownership and
 * then executes commands from the current stream until told to quit. That stream is normally the
 * main ring; replaying a display list switches it to a read-only view of the list, one view per
 * nesting level, and ending the list switches back. The device belongs to one thread at a time, so
 * each handover releases it on one side before the other acquires it.
 */
#include "Runtime/GfxDevice/GfxDeviceWorker.h"

#include <atomic>
#include <cstdio>

#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceBatching.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxThreadableDevice.h"

namespace
{
// Shared by all workers of the process and meant for messages; relaxed order is enough, as no
// other data is read on the strength of it.
std::atomic<int> gLastGfxCommand{0};
}

bool IsGfxCommand(int id)
{
    return GetGfxCommandName(id) != nullptr;
}

const char* GetGfxCommandName(int id)
{
    switch (id)
    {
// GFX_COMMANDS expands to one case per command, so the names here and the dispatch in
// ExecuteCommand come from the same list.
#define GFX_COMMAND_NAME(commandId, Name, flags, items) \
    case commandId:                                     \
        return #Name;
        GFX_COMMANDS(GFX_COMMAND_NAME)
#undef GFX_COMMAND_NAME
    default:
        return nullptr;
    }
}

// The view array has at least one element, but nesting is limited by m_ViewCount: with 0 views no
// list is replayed. m_ViewCount must be declared before the members whose sizes read it.
GfxDeviceWorker::GfxDeviceWorker(int viewCount, ThreadedCommandStream* ring)
    : m_ViewCount(viewCount > 0 ? viewCount : 0),
      m_CurrentStream(ring),
      m_MainStream(ring),
      m_PlaybackViews(new ThreadedCommandStream[m_ViewCount > 0 ? m_ViewCount : 1]),
      m_PlaybackLists(m_ViewCount, nullptr)
{
}

GfxDeviceWorker::~GfxDeviceWorker()
{
    if (m_Thread != nullptr)
    {
        if (!HasQuit() && m_MainStream != nullptr)
        {
            // Left running, the thread would block on the empty ring for ever: it can only be
            // asked to stop through the ring, after everything written before.
            GfxCommandQuit::Write(*m_MainStream);
            WaitForSignal();
        }
        m_Thread->Join(true);
        MORVO_DELETE(m_Thread, kMemGfxThread);
        m_Thread = nullptr;
        // The thread let the device go as it ended: this one takes it to destroy it.
        if (m_RealDevice != nullptr && m_ThreadHeldDevice)
        {
            m_RealDevice->AcquireThreadOwnership();
            SetBackEndGfxDeviceThread();
        }
    }
    // Must come before the device is destroyed: vertex buffers still mapped for skinning are
    // unmapped here.
    ReleaseSkinEntries();
    // Lists whose replay never reached its end still hold the reference their call took.
    while (m_PlaybackDepth > 0)
        EndPlayback();
    if (m_RealDevice != nullptr)
    {
        // The back-end registration owns it when it is registered; a device created some other
        // way is still ours.
        if (&GetBackEndGfxDevice() == m_RealDevice)
            DestroyBackEndGfxDevice();
        else
            DeleteWithLabel(m_RealDevice, kMemGfxThread);
        m_RealDevice = nullptr;
    }
}

GfxDevice* GfxDeviceWorker::Startup(GfxDeviceRenderer kind, bool startThread, bool referenceDevice)
{
    GfxDevice* device = CreateGfxDeviceOfKind(kind, referenceDevice);
    if (device == nullptr)
        return nullptr;
    // Set before the thread starts, because ThreadMain reads it at once.
    m_RealDevice = device;
    SetBackEndGfxDevice(device);
    if (startThread && m_MainStream != nullptr)
    {
        m_Thread = MORVO_NEW(Thread, kMemGfxThread)();
        m_Thread->SetName(kThreadName);
        // Let go before the start so that the new thread can acquire it. If the start fails, the
        // caller takes it back and the device is still returned, working without a thread; the
        // back-end thread id is still the caller's.
        device->ReleaseThreadOwnership();
        if (!m_Thread->Start(&GfxDeviceWorker::ThreadMain, this))
        {
            ErrorString("Failed to start the graphics device worker thread");
            device->AcquireThreadOwnership();
            MORVO_DELETE(m_Thread, kMemGfxThread);
            m_Thread = nullptr;
            return device;
        }
        m_Thread->ChangePriority(kThreadPriorityNormal);
        // Direct3D 11 queues one more frame: the main thread may present once before waiting.
        if (kind == kGfxRendererD3D11)
            SignalPresent();
    }
    return device;
}

std::uint32_t GfxDeviceWorker::ThreadMain(void* data)
{
    GfxDeviceWorker& worker = *static_cast<GfxDeviceWorker*>(data);
    worker.m_RealDevice->AcquireThreadOwnership();
    worker.m_ThreadHeldDevice = true;
    SetBackEndGfxDeviceThread();
    if (GfxThreadableDevice* threadable = worker.ThreadableDevice())
        threadable->ActivateMainContext(true);
    // The stream is looked up anew for each command, since a command may begin or end a display
    // list and so redirect m_CurrentStream.
    while (!worker.HasQuit())
        worker.ExecuteCommand(*worker.m_CurrentStream);
    // A device whose context is current on an ended thread could not be used again.
    if (worker.m_ThreadHeldDevice)
        worker.m_RealDevice->ReleaseThreadOwnership();
    return 0;
}

// The cast is valid only when the device reports itself threadable; callers must expect null.
GfxThreadableDevice* GfxDeviceWorker::ThreadableDevice() const
{
    return m_RealDevice != nullptr && m_RealDevice->IsThreadable() ? static_cast<GfxThreadableDevice*>(m_RealDevice)
                                                                   : nullptr;
}

int GfxDeviceWorker::GetLastCommand()
{
    return gLastGfxCommand.load(std::memory_order_relaxed);
}

void GfxDeviceWorker::ExecuteCommand(ThreadedCommandStream& stream)
{
    if (AtEndOfPlayback(stream))
    {
        // Without this a list missing its end would be read past its bytes for ever.
        ErrorString("Display list ended without its end command");
        EndPlayback();
        return;
    }
    GfxCommandReader reader{stream, m_ScratchBuffer, m_PlaybackDepth > 0};
    const int id = GfxItem<int>::Read(reader, false);
    switch (id)
    {
// Each case reads the whole payload, runs it, marks it executed, and only then publishes the reads
// and signals. A thread woken by the signal therefore finds the command's work done.
#define GFX_WORKER_CASE(commandId, Name, flags, items)               \
    case commandId:                                                  \
    {                                                                \
        GfxCommand##Name::Payload payload = GfxCommand##Name::Read(reader); \
        Run##Name(payload);                                          \
        m_Executed[commandId - kGfxCommandFirst] = 1;                \
        if ((GfxCommand##Name::kFlags & kGfxCmdR) != 0)              \
            stream.PublishReads();                                   \
        if ((GfxCommand##Name::kFlags & kGfxCmdW) != 0)              \
            Signal();                                                \
        break;                                                       \
    }
        GFX_COMMANDS(GFX_WORKER_CASE)
#undef GFX_WORKER_CASE
    default:
    {
        // Writers never produce such an id; whatever follows it is read as the next id.
        char message[96];
        std::snprintf(message, sizeof(message), "Gfx command not handled: %d (Last command: %d)", id,
                      GetLastCommand());
        ErrorString(message);
        break;
    }
    }
    // Stored after the command, so while one runs GetLastCommand still names the one before it.
    // That is why the message above prints both numbers.
    gLastGfxCommand.store(id, std::memory_order_relaxed);
}

void GfxDeviceWorker::WaitForFence(std::uint32_t fence) const
{
    // Signed difference: fence numbers wrap.
    while (static_cast<std::int32_t>(fence - GetPassedCPUFence()) > 0)
        Thread::SleepSeconds(0.001);
}

void GfxDeviceWorker::GetStatsSnapshot(GfxDeviceStats& out)
{
    // The lock keeps the copy from mixing figures of two snapshots.
    MutexLock lock(m_StatsLock);
    out = m_StatsSnapshot;
}

void GfxDeviceWorker::ReleaseSkinEntries()
{
    const GfxSkinningHooks& hooks = GetGfxSkinningHooks();
    for (void* entry : m_SkinEntries)
    {
        // The hook runs before the free because it still needs the record's contents.
        if (hooks.releaseRecord != nullptr)
            hooks.releaseRecord(entry);
        FreeWithLabel(entry, kMemSkinning);
    }
    m_SkinEntries.clear();
    for (VBO* vbo : m_MappedVBOs)
        vbo->UnmapVertexStream(0);
    m_MappedVBOs.clear();
}

bool GfxDeviceWorker::AtEndOfPlayback(const ThreadedCommandStream& stream) const
{
    if (m_PlaybackDepth == 0 || &stream != &m_PlaybackViews[m_PlaybackDepth - 1])
        return false;
    // Command ids start on 4-byte boundaries. In a list of 16 bytes, position 10 rounds to 12 and
    // one id still fits; position 13 rounds to 16 and the list is over. The main ring is not
    // tested, as more commands may still arrive there.
    const std::uint32_t next = (stream.GetReaderState().position + 3) & ~3u;
    return next + sizeof(int) > stream.GetBufferSize();
}

// Takes over a reference the caller has already added: EndPlayback gives it back, or this method
// does when it refuses the list. With two views, depths 0 and 1 are accepted and a third level is
// refused.
bool GfxDeviceWorker::BeginPlayback(GfxDisplayList& list)
{
    if (m_PlaybackDepth >= m_ViewCount)
    {
        // Each level needs a view of its own; one more would overwrite the level being read.
        char message[96];
        std::snprintf(message, sizeof(message), "Display lists nested deeper than %d levels are not replayed",
                      m_ViewCount);
        ErrorString(message);
        list.Release();
        return false;
    }
    m_PlaybackLists[m_PlaybackDepth] = &list;
    ThreadedCommandStream& view = m_PlaybackViews[m_PlaybackDepth];
    view.CreateReadOnly(list.GetData(), list.GetSize());
    m_CurrentStream = &view;
    ++m_PlaybackDepth;
    return true;
}

void GfxDeviceWorker::EndPlayback()
{
    if (m_PlaybackDepth == 0)
    {
        ErrorString("Display list end without a display list being replayed");
        return;
    }
    --m_PlaybackDepth;
    GfxDisplayList* list = m_PlaybackLists[m_PlaybackDepth];
    m_PlaybackLists[m_PlaybackDepth] = nullptr;
    // The view reads the list's own bytes, so it goes before the reference that keeps them alive
    // is released.
    m_PlaybackViews[m_PlaybackDepth].Destroy();
    m_CurrentStream = m_PlaybackDepth > 0 ? &m_PlaybackViews[m_PlaybackDepth - 1] : m_MainStream;
    if (list != nullptr)
        list->Release();
}

void GfxDeviceWorker::ExecuteDisplayList(GfxDisplayList& list)
{
    list.AddRef();
    // Runs until the depth falls back to where it began: called at depth 1, the list plays at
    // depth 2, and lists nested in it may go deeper without ending the loop.
    const int outer = m_PlaybackDepth;
    if (!BeginPlayback(list))
        return;
    while (m_PlaybackDepth > outer)
        ExecuteCommand(*m_CurrentStream);
}
