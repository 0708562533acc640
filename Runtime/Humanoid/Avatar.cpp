/*
 * Loads, installs, checks and queries the constant that describes a rig. A constant arrives either
 * through Transfer or through SetAvatarConstant; both paths check it with IsAvatarConstantValid,
 * and a rejected one goes through DropDamagedConstant, which leaves m_Avatar null. The constant
 * lives inside m_Allocator, so m_Avatar must be nulled whenever that arena is released. Bone
 * queries run from PresentHuman through HumanBoneToSkeletonIndex to HumanBoneAxes, and callers
 * fall back to a neutral value when a step finds nothing.
 */
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Humanoid/Animator.h"

#include "Runtime/Animation/MuscleClip.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/AnimatorController.h"
#include "Runtime/Humanoid/AnimatorOverrideController.h"
#include "Runtime/Humanoid/HumanTrait.h"
#include "Runtime/Humanoid/Muscle.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Serialization/BlobWriter.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

using namespace math;

namespace
{
const float4 kIdentity(0.0f, 0.0f, 0.0f, 1.0f);

// Answers false at compile time for transfer types that have no cached reader, so Transfer can ask
// the question of whichever reading type it is instantiated with.
template <typename TransferFunction>
bool ReaderFailed(TransferFunction& transfer)
{
    if constexpr (requires { transfer.GetCachedReader().HasFailed(); })
        return transfer.GetCachedReader().HasFailed();
    else
        return false;
}
} // namespace

Avatar::Avatar(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode), m_Users(this)
{
}

Avatar::~Avatar()
{
    // Has to come first: receivers can still query the constant and the paths while the message is
    // delivered.
    NotifyUsers();
    m_Users.Clear();
    m_TOS.entries.clear();
    // Points into the arena released on the next line, so it is cleared beforehand.
    m_Avatar = nullptr;
    m_Allocator.Release();
}

namespace
{
Object* ProduceAvatar(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Avatar, label)(label, mode);
}
} // namespace

// The size is transferred ahead of the constant because the read path needs it for its
// reservation. Remapping passes neither create a constant nor validate one; they only visit a
// constant that already exists.
template <typename TransferFunction>
void Avatar::Transfer(TransferFunction& transfer)
{
    NamedObject::Transfer(transfer);
    transfer.Transfer(m_AvatarSize, "m_AvatarSize");
    if constexpr (std::is_same_v<TransferFunction, ProxyTransfer>)
    {
        // The proxy pass works on a local default constant, so it describes the field without
        // touching m_Avatar or the arena.
        AvatarConstant prototype;
        transfer.Transfer(prototype, "m_Avatar");
    }
    else
    {
        // An avatar that already holds a constant keeps its block and is transferred in place.
        if (m_Avatar == nullptr)
        {
            // A constant read from a file lands in one block; the stored size is only a hint.
            if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
                m_Allocator.Reserve(CapBlobSizeHint(m_AvatarSize, StoredBytesOfReader(transfer)));
            if constexpr (!TransferFunction::kIsRemap)
                m_Avatar = NewBlobElements<AvatarConstant>(&m_Allocator, 1);
        }
        if (m_Avatar != nullptr)
        {
            // Ties the transfer to the avatar's arena for as long as the constant is being
            // transferred, so that what it points to shares the lifetime of m_Avatar.
            BlobAllocatorScope<TransferFunction> scope(transfer, &m_Allocator);
            transfer.Transfer(*m_Avatar, "m_Avatar");
        }
    }
    transfer.Transfer(m_TOS, "m_TOS");
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
    {
        // A failed reader may have left the constant half filled, so it is dropped without running
        // the consistency pass over it.
        if (ReaderFailed(transfer))
            DropDamagedConstant("its stored data is cut short or damaged");
        else
            FinishReading();
    }
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Avatar)

void Avatar::FinishReading()
{
    if (m_Avatar == nullptr)
        return;
    // Runs before the validity check so that the check sees the rebuilt skeleton index and not the
    // stored one.
    CheckConsistency();
    const char* reason = nullptr;
    if (!IsAvatarConstantValid(*m_Avatar, &reason))
        DropDamagedConstant(reason);
}

