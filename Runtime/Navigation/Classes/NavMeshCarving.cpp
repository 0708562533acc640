// The carving manager: records of carving obstacles, the areas they left, and the rebuilding of
// the tiles they touch from the scene asset's stored tiles.
#include "Runtime/Navigation/Carving/CarveTile.h"
#include "Runtime/Navigation/Classes/NavMeshAsset.h"
#include "Runtime/Navigation/Classes/NavMeshManager.h"
#include "Runtime/Navigation/Classes/NavMeshSettings.h"
#include "Runtime/Navigation/NavMesh/TiledNavMesh.h"

#include <algorithm>
#include <vector>

namespace
{
// A record whose bounds were never filled fails the validity test, so it touches no tile until
// CollectChanges has given it a box.
bool Overlap(const MinMaxBounds& a, const MinMaxBounds& b)
{
    return a.IsValid() && b.IsValid() && AABBsOverlap(AABB::FromMinMaxBounds(a), AABB::FromMinMaxBounds(b));
}

// What scripts and link components set on a baked connection at run time.
struct ConnectionState
{
    // Zero is an ordinary value here: the three fields are copied back as they were read, in the
    // order of the tile's connections.
    std::uint32_t userId;
    float costOverride;
    bool activated;
};

// A tile restored from the stored set would come back with its baked connections as stored: a link
// a script switched off would be usable again and its owning component forgotten.
void RememberConnections(const nmTiledNavMesh& navMesh, int slot, std::vector<ConnectionState>& states)
{
    // The caller reuses one vector for all tiles, so leftovers of the previous tile must go even
    // when this slot turns out to be empty.
    states.clear();
    const nmNavTile* tile = navMesh.GetTile(slot);
    for (int i = 0; tile != nullptr && tile->header != nullptr && i < tile->header->offMeshConCount; ++i)
    {
        const nmNavOffMeshCon& con = tile->offMeshCons[i];
        states.push_back({con.userId, con.costOverride, tile->polys[con.poly].flags != 0});
    }
}

// Entries are matched by position, so connection i of the restored tile must be the one that was
// connection i before. The shorter of the two counts ends the loop.
void RestoreConnections(nmTiledNavMesh& navMesh, int slot, const std::vector<ConnectionState>& states)
{
    const nmNavTile* tile = navMesh.GetTile(slot);
    const int count = tile != nullptr && tile->header != nullptr ? tile->header->offMeshConCount : 0;
    for (int i = 0; i < count && std::size_t(i) < states.size(); ++i)
    {
        // The reference is encoded from slot and index after the restore instead of being kept
        // from before it, as the tile behind the slot has been put back in between.
        const nmNavPolyRef ref = navMesh.EncodeOffMeshConnectionRef(slot, i);
        navMesh.SetOffMeshConnectionUserId(ref, states[std::size_t(i)].userId);
        navMesh.SetOffMeshConnectionCostOverride(ref, states[std::size_t(i)].costOverride);
        navMesh.SetOffMeshConnectionActivated(ref, states[std::size_t(i)].activated);
    }
}
} // namespace

NavMeshCarving::NavMeshCarving() : m_Records(kMemDynamicArray), m_DirtyBounds(kMemDynamicArray) {}

NavMeshCarving::~NavMeshCarving()
{
    for (CarveRecord& record : m_Records)
        record.obstacle->carvingIndex = -1;
}

// The new record has no valid bounds and cuts nothing yet; it starts carving once the obstacle
// answers true to NeedsRecarve. The obstacle must not have a record already, since its
// carvingIndex can hold only one.
void NavMeshCarving::AddObstacle(NavMeshObstacleClient& obstacle)
{
    CarveRecord record;
    std::fill(record.shape.m_Data, record.shape.m_Data + 16, 0.0f);
    record.extents = Vector3f();
    record.obstacle = &obstacle;
    obstacle.carvingIndex = int(m_Records.size());
    m_Records.push_back(record);
}

void NavMeshCarving::RemoveObstacle(int& index)
{
    if (index < 0 || index >= int(m_Records.size()))
    {
        index = -1;
        return;
    }
    // The vacated area has to be queued before the record is overwritten; the next Update restores
    // the tiles under it.
    if (m_Records[index].bounds.IsValid())
        m_DirtyBounds.push_back(m_Records[index].bounds);
    const CarveRecord last = m_Records.back();
    m_Records[index] = last;
    // With records A, B, C, removing index 0 puts C in slot 0 and tells C's obstacle 0.
    last.obstacle->carvingIndex = index;
    m_Records.pop_back();
    // This must stay the last write: when the removed record is itself the last one and index is
    // its obstacle's own carvingIndex, the line that informs the moved obstacle has just written
    // the old position there.
    index = -1;
}

