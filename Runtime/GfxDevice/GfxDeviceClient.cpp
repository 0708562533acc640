// The recording client: creation, the worker's signals, frames, fences, thread ownership and
// display lists. The per-operation bodies are in GfxDeviceClientOperations.cpp.
#include "Runtime/GfxDevice/GfxDeviceClient.h"

#include <cstdio>
#include <cstring>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Time/Timer.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDeviceClientResources.h"
#include "Runtime/GfxDevice/GfxDeviceWorker.h"
#include "Runtime/GfxDevice/GfxThreadableDevice.h"

// Empties a context for its next recording and drops the references it holds on nested lists.
void GfxRecordingContext::Reset()
{
    notCacheable = false;
    shadersSet = false;
    for (bool& active : shaderActive)
        active = false;
    // -1 means no fog change was recorded. CallDisplayList takes -2 as fog switched off and zero
    // or more as the place of the fog parameters.
    fogCommandOffset = -1;
    // Growable streams belong to recordings. The ring of a threaded client is left alone, as the
    // worker reads from it.
    if (stream.GetMode() == ThreadedCommandStream::kModeGrowable)
        stream.ResetGrowable();
    patches.Reset();
    for (GfxDisplayList* list : nestedLists)
        list->Release();
    nestedLists.clear();
}

// Context 0 is the live one, with the ring when threaded; contexts from 1 up to kMaxRecordDepth
// serve recordings. A ringSize of 0 selects the default size.
GfxDeviceClient::GfxDeviceClient(bool threaded, std::uint32_t ringSize)
    : m_Threaded(threaded), m_Serialize(threaded), m_CommandStream(nullptr)
{
    if (threaded)
        m_RecordingContexts[0].stream.Create(ThreadedCommandStream::kModeThreaded,
                                             ringSize != 0 ? ringSize : kDefaultRingSize);
    for (int i = 1; i <= kMaxRecordDepth; ++i)
        m_RecordingContexts[i].stream.Create(ThreadedCommandStream::kModeGrowable, 0);
    m_CommandStream = &m_RecordingContexts[0].stream;
    m_Worker.reset(new GfxDeviceWorker(4, threaded ? &m_RecordingContexts[0].stream : nullptr));
    m_Projection.SetIdentity();
    // The back buffer handles point to records inside this object, so they are valid before a
    // device exists. AdoptRealDevice fills in the device surfaces behind them.
    m_BackBufferColorRecord.colorSurface = true;
    m_BackBufferColorRecord.backBuffer = true;
    m_BackBufferDepthRecord.backBuffer = true;
    m_BackBufferColorRecord.record = &m_BackBufferColorCell;
    m_BackBufferDepthRecord.record = &m_BackBufferDepthCell;
    m_BackBufferColor = &m_BackBufferColorRecord;
    m_BackBufferDepth = &m_BackBufferDepthRecord;
}

GfxDeviceClient::~GfxDeviceClient()
{
    // The quit handshake needs a running worker with a device; otherwise the wait would have
    // nobody to answer it.
    if (m_Threaded && m_RealDevice != nullptr && m_Worker->IsThreaded() && !m_Worker->HasQuit())
    {
        // Ownership still held by this thread goes back first: the worker must hold the device.
        if (m_OwnershipCount > 0)
        {
            // Nested acquisitions are collapsed into one, so that a single release really hands
            // the device back.
            m_OwnershipCount = 1;
            ReleaseThreadOwnership();
        }
        // A recording may still be open, and a quit command written into its stream would not
        // reach the worker.
        m_CommandStream = &m_RecordingContexts[0].stream;
        GfxCommandQuit::Write(*m_CommandStream);
        m_Worker->WaitForSignal();
    }
    // The contexts may hold the last references to nested lists, so they let go while the worker
    // object still exists.
    for (GfxRecordingContext& context : m_RecordingContexts)
        context.Reset();
    m_Worker.reset();
    m_RealDevice = nullptr;
    // Nothing runs the commands any more: every state record can go.
    m_BlendStates.Clear([](GfxClientBlendState* record) { delete record; });
    m_DepthStates.Clear([](GfxClientDepthState* record) { delete record; });
    m_StencilStates.Clear([](GfxClientStencilState* record) { delete record; });
    m_RasterStates.Clear([](GfxClientRasterState* record) { delete record; });
    FreeRetiredStateRecords(true);
}

