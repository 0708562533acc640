/*
 * Turns one camera's culling result into an opaque and a transparent draw queue and runs the steps
 * that draw them. Render first copies the camera's view and empties the queues, then fills them
 * with an entry per visible renderable and material, and hands them to the forward, vertex-lit or
 * deferred path, with the skybox and opaque image filters in between. Steps owned by other code
 * are reached through a shared table of function pointers, where a null cell skips the step.
 * Scripts may run during several of these steps, so entries, lights and kept textures carry
 * instance IDs, by which raw pointers are checked again before further use.
 */
#include "Runtime/Camera/RenderLoops/RenderLoop.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/RenderLoops/DeferredLoop.h"
#include "Runtime/Camera/RenderLoops/ReplacementRendering.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/QueueRenderCallback.h"
#include "Runtime/Lighting/ScreenSpaceShadows.h"
#include "Runtime/Lighting/ShadowMapRendering.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/ShaderDefinition.h"
#include "Runtime/Textures/Classes/RenderTexture.h"

#include <algorithm>
#include <cmath>

namespace
{
// The lighting library's shadow entries and queue draws (halos, projectors) are below the loops,
// so the table starts with them; the other cells belong to code above the loops and stay empty
// until their owners fill them.
RenderLoopHooks DefaultRenderLoopHooks()
{
    RenderLoopHooks hooks;
    hooks.renderShadowMap = &RenderShadowMapForCull;
    hooks.releaseShadowMap = &ReleaseShadowMap;
    hooks.setupShadowConstants = &SetupShadowConstants;
    hooks.isInShadowRegion = &IsInShadowRegion;
    hooks.screenSpaceShadows = &ScreenSpaceShadowsEnabled;
    hooks.drawRenderHook = &DrawQueueRenderCallback;
    hooks.renderPrePass = &RenderPrePass;
    hooks.renderIntoDepthTextures = &RenderIntoDepthTexturesOfLoop;
    return hooks;
}

// One table serves the loops of every camera. Render works from a copy taken before drawing, while
// the texture and image-filter methods at the end read this table directly.
RenderLoopHooks g_Hooks = DefaultRenderLoopHooks();

Material* ResolveMaterial(PPtr<Material> reference)
{
    Object* object = InstanceIDToObjectOfClass(reference.GetInstanceID(), ClassID::Material);
    return static_cast<Material*>(object);
}

// Looks the ID up afresh and checks the class before the cast, so an ID that now resolves to
// nothing or to something other than a material gives null.
Material* FindLiveMaterial(std::int32_t instanceID)
{
    Object* object = FindObjectByInstanceID(instanceID);
    return object != nullptr && object->IsDerivedFromClass(ClassID::Material) ? static_cast<Material*>(object) : nullptr;
}

// The replacement sub-shader for the material, or -1 when the material is not drawn.
int ChooseReplacementSubShader(const CullingOutput& output, Shader& materialShader)
{
    // Without a tag to match, each material is drawn with the replacement's sub-shader 0. With
    // one, the material's own value for the tag selects the sub-shader, and a material whose
    // shader lacks the tag is left out.
    if (!output.hasReplacementTag)
        return 0;
    ShaderDefinition* own = materialShader.GetShaderDefinition();
    if (own == nullptr)
        return -1;
    const int value = own->GetTag(output.replacementTagId, true);
    if (value < 0)
        return -1;
    return output.replacementShader->FindSubShaderWithTag(output.replacementTagId, value);
}

// The first source that applies wins: the material's custom queue if it is 0 or more, then the
// chosen replacement sub-shader's queue, then the queue of the whole shader. A shader without a
// definition counts as geometry, 2000.
int ChooseQueue(Material& material, Shader* replacement, int subShader, Shader& materialShader)
{
    if (material.GetCustomRenderQueue() >= 0)
        return material.GetCustomRenderQueue();
    if (replacement != nullptr)
    {
        ShaderDefinition* form = replacement->GetShaderDefinition();
        if (form != nullptr && subShader >= 0 && subShader < form->GetSubShaderCount())
            return form->GetSubShaderQueue(subShader);
        return form != nullptr ? form->GetRenderQueue() : int(kGeometryRenderQueue);
    }
    ShaderDefinition* form = materialShader.GetShaderDefinition();
    return form != nullptr ? form->GetRenderQueue() : int(kGeometryRenderQueue);
}

void AppendEntry(RenderQueue& queue, const RenderQueueEntry& entry)
{
    // Capacity is asked for in doublings (1, 2, 4, 8 and so on), so a long queue is reallocated a
    // few times rather than once per entry.
    if (queue.size() == queue.capacity())
        queue.reserve(queue.capacity() == 0 ? 1 : queue.capacity() * 2);
    queue.push_back(entry);
}
} // namespace

