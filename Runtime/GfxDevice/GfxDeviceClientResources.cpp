// The recording client's buffers, skinning, batching and compute objects: client objects that
// exist at once and reach the back end's objects through cells the worker fills in.
#include "Runtime/GfxDevice/GfxDeviceClientResources.h"

#include <cstring>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceBatching.h"
#include "Runtime/GfxDevice/GfxDeviceClient.h"
#include "Runtime/GfxDevice/GfxDeviceWorker.h"

namespace
{
// Gives callers vertex buffers, transient geometry, skinning, batching and compute calls they can
// use right away, whether the back end is called directly or through written commands. Methods
// branch on m_Serialize: when it is set they write a command, naming buffers and programs by their
// cells; otherwise they look the real object up in the cell and call the real device. A cell
// starts out empty, is filled by the create step and is freed by the delete step, so the delete
// must come after every other use of it. Work that a replay could not repeat marks the recording
// as not cacheable.
ThreadedVBO* ClientVBO(VBO* vbo)
{
    return static_cast<ThreadedVBO*>(vbo);
}

// For commands: the cell's address is known at once, even while the buffer it will hold is still
// to be created. Null stays null, so an absent buffer travels as a null cell. The cast behind it
// requires a buffer made by this client's CreateVBO.
GfxClientVBOCell* CellOfVBO(VBO* vbo)
{
    return vbo != nullptr ? ClientVBO(vbo)->GetCell() : nullptr;
}

// For direct calls: this reads the cell's content, so it belongs on the paths where m_Serialize is
// off. The result is null for a null buffer and also for a cell whose buffer was never created.
VBO* RealVBO(VBO* vbo)
{
    return vbo != nullptr ? ClientVBO(vbo)->GetRealVBO() : nullptr;
}

// Null data gets size 0 whatever size was asked for, so a command never announces bytes that have
// no source.
GfxBytes SizedBytesOf(const void* data, std::size_t size)
{
    return GfxBytes{data, data != nullptr ? static_cast<UInt32>(size) : 0u};
}
} // namespace

// Vertex buffers -------------------------------------------------------------------------------

ThreadedVBO::ThreadedVBO(GfxDeviceClient& client)
    : m_Client(client), m_Cell(MORVO_NEW(GfxClientVBOCell, kMemGfxThread)(GfxClientVBOCell{nullptr}))
{
    // The cell is allocated empty before this choice, because the create command needs its
    // address. In the direct case it is filled before the constructor returns.
    if (m_Client.m_Serialize)
        m_Client.Write<GfxCommandCreateVBO>(m_Cell);
    else
        m_Cell->vbo = m_Client.m_RealDevice->CreateVBO();
}

ThreadedVBO::~ThreadedVBO()
{
    if (m_Client.m_Serialize)
    {
        // The worker deletes the back end's buffer and frees the cell.
        m_Client.Write<GfxCommandDeleteVBO>(m_Cell);
        // The cell must not be touched after this point: commands written earlier may still be
        // waiting to read it, and its release now belongs to the worker.
        return;
    }
    // The back end's buffer goes first, since the cell holds the pointer to it; the cell itself is
    // freed even when no buffer was created.
    if (m_Cell->vbo != nullptr)
        m_Client.m_RealDevice->DeleteVBO(m_Cell->vbo);
    MORVO_DELETE(m_Cell, kMemGfxThread);
}

void ThreadedVBO::UpdateVertexData(const VertexBufferData& data)
{
    // The vertex bytes go along as the command's payload next to the description in the block. The
    // direct path leaves out the upload if the cell holds no buffer, but the bookkeeping below
    // runs in both cases.
    if (m_Client.m_Serialize)
        m_Client.Write<GfxCommandUpdateVertexData>(GfxVertexDataBlock{m_Cell, data},
                                                   SizedBytesOf(data.buffer, data.bufferSize));
    else if (m_Cell->vbo != nullptr)
        m_Cell->vbo->UpdateVertexData(data);
    // With unloading asked for, the source vertices are dropped after the upload; otherwise the
    // client's record of them is brought up to date for later mapping.
    if (m_UnloadSourceVertices)
        UnloadSourceVertices();
    else
        UpdateSourceVertices(data, false);
    // Remembered for GetBufferMemorySize, which cannot ask the back end while a worker runs. An
    // upload without source data counts as 0 bytes.
    m_VertexBytes = data.buffer != nullptr ? data.bufferSize : 0;
    // New contents end the lost state that FlagDynamicBuffersLost or FlagAllBuffersLost set; the
    // index buffer keeps its own flag.
    m_VertexBufferLost = false;
}

