/*
 * Skins meshes by drawing their vertices as points through a vertex shader whose output is
 * streamed into the destination vertex buffer. UpdateSkinSourceDataD3D11 and
 * UpdateSkinBonePosesD3D11 must first have filled the mesh's buffers; SkinOnGPUD3D11 then picks a
 * cached shader pair by channels, bones per vertex and bone capacity, checks the buffer sizes and
 * draws. Calls form runs: the first mesh skinned saves the pipeline state it displaces in
 * m_Skinning, later ones reuse what is bound, and the call flagged as last restores it. A run
 * without that last call leaves the skinning shaders bound.
 */
#include "Runtime/GfxDevice/D3D11/D3D11Skinning.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/D3D11/D3D11SkinningPrograms.h"
#include "Runtime/GfxDevice/D3D11/D3D11VertexBuffers.h"

namespace
{
constexpr int kBoneRowBytes = 48; // three rows of four floats
constexpr int kMinBoneCapacity = 32;
// A shader sees at most 4096 constant rows and the platform makes no larger constant buffer: 1365
// bones of three rows each.
constexpr int kMaxConstantBufferBytes = 4096 * 16;
// 65536 / 48 rounds down to 1365, leaving 16 bytes unused.
constexpr int kMaxBoneCapacity = kMaxConstantBufferBytes / kBoneRowBytes;
constexpr UInt32 kPositionChannel = 0x1, kNormalChannel = 0x2, kTangentChannel = 0x20;

template <class T>
void ReleaseAndClear(T*& object)
{
    if (object != nullptr)
        object->Release();
    // Clearing the pointer makes a second release of the same field do nothing.
    object = nullptr;
}

template <class T>
T* AddReference(T* object)
{
    if (object != nullptr)
        object->AddRef();
    return object;
}

UInt32 BufferSize(ID3D11Buffer* buffer)
{
    // A missing buffer measures 0, so SkinBuffersHold can reject it by size alone.
    if (buffer == nullptr)
        return 0;
    D3D11_BUFFER_DESC desc = {};
    buffer->GetDesc(&desc);
    return desc.ByteWidth;
}

// Bytes per vertex the program reads from slot 0 (channels packed in mask order) and writes out.
UInt32 SourceBytesRead(UInt32 mask)
{
    // Position is always counted, so the mask must include it, which SkinOnGPUD3D11 checks.
    // Position alone is 12 bytes, with a tangent 28, with both extras 40.
    return 12 + ((mask & kNormalChannel) != 0 ? 12 : 0) + ((mask & kTangentChannel) != 0 ? 16 : 0);
}

// Finds the highest power of two within the capacity and counts from 32: 32 gives class 0, 64
// gives 1, 128 gives 2, 256 gives 3, and everything from 512 up, including 1365, gives 4.
int CapacityClass(int capacity)
{
    int log2 = 0;
    while (log2 < 31 && (1 << (log2 + 1)) <= capacity)
        ++log2;
    return capacity < kMinBoneCapacity ? 0 : std::min(log2 - 5, 4);
}
} // namespace

GPUSkinningInfoD3D11::~GPUSkinningInfoD3D11()
{
    ReleaseAndClear(sourceBuffer);
    ReleaseAndClear(boneInfluenceBuffer);
    ReleaseAndClear(boneConstantBuffer);
}

int SkinningInfluenceStrideD3D11(int bonesPerVertex)
{
    // The 0 for unsupported counts doubles as a refusal: both the upload and SkinBuffersHold stop
    // on it.
    return bonesPerVertex == 1 ? 4 : bonesPerVertex == 2 ? 16 : bonesPerVertex == 4 ? 32 : 0;
}

// Takes over the caller's reference and may release it, so the result must be stored back over the
// pointer passed in, even when it is null.
ID3D11Buffer* UpdateDynamicBufferD3D11(ID3D11Buffer* buffer, UInt32 size, const void* data, bool forceWrite)
{
    ID3D11Device* device = GetD3D11Device();
    ID3D11DeviceContext* context = GetD3D11Context();
    // The size must match exactly; a larger buffer is not reused. A new buffer is filled whatever
    // forceWrite says, because it has no contents yet.
    if (buffer != nullptr && BufferSize(buffer) == size)
    {
        if (!forceWrite)
            return buffer;
    }
    else
    {
        ReleaseAndClear(buffer);
        // Direct3D 11 refuses zero-sized buffers, so an empty request ends here, after the old
        // buffer is released.
        if (device == nullptr || size == 0)
            return nullptr;
        const D3D11_BUFFER_DESC desc = {size, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
        if (FAILED(device->CreateBuffer(&desc, nullptr, &buffer)))
            buffer = nullptr;
    }
    // Discarding on map gives fresh memory, so draws already queued keep reading the old contents.
    // All `size` bytes have to be written, as nothing of the earlier data carries over.
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    if (buffer != nullptr && context != nullptr && data != nullptr &&
        SUCCEEDED(context->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)))
    {
        std::memcpy(mapped.pData, data, size);
        context->Unmap(buffer, 0);
    }
    return buffer;
}

