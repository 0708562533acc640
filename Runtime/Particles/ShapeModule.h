#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Rand.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Meshes/MeshUsers.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Particles/ParticleSystemModule.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

class Mesh;
class Object;
class ParticleSystemParticles;

// Where a new particle starts and which way it leaves: inside or on a sphere, a hemisphere, a
// cone, a box, or on a mesh's vertices, edges or triangles. Runs after the initial module on the
// same particles and keeps their speed. The mesh is copied into a cache on the main thread (on
// load and on the mesh's messages, after the system's jobs are finished), so jobs read only the
// cache.
class ShapeModule : public ParticleSystemModule
{
public:
    enum Type
    {
        kSphere = 0,
        kSphereShell = 1,
        kHemisphere = 2,
        kHemisphereShell = 3,
        kCone = 4,
        kBox = 5,
        kMesh = 6,
        kConeShell = 7,
        kConeVolume = 8,
        kConeVolumeShell = 9,
    };
    enum Placement
    {
        kVertex = 0,
        kEdge = 1,
        kTriangle = 2,
    };

    struct MeshVertex
    {
        Vector3f position;
        Vector3f normal;
        ColorRGBA8 color;
    };
    struct MeshTriangle
    {
        float area;
        std::uint16_t index[3];
    };

    // The spread of the cone kinds around +z, from the half-angle in degrees (already in [0, 90]).
    struct ConeSpread
    {
        explicit ConeSpread(float angleDegrees);
        // The unit direction a particle born at discPoint (inside or on the unit disc) leaves along:
        // +z at the centre, the full angle at the rim. At 90 degrees every direction lies in the base
        // plane, and the centre has none: it gives the zero vector (the particle does not move),
        // never NaN.
        Vector3f Direction(const Vector2f& discPoint) const;

        float s;
        float c;
    };

    // owner: the object the mesh tells its changes to (the system); null for a detached module.
    explicit ShapeModule(Object* owner = nullptr);

    // type into [0, 9], placement into [0, 2], angle into [0, 90], radius above 0.01, the lengths
    // 0 unless positive (NaN included).
    void CheckConsistency();

    // Leaves the previous mesh's users, takes the mesh, joins its users, builds the cache and
    // reseeds. Main thread.
    void AwakeFromLoad(std::uint32_t randomSeed);
    // Seeds the generator from the system's seed; 0 takes the next automatic seed.
    void ResetSeed(std::uint32_t randomSeed);
    // Copies the mesh into the cache; a mesh whose first sub-mesh is neither triangles nor a strip,
    // or whose indices point past its vertices, leaves no mesh in the cache. Main thread.
    void BuildMeshCache();
    // The mesh is going away: the cache holds no mesh any more.
    void OnMeshDeleted();

    // Places particles [first, size) that the initial module has just started at the emission
    // matrix (position its translation, velocity its third column times nothing yet).
    void Start(ParticleSystemParticles& particles, const Matrix4x4f& emissionMatrix, const Vector3f& emitterScale,
               std::size_t first);
    // The emitter-space box that particles starting on the shape reach between distances near and
    // far along their start direction.
    void CalculateProceduralBounds(MinMaxBounds& bounds, const Vector3f& emitterScale, float nearDistance,
                                   float farDistance) const;

    int GetType() const { return m_Type; }
    void SetType(int type) { m_Type = type; }
    float GetRadius() const { return m_Radius; }
    void SetRadius(float radius) { m_Radius = radius; }
    float GetAngle() const { return m_Angle; }
    void SetAngle(float angle) { m_Angle = angle; }
    float GetLength() const { return m_Length; }
    void SetLength(float length) { m_Length = length; }
    Vector3f GetBoxSize() const { return Vector3f(m_BoxX, m_BoxY, m_BoxZ); }
    void SetBoxSize(const Vector3f& size)
    {
        m_BoxX = size.x;
        m_BoxY = size.y;
        m_BoxZ = size.z;
    }
    int GetPlacementMode() const { return m_PlacementMode; }
    void SetPlacementMode(int mode) { m_PlacementMode = mode; }
    bool GetRandomDirection() const { return m_RandomDirection; }
    void SetRandomDirection(bool random) { m_RandomDirection = random; }
    PPtr<Mesh> GetMesh() const { return m_Mesh; }
    void SetMesh(PPtr<Mesh> mesh) { m_Mesh = mesh; }
    // The cache: its mesh (null without a usable one), vertices and triangles (largest first).
    const Mesh* GetCachedMesh() const { return m_CachedMesh; }
    const dynamic_array<MeshVertex>& GetCachedVertices() const { return m_Vertices; }
    const dynamic_array<MeshTriangle>& GetCachedTriangles() const { return m_Triangles; }
    float GetCachedArea() const { return m_TotalArea; }
    const Rand& GetRandom() const { return m_Random; }

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
    static const char* GetTypeString() { return "ShapeModule"; }

private:
    // Sets particle i's position and velocity from the local start point p and direction d.
    void ApplyShapeToParticle(ParticleSystemParticles& particles, std::size_t i, const Matrix4x4f& emissionMatrix,
                              const Vector3f& emitterScale, Vector3f p, Vector3f d, bool randomDirection);
    // One mesh placement: position, direction and colour; false without a usable cache.
    bool SampleMesh(Vector3f& position, Vector3f& normal, ColorRGBA8& color);
    void DropCache();

    int m_Type = kCone;
    float m_Radius = 1.0f;
    float m_Angle = 25.0f;
    float m_Length = 5.0f;
    float m_BoxX = 1.0f;
    float m_BoxY = 1.0f;
    float m_BoxZ = 1.0f;
    int m_PlacementMode = kVertex;
    PPtr<Mesh> m_Mesh;
    bool m_RandomDirection = false;

    const Mesh* m_CachedMesh = nullptr;
    dynamic_array<MeshVertex> m_Vertices;
    dynamic_array<MeshTriangle> m_Triangles;
    float m_TotalArea = 0.0f;
    MeshUserNode m_UserNode;
    Rand m_Random{0};
};

template <typename TransferFunction>
void ShapeModule::Transfer(TransferFunction& transfer)
{
    transfer.DeclareVersion(2);
    TransferBase(transfer);
    transfer.Transfer(m_Type, "type");
    transfer.Transfer(m_Radius, "radius");
    transfer.Transfer(m_Angle, "angle");
    transfer.Transfer(m_Length, "length");
    transfer.Transfer(m_BoxX, "boxX");
    transfer.Transfer(m_BoxY, "boxY");
    transfer.Transfer(m_BoxZ, "boxZ");
    transfer.Transfer(m_PlacementMode, "placementMode");
    transfer.Transfer(m_Mesh, "m_Mesh");
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // Version 1 had no flag: its cones took random directions, everything else did not.
        if (transfer.StoredVersionIsAtMost(1))
        {
            m_RandomDirection = m_Type == kCone;
            return;
        }
    }
    transfer.Transfer(m_RandomDirection, "randomDirection");
    transfer.Align();
}