bool GfxDeviceClient::Startup(GfxDeviceRenderer kind, bool referenceDevice)
{
    // Null means the device could not be created. The client then has no device behind it and the
    // caller is expected to discard it, as CreateRecordingGfxDeviceClient does.
    m_RealDevice = m_Worker->Startup(kind, m_Threaded, referenceDevice);
    if (m_RealDevice == nullptr)
        return false;
    AdoptRealDevice();
    return true;
}

// Copies the device's fixed properties into this object, so that the inherited getters answer
// without asking the worker.
void GfxDeviceClient::AdoptRealDevice()
{
    m_Renderer = m_RealDevice->GetRenderer();
    m_GLConventions = m_RealDevice->UsesOpenGLConventions();
    m_UsesHalfTexelOffset = m_RealDevice->UsesHalfTexelOffset();
    m_MaxBufferedFrames = m_RealDevice->GetMaxBufferedFrames();
    m_BackBufferDepthFormat = m_RealDevice->GetBackBufferDepthFormat();
    // Held to the end of the function, because the target sizes, the surfaces and the main context
    // are reached directly from this thread.
    OwnershipScope owned(*this);
    m_BackBufferSize[0] = m_CurrentTargetSize[0] = m_RealDevice->GetCurrentTargetWidth();
    m_BackBufferSize[1] = m_CurrentTargetSize[1] = m_RealDevice->GetCurrentTargetHeight();
    m_BackBufferColorCell.deviceSurface = m_RealDevice->GetBackBufferColorSurface();
    m_BackBufferDepthCell.deviceSurface = m_RealDevice->GetBackBufferDepthSurface();
    if (m_RealDevice->IsThreadable())
        static_cast<GfxThreadableDevice*>(m_RealDevice)->ActivateMainContext(false);
}

void GfxDeviceClient::WaitForReply()
{
    m_Worker->WaitForSignal();
}

// Returns true when the caller has to give up the operation. Outside a recording it returns false
// and does nothing.
bool GfxDeviceClient::RefuseWhileRecording(const char* operation)
{
    if (m_RecordDepth == 0)
        return false;
    char message[160];
    std::snprintf(message, sizeof(message), "%s cannot be recorded into a display list: it needs an answer now",
                  operation);
    ErrorString(message);
    // EndRecording will run this recording once and then discard it instead of handing out a list.
    CurrentContext().notCacheable = true;
    return true;
}

// Takes the device only if this thread does not own it yet, so scopes can stand inside an explicit
// acquisition without releasing it early.
GfxDeviceClient::OwnershipScope::OwnershipScope(GfxDeviceClient& owner) : client(owner), owned(false)
{
    // Only a worker thread holds the device; without one the calling thread has it already.
    if (owner.m_Threaded && owner.m_Worker->IsThreaded() && owner.m_OwnershipCount == 0)
    {
        owner.AcquireThreadOwnership();
        owned = true;
    }
}

GfxDeviceClient::OwnershipScope::~OwnershipScope()
{
    if (owned)
        client.ReleaseThreadOwnership();
}

void GfxDeviceClient::AcquireThreadOwnership()
{
    if (!m_Threaded || !m_Worker->IsThreaded())
        return;
    // Acquisitions nest: going from 0 to 1 moves the device, while going from 1 to 2 only counts.
    if (++m_OwnershipCount != 1)
        return;
    // The ring's command, whatever records: the device changes hands now, not at a replay.
    GfxCommandReleaseDevice::Write(m_RecordingContexts[0].stream);
    // The worker must have let go before this thread takes the device, or both would hold it at
    // once.
    m_Worker->WaitForSignal();
    m_RealDevice->AcquireThreadOwnership();
    SetBackEndGfxDeviceThread();
    // From here on calls go straight to the real device instead of into the ring.
    m_Serialize = false;
}

