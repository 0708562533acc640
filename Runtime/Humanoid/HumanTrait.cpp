/*
 * Answers questions about the human rig by table lookup for the body and by index arithmetic for
 * the fingers, where one hand's layout serves both sides. The two directions of the bone and
 * muscle mapping must stay inverse to each other: one reads an axis entry, the other searches for
 * it, and the default limits go from muscle to bone and back to the axis. The tables are addressed
 * by position, so reordering one means reordering those that share its index. The composed name
 * lists are the sole mutable state, created and destroyed as a pair.
 */
#include "Runtime/Humanoid/HumanTrait.h"

namespace HumanTrait
{
namespace
{
// A row's position in kBodyBones is the bone's index and has to match BodyBoneId. Each parent has
// a smaller index than its child, so a walk in index order meets parents first.
struct BodyBone
{
    const char* name;
    // May name an optional bone, so a caller that needs a mapped parent has to keep climbing: Head
    // (10) gives Neck (9), then Chest (8), both optional, before the required Spine (7).
    int parent;
    bool required;
    // Each body muscle number occurs in exactly one row and axis, which lets BoneFromMuscle stop
    // at the first hit. Within a bone the numbers rise from Z over Y to X, as 18, 19, 20 do for
    // LeftUpperLeg.
    int muscle[3];
};

// Muscles per axis X, Y, Z; -1 for a locked axis.
const BodyBone kBodyBones[kBodyBoneCount] = {
    {"Hips", -1, true, {-1, -1, -1}},
    {"LeftUpperLeg", 0, true, {20, 19, 18}},
    {"RightUpperLeg", 0, true, {28, 27, 26}},
    {"LeftLowerLeg", 1, true, {22, -1, 21}},
    {"RightLowerLeg", 2, true, {30, -1, 29}},
    {"LeftFoot", 3, true, {-1, 24, 23}},
    {"RightFoot", 4, true, {-1, 32, 31}},
    {"Spine", 0, true, {2, 1, 0}},
    {"Chest", 7, false, {5, 4, 3}},
    {"Neck", 8, false, {8, 7, 6}},
    {"Head", 9, true, {11, 10, 9}},
    {"LeftShoulder", 8, false, {-1, 35, 34}},
    {"RightShoulder", 8, false, {-1, 44, 43}},
    {"LeftUpperArm", 11, true, {38, 37, 36}},
    {"RightUpperArm", 12, true, {47, 46, 45}},
    {"LeftLowerArm", 13, true, {40, -1, 39}},
    {"RightLowerArm", 14, true, {49, -1, 48}},
    {"LeftHand", 15, true, {-1, 42, 41}},
    {"RightHand", 16, true, {-1, 51, 50}},
    {"LeftToes", 5, false, {-1, -1, 25}},
    {"RightToes", 6, false, {-1, -1, 33}},
    {"LeftEye", 10, false, {-1, 13, 12}},
    {"RightEye", 10, false, {-1, 15, 14}},
    {"Jaw", 10, false, {-1, 17, 16}},
};

// The position is the muscle number used in kBodyBones, so both tables must change together: entry
// 18, "Left Upper Leg Front-Back", is the Z muscle of LeftUpperLeg and entry 20, its twist, the X
// muscle.
const char* const kBodyMuscleNames[kBodyMuscleCount] = {
    "Spine Front-Back", "Spine Left-Right", "Spine Twist Left-Right", "Chest Front-Back", "Chest Left-Right",
    "Chest Twist Left-Right", "Neck Nod Down-Up", "Neck Tilt Left-Right", "Neck Turn Left-Right", "Head Nod Down-Up",
    "Head Tilt Left-Right", "Head Turn Left-Right", "Left Eye Down-Up", "Left Eye In-Out", "Right Eye Down-Up",
    "Right Eye In-Out", "Jaw Close", "Jaw Left-Right", "Left Upper Leg Front-Back", "Left Upper Leg In-Out",
    "Left Upper Leg Twist In-Out", "Left Lower Leg Stretch", "Left Lower Leg Twist In-Out", "Left Foot Up-Down",
    "Left Foot Twist In-Out", "Left Toes Up-Down", "Right Upper Leg Front-Back", "Right Upper Leg In-Out",
    "Right Upper Leg Twist In-Out", "Right Lower Leg Stretch", "Right Lower Leg Twist In-Out", "Right Foot Up-Down",
    "Right Foot Twist In-Out", "Right Toes Up-Down", "Left Shoulder Down-Up", "Left Shoulder Front-Back",
    "Left Arm Down-Up", "Left Arm Front-Back", "Left Arm Twist In-Out", "Left Forearm Stretch",
    "Left Forearm Twist In-Out", "Left Hand Down-Up", "Left Hand In-Out", "Right Shoulder Down-Up",
    "Right Shoulder Front-Back", "Right Arm Down-Up", "Right Arm Front-Back", "Right Arm Twist In-Out",
    "Right Forearm Stretch", "Right Forearm Twist In-Out", "Right Hand Down-Up", "Right Hand In-Out",
};

const char* const kFingerNames[5] = {"Thumb", "Index", "Middle", "Ring", "Little"};
const char* const kPhalangeNames[3] = {"Proximal", "Intermediate", "Distal"};
// In the order of finger muscle k, not of the phalanges: k 0 and k 1 both move the proximal
// phalange, about Z and Y, while k 2 and k 3 bend the other two about Z.
const char* const kFingerMuscleNames[4] = {"1 Stretched", "Spread", "2 Stretched", "3 Stretched"};
// Finger muscle k per (phalange, axis); -1 locked.
const int kPhalangeMuscle[3][3] = {{-1, 1, 0}, {-1, -1, 2}, {-1, -1, 3}};
// The phalange each finger muscle k moves.
const int kFingerMusclePhalange[4] = {0, 0, 1, 2};

// Both pointers are null outside the initialised period, which is how the getters know to answer
// an empty list.
std::vector<EngineString>* g_BoneNames = nullptr;
std::vector<EngineString>* g_MuscleNames = nullptr;

// Maps a bone within one hand (0 to 14) to a muscle within that hand (0 to 19), four muscles per
// finger. Hand bone 4, the index finger's intermediate phalange, on axis Z gives k = 2 and so 4 *
// 1 + 2 = 6. The caller must have range-checked handBone; only the axis is checked here.
int HandMuscle(int handBone, int axis)
{
    if (axis < 0 || axis > 2)
        return -1;
    const int k = kPhalangeMuscle[handBone % 3][axis];
    return k < 0 ? -1 : 4 * (handBone / 3) + k;
}

// Both hands resolve to the same 15 records, so the result says nothing about the side. Mirroring
// for the other hand is applied later, when SetupBoneAxes turns a record into axes.
const DefaultAxes* AxesOfBone(int bone)
{
    if (bone >= 0 && bone < kBodyBoneCount)
        return &kBodyDefaultAxes[bone];
    if (bone >= kLeftHandBoneStart && bone < kRightHandBoneStart)
        return &kHandDefaultAxes[bone - kLeftHandBoneStart];
    if (bone >= kRightHandBoneStart && bone < kBoneCount)
        return &kHandDefaultAxes[bone - kRightHandBoneStart];
    return nullptr;
}

// Finds the bone first, then the axis whose muscle is the one asked for, because limits are stored
// per bone axis. Muscle 58 belongs to bone 28, whose Z axis maps back to 58, so its range is read
// from hand record 4 as -45 to 45 degrees. An unknown muscle yields bone -1, hence no record and
// 0.
float MuscleDefaultLimit(int muscle, bool maximum)
{
    const int bone = BoneFromMuscle(muscle);
    const DefaultAxes* axes = AxesOfBone(bone);
    if (axes == nullptr)
        return 0.0f;
    for (int axis = 0; axis < 3; ++axis)
        if (MuscleFromBone(bone, axis) == muscle)
            return maximum ? axes->maximum[axis] : axes->minimum[axis];
    return 0.0f;
}

// The side is expected to bring its own trailing space: "Left ", "Index" and "Proximal" become
// "Left Index Proximal".
EngineString Composed(const char* side, const char* finger, const char* part)
{
    EngineString name(side);
    name += finger;
    name += " ";
    name += part;
    return name;
}
} // namespace

// pre-rotation, main axis, min, max, sign, type, reference axis
const DefaultAxes kBodyDefaultAxes[kBodyBoneCount] = {
    {{0, 0, 0, 1}, {-1, 0, 0, 0}, {-40, -40, -40, 0}, {40, 40, 40, 0}, {1, 1, 1, 1}, 1, 0},
    {{-0.268f, 0, 0, 1}, {1, 0, 0, 0}, {-60, -60, -90, 0}, {60, 60, 50, 0}, {1, 1, 1, 1}, 1, 0},
    {{-0.268f, 0, 0, 1}, {1, 0, 0, 0}, {-60, -60, -90, 0}, {60, 60, 50, 0}, {-1, -1, 1, 1}, 1, 0},
    {{0.839f, 0, 0, 1}, {1, 0, 0, 0}, {-90, 0, -80, 0}, {90, 0, 80, 0}, {1, 1, -1, 1}, 1, 0},
    {{0.839f, 0, 0, 1}, {1, 0, 0, 0}, {-90, 0, -80, 0}, {90, 0, 80, 0}, {-1, 1, -1, 1}, 1, 0},
    {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, -30, -50, 0}, {0, 30, 50, 0}, {1, 1, 1, 1}, 1, -2},
    {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, -30, -50, 0}, {0, 30, 50, 0}, {1, -1, 1, 1}, 1, -2},
    {{0, 0, 0, 1}, {-1, 0, 0, 0}, {-40, -40, -40, 0}, {40, 40, 40, 0}, {1, 1, 1, 1}, 1, 0},
    {{0, 0, 0, 1}, {-1, 0, 0, 0}, {-40, -40, -40, 0}, {40, 40, 40, 0}, {1, 1, 1, 1}, 1, 0},
    {{0, 0, 0, 1}, {-1, 0, 0, 0}, {-40, -40, -40, 0}, {40, 40, 40, 0}, {1, 1, 1, 1}, 1, 0},
    {{0, 0, 0, 1}, {-1, 0, 0, 0}, {-40, -40, -40, 0}, {40, 40, 40, 0}, {1, 1, 1, 1}, 1, 2},
    {{0, 0, 0, 1}, {0, 0, 1, 0}, {0, -15, -15, 0}, {0, 15, 30, 0}, {1, 1, -1, 1}, 1, 0},
    {{0, 0, 0, 1}, {0, 0, 1, 0}, {0, -15, -15, 0}, {0, 15, 30, 0}, {1, 1, 1, 1}, 1, 0},
    {{0, 0.268f, 0.364f, 1}, {0, 0, 1, 0}, {-90, -100, -60, 0}, {90, 100, 100, 0}, {1, 1, -1, 1}, 1, 0},
    {{0, -0.268f, -0.364f, 1}, {0, 0, 1, 0}, {-90, -100, -60, 0}, {90, 100, 100, 0}, {-1, 1, 1, 1}, 1, 0},
    {{0, 0.839f, 0, 1}, {0, 1, 0, 0}, {-90, 0, -80, 0}, {90, 0, 80, 0}, {1, 1, -1, 1}, 1, 0},
    {{0, -0.839f, 0, 1}, {0, 1, 0, 0}, {-90, 0, -80, 0}, {90, 0, 80, 0}, {-1, 1, 1, 1}, 1, 0},
    {{0, 0, 0, 1}, {0, 0, 1, 0}, {0, -40, -80, 0}, {0, 40, 80, 0}, {1, 1, -1, 1}, 1, 0},
    {{0, 0, 0, 1}, {0, 0, 1, 0}, {0, -40, -80, 0}, {0, 40, 80, 0}, {1, 1, 1, 1}, 1, 0},
    {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, 0, -50, 0}, {0, 0, 50, 0}, {1, 1, 1, 1}, 1, 3},
    {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, 0, -50, 0}, {0, 0, 50, 0}, {1, 1, 1, 1}, 1, 3},
    {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, -20, -10, 0}, {0, 20, 15, 0}, {1, 1, -1, 1}, 1, 3},
    {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, -20, -10, 0}, {0, 20, 15, 0}, {1, -1, -1, 1}, 1, 3},
    {{0.09f, 0, 0, 1}, {1, 0, 0, 0}, {0, -10, -10, 0}, {0, 10, 10, 0}, {1, 1, -1, 1}, 1, 3},
};

