/*
 * Carries one animator's blended human pose through to its avatar skeleton in steps that share the
 * memory, workspace and output records. UpdateAvatarX moves memory.m_AvatarX, which the pose and
 * retargeting steps then read. HumanPoseToSkeletonPass fills workspace poses 0 and 1, ApplyIKGoals
 * edits pose 0 in place, and RetargetToAvatarSkeleton reads pose 0 and reuses pose 1 as scratch,
 * so they have to run in that order. The foot transforms in memory carry over to the next frame,
 * where StabilizeFoot limits movement against them.
 */
#include "Runtime/Humanoid/AvatarEvaluation.h"

#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/HumanIK.h"
#include "Runtime/Humanoid/HumanPose.h"
#include "Runtime/Humanoid/Skeleton.h"

#include <algorithm>
#include <cmath>

using namespace math;

namespace
{
// Thresholds for AllowedSpeed: the linear pair limits a foot's translation, the angular pair its
// rotation, in radians per second.
constexpr float kMinLinearSpeed = 0.1f;
constexpr float kFastLinearSpeed = 1.0f;
constexpr float kMinAngularSpeed = 0.17453292f; // 10 degrees per second
constexpr float kFastAngularSpeed = 1.7453292f; // 100 degrees per second

// The human skeleton's poses exist only for humanoid avatars with an avatar skeleton.
bool HasHumanSkeletonPoses(const AvatarWorkspace& workspace)
{
    return workspace.m_HumanSkeletonPoses[0] != nullptr && workspace.m_HumanSkeletonPoses[1] != nullptr &&
           workspace.m_HumanSkeletonPoses[2] != nullptr;
}

bool HasPoses(const AvatarOutput& output)
{
    return output.m_RootPose != nullptr && output.m_OutputPose != nullptr;
}

// Dividing by w gives the rotation axis times the tangent of half the angle, and q and -q give the
// same result because the sign cancels. A w of zero, a half turn, is replaced by a tiny value so
// the division stays finite.
float4 HalfAngleTangents(const float4& q)
{
    const float w = q.w == 0.0f ? 0.000001f : q.w;
    return DoubleAtan(float4(q.x / w, q.y / w, q.z / w, 0.0f));
}

float Length3(const float4& v)
{
    return std::sqrt(Dot3(v, v));
}

// Speeds up to the threshold count as standing still; fast ones get twice the room.
float AllowedSpeed(float speed, float still, float fast)
{
    // Written as a negated comparison so that a speed that is not a number also counts as standing
    // still. With the linear limits, 0.05 gives 0, 0.5 gives 0.5 and 1.5 gives 3.
    if (!(speed > still))
        return 0.0f;
    return speed > fast ? 2.0f * speed : speed;
}

// The global transform of node from a local pose, composed down from its root.
xform GlobalOf(const Skeleton& skeleton, const SkeletonPose& pose, std::int32_t node)
{
    // Parents are gathered from the node upwards, then multiplied in reverse so that the root
    // comes first. A negative node gathers nothing and leaves the identity.
    std::int32_t chain[256];
    std::int32_t length = 0;
    for (std::int32_t n = node; n >= 0 && length < 256; n = SkeletonParent(skeleton, n))
        chain[length++] = n;
    xform global;
    for (std::int32_t i = length - 1; i >= 0; --i)
        global = XformMul(global, pose.m_X[chain[i]]);
    return global;
}
} // namespace

void UpdateAvatarX(const AvatarConstant& avatar, const AvatarInput&, AvatarMemory& memory, AvatarOutput& output,
                   AvatarWorkspace&)
{
    const bool humanoid = AvatarConstantIsHumanoid(avatar);
    if ((!humanoid && !AvatarConstantHasRootMotion(avatar)) || output.m_MotionOutput == nullptr)
        return;
    xform dx = output.m_MotionOutput->m_DX;
    if (humanoid)
        dx.t = dx.t * avatar.m_Human->m_Scale;
    // The frame's motion multiplies from the right, so it is taken in the avatar's current frame
    // and follows its heading.
    memory.m_AvatarX = XformMul(memory.m_AvatarX, dx);
}

