/*
 * Fills newly emitted particles with start values taken from a mesh. The base class decides how
 * many particles are due, makes room for them and calls SetupParticles, which gathers the usable
 * mesh data once and then, for each new particle, picks one vertex or a point on a triangle,
 * transforms it and draws the random parts from the mesh generator. The remaining methods store,
 * reset and clean the settings and the mesh reference.
 */
#include "Runtime/Particles/Legacy/MeshParticleEmitter.h"

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Rand.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/MeshFilter.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Particles/ShapeSampling.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr float kMeshTwoPi = 6.28318530718f;

// The float xyz of a channel, or null when the mesh keeps it in another form.
const std::uint8_t* FloatChannel(const Mesh& mesh, int channel, std::uint32_t& stride)
{
    const VertexData& data = mesh.GetVertexData();
    if (!data.HasChannel(channel))
        return nullptr;
    const ChannelInfo& info = data.GetChannel(channel);
    // ReadVector copies three floats, so a channel with fewer components or another format would
    // be misread.
    if (info.format != kChannelFormatFloat || info.dimension < 3)
        return nullptr;
    return data.GetChannelPointer(channel, &stride);
}

Vector3f ReadVector(const std::uint8_t* base, std::uint32_t stride, std::uint32_t index)
{
    Vector3f v;
    // memcpy puts no alignment demand on the vertex stream, and widening the stride first keeps
    // the offset from wrapping at 32 bits on 64-bit platforms.
    std::memcpy(&v.x, base + std::size_t(stride) * index, sizeof(float) * 3);
    return v;
}

Matrix3x3f Upper3x3(const Matrix4x4f& m)
{
    Matrix3x3f out;
    out.SetColumn(0, m.GetAxisX());
    out.SetColumn(1, m.GetAxisY());
    out.SetColumn(2, m.GetAxisZ());
    return out;
}

// What the mesh offers to emit from, checked once per emission.
struct MeshSource
{
    const std::uint8_t* positions = nullptr;
    std::uint32_t positionStride = 0;
    // Stays null when the mesh has no float normals; the blended normal of each point is then left
    // at zero.
    const std::uint8_t* normals = nullptr;
    std::uint32_t normalStride = 0;
    const std::uint16_t* indices = nullptr;
    // Counted from the start of the sub-mesh, and cut to what the index buffer holds.
    std::uint32_t indexCount = 0;
    std::uint32_t vertexCount = 0;
    int topology = 0;
};
} // namespace

MeshParticleEmitter::MeshParticleEmitter(MemoryLabel label, ObjectCreationMode mode) : ParticleEmitter(label, mode)
{
}

// m_VertexIndex is not touched here; SetupParticles wraps it against the mesh in use.
void MeshParticleEmitter::Reset()
{
    ParticleEmitter::Reset();
    interpolateTriangles = false;
    systematic = false;
    minNormalVelocity = 0.0f;
    maxNormalVelocity = 0.0f;
    m_Mesh = PPtr<Mesh>();
}

void MeshParticleEmitter::ResetFromContext()
{
    ParticleEmitter::ResetFromContext();
    // An emitter added beside a filter is handed the filter's mesh while it is attached, and its
    // defaults are set once more afterwards: Reset alone would lose that mesh. The filter serves
    // the first emitter of its game object.
    Morvo::GameObject* gameObject = GetGameObject();
    if (gameObject == nullptr || gameObject->FindComponentDerivedFrom(ClassID::MeshParticleEmitter) != this)
        return;
    if (const auto* filter = dynamic_cast<const MeshFilter*>(gameObject->FindComponentByClassID(ClassID::MeshFilter)))
        m_Mesh = filter->GetSharedMesh();
}

void MeshParticleEmitter::SetMesh(Mesh* mesh)
{
    m_Mesh = mesh;
}

Mesh* MeshParticleEmitter::GetMesh() const
{
    // By class: a damaged reference may name another kind of object.
    return static_cast<Mesh*>(InstanceIDToObjectOfClass(m_Mesh.GetInstanceID(), ClassID::Mesh));
}

template <typename TransferFunction>
void MeshParticleEmitter::Transfer(TransferFunction& transfer)
{
    TransferEmitter(transfer);
    transfer.Transfer(interpolateTriangles, "m_InterpolateTriangles");
    transfer.Transfer(systematic, "m_Systematic");
    // The two flags are one byte each, so the stream is aligned before the floats. The order of
    // these calls is the layout of the stored record.
    transfer.Align();
    transfer.Transfer(minNormalVelocity, "m_MinNormalVelocity");
    transfer.Transfer(maxNormalVelocity, "m_MaxNormalVelocity");
    transfer.Transfer(m_Mesh, "m_Mesh");
    // TransferEmitter has already cleaned the values once, but before the two normal velocities
    // were read, so they need this second pass.
    if constexpr (TransferFunction::kIsReading)
        SanitizeStoredValues();
}

