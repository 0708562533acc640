#include "Runtime/Humanoid/AnimatedTransformWriters.h"

#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <vector>

namespace
{
Vector3f ToVector(const float4& v)
{
    return Vector3f(v.x, v.y, v.z);
}

Quaternionf ToNormalizedRotation(const float4& q)
{
    const float4 n = math::Normalize4(q);
    return Quaternionf(n.x, n.y, n.z, n.w);
}

// The write jobs store into Transforms without their setters: the setters notify (and may call out),
// which only the main thread may do; the notification follows there for the whole batch.
void StorePosition(Transform& transform, const float4& value)
{
    const_cast<Vector3f&>(transform.GetLocalPosition()) = ToVector(value);
}

void StoreRotation(Transform& transform, const float4& value)
{
    const_cast<Quaternionf&>(transform.GetLocalRotation()) = ToNormalizedRotation(value);
}

void StoreScale(Transform& transform, const float4& value)
{
    const_cast<Vector3f&>(transform.GetLocalScale()) = ToVector(value);
}

const float4* ValueAt(const BlobArray<float4>& array, std::uint32_t index)
{
    return index < array.size() ? &array[index] : nullptr;
}

// Either every child of root (by instance ID, re-found after each call: a receiver may destroy or
// re-parent children), or root alone.
void NotifyRootOrChildren(Transform& root, bool perChild, int mask)
{
    if (!perChild)
    {
        root.SendTransformChanged(mask);
        return;
    }
    std::vector<std::int32_t> children;
    children.reserve(std::size_t(root.GetChildCount()));
    for (int i = 0; i < root.GetChildCount(); ++i)
        if (Transform* child = root.GetChild(i))
            children.push_back(child->GetInstanceID());
    for (std::int32_t id : children)
    {
        Object* object = FindObjectByInstanceID(id);
        if (object != nullptr && object->IsDerivedFromClass(ClassID::Transform))
            static_cast<Transform*>(object)->SendTransformChanged(mask);
    }
}

// A scale stored by the write job leaves the Transform's scale class behind; setting the scale again
// recomputes it (the setter's own notification comes with it, and may reach a script that unbinds
// the owner of the records: the check then ends the walk).
void ReclassifyAnimatedScales(const AnimatorBindingConstant& constant, const BoundValuesCheck& check)
{
    for (std::uint32_t i = 0; i < constant.transformCount; ++i)
    {
        const AnimatorValueBinding& record = constant.transforms[i];
        if (record.kind != AnimatorBindingKind::TransformScale || record.target == nullptr)
            continue;
        Object* object = FindObjectByInstanceID(record.targetInstanceID);
        if (object == record.target)
        {
            auto* transform = static_cast<Transform*>(object);
            transform->SetLocalScale(transform->GetLocalScale());
            if (!check.Holds())
                return;
        }
    }
}
} // namespace

void SetTransformValues(const AnimatorBindingConstant& constant, const ValueArray& values, const Transform* skip)
{
    std::uint32_t next[3] = {0, 0, 0};
    for (std::uint32_t i = 0; i < constant.transformCount; ++i)
    {
        const AnimatorValueBinding& record = constant.transforms[i];
        if (record.kind < AnimatorBindingKind::TransformPosition || record.kind > AnimatorBindingKind::TransformScale)
            continue;
        const std::uint32_t index = next[record.kind - 1]++;
        auto* transform = static_cast<Transform*>(record.target);
        if (transform == nullptr || transform == skip)
            continue;
        switch (record.kind)
        {
            case AnimatorBindingKind::TransformPosition:
                if (const float4* v = ValueAt(values.m_PositionValues, index))
                    StorePosition(*transform, *v);
                break;
            case AnimatorBindingKind::TransformRotation:
                if (const float4* v = ValueAt(values.m_QuaternionValues, index))
                    StoreRotation(*transform, *v);
                break;
            default:
                if (const float4* v = ValueAt(values.m_ScaleValues, index))
                    StoreScale(*transform, *v);
                break;
        }
    }
}

void SetSkeletonLocalPose(const AvatarTransformBindings& bindings, const SkeletonPose& localPose)
{
    const xform* pose = localPose.m_X.Get();
    for (std::uint32_t node = 1; node < bindings.nodeCount && node < localPose.m_Count; ++node)
    {
        Transform* transform = bindings.nodeTransforms[node];
        if (transform == nullptr)
            continue;
        StorePosition(*transform, pose[node].t);
        StoreRotation(*transform, pose[node].q);
    }
}

