// The worker's body of each device command: the items are read already; these call the real
// device with them and fill in what the client waits for.
#include <cstring>

#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Time/Timer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceBatching.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDeviceWorker.h"
#include "Runtime/GfxDevice/GfxThreadableDevice.h"
#include "Runtime/GfxDevice/GPUSkinningInfo.h"

// Turns the decoded payload of a command into calls on the real device. Objects the client made
// travel as records or cells: a create command stores the device's handle there, later commands
// look it up, and the delete command frees the record, so they must arrive in that order. Results
// go back through pointers in the payload, the present semaphore, the fence counter and the
// statistics snapshot. Two groups keep state between commands: BeginSkinning, SkinMesh and
// EndSkinning share a job group and its entries, while CallDisplayList switches what is read next
// until EndDisplayList returns to the level above.
#define GFX_RUN(Name) void GfxDeviceWorker::Run##Name(GfxCommand##Name::Payload& payload)

namespace
{
// Reads the handle at the moment the command runs, since it exists only once the create command
// has filled in the record. A null record gives a null surface here, unlike in ResolveTargets,
// where null stands for the back buffer.
RenderSurfaceHandle SurfaceOf(const GfxClientSurface* surface)
{
    return surface != nullptr ? surface->deviceSurface : nullptr;
}

// Null comes back both for a missing cell and for a cell whose buffer has not been created, so
// callers need one test for the two cases.
VBO* BufferOf(const GfxClientVBOCell* cell)
{
    return cell != nullptr ? cell->vbo : nullptr;
}
} // namespace

GFX_RUN(InvalidateState)
{
    (void)payload;
    m_RealDevice->InvalidateState();
}

GFX_RUN(SetMaxBufferedFrames)
{
    m_RealDevice->SetMaxBufferedFrames(std::get<0>(payload));
}

GFX_RUN(Clear)
{
    const GfxClearBlock& block = std::get<0>(payload);
    m_RealDevice->Clear(block.clearFlags, block.color, block.depth, block.stencil);
}

GFX_RUN(SetReverseBackfacing)
{
    m_RealDevice->SetReverseBackfacing(std::get<0>(payload));
}

GFX_RUN(SetInvertProjectionMatrix)
{
    m_RealDevice->SetInvertProjectionMatrix(std::get<0>(payload));
}

GFX_RUN(CreateBlendState)
{
    // The record is filled in on the thread that performs the commands, so state commands further
    // down the stream find the result in it. The depth, stencil and raster versions below follow
    // the same pattern, and a null record is skipped.
    if (GfxClientBlendState* record = std::get<0>(payload))
        MakeDeviceState(*record, *m_RealDevice);
}

GFX_RUN(CreateDepthState)
{
    if (GfxClientDepthState* record = std::get<0>(payload))
        MakeDeviceState(*record, *m_RealDevice);
}

GFX_RUN(CreateStencilState)
{
    if (GfxClientStencilState* record = std::get<0>(payload))
        MakeDeviceState(*record, *m_RealDevice);
}

GFX_RUN(CreateRasterState)
{
    if (GfxClientRasterState* record = std::get<0>(payload))
        MakeDeviceState(*record, *m_RealDevice);
}

GFX_RUN(SetBlendState)
{
    // The client's record is turned into the device's own state here, at execution, because the
    // device cannot use the client's record directly.
    m_RealDevice->SetBlendState(DeviceStateOf(std::get<0>(payload), *m_RealDevice), std::get<1>(payload));
}

GFX_RUN(SetDepthState)
{
    m_RealDevice->SetDepthState(DeviceStateOf(std::get<0>(payload), *m_RealDevice));
}

GFX_RUN(SetStencilState)
{
    m_RealDevice->SetStencilState(DeviceStateOf(std::get<0>(payload), *m_RealDevice), std::get<1>(payload));
}

GFX_RUN(SetRasterState)
{
    m_RealDevice->SetRasterState(DeviceStateOf(std::get<0>(payload), *m_RealDevice));
}

GFX_RUN(SetSRGBWrite)
{
    m_RealDevice->SetSRGBWrite(std::get<0>(payload));
}

GFX_RUN(SetWorldMatrix)
{
    m_RealDevice->SetWorldMatrix(std::get<0>(payload).GetPtr());
}

GFX_RUN(SetViewMatrix)
{
    m_RealDevice->SetViewMatrix(std::get<0>(payload).GetPtr());
}

GFX_RUN(SetProjectionMatrix)
{
    m_RealDevice->SetProjectionMatrix(std::get<0>(payload));
}

GFX_RUN(SetInverseScale)
{
    m_RealDevice->SetInverseScale(std::get<0>(payload));
}

GFX_RUN(SetNormalizationBackface)
{
    const GfxNormalizationBlock& block = std::get<0>(payload);
    // Flags travel in the blocks as numbers and become bool by comparison with zero, so any
    // nonzero value counts as true. Other bodies do the same with their flags.
    m_RealDevice->SetNormalizationBackface(block.mode, block.backface != 0);
}

GFX_RUN(SetFFLighting)
{
    const GfxFFLightingBlock& block = std::get<0>(payload);
    m_RealDevice->SetFFLighting(block.on != 0, block.separateSpecular != 0, block.colorMaterial);
}

GFX_RUN(SetMaterial)
{
    const GfxMaterialBlock& block = std::get<0>(payload);
    m_RealDevice->SetMaterial(block.ambient, block.diffuse, block.specular, block.emissive, block.shininess);
}

GFX_RUN(SetColor)
{
    m_RealDevice->SetColor(std::get<0>(payload).v);
}

GFX_RUN(SetViewport)
{
    const GfxRectBlock& r = std::get<0>(payload);
    m_RealDevice->SetViewport(r.x, r.y, r.width, r.height);
}

GFX_RUN(SetScissorRect)
{
    const GfxRectBlock& r = std::get<0>(payload);
    m_RealDevice->SetScissorRect(r.x, r.y, r.width, r.height);
}

GFX_RUN(DisableScissor)
{
    (void)payload;
    m_RealDevice->DisableScissor();
}

GFX_RUN(SetTexture)
{
    const GfxSetTextureBlock& b = std::get<0>(payload);
    m_RealDevice->SetTexture(static_cast<ShaderType>(b.shaderType), b.unit, b.samplerUnit, b.texture,
                             static_cast<TextureDimension>(b.dimension), b.bias);
}

GFX_RUN(SetTextureParams)
{
    const GfxTextureParamsBlock& b = std::get<0>(payload);
    m_RealDevice->SetTextureParams(b.texture, static_cast<TextureDimension>(b.dimension), b.filter, b.wrap,
                                   b.anisoLevel, b.hasMipMap != 0, b.colorSpace);
}

