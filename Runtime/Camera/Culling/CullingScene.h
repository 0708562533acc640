#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Objects/Scene/Rendering/CullingSceneInterface.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace Occlusion
{
struct OcclusionData;
struct OcclusionRuntime;
} // namespace Occlusion

class IntermediateRenderer;
class RenderableBase;
class Renderer;

// Index of a node of the culling scene; -1 is "not in the scene".
typedef std::int32_t SceneHandle;

// Intermediate renderers of one list (the scene-wide one of the culling scene, or a camera's own),
// which the list owns: Clear destroys them. Entries and bounds run parallel, like the scene's own
// nodes, so culling walks them the same way.
class IntermediateRendererList
{
public:
    IntermediateRendererList();
    ~IntermediateRendererList() { Clear(); }
    IntermediateRendererList(const IntermediateRendererList&) = delete;
    IntermediateRendererList& operator=(const IntermediateRendererList&) = delete;

    // Takes ownership; the bounds slot gets the renderer's world bounds.
    void Add(IntermediateRenderer* renderer, int layer);
    // Destroys the renderers from start on and shrinks the list to start.
    void Clear(int start = 0);
    int Count() const { return static_cast<int>(m_Entries.size()); }
    SceneEntry* GetEntries() { return m_Entries.data(); }
    AABB* GetBounds() { return m_Bounds.data(); }

private:
    dynamic_array<SceneEntry> m_Entries;
    dynamic_array<AABB> m_Bounds;
};

// Where the loaded level's baked occlusion data and the objects it names come from (the level's
// scene settings). Lookups see loaded objects only; nothing is loaded for them.
class OcclusionSceneSource
{
public:
    virtual ~OcclusionSceneSource() = default;
    // The loaded data, or null.
    virtual const Occlusion::OcclusionData* GetOcclusionData() const = 0;
    // The renderer referenced for a static object's user index (0 <= index < count), when it is
    // loaded and is a renderer; else null.
    virtual int GetStaticRendererCount() const = 0;
    virtual Renderer* FindStaticRenderer(int userIndex) const = 0;
    // The portal component at an index into the portal list: when it is loaded it learns its
    // gate number and answers true with its effective open state.
    virtual int GetPortalComponentCount() const = 0;
    virtual bool BindPortal(int index, std::uint32_t gate, bool& open) = 0;
};

// Everything cameras can cull: one node per renderer that wants to be drawn, addressed by its
// handle, with its world bounds and a visibility byte in parallel arrays. With occlusion data
// loaded, handles 0..N-1 are the data's static objects in data order (empty slots for objects
// whose renderer is not loaded) and dynamic nodes follow; without data every node is dynamic.
// The scene keeps renderers told of their handle whenever it moves a node. While culling
// callbacks run (locked), nodes are neither added nor removed: removals wait in a list.
// Main thread only; the lock is not a thread lock.
class CullingScene : public CullingSceneInterface
{
public:
    // Visibility byte bits.
    enum : std::uint8_t
    {
        kVisibleThisFrame = 1,
        kVisibleLastFrame = 2,
        kBecameVisibleSent = 4,
    };

    // The global scene: made and installed as the renderers' scene by Create, removed and freed
    // by Destroy. Get is null outside that span.
    static CullingScene* Get();
    static void Create();
    static void Destroy();

    CullingScene();
    ~CullingScene() override;
    CullingScene(const CullingScene&) = delete;
    CullingScene& operator=(const CullingScene&) = delete;

    // CullingSceneInterface.
    int AddRenderer(Renderer& renderer) override;
    void RemoveNode(int handle) override { RemoveNodeAndAnswer(handle); }
    void QueueBoundsUpdate(int handle) override;
    SceneEntry& GetEntry(int handle) override { return m_Entries[static_cast<std::size_t>(handle)]; }
    AABB& GetEntryBounds(int handle) override { return m_Bounds[static_cast<std::size_t>(handle)]; }

    SceneHandle AddNode(RenderableBase* renderable, int layer, const AABB& bounds);
    // The removed node's renderable; null for an invalid handle (reported).
    RenderableBase* RemoveNodeAndAnswer(SceneHandle handle);
    void FlushDirtyBounds();
    void SetLocked(bool locked) { m_LockCount += locked ? 1 : -1; }
    bool IsLocked() const { return m_LockCount != 0; }
    void FlushPendingRemovals();