void HumanPoseToSkeletonPass(const AvatarConstant& avatar, const AvatarInput& input, AvatarOutput& output,
                             AvatarMemory& memory, AvatarWorkspace& workspace, const ControllerConstant* controller)
{
    if (controller == nullptr || !AvatarConstantIsHumanoid(avatar) || !HasPoses(output) ||
        !HasHumanSkeletonPoses(workspace))
        return;
    const Human& human = *avatar.m_Human;
    // HumanPoseToSkeleton overwrites m_OutputPose, so the blended muscles must be copied elsewhere
    // first if they are still needed. HumanPoseCopy takes its destination first, unlike
    // SkeletonPoseCopy below, which takes its source first.
    const HumanPose* musclePose = nullptr;
    if (input.m_LayersAffectMassCenter)
        HumanPoseCopy(*output.m_RootPose, *output.m_OutputPose, false);
    else if (controller->m_LayerArray.size() > 1 && workspace.m_HumanPose != nullptr)
    {
        HumanPoseCopy(*workspace.m_HumanPose, *output.m_OutputPose, false);
        musclePose = workspace.m_HumanPose;
    }
    HumanPoseToSkeleton(human, *output.m_RootPose, musclePose, memory.m_AvatarX, *output.m_OutputPose,
                        *workspace.m_HumanSkeletonPoses[0], *workspace.m_HumanSkeletonPoses[1]);
    if (workspace.m_IKOnFeet)
    {
        StabilizeFoot(true, avatar, input, memory, workspace, output);
        StabilizeFoot(false, avatar, input, memory, workspace, output);
    }
}

void StabilizeFoot(bool left, const AvatarConstant& avatar, const AvatarInput& input, AvatarMemory& memory,
                   AvatarWorkspace& workspace, AvatarOutput& output)
{
    if (output.m_OutputPose == nullptr || avatar.m_Human.IsNull())
        return;
    const Human& human = *avatar.m_Human;
    HumanGoal& goal = output.m_OutputPose->m_GoalArray[left ? 0 : 1];
    // Full weights make ApplyIKGoals solve for this foot even when the stabilising below is
    // skipped.
    goal.m_WeightT = 1.0f;
    goal.m_WeightR = 1.0f;
    xform& stored = left ? memory.m_LeftFootX : memory.m_RightFootX;
    const float dt = input.m_DeltaTime;
    // The stored foot follows itself from frame to frame: one that is not finite (a script's goal
    // that was not a number) would hold the foot there for good, so the foot starts again from the
    // evaluated goal, as in the first frame.
    if (input.m_StabilizeFeet && !memory.m_FirstEval && XformIsFinite(stored))
    {
        // XformInvMulNoScale expresses its first argument in the frame of its second, so d is the
        // step from the stored foot to the goal, and applying all of it would land on the goal.
        xform d = XformInvMulNoScale(goal.m_X, stored);
        // Nothing moves in no time: a frame without time keeps the stored foot.
        if (!(dt > 0.0f))
            d = xform();
        else
        {
            // The avatar's own movement adds to the foot's allowance; otherwise a foot planted in
            // the clip would lag behind a moving avatar.
            const xform avatarMove = XformInvMulNoScale(workspace.m_AvatarX, memory.m_AvatarX);
            const float avatarT = Length3(avatarMove.t) / dt;
            const float avatarQ = Length3(HalfAngleTangents(avatarMove.q)) / dt;
            const float footT = left ? workspace.m_LeftFootSpeedT : workspace.m_RightFootSpeedT;
            const float footQ = left ? workspace.m_LeftFootSpeedQ : workspace.m_RightFootSpeedQ;
            const float length = Length3(d.t);
            if (length > 0.0f)
            {
                // The step is shortened to the allowed speed. With dt 0.02, a goal 0.03 away needs
                // speed 1.5; if 0.5 is allowed, the factor is one third and the foot moves 0.01.
                // The length check above avoids dividing zero by zero.
                const float needed = length / dt;
                const float allowed = AllowedSpeed(footT + avatarT, kMinLinearSpeed, kFastLinearSpeed);
                d.t = d.t * (std::min(allowed, needed) / needed);
            }
            const float4 a = HalfAngleTangents(d.q);
            const float angle = Length3(a);
            if (angle > 0.0f)
            {
                const float needed = angle / dt;
                const float allowed = AllowedSpeed(footQ + avatarQ, kMinAngularSpeed, kFastAngularSpeed);
                const float f = std::min(allowed, needed) / needed;
                // The scaled angles go back to half-angle tangents, which with w set to 1 form a
                // quaternion once normalised.
                d.q = Normalize4(float4(HalfTanLane(f * a.x), HalfTanLane(f * a.y), HalfTanLane(f * a.z), 1.0f));
            }
        }
        stored = XformMul(stored, d);
        goal.m_X = stored;
    }
    // Left and right feet move apart along the goal's own z axis, in opposite directions. The
    // rotated offset loses its y part so the spacing does not change the foot's height.
    const float u = left ? -1.0f : 1.0f;
    const float4 r = QuatMulVec(goal.m_X.q, float4(0.0f, 0.0f, u * human.m_Scale * human.m_FeetSpacing, 0.0f));
    goal.m_X.t = goal.m_X.t + memory.m_AvatarX.s * float4(r.x, 0.0f, r.z, 0.0f);
}

