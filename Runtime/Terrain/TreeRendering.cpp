// The per-camera half of the tree renderer: which trees draw as meshes, which cross-fade, which
// become billboards of their own and which far cells draw as one billboard batch.
#include "Runtime/Terrain/TreeRenderer.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Culling/IntermediateRenderer.h"
#include "Runtime/Foundation/Math/FrustumPlanes.h"
#include "Runtime/Foundation/Math/Intersection.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/PerlinNoise.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Lighting/WindZone.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/EngineInitialization.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Terrain/TreeDatabase.h"
#include "Runtime/Terrain/TreeImposters.h"
#include "Runtime/Textures/Classes/RenderTexture.h"

#include <algorithm>
#include <cmath>

namespace
{
// The component's game object's transform, null when either is missing.
Transform* ComponentTransform(const Morvo::Component& component)
{
    // A component without a game object has no transform to read, so null comes back and the
    // callers fall back to the origin or the +z axis.
    Morvo::GameObject* gameObject = component.GetGameObject();
    return gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
}

constexpr float kTreePi = 3.14159265358979323846f;
// Four vertices a tree, fewer than 65536 vertices a mesh.
constexpr std::int32_t kMaxBatchTrees = 0xFFFF / 4;

// The sRGB curve for one channel: 0.5 gives about 0.214. Colour times intensity can pass 1, and
// such values follow a plain 2.4 power, which meets the middle branch at exactly 1.
float GammaToLinear(float c)
{
    if (c <= 0.04045f)
        return c / 12.92f;
    if (c < 1.0f)
        return std::pow((c + 0.055f) / 1.055f, 2.4f);
    return std::pow(c, 2.4f);
}

// Multiplies two 0 to 255 colours and brings the product back to 0 to 1, hence 255 squared:
// channels 255 and 128 give about 0.502.
ColorRGBA TreeTint(const TreeInstance& tree)
{
    return ColorRGBA(tree.color.r * tree.lightmapColor.r / (255.0f * 255.0f),
                     tree.color.g * tree.lightmapColor.g / (255.0f * 255.0f),
                     tree.color.b * tree.lightmapColor.b / (255.0f * 255.0f),
                     tree.color.a * tree.lightmapColor.a / (255.0f * 255.0f));
}

std::uint8_t TintByte(float c)
{
    // The comparisons are ordered so that NaN fails the first one and becomes 0. Adding 0.5 rounds
    // to nearest, so 0.502 gives 128.
    const float clamped = c >= 0.0f ? (c <= 1.0f ? c : 1.0f) : 0.0f;
    return std::uint8_t(clamped * 255.0f + 0.5f);
}

// Makes an empty mesh object, or returns null when none can be produced, so callers test the
// result. Callers keep it through a PPtr and fill it with FillBillboardMesh.
Mesh* CreateBillboardMesh(const char* name)
{
    auto* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    if (mesh == nullptr)
        return nullptr;
    mesh->Reset();
    mesh->AwakeAfterLoad(4);
    mesh->SetHideFlags(4);
    // The contents are rewritten after creation: a batch gets new indices when the camera changes
    // side, and the single-billboard mesh is refilled in each render that uses it.
    mesh->MarkDynamic();
    if (name != nullptr)
        mesh->SetName(name);
    return mesh;
}

// Indexed by TreeCell::viewKey. Each entry points from the cell towards the camera's side, so its
// order must match the key arithmetic in CullLeaf. Entry 4, the camera above or inside the cell,
// has no direction and is left unsorted.
const Vector3f kSortDirections[9] = {
    Vector3f(-1.0f, 0.0f, 1.0f),  Vector3f(0.0f, 0.0f, 1.0f),  Vector3f(1.0f, 0.0f, 1.0f),
    Vector3f(-1.0f, 0.0f, 0.0f),  Vector3f(0.0f, 0.0f, 0.0f),  Vector3f(1.0f, 0.0f, 0.0f),
    Vector3f(-1.0f, 0.0f, -1.0f), Vector3f(0.0f, 0.0f, -1.0f), Vector3f(1.0f, 0.0f, -1.0f)};
} // namespace

// The state of one Render call.
class TreeRenderPass
{
public:
    TreeRenderPass(TreeRenderer& renderer, TreeDatabase& database) : m_Renderer(renderer), m_Database(database) {}

