#pragma once

#include <map>
#include <memory>

#include "Runtime/Foundation/Threads/ThreadedCommandStream.h"
#include "Runtime/GfxDevice/DeviceStateCache.h"
#include "Runtime/GfxDevice/GfxCommands.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceClientGroups.h"
#include "Runtime/GfxDevice/GfxDisplayList.h"
#include "Runtime/GfxDevice/MatrixState.h"

class GfxDeviceWorker;
class ThreadedDynamicVBO;

// A render surface as the client hands it out: the base fields, the back end's surface (filled
// in by the worker) and what the frame statistics know about its contents.
struct ClientRenderSurface : RenderSurfaceBase
{
    enum ContentsState : int
    {
        kContentsNotNeeded = 0,
        kContentsCleared = 1,
        kContentsRendered = 2,
        kContentsKept = 3,
    };
    // Shared with the commands: the worker stores the back end's surface in it (and frees it
    // with the surface).
    GfxClientSurface* record = nullptr;
    int depthFormat = 0;
    int contentsState = kContentsNotNeeded;
};

// One place commands are written to: the ring (context 0, none when unthreaded) or a recording's
// growable stream, with what the recording noted.
struct GfxRecordingContext
{
    ThreadedCommandStream stream;
    GfxPatchInfo patches;
    bool notCacheable = false;
    bool shadersSet = false;
    bool shaderActive[kShaderTypeCount] = {};
    // -1 no fog command recorded, -2 DisableFog recorded last, else the offset of the fog record.
    int fogCommandOffset = -1;
    // Lists called while recording: the new list keeps them alive.
    std::vector<GfxDisplayList*> nestedLists;

    void Reset();
};

// The device the engine talks to when rendering goes through a worker: each operation is written
// as a command for the worker (threaded, or while a display list is recorded), passed to the
// real device, or answered from what the client mirrors.
class GfxDeviceClient : public GfxDevice
{
public:
    static constexpr std::uint32_t kDefaultRingSize = 0x800000;

    // ringSize 0: the default size. Start the worker with Startup.
    GfxDeviceClient(bool threaded, std::uint32_t ringSize);
    ~GfxDeviceClient() override;

