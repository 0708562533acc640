#pragma once

// Building an avatar at run time from a character's transform hierarchy: the transforms under a
// root game object are collected and checked against a description, the avatar skeleton gets its
// identifiers, reference and default poses, then a root-motion chain (generic rigs) or a human
// (humanoid rigs), and the result is installed in an Avatar. Every failure is one message.
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Strings/EngineString.h"

#include <vector>

class Avatar;
class Transform;
namespace Morvo
{
class GameObject;
}

// Limits in degrees; only minimum, maximum and the modified flag are used by the build.
struct HumanLimit
{
    Vector3f m_Min;
    Vector3f m_Max;
    Vector3f m_Center;
    float m_AxisLength = 0.0f;
    bool m_Modified = false;
};

// Which transform (by game object name) plays which human bone (by human bone name).
struct HumanBoneDescription
{
    EngineString m_BoneName;
    EngineString m_HumanName;
    HumanLimit m_Limit;
};

// A transform's reference pose by name.
struct SkeletonBoneDescription
{
    EngineString m_Name;
    Vector3f m_Position;
    Quaternionf m_Rotation;
    Vector3f m_Scale{1.0f, 1.0f, 1.0f};
    bool m_TransformModified = false;
};

struct HumanDescription
{
    std::vector<HumanBoneDescription> m_Human;
    std::vector<SkeletonBoneDescription> m_Skeleton;
    float m_ArmTwist = 0.5f;
    float m_ForeArmTwist = 0.5f;
    float m_UpperLegTwist = 0.5f;
    float m_LegTwist = 0.5f;
    float m_ArmStretch = 0.05f;
    float m_LegStretch = 0.05f;
    float m_FeetSpacing = 0.0f;
    EngineString m_RootMotionBoneName;
};

struct BuilderTransformRecord
{
    EngineString name;
    EngineString path;
    Transform* transform = nullptr;
};

namespace AvatarBuilder
{
enum BuildMode
{
    kBuildGeneric = 2,
    kBuildHumanoid = 3,
};
enum BuildFlags
{
    // The transforms' own local values are the reference pose before the skeleton bones apply.
    kPoseFromTransforms = 1 << 0,
    // Only transforms named by the description's skeleton bones are kept.
    kFilterBySkeleton = 1 << 1,
};

// Empty on success (the avatar holds the new constant); otherwise "AvatarBuilder '<root>': <error>"
// and the avatar is left as it was.
EngineString BuildAvatar(Avatar& avatar, Morvo::GameObject& root, const HumanDescription& description, int mode,
                         int flags);

// Records root and its descendants, depth first in child order, whose name is in filter (every one
// when filter is empty); paths continue the root's path below the topmost transform above it.
void CollectTransforms(Transform& root, const std::vector<EngineString>& filter,
                       std::vector<BuilderTransformRecord>& records);
} // namespace AvatarBuilder