void Avatar::DropDamagedConstant(const char* reason)
{
    // With no constant there is nothing to report, so an empty avatar logs no error.
    if (m_Avatar == nullptr)
        return;
    char message[256];
    // The text is formatted before the release below, and snprintf cuts an overlong name to fit
    // the 256 bytes. The path map m_TOS is left as it is.
    std::snprintf(message, sizeof message, "Avatar '%s' is not usable: %s. It is ignored.", GetName(), reason);
    ErrorStringObject(message, GetInstanceID());
    m_Avatar = nullptr;
    m_AvatarSize = 0;
    m_Allocator.Release();
}

void Avatar::AwakeAfterLoad(int awakeMode)
{
    NamedObject::AwakeAfterLoad(awakeMode);
    NotifyUsers();
}

// Rebuilds the human skeleton index when its length differs from the node count of the human
// skeleton. For example, a human skeleton of 30 nodes with a stored index count of 0 triggers a
// rebuild, while a count of 30 returns early.
void Avatar::CheckConsistency()
{
    NamedObject::CheckConsistency();
    const Human* human = PresentHuman();
    if (human == nullptr || m_Avatar->m_HumanSkeletonIndexCount == human->m_Skeleton->m_Count)
        return;
    BuildHumanSkeletonIndex(*m_Avatar, m_Allocator);
}

// Reached from AwakeAfterLoad, SetAvatarConstant and the destructor. The message carries default
// data, so a receiver has to query the avatar for its new state.
void Avatar::NotifyUsers()
{
    m_Users.ForEachTargetOwnerFromLast([&](Object* receiver) {
        MessageData data;
        SendMessageToObject(receiver, kOnDidModifyAvatar, data);
    });
}

// A null constant clears the avatar but still replaces the paths and informs the users.
void Avatar::SetAvatarConstant(const AvatarConstant* constant, const AvatarTOS& tos)
{
    // Packed before the arena is released: the built constant may live in this very arena.
    BlobByteArray packed;
    if (constant != nullptr)
    {
        BlobWriter writer(packed, 0, kBlobTargetRunningProgram);
        writer.Transfer(const_cast<AvatarConstant&>(*constant), "Base");
    }
    m_Avatar = nullptr;
    m_AvatarSize = 0;
    m_Allocator.Release();
    if (constant != nullptr && packed.size() != 0)
    {
        // The packed image is position independent, so a plain byte copy into the block is enough
        // and the constant starts at its first byte. If the allocation fails, the avatar simply
        // stays without a constant.
        void* block = m_Allocator.Allocate(packed.size(), 16);
        if (block != nullptr)
        {
            std::memcpy(block, packed.data(), packed.size());
            m_Avatar = static_cast<AvatarConstant*>(block);
            m_AvatarSize = static_cast<std::uint32_t>(packed.size());
        }
    }
    // A caller may pass the map obtained from GetTOS, in which case there is nothing to copy.
    if (&tos != &m_TOS)
        m_TOS = tos;
    const char* reason = nullptr;
    // Checked before the notification, so users see either an accepted constant or none.
    if (m_Avatar != nullptr && !IsAvatarConstantValid(*m_Avatar, &reason))
        DropDamagedConstant(reason);
    NotifyUsers();
}

// The single gate for human data: it yields null for a missing constant, a null human pointer or a
// human that HumanIsPresent rejects. Callers need no further check before reading the human.
const Human* Avatar::PresentHuman() const
{
    if (m_Avatar == nullptr || m_Avatar->m_Human.IsNull() || !HumanIsPresent(*m_Avatar->m_Human))
        return nullptr;
    return m_Avatar->m_Human.Get();
}

bool Avatar::IsHuman() const
{
    return PresentHuman() != nullptr;
}

bool Avatar::HasRootMotion() const
{
    // AvatarBuilder passes -1 as the root motion node of humanoid builds.
    return m_Avatar != nullptr && m_Avatar->m_RootMotionBoneIndex != -1;
}

float Avatar::GetHumanScale() const
{
    const Human* human = PresentHuman();
    return human != nullptr ? human->m_Scale : 1.0f;
}

