/*
 * Converts between muscle values and bone rotations, measures the body of a posed skeleton and
 * builds the per-bone axes the conversions rely on. On the way to a rotation, a muscle value is
 * scaled by the bone's limits, given its sign, composed into a rotation in the axes frame and
 * carried into local space by the pre- and post-rotations; reading a muscle undoes these steps in
 * reverse. The set-up functions take a global reference pose and must run before the conversions
 * mean anything for a bone. Results go into the skeleton's axes array, so nodes with the same axes
 * index share them.
 */
#include "Runtime/Humanoid/Muscle.h"

#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/Skeleton.h"

#include <cmath>

using namespace math;
using namespace HumanTrait;

namespace
{
// Scales each side of zero by its own limit, so 0 is the rest angle even when the range is uneven.
// With limits -90 and 50 degrees, -0.5 gives -45 and 0.5 gives 25. Nothing is clamped: 1.5 gives
// 75. A limit of 0 locks that side, and a limit on the wrong side of zero lets the value through
// unscaled.
float ProjectLane(float minimum, float maximum, float m)
{
    if (m < 0.0f)
        return minimum < 0.0f ? minimum * -m : (minimum > 0.0f ? m : 0.0f);
    return maximum > 0.0f ? maximum * m : (maximum < 0.0f ? m : 0.0f);
}
// The inverse of ProjectLane, with the same cases: for limits -90 and 50, an angle of -45 returns
// -0.5. A limit of 0 answers 0 instead of dividing by it, so a locked side reads as an unused
// muscle.
float UnprojectLane(float minimum, float maximum, float a)
{
    if (a < 0.0f)
        return minimum < 0.0f ? -a / minimum : (minimum > 0.0f ? a : 0.0f);
    return maximum > 0.0f ? a / maximum : (maximum < 0.0f ? a : 0.0f);
}
// Reduces the stored signs to plain factors of 1 or -1, so their magnitude cannot scale an angle.
float4 SignsOf(const float4& sgn)
{
    return float4(SignBit(sgn.x) ? -1.0f : 1.0f, SignBit(sgn.y) ? -1.0f : 1.0f, SignBit(sgn.z) ? -1.0f : 1.0f, 1.0f);
}
float4 WithoutW(const float4& v)
{
    return float4(v.x, v.y, v.z, 0.0f);
}
// A skeleton's arrays are reached through offset pointers, so a const skeleton still hands out
// writable axes; the set-up writes through this too.
Axes* NodeAxes(const Skeleton& skeleton, std::int32_t node)
{
    if (node < 0 || skeleton.m_Node.IsNull() || static_cast<std::uint32_t>(node) >= skeleton.m_Count)
        return nullptr;
    const std::int32_t axes = skeleton.m_Node[node].m_AxesId;
    if (axes < 0 || skeleton.m_AxesArray.IsNull() || static_cast<std::uint32_t>(axes) >= skeleton.m_AxesCount)
        return nullptr;
    return &skeleton.m_AxesArray[axes];
}
bool NodeInPose(const SkeletonPose& pose, std::int32_t node)
{
    return node >= 0 && !pose.m_X.IsNull() && static_cast<std::uint32_t>(node) < pose.m_Count;
}
// First column of the rotation matrix of a unit quaternion.
float4 FirstColumn(const float4& q)
{
    // This is where the rotation takes the X axis, which is the main axis in the bone frames built
    // below.
    return float4(2.0f * (q.x * q.x + q.w * q.w) - 1.0f, 2.0f * (q.x * q.y + q.w * q.z),
                  2.0f * (q.x * q.z - q.w * q.y), 0.0f);
}
float Length3(const float4& v)
{
    return std::sqrt(Dot3(v, v));
}
} // namespace

