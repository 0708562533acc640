/*
 * Turns anchors, anchored position, size delta and pivot into a rectangle inside the parent's,
 * moves the sibling Transform to the pivot and caches the rectangle relative to it. Setters store
 * a value and call Update, which recomputes this object, goes down through children for as long as
 * rectangles change, and then broadcasts one message. Moving a Transform can run callbacks that
 * destroy objects, so code that continues after a move checks instance IDs first. An all-zero
 * cached rectangle means not yet computed. Hooks registered at class start-up let the hierarchy
 * save and restore a rectangle around a change of parent.
 */
#include "Runtime/UI/RectTransform.h"

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Meshes/Renderers/SpriteRenderer.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/RectTransformPlacement.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Textures/Sprites/Sprite.h"

#include <cmath>

namespace
{
const Vector2f kDefaultAnchor(0.5f, 0.5f);
const Vector2f kDefaultSizeDelta(100.0f, 100.0f);

// Looks at the direct parent only: a plain Transform in between cuts the link, even if a rect
// transform stands above it.
RectTransform* ParentRectTransformOf(RectTransform& rectTransform)
{
    Transform* transform = rectTransform.GetTransform();
    return transform != nullptr ? GetRectTransformOf(transform->GetParent()) : nullptr;
}

void RectTransformChanged(Object*, int, MessageData&)
{
    // Rect transforms place their own Transform; a change from outside leaves the rectangle alone.
}

// The hierarchy hands over whatever its game object lists under the class ID.
void CaptureWorldPlacement(Component* component, Vector3f& worldPosition, Rectf& rect)
{
    // For null or another type, both outputs keep the values the caller gave them.
    if (auto* rectTransform = dynamic_cast<RectTransform*>(component))
        rectTransform->SaveRectForReparent(rect, worldPosition);
}

void RestoreWorldPlacement(Component* component, const Vector3f& worldPosition, const Rectf& rect)
{
    if (auto* rectTransform = dynamic_cast<RectTransform*>(component))
        rectTransform->RestoreRectAfterReparent(worldPosition, rect);
}

// The address of this table also serves as its identity when CleanupClass decides whether to
// unhook.
const Morvo::RectTransformPlacementHooks kPlacementHooks = {&CaptureWorldPlacement, &RestoreWorldPlacement};

// A NaN computed from damaged values is the same NaN at the next update, not a change.
bool SameValue(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Compares without a tolerance, so even the smallest change is passed on to the children.
bool SameRect(const Rectf& a, const Rectf& b)
{
    return SameValue(a.x, b.x) && SameValue(a.y, b.y) && SameValue(a.width, b.width) && SameValue(a.height, b.height);
}
} // namespace

RectTransform* GetRectTransformOf(Transform* transform)
{
    if (transform == nullptr)
        return nullptr;
    GameObject* gameObject = transform->GetGameObject();
    if (gameObject == nullptr)
        return nullptr;
    return dynamic_cast<RectTransform*>(gameObject->FindComponentByClassID(ClassID::RectTransform));
}

// The cached rectangle is left at its all-zero default, which makes the first GetRect compute it.
RectTransform::RectTransform(MemoryLabel label, ObjectCreationMode mode)
    : Component(label, mode), m_AnchorMin(kDefaultAnchor), m_AnchorMax(kDefaultAnchor), m_Position(0.0f, 0.0f),
      m_SizeDelta(kDefaultSizeDelta), m_Pivot(kDefaultAnchor)
{
}

RectTransform::~RectTransform() = default;

template <typename TransferFunction>
void RectTransform::Transfer(TransferFunction& transfer)
{
    // The cached rectangle is not stored, since it follows from these five values and the parent.
    // The names identify the stored values, so renaming one loses it in existing data.
    Component::Transfer(transfer);
    transfer.Transfer(m_AnchorMin, "m_AnchorMin");
    transfer.Transfer(m_AnchorMax, "m_AnchorMax");
    transfer.Transfer(m_Position, "m_Position");
    transfer.Transfer(m_SizeDelta, "m_SizeDelta");
    transfer.Transfer(m_Pivot, "m_Pivot");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(RectTransform)

void RectTransform::Reset()
{
    Component::Reset();
    // Written directly rather than through the setters: no message is sent, and the Transform and
    // cached rectangle stay as they are until the next update.
    m_AnchorMin = kDefaultAnchor;
    m_AnchorMax = kDefaultAnchor;
    m_Position = Vector2f(0.0f, 0.0f);
    m_SizeDelta = kDefaultSizeDelta;
    m_Pivot = kDefaultAnchor;
}

// Fits the rectangle to the sprite on the same game object. A sprite of 200 by 100 pixels at 100
// pixels per unit gives size (2, 1); with its bounds starting at (-1, -0.5) the pivot becomes
// (0.5, 0.5).
void RectTransform::ResetFromContext()
{
    GameObject* gameObject = GetGameObject();
    if (gameObject == nullptr)
        return;
    auto* renderer = dynamic_cast<SpriteRenderer*>(gameObject->FindComponentByClassID(ClassID::SpriteRenderer));
    if (renderer == nullptr)
        return;
    Sprite* sprite = renderer->GetSpritePointer();
    // A sprite renderer without a sprite still gets a unit square; without a renderer nothing
    // changes.
    if (sprite == nullptr)
    {
        SetSizeDelta(Vector2f(1.0f, 1.0f));
        return;
    }
    const Rectf& rect = sprite->GetRect();
    const float pixelsToUnits = sprite->GetPixelsToUnits();
    const Vector2f size(rect.width / pixelsToUnits, rect.height / pixelsToUnits);
    // Everything needed from the sprite is read before SetSizeDelta, whose callbacks may destroy
    // the sprite or this object.
    const Vector3f boundsMin = sprite->GetBounds().GetMin();
    const std::int32_t selfID = GetInstanceID();
    SetSizeDelta(size);
    if (!IsAlive(selfID, this))
        return;
    // A zero side would divide by zero, so the pivot is then left alone.
    if (size.x != 0.0f && size.y != 0.0f)
        SetPivot(Vector2f(-boundsMin.x / size.x, -boundsMin.y / size.y));
}

void RectTransform::AwakeAfterLoad(int awakeMode)
{
    Component::AwakeAfterLoad(awakeMode);
    if (GetGameObject() == nullptr)
        return;
    // In this mode the Transform's position wins over the stored one. With both anchors on the
    // parent's pivot, as by default, the update below then leaves the Transform where it is; with
    // other anchors it is shifted by the anchor's offset.
    if ((awakeMode & 4) != 0)
        if (Transform* transform = GetTransform())
        {
            const Vector3f& local = transform->GetLocalPosition();
            m_Position = Vector2f(local.x, local.y);
        }
    Update();
}

void RectTransform::Deactivate(int deactivateMode)
{
    // Other ways of deactivating send no removal message.
    if (deactivateMode == Morvo::kWillDestroySingleComponentDeactivate)
        BroadcastFromOwnGameObject(kOnRectTransformRemoved);
}

Transform* RectTransform::GetTransform() const
{
    GameObject* gameObject = GetGameObject();
    return gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
}

void RectTransform::SetAndUpdate(Vector2f& field, const Vector2f& value)
{
    // Setting an equal value costs no walk over the children and sends no message.
    if (field == value)
        return;
    field = value;
    // Must stay the last step, since its callbacks may destroy this object. A caller with more to
    // do checks IsAlive afterwards, as ResetFromContext does.
    Update();
}

void RectTransform::SetAnchorMin(const Vector2f& value) { SetAndUpdate(m_AnchorMin, value); }
void RectTransform::SetAnchorMax(const Vector2f& value) { SetAndUpdate(m_AnchorMax, value); }
void RectTransform::SetAnchoredPosition(const Vector2f& value) { SetAndUpdate(m_Position, value); }
void RectTransform::SetSizeDelta(const Vector2f& value) { SetAndUpdate(m_SizeDelta, value); }
void RectTransform::SetPivot(const Vector2f& value) { SetAndUpdate(m_Pivot, value); }

// Along x, take a parent from -200 with width 400, anchors 0 and 1, position 0, pivot 0.5 and size
// delta -20. The lower anchor lies at -200, the rectangle starts at -200 + 10 = -190 and is 400 -
// 20 = 380 wide, which is an inset of 10 on both sides.
Rectf RectTransform::ComputeRectFromParent(const Rectf& parent) const
{
    Rectf rect;
    const float ax = m_AnchorMin.x * parent.width + parent.x;
    rect.x = m_Position.x + ax - m_Pivot.x * m_SizeDelta.x;
    // The distance between the anchors plus the size delta: with equal anchors the size delta is
    // the width itself. Nothing is clamped, so a strongly negative size delta gives a negative
    // width.
    rect.width = (parent.x + parent.width * m_AnchorMax.x) - ax + m_SizeDelta.x;
    const float ay = m_AnchorMin.y * parent.height + parent.y;
    rect.y = m_Position.y + ay - m_Pivot.y * m_SizeDelta.y;
    rect.height = (parent.y + parent.height * m_AnchorMax.y) - ay + m_SizeDelta.y;
    return rect;
}

Rectf RectTransform::CalcRect()
{
    // Without a parent rectangle the anchors have no effect, since they are fractions of zero.
    // This object's own cache is not touched.
    RectTransform* parent = ParentRectTransformOf(*this);
    return ComputeRectFromParent(parent != nullptr ? parent->GetRect() : Rectf());
}

Rectf RectTransform::GetRect()
{
    // A rectangle that really is all zero looks uncomputed and is worked out again on each call.
    if (m_CachedRect != Rectf())
        return m_CachedRect;
    // Uncomputed parents are computed first, from the top down and without recursion: a hierarchy
    // may be far deeper than the stack allows.
    dynamic_array<RectTransform*> chain(kMemTempAlloc);
    chain.push_back(this);
    for (RectTransform* parent = ParentRectTransformOf(*this); parent != nullptr && parent->m_CachedRect == Rectf();
         parent = ParentRectTransformOf(*parent))
        chain.push_back(parent);
    // The last element is the topmost, so each parent's cache is filled before its child reads it.
    for (std::size_t i = chain.size(); i-- > 0;)
    {
        RectTransform& current = *chain[i];
        RectTransform* parent = ParentRectTransformOf(current);
        Rectf rect = current.ComputeRectFromParent(parent != nullptr ? parent->m_CachedRect : Rectf());
        // For x 10, width 100 and pivot 0.25 the pivot lies at 35, and the cached x becomes -25.
        const float pivotX = current.m_Pivot.x * rect.width + rect.x;
        const float pivotY = current.m_Pivot.y * rect.height + rect.y;
        rect.x -= pivotX;
        rect.y -= pivotY;
        // Only the cache is filled: no Transform moves and no message goes out. A later update
        // that arrives at the same rectangle will therefore not report it as changed.
        current.m_CachedRect = rect;
    }
    return m_CachedRect;
}

int RectTransform::UpdateRectAndTransform(Transform& transform)
{
    Rectf rect = CalcRect();
    const Vector3f local = transform.GetLocalPosition();
    // Anchors and pivot work in x and y only, so the Transform's own z is carried over.
    const Vector3f pivot(m_Pivot.x * rect.width + rect.x, m_Pivot.y * rect.height + rect.y, local.z);
    int bits = 0;
    // Non-finite anchors, pivot, position or size delta (damaged data) give no place to move to:
    // the Transform stays where it is rather than taking NaN into every world matrix below it.
    const bool placeable = std::isfinite(pivot.x) && std::isfinite(pivot.y);
    if (placeable && (pivot.x != local.x || pivot.y != local.y || std::isnan(local.z)))
    {
        const std::int32_t selfID = GetInstanceID();
        transform.SetLocalPosition(pivot);
        // The move may have destroyed this object, so the answer is given without touching a
        // member again.
        if (!IsAlive(selfID, this))
            return kTransformMoved;
        bits |= kTransformMoved;
    }
    rect.x -= pivot.x;
    rect.y -= pivot.y;
    if (!SameRect(rect, m_CachedRect))
    {
        m_CachedRect = rect;
        bits |= kRectChanged;
    }
    return bits;
}

void RectTransform::Update()
{
    Transform* transform = GetTransform();
    if (transform == nullptr)
        return;
    const std::int32_t selfID = GetInstanceID();
    const int bits = UpdateRectAndTransform(*transform);
    if (!IsAlive(selfID, this))
        return;
    // Children depend only on the pivot-relative rectangle. A pure move normally leaves that alone
    // and reaches them through the Transform hierarchy, so they need no new computation.
    if ((bits & kRectChanged) != 0)
    {
        // Depth first by instance ID: every move sends change messages, whose callbacks may
        // destroy or re-parent anything below.
        dynamic_array<std::int32_t> pending(kMemTempAlloc);
        auto pushChildren = [&pending](Transform& parent) {
            // Pushed last to first, so that the first child is popped and updated first.
            for (int i = parent.GetChildCount(); i-- > 0;)
                if (Transform* child = parent.GetChild(i))
                    pending.push_back(child->GetInstanceID());
        };
        pushChildren(*transform);
        while (!pending.empty())
        {
            const std::int32_t childID = pending.back();
            pending.pop_back();
            auto* child = static_cast<Transform*>(InstanceIDToObjectOfClass(childID, ClassID::Transform));
            RectTransform* childRect = GetRectTransformOf(child);
            // Either the child is gone or it has no rect transform. Anything below the latter has
            // no parent rectangle to follow, so the branch ends here.
            if (childRect == nullptr)
                continue;
            // An unchanged rectangle gives the children the same result as before, so their
            // subtree is skipped.
            if ((childRect->UpdateRectAndTransform(*child) & kRectChanged) == 0)
                continue;
            // The update may have destroyed the child, so its ID is looked up again before its
            // children are read.
            if (FindObjectByInstanceID(childID) == child)
                pushChildren(*child);
        }
        if (!IsAlive(selfID, this))
            return;
    }
    // Sent once, after the walk, for a mere move as well as for a changed rectangle; the children
    // visited above send no such message of their own.
    if (bits != 0)
        BroadcastFromOwnGameObject(kOnRectTransformDimensionsChange);
}

void RectTransform::BroadcastFromOwnGameObject(const MessageIdentifier& message)
{
    if (Transform* transform = GetTransform())
    {
        MessageData data;
        transform->BroadcastMessageToHierarchy(message, data);
    }
}

// Has to run while the old parent is still in place, because an uncomputed rectangle is worked out
// from the current parent.
void RectTransform::SaveRectForReparent(Rectf& rect, Vector3f& worldPosition)
{
    rect = GetRect();
    Transform* transform = GetTransform();
    worldPosition = transform != nullptr ? transform->GetPosition() : Vector3f(0.0f, 0.0f, 0.0f);
}

// Works in stages under the new parent: recompute, correct the size, recompute, then correct the
// position from where the pivot ended up.
void RectTransform::RestoreRectAfterReparent(const Vector3f& worldPosition, const Rectf& rect)
{
    const std::int32_t selfID = GetInstanceID();
    Transform* transform = GetTransform();
    if (transform == nullptr)
        return;
    const std::int32_t transformID = transform->GetInstanceID();
    // Finds the Transform again by ID each time, since the previous stage may have destroyed it,
    // and refreshes the outer pointer. False means that one of the two objects is gone and the
    // restoring must stop.
    auto recompute = [&]() {
        transform = static_cast<Transform*>(InstanceIDToObjectOfClass(transformID, ClassID::Transform));
        if (transform == nullptr)
            return false;
        UpdateRectAndTransform(*transform);
        return IsAlive(selfID, this) && IsAlive(transformID, transform);
    };
    if (!recompute())
        return;
    // Size delta adds one to one to the width. If stretched anchors turn a saved width of 300 into
    // 500, the size delta drops by 200 and the width is 300 again.
    m_SizeDelta.x += rect.width - m_CachedRect.width;
    m_SizeDelta.y += rect.height - m_CachedRect.height;
    if (!recompute())
        return;
    const Vector3f now = transform->GetPosition();
    const Vector3f d(worldPosition.x - now.x, worldPosition.y - now.y, worldPosition.z - now.z);
    Transform* parent = transform->GetParent();
    const Matrix4x4f matrix = (parent != nullptr ? parent : transform)->GetLocalToWorldMatrix();
    m_Position.x += matrix.Get(0, 0) * d.x + matrix.Get(0, 1) * d.y + matrix.Get(0, 2) * d.z;
    m_Position.y += matrix.Get(1, 0) * d.x + matrix.Get(1, 1) * d.y + matrix.Get(1, 2) * d.z;
    Update();
}

void RectTransform::InitializeClass()
{
    RegisterMessageCallback(ClassID::RectTransform, kOnTransformChanged, &RectTransformChanged,
                            kMessageParameterNone);
    Morvo::SetRectTransformPlacementHooks(&kPlacementHooks);
}

void RectTransform::CleanupClass()
{
    // Unhooks only its own table, so hooks installed by someone else since then stay in force.
    if (Morvo::GetRectTransformPlacementHooks() == &kPlacementHooks)
        Morvo::SetRectTransformPlacementHooks(nullptr);
}

Object* ProduceRectTransform(MemoryLabel label, ObjectCreationMode mode)
{
    // Construction only sets defaults; the Transform is first moved by a later update, such as the
    // one in AwakeAfterLoad.
    return MORVO_NEW(RectTransform, label)(label, mode);
}
