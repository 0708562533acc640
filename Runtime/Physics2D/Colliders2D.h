#pragma once

#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Textures/Sprites/Polygon2D.h"

#include <vector>

class Sprite;
namespace Morvo
{
class GameObject;
}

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

// The colliders made of convex pieces cut from closed outlines (class 69, abstract): the outlines
// pass through the carrier matrix and are decomposed; each accepted piece becomes one fixture.
// Error state 1: no piece at all; 2: some pieces were refused.
class PolygonColliderBase2D : public Collider2D
{
public:
    PolygonColliderBase2D(MemoryLabel label, ObjectCreationMode mode) : Collider2D(label, mode) {}
    int GetClassIDVirtual() const override { return ClassID::PolygonColliderBase2D; }
    static constexpr int kClassID = ClassID::PolygonColliderBase2D;

    void CreateShapes(Rigidbody2D* ignore) override;
    virtual const Polygon2D& GetPolygon() const = 0;
};

// Closed outlines stored as paths (class 60). Every setter rebuilds the fixtures.
class PolygonCollider2D : public PolygonColliderBase2D
{
public:
    // The sprite an object shows, for ResetFromContext; the renderers fill it, null by default.
    using SpriteOfObject = const Sprite* (*)(Morvo::GameObject& gameObject);
    static SpriteOfObject& SpriteHook();

    PolygonCollider2D(MemoryLabel label, ObjectCreationMode mode);
    void Reset() override;
    // The sprite's physics outline, else a pentagon around the object's local bounds.
    void ResetFromContext() override;
    int GetClassIDVirtual() const override { return ClassID::PolygonCollider2D; }
    static constexpr int kClassID = ClassID::PolygonCollider2D;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    const Polygon2D& GetPolygon() const override { return m_Poly; }
    // Path 0 as the only path.
    void SetPoints(const Vector2f* points, int count);
    void SetPath(int index, const Vector2f* points, int count);
    void SetPathCount(int count);
    int GetPathCount() const { return m_Poly.GetPathCount(); }
    int GetTotalPointCount() const { return m_Poly.GetTotalPointCount(); }
    // A regular polygon of the given sides (the caller refuses fewer than three).
    void CreatePrimitive(int sides, const Vector2f& scale, const Vector2f& offset);

private:
    Polygon2D m_Poly;
};

// One path of sides points on an ellipse of radii scale around offset, clockwise from the top.
void BuildRegularPolygonPath(int sides, const Vector2f& scale, const Vector2f& offset, Polygon2D& polygon);

Object* ProducePolygonCollider2D(MemoryLabel label, ObjectCreationMode mode);
Object* ProduceBoxCollider2D(MemoryLabel label, ObjectCreationMode mode);
Object* ProduceCircleCollider2D(MemoryLabel label, ObjectCreationMode mode);
Object* ProduceEdgeCollider2D(MemoryLabel label, ObjectCreationMode mode);