namespace math
{
float4 LimitProject(const Limit& limit, const float4& m)
{
    return float4(ProjectLane(limit.m_Min.x, limit.m_Max.x, m.x), ProjectLane(limit.m_Min.y, limit.m_Max.y, m.y),
                  ProjectLane(limit.m_Min.z, limit.m_Max.z, m.z), ProjectLane(limit.m_Min.w, limit.m_Max.w, m.w));
}

float4 LimitUnproject(const Limit& limit, const float4& a)
{
    return float4(UnprojectLane(limit.m_Min.x, limit.m_Max.x, a.x), UnprojectLane(limit.m_Min.y, limit.m_Max.y, a.y),
                  UnprojectLane(limit.m_Min.z, limit.m_Max.z, a.z), UnprojectLane(limit.m_Min.w, limit.m_Max.w, a.w));
}

// Expresses a local rotation in the bone's axes frame, where X is the twist and Y and Z are the
// swing. AxesFromFrame multiplies by the opposite factors in the same places, so the pair cancels
// out up to normalisation.
float4 AxesToFrame(const Axes& axes, const float4& q)
{
    return QuatNormalize(QuatMul(QuatMul(QuatConj(axes.m_PreQ), q), axes.m_PostQ));
}

float4 AxesFromFrame(const Axes& axes, const float4& r)
{
    return QuatNormalize(QuatMul(QuatMul(axes.m_PreQ, r), QuatConj(axes.m_PostQ)));
}

float4 MusclesToQuat(const Axes& axes, const float4& m)
{
    float4 r;
    if (axes.m_Type == 3)
    {
        r = QuatFromEuler(WithoutW(m));
    }
    else
    {
        // Limits come before signs because they are stated in the muscle's own direction. The
        // tangents of the half angles can then serve directly as x, y, z of a quaternion with w =
        // 1, normalised below.
        const float4 t = SignsOf(axes.m_Sgn) * HalfTan(WithoutW(LimitProject(axes.m_Limit, m)));
        // Type 1 is the product of swing (0, y, z, 1) and twist (x, 0, 0, 1), and type 2 the same
        // two factors in the other order, which flips the sign of the cross terms. Remaining types
        // use the three tangents without cross terms.
        if (axes.m_Type == 1)
            r = float4(t.x, t.y + t.z * t.x, t.z - t.y * t.x, 1.0f);
        else if (axes.m_Type == 2)
            r = float4(t.x, t.y - t.x * t.z, t.z + t.y * t.x, 1.0f);
        else
            r = float4(t.x, t.y, t.z, 1.0f);
        r = QuatNormalize(r);
    }
    return AxesFromFrame(axes, r);
}

float4 QuatToMuscles(const Axes& axes, const float4& q)
{
    const float4 r = AxesToFrame(axes, q);
    float4 a;
    if (axes.m_Type == 3)
    {
        a = QuatToEuler(r);
    }
    else
    {
        // Dividing by w brings the quaternion back to the w = 1 form and makes q and -q give the
        // same muscles. At a half turn w is 0, and the tiny substitute keeps the quotients finite.
        const float d = r.w == 0.0f ? 0.000001f : r.w;
        const float4 v(r.x / d, r.y / d, r.z / d, 0.0f);
        float4 t = v;
        // Solves the cross terms of MusclesToQuat for y and z. For type 1 with x 0.5, y 0.2, z 0.4
        // the composed values are 0.4 and 0.3; then (0.4 - 0.3 * 0.5) / 1.25 = 0.2 and (0.4 * 0.5
        // + 0.3) / 1.25 = 0.4. The divisor is at least 1.
        const float square = 1.0f + v.x * v.x;
        if (axes.m_Type == 1)
            t = float4(v.x, (v.y - v.z * v.x) / square, (v.y * v.x + v.z) / square, 0.0f);
        else if (axes.m_Type == 2)
            t = float4(v.x, (v.z * v.x + v.y) / square, (v.z - v.y * v.x) / square, 0.0f);
        // Multiplying by the signs again undoes them, as each is its own inverse. It must precede
        // LimitUnproject, which picks the limit by the sign of the angle.
        a = WithoutW(DoubleAtan(SignsOf(axes.m_Sgn) * t));
    }
    return WithoutW(LimitUnproject(axes.m_Limit, a));
}
} // namespace math

// Writes only the node's local rotation; its translation and scale stay, and global poses are not
// updated. Without axes, m is taken as half-angle tangents, the form GetBoneMuscles returns for
// such a node, so a round trip still holds.
void SetBoneMuscles(const Skeleton& skeleton, SkeletonPose& localPose, const float4& m, std::int32_t node)
{
    if (!NodeInPose(localPose, node))
        return;
    const Axes* axes = NodeAxes(skeleton, node);
    localPose.m_X[node].q = axes != nullptr ? MusclesToQuat(*axes, m) : QuatNormalize(float4(m.x, m.y, m.z, 1.0f));
}

