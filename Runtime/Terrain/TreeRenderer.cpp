/*
 * Keeps what drawing a terrain's trees needs in step with the tree database: a binary tree of
 * cells that groups the instances by position, and mesh renderers for each instance's materials.
 * The constructor and Rebuild make both from all instances, while InsertInstance adds just the
 * last one and rebuilds where that is not possible. m_InstanceRenderers holds one range per
 * instance, in database order, into the parallel arrays m_SceneEntries and m_RendererBounds, from
 * which AppendSceneEntries copies. Discarded renderers wait in a list shared by all tree renderers
 * until ReleaseRetiredRenderers ends them.
 */
#include "Runtime/Terrain/TreeRenderer.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Shaders/Assets/ScriptMapper.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TreeDatabase.h"
#include "Runtime/Terrain/TreeImposters.h"
#include "Runtime/Textures/Classes/RenderTexture.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace
{
// The mesh renderers and arena blocks of one rebuild or end, with the frame it happened in.
struct RetiredTreeRenderers
{
    // Compared with the current frame on release: a group from the running frame is kept.
    int frame = 0;
    std::vector<TreeMeshRenderer*> renderers;
    // The memory the renderers above were constructed in, so it may be freed only after they are
    // destroyed.
    std::vector<void*> blocks;
};

// One list for the whole program, so renderers retired by a TreeRenderer that is itself gone can
// still be released.
std::vector<RetiredTreeRenderers>& RetiredRenderers()
{
    static std::vector<RetiredTreeRenderers> retired;
    return retired;
}

constexpr int kBillboardMaterialHideFlags = 13;

Shader* FindTreeShader(const char* name)
{
    ScriptMapper* mapper = GetScriptMapper();
    return mapper != nullptr ? mapper->FindShader(name) : nullptr;
}

// Looked up by instance ID, so a mesh that was deleted elsewhere comes back as null and not as a
// dangling pointer.
Mesh* ResolveTreeMesh(const PPtr<Mesh>& mesh)
{
    return static_cast<Mesh*>(InstanceIDToObjectOfClass(mesh.GetInstanceID(), ClassID::Mesh));
}

// A prototype record without materials cannot be drawn. When this holds for all of them, the
// constructor stops before it makes anything.
bool HasDrawablePrototype(const TreeDatabase& database)
{
    for (const TreeDatabase::Prototype& record : database.GetRenderPrototypes())
        if (record.GetMaterialCount() > 0)
            return true;
    return false;
}

// The first box replaces the bounds, so whatever they held before does not count; later boxes
// widen them. A box from 10 to 12 followed by one from 15 to 16 gives 10 to 16.
void Encapsulate(AABB& bounds, bool& empty, const AABB& box)
{
    if (empty)
    {
        bounds = box;
        empty = false;
        return;
    }
    MinMaxBounds merged = MinMaxBounds::FromAABB(bounds);
    merged.Encapsulate(box);
    bounds = AABB::FromMinMaxBounds(merged);
}
} // namespace

// Deletes its children recursively. DeleteCells detaches them beforehand, so that a deep tree does
// not use up the stack.
TreeCell::~TreeCell()
{
    DestroyBatch();
    delete left;
    delete right;
}

Mesh* TreeCell::GetBatchMesh() const
{
    return ResolveTreeMesh(billboardMesh);
}

// Leaves batchState as it is: callers that keep the cell must set it to 0 themselves.
void TreeCell::DestroyBatch()
{
    if (Mesh* mesh = GetBatchMesh())
        DeleteObject(mesh);
    billboardMesh = PPtr<Mesh>();
}

