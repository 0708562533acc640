/*
 * Turns a transform hierarchy and a HumanDescription into the constant of an Avatar. BuildAvatar
 * first has ValidateAndCollect check the description and flatten the hierarchy into records,
 * parents before children, then Build creates skeletons, poses and the optional human from them. A
 * record's position is also its node index in the avatar skeleton and poses, so the records must
 * not be reordered between steps. Errors travel as strings, with an empty one meaning success.
 * Everything is built in a temporary arena and handed over at the very end, so a failed build
 * leaves the avatar unchanged.
 */
#include "Runtime/Humanoid/AvatarBuilder.h"

#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Humanoid/HumanColliders.h"
#include "Runtime/Humanoid/HumanPose.h"
#include "Runtime/Humanoid/HumanTrait.h"
#include "Runtime/Humanoid/Muscle.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <unordered_map>
#include <utility>

namespace
{
using Records = std::vector<BuilderTransformRecord>;

constexpr std::size_t kBuildBlockSize = 30720;
// Pi / 180, used where description limits in degrees become stored radians.
constexpr float kDegreesToRadians = 0.017453292f;

// The pointer belongs to the game object, so callers that keep the name copy it.
const char* NameOf(Transform& transform)
{
    GameObject* gameObject = transform.GetGameObject();
    return gameObject != nullptr ? gameObject->GetName() : "";
}

// The first matching entry wins, and the result points into the description, which must outlive
// it. Null means the bone is not described.
const HumanBoneDescription* FindHumanBone(const HumanDescription& description, std::string_view humanName)
{
    for (const HumanBoneDescription& bone : description.m_Human)
        if (bone.m_HumanName == humanName)
            return &bone;
    return nullptr;
}
// Names need not be unique in a hierarchy; the first match in collection order is returned, and -1
// when there is none.
std::int32_t FindRecord(const Records& records, std::string_view name)
{
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].name == name)
            return static_cast<std::int32_t>(i);
    return -1;
}
// The bone names of the human trait tables (24 body bones, then the left and right fingers), taken
// once per build.
using BoneNames = std::vector<EngineString>;

EngineString Format(const char* format, std::string_view a, std::string_view b = {}, std::string_view c = {})
{
    // The views need not end in a null character, so they are copied into strings first. Arguments
    // the format does not use are passed as empty strings and ignored.
    const EngineString first(a), second(b), third(c);
    // The scratch text is copied into a string of its own before it is returned, so a later call
    // to the formatter cannot disturb it.
    return EngineString(std::string_view(FormatScratchString(format, first.CStr(), second.CStr(), third.CStr())));
}

// --- Validation ---

EngineString CheckHumanBones(const HumanDescription& description)
{
    // Looks only at the description, not at the hierarchy, so it can run before any transform is
    // collected.
    for (int bone = 0; bone < HumanTrait::kBodyBoneCount; ++bone)
        if (HumanTrait::RequiredBone(bone) && FindHumanBone(description, HumanTrait::BoneName(bone)) == nullptr)
            return Format("Required human bone '%s' not found", HumanTrait::BoneName(bone));
    const std::vector<HumanBoneDescription>& bones = description.m_Human;
    for (std::size_t i = 0; i < bones.size(); ++i)
    {
        // An entry without a transform name counts as unassigned and does not start a duplicate
        // search.
        if (bones[i].m_BoneName.empty())
            continue;
        for (std::size_t j = i + 1; j < bones.size(); ++j)
            if (bones[j].m_HumanName == bones[i].m_HumanName)
                return Format("Found duplicate human bone '%s' with transform '%s' and '%s'", bones[i].m_HumanName,
                              bones[j].m_BoneName, bones[i].m_BoneName);
    }
    // The reverse check: one transform must not serve two human bones, since a node holds one body
    // bone number and one set of axes.
    for (std::size_t i = 0; i < bones.size(); ++i)
    {
        if (bones[i].m_BoneName.empty())
            continue;
        for (std::size_t j = i + 1; j < bones.size(); ++j)
            if (bones[j].m_BoneName == bones[i].m_BoneName)
                return Format("Found duplicate transform '%s' for human bone '%s' and '%s'", bones[i].m_BoneName,
                              bones[j].m_HumanName, bones[i].m_HumanName);
    }
    return EngineString();
}

