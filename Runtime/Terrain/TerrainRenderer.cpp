/*
 * Keeps a terrain's patches in a flat quadtree, picks the ones to draw for a camera and hands them
 * over as pooled intermediate renderers. A frame needs a fixed order: SelectLevels marks nodes as
 * hidden, split or drawn, SetNeighbours joins the terrains, EnforceNeighbourLevels refines across
 * them, and Draw compares the new modes with the previous ones, releases or flags buffers and
 * emits node renderers. Vertex and index data are built later, in RenderNode, when a node renderer
 * draws. Node renderers hold a node index and a shared, counted link, which lets a reset or a
 * destructor cut them off in between.
 */
#include "Runtime/Terrain/TerrainRenderer.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/IntermediateRenderer.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Pools/BlockPool.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Terrain/TerrainData.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

// Ties a terrain renderer to the node renderers it handed out this frame: a renderer that is
// reset or destroyed before they draw leaves them drawing nothing.
struct TerrainRendererLink
{
    // Null once the terrain renderer has detached; node renderers check it before every draw.
    TerrainRenderer* renderer = nullptr;
    // Number of node renderers holding this link. The terrain renderer itself is not counted, so
    // zero alone does not end the link's life.
    int references = 0;
};

namespace
{
constexpr std::size_t kNodeRendererBubbleBytes = 65536;

// One set of hooks for all terrain renderers; Draw reads it afresh, so a change takes effect at
// each renderer's next Draw.
TerrainSplatMaterialHooks g_MaterialHooks;

// Every live terrain renderer, so that one going away is unlinked from the others' neighbours.
dynamic_array<TerrainRenderer*>& LiveTerrainRenderers()
{
    static dynamic_array<TerrainRenderer*> renderers(kMemTerrain);
    return renderers;
}

// The link is deleted by whichever side lets go last: here when the last node renderer goes after
// the terrain renderer detached, or in DetachNodeRenderers when no node renderer is left. While
// the terrain renderer is attached, a count of zero keeps the link for the next frame.
void ReleaseLink(TerrainRendererLink* link)
{
    if (--link->references == 0 && link->renderer == nullptr)
        MORVO_DELETE(link, kMemTerrain);
}

// Draws one patch with one material by calling back into its terrain renderer. It keeps an index
// and not a node pointer, and its memory is a pool block, so it must end through Destroy and not
// through delete.
class QuadTreeNodeRenderer final : public IntermediateRenderer
{
public:
    void Initialize(TerrainRendererLink& link, int nodeIndex, const Matrix4x4f& matrix, const AABB& localBounds,
                    PPtr<Material> material, int layer, bool castShadows, int lightmapIndex)
    {
        m_Link = &link;
        // Balanced by ReleaseLink in Destroy; calling Initialize twice on one object would leave
        // the count one too high and the link would never be deleted.
        ++link.references;
        m_NodeIndex = nodeIndex;
        IntermediateRenderer::Initialize(matrix, localBounds, material, layer, castShadows, true);
        SetLightmapIndex(lightmapIndex);
    }
    void Destroy() override;
    void Render(int, const ChannelBinding& channels) override
    {
        if (m_Link != nullptr && m_Link->renderer != nullptr)
            m_Link->renderer->RenderNode(m_NodeIndex, channels, m_CustomProperties);
    }
    void Render(int subsetIndex) override
    {
        // Without bindings from the caller each of the four channels is bound to itself. The
        // subset index has no effect, since a patch is a single draw.
        ChannelBinding channels;
        for (int channel : {kShaderChannelVertex, kShaderChannelNormal, kShaderChannelTexCoord0, kShaderChannelTexCoord1})
            channels.Bind(channel, channel);
        Render(subsetIndex, channels);
    }

private:
    TerrainRendererLink* m_Link = nullptr;
    int m_NodeIndex = -1;
};

BlockPool* g_NodeRendererPool = nullptr;
int g_LiveNodeRenderers = 0;
// Set when a release of the pool was asked for while node renderers were still alive; the last
// Destroy then deletes the pool.
bool g_NodeRendererPoolReleaseWaiting = false;

void DeleteNodeRendererPool()
{
    MORVO_DELETE(g_NodeRendererPool, kMemPoolAlloc);
    g_NodeRendererPool = nullptr;
    g_NodeRendererPoolReleaseWaiting = false;
}

// The order matters: the link is released while the member can still be read, the destructor runs
// by hand because the object was made with placement new, and the block goes back to the pool
// last. The pool itself may be deleted in the final step, so nothing may touch the object or the
// pool afterwards.
void QuadTreeNodeRenderer::Destroy()
{
    if (m_Link != nullptr)
        ReleaseLink(m_Link);
    m_Link = nullptr;
    this->~QuadTreeNodeRenderer();
    g_NodeRendererPool->Deallocate(this);
    if (--g_LiveNodeRenderers == 0 && g_NodeRendererPoolReleaseWaiting)
        DeleteNodeRendererPool();
}

// Creates the pool on first use. Returns null when the pool has no block to give, and then the
// live count stays unchanged.
QuadTreeNodeRenderer* MakeNodeRenderer()
{
    if (g_NodeRendererPool == nullptr)
        g_NodeRendererPool = MORVO_NEW(BlockPool, kMemPoolAlloc)(true, "QuadTreeNodeRenderer", sizeof(QuadTreeNodeRenderer),
                                                                  kNodeRendererBubbleBytes, kMemPoolAlloc);
    // A new renderer cancels a waiting release, so the pool then stays until
    // ReleaseQuadTreeNodeRendererPool is called again.
    g_NodeRendererPoolReleaseWaiting = false;
    void* block = g_NodeRendererPool->Allocate();
    if (block == nullptr)
        return nullptr;
    ++g_LiveNodeRenderers;
    return new (block) QuadTreeNodeRenderer();
}
} // namespace

