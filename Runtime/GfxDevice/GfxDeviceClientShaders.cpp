// The recording client's texture combiners and GPU programs: combiner records with a copy of
// their stages, program creation and parameter preparation answered through the ring, and the
// property values of each draw written into the command (with patches while recording).
#include <cstring>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceClient.h"
#include "Runtime/GfxDevice/GfxPatchInfo.h"
#include "Runtime/GfxDevice/GfxThreadableDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/GraphicsHelper.h"
#include "Runtime/Shaders/ShaderStateValues.h"

namespace
{
// Turns texture combiner and shader state into commands whose values are worked out on the calling
// thread. Property sheets are read here and the resulting bytes are put in the command, so the
// worker is not handed the sheet. While recording, the values are first written and then visited
// again at their place in the recorded bytes to note patches; the offsets for this depend on the
// exact order of items in the command. When commands are not being written, the real device is
// called directly.
GfxClientCombiners* CombinersRecord(TextureCombinersHandle handle)
{
    return reinterpret_cast<GfxClientCombiners*>(handle);
}

// Matches the new[] in CreateTextureCombiners. Its address is stored in the record, so whoever
// frees the record releases the stages the right way.
void ReleaseStageCopy(const ShaderLabTextureStages* stages)
{
    delete[] stages;
}

// Items of a recorded command start at multiples of 4.
std::uint32_t Aligned(std::uint32_t offset)
{
    // Rounds up to a multiple of 4: 13 becomes 16, while 16 stays 16.
    return (offset + 3) & ~3u;
}
} // namespace

// Texture combiners ----------------------------------------------------------------------------

TextureCombinersHandle GfxDeviceClient::CreateTextureCombiners(int count, const ShaderLabTextureStages* stages,
                                                               const ShaderPropertySheet* props,
                                                               bool hasVertexColorOrLighting, bool usesAddSpecular)
{
    // A null stage list is accepted only together with count 0.
    if (count < 0 || count > gGraphicsCaps.maxTexUnits || (count > 0 && stages == nullptr))
        return nullptr;
    // The device answers which combine modes it has; it is safe to ask from this thread.
    if (m_RealDevice->IsThreadable())
    {
        GfxThreadableDevice& threadable = static_cast<GfxThreadableDevice&>(*m_RealDevice);
        // Both the colour and the alpha mode of a stage must be supported; one failure refuses the
        // whole set before anything is allocated.
        for (int i = 0; i < count; ++i)
            if (!threadable.IsCombineModeSupported(stages[i].colorCombiner) ||
                !threadable.IsCombineModeSupported(stages[i].alphaCombiner))
                return nullptr;
    }
    for (int i = 0; i < count; ++i)
    {
        int dimension = 0;
        int texGen = 0;
        GetTexEnvDimensionAndTexGen(props, stages[i].texture.index, dimension, texGen);
        if (dimension == kTexEnvDim3D && !gGraphicsCaps.has3DTexture)
            return nullptr;
    }
    // The record outlives the caller's array, so it gets stages of its own. Count 0 still
    // allocates one element, which keeps the release path the same.
    ShaderLabTextureStages* copy = new ShaderLabTextureStages[count > 0 ? count : 1];
    for (int i = 0; i < count; ++i)
        copy[i] = stages[i];
    GfxClientCombiners* record =
        MORVO_NEW(GfxClientCombiners, kMemGfxThread)(GfxClientCombiners{nullptr, count, copy, &ReleaseStageCopy});
    if (m_Serialize)
    {
        MarkRecordingNotCacheable();
        // The handle is returned before the worker has made the device's combiners; later commands
        // pass the record, which the worker can look into by then.
        Write<GfxCommandCreateTextureCombiners>(
            record, GfxCombinerFlagsBlock{count, UInt8(hasVertexColorOrLighting), UInt8(usesAddSpecular)});
        return reinterpret_cast<TextureCombinersHandle>(record);
    }
    record->deviceCombiners =
        m_RealDevice->CreateTextureCombiners(count, copy, props, hasVertexColorOrLighting, usesAddSpecular);
    // The copy and the record are both given back, so a null handle leaves nothing for the caller
    // to delete.
    if (record->deviceCombiners == nullptr)
    {
        ReleaseStageCopy(copy);
        MORVO_DELETE(record, kMemGfxThread);
        return nullptr;
    }
    return reinterpret_cast<TextureCombinersHandle>(record);
}

