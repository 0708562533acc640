#pragma once

#include "Runtime/Foundation/Math/Vector2.h"

// Whether the solver's polygon builder accepts these points: 3 to 8 points, at least three apart
// by more than 0.05 after welding, a convex hull of at most 8 points without zero-length edges and
// with a finite area above the float epsilon.
bool IsValidPolygon2D(const Vector2f* points, int count);