void UpdateSkinSourceDataD3D11(GPUSkinningInfoD3D11& info, const void* vertices, const void* boneInfluences,
                               bool forceWrite)
{
    const int influenceStride = SkinningInfluenceStrideD3D11(info.GetBonesPerVertex());
    const std::int64_t count = info.GetVertexCount(), stride = info.GetStride();
    // Unusable input leaves the existing buffers as they are, so HasSourceData keeps its earlier
    // answer.
    if (vertices == nullptr || boneInfluences == nullptr || count <= 0 || stride <= 0 || influenceStride == 0)
        return;
    // Both products are formed in 64 bits, since buffer sizes are 32-bit and a wrapped size would
    // make a buffer far too small. With a stride of 40, 107374182 vertices still fit and one more
    // does not.
    if (count * stride > std::int64_t(UINT32_MAX) || count * influenceStride > std::int64_t(UINT32_MAX))
    {
        ErrorString(FormatString("GPU skinning source of %lld vertices does not fit a buffer", (long long)count).c_str());
        return;
    }
    info.sourceBuffer = UpdateDynamicBufferD3D11(info.sourceBuffer, UInt32(count * stride), vertices, forceWrite);
    info.boneInfluenceBuffer =
        UpdateDynamicBufferD3D11(info.boneInfluenceBuffer, UInt32(count * influenceStride), boneInfluences, forceWrite);
}

void UpdateSkinBonePosesD3D11(GPUSkinningInfoD3D11& info, int boneCount, const Matrix4x4f* bones)
{
    ID3D11Device* device = GetD3D11Device();
    ID3D11DeviceContext* context = GetD3D11Context();
    if (device == nullptr || context == nullptr)
        return;
    // More bones than a constant buffer holds: the buffer is the largest one there is and only the
    // bones it holds are written (vertices bound to the others are not skinned right, but a
    // buffer the platform refuses would leave the whole mesh unskinned).
    if (boneCount > kMaxBoneCapacity && !info.boneOverflowReported)
    {
        info.boneOverflowReported = true;
        ErrorString(FormatString("GPU skinning with %d bones is more than a constant buffer holds; only the first %d "
                                 "are used",
                                 boneCount, kMaxBoneCapacity)
                        .c_str());
    }
    const int writtenBones = std::min(boneCount, kMaxBoneCapacity);
    // Doubling from 32 keeps the number of distinct buffer sizes and shader classes small: 100
    // bones give 128. A count of 1100 reaches 2048 and is then cut to 1365.
    int capacity = kMinBoneCapacity;
    while (capacity < writtenBones)
        capacity *= 2;
    capacity = std::min(capacity, kMaxBoneCapacity);
    // A smaller capacity keeps the larger buffer but picks the programs of its own class.
    if (info.boneCapacity < capacity)
        ReleaseAndClear(info.boneConstantBuffer);
    // SkinOnGPUD3D11 derives the shader class from this field, so it follows the current pose
    // count even when the buffer kept is larger.
    info.boneCapacity = capacity;
    if (info.boneConstantBuffer == nullptr)
    {
        // Sizes are multiples of 48 and therefore of 16, as Direct3D 11 requires of constant
        // buffers: 1536 bytes for 32 bones, 65520 for 1365.
        const D3D11_BUFFER_DESC desc = {UInt32(capacity) * kBoneRowBytes, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER,
                                        D3D11_CPU_ACCESS_WRITE, 0, 0};
        if (FAILED(device->CreateBuffer(&desc, nullptr, &info.boneConstantBuffer)))
            info.boneConstantBuffer = nullptr;
    }
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    if (info.boneConstantBuffer == nullptr ||
        FAILED(context->Map(info.boneConstantBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped)))
        return;
    // Row-major rows of the column-major matrices: the transpose's first 48 bytes.
    float* rows = static_cast<float*>(mapped.pData);
    // Each bone takes 12 floats, so bone 2, row 1, column 3 lands at 24 + 4 + 3 = 31. The fourth
    // row is dropped, which loses nothing for affine matrices.
    for (int bone = 0; bones != nullptr && bone < writtenBones; ++bone)
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 4; ++column)
                rows[bone * 12 + row * 4 + column] = bones[bone].Get(row, column);
    context->Unmap(info.boneConstantBuffer, 0);
}

