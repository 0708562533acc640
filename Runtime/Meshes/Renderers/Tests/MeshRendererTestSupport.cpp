/*
 * Supplies the runtime, objects and helpers that the mesh renderer tests share.
 * ScopedMeshRendererRuntime starts the scene runtime with the needed classes and installs a
 * recording device, then deletes the remaining objects and shuts both down when it goes out of
 * scope. The free functions fill meshes, search the recorded calls and feed damaged serialized
 * data to a test.
 */
#include "Runtime/Meshes/Renderers/Tests/MeshRendererTestSupport.h"

#include <gtest/gtest.h>

#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Meshes/Renderers/MeshRendererClasses.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Textures/Sprites/Sprite.h"

namespace
{
// Initialises the runtime once before the first test. The object is registered while the program's
// globals are set up, and GoogleTest takes ownership of it.
class MeshRenderersEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { InitializeRuntime(); }
};

::testing::Environment* const gMeshRenderersEnvironment =
    ::testing::AddGlobalTestEnvironment(new MeshRenderersEnvironment);

// StartSceneRuntime is given a function without arguments, so a test's additional classes reach
// SupplyClasses through this global.
void (*gExtraClasses)() = nullptr;

void SupplyClasses()
{
    Meshes::SupplyClassImplementations();
    Sprites::SupplyClassImplementations();
    MeshRenderers::SupplyClassImplementations();
    if (gExtraClasses != nullptr)
        gExtraClasses();
}
} // namespace

ScopedMeshRendererRuntime::ScopedMeshRendererRuntime(void (*extraClasses)())
{
    // Has to be set before the runtime starts, because SupplyClasses reads it.
    gExtraClasses = extraClasses;
    StartSceneRuntime(&SupplyClasses);
    SetGfxDevice(&device);
}

ScopedMeshRendererRuntime::~ScopedMeshRendererRuntime()
{
    // The IDs are gathered first and looked up again one by one, since deleting one object may
    // take others with it, as a game object does its components. The device stays installed until
    // the objects are gone, in case their clean-up uses it.
    dynamic_array<std::int32_t> ids(kMemTempAlloc);
    Object::FindAllDerivedObjects(ClassID::Object, &ids, false);
    for (std::int32_t id : ids)
        if (Object* object = InstanceIDToObject(id))
            DeleteObject(object);
    SetGfxDevice(nullptr);
    StopSceneRuntime();
}

Mesh* ScopedMeshRendererRuntime::MakeMesh(const char* name)
{
    Mesh* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    mesh->SetName(name);
    return mesh;
}

GameObject* ScopedMeshRendererRuntime::MakeMeshObject(const char* name, Mesh* mesh)
{
    GameObject* gameObject = MakeGameObject(name, {ClassID::Transform, ClassID::MeshFilter, ClassID::MeshRenderer});
    gameObject->QueryComponent<Transform>()->Reset();
    // A null mesh is allowed and gives a renderer with nothing to draw.
    ComponentOf<MeshFilter>(*gameObject)->SetSharedMesh(PPtr<Mesh>(mesh));
    return gameObject;
}

void FillQuadMesh(Mesh& mesh, const std::vector<int>& subMeshTriangles)
{
    const Vector3f positions[4] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 1, 0), Vector3f(0, 1, 0)};
    mesh.SetVertices(positions, 4);
    // The sub-meshes must exist before SetIndices can address them by number.
    mesh.SetSubMeshCount(std::uint32_t(subMeshTriangles.size()));
    const std::uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
    for (std::size_t s = 0; s < subMeshTriangles.size(); ++s)
    {
        std::vector<std::uint32_t> indices;
        // Alternates between the quad's two halves, 0 1 2 and 0 2 3. One triangle gives the first
        // half, two give the full quad, and three repeat the first half, making 9 indices.
        for (int t = 0; t < subMeshTriangles[s]; ++t)
            indices.insert(indices.end(), quad + 3 * (t % 2), quad + 3 * (t % 2) + 3);
        mesh.SetIndices(indices.data(), std::uint32_t(indices.size()), std::uint32_t(s), kPrimitiveTriangles, 0);
    }
}

// Matches any part of the call's name and keeps the recorded order, so "StaticBatching" would find
// both the begin and the end call.
std::vector<std::string> CallsContaining(const RecordingGfxDevice& device, const char* text)
{
    std::vector<std::string> out;
    for (const RecordedGfxCall& call : device.Calls())
        if (std::string(call.name).find(text) != std::string::npos)
            out.push_back(std::string(call.name) + "(" + call.arguments + ")");
    return out;
}

void ForEachDamagedCopy(Object& source, const std::function<void(Object&)>& use)
{
    dynamic_array<std::uint8_t> bytes(kMemTempAlloc);
    WriteObjectToMemory(bytes, source, 0);
    // Runs once more than there are bytes. For 10 bytes, ten copies have one byte inverted each,
    // and the last one keeps all values but is cut to 5 bytes.
    for (std::size_t position = 0; position <= bytes.size(); ++position)
    {
        dynamic_array<std::uint8_t> damaged(kMemTempAlloc);
        damaged.assign(bytes.begin(), bytes.end());
        if (position < damaged.size())
            damaged[position] ^= 0xFF;
        else
            damaged.resize(damaged.size() / 2);
        Object* copy = ProduceObject(source.GetClassID(), 0, kMemBaseObject, kCreateObjectDefault);
        ReadObjectFromMemory(*copy, damaged, 0);
        copy->AwakeAfterLoad(kAwakeCreatedAtRuntime);
        // The copy is deleted right after this call, so the callback must not keep a reference to
        // it.
        use(*copy);
        DeleteObject(copy);
    }
}