int CountLiveQuadTreeNodeRenderers()
{
    return g_LiveNodeRenderers;
}

// Deletes the pool at once when no node renderer is alive, else leaves it to the last Destroy,
// because live renderers occupy the pool's blocks.
void ReleaseQuadTreeNodeRendererPool()
{
    if (g_NodeRendererPool == nullptr)
        return;
    if (g_LiveNodeRenderers == 0)
        DeleteNodeRendererPool();
    else
        g_NodeRendererPoolReleaseWaiting = true;
}

void SetTerrainSplatMaterialHooks(const TerrainSplatMaterialHooks& hooks)
{
    g_MaterialHooks = hooks;
}

TerrainCameraView TerrainCameraViewOf(Camera& camera)
{
    TerrainCameraView view;
    // A camera without a Transform keeps the view's default position.
    if (Transform* transform = camera.QueryComponent<Transform>())
        view.position = transform->GetPosition();
    view.fieldOfView = camera.GetFieldOfView();
    view.nearClip = camera.GetNear();
    view.pixelHeight = camera.GetPixelRect().height;
    return view;
}

TerrainRenderer::TerrainRenderer(PPtr<TerrainData> asset, const Vector3f& position, int lightmapIndex)
    : m_Nodes(kMemTerrain), m_FreeBuffers(kMemTerrain), m_SplatMaterials(kMemTerrain), m_Asset(asset),
      m_Position(position), m_LightmapIndex(lightmapIndex)
{
    LiveTerrainRenderers().push_back(this);
    BuildNodes();
}

// Detaching comes first, so node renderers that are still listed find a null renderer. The hook
// state goes to the release function remembered in Draw, which may differ from the one installed
// now. Other terrains' neighbour pointers to this one are cleared, since FindNode and the height
// lookups follow them without any further check.
TerrainRenderer::~TerrainRenderer()
{
    DetachNodeRenderers();
    if (m_SplatState != nullptr && m_ReleaseSplatState != nullptr)
        m_ReleaseSplatState(m_SplatState);
    dynamic_array<TerrainRenderer*>& live = LiveTerrainRenderers();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    for (TerrainRenderer* other : live)
        for (TerrainRenderer*& neighbour : other->m_Neighbours)
            if (neighbour == this)
                neighbour = nullptr;
    FreeNodes();
}

// Looks the asset up by instance ID on each call instead of keeping a pointer, so the result can
// turn null between frames and callers have to check it.
TerrainData* TerrainRenderer::GetTerrainData() const
{
    return static_cast<TerrainData*>(InstanceIDToObjectOfClass(m_Asset.GetInstanceID(), ClassID::TerrainData));
}