// Three rows per finger, proximal to distal, with the fingers in the order of kFingerNames, so the
// row is 3 * finger + phalange. Only the proximal rows have a Y range, which agrees with
// kPhalangeMuscle giving a spread muscle to that phalange alone.
const DefaultAxes kHandDefaultAxes[kHandBoneCount] = {
    {{0, 0.125f, 0.125f, 1}, {0, 1, 0, 0}, {0, -25, -20, 0}, {0, 25, 20, 0}, {-1, -1, 1, -1}, 1, 0},
    {{0, -0.2f, 0, 1}, {0, 1, 0, 0}, {0, 0, -40, 0}, {0, 0, 35, 0}, {-1, 1, 1, -1}, 1, 0},
    {{0, -0.2f, 0, 1}, {0, 1, 0, 0}, {0, 0, -40, 0}, {0, 0, 35, 0}, {-1, 1, 1, -1}, 1, 0},
    {{0, 0.08f, 0.3f, 1}, {0, 0, 1, 0}, {0, -20, -50, 0}, {0, 20, 50, 0}, {-1, -1, -1, -1}, 1, 0},
    {{0, 0, 0.33f, 1}, {0, 0, 1, 0}, {0, 0, -45, 0}, {0, 0, 45, 0}, {-1, 1, -1, -1}, 1, 0},
    {{0, 0, 0.33f, 1}, {0, 0, 1, 0}, {0, 0, -45, 0}, {0, 0, 45, 0}, {-1, 1, -1, -1}, 1, 0},
    {{0, 0.04f, 0.3f, 1}, {0, 0, 1, 0}, {0, -7.5f, -50, 0}, {0, 7.5f, 50, 0}, {-1, -1, -1, -1}, 1, 0},
    {{0, 0, 0.33f, 1}, {0, 0, 1, 0}, {0, 0, -45, 0}, {0, 0, 45, 0}, {-1, 1, -1, -1}, 1, 0},
    {{0, 0, 0.33f, 1}, {0, 0, 1, 0}, {0, 0, -45, 0}, {0, 0, 45, 0}, {-1, 1, -1, -1}, 1, 0},
    {{0, -0.04f, 0.3f, 1}, {0, 0, 1, 0}, {0, -7.5f, -50, 0}, {0, 7.5f, 50, 0}, {-1, 1, -1, -1}, 1, 0},
    {{0, 0, 0.33f, 1}, {0, 0, 1, 0}, {0, 0, -45, 0}, {0, 0, 45, 0}, {-1, 1, -1, -1}, 1, 0},
    {{0, 0, 0.33f, 1}, {0, 0, 1, 0}, {0, 0, -45, 0}, {0, 0, 45, 0}, {-1, 1, -1, -1}, 1, 0},
    {{0, -0.08f, 0.3f, 1}, {0, 0, 1, 0}, {0, -20, -50, 0}, {0, 20, 50, 0}, {-1, 1, -1, -1}, 1, 0},
    {{0, 0, 0.33f, 1}, {0, 0, 1, 0}, {0, 0, -45, 0}, {0, 0, 45, 0}, {-1, 1, -1, -1}, 1, 0},
    {{0, 0, 0.33f, 1}, {0, 0, 1, 0}, {0, 0, -45, 0}, {0, 0, 45, 0}, {-1, 1, -1, -1}, 1, 0},
};