// The device's operations ------------------------------------------------------------------------------

GPUSkinningInfo* D3D11GfxDevice::CreateGPUSkinningInfo()
{
    return GetD3D11Device() != nullptr ? new GPUSkinningInfoD3D11 : nullptr;
}

void D3D11GfxDevice::DeleteGPUSkinningInfo(GPUSkinningInfo* info)
{
    // The downcast is valid only for objects made by CreateGPUSkinningInfo; deleting null does
    // nothing.
    delete static_cast<GPUSkinningInfoD3D11*>(info);
}

void D3D11GfxDevice::UpdateSkinSourceData(GPUSkinningInfo* info, const void* vertices, const void* boneInfluences,
                                          bool dirty)
{
    if (info != nullptr)
        UpdateSkinSourceDataD3D11(*static_cast<GPUSkinningInfoD3D11*>(info), vertices, boneInfluences, dirty);
}

void D3D11GfxDevice::UpdateSkinBonePoses(GPUSkinningInfo* info, int boneCount, const Matrix4x4f* poses)
{
    if (info != nullptr)
        UpdateSkinBonePosesD3D11(*static_cast<GPUSkinningInfoD3D11*>(info), boneCount, poses);
}

void D3D11GfxDevice::SkinOnGPU(GPUSkinningInfo* info, bool lastThisFrame)
{
    if (info != nullptr)
        SkinOnGPUD3D11(*static_cast<GPUSkinningInfoD3D11*>(info), lastThisFrame);
}

const StreamOutSkinShader* D3D11GfxDevice::GetStreamOutSkinShader(UInt32 channelMask, int bonesPerVertex,
                                                                   int capacityClass)
{
    // The mask fills the low 16 bits, the bone count the next three and the class the bits above,
    // so keys cannot collide. Mask 0x23 with 4 bones and class 2 gives 0x140023.
    const UInt32 key = channelMask + 65536u * UInt32(bonesPerVertex + 8 * capacityClass);
    auto found = m_Skinning.shaders.find(key);
    if (found != m_Skinning.shaders.end())
        return &found->second;
    const int index = SkinningProgramIndexD3D11(channelMask, bonesPerVertex, capacityClass);
    ID3D11Device* device = GetD3D11Device();
    dynamic_array<UInt8> program(kMemGfxDevice);
    // Nothing is cached on this path, so the same request is tried again on the next call.
    if (index < 0 || device == nullptr || !BuildSkinningProgramD3D11(index, program))
        return nullptr;

    const bool normal = (channelMask & kNormalChannel) != 0, tangent = (channelMask & kTangentChannel) != 0;
    // Entry order is the byte order in the destination: position at 0, normal at 12, tangent at
    // 24, or at 12 when there is no normal.
    D3D11_SO_DECLARATION_ENTRY entries[3] = {{0, "POSITION", 0, 0, 3, 0}};
    std::uint32_t entryCount = 1;
    if (normal)
        entries[entryCount++] = {0, "TEXCOORD", 0, 0, 3, 0};
    // The tangent takes the next free TEXCOORD index, so its semantic depends on whether a normal
    // precedes it.
    if (tangent)
        entries[entryCount++] = {0, "TEXCOORD", normal ? 1u : 0u, 0, 4, 0};
    const std::uint32_t stride = SourceBytesRead(channelMask);
    // Feature level 11.0 can leave the stream unrasterized; below it stream 0 is named.
    const std::uint32_t rasterized = GetD3D11FeatureLevel() >= D3D_FEATURE_LEVEL_11_0 ? D3D11_SO_NO_RASTERIZED_STREAM : 0;

    StreamOutSkinShader entry;
    if (FAILED(device->CreateVertexShader(program.data(), program.size(), nullptr, &entry.vertexShader)))
        entry.vertexShader = nullptr;
    // Direct3D 11 accepts vertex shader bytecode here and makes a geometry stage that passes the
    // vertices through to stream output, so one program serves both stages.
    if (FAILED(device->CreateGeometryShaderWithStreamOutput(program.data(), program.size(), entries, entryCount, &stride,
                                                            1, rasterized, nullptr, &entry.geometryShader)))
        entry.geometryShader = nullptr;
    SetD3D11DebugName(entry.vertexShader, FormatString("SkinningVertexShader-%d", index));
    SetD3D11DebugName(entry.geometryShader, FormatString("SkinningStreamOut-%d", index));
    entry.inputLayout = m_InputLayouts.GetDefaultInputLayout(channelMask, program.data(), program.size(), true,
                                                             bonesPerVertex);
    // Map nodes do not move when others are inserted, so this pointer stays valid, and comparable
    // with m_Skinning.current, until ReleaseStreamOutSkinShaders clears the map.
    return &m_Skinning.shaders.emplace(key, entry).first->second;
}