const Heightmap* TerrainRenderer::GetSourceHeightmap() const
{
    TerrainData* data = GetTerrainData();
    return data != nullptr ? &data->GetHeightmap() : nullptr;
}

// Nodes lie level by level from the finest (0) to the root, row by row within a level. Level k has
// 4^(m_Levels - k) nodes. With m_Levels = 2 the levels hold 16, 4 and 1 nodes, so patch (1, 0) of
// level 1 is 16 + 0 * 2 + 1 = 17 and the root is 20. Returns -1 for anything outside the tree,
// which FindNode, Child and the parent lookups rely on.
int TerrainRenderer::GetNodeIndex(int px, int py, int level) const
{
    if (m_Nodes.empty() || level < 0 || level > m_Levels)
        return -1;
    const int perSide = 1 << (m_Levels - level);
    if (px < 0 || py < 0 || px >= perSide || py >= perSide)
        return -1;
    int index = 0;
    for (int k = 0; k < level; ++k)
        index += 1 << (2 * (m_Levels - k));
    return index + py * perSide + px;
}

QuadTreeNode* TerrainRenderer::GetNode(int px, int py, int level)
{
    const int index = GetNodeIndex(px, py, level);
    return index >= 0 ? &m_Nodes[std::size_t(index)] : nullptr;
}

const QuadTreeNode* TerrainRenderer::GetNode(int px, int py, int level) const
{
    const int index = GetNodeIndex(px, py, level);
    return index >= 0 ? &m_Nodes[std::size_t(index)] : nullptr;
}

// The two bits of c pick the quadrant: child 3 of patch (1, 0) at level 1 is patch (2 * 1 + 1, 2 *
// 0 + 1) = (3, 1) at level 0.
QuadTreeNode* TerrainRenderer::Child(const QuadTreeNode& node, int c)
{
    return node.level > 0 ? GetNode(2 * node.px + (c & 1), 2 * node.py + (c >> 1), node.level - 1) : nullptr;
}

// The coarsest level comes last and has a single node, so the root is the last element.
QuadTreeNode* TerrainRenderer::Root()
{
    return m_Nodes.empty() ? nullptr : &m_Nodes.back();
}

// Clears the array without releasing buffers, so callers must have released them first. Node
// pointers from GetNode and indices taken before this call no longer hold. When there is nothing
// to draw the tree stays empty and Root returns null, which turns selection, refinement and
// drawing into no-ops.
void TerrainRenderer::BuildNodes()
{
    m_Nodes.clear();
    m_Levels = 0;
    const Heightmap* heightmap = GetSourceHeightmap();
    // A height field without samples has no patches to draw.
    if (heightmap == nullptr || heightmap->GetTotalPatchCount() <= 0 || heightmap->GetRawHeights().empty())
        return;
    m_Levels = heightmap->GetLevels();
    // The array has to be sized before the loop, because GetNodeIndex answers -1 for an empty
    // tree. The total patch count must equal the sum over all levels, for example 16 + 4 + 1 = 21
    // for m_Levels = 2.
    m_Nodes.resize(std::size_t(heightmap->GetTotalPatchCount()));
    for (int level = 0; level <= m_Levels; ++level)
    {
        const int perSide = 1 << (m_Levels - level);
        for (int py = 0; py < perSide; ++py)
            for (int px = 0; px < perSide; ++px)
            {
                QuadTreeNode& node = m_Nodes[std::size_t(GetNodeIndex(px, py, level))];
                // The defaults matter: both modes hidden sends the first draw down the newly drawn
                // path, and an edge mask of -1 equals no real mask (0 to 15).
                node = QuadTreeNode();
                node.px = px;
                node.py = py;
                node.level = level;
                node.error = heightmap->GetPatchError(px, py, level);
                node.worldBounds = heightmap->GetPatchBounds(px, py, level);
                // The height field's bounds are relative to the terrain; selection measures
                // distances in world space.
                node.worldBounds.m_Center += m_Position;
            }
    }
}

void TerrainRenderer::FreeNodes()
{
    for (QuadTreeNode& node : m_Nodes)
        ReleaseBuffer(node);
    DeleteFreeBuffers();
    m_Nodes.clear();
}

