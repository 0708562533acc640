/*
 * Draws a mesh at once through the graphics device. Both DrawMeshNow forms build a world matrix
 * and hand it to a shared helper, which saves the device's view and world matrices, sets its own,
 * draws through DrawMeshRaw and puts the saved ones back. DrawMeshRaw can also be called alone and
 * then draws under whatever matrices the device holds.
 */
#include "Runtime/Meshes/MeshDrawing.h"

#include <cstring>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Meshes/Mesh.h"

// While this is null, or when the source answers false, the view already on the device stays in
// use.
static CurrentCameraViewSource sCameraViewSource = nullptr;

void SetCurrentCameraViewSource(CurrentCameraViewSource source)
{
    sCameraViewSource = source;
}

namespace
{
void DrawSubMesh(const ChannelBinding& channels, VBO& vbo, const SubMesh& sub)
{
    vbo.DrawVBO(channels, sub.firstByte, sub.indexCount, static_cast<MeshTopology>(sub.topology), sub.firstVertex,
                sub.vertexCount);
}

// Transform type of the two forms: position and rotation cannot scale, a matrix may.
const TransformType kRotationTranslationForm = 0;
const TransformType kMatrixForm = 1;

void DrawMeshNowWith(const ChannelBinding& channels, Mesh& mesh, const Matrix4x4f& matrix, TransformType type,
                     int subMeshIndex)
{
    GfxDevice& device = GetGfxDevice();
    Matrix4x4f savedView = Matrix4x4f::identity, savedWorld = Matrix4x4f::identity;
    // A device that keeps no matrices answers null; the identity stands in for it.
    if (const float* view = device.GetViewMatrix())
        std::memcpy(savedView.m_Data, view, sizeof(savedView.m_Data));
    if (const float* world = device.GetWorldMatrix())
        std::memcpy(savedWorld.m_Data, world, sizeof(savedWorld.m_Data));
    Matrix4x4f worldToCamera;
    if (sCameraViewSource != nullptr && sCameraViewSource(worldToCamera))
        device.SetViewMatrix(worldToCamera.GetPtr());
    device.SetWorldMatrixAndType(matrix.GetPtr(), type);
    // Only -1 stands for all sub-meshes; DrawMeshRaw itself would take it as the first one.
    if (subMeshIndex == -1)
    {
        for (std::uint32_t i = 0; i < mesh.GetSubMeshCount(); ++i)
            DrawMeshRaw(channels, mesh, int(i));
    }
    else
        DrawMeshRaw(channels, mesh, subMeshIndex);
    // Where the device answered null above, this sets the identity.
    device.SetViewMatrix(savedView.GetPtr());
    device.SetWorldMatrix(savedWorld.GetPtr());
}
} // namespace

void DrawMeshRaw(const ChannelBinding& channels, Mesh& mesh, int subMeshIndex)
{
    VBO* vbo = mesh.GetVBO(channels.sourceMask);
    // Leaving on an empty list also keeps last from becoming -1 below.
    if (vbo == nullptr || mesh.GetSubMeshCount() == 0)
        return;
    // An index past the end draws the last sub-mesh: with three of them, 5 becomes 2.
    const int last = int(mesh.GetSubMeshCount()) - 1;
    // A negative index draws the first sub-mesh rather than reading before the list.
    int index = subMeshIndex > last ? last : (subMeshIndex < 0 ? 0 : subMeshIndex);
    DrawSubMesh(channels, *vbo, mesh.GetSubMesh(std::uint32_t(index)));
}

void DrawMeshNow(const ChannelBinding& channels, Mesh& mesh, const Matrix4x4f& matrix, int subMeshIndex)
{
    DrawMeshNowWith(channels, mesh, matrix, kMatrixForm, subMeshIndex);
}

void DrawMeshNow(const ChannelBinding& channels, Mesh& mesh, const Vector3f& position, const Quaternionf& rotation,
                 int subMeshIndex)
{
    Matrix4x4f matrix;
    matrix.SetTR(position, rotation);
    DrawMeshNowWith(channels, mesh, matrix, kRotationTranslationForm, subMeshIndex);
}