float4 GetBoneMuscles(const Skeleton& skeleton, const SkeletonPose& localPose, std::int32_t node)
{
    if (!NodeInPose(localPose, node))
        return float4();
    const float4 q = localPose.m_X[node].q;
    if (const Axes* axes = NodeAxes(skeleton, node))
        return QuatToMuscles(*axes, q);
    const float w = q.w == 0.0f ? 0.000001f : q.w;
    return float4(q.x / w, q.y / w, q.z / w, 0.0f);
}

// Turns q by the shortest arc that brings its main axis onto the one of reference, keeping the
// twist of q otherwise. Both rotations have to be in the same space, and a node without axes gets
// q back unchanged.
float4 AlignBoneMainAxis(const Skeleton& skeleton, const float4& reference, const float4& q, std::int32_t node)
{
    const Axes* axes = NodeAxes(skeleton, node);
    if (axes == nullptr)
        return q;
    const float4 u = FirstColumn(QuatNormalize(QuatMul(reference, axes->m_PostQ)));
    const float4 v = FirstColumn(QuatNormalize(QuatMul(q, axes->m_PostQ)));
    const float4 cross = Cross3(v, u);
    // The cross product with |u||v| + u·v as w is the unnormalised rotation from v to u, obtained
    // without computing an angle. Equal axes give a zero vector part and therefore no turn.
    const float4 f(cross.x, cross.y, cross.z, Length3(u) * Length3(v) + Dot3(u, v));
    // Exactly opposite axes have no shortest arc; leave the rotation rather than collapse it.
    if (f.x == 0.0f && f.y == 0.0f && f.z == 0.0f && f.w == 0.0f)
        return q;
    return QuatNormalize(QuatMul(f, q));
}

Axes GetHumanBoneAxes(const Human& human, std::int32_t bone)
{
    if (bone < 0 || bone >= HumanTrait::kBodyBoneCount || human.m_Skeleton.IsNull())
        return Axes();
    const Axes* axes = NodeAxes(*human.m_Skeleton, human.m_HumanBoneIndex[bone]);
    return axes != nullptr ? *axes : Axes();
}

namespace
{
std::int32_t BoneNode(const Human& human, std::int32_t bone)
{
    return bone >= 0 && bone < HumanTrait::kBodyBoneCount ? human.m_HumanBoneIndex[bone] : -1;
}
bool Mapped(const Human& human, std::int32_t bone)
{
    return BoneNode(human, bone) != -1;
}
// The global position of a body bone; the origin for an unmapped one.
float4 P(const Human& human, const SkeletonPose& globalPose, std::int32_t bone)
{
    const std::int32_t node = BoneNode(human, bone);
    return NodeInPose(globalPose, node) ? WithoutW(globalPose.m_X[node].t) : float4();
}
float4 GlobalRotation(const SkeletonPose& globalPose, std::int32_t node)
{
    return NodeInPose(globalPose, node) ? globalPose.m_X[node].q : float4(0.0f, 0.0f, 0.0f, 1.0f);
}
} // namespace

// Estimates where a body part's mass sits, mostly halfway between its joint and the next. An
// unmapped bone counts as the origin in these averages, so the optional bones are tested before
// the spine and chest formulas use them.
float4 HumanPartCenter(const Human& human, const SkeletonPose& globalPose, std::int32_t bone)
{
    const auto p = [&](std::int32_t b) { return P(human, globalPose, b); };
    const auto mid = [&](std::int32_t a, std::int32_t b) { return (p(a) + p(b)) * 0.5f; };
    switch (bone)
    {
    case kHips:
        return ((p(kRightUpperLeg) + p(kLeftUpperLeg)) + p(kSpine)) / Splat(3.0f);
    case kLeftUpperLeg:
        return mid(kLeftUpperLeg, kLeftLowerLeg);
    case kRightUpperLeg:
        return mid(kRightUpperLeg, kRightLowerLeg);
    case kLeftLowerLeg:
        return mid(kLeftLowerLeg, kLeftFoot);
    case kRightLowerLeg:
        return mid(kRightLowerLeg, kRightFoot);
    case kNeck:
        return mid(kNeck, kHead);
    case kLeftShoulder:
        return mid(kLeftShoulder, kLeftUpperArm);
    case kRightShoulder:
        return mid(kRightShoulder, kRightUpperArm);
    case kLeftUpperArm:
        return mid(kLeftUpperArm, kLeftLowerArm);
    case kRightUpperArm:
        return mid(kRightUpperArm, kRightLowerArm);
    case kRightLowerArm:
        return mid(kRightLowerArm, kRightHand);
    case kLeftLowerArm:
        // Stored avatars were computed from the hand and the upper arm; keeping it keeps their
        // centres of mass.
        return mid(kLeftHand, kLeftUpperArm);
    case kSpine:
        if (Mapped(human, kChest))
            return mid(kSpine, kChest);
        // Without a chest the spine stands for the whole trunk, so its centre moves most of the
        // way to the shoulders. The weights 0.45 + 0.45 + 0.1 add up to 1, which keeps the result
        // a true average.
        return (p(kRightUpperArm) + p(kLeftUpperArm)) * 0.45f + p(kSpine) * 0.1f;
    case kChest:
        if (Mapped(human, kNeck) && Mapped(human, kLeftShoulder) && Mapped(human, kRightShoulder))
            return (((p(kChest) + p(kNeck)) + p(kLeftShoulder)) + p(kRightShoulder)) / Splat(4.0f);
        return ((p(kLeftUpperArm) + p(kChest)) + p(kRightUpperArm)) / Splat(3.0f);
    default:
        return p(bone);
    }
}

