/*
 * Common ground of the render loops: it decides which passes may draw, sets per-object device
 * state, draws or batches, and finds out what was destroyed while drawing. A loop fills a
 * PassStateCore for a draw and compares it with the previous one to see whether the pass must be
 * applied again. DrawWatch compares the global count of unregistered objects with the last one it
 * saw, and only on a change looks objects up by instance ID. RenderHookWalk keeps a cursor that
 * only moves forward, so its calls have to come with rising queues.
 */
#include "Runtime/Camera/RenderLoops/RenderLoopShared.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/RenderLoops/DrawBatcher.h"
#include "Runtime/Camera/RenderLoops/RenderLoopHelpers.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/ShaderDefinition.h"
#include "Runtime/Textures/Classes/RenderTexture.h"

#include <cmath>

namespace
{
// Writes a renderer's overrides into the material being drawn.
class MaterialOverrideTarget : public CustomPropertyTarget
{
public:
    explicit MaterialOverrideTarget(Material& material) : m_Material(material) {}
    void SetFloat(FastPropertyName name, float value) override { m_Material.SetFloat(name, value); }
    void SetColor(FastPropertyName name, const ColorRGBA& value) override { m_Material.SetColor(name, value); }
    void SetMatrix(FastPropertyName name, const Matrix4x4f& value) override { m_Material.SetMatrix(name, value); }

private:
    // Held by reference, so the target must not outlive the material; ApplyObjectCustomProperties
    // keeps it on the stack for a single call.
    Material& m_Material;
};
} // namespace

std::uint32_t CurrentPassOptions()
{
    const QualitySettings* quality = QualitySettings::Get();
    // Without quality settings no option is on, so passes that require one are not satisfied.
    return quality != nullptr && quality->GetCurrent().softVegetation ? static_cast<std::uint32_t>(kPassOptionSoftVegetation) : 0u;
}

bool PassOptionsSatisfied(const ShaderPass& pass, std::uint32_t currentOptions)
{
    // The low 16 bits hold the required options and the part above them the light mode: a word of
    // 0x00030001 requires option bit 0 and has mode 3. A pass that requires nothing is satisfied
    // by whatever options are current.
    const std::uint32_t required = static_cast<std::uint32_t>(pass.GetLightModeWord()) & 0xFFFFu;
    return (required & currentOptions) == required;
}

int PassLightModeOf(const ShaderPass& pass)
{
    return pass.GetLightModeWord() >> 16;
}

bool RGBMLightmapPassesAllowed()
{
    return gGraphicsCaps.maxTexUnits >= 3 && gGraphicsCaps.usesRGBMLightmaps;
}

RenderHookWalk::RenderHookWalk(const CullingOutput* output) : m_Output(output)
{
    for (const auto& hook : CameraRegistry::Get().GetRenderHooks())
        m_Hooks.emplace_back(hook.first, hook.second);
}

void RenderHookWalk::DrawUpTo(int queue)
{
    const auto draw = GetRenderLoopHooks().drawRenderHook;
    // Hooks are stepped over even when no draw function is installed or there is no output, so a
    // later call does not come back to them. A call with a lower queue than before finds nothing
    // left to draw.
    while (m_Next < m_Hooks.size() && m_Hooks[m_Next].first <= queue)
    {
        if (draw != nullptr && m_Output != nullptr)
            draw(m_Hooks[m_Next].second, *m_Output);
        ++m_Next;
    }
}

void RenderHookWalk::Finish(int firstQueue, int endQueue)
{
    // On a fresh walk with hooks at 1500, 2500 and 3000, Finish(2000, 3000) skips the first, draws
    // the second and leaves the third: the end queue is exclusive here, while DrawUpTo includes
    // its queue.
    while (m_Next < m_Hooks.size() && m_Hooks[m_Next].first < firstQueue)
        ++m_Next;
    const auto draw = GetRenderLoopHooks().drawRenderHook;
    while (m_Next < m_Hooks.size() && m_Hooks[m_Next].first < endQueue)
    {
        if (draw != nullptr && m_Output != nullptr)
            draw(m_Hooks[m_Next].second, *m_Output);
        ++m_Next;
    }
}

void SetupObjectForDraw(GfxDevice& device, const VisibleEntry& visible, Material& material, Shader* shader,
                        float lodFade, float inverseScale)
{
    // Without render settings the device keeps the ambient it had.
    if (const RenderSettings* settings = GetRenderSettings())
    {
        const ColorRGBA& ambient = settings->GetAmbientLight();
        const float values[4] = {ambient.r, ambient.g, ambient.b, ambient.a};
        device.SetAmbient(values);
    }
    SetObjectScaleAndLODFade(device, lodFade, inverseScale);
    ApplyObjectCustomProperties(visible, material, shader);
}