void ApplyIKGoals(const AvatarConstant& avatar, const AvatarInput&, AvatarOutput& output, AvatarMemory& memory,
                  AvatarWorkspace& workspace, const ControllerConstant* controller)
{
    if (controller == nullptr || !AvatarConstantIsHumanoid(avatar) || output.m_OutputPose == nullptr ||
        !HasHumanSkeletonPoses(workspace))
        return;
    const Human& human = *avatar.m_Human;
    HumanPose& pose = *output.m_OutputPose;
    SkeletonPose& local = *workspace.m_HumanSkeletonPoses[0];
    // The root is taken again from the output pose, so a change made to it since the skeleton pass
    // reaches the solve.
    if (local.m_Count != 0)
        local.m_X[0] = pose.m_RootX;
    const float4& look = pose.m_LookAtWeight;
    // One positive weight among the look-at and the goals is enough to run the solver; with none,
    // the local pose stays as it is apart from the root.
    bool weighted = look.x > 0.0f || look.y > 0.0f || look.z > 0.0f || look.w > 0.0f;
    for (const HumanGoal& goal : pose.m_GoalArray)
        weighted = weighted || goal.m_WeightT > 0.0f || goal.m_WeightR > 0.0f;
    if (weighted)
    {
        // The global pose has to be rebuilt here because the root was just replaced and the solver
        // works from both poses.
        SkeletonPoseComputeGlobal(*human.m_Skeleton, local, *workspace.m_HumanSkeletonPoses[1]);
        HumanIKSolve(human, pose, local, *workspace.m_HumanSkeletonPoses[1], *workspace.m_HumanSkeletonPoses[2]);
    }
    // The feet are remembered even when nothing was solved, which gives StabilizeFoot a starting
    // point after the first frame.
    memory.m_LeftFootX = pose.m_GoalArray[0].m_X;
    memory.m_RightFootX = pose.m_GoalArray[1].m_X;
    // Cleared weights keep this frame's goals from acting again unless something sets them anew.
    pose.m_LookAtWeight = float4(0.0f, 0.0f, 0.0f, 0.0f);
    for (HumanGoal& goal : pose.m_GoalArray)
        goal.m_WeightT = goal.m_WeightR = 0.0f;
}

void RetargetToAvatarSkeleton(const AvatarConstant& avatar, const AvatarInput&, AvatarOutput& output,
                              AvatarMemory& memory, AvatarWorkspace& workspace)
{
    const Skeleton* avatarSkeleton = avatar.m_AvatarSkeleton.Get();
    const SkeletonPose* rest = avatar.m_AvatarSkeletonPose.Get();
    if (!AvatarConstantIsHumanoid(avatar) || !HasHumanSkeletonPoses(workspace) || output.m_SkeletonPose == nullptr ||
        avatarSkeleton == nullptr || rest == nullptr || avatar.m_HumanSkeletonIndexCount == 0)
        return;
    const Human& human = *avatar.m_Human;
    const Skeleton& humanSkeleton = *human.m_Skeleton;
    SkeletonPose& local = *workspace.m_HumanSkeletonPoses[0];
    SkeletonPose& twisted = *workspace.m_HumanSkeletonPoses[1];
    SkeletonPose& avatarPose = *output.m_SkeletonPose;
    // Twists are spread on a copy, leaving the local pose untouched. The copy overwrites the
    // global pose in slot 1, which the IK step has finished with by now.
    SkeletonPoseCopy(local, twisted);
    HumanTwistSolve(human, twisted, *workspace.m_HumanSkeletonPoses[2]);

    // Starting from the rest pose gives avatar nodes without a human counterpart a defined
    // transform.
    SkeletonPoseCopy(*rest, avatarPose);
    if (avatarPose.m_Count == 0)
        return;
    // The root must be placed before GlobalOf walks this pose below, or the hips would be solved
    // against the rest position.
    avatarPose.m_X[0] = memory.m_AvatarX;
    // Entry 0 is the avatar node that the human root maps to.
    const std::int32_t a = avatar.m_HumanSkeletonIndexArray.Get()[0];
    if (a >= 0 && std::uint32_t(a) < avatarPose.m_Count && twisted.m_Count > 1 &&
        SkeletonParent(humanSkeleton, 1) == 0)
    {
        // The hips keep their global placement under the avatar's own node for the human root.
        const xform hipsGlobal = XformMul(twisted.m_X[0], twisted.m_X[1]);
        twisted.m_X[1] = XformInvMul(hipsGlobal, GlobalOf(*avatarSkeleton, avatarPose, a));
        // The human root takes that node's existing local transform, so the scatter writes the
        // same value back instead of moving it. This has to follow the hips' global product, which
        // needs the old root.
        twisted.m_X[0] = avatarPose.m_X[a];
    }
    SkeletonPoseScatter(twisted, avatarPose, std::min(twisted.m_Count, avatar.m_HumanSkeletonIndexCount),
                        avatar.m_HumanSkeletonIndexArray.Get());
}
