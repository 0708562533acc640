#pragma once

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Serialization/SerializeTraits.h"

#include <cstdint>

class Material;
class Renderer;
namespace Morvo
{
class Component;
}

// Materials are held by reference until the material class exists; the reference's stored type
// name is fixed here so that renderer data reads and writes as the files have it.
template <>
inline const char* PPtrTypeString<Material>()
{
    return "PPtr<Material>";
}

// What renderers ask of the subsystems above them: the material system (instantiated materials,
// property lookups, property IDs from name hashes) and the mesh and sprite classes (local bounds
// for the bounds functions). Those subsystems install one object at start-up; without one every
// question gets the "nothing there" answer. Main thread only.
class RenderingServices
{
public:
    virtual ~RenderingServices() = default;

    // The renderer's own copy of the material (none: the default material): the material itself
    // when its owner is already this renderer, else a new copy owned by it. Null when it has none.
    virtual PPtr<Material> GetInstantiatedMaterial(PPtr<Material> material, Renderer& renderer, bool quiet) = 0;
    virtual bool MaterialHasProperty(PPtr<Material> material, int propertyID) = 0;
    virtual float MaterialGetFloat(PPtr<Material> material, int propertyID) = 0;
    // Also used for vector properties.
    virtual ColorRGBA MaterialGetColor(PPtr<Material> material, int propertyID) = 0;
    // The ID of the registered shader property whose name's 28-bit CRC-32 is the hash; -1 when none.
    virtual int PropertyIDFromNameHash(std::uint32_t nameHash28) = 0;
    // The local bounds of a mesh filter's shared mesh; false without a mesh.
    virtual bool GetMeshFilterLocalBounds(Morvo::Component& meshFilter, AABB& bounds) = 0;
    // The local bounds of a sprite renderer's sprite at offset (0, 0); false without a sprite.
    virtual bool GetSpriteRendererLocalBounds(Morvo::Component& spriteRenderer, AABB& bounds) = 0;
};

// The installed services, or null.
RenderingServices* GetRenderingServices();
// Installs the services (null removes them); the caller keeps ownership.
void SetRenderingServices(RenderingServices* services);
