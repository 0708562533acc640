#pragma once

class nmTiledNavMesh;

// What the navigation manager (crowd side) hears from the layer table and the nav mesh
// asset. Empty until the manager installs its functions; an empty entry is skipped.
struct NavMeshManagerHooks
{
    // A layer's cost changed: every crowd agent's filter takes the new cost.
    void (*setLayerCost)(unsigned layer, float cost) = nullptr;
    // The runtime nav mesh is about to be destroyed: a crowd working on it lets go first.
    void (*navMeshDestroyed)(const nmTiledNavMesh* navMesh) = nullptr;
};

void SetNavMeshManagerHooks(const NavMeshManagerHooks& hooks);
const NavMeshManagerHooks& GetNavMeshManagerHooks();
