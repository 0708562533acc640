#pragma once

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Plane.h"

#include <cstdint>
#include <vector>

struct Matrix4x4f;

// Working-buffer sizes of the clipping routines below, in points.
inline constexpr int kProjectedBoundsClipBufferPoints = 128;
inline constexpr int kBoxHullClipBufferPoints = 256;

// Clips a polygon by one plane (Sutherland-Hodgman), keeping the side where
// the signed distance is >= 0. Writes at most outCapacity points to outPoints
// and appends every intersection point to newPoints (when given) after the
// newCount already there, at most up to newCapacity. Fewer than three input
// points give an empty output. Returns outCount != 0; an input whose result
// would not fit the buffers is refused with an error and an empty output.
bool ClipPolygonByPlane(int count, const Vector3f* points, const Plane& plane, int& outCount, Vector3f* outPoints,
                        int outCapacity, Vector3f* newPoints, int& newCount, int newCapacity);

// Clips each polygon (points stored one polygon after another, counts[i]
// points for polygon i) by the plane, projects the clipped points through the
// matrix and grows bounds by them; x and y are then limited to -1..1.
void ProjectedBoundsOfClippedPolygons(const Vector3f* points, const std::uint8_t* counts, int polygonCount,
                                      const Plane& plane, const Matrix4x4f& matrix, MinMaxBounds& bounds);

// The points of the part of the frustum (corners in the frustum-corner order)
// inside the box, each followed by where a ray from it away from the light
// leaves the box. out is replaced; empty when nothing of the frustum is inside.
void ClipFrustumToBoxHull(const Vector3f corners[8], const Vector3f& lightDirection, const MinMaxBounds& box,
                          std::vector<Vector3f>& out);

// The corners of the part of the box that lies in the volume swept by a frustum (corners in the
// frustum-corner order) along a direction, both ways: the points whose line along the direction
// crosses the frustum. out is replaced; empty when the box is wholly outside. A zero or non-finite
// direction sweeps nothing (the box is clipped to the frustum itself).
void ClipBoxToVolume(const Vector3f corners[8], const Vector3f& direction, const MinMaxBounds& box,
                     std::vector<Vector3f>& out);
