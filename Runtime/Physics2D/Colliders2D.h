#pragma once

#include "Runtime/Physics2D/Collider2D.h"

#include <vector>

// A rectangle (class 61): one polygon fixture whose corners pass through the carrier matrix.
class BoxCollider2D : public Collider2D
{
public:
    BoxCollider2D(MemoryLabel label, ObjectCreationMode mode);
    void Reset() override;
    void CheckConsistency() override;
    int GetClassIDVirtual() const override { return ClassID::BoxCollider2D; }
    static constexpr int kClassID = ClassID::BoxCollider2D;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void CreateShapes(Rigidbody2D* ignore) override;
    // Sets the size from the object's local bounds, when it has any.
    void ResetFromContext() override;

    const Vector2f& GetSize() const { return m_Size; }
    // Each component at least 0.0001; not finite: refused with an error.
    void SetSize(const Vector2f& size);
    const Vector2f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector2f& center);

private:
    Vector2f m_Size;
    Vector2f m_Center;
};

// A circle (class 58); its radius grows with the larger absolute world scale of its own object.
class CircleCollider2D : public Collider2D
{
public:
    CircleCollider2D(MemoryLabel label, ObjectCreationMode mode);
    void Reset() override;
    void CheckConsistency() override;
    int GetClassIDVirtual() const override { return ClassID::CircleCollider2D; }
    static constexpr int kClassID = ClassID::CircleCollider2D;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void CreateShapes(Rigidbody2D* ignore) override;
    void ResetFromContext() override;

    float GetRadius() const { return m_Radius; }
    // Clamped to [0.0001, 1000000]; rebuilt only while the collider has a fixture.
    void SetRadius(float radius);
    const Vector2f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector2f& center);

private:
    float m_Radius;
    Vector2f m_Center;
};

// An open polyline (class 68) as one chain fixture; points closer than about 0.007 to the last
// kept point are dropped after the carrier matrix.
class EdgeCollider2D : public Collider2D
{
public:
    EdgeCollider2D(MemoryLabel label, ObjectCreationMode mode);
    void Reset() override;
    int GetClassIDVirtual() const override { return ClassID::EdgeCollider2D; }
    static constexpr int kClassID = ClassID::EdgeCollider2D;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void CreateShapes(Rigidbody2D* ignore) override;
    void ResetFromContext() override;

    const std::vector<Vector2f>& GetPoints() const { return m_Points; }
    // False (and nothing changes) for fewer than 2 points or points that are not finite.
    bool SetPoints(const Vector2f* points, int count);
    int GetPointCount() const { return static_cast<int>(m_Points.size()); }
    int GetEdgeCount() const { return static_cast<int>(m_Points.size()) - 1; }

private:
    std::vector<Vector2f> m_Points;
};

Object* ProduceBoxCollider2D(MemoryLabel label, ObjectCreationMode mode);
Object* ProduceCircleCollider2D(MemoryLabel label, ObjectCreationMode mode);
Object* ProduceEdgeCollider2D(MemoryLabel label, ObjectCreationMode mode);