void TerrainRenderer::ResetRenderer()
{
    // Node renderers of this frame name nodes of the tree that goes now.
    DetachNodeRenderers();
    // Buffers move to the free list before BuildNodes drops the nodes, which hold the only other
    // pointers to them. The free list is kept, so the new tree can reuse them.
    for (QuadTreeNode& node : m_Nodes)
    {
        ReleaseBuffer(node);
        node.mode = node.previousMode = QuadTreeNode::kHidden;
    }
    BuildNodes();
}

void TerrainRenderer::ReloadErrors()
{
    const Heightmap* heightmap = GetSourceHeightmap();
    // A height field whose shape changed waits for the reset that follows the change.
    if (heightmap == nullptr || heightmap->GetLevels() != m_Levels ||
        heightmap->GetTotalPatchCount() != int(m_Nodes.size()))
        return;
    for (QuadTreeNode& node : m_Nodes)
        node.error = heightmap->GetPatchError(node.px, node.py, node.level);
}

void TerrainRenderer::ReloadBounds()
{
    const Heightmap* heightmap = GetSourceHeightmap();
    if (heightmap == nullptr || heightmap->GetLevels() != m_Levels ||
        heightmap->GetTotalPatchCount() != int(m_Nodes.size()))
        return;
    for (QuadTreeNode& node : m_Nodes)
    {
        node.worldBounds = heightmap->GetPatchBounds(node.px, node.py, node.level);
        node.worldBounds.m_Center += m_Position;
    }
}

// Does not detach this frame's node renderers: the tree stays, so they can still draw and build
// new buffers in RenderNode.
void TerrainRenderer::ReleaseAllBuffers()
{
    for (QuadTreeNode& node : m_Nodes)
    {
        ReleaseBuffer(node);
        // A patch that stays drawn builds a new buffer when it next draws.
        node.flags |= QuadTreeNode::kVerticesStale | QuadTreeNode::kIndicesStale;
    }
    DeleteFreeBuffers();
}

void TerrainRenderer::DeleteFreeBuffers()
{
    // Without a device there is nothing to give the buffers back to: they went with it.
    if (IsGfxDeviceCreated())
        for (VBO* buffer : m_FreeBuffers)
            GetGfxDevice().DeleteVBO(buffer);
    m_FreeBuffers.clear();
}

// Puts the buffer on the free list instead of deleting it. The stale flags are cleared along with
// it, so a caller that wants a rebuild must set them after this call; RenderNode also sets them
// whenever it gives a node a buffer.
void TerrainRenderer::ReleaseBuffer(QuadTreeNode& node)
{
    if (node.vbo == nullptr)
        return;
    m_FreeBuffers.push_back(node.vbo);
    node.flags &= std::uint8_t(~(QuadTreeNode::kVerticesStale | QuadTreeNode::kIndicesStale));
    node.vbo = nullptr;
}

// Cuts off all node renderers emitted so far. With references left, the link lives on with a null
// renderer until the last of them is destroyed; the next EmitRenderers makes a new link.
void TerrainRenderer::DetachNodeRenderers()
{
    if (m_Link == nullptr)
        return;
    m_Link->renderer = nullptr;
    if (m_Link->references == 0)
        MORVO_DELETE(m_Link, kMemTerrain);
    m_Link = nullptr;
}

void TerrainRenderer::SelectLevels(const TerrainCameraView& view, int maximumLevel, float pixelError,
                                   float baseMapDistance)
{
    // Despite its name this is the finest level Select descends to: 0 allows full detail, and
    // m_Levels draws the root alone before any refinement.
    m_MaximumLevel = std::clamp(maximumLevel, 0, m_Levels);
    // The near distance cancels out, leaving k = 1 / tan(half the field of view). For 60 degrees,
    // a pixel height of 1000 and a pixel error of 5, k is about 1.732 and the scale 1.732 / (10 /
    // 1000) = 173.2. A patch with error 2 is then coarse enough beyond a distance of about 346.
    const float t = std::tan(view.fieldOfView * 0.5f / 360.0f * 2.0f * 3.14159265358979323846f) * view.nearClip;
    const float k = view.nearClip / std::fabs(t);
    m_LevelOfDetailScale = k / (2.0f * pixelError / view.pixelHeight);
    m_CameraPosition = view.position;
    m_BaseMapDistanceSquared = baseMapDistance * baseMapDistance;
    if (QuadTreeNode* root = Root())
        Select(*root);
}