void SetRenderLoopHooks(const RenderLoopHooks* hooks)
{
    // The whole table is replaced, not merged: a cell left null in the caller's table also
    // switches off the default entry. To change one cell, start from a copy of GetRenderLoopHooks.
    g_Hooks = hooks != nullptr ? *hooks : DefaultRenderLoopHooks();
}

const RenderLoopHooks& GetRenderLoopHooks()
{
    return g_Hooks;
}

RenderLoop::RenderLoop(Camera& camera)
    : m_Camera(camera), m_OpaqueQueue(kMemDynamicArray), m_TransparentQueue(kMemDynamicArray),
      m_LightInstanceIDs(kMemDynamicArray), m_LightAlive(kMemDynamicArray)
{
}

RenderLoop::~RenderLoop()
{
    ReleaseTempTextures();
}

RenderLoop* CreateRenderLoop(Camera& camera)
{
    return new RenderLoop(camera);
}

void DestroyRenderLoop(RenderLoop* loop)
{
    delete loop;
}

void DoRenderLoop(RenderLoop& loop, int renderingPath, CullingOutput& output)
{
    loop.Render(renderingPath, output);
}

// Must run before BuildQueues, which sorts by the matrix, position and sort mode copied here and
// appends to the queues emptied here.
void RenderLoop::Prepare(bool hasReplacement)
{
    m_WorldToCamera = m_Camera.GetWorldToCameraMatrix();
    // A camera without a Transform keeps the position from before, which is the origin on a new
    // loop.
    if (Transform* transform = m_Camera.QueryComponent<Transform>())
        m_CameraPosition = transform->GetPosition();
    const Rectf rect = m_Camera.GetRenderRectangle();
    m_RenderRect[0] = rect.x;
    m_RenderRect[1] = rect.y;
    m_RenderRect[2] = rect.width;
    m_RenderRect[3] = rect.height;
    // Modes 1 and 2 force sorting by distance from the camera point or by depth along the view
    // axis; other values follow the camera's projection.
    switch (m_Camera.GetTransparencySortMode())
    {
    case 1:
        m_SortOrthographic = 0;
        break;
    case 2:
        m_SortOrthographic = 1;
        break;
    default:
        m_SortOrthographic = m_Camera.GetOrthographic() ? 1 : 0;
        break;
    }
    m_HasReplacementShader = hasReplacement ? 1 : 0;
    m_OpaqueQueue.resize(0);
    m_TransparentQueue.resize(0);
    // Forgets the depth textures of the previous render, so the transparent depth step cannot pick
    // up their IDs when no deferred pass sets new ones.
    m_DeferredDepth = DeferredDepth();
    // Textures still kept from a render that never released them go back to the pool first.
    ReleaseTempTextures();
}

void ComputeSortDistances(const VisibleEntry& entry, const RenderLoop& loop, float& viewDepth, float& sortDistance)
{
    const Vector3f center = entry.worldAABB.m_Center;
    const Matrix4x4f& m = loop.GetWorldToCamera();
    // Only the third row of the matrix is needed, for the camera-space z, which is negative in
    // front of the camera.
    const float z = m.Get(2, 0) * center.x + m.Get(2, 1) * center.y + m.Get(2, 2) * center.z + m.Get(2, 3);
    float distance;
    // Both forms grow towards the camera. A centre 3 to the side and 4 ahead has z = -4 and view
    // depth 4; its distance is -4 in orthographic sorting and -(9 + 16) = -25 otherwise.
    if (loop.GetSortOrthographic())
        distance = z;
    else
        distance = -Vector3f::SqrMagnitude(center - loop.GetCameraPosition());
    viewDepth = -z;
    // A positive fudge makes the entry count as farther away: -25 with a fudge of 5 becomes -30.
    // In perspective sorting the fudge is therefore in squared units. The view depth is not
    // affected.
    sortDistance = distance - (entry.renderable != nullptr ? entry.renderable->GetSortingFudge() : 0.0f);
}