void GfxDeviceClient::DeleteTextureCombiners(TextureCombinersHandle& combiners)
{
    GfxClientCombiners* record = CombinersRecord(combiners);
    combiners = nullptr;
    if (record == nullptr)
        return;
    if (m_Serialize)
    {
        // The worker frees the record and the copy of the stages.
        MarkRecordingNotCacheable();
        return Write<GfxCommandDeleteTextureCombiners>(record);
    }
    if (record->deviceCombiners != nullptr)
        m_RealDevice->DeleteTextureCombiners(record->deviceCombiners);
    // The stages go first because both their address and their release function are kept in the
    // record.
    record->releaseStages(record->stages);
    MORVO_DELETE(record, kMemGfxThread);
}

void GfxDeviceClient::SetTextureCombiners(TextureCombinersHandle combiners, const ShaderPropertySheet* props)
{
    GfxClientCombiners* record = CombinersRecord(combiners);
    const int count = record != nullptr ? record->count : 0;
    // Texture coordinate generation per unit, as SetTextureTransform keeps it.
    for (int unit = 0; unit < 16; ++unit)
    {
        int dimension = -1;
        int texGen = 0;
        if (unit < count)
            GetTexEnvDimensionAndTexGen(props, record->stages[unit].texture.index, dimension, texGen);
        NoteTexGen(unit, texGen);
    }
    if (!m_Serialize)
        return m_RealDevice->SetTextureCombiners(record != nullptr ? record->deviceCombiners : nullptr, props);

    std::vector<TexEnvData> bindings(static_cast<std::size_t>(count));
    std::vector<GfxVector4> colors(static_cast<std::size_t>(count));
    // This first pass is after the values alone, so its patches are thrown away; their positions
    // would refer to these temporary arrays.
    GfxPatchInfo unused;
    for (int i = 0; i < count; ++i)
    {
        const ShaderLabTextureStages& stage = record->stages[i];
        RecordTexEnvPatch(reinterpret_cast<std::uint8_t*>(&bindings[i]), reinterpret_cast<std::uint8_t*>(bindings.data()),
                          unused, props, stage.texture, kTexEnvDimAny, stage.matrix);
        const Vector4f color = stage.constantColor.Resolve(props);
        std::memcpy(colors[i].v, &color.x, sizeof(colors[i].v));
    }
    // Has to be read before the write, as the write moves the offset on.
    const std::uint32_t at = NextCommandOffset();
    Write<GfxCommandSetTextureCombiners>(record, GfxArray<TexEnvData>{bindings.data(), UInt32(count)},
                                         GfxArray<GfxVector4>{colors.data(), UInt32(count)});
    if (m_RecordDepth == 0 || count == 0)
        return;
    // The record pointer, the bindings' count, the bindings, the colours' count, the colours.
    GfxRecordingContext& context = CurrentContext();
    // With 8-byte pointers and a command at 64, the bindings start at 64 + 8 + 4 = 76. If they
    // ended at 130, the colours' count would sit at 132 and the colours at 136. A change to the
    // order of items in the command must be repeated here.
    const std::uint32_t bindingsAt = at + sizeof(void*) + 4;
    const std::uint32_t colorsAt = Aligned(bindingsAt + UInt32(count) * sizeof(TexEnvData)) + 4;
    for (int i = 0; i < count; ++i)
    {
        const ShaderLabTextureStages& stage = record->stages[i];
        // A binding that cannot be patched would keep its old value in a replay, so the recording
        // is given up for caching.
        if (!RecordTexEnvPatch(RecordedItem(bindingsAt + UInt32(i) * sizeof(TexEnvData)), RecordedItem(0), context.patches,
                               props, stage.texture, kTexEnvDimAny, stage.matrix))
            context.notCacheable = true;
        RecordVectorPatch(context.patches, stage.constantColor, RecordedItem(colorsAt + UInt32(i) * sizeof(GfxVector4)),
                          RecordedItem(0), props);
    }
}

// GPU programs ---------------------------------------------------------------------------------

GpuProgram* GfxDeviceClient::CreateGpuProgram(const EngineString& source, GfxGpuProgramCreateOutput& output)
{
    if (!AnswersThroughRing())
        return m_RealDevice->CreateGpuProgram(source, output);
    GpuProgram* program = nullptr;
    // The block carries addresses: the source text, the caller's output and the local that
    // receives the program.
    WriteToRing<GfxCommandCreateGpuProgram>(GfxGpuProgramBlock{source.c_str(), &output, &program});
    return program;
}