GFX_RUN(SetTextureTransform)
{
    const GfxTextureTransformBlock& b = std::get<0>(payload);
    m_RealDevice->SetTextureTransform(b.unit, static_cast<TextureDimension>(b.dimension), b.texGen, b.identity != 0,
                                      b.matrix.GetPtr());
}

GFX_RUN(SetObjectDebugName)
{
    const GfxBytes& text = std::get<1>(payload);
    // The text travels with its terminating zero; anything else is not passed on as a string.
    const char* name = static_cast<const char*>(text.data);
    // The size is tested before the last byte is read, because with size 0 the index size - 1
    // would wrap round. For example "Tree" arrives as 5 bytes and passes since byte 4 is zero; the
    // same text sent as 4 bytes ends in 'e' and is replaced by an empty name.
    if (name == nullptr || text.size == 0 || name[text.size - 1] != '\0')
        name = "";
    m_RealDevice->SetObjectDebugName(std::get<0>(payload), name);
}

GFX_RUN(DestroySubProgram)
{
    m_RealDevice->DestroySubProgram(std::get<0>(payload));
}

GFX_RUN(DisableLights)
{
    m_RealDevice->DisableLights(std::get<0>(payload));
}

GFX_RUN(SetLight)
{
    m_RealDevice->SetLight(std::get<0>(payload), std::get<1>(payload));
}

GFX_RUN(SetAmbient)
{
    m_RealDevice->SetAmbient(std::get<0>(payload).v);
}

GFX_RUN(EnableFog)
{
    m_RealDevice->EnableFog(std::get<0>(payload));
}

GFX_RUN(DisableFog)
{
    (void)payload;
    m_RealDevice->DisableFog();
}

// Opens a batch: SkinMesh adds to it and EndSkinning closes it. Entries left from an earlier batch
// are released first, so the list starts out holding just this batch's records.
GFX_RUN(BeginSkinning)
{
    const int count = std::get<0>(payload);
    ReleaseSkinEntries();
    JobScheduler* scheduler = GetJobScheduler();
    // The group is opened for the announced number of jobs. Without a scheduler, or with a count
    // of zero or less, it stays -1, which makes SkinMesh run its jobs directly on this thread.
    m_SkinJobGroup = scheduler != nullptr && count > 0 ? scheduler->OpenGroup(count) : -1;
    // The test also keeps a negative count from turning into a huge size_t in the reserve.
    if (count > 0)
        m_SkinEntries.reserve(static_cast<std::size_t>(count));
}

// Copies one skin record, maps the destination buffer and has the registered job write the skinned
// vertices into it. The job may still be running when this returns; EndSkinning is the point where
// it is known to be finished.
GFX_RUN(SkinMesh)
{
    const GfxBytes& record = std::get<0>(payload);
    const GfxSkinningHooks& hooks = GetGfxSkinningHooks();
    // The record's layout belongs to the mesh layer and is known here just by its size, so a
    // differing size would make the copy below read or write the wrong number of bytes. A refused
    // record leaves no entry in the batch.
    if (hooks.skinJob == nullptr || record.data == nullptr || record.size != hooks.recordSize)
    {
        ErrorString("Skin record does not match the registered skinning record");
        return;
    }
    // The job can outlive this command, while the payload's bytes belong to the command being
    // read. The job therefore gets a copy of its own, aligned to 16 bytes.
    void* entry = AllocateWithLabel(hooks.recordSize, 16, kMemSkinning, 0, __FILE__, __LINE__);
    if (hooks.copyRecord != nullptr)
        hooks.copyRecord(entry, *static_cast<const SkinMeshInfo*>(record.data));
    else
        std::memcpy(entry, record.data, record.size);
    // Stored before the mapping is tried, so that the copy is released with the batch even when
    // the function returns early below.
    m_SkinEntries.push_back(entry);
    VBO* vbo = BufferOf(std::get<1>(payload));
    VertexStreamData mapped = {};
    // An entry whose destination cannot be written stays in the batch without a job.
    if (vbo == nullptr || !vbo->MapVertexStream(mapped, 0))
        return;
    // The output address is known only after mapping and has to be in the entry before the job is
    // handed out, as the job receives nothing but the entry.
    if (hooks.setOutput != nullptr)
        hooks.setOutput(entry, mapped.buffer);
    // The stream stays mapped when this function returns, because the job writes into it later.
    // The list remembers which buffers are in that state until the batch ends.
    m_MappedVBOs.push_back(vbo);
    JobScheduler* scheduler = GetJobScheduler();
    // The conditions are tested from left to right, so AddJob is reached only with a scheduler and
    // an open group. If there is none, or the job is not accepted, it runs here at once and the
    // vertices are still produced.
    if (scheduler == nullptr || m_SkinJobGroup < 0 || !scheduler->AddJob(m_SkinJobGroup, hooks.skinJob, entry))
        hooks.skinJob(entry);
}

GFX_RUN(EndSkinning)
{
    (void)payload;
    JobScheduler* scheduler = GetJobScheduler();
    // The wait must come before the release below: running jobs still read their entries and write
    // to the mapped buffers. With group -1 the jobs have already run inside SkinMesh and there is
    // nothing to wait for.
    if (scheduler != nullptr && m_SkinJobGroup >= 0)
        scheduler->WaitGroup(m_SkinJobGroup);
    // Forgetting the group keeps a later SkinMesh or EndSkinning from using one that has already
    // been waited for.
    m_SkinJobGroup = -1;
    ReleaseSkinEntries();
}

GFX_RUN(AddBatchingStats)
{
    const GfxInt3Block& b = std::get<0>(payload);
    m_RealDevice->AddBatchingStats(b.a, b.b, b.c);
}

GFX_RUN(CreateRenderColorSurface)
{
    GfxClientSurface* record = std::get<0>(payload);
    const GfxColorSurfaceBlock& b = std::get<1>(payload);
    // The handle goes into the client's record and not back as a return value. The client can
    // therefore queue commands that name the record before the surface exists, as long as they
    // follow this one in the stream.
    RenderSurfaceHandle surface =
        m_RealDevice->CreateRenderColorSurface(b.texture, b.width, b.height, b.samples, b.depth,
                                               static_cast<TextureDimension>(b.dimension), b.format, b.createFlags);
    if (record != nullptr)
        record->deviceSurface = surface;
}

GFX_RUN(CreateRenderDepthSurface)
{
    GfxClientSurface* record = std::get<0>(payload);
    const GfxDepthSurfaceBlock& b = std::get<1>(payload);
    RenderSurfaceHandle surface =
        m_RealDevice->CreateRenderDepthSurface(b.texture, b.width, b.height, b.samples,
                                               static_cast<TextureDimension>(b.dimension), b.depthFormat, b.createFlags);
    if (record != nullptr)
        record->deviceSurface = surface;
}