float4 HumanCenterOfMass(const Human& human, const SkeletonPose& globalPose)
{
    float4 sum;
    float massSum = 0.0f;
    for (std::int32_t bone = 0; bone < HumanTrait::kBodyBoneCount; ++bone)
    {
        // Skipping the bone also keeps its mass out of massSum; counting it would pull the centre
        // towards the origin.
        if (!Mapped(human, bone))
            continue;
        const float mass = human.m_HumanBoneMass[bone];
        sum = sum + HumanPartCenter(human, globalPose, bone) * mass;
        massSum += mass;
    }
    return massSum != 0.0f ? WithoutW(sum / Splat(massSum)) : float4();
}

// Derives the body's orientation from eight joint reads of the hips and upper arms, so twisting
// the head or hands has no effect. The result is relative to the reference orientation in m_RootX.
float4 HumanBodyRotation(const Human& human, const SkeletonPose& globalPose)
{
    const auto p = [&](std::int32_t b) { return P(human, globalPose, b); };
    const float4 hipCenter = (p(kLeftUpperLeg) + p(kRightUpperLeg)) * 0.5f;
    const float4 shoulderCenter = (p(kLeftUpperArm) + p(kRightUpperArm)) * 0.5f;
    const float4 Y = Normalize4(shoulderCenter - hipCenter);
    const float4 X0 = Normalize4((p(kRightUpperLeg) - p(kLeftUpperLeg)) + (p(kRightUpperArm) - p(kLeftUpperArm)));
    // X0 need not be perpendicular to the spine direction. Crossing twice keeps Y as measured and
    // rebuilds X at right angles to it: X0 (1, 0, 0) with Y (0, 1, 0) gives Z (0, 0, 1) and X (1,
    // 0, 0) again.
    const float4 Z = Cross3(X0, Y);
    const float4 X = Cross3(Y, Z);
    return QuatNormalize(QuatMul(QuatFromAxes(X, Y, Z), QuatConj(human.m_RootX.q)));
}