void ThreadedVBO::UpdateIndexData(const IndexBufferData& data)
{
    // Indices take 2 bytes, so 300 of them make a payload of 600. The extra flag marks a null
    // source, which the payload alone cannot tell from a count of 0, as both arrive with size 0.
    if (m_Client.m_Serialize)
        m_Client.Write<GfxCommandUpdateIndexData>(
            GfxIndexDataBlock{m_Cell, data.topologyMask, UInt8(data.indices == nullptr)},
            SizedBytesOf(data.indices, std::size_t(data.count) * 2));
    else if (m_Cell->vbo != nullptr)
        m_Cell->vbo->UpdateIndexData(data);
    m_IndexBytes = data.indices != nullptr ? data.count * 2 : 0;
    m_IndexBufferLost = false;
}

void ThreadedVBO::DrawVBO(const ChannelBinding& channels, UInt32 firstIndexByte, UInt32 indexCount,
                          MeshTopology topology, UInt32 firstVertex, UInt32 vertexCount)
{
    // Runs before the draw in both modes, so that whatever state it passes on lies ahead of the
    // draw that depends on it.
    m_Client.PrepareForDraw(false);
    if (m_Client.m_Serialize)
        m_Client.Write<GfxCommandDrawVBO>(
            GfxDrawVBOBlock{m_Cell, channels, firstIndexByte, indexCount, topology, firstVertex, vertexCount});
    else if (m_Cell->vbo != nullptr)
        m_Cell->vbo->DrawVBO(channels, firstIndexByte, indexCount, topology, firstVertex, vertexCount);
}

void ThreadedVBO::DrawCustomIndexed(const ChannelBinding& channels, const UInt16* indices, UInt32 indexCount,
                                    MeshTopology topology, UInt32 lowestVertex, UInt32 highestVertex,
                                    UInt32 vertexCount)
{
    m_Client.PrepareForDraw(false);
    // The indices come from the caller's array and not from this buffer, so they go along as
    // payload: 36 indices are 72 bytes. Vertices still come from the buffer behind the cell.
    if (m_Client.m_Serialize)
        m_Client.Write<GfxCommandDrawCustomIndexed>(
            GfxDrawCustomIndexedBlock{m_Cell, channels, topology, lowestVertex, highestVertex, vertexCount},
            SizedBytesOf(indices, std::size_t(indexCount) * 2));
    else if (m_Cell->vbo != nullptr)
        m_Cell->vbo->DrawCustomIndexed(channels, indices, indexCount, topology, lowestVertex, highestVertex,
                                       vertexCount);
}

void ThreadedVBO::Recreate()
{
    if (m_Client.m_Serialize)
        m_Client.Write<GfxCommandRecreateVBO>(m_Cell);
    else if (m_Cell->vbo != nullptr)
        m_Cell->vbo->Recreate();
}

void ThreadedVBO::UseAsGPUSkinningTarget()
{
    if (m_Client.m_Serialize)
        m_Client.Write<GfxCommandUseAsGPUSkinningTarget>(m_Cell);
    else if (m_Cell->vbo != nullptr)
        m_Cell->vbo->UseAsGPUSkinningTarget();
}

bool ThreadedVBO::MapVertexStream(VertexStreamData& out, int stream)
{
    // The stream number indexes m_StreamMapped and the stream tables, so anything outside 0 to
    // kMaxVertexStreams - 1 is turned away before use.
    if (stream < 0 || stream >= kMaxVertexStreams)
        return false;
    if (m_Client.m_Serialize)
        return CpuCopyVBO::MapVertexStream(out, stream);
    // The direct path bypasses the CPU copy and maps the back end's memory. The result is noted in
    // m_StreamMapped here because the copy's own mapping code did not run; a failed map leaves the
    // stream marked as unmapped.
    const bool mapped = m_Cell->vbo != nullptr && m_Cell->vbo->MapVertexStream(out, stream);
    m_StreamMapped[stream] = mapped ? 1 : 0;
    return mapped;
}

void ThreadedVBO::UnmapVertexStream(int stream)
{
    if (stream < 0 || stream >= kMaxVertexStreams)
        return;
    if (m_Client.m_Serialize)
    {
        // Without a matching map there is nothing new to ship, and sending the copy anyway would
        // overwrite the stream with data nobody wrote.
        if (m_StreamMapped[stream] == 0)
            return;
        VBO::UnmapVertexStream(stream);
        // A stream lies in one piece in the copy, so one range covers it: a stride of 12 and 100
        // vertices give 1200 bytes from info.offset on. The whole stream is sent, however little
        // of it the caller changed.
        const StreamInfo& info = GetCopyStream(stream);
        const std::size_t size = std::size_t(info.stride) * GetCopyVertexCount();
        m_Client.Write<GfxCommandUnmapVertexStream>(GfxUnmapStreamBlock{m_Cell, stream},
                                                    SizedBytesOf(GetCopy() + info.offset, size));
        return;
    }
    // The mark is cleared below even if there is no back end buffer, which leaves the stream ready
    // for another map.
    if (m_Cell->vbo != nullptr)
        m_Cell->vbo->UnmapVertexStream(stream);
    m_StreamMapped[stream] = 0;
}

