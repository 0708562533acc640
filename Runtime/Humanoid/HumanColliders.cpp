/*
 * Gives each mapped body bone of a human a collider with a size, an offset, a type and joint
 * limits. Two widths, between the upper legs and between the upper arms, are measured in the
 * global pose and, together with each bone's axes length, decide the shape. SetupHumanColliders
 * walks the bones in order, fills the next free collider and records its slot, taking type and
 * limits from a table indexed by bone.
 */
#include "Runtime/Humanoid/HumanColliders.h"

#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/HumanTrait.h"
#include "Runtime/Humanoid/Muscle.h"

#include <cmath>

using namespace HumanTrait;
using namespace math;

namespace
{
// One row per body bone, read as kRules[bone], so the rows must stay in the bones' numbering. X
// has a lower and an upper limit; Y and Z have just an upper one.
struct ColliderRule
{
    std::uint32_t type;
    std::uint32_t motion[3];
    // Limits in degrees; applied only when the motions are not all 0.
    float minX, maxX, maxY, maxZ;
};

// Per body bone: kind, motions and limits.
const ColliderRule kRules[kBodyBoneCount] = {
    {1, {0, 0, 0}, 0, 0, 0, 0},          // Hips
    {4, {2, 2, 2}, -70, 10, 45, 60},     // LeftUpperLeg
    {4, {2, 2, 2}, -70, 10, 45, 60},     // RightUpperLeg
    {4, {2, 1, 2}, 0, 130, 0, 10},       // LeftLowerLeg
    {4, {2, 1, 2}, 0, 130, 0, 10},       // RightLowerLeg
    {1, {2, 2, 2}, -45, 20, 30, 50},     // LeftFoot
    {1, {2, 2, 2}, -45, 20, 30, 50},     // RightFoot
    {2, {2, 2, 2}, -7, 7, 7, 7},         // Spine
    {1, {2, 2, 2}, -11, 11, 11, 11},     // Chest
    {2, {2, 2, 2}, -10, 10, 20, 5},      // Neck
    {2, {2, 2, 2}, -5, 8, 20, 10},       // Head
    {0, {0, 0, 0}, 0, 0, 0, 0},          // LeftShoulder
    {0, {0, 0, 0}, 0, 0, 0, 0},          // RightShoulder
    {4, {2, 2, 2}, -100, 100, 20, 45},   // LeftUpperArm
    {4, {2, 2, 2}, -100, 100, 20, 45},   // RightUpperArm
    {4, {2, 1, 2}, -130, 0, 5, 20},      // LeftLowerArm
    {4, {2, 1, 2}, 0, 130, 5, 20},       // RightLowerArm
    {1, {2, 2, 2}, -30, 30, 40, 25},     // LeftHand
    {1, {2, 2, 2}, -30, 30, 40, 25},     // RightHand
    {0, {0, 0, 0}, 0, 0, 0, 0},          // LeftToes
    {0, {0, 0, 0}, 0, 0, 0, 0},          // RightToes
    {0, {0, 0, 0}, 0, 0, 0, 0},          // LeftEye
    {0, {0, 0, 0}, 0, 0, 0, 0},          // RightEye
    {0, {0, 0, 0}, 0, 0, 0, 0},          // Jaw
};

// The distance between the nodes of two body bones. It is 0 when either is unmapped or outside the
// pose, and every size taken from that width then becomes 0 too.
float Width(const Human& human, const SkeletonPose& globalPose, std::int32_t left, std::int32_t right)
{
    const std::int32_t a = human.m_HumanBoneIndex[left];
    const std::int32_t b = human.m_HumanBoneIndex[right];
    if (a < 0 || b < 0 || static_cast<std::uint32_t>(a) >= globalPose.m_Count ||
        static_cast<std::uint32_t>(b) >= globalPose.m_Count)
        return 0.0f;
    const float4 d = globalPose.m_X[a].t - globalPose.m_X[b].t;
    return std::sqrt(Dot3(d, d));
}
// A width product formed in double precision.
float Of(double factor, float width)
{
    return static_cast<float>(factor * static_cast<double>(width));
}

// The volume of one bone: s.x is the bone's length L and t.x half of it before these shapes.
void ShapeCollider(std::int32_t bone, float hips, float shoulders, xform& x)
{
    // References into x, so the cases change the collider directly. Sizes a case doesn't set keep
    // what they held, and statement order counts where one value is taken from another.
    float4& t = x.t;
    float4& s = x.s;
    switch (bone)
    {
    case kHips: t.x = 0.0f; s.y = hips; s.z = Of(1.5, hips); break;
    // Limb thickness follows the bone's own length: an upper leg of 0.4 becomes 0.07 thick both
    // ways.
    case kLeftUpperLeg: case kRightUpperLeg: case kLeftLowerLeg: case kRightLowerLeg:
        s.y = 0.175f * s.x; s.z = 0.175f * s.x; break;
    case kLeftFoot: case kRightFoot:
        // With shoulders 0.4 apart a foot gets s.y 0.34 and s.z 0.16, and its centre moves down to
        // t.y -0.085, a quarter of the s.y just set.
        s.y = Of(0.85, shoulders); s.z = Of(0.4, shoulders); t.y = -0.25f * s.y; break;
    case kSpine: s.y = Of(0.8, hips); s.z = Of(1.2, hips); break;
    case kChest: s.y = Of(0.6, shoulders); s.z = shoulders; break;
    case kNeck: t.y = 0.1f * s.x; s.y = 0.33f * s.x; s.z = 0.33f * s.x; break;
    case kHead:
        // The head's length is replaced by a share of the shoulder width, and t.y uses that new
        // value: shoulders of 0.4 give s.x 0.24 and t.y 0.048. t.x still stands at half the old
        // bone length.
        s.x = Of(0.6, shoulders); t.y = 0.2f * s.x; s.y = Of(0.45, shoulders); s.z = Of(0.4, shoulders); break;
    case kLeftShoulder: case kRightShoulder: s.y = Of(0.2, shoulders); s.z = Of(0.1, shoulders); break;
    case kLeftUpperArm: case kRightUpperArm: case kLeftLowerArm: case kRightLowerArm:
        s.y = 0.25f * s.x; s.z = 0.25f * s.x; break;
    case kLeftHand: case kRightHand: s.y = 0.2f * s.x; s.z = 0.5f * s.x; break;
    case kLeftToes: case kRightToes:
        s.y = Of(0.2, shoulders); s.z = Of(0.4, shoulders); t.y = -0.5f * s.y; break;
    default: break;
    }
}
} // namespace