void RenderLoop::BuildQueues(CullingOutput& output)
{
    Shader* replacement = output.replacementShader;
    // Tested before the replacement pointer is used. The queues stay as Prepare left them, empty,
    // rather than falling back to the materials' own shaders.
    if (output.ReplacementShaderDestroyed())
        return;
    for (const VisibleEntry& visible : output.visibleEntries)
    {
        // An infinite or NaN inverse scale drops the renderable with all its materials.
        if (!std::isfinite(visible.inverseScale) || visible.renderable == nullptr)
            continue;
        // One entry is reused for all materials of the renderable: the fields set before the inner
        // loop are shared, and those set inside it are overwritten for each material that gets
        // appended.
        RenderQueueEntry entry;
        ComputeSortDistances(visible, *this, entry.viewDepth, entry.sortDistance);
        RenderableBase& renderable = *visible.renderable;
        const int materialCount = renderable.GetMaterialCount();
        entry.staticBatchIndex = renderable.GetStaticBatchIndex();
        entry.lightmapIndex = renderable.GetLightmapIndex();
        entry.sortingKey = renderable.GetSortingKey();
        // Points into output.visibleEntries, so that array must not grow or move while the queues
        // are in use.
        entry.visibleEntry = &visible;
        // A renderable need not be an Object. One that is not gets ID 0, which EntryAlive takes as
        // having no renderer to check.
        const Object* rendererObject = dynamic_cast<const Object*>(&renderable);
        entry.rendererInstanceID = rendererObject != nullptr ? rendererObject->GetInstanceID() : 0;
        for (int i = 0; i < materialCount; ++i)
        {
            Material* material = ResolveMaterial(renderable.GetMaterial(i));
            if (material == nullptr)
                material = GetDefaultDiffuseMaterial();
            if (material == nullptr)
                continue;
            Shader* shader = material->GetShader();
            if (shader == nullptr)
                continue;
            int subShader = -1;
            if (replacement != nullptr)
            {
                subShader = ChooseReplacementSubShader(output, *shader);
                if (subShader < 0)
                    continue;
            }
            entry.material = material;
            entry.materialInstanceID = material->GetInstanceID();
            entry.shader = replacement != nullptr ? replacement : shader;
            entry.shaderInstanceID = entry.shader->GetInstanceID();
            entry.subShaderIndex = static_cast<std::int16_t>(subShader);
            entry.subsetIndex = static_cast<std::uint16_t>(renderable.GetSubsetIndex(i));
            entry.materialIndex = static_cast<std::uint16_t>(i);
            // Queues are kept in 16 bits; scripts may set any custom queue.
            const int queue = std::clamp(ChooseQueue(*material, replacement, subShader, *shader), -32768, 32767);
            // The clamp keeps this cast from wrapping: a custom queue of 40000 is stored as 32767
            // and stays transparent, where a bare cast would give -25536.
            entry.queue = static_cast<std::int16_t>(queue);
            // Queue 2500 still goes to the opaque queue and 2501 is the first transparent one, in
            // step with kOpaqueQueueEnd, where Render splits its two runs.
            AppendEntry(queue > kLastOpaqueRenderQueue ? m_TransparentQueue : m_OpaqueQueue, entry);
        }
    }
}

bool RenderLoop::IsActiveLightAlive(int index) const
{
    // An index outside the table counts as alive, so false means that a listed light was missing
    // or destroyed.
    if (index < 0 || index >= static_cast<int>(m_LightAlive.size()))
        return true;
    return m_LightAlive[index] != 0;
}

bool RenderLoop::RecheckLights()
{
    // The table keeps raw pointers for the frame; a light a script destroyed is marked dead and
    // the loops leave it out.
    bool died = false;
    for (std::size_t i = 0; i < m_LightInstanceIDs.size(); ++i)
    {
        // Lights already marked dead are passed over, so each death is reported by one call; a
        // second call with no new deaths returns false.
        if (m_LightAlive[i] && FindObjectByInstanceID(m_LightInstanceIDs[i]) == nullptr)
        {
            m_LightAlive[i] = 0;
            died = true;
        }
    }
    return died;
}

namespace
{
// A renderer that is gone also leaves its visible entry's renderable dangling, so nothing of it
// may be touched; neither may a shader that is gone.
bool EntryAlive(const RenderQueueEntry& entry)
{
    // Looks up IDs alone and follows none of the entry's pointers, since those may already dangle.
    if (entry.rendererInstanceID != 0 && FindObjectByInstanceID(entry.rendererInstanceID) == nullptr)
        return false;
    return FindLiveMaterial(entry.materialInstanceID) != nullptr && FindObjectByInstanceID(entry.shaderInstanceID) != nullptr;
}
} // namespace