bool ThreadedVBO::IsVertexBufferLost() const
{
    // Without a worker the back end can be asked from this thread. With one, the answer comes from
    // the client's flag, which the Flag methods raise and UpdateVertexData lowers.
    if (!m_Client.m_Threaded)
        return m_Cell->vbo != nullptr && m_Cell->vbo->IsVertexBufferLost();
    return m_VertexBufferLost;
}

bool ThreadedVBO::IsIndexBufferLost() const
{
    // Same rule as for vertices, with UpdateIndexData as the call that lowers the flag.
    if (!m_Client.m_Threaded)
        return m_Cell->vbo != nullptr && m_Cell->vbo->IsIndexBufferLost();
    return m_IndexBufferLost;
}

void ThreadedVBO::SetVertexStreamMode(int stream, int mode)
{
    // An unknown stream or an unchanged mode costs no command, so callers may set the mode
    // repeatedly.
    if (stream < 0 || stream >= kMaxVertexStreams || m_StreamMode[stream] == mode)
        return;
    // The client's side is told as well as the back end, because FlagDynamicBuffersLost judges
    // streams by m_StreamMode without asking the worker.
    VBO::SetVertexStreamMode(stream, mode);
    if (m_Client.m_Serialize)
        m_Client.Write<GfxCommandSetVertexStreamMode>(GfxStreamModeBlock{m_Cell, stream, mode});
    else if (m_Cell->vbo != nullptr)
        m_Cell->vbo->SetVertexStreamMode(stream, mode);
}

void ThreadedVBO::SetIndicesDynamic(bool dynamic)
{
    // Setting the value it already has writes nothing to the stream.
    if (m_IndicesDynamic == dynamic)
        return;
    VBO::SetIndicesDynamic(dynamic);
    if (m_Client.m_Serialize)
        m_Client.Write<GfxCommandSetIndicesDynamic>(m_Cell, dynamic);
    else if (m_Cell->vbo != nullptr)
        m_Cell->vbo->SetIndicesDynamic(dynamic);
}

int ThreadedVBO::GetBufferMemorySize() const
{
    // The worker fills the cell on its own thread: while it holds the device the sizes handed
    // over stand for what the back end keeps.
    if (m_Client.m_Threaded)
        return static_cast<int>(m_VertexBytes + m_IndexBytes);
    return m_Cell->vbo != nullptr ? m_Cell->vbo->GetBufferMemorySize() : 0;
}

void ThreadedVBO::FlagDynamicBuffersLost()
{
    // One stream in mode 2 is enough to report the whole vertex buffer as lost, as there is a
    // single flag for all streams. Indices are left alone.
    for (int stream = 0; stream < kMaxVertexStreams; ++stream)
        if (m_StreamMode[stream] == 2)
            m_VertexBufferLost = true;
}

void ThreadedVBO::FlagAllBuffersLost()
{
    m_VertexBufferLost = true;
    m_IndexBufferLost = true;
}

VBO* GfxDeviceClient::CreateVBO()
{
    // A buffer made inside a recording would be made again at every replay.
    MarkRecordingNotCacheable();
    // The constructor already issues the create step, so the buffer can take uploads and draws as
    // soon as it is returned.
    ThreadedVBO* vbo = MORVO_NEW(ThreadedVBO, kMemGfxDevice)(*this);
    RegisterVBO(vbo);
    return vbo;
}

void GfxDeviceClient::DeleteVBO(VBO* vbo)
{
    if (vbo == nullptr)
        return;
    MarkRecordingNotCacheable();
    // The client object dies here in either mode. Its destructor writes the delete command or
    // deletes the real buffer, so commands must refer to the cell and never to this object.
    MORVO_DELETE(ClientVBO(vbo), kMemGfxDevice);
}

// Dynamic geometry -----------------------------------------------------------------------------

bool ThreadedDynamicVBO::GetChunk(UInt32 channelMask, UInt32 maxVertices, UInt32 maxIndices, int kind,
                                  void** outVertices, void** outIndices)
{
    m_ChunkOpen = true;
    m_ChannelMask = channelMask;
    m_PrimitiveKind = kind;
    // The stride follows from the channel mask alone, so the caller has to lay out its vertices in
    // the default format for that mask.
    m_VertexStride = static_cast<UInt32>(GetDefaultVertexStride(channelMask));
    m_MaxVertices = maxVertices;
    m_MaxIndices = maxIndices;
    // Sized for the worst case: a stride of 24 and 100 vertices reserve 2400 bytes. Resizing may
    // move the memory, so pointers from an earlier chunk must not be used after this.
    m_Vertices.resize(std::size_t(m_VertexStride) * maxVertices);
    m_Indices.resize(maxIndices);
    if (outVertices != nullptr)
        *outVertices = m_Vertices.data();
    // A chunk without indices hands out null instead of a pointer to an empty array.
    if (outIndices != nullptr)
        *outIndices = maxIndices != 0 ? m_Indices.data() : nullptr;
    return true;
}