GFX_RUN(DestroyRenderSurface)
{
    GfxClientSurface* record = std::get<0>(payload);
    if (record == nullptr)
        return;
    // The device's surface goes first because its handle is read from the record, which is freed
    // next. A command after this one must not name the record any more, since SurfaceOf would read
    // freed memory.
    m_RealDevice->DestroyRenderSurface(record->deviceSurface);
    // The record is the client's allocation; the worker is its last user.
    MORVO_DELETE(record, kMemGfxThread);
}

GFX_RUN(DiscardContents)
{
    if (GfxClientSurface* record = std::get<0>(payload))
        m_RealDevice->DiscardContents(record->deviceSurface);
}

namespace
{
// The device's handles for one set of targets, in the form in which SetRenderTargets and
// SetRenderTarget pass them on.
struct ResolvedTargets
{
    RenderSurfaceHandle colors[4];
    RenderSurfaceHandle depth;
};

// Turns the client's records into device surfaces, with null meaning the matching back buffer
// surface. The back buffer is asked for at execution, so the client needs no handle for it.
ResolvedTargets ResolveTargets(GfxDevice& device, const GfxRenderTargetsBlock& b)
{
    ResolvedTargets out;
    // Fills all four colour slots whatever b.count says. With count 1 and records {A, null, null,
    // null}, slot 0 gets A's surface and slots 1 to 3 get the back buffer's colour surface; the
    // count passed along tells the device how many are meant.
    for (int i = 0; i < 4; ++i)
        out.colors[i] = b.colors[i] != nullptr ? b.colors[i]->deviceSurface : device.GetBackBufferColorSurface();
    out.depth = b.depth != nullptr ? b.depth->deviceSurface : device.GetBackBufferDepthSurface();
    return out;
}
} // namespace

GFX_RUN(SetRenderTargets)
{
    const GfxRenderTargetsBlock& b = std::get<0>(payload);
    ResolvedTargets targets = ResolveTargets(*m_RealDevice, b);
    m_RealDevice->SetRenderTargets(b.count, targets.colors, targets.depth, b.mipLevel, b.face);
}

GFX_RUN(SetRenderTarget)
{
    const GfxRenderTargetsBlock& b = std::get<0>(payload);
    ResolvedTargets targets = ResolveTargets(*m_RealDevice, b);
    m_RealDevice->SetRenderTarget(b.count, targets.colors, targets.depth, b.mipLevel, b.face, std::get<1>(payload));
}

GFX_RUN(ResolveColorSurface)
{
    // A null record reaches the device as a null surface; no back buffer is put in its place.
    m_RealDevice->ResolveColorSurface(SurfaceOf(std::get<0>(payload)), SurfaceOf(std::get<1>(payload)));
}

GFX_RUN(ResolveDepthIntoTexture)
{
    m_RealDevice->ResolveDepthIntoTexture(SurfaceOf(std::get<0>(payload)), SurfaceOf(std::get<1>(payload)));
}

GFX_RUN(SetSurfaceFlags)
{
    m_RealDevice->SetSurfaceFlags(SurfaceOf(std::get<0>(payload)), std::get<1>(payload), std::get<2>(payload));
}

GFX_RUN(UploadTexture2D)
{
    const GfxUpload2DBlock& b = std::get<0>(payload);
    const GfxBytes& data = std::get<1>(payload);
    m_RealDevice->UploadTexture2D(b.texture, static_cast<TextureDimension>(b.dimension),
                                  static_cast<const UInt8*>(data.data), static_cast<int>(data.size), b.width, b.height,
                                  b.format, b.mipCount, b.uploadFlags, b.skipMipLevels, b.usageMode, b.colorSpace);
}

GFX_RUN(UploadTextureSubData2D)
{
    const GfxUploadSubData2DBlock& b = std::get<0>(payload);
    const GfxBytes& data = std::get<1>(payload);
    m_RealDevice->UploadTextureSubData2D(b.texture, static_cast<const UInt8*>(data.data), static_cast<int>(data.size),
                                         b.mipLevel, b.x, b.y, b.width, b.height, b.format, b.colorSpace);
}

GFX_RUN(UploadTextureCube)
{
    const GfxUploadCubeBlock& b = std::get<0>(payload);
    const GfxBytes& data = std::get<1>(payload);
    m_RealDevice->UploadTextureCube(b.texture, static_cast<const UInt8*>(data.data), static_cast<int>(data.size),
                                    b.faceDataSize, b.size, b.format, b.mipCount, b.uploadFlags, b.colorSpace);
}

GFX_RUN(UploadTexture3D)
{
    const GfxUpload3DBlock& b = std::get<0>(payload);
    const GfxBytes& data = std::get<1>(payload);
    m_RealDevice->UploadTexture3D(b.texture, static_cast<const UInt8*>(data.data), static_cast<int>(data.size),
                                  b.width, b.height, b.depth, b.format, b.mipCount, b.uploadFlags);
}

GFX_RUN(DeleteTexture)
{
    m_RealDevice->DeleteTexture(std::get<0>(payload));
}

GFX_RUN(CreateSparseTexture)
{
    const GfxSparseTextureBlock& b = std::get<0>(payload);
    SparseTextureInfo info =
        m_RealDevice->CreateSparseTexture(b.texture, b.width, b.height, b.format, b.mipCount, b.colorSpace);
    // The result is written straight into the client's memory, so that memory must stay valid
    // until this command has run. A null pointer means the client does not want the answer.
    if (b.result != nullptr)
        *b.result = info;
}

GFX_RUN(UploadSparseTextureTile)
{
    const GfxSparseTileBlock& b = std::get<0>(payload);
    const GfxBytes& data = std::get<1>(payload);
    // A tile counts as having no data when the flag says so or when no bytes came with it. In both
    // cases the device gets a null pointer, not the address of an empty range.
    const bool none = b.noData != 0 || data.size == 0;
    m_RealDevice->UploadSparseTextureTile(b.texture, b.tileX, b.tileY, b.mip,
                                          none ? nullptr : static_cast<const UInt8*>(data.data),
                                          static_cast<int>(data.size), b.rowPitch);
}

GFX_RUN(BeginFrame)
{
    (void)payload;
    m_RealDevice->BeginFrame();
}

GFX_RUN(EndFrame)
{
    (void)payload;
    m_RealDevice->EndFrame();
}

GFX_RUN(PresentFrame)
{
    const GfxPresentBlock& b = std::get<0>(payload);
    // The second payload item is used only when hasParams is set, and then the frame is presented
    // from a texture. Otherwise the item is ignored and the ordinary present is performed.
    if (b.hasParams != 0)
        m_RealDevice->PresentFrameFromTexture(&std::get<1>(payload));
    else
        m_RealDevice->PresentFrame();
    // Signalled after the present call has returned, so a thread released from WaitForPresent
    // knows that this present was issued. Signalling earlier would let it run ahead. Presents
    // without the flag raise no signal, which keeps the semaphore's count equal to the presents
    // asked for.
    if (b.signal != 0)
        SignalPresent();
}

