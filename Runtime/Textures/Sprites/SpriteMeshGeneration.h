#pragma once

#include <cstdint>
#include <vector>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Textures/Sprites/SpriteOutline.h"
#include "Runtime/Textures/Sprites/SpriteRenderData.h"

class Texture2D;

// The closed paths of a sprite's outline, in sprite units.
typedef std::vector<dynamic_array<Vector2f>> SpriteOutlinePaths;

// Triangulates the contours together (holes stay empty): welded vertices in region pixels, snapped
// to whole pixels, and three indices per triangle. Leaves both lists untouched when there is no
// contour.
void TriangulateOutlines(const OutlineSet& set, std::vector<Vector2f>& vertices, std::vector<std::uint32_t>& indices);

// The largest vertex count a sprite's 16-bit index list can address.
inline constexpr std::size_t kMaxSpriteMeshVertices = 65536;

// Replaces the sprite's lists with a triangulation: vertices moved to the pivot (pivotX, pivotY) and
// scaled into sprite units, indices in reverse order (which reverses every triangle's winding).
// False, with both lists unchanged, when there is no triangle or too many vertices (logged).
bool StoreSpriteMesh(const std::vector<Vector2f>& vertices, const std::vector<std::uint32_t>& indices, float pivotX,
                     float pivotY, float pixelsToUnits, dynamic_array<SpriteVertex>& spriteVertices,
                     dynamic_array<std::uint16_t>& spriteIndices);

// The simplification tolerance of a detail level: below 0 automatic (kept negative), 0 the
// coarsest (1), 1 and above the finest (0).
float SpriteOutlineTolerance(float detail);

// Traces the opaque outline of `rect` of the texture's first image. Every output is optional (null:
// not wanted) and keeps its contents when the texture's pixels cannot be read.
void GenerateSpriteOutline(Texture2D* texture, float pixelsToUnits, const Rectf& rect, const Vector2f& offset,
                           float detail, int alphaTolerance, bool holeDetection, int extrude,
                           SpriteOutlinePaths* paths, dynamic_array<SpriteVertex>* vertices,
                           dynamic_array<std::uint16_t>* indices, Rectf* meshRect, Vector4f* uvTransform);