void ThreadedDynamicVBO::ReleaseChunk(UInt32 verticesWritten, UInt32 indicesWritten)
{
    // Never more than the chunk holds.
    verticesWritten = verticesWritten < m_MaxVertices ? verticesWritten : m_MaxVertices;
    // With room for 100 vertices and 60 indices, a report of 120 and 50 becomes 100 and 50. The
    // sizes below rest on these clamped counts and so stay inside the scratch arrays.
    indicesWritten = indicesWritten < m_MaxIndices ? indicesWritten : m_MaxIndices;
    ReleaseChunkCounts(verticesWritten, indicesWritten);
    // A chunk that asked for indices needs some of them to be drawable; one opened with maxIndices
    // 0 needs just vertices. So 4 vertices and 0 indices are valid if no indices were requested,
    // and otherwise nothing is sent.
    m_ChunkValid = verticesWritten > 0 && (m_MaxIndices == 0 || indicesWritten > 0);
    if (!m_ChunkValid)
        return;
    const GfxDynamicChunkBlock block{m_ChannelMask, m_VertexStride, verticesWritten, indicesWritten, m_PrimitiveKind};
    // Just the written front part is shipped: 30 vertices with a stride of 24 are 720 bytes, even
    // if the chunk had room for 2400.
    const GfxBytes vertices{m_Vertices.data(), m_VertexStride * verticesWritten};
    const GfxBytes indices{m_Indices.data(), indicesWritten * 2};
    // Both paths take the same block and bytes. The direct one copes with the mode having changed
    // since the caller obtained this object.
    if (m_Client.m_Serialize)
        m_Client.Write<GfxCommandReleaseDynamicChunk>(block, vertices, indices);
    else
        FillDynamicChunk(m_Client.m_RealDevice->GetDynamicVBO(), block, vertices, indices);
}

void ThreadedDynamicVBO::DrawChunk(const ChannelBinding& channels)
{
    // An empty release makes the draw a no-op, so an older chunk is not drawn in its place.
    if (!m_ChunkValid)
        return;
    m_Client.PrepareForDraw(false);
    // The command carries the channels but no geometry: it relies on the release command that was
    // written before it.
    if (m_Client.m_Serialize)
        m_Client.Write<GfxCommandDrawDynamicChunk>(channels);
    else
        m_Client.m_RealDevice->GetDynamicVBO().DrawChunk(channels);
}

// The answer depends on the mode at the time of the call, so a reference should not be kept across
// a change of m_Serialize. The client's own object is made on first need and then reused.
DynamicVBO& GfxDeviceClient::GetDynamicVBO()
{
    // Chunks written while commands are written must travel with them; otherwise the back end's
    // buffer is written directly.
    if (m_Serialize)
    {
        if (m_DynamicVBO == nullptr)
            m_DynamicVBO.reset(new ThreadedDynamicVBO(*this));
        return *m_DynamicVBO;
    }
    return m_RealDevice->GetDynamicVBO();
}

// CPU skinning ---------------------------------------------------------------------------------

void GfxDeviceClient::BeginSkinning(int maxSkinCount)
{
    if (!m_Serialize)
        return m_RealDevice->BeginSkinning(maxSkinCount);
    // Skin records point into meshes: a replay could not rely on them.
    MarkRecordingNotCacheable();
    // Two batches are opened, one on the worker and one in the base class on this thread; SkinMesh
    // picks between them and EndSkinning has to close both.
    Write<GfxCommandBeginSkinning>(maxSkinCount);
    // Records that skin into memory of their own run here, in a batch of the client's.
    GfxDevice::BeginSkinning(maxSkinCount);
}

bool GfxDeviceClient::SkinMesh(const SkinMeshInfo& skin, VBO* vbo)
{
    if (!m_Serialize)
        return m_RealDevice->SkinMesh(skin, RealVBO(vbo));
    const GfxSkinningHooks& hooks = GetGfxSkinningHooks();
    // Stays on this thread if there is no target buffer, no installed job or no known record size,
    // since the worker could then neither run the job nor receive the record.
    if (vbo == nullptr || hooks.skinJob == nullptr || hooks.recordSize == 0)
        return GfxDevice::SkinMesh(skin, vbo);
    // The record goes as raw bytes whose length the hooks supply. Success is reported at once,
    // before the worker has done the skinning.
    Write<GfxCommandSkinMesh>(GfxBytes{&skin, static_cast<UInt32>(hooks.recordSize)}, CellOfVBO(vbo));
    return true;
}