// In BodyBoneId order. The last three entries, both eyes and the jaw, are 0, so those bones add no
// weight of their own. As a share of the total, the chest counts 24 / 82.5, about 0.29.
const float kBodyBoneRelativeMass[kBodyBoneCount] = {12,  10,  10,  4, 4, 0.8f, 0.8f, 2.5f, 24,   1,    4, 0.5f,
                                                     0.5f, 2,  2,   1.5f, 1.5f, 0.5f, 0.5f, 0.2f, 0.2f, 0, 0, 0};

int MuscleFromBone(int bone, int axis)
{
    if (axis < 0 || axis > 2)
        return -1;
    if (bone >= 0 && bone < kBodyBoneCount)
        return kBodyBones[bone].muscle[axis];
    if (bone >= kLeftHandBoneStart && bone < kRightHandBoneStart)
    {
        // The hand-local result needs its own test for -1 before the offset is added; otherwise a
        // locked axis would come out as 51, a valid body muscle.
        const int m = HandMuscle(bone - kLeftHandBoneStart, axis);
        return m < 0 ? -1 : kLeftHandMuscleStart + m;
    }
    if (bone >= kRightHandBoneStart && bone < kBoneCount)
    {
        const int m = HandMuscle(bone - kRightHandBoneStart, axis);
        return m < 0 ? -1 : kRightHandMuscleStart + m;
    }
    return -1;
}

