/*
 * Implements the doubles that the renderer tests run against: a renderer with a settable box, an
 * array-backed culling scene and material services backed by maps. In the scene a handle is an
 * index into two parallel arrays, entries and bounds, which must grow, shrink and move together.
 */
#include "Runtime/Objects/Scene/Rendering/Tests/RendererTestSupport.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/ClassRegistry.h"

Object* ProduceTestRenderer(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(TestRenderer, label)(label, mode);
}

void SupplyTestRenderer()
{
    // Registers under the mesh renderer class, so producing that class yields a TestRenderer.
    SetClassImplementation(ClassID::MeshRenderer,
                           {static_cast<int>(sizeof(TestRenderer)), &ProduceTestRenderer, nullptr, nullptr, nullptr});
}

int TestCullingScene::AddRenderer(Renderer& renderer)
{
    if (locked)
        return -1;
    SceneEntry entry;
    entry.renderable = &renderer;
    entry.layer = renderer.GetLayer();
    entries.push_back(entry);
    bounds.push_back(renderer.GetWorldBounds());
    return static_cast<int>(entries.size()) - 1;
}

void TestCullingScene::RemoveNode(int handle)
{
    if (handle < 0 || handle >= static_cast<int>(entries.size()))
    {
        ++invalidRemovals;
        ErrorString("Invalid SceneHandle");
        return;
    }
    // Removal fills the gap with the last node. Removing handle 0 of three moves node 2 to index 0
    // and tells its renderer so; without that call the renderer would keep handle 2, past the end.
    const std::size_t last = entries.size() - 1;
    if (static_cast<std::size_t>(handle) != last)
    {
        entries[static_cast<std::size_t>(handle)] = entries[last];
        bounds[static_cast<std::size_t>(handle)] = bounds[last];
        RendererAt(handle)->SetSceneHandle(handle);
    }
    entries.pop_back();
    bounds.pop_back();
}

void TestCullingScene::QueueBoundsUpdate(int handle)
{
    SceneEntry& entry = GetEntry(handle);
    // The flag keeps a handle from being listed twice until the entry is refreshed.
    if (entry.inDirtyList)
        return;
    entry.inDirtyList = true;
    dirtyList.push_back(handle);
}

PPtr<Material> TestRenderingServices::GetInstantiatedMaterial(PPtr<Material> material, Renderer& renderer, bool)
{
    // A material that is itself a copy made for this renderer is returned unchanged, so repeated
    // requests do not copy copies.
    for (const auto& made : instances)
    {
        if (made.second == material.GetInstanceID() && made.first.second == renderer.GetInstanceID())
            return material;
    }
    const std::pair<std::int32_t, std::int32_t> key{material.GetInstanceID(), renderer.GetInstanceID()};
    std::int32_t& copy = instances[key];
    // The map creates a missing value as 0, so 0 means no copy exists yet. New copies get -900002,
    // then -900004, and so on.
    if (copy == 0)
    {
        copy = nextInstanceID;
        nextInstanceID -= 2;
    }
    return PPtr<Material>(copy);
}

bool TestRenderingServices::MaterialHasProperty(PPtr<Material> material, int propertyID)
{
    return properties.count({material.GetInstanceID(), propertyID}) != 0;
}

float TestRenderingServices::MaterialGetFloat(PPtr<Material> material, int propertyID)
{
    // Floats share the colour table and are read from the red channel.
    return MaterialGetColor(material, propertyID).r;
}

ColorRGBA TestRenderingServices::MaterialGetColor(PPtr<Material> material, int propertyID)
{
    const auto found = properties.find({material.GetInstanceID(), propertyID});
    return found != properties.end() ? found->second : ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);
}

int TestRenderingServices::PropertyIDFromNameHash(std::uint32_t nameHash28)
{
    const auto found = propertyIDs.find(nameHash28);
    return found != propertyIDs.end() ? found->second : -1;
}

bool TestRenderingServices::GetMeshFilterLocalBounds(Morvo::Component& meshFilter, AABB& bounds)
{
    const auto found = meshBounds.find(meshFilter.GetInstanceID());
    if (found == meshBounds.end())
        return false;
    bounds = found->second;
    return true;
}

bool TestRenderingServices::GetSpriteRendererLocalBounds(Morvo::Component&, AABB&)
{
    return false;
}
