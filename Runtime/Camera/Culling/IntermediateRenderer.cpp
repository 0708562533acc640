/*
 * Makes, draws and destroys renderers that have no game object, and keeps the mesh ones in a block
 * pool made on first use. Creation finds the target list, takes a block, constructs the renderer
 * in it, initialises it and adds it to the list. Destroying a mesh renderer runs its destructor by
 * hand and hands the block back. Both paths keep one count of live renderers, which decides when a
 * requested release of the pool can take place.
 */
#include "Runtime/Camera/Culling/IntermediateRenderer.h"

#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Pools/BlockPool.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshDrawing.h"

#include <new>

namespace
{
constexpr std::size_t kPoolBubbleBytes = 65536;

BlockPool* gPool = nullptr;
int gLiveRenderers = 0;
bool gPoolReleaseWaiting = false;
IntermediateRendererList* (*gListOfCamera)(Camera& camera) = nullptr;

void* TakeBlock()
{
    if (gPool == nullptr)
        gPool = MORVO_NEW(BlockPool, kMemPoolAlloc)(true, "MeshIntermediateRenderer", sizeof(MeshIntermediateRenderer),
                                                    kPoolBubbleBytes, kMemPoolAlloc);
    void* block = gPool->Allocate();
    // A failed allocation must not be counted: the count could then never return to zero, and a
    // waiting release would never run.
    if (block != nullptr)
        ++gLiveRenderers;
    return block;
}

void DeletePool()
{
    MORVO_DELETE(gPool, kMemPoolAlloc);
    gPool = nullptr;
    // Cleared with the pool, or the next pool would be deleted as soon as its count first fell to
    // zero.
    gPoolReleaseWaiting = false;
}

void GiveBlockBack(void* block)
{
    gPool->Deallocate(block);
    --gLiveRenderers;
    // If a release was asked for with two renderers alive, the first block returned leaves the
    // count at 1 and the second brings it to 0 and deletes the pool.
    if (gLiveRenderers == 0 && gPoolReleaseWaiting)
        DeletePool();
}
} // namespace

IntermediateRenderer::IntermediateRenderer() : RenderableBase(kRendererType), m_MeshListenerNode(this) {}

IntermediateRenderer::~IntermediateRenderer()
{
    m_IsVisibleInScene = 0;
    m_CustomPropertyStorage.Clear();
    // The node is a member, so it has to leave the mesh's listener list before its memory goes.
    m_MeshListenerNode.Unlink();
}

void IntermediateRenderer::Initialize(const Matrix4x4f& matrix, const AABB& localBounds, PPtr<Material> material,
                                      int layer, bool castShadows, bool receiveShadows)
{
    m_Material = material;
    SetCastShadows(castShadows);
    SetReceiveShadows(receiveShadows);
    // GetLayerMask shifts 1u by this value, so it must stay below 32. A layer of 35 is stored as 0
    // and gives the mask 1.
    m_Layer = layer >= 0 && layer <= 31 ? layer : 0;

    m_WorldMatrix = matrix;
    float scale = 1.0f;
    m_TransformType = ComputeTransformType(matrix, scale, 1e-5f);
    m_InvScale = 1.0f / scale;
    m_LocalAABB = localBounds;
    TransformAABBAffine(localBounds, matrix, m_WorldAABB);

    OnBecameVisible();
    m_TransformInfoDirty = 0;
    m_BoundsDirty = 0;
}

void IntermediateRenderer::Destroy()
{
    MORVO_DELETE(this, kMemRenderer);
}

void IntermediateRenderer::SetPropertyBlock(const MaterialPropertyBlock& block)
{
    m_CustomPropertyStorage.CopyFrom(block);
    // Points at the renderer's own copy. The pointer is what Render tests, so the copy takes
    // effect through it.
    m_CustomProperties = &m_CustomPropertyStorage;
    UpdatePropertiesHash();
}

