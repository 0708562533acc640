#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Physics2D/PhysicsMaterial2D.h"

#include <cstdint>

class p2Body;
class p2Fixture;
class p2Shape;
struct p2FixtureDef;
class Rigidbody2D;
class Transform;

// The base of every 2D collider (class 53, abstract). It turns the kind's shape description into
// fixtures: on the body of the nearest Rigidbody2D up the hierarchy (shape in that body's frame),
// else on the manager's static ground body (shape in world space).
class Collider2D : public Behaviour
{
public:
    enum ErrorState
    {
        kNoError = 0,
        kNoShape = 1,
        kPiecesDropped = 2,
    };

    Collider2D(MemoryLabel label, ObjectCreationMode mode);
    ~Collider2D() override;

    void AwakeAfterLoad(int awakeMode) override;
    void Reset() override;
    void Deactivate(int deactivateMode) override;
    void EnterActiveState() override;
    void LeaveActiveState() override;
    int GetClassIDVirtual() const override { return ClassID::Collider2D; }

    static constexpr int kClassID = ClassID::Collider2D;
    static const char* GetPPtrTypeString() { return "PPtr<Collider2D>"; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    static void InitializeClass();

    // Builds every fixture of the collider; ignore is a rigid body that must not carry them.
    virtual void CreateShapes(Rigidbody2D* ignore) = 0;
    void DestroyShapes(bool reportExits);
    void RecreateShapes(bool reportExits, Rigidbody2D* ignore);
    // The carrier body and the matrix from the collider's local space into that body's frame.
    p2Body* FindShapeBody(Rigidbody2D* ignore, Matrix4x4f& shapeMatrix);
    // One fixture from the definition's own shape (shapes null), or one per listed shape.
    void CreateFixtures(p2FixtureDef& def, p2Body* body, const dynamic_array<p2Shape*>* shapes);
    // Flags every contact of every fixture for filtering and touches their proxies.
    void Refilter();
    void TransformChanged(int mask);

    bool GetIsTrigger() const { return m_IsTrigger; }
    void SetTrigger(bool trigger);
    PPtr<PhysicsMaterial2D> GetSharedMaterial() const { return m_Material; }
    void SetSharedMaterial(PPtr<PhysicsMaterial2D> material) { m_Material = material; }
    // Null without fixtures or on the ground body.
    Rigidbody2D* GetAttachedRigidbody() const;
    int GetShapeCount() const { return static_cast<int>(m_Fixtures.size()); }
    p2Fixture* GetFixture(int index) const { return m_Fixtures[static_cast<std::size_t>(index)]; }
    int GetErrorState() const { return m_ErrorState; }
    // World bounds without the polygon skin; the transform's position with no extent when there
    // are no fixtures.
    void GetBounds(Vector3f& center, Vector3f& extent);
    bool OverlapPoint(const Vector2f& point);
    // The game object exists and is active, and the collider is enabled.
    bool IsLive() const;
    Transform* GetTransform() const;

protected:
    void SetErrorState(int state) { m_ErrorState = state; }
    // The solver's defaults for a fixture of the given shape.
    static void PrepareDefaultFixture(p2FixtureDef& def, const p2Shape* shape);

private:
    PPtr<PhysicsMaterial2D> m_Material;
    bool m_IsTrigger = false;
    int m_ErrorState = kNoError;
    dynamic_array<p2Fixture*> m_Fixtures{kMemDynamicArray};
};

// The collider that made a fixture (every fixture carries its collider as user data).
Collider2D* ColliderOf(const p2Fixture* fixture);

// The rows of M applied to (x, y, 0, 1), x and y kept.
Vector2f TransformShapePoint(const Matrix4x4f& m, const Vector2f& point);
// Whether a transformed shape point lies within a million units of its body's origin, as polygon
// path points must: farther out the solver's mass and contact sums overflow (a huge box's inertia
// becomes NaN), so a shape reaching beyond is not built.
bool WithinShapeReach(const Vector2f& point);