    void Run(Camera& camera, const std::vector<Light*>& lights, float billboardDistance, float treeDistance,
             float crossFadeLength, int layer);

private:
    // Cells and mesh lists hold plain indices into the database, so a stale or negative one gives
    // null here instead of reading past the array.
    const TreeInstance* Instance(int index) const
    {
        const auto& instances = m_Database.GetInstances();
        return index >= 0 && index < int(instances.size()) ? &instances[std::size_t(index)] : nullptr;
    }
    // Passes no box, so the caller learns only whether the tree can be drawn and with which
    // record. Null means skip the tree.
    const TreeDatabase::Prototype* Record(const TreeInstance& tree) const
    {
        return m_Renderer.DrawableRecord(m_Database, tree, nullptr);
    }
    void CullCells(TreeCell* root);
    void CullLeaf(TreeCell& cell, float dh);
    void DrawCellBatch(TreeCell& cell);
    void SortBillboardQuads(TreeCell& cell, int key);
    void FillBillboardMesh(Mesh& mesh, const std::vector<std::int32_t>& trees, bool withIndices);
    void SetQuadIndices(Mesh& mesh, const std::vector<std::int32_t>& order);
    void SetLights(const std::vector<Light*>& lights);
    void SetBillboardCameraParameters();
    void DrawBillboards(Mesh* mesh);
    void ApplyMeshTreeParameters(int instance);

    TreeRenderer& m_Renderer;
    TreeDatabase& m_Database;
    Camera* m_Camera = nullptr;
    Vector3f m_CameraPosition;
    Vector3f m_CameraForward;
    Plane m_Planes[6];
    // Where meshes end: the billboard distance plus the cross-fade length. The fade runs backwards
    // from here.
    float m_MeshDistance = 0.0f;
    int m_Layer = 0;
    // Trees past the mesh distance whose leaf is too near to be drawn as a batch. Filled by
    // CullLeaf, then sorted farthest first.
    std::vector<std::int32_t> m_SingleBillboards;
};

Vector4f TreeRenderer::TreeLightColor(const ColorRGBA& color, float intensity, bool linear)
{
    // Intensity goes in before the conversion, so 0.5 at intensity 2 becomes 1 and stays 1;
    // converting first would give about 0.43. Alpha is scaled too but not converted.
    ColorRGBA c(color.r * intensity, color.g * intensity, color.b * intensity, color.a * intensity);
    if (linear)
        c = ColorRGBA(GammaToLinear(c.r), GammaToLinear(c.g), GammaToLinear(c.b), c.a);
    return Vector4f(c.r, c.g, c.b, c.a);
}

void TreeRenderer::Render(Camera& camera, const std::vector<Light*>& lights, float billboardDistance,
                          float treeDistance, float crossFadeLength, int layer)
{
    TreeDatabase* database = GetDatabase();
    if (m_RootCell == nullptr || database == nullptr)
        return;
    // An imposter depends on whether render textures were usable when it was made, so a change in
    // that state replaces it before the pass, which dereferences it without a test.
    if (RenderTexture::IsEnabled() != m_ImposterMadeWithRenderTextures)
    {
        MORVO_DELETE(m_Imposter, kMemTerrain);
        m_Imposter = MORVO_NEW(TreeImposter, kMemTerrain)(*database);
        m_ImposterMadeWithRenderTextures = m_Imposter->IsAvailable();
        // Without this the billboard material would go on using the texture it was given before
        // the imposter was replaced.
        if (Material* billboard = GetBillboardMaterial())
            billboard->SetTexture(FastPropertyName("_MainTex"), m_Imposter->GetTexture());
    }
    TreeRenderPass pass(*this, *database);
    pass.Run(camera, lights, billboardDistance, treeDistance, crossFadeLength, layer);
}

