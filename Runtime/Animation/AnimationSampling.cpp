/*
 * Poses a game object's hierarchy at one time of a clip by writing the curve values straight into
 * the bound objects. SampleAnimation first offers the work to an installed animator hook, and
 * otherwise wraps the time once and walks the rotation, position, scale and float curves in that
 * order. SampleCurve binds a curve relative to the object's transform, evaluates it, writes the
 * value and awakens the target. Awakening or activating can change or destroy the clip and the
 * object, so the walk carries instance IDs and indices instead of pointers.
 */
#include "Runtime/Animation/AnimationSampling.h"

#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/AnimationState.h"
#include "Runtime/Animation/CurveBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <cstring>

namespace
{
// Null until SetAnimatorSampleHook installs one; the curves are then sampled here for all objects.
AnimatorSampleHook g_AnimatorSample = nullptr;
constexpr int kAnimationAwakeMode = 16;

enum class CurveFamily
{
    kRotation,
    kPosition,
    kScale,
    kFloat,
};

// Where the walk stands; the clip and game object are looked up again after every awakening.
struct SampleWalk
{
    std::int32_t gameObjectID;
    std::int32_t clipID;
    float time;

    // The class is checked before the cast, and a missing object gives null, which ends the walk.
    Morvo::GameObject* GameObject() const
    {
        Object* object = FindObjectByInstanceID(gameObjectID);
        return object != nullptr && object->IsDerivedFromClass(ClassID::GameObject) ? static_cast<Morvo::GameObject*>(object)
                                                                                   : nullptr;
    }
    AnimationClip* Clip() const
    {
        Object* object = FindObjectByInstanceID(clipID);
        return object != nullptr && object->IsDerivedFromClass(ClassID::AnimationClip) ? static_cast<AnimationClip*>(object)
                                                                                      : nullptr;
    }
};

// Components interpolated separately rarely give unit length, which a rotation needs: (0, 0, 0, 2)
// becomes (0, 0, 0, 1).
Quaternionf NormalizedOrIdentity(const Quaternionf& q)
{
    const float length = Quaternionf::Magnitude(q);
    // Written as a negated comparison so that a length that is not a number also gives the
    // identity.
    if (!(length >= 0.00001f))
        return Quaternionf::Identity();
    return Quaternionf(q.x / length, q.y / length, q.z / length, q.w / length);
}

// The key borrows the record's path text, so it must be used before anything can change the clip.
template <typename Record>
CurveKey TransformKey(const Record& record, const char* attribute)
{
    CurveKey key;
    key.path = record.path.c_str();
    key.classID = ClassID::Transform;
    key.attribute = attribute;
    return key;
}

// Binds and writes curve `index` of one family; false when the walk must stop (the game object
// went). A curve that is gone (the clip changed) or does not bind is skipped.
bool SampleCurve(const SampleWalk& walk, CurveFamily family, std::size_t index)
{
    Morvo::GameObject* gameObject = walk.GameObject();
    if (gameObject == nullptr)
        return false;
    AnimationClip* clip = walk.Clip();
    auto* root = static_cast<Transform*>(gameObject->GetTransformComponent());
    // A missing clip or root transform ends the walk as well.
    if (clip == nullptr || root == nullptr)
        return false;
    LegacyCurveBinding binding;
    CurveBindingCache& cache = GetCurveBindingCache();
    switch (family)
    {
        case CurveFamily::kRotation:
        {
            auto& curves = clip->GetRotationCurves();
            // The index is checked again because the clip may have shrunk since the size was read.
            // Curves with fewer than two keys are not applied.
            if (index >= curves.size() || curves[index].curve.GetKeyCount() < 2)
                return true;
            if (!cache.BindCurveKey(TransformKey(curves[index], "m_LocalRotation"), *root, binding))
                return true;
            *static_cast<Quaternionf*>(binding.targetValue) = NormalizedOrIdentity(curves[index].curve.Evaluate(walk.time));
            // Comes after the write so that the target reacts to the new value; clip and binding
            // are not touched afterwards.
            binding.targetObject->AwakeAfterLoad(0);
            return true;
        }
        case CurveFamily::kPosition:
        case CurveFamily::kScale:
        {
            // Position and scale share the code, as both are three-component vectors and differ in
            // list and attribute.
            const bool position = family == CurveFamily::kPosition;
            auto& curves = position ? clip->GetPositionCurves() : clip->GetScaleCurves();
            if (index >= curves.size() || curves[index].curve.GetKeyCount() < 2)
                return true;
            if (!cache.BindCurveKey(TransformKey(curves[index], position ? "m_LocalPosition" : "m_LocalScale"), *root,
                                    binding))
                return true;
            *static_cast<Vector3f*>(binding.targetValue) = curves[index].curve.Evaluate(walk.time);
            binding.targetObject->AwakeAfterLoad(0);
            return true;
        }
        case CurveFamily::kFloat:
        {
            auto& curves = clip->GetFloatCurves();
            if (index >= curves.size() || curves[index].curve.GetKeyCount() < 2)
                return true;
            const FloatCurve& curve = curves[index];
            CurveKey key;
            key.path = curve.path.c_str();
            key.classID = curve.classID;
            key.attribute = curve.attribute.c_str();
            key.script = curve.script.GetInstanceID();
            if (!cache.BindCurveKey(key, *root, binding))
                return true;
            const float value = curve.curve.Evaluate(walk.time);
            if (binding.Kind() == kGameObjectActive)
            {
                auto* target = static_cast<Morvo::GameObject*>(binding.targetObject);
                // Values within 0.001 of zero mean inactive: 0.0005 switches off, while 1 and -1
                // switch on.
                const bool active = value > 0.001f || value < -0.001f;
                // SetActive is called on a change only, so repeated sampling does not activate an
                // active object again.
                if (target->IsSelfActive() != active)
                    target->SetActive(active);
                return true;
            }
            // A failed write awakens nothing, and after a successful one just plain float and bool
            // fields are awakened here.
            if (WriteLegacyFloat(binding, value) &&
                (binding.Kind() == kFloatField || binding.Kind() == kBoolField))
                binding.targetObject->AwakeAfterLoad(kAnimationAwakeMode);
            return true;
        }
    }
    return true;
}

// Read from the clip on each step of the loop; a clip that is gone counts as empty.
std::size_t FamilySize(const SampleWalk& walk, CurveFamily family)
{
    AnimationClip* clip = walk.Clip();
    if (clip == nullptr)
        return 0;
    switch (family)
    {
        case CurveFamily::kRotation: return clip->GetRotationCurves().size();
        case CurveFamily::kPosition: return clip->GetPositionCurves().size();
        case CurveFamily::kScale: return clip->GetScaleCurves().size();
        case CurveFamily::kFloat: return clip->GetFloatCurves().size();
    }
    return 0;
}
} // namespace

void SetAnimatorSampleHook(AnimatorSampleHook hook)
{
    g_AnimatorSample = hook;
}

void SampleAnimation(Morvo::GameObject& gameObject, AnimationClip& clip, float time, int wrapMode)
{
    // The hook is asked only for objects with an animator, and when it returns false the curves
    // are sampled below.
    if (g_AnimatorSample != nullptr && gameObject.FindComponentDerivedFrom(ClassID::Animator) != nullptr &&
        g_AnimatorSample(gameObject, clip, time))
        return;
    // The wrap mode is the caller's argument; the one stored in the clip is not consulted here.
    const std::pair<float, float> range = clip.GetRange();
    const SampleWalk walk{gameObject.GetInstanceID(), clip.GetInstanceID(),
                          WrapClipTime(time, range.first, range.second, wrapMode)};
    for (CurveFamily family : {CurveFamily::kRotation, CurveFamily::kPosition, CurveFamily::kScale, CurveFamily::kFloat})
    {
        for (std::size_t i = 0; i < FamilySize(walk, family); ++i)
            if (!SampleCurve(walk, family, i))
                return;
    }
}
