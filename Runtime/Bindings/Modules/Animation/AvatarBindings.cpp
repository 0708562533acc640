// MorvoEngine.Avatar, MorvoEngine.AvatarBuilder and MorvoEngine.HumanTrait: the avatar asset's
// queries, avatars built from a game object's hierarchy, and the human bone and muscle tables.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/Modules/Animation/AnimationBindings.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Humanoid/AvatarBuilder.h"
#include "Runtime/Humanoid/HumanTrait.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <cstdint>

namespace
{
// The managed records as they lie in memory (sequential layout, references first).
struct ManagedHumanLimit
{
    // Field order and widths must match the managed declaration, because FillDescription reads
    // these records through a plain pointer cast with no conversion. A field moved here would
    // shift what every later field reads.
    Vector3f min;
    Vector3f max;
    Vector3f center;
    float axisLength;
    // Held as a 32-bit integer and compared with 1 when copied, so a value of 1 ends up as
    // m_Modified false and 0 as m_Modified true.
    std::int32_t useDefaultValues;
};
// One element of the human array. Its sizeof is the element size handed to
// ManagedArrayElementAddress, so adding or dropping a field here misplaces every element after the
// first.
struct ManagedHumanBone
{
    MonoString* boneName;
    MonoString* humanName;
    // Embedded by value, not through a reference, so any change to ManagedHumanLimit also changes
    // the size of this record.
    ManagedHumanLimit limit;
};
// One element of the skeleton array, under the same rule as the human bone: its size is the step
// from one element to the next.
struct ManagedSkeletonBone
{
    MonoString* name;
    Vector3f position;
    Quaternionf rotation;
    Vector3f scale;
    // Any nonzero value counts as true when copied, unlike useDefaultValues, which is tested
    // against exactly 1.
    std::int32_t transformModified;
};
// Reaches the engine by address and only from the human build; the generic build passes null in
// its place.
struct ManagedHumanDescription
{
    // Either array may be null independently of the other; the floats below are copied in both
    // cases.
    MonoArray* human;
    MonoArray* skeleton;
    float armTwist;
    float foreArmTwist;
    float upperLegTwist;
    float legTwist;
    float armStretch;
    float legStretch;
    float feetSpacing;
};

// Copies lane by lane with no normalising, so a quaternion that goes through this and ToQuaternion
// comes back with the same four values.
float4 ToFloat4(const Quaternionf& q)
{
    return float4(q.x, q.y, q.z, q.w);
}
Quaternionf ToQuaternion(const float4& q)
{
    return Quaternionf(q.x, q.y, q.z, q.w);
}

// Element by element, in order; null arrays leave the lists empty. Nothing here makes managed
// objects, so the elements stay where they are while they are read.
void FillDescription(const ManagedHumanDescription* managed, HumanDescription& description)
{
    // This is the path of the generic build: the description keeps the values it was constructed
    // with, twist and stretch settings included.
    if (managed == nullptr)
        return;
    if (managed->human != nullptr)
    {
        const std::uint32_t count = ManagedArrayLength(managed->human);
        // The final size is known, so reserving up front spares the list from moving its strings
        // as it grows.
        description.m_Human.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i)
        {
            const auto* bone = static_cast<const ManagedHumanBone*>(
                ManagedArrayElementAddress(managed->human, i, sizeof(ManagedHumanBone)));
            // The reference points into the list and is used only within this turn of the loop,
            // since a later emplace_back could move the elements if the reserve above were
            // dropped.
            HumanBoneDescription& out = description.m_Human.emplace_back();
            out.m_BoneName = EngineStringFromManaged(bone->boneName);
            out.m_HumanName = EngineStringFromManaged(bone->humanName);
            out.m_Limit.m_Min = bone->limit.min;
            out.m_Limit.m_Max = bone->limit.max;
            out.m_Limit.m_Center = bone->limit.center;
            out.m_Limit.m_AxisLength = bone->limit.axisLength;
            // The meaning is turned around here: managed code says "use the defaults", the engine
            // says "modified". Only 1 gives false; 0 or any other number marks the limit as
            // modified.
            out.m_Limit.m_Modified = bone->limit.useDefaultValues != 1;
        }
    }
    if (managed->skeleton != nullptr)
    {
        const std::uint32_t count = ManagedArrayLength(managed->skeleton);
        description.m_Skeleton.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i)
        {
            const auto* bone = static_cast<const ManagedSkeletonBone*>(
                ManagedArrayElementAddress(managed->skeleton, i, sizeof(ManagedSkeletonBone)));
            SkeletonBoneDescription& out = description.m_Skeleton.emplace_back();
            out.m_Name = EngineStringFromManaged(bone->name);
            out.m_Position = bone->position;
            out.m_Rotation = bone->rotation;
            out.m_Scale = bone->scale;
            out.m_TransformModified = bone->transformModified != 0;
        }
    }
    // These are copied even when both arrays are null, so zeros in the managed record replace
    // whatever the description was constructed with.
    description.m_ArmTwist = managed->armTwist;
    description.m_ForeArmTwist = managed->foreArmTwist;
    description.m_UpperLegTwist = managed->upperLegTwist;
    description.m_LegTwist = managed->legTwist;
    description.m_ArmStretch = managed->armStretch;
    description.m_LegStretch = managed->legStretch;
    description.m_FeetSpacing = managed->feetSpacing;
}