// Builds one node's axes from its default record and the reference pose. The sign of lengthFactor
// chooses whether the main axis points towards childNode or away from it, and its magnitude scales
// the stored length. An unmapped child is allowed; a node without axes or pose entry is left
// alone.
void SetupBoneAxes(Skeleton& skeleton, const SkeletonPose& globalPose, const HumanTrait::DefaultAxes& record,
                   std::int32_t node, std::int32_t childNode, bool unmirrored, float lengthFactor)
{
    Axes* found = NodeAxes(skeleton, node);
    if (found == nullptr || !NodeInPose(globalPose, node))
        return;
    Axes& axes = *found;
    constexpr float kDegreesToRadians = 0.0174532924f;
    axes.m_Limit.m_Min =
        float4(record.minimum[0] * kDegreesToRadians, record.minimum[1] * kDegreesToRadians,
               record.minimum[2] * kDegreesToRadians, 0.0f);
    axes.m_Limit.m_Max =
        float4(record.maximum[0] * kDegreesToRadians, record.maximum[1] * kDegreesToRadians,
               record.maximum[2] * kDegreesToRadians, 0.0f);
    axes.m_Sgn = float4(record.sign[0], record.sign[1], record.sign[2], 1.0f);
    if (!unmirrored)
        axes.m_Sgn = axes.m_Sgn * float4(-1.0f, 1.0f, -1.0f, -1.0f);
    axes.m_Type = static_cast<std::uint32_t>(record.type);
    axes.m_Length = 1.0f;
    // With w = 1 the components are half-angle tangents, so 0.839 means a turn of about 80
    // degrees. Negating w alone gives the inverse rotation, which is how the mirrored side bends
    // the other way.
    const float4 pre(record.preQ[0], record.preQ[1], record.preQ[2], unmirrored ? record.preQ[3] : -record.preQ[3]);
    const float4 hint(record.mainAxis[0], record.mainAxis[1], record.mainAxis[2], 0.0f);

    float4 X(1.0f, 0.0f, 0.0f, 0.0f), Y(0.0f, 0.0f, 1.0f, 0.0f), Z(0.0f, 1.0f, 0.0f, 0.0f);
    if (NodeInPose(globalPose, childNode))
    {
        const float4 v = WithoutW(globalPose.m_X[childNode].t - globalPose.m_X[node].t);
        X = Normalize4(v * lengthFactor);
        // The record's main axis ends up as Z, not X: crossing it with X and then X with the
        // result leaves its part perpendicular to X. It must therefore not be parallel to the bone
        // direction.
        Y = Normalize4(Cross3(hint, X));
        Z = Cross3(X, Y);
        axes.m_Length = Length3(v);
    }
    // A reference axis replaces the direction found from the child but not the measured length.
    // The toes, for example, point along +Z while their length still comes from the distance to
    // the foot.
    if (record.referenceAxis != 0)
    {
        switch (record.referenceAxis)
        {
        case 1: X = float4(1.0f, 0.0f, 0.0f, 0.0f); break;
        case 2: X = float4(0.0f, 1.0f, 0.0f, 0.0f); break;
        case 3: X = float4(0.0f, 0.0f, 1.0f, 0.0f); break;
        case -1: X = float4(-1.0f, 0.0f, 0.0f, 0.0f); break;
        case -2: X = float4(0.0f, -1.0f, 0.0f, 0.0f); break;
        default: X = float4(0.0f, 0.0f, -1.0f, 0.0f); break;
        }
        Y = Normalize4(Cross3(hint, X));
        Z = Cross3(X, Y);
    }
    axes.m_Length *= std::fabs(lengthFactor);

    const float4 frame = QuatFromAxes(X, Y, Z);
    const float4 parent = GlobalRotation(globalPose, SkeletonParent(skeleton, node));
    // PostQ takes the frame into the bone's space, PreQ into the parent's. With all muscles at 0,
    // PreQ times the conjugate of PostQ leaves conj(parent) * pre * global, which is the reference
    // rotation turned by pre; a node without a parent uses the identity.
    axes.m_PostQ = QuatNormalize(QuatMul(QuatConj(globalPose.m_X[node].q), frame));
    axes.m_PreQ = QuatNormalize(QuatMul(QuatMul(QuatConj(parent), pre), frame));
}