// The inverse of MuscleFromBone with the axis dropped. Body muscles need a search because their
// numbers do not follow the bone order, while finger muscles are computed directly.
int BoneFromMuscle(int muscle)
{
    if (muscle < 0)
        return -1;
    if (muscle < kBodyMuscleCount)
    {
        for (int bone = 0; bone < kBodyBoneCount; ++bone)
            for (int axis = 0; axis < 3; ++axis)
                if (kBodyBones[bone].muscle[axis] == muscle)
                    return bone;
        return -1;
    }
    // Undoes the packing of HandMuscle: four muscles per finger become three bones. Muscle 58 is 6
    // within the left hand, so the finger is 6 / 4 = 1, k is 2, the phalange is 1, and the bone is
    // 24 + 3 * 1 + 1 = 28.
    auto handBone = [](int m) { return 3 * (m / 4) + kFingerMusclePhalange[m % 4]; };
    if (muscle < kRightHandMuscleStart)
        return kLeftHandBoneStart + handBone(muscle - kLeftHandMuscleStart);
    if (muscle < kMuscleCount)
        return kRightHandBoneStart + handBone(muscle - kRightHandMuscleStart);
    return -1;
}

// Finger bones are never required, so an index of 24 or more answers false like an invalid one.
bool RequiredBone(int bone)
{
    return bone >= 0 && bone < kBodyBoneCount && kBodyBones[bone].required;
}