TreeRenderer::TreeRenderer(TreeDatabase& database, const Vector3f& position, int lightmapIndex)
    : m_LightmapIndex(lightmapIndex), m_MeshTrees(kMemTerrain), m_SceneEntries(kMemTerrain),
      m_RendererBounds(kMemTerrain), m_InstanceRenderers(kMemTerrain)
{
    if (!HasDrawablePrototype(database))
        return;
    m_Database = &database;
    m_Asset = PPtr<TerrainData>(&database.GetOwner());
    // Size and position must be known before the cells and renderers are made, because
    // WorldPosition computes from both.
    m_TerrainSize = database.GetOwner().GetHeightmap().GetSize();
    m_TerrainPosition = position;
    m_Imposter = MORVO_NEW(TreeImposter, kMemTerrain)(database);
    m_ImposterMadeWithRenderTextures = m_Imposter->IsAvailable();

    Shader* shader = FindTreeShader("Hidden/TerrainEngine/BillboardTree");
    if (shader == nullptr)
    {
        ErrorString("Unable to find shaders used for the terrain engine. Please include Nature/Terrain/Diffuse shader "
                    "in Graphics settings.");
        shader = FindTreeShader("Diffuse");
    }
    if (shader != nullptr)
        m_BillboardMaterial = PPtr<Material>(Material::CreateMaterial(*shader, kBillboardMaterialHideFlags));
    Material* billboard = GetBillboardMaterial();
    const FastPropertyName mainTex("_MainTex");
    // The material now names the imposter's present texture. When UpdateImposters returns true
    // that texture has been deleted, and the material needs the new one.
    if (billboard != nullptr && billboard->HasProperty(mainTex))
        billboard->SetTexture(mainTex, m_Imposter->GetTexture());

    if (!database.GetInstances().empty() && !database.GetRenderPrototypes().empty())
    {
        m_RootCell = BuildCellTree();
        for (int i = 0; i < int(database.GetInstances().size()); ++i)
            CreateInstanceRenderers(i);
    }
}

// ReleaseBatches reads the visible cells and so must run before DeleteCells. The mesh renderers
// are only retired here; their memory outlives this object.
TreeRenderer::~TreeRenderer()
{
    ReleaseBatches();
    if (Mesh* mesh = ResolveTreeMesh(m_SingleBillboardMesh))
        DeleteObject(mesh);
    if (Material* billboard = GetBillboardMaterial())
        DeleteObject(billboard);
    DestroyInstanceRenderers();
    MORVO_DELETE(m_Imposter, kMemTerrain);
    DeleteCells();
}

TreeDatabase* TreeRenderer::GetDatabase() const
{
    // The database lives inside the asset: once the asset is gone so is the database.
    if (m_Database == nullptr || InstanceIDToObjectOfClass(m_Asset.GetInstanceID(), ClassID::TerrainData) == nullptr)
        return nullptr;
    return m_Database;
}

Material* TreeRenderer::GetBillboardMaterial() const
{
    return static_cast<Material*>(InstanceIDToObjectOfClass(m_BillboardMaterial.GetInstanceID(), ClassID::Material));
}

Mesh* TreeRenderer::GetSingleBillboardMesh() const
{
    return ResolveTreeMesh(m_SingleBillboardMesh);
}

TreeRenderer::RendererRange TreeRenderer::GetInstanceRenderers(int instance) const
{
    if (instance < 0 || instance >= int(m_InstanceRenderers.size()))
        return RendererRange();
    return m_InstanceRenderers[std::size_t(instance)];
}

// On a terrain at (100, 0, 0) of size (500, 60, 500), the position (0.5, 0.25, 0.5) becomes (350,
// 15, 250).
Vector3f TreeRenderer::WorldPosition(const Vector3f& normalised) const
{
    return m_TerrainPosition + Vector3f(normalised.x * m_TerrainSize.x, normalised.y * m_TerrainSize.y,
                                        normalised.z * m_TerrainSize.z);
}

// Reads m_Database without asking whether the asset still exists, so callers check GetDatabase
// first. On false the box is left untouched.
bool TreeRenderer::GetTreeWorldBox(int instance, AABB& box) const
{
    if (m_Database == nullptr || instance < 0 || instance >= int(m_Database->GetInstances().size()))
        return false;
    return DrawableRecord(*m_Database, m_Database->GetInstances()[std::size_t(instance)], &box) != nullptr;
}

