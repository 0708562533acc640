#pragma once

#include "Runtime/Foundation/Math/Vector3.h"

#include <cstdint>

class Heightmap;
class VBO;
struct SubMesh;

// The sides of a patch and of a terrain, numbered like the bits of a patch's edge mask.
enum TerrainSide : int
{
    kTerrainSideLeft = 0,   // i = 0, towards px - 1 (and the terrain on the -x side)
    kTerrainSideRight = 1,  // i = 16, towards px + 1
    kTerrainSideTop = 2,    // j = 16, towards py + 1 (+z)
    kTerrainSideBottom = 3, // j = 0, towards py - 1
    kTerrainSideCount = 4,
};

// Edge mask with every side at full resolution.
constexpr int kTerrainFullEdgeMask = 15;
// A patch has 17 x 17 vertices; vertex (i, j) is 17 i + j.
constexpr int kTerrainPatchVertexCount = 289;
// Position, normal and texture coordinate, all floats.
constexpr int kTerrainPatchVertexStride = 32;

// A terrain whose height field patches read, with the terrains around it, so that a patch on the
// border takes its neighbour's heights and adjacent terrains join without seams.
class TerrainHeightSource
{
public:
    virtual ~TerrainHeightSource() = default;
    // The height field, or null when the terrain asset is gone.
    virtual const Heightmap* GetSourceHeightmap() const = 0;
    virtual const TerrainHeightSource* GetSourceNeighbour(TerrainSide side) const = 0;
};

// World height (above the terrain's position) of sample (x, y); samples outside the field come from
// the neighbour across that side when it has heights, else from the clamped border. A diagonal
// sample goes through the left or right neighbour first.
float GetHeightAcrossBorders(int x, int y, const TerrainHeightSource& source);
// The normal of sample (x, y) from the heights around it, across borders like the heights.
Vector3f GetNormalAcrossBorders(int x, int y, const TerrainHeightSource& source);

// Fills out (289 vertices of 32 bytes) for patch (px, py) of the level: positions relative to the
// terrain's position, normals, texture coordinates over the whole field. False when the source has
// no heights or the patch is not in the field.
bool FillPatchVertices(float* out, int px, int py, int level, const TerrainHeightSource& source);
// Uploads the patch's vertices to the buffer and sets the draw record's vertex count and bounds.
bool BuildPatchVertices(VBO& buffer, SubMesh& record, int px, int py, int level, const TerrainHeightSource& source);

// The triangle list of an edge mask (three vertex indices per triangle) before it becomes a strip.
// A clear bit leaves the odd vertices of that side out, so it meets a neighbour one level coarser.
int BuildPatchTriangleList(int edgeMask, std::uint16_t* out, int capacity);
// The shared strip of the mask's low four bits, built on first use; null (count 0) when it cannot
// be built.
const std::uint16_t* GetPatchIndexStrip(int edgeMask, int& count);
// Uploads the mask's strip to the buffer and sets the draw record's index count and topology.
bool BuildPatchIndices(VBO& buffer, SubMesh& record, int edgeMask);
// Frees the built strips (the module's clean-up); later requests build them again.
void ReleasePatchIndexStrips();