float Avatar::GetLeftFootLength() const
{
    const Axes* axes = HumanBoneAxes(5);
    return axes != nullptr ? axes->m_Length : 0.0f;
}

float Avatar::GetRightFootLength() const
{
    const Axes* axes = HumanBoneAxes(6);
    return axes != nullptr ? axes->m_Length : 0.0f;
}

std::int32_t Avatar::HumanBoneToSkeletonIndex(std::int32_t humanBone) const
{
    const Human* human = PresentHuman();
    if (human == nullptr || humanBone < 0 || humanBone >= HumanTrait::kBoneCount)
        return -1;
    if (humanBone < HumanTrait::kBodyBoneCount)
        return human->m_HumanBoneIndex[humanBone];
    // Finger bones are numbered after the body bones, left hand first, and each hand stores its
    // own table from 0. Bone kRightHandBoneStart + 2 therefore reads slot 2 of the right hand.
    const bool left = humanBone < HumanTrait::kRightHandBoneStart;
    const OffsetPtr<Hand>& hand = left ? human->m_LeftHand : human->m_RightHand;
    if (hand.IsNull())
        return -1;
    return hand->m_HandBoneIndex[humanBone - (left ? HumanTrait::kLeftHandBoneStart : HumanTrait::kRightHandBoneStart)];
}

const Axes* Avatar::HumanBoneAxes(std::int32_t humanBone) const
{
    const std::int32_t node = HumanBoneToSkeletonIndex(humanBone);
    if (node < 0)
        return nullptr;
    // PresentHuman cannot be null here, because a non-negative node was only obtainable through
    // it.
    const Skeleton& skeleton = *PresentHuman()->m_Skeleton;
    if (static_cast<std::uint32_t>(node) >= skeleton.m_Count)
        return nullptr;
    // Nodes without axes hold a negative id. Both indices come from the constant, so each is
    // compared with its array size before use.
    const std::int32_t axes = skeleton.m_Node[node].m_AxesId;
    if (axes < 0 || static_cast<std::uint32_t>(axes) >= skeleton.m_AxesCount)
        return nullptr;
    return &skeleton.m_AxesArray[axes];
}

// Limits are stored in radians and changed in place; 90 degrees becomes about 1.5708. Unknown
// muscles and bones without axes are ignored.
void Avatar::SetMuscleMinMax(std::int32_t muscle, float minDegrees, float maxDegrees)
{
    const std::int32_t bone = HumanTrait::BoneFromMuscle(muscle);
    Axes* axes = const_cast<Axes*>(HumanBoneAxes(bone));
    if (bone == -1 || axes == nullptr)
        return;
    float* minimum[3] = {&axes->m_Limit.m_Min.x, &axes->m_Limit.m_Min.y, &axes->m_Limit.m_Min.z};
    float* maximum[3] = {&axes->m_Limit.m_Max.x, &axes->m_Limit.m_Max.y, &axes->m_Limit.m_Max.z};
    for (int axis = 0; axis < 3; ++axis)
    {
        // A bone can drive up to three muscles, one per axis, so the axis is found by asking which
        // one maps back to this muscle.
        if (HumanTrait::MuscleFromBone(bone, axis) == muscle)
        {
            *minimum[axis] = minDegrees * 0.017453292f;
            *maximum[axis] = maxDegrees * 0.017453292f;
            return;
        }
    }
}

void Avatar::SetParameter(std::int32_t parameter, float value)
{
    Human* human = const_cast<Human*>(PresentHuman());
    if (human == nullptr)
        return;
    // The array order defines the meaning of the parameter number: 0 is m_ArmTwist, 4 is
    // m_ArmStretch and 6 is m_FeetSpacing. Other numbers change nothing.
    float* parameters[] = {&human->m_ArmTwist,   &human->m_ForeArmTwist, &human->m_UpperLegTwist, &human->m_LegTwist,
                           &human->m_ArmStretch, &human->m_LegStretch,   &human->m_FeetSpacing};
    if (parameter >= 0 && parameter < 7)
        *parameters[parameter] = value;
}