GFX_RUN(FinishRendering)
{
    (void)payload;
    m_RealDevice->FinishRendering();
}

GFX_RUN(InsertCPUFence)
{
    (void)payload;
    // Commands are performed in stream order, so a count of n means that everything queued before
    // the n-th fence has been performed on this thread. With 2 fences passed, this one makes it 3
    // and releases a WaitForFence(3). The release half of the ordering pairs with the acquire load
    // in GetPassedCPUFence and makes the earlier writes visible there.
    m_PassedCPUFence.fetch_add(1, std::memory_order_acq_rel);
}

GFX_RUN(ImmediateAddVertex)
{
    const GfxFloat3Block& b = std::get<0>(payload);
    m_RealDevice->ImmediateAddVertex(b.x, b.y, b.z);
}

GFX_RUN(ImmediateSetNormal)
{
    const GfxFloat3Block& b = std::get<0>(payload);
    m_RealDevice->ImmediateSetNormal(b.x, b.y, b.z);
}

GFX_RUN(ImmediateSetColor)
{
    const GfxVector4& c = std::get<0>(payload);
    m_RealDevice->ImmediateSetColor(c.v[0], c.v[1], c.v[2], c.v[3]);
}

GFX_RUN(ImmediateSetTexCoordAll)
{
    const GfxFloat3Block& b = std::get<0>(payload);
    m_RealDevice->ImmediateSetTexCoordAll(b.x, b.y, b.z);
}

GFX_RUN(ImmediateSetTexCoord)
{
    const GfxImmediateTexCoordBlock& b = std::get<0>(payload);
    m_RealDevice->ImmediateSetTexCoord(b.unit, b.x, b.y, b.z);
}

GFX_RUN(ImmediateBegin)
{
    m_RealDevice->ImmediateBegin(static_cast<GfxPrimitiveType>(std::get<0>(payload)));
}

GFX_RUN(ImmediateEnd)
{
    (void)payload;
    m_RealDevice->ImmediateEnd();
}

GFX_RUN(CaptureScreenshot)
{
    const GfxScreenshotBlock& b = std::get<0>(payload);
    // The pixels go directly to the client's destination and the outcome to its result. Both must
    // stay alive until this command has been performed, so the client has to wait before using or
    // freeing them.
    const bool ok = m_RealDevice->CaptureScreenshot(b.left, b.bottom, b.width, b.height, b.destination);
    if (b.result != nullptr)
        *b.result = ok;
}

GFX_RUN(CopyBackBufferIntoRenderTexture)
{
    const GfxCopyBackBufferBlock& b = std::get<0>(payload);
    // Either surface may be null when its record is missing; the device receives the null.
    m_RealDevice->CopyBackBufferIntoRenderTexture(SurfaceOf(b.color), SurfaceOf(b.depth), b.x, b.y, b.width, b.height);
}

GFX_RUN(SetActiveContext)
{
    m_RealDevice->SetActiveContext(std::get<0>(payload));
}

GFX_RUN(ResetFrameStats)
{
    (void)payload;
    m_RealDevice->ResetFrameStats();
}

GFX_RUN(BeginFrameStats)
{
    (void)payload;
    // Directly on the record: the render thread's own share is measured here, not by the device.
    GfxDeviceStats& stats = m_RealDevice->GetFrameStats();
    stats.collecting = true;
    // The start time is kept in the statistics record itself, where EndFrameStats reads it again,
    // so the two commands must come as a pair in this order.
    stats.frameStartTime = SecondsSinceStartup();
    // Clears the waiting time gathered so far, so that EndFrameStats subtracts only the waits that
    // fall inside this frame.
    if (m_MainStream != nullptr)
        m_MainStream->ResetReaderStallTime();
}

GFX_RUN(EndFrameStats)
{
    (void)payload;
    GfxDeviceStats& stats = m_RealDevice->GetFrameStats();
    stats.collecting = false;
    // Adds the whole span since BeginFrameStats; the waits are taken off below. With a start at
    // 10.000 s, now 10.016 s and 0.004 s of waiting, the frame time grows by 0.016 and then drops
    // by 0.004, leaving 0.012 s of work. It adds to the field, so several spans between resets
    // accumulate.
    stats.renderThreadFrameTime += static_cast<float>(SecondsSinceStartup() - stats.frameStartTime);
    // Time spent waiting for commands is the main thread's, not rendering.
    if (m_MainStream != nullptr)
        stats.renderThreadFrameTime -= static_cast<float>(m_MainStream->GetReaderStallTime());
}

GFX_RUN(SaveFrameStats)
{
    (void)payload;
    m_RealDevice->SaveFrameStats();
}

GFX_RUN(RestoreFrameStats)
{
    (void)payload;
    m_RealDevice->RestoreFrameStats();
}

GFX_RUN(SynchronizeStats)
{
    (void)payload;
    // The snapshot is copied under the lock because the main thread reads it through
    // GetStatsSnapshot while this thread goes on changing the device's own record. The reader thus
    // gets the values of one moment, never a half-written set.
    MutexLock lock(m_StatsLock);
    m_StatsSnapshot = m_RealDevice->GetFrameStats();
}

GFX_RUN(SetWireframe)
{
    m_RealDevice->SetWireframe(std::get<0>(payload));
}

GFX_RUN(Quit)
{
    (void)payload;
    // Raises the flag and leaves the device as it is; destroying it is the destructor's work. The
    // release store pairs with the acquire load in HasQuit, so a thread that sees true also sees
    // what this thread wrote before it.
    m_Quit.store(true, std::memory_order_release);
}

GFX_RUN(UpdateVertexData)
{
    const GfxVertexDataBlock& b = std::get<0>(payload);
    const GfxBytes& bytes = std::get<1>(payload);
    VBO* vbo = BufferOf(b.cell);
    if (vbo == nullptr)
        return;
    VertexBufferData data = b.data;
    // The pointer in the block is an address on the client's side and serves here only to tell
    // whether there was data. The bytes that travelled with the command take its place, so the
    // client's memory is not read at this point.
    data.buffer = b.data.buffer != nullptr ? static_cast<const UInt8*>(bytes.data) : nullptr;
    // Pointer and size change together: without data both are cleared, so the buffer is never
    // given a null pointer with a nonzero size.
    data.bufferSize = data.buffer != nullptr ? bytes.size : 0;
    // The call is made even without data, as the description of the layout in the block still has
    // to reach the buffer.
    vbo->UpdateVertexData(data);
}

GFX_RUN(UpdateIndexData)
{
    const GfxIndexDataBlock& b = std::get<0>(payload);
    const GfxBytes& bytes = std::get<1>(payload);
    VBO* vbo = BufferOf(b.cell);
    if (vbo == nullptr)
        return;
    IndexBufferData data;
    data.indices = b.noData != 0 ? nullptr : static_cast<const UInt16*>(bytes.data);
    // Indices are 16 bits wide, so the count is half the byte count: 12 bytes give 6 indices.
    // Without data the count is 0, whatever arrived.
    data.count = data.indices != nullptr ? bytes.size / 2 : 0;
    data.topologyMask = b.topologyMask;
    vbo->UpdateIndexData(data);
}