// Runs on the final records, after any filtering, so a required bone that exists in the hierarchy
// but was filtered out is reported here.
EngineString CheckHumanHierarchy(const HumanDescription& description, const Records& records, const BoneNames& names)
{
    for (int bone = 0; bone < HumanTrait::kBodyBoneCount; ++bone)
    {
        if (!HumanTrait::RequiredBone(bone))
            continue;
        const HumanBoneDescription* found = FindHumanBone(description, HumanTrait::BoneName(bone));
        if (found == nullptr)
            return Format("Required human bone '%s' not found", HumanTrait::BoneName(bone));
        if (FindRecord(records, found->m_BoneName) < 0)
            return Format("Transform '%s' for human bone '%s' not found", found->m_BoneName, found->m_HumanName);
    }
    const HumanBoneDescription* hips = FindHumanBone(description, HumanTrait::BoneName(HumanTrait::kHips));
    // These lookups are used without a check. They depend on the hips being a required bone, for
    // which the loop above has already returned an error if the entry or its transform was absent.
    Transform* hipsTransform = records[FindRecord(records, hips->m_BoneName)].transform;
    Transform* hipsParent = hipsTransform->GetParent();
    if (hipsParent == nullptr)
        return Format("Hips bone '%s' must have a parent", hips->m_BoneName);
    // The parent of the hips supplies the identifier of node 0 in the human skeleton, so it has to
    // be among the records.
    if (FindRecord(records, NameOf(*hipsParent)) < 0)
        return Format("Hips bone parent '%s' must be included in the HumanDescription Skeleton", NameOf(*hipsParent));

    // Gives null for bone -1, for a bone that is not described and for one whose transform was not
    // collected, so the loop below can treat these cases alike.
    const auto transformOf = [&](int bone) -> Transform* {
        if (bone < 0 || static_cast<std::size_t>(bone) >= names.size())
            return nullptr;
        const HumanBoneDescription* found = FindHumanBone(description, names[bone]);
        const std::int32_t record = found != nullptr ? FindRecord(records, found->m_BoneName) : -1;
        return record >= 0 ? records[record].transform : nullptr;
    };
    for (int bone = 0; bone < HumanTrait::kBoneCount; ++bone)
    {
        Transform* transform = transformOf(bone);
        if (transform == nullptr)
            continue;
        // Optional bones may be left out, so the comparison is made with the nearest required
        // ancestor. A bone whose direct parent is optional is tested against the next required
        // bone above it.
        int ancestor = HumanTrait::HumanBoneParent(bone);
        while (ancestor != -1 && !HumanTrait::RequiredBone(ancestor))
            ancestor = HumanTrait::HumanBoneParent(ancestor);
        Transform* ancestorTransform = transformOf(ancestor);
        // The test accepts unmapped transforms in between; it only demands that the ancestor lies
        // somewhere above.
        if (ancestorTransform != nullptr && !transform->IsChildOf(ancestorTransform))
            return Format("Transform '%s' is not an ancestor of '%s'", NameOf(*ancestorTransform), NameOf(*transform));
    }
    return EngineString();
}

EngineString ValidateAndCollect(Transform& root, const HumanDescription& description, int mode, int flags,
                                const BoneNames& names, Records& records)
{
    const bool humanoid = mode == AvatarBuilder::kBuildHumanoid;
    if (humanoid)
    {
        // Must pass before the hips entry is dereferenced further down.
        EngineString error = CheckHumanBones(description);
        if (!error.empty())
            return error;
    }
    // The first collection is unfiltered, so the checks right after it tell whether a transform
    // exists in the hierarchy at all.
    AvatarBuilder::CollectTransforms(root, {}, records);
    if (humanoid)
    {
        const HumanBoneDescription* hips = FindHumanBone(description, HumanTrait::BoneName(HumanTrait::kHips));
        if (FindRecord(records, hips->m_BoneName) < 0)
            return Format("Transform '%s' for human bone '%s' not found", hips->m_BoneName, "Hips");
    }
    else if (!description.m_RootMotionBoneName.empty() && FindRecord(records, description.m_RootMotionBoneName) < 0)
    {
        return Format("Cannot find root motion transform '%s'", description.m_RootMotionBoneName);
    }
    if ((flags & AvatarBuilder::kFilterBySkeleton) != 0)
    {
        std::vector<EngineString> filter;
        for (const SkeletonBoneDescription& bone : description.m_Skeleton)
            filter.push_back(bone.m_Name);
        records.clear();
        // Collected afresh with the description's skeleton names as the filter; node indices from
        // the first collection no longer apply.
        AvatarBuilder::CollectTransforms(root, filter, records);
    }
    return humanoid ? CheckHumanHierarchy(description, records, names) : EngineString();
}

