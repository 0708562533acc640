#pragma once

// The humanoid vocabulary every avatar, pose and humanoid clip shares: 54 human bones (24 body
// bones, then 15 finger bones of the left and of the right hand), 92 muscles (52 body muscles, then
// 20 finger muscles per hand), their names, hierarchy, required bones, the muscle of each bone
// axis, default axes records (angles in degrees) and default masses. The tables are constant; only
// the two name lists are built, once, while the animation classes are initialised.
#include "Runtime/Foundation/Strings/EngineString.h"

#include <vector>

namespace HumanTrait
{
constexpr int kBodyBoneCount = 24;
constexpr int kHandBoneCount = 15;
constexpr int kBoneCount = 54;
constexpr int kBodyMuscleCount = 52;
constexpr int kHandMuscleCount = 20;
constexpr int kMuscleCount = 92;
constexpr int kLeftHandBoneStart = 24;
constexpr int kRightHandBoneStart = 39;
constexpr int kLeftHandMuscleStart = 52;
constexpr int kRightHandMuscleStart = 72;

// Body bones by index.
enum BodyBoneId : int
{
    kHips,
    kLeftUpperLeg,
    kRightUpperLeg,
    kLeftLowerLeg,
    kRightLowerLeg,
    kLeftFoot,
    kRightFoot,
    kSpine,
    kChest,
    kNeck,
    kHead,
    kLeftShoulder,
    kRightShoulder,
    kLeftUpperArm,
    kRightUpperArm,
    kLeftLowerArm,
    kRightLowerArm,
    kLeftHand,
    kRightHand,
    kLeftToes,
    kRightToes,
    kLeftEye,
    kRightEye,
    kJaw,
};

// One bone's default axes: pre-rotation (x, y, z tangents of half angles, w 1), main axis, limits in
// degrees, signs, axes type and reference axis selector (0 none, +-1 X, +-2 Y, +-3 Z).
struct DefaultAxes
{
    float preQ[4];
    float mainAxis[4];
    float minimum[4];
    float maximum[4];
    float sign[4];
    int type;
    int referenceAxis;
};

// 24 records by body bone; 15 by hand bone, stated for the left hand.
extern const DefaultAxes kBodyDefaultAxes[kBodyBoneCount];
extern const DefaultAxes kHandDefaultAxes[kHandBoneCount];
// Relative masses of the body bones (their sum is 82.5).
extern const float kBodyBoneRelativeMass[kBodyBoneCount];

// The muscle driving (bone, axis 0 X / 1 Y / 2 Z), or -1 when the axis is locked or either index is
// out of range.
int MuscleFromBone(int bone, int axis);
// The human bone a muscle drives, or -1.
int BoneFromMuscle(int muscle);
bool RequiredBone(int bone);
int RequiredBoneCount();
// The default range of a muscle in degrees (both hands read the left-hand records); 0 out of range.
float GetMuscleDefaultMin(int muscle);
float GetMuscleDefaultMax(int muscle);
// Stored names of body bones and body muscles; null out of range.
const char* BoneName(int bodyBone);
const char* MuscleName(int bodyMuscle);
// "Thumb" .. "Little" (0 to 4) and the four finger muscle names ("1 Stretched" .. "3 Stretched");
// null out of range.
const char* FingerName(int finger);
const char* FingerMuscleName(int fingerMuscle);
// The parent in the human bone hierarchy, -1 for "Hips" and out of range.
int HumanBoneParent(int bone);
inline int BodyBoneCount()
{
    return kBodyBoneCount;
}
inline int HandBoneCount()
{
    return kHandBoneCount;
}

// The name lists (54 bone names, 92 muscle names, finger names composed from side, finger and
// phalange or finger muscle). The queries answer empty lists outside Init/Release.
void InitHumanTraitNames();
void ReleaseHumanTraitNames();
std::vector<EngineString> GetBoneNames();
std::vector<EngineString> GetMuscleNames();
} // namespace HumanTrait
