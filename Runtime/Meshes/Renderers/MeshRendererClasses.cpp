/*
 * Fills in the class table entries of the four drawing components, tying a class ID to the object
 * size, the factory function and the class callbacks that the registry needs to create and set up
 * such objects.
 */
#include "Runtime/Meshes/Renderers/MeshRendererClasses.h"

#include "Runtime/Meshes/Renderers/MeshFilter.h"
#include "Runtime/Meshes/Renderers/MeshRenderer.h"
#include "Runtime/Meshes/Renderers/SkinnedMeshRenderer.h"
#include "Runtime/Meshes/Renderers/SpriteRenderer.h"
#include "Runtime/Objects/ClassRegistry.h"

namespace MeshRenderers
{
void SupplyClassImplementations()
{
    // The mesh filter supplies no cleanup callback, unlike the three renderers, which pass their
    // CleanupClass as the last member. The order of the members must match the registry's
    // structure.
    SetClassImplementation(ClassID::MeshFilter, {static_cast<int>(sizeof(MeshFilter)), &ProduceMeshFilter,
                                                 &MeshFilter::InitializeClass, nullptr, nullptr});
    SetClassImplementation(ClassID::MeshRenderer, {static_cast<int>(sizeof(MeshRenderer)), &ProduceMeshRenderer,
                                                   &MeshRenderer::InitializeClass, nullptr, &MeshRenderer::CleanupClass});
    SetClassImplementation(ClassID::SkinnedMeshRenderer,
                           {static_cast<int>(sizeof(SkinnedMeshRenderer)), &ProduceSkinnedMeshRenderer,
                            &SkinnedMeshRenderer::InitializeClass, nullptr, &SkinnedMeshRenderer::CleanupClass});
    SetClassImplementation(ClassID::SpriteRenderer,
                           {static_cast<int>(sizeof(SpriteRenderer)), &ProduceSpriteRenderer,
                            &SpriteRenderer::InitializeClass, nullptr, &SpriteRenderer::CleanupClass});
}
} // namespace MeshRenderers