// --- Building ---

xform LocalXform(Transform& transform)
{
    const Vector3f& p = transform.GetLocalPosition();
    const Quaternionf& q = transform.GetLocalRotation();
    const Vector3f& s = transform.GetLocalScale();
    xform x;
    // The unused fourth component is 0 for positions and 1 for scales, the same padding
    // ApplySkeletonBones writes.
    x.t = float4(p.x, p.y, p.z, 0.0f);
    x.q = float4(q.x, q.y, q.z, q.w);
    x.s = float4(s.x, s.y, s.z, 1.0f);
    return x;
}

// Makes one node per record and fills tos with the path of each identifier. The skeleton has no
// axes, hence the -1 in every node.
Skeleton* CreateAvatarSkeleton(const Records& records, AvatarTOS& tos, BlobAllocator& allocator)
{
    const std::uint32_t count = static_cast<std::uint32_t>(records.size());
    Skeleton* skeleton = CreateSkeleton(count, 0, allocator);
    if (skeleton == nullptr)
        return nullptr;
    // Filled completely before parents are resolved, so each parent is found with one lookup.
    std::unordered_map<Transform*, std::int32_t> nodeOf;
    for (std::uint32_t i = 0; i < count; ++i)
        nodeOf.emplace(records[i].transform, static_cast<std::int32_t>(i));
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const auto parent = nodeOf.find(records[i].transform->GetParent());
        // A parent that was not collected, because it is filtered out or lies above the build
        // root, makes the node a root.
        skeleton->m_Node[i].m_ParentId = parent != nodeOf.end() ? parent->second : -1;
        skeleton->m_Node[i].m_AxesId = -1;
        skeleton->m_ID[i] = Crc32OfString(records[i].path.CStr());
        // Should two paths share an identifier, the map keeps the first one.
        tos.entries.emplace(skeleton->m_ID[i], records[i].path);
    }
    return skeleton;
}

// Overwrites the poses of the records named in the description; records it does not mention keep
// what the pose already held.
void ApplySkeletonBones(const HumanDescription& description, const Records& records, SkeletonPose& pose)
{
    for (std::size_t b = 0; b < description.m_Skeleton.size(); ++b)
    {
        const SkeletonBoneDescription& bone = description.m_Skeleton[b];
        // The first description entry is compared with record 0 alone, and later entries search
        // from record 1. A deeper transform that shares the root's name therefore never receives
        // the root's pose, and the root is never overwritten by a later entry.
        const std::size_t last = b == 0 ? (records.empty() ? 0 : 1) : records.size();
        for (std::size_t r = b == 0 ? 0 : 1; r < last; ++r)
        {
            if (!(records[r].name == bone.m_Name))
                continue;
            xform& x = pose.m_X[r];
            x.t = float4(bone.m_Position.x, bone.m_Position.y, bone.m_Position.z, 0.0f);
            x.q = float4(bone.m_Rotation.x, bone.m_Rotation.y, bone.m_Rotation.z, bone.m_Rotation.w);
            x.s = float4(bone.m_Scale.x, bone.m_Scale.y, bone.m_Scale.z, 1.0f);
            break;
        }
    }
}

// The node and its ancestors, root first, each the parent of the next.
Skeleton* CreateRootMotionSkeleton(const Skeleton& avatar, std::int32_t node, BlobAllocator& allocator)
{
    std::vector<std::int32_t> chain;
    // For a node 5 whose ancestors are 2 and 0, inserting at the front gives the chain 0, 2, 5.
    // The new parent ids are then -1, 0 and 1.
    for (std::int32_t n = node; n >= 0; n = SkeletonParent(avatar, n))
        chain.insert(chain.begin(), n);
    Skeleton* skeleton = CreateSkeleton(static_cast<std::uint32_t>(chain.size()), 0, allocator);
    if (skeleton == nullptr)
        return nullptr;
    for (std::size_t i = 0; i < chain.size(); ++i)
    {
        skeleton->m_Node[i].m_ParentId = static_cast<std::int32_t>(i) - 1;
        // Identifiers are carried over from the avatar skeleton so that nodes of the two can be
        // matched.
        skeleton->m_ID[i] = avatar.m_ID[chain[i]];
    }
    return skeleton;
}