GFX_RUN(DrawVBO)
{
    const GfxDrawVBOBlock& b = std::get<0>(payload);
    // The buffer is looked up when the draw is performed, so a Recreate or an update queued
    // earlier has already taken effect. A draw whose cell holds no buffer is dropped.
    if (VBO* vbo = BufferOf(b.cell))
        vbo->DrawVBO(b.channels, b.firstIndexByte, b.indexCount, static_cast<MeshTopology>(b.topology), b.firstVertex,
                     b.vertexCount);
}

GFX_RUN(DrawCustomIndexed)
{
    const GfxDrawCustomIndexedBlock& b = std::get<0>(payload);
    const GfxBytes& indices = std::get<1>(payload);
    // These indices come with the command and not from the buffer's own index data. Their number
    // follows from the byte count, at two bytes each.
    if (VBO* vbo = BufferOf(b.cell))
        vbo->DrawCustomIndexed(b.channels, static_cast<const UInt16*>(indices.data), indices.size / 2,
                               static_cast<MeshTopology>(b.topology), b.lowestVertex, b.highestVertex, b.vertexCount);
}

GFX_RUN(RecreateVBO)
{
    if (VBO* vbo = BufferOf(std::get<0>(payload)))
        vbo->Recreate();
}

// Finishes a map the client did on memory of its own: the real stream is mapped only now, filled
// with the bytes that came along and unmapped in the same command. The client's writing thus never
// touches device memory directly.
GFX_RUN(UnmapVertexStream)
{
    const GfxUnmapStreamBlock& b = std::get<0>(payload);
    const GfxBytes& bytes = std::get<1>(payload);
    VBO* vbo = BufferOf(b.cell);
    // The bytes are read already, whatever happens to them: the stream stays in step.
    if (vbo == nullptr || b.stream < 0 || b.stream >= kMaxVertexStreams || !m_RealDevice->IsValidState())
        return;
    VertexStreamData mapped = {};
    if (!vbo->MapVertexStream(mapped, b.stream))
    {
        ErrorString("Failed to map vertex stream!");
        return;
    }
    // Never past the end of what was mapped.
    const std::size_t room = std::size_t(mapped.stride) * mapped.vertexCount;
    // With a stride of 32 and 100 vertices there is room for 3200 bytes: 4000 bytes sent are cut
    // to 3200, while 1600 are copied whole and leave the rest of the mapping as it was.
    const std::size_t size = bytes.size < room ? bytes.size : room;
    if (mapped.buffer != nullptr && size != 0)
        std::memcpy(mapped.buffer, bytes.data, size);
    // Reached even when nothing was copied, because the stream was mapped above and must not stay
    // mapped.
    vbo->UnmapVertexStream(b.stream);
}

GFX_RUN(SetVertexStreamMode)
{
    const GfxStreamModeBlock& b = std::get<0>(payload);
    VBO* vbo = BufferOf(b.cell);
    // The stream number is checked here because it comes from the payload; one outside 0 to
    // kMaxVertexStreams - 1 is ignored.
    if (vbo != nullptr && b.stream >= 0 && b.stream < kMaxVertexStreams)
        vbo->SetVertexStreamMode(b.stream, b.mode);
}

GFX_RUN(SetIndicesDynamic)
{
    if (VBO* vbo = BufferOf(std::get<0>(payload)))
        vbo->SetIndicesDynamic(std::get<1>(payload));
}

GFX_RUN(CreateVBO)
{
    // The cell is the client's lasting name for the buffer, and the buffer appears in it only when
    // this runs. Commands that use the cell have to follow in the stream.
    if (GfxClientVBOCell* cell = std::get<0>(payload))
        cell->vbo = m_RealDevice->CreateVBO();
}

GFX_RUN(DeleteVBO)
{
    GfxClientVBOCell* cell = std::get<0>(payload);
    if (cell == nullptr)
        return;
    // A cell may hold no buffer; the device is then left alone, but the cell itself is still freed
    // below.
    if (cell->vbo != nullptr)
        m_RealDevice->DeleteVBO(cell->vbo);
    MORVO_DELETE(cell, kMemGfxThread);
}

GFX_RUN(UseAsGPUSkinningTarget)
{
    if (VBO* vbo = BufferOf(std::get<0>(payload)))
        vbo->UseAsGPUSkinningTarget();
}

GFX_RUN(AcquireDevice)
{
    (void)payload;
    // Ownership is taken on the thread that performs the command, before anything else here,
    // because the device calls that follow in the stream are made from this thread.
    m_RealDevice->AcquireThreadOwnership();
    m_ThreadHeldDevice = true;
    SetBackEndGfxDeviceThread();
}

GFX_RUN(ReleaseDevice)
{
    (void)payload;
    // Gives the device up so that another thread can take it. Until the next AcquireDevice,
    // commands that need the device must not be queued for this thread.
    m_RealDevice->ReleaseThreadOwnership();
    m_ThreadHeldDevice = false;
}

GFX_RUN(IssuePluginEvent)
{
    m_RealDevice->IssuePluginEvent(std::get<0>(payload));
}

GFX_RUN(SetComputeBufferData)
{
    const GfxBytes& bytes = std::get<1>(payload);
    m_RealDevice->SetComputeBufferData(std::get<0>(payload), bytes.data, static_cast<int>(bytes.size));
}

GFX_RUN(GetComputeBufferData)
{
    const GfxComputeReadBlock& b = std::get<0>(payload);
    // The device writes into the client's destination, which must hold b.size bytes and stay valid
    // until this command is done.
    m_RealDevice->GetComputeBufferData(b.buffer, b.destination, b.size);
}

GFX_RUN(CopyComputeBufferCount)
{
    const GfxInt3Block& b = std::get<0>(payload);
    m_RealDevice->CopyComputeBufferCount(static_cast<ComputeBufferID>(b.a), static_cast<ComputeBufferID>(b.b),
                                         static_cast<UInt32>(b.c));
}

GFX_RUN(SetRandomWriteTargetTexture)
{
    m_RealDevice->SetRandomWriteTargetTexture(std::get<0>(payload), std::get<1>(payload));
}

GFX_RUN(SetRandomWriteTargetBuffer)
{
    m_RealDevice->SetRandomWriteTargetBuffer(std::get<0>(payload), std::get<1>(payload));
}

GFX_RUN(ClearRandomWriteTargets)
{
    (void)payload;
    m_RealDevice->ClearRandomWriteTargets();
}

GFX_RUN(CreateComputeBuffer)
{
    const GfxInt4Block& b = std::get<0>(payload);
    m_RealDevice->CreateComputeBuffer(static_cast<ComputeBufferID>(b.a), b.b, b.c, static_cast<UInt32>(b.d));
}