void D3D11GfxDevice::ReleaseStreamOutSkinShaders()
{
    for (auto& entry : m_Skinning.shaders)
    {
        ReleaseAndClear(entry.second.geometryShader);
        ReleaseAndClear(entry.second.vertexShader);
    }
    m_Skinning.shaders.clear();
    // `current` points into the map just cleared. The saved references are dropped too, in case
    // the release falls inside a run.
    m_Skinning.current = nullptr;
    ReleaseAndClear(m_Skinning.savedVertexShader);
    ReleaseAndClear(m_Skinning.savedGeometryShader);
    ReleaseAndClear(m_Skinning.savedPixelShader);
    ReleaseAndClear(m_Skinning.savedConstantBuffer);
    ReleaseAndClear(m_Skinning.noDepthState);
}

// Whether the skin can run without reading or writing past a buffer: the buffers hold what the
// vertex count, the stride and the bones per vertex say, and the stride covers the channels read.
static bool SkinBuffersHold(const GPUSkinningInfoD3D11& info, ID3D11Buffer* destination)
{
    const std::int64_t count = info.GetVertexCount();
    const UInt32 mask = info.GetChannelMask();
    const int influenceStride = SkinningInfluenceStrideD3D11(info.GetBonesPerVertex());
    // With 1000 vertices, 4 bones each, a stride of 40 and all three channels, this asks for 40000
    // source bytes, 32000 influence bytes and 40000 destination bytes. The source is measured by
    // its own stride, which may exceed the bytes read, and the destination by the packed output.
    return count > 0 && influenceStride != 0 && info.GetStride() >= int(SourceBytesRead(mask)) &&
           info.boneConstantBuffer != nullptr && destination != nullptr &&
           std::int64_t(BufferSize(info.sourceBuffer)) >= count * info.GetStride() &&
           std::int64_t(BufferSize(info.boneInfluenceBuffer)) >= count * influenceStride &&
           std::int64_t(BufferSize(destination)) >= count * SourceBytesRead(mask);
}