// Compacts in place and keeps the order: A, B, C with B dead becomes A, C. Entry indices change,
// so pass items built from the queue earlier no longer match; MarkDeadEntries is for that case.
void RenderLoop::DropDeadEntries(RenderQueue& queue)
{
    std::size_t kept = 0;
    for (std::size_t i = 0; i < queue.size(); ++i)
    {
        RenderQueueEntry& entry = queue[i];
        if (!EntryAlive(entry))
            continue;
        entry.material = FindLiveMaterial(entry.materialInstanceID);
        queue[kept++] = entry;
    }
    queue.resize(kept);
}

// The queue keeps its length and order, so an entryIndex held in a PassSortItem still names the
// same entry. Entries without a material are already marked and are not looked up again.
void RenderLoop::MarkDeadEntries(RenderQueue& queue)
{
    for (RenderQueueEntry& entry : queue)
        if (entry.material != nullptr && !EntryAlive(entry))
            entry.material = nullptr;
}

void RenderLoop::RecheckAfterCallout()
{
    RecheckLights();
    // Only the transparent queue is pruned, because the opaque one has been drawn by the time
    // Render calls this.
    DropDeadEntries(m_TransparentQueue);
}

void RenderLoop::Render(int renderingPath, CullingOutput& output)
{
    Prepare(output.replacementShader != nullptr);
    m_CullingOutput = &output;
    m_ShadowCulling = output.shadowCulling;
    GfxDevice& device = GetGfxDevice();
    // Saved here and put back on each way out of Render, including the early returns after the
    // camera was destroyed.
    const bool wireframe = device.GetWireframe();

    const ActiveLights* lights = output.lights;
    m_LightInstanceIDs.resize(0);
    m_LightAlive.resize(0);
    if (lights != nullptr)
    {
        // Scripts ran since the cull (visibility messages, OnWillRenderObject, OnPreRender): a light
        // they destroyed is known by its ID only.
        for (const ActiveLight& active : lights->lights)
        {
            // Lights without a pointer still get a slot, with ID 0 and marked dead, so that
            // positions here match the indices of lights->lights.
            const std::int32_t id = active.light != nullptr ? active.lightInstanceID : 0;
            m_LightInstanceIDs.push_back(id);
            // The pointer is compared, not followed: a light counts as alive only if its ID still
            // leads to that same object.
            m_LightAlive.push_back(id != 0 && FindObjectByInstanceID(id) == active.light ? 1 : 0);
        }
    }

    BuildQueues(output);

    const bool linear = IsActiveColorSpaceLinear();
    m_FirstQueue = 0;
    m_EndQueue = kOpaqueQueueEnd;
    // Copied so that a callout that installs another table midway does not change the steps of
    // this render.
    const RenderLoopHooks hooks = g_Hooks;
    // Taken while the camera is known to exist; after a callout, looking up this ID is the way to
    // learn whether m_Camera may still be touched.
    const std::int32_t renderCameraID = m_Camera.GetInstanceID();
    if (renderingPath == kRenderPathDeferredLighting && hooks.renderPrePass != nullptr)
    {
        RenderQueue leftovers(kMemDynamicArray);
        RenderTexture* collectedShadows = nullptr;
        const std::int32_t cameraID = m_Camera.GetInstanceID();
        hooks.renderPrePass(*this, m_OpaqueQueue, leftovers, collectedShadows);
        // Shadow-caster culling inside it tells scripts what became visible; one that destroyed
        // the camera destroyed this loop's camera: nothing of it may be touched.
        if (FindObjectByInstanceID(cameraID) == nullptr)
        {
            device.SetWireframe(wireframe);
            m_CullingOutput = nullptr;
            m_ShadowCulling = nullptr;
            return;
        }
        // Leftovers are drawn as opaque with the shadows the deferred pass collected, and without
        // clearing the camera, which would wipe what that pass has drawn.
        if (!leftovers.empty())
            RenderForward(*this, leftovers, true, true, collectedShadows, lights, linear, false);
    }
    else if (renderingPath == kRenderPathVertexLit)
        RenderVertexLit(*this, m_OpaqueQueue, true, lights, linear, true);
    else
        // Forward, and deferred without the deferred loop: the camera's opaque queue drawn forward.
        RenderForward(*this, m_OpaqueQueue, true, false, nullptr, lights, linear, true);
    // Draws report, and the script's log handler may have destroyed the camera with this loop's
    // view of it (the loop itself is kept until the outermost render ends).
    if (FindObjectByInstanceID(renderCameraID) == nullptr)
    {
        device.SetWireframe(wireframe);
        m_CullingOutput = nullptr;
        m_ShadowCulling = nullptr;
        return;
    }

    // In linear colour space sRGB writing is on just for the skybox and is switched off again
    // before the image filters run.
    if (linear)
        device.SetSRGBWrite(true);
    if (m_Camera.GetClearFlags() == kCameraClearSkybox && hooks.renderSkybox != nullptr)
        hooks.renderSkybox(m_Camera);
    if (linear)
        device.SetSRGBWrite(false);

    if (hooks.runImageFilters != nullptr)
    {
        // A camera that draws straight to the back buffer hands its pixels to the filters first.
        SetupImageFilterTarget(m_Camera.GetImageFilterDepthNeeded(), true);
        Texture* target = m_Camera.ResolveTargetTexture();
        const std::int32_t cameraID = m_Camera.GetInstanceID();
        hooks.runImageFilters(*this, m_Camera, target, true);
        // Opaque filters run scripts. One that destroyed the camera destroyed this loop with it:
        // nothing of it may be touched any more.
        if (FindObjectByInstanceID(cameraID) == nullptr)
        {
            device.SetWireframe(wireframe);
            return;
        }
        // What the transparent queue points at may be gone.
        RecheckAfterCallout();
    }

    // The transparent run begins at the value where the opaque run ended, 2501, so the two ranges
    // meet without a gap.
    m_FirstQueue = kOpaqueQueueEnd;
    m_EndQueue = kTransparentQueueEnd;
    // The final false keeps the camera's target uncleared, since the opaque image and skybox are
    // already in it.
    if (renderingPath == kRenderPathVertexLit)
        RenderVertexLit(*this, m_TransparentQueue, false, lights, linear, false);
    else
        RenderForward(*this, m_TransparentQueue, false, false, nullptr, lights, linear, false);
    // The camera is looked up again because the transparent draws just above may have run a script
    // that destroyed it.
    if (renderingPath == kRenderPathDeferredLighting && hooks.renderIntoDepthTextures != nullptr &&
        FindObjectByInstanceID(renderCameraID) != nullptr)
        hooks.renderIntoDepthTextures(*this, m_TransparentQueue);

    // Both pointers are borrowed from the caller's culling output, so they are dropped before
    // returning.
    m_CullingOutput = nullptr;
    m_ShadowCulling = nullptr;
    device.SetWireframe(wireframe);
}