// Runs in a fixed order: distances and camera, culling (which sorts trees into batches, single
// billboards and meshes), lights, imposter images, billboard drawing, then the near trees'
// parameters. Later steps read the distances and lists that the earlier ones leave in the
// renderer.
void TreeRenderPass::Run(Camera& camera, const std::vector<Light*>& lights, float billboardDistance,
                         float treeDistance, float crossFadeLength, int layer)
{
    TreeRenderer& r = m_Renderer;
    TreeImposter& imposter = *r.m_Imposter;
    m_Camera = &camera;
    m_Layer = layer;
    // No texture means no billboards, so the tree distance shrinks to the billboard distance:
    // whatever is nearer draws as a mesh, and the rest is not drawn.
    if (imposter.GetTexture() == nullptr)
    {
        treeDistance = billboardDistance;
        crossFadeLength = 0.0f;
    }
    // Keeps billboard distance, mesh distance and tree distance in ascending order. With tree
    // distance 200, billboard distance 190 and a fade of 20, the fade is cut to 10 and meshes end
    // at 200.
    billboardDistance = std::min(billboardDistance, treeDistance);
    crossFadeLength = std::clamp(crossFadeLength, 0.0f, std::max(treeDistance - billboardDistance, 0.0f));
    r.m_TreeDistanceSq = treeDistance * treeDistance;
    r.m_CrossFadeLength = crossFadeLength;
    m_MeshDistance = billboardDistance + crossFadeLength;
    r.m_MeshDistanceSq = m_MeshDistance * m_MeshDistance;

    // A camera without a transform is treated as standing at the origin and looking along +z.
    Transform* transform = ComponentTransform(camera);
    m_CameraPosition = transform != nullptr ? transform->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
    m_CameraForward = transform != nullptr ? transform->TransformDirection(Vector3f(0.0f, 0.0f, 1.0f))
                                           : Vector3f(0.0f, 0.0f, 1.0f);
    ExtractPlanes(camera.GetWorldToClipMatrix(), m_Planes);

    // Marks last render's batches as not yet drawn. DrawCellBatch sets the mark back to 1 for
    // those it meets again.
    for (TreeCell* cell : r.m_VisibleCells)
        if (cell->batchState == 1)
            cell->batchState = -1;
    // Copied before the clear, because culling refills the same list and the old one is needed to
    // find batches that dropped out.
    const std::vector<TreeCell*> previous = r.m_VisibleCells;
    r.m_VisibleCells.clear();
    r.m_MeshTrees.clear();
    CullCells(r.m_RootCell);
    // Cells still marked -1 were culled, left the view or came near enough for single trees, so
    // their meshes are freed. A batch survives only while consecutive renders draw it.
    for (TreeCell* cell : previous)
        if (cell->batchState == -1)
        {
            cell->DestroyBatch();
            cell->batchState = 0;
        }

    // Farthest first, so that nearer transparent quads blend over farther ones. The lookup needs
    // no null test: CullLeaf has just resolved these indices and written their distances.
    std::stable_sort(m_SingleBillboards.begin(), m_SingleBillboards.end(), [this](std::int32_t a, std::int32_t b) {
        return Instance(a)->viewDistanceSq > Instance(b)->viewDistanceSq;
    });
    SetLights(lights);
    if (RenderSettings* settings = GetRenderSettings())
        settings->SetupAmbient();
    // Placed after the light and ambient setup, so that tree images rendered here see this
    // render's lighting.
    if (imposter.GetTexture() != nullptr && imposter.UpdateImposters(camera))
        if (Material* billboard = r.GetBillboardMaterial())
            billboard->SetTexture(FastPropertyName("_MainTex"), imposter.GetTexture());
    // Must follow the imposter update, whose camera matrix and values it reads, and precede the
    // draws that attach the block.
    SetBillboardCameraParameters();

    // The list is in walk order, far to near. A cell whose mesh could not be made passes null,
    // which DrawBillboards skips.
    for (TreeCell* cell : r.m_VisibleCells)
        DrawBillboards(cell->GetBatchMesh());
    if (imposter.GetTexture() != nullptr && !m_SingleBillboards.empty())
    {
        // Looked up by ID on each use, since the mesh may have been destroyed since the last
        // render; it is then made again.
        Mesh* single = static_cast<Mesh*>(InstanceIDToObjectOfClass(r.m_SingleBillboardMesh.GetInstanceID(), ClassID::Mesh));
        if (single == nullptr)
        {
            single = CreateBillboardMesh(nullptr);
            r.m_SingleBillboardMesh = PPtr<Mesh>(single);
        }
        if (single != nullptr)
        {
            FillBillboardMesh(*single, m_SingleBillboards, true);
            DrawBillboards(single);
        }
    }

    // Compacts the list in place. The write position never passes the read position, so no unread
    // index is overwritten.
    std::size_t kept = 0;
    for (const std::int32_t index : r.m_MeshTrees)
        if (Instance(index)->viewDistanceSq < r.m_MeshDistanceSq)
            r.m_MeshTrees[kept++] = index;
    r.m_MeshTrees.resize(kept);
    // A tree without mesh renderers stays in the list but has no parameters to set.
    for (const std::int32_t index : r.m_MeshTrees)
        if (r.GetInstanceRenderers(index).count > 0)
            ApplyMeshTreeParameters(index);
}