void MeshIntermediateRenderer::Initialize(const Matrix4x4f& matrix, Mesh* mesh, const AABB& localBounds,
                                          PPtr<Material> material, int layer, bool castShadows, bool receiveShadows,
                                          int subMeshIndex)
{
    m_Mesh = mesh;
    m_SubMeshIndex = subMeshIndex;
    if (mesh != nullptr)
    {
        // Leaves the list of an earlier mesh first, as one node can't be in two lists.
        m_MeshListenerNode.Unlink();
        mesh->GetListenerList().PushBack(m_MeshListenerNode);
        // With three sub-meshes, 0 to 2 are kept, while 3 and -1 both become 0.
        if (subMeshIndex < 0 || static_cast<std::uint32_t>(subMeshIndex) >= mesh->GetSubMeshCount())
            m_SubMeshIndex = 0;
    }
    IntermediateRenderer::Initialize(matrix, localBounds, material, layer, castShadows, receiveShadows);
}

void MeshIntermediateRenderer::Destroy()
{
    // The object was built with placement new, so its destructor is called directly and the block
    // goes back to the pool instead of being deleted. After this the renderer must not be touched.
    this->~MeshIntermediateRenderer();
    GiveBlockBack(this);
}

void MeshIntermediateRenderer::Render(int, const ChannelBinding& channels)
{
    if (m_Mesh == nullptr)
        return;
    if (m_CustomProperties != nullptr)
        GetGfxDevice().SetMaterialPropertyBlock(m_CustomProperties);
    DrawMeshRaw(channels, *m_Mesh, m_SubMeshIndex);
}

void MeshIntermediateRenderer::Render(int subsetIndex)
{
    if (m_Mesh == nullptr)
        return;
    ChannelBinding channels;
    const std::uint32_t available = m_Mesh->GetAvailableChannels();
    // Tests one bit per channel: if bit 3 is set, channel 3 is bound to slot 3.
    for (int channel = kShaderChannelVertex; channel < kShaderChannelCount; ++channel)
        if ((available >> channel) & 1u)
            channels.Bind(channel, channel);
    Render(subsetIndex, channels);
}

MeshIntermediateRenderer* AddMeshIntermediateRenderer(const Matrix4x4f& matrix, Mesh* mesh, PPtr<Material> material,
                                                      int layer, bool castShadows, bool receiveShadows,
                                                      int subMeshIndex, Camera* camera)
{
    const AABB localBounds = mesh != nullptr ? mesh->GetBounds() : AABB();
    return CreateMeshIntermediateRenderer(matrix, mesh, localBounds, material, layer, castShadows, receiveShadows,
                                          subMeshIndex, camera);
}

MeshIntermediateRenderer* CreateMeshIntermediateRenderer(const Matrix4x4f& matrix, Mesh* mesh, const AABB& localBounds,
                                                         PPtr<Material> material, int layer, bool castShadows,
                                                         bool receiveShadows, int subMeshIndex, Camera* camera)
{
    // Looked up before a block is taken, so a missing list leaves no renderer behind without an
    // owner.
    IntermediateRendererList* list = GetIntermediateRendererListFor(camera);
    if (list == nullptr)
        return nullptr;
    void* block = TakeBlock();
    if (block == nullptr)
        return nullptr;
    MeshIntermediateRenderer* renderer = new (block) MeshIntermediateRenderer();
    renderer->Initialize(matrix, mesh, localBounds, material, layer, castShadows, receiveShadows, subMeshIndex);
    // Comes after Initialize because the list needs the corrected layer: one asked for on layer 40
    // is added under 0.
    list->Add(renderer, renderer->GetLayer());
    return renderer;
}

IntermediateRendererList* GetIntermediateRendererListFor(Camera* camera)
{
    // A named camera without a list gives null and does not fall back to the scene-wide list,
    // which would show the renderer to other cameras.
    if (camera != nullptr)
        return gListOfCamera != nullptr ? gListOfCamera(*camera) : nullptr;
    if (CullingScene* scene = CullingScene::Get())
        return &scene->GetSceneIntermediates();
    return nullptr;
}

void SetCameraIntermediateListHook(IntermediateRendererList* (*listOfCamera)(Camera& camera))
{
    gListOfCamera = listOfCamera;
}

int CountLiveMeshIntermediateRenderers()
{
    return gLiveRenderers;
}

void ReleaseMeshIntermediateRendererPool()
{
    if (gPool == nullptr)
        return;
    if (gLiveRenderers == 0)
        DeletePool();
    else
        gPoolReleaseWaiting = true;
}
