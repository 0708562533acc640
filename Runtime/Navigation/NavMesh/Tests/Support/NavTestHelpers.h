/*
 * Declares free functions that map positions to polygon refs and read a polygon's links, returning
 * vectors the caller owns instead of pointers into tiles.
 */
#pragma once

#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestScenes.h"

#include <vector>

// Small lookups the tests share.
nmNavPolyRef PolyAt(const LoadedNavMesh& loaded, float x, float y, float z, float* snapped = nullptr);
std::vector<nmNavLink> LinksOf(const nmTiledNavMesh* mesh, nmNavPolyRef ref);
std::vector<nmNavLink> ExtraLinksOf(const nmTiledNavMesh* mesh, nmNavPolyRef ref);
bool HasLinkTo(const nmTiledNavMesh* mesh, nmNavPolyRef from, nmNavPolyRef to);
nmLayerFilter DefaultFilter();