void MeshParticleEmitter::SanitizeStoredValues()
{
    ParticleEmitter::SanitizeStoredValues();
    if (!std::isfinite(minNormalVelocity))
        minNormalVelocity = 0.0f;
    if (!std::isfinite(maxNormalVelocity))
        maxNormalVelocity = 0.0f;
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(MeshParticleEmitter)

void MeshParticleEmitter::SetupParticles(dynamic_array<EmitterParticle>& particles, int first,
                                         const Vector3f& velocity, const Matrix3x3f& rotation)
{
    // This generator starts from a fixed seed, so the order and number of draws below decide the
    // whole sequence. Adding, removing or reordering a draw changes the particles that follow.
    Rand& rand = LegacyParticles::MeshRandom();
    const float deltaTime = LegacyParticles::GetDeltaTime();

    // S: the Transform's scale (and shear) alone; N turns normals by rotation and scale.
    Matrix3x3f scale;
    scale.SetIdentity();
    if (Transform* transform = GetTransform())
    {
        // Scale is kept apart from rotation because the rotation passed in is the identity for
        // local-space emitters: their points are still scaled here, but not turned.
        Matrix4x4f scaleOnly = transform->GetWorldToLocalMatrixNoScale();
        scaleOnly.Multiply(transform->GetLocalToWorldMatrix());
        scale = Upper3x3(scaleOnly);
    }
    const Vector3f a = rotation.MultiplyPoint(scale.GetColumn(0));
    const Vector3f b = rotation.MultiplyPoint(scale.GetColumn(1));
    const Vector3f c = rotation.MultiplyPoint(scale.GetColumn(2));
    // The cross products divided by the determinant form the inverse transpose of the matrix with
    // columns a, b and c, which keeps normals perpendicular under uneven scale. With a = (2,0,0),
    // b = (0,1,0) and c = (0,0,1), the determinant is 2 and the first column becomes (0.5,0,0).
    const Vector3f bc = Vector3f::Cross(b, c);
    const float det = Vector3f::Dot(a, bc);
    Matrix3x3f normalMatrix;
    if (det != 0.0f && std::isfinite(det))
    {
        normalMatrix.SetColumn(0, bc / det);
        normalMatrix.SetColumn(1, Vector3f::Cross(c, a) / det);
        normalMatrix.SetColumn(2, Vector3f::Cross(a, b) / det);
    }

    MeshSource source;
    Mesh* mesh = GetMesh();
    if (mesh != nullptr && mesh->GetSubMeshCount() > 0)
    {
        const SubMesh& subMesh = mesh->GetSubMesh(0);
        source.positions = FloatChannel(*mesh, kShaderChannelVertex, source.positionStride);
        source.normals = FloatChannel(*mesh, kShaderChannelNormal, source.normalStride);
        source.indices = mesh->GetSubMeshIndices16(0);
        // Never past the index buffer, whatever a damaged sub-mesh record says.
        const std::uint32_t firstIndex = subMesh.firstByte / 2;
        // With 36 indices in the buffer and a first byte of 60, the first index is 30 and 6
        // remain. Comparing before subtracting keeps the unsigned difference from wrapping when
        // the start lies beyond the end.
        const std::uint32_t available = mesh->GetIndexCount() > firstIndex ? mesh->GetIndexCount() - firstIndex : 0;
        source.indexCount = std::min(subMesh.indexCount, available);
        source.vertexCount = mesh->GetVertexCount();
        source.topology = subMesh.topology;
    }
    const bool usable = source.positions != nullptr && source.indices != nullptr && source.indexCount > 0 &&
                        source.vertexCount > 0;
    auto validIndex = [&](std::uint32_t index) { return index < source.vertexCount; };

    // Emit has already enlarged the array, so the entries from first up to end are the new ones
    // and older particles are left alone.
    std::size_t end = particles.size();
    for (std::size_t i = static_cast<std::size_t>(first); i < end; ++i)
    {
        // The point, and its normal when the mesh has normals; the emitter itself without a usable
        // mesh or with indices beyond its vertices.
        Vector3f point(0.0f, 0.0f, 0.0f);
        Vector3f normal(0.0f, 0.0f, 0.0f);
        if (usable)
        {
            std::uint32_t corners[3] = {0, 0, 0};
            int cornerCount = 0;
            Vector3f weights(1.0f, 0.0f, 0.0f);
            if (systematic)
            {
                // The position is kept between emissions, and the mesh may have been exchanged for
                // a smaller one since, so it is checked before use as well as after the increment.
                // Five particles from a mesh of three vertices take vertices 0, 1, 2, 0, 1.
                if (m_VertexIndex >= source.vertexCount)
                    m_VertexIndex = 0;
                corners[0] = m_VertexIndex;
                cornerCount = 1;
                if (++m_VertexIndex >= source.vertexCount)
                    m_VertexIndex = 0;
            }
            else if (interpolateTriangles && source.topology == kPrimitiveTriangles)
            {
                if (source.indexCount >= 3)
                {
                    // Leftover indices that don't fill a triangle are ignored: 8 indices give 8 /
                    // 3 = 2 triangles, numbered 0 and 1.
                    const int triangle = ShapeSampling::RandomRangeInt(rand, 0, static_cast<int>(source.indexCount / 3));
                    for (int k = 0; k < 3; ++k)
                        corners[k] = source.indices[triangle * 3 + k];
                    weights = ShapeSampling::RandomBarycentric(rand);
                    cornerCount = 3;
                }
            }
            else if (interpolateTriangles && source.topology == kPrimitiveTriangleStripDeprecated)
            {
                if (source.indexCount >= 3)
                {
                    const int count = static_cast<int>(source.indexCount);
                    // Each strip triangle is named by its last corner, so the draw starts at 2 to
                    // keep at - 2 inside the indices.
                    int at = ShapeSampling::RandomRangeInt(rand, 2, count);
                    // A strip of nothing but repeated corners gives up after one full pass.
                    for (int tried = 0; tried < count; ++tried)
                    {
                        const std::uint16_t i0 = source.indices[at - 2], i1 = source.indices[at - 1],
                                            i2 = source.indices[at];
                        // Strips repeat indices to join separate runs; such triangles have no
                        // area, so the search moves on to the next one.
                        if (i0 != i1 && i1 != i2 && i0 != i2)
                        {
                            corners[0] = i0;
                            corners[1] = i1;
                            corners[2] = i2;
                            cornerCount = 3;
                            break;
                        }
                        // Running off the end draws a fresh start instead of wrapping, so the loop
                        // is bounded by the number of tries and not by the position.
                        if (++at >= count)
                            at = ShapeSampling::RandomRangeInt(rand, 2, count);
                    }
                    if (cornerCount == 3)
                        weights = ShapeSampling::RandomBarycentric(rand);
                }
            }
            else if (interpolateTriangles)
            {
                // Other topologies have no triangles to emit from: this emission adds nothing.
                particles.resize(static_cast<std::size_t>(first));
                // Cutting the array back to first removes the slots that Emit appended, so no
                // unfilled particle stays behind.
                return;
            }
            else
            {
                corners[0] = static_cast<std::uint32_t>(
                    ShapeSampling::RandomRangeInt(rand, 0, static_cast<int>(source.vertexCount)));
                cornerCount = 1;
            }
            // No corners, as with a triangle list of two indices or a strip without a real
            // triangle, counts as not inside: the particle is still made, but starts from the
            // emitter's own position.
            bool inside = cornerCount > 0;
            for (int k = 0; k < cornerCount; ++k)
                inside = inside && validIndex(corners[k]);
            if (inside)
            {
                const float w[3] = {weights.x, weights.y, weights.z};
                for (int k = 0; k < cornerCount; ++k)
                {
                    // A single vertex uses the weights (1, 0, 0) and is taken unchanged; a
                    // triangle blends its three corners.
                    point += ReadVector(source.positions, source.positionStride, corners[k]) * w[k];
                    if (source.normals != nullptr)
                        normal += ReadVector(source.normals, source.normalStride, corners[k]) * w[k];
                }
            }
        }

        EmitterParticle& p = particles[i];
        SetupCommon(p, rand, deltaTime);
        const Vector3f v = scale.MultiplyPoint(point);
        const Vector3f n = Vector3f::NormalizeOrZero(normalMatrix.MultiplyPoint(normal));
        // The random share of one frame's travel spreads particles born in the same frame along
        // their path. At 10 units per second and a frame of 0.02 seconds they are spread over 0.2
        // units instead of starting as one clump.
        p.position = m_PrevEmitterPos + velocity * ((1.0f - rand.GetFloat()) * deltaTime);
        // A separate draw spreads them between the emitter's last two positions, so a fast emitter
        // leaves no gaps.
        p.position += (m_EmitterPos - m_PrevEmitterPos) * rand.GetFloat();
        p.position += rotation.MultiplyPoint(v);
        const float u = rand.GetFloat();
        // A draw of 0 gives the maximum and values near 1 approach the minimum: with limits 1 and
        // 3, u = 0.25 gives 3 - 2 * 0.25 = 2.5.
        p.velocity = velocity + n * (maxNormalVelocity + (minNormalVelocity - maxNormalVelocity) * u);
        p.velocity += rotation.MultiplyPoint(Vector3f::Scale(ShapeSampling::RandomInsideUnitSphere(rand), rndVelocity));
        p.rotation = rndRotation ? (1.0f - rand.GetFloat()) * kMeshTwoPi : 0.0f;
        const float spin = rand.GetFloat();
        // Settings are in degrees per second and particles in radians. With a random part of 90, a
        // draw of 0.25 gives 90 - 180 * 0.25 = 45; adding a fixed 45 makes 90 degrees, stored as
        // about 1.571.
        p.angularVelocity =
            (rndAngularVelocity + (-rndAngularVelocity - rndAngularVelocity) * spin + angularVelocity) / 360.0f * kMeshTwoPi;
        p.color = ColorRGBA8(255, 255, 255, 255);
        const float sizeU = rand.GetFloat();
        p.size = maxSize + (minSize - maxSize) * sizeU;
        GetInfo().bounds.Encapsulate(p.position);
    }
}

Object* ProduceMeshParticleEmitter(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(MeshParticleEmitter, label)(label, mode);
}
