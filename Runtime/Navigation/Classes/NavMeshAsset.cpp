/*
 * Turns a stored nav mesh into the objects that queries run on, and supplies surface heights to
 * them. Awaking deserializes nothing itself: it builds a tiled mesh from the stored bytes, then a
 * query over it, then an index of the stored tiles and, if the first tile or the heightmaps call
 * for it, a height provider. Each rebuild starts by tearing down the previous objects, and a
 * failed build ends in the same teardown, so the mesh and its query exist together or not at all.
 * The provider compares detail triangles with terrain samples and picks the surface nearest a
 * raised probe.
 */
#include "Runtime/Navigation/Classes/NavMeshAsset.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Navigation/Classes/NavMeshManagerHooks.h"
#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"
#include "Runtime/Navigation/NavMesh/NavMeshSet.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <climits>
#include <cmath>
#include <limits>

template <typename TransferFunction>
void HeightmapData::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(position, "position");
    transfer.Transfer(terrainData, "terrainData");
}

// Keeps the best candidate from the detail triangles and from the terrains separately, then picks
// between the two. Distances are measured from the raised probe, not from the position asked
// about.
nmNavStatus NavMeshHeightProvider::GetHeight(const nmNavTile* tile, const nmNavPoly* poly, const float* position,
                                             float* height)
{
    const float probe[3] = {position[0], position[1] + m_ProbeOffset, position[2]};
    const float infinity = std::numeric_limits<float>::infinity();

    float detailHeight = 0.0f;
    float detailDistance = infinity;
    // The polygon's index is its offset in the tile's array, so poly must belong to tile. Polygons
    // past detailMeshCount have no detail triangles and rely on terrain alone.
    const int polyIndex = int(poly - tile->polys);
    if (polyIndex >= 0 && polyIndex < tile->header->detailMeshCount)
    {
        const nmNavDetailMesh& mesh = tile->detailMeshes[polyIndex];
        for (unsigned t = 0; t < mesh.triCount; ++t)
        {
            // Triangles are stored four values apart, of which the first three are vertex indices.
            const std::uint16_t* tri = &tile->detailTris[(mesh.triBase + t) * 4];
            const float* v[3];
            for (int k = 0; k < 3; ++k)
            {
                // Indices below vertCount name the polygon's own corners; the rest count on into
                // the detail vertices. With vertCount 5, index 7 is detail vertex vertBase + 2.
                v[k] = tri[k] < poly->vertCount
                           ? &tile->verts[poly->verts[tri[k]] * 3]
                           : &tile->detailVerts[(mesh.vertBase + (tri[k] - poly->vertCount)) * 3];
            }
            float h;
            if (nmClosestHeightPointTriangle(probe, v[0], v[1], v[2], h) && std::fabs(probe[1] - h) < detailDistance)
            {
                detailDistance = std::fabs(probe[1] - h);
                detailHeight = h;
            }
        }
    }

    float terrainHeight = 0.0f;
    float terrainDistance = infinity;
    TerrainModuleInterface* terrain = TerrainModuleInterface::Get();
    if (m_Heightmaps != nullptr && terrain != nullptr)
    {
        const Vector3f point(probe[0], probe[1], probe[2]);
        for (const HeightmapData& heightmap : *m_Heightmaps)
        {
            Object* data = heightmap.terrainData.Dereference();
            float h;
            if (data != nullptr && terrain->SampleHeight(data, heightmap.position, point, h) &&
                std::fabs(probe[1] - h) < terrainDistance)
            {
                terrainDistance = std::fabs(probe[1] - h);
                terrainHeight = h;
            }
        }
    }

    // An infinite distance means that source found nothing. With detail 0.2 from the probe and
    // terrain 0.3, the detail height wins.
    const bool haveDetail = detailDistance != infinity;
    const bool haveTerrain = terrainDistance != infinity;
    // With no surface found, the height handed back is the original one, without the probe offset,
    // along with a failure status.
    if (!haveDetail && !haveTerrain)
    {
        *height = position[1];
        return kNavFailure;
    }
    // Equal distances choose the terrain.
    *height = haveDetail && (!haveTerrain || terrainDistance > detailDistance) ? detailHeight : terrainHeight;
    return kNavSuccess;
}

void NavMeshHitRecord::SetReset()
{
    const float infinity = std::numeric_limits<float>::infinity();
    position = Vector3f(infinity, infinity, infinity);
    normal = Vector3f::zero;
    distance = infinity;
    mask = 0;
    hit = 0;
}

NavMesh::NavMesh(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}

NavMesh::~NavMesh()
{
    Cleanup();
}