// Three tables indexed by avatar node. Body entries hold a human bone number, hand entries a
// finger number counted from 0 within the hand, and -1 marks a node without such a bone.
struct HumanMaps
{
    std::vector<std::int32_t> body, left, right;
    bool hasLeft = false, hasRight = false;
    std::uint32_t assigned = 0;
};

HumanMaps MapHumanBones(const HumanDescription& description, const Records& records, const BoneNames& names)
{
    HumanMaps maps;
    maps.body.assign(records.size(), -1);
    maps.left.assign(records.size(), -1);
    maps.right.assign(records.size(), -1);
    const auto assign = [&](std::vector<std::int32_t>& map, int bone, int value) {
        // Guards against a name table shorter than the bone numbering; such bones stay unmapped.
        if (static_cast<std::size_t>(bone) >= names.size())
            return;
        const HumanBoneDescription* found = FindHumanBone(description, names[bone]);
        if (found == nullptr)
            return;
        // Continues past the first hit, so each record with the name gets the bone.
        for (std::size_t n = 0; n < records.size(); ++n)
            if (records[n].name == found->m_BoneName)
                map[n] = value;
    };
    for (int b = 0; b < HumanTrait::kBodyBoneCount; ++b)
        assign(maps.body, b, b);
    for (int h = 0; h < HumanTrait::kHandBoneCount; ++h)
    {
        assign(maps.left, HumanTrait::kLeftHandBoneStart + h, h);
        assign(maps.right, HumanTrait::kRightHandBoneStart + h, h);
    }
    for (std::size_t n = 0; n < records.size(); ++n)
    {
        maps.hasLeft |= maps.left[n] != -1;
        maps.hasRight |= maps.right[n] != -1;
        // Counts assignments, not nodes. CreateHumanSkeleton uses the total as its number of axes
        // and hands out at most one per mapped node, so the array is large enough.
        maps.assigned += (maps.body[n] != -1) + (maps.left[n] != -1) + (maps.right[n] != -1);
    }
    return maps;
}

// Reduces the avatar skeleton to the mapped nodes and whatever lies between them and the hips,
// with one extra node in front for the parent of the hips.
Skeleton* CreateHumanSkeleton(const Skeleton& avatar, const HumanMaps& maps, BlobAllocator& allocator)
{
    const std::int32_t count = static_cast<std::int32_t>(avatar.m_Count);
    std::int32_t hips = -1;
    for (std::int32_t n = 0; n < count; ++n)
        if (maps.body[n] == HumanTrait::kHips)
            hips = n;
    std::vector<bool> flagged(count, false);
    std::uint32_t flaggedCount = 0;
    for (std::int32_t n = 0; n < count; ++n)
    {
        if (maps.body[n] == -1 && maps.left[n] == -1 && maps.right[n] == -1)
            continue;
        // Climbs from a mapped node and stops at the hips. With hips 1, spine 2, an unmapped node
        // 3 and a hand 4 in one line, nodes 4, 3, 2 and 1 are flagged, node 0 is not, and the
        // human skeleton gets 4 + 1 nodes.
        for (std::int32_t a = n; a >= 0; a = SkeletonParent(avatar, a))
        {
            // Ancestors shared by several bones are counted once, because this count becomes the
            // size of the skeleton.
            flaggedCount += flagged[a] ? 0 : 1;
            flagged[a] = true;
            if (a == hips)
                break;
        }
    }
    Skeleton* human = CreateSkeleton(flaggedCount + 1, maps.assigned, allocator);
    if (human == nullptr)
        return nullptr;
    const std::int32_t hipsParent = hips >= 0 ? SkeletonParent(avatar, hips) : -1;
    // Slot 0 stands for the parent of the hips, which lets the hips find it below by identifier
    // like any other parent.
    human->m_ID[0] = hipsParent >= 0 ? avatar.m_ID[hipsParent] : 0;
    std::int32_t next = 1;
    std::int32_t nextAxes = 0;
    for (std::int32_t n = 0; n < count; ++n)
    {
        if (!flagged[n])
            continue;
        human->m_ID[next] = avatar.m_ID[n];
        const std::int32_t parent = SkeletonParent(avatar, n);
        human->m_Node[next].m_ParentId = -1;
        // Searching only the slots already written is enough, because the avatar's nodes are
        // ordered parents first. A parent that was not carried over leaves -1.
        for (std::int32_t h = 0; parent >= 0 && h < next; ++h)
            if (human->m_ID[h] == avatar.m_ID[parent])
            {
                human->m_Node[next].m_ParentId = h;
                break;
            }
        const bool assigned = maps.body[n] != -1 || maps.left[n] != -1 || maps.right[n] != -1;
        // Nodes kept merely as links between bones get no axes; mapped nodes number theirs
        // consecutively from 0.
        human->m_Node[next].m_AxesId = assigned ? nextAxes++ : -1;
        ++next;
    }
    return human;
}