// The one test that both the cells and the mesh renderers use, so a tree with an unknown prototype
// or an unusable scale is left out of both. The box is optional and written only on success.
const TreeDatabase::Prototype* TreeRenderer::DrawableRecord(const TreeDatabase& database, const TreeInstance& tree,
                                                            AABB* box) const
{
    const std::vector<TreeDatabase::Prototype>& records = database.GetRenderPrototypes();
    if (tree.index < 0 || tree.index >= int(records.size()))
        return nullptr;
    const TreeDatabase::Prototype& record = records[std::size_t(tree.index)];
    const AABB& local = record.bounds;
    const Vector3f scale(tree.widthScale, tree.heightScale, tree.widthScale);
    const Vector3f position = WorldPosition(tree.position);
    const Vector3f lo = local.m_Center - local.m_Extent;
    const Vector3f hi = local.m_Center + local.m_Extent;
    // A negative scale flips the box; min and max are taken again.
    const Vector3f a(lo.x * scale.x, lo.y * scale.y, lo.z * scale.z);
    const Vector3f b(hi.x * scale.x, hi.y * scale.y, hi.z * scale.z);
    // With lo.x = -1, hi.x = 3 and a width scale of -2, a.x is 2 and b.x is -6, so the box runs
    // from -6 to 2 around the tree's position.
    const AABB world =
        AABB::FromMinMaxBounds(MinMaxBounds(position + Vector3f::Min(a, b), position + Vector3f::Max(a, b)));
    // A scale that carries the tree past the float range would make the bounds of its whole cell,
    // or of its billboard batch, infinite or not-a-number, and hide every tree in them: such a tree
    // is left out instead. A billboard spans up to twice the larger side of the tree.
    const float billboard = 2.0f * std::max(record.treeWidth, record.treeHeight) *
                            std::max(std::fabs(tree.widthScale), std::fabs(tree.heightScale));
    if (!IsFinite(world.m_Center) || !IsFinite(world.m_Extent) || !std::isfinite(billboard))
        return nullptr;
    if (box != nullptr)
        *box = world;
    return &record;
}

// Computes bounds and prototype list afresh from the cell's instances. An instance that cannot be
// drawn stays in the list of instances but adds nothing to the other two.
void TreeRenderer::FillLeaf(TreeCell& cell, TreeDatabase& database)
{
    bool empty = true;
    cell.bounds = AABB();
    cell.prototypes.clear();
    for (const std::int32_t index : cell.instances)
    {
        AABB box;
        if (!GetTreeWorldBox(index, box))
            continue;
        Encapsulate(cell.bounds, empty, box);
        cell.prototypes.push_back(database.GetInstances()[std::size_t(index)].index);
    }
    // std::unique removes only equal neighbours, hence the sort: 2, 0, 2 becomes 0, 2.
    std::sort(cell.prototypes.begin(), cell.prototypes.end());
    cell.prototypes.erase(std::unique(cell.prototypes.begin(), cell.prototypes.end()), cell.prototypes.end());
}

// The root starts with every instance index and Subdivide hands them down until the leaves hold
// them. The caller owns the result and must have deleted the former cells.
TreeCell* TreeRenderer::BuildCellTree()
{
    TreeDatabase* database = GetDatabase();
    if (database == nullptr)
        return nullptr;
    auto* root = new TreeCell();
    root->instances.resize(database->GetInstances().size());
    for (std::size_t i = 0; i < root->instances.size(); ++i)
        root->instances[i] = std::int32_t(i);
    // Cells waiting for their split: no recursion over data-sized depth.
    std::vector<TreeCell*> pending{root};
    while (!pending.empty())
    {
        TreeCell* cell = pending.back();
        pending.pop_back();
        Subdivide(*cell, *database);
        if (!cell->IsLeaf())
        {
            // Each cell is split from its own instances alone, so the order in which cells are
            // taken does not change the result.
            pending.push_back(cell->right);
            pending.push_back(cell->left);
        }
    }
    return root;
}