namespace
{
struct ChildChoice
{
    std::int32_t bone;
    float factor;
};

// The bone a body bone's main axis points at, with the length factor; the first mapped choice wins.
ChildChoice BodyBoneChild(const Human& human, const SkeletonPose& globalPose, std::int32_t bone)
{
    const auto first = [&](std::initializer_list<ChildChoice> choices) {
        for (const ChildChoice& choice : choices)
            if (Mapped(human, choice.bone))
                return choice;
        return ChildChoice{-1, 1.0f};
    };
    switch (bone)
    {
    case kHips: return first({{kSpine, 1.0f}});
    case kLeftUpperLeg: return first({{kLeftLowerLeg, 1.0f}});
    case kRightUpperLeg: return first({{kRightLowerLeg, 1.0f}});
    case kLeftLowerLeg: return first({{kLeftFoot, 1.0f}});
    case kRightLowerLeg: return first({{kRightFoot, 1.0f}});
    // No child: the length becomes the foot's height above the ground plane.
    case kLeftFoot: return {-1, -P(human, globalPose, kLeftFoot).y};
    case kRightFoot: return {-1, -P(human, globalPose, kRightFoot).y};
    case kSpine: return first({{kChest, 1.0f}, {kNeck, 1.0f}, {kHead, 1.0f}});
    case kChest: return first({{kNeck, 1.0f}, {kHead, 1.0f}});
    case kNeck: return first({{kHead, 1.0f}});
    // The head has no bone beyond it, so the axis is taken backwards and flipped to point out of
    // the neck. The farther the fallback bone, the smaller the factor, to keep the length near
    // that of a head.
    case kHead: return first({{kNeck, -1.0f}, {kChest, -0.5f}, {kSpine, -0.25f}});
    case kLeftShoulder: return first({{kLeftUpperArm, 1.0f}});
    case kRightShoulder: return first({{kRightUpperArm, 1.0f}});
    case kLeftUpperArm: return first({{kLeftLowerArm, 1.0f}});
    case kRightUpperArm: return first({{kRightLowerArm, 1.0f}});
    case kLeftLowerArm: return first({{kLeftHand, 1.0f}});
    case kRightLowerArm: return first({{kRightHand, 1.0f}});
    case kLeftHand: return first({{kLeftLowerArm, -0.5f}});
    case kRightHand: return first({{kRightLowerArm, -0.5f}});
    case kLeftToes: return first({{kLeftFoot, 0.5f}});
    case kRightToes: return first({{kRightFoot, 0.5f}});
    default: return {-1, 0.1f}; // eyes and jaw
    }
}
} // namespace

void SetupHumanAxes(Human& human, const SkeletonPose& globalPose)
{
    if (human.m_Skeleton.IsNull())
        return;
    Skeleton& skeleton = *human.m_Skeleton;
    // Has to come before HumanBodyRotation, which multiplies by the inverse of this rotation; a
    // value left from an earlier set-up would make the new orientation relative to it.
    human.m_RootX = xform();
    const float4 center = HumanCenterOfMass(human, globalPose);
    const float4 rotation = HumanBodyRotation(human, globalPose);
    human.m_RootX.t = center;
    human.m_RootX.q = rotation;
    human.m_RootX.s = float4(1.0f, 1.0f, 1.0f, 1.0f);
    // The human's scale is the height of its centre of mass in the reference pose, so the pose
    // must stand with the ground at y = 0.
    human.m_Scale = human.m_RootX.t.y;

    if (!human.m_SkeletonPose.IsNull())
        SkeletonPoseComputeLocal(skeleton, globalPose, *human.m_SkeletonPose);

    for (std::int32_t bone = 0; bone < HumanTrait::kBodyBoneCount; ++bone)
    {
        if (!Mapped(human, bone))
            continue;
        const ChildChoice child = BodyBoneChild(human, globalPose, bone);
        // Always passed as unmirrored, because the body table has separate records for left and
        // right with their own signs.
        SetupBoneAxes(skeleton, globalPose, HumanTrait::kBodyDefaultAxes[bone], BoneNode(human, bone),
                      BoneNode(human, child.bone), true, child.factor);
    }
}

// Works on one hand per call, with unmirrored telling whether the shared finger records apply as
// stated. Unmapped phalanges are skipped, so a partly mapped finger still gets axes for the rest.
void SetupHandAxes(const staticvector<std::int32_t, HumanTrait::kHandBoneCount>& handBoneIndex, Skeleton& skeleton,
                   const SkeletonPose& globalPose, bool unmirrored)
{
    for (std::int32_t finger = 0; finger < 5; ++finger)
    {
        for (std::int32_t phalanx = 0; phalanx < 3; ++phalanx)
        {
            const std::int32_t bone = 3 * finger + phalanx;
            const std::int32_t node = handBoneIndex[bone];
            if (node == -1)
                continue;
            std::int32_t child = -1;
            float factor = 1.0f;
            // Prefers the next phalange. The last one, or one whose successor is missing, looks
            // back and flips the direction, taking three quarters of that distance as its length:
            // 0.02 becomes 0.015. With no mapped neighbour the length stays 1.
            if (phalanx < 2 && handBoneIndex[bone + 1] != -1)
                child = handBoneIndex[bone + 1];
            else if (phalanx > 0 && handBoneIndex[bone - 1] != -1)
                child = handBoneIndex[bone - 1], factor = -0.75f;
            SetupBoneAxes(skeleton, globalPose, HumanTrait::kHandDefaultAxes[bone], node, child, unmirrored, factor);
        }
    }
}