void TreeRenderPass::CullCells(TreeCell* root)
{
    // Far to near, so transparent billboards blend right: the child on the camera's side last.
    std::vector<TreeCell*> pending{root};
    while (!pending.empty())
    {
        TreeCell* cell = pending.back();
        pending.pop_back();
        // Horizontal distance from the camera to the nearest point of the box, 0 when above or
        // inside it. For a box from x 10 to 20 and a camera at x 4, dx is 6. Height is ignored,
        // here and for single trees.
        const Vector3f min = cell->bounds.GetMin();
        const Vector3f max = cell->bounds.GetMax();
        const float dx = std::max(std::max(min.x - m_CameraPosition.x, m_CameraPosition.x - max.x), 0.0f);
        const float dz = std::max(std::max(min.z - m_CameraPosition.z, m_CameraPosition.z - max.z), 0.0f);
        const float dh = dx * dx + dz * dz;
        // Nothing inside the cell can be nearer than its box, so the whole subtree is dropped.
        if (m_Renderer.m_TreeDistanceSq < dh)
            continue;
        if (!cell->IsLeaf())
        {
            // The left child holds the positive side. With the camera there, left is pushed first
            // and right on top, so the far right side is walked first. A camera exactly on the
            // plane counts as negative.
            const bool positive = Vector3f::Dot(cell->splitNormal, m_CameraPosition) + cell->splitDistance > 0.0f;
            // Pushed in reverse: the first child to walk goes on top.
            pending.push_back(positive ? cell->left : cell->right);
            pending.push_back(positive ? cell->right : cell->left);
            continue;
        }
        CullLeaf(*cell, dh);
    }
}

void TreeRenderPass::CullLeaf(TreeCell& cell, float dh)
{
    TreeRenderer& r = m_Renderer;
    // Even the leaf's nearest point lies past the mesh distance, so no tree in it needs a mesh and
    // one batch serves them all. Its trees are not tested singly against the tree distance.
    if (dh > r.m_MeshDistanceSq)
    {
        // Leaving here keeps the cell off the visible list, so Run frees any batch it had from the
        // last render.
        if (!TestPlanesAABB(cell.bounds, m_Planes, 6))
            return;
        const Vector3f min = cell.bounds.GetMin();
        const Vector3f max = cell.bounds.GetMax();
        const Vector3f& p = m_CameraPosition;
        // One of nine regions around the box: x adds 0 to 2, z adds 0, 3 or 6. A camera past max x
        // and below min z gets 2 + 6 = 8, whose sort direction is (1, 0, -1).
        const int kx = p.x > max.x ? 2 : (p.x > min.x ? 1 : 0);
        cell.viewKey = p.z > max.z ? kx : (p.z > min.z ? kx + 3 : kx + 6);
        // Must come before the key test: a new batch has no indices and resets sortedKey to -1,
        // which forces the sort that writes them. A kept batch is sorted again only when the
        // camera changes region.
        DrawCellBatch(cell);
        if (cell.viewKey != cell.sortedKey && cell.GetBatchMesh() != nullptr)
        {
            cell.sortedKey = cell.viewKey;
            SortBillboardQuads(cell, cell.viewKey);
        }
        return;
    }
    for (const std::int32_t index : cell.instances)
    {
        // The const is cast away because the distance is stored in the database's own instance,
        // where the billboard sort, the mesh filter and the fade read it later in this render.
        TreeInstance* tree = const_cast<TreeInstance*>(Instance(index));
        if (tree == nullptr || Record(*tree) == nullptr)
            continue;
        const Vector3f position = r.WorldPosition(tree->position);
        const float dx = position.x - m_CameraPosition.x;
        const float dz = position.z - m_CameraPosition.z;
        tree->viewDistanceSq = dx * dx + dz * dz;
        if (tree->viewDistanceSq >= r.m_TreeDistanceSq)
            continue;
        // No frustum test for near trees: their own renderers are culled by the camera's render
        // loop.
        if (tree->viewDistanceSq < r.m_MeshDistanceSq)
        {
            r.m_MeshTrees.push_back(index);
            continue;
        }
        AABB box;
        if (r.GetTreeWorldBox(index, box) && TestPlanesAABB(box, m_Planes, 6))
            m_SingleBillboards.push_back(index);
    }
}

void TreeRenderPass::DrawCellBatch(TreeCell& cell)
{
    // A batch mesh destroyed from outside is made again like a missing one.
    if (cell.batchState == 0 || cell.GetBatchMesh() == nullptr)
    {
        cell.DestroyBatch();
        Mesh* mesh = CreateBillboardMesh("tree billboard");
        cell.billboardMesh = PPtr<Mesh>(mesh);
        // Filled without indices: CullLeaf sorts straight afterwards and writes them in the right
        // order.
        if (mesh != nullptr)
            FillBillboardMesh(*mesh, cell.instances, false);
        cell.sortedKey = -1;
    }
    // Set even when no mesh could be made. The null mesh then triggers another attempt the next
    // time the leaf is drawn.
    cell.batchState = 1;
    m_Renderer.m_VisibleCells.push_back(&cell);
}