void D3D11GfxDevice::SkinOnGPUD3D11(GPUSkinningInfoD3D11& info, bool lastInRun)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    if (context == nullptr)
        return;
    const UInt32 mask = info.GetChannelMask();
    const StreamOutSkinShader* entry = nullptr;
    ID3D11Buffer* destination = nullptr;
    // Position is required and other channels are refused; otherwise `entry` stays null and the
    // mesh is not skinned, though the end of the run is still handled below.
    if ((mask & kPositionChannel) != 0 && (mask & ~(kPositionChannel | kNormalChannel | kTangentChannel)) == 0)
    {
        entry = GetStreamOutSkinShader(mask, info.GetBonesPerVertex(), CapacityClass(info.boneCapacity));
        const D3D11VBO* vbo = static_cast<const D3D11VBO*>(info.GetDestVBO());
        destination = vbo != nullptr ? vbo->GetVertexBuffer(0) : nullptr;
    }
    ID3D11Buffer* const noTarget = nullptr;
    const std::uint32_t zero = 0;
    // The order matters: a non-null entry proves the mask holds a position, which the size check
    // relies on.
    const bool skins = entry != nullptr && SkinBuffersHold(info, destination);
    if (skins)
    {
        // Offset zero makes each mesh write from the start of its own buffer instead of appending.
        context->SOSetTargets(1, &destination, &zero);
        // A null `current` marks the start of a run. The state must be saved before any skinning
        // shader, constant buffer or topology is set, and the added references keep the displaced
        // objects alive until they are restored.
        if (m_Skinning.current == nullptr)
        {
            m_Skinning.savedVertexShader = AddReference(static_cast<ID3D11VertexShader*>(m_SetShaders[kShaderVertex]));
            m_Skinning.savedGeometryShader = AddReference(static_cast<ID3D11GeometryShader*>(m_SetShaders[kShaderGeometry]));
            m_Skinning.savedPixelShader = AddReference(static_cast<ID3D11PixelShader*>(m_SetShaders[kShaderFragment]));
            m_Skinning.savedTopology = GetD3D11Topology();
            m_Skinning.savedConstantBuffer = AddReference(m_ConstantBuffers.GetBoundBuffer(1, 0));
        }
        // Consecutive meshes that share a shader pair skip the rebinding; only their buffers
        // change.
        if (entry != m_Skinning.current)
        {
            context->VSSetShader(entry->vertexShader, nullptr, 0);
            context->GSSetShader(entry->geometryShader, nullptr, 0);
            context->PSSetShader(nullptr, nullptr, 0);
            m_Skinning.current = entry;
        }
        context->VSSetConstantBuffers(0, 1, &info.boneConstantBuffer);
        ID3D11Buffer* const inputs[2] = {info.sourceBuffer, info.boneInfluenceBuffer};
        const std::uint32_t strides[2] = {UInt32(info.GetStride()),
                                          UInt32(SkinningInfluenceStrideD3D11(info.GetBonesPerVertex()))};
        const std::uint32_t offsets[2] = {0, 0};
        context->IASetVertexBuffers(0, 2, inputs, strides, offsets);
        SetD3D11InputLayout(entry->inputLayout);
        DrawSkinPoints(UInt32(info.GetVertexCount()));
    }
    // A run ends with its last call even when that mesh could not be skinned.
    if (lastInRun && m_Skinning.current != nullptr)
    {
        // A saved pointer may be null, which simply unbinds that stage again.
        context->VSSetShader(m_Skinning.savedVertexShader, nullptr, 0);
        context->GSSetShader(m_Skinning.savedGeometryShader, nullptr, 0);
        context->PSSetShader(m_Skinning.savedPixelShader, nullptr, 0);
        context->IASetPrimitiveTopology(m_Skinning.savedTopology);
        context->VSSetConstantBuffers(0, 1, &m_Skinning.savedConstantBuffer);
        ReleaseAndClear(m_Skinning.savedVertexShader);
        ReleaseAndClear(m_Skinning.savedGeometryShader);
        ReleaseAndClear(m_Skinning.savedPixelShader);
        ReleaseAndClear(m_Skinning.savedConstantBuffer);
        // Clearing this ends the run, so the next mesh skinned saves the pipeline afresh.
        m_Skinning.current = nullptr;
    }
    // The destination is unbound after every mesh, because Direct3D 11 does not allow a buffer to
    // be a stream output target and a vertex input at once, and the normal draw reads it next.
    if (skins)
        context->SOSetTargets(1, &noTarget, &zero);
}

// Points without depth or stencil, the depth-stencil state of the draws around it kept.
void D3D11GfxDevice::DrawSkinPoints(UInt32 vertexCount)
{
    ID3D11Device* device = GetD3D11Device();
    ID3D11DeviceContext* context = GetD3D11Context();
    // Made on first use and kept until ReleaseStreamOutSkinShaders. Depth and stencil are both
    // disabled, so the remaining fields have no effect.
    if (m_Skinning.noDepthState == nullptr)
    {
        const D3D11_DEPTH_STENCILOP_DESC keep = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                                 D3D11_COMPARISON_ALWAYS};
        const D3D11_DEPTH_STENCIL_DESC desc = {0, D3D11_DEPTH_WRITE_MASK_ALL, D3D11_COMPARISON_LESS, 0, 0xFF, 0xFF,
                                               keep, keep};
        if (FAILED(device->CreateDepthStencilState(&desc, &m_Skinning.noDepthState)))
            m_Skinning.noDepthState = nullptr;
        SetD3D11DebugName(m_Skinning.noDepthState, EngineString("SkinningDepthStencil"));
    }
    context->OMSetDepthStencilState(m_Skinning.noDepthState, 0);
    // One point per vertex sends each source vertex through once and in order, so output vertex i
    // is source vertex i and the mesh's index buffer still fits. SkinOnGPUD3D11 restores the
    // topology when the run ends.
    context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
    context->Draw(vertexCount, 0);
    // Restored after every draw, not once per run. A negative stencil reference is passed as 0,
    // since the call takes an unsigned value.
    context->OMSetDepthStencilState(m_AppliedDepthStencil, m_AppliedStencilRef < 0 ? 0u : UInt32(m_AppliedStencilRef));
}