bool TerrainRenderer::IsNear(const QuadTreeNode& node) const
{
    // The same strict test as in Select: with a base map distance of 0 no patch is near, not even
    // one the camera is inside.
    return AABBSqrDistance(m_CameraPosition, node.worldBounds) < m_BaseMapDistanceSquared;
}

// Relies on and keeps the rule that everything below a hidden node is hidden, which is why it can
// stop at the first hidden child. Code that shows a node must therefore show it through its
// ancestors, as Select and ForceSplit do.
void TerrainRenderer::HideDescendants(const QuadTreeNode& node)
{
    if (node.level == 0)
        return;
    for (int c = 0; c < 4; ++c)
    {
        QuadTreeNode* child = Child(node, c);
        // A hidden node's subtree is hidden already.
        if (child != nullptr && child->mode != QuadTreeNode::kHidden)
        {
            child->mode = QuadTreeNode::kHidden;
            HideDescendants(*child);
        }
    }
}

void TerrainRenderer::Select(QuadTreeNode& node)
{
    const float distanceSquared = AABBSqrDistance(m_CameraPosition, node.worldBounds);
    const float projected = m_LevelOfDetailScale * node.error;
    // Compares squares to avoid a square root. Inside a node's bounds the distance is 0, so the
    // test fails and the node splits down to m_MaximumLevel; an infinite error has the same effect
    // at a finite distance.
    if (projected * projected < distanceSquared || node.level <= m_MaximumLevel)
    {
        node.mode = QuadTreeNode::kDrawn;
        node.flags = std::uint8_t((node.flags & ~QuadTreeNode::kNear) |
                                  (distanceSquared < m_BaseMapDistanceSquared ? QuadTreeNode::kNear : 0));
        HideDescendants(node);
        return;
    }
    node.mode = QuadTreeNode::kSplit;
    for (int c = 0; c < 4; ++c)
        if (QuadTreeNode* child = Child(node, c))
            Select(*child);
}

void TerrainRenderer::SetNeighbours(TerrainRenderer* top, TerrainRenderer* right, TerrainRenderer* bottom,
                                    TerrainRenderer* left)
{
    m_Neighbours[kTerrainSideTop] = top;
    m_Neighbours[kTerrainSideRight] = right;
    m_Neighbours[kTerrainSideBottom] = bottom;
    m_Neighbours[kTerrainSideLeft] = left;
}

// Finds the node of the same level next to a patch, where px or py may lie one step outside this
// terrain. Stepping left from px = -1 enters the left terrain at its last column, n - 1, with py
// unchanged, and the next round finds the node there. Returns null at an open border, for a
// diagonal step, or when the terrain reached has no such level; owner is set only on success.
QuadTreeNode* TerrainRenderer::FindNode(int px, int py, int level, TerrainRenderer*& owner) const
{
    TerrainRenderer* current = const_cast<TerrainRenderer*>(this);
    // Terrains of different sizes could lead round in circles: a few steps reach any direct neighbour.
    for (int step = 0; step < 4 && current != nullptr && !current->m_Nodes.empty() && current->m_Levels >= level;
         ++step)
    {
        const int n = 1 << (current->m_Levels - level);
        if (px >= 0 && py >= 0 && px < n && py < n)
        {
            owner = current;
            return current->GetNode(px, py, level);
        }
        const bool pyInside = py >= 0 && py < n;
        const bool pxInside = px >= 0 && px < n;
        if (px == -1 && pyInside)
        {
            current = current->m_Neighbours[kTerrainSideLeft];
            px = n - 1;
        }
        else if (px == n && pyInside)
        {
            current = current->m_Neighbours[kTerrainSideRight];
            px = 0;
        }
        else if (py == n && pxInside)
        {
            current = current->m_Neighbours[kTerrainSideTop];
            py = 0;
        }
        else if (py == -1 && pxInside)
        {
            current = current->m_Neighbours[kTerrainSideBottom];
            py = n - 1;
        }
        else
            return nullptr;
    }
    return nullptr;
}

