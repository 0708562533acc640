#pragma once

#include "Runtime/Foundation/Math/AABB.h"

#include <cstdint>

class Renderer;

// What a culling scene keeps per renderer besides its bounds. Renderers write these fields when
// they refresh their entry; culling reads them.
struct SceneEntry
{
    Renderer* renderer = nullptr;
    int layer = 0;
    int lodGroupIndex = 0;
    int lodLevelMask = 0;
    std::uint8_t willRender = 0;
    // Set while the entry's index sits in the dirty list, so an entry is queued once.
    std::uint8_t dirty = 0;
};

// The set of renderers that culling walks. The cameras subsystem owns the real scene and installs
// it with SetCullingScene; renderers reach it only through this interface, so the scene classes
// build without it. Main thread only.
class CullingScene
{
public:
    virtual ~CullingScene() = default;

    // The installed scene, or null (no renderer enters a scene then).
    static CullingScene* Get();

    // Appends an entry with the renderer, its layer and its world bounds and answers its handle;
    // -1 while the scene is locked for iteration.
    virtual int AddRenderer(Renderer& renderer) = 0;
    // Removes an entry; the scene moves another entry into the freed place and tells that
    // renderer its new handle (Renderer::SetSceneHandle). An invalid handle is reported.
    virtual void RemoveRenderer(int handle) = 0;
    // The entry and the bounds of a valid handle.
    virtual SceneEntry& GetEntry(int handle) = 0;
    virtual AABB& GetEntryBounds(int handle) = 0;
    // Appends an entry index to the list culling refreshes before its next walk.
    virtual void AppendDirtyEntry(int handle) = 0;

    // Marks a valid entry dirty and lists it once; a handle of -1 (not in the scene) is ignored.
    void QueueEntryRefresh(int handle);
};

// Installs the scene (null removes it); the caller keeps ownership.
void SetCullingScene(CullingScene* scene);