bool NavMeshCarving::CollectChanges()
{
    bool changed = false;
    for (CarveRecord& record : m_Records)
    {
        if (!record.obstacle->NeedsRecarve())
            continue;
        changed = true;
        // A record that never carved has no area to give back.
        if (record.bounds.IsValid())
            m_DirtyBounds.push_back(record.bounds);
        // The old bounds are queued above because this call and the lines after it replace the
        // shape they came from.
        record.obstacle->RecordCarveState(record.shape, record.extents);
        AABB box;
        // The box is centred on the local origin, so the matrix alone places it. Half sizes (1, 1,
        // 1) under a pure translation to (5, 0, 0) give world bounds from (4, -1, -1) to (6, 1,
        // 1); a turned box gets the larger axis-aligned box around it.
        TransformAABBGeneral(AABB(Vector3f(), record.extents), record.shape, box);
        record.bounds = MinMaxBounds(box.GetMin(), box.GetMax());
    }
    return changed;
}

// Without a scene asset the function leaves before CollectChanges, so moved obstacles and queued
// areas wait for an update that has a mesh.
bool NavMeshCarving::Update()
{
    bool rebuilt = m_TilesChanged;
    m_TilesChanged = false;
    NavMeshSettings* settings = NavMeshSettings::Get();
    const NavMesh* asset = settings != nullptr ? settings->GetNavMeshAsset() : nullptr;
    if (asset == nullptr || asset->GetNavMesh() == nullptr)
        return rebuilt;
    // CollectChanges stands first so that it runs even when areas are already queued. RebuildTiles
    // likewise stands left of the or, otherwise a reported tile change would skip the rebuild.
    if (CollectChanges() || !m_DirtyBounds.empty())
        rebuilt = RebuildTiles(*asset) || rebuilt;
    return rebuilt;
}

bool NavMeshCarving::RebuildTiles(const NavMesh& asset)
{
    nmTiledNavMesh& navMesh = *asset.GetNavMesh();
    const dynamic_array<std::uint8_t>& set = asset.GetMeshData();
    dynamic_array<Matrix4x4f> shapes(kMemTempAlloc);
    dynamic_array<Vector3f> extents(kMemTempAlloc);
    dynamic_array<MinMaxBounds> bounds(kMemTempAlloc);
    std::vector<const CarveRecord*> gathered;
    std::vector<ConnectionState> connections;
    bool counted = false;
    for (int slot = 0; slot < navMesh.GetTileCapacity(); ++slot)
    {
        const nmNavTile* tile = navMesh.GetTile(slot);
        if (tile == nullptr || tile->header == nullptr)
            continue;
        const nmNavTileHeader& h = *tile->header;
        const float r = h.walkableRadius;
        // The tile's box grows by the walkable radius sideways and upwards but not downwards, so
        // an obstacle just beyond the border still counts. With x from 0 to 10 and a radius of
        // 0.5, obstacles from -0.5 to 10.5 are gathered.
        const MinMaxBounds area(Vector3f(h.bmin[0] - r, h.bmin[1], h.bmin[2] - r),
                                Vector3f(h.bmax[0] + r, h.bmax[1] + r, h.bmax[2] + r));
        gathered.clear();
        for (const CarveRecord& record : m_Records)
            if (Overlap(record.bounds, area))
                gathered.push_back(&record);
        // Removal reorders the records, so they are sorted by position (x, z, then y), larger
        // boxes first on a tie. The cutting order then doesn't depend on the record order unless
        // all these keys are equal.
        std::stable_sort(gathered.begin(), gathered.end(), [](const CarveRecord* a, const CarveRecord* b) {
            const Vector3f ca = a->shape.GetPosition(), cb = b->shape.GetPosition();
            if (ca.x != cb.x)
                return ca.x < cb.x;
            if (ca.z != cb.z)
                return ca.z < cb.z;
            if (ca.y != cb.y)
                return ca.y < cb.y;
            return Vector3f::SqrMagnitude(a->extents) > Vector3f::SqrMagnitude(b->extents);
        });
        const bool carve = !gathered.empty();
        // A tile under any obstacle is restored even if that obstacle didn't move, because carving
        // has to start from the stored tile and not from one already cut.
        bool restore = carve;
        for (std::size_t i = 0; i < m_DirtyBounds.size() && !restore; ++i)
            restore = Overlap(m_DirtyBounds[i], area);
        if (!restore)
            continue;
        counted = true;
        RememberConnections(navMesh, slot, connections);
        RestoreTileFromSet(&navMesh, set.data(), int(set.size()), slot, &asset.GetStoredTiles());
        RestoreConnections(navMesh, slot, connections);
        if (!carve)
            continue;
        shapes.clear();
        extents.clear();
        bounds.clear();
        for (const CarveRecord* record : gathered)
        {
            shapes.push_back(record->shape);
            extents.push_back(record->extents);
            bounds.push_back(record->bounds);
        }
        CarveTile(navMesh, slot, int(gathered.size()), shapes.data(), extents.data(), bounds.data());
    }
    // Cleared only after the loop, since one vacated area may span several tiles; keeping it would
    // restore the same tiles on every update.
    m_DirtyBounds.clear();
    return counted;
}