namespace
{
// Offsets of the four sides, in edge-mask bit order.
const int kSideOffsets[kTerrainSideCount][2] = {{-1, 0}, {1, 0}, {0, 1}, {0, -1}};
} // namespace

void TerrainRenderer::EnforceNeighbourLevels()
{
    if (QuadTreeNode* root = Root())
        EnforceNeighbourLevels(*root);
}

// Walks down to the drawn nodes and looks at the same-level node on each side. If that one is
// hidden, a coarser patch covers it. A parent that is drawn means one level of difference, which
// the edge mask can handle; a hidden parent means two or more and is forced into view.
void TerrainRenderer::EnforceNeighbourLevels(QuadTreeNode& node)
{
    if (node.mode == QuadTreeNode::kSplit)
    {
        for (int c = 0; c < 4; ++c)
            if (QuadTreeNode* child = Child(node, c))
                EnforceNeighbourLevels(*child);
        return;
    }
    if (node.mode != QuadTreeNode::kDrawn)
        return;
    for (const auto& offset : kSideOffsets)
    {
        TerrainRenderer* owner = nullptr;
        QuadTreeNode* other = FindNode(node.px + offset[0], node.py + offset[1], node.level, owner);
        // A root has no parent to bring into view, so it is left out before the parent is looked
        // up.
        if (other == nullptr || other->mode != QuadTreeNode::kHidden || other->level >= owner->m_Levels)
            continue;
        QuadTreeNode* parent = owner->GetNode(other->px / 2, other->py / 2, other->level + 1);
        // The area is drawn two or more levels coarser: bring it to one level coarser.
        if (parent != nullptr && parent->mode == QuadTreeNode::kHidden)
            owner->ForceSplit(*parent);
    }
}

// Brings a hidden node into view by splitting the drawn ancestor that covers it, one level at a
// time. If a level 3 node is drawn and a level 1 node is wanted, the recursion first splits level
// 3 into four level 2 nodes, then the right one of those into four level 1 nodes. A parent that is
// already split needs nothing.
void TerrainRenderer::ForceSplit(QuadTreeNode& node)
{
    QuadTreeNode* parent = GetNode(node.px / 2, node.py / 2, node.level + 1);
    if (parent == nullptr)
        return;
    if (parent->mode == QuadTreeNode::kHidden)
        ForceSplit(*parent);
    if (parent->mode != QuadTreeNode::kDrawn)
        return;
    QuadTreeNode* children[4];
    for (int c = 0; c < 4; ++c)
    {
        children[c] = Child(*parent, c);
        if (children[c] == nullptr)
            continue;
        QuadTreeNode& child = *children[c];
        child.mode = QuadTreeNode::kDrawn;
        // These children were not reached by Select this frame, so their near flag has to be
        // worked out here.
        child.flags = std::uint8_t((child.flags & ~QuadTreeNode::kNear) | (IsNear(child) ? QuadTreeNode::kNear : 0));
        HideDescendants(child);
    }
    // The new children may themselves touch patches two or more levels coarser, so the refinement
    // spreads outwards, also into neighbouring terrains. It ends because each split asked for here
    // produces nodes coarser than the child that asked.
    for (QuadTreeNode* child : children)
        if (child != nullptr)
            EnforceNeighbourLevels(*child);
    parent->mode = QuadTreeNode::kSplit;
}

// A bit is cleared only where the neighbour is hidden, that is, covered by a coarser patch; an
// open border counts as full resolution. With just the left side coarser the mask is 15 - 1 = 14.
// It reads the neighbours' final modes, so every terrain must have been through
// EnforceNeighbourLevels before any of them draws.
int TerrainRenderer::ComputeEdgeMask(const QuadTreeNode& node) const
{
    int mask = 0;
    for (int side = 0; side < kTerrainSideCount; ++side)
    {
        TerrainRenderer* owner = nullptr;
        const QuadTreeNode* other =
            FindNode(node.px + kSideOffsets[side][0], node.py + kSideOffsets[side][1], node.level, owner);
        if (other == nullptr || other->mode != QuadTreeNode::kHidden)
            mask |= 1 << side;
    }
    return mask;
}

