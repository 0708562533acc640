#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Navigation/NavMesh/PathQuery.h"
#include "Runtime/Navigation/NavMesh/TiledNavMesh.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/NamedObject.h"

#include <cstdint>

// One terrain the nav mesh was baked over: its corner with the smallest x and z, and its data.
struct HeightmapData
{
    Vector3f position;
    PPtr<Object> terrainData;

    static const char* GetTypeString() { return "HeightmapData"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// Polygon heights from the tiles' detail triangles and the listed terrains, whichever
// lies nearer the probe (the asked point raised by the climb allowance); ties go to the terrain.
class NavMeshHeightProvider : public nmHeightProvider
{
public:
    NavMeshHeightProvider(const dynamic_array<HeightmapData>* heightmaps, float probeOffset)
        : m_Heightmaps(heightmaps), m_ProbeOffset(probeOffset)
    {
    }
    nmNavStatus GetHeight(const nmNavTile* tile, const nmNavPoly* poly, const float* position,
                          float* height) override;
    float GetProbeOffset() const { return m_ProbeOffset; }

private:
    const dynamic_array<HeightmapData>* m_Heightmaps;
    float m_ProbeOffset;
};

// What the point and ray queries answer.
struct NavMeshHitRecord
{
    Vector3f position;
    Vector3f normal;
    float distance;
    std::int32_t mask;
    std::int32_t hit;

    // Position and distance infinite, everything else zero: "nothing found".
    void SetReset();
};

// The native state of a path: the polygons found and the snapped ends.
struct NavMeshPathRecord
{
    static constexpr int kMaxPolygons = 256;
    enum Status : std::int32_t
    {
        kComplete = 0,
        kPartial = 1,
        kInvalid = 2,
    };

    std::uint32_t revision = 0;
    std::int32_t status = kInvalid;
    nmNavPolyRef polygons[kMaxPolygons] = {};
    std::int32_t polygonCount = 0;
    Vector3f sourcePosition;
    Vector3f targetPosition;

    // What a failed query leaves: a record reused across queries never keeps an earlier answer.
    void Invalidate()
    {
        polygonCount = 0;
        status = kInvalid;
    }
};

// A baked nav mesh (class 194): the stored set and the terrains under it. Awaking builds
// the runtime nav mesh, its query object and, when asked for, a height provider.
class NavMesh : public NamedObject
{
public:
    static constexpr int kQueryNodes = 2048;

    NavMesh(MemoryLabel label, ObjectCreationMode mode);
    ~NavMesh() override;

    void AwakeAfterLoad(int awakeMode) override;
    int GetClassIDVirtual() const override { return ClassID::NavMesh; }
    static constexpr int kClassID = ClassID::NavMesh;
    static const char* GetPPtrTypeString() { return "PPtr<NavMesh>"; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // Rebuilds the runtime objects from the stored bytes (dropping the old ones first).
    void Create();
    // Tells the manager, then destroys the runtime objects.
    void Cleanup();

    nmTiledNavMesh* GetNavMesh() const { return m_NavMesh; }
    nmPathQuery* GetQuery() const { return m_Query; }
    NavMeshHeightProvider* GetHeightProvider() const { return m_HeightProvider; }
    const Vector3f& GetQueryExtents() const { return m_QueryExtents; }
    const dynamic_array<std::uint8_t>& GetMeshData() const { return m_MeshData; }
    // Where each tile's record lies in the mesh data (empty without nav mesh).
    const nmStoredTileIndex& GetStoredTiles() const { return m_StoredTiles; }
    dynamic_array<std::uint8_t>& EditMeshData() { return m_MeshData; }
    const dynamic_array<HeightmapData>& GetHeightmaps() const { return m_Heightmaps; }
    dynamic_array<HeightmapData>& EditHeightmaps() { return m_Heightmaps; }

    // Queries over the surface. Without a query object they answer false (or 0) and the
    // reset record (or path status invalid), logging nothing.
    bool Raycast(NavMeshHitRecord& hit, const Vector3f& source, const Vector3f& target,
                 const nmLayerFilter& filter) const;
    bool SamplePosition(NavMeshHitRecord& hit, const Vector3f& source, const nmLayerFilter& filter,
                        float maxDistance) const;
    bool FindClosestEdge(NavMeshHitRecord& hit, const Vector3f& source, const nmLayerFilter& filter) const;
    int CalculatePolygonPath(NavMeshPathRecord& path, const Vector3f& source, const Vector3f& target,
                             const nmLayerFilter& filter) const;
    int CalculatePathCorners(Vector3f* corners, int maxCorners, const NavMeshPathRecord& path) const;
    void Triangulate(dynamic_array<Vector3f>& vertices, dynamic_array<std::int32_t>& indices,
                     dynamic_array<std::int32_t>& layers) const;
    // The live reference of the baked connection that `storedRef` (kept from the set) names; 0
    // without nav mesh or when the set names none. It stays right after carving re-adds the tile.
    nmNavPolyRef ResolveBakedConnection(nmNavPolyRef storedRef) const;

private:
    // The nearest polygon around `point` within `extents`; 0 when there is none.
    nmNavPolyRef Snap(const Vector3f& point, const Vector3f& extents, const nmLayerFilter& filter,
                      Vector3f& snapped) const;

    Vector3f m_QueryExtents;
    dynamic_array<std::uint8_t> m_MeshData;
    dynamic_array<HeightmapData> m_Heightmaps;
    nmTiledNavMesh* m_NavMesh = nullptr;
    nmPathQuery* m_Query = nullptr;
    NavMeshHeightProvider* m_HeightProvider = nullptr;
    // Read from the set that built m_NavMesh, with it.
    nmStoredTileIndex m_StoredTiles;
};

Object* ProduceNavMesh(MemoryLabel label, ObjectCreationMode mode);
