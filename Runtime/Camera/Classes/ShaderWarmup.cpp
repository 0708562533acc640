/*
 * Draws one shared chunk of three vertices with the passes of the loaded shaders, once for each
 * keyword variant of a pass's program. WarmupAllShaders fills and releases the chunk first, then
 * walks shaders, subshaders and passes; WarmupPass picks the program and sets the global keywords,
 * and DrawWithPass applies the pass and draws. WarmupState carries the passes and programs already
 * handled through the whole walk, so shared ones are drawn once. The global keyword mask is
 * overwritten on the way and put back after each shader.
 */
#include "Runtime/Camera/Classes/ShaderWarmup.h"

#include "Runtime/Camera/ScreenDrawing/DeviceView.h"
#include "Runtime/Camera/ScreenDrawing/SavedDeviceMatrices.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Passes/PassProgramSet.h"
#include "Runtime/Shaders/Passes/ShaderPassState.h"
#include "Runtime/Shaders/ShaderDefinition.h"
#include "Runtime/Shaders/ShaderKeywords.h"

#include <chrono>
#include <cstring>
#include <unordered_set>

namespace
{
const UInt32 kAllChannels = 63;
const int kTrianglesKind = 1;
// Stride assumed when the buffer reports 0: three vertices then clear 180 bytes.
const std::size_t kWarmupVertexBytes = 60;

struct WarmupState
{
    GfxDevice& device;
    std::unordered_set<const ShaderPass*> passes;
    std::unordered_set<const PassProgramSet*> programs;
};

void DrawWithPass(WarmupState& state, ShaderPass& pass, Shader& owner)
{
    // Apply comes before the draw because it answers the channel binding the draw needs; a null
    // answer is replaced by an empty binding.
    const ChannelBinding* channels = pass.Apply(0, nullptr, &owner);
    const ChannelBinding none;
    state.device.GetDynamicVBO().DrawChunk(channels != nullptr ? *channels : none);
}

int WarmupPass(WarmupState& state, ShaderPass& pass, Shader& owner)
{
    // A grab pass copies the screen when applied: nothing for the driver to build.
    if (pass.GetKind() != ShaderPass::kNormalPass || !state.passes.insert(&pass).second)
        return 0;
    const ShaderPassState* passState = pass.FindState();
    PassProgramSet* first = passState != nullptr ? passState->programs[kShaderVertex] : nullptr;
    PassProgramSet* second = passState != nullptr ? passState->programs[kShaderFragment] : nullptr;
    // Without either program there are no variants to step through, so one draw under the current
    // keywords covers the pass.
    if (first == nullptr && second == nullptr)
    {
        DrawWithPass(state, pass, owner);
        return 1;
    }
    // The program with more variants drives the loop, and a tie goes to the fragment program: 4
    // vertex against 6 fragment variants gives 6 draws.
    PassProgramSet* program = second;
    if (second == nullptr || (first != nullptr && first->GetVariantCount() > second->GetVariantCount()))
        program = first;
    // Passes of other shaders that share the program have drawn its variants already.
    if (!state.programs.insert(program).second)
        return 0;
    ShaderKeywordMask& keywords = GetGlobalShaderKeywords();
    const int variants = program->GetVariantCount();
    for (int i = 0; i < variants; ++i)
    {
        // This writes the global mask that Apply runs under; the caller restores it, so WarmupPass
        // must not be called without saving the mask first.
        keywords.bits = program->GetVariantKeywords(i);
        DrawWithPass(state, pass, owner);
    }
    return variants;
}
} // namespace

int WarmupAllShaders()
{
    // Scripts may ask before any device exists (tests, tools): there is nothing to warm up then.
    if (!IsGfxDeviceCreated())
        return 0;
    const auto start = std::chrono::steady_clock::now();
    GfxDevice& device = GetGfxDevice();
    DynamicVBO& vbo = device.GetDynamicVBO();
    void* vertices = nullptr;
    void* indices = nullptr;
    if (!vbo.GetChunk(kAllChannels, 3, 0, kTrianglesKind, &vertices, &indices))
        return 0;
    // The buffer's own stride when it reports one: it alone knows how much it handed out.
    const std::size_t stride = vbo.GetVertexStride() != 0 ? vbo.GetVertexStride() : kWarmupVertexBytes;
    // Zeroed vertices all lie on one point, so the triangle covers no pixels while the draw call
    // is still issued.
    if (vertices != nullptr)
        std::memset(vertices, 0, 3 * stride);
    // The chunk is released once, before the loop, and each later DrawChunk draws these same three
    // vertices again.
    vbo.ReleaseChunk(3, 0);

    SavedDeviceMatrices savedMatrices(device);
    LoadOrtho(device, -1.0f, 100.0f, false);

    WarmupState state{device, {}, {}};
    int shaders = 0;
    int combinations = 0;
    dynamic_array<std::int32_t> ids(kMemTempAlloc);
    Object::FindAllDerivedObjects(ClassID::Shader, &ids, true);
    for (std::int32_t id : ids)
    {
        // An ID that no longer leads to a Shader is skipped.
        Shader* shader = static_cast<Shader*>(InstanceIDToObjectOfClass(id, ClassID::Shader));
        if (shader == nullptr)
            continue;
        // Shaders are parsed on first use: the warm-up is such a use.
        shader->EnsureParsed();
        ShaderDefinition* form = shader->GetShaderDefinition();
        if (form == nullptr)
            continue;
        // Counted as soon as it has a definition, even if all its passes turn out to be repeats.
        ++shaders;
        const ShaderKeywordMask savedKeywords = GetGlobalShaderKeywords();
        for (int s = 0; s < form->GetSubShaderCount(); ++s)
        {
            const SubShader& subShader = form->GetSubShader(s);
            for (int p = 0; p < subShader.GetTotalPassCount(); ++p)
                if (ShaderPass* pass = subShader.GetPass(p))
                    combinations += WarmupPass(state, *pass, *shader);
        }
        GetGlobalShaderKeywords() = savedKeywords;
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    PrintConsole("Shader warmup: %i shaders %i combinations %.3fs\n", shaders, combinations, seconds);
    return combinations;
}