void TerrainRenderer::Draw(Camera* camera, int layer, bool castShadows, PPtr<Material> materialTemplate)
{
    m_Camera = camera;
    m_Layer = layer;
    m_CastShadows = castShadows;
    m_SplatMaterials.clear();
    m_BaseMapMaterial = materialTemplate;
    TerrainData* data = GetTerrainData();
    // State made by other hooks than the installed ones is released now, by the ones that made it.
    if (m_SplatState != nullptr && m_ReleaseSplatState != g_MaterialHooks.releaseState)
    {
        if (m_ReleaseSplatState != nullptr)
            m_ReleaseSplatState(m_SplatState);
        m_SplatState = nullptr;
    }
    // Remembered before the hooks below can store state, so that state is later released by the
    // function belonging to them.
    m_ReleaseSplatState = g_MaterialHooks.releaseState;
    if (data != nullptr && g_MaterialHooks.getSplatPassMaterials != nullptr)
        g_MaterialHooks.getSplatPassMaterials(m_SplatState, *data, materialTemplate, m_SplatMaterials);
    // Without splat materials the patches still draw, with the template.
    if (m_SplatMaterials.empty())
        m_SplatMaterials.push_back(materialTemplate);
    if (data != nullptr && g_MaterialHooks.getBaseMapMaterial != nullptr)
    {
        const PPtr<Material> baseMap = g_MaterialHooks.getBaseMapMaterial(m_SplatState, *data, materialTemplate);
        // Instance ID 0 means no base map, and the far patches keep the template set above.
        if (baseMap.GetInstanceID() != 0)
            m_BaseMapMaterial = baseMap;
    }
    if (QuadTreeNode* root = Root())
        DrawNode(*root);
}

void TerrainRenderer::ReleaseChildSubtrees(QuadTreeNode& node)
{
    if (node.level == 0)
        return;
    for (int c = 0; c < 4; ++c)
        if (QuadTreeNode* child = Child(node, c))
            ReleaseSubtree(*child);
}

// Goes by previousMode, because buffers belong to what was drawn last time; the current modes were
// already overwritten by the selection. Resetting previousMode makes these nodes count as newly
// drawn when they come back.
void TerrainRenderer::ReleaseSubtree(QuadTreeNode& node)
{
    if (node.previousMode == QuadTreeNode::kHidden)
        return;
    if (node.previousMode == QuadTreeNode::kDrawn)
        ReleaseBuffer(node);
    else
        ReleaseChildSubtrees(node);
    node.previousMode = QuadTreeNode::kHidden;
}

// Moves each node from its previous mode to the current one. A node that stops being drawn returns
// its buffer, a split node that becomes drawn or hidden releases the buffers below it, and a drawn
// node gets its stale flags. Nothing is uploaded here.
void TerrainRenderer::DrawNode(QuadTreeNode& node)
{
    switch (node.mode)
    {
    case QuadTreeNode::kDrawn:
    {
        const int mask = ComputeEdgeMask(node);
        if (node.previousMode != QuadTreeNode::kDrawn)
        {
            ReleaseBuffer(node);
            const Heightmap* heightmap = GetSourceHeightmap();
            // Bounds are needed for the node renderer before RenderNode has built any vertices. If
            // the asset no longer matches the tree, they come from the stored world bounds with
            // the terrain's position taken off again.
            if (heightmap != nullptr && heightmap->GetLevels() == m_Levels &&
                heightmap->GetTotalPatchCount() == int(m_Nodes.size()))
                node.drawRecord.localAABB = heightmap->GetPatchBounds(node.px, node.py, node.level);
            else
                node.drawRecord.localAABB = AABB(node.worldBounds.m_Center - m_Position, node.worldBounds.m_Extent);
            node.flags |= QuadTreeNode::kVerticesStale | QuadTreeNode::kIndicesStale;
            node.edgeMask = mask;
        }
        else if (node.error == std::numeric_limits<float>::infinity())
        {
            // Heights changed under a delayed update: rebuilt every frame until errors are recomputed.
            node.flags |= QuadTreeNode::kVerticesStale;
            if (mask != node.edgeMask)
            {
                node.flags |= QuadTreeNode::kIndicesStale;
                node.edgeMask = mask;
            }
        }
        else if (mask != node.edgeMask)
        {
            // A changed neighbour level affects the strip alone; the 289 vertices do not depend on
            // the edge mask and are kept.
            node.flags |= QuadTreeNode::kIndicesStale;
            node.edgeMask = mask;
        }
        EmitRenderers(node);
        if (node.previousMode == QuadTreeNode::kSplit)
            ReleaseChildSubtrees(node);
        break;
    }
    case QuadTreeNode::kSplit:
        // The patch's buffer goes to the free list, where one of its children can pick it up when
        // it draws.
        if (node.previousMode == QuadTreeNode::kDrawn)
            ReleaseBuffer(node);
        for (int c = 0; c < 4; ++c)
            if (QuadTreeNode* child = Child(node, c))
                DrawNode(*child);
        break;
    default:
        if (node.previousMode == QuadTreeNode::kSplit)
            ReleaseChildSubtrees(node);
        else if (node.previousMode == QuadTreeNode::kDrawn)
            ReleaseBuffer(node);
        break;
    }
    node.previousMode = node.mode;
}