// The avatar a script build makes, or null when the class is missing.
Avatar* NewScriptAvatar()
{
    Object* made = ProduceObject(ClassID::Avatar, 0, kMemBaseObject, kCreateObjectDefault);
    auto* avatar = dynamic_cast<Avatar*>(made);
    // The cast gives null both when nothing was produced and when the object is of another type.
    // Only the second case leaves something to destroy, and it must happen here because no caller
    // ever sees that pointer.
    if (avatar == nullptr && made != nullptr)
        DestroyObjectImmediate(made);
    // Reset comes before the avatar is handed out, so BuildAvatar works on an object that has
    // already been through it.
    if (avatar != nullptr)
        avatar->Reset();
    return avatar;
}

// Builds into a fresh avatar and answers its wrapper, also when the build failed. The game object
// is resolved first: a missing one raises before anything is made, so that no avatar nobody can
// reach stays behind, and before anything with a destructor is alive.
MonoObject* BuildScriptAvatar(MonoObject* gameObject, const ManagedHumanDescription* managed, MonoString* rootMotionName,
                              int mode, int flags)
{
    // The static_cast relies on the class check made by ManagedToObjectOfClass, which is asked for
    // a GameObject.
    auto* root = static_cast<GameObject*>(ManagedToObjectOfClass(gameObject, ClassID::GameObject));
    if (root == nullptr)
        RaiseManagedNullReference();
    // When no avatar can be produced, the script gets null and no exception, and no build is
    // tried.
    Avatar* avatar = NewScriptAvatar();
    if (avatar == nullptr)
        return nullptr;
    {
        // The inner scope destroys the description and the error text before AwakeAfterLoad and
        // WrapperForObject run, so no destructor is pending in this frame during those calls.
        HumanDescription description;
        FillDescription(managed, description);
        // With a null name the root motion bone name stays as constructed. The human build always
        // takes this path.
        if (rootMotionName != nullptr)
            description.m_RootMotionBoneName = EngineStringFromManaged(rootMotionName);
        // The returned text is the only sign of failure: empty means success. An error is logged
        // rather than raised, and control then goes on to the awake and wrapper steps as usual.
        const EngineString error = AvatarBuilder::BuildAvatar(*avatar, *root, description, mode, flags);
        if (!error.empty())
            ErrorString(error.c_str());
    }
    // The awake call follows the build so that it sees the finished data, and precedes the wrapper
    // so that script never receives an avatar that has not been awakened.
    avatar->AwakeAfterLoad(kAwakeCreatedAtRuntime);
    return WrapperForObject(avatar);
}

// Passes no root motion name and asks for filtering by skeleton, so the skeleton list in the
// description matters to this build.
MonoObject* AvatarBuilder_INTERNAL_CALL_BuildHumanAvatar(MonoObject* gameObject, ManagedHumanDescription* description)
{
    return BuildScriptAvatar(gameObject, description, nullptr, AvatarBuilder::kBuildHumanoid,
                             AvatarBuilder::kFilterBySkeleton);
}
// Passes no description and no flags: only the root motion name, which may be null, sets this
// build apart from a default one.
MonoObject* AvatarBuilder_BuildGenericAvatar(MonoObject* gameObject, MonoString* rootMotionTransformName)
{
    return BuildScriptAvatar(gameObject, nullptr, rootMotionTransformName, AvatarBuilder::kBuildGeneric, 0);
}

