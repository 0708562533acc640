#pragma once

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Navigation/Carving/NavCarveMesh.h"
#include "Runtime/Navigation/NavMesh/TiledNavMesh.h"

// Cutting obstacles out of one tile of a nav mesh and writing the tile anew.

// The 6 to 12 planes of an obstacle's box (shape's axis columns scaled by extents, around its
// centre), grown by the agent radius sideways and the agent height up and down, relative to the
// tile centre; false (no planes) when an axis has no length.
bool BuildCarvePlanes(const Matrix4x4f& shape, const Vector3f& extents, const MinMaxBounds& bounds,
                      const Vector3f& tileCentre, float radius, float height, std::vector<CarvePlane>& planes);

// The tile data of the carved mesh, in the tile format, with the old tile's off-mesh connections
// and detail; null when the counts do not fit the format. The block comes from nmAlloc.
unsigned char* WriteCarvedTile(const NavCarveMesh& mesh, const nmNavTile& oldTile, const Vector3f& tileCentre,
                               int& dataSize);

// Cuts the obstacles out of the tile in slot `tileIndex` and replaces it with the carved data; the
// tile stays as it is when nothing was cut, or when the carved tile would not fit the nav mesh
// (false). False too when adding the carved tile failed (the slot is empty).
bool CarveTile(nmTiledNavMesh& navMesh, int tileIndex, int obstacleCount, const Matrix4x4f* shapes,
               const Vector3f* extents, const MinMaxBounds* bounds);