void GfxDeviceClient::EndSkinning()
{
    if (!m_Serialize)
        return m_RealDevice->EndSkinning();
    // Closes the worker's batch and then the client's own, matching the pair opened in
    // BeginSkinning.
    Write<GfxCommandEndSkinning>();
    GfxDevice::EndSkinning();
}

// Batching -------------------------------------------------------------------------------------
// The meshes' indices and vertices travel as pointers the caller keeps until the worker is done:
// a recording that batches is not kept.

void GfxDeviceClient::BeginStaticBatching(const ChannelBinding& channels, MeshTopology topology)
{
    if (!m_Serialize)
        return m_RealDevice->BeginStaticBatching(channels, topology);
    // Marking here covers the meshes and the end call as well, so those do not mark the recording
    // again.
    MarkRecordingNotCacheable();
    Write<GfxCommandBeginStaticBatching>(GfxStaticBatchBeginBlock{channels, topology});
}

void GfxDeviceClient::StaticBatchMesh(UInt32 firstVertex, UInt32 vertexCount, const UInt16* indices,
                                      UInt32 firstIndexByte, UInt32 indexCount)
{
    if (!m_Serialize)
        return m_RealDevice->StaticBatchMesh(firstVertex, vertexCount, indices, firstIndexByte, indexCount);
    Write<GfxCommandStaticBatchMesh>(GfxStaticBatchMeshBlock{firstVertex, vertexCount, indices, firstIndexByte, indexCount});
}

void GfxDeviceClient::EndStaticBatching(VBO& vbo, const Matrix4x4f& matrix, TransformType transformType,
                                        UInt32 channels)
{
    // The batch is drawn with its matrix as the world matrix.
    m_Matrices.world = matrix;
    m_Matrices.dirty |= MatrixState::kWorldDirty;
    PrepareForDraw(false);
    if (!m_Serialize)
        return m_RealDevice->EndStaticBatching(*RealVBO(&vbo), matrix, transformType, channels);
    Write<GfxCommandEndStaticBatching>(GfxStaticBatchEndBlock{CellOfVBO(&vbo), matrix, transformType, channels});
}

void GfxDeviceClient::BeginDynamicBatching(const ChannelBinding& channels, UInt32 channelMask, UInt32 maxVertices,
                                           UInt32 maxIndices, MeshTopology topology)
{
    if (!m_Serialize)
        return m_RealDevice->BeginDynamicBatching(channels, channelMask, maxVertices, maxIndices, topology);
    MarkRecordingNotCacheable();
    Write<GfxCommandBeginDynamicBatching>(GfxDynamicBatchBeginBlock{channels, channelMask, maxVertices, maxIndices, topology});
}

void GfxDeviceClient::DynamicBatchMesh(const Matrix4x4f& matrix, const BatchVertexData& vertices, UInt32 firstVertex,
                                       UInt32 vertexCount, const UInt16* indices, UInt32 firstIndexByte,
                                       UInt32 indexCount)
{
    if (!m_Serialize)
        return m_RealDevice->DynamicBatchMesh(matrix, vertices, firstVertex, vertexCount, indices, firstIndexByte,
                                              indexCount);
    Write<GfxCommandDynamicBatchMesh>(
        GfxDynamicBatchMeshBlock{matrix, vertices, firstVertex, vertexCount, indices, firstIndexByte, indexCount});
}

void GfxDeviceClient::DynamicBatchSprite(const Matrix4x4f* matrix, const UInt8* vertices, int vertexCount,
                                         const UInt16* indices, int indexCount, ColorRGBA8 color)
{
    if (!m_Serialize)
        return m_RealDevice->DynamicBatchSprite(matrix, vertices, vertexCount, indices, indexCount, color);
    // The block holds a matrix by value, so a null pointer is replaced by the identity here. The
    // vertices and indices are still pointers and have to outlive the worker's use of them.
    Write<GfxCommandDynamicBatchSprite>(GfxDynamicBatchSpriteBlock{
        matrix != nullptr ? *matrix : Matrix4x4f::identity, vertices, vertexCount, indices, indexCount, color});
}

void GfxDeviceClient::EndDynamicBatching(TransformType transformType)
{
    // The batch's vertices are in world space already.
    m_Matrices.world.SetIdentity();
    m_Matrices.dirty |= MatrixState::kWorldDirty;
    // Placed after the identity matrix is set and before the end command, so the batch is not
    // moved a second time by an earlier world matrix.
    PrepareForDraw(false);
    if (!m_Serialize)
        return m_RealDevice->EndDynamicBatching(transformType);
    Write<GfxCommandEndDynamicBatching>(UInt32(transformType));
}

