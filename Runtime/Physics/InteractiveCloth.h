#pragma once

#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Physics/Cloth.h"

#include <vector>

class Collider;
class Mesh;

// A collider the cloth is pinned to whenever it is created.
struct ClothAttachment
{
    PPtr<Collider> m_Collider;
    bool m_TwoWayInteraction = false;
    bool m_Tearable = false;

    static const char* GetTypeString() { return "ClothAttachment"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// A free cloth made from a mesh (class 160): its vertices become particles in world space in the
// main scene, it collides with rigid bodies, can be pinned to colliders, can hold pressure and can
// tear. ClothRenderer draws it.
class InteractiveCloth : public Cloth
{
public:
    InteractiveCloth(MemoryLabel label, ObjectCreationMode mode);
    ~InteractiveCloth() override;

    void Reset() override;
    void CheckConsistency() override;
    void AwakeAfterLoad(int awakeMode) override;
    // The base step, then the tearing check.
    void FixedUpdate() override;
    int GetClassIDVirtual() const override { return ClassID::InteractiveCloth; }

    void ProcessMeshData() override;
    void PauseSimulation() override;
    void ResumeSimulation() override;
    void CreateCloth() override;

    PPtr<Mesh> GetMesh() const { return m_Mesh; }
    void SetMesh(PPtr<Mesh> mesh);
    float GetFriction() const { return m_Friction; }
    void SetFriction(float value);
    float GetDensity() const { return m_Density; }
    void SetDensity(float value);
    float GetPressure() const { return m_Pressure; }
    void SetPressure(float value);
    float GetCollisionResponse() const { return m_CollisionResponse; }
    void SetCollisionResponse(float value);
    float GetTearFactor() const { return m_TearFactor; }
    void SetTearFactor(float value);
    float GetAttachmentTearFactor() const { return m_AttachmentTearFactor; }
    void SetAttachmentTearFactor(float value);
    float GetAttachmentResponse() const { return m_AttachmentResponse; }
    void SetAttachmentResponse(float value);
    bool IsTorn() const { return m_Torn; }
    std::vector<ClothAttachment>& GetAttachedColliders() { return m_AttachedColliders; }

    // Without a kit cloth these do nothing.
    void AddForceAtPosition(const Vector3f& force, const Vector3f& position, float radius, PhysicsForceMode mode);
    void AttachToCollider(Collider* collider, bool tearable, bool twoWayInteraction);
    void DetachFromCollider(Collider* collider);

    static constexpr int kClassID = ClassID::InteractiveCloth;
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    // A torn cloth (the kit reports more vertices than were simulated) loses its pressure for good.
    void DetectTearing();

    PPtr<Mesh> m_Mesh;
    float m_Friction = 0.5f;
    float m_Density = 1.0f;
    float m_Pressure = 0.0f;
    float m_CollisionResponse = 0.0f;
    float m_AttachmentTearFactor = 0.5f;
    float m_AttachmentResponse = 0.2f;
    float m_TearFactor = 0.0f;
    std::vector<ClothAttachment> m_AttachedColliders;
    PPtr<Mesh> m_CreatedMesh; // the mesh of the last creation
    bool m_Torn = false;
};

Object* ProduceInteractiveCloth(MemoryLabel label, ObjectCreationMode mode);