    // Starts the worker, which creates the real device; false when it cannot be created.
    bool Startup(GfxDeviceRenderer kind, bool referenceDevice);

#define GFX_CLIENT_DECLARE_RECORDED(Result, Name, Params, Args) Result Name Params override;
#define GFX_CLIENT_DECLARE_THREADED(Result, Name, Params, Args) Result Name Params override;
#define GFX_CLIENT_DECLARE_ANSWERED(Result, Name, Params, Args) Result Name Params override;
#define GFX_CLIENT_DECLARE_SPECIAL(Result, Name, Params, Args) Result Name Params override;
#define GFX_CLIENT_DECLARE_PASSED(Result, Name, Params, Args) \
    Result Name Params override { return m_RealDevice->Name Args; }
#define GFX_CLIENT_DECLARE_OWNED(Result, Name, Params, Args) \
    Result Name Params override                              \
    {                                                        \
        OwnershipScope owned(*this);                         \
        return m_RealDevice->Name Args;                      \
    }
#define GFX_CLIENT_DECLARE_INHERITED(Result, Name, Params, Args)
#define GFX_CLIENT_EXPAND(group, Result, Name, Params, Args) GFX_CLIENT_DECLARE_##group(Result, Name, Params, Args)
#define GFX_CLIENT_EXPAND_GROUP(group, Result, Name, Params, Args) GFX_CLIENT_EXPAND(group, Result, Name, Params, Args)
#define GFX_CLIENT_OP(ordinal, Name, Result, Params, Args, Base, Null) \
    GFX_CLIENT_EXPAND_GROUP(GFX_CLIENT_GROUP_##Name, Result, Name, Params, Args)
    GFX_DEVICE_OPERATIONS(GFX_CLIENT_OP)
#undef GFX_CLIENT_OP

    GfxDevice* GetRealDevice() const { return m_RealDevice; }
    GfxDeviceWorker* GetWorker() const { return m_Worker.get(); }
    bool IsSerializing() const { return m_Serialize; }
    ThreadedCommandStream& GetCommandStream() { return *m_CommandStream; }
    // Replays list on this device: GfxDisplayList::Call lands here for the current client.
    void CallDisplayList(GfxDisplayList& list);

private:
    friend class ThreadedVBO;
    friend class ThreadedDynamicVBO;

    // Lets the calling thread use the real device for one call: with a worker thread the device
    // is handed over and back.
    struct OwnershipScope
    {
        explicit OwnershipScope(GfxDeviceClient& client);
        ~OwnershipScope();
        GfxDeviceClient& client;
        bool owned;
    };
    friend struct OwnershipScope;

    // Changed skinning settings go ahead of the operation that uses them, the way it goes: into
    // the ring, into the stream being written, or straight onto the back end's record when this
    // thread calls the device itself.
    enum SkinningSettingsRoute
    {
        kSkinningSettingsThroughRing,
        kSkinningSettingsInStream,
        kSkinningSettingsDirect,
    };
    void SendSkinningSettings(GPUSkinningInfo* info, SkinningSettingsRoute route);

    template <typename Command, typename... Args>
    void Write(const Args&... args)
    {
        Command::Write(*m_CommandStream, args...);
        if ((Command::kFlags & kGfxCmdW) != 0)
            WaitForReply();
    }
    // Commands whose answer is needed now go through the ring even while a list is recorded:
    // written into the recording, their reply would only come at a replay.
    bool AnswersThroughRing() const { return m_Threaded && m_OwnershipCount == 0; }
    template <typename Command, typename... Args>
    void WriteToRing(const Args&... args)
    {
        Command::Write(m_RecordingContexts[0].stream, args...);
        if ((Command::kFlags & kGfxCmdW) != 0)
            WaitForReply();
    }
    // Something written into the open recording (if any) cannot be replayed later: the list
    // runs once at its end and is not kept.
    void MarkRecordingNotCacheable()
    {
        if (m_RecordDepth > 0)
            CurrentContext().notCacheable = true;
    }
    void WaitForReply();
    // Synchronous commands other than program creation are refused while recording: their reply
    // would only come when the list is replayed.
    bool RefuseWhileRecording(const char* operation);
    void AdoptRealDevice();
    void SetActiveSurfaces(int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth);
    void SetActiveContentsState(int state, bool colors, bool depth);
    void NoteFogCommand(bool enable);
    // Sets or clears the unit's bits in the two texture-generation masks for its mode.
    void NoteTexGen(int unit, int texGen);
    GfxRecordingContext& CurrentContext() { return m_RecordingContexts[m_RecordDepth]; }
    // Where the first item of the next command lands in the open recording (0 when none), and
    // the recorded bytes at an offset (null when nothing is recorded).
    std::uint32_t NextCommandOffset() const;
    std::uint8_t* RecordedItem(std::uint32_t offset);
    RenderSurfaceHandle RealSurface(RenderSurfaceHandle surface, bool color) const;

    std::unique_ptr<GfxDeviceWorker> m_Worker;
    GfxDevice* m_RealDevice = nullptr;
    bool m_Threaded;
    bool m_Serialize;
    int m_RecordDepth = 0;
    static constexpr int kMaxRecordDepth = 1;
    ThreadedCommandStream* m_CommandStream;
    GfxRecordingContext m_RecordingContexts[kMaxRecordDepth + 1];

    // State records live on the heap: commands in the ring and recorded lists point to them, so a
    // record the cache drops is retired and freed only once the worker has passed every command
    // written before (a CPU fence; at once when unthreaded).
    struct RetiredStateRecord
    {
        void* record;
        void (*destroy)(void* record);
        UInt32 fence;
    };
    // Starts a frame for the state caches and frees the retired records the worker is done with.
    void TrimStateRecords();
    void FreeRetiredStateRecords(bool all);
    template <typename Record>
    void RetireStateRecord(Record* record);

    DeviceStateCache<BlendStateDesc, GfxClientBlendState*> m_BlendStates;
    DeviceStateCache<DepthStateDesc, GfxClientDepthState*> m_DepthStates;
    DeviceStateCache<StencilStateDesc, GfxClientStencilState*> m_StencilStates;
    DeviceStateCache<RasterStateDesc, GfxClientRasterState*> m_RasterStates;
    std::vector<RetiredStateRecord> m_RetiredStateRecords;

    MatrixState m_Matrices;
    Matrix4x4f m_Projection;
    int m_Viewport[4] = {};
    int m_ScissorRect[4] = {};
    // 1 enabled, 0 disabled, -1 unknown.
    int m_ScissorState = -1;
    GfxFogParams m_Fog = {};
    bool m_SRGBWrite = false;
    bool m_Wireframe = false;
    int m_CurrentTargetSize[2] = {};
    int m_BackBufferSize[2] = {};
    RenderSurfaceHandle m_ActiveColors[4] = {};
    RenderSurfaceHandle m_ActiveDepth = nullptr;
    GfxClientSurface m_BackBufferColorCell{nullptr};
    GfxClientSurface m_BackBufferDepthCell{nullptr};
    ClientRenderSurface m_BackBufferColorRecord;
    ClientRenderSurface m_BackBufferDepthRecord;
    UInt16 m_TexGenPositionUnits = 0;
    UInt16 m_TexGenNormalUnits = 0;
    // Hands out scratch memory for transient geometry and ships the used part (see
    // GetDynamicVBO).
    std::unique_ptr<ThreadedDynamicVBO> m_DynamicVBO;

    double m_WriterStallAtFrameStart = 0.0;
    bool m_PresentPending = false;
    UInt32 m_CurrentCPUFence = 0;
    int m_OwnershipCount = 0;
};

// Creates the device the main thread talks to (flags: GfxCreationFlags): the real device alone
// with kGfxCreationDirect, else a client in front of it; null when the real device cannot be
// created. ringSize 0 is the default ring.
GfxDevice* CreateRecordingGfxDeviceClient(GfxDeviceRenderer kind, UInt32 flags, UInt32 ringSize);