// The hook runs after Create so that the manager sees the finished mesh. It is also called when
// the build left none, so GetNavMesh may be null there.
void NavMesh::AwakeAfterLoad(int awakeMode)
{
    NamedObject::AwakeAfterLoad(awakeMode);
    Create();
    if (const auto navMeshAwoken = GetNavMeshManagerHooks().navMeshAwoken)
        navMeshAwoken(*this);
}

// The hook has to run first, while the mesh it is given still exists. The provider is deleted
// after the query that uses it, and the pointers are nulled because Create may call this more than
// once.
void NavMesh::Cleanup()
{
    if (const auto navMeshDestroyed = GetNavMeshManagerHooks().navMeshDestroyed)
        navMeshDestroyed(m_NavMesh);
    DestroyTiledNavMesh(m_NavMesh);
    m_NavMesh = nullptr;
    DestroyPathQuery(m_Query);
    m_Query = nullptr;
    MORVO_DELETE(m_HeightProvider, kMemNavigation);
    m_HeightProvider = nullptr;
    m_StoredTiles.Clear();
}

void NavMesh::Create()
{
    Cleanup();
    if (m_MeshData.empty())
        return;
    // The stored bytes are untrusted: the set loader checks every record and tile before use.
    m_NavMesh = CreateTiledNavMesh();
    // The loader takes its size as an int, so larger data is refused before the cast could
    // overflow.
    if (m_NavMesh == nullptr || m_MeshData.size() > std::size_t(INT_MAX) ||
        nmStatusFailed(LoadNavMeshSet(m_NavMesh, m_MeshData.data(), int(m_MeshData.size()))))
    {
        ErrorString("Creating NavMesh failed");
        Cleanup();
        return;
    }
    // A set without tiles is not an error: the asset ends up without a mesh and nothing is logged.
    if (m_NavMesh->GetTileCount() == 0)
    {
        Cleanup();
        return;
    }
    m_Query = CreatePathQuery(m_NavMesh, kQueryNodes);
    if (m_Query == nullptr)
    {
        ErrorString("Creating NavMesh failed");
        Cleanup();
        return;
    }
    // Built from the same bytes as the mesh, which is what lets ResolveBakedConnection match
    // stored references to live ones.
    m_StoredTiles.Build(*m_NavMesh, m_MeshData.data(), int(m_MeshData.size()));

    // Only tile slot 0 decides the extents and whether heights come from a provider.
    const nmNavTile* first = m_NavMesh->GetTile(0);
    if (first == nullptr || first->header == nullptr)
    {
        m_QueryExtents = Vector3f::one;
        return;
    }
    const nmNavTileHeader& header = *first->header;
    // Radius sideways and height vertically: a radius of 0.5 and a height of 2 give extents of
    // (0.5, 2, 0.5).
    m_QueryExtents = Vector3f(header.walkableRadius, header.walkableHeight, header.walkableRadius);
    // Without a provider only when the tile has detail and no terrain is listed; either condition
    // failing is enough to need one.
    if ((header.flags & kNavTileNoDetail) == 0 && m_Heightmaps.empty())
        return;
    // Slightly more than the climb height: a climb of 0.4 raises the probe by about 0.42.
    const float probeOffset = float(double(header.walkableClimb) * 1.05);
    // The provider keeps a pointer to m_Heightmaps rather than a copy, so it must not outlive this
    // asset.
    m_HeightProvider = MORVO_NEW(NavMeshHeightProvider, kMemNavigation)(&m_Heightmaps, probeOffset);
    m_Query->SetHeightProvider(m_HeightProvider);
}

nmNavPolyRef NavMesh::ResolveBakedConnection(nmNavPolyRef storedRef) const
{
    return m_NavMesh != nullptr ? m_StoredTiles.Resolve(*m_NavMesh, storedRef) : 0;
}

template <typename TransferFunction>
void NavMesh::Transfer(TransferFunction& transfer)
{
    NamedObject::Transfer(transfer);
    transfer.Transfer(m_MeshData, "m_MeshData");
    // Must directly follow the transfer of m_MeshData, because DidReadLastField refers to the
    // field read last. Passes that only remap references carry no bytes to swap.
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
    {
        // The set is a structured blob the array reader leaves as stored; a file in the
        // other byte order holds it in that order too.
        if (transfer.ConvertsEndianness() && transfer.DidReadLastField() && !m_MeshData.empty() &&
            (m_MeshData.size() > std::size_t(INT_MAX) ||
             !nmNavMeshSetSwapToMachineOrder(m_MeshData.data(), int(m_MeshData.size()))))
            ErrorString("!nmNavMeshSetSwapEndian (&data[0], data.size ())");
    }
    transfer.Transfer(m_Heightmaps, "m_Heightmaps");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(NavMesh)

Object* ProduceNavMesh(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(NavMesh, label)(label, mode);
}