// Near patches get one node renderer per splat material, all drawing the same buffer, and far ones
// a single renderer with the base map. The link is made on the first emission and shared until the
// next detach.
void TerrainRenderer::EmitRenderers(QuadTreeNode& node)
{
    IntermediateRendererList* list = GetIntermediateRendererListFor(m_Camera);
    if (list == nullptr)
        return;
    if (m_Link == nullptr)
    {
        m_Link = MORVO_NEW(TerrainRendererLink, kMemTerrain)();
        m_Link->renderer = this;
    }
    Matrix4x4f matrix;
    matrix.SetTranslate(m_Position);
    // Works only for a node that is an element of m_Nodes, not for a copy.
    const int nodeIndex = int(&node - m_Nodes.data());
    auto emit = [&](PPtr<Material> material) {
        QuadTreeNodeRenderer* renderer = MakeNodeRenderer();
        if (renderer == nullptr)
            return;
        renderer->Initialize(*m_Link, nodeIndex, matrix, node.drawRecord.localAABB, material, m_Layer, m_CastShadows,
                             m_LightmapIndex);
        list->Add(renderer, renderer->GetLayer());
    };
    if (node.flags & QuadTreeNode::kNear)
        for (PPtr<Material> material : m_SplatMaterials)
            emit(material);
    else
        emit(m_BaseMapMaterial);
}

// Builds on demand, so a patch that is never rendered costs no buffer. The first of several
// renderers of a patch does the work and clears the flags; the others just draw. When a build
// fails the flag stays set, and the next call tries again.
void TerrainRenderer::RenderNode(int nodeIndex, const ChannelBinding& channels, const MaterialPropertyBlock* properties)
{
    // Without a device (batch mode) nothing is built or drawn.
    if (nodeIndex < 0 || nodeIndex >= int(m_Nodes.size()) || !IsGfxDeviceCreated())
        return;
    QuadTreeNode& node = m_Nodes[std::size_t(nodeIndex)];
    GfxDevice& device = GetGfxDevice();
    if (node.vbo == nullptr)
    {
        if (!m_FreeBuffers.empty())
        {
            node.vbo = m_FreeBuffers.back();
            m_FreeBuffers.pop_back();
        }
        else
            node.vbo = device.CreateVBO();
        if (node.vbo == nullptr)
            return;
        // A recycled buffer still holds another patch's data and a new one holds none, so both
        // parts must be built before drawing.
        node.flags |= QuadTreeNode::kVerticesStale | QuadTreeNode::kIndicesStale;
    }
    if (node.flags & QuadTreeNode::kVerticesStale)
    {
        // A patch the asset no longer has draws nothing.
        if (!BuildPatchVertices(*node.vbo, node.drawRecord, node.px, node.py, node.level, *this))
            return;
        node.flags &= std::uint8_t(~QuadTreeNode::kVerticesStale);
    }
    if (node.flags & QuadTreeNode::kIndicesStale)
    {
        if (!BuildPatchIndices(*node.vbo, node.drawRecord, node.edgeMask))
            return;
        node.flags &= std::uint8_t(~QuadTreeNode::kIndicesStale);
    }
    if (properties != nullptr)
        device.SetMaterialPropertyBlock(properties);
    const SubMesh& record = node.drawRecord;
    node.vbo->DrawVBO(channels, record.firstByte, record.indexCount, MeshTopology(record.topology), record.firstVertex,
                      record.vertexCount);
}
