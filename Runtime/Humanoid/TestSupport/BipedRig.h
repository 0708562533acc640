#pragma once

// The test biped as a hierarchy of game objects, for tests and benchmarks that animate one: its
// required bones under an "Armature" child of the character, and the skeleton description an
// avatar is built from. Callers compile SceneTestSupport.cpp (MakeGameObject).
#include "Runtime/Humanoid/AvatarBuilder.h"
#include "Runtime/Humanoid/HumanTrait.h"
#include "Runtime/Humanoid/TestSupport/BipedFactory.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <algorithm>
#include <string>
#include <vector>

// A transform of a game object of its own named name, below parent at a local position.
inline Transform* MakeBoneTransform(const char* name, Transform* parent, const Vector3f& position = Vector3f())
{
    auto* transform = static_cast<Transform*>(MakeGameObject(name, {ClassID::Transform})->GetTransformComponent());
    transform->Reset();
    transform->SetParent(parent, false);
    transform->SetLocalPosition(position);
    return transform;
}

// Under root: "Armature" and the biped's required bones named "T" + bone name. With a
// description, each bone is described as the human bone it stands for; with nodes (an array of
// HumanTrait::kBodyBoneCount), each body bone's transform is kept there (null for bones not made).
inline void RigBiped(Transform* root, HumanDescription* description, Transform** nodes = nullptr)
{
    Transform* armature = MakeBoneTransform("Armature", root);
    const BipedDescription biped;
    Transform* ownNodes[HumanTrait::kBodyBoneCount] = {};
    if (nodes == nullptr)
        nodes = ownNodes;
    std::fill(nodes, nodes + HumanTrait::kBodyBoneCount, nullptr);
    for (int bone = 0; bone < HumanTrait::kBodyBoneCount; ++bone)
    {
        if (!HumanTrait::RequiredBone(bone))
            continue;
        int parent = HumanTrait::HumanBoneParent(bone);
        while (parent != -1 && nodes[parent] == nullptr)
            parent = HumanTrait::HumanBoneParent(parent);
        const float4 p = BipedBonePosition(bone, biped);
        const float4 q = parent == -1 ? float4(0, 0, 0, 0) : BipedBonePosition(parent, biped);
        const std::string name = std::string("T") + HumanTrait::BoneName(bone);
        nodes[bone] = MakeBoneTransform(name.c_str(), parent == -1 ? armature : nodes[parent],
                                        Vector3f(p.x - q.x, p.y - q.y, p.z - q.z));
        if (description == nullptr)
            continue;
        HumanBoneDescription described;
        described.m_BoneName = name.c_str();
        described.m_HumanName = HumanTrait::BoneName(bone);
        description->m_Human.push_back(described);
    }
}

// Every transform under root (root included) as the description's skeleton, at its local position.
inline void DescribeSkeleton(Transform& root, HumanDescription& description)
{
    std::vector<BuilderTransformRecord> records;
    AvatarBuilder::CollectTransforms(root, {}, records);
    for (const BuilderTransformRecord& record : records)
    {
        SkeletonBoneDescription bone;
        bone.m_Name = record.name;
        bone.m_Position = record.transform->GetLocalPosition();
        description.m_Skeleton.push_back(bone);
    }
}
