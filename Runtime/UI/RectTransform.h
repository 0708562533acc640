#pragma once

#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/Scene/Component.h"

class Transform;

// The rectangle of a canvas UI game object (class 224, a sibling of Transform). Anchors are
// fractions of the parent's rectangle, the pivot a fraction of the own one; the game object's
// Transform is kept at the pivot and the cached rectangle is relative to it. Main thread only.
class RectTransform : public Morvo::Component
{
public:
    // Bits answered by UpdateRectAndTransform.
    enum ChangeBits : int
    {
        kTransformMoved = 1,
        kRectChanged = 2,
    };

    RectTransform(MemoryLabel label, ObjectCreationMode mode);
    ~RectTransform() override;

    int GetClassIDVirtual() const override { return ClassID::RectTransform; }
    static constexpr int kClassID = ClassID::RectTransform;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void Reset() override;
    void ResetFromContext() override;
    void AwakeAfterLoad(int awakeMode) override;
    void Deactivate(int deactivateMode) override;

    const Vector2f& GetAnchorMin() const { return m_AnchorMin; }
    const Vector2f& GetAnchorMax() const { return m_AnchorMax; }
    const Vector2f& GetAnchoredPosition() const { return m_Position; }
    const Vector2f& GetSizeDelta() const { return m_SizeDelta; }
    const Vector2f& GetPivot() const { return m_Pivot; }
    void SetAnchorMin(const Vector2f& value);
    void SetAnchorMax(const Vector2f& value);
    void SetAnchoredPosition(const Vector2f& value);
    void SetSizeDelta(const Vector2f& value);
    void SetPivot(const Vector2f& value);

    // The rectangle relative to the pivot, computed (with any uncomputed parents) when all zero.
    Rectf GetRect();
    // The rectangle in the parent's pivot space, from the parent's rectangle (zero without one).
    Rectf CalcRect();
    // Places the transform at the pivot and refreshes the cached rectangle; answers ChangeBits.
    int UpdateRectAndTransform(Transform& transform);
    // Recomputes this rectangle and those below it that changed; tells the subtree when anything
    // moved.
    void Update();

    // Re-parenting with the world pose kept: the rectangle and world position before, and the
    // anchored position and size delta adjusted after so that both stay where they were.
    void SaveRectForReparent(Rectf& rect, Vector3f& worldPosition);
    void RestoreRectAfterReparent(const Vector3f& worldPosition, const Rectf& rect);

    // The game object's Transform, or null.
    Transform* GetTransform() const;

    // Class start-up: the message callback and the re-parent hooks of the hierarchy.
    static void InitializeClass();
    static void CleanupClass();

private:
    void SetAndUpdate(Vector2f& field, const Vector2f& value);
    void BroadcastFromOwnGameObject(const class MessageIdentifier& message);
    Rectf ComputeRectFromParent(const Rectf& parentRect) const;

    Vector2f m_AnchorMin;
    Vector2f m_AnchorMax;
    Vector2f m_Position;
    Vector2f m_SizeDelta;
    Vector2f m_Pivot;
    Rectf m_CachedRect;
};

// The RectTransform on the game object of the transform, or null (also for a missing transform).
RectTransform* GetRectTransformOf(Transform* transform);

Object* ProduceRectTransform(MemoryLabel label, ObjectCreationMode mode);
