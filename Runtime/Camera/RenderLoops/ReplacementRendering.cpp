/*
 * Draws visible objects with a replacement shader in place of their materials' own, and uses that
 * to add a queue of transparent objects to the camera's depth textures. The public entry points
 * turn a queue or a list of visible entries into ReplacementRenderItems, picking a subshader by
 * tag, and DrawReplacementItems sorts and draws them. Loading a material or setting a pass may run
 * scripts that destroy objects. The count of unregistered objects is therefore taken before the
 * first load and handed on to the drawing; once it has changed, objects are looked up again by
 * instance ID.
 */
#include "Runtime/Camera/RenderLoops/ReplacementRendering.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Cameras/CameraRendering.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Camera/RenderLoops/DeferredLoop.h"
#include "Runtime/Camera/RenderLoops/RenderLoopShared.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/Scene/Rendering/RenderableBase.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/ShaderDefinition.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/Classes/RenderTexture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
std::int16_t ItemLayerOrder(std::uint32_t key)
{
    return static_cast<std::int16_t>(key & 0xFFFFu);
}

std::int16_t ItemSortingOrder(std::uint32_t key)
{
    return static_cast<std::int16_t>(key >> 16);
}

bool DrawsBefore(const ReplacementRenderItem& a, const ReplacementRenderItem& b)
{
    if (ItemLayerOrder(a.sortingKey) != ItemLayerOrder(b.sortingKey))
        return ItemLayerOrder(a.sortingKey) < ItemLayerOrder(b.sortingKey);
    if (ItemSortingOrder(a.sortingKey) != ItemSortingOrder(b.sortingKey))
        return ItemSortingOrder(a.sortingKey) < ItemSortingOrder(b.sortingKey);
    // Grouping by subshader comes before depth, so items that draw with the same subshader stay
    // together within one sorting order.
    if (a.subShaderIndex != b.subShaderIndex)
        return a.subShaderIndex < b.subShaderIndex;
    // Larger values first, which is nearest first for distances that grow towards the camera: -2
    // is drawn before -10.
    return a.depth > b.depth;
}

Matrix4x4f CurrentWorldToCamera()
{
    Matrix4x4f matrix;
    // Without a current camera the matrix stays the identity, and depths computed from it are
    // plain world z.
    matrix.SetIdentity();
    if (Camera* camera = CameraRegistry::Get().GetCurrentCamera())
        matrix = camera->GetWorldToCameraMatrix();
    return matrix;
}

int TagKeyOf(const char* tagName, bool& noTag)
{
    // With a null or empty name no tag ID is looked up; the key of 0 then means nothing, and
    // callers have to go by noTag.
    noTag = tagName == nullptr || tagName[0] == '\0';
    return noTag ? 0 : GetShaderTagID(tagName);
}

// Looks the item's objects up again by instance ID: the pointers it holds may have been freed.
bool ItemAlive(const ReplacementRenderItem& item)
{
    // A renderer ID of 0 stands for a renderable that is no Object and cannot be looked up, so it
    // passes. Material and shader must resolve to the very pointers held in the item.
    return (item.rendererInstanceID == 0 || FindObjectByInstanceID(item.rendererInstanceID) != nullptr) &&
           FindObjectByInstanceID(item.materialInstanceID) == item.material &&
           FindObjectByInstanceID(item.shaderInstanceID) == item.shader;
}

std::int32_t RendererInstanceID(const RenderableBase& renderable)
{
    const Object* object = dynamic_cast<const Object*>(&renderable);
    return object != nullptr ? object->GetInstanceID() : 0;
}