// Splits the cell in two across the longer horizontal side of its trees' positions, or leaves it a
// leaf. After a split only the children hold instances and prototypes, while the cell keeps bounds
// around both.
void TreeRenderer::Subdivide(TreeCell& cell, TreeDatabase& database)
{
    FillLeaf(cell, database);
    if (int(cell.instances.size()) <= kMaxTreesPerLeaf)
        return;
    MinMaxBounds positions;
    for (const std::int32_t index : cell.instances)
        positions.Encapsulate(WorldPosition(database.GetInstances()[std::size_t(index)].position));
    const Vector3f extent = positions.GetExtent();
    // Trees at the same x and z cannot be parted by an upright plane, so such a leaf may hold more
    // than kMaxTreesPerLeaf.
    if (std::fabs(extent.x) < 0.000001f && std::fabs(extent.z) < 0.000001f)
        return;
    // Trees spread over 40 in x and 10 in z are split across x. With the centre at x = 120 the
    // distance is -120: a tree at 125 gives 5 and goes left, one at 118 gives -2 and goes right,
    // and one exactly on the plane also goes right.
    const Vector3f normal = extent.z < extent.x ? Vector3f(1.0f, 0.0f, 0.0f) : Vector3f(0.0f, 0.0f, 1.0f);
    const float distance = -Vector3f::Dot(normal, positions.GetCenter());
    std::vector<std::int32_t> positive;
    std::vector<std::int32_t> negative;
    for (const std::int32_t index : cell.instances)
    {
        const Vector3f position = WorldPosition(database.GetInstances()[std::size_t(index)].position);
        (Vector3f::Dot(normal, position) + distance > 0.0f ? positive : negative).push_back(index);
    }
    // Rounding can put all trees on one side. Splitting anyway would give a child with the same
    // list, which would be split the same way without end.
    if (positive.empty() || negative.empty())
        return;
    cell.splitNormal = normal;
    cell.splitDistance = distance;
    cell.instances.clear();
    cell.prototypes.clear();
    cell.left = new TreeCell();
    cell.left->instances.swap(positive);
    cell.right = new TreeCell();
    cell.right->instances.swap(negative);
}

// Walks down to the leaf on the tree's side of each plane, widening the bounds on the way, and
// adds the tree there. False when the tree cannot be drawn or the leaf is full. Bounds and batch
// may have changed by then, so the caller must throw the cells away.
bool TreeRenderer::AddToCell(TreeCell& root, int instance)
{
    TreeDatabase* database = GetDatabase();
    AABB box;
    if (database == nullptr || !GetTreeWorldBox(instance, box))
        return false;
    const Vector3f position = WorldPosition(database->GetInstances()[std::size_t(instance)].position);
    TreeCell* cell = &root;
    while (true)
    {
        bool empty = cell->IsLeaf() && cell->instances.empty();
        Encapsulate(cell->bounds, empty, box);
        if (cell->IsLeaf())
            break;
        // Must be the same test as in Subdivide, with the positive side on the left, or the tree
        // would land in a cell that does not cover its place.
        cell = Vector3f::Dot(cell->splitNormal, position) + cell->splitDistance > 0.0f ? cell->left : cell->right;
    }
    cell->sortedKey = -1;
    if (cell->batchState != 0)
    {
        // The batch's contents changed; a list of visible cells still naming it only reads it.
        cell->DestroyBatch();
        cell->batchState = 0;
    }
    // A leaf is not split on insertion but may grow to twice the usual limit; after that a new
    // build divides its trees again.
    if (int(cell->instances.size()) >= 2 * kMaxTreesPerLeaf)
        return false;
    cell->instances.push_back(instance);
    FillLeaf(*cell, *database);
    return true;
}

// Expects the new tree to be the last instance of the database, as after an append.
void TreeRenderer::InsertInstance()
{
    TreeDatabase* database = GetDatabase();
    if (database == nullptr || database->GetInstances().empty())
        return;
    const int instance = int(database->GetInstances().size()) - 1;
    // Renderers are made in index order: a skipped insertion (or a database that changed behind
    // the renderer's back) is caught up by a full rebuild instead.
    if (int(m_InstanceRenderers.size()) != instance)
    {
        Rebuild();
        return;
    }
    if (m_RootCell == nullptr || !AddToCell(*m_RootCell, instance))
    {
        // The list holds plain pointers to the cells, so it is emptied before they are deleted.
        // Their batch meshes go with them through the cell's destructor.
        m_VisibleCells.clear();
        DeleteCells();
        m_RootCell = BuildCellTree();
    }
    CreateInstanceRenderers(instance);
}

