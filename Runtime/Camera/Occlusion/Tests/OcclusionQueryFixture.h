#pragma once
// A runtime over built test data, a camera looking from a point at a target,
// and the result records of one camera query, for the query tests.

#include "Runtime/Camera/Occlusion/OcclusionQuery.h"
#include "Runtime/Camera/Occlusion/Tests/OcclusionDataBuilder.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace OcclusionTest
{
// Unit right, up and forward vectors of a camera at eye looking at target (y up, or z up when
// looking straight up or down).
inline void ViewBasis(const float eye[3], const float target[3], float r[3], float u[3], float f[3])
{
    f[0] = target[0] - eye[0], f[1] = target[1] - eye[1], f[2] = target[2] - eye[2];
    float fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (int i = 0; i < 3; ++i)
        f[i] /= fl;
    float up[3] = {0, 1, 0};
    if (std::fabs(f[1]) > 0.99f)
        up[1] = 0, up[2] = 1;
    r[0] = f[1] * up[2] - f[2] * up[1], r[1] = f[2] * up[0] - f[0] * up[2], r[2] = f[0] * up[1] - f[1] * up[0];
    float rl = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    for (int i = 0; i < 3; ++i)
        r[i] /= rl;
    u[0] = r[1] * f[2] - r[2] * f[1], u[1] = r[2] * f[0] - r[0] * f[2], u[2] = r[0] * f[1] - r[1] * f[0];
}

inline float Dot3(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// World-to-clip matrix (rows) of a perspective camera at eye looking at
// target, y up, clip depth 0..w. Mirrored: the handedness the engine's own
// cameras have (screen x negated), which flips the determinant's sign.
inline void LookAtMatrix(const float eye[3], const float target[3], float fovYDegrees, float nearPlane, float farPlane,
                         bool mirrored, float out[16])
{
    float r[3], u[3], f[3];
    ViewBasis(eye, target, r, u, f);
    const float view[16] = {r[0], r[1], r[2], -Dot3(r, eye),   u[0], u[1], u[2], -Dot3(u, eye),
                            -f[0], -f[1], -f[2], Dot3(f, eye), 0, 0, 0, 1};
    float t = 1.0f / std::tan(fovYDegrees * 3.14159265f / 360.0f);
    // Depth 0 at the near plane, w at the far plane.
    const float proj[16] = {t, 0, 0, 0, 0, t, 0, 0, 0, 0, -farPlane / (farPlane - nearPlane),
                            -farPlane * nearPlane / (farPlane - nearPlane), 0, 0, -1, 0};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            float s = 0;
            for (int k = 0; k < 4; ++k)
                s += proj[i * 4 + k] * view[k * 4 + j];
            out[i * 4 + j] = s;
        }
    if (mirrored)
        for (int j = 0; j < 4; ++j)
            out[j] = -out[j];
}

// World-to-clip matrix of a parallel projection from eye towards target:
// a box of 2 halfWidth x 2 halfHeight across, depth 0 at the near plane and
// 1 at the far plane, w = 1.
inline void OrthoMatrix(const float eye[3], const float target[3], float halfWidth, float halfHeight, float nearPlane,
                        float farPlane, bool mirrored, float out[16])
{
    float r[3], u[3], f[3];
    ViewBasis(eye, target, r, u, f);
    const float depth = farPlane - nearPlane;
    const float rows[16] = {r[0] / halfWidth,  r[1] / halfWidth,  r[2] / halfWidth,  -Dot3(r, eye) / halfWidth,
                            u[0] / halfHeight, u[1] / halfHeight, u[2] / halfHeight, -Dot3(u, eye) / halfHeight,
                            f[0] / depth,      f[1] / depth,      f[2] / depth,      (-Dot3(f, eye) - nearPlane) / depth,
                            0,                 0,                 0,                 1};
    for (int k = 0; k < 16; ++k)
        out[k] = rows[k];
    if (mirrored)
        for (int j = 0; j < 4; ++j)
            out[j] = -out[j];
}

struct RuntimeFixture
{
    explicit RuntimeFixture(const Scene& sceneIn)
        : scene(sceneIn), built(BuildOcclusionData(sceneIn)), blob(built.bytes), block(Occlusion::kOcclusionRuntimeBlockBytes)
    {
        data = reinterpret_cast<const Occlusion::OcclusionData*>(blob.data());
        runtime = Occlusion::CreateOcclusionRuntime(block.data(), data);
        gateWords.assign(Occlusion::GetPortalStateSize(data) / 4 + 1, 0xFFFFFFFFu);
        Occlusion::InitPortalStateBits(gates, gateWords.data(), uint32_t(gateWords.size() * 4), true);
        Occlusion::SetPortalStates(*runtime, gates);
    }
    void SetGate(uint32_t gate, bool open) { Occlusion::SetPortalState(gates, gate, open); }

    Scene scene;
    BuiltData built;
    AlignedBlob blob;
    std::vector<uint8_t> block;
    const Occlusion::OcclusionData* data;
    Occlusion::OcclusionRuntime* runtime;
    std::vector<uint32_t> gateWords;
    Occlusion::PortalStateBits gates;
};

// The records of one camera query: visible objects and cells, a depth holder.
struct QueryRecords
{
    QueryRecords(int objectCapacity = 64, int cellCapacity = 64)
        : objects(size_t(objectCapacity)), cells(size_t(cellCapacity)), holderBlock(Occlusion::kDepthHolderBlockBytes),
          cameraBuffer(Occlusion::kOcclusionCameraBufferBytes)
    {
        objectList = Occlusion::InitIndexArray(objectBuffer, objects.data(), objectCapacity, 0);
        cellList = Occlusion::InitIndexArray(cellBuffer, cells.data(), cellCapacity, 0);
        holder = Occlusion::InitDepthHolder(holderBlock.data());
        result = Occlusion::InitVisibilityResult(resultBuffer, objectBuffer, holderBlock.data());
        Occlusion::SetResultCellList(result, cellBuffer);
        camera = Occlusion::InitOcclusionCamera(cameraBuffer.data());
    }
    void Look(const float eye[3], const float target[3], bool mirrored = false, float farPlane = 100.0f)
    {
        float m[16];
        LookAtMatrix(eye, target, 90.0f, 0.1f, farPlane, mirrored, m);
        Occlusion::SetCameraMatrix(camera, m, eye, 0, 1);
    }
    void LookOrtho(const float eye[3], const float target[3], float halfWidth, float halfHeight,
                   bool mirrored = false, float farPlane = 100.0f)
    {
        float m[16];
        OrthoMatrix(eye, target, halfWidth, halfHeight, 0.1f, farPlane, mirrored, m);
        Occlusion::SetCameraMatrix(camera, m, eye, 0, 1);
    }
    int32_t Query(Occlusion::OcclusionRuntime* runtime, uint32_t flags = Occlusion::kQueryStartFromRectangle,
                  float boxExpansion = 0.0f)
    {
        return Occlusion::QueryVisibility(runtime, flags, result, camera, boxExpansion, -1.0f, nullptr, 0, 1);
    }
    std::vector<int32_t> Objects() const { return Sorted(objectList, objects); }
    std::vector<int32_t> Cells() const { return Sorted(cellList, cells); }
    static std::vector<int32_t> Sorted(const Occlusion::OcclusionIndexArray* list, const std::vector<int32_t>& items)
    {
        std::vector<int32_t> out(items.begin(), items.begin() + Occlusion::GetStoredIndexCount(list));
        std::sort(out.begin(), out.end());
        return out;
    }

    std::vector<int32_t> objects, cells;
    alignas(8) uint8_t objectBuffer[Occlusion::kIndexArrayBufferBytes];
    alignas(8) uint8_t cellBuffer[Occlusion::kIndexArrayBufferBytes];
    alignas(8) uint8_t resultBuffer[Occlusion::kVisibilityResultBufferBytes];
    std::vector<uint8_t> holderBlock;
    std::vector<uint8_t> cameraBuffer;
    Occlusion::OcclusionIndexArray* objectList;
    Occlusion::OcclusionIndexArray* cellList;
    Occlusion::DepthHolder* holder;
    Occlusion::VisibilityResult* result;
    Occlusion::OcclusionCamera* camera;
};
} // namespace OcclusionTest
