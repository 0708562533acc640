/*
 * Reads one input as a terrain asset, draws it once and reports the first broken rule as text. The
 * same bytes go through two reader kinds, each with a fresh terrain, stand-alone prototype objects
 * and a snapshot of the live textures. After the read, the height field is checked, references are
 * redirected, the asset is woken and a temporary terrain and camera run one pass. Teardown order
 * matters throughout, because terrain, prefab, mesh and camera refer to one another by pointer or
 * reference.
 */
#include "Runtime/Terrain/Fuzz/TerrainRenderFuzz.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/IntermediateRenderer.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/MeshFilter.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Terrain/Fuzz/TerrainDataFuzz.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainInstance.h"
#include "Runtime/Terrain/TerrainModule.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <memory>
#include <set>

namespace
{
// Creates an object and resets it to its defaults, but does not wake it: callers wake it once its
// data is in place. The cast is unchecked, so T has to match classID or be a base of that class.
template <typename T>
T* NewObject(int classID)
{
    auto* object = static_cast<T*>(ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault));
    object->Reset();
    return object;
}

// Wakes the game object first and then attaches the components in list order; the components
// themselves are not woken here.
GameObject* NewGameObject(std::initializer_list<int> componentClasses)
{
    auto* gameObject = NewObject<GameObject>(ClassID::GameObject);
    gameObject->AwakeAfterLoad(kAwakeCreatedAtRuntime);
    for (int classID : componentClasses)
        gameObject->AddComponentInternal(NewObject<Component>(classID));
    return gameObject;
}

// What the stored references of an asset resolve to: a small texture and a one-triangle prefab.
struct Prototypes
{
    // The mesh is complete before the prefab is built, since the prefab's mesh filter is pointed
    // at it.
    Prototypes()
    {
        texture = NewObject<Texture2D>(ClassID::Texture2D);
        texture->AwakeAfterLoad(0);
        texture->InitTexture(8, 8, kTexFormatRGBA32, 0, 1, 0);
        texture->Apply(false, false);
        mesh = NewObject<Mesh>(ClassID::Mesh);
        const Vector3f vertices[3] = {Vector3f(-1.0f, 0.0f, -1.0f), Vector3f(1.0f, 4.0f, 1.0f), Vector3f(0.0f, 2.0f, 0.0f)};
        mesh->SetVertices(vertices, 3);
        const std::uint16_t triangle[3] = {0, 1, 2};
        mesh->SetSubMeshCount(1);
        mesh->SetIndices(triangle, 3, 0, kPrimitiveTriangles, kSetIndicesInput16Bit);
        prefab = NewGameObject({ClassID::Transform, ClassID::MeshFilter, ClassID::MeshRenderer});
        prefab->QueryComponent<MeshFilter>()->SetSharedMesh(PPtr<Mesh>(mesh));
    }
    ~Prototypes()
    {
        // Reverse order of construction: the prefab refers to the mesh, so it goes first.
        DestroyGameObjectHierarchy(*prefab);
        DeleteObject(mesh);
        DeleteObject(texture);
    }
    Texture2D* texture;
    Mesh* mesh;
    GameObject* prefab;
};

void ResolveReferences(TerrainData& terrain, const Prototypes& prototypes)
{
    for (DetailPrototype& detail : terrain.GetDetailDatabase().GetDetailPrototypes())
    {
        // A zero ID means no reference was stored. It stays that way, so details without a texture
        // or prefab are exercised too.
        if (detail.prototypeTexture.GetInstanceID() != 0)
            detail.prototypeTexture = PPtr<Texture2D>(prototypes.texture);
        if (detail.prototype.GetInstanceID() != 0)
            detail.prototype = PPtr<GameObject>(prototypes.prefab);
    }
    dynamic_array<TreePrototype>& trees = terrain.GetTreeDatabase().GetTreePrototypes();
    // With three prototypes, 0 and 2 get the prefab whatever they stored, while 1 keeps the
    // reference that was read.
    for (std::size_t i = 0; i < trees.size(); i += 2)
        trees[i].prefab = PPtr<GameObject>(prototypes.prefab);
}

bool SmallEnoughToDraw(TerrainData& terrain)
{
    const DetailDatabase& details = terrain.GetDetailDatabase();
    const SplatDatabase& splats = terrain.GetSplatDatabase();
    // The patch count is widened before the multiplication because both factors come from the
    // input: 65536 * 65536 would wrap to 0 in 32 bits and pass as small.
    return terrain.GetHeightmap().GetSamplesX() <= 129 && terrain.GetHeightmap().GetSamplesY() <= 129 &&
           std::int64_t(details.GetUsablePatchCount()) * details.GetResolutionPerPatch() <= 128 &&
           terrain.GetTreeDatabase().GetInstances().size() <= 256 && splats.GetAlphamapResolution() <= 64 &&
           splats.GetBaseMapResolution() <= 64;
}