// Reorders only the indices; the vertices stay put. The dot product grows towards the camera, so
// ascending order is far to near: with key 5, trees at x 0.2 and 0.7 draw in that order.
void TreeRenderPass::SortBillboardQuads(TreeCell& cell, int key)
{
    std::vector<std::int32_t> order(cell.instances.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = std::int32_t(i);
    if (key != 4 && key >= 0 && key < 9)
    {
        std::vector<float> depth(order.size(), 0.0f);
        // A tree that no longer resolves keeps depth 0 and its place in the order, so positions
        // still match the vertex slots.
        for (std::size_t i = 0; i < order.size(); ++i)
            if (const TreeInstance* tree = Instance(cell.instances[i]))
                depth[i] = Vector3f::Dot(tree->position, kSortDirections[key]);
        std::stable_sort(order.begin(), order.end(), [&depth](std::int32_t a, std::int32_t b) {
            return depth[std::size_t(a)] < depth[std::size_t(b)];
        });
    }
    if (Mesh* mesh = cell.GetBatchMesh())
        SetQuadIndices(*mesh, order);
}

// The order holds positions in the mesh's tree list, not database indices. Position 3 owns
// vertices 12 to 15 and yields the triangles 12, 13, 14 and 14, 13, 15.
void TreeRenderPass::SetQuadIndices(Mesh& mesh, const std::vector<std::int32_t>& order)
{
    std::vector<std::uint16_t> indices;
    indices.reserve(order.size() * 6);
    for (const std::int32_t position : order)
    {
        // Trees past what 16-bit indices (and a mesh's vertex limit) reach are left out.
        if (position < 0 || position >= kMaxBatchTrees)
            continue;
        // The last position allowed is 16382, so the highest vertex is 65528 + 3 = 65531, which
        // still fits 16 bits.
        const std::uint16_t b = std::uint16_t(4 * position);
        const std::uint16_t quad[6] = {b, std::uint16_t(b + 1), std::uint16_t(b + 2),
                                       std::uint16_t(b + 2), std::uint16_t(b + 1), std::uint16_t(b + 3)};
        indices.insert(indices.end(), quad, quad + 6);
    }
    mesh.SetIndices(indices.data(), std::uint32_t(indices.size()), 0, kPrimitiveTriangles,
                    kSetIndicesInput16Bit | kSetIndicesWholeMeshBounds);
}

// Writes four vertices per tree, all at the tree's pivot; the corner offsets travel in the second
// UV set and the image coordinates in the first. Tree i starts at vertex 4 * i even when an
// earlier tree is skipped, which SetQuadIndices relies on.
void TreeRenderPass::FillBillboardMesh(Mesh& mesh, const std::vector<std::int32_t>& trees, bool withIndices)
{
    const std::vector<Rectf>& rectangles = m_Renderer.m_Imposter->GetRectangles();
    const std::size_t count = std::min<std::size_t>(trees.size(), std::size_t(kMaxBatchTrees));
    std::vector<Vector3f> positions(count * 4);
    std::vector<ColorRGBA8> colors(count * 4);
    std::vector<Vector2f> uv0(count * 4);
    std::vector<Vector2f> uv1(count * 4);
    MinMaxBounds bounds;
    for (std::size_t i = 0; i < count; ++i)
    {
        const TreeInstance* tree = Instance(trees[i]);
        const TreeDatabase::Prototype* record = tree != nullptr ? Record(*tree) : nullptr;
        if (record == nullptr)
            continue;
        const Rectf rect = std::size_t(tree->index) < rectangles.size() ? rectangles[std::size_t(tree->index)] : Rectf();
        const float halfWidth = record->treeWidth * tree->widthScale * 0.5f;
        // The image is a square as large as the bigger side, so the shorter side gets padding.
        // Width 10, height 6 and visible height 5 give size 10, extra 2, top 7 and bottom 3, which
        // together span the full 10.
        const float size = std::max(record->treeWidth, record->treeHeight);
        const float halfSize = size * tree->widthScale * 0.5f;
        const float extra = (size - record->treeHeight) * 0.5f;
        const float top = (record->treeVisibleHeight + extra) * tree->heightScale;
        const float bottom = (record->treeHeight - record->treeVisibleHeight + extra) * tree->heightScale;
        const ColorRGBA tint = TreeTint(*tree);
        const ColorRGBA8 color(TintByte(tint.r), TintByte(tint.g), TintByte(tint.b), TintByte(tint.a));
        const Vector3f position = m_Renderer.WorldPosition(tree->position);
        for (std::size_t v = 0; v < 4; ++v)
        {
            positions[4 * i + v] = position;
            colors[4 * i + v] = color;
        }
        uv0[4 * i + 0] = Vector2f(rect.x, -halfSize);
        uv0[4 * i + 1] = Vector2f(rect.x + rect.width, -halfSize);
        uv0[4 * i + 2] = Vector2f(rect.x, halfSize);
        uv0[4 * i + 3] = Vector2f(rect.x + rect.width, halfSize);
        uv1[4 * i + 0] = Vector2f(-halfWidth, -bottom);
        uv1[4 * i + 1] = Vector2f(halfWidth, -bottom);
        uv1[4 * i + 2] = Vector2f(-halfWidth, top);
        uv1[4 * i + 3] = Vector2f(halfWidth, top);
        // The box covers the tree without the padding: height 6 and visible height 5 reach from -1
        // to 5 about the pivot. Half the width is used on both x and z, since the quad can turn
        // with the camera.
        const Vector3f centre =
            position + Vector3f(0.0f, (record->treeVisibleHeight - record->treeHeight * 0.5f) * tree->heightScale, 0.0f);
        const Vector3f extent(halfWidth, record->treeHeight * tree->heightScale * 0.5f, halfWidth);
        bounds.Encapsulate(AABB(centre, extent));
    }
    mesh.Clear(false);
    const std::uint32_t vertices = std::uint32_t(positions.size());
    mesh.SetVertices(positions.data(), vertices);
    mesh.SetColors32(colors.data(), vertices);
    mesh.SetUV(0, uv0.data(), vertices);
    mesh.SetUV(1, uv1.data(), vertices);
    // Given explicitly, because bounds taken from the vertices would cover only the pivots. With
    // no drawable tree the box is a default one.
    mesh.SetBounds(bounds.IsValid() ? AABB::FromMinMaxBounds(bounds) : AABB());
    if (withIndices)
    {
        // The single billboards arrive sorted far to near, so list order is already draw order.
        std::vector<std::int32_t> order(count);
        for (std::size_t i = 0; i < count; ++i)
            order[i] = std::int32_t(i);
        SetQuadIndices(mesh, order);
    }
}

void TreeRenderPass::SetLights(const std::vector<Light*>& lights)
{
    std::vector<TreeRenderer::TreeLight> trees;
    for (Light* light : lights)
    {
        // Null lights do not use up a slot: the first four real ones are taken, in list order.
        if (light == nullptr || trees.size() == 4)
            continue;
        Transform* transform = ComponentTransform(*light);
        TreeRenderer::TreeLight tree;
        tree.direction = transform != nullptr ? transform->TransformDirection(Vector3f(0.0f, 0.0f, 1.0f))
                                              : Vector3f(0.0f, 0.0f, 1.0f);
        tree.color = light->GetColor();
        tree.intensity = light->GetIntensity();
        trees.push_back(tree);
    }
    TreeRenderer::SetTreeLights(trees, CurrentColorSpace() == 1);
}

void TreeRenderer::SetTreeLights(const std::vector<TreeLight>& lights, bool linear)
{
    ShaderPropertySheet* globals = GetGlobalProperties();
    if (globals == nullptr)
        return;
    static const char* const kDirections[4] = {"_TerrainTreeLightDirections0", "_TerrainTreeLightDirections1",
                                               "_TerrainTreeLightDirections2", "_TerrainTreeLightDirections3"};
    static const char* const kColors[4] = {"_TerrainTreeLightColors0", "_TerrainTreeLightColors1",
                                           "_TerrainTreeLightColors2", "_TerrainTreeLightColors3"};
    const std::size_t n = std::min<std::size_t>(lights.size(), 4);
    for (std::size_t j = 0; j < 4; ++j)
    {
        // A zero colour switches the slot off, so a light from an earlier render does not linger.
        if (j >= n)
        {
            globals->SetVector(FastPropertyName(kColors[j]), Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
            continue;
        }
        const Vector3f& d = lights[j].direction;
        // Negated to point towards the light: a light shining straight down, (0, -1, 0), is stored
        // as (0, 1, 0).
        globals->SetVector(FastPropertyName(kDirections[j]), Vector4f(-d.x, -d.y, -d.z, 0.0f));
        globals->SetVector(FastPropertyName(kColors[j]), TreeLightColor(lights[j].color, lights[j].intensity, linear));
    }
}

void TreeRenderPass::SetBillboardCameraParameters()
{
    TreeImposter& imposter = *m_Renderer.m_Imposter;
    if (imposter.GetTexture() == nullptr)
        return;
    float first = 0.0f;
    float second = 0.0f;
    imposter.GetBillboardValues(first, second);
    const Matrix4x4f& m = imposter.GetCameraMatrix();
    const Vector3f right = m.GetAxisX();
    const Vector3f up = m.GetAxisY();
    const Vector3f front = m.GetAxisZ();
    MaterialPropertyBlock& block = m_Renderer.m_BillboardProperties;
    // The block belongs to the renderer and outlives the pass, so the last render's values must go
    // first.
    block.Clear();
    block.AddVector(FastPropertyName("_TreeBillboardCameraRight"), Vector4f(right.x, right.y, right.z, 0.0f));
    block.AddVector(FastPropertyName("_TreeBillboardCameraUp"), Vector4f(up.x, up.y, up.z, second));
    block.AddVector(FastPropertyName("_TreeBillboardCameraFront"), Vector4f(front.x, front.y, front.z, 0.0f));
    block.AddVector(FastPropertyName("_TreeBillboardCameraPos"),
                    Vector4f(m_CameraPosition.x, m_CameraPosition.y, m_CameraPosition.z, first));
    // This is the squared tree distance, so it has to be compared with squared lengths.
    block.AddVector(FastPropertyName("_TreeBillboardDistances"), Vector4f(m_Renderer.m_TreeDistanceSq, 0.0f, 0.0f, 0.0f));
}

void TreeRenderPass::DrawBillboards(Mesh* mesh)
{
    if (mesh == nullptr)
        return;
    // The vertices already hold world positions, so a real transform would move the trees twice.
    Matrix4x4f identity;
    identity.SetIdentity();
    MeshIntermediateRenderer* renderer = AddMeshIntermediateRenderer(
        identity, mesh, m_Renderer.m_BillboardMaterial, m_Layer, true, true, 0, m_Camera);
    if (renderer != nullptr)
        renderer->SetPropertyBlock(m_Renderer.m_BillboardProperties);
}

// The wind's lean and wobble for a tree of the box, and the summed wind.
static Matrix4x4f ComputeTreeBendRotation(const AABB& box, float bend, float time, Vector4f& wind)
{
    wind = ComputeTotalWind(box, time);
    // Horizontal and at right angles to the wind, so turning about it tips the tree downwind: wind
    // along +x gives the axis (0, 0, -1), which carries the up direction towards +x.
    Vector3f axis(wind.z, 0.0f, -wind.x);
    float length = Vector3f::Magnitude(axis);
    // Avoids dividing by almost nothing. In still air the length becomes 0, so the lean angle is 0
    // and the unnormalised axis has no effect.
    if (length > 0.00001f)
        axis = axis / length;
    else
        length = 0.0f;
    // The noise is sampled by position as well as time, so trees in different places do not wobble
    // in step.
    const Vector3f& c = box.m_Center;
    const float wobbleZ = (PerlinNoise2D(c.z * 0.22f - time * 4.3f, c.z * 9.005f) + 0.69f) / 1.483f;
    const float wobbleX = 0.7f * (PerlinNoise2D(c.x * 0.22f - time * 4.7f, c.x * 9.005f) + 0.69f) / 1.483f;
    const float s = bend * kTreePi / 180.0f * wind.w;
    Quaternionf wobble;
    QuaternionFromEulerRad(wobble, Vector3f(s * wobbleX, 0.0f, s * wobbleZ * 0.5f));
    // Seven degrees of lean per unit of bend and wind: a bend of 1 in wind of length 1 gives about
    // 0.122 radians. The quaternion below takes half of it.
    const float angle = bend * 7.0f * kTreePi / 180.0f * length;
    const float half = std::sin(angle * 0.5f);
    const Quaternionf lean(axis.x * half, axis.y * half, axis.z * half, std::cos(angle * 0.5f));
    Quaternionf rotation;
    QuaternionMultiply(rotation, lean, wobble);
    Matrix4x4f matrix;
    matrix.SetTRS(Vector3f(0.0f, 0.0f, 0.0f), rotation, Vector3f(1.0f, 1.0f, 1.0f));
    return matrix;
}

void TreeRenderPass::ApplyMeshTreeParameters(int instance)
{
    TreeRenderer& r = m_Renderer;
    const TreeInstance* tree = Instance(instance);
    const TreeDatabase::Prototype* record = tree != nullptr ? Record(*tree) : nullptr;
    if (record == nullptr)
        return;
    // 1 is the full mesh and 0 the flat end at the mesh distance. Without a cross-fade it stays 1,
    // which also avoids a division by zero.
    float fade = 1.0f;
    if (std::fabs(r.m_CrossFadeLength) > 0.000001f)
    {
        // With meshes ending at 60 and a fade length of 10, a tree at 55 gets t = 0.5 and fade
        // 0.5; at 50 or nearer it gets 1. The cubic eases both ends.
        const float t =
            std::clamp((m_MeshDistance - std::sqrt(tree->viewDistanceSq)) / r.m_CrossFadeLength, 0.0f, 1.0f);
        fade = 3.0f * t * t - 2.0f * t * t * t;
    }
    // Flattens the tree to 4 percent of its depth at most, not to nothing; a fade of 0.5 gives
    // 0.52.
    const float squash = fade + (1.0f - fade) * 0.04f;
    // False anywhere inside the fade, where the tree neither casts nor receives shadows.
    const bool opaque = fade >= 1.0f;
    const Vector3f position = r.WorldPosition(tree->position);
    const AABB box(position, Vector3f(record->bounds.m_Extent.x * tree->widthScale,
                                      record->bounds.m_Extent.y * tree->heightScale,
                                      record->bounds.m_Extent.z * tree->widthScale));
    const TimeManager* time = TimeManager::Get();
    Vector4f wind;
    // Scaling the bend by the fade stills the tree as it flattens into its billboard. The call
    // also fills in wind, which is sent to the shader below.
    const Matrix4x4f bend = ComputeTreeBendRotation(box, fade * record->bendFactor,
                                                    time != nullptr ? time->GetTimeSinceLevelLoad() : 0.0f, wind);
    const ColorRGBA tint = TreeTint(*tree);
    const float halfWidth = record->treeWidth * tree->widthScale * 0.5f;
    // These defaults leave the half width unscaled when there is no imposter to ask.
    float first = 0.0f;
    float second = 1.0f;
    if (r.m_Imposter->GetTexture() != nullptr)
        r.m_Imposter->GetBillboardValues(first, second);

    const TreeRenderer::RendererRange range = r.GetInstanceRenderers(instance);
    Mesh* mesh = static_cast<Mesh*>(InstanceIDToObjectOfClass(record->mesh.GetInstanceID(), ClassID::Mesh));
    const int subMeshes = mesh != nullptr ? int(mesh->GetSubMeshCount()) : 0;
    // The mesh or its materials may have changed since the renderers were made, so the smallest
    // count wins: 3 materials, 2 sub-meshes and 2 renderers set 2. A destroyed mesh gives 0.
    const int n = std::min(std::min(record->GetMaterialCount(), subMeshes), range.count);
    MaterialPropertyBlock block;
    for (int k = 0; k < n; ++k)
    {
        const std::size_t entry = std::size_t(range.first + k);
        if (entry >= r.m_SceneEntries.size())
            break;
        const ColorRGBA stored = std::size_t(k) < record->originalColors.size() ? record->originalColors[std::size_t(k)]
                                                                                 : ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
        const float inverseCutoff =
            std::size_t(k) < record->inverseAlphaCutoff.size() ? record->inverseAlphaCutoff[std::size_t(k)] : 1.0f;
        // One block serves all the sub-meshes, so the previous one's values are cleared first.
        block.Clear();
        block.AddMatrix(FastPropertyName("_TerrainEngineBendTree"), bend);
        block.AddColor(FastPropertyName("_Color"),
                       ColorRGBA(stored.r * tint.r, stored.g * tint.g, stored.b * tint.b, stored.a * tint.a));
        // An inverse cutoff of 2 gives 0.25; a missing entry counts as 1 and gives 0.5.
        block.AddFloat(FastPropertyName("_Cutoff"), 0.5f / inverseCutoff);
        block.AddVector(FastPropertyName("_Scale"), Vector4f(tree->widthScale, tree->heightScale, tree->widthScale, 1.0f));
        block.AddVector(FastPropertyName("_SquashPlaneNormal"),
                        Vector4f(m_CameraForward.x, m_CameraForward.y, m_CameraForward.z, halfWidth * second));
        block.AddFloat(FastPropertyName("_SquashAmount"), squash);
        block.AddVector(FastPropertyName("_Wind"), wind);
        SceneEntry& sceneEntry = r.m_SceneEntries[entry];
        // Unchecked cast: it holds only while the scene entries point to TreeMeshRenderer objects.
        auto* renderer = static_cast<TreeMeshRenderer*>(sceneEntry.renderable);
        renderer->SetPropertyBlock(block);
        renderer->SetLayer(m_Layer);
        // Read back from the renderer because SetLayer turns a layer outside 0 to 31 into 0, and
        // both must agree.
        sceneEntry.layer = renderer->GetLayer();
        renderer->SetCastShadows(opaque);
        renderer->SetReceiveShadows(opaque);
        // Only -1 passes through; another index reaches the renderer as 254, not as itself.
        renderer->SetLightmapIndex(r.m_LightmapIndex == -1 ? -1 : 254);
    }
}