void SetExposedTransformsWorldPose(const AvatarTransformBindings& bindings, const SkeletonPose& globalPose,
                                   const BoundValuesCheck& check)
{
    for (std::uint32_t i = 0; i < bindings.exposedCount; ++i)
    {
        const ExposedTransform& exposed = bindings.exposed[i];
        if (exposed.transform == nullptr || exposed.skeletonIndex < 0 ||
            std::uint32_t(exposed.skeletonIndex) >= globalPose.m_Count)
            continue;
        const xform& x = globalPose.m_X.Get()[exposed.skeletonIndex];
        // The setter notifies; a receiver may destroy later exposed Transforms, whose entries the
        // bindings' destruction callback clears, or unbind the animator, whose bindings and pose go.
        exposed.transform->SetPositionAndRotation(ToVector(x.t), ToNormalizedRotation(x.q));
        if (!check.Holds())
            return;
    }
}

void SetRootTransformChannels(const AnimatorBindingConstant& constant, const ValueArray& values, Transform& root)
{
    int mask = 0;
    if (constant.rootPositionIndex >= 0)
        if (const float4* v = ValueAt(values.m_PositionValues, std::uint32_t(constant.rootPositionIndex)))
        {
            StorePosition(root, *v);
            mask |= kPositionChanged;
        }
    if (constant.rootRotationIndex >= 0)
        if (const float4* v = ValueAt(values.m_QuaternionValues, std::uint32_t(constant.rootRotationIndex)))
        {
            StoreRotation(root, *v);
            mask |= kRotationChanged;
        }
    if (constant.rootScaleIndex >= 0)
        if (const float4* v = ValueAt(values.m_ScaleValues, std::uint32_t(constant.rootScaleIndex)))
        {
            // The scale setter reclassifies the scale and is the one notification (its mask covers
            // position and rotation too).
            root.SetLocalScale(ToVector(*v));
            return;
        }
    if (mask != 0)
        root.SendTransformChanged(mask);
}

void SendAnimatedTransformChanges(Transform& root, const AnimatorBindingConstant& constant,
                                  const AvatarTransformBindings* bindings, bool perChild, const BoundValuesCheck& check)
{
    const std::int32_t rootID = root.GetInstanceID();
    // Both masks are read first: the setters and notifications below reach scripts, which may unbind
    // the animator that owns the records.
    const std::int32_t mask = constant.transformChangeMask;
    const std::uint32_t skeletonMask = bindings != nullptr ? std::uint32_t(bindings->changeMask) & ~std::uint32_t(mask) : 0;
    if ((mask & kScaleChanged) != 0)
        ReclassifyAnimatedScales(constant, check);
    if (FindObjectByInstanceID(rootID) != &root)
        return;
    if (mask != 0)
        NotifyRootOrChildren(root, perChild, mask);
    if (skeletonMask != 0 && FindObjectByInstanceID(rootID) == &root)
        NotifyRootOrChildren(root, perChild, int(skeletonMask));
}

void SendSkeletonTransformChanges(Transform& root, const AvatarTransformBindings& bindings, bool perChild,
                                  std::uint32_t filter)
{
    const int mask = int(std::uint32_t(bindings.changeMask) & filter);
    if (mask != 0)
        NotifyRootOrChildren(root, perChild, mask);
}

void ReadTransformValues(std::uint32_t count, ValueArray& values, const AnimatorValueBinding* records)
{
    std::uint32_t next[3] = {0, 0, 0};
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const AnimatorValueBinding& record = records[i];
        if (record.kind < AnimatorBindingKind::TransformPosition || record.kind > AnimatorBindingKind::TransformScale)
            continue;
        const std::uint32_t index = next[record.kind - 1]++;
        const auto* transform = static_cast<const Transform*>(record.target);
        if (transform == nullptr)
            continue;
        if (record.kind == AnimatorBindingKind::TransformPosition && index < values.m_PositionValues.size())
        {
            const Vector3f& p = transform->GetLocalPosition();
            values.m_PositionValues[index] = float4(p.x, p.y, p.z, 0.0f);
        }
        else if (record.kind == AnimatorBindingKind::TransformRotation && index < values.m_QuaternionValues.size())
        {
            const Quaternionf& q = transform->GetLocalRotation();
            values.m_QuaternionValues[index] = float4(q.x, q.y, q.z, q.w);
        }
        else if (record.kind == AnimatorBindingKind::TransformScale && index < values.m_ScaleValues.size())
        {
            const Vector3f& s = transform->GetLocalScale();
            values.m_ScaleValues[index] = float4(s.x, s.y, s.z, 0.0f);
        }
    }
}