// One camera pass of a camera above the middle of the terrain looking down its length, then every
// renderer the pass handed to the camera drawn.
void DrawOnce(TerrainData& asset)
{
    GameObject* terrainObject = NewGameObject({ClassID::Transform});
    auto terrain = std::make_unique<TerrainInstance>(terrainObject);
    // The data is assigned before OnEnable, so the terrain is enabled with its asset already
    // known.
    terrain->SetTerrainData(PPtr<TerrainData>(&asset));
    terrain->OnEnable();
    terrain->SetRenderFlags(kTerrainDrawAll);

    GameObject* cameraObject = NewGameObject({ClassID::Transform});
    auto* camera = NewObject<Camera>(ClassID::Camera);
    cameraObject->AddComponentInternal(camera);
    const Vector3f size = asset.GetHeightmap().GetSize();
    // For a 64 x 30 x 64 terrain this is (32, 32, 16): centred across, two units above the height
    // range and a quarter of the way along.
    static_cast<Transform*>(cameraObject->GetTransformComponent())
        ->SetPosition(Vector3f(size.x * 0.5f, size.y + 2.0f, size.z * 0.25f));
    CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 320.0f, 200.0f));
    // The culling call takes no camera argument, so the camera has to be made current before it.
    CameraRegistry::Get().SetCurrentCamera(camera);
    if (TerrainModule* module = TerrainModule::GetInstalled())
        module->PrepareCameraCulling(~0u);
    IntermediateRendererList& drawn = camera->GetIntermediateRenderers();
    ChannelBinding channels;
    for (int i = 0; i < drawn.Count(); ++i)
        drawn.GetEntries()[i].renderable->Render(0, channels);
    // Both renderer lists are emptied while the terrain still exists, so no entry is left behind
    // that refers to a terrain already gone.
    drawn.Clear();
    if (CullingScene* scene = CullingScene::Get())
        scene->GetSceneIntermediates().Clear();
    // The registry lets go of the camera before its game object is destroyed; otherwise it would
    // keep a pointer to a deleted camera.
    CameraRegistry::Get().SetCurrentCamera(nullptr);
    terrain->OnDisable();
    // The instance was built on terrainObject, so it is destroyed before that object.
    terrain.reset();
    DestroyGameObjectHierarchy(*cameraObject);
    DestroyGameObjectHierarchy(*terrainObject);
}

// A valid index lies in 0 to prototypes - 1, so with no prototypes a single tree is already a
// fault. The answer is a string literal, or null when the rule holds.
const char* CheckTrees(const TreeDatabase& trees)
{
    const int prototypes = int(trees.GetTreePrototypes().size());
    for (const TreeInstance& tree : trees.GetInstances())
        if (tree.index < 0 || tree.index >= prototypes)
            return "a tree that names a missing prototype";
    return nullptr;
}

const TypeTree& TerrainDataTree()
{
    // Built on the first call and reused for later inputs. It creates a TerrainData, so it needs
    // the runtime started and cannot be a namespace-level constant.
    static const TypeTree tree = [] {
        TypeTree made;
        auto* data = NewObject<TerrainData>(ClassID::TerrainData);
        GenerateTypeTree(*data, made, 0);
        DeleteObject(data);
        return made;
    }();
    return tree;
}
} // namespace

std::string RunTerrainRenderFuzzInput(const std::uint8_t* data, std::size_t size)
{
    ByteArray bytes;
    bytes.assign(data, data + size);
    for (int kind = 0; kind < 2; ++kind)
    {
        const std::set<std::int32_t> texturesBefore = LiveTextureIDs();
        const char* fault = nullptr;
        {
            // The inner scope ends before the texture sweep below. The prototypes thereby delete
            // their own texture first; the sweep would otherwise take it and the destructor would
            // delete it a second time.
            Prototypes prototypes;
            auto* terrain = NewObject<TerrainData>(ClassID::TerrainData);
            ReadWithReaderKind(kind, bytes, TerrainDataTree(),
                               [&](auto& transfer) { terrain->VirtualRedirectTransfer(transfer); });
            // Checked for large assets as well, which are not drawn. A fault here also skips the
            // drawing.
            fault = CheckStoredHeightmap(terrain->GetHeightmap());
            if (fault == nullptr && SmallEnoughToDraw(*terrain))
            {
                // Consistency is restored on the data as read, before references are redirected
                // and the asset wakes, so the drawing and the tree check see the repaired state.
                terrain->CheckConsistency();
                ResolveReferences(*terrain, prototypes);
                terrain->AwakeAfterLoad(0);
                DrawOnce(*terrain);
                fault = CheckTrees(terrain->GetTreeDatabase());
            }
            DeleteObject(terrain);
        }
        DeleteTexturesMadeSince(texturesBefore);
        // Returned only after the cleanup, so a faulty input leaves no objects of this pass
        // behind. A fault in the first kind skips the second.
        if (fault != nullptr)
            return fault;
    }
    return std::string();
}

FuzzSeedList TerrainRenderFuzzerSeeds()
{
    return TerrainDataFuzzerSeeds();
}