// GPU skinning ---------------------------------------------------------------------------------

namespace
{
GPUSkinningInfo* RealSkinning(GPUSkinningInfo* info)
{
    return info != nullptr ? static_cast<ClientGPUSkinningInfo*>(info)->realInfo : nullptr;
}
} // namespace

// Made by a direct call even when a worker runs, so the real pointer is known at once and no cell
// is needed. A null result is passed on and leaves no wrapper behind.
GPUSkinningInfo* GfxDeviceClient::CreateGPUSkinningInfo()
{
    GPUSkinningInfo* real = m_RealDevice->CreateGPUSkinningInfo();
    if (real == nullptr)
        return nullptr;
    return MORVO_NEW(ClientGPUSkinningInfo, kMemGfxDevice)(real);
}

void GfxDeviceClient::DeleteGPUSkinningInfo(GPUSkinningInfo* info)
{
    if (m_Serialize)
    {
        MarkRecordingNotCacheable();
        // The command names the real record, not the wrapper, so the wrapper can be freed below
        // without waiting for the worker.
        Write<GfxCommandDeleteGPUSkinningInfo>(RealSkinning(info));
    }
    else
        m_RealDevice->DeleteGPUSkinningInfo(RealSkinning(info));
    if (info != nullptr)
        MORVO_DELETE(static_cast<ClientGPUSkinningInfo*>(info), kMemGfxDevice);
}

// Several setter calls collapse into one transfer: the setters raise settingsChanged, and this
// sends all four values once and lowers it. The caller picks the route its own operation will
// take, because settings sent another way could arrive after the operation that needs them.
void GfxDeviceClient::SendSkinningSettings(GPUSkinningInfo* info, SkinningSettingsRoute route)
{
    ClientGPUSkinningInfo* client = static_cast<ClientGPUSkinningInfo*>(info);
    if (client == nullptr || !client->settingsChanged)
        return;
    client->settingsChanged = false;
    switch (route)
    {
    case kSkinningSettingsThroughRing:
        WriteToRing<GfxCommandSetGPUSkinningSettings>(client->realInfo, client->Settings());
        break;
    case kSkinningSettingsInStream:
        // The changed flag is already lowered, so a later recording would not contain these
        // settings again; this one must not be kept as if it stood alone.
        MarkRecordingNotCacheable();
        Write<GfxCommandSetGPUSkinningSettings>(client->realInfo, client->Settings());
        break;
    case kSkinningSettingsDirect:
        client->Settings().ApplyTo(*client->realInfo);
        break;
    }
}

void GfxDeviceClient::SkinOnGPU(GPUSkinningInfo* info, bool lastThisFrame)
{
    VBO* destination = info != nullptr ? info->GetDestVBO() : nullptr;
    // Sent first so that the skinning step sees the current vertex count, mask, stride and bones
    // per vertex.
    SendSkinningSettings(info, m_Serialize ? kSkinningSettingsInStream : kSkinningSettingsDirect);
    if (m_Serialize)
        return Write<GfxCommandSkinOnGPU>(RealSkinning(info), CellOfVBO(destination), lastThisFrame);
    GPUSkinningInfo* real = RealSkinning(info);
    // The wrapper stores the client's buffer as destination, which means nothing to the back end.
    // It is translated to the real buffer right before the call.
    if (real != nullptr)
        real->SetDestVBO(RealVBO(destination));
    m_RealDevice->SkinOnGPU(real, lastThisFrame);
}

void GfxDeviceClient::UpdateSkinSourceData(GPUSkinningInfo* info, const void* vertices, const void* boneInfluences,
                                           bool dirty)
{
    const bool throughRing = AnswersThroughRing();
    // The settings take the ring here because the upload does. Written into an open recording,
    // they would reach the worker too late for it.
    SendSkinningSettings(info, throughRing ? kSkinningSettingsThroughRing : kSkinningSettingsDirect);
    if (!throughRing)
        return m_RealDevice->UpdateSkinSourceData(RealSkinning(info), vertices, boneInfluences, dirty);
    // The arrays travel by pointer: once the fence has passed the caller may free them. Never
    // recorded, so the fence cannot pass before a replay has read them.
    WriteToRing<GfxCommandUpdateSkinSourceData>(GfxSkinSourceBlock{RealSkinning(info), vertices, boneInfluences},
                                                dirty);
    // Blocks until the worker has passed the upload. Without the wait the caller could free or
    // reuse the arrays while they are still being read.
    m_Worker->WaitForFence(InsertCPUFence());
}