bool RenderLoop::KeepTempTexture(RenderTexture* texture)
{
    if (texture == nullptr)
        return false;
    // With eight textures kept, a ninth is handed straight back through the hook. After false the
    // caller must not go on using the texture as a kept one.
    if (m_KeptTextureCount >= kMaxKeptTextures)
    {
        // Refused: the texture goes back to the pool now rather than leak.
        if (g_Hooks.releaseTempTexture != nullptr)
            g_Hooks.releaseTempTexture(texture);
        return false;
    }
    m_KeptTextureIDs[m_KeptTextureCount++] = texture->GetInstanceID();
    return true;
}

void RenderLoop::ReleaseTempTextures()
{
    for (int i = 0; i < m_KeptTextureCount; ++i)
    {
        Object* object = FindObjectByInstanceID(m_KeptTextureIDs[i]);
        // An ID that no longer resolves, or resolves to something other than a render texture, is
        // skipped. Without a release hook the textures are merely forgotten; in each case the
        // slots are cleared, so a second call does nothing.
        if (g_Hooks.releaseTempTexture != nullptr && object != nullptr && object->IsDerivedFromClass(ClassID::RenderTexture))
            g_Hooks.releaseTempTexture(static_cast<RenderTexture*>(object));
        m_KeptTextureIDs[i] = 0;
    }
    m_KeptTextureCount = 0;
}

void RenderLoop::SetupImageFilterTarget(bool needDepth, bool forOpaque)
{
    if (g_Hooks.setupImageFilterTarget != nullptr)
        g_Hooks.setupImageFilterTarget(*this, m_Camera, needDepth, forOpaque);
}

void RenderLoop::RunImageFilters(Texture* target, bool forOpaque)
{
    // Unlike the opaque filter step in Render, nothing is rechecked here after the filters, so a
    // caller that goes on using the camera or queue entries must do so itself.
    if (g_Hooks.runImageFilters != nullptr)
        g_Hooks.runImageFilters(*this, m_Camera, target, forOpaque);
}