GFX_RUN(DestroyComputeBuffer)
{
    m_RealDevice->DestroyComputeBuffer(std::get<0>(payload));
}

GFX_RUN(DrawNullGeometry)
{
    const GfxInt3Block& b = std::get<0>(payload);
    m_RealDevice->DrawNullGeometry(static_cast<MeshTopology>(b.a), b.b, b.c);
}

GFX_RUN(DrawNullGeometryIndirect)
{
    const GfxInt3Block& b = std::get<0>(payload);
    m_RealDevice->DrawNullGeometryIndirect(static_cast<MeshTopology>(b.a), static_cast<ComputeBufferID>(b.b),
                                           static_cast<UInt32>(b.c));
}

GFX_RUN(DeleteGPUSkinningInfo)
{
    m_RealDevice->DeleteGPUSkinningInfo(std::get<0>(payload));
}

GFX_RUN(SkinOnGPU)
{
    // The client's destination exists on this thread only as the buffer in its cell.
    GPUSkinningInfo* info = std::get<0>(payload);
    // The destination must be set before the SkinOnGPU call below, which gets no buffer of its
    // own. A cell without a buffer sets a null destination.
    if (info != nullptr)
        info->SetDestVBO(BufferOf(std::get<1>(payload)));
    m_RealDevice->SkinOnGPU(info, std::get<2>(payload));
}

GFX_RUN(SetGPUSkinningSettings)
{
    // The settings change the info on this thread, in stream order, so a SkinOnGPU queued earlier
    // still ran with the old ones.
    if (GPUSkinningInfo* info = std::get<0>(payload))
        std::get<1>(payload).ApplyTo(*info);
}

GFX_RUN(UpdateSkinSourceData)
{
    const GfxSkinSourceBlock& b = std::get<0>(payload);
    // Vertices and bone influences are passed as they stand in the block, without bytes of their
    // own in the payload; what they refer to must still exist when this runs.
    m_RealDevice->UpdateSkinSourceData(b.info, b.vertices, b.boneInfluences, std::get<1>(payload));
}

GFX_RUN(UpdateSkinBonePoses)
{
    const GfxArray<Matrix4x4f>& poses = std::get<1>(payload);
    m_RealDevice->UpdateSkinBonePoses(std::get<0>(payload), static_cast<int>(poses.count), poses.data);
}

GFX_RUN(SetStereoTarget)
{
    m_RealDevice->SetStereoTarget(std::get<0>(payload));
}

GFX_RUN(CreateTextureCombiners)
{
    GfxClientCombiners* record = std::get<0>(payload);
    const GfxCombinerFlagsBlock& b = std::get<1>(payload);
    if (record == nullptr)
        return;
    // Made without a property sheet: the values come with each SetTextureCombiners.
    record->deviceCombiners = m_RealDevice->CreateTextureCombiners(b.count, record->stages, nullptr,
                                                                   b.hasVertexColorOrLighting != 0,
                                                                   b.usesAddSpecular != 0);
}

GFX_RUN(DeleteTextureCombiners)
{
    GfxClientCombiners* record = std::get<0>(payload);
    if (record == nullptr)
        return;
    // The order matters: the device's combiners were made from the record's stages, so they go
    // first, then the stages, then the record that holds the pointers to both.
    if (record->deviceCombiners != nullptr)
        m_RealDevice->DeleteTextureCombiners(record->deviceCombiners);
    if (record->releaseStages != nullptr)
        record->releaseStages(record->stages);
    MORVO_DELETE(record, kMemGfxThread);
}

GFX_RUN(SetTextureCombiners)
{
    const GfxClientCombiners* record = std::get<0>(payload);
    const GfxArray<TexEnvData>& bindings = std::get<1>(payload);
    const GfxArray<GfxVector4>& colors = std::get<2>(payload);
    GfxThreadableDevice* threadable = ThreadableDevice();
    if (record == nullptr || record->deviceCombiners == nullptr || threadable == nullptr)
        return;
    // The cast reads the array of vectors as rows of four floats, which holds only while
    // GfxVector4 is exactly four floats without padding. Adding a member to it would shift every
    // colour after the first.
    threadable->SetTextureCombinersThreadable(record->deviceCombiners, bindings.data,
                                              reinterpret_cast<const float(*)[4]>(colors.data));
}

GFX_RUN(SetMaterialPropertyBlock)
{
    const GfxArray<PropertyBlockEntry>& entries = std::get<0>(payload);
    const GfxArray<UInt32>& values = std::get<1>(payload);
    // Every entry must lie inside the values that came with it.
    for (UInt32 i = 0; i < entries.count; ++i)
    {
        const PropertyBlockEntry& e = entries.data[i];
        // Computes one past the last value the entry uses, in 64 bits so that the 32-bit offset
        // and counts do not wrap. With offset 4, 4 rows, 4 columns and count 2 the end is 4 + 32 =
        // 36: a set of 36 values is enough, 35 is refused.
        const std::uint64_t end = std::uint64_t(e.offset) + std::uint64_t(e.rows) * e.columns * e.count;
        if (end > values.count)
        {
            ErrorString("Material property block entry lies outside its values");
            // A single bad entry drops the whole block before the device is called, so it is never
            // applied in part.
            return;
        }
    }
    // The block is built directly from the payload's arrays; the casts are there because its
    // constructor takes pointers that are not const.
    MaterialPropertyBlock block(const_cast<PropertyBlockEntry*>(entries.data), entries.count,
                                const_cast<UInt32*>(values.data), values.count);
    m_RealDevice->SetMaterialPropertyBlock(&block);
}

GFX_RUN(CreateGpuProgram)
{
    const GfxGpuProgramBlock& b = std::get<0>(payload);
    GpuProgram* program = nullptr;
    if (b.source != nullptr && b.output != nullptr)
        program = m_RealDevice->CreateGpuProgram(EngineString(b.source), *b.output);
    // Written on failure too, as null, so a client that waits for the answer does not read
    // whatever its variable held before.
    if (b.result != nullptr)
        *b.result = program;
}

GFX_RUN(SetShadersThreadable)
{
    const GfxShadersBlock& b = std::get<0>(payload);
    // Collects payload items 1 to 6 into one array indexed by shader type, so item i + 1 belongs
    // to type i and the order must match the enumeration. With fewer than six types this would not
    // compile; with more, the extra entries would be null.
    const UInt8* values[kShaderTypeCount] = {
        static_cast<const UInt8*>(std::get<1>(payload).data), static_cast<const UInt8*>(std::get<2>(payload).data),
        static_cast<const UInt8*>(std::get<3>(payload).data), static_cast<const UInt8*>(std::get<4>(payload).data),
        static_cast<const UInt8*>(std::get<5>(payload).data), static_cast<const UInt8*>(std::get<6>(payload).data)};
    if (GfxThreadableDevice* threadable = ThreadableDevice())
        threadable->SetShadersThreadable(b.programs, b.params, values);
}

