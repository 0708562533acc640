#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/MeshFilter.h"
#include "Runtime/Meshes/Renderers/MeshRenderer.h"
#include "Runtime/Objects/Scene/GameObject.h"

// The scene runtime with meshes and the drawing components, and a recording device as the
// current device. Objects are deleted by instance ID at the end (an owner may delete what it
// owns first).
class ScopedMeshRendererRuntime
{
public:
    // extraClasses, when given, supplies more classes (test stand-ins) before the registry is built.
    explicit ScopedMeshRendererRuntime(void (*extraClasses)() = nullptr);
    ~ScopedMeshRendererRuntime();

    Mesh* MakeMesh(const char* name = "Mesh");
    // A game object with a transform, a mesh filter holding the mesh and a mesh renderer.
    GameObject* MakeMeshObject(const char* name, Mesh* mesh);
    RecordingGfxDevice device;
};

// A quad of four vertices (0..1 in x and y) with one sub-mesh per entry of subMeshTriangles,
// each of that many triangles cycling over the quad's two.
void FillQuadMesh(Mesh& mesh, const std::vector<int>& subMeshTriangles = {2});
// Recorded calls whose name contains the text, as "name(arguments)".
std::vector<std::string> CallsContaining(const RecordingGfxDevice& device, const char* text);

// Reads a fresh object of the source's class from every damaged form of its stored bytes (each
// byte flipped in turn, then the bytes cut in half), awakes it, hands it to `use`, then deletes it.
void ForEachDamagedCopy(Object& source, const std::function<void(Object&)>& use);

template <typename T>
T* ComponentOf(GameObject& gameObject)
{
    return dynamic_cast<T*>(gameObject.FindComponentByClassID(T::kClassID));
}