void ApplyObjectCustomProperties(const VisibleEntry& visible, Material& material, Shader* shader)
{
    if (visible.renderable != nullptr && visible.renderable->GetCustomProperties() != nullptr && shader != nullptr)
    {
        if (ShaderDefinition* form = shader->GetShaderDefinition())
        {
            MaterialOverrideTarget target(material);
            visible.renderable->ApplyCustomProperties(target, form->GetReferencedProperties());
        }
    }
}

void SetupObjectLightmaps(RenderableBase& renderable, bool setMatrix)
{
    if (auto setup = GetRenderLoopHooks().setupLightmaps)
        setup(renderable, setMatrix);
}

void DrawNow(const VisibleEntry& visible, int subsetIndex, const ChannelBinding& channels)
{
    // The world matrix has to be on the device before Render issues the draw. The renderable is
    // used unchecked, so callers must not pass an entry without one.
    GetGfxDevice().SetWorldMatrixAndType(visible.worldMatrix.GetPtr(), static_cast<TransformType>(visible.transformType));
    visible.renderable->Render(subsetIndex, channels);
}

void BatchOrDraw(DrawBatcher& batcher, const VisibleEntry& visible, int subsetIndex, const ChannelBinding& channels)
{
    if (Renderer* renderer = dynamic_cast<Renderer*>(visible.renderable))
        batcher.Add(*renderer, subsetIndex, channels, visible.worldMatrix, static_cast<std::uint32_t>(visible.transformType));
    else
    {
        // Script draws and other renderables that are no components never batch.
        batcher.Flush();
        DrawNow(visible, subsetIndex, channels);
    }
}

bool ComputeSRGBWrite(RenderLoop& loop, bool linear)
{
    if (!linear)
        return false;
    Texture* target = loop.GetCamera().GetCurrentTargetTexture();
    if (target == nullptr)
        return true;
    // The class test has to come before the cast, since the target is only known to be a Texture;
    // one that is no RenderTexture gives false.
    return target->IsDerivedFromClass(ClassID::RenderTexture) && static_cast<RenderTexture*>(target)->GetSRGB();
}

void GatherLiveObjectLights(const RenderLoop& loop, const CullingOutput& output, const VisibleEntry& visible,
                            std::vector<int>& out)
{
    out.clear();
    if (output.visibleEntries.empty())
        return;
    // The entry must be an element of output.visibleEntries itself and not a copy, because its
    // index is its distance from the start of that array.
    const std::ptrdiff_t index = &visible - output.visibleEntries.data();
    if (index < 0 || static_cast<std::size_t>(index) + 1 >= output.objectLightOffsets.size())
        return;
    // Neighbouring offsets bound an entry's range, which is why index + 1 must exist as well: with
    // offsets {0, 2, 5}, entry 1 owns the light indices at 2, 3 and 4.
    const std::uint32_t begin = output.objectLightOffsets[static_cast<std::size_t>(index)];
    const std::uint32_t end = output.objectLightOffsets[static_cast<std::size_t>(index) + 1];
    for (std::uint32_t i = begin; i < end && i < output.objectLightIndices.size(); ++i)
    {
        const int light = static_cast<int>(output.objectLightIndices[i]);
        if (loop.IsActiveLightAlive(light))
            out.push_back(light);
    }
}

const ActiveLights* LiveActiveLights(const RenderLoop& loop, const ActiveLights* lights, ActiveLights& copy)
{
    // Index 0 is the main light when the table has one. The result may point to the caller's copy,
    // which then has to live as long as the result is used.
    if (lights == nullptr || !lights->hasMainLight || loop.IsActiveLightAlive(0))
        return lights;
    // The main light is taken from the table's head whatever the object's list says.
    copy = *lights;
    copy.hasMainLight = false;
    return &copy;
}