// Counted from the table, so it follows a change of the flags; with the present rows it gives 15.
int RequiredBoneCount()
{
    int count = 0;
    for (const BodyBone& bone : kBodyBones)
        count += bone.required ? 1 : 0;
    return count;
}

float GetMuscleDefaultMin(int muscle)
{
    return MuscleDefaultLimit(muscle, false);
}

float GetMuscleDefaultMax(int muscle)
{
    return MuscleDefaultLimit(muscle, true);
}

const char* BoneName(int bodyBone)
{
    return bodyBone >= 0 && bodyBone < kBodyBoneCount ? kBodyBones[bodyBone].name : nullptr;
}

const char* MuscleName(int bodyMuscle)
{
    return bodyMuscle >= 0 && bodyMuscle < kBodyMuscleCount ? kBodyMuscleNames[bodyMuscle] : nullptr;
}

const char* FingerName(int finger)
{
    return finger >= 0 && finger < 5 ? kFingerNames[finger] : nullptr;
}

const char* FingerMuscleName(int fingerMuscle)
{
    return fingerMuscle >= 0 && fingerMuscle < 4 ? kFingerMuscleNames[fingerMuscle] : nullptr;
}

// Body parents come from the table. Within a finger the parent is the preceding phalange, and a
// proximal phalange hangs from the hand.
int HumanBoneParent(int bone)
{
    if (bone >= 0 && bone < kBodyBoneCount)
        return kBodyBones[bone].parent;
    for (int start : {kLeftHandBoneStart, kRightHandBoneStart})
    {
        if (bone >= start && bone < start + kHandBoneCount)
        {
            const int h = bone - start;
            // Bone 28 is 4 within the left hand and not a multiple of 3, so its parent is 27. Bone
            // 27 starts a finger and takes the left hand, 17; 18 is the right hand.
            if (h % 3 != 0)
                return bone - 1;
            return start == kLeftHandBoneStart ? 17 : 18;
        }
    }
    return -1;
}

// Fills both lists in index order, so an element's position is its human bone or muscle number.
// Body names are taken as stored, without spaces for bones ("LeftUpperLeg"), while finger names
// are composed with spaces.
void InitHumanTraitNames()
{
    // Frees lists left by an earlier call, so initialising twice replaces them instead of leaking.
    ReleaseHumanTraitNames();
    g_BoneNames = new std::vector<EngineString>();
    g_MuscleNames = new std::vector<EngineString>();
    for (int bone = 0; bone < kBoneCount; ++bone)
    {
        if (bone < kBodyBoneCount)
        {
            g_BoneNames->emplace_back(kBodyBones[bone].name);
            continue;
        }
        const bool left = bone < kRightHandBoneStart;
        const int h = bone - (left ? kLeftHandBoneStart : kRightHandBoneStart);
        g_BoneNames->push_back(Composed(left ? "Left " : "Right ", kFingerNames[h / 3], kPhalangeNames[h % 3]));
    }
    for (int muscle = 0; muscle < kMuscleCount; ++muscle)
    {
        if (muscle < kBodyMuscleCount)
        {
            g_MuscleNames->emplace_back(kBodyMuscleNames[muscle]);
            continue;
        }
        const bool left = muscle < kRightHandMuscleStart;
        const int m = muscle - (left ? kLeftHandMuscleStart : kRightHandMuscleStart);
        g_MuscleNames->push_back(Composed(left ? "Left " : "Right ", kFingerNames[m / 4], kFingerMuscleNames[m % 4]));
    }
}

void ReleaseHumanTraitNames()
{
    delete g_BoneNames;
    delete g_MuscleNames;
    // Clearing the pointers makes a second release harmless, since deleting null does nothing, and
    // brings the getters back to their empty answer.
    g_BoneNames = nullptr;
    g_MuscleNames = nullptr;
}

// Returns a copy of the list, so the result stays usable after ReleaseHumanTraitNames but costs an
// allocation per call.
std::vector<EngineString> GetBoneNames()
{
    return g_BoneNames != nullptr ? *g_BoneNames : std::vector<EngineString>();
}

std::vector<EngineString> GetMuscleNames()
{
    return g_MuscleNames != nullptr ? *g_MuscleNames : std::vector<EngineString>();
}
} // namespace HumanTrait
