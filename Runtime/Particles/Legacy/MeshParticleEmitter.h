#pragma once

#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Particles/Legacy/ParticleEmitter.h"

#include <cstdint>

class Mesh;

// The mesh emitter (class 87): particles start at the vertices of a mesh's first sub-mesh (in
// turn, at random, or anywhere on its triangles), pushed along the vertex normals.
class MeshParticleEmitter : public ParticleEmitter
{
public:
    MeshParticleEmitter(MemoryLabel label, ObjectCreationMode mode);

    int GetClassIDVirtual() const override { return ClassID::MeshParticleEmitter; }
    void Reset() override;
    // Takes the mesh of the game object's mesh filter again, when this is the emitter it serves.
    void ResetFromContext() override;

    void SetMesh(Mesh* mesh);
    // The mesh, when the reference names one.
    Mesh* GetMesh() const;
    // The reference as stored, whatever it names (a mesh filter on the game object sets it).
    void SetMeshReference(PPtr<Mesh> mesh) { m_Mesh = mesh; }
    PPtr<Mesh> GetMeshReference() const { return m_Mesh; }

    bool interpolateTriangles = false;
    bool systematic = false;
    float minNormalVelocity = 0.0f;
    float maxNormalVelocity = 0.0f;

    static constexpr int kClassID = ClassID::MeshParticleEmitter;
    MORVO_DECLARE_OBJECT_SERIALIZE();

protected:
    void SetupParticles(dynamic_array<EmitterParticle>& particles, int first, const Vector3f& velocity,
                        const Matrix3x3f& rotation) override;
    void SanitizeStoredValues() override;

private:
    PPtr<Mesh> m_Mesh;
    // The next vertex of systematic emission.
    std::uint32_t m_VertexIndex = 0;
};

Object* ProduceMeshParticleEmitter(MemoryLabel label, ObjectCreationMode mode);