void GfxDeviceClient::ReleaseThreadOwnership()
{
    if (!m_Threaded || !m_Worker->IsThreaded())
        return;
    // An inner release only lowers the count; the device moves back with the outermost one.
    if (--m_OwnershipCount > 0)
        return;
    m_OwnershipCount = 0;
    // Given up on this thread before the worker is told to take it, in the mirror order of
    // AcquireThreadOwnership.
    m_RealDevice->ReleaseThreadOwnership();
    m_Serialize = true;
    GfxCommandAcquireDevice::Write(m_RecordingContexts[0].stream);
    m_Worker->WaitForSignal();
}

// Writes a fence command to the ring and returns its number. The counter rises once for each
// command, and that number is what WaitOnCPUFence expects. Without threading it is 0.
UInt32 GfxDeviceClient::InsertCPUFence()
{
    if (!m_Threaded)
        return 0;
    GfxCommandInsertCPUFence::Write(m_RecordingContexts[0].stream);
    return ++m_CurrentCPUFence;
}

// The number the next InsertCPUFence will return; nothing is inserted here.
UInt32 GfxDeviceClient::GetNextCPUFence()
{
    return m_Threaded ? m_CurrentCPUFence + 1 : 0;
}

void GfxDeviceClient::WaitOnCPUFence(UInt32 fence)
{
    if (!m_Threaded)
        return;
    // The signed difference survives the counter wrapping round. With 5 issued, fence 7 gives 2
    // and is refused, since waiting for a fence not yet inserted would not end; with 1 issued
    // after a wrap, fence 0xFFFFFFFF gives -2 and is accepted.
    if (static_cast<std::int32_t>(fence - m_CurrentCPUFence) > 0)
    {
        ErrorString("CPU fence is invalid or very old!");
        return;
    }
    m_Worker->WaitForFence(fence);
}

void GfxDeviceClient::BeginFrame()
{
    m_FrameOpen = true;
    TrimStateRecords();
    // Waits for the previous credited present, which keeps this thread from running frames ahead
    // of the worker.
    if (m_Serialize && m_PresentPending)
    {
        m_Worker->WaitForPresent();
        m_PresentPending = false;
    }
    if (m_Serialize)
        Write<GfxCommandBeginFrame>();
    else
        m_RealDevice->BeginFrame();
}

void GfxDeviceClient::EndFrame()
{
    if (!m_FrameOpen)
        return;
    m_FrameOpen = false;
    if (m_Serialize)
        Write<GfxCommandEndFrame>();
    else
        m_RealDevice->EndFrame();
}

void GfxDeviceClient::PresentFrame()
{
    PresentFrameFromTexture(nullptr);
}

void GfxDeviceClient::PresentFrameFromTexture(const GfxPresentParams* params)
{
    // Once presented, the old back buffer contents need not be kept for the next frame.
    m_BackBufferColorRecord.contentsState = ClientRenderSurface::kContentsNotNeeded;
    m_BackBufferDepthRecord.contentsState = ClientRenderSurface::kContentsNotNeeded;
    if (m_Serialize)
    {
        // A present inside a recording runs only when the list does: the next frame must not
        // wait for it.
        const bool credited = !m_PresentPending && m_RecordDepth == 0;
        // Tells the worker whether to signal this present. A second present before the next
        // BeginFrame gets 0, so the single wait there meets a single signal.
        const UInt8 signal = credited ? 1 : 0;
        if (credited)
            m_PresentPending = true;
        // The parameters are written even when there are none, as a zeroed block; the second byte
        // tells the worker whether to use them.
        Write<GfxCommandPresentFrame>(GfxPresentBlock{signal, UInt8(params != nullptr)},
                                      params != nullptr ? *params : GfxPresentParams{});
    }
    else if (params != nullptr)
        m_RealDevice->PresentFrameFromTexture(params);
    else
        m_RealDevice->PresentFrame();
}

