#pragma once

// The drawing components of meshes and sprites: mesh filter, mesh renderer, skinned mesh
// renderer and sprite renderer.
namespace MeshRenderers
{
// Supplies size, factory and class callbacks of each (message handlers, former field names, the
// batched draws). Call before RegisterAllClasses; ClearClassImplementations undoes it.
void SupplyClassImplementations();
} // namespace MeshRenderers
