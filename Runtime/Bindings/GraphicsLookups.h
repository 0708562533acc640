#pragma once

// The typed lookups of the graphics bindings: the object of an instance ID (loaded from its file
// when needed) only when it is of the class or derived from it, else null. A reference read from a
// file may name an object of any class; a binding hands scripts only objects of the class its
// declaration promises.
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ObjectReferences.h"

#include <cstdint>

inline Mesh* InstanceIDToMesh(std::int32_t instanceID)
{
    return static_cast<Mesh*>(InstanceIDToObjectOfClass(instanceID, Mesh::kClassID));
}