bool GfxDeviceClient::IsValidState()
{
    return m_RealDevice == nullptr || m_RealDevice->IsValidState();
}

bool GfxDeviceClient::HandleInvalidState()
{
    if (IsValidState())
        return true;
    // Buffer contents and render textures are given up before the device tries to recover. On the
    // two OpenGL ES 2.0 renderers static buffers count as lost as well.
    FlagDynamicVBOsLost();
    if (m_Renderer == kGfxRendererOpenGLES20 || m_Renderer == kGfxRendererOpenGLES20Desktop)
        FlagAllVBOsLost();
    ReleaseGraphicsResources(kReleaseRenderTextures);
    const bool frameWasOpen = m_FrameOpen;
    // The frame is closed around the recovery and reopened only if that succeeds.
    if (frameWasOpen)
        EndFrame();
    bool recovered;
    {
        // The inner block ends the ownership before BeginFrame, which then takes its normal path.
        OwnershipScope owned(*this);
        recovered = m_RealDevice->HandleInvalidState();
    }
    if (recovered && frameWasOpen)
        BeginFrame();
    return recovered;
}

void GfxDeviceClient::ResetDynamicResources()
{
    FlagDynamicVBOsLost();
    m_RealDevice->ResetDynamicResources();
}

void GfxDeviceClient::ResetFrameStats()
{
    // Client and device keep separate statistics, so both are reset; SynchronizeStats brings them
    // together.
    GfxDevice::ResetFrameStats();
    if (m_Serialize)
        Write<GfxCommandResetFrameStats>();
    else
        m_RealDevice->ResetFrameStats();
}

void GfxDeviceClient::BeginFrameStats()
{
    m_BackBufferColorRecord.contentsState = ClientRenderSurface::kContentsNotNeeded;
    m_BackBufferDepthRecord.contentsState = ClientRenderSurface::kContentsNotNeeded;
    GfxDevice::BeginFrameStats();
    // Remembered so that EndFrameStats can subtract the growth: a stall time going from 2 to 5
    // during the frame takes 3 off the client frame time.
    m_WriterStallAtFrameStart = m_CommandStream->GetWriterStallTime();
    if (m_Serialize)
        Write<GfxCommandBeginFrameStats>();
    else
        m_RealDevice->BeginFrameStats();
}

void GfxDeviceClient::EndFrameStats()
{
    GfxDevice::EndFrameStats();
    // Waiting for room in the ring is not main-thread work.
    m_FrameStats.clientFrameTime -= static_cast<float>(m_CommandStream->GetWriterStallTime() - m_WriterStallAtFrameStart);
    if (m_Serialize)
        Write<GfxCommandEndFrameStats>();
    else
        m_RealDevice->EndFrameStats();
}

void GfxDeviceClient::SaveFrameStats()
{
    GfxDevice::SaveFrameStats();
    if (m_Serialize)
        Write<GfxCommandSaveFrameStats>();
    else
        m_RealDevice->SaveFrameStats();
}

void GfxDeviceClient::RestoreFrameStats()
{
    GfxDevice::RestoreFrameStats();
    if (m_Serialize)
        Write<GfxCommandRestoreFrameStats>();
    else
        m_RealDevice->RestoreFrameStats();
}

void GfxDeviceClient::SynchronizeStats()
{
    // Threaded clients read a snapshot from the worker, because the device's own statistics may be
    // changing on the other thread.
    GfxDeviceStats render;
    if (m_Threaded)
        m_Worker->GetStatsSnapshot(render);
    else
        render = m_RealDevice->GetFrameStats();
    // Kept aside because the client frame time is measured on this thread and has to outlive the
    // copy of the device's counters.
    const float clientTime = m_FrameStats.clientFrameTime;
    m_FrameStats.CopyCountersFrom(render);
    m_FrameStats.renderThreadFrameTime = render.renderThreadFrameTime;
    m_FrameStats.clientFrameTime = clientTime;
    if (m_Threaded)
        GfxCommandSynchronizeStats::Write(*m_CommandStream);
}