GFX_RUN(CreateShaderParameters)
{
    const GfxShaderParametersBlock& b = std::get<0>(payload);
    GfxThreadableDevice* threadable = ThreadableDevice();
    // A device without the threadable interface gives null parameters, and that null is still
    // reported to the client.
    GpuProgramParameters* params = threadable != nullptr ? threadable->CreateShaderParameters(b.program, b.fogMode) : nullptr;
    if (b.result != nullptr)
        *b.result = params;
}

GFX_RUN(EnsureConstantBuffer)
{
    m_RealDevice->EnsureConstantBuffer(std::get<0>(payload), std::get<1>(payload));
}

GFX_RUN(BeginStaticBatching)
{
    const GfxStaticBatchBeginBlock& b = std::get<0>(payload);
    // Starts a run that StaticBatchMesh fills and EndStaticBatching finishes. The buffer is named
    // only at the end, so the steps in between depend on what the device remembers from here.
    m_RealDevice->BeginStaticBatching(b.channels, static_cast<MeshTopology>(b.topology));
}

GFX_RUN(StaticBatchMesh)
{
    const GfxStaticBatchMeshBlock& b = std::get<0>(payload);
    m_RealDevice->StaticBatchMesh(b.firstVertex, b.vertexCount, b.indices, b.firstIndexByte, b.indexCount);
}

GFX_RUN(EndStaticBatching)
{
    const GfxStaticBatchEndBlock& b = std::get<0>(payload);
    // Without a buffer in the cell the device's EndStaticBatching is not called.
    if (VBO* vbo = BufferOf(b.cell))
        m_RealDevice->EndStaticBatching(*vbo, b.matrix, b.transformType, b.channels);
}

GFX_RUN(BeginDynamicBatching)
{
    const GfxDynamicBatchBeginBlock& b = std::get<0>(payload);
    m_RealDevice->BeginDynamicBatching(b.channels, b.channelMask, b.maxVertices, b.maxIndices,
                                       static_cast<MeshTopology>(b.topology));
}

GFX_RUN(DynamicBatchMesh)
{
    const GfxDynamicBatchMeshBlock& b = std::get<0>(payload);
    // Vertices and indices are passed on as they stand in the block, without bytes in the payload.
    // What they refer to must therefore remain in place until this command has been performed.
    m_RealDevice->DynamicBatchMesh(b.matrix, b.vertices, b.firstVertex, b.vertexCount, b.indices, b.firstIndexByte,
                                   b.indexCount);
}

GFX_RUN(DynamicBatchSprite)
{
    const GfxDynamicBatchSpriteBlock& b = std::get<0>(payload);
    m_RealDevice->DynamicBatchSprite(&b.matrix, b.vertices, b.vertexCount, b.indices, b.indexCount, b.color);
}

GFX_RUN(EndDynamicBatching)
{
    m_RealDevice->EndDynamicBatching(std::get<0>(payload));
}

void FillDynamicChunk(DynamicVBO& chunk, const GfxDynamicChunkBlock& b, const GfxBytes& vertices,
                      const GfxBytes& indices)
{
    void* vertexOut = nullptr;
    void* indexOut = nullptr;
    // On refusal there is no chunk, so the function must leave before ReleaseChunk, which ends a
    // chunk that was obtained.
    if (!chunk.GetChunk(b.channelMask, b.vertexCount, b.indexCount, b.renderMode, &vertexOut, &indexOut))
        return;
    // Never more than the chunk was asked to hold.
    const std::size_t vertexRoom = std::size_t(b.stride) * b.vertexCount;
    // Two bytes for each 16-bit index. With a stride of 24, 4 vertices and 6 indices the room is
    // 96 and 12 bytes, so 100 bytes of vertices are cut to 96.
    const std::size_t indexRoom = std::size_t(b.indexCount) * 2;
    if (vertexOut != nullptr && vertices.size != 0)
        std::memcpy(vertexOut, vertices.data, vertices.size < vertexRoom ? vertices.size : vertexRoom);
    if (indexOut != nullptr && indices.size != 0)
        std::memcpy(indexOut, indices.data, indices.size < indexRoom ? indices.size : indexRoom);
    // Releases the counts that were asked for, even if fewer bytes arrived than they need; the
    // remaining part of the chunk is then not written here.
    chunk.ReleaseChunk(b.vertexCount, b.indexCount);
}

GFX_RUN(ReleaseDynamicChunk)
{
    FillDynamicChunk(m_RealDevice->GetDynamicVBO(), std::get<0>(payload), std::get<1>(payload), std::get<2>(payload));
}

GFX_RUN(DrawDynamicChunk)
{
    // Draws from the same dynamic buffer that ReleaseDynamicChunk fills, so the chunk's data must
    // come earlier in the stream than its draw.
    m_RealDevice->GetDynamicVBO().DrawChunk(std::get<0>(payload));
}

GFX_RUN(CreateComputeProgram)
{
    GfxClientComputeProgramCell* cell = std::get<0>(payload);
    const GfxBytes& code = std::get<1>(payload);
    ComputeProgramHandle program =
        m_RealDevice->CreateComputeProgram(static_cast<const UInt8*>(code.data), static_cast<int>(code.size));
    if (cell != nullptr)
        cell->program = program;
}

GFX_RUN(DestroyComputeProgram)
{
    GfxClientComputeProgramCell* cell = std::get<0>(payload);
    if (cell == nullptr)
        return;
    // The handle is read from the cell before the cell is freed below. Dispatches that name this
    // cell have to come earlier in the stream.
    m_RealDevice->DestroyComputeProgram(cell->program);
    MORVO_DELETE(cell, kMemGfxThread);
}

namespace
{
// The operations take at most this many buffers at once.
constexpr UInt32 kMaxComputeConstantBuffers = 16;
} // namespace

GFX_RUN(CreateComputeConstantBuffers)
{
    const GfxArray<GfxClientConstantBufferCell*>& cells = std::get<0>(payload);
    // The arrays below have a fixed size on the stack, so the count is checked before anything is
    // stored: 16 buffers pass, 17 are refused.
    if (cells.count > kMaxComputeConstantBuffers)
    {
        ErrorString("Too many compute constant buffers in one command");
        return;
    }
    UInt32 sizes[kMaxComputeConstantBuffers] = {};
    ConstantBufferHandle created[kMaxComputeConstantBuffers] = {};
    // A null cell keeps its place with size 0, so that created[i] still belongs to cells.data[i]
    // when the handles are handed out below.
    for (UInt32 i = 0; i < cells.count; ++i)
        sizes[i] = cells.data[i] != nullptr ? cells.data[i]->size : 0;
    m_RealDevice->CreateComputeConstantBuffers(static_cast<int>(cells.count), sizes, created);
    for (UInt32 i = 0; i < cells.count; ++i)
        if (cells.data[i] != nullptr)
            cells.data[i]->buffer = created[i];
}