// Does nothing once the terrain asset is gone. Otherwise every cell and mesh renderer is made
// anew, which also covers removed or reordered instances.
void TreeRenderer::Rebuild()
{
    TreeDatabase* database = GetDatabase();
    if (database == nullptr)
        return;
    // A height field change rebuilds: the terrain may have been resized under its trees.
    m_TerrainSize = database->GetOwner().GetHeightmap().GetSize();
    m_VisibleCells.clear();
    DeleteCells();
    if (!database->GetInstances().empty())
        m_RootCell = BuildCellTree();
    // Must come before the arrays are cleared: it finds the renderers to retire through
    // m_SceneEntries.
    DestroyInstanceRenderers();
    m_SceneEntries.clear();
    m_RendererBounds.clear();
    // CreateInstanceRenderers appends one range per call, so the list has to be empty for range i
    // to belong to instance i again.
    m_InstanceRenderers.clear();
    m_MeshTrees.clear();
    for (int i = 0; i < int(database->GetInstances().size()); ++i)
        CreateInstanceRenderers(i);
}

// Hands out memory from the end of the last block and opens a new block when the rest is too
// small. Single renderers are never given back; whole blocks are freed after their renderers have
// been destroyed.
void* TreeRenderer::AllocateRenderer()
{
    // Rounded up so that the next renderer in the block is aligned as well: with an alignment of
    // 16, a size of 200 becomes 208.
    const std::size_t size = (sizeof(TreeMeshRenderer) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    const std::size_t blockSize = std::max(kArenaBlockSize, size);
    if (m_Arena.empty() || m_ArenaUsed + size > blockSize)
    {
        m_Arena.push_back(MORVO_MALLOC(kMemTerrain, blockSize));
        m_ArenaUsed = 0;
    }
    void* memory = static_cast<char*>(m_Arena.back()) + m_ArenaUsed;
    m_ArenaUsed += size;
    return memory;
}

void TreeRenderer::CreateInstanceRenderers(int instance)
{
    // Added before any check, so that a tree without renderers still takes its place and the
    // ranges stay in step with the instances. For the same reason calls must come in index order.
    m_InstanceRenderers.push_back(RendererRange());
    TreeDatabase* database = GetDatabase();
    if (database == nullptr || instance < 0 || instance >= int(database->GetInstances().size()))
        return;
    const TreeInstance& tree = database->GetInstances()[std::size_t(instance)];
    const TreeDatabase::Prototype* drawable = DrawableRecord(*database, tree, nullptr);
    if (drawable == nullptr)
        return;
    const TreeDatabase::Prototype& record = *drawable;
    Mesh* mesh = ResolveTreeMesh(record.mesh);
    if (mesh == nullptr)
        return;
    // A renderer needs both a material and a sub-mesh: three materials on a mesh with two
    // sub-meshes give two renderers.
    const int count = std::min(record.GetMaterialCount(), int(mesh->GetSubMeshCount()));
    RendererRange& range = m_InstanceRenderers.back();
    // The entries of one tree are appended together below, so first and count describe them fully.
    // With five entries present, a tree with two renderers gets first 5 and count 2, which are
    // entries 5 and 6.
    range.first = std::int32_t(m_SceneEntries.size());
    range.count = std::max(count, 0);
    if (count < 1)
        return;

    Matrix4x4f matrix;
    // The matrix carries the position alone; the tree's scales enter through the local box.
    matrix.SetTranslate(WorldPosition(tree.position));
    // For a box from y = 0 to 8 (centre 4, extent 4) and a height scale of 1.5, the centre becomes
    // 4 + 4 * 0.5 = 6 and the extent 6, so the box runs from 0 to 12.
    const Vector3f c = record.bounds.m_Center;
    const Vector3f e = record.bounds.m_Extent;
    // The box keeps its bottom and grows upwards with the tree's height scale.
    const AABB local(Vector3f(c.x, c.y + e.y * (tree.heightScale - 1.0f), c.z),
                     Vector3f(e.x * tree.widthScale, e.y * tree.heightScale, e.z * tree.widthScale));
    for (int k = 0; k < count; ++k)
    {
        // Constructed in arena memory, so it must never be deleted singly; ReleaseRetiredRenderers
        // calls Destroy and then frees the block.
        auto* renderer = new (AllocateRenderer()) TreeMeshRenderer();
        renderer->Initialize(matrix, mesh, local, record.materials[std::size_t(k)], 0, false, false, k);
        SceneEntry entry;
        entry.renderable = renderer;
        entry.layer = 0;
        entry.lodGroupIndex = -1;
        m_SceneEntries.push_back(entry);
        // Added in step with m_SceneEntries: the same index names a renderer's entry and its
        // bounds.
        m_RendererBounds.push_back(renderer->GetWorldBounds());
    }
}

// Retires the renderers instead of ending them, because entries copied out by AppendSceneEntries
// may still point to them during this frame.
void TreeRenderer::DestroyInstanceRenderers()
{
    RetiredTreeRenderers retired;
    retired.frame = GetGameFrameCount();
    for (SceneEntry& entry : m_SceneEntries)
        if (entry.renderable != nullptr)
            retired.renderers.push_back(static_cast<TreeMeshRenderer*>(entry.renderable));
    // The blocks leave together with the renderers in them, so the next allocation opens a new
    // block and cannot overwrite a retired renderer.
    retired.blocks.swap(m_Arena);
    if (!retired.renderers.empty() || !retired.blocks.empty())
        RetiredRenderers().push_back(std::move(retired));
    m_SceneEntries.clear();
    m_RendererBounds.clear();
    m_ArenaUsed = 0;
}

// Ends the groups retired in another frame than the current one, or every group when all is set. A
// group from frame 100 survives calls made in frame 100 and goes with the first call in frame 101.
void TreeRenderer::ReleaseRetiredRenderers(bool all)
{
    std::vector<RetiredTreeRenderers>& retired = RetiredRenderers();
    const int frame = GetGameFrameCount();
    // Taken out first: a renderer's end may reach meshes whose listeners call back.
    std::vector<RetiredTreeRenderers> released;
    for (std::size_t i = 0; i < retired.size();)
    {
        if (all || retired[i].frame != frame)
        {
            released.push_back(std::move(retired[i]));
            // The following group moves into slot i, so i is not advanced here.
            retired.erase(retired.begin() + std::ptrdiff_t(i));
        }
        else
            ++i;
    }
    for (RetiredTreeRenderers& group : released)
    {
        // Destroy runs for the whole group before its blocks are freed, since the renderers lie
        // inside them.
        for (TreeMeshRenderer* renderer : group.renderers)
            renderer->Destroy();
        for (void* block : group.blocks)
            MORVO_FREE(kMemTerrain, block);
    }
}

int TreeRenderer::CountRetiredRenderers()
{
    int count = 0;
    for (const RetiredTreeRenderers& group : RetiredRenderers())
        count += int(group.renderers.size());
    return count;
}

// Appends to both arrays in step, so that entry and bounds keep the same index if they did before.
// Trees without a valid range add nothing.
void TreeRenderer::AppendSceneEntries(dynamic_array<SceneEntry>& entries, dynamic_array<AABB>& bounds) const
{
    for (const std::int32_t tree : m_MeshTrees)
    {
        const RendererRange range = GetInstanceRenderers(tree);
        if (range.first < 0)
            continue;
        for (int i = range.first; i < range.first + range.count && i < int(m_SceneEntries.size()); ++i)
        {
            entries.push_back(m_SceneEntries[std::size_t(i)]);
            bounds.push_back(m_RendererBounds[std::size_t(i)]);
        }
    }
}

// Touches only the cells listed as visible and must run while they still exist. A state of 0
// matches what AddToCell takes as having no batch.
void TreeRenderer::ReleaseBatches()
{
    for (TreeCell* cell : m_VisibleCells)
    {
        cell->DestroyBatch();
        cell->batchState = 0;
    }
    m_VisibleCells.clear();
}

void TreeRenderer::DeleteCells()
{
    // Deleted from an explicit list: a degenerate tree may be deep.
    std::vector<TreeCell*> pending;
    if (m_RootCell != nullptr)
        pending.push_back(m_RootCell);
    // Cleared at once, so that a terrain left without trees has no root and InsertInstance builds
    // a new one.
    m_RootCell = nullptr;
    while (!pending.empty())
    {
        TreeCell* cell = pending.back();
        pending.pop_back();
        if (cell->left != nullptr)
            pending.push_back(cell->left);
        if (cell->right != nullptr)
            pending.push_back(cell->right);
        // The children are already on the list. Left attached, they would be deleted by the cell's
        // destructor and then a second time from the list.
        cell->left = nullptr;
        cell->right = nullptr;
        delete cell;
    }
}