bool GfxDeviceClient::BeginRecording()
{
    if (m_RecordDepth >= kMaxRecordDepth)
    {
        // One recording context: a second open recording would write past it.
        ErrorString("A display list is being recorded already; recordings do not nest");
        return false;
    }
    // Fetched before the depth changes, since CurrentContext follows it.
    const GfxRecordingContext& outer = CurrentContext();
    ++m_RecordDepth;
    GfxRecordingContext& context = CurrentContext();
    context.Reset();
    // A recording starts with the shader flags in force around it. This comes after Reset, which
    // would clear them.
    std::memcpy(context.shaderActive, outer.shaderActive, sizeof(context.shaderActive));
    m_RecordingDisplayList = true;
    m_CommandStream = &context.stream;
    // Even a client without a worker thread has to write commands while recording, rather than
    // call the device.
    m_Serialize = true;
    return true;
}

bool GfxDeviceClient::EndRecording(GfxDisplayList** outList)
{
    if (outList != nullptr)
        *outList = nullptr;
    if (m_RecordDepth == 0)
    {
        ErrorString("EndRecording without an open recording");
        return false;
    }
    GfxRecordingContext& context = CurrentContext();
    // The end marker has to be in the stream before its size is taken for the list.
    GfxCommandEndDisplayList::Write(context.stream);
    GfxDisplayList* list = GfxDisplayList::Create(context.stream.GetBuffer(), context.stream.UsedSize(), context.patches);
    // The references pass from the context to the list. The vector is then cleared without
    // releasing them, as Reset would otherwise drop them.
    for (GfxDisplayList* nested : context.nestedLists)
        list->AdoptNestedList(nested);
    context.nestedLists.clear();
    list->m_HasShaderFlags = context.shadersSet;
    std::memcpy(list->m_ShaderActive, context.shaderActive, sizeof(list->m_ShaderActive));
    if (context.fogCommandOffset >= 0)
    {
        // The fog record is copied out with the patches inside it, rebased to the copy.
        const std::uint32_t at = static_cast<std::uint32_t>(context.fogCommandOffset);
        list->m_MirrorBytes.assign(context.stream.GetBuffer() + at,
                                   context.stream.GetBuffer() + at + sizeof(GfxFogParams));
        // Keeps the patches that fall inside the fog record and makes their offsets relative to
        // it: with the record at 64, a patch at 80 moves to 16.
        const auto rebase = [at](const std::vector<GfxPatch>& from, std::vector<GfxPatch>& to) {
            for (const GfxPatch& patch : from)
                if (patch.offset >= at && patch.offset < at + sizeof(GfxFogParams))
                    to.push_back(GfxPatch{patch.name, patch.source, patch.offset - at});
        };
        rebase(context.patches.floats, list->m_MirrorPatches.floats);
        rebase(context.patches.vectors, list->m_MirrorPatches.vectors);
        list->m_FogOffset = 0;
    }
    else
        list->m_FogOffset = context.fogCommandOffset;
    // Read before Reset clears the flag.
    const bool cacheable = !context.notCacheable;
    context.Reset();
    --m_RecordDepth;
    m_RecordingDisplayList = m_RecordDepth > 0;
    // Goes back to writing commands only if the worker holds the device or an outer recording is
    // still open.
    m_Serialize = (m_Threaded && m_OwnershipCount == 0) || m_RecordDepth > 0;
    m_CommandStream = &CurrentContext().stream;
    // What was recorded takes effect now, as if it had been called.
    CallDisplayList(*list);
    // The recording has taken effect through the call above, but the list cannot be replayed, so
    // the caller gets false and no list.
    if (!cacheable)
    {
        list->Release();
        return false;
    }
    // The caller receives the list's reference and has to release it; without an output pointer it
    // is released here.
    if (outList != nullptr)
        *outList = list;
    else
        list->Release();
    return true;
}