// Makes items while materials load: a load may report, and the script's log handler run by the
// report may destroy anything (the renderers, their materials, the replacement shader).
class ItemBuilder
{
public:
    ItemBuilder(Shader& shader, std::uint64_t unregistered)
        : m_Shader(shader), m_ShaderID(shader.GetInstanceID()), m_Unregistered(unregistered)
    {
    }
    bool Destroyed() const { return GetUnregisteredObjectCount() != m_Unregistered; }
    // Looks the shader up only after something was destroyed. Just the address of m_Shader is
    // used, so asking is possible even when the shader itself is gone.
    bool ShaderGone() const { return Destroyed() && !IsAlive(m_ShaderID, &m_Shader); }
    bool RendererAlive(std::int32_t rendererID) const
    {
        // As long as nothing was destroyed, no lookup is made. An ID of 0 counts as alive because
        // there is nothing to look up.
        return !Destroyed() || rendererID == 0 || FindObjectByInstanceID(rendererID) != nullptr;
    }
    // The renderer's material of that index (null: none) into material; false when the renderer
    // is gone. A material destroyed while it loaded reads as none.
    bool LoadMaterial(const VisibleEntry& visible, std::int32_t rendererID, int index, Material*& material) const
    {
        if (visible.renderable == nullptr || !RendererAlive(rendererID))
            return false;
        // The ID is read before the load, while the renderer is known to be there; afterwards both
        // renderer and material may be gone.
        const std::int32_t materialID = visible.renderable->GetMaterial(index).GetInstanceID();
        const std::uint64_t before = GetUnregisteredObjectCount();
        Object* object = InstanceIDToObjectOfClass(materialID, ClassID::Material);
        // The pointer from the load cannot be relied on when objects were destroyed meanwhile, so
        // the renderer is checked and the material found again by its ID.
        if (GetUnregisteredObjectCount() != before)
        {
            if (!RendererAlive(rendererID))
                return false;
            object = FindObjectByInstanceID(materialID);
            // The second lookup does not ask for a class, so the class is tested before the cast
            // to Material below.
            if (object != nullptr && !object->IsDerivedFromClass(ClassID::Material))
                object = nullptr;
        }
        material = static_cast<Material*>(object);
        return true;
    }

private:
    Shader& m_Shader;
    std::int32_t m_ShaderID;
    std::uint64_t m_Unregistered;
};

void SetupCameraAgain(Camera& camera)
{
    // An installed hook takes the place of the camera's own set-up; both get the same argument.
    if (const auto setup = GetRenderLoopHooks().setupCamera)
        setup(camera, 18);
    else
        camera.SetupRender(18);
}
} // namespace

void AddReplacementItem(int tagKey, Material* material, ReplacementRenderItems& items, Shader& shader, bool noTag,
                        const VisibleEntry& visibleEntry, float depth, int materialIndex, std::uint32_t sortingKey)
{
    // Renderers without a material, or whose material was destroyed while loading, are drawn as if
    // they had the default diffuse one. If that is missing too, no item is made.
    if (material == nullptr)
        material = GetDefaultDiffuseMaterial();
    if (material == nullptr)
        return;
    int subShader = 0;
    // Without a tag, each item uses subshader 0 of the replacement shader.
    if (!noTag)
    {
        Shader* own = material->GetShader();
        ShaderDefinition* form = own != nullptr ? own->GetShaderDefinition() : nullptr;
        // The tag is read from the material's own shader and then searched for in the replacement.
        // If the own shader gives value 7 and the replacement has 7 on its subshader 2, the item
        // draws with subshader 2. A missing definition, tag or match leaves the object out.
        const int value = form != nullptr ? form->GetTag(tagKey, true) : -1;
        if (value < 0)
            return;
        subShader = shader.FindSubShaderWithTag(tagKey, value);
        if (subShader < 0)
            return;
    }
    ReplacementRenderItem item;
    item.depth = depth;
    item.subShaderIndex = subShader;
    item.material = material;
    // Only the address is kept, so the caller's visible entries must stay in place until the items
    // are drawn.
    item.visibleEntry = &visibleEntry;
    item.shader = &shader;
    item.materialIndex = materialIndex;
    item.sortingKey = sortingKey;
    // The IDs are stored while the objects are alive, so ItemAlive can check them later without
    // reading through pointers that may have been freed.
    item.materialInstanceID = material->GetInstanceID();
    item.rendererInstanceID = visibleEntry.renderable != nullptr ? RendererInstanceID(*visibleEntry.renderable) : 0;
    item.shaderInstanceID = shader.GetInstanceID();
    items.push_back(item);
}