void PassStateCore::Fill(const RenderQueueEntry& entry, float objectInverseScale, float objectLodFade,
                         int objectSubShader, int pass)
{
    const VisibleEntry& visible = *entry.visibleEntry;
    rendererType = visible.renderable->GetRendererType();
    transformType = visible.transformType;
    inverseScale = objectInverseScale;
    lodFade = objectLodFade;
    material = entry.material;
    shader = entry.shader;
    subShaderIndex = objectSubShader;
    passIndex = pass;
    lightmapIndex = entry.lightmapIndex;
    // Scale 1 and offset 0 for static batches, so members with different tiling offsets of their
    // own still compare equal and need no new pass set-up for that reason.
    lightmapScaleOffset = entry.staticBatchIndex != 0 ? Vector4f{1.0f, 1.0f, 0.0f, 0.0f}
                                                      : visible.renderable->GetLightmapTilingOffset();
    propertiesHash = visible.renderable->GetPropertiesHash();
}

bool PassStateCoresEqual(const PassStateCore& a, const PassStateCore& b)
{
    // Both tolerances are strict bounds: fades of 0.50 and 0.55 count as equal, but 0.50 and
    // 0.5625 do not, as they differ by exactly 0.0625.
    return a.rendererType == b.rendererType && a.transformType == b.transformType && a.material == b.material &&
           a.shader == b.shader && a.subShaderIndex == b.subShaderIndex && a.passIndex == b.passIndex &&
           std::fabs(a.inverseScale - b.inverseScale) < 1e-6f && std::fabs(a.lodFade - b.lodFade) < 0.0625f &&
           a.lightmapIndex == b.lightmapIndex && FourWordsEqual(a.lightmapScaleOffset, b.lightmapScaleOffset) &&
           a.propertiesHash == b.propertiesHash;
}

bool VertexLitModeUsable(int mode, bool lightmapped, bool rgbm)
{
    // For example, a lightmapped object with RGBM takes only kPassAlways and kPassVertexLMRGBM.
    // Without a lightmap the rgbm flag has no effect.
    return mode == kPassAlways || (mode == kPassVertex && !lightmapped) ||
           (mode == kPassVertexLM && lightmapped && !rgbm) || (mode == kPassVertexLMRGBM && lightmapped && rgbm);
}

// m_Start is declared before m_Seen and so is set first, which lets both begin with the same
// count. Objects destroyed before the watch was made go unnoticed.
DrawWatch::DrawWatch(RenderLoop& loop, RenderQueue& queue, DrawBatcher& batcher)
    : m_Loop(loop), m_Queue(queue), m_Batcher(batcher), m_CameraID(loop.GetCamera().GetInstanceID()),
      m_Start(GetUnregisteredObjectCount()), m_Seen(m_Start)
{
}

bool DrawWatch::Look()
{
    const std::uint64_t now = GetUnregisteredObjectCount();
    if (now == m_Seen)
        return false;
    m_Seen = now;
    // The batcher and the needed objects come before the camera test, so both are brought up to
    // date even when the camera turns out to be gone.
    m_Batcher.ForgetDestroyed();
    for (const auto& needed : m_Needed)
        m_NeededGone = m_NeededGone || !IsAlive(needed.first, needed.second);
    // The flag stays set once the camera is gone, and returning here leaves the loop and its queue
    // untouched from then on.
    if (m_CameraGone || FindObjectByInstanceID(m_CameraID) == nullptr)
    {
        m_CameraGone = true;
        return true;
    }
    // Set and never cleared, so a caller that asks after several looks still learns that a light
    // died.
    if (m_Loop.RecheckLights())
        m_LightsDied = true;
    m_Loop.MarkDeadEntries(m_Queue);
    return true;
}

void DrawWatch::EndWith(const Object& object)
{
    // The object must be alive at this point because its ID is read now; later looks hand the
    // stored ID and address to IsAlive and do not read through the pointer here.
    m_Needed.emplace_back(object.GetInstanceID(), &object);
}

bool NamesDestroyedLight(const ActiveLight* const* lights, int count)
{
    // Empty slots are skipped. The ActiveLight records themselves must still be valid, as the ID
    // is read from them.
    for (int i = 0; i < count; ++i)
        if (lights[i] != nullptr && FindObjectByInstanceID(lights[i]->lightInstanceID) == nullptr)
            return true;
    return false;
}

void InterpolateRendererProbe(const LightProbes& probes, Renderer& renderer, const VisibleEntry& visible,
                              float* coefficients)
{
    const Vector3f position = renderer.GetLightProbeInterpolationPosition(visible.worldAABB.m_Center);
    int cell = renderer.GetLastLightProbeCell();
    // The weights and hullT only take results that are not passed on; the coefficients go straight
    // into the caller's buffer.
    float weights[4];
    float hullT = 0.0f;
    probes.GetInterpolatedLightProbe(position, &renderer, coefficients, cell, weights, hullT);
    renderer.SetLastLightProbeCell(cell);
}
