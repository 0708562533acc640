#pragma once

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"

struct ChannelBinding;
class Mesh;

// Draws one sub-mesh from the mesh's device buffer with the current device state; the index is
// clamped to the last sub-mesh. Nothing is drawn when the mesh has no buffer (no indices).
void DrawMeshRaw(const ChannelBinding& channels, Mesh& mesh, int subMeshIndex);

// Draws the mesh at once with a world matrix: one sub-mesh, or every sub-mesh for -1. The view
// is the current camera's world-to-camera matrix when a camera is current; the device's view and
// world matrices are restored afterwards.
void DrawMeshNow(const ChannelBinding& channels, Mesh& mesh, const Matrix4x4f& matrix, int subMeshIndex);
void DrawMeshNow(const ChannelBinding& channels, Mesh& mesh, const Vector3f& position, const Quaternionf& rotation,
                 int subMeshIndex);

// The camera layer answers the current camera's world-to-camera matrix; false when no camera is
// current (the default without a source).
typedef bool (*CurrentCameraViewSource)(Matrix4x4f& worldToCamera);
void SetCurrentCameraViewSource(CurrentCameraViewSource source);