void DrawReplacementItems(const Matrix4x4f& worldToCamera, ReplacementRenderItems& items,
                          std::uint64_t unregisteredAtBuild)
{
    // The comparison reads only numbers stored in the items and not the objects, some of which may
    // already be gone. Items that tie keep the order in which they were added.
    std::stable_sort(items.begin(), items.end(), &DrawsBefore);
    GfxDevice& device = GetGfxDevice();
    // Set even when there are no items, so the device's view matrix changes in every case.
    device.SetViewMatrix(worldToCamera.GetPtr());
    const Camera* camera = CameraRegistry::Get().GetCurrentCamera();
    const std::int32_t cameraID = camera != nullptr ? camera->GetInstanceID() : 0;
    // Once anything was destroyed, each step's objects are looked up again before they are read.
    const auto destroyed = [unregisteredAtBuild] { return GetUnregisteredObjectCount() != unregisteredAtBuild; };
    // Without a current camera at the start there is nothing that could end the run early.
    const auto ended = [&] { return camera != nullptr && !IsAlive(cameraID, camera); };
    for (const ReplacementRenderItem& item : items)
    {
        if (destroyed() && (ended() || !ItemAlive(item)))
        {
            // A destroyed camera ends the whole run, while a destroyed renderer, material or
            // shader costs only the items that use it.
            if (ended())
                return;
            continue;
        }
        const VisibleEntry& visible = *item.visibleEntry;
        if (visible.renderable == nullptr)
            continue;
        device.SetInverseScale(1.0f);
        ApplyObjectCustomProperties(visible, *item.material, item.shader);
        ShaderDefinition* form = item.shader->GetShaderDefinition();
        // The index was chosen when the item was built, so it is tested against the subshader
        // count again before use.
        if (form == nullptr || item.subShaderIndex < 0 || item.subShaderIndex >= form->GetSubShaderCount())
            continue;
        const int passCount = form->GetSubShader(item.subShaderIndex).GetValidPassCount();
        const int subset = visible.renderable->GetSubsetIndex(item.materialIndex);
        for (int pass = 0; pass < passCount; ++pass)
        {
            const ChannelBinding* binding = item.material->SetPassWithShader(pass, item.shader, item.subShaderIndex);
            // Setting the pass may have destroyed the objects, so they are checked before the draw
            // reads them. The break leaves only the pass loop; the test at the next item then
            // decides between going on and ending.
            if (destroyed() && (ended() || !ItemAlive(item)))
                break;
            // A null binding means there is nothing to draw this pass with; the following passes
            // are still tried.
            if (binding != nullptr)
                DrawNow(visible, subset, *binding);
            // The draw itself may also report, and the next pass would read the material and
            // shader again.
            if (destroyed() && (ended() || !ItemAlive(item)))
                break;
        }
    }
}

void RenderQueueWithReplacement(const RenderQueue& queue, Shader& shader, const char* tagName)
{
    bool noTag = false;
    const int tagKey = TagKeyOf(tagName, noTag);
    // Taken before the first load, so that destruction during building is still noticed while
    // drawing.
    const std::uint64_t unregistered = GetUnregisteredObjectCount();
    ReplacementRenderItems items(kMemTempAlloc);
    items.reserve(queue.size());
    ItemBuilder builder(shader, unregistered);
    for (const RenderQueueEntry& entry : queue)
    {
        if (builder.ShaderGone())
            return;
        const VisibleEntry& visible = *entry.visibleEntry;
        Material* material = nullptr;
        // Only this entry is dropped when its renderer is gone; the rest of the queue still gets
        // its items.
        if (!builder.LoadMaterial(visible, entry.rendererInstanceID, entry.materialIndex, material))
            continue;
        AddReplacementItem(tagKey, material, items, shader, noTag, visible, entry.sortDistance, entry.materialIndex,
                           entry.sortingKey);
    }
    if (!builder.ShaderGone())
        DrawReplacementItems(CurrentWorldToCamera(), items, unregistered);
}