GFX_RUN(DestroyComputeConstantBuffers)
{
    const GfxArray<GfxClientConstantBufferCell*>& cells = std::get<0>(payload);
    if (cells.count > kMaxComputeConstantBuffers)
    {
        ErrorString("Too many compute constant buffers in one command");
        return;
    }
    ConstantBufferHandle buffers[kMaxComputeConstantBuffers] = {};
    for (UInt32 i = 0; i < cells.count; ++i)
    {
        if (cells.data[i] == nullptr)
            continue;
        // The handle is saved before the cell is freed, because the device destroys the buffers in
        // one call after the loop. A null cell leaves a null handle at its index.
        buffers[i] = cells.data[i]->buffer;
        MORVO_DELETE(cells.data[i], kMemGfxThread);
    }
    m_RealDevice->DestroyComputeConstantBuffers(static_cast<int>(cells.count), buffers);
}

GFX_RUN(UpdateComputeConstantBuffers)
{
    const GfxArray<GfxComputeConstantBufferEntry>& entries = std::get<1>(payload);
    const GfxBytes& data = std::get<2>(payload);
    if (entries.count > kMaxComputeConstantBuffers)
    {
        ErrorString("Too many compute constant buffers in one command");
        return;
    }
    ConstantBufferHandle buffers[kMaxComputeConstantBuffers] = {};
    UInt32 sizes[kMaxComputeConstantBuffers] = {};
    UInt32 offsets[kMaxComputeConstantBuffers] = {};
    int bindPoints[kMaxComputeConstantBuffers] = {};
    for (UInt32 i = 0; i < entries.count; ++i)
    {
        const GfxComputeConstantBufferEntry& e = entries.data[i];
        // The device copies each bound buffer's bytes from the data: they must lie inside it.
        if (e.bindPoint >= 0 && (e.offset > data.size || e.size > data.size - e.offset))
        {
            ErrorString("Compute constant buffer lies outside its data");
            return;
        }
        // The entries are spread over parallel arrays in the form the device takes, with index i
        // describing the same buffer in each. The device is called only after every entry has
        // passed.
        buffers[i] = e.cell != nullptr ? e.cell->buffer : nullptr;
        sizes[i] = e.size;
        offsets[i] = e.offset;
        bindPoints[i] = e.bindPoint;
    }
    m_RealDevice->UpdateComputeConstantBuffers(ComputeConstantBufferUpdate{
        static_cast<int>(entries.count), buffers, std::get<0>(payload), static_cast<int>(data.size), data.data, sizes,
        offsets, bindPoints});
}

GFX_RUN(UpdateComputeResources)
{
    const GfxArray<GfxComputeBinding>& textures = std::get<0>(payload);
    const GfxArray<UInt32>& samplers = std::get<1>(payload);
    const GfxArray<GfxComputeBinding>& inBuffers = std::get<2>(payload);
    const GfxArray<GfxComputeOutputBinding>& outputs = std::get<3>(payload);
    // Each of the four lists is held to the same limit, as each fills arrays of that size. One
    // list that is too long drops the whole command.
    if (textures.count > kMaxComputeConstantBuffers || samplers.count > kMaxComputeConstantBuffers ||
        inBuffers.count > kMaxComputeConstantBuffers || outputs.count > kMaxComputeConstantBuffers)
    {
        ErrorString("Too many compute resources in one command");
        return;
    }
    // The arrays start without values and are filled only up to their list's count. The device
    // receives the counts too and must not read beyond them.
    TextureID textureIds[kMaxComputeConstantBuffers], outTextures[kMaxComputeConstantBuffers];
    ComputeBufferID inIds[kMaxComputeConstantBuffers], outBuffers[kMaxComputeConstantBuffers];
    UInt32 textureSlots[kMaxComputeConstantBuffers], inSlots[kMaxComputeConstantBuffers],
        outSlots[kMaxComputeConstantBuffers];
    for (UInt32 i = 0; i < textures.count; ++i)
    {
        textureIds[i] = textures.data[i].object;
        textureSlots[i] = textures.data[i].bindPoint;
    }
    for (UInt32 i = 0; i < inBuffers.count; ++i)
    {
        inIds[i] = inBuffers.data[i].object;
        inSlots[i] = inBuffers.data[i].bindPoint;
    }
    for (UInt32 i = 0; i < outputs.count; ++i)
    {
        outBuffers[i] = outputs.data[i].buffer;
        outTextures[i] = outputs.data[i].texture;
        outSlots[i] = outputs.data[i].bindPoint;
    }
    // Samplers need no splitting and are passed straight from the payload, while the other three
    // lists go in as the arrays filled above.
    m_RealDevice->UpdateComputeResources(ComputeResourceUpdate{
        static_cast<int>(textures.count), textureIds, textureSlots, static_cast<int>(samplers.count), samplers.data,
        static_cast<int>(inBuffers.count), inIds, inSlots, static_cast<int>(outputs.count), outBuffers, outTextures,
        outSlots});
}

// Starts a replay but performs none of the list's commands itself: after this returns, the next
// commands are read from the list until its EndDisplayList.
GFX_RUN(CallDisplayList)
{
    GfxDisplayList* list = std::get<0>(payload);
    const GfxBytes& values = std::get<1>(payload);
    if (list == nullptr)
    {
        ErrorString("Display list call without a display list");
        return;
    }
    // The new values are written into the list's own data, so this must happen before
    // BeginPlayback makes that data the next thing to be read. They stay there for later replays
    // as well.
    if (!ApplyPatchValues(list->GetPatchInfo(), list->GetData(), list->GetSize(), values.data, values.size))
        ErrorString("Display list values do not fit the list; it replays with the values it had");
    // From the ring the call's own reference is handed over. Inside a list the call replays with
    // every replay of that list, and the enclosing list holds the reference: each replay takes
    // one of its own, which its end drops.
    if (m_PlaybackDepth > 0)
        list->AddRef();
    // A call nested too deeply is refused here and its reference dropped, so the AddRef above is
    // balanced in that case too. Reading then goes on after the call at the present level.
    BeginPlayback(*list);
}

GFX_RUN(EndDisplayList)
{
    (void)payload;
    // The end is a command in the list's own stream, so nested lists close innermost first: at
    // depth 2 this returns to the enclosing list, at depth 1 to the stream that made the call.
    EndPlayback();
}

GFX_RUN(DispatchComputeProgram)
{
    const GfxDispatchBlock& b = std::get<0>(payload);
    // The program is looked up at execution. A cell whose program the device could not create
    // holds null, and its dispatches are left out.
    if (b.cell != nullptr && b.cell->program != nullptr)
        m_RealDevice->DispatchComputeProgram(b.cell->program, b.x, b.y, b.z);
}