void SetupHumanColliders(Human& human, const SkeletonPose& globalPose)
{
    const float hips = Width(human, globalPose, kLeftUpperLeg, kRightUpperLeg);
    const float shoulders = Width(human, globalPose, kLeftUpperArm, kRightUpperArm);
    // Counts mapped bones only, so the array has no gaps: with the hips mapped and the left upper
    // leg not, the right upper leg gets slot 1.
    std::uint32_t slot = 0;
    for (std::int32_t bone = 0; bone < kBodyBoneCount; ++bone)
    {
        if (human.m_HumanBoneIndex[bone] < 0)
            continue;
        // Out of room: this bone and the ones after it keep the m_ColliderIndex they had, so none
        // of them is given a slot past the array.
        if (slot >= human.m_ColliderCount || human.m_ColliderArray.IsNull())
            return;
        human.m_ColliderIndex[bone] = static_cast<std::int32_t>(slot);
        Collider& collider = human.m_ColliderArray[slot];
        // Length and half length have to be in place before ShapeCollider, which derives other
        // sizes from s.x and overrides them for some bones.
        collider.m_X.s.x = GetHumanBoneAxes(human, bone).m_Length;
        collider.m_X.t.x = 0.5f * collider.m_X.s.x;
        ShapeCollider(bone, hips, shoulders, collider.m_X);
        const ColliderRule& rule = kRules[bone];
        collider.m_Type = rule.type;
        collider.m_XMotionType = rule.motion[0];
        collider.m_YMotionType = rule.motion[1];
        collider.m_ZMotionType = rule.motion[2];
        // With all three motions 0 the limits are not written and keep their earlier values.
        if (rule.motion[0] != 0 || rule.motion[1] != 0 || rule.motion[2] != 0)
        {
            collider.m_MinLimitX = rule.minX;
            collider.m_MaxLimitX = rule.maxX;
            collider.m_MaxLimitY = rule.maxY;
            collider.m_MaxLimitZ = rule.maxZ;
        }
        ++slot;
    }
}