// ---- Avatar ----

ManagedBool Avatar_get_isValid(MonoObject* self)
{
    return ToManagedBool(ResolveSelf<Avatar>(self).IsValid());
}
ManagedBool Avatar_get_isHuman(MonoObject* self)
{
    const Avatar& avatar = ResolveSelf<Avatar>(self);
    // Validity is tested first, and the short circuit keeps IsHuman from being asked of an avatar
    // that is not valid.
    return ToManagedBool(avatar.IsValid() && avatar.IsHuman());
}
void Avatar_SetMuscleMinMax(MonoObject* self, int muscle, float minimum, float maximum)
{
    ResolveSelf<Avatar>(self).SetMuscleMinMax(muscle, minimum, maximum);
}
void Avatar_SetParameter(MonoObject* self, int parameter, float value)
{
    ResolveSelf<Avatar>(self).SetParameter(parameter, value);
}
float Avatar_GetAxisLength(MonoObject* self, int humanBone)
{
    return ResolveSelf<Avatar>(self).GetAxisLength(humanBone);
}
// The engine side hands its rotations over as float4, so this getter and its neighbours convert on
// the way out.
Quaternionf Avatar_GetPreRotation(MonoObject* self, int humanBone)
{
    return ToQuaternion(ResolveSelf<Avatar>(self).GetPreRotation(humanBone));
}
Quaternionf Avatar_GetPostRotation(MonoObject* self, int humanBone)
{
    return ToQuaternion(ResolveSelf<Avatar>(self).GetPostRotation(humanBone));
}
Quaternionf Avatar_INTERNAL_CALL_GetZYPostQ(MonoObject* self, int humanBone, const Quaternionf* parentQ,
                                            const Quaternionf* q)
{
    const Avatar& avatar = ResolveSelf<Avatar>(self);
    // Stands in for either argument when its pointer is null; each is checked separately, so one
    // may be given without the other.
    const Quaternionf identity;
    return ToQuaternion(avatar.GetZYPostQ(humanBone, ToFloat4(parentQ != nullptr ? *parentQ : identity),
                                          ToFloat4(q != nullptr ? *q : identity)));
}
Quaternionf Avatar_INTERNAL_CALL_GetZYRoll(MonoObject* self, int humanBone, const Vector3f* uvw)
{
    const Avatar& avatar = ResolveSelf<Avatar>(self);
    // A null pointer reads as a default-built vector. The fourth lane is filled with zero, so (1,
    // 2, 3) goes in as (1, 2, 3, 0).
    const Vector3f v = uvw != nullptr ? *uvw : Vector3f();
    return ToQuaternion(avatar.GetZYRoll(humanBone, float4(v.x, v.y, v.z, 0.0f)));
}
// Only the first three lanes cross to script; the fourth is dropped.
Vector3f Avatar_GetLimitSign(MonoObject* self, int humanBone)
{
    const float4 sign = ResolveSelf<Avatar>(self).GetLimitSign(humanBone);
    return Vector3f(sign.x, sign.y, sign.z);
}

// ---- HumanTrait ----

int HumanTrait_get_MuscleCount()
{
    return HumanTrait::kMuscleCount;
}
int HumanTrait_get_BoneCount()
{
    return HumanTrait::kBoneCount;
}
// Makes a new managed string array on each call, with the same length and order as the list. Index
// i in script is therefore index i in the engine, and script may change its copy without touching
// the engine's names.
MonoArray* NamesArray(const std::vector<EngineString>& names)
{
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_string_class)(),
                                            static_cast<std::uintptr_t>(names.size()));
    // Each turn allocates a managed string, unlike the loops in FillDescription, so elements are
    // stored by index and no raw element address is kept across an allocation.
    for (std::size_t i = 0; i < names.size(); ++i)
        ManagedArraySetReference(array, static_cast<std::uint32_t>(i),
                                 reinterpret_cast<MonoObject*>(ManagedStringFromCString(names[i].c_str())));
    return array;
}
MonoArray* HumanTrait_get_MuscleName()
{
    return NamesArray(HumanTrait::GetMuscleNames());
}
MonoArray* HumanTrait_get_BoneName()
{
    return NamesArray(HumanTrait::GetBoneNames());
}
int HumanTrait_MuscleFromBone(int bone, int axis)
{
    return HumanTrait::MuscleFromBone(bone, axis);
}
int HumanTrait_BoneFromMuscle(int muscle)
{
    return HumanTrait::BoneFromMuscle(muscle);
}
ManagedBool HumanTrait_RequiredBone(int bone)
{
    return ToManagedBool(HumanTrait::RequiredBone(bone));
}
int HumanTrait_get_RequiredBoneCount()
{
    return HumanTrait::RequiredBoneCount();
}
// Listed under HumanTrait, yet it asks a particular avatar: the first argument is an ordinary
// parameter resolved in the way the Avatar methods resolve their own object.
ManagedBool HumanTrait_HasCollider(MonoObject* avatar, int bone)
{
    return ToManagedBool(ResolveSelf<Avatar>(avatar).HasCollider(bone));
}
float HumanTrait_GetMuscleDefaultMin(int muscle)
{
    return HumanTrait::GetMuscleDefaultMin(muscle);
}
float HumanTrait_GetMuscleDefaultMax(int muscle)
{
    return HumanTrait::GetMuscleDefaultMax(muscle);
}
} // namespace