void GfxDeviceClient::UpdateSkinBonePoses(GPUSkinningInfo* info, int boneCount, const Matrix4x4f* poses)
{
    if (!m_Serialize)
        return m_RealDevice->UpdateSkinBonePoses(RealSkinning(info), boneCount, poses);
    // A null array or a negative count becomes 0; a plain conversion would turn -1 into 4294967295
    // matrices.
    const UInt32 count = poses != nullptr && boneCount > 0 ? UInt32(boneCount) : 0u;
    Write<GfxCommandUpdateSkinBonePoses>(RealSkinning(info), GfxArray<Matrix4x4f>{poses, count});
}

// Compute objects ------------------------------------------------------------------------------

namespace
{
// A program handle is the address of its cell in another type. It must therefore never reach the
// back end as it is; the program inside the cell is what the real device understands.
GfxClientComputeProgramCell* ProgramCell(ComputeProgramHandle handle)
{
    return reinterpret_cast<GfxClientComputeProgramCell*>(handle);
}

GfxClientConstantBufferCell* BufferCell(ConstantBufferHandle handle)
{
    return reinterpret_cast<GfxClientConstantBufferCell*>(handle);
}

// The worker takes at most this many constant buffers, bindings or outputs in one command.
constexpr int kMaxComputeEntries = 16;

// Keeps the fixed arrays of the callers in bounds: 16 entries pass, 17 are refused with an error
// and the calling method does nothing.
bool RefuseComputeCount(int count)
{
    if (count <= kMaxComputeEntries)
        return false;
    ErrorString("Too many compute constant buffers in one command");
    return true;
}
} // namespace

ComputeProgramHandle GfxDeviceClient::CreateComputeProgram(const UInt8* code, int size)
{
    GfxClientComputeProgramCell* cell =
        MORVO_NEW(GfxClientComputeProgramCell, kMemGfxThread)(GfxClientComputeProgramCell{nullptr});
    if (m_Serialize)
    {
        MarkRecordingNotCacheable();
        // A negative size is turned into 0 before it becomes unsigned, where it would otherwise be
        // huge.
        Write<GfxCommandCreateComputeProgram>(cell, SizedBytesOf(code, size > 0 ? std::size_t(size) : 0));
    }
    else
        cell->program = m_RealDevice->CreateComputeProgram(code, size);
    // The handle is non-null even if the back end produced no program, so it does not prove
    // success; the direct dispatch checks the cell for that reason.
    return reinterpret_cast<ComputeProgramHandle>(cell);
}

void GfxDeviceClient::DestroyComputeProgram(ComputeProgramHandle& program)
{
    GfxClientComputeProgramCell* cell = ProgramCell(program);
    program = nullptr;
    if (cell == nullptr)
        return;
    if (m_Serialize)
    {
        MarkRecordingNotCacheable();
        // The worker needs the cell to find the program, so freeing the cell is left to it. The
        // caller's handle is already null by now.
        return Write<GfxCommandDestroyComputeProgram>(cell);
    }
    m_RealDevice->DestroyComputeProgram(cell->program);
    MORVO_DELETE(cell, kMemGfxThread);
}

void GfxDeviceClient::CreateComputeConstantBuffers(int count, const UInt32* sizes, ConstantBufferHandle* out)
{
    count = count > 0 ? count : 0;
    if (RefuseComputeCount(count))
        return;
    GfxClientConstantBufferCell* cells[kMaxComputeEntries];
    for (int i = 0; i < count; ++i)
    {
        // The size is stored next to the still empty handle, so the command can carry the cells
        // alone and needs no second list of sizes.
        cells[i] = MORVO_NEW(GfxClientConstantBufferCell, kMemGfxThread)(GfxClientConstantBufferCell{nullptr, sizes[i]});
        out[i] = reinterpret_cast<ConstantBufferHandle>(cells[i]);
    }
    if (m_Serialize)
    {
        MarkRecordingNotCacheable();
        return Write<GfxCommandCreateComputeConstantBuffers>(GfxArray<GfxClientConstantBufferCell*>{cells, UInt32(count)});
    }
    ConstantBufferHandle created[kMaxComputeEntries] = {};
    m_RealDevice->CreateComputeConstantBuffers(count, sizes, created);
    // The back end's handles come back in request order, so entry i belongs to cell i.
    for (int i = 0; i < count; ++i)
        cells[i]->buffer = created[i];
}

