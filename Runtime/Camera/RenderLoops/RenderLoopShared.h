#pragma once

// What the render loops share: pass usability, the render-hook walk, direct
// draws and per-object device set-up. Internal to the render loops.

#include "Runtime/Camera/RenderLoops/RenderLoop.h"
#include "Runtime/Foundation/Math/Vector4.h"

#include <cstdint>
#include <utility>
#include <vector>

class DrawBatcher;
class GfxDevice;
class LightProbes;
class Material;
class Object;
struct ActiveLight;
class RenderableBase;
class Renderer;
class ShaderPass;
struct ChannelBinding;
struct CullingOutput;

// What both loops compare between consecutive draws to tell whether the pass must be applied
// again; each loop adds its own light record.
struct PassStateCore
{
    int rendererType = -1;
    int transformType = -1;
    float inverseScale = 0.0f;
    float lodFade = 0.0f;
    const Material* material = nullptr;
    const Shader* shader = nullptr;
    int subShaderIndex = -1;
    int passIndex = -1;
    int lightmapIndex = -1;
    Vector4f lightmapScaleOffset;
    std::uint32_t propertiesHash = 0;

    // The values of the entry about to be drawn (a static batch draws with the whole lightmap).
    void Fill(const RenderQueueEntry& entry, float objectInverseScale, float objectLodFade, int objectSubShader,
              int pass);
};
// Scale within 1e-6 and LOD fade within one step of sixteen count as equal.
bool PassStateCoresEqual(const PassStateCore& a, const PassStateCore& b);

// The options a pass may require, as the quality level gives them (bit 0 soft vegetation).
std::uint32_t CurrentPassOptions();
bool PassOptionsSatisfied(const ShaderPass& pass, std::uint32_t currentOptions);
int PassLightModeOf(const ShaderPass& pass);
// A pass of this light mode draws in the vertex-lit loop (and in the forward loop's vertex-lit
// fallback): always-passes, and the vertex pass that matches the object's lightmap kind.
bool VertexLitModeUsable(int mode, bool lightmapped, bool rgbm);
// The device has room for RGBM lightmap passes (three texture units and the capability).
bool RGBMLightmapPassesAllowed();

// The render hooks of the camera registry for one loop run, walked once in queue order.
class RenderHookWalk
{
public:
    explicit RenderHookWalk(const CullingOutput* output);
    // Draws the hooks not drawn yet whose queue is at most the given queue.
    void DrawUpTo(int queue);
    // The end of a run: hooks below the first queue are skipped, those below the end queue drawn.
    void Finish(int firstQueue, int endQueue);

private:
    // A copy: a hook's draw may add or remove hooks, which must not disturb this walk.
    std::vector<std::pair<std::int32_t, void*>> m_Hooks;
    std::size_t m_Next = 0;
    const CullingOutput* m_Output;
};

// Per-object device values before a draw: ambient, scale and LOD fade, the renderable's
// overrides written into the material.
void SetupObjectForDraw(GfxDevice& device, const VisibleEntry& visible, Material& material, Shader* shader,
                        float lodFade, float inverseScale);
// The renderable's overrides written into the material being drawn with the shader.
void ApplyObjectCustomProperties(const VisibleEntry& visible, Material& material, Shader* shader);
// The object's lightmaps through the installed hook.
void SetupObjectLightmaps(RenderableBase& renderable, bool setMatrix);
// Adds the draw to the batcher, or draws at once for renderables that are not renderers.
class DrawBatcher;
void BatchOrDraw(DrawBatcher& batcher, const VisibleEntry& visible, int subsetIndex, const ChannelBinding& channels);
// Draws at once with the entry's world matrix.
void DrawNow(const VisibleEntry& visible, int subsetIndex, const ChannelBinding& channels);

// sRGB writes: linear, and the camera draws to the screen or into an sRGB texture.
bool ComputeSRGBWrite(RenderLoop& loop, bool linear);

// The indices of the active lights that touch the visible entry, without the lights destroyed
// during this render.
void GatherLiveObjectLights(const RenderLoop& loop, const CullingOutput& output, const VisibleEntry& visible,
                            std::vector<int>& out);
// The table the loop draws with: the culling output's, or when a light of it died, a copy that
// no longer names that light as the main light.
const ActiveLights* LiveActiveLights(const RenderLoop& loop, const ActiveLights* lights, ActiveLights& copy);

// Draws report (a renderer without what it needs, a program that does not compile), and every
// report runs the script's log handler, which may destroy anything: the queue's renderers,
// materials and shaders, the lights, the camera. The loops hold their entries by raw pointer across
// draws, so they ask the watch after each step that may have reported; only when objects were
// destroyed since the last look is anything looked up again, by instance ID.
class DrawWatch
{
public:
    DrawWatch(RenderLoop& loop, RenderQueue& queue, DrawBatcher& batcher);
    // Whether objects were destroyed since the last look. Then, unless the camera is gone, the
    // loop's lights destroyed since are marked dead, the queue's entries whose renderer, material
    // or shader is gone lose their material, and the batcher forgets renderers that are gone.
    bool Look();
    // The loop's camera was destroyed: nothing of it may be touched, and the loop stops drawing.
    bool CameraGone() const { return m_CameraGone; }
    // The run also needs the object (a texture it draws into): once it is destroyed, Ended.
    void EndWith(const Object& object);
    // The camera or an object the run ends with was destroyed.
    bool Ended() const { return m_CameraGone || m_NeededGone; }
    // A light of the loop died during the draw: light lists made before must be checked.
    bool LightsDied() const { return m_LightsDied; }
    // Objects were destroyed at some look: the queue may hold entries without a material.
    bool SawDestruction() const { return m_Seen != m_Start; }

private:
    RenderLoop& m_Loop;
    RenderQueue& m_Queue;
    DrawBatcher& m_Batcher;
    std::int32_t m_CameraID;
    std::uint64_t m_Start;
    std::uint64_t m_Seen;
    bool m_CameraGone = false;
    bool m_LightsDied = false;
    bool m_NeededGone = false;
    std::vector<std::pair<std::int32_t, const Object*>> m_Needed;
};
// Whether one of the lights was destroyed (by its ID taken at the cull).
bool NamesDestroyedLight(const ActiveLight* const* lights, int count);

// Interpolates the probes at the renderer's probe position for its visible bounds into the
// coefficients, starting the search at the renderer's last cell and keeping the cell found for the
// next frame.
void InterpolateRendererProbe(const LightProbes& probes, Renderer& renderer, const VisibleEntry& visible,
                              float* coefficients);