void GfxDeviceClient::SetShadersMainThread(ShaderSubProgram* const* programs, const ShaderPropertySheet* props)
{
    GfxRecordingContext& context = CurrentContext();
    // Flags from the previous set are cleared first, so a stage missing from this one does not
    // stay active.
    for (bool& active : context.shaderActive)
        active = false;
    const int fogIndex = GraphicsHelper::ShaderFogIndex(m_Renderer, m_CurrentFogMode);
    // Zeroed so that stages without a variant keep null programs and null parameters, which the
    // later loops test for.
    GfxShadersBlock block = {};
    for (int stage = 0; stage < kShaderTypeCount; ++stage)
    {
        ShaderSubProgram* variant = programs[stage];
        if (variant == nullptr)
            continue;
        GpuProgram* program = variant->program;
        // One linked program serves the vertex and the fragment stage.
        if (program != nullptr && program->stage == GpuProgram::kStageLinkedGLSL)
            context.shaderActive[kShaderVertex] = context.shaderActive[kShaderFragment] = true;
        else if (program != nullptr && program->stage == stage)
            context.shaderActive[stage] = true;
        // The direct path needs just the active flags from this loop; parameters are prepared for
        // commands alone.
        if (!m_Serialize)
            continue;
        // Parameters are kept per variant and fog index, so another fog mode can lead to a record
        // that still has to be prepared.
        GpuProgramParameters& params = variant->GetParams(fogIndex);
        if (params.state != GpuProgramParameters::kStateReady)
        {
            // Once per parameter record; the answer is needed now, so never recorded.
            if (AnswersThroughRing())
            {
                GpuProgramParameters* prepared = nullptr;
                WriteToRing<GfxCommandCreateShaderParameters>(GfxShaderParametersBlock{variant, fogIndex, &prepared});
            }
            else if (m_RealDevice->IsThreadable())
                static_cast<GfxThreadableDevice*>(m_RealDevice)->CreateShaderParameters(variant, fogIndex);
            params.state = GpuProgramParameters::kStateReady;
        }
        block.programs[stage] = program;
        block.params[stage] = &params;
    }
    context.shadersSet = true;
    if (!m_Serialize)
        return GraphicsHelper::SetShadersOn(*m_RealDevice, programs, props);

    // These arrays own the bytes that the command's payloads point at, so they must live until the
    // write below is done.
    std::vector<std::uint8_t> values[kShaderTypeCount];
    GfxBytes bytes[kShaderTypeCount] = {};
    for (int stage = 0; stage < kShaderTypeCount; ++stage)
    {
        GpuProgramParameters* params = const_cast<GpuProgramParameters*>(block.params[stage]);
        if (params == nullptr || params->valuesSize <= 0)
            continue;
        values[stage].resize(std::size_t(params->valuesSize));
        params->PrepareValues(props, values[stage].data());
        bytes[stage] = GfxBytes{values[stage].data(), UInt32(values[stage].size())};
    }
    const std::uint32_t at = NextCommandOffset();
    // All six payloads are written, empty ones included. The loop below counts on that when it
    // works out positions.
    Write<GfxCommandSetShadersThreadable>(block, bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
    if (m_RecordDepth == 0)
        return;
    // Written again where they landed, this time noting the values a replay must refresh.
    std::uint32_t item = at + sizeof(GfxShadersBlock);
    // Follows the layout of the command: align, 4 bytes of size, then the body. With an item at
    // 200 and 10 bytes of values, the body starts at 204 and ends at 214, and the next item begins
    // at 216. Empty stages still move the position by their size field, so they are skipped after
    // the sums.
    for (int stage = 0; stage < kShaderTypeCount; ++stage)
    {
        item = Aligned(item);
        const std::uint32_t body = item + 4;
        item = body + bytes[stage].size;
        if (bytes[stage].size == 0)
            continue;
        bool notCacheable = false;
        // Writes the same values into the recorded bytes, so the command's content is unchanged
        // and the patches point at memory the replay will use.
        const_cast<GpuProgramParameters*>(block.params[stage])
            ->PrepareValues(props, RecordedItem(body), RecordedItem(0), &context.patches, &notCacheable);
        if (notCacheable)
            context.notCacheable = true;
    }
}