// Replaces the limits of bones the description marks as modified and leaves the others as they
// are. It has to follow the axes setup, whose results it overrides.
void ApplyDescriptionLimits(Human& human, const HumanDescription& description, const BoneNames& names)
{
    const Skeleton& skeleton = *human.m_Skeleton;
    const auto apply = [&](int bone, std::int32_t node) {
        // Bones without a node in this skeleton arrive with a negative index and are skipped.
        if (static_cast<std::size_t>(bone) >= names.size() || node < 0 ||
            static_cast<std::uint32_t>(node) >= skeleton.m_Count)
            return;
        const HumanBoneDescription* found = FindHumanBone(description, names[bone]);
        const std::int32_t axes = skeleton.m_Node[node].m_AxesId;
        if (found == nullptr || !found->m_Limit.m_Modified || axes < 0 ||
            static_cast<std::uint32_t>(axes) >= skeleton.m_AxesCount)
            return;
        const HumanLimit& limit = found->m_Limit;
        Limit& target = skeleton.m_AxesArray[axes].m_Limit;
        target.m_Min = float4(limit.m_Min.x * kDegreesToRadians, limit.m_Min.y * kDegreesToRadians,
                              limit.m_Min.z * kDegreesToRadians, 0.0f);
        target.m_Max = float4(limit.m_Max.x * kDegreesToRadians, limit.m_Max.y * kDegreesToRadians,
                              limit.m_Max.z * kDegreesToRadians, 0.0f);
    };
    for (int b = 0; b < HumanTrait::kBodyBoneCount; ++b)
        apply(b, human.m_HumanBoneIndex[b]);
    // The body loop above uses bone numbers directly; fingers need the start of their hand added
    // to find the name, while the hand's own table is indexed from 0.
    for (bool left : {true, false})
    {
        const OffsetPtr<Hand>& hand = left ? human.m_LeftHand : human.m_RightHand;
        if (hand.IsNull())
            continue;
        const int start = left ? HumanTrait::kLeftHandBoneStart : HumanTrait::kRightHandBoneStart;
        for (int h = 0; h < HumanTrait::kHandBoneCount; ++h)
            apply(start + h, hand->m_HandBoneIndex[h]);
    }
}