void RenderVisibleWithReplacement(const VisibleEntry* visibleEntries, std::size_t count, Shader& shader, int tagKey,
                                  bool noTag)
{
    const Matrix4x4f worldToCamera = CurrentWorldToCamera();
    const std::uint64_t unregistered = GetUnregisteredObjectCount();
    // Taken before any material is loaded: a load may report and destroy a renderer further on.
    std::vector<std::int32_t> rendererIDs(count);
    for (std::size_t i = 0; i < count; ++i)
        rendererIDs[i] = visibleEntries[i].renderable != nullptr ? RendererInstanceID(*visibleEntries[i].renderable) : 0;
    ReplacementRenderItems items(kMemTempAlloc);
    items.reserve(count);
    ItemBuilder builder(shader, unregistered);
    for (std::size_t i = 0; i < count; ++i)
    {
        const VisibleEntry& visible = visibleEntries[i];
        if (builder.ShaderGone())
            return;
        if (visible.renderable == nullptr || !builder.RendererAlive(rendererIDs[i]))
            continue;
        // The depth is the view-space z of the bounds' centre, shared by all materials of the
        // renderer. With a third row of (0, 0, -1) and translation 5, a centre at z = 15 gives -15
        // + 5 = -10.
        const Vector3f& c = visible.worldAABB.m_Center;
        const float depth = worldToCamera.Get(2, 0) * c.x + worldToCamera.Get(2, 1) * c.y +
                            worldToCamera.Get(2, 2) * c.z + worldToCamera.Get(2, 3);
        const int materials = visible.renderable->GetMaterialCount();
        for (int m = 0; m < materials; ++m)
        {
            Material* material = nullptr;
            // The renderer is gone, so its remaining materials are given up as well, and the loop
            // goes on with the next entry.
            if (!builder.LoadMaterial(visible, rendererIDs[i], m, material))
                break;
            // The items made so far are dropped too, since each of them would draw with the
            // destroyed shader.
            if (builder.ShaderGone())
                return;
            AddReplacementItem(tagKey, material, items, shader, noTag, visible, depth, m,
                               visible.renderable->GetSortingKey());
        }
    }
    // Uses the matrix read at the start, so the view that is drawn matches the depths the items
    // are sorted by.
    DrawReplacementItems(worldToCamera, items, unregistered);
}

void RenderVisibleWithReplacementTag(const VisibleEntry* visibleEntries, std::size_t count, Shader& shader,
                                     const char* tagName)
{
    bool noTag = false;
    const int tagKey = TagKeyOf(tagName, noTag);
    RenderVisibleWithReplacement(visibleEntries, count, shader, tagKey, noTag);
}

void RenderOutputWithReplacement(const CullingOutput& output, Shader& shader, const char* tagName)
{
    RenderVisibleWithReplacementTag(output.visibleEntries.data(), output.visibleEntries.size(), shader, tagName);
}

void RenderIntoDepthTextures(RenderTexture* depthSource, Camera& camera, RenderTexture* depthNormals,
                             const RenderQueue& transparentQueue, bool depthSeparate)
{
    // Without depthSource nothing is drawn at all, not even into depthNormals.
    if (depthSource == nullptr || transparentQueue.empty())
        return;
    // Read up front so the camera can be looked up later by its ID, without reading through the
    // reference.
    const std::int32_t cameraID = camera.GetInstanceID();
    // Bit 0 of the mode asks for the depth texture and bit 1 for depth with normals. A mode of 3
    // runs both parts, and only the first depends on sampleable depth.
    if (gGraphicsCaps.hasSampleableDepth && (camera.GetDepthTextureMode() & 1u) != 0)
    {
        if (Shader* shader = FindDeferredInternalShader("Hidden/Camera-DepthTexture"))
        {
            if (depthSeparate)
                RenderTexture::SetActive(depthSource);
            else
            {
                // The colour surface of depthSource is paired with the depth surface now active on
                // the device, so the objects are tested against the depth already in use.
                RenderSurfaceHandle color = depthSource->GetColorSurface();
                RenderTexture::SetActiveSurfaces(1, &color, GetGfxDevice().GetActiveRenderDepthSurface(), depthSource,
                                                 0, -1, 0);
            }
            // The tag picks the subshader of the depth shader whose "RenderType" equals that of
            // each material's own shader; materials without a match are left out.
            RenderQueueWithReplacement(transparentQueue, *shader, "RenderType");
            SetupCameraAgain(camera);
        }
    }
    // Camera set-up may run scripts; what follows needs the camera and the texture still there.
    if (FindObjectByInstanceID(cameraID) != &camera)
        return;
    if (depthNormals != nullptr && (camera.GetDepthTextureMode() & 2u) != 0)
    {
        if (Shader* shader = FindDeferredInternalShader("Hidden/Camera-DepthNormalTexture"))
        {
            // Read before the targets change: the normals go into this colour surface, again with
            // the depth surface that is active at this moment.
            RenderSurfaceHandle color = depthNormals->GetColorSurface();
            RenderTexture::SetActiveSurfaces(1, &color, GetGfxDevice().GetActiveRenderDepthSurface(), depthNormals, 0,
                                             -1, 0);
            RenderQueueWithReplacement(transparentQueue, *shader, "RenderType");
            SetupCameraAgain(camera);
        }
    }
}