void GfxDeviceClient::CallDisplayList(GfxDisplayList& list)
{
    const GfxPatchInfo& patches = list.GetPatchInfo();
    if (m_Serialize)
    {
        // Through the ring the worker takes over the call's reference; inside a recording the
        // new list keeps this one alive for its own replays, each of which takes its own.
        list.AddRef();
        if (m_RecordDepth > 0)
            CurrentContext().nestedLists.push_back(&list);
        // Patched values are read now and sent with the command, because the properties may have
        // changed by the time the worker runs the list.
        std::vector<std::uint8_t> values(GetPatchValuesSize(patches));
        WritePatchValues(patches, values.data());
        Write<GfxCommandCallDisplayList>(&list, GfxBytes{values.data(), static_cast<UInt32>(values.size())});
    }
    else
    {
        // With direct execution the values can go straight into the list's own bytes, as it runs
        // before this call returns.
        PatchInPlace(patches, list.GetData(), list.GetSize());
        m_Worker->ExecuteDisplayList(list);
    }
    // The client's copy of the fog state has to match what the list sets, so its fog record is
    // patched with current values too.
    if (!list.m_MirrorBytes.empty())
        PatchInPlace(list.m_MirrorPatches, list.m_MirrorBytes.data(), static_cast<std::uint32_t>(list.m_MirrorBytes.size()));
    if (list.m_FogOffset == -2)
    {
        m_Fog.mode = 0;
        m_CurrentFogMode = 0;
    }
    else if (list.m_FogOffset >= 0 && list.m_MirrorBytes.size() >= sizeof(GfxFogParams))
    {
        std::memcpy(&m_Fog, list.m_MirrorBytes.data() + list.m_FogOffset, sizeof(GfxFogParams));
        m_CurrentFogMode = m_Fog.mode;
    }
    // A list that set shaders leaves its final flags behind, just as the recorded calls would have
    // done.
    if (list.m_HasShaderFlags)
        std::memcpy(CurrentContext().shaderActive, list.m_ShaderActive, sizeof(list.m_ShaderActive));
}

namespace
{
// Entry point for display lists called without a device at hand. It does nothing if no device
// exists or the current one is not a recording client.
void CallOnCurrentClient(GfxDisplayList& list)
{
    if (!IsGfxDeviceCreated())
        return;
    if (GfxDeviceClient* client = dynamic_cast<GfxDeviceClient*>(&GetGfxDevice()))
        client->CallDisplayList(list);
}
} // namespace

GfxDevice* CreateRecordingGfxDeviceClient(GfxDeviceRenderer kind, UInt32 flags, UInt32 ringSize)
{
    // The null device is never threadable: it stays direct.
    if ((flags & kGfxCreationDirect) != 0 || kind == kGfxRendererNull)
        return CreateGfxDeviceOfKind(kind, (flags & kGfxCreationReferenceDevice) != 0);
    const bool threaded = (flags & kGfxCreationThreaded) != 0;
    PrintConsole("GfxDevice: creating device client; threaded=%i\n", threaded ? 1 : 0);
    // Mode 1 is a client with a worker thread, 2 one without; a failed start puts it back to 0.
    SetGfxThreadingMode(threaded ? 1 : 2);
    GfxDeviceClient* client = MORVO_NEW(GfxDeviceClient, kMemGfxDevice)(threaded, ringSize);
    // This renderer needs the client to be the current device while it starts up; for the others
    // it is returned without being made current.
    if (kind == kGfxRendererOpenGLES30)
        SetGfxDevice(client);
    SetGfxDisplayListCaller(&CallOnCurrentClient);
    if (!client->Startup(kind, (flags & kGfxCreationReferenceDevice) != 0))
    {
        SetGfxThreadingMode(0);
        // The client may have been made current above, and that pointer must be cleared before the
        // object is deleted.
        if (IsGfxDeviceCreated() && &GetGfxDevice() == client)
            SetGfxDevice(nullptr);
        MORVO_DELETE(client, kMemGfxDevice);
        return nullptr;
    }
    return client;
}