// Creates the human part from the avatar skeleton and its global pose. Null means that an
// allocation failed, which Build reports as out of memory.
Human* BuildHuman(const HumanDescription& description, const Records& records, const BoneNames& names,
                  const Skeleton& avatar, const SkeletonPose& avatarGlobal, BlobAllocator& allocator)
{
    const HumanMaps maps = MapHumanBones(description, records, names);
    Skeleton* skeleton = CreateHumanSkeleton(avatar, maps, allocator);
    SkeletonPose* reference = skeleton != nullptr ? CreateSkeletonPose(*skeleton, allocator) : nullptr;
    SkeletonPose* work = skeleton != nullptr ? CreateSkeletonPose(*skeleton, allocator) : nullptr;
    Human* human = work != nullptr && reference != nullptr
                       ? CreateHuman(skeleton, reference, 0, skeleton->m_AxesCount, allocator)
                       : nullptr;
    if (human == nullptr)
        return nullptr;
    Hand* hands[2] = {maps.hasLeft ? CreateHand(allocator) : nullptr, maps.hasRight ? CreateHand(allocator) : nullptr};
    // A hand that is not mapped is legitimately null; only a mapped hand that could not be created
    // is a failure.
    if ((maps.hasLeft && hands[0] == nullptr) || (maps.hasRight && hands[1] == nullptr))
        return nullptr;
    human->m_LeftHand.Set(hands[0]);
    human->m_RightHand.Set(hands[1]);
    human->m_HasLeftHand = maps.hasLeft;
    human->m_HasRightHand = maps.hasRight;

    for (std::uint32_t n = 0; n < avatar.m_Count; ++n)
    {
        // The two skeletons number their nodes differently, so the avatar node is translated
        // through its identifier before it is stored.
        const std::int32_t node = SkeletonFindNode(*skeleton, avatar.m_ID[n]);
        if (maps.body[n] != -1)
            human->m_HumanBoneIndex[maps.body[n]] = node;
        if (maps.left[n] != -1)
            hands[0]->m_HandBoneIndex[maps.left[n]] = node;
        if (maps.right[n] != -1)
            hands[1]->m_HandBoneIndex[maps.right[n]] = node;
    }
    human->m_ArmTwist = description.m_ArmTwist;
    human->m_ForeArmTwist = description.m_ForeArmTwist;
    human->m_UpperLegTwist = description.m_UpperLegTwist;
    human->m_LegTwist = description.m_LegTwist;
    human->m_ArmStretch = description.m_ArmStretch;
    human->m_LegStretch = description.m_LegStretch;
    human->m_FeetSpacing = description.m_FeetSpacing;

    // The setup steps below read this scratch pose, so it receives the global transforms first,
    // matched by identifier.
    SkeletonPoseCopyByID(avatar, avatarGlobal, *skeleton, *work);
    // Node 0 is put back to a default transform, so the placement of the parent of the hips does
    // not enter the setup.
    work->m_X[0] = xform();
    HumanFoldMissingBoneMasses(*human);
    SetupHumanAxes(*human, *work);
    SetupHumanColliders(*human, *work);
    // Side 0 is the left hand, as in the hands array.
    for (int side = 0; side < 2; ++side)
        if (hands[side] != nullptr)
            SetupHandAxes(hands[side]->m_HandBoneIndex, *skeleton, *work, side == 0);
    ApplyDescriptionLimits(*human, description, names);
    return human;
}

EngineString Build(Avatar& avatar, const HumanDescription& description, int mode, int flags, const BoneNames& names,
                   const Records& records)
{
    // Owns everything created below and goes away when the function returns, on success and on
    // failure alike. SetAvatarConstant makes the copy that survives.
    BlobBlockAllocator allocator;
    allocator.Reserve(kBuildBlockSize);
    AvatarTOS tos;
    const char* kOutOfMemory = "Out of memory";
    Skeleton* skeleton = CreateAvatarSkeleton(records, tos, allocator);
    SkeletonPose* reference = skeleton != nullptr ? CreateSkeletonPose(*skeleton, allocator) : nullptr;
    SkeletonPose* global = skeleton != nullptr ? CreateSkeletonPose(*skeleton, allocator) : nullptr;
    SkeletonPose* defaults = skeleton != nullptr ? CreateSkeletonPose(*skeleton, allocator) : nullptr;
    std::uint32_t* nameIDs = AllocateBlobArray<std::uint32_t>(&allocator, skeleton != nullptr ? skeleton->m_Count : 0, false);
    // One check covers the allocations above, since each gives null when the skeleton is null. A
    // null name array is acceptable only when there are no records.
    if (reference == nullptr || global == nullptr || defaults == nullptr || (nameIDs == nullptr && !records.empty()))
        return kOutOfMemory;
    for (std::size_t i = 0; i < records.size(); ++i)
    {
        const std::string_view path = records[i].path;
        const std::size_t slash = path.rfind('/');
        // The identifier of a name covers just the last path component: "Hips/Spine" is hashed as
        // "Spine", and a path without a slash is hashed whole.
        nameIDs[i] = Crc32OfString(EngineString(slash == std::string_view::npos ? path : path.substr(slash + 1)).CStr());
        defaults->m_X[i] = LocalXform(*records[i].transform);
        // With this flag the reference pose starts from the current transforms, and the
        // description overrides it afterwards. The default pose takes the current transforms in
        // either case.
        if ((flags & AvatarBuilder::kPoseFromTransforms) != 0)
            reference->m_X[i] = defaults->m_X[i];
    }
    ApplySkeletonBones(description, records, *reference);
    // Has to wait until the description has been applied, because the human setup and the root
    // motion transform both read this global pose.
    SkeletonPoseComputeGlobal(*skeleton, *reference, *global);

    Human* human = nullptr;
    Skeleton* rootMotion = nullptr;
    // Stays at -1 for humanoid builds and when no record carries the root motion name; the
    // constant then gets no root motion skeleton.
    std::int32_t rootMotionNode = -1;
    xform rootMotionX;
    if (mode == AvatarBuilder::kBuildHumanoid)
    {
        human = BuildHuman(description, records, names, *skeleton, *global, allocator);
        if (human == nullptr)
            return kOutOfMemory;
    }
    else
    {
        rootMotionNode = FindRecord(records, description.m_RootMotionBoneName);
        if (rootMotionNode >= 0)
        {
            // Copied by value from the global pose, so it is relative to the skeleton root and not
            // to the node's parent.
            rootMotionX = global->m_X[rootMotionNode];
            rootMotion = CreateRootMotionSkeleton(*skeleton, rootMotionNode, allocator);
            if (rootMotion == nullptr)
                return kOutOfMemory;
        }
    }
    AvatarConstant* constant = CreateAvatarConstant(skeleton, reference, defaults, human, rootMotion, rootMotionNode,
                                                    rootMotionX, allocator);
    if (constant == nullptr)
        return kOutOfMemory;
    constant->m_SkeletonNameIDCount = static_cast<std::uint32_t>(records.size());
    // Both name fields are set before the hand-over, because SetAvatarConstant packs the constant
    // as it stands at that moment.
    constant->m_SkeletonNameIDArray.Set(nameIDs);
    avatar.SetAvatarConstant(constant, tos);
    return EngineString();
}
} // namespace