    // Marks the nodes a cull found visible (static handles, and dynamic indices counted from
    // the static count) and tells each newly visible renderable once per frame.
    void UpdateVisibility(const std::uint32_t* staticVisible, int staticCount, const std::uint32_t* dynamicVisible,
                          int dynamicCount);
    // Once per frame, before scripts: tells renderables seen last frame but not since that they
    // became invisible, and ages every byte.
    void EndFrameVisibility();
    std::uint8_t GetVisibility(SceneHandle handle) const
    {
        return m_Visibility[static_cast<std::size_t>(handle)] & static_cast<std::uint8_t>(~kAgedThisPass);
    }

    // Occlusion side.
    void SetOcclusionSource(OcclusionSceneSource* source) { m_OcclusionSource = source; }
    OcclusionSceneSource* GetOcclusionSource() const { return m_OcclusionSource; }
    void ResetOcclusion();
    void InvalidateOcclusion();
    void RebuildIfNeeded();
    void Rebuild();
    bool NeedsRebuild() const { return m_NeedsRebuild; }
    const Occlusion::OcclusionData* GetOcclusionData() const { return m_OcclusionData; }
    Occlusion::OcclusionRuntime* GetOcclusionRuntime() const { return m_OcclusionRuntime; }
    // Changes whenever the runtime and data above are let go, so that a holder of the old ones can
    // tell they are gone (a new runtime may sit at the old address).
    std::uint32_t GetOcclusionGeneration() const { return m_OcclusionGeneration; }
    // Opens or closes a portal of the current data; ignored without a runtime.
    void SetPortalOpen(int portalIndex, bool open);
    bool IsPortalOpen(int portalIndex) const;

    // Node categories for culling.
    int GetNodeCount() const { return static_cast<int>(m_Entries.size()); }
    int GetStaticCount() const;
    SceneEntry* GetStaticEntries() { return m_Entries.data(); }
    AABB* GetStaticBounds() { return m_Bounds.data(); }
    SceneEntry* GetDynamicEntries() { return m_Entries.data() + GetStaticCount(); }
    AABB* GetDynamicBounds() { return m_Bounds.data() + GetStaticCount(); }
    int GetDynamicCount() const { return GetNodeCount() - GetStaticCount(); }
    IntermediateRendererList& GetSceneIntermediates() { return m_SceneIntermediates; }
    void ClearSceneIntermediates() { m_SceneIntermediates.Clear(); }

private:
    // Set on a byte while the end-of-frame pass runs, once the byte has been aged.
    static constexpr std::uint8_t kAgedThisPass = 8;
    static constexpr std::size_t kNoMovedSlot = ~std::size_t(0);

    void NoteNodeMovedTo(std::size_t slot) { m_LowestMovedSlot = std::min(m_LowestMovedSlot, slot); }
    void SwapNodes(SceneHandle a, SceneHandle b);
    void AppendEmptyStaticNode(int staticIndex);
    SceneHandle FindRendererNode(Renderer* renderer) const;
    void BuildPortalStates();

    IntermediateRendererList m_SceneIntermediates;
    dynamic_array<SceneHandle> m_PendingRemovals;
    dynamic_array<SceneEntry> m_Entries;
    dynamic_array<AABB> m_Bounds;
    dynamic_array<std::uint8_t> m_Visibility;
    dynamic_array<SceneHandle> m_DirtyHandles;
    Occlusion::OcclusionRuntime* m_OcclusionRuntime = nullptr;
    void* m_OcclusionRuntimeBlock = nullptr;
    std::uint32_t* m_PortalStates = nullptr;
    const Occlusion::OcclusionData* m_OcclusionData = nullptr;
    OcclusionSceneSource* m_OcclusionSource = nullptr;
    std::uint32_t m_OcclusionGeneration = 0;
    std::int32_t m_LockCount = 0;
    // The lowest handle a node was moved into since the end-of-frame pass last looked.
    std::size_t m_LowestMovedSlot = kNoMovedSlot;
    bool m_NeedsRebuild = false;
    bool m_EndingFrame = false;
};

// The global scene's steps around each on-screen camera, as plain functions for the camera
// registry's hooks: the static part is rebuilt before the camera culls when the data changed, and
// removals asked for during its callbacks are applied after it has drawn. Nothing without a scene.
void RebuildCullingSceneIfNeeded();
void FlushCullingScenePendingRemovals();