float Avatar::GetAxisLength(std::int32_t humanBone) const
{
    const Axes* axes = HumanBoneAxes(humanBone);
    return axes != nullptr ? axes->m_Length : 0.0f;
}

float4 Avatar::GetPreRotation(std::int32_t humanBone) const
{
    const Axes* axes = HumanBoneAxes(humanBone);
    return axes != nullptr ? QuatNormalize(axes->m_PreQ) : kIdentity;
}

float4 Avatar::GetPostRotation(std::int32_t humanBone) const
{
    const Axes* axes = HumanBoneAxes(humanBone);
    return axes != nullptr ? QuatNormalize(axes->m_PostQ) : kIdentity;
}

float4 Avatar::GetLimitSign(std::int32_t humanBone) const
{
    const Axes* axes = HumanBoneAxes(humanBone);
    return axes != nullptr ? float4(axes->m_Sgn.x, axes->m_Sgn.y, axes->m_Sgn.z, 0.0f) : float4(1.0f, 1.0f, 1.0f, 0.0f);
}

float4 Avatar::GetZYRoll(std::int32_t humanBone, const float4& uvw) const
{
    const Axes* axes = HumanBoneAxes(humanBone);
    if (axes == nullptr)
        return kIdentity;
    // Scales a normalised muscle value by the limit on its own side. With limits -0.8 and 0.4, a
    // value of -0.5 gives 0.5 * -0.8 = -0.4, and 0.5 gives 0.2.
    const auto angle = [](float value, float minimum, float maximum) {
        return value < 0.0f ? -value * minimum : (value > 0.0f ? value * maximum : 0.0f);
    };
    const float4 angles(angle(uvw.x, axes->m_Limit.m_Min.x, axes->m_Limit.m_Max.x),
                        angle(uvw.y, axes->m_Limit.m_Min.y, axes->m_Limit.m_Max.y),
                        angle(uvw.z, axes->m_Limit.m_Min.z, axes->m_Limit.m_Max.z), 0.0f);
    // Only the sign of m_Sgn is used, so each factor is exactly 1 or -1 whatever magnitude is
    // stored.
    const float4 signs(SignBit(axes->m_Sgn.x) ? -1.0f : 1.0f, SignBit(axes->m_Sgn.y) ? -1.0f : 1.0f,
                       SignBit(axes->m_Sgn.z) ? -1.0f : 1.0f, 1.0f);
    const float4 t = HalfTan(angles) * signs;
    // This is the product of (0, t.y, t.z, 1) and (t.x, 0, 0, 1) written out: the y and z swing
    // combined with the x twist. Its w is 1 before normalising.
    return QuatNormalize(float4(t.x, t.y + t.z * t.x, t.z - t.y * t.x, 1.0f));
}

float4 Avatar::GetZYPostQ(std::int32_t humanBone, const float4& parentQ, const float4& q) const
{
    const Axes* axes = HumanBoneAxes(humanBone);
    if (axes == nullptr)
        return kIdentity;
    const float4 relative = QuatNormalize(QuatMul(q, QuatConj(parentQ)));
    float4 muscles = QuatToMuscles(*axes, relative);
    // Clearing x removes the twist, so the rebuilt rotation keeps only the y and z part.
    muscles.x = 0.0f;
    const float4 rebuilt = MusclesToQuat(*axes, muscles);
    return QuatNormalize(QuatMul(QuatMul(axes->m_PostQ, rebuilt), parentQ));
}

bool Avatar::HasCollider(std::int32_t humanBone) const
{
    const Human* human = PresentHuman();
    // Only body bones have collider slots, so finger bones answer false before the array is read.
    return human != nullptr && humanBone >= 0 && humanBone < HumanTrait::kBodyBoneCount &&
           human->m_ColliderIndex[humanBone] != -1;
}

namespace Humanoid
{
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::Avatar, {static_cast<int>(sizeof(Avatar)), &ProduceAvatar,
                                             &HumanTrait::InitHumanTraitNames, nullptr,
                                             &HumanTrait::ReleaseHumanTraitNames});
    SupplyAnimatorControllerClasses();
    SupplyAnimatorOverrideControllerClass();
    SupplyAnimatorClass();
}
} // namespace Humanoid
