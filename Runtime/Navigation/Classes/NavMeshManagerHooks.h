#pragma once

class nmTiledNavMesh;
class NavMesh;

// What the navigation manager (crowd side) hears from the layer table and the nav mesh
// asset. Empty until the manager installs its functions; an empty entry is skipped.
struct NavMeshManagerHooks
{
    // A layer's cost changed: every crowd agent's filter takes the new cost.
    void (*setLayerCost)(unsigned layer, float cost) = nullptr;
    // The runtime nav mesh is about to be destroyed: a crowd working on it lets go first.
    void (*navMeshDestroyed)(const nmTiledNavMesh* navMesh) = nullptr;
    // An asset woke (after the scene settings that name it, when both come in one file) and built
    // its nav mesh anew: the crowd is built again over it.
    void (*navMeshAwoken)(NavMesh& asset) = nullptr;
};

void SetNavMeshManagerHooks(const NavMeshManagerHooks& hooks);
const NavMeshManagerHooks& GetNavMeshManagerHooks();
