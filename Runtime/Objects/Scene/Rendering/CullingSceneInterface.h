#pragma once

#include "Runtime/Foundation/Math/AABB.h"

#include <cstdint>

class RenderableBase;
class Renderer;

// One node of the culling scene: what the scene keeps per renderer besides its bounds. Renderers
// write layer, the LOD fields and wantsWillRenderObject when they refresh their node; the scene
// and culling read them.
struct SceneEntry
{
    RenderableBase* renderable = nullptr;
    std::int32_t layer = 0;
    // Index of the node's static object in the occlusion data; -1 for a dynamic node.
    std::int32_t staticObjectIndex = -1;
    std::int32_t lodGroupIndex = 0;
    std::uint32_t lodMask = 0;
    bool wantsWillRenderObject = false;
    // Set while the handle is queued for a bounds refresh, so a node is queued once.
    bool inDirtyList = false;
    bool removalPending = false;
};

// The culling scene as renderers reach it. The cameras subsystem owns the scene and installs it
// with SetCullingSceneInterface; the scene classes build without it. Handles index the scene's
// nodes; -1 is "not in the scene". Main thread only.
class CullingSceneInterface
{
public:
    virtual ~CullingSceneInterface() = default;

    // Appends a node with the renderer, its layer and its world bounds and answers its handle;
    // -1 while the scene is locked for iteration.
    virtual int AddRenderer(Renderer& renderer) = 0;
    // Removes a node (deferred while the scene is locked). The scene may move another node into
    // the freed place; it then tells that renderer its new handle (Renderer::SetSceneHandle). An
    // invalid handle is reported as "Invalid SceneHandle".
    virtual void RemoveNode(int handle) = 0;
    // Queues a valid handle once (inDirtyList) for a bounds refresh before the next cull.
    virtual void QueueBoundsUpdate(int handle) = 0;
    // The node and the bounds of a valid handle.
    virtual SceneEntry& GetEntry(int handle) = 0;
    virtual AABB& GetEntryBounds(int handle) = 0;
};

// The installed scene, or null (no renderer enters a scene then).
CullingSceneInterface* GetCullingSceneInterface();
// Installs the scene (null removes it); the caller keeps ownership.
void SetCullingSceneInterface(CullingSceneInterface* scene);
