/*
 * Looks up polygons by position and reads their links straight from the mesh, so tests can check
 * connections. PolyAt turns a point into a ref through the loaded query; the link readers take
 * such a ref and copy the linked lists into vectors.
 */
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestHelpers.h"

// Searches a box of 0.1 units sideways and 0.5 up and down around the point. When no polygon is
// found it returns 0 and leaves snapped untouched.
nmNavPolyRef PolyAt(const LoadedNavMesh& loaded, float x, float y, float z, float* snapped)
{
    const nmLayerFilter filter = DefaultFilter();
    const float center[3] = {x, y, z};
    const float ext[3] = {0.1f, 0.5f, 0.1f};
    nmNavPolyRef ref = 0;
    float point[3];
    loaded.query->FindNearestPoly(center, ext, &filter, &ref, point);
    if (snapped != nullptr && ref != 0)
    {
        snapped[0] = point[0];
        snapped[1] = point[1];
        snapped[2] = point[2];
    }
    return ref;
}

std::vector<nmNavLink> LinksOf(const nmTiledNavMesh* mesh, nmNavPolyRef ref)
{
    std::vector<nmNavLink> links;
    const nmNavTile* tile;
    const nmNavPoly* poly;
    if (nmStatusFailed(mesh->GetTileAndPolyByRef(ref, &tile, &poly)))
        return links;
    for (std::uint32_t i = poly->firstLink; i != kNavNullLink; i = tile->links[i].next)
        links.push_back(tile->links[i]);
    return links;
}

std::vector<nmNavLink> ExtraLinksOf(const nmTiledNavMesh* mesh, nmNavPolyRef ref)
{
    std::vector<nmNavLink> links;
    const nmTileRuntimeLinks* record;
    for (int i = mesh->GetFirstExtraLink(ref, &record); i != -1;)
    {
        links.push_back(record->links[i]);
        // The stored end marker becomes -1, the value the loop stops on.
        i = record->links[i].next == kNavNullLink ? -1 : int(record->links[i].next);
    }
    return links;
}

bool HasLinkTo(const nmTiledNavMesh* mesh, nmNavPolyRef from, nmNavPolyRef to)
{
    for (const nmNavLink& link : LinksOf(mesh, from))
    {
        if (link.ref == to)
            return true;
    }
    return false;
}

nmLayerFilter DefaultFilter()
{
    nmLayerFilter filter;
    filter.Init();
    return filter;
}