namespace AvatarBuilder
{
// Appends the hierarchy to records depth first, parents before children. An empty filter keeps
// every transform.
void CollectTransforms(Transform& root, const std::vector<EngineString>& filter, Records& records)
{
    Transform* top = root.GetRoot();
    // An explicit stack: hierarchies from outside data can be deeper than the machine stack allows.
    std::vector<std::pair<Transform*, EngineString>> pending;
    // Paths start below the topmost transform even when the build begins deeper in the hierarchy,
    // so the starting transform then carries its full path. When it is the topmost one, its path
    // is empty.
    pending.emplace_back(&root, top != &root ? root.GetPathFrom(top) : EngineString());
    while (!pending.empty())
    {
        auto [transform, path] = std::move(pending.back());
        // The entry was moved out above, so removing it before children are pushed loses nothing.
        pending.pop_back();
        const char* name = NameOf(*transform);
        bool keep = filter.empty();
        for (std::size_t i = 0; !keep && i < filter.size(); ++i)
            keep = filter[i] == name;
        // A filtered-out transform is not recorded, but its children are still visited and their
        // paths still contain its name.
        if (keep)
            records.push_back({EngineString(name), path, transform});
        // Children are pushed last to first because the stack reverses them: pushing C, B, A makes
        // A the next one taken, which keeps the records in hierarchy order.
        for (int child = transform->GetChildCount() - 1; child >= 0; --child)
        {
            Transform* next = transform->GetChild(child);
            if (next == nullptr)
                continue;
            EngineString childPath = path;
            Transform::AppendPathComponent(childPath, NameOf(*next));
            pending.emplace_back(next, std::move(childPath));
        }
    }
}

// Returns an empty string on success, otherwise the error prefixed with the name of the root
// object.
EngineString BuildAvatar(Avatar& avatar, GameObject& root, const HumanDescription& description, int mode, int flags)
{
    Component* component = root.GetTransformComponent();
    Transform* transform = static_cast<Transform*>(component);
    // Taken once and passed down, so validation, mapping and limits work from the same list.
    const BoneNames names = HumanTrait::GetBoneNames();
    EngineString error;
    Records records;
    if (transform == nullptr)
        error = "Game object has no transform";
    else
        error = ValidateAndCollect(*transform, description, mode, flags, names, records);
    // Build relies on the checks made before it, so it runs only when they reported nothing.
    if (error.empty())
        error = Build(avatar, description, mode, flags, names, records);
    if (error.empty())
        return error;
    return EngineString(std::string_view(FormatScratchString("AvatarBuilder '%s': %s", root.GetName(), error.CStr())));
}
} // namespace AvatarBuilder