// Written out in full, without a helper macro, pairing each script-side name with its function.
// CALL is supplied by whoever expands the list.
#define AVATAR_BUILDER_CALLS(CALL)                                                                                   \
    CALL("MorvoEngine.AvatarBuilder::INTERNAL_CALL_BuildHumanAvatar", AvatarBuilder_INTERNAL_CALL_BuildHumanAvatar) \
    CALL("MorvoEngine.AvatarBuilder::BuildGenericAvatar", AvatarBuilder_BuildGenericAvatar)

// One word yields both halves of an entry: get_isValid becomes the text
// "MorvoEngine.Avatar::get_isValid" and the function Avatar_get_isValid. A function renamed
// without its entry here no longer compiles.
#define AVATAR_CALL(CALL, name) CALL("MorvoEngine.Avatar::" #name, Avatar_##name)
#define AVATAR_CALLS(CALL)                        \
    AVATAR_CALL(CALL, get_isValid)                \
    AVATAR_CALL(CALL, get_isHuman)                \
    AVATAR_CALL(CALL, SetMuscleMinMax)            \
    AVATAR_CALL(CALL, SetParameter)               \
    AVATAR_CALL(CALL, GetAxisLength)              \
    AVATAR_CALL(CALL, GetPreRotation)             \
    AVATAR_CALL(CALL, GetPostRotation)            \
    AVATAR_CALL(CALL, INTERNAL_CALL_GetZYPostQ)   \
    AVATAR_CALL(CALL, INTERNAL_CALL_GetZYRoll)    \
    AVATAR_CALL(CALL, GetLimitSign)

// The same pairing for HumanTrait, so a new function must carry the HumanTrait_ prefix followed by
// the exact script-side name.
#define HUMAN_TRAIT_CALL(CALL, name) CALL("MorvoEngine.HumanTrait::" #name, HumanTrait_##name)
#define HUMAN_TRAIT_CALLS(CALL)                         \
    HUMAN_TRAIT_CALL(CALL, get_MuscleCount)             \
    HUMAN_TRAIT_CALL(CALL, get_MuscleName)              \
    HUMAN_TRAIT_CALL(CALL, get_BoneCount)               \
    HUMAN_TRAIT_CALL(CALL, get_BoneName)                \
    HUMAN_TRAIT_CALL(CALL, MuscleFromBone)              \
    HUMAN_TRAIT_CALL(CALL, BoneFromMuscle)              \
    HUMAN_TRAIT_CALL(CALL, RequiredBone)                \
    HUMAN_TRAIT_CALL(CALL, get_RequiredBoneCount)       \
    HUMAN_TRAIT_CALL(CALL, HasCollider)                 \
    HUMAN_TRAIT_CALL(CALL, GetMuscleDefaultMin)         \
    HUMAN_TRAIT_CALL(CALL, GetMuscleDefaultMax)

namespace Bindings::Animation
{
// The functions above are local to this source file, so these tables are how the rest of the
// engine reaches them. A function left out of its list is never bound.
MORVO_DEFINE_BINDING_TABLE(g_AvatarBuilderBindings, AVATAR_BUILDER_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_AvatarBindings, AVATAR_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_HumanTraitBindings, HUMAN_TRAIT_CALLS)
} // namespace Bindings::Animation