void GfxDeviceClient::DestroyComputeConstantBuffers(int count, ConstantBufferHandle* buffers)
{
    count = count > 0 ? count : 0;
    if (RefuseComputeCount(count))
        return;
    GfxClientConstantBufferCell* cells[kMaxComputeEntries];
    for (int i = 0; i < count; ++i)
    {
        cells[i] = BufferCell(buffers[i]);
        buffers[i] = nullptr;
    }
    if (m_Serialize)
    {
        MarkRecordingNotCacheable();
        return Write<GfxCommandDestroyComputeConstantBuffers>(GfxArray<GfxClientConstantBufferCell*>{cells, UInt32(count)});
    }
    ConstantBufferHandle real[kMaxComputeEntries] = {};
    // Null entries keep their place in the list, so both arrays stay in step. The cells are freed
    // after the back end's call because the real handles are read from them.
    for (int i = 0; i < count; ++i)
        real[i] = cells[i] != nullptr ? cells[i]->buffer : nullptr;
    m_RealDevice->DestroyComputeConstantBuffers(count, real);
    for (int i = 0; i < count; ++i)
        if (cells[i] != nullptr)
            MORVO_DELETE(cells[i], kMemGfxThread);
}

void GfxDeviceClient::UpdateComputeConstantBuffers(const ComputeConstantBufferUpdate& update)
{
    const int count = update.count > 0 ? update.count : 0;
    if (RefuseComputeCount(count))
        return;
    if (m_Serialize)
    {
        GfxComputeConstantBufferEntry entries[kMaxComputeEntries];
        // Entries name cells instead of real handles, which may not exist yet when the create
        // command is still waiting.
        for (int i = 0; i < count; ++i)
            entries[i] = GfxComputeConstantBufferEntry{BufferCell(update.buffers[i]), update.sizes[i], update.offsets[i],
                                                       update.bindPoints[i]};
        return Write<GfxCommandUpdateComputeConstantBuffers>(
            update.dirtyMask, GfxArray<GfxComputeConstantBufferEntry>{entries, UInt32(count)},
            SizedBytesOf(update.data, update.dataSize > 0 ? std::size_t(update.dataSize) : 0));
    }
    ConstantBufferHandle real[kMaxComputeEntries] = {};
    for (int i = 0; i < count; ++i)
        real[i] = update.buffers[i] != nullptr ? BufferCell(update.buffers[i])->buffer : nullptr;
    // A shallow copy with the handle list swapped: the caller's structure stays unchanged, and the
    // local list lives until the call returns.
    ComputeConstantBufferUpdate forwarded = update;
    forwarded.buffers = real;
    m_RealDevice->UpdateComputeConstantBuffers(forwarded);
}

void GfxDeviceClient::UpdateComputeResources(const ComputeResourceUpdate& update)
{
    if (!m_Serialize)
        return m_RealDevice->UpdateComputeResources(update);
    const int counts[4] = {update.textureCount, update.samplerCount, update.inBufferCount, update.outCount};
    // All four counts are checked before anything is copied, so a command is sent whole or not at
    // all.
    for (int count : counts)
        if (count > kMaxComputeEntries)
        {
            ErrorString("Too many compute resources in one command");
            return;
        }
    GfxComputeBinding textures[kMaxComputeEntries], inBuffers[kMaxComputeEntries];
    GfxComputeOutputBinding outputs[kMaxComputeEntries];
    for (int i = 0; i < update.textureCount; ++i)
        textures[i] = GfxComputeBinding{update.textures[i], update.textureBindPoints[i]};
    for (int i = 0; i < update.inBufferCount; ++i)
        inBuffers[i] = GfxComputeBinding{update.inBuffers[i], update.inBufferBindPoints[i]};
    for (int i = 0; i < update.outCount; ++i)
        outputs[i] = GfxComputeOutputBinding{update.outBuffers[i], update.outTextures[i], update.outBindPoints[i]};
    // Negative counts skip the loops above and become 0 here, giving an empty list. Samplers need
    // no pairing with bind points and are passed from the caller's array directly.
    const auto countOf = [](int count) { return count > 0 ? UInt32(count) : 0u; };
    Write<GfxCommandUpdateComputeResources>(
        GfxArray<GfxComputeBinding>{textures, countOf(update.textureCount)},
        GfxArray<UInt32>{update.samplers, countOf(update.samplerCount)},
        GfxArray<GfxComputeBinding>{inBuffers, countOf(update.inBufferCount)},
        GfxArray<GfxComputeOutputBinding>{outputs, countOf(update.outCount)});
}

void GfxDeviceClient::DispatchComputeProgram(ComputeProgramHandle program, int x, int y, int z)
{
    GfxClientComputeProgramCell* cell = ProgramCell(program);
    // Written without looking into the cell: it may still be empty on this thread although the
    // create command lies ahead in the stream.
    if (m_Serialize)
        return Write<GfxCommandDispatchComputeProgram>(GfxDispatchBlock{cell, x, y, z});
    if (cell != nullptr && cell->program != nullptr)
        m_RealDevice->DispatchComputeProgram(cell->program, x, y, z);
}
