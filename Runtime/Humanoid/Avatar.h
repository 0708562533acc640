#pragma once

// The asset describing a character rig to the animation system (class 90): its constant (skeleton,
// poses, identifiers, optional human and root-motion chain) in the avatar's own blob arena, the
// path of every node by identifier, and the users (animators) told "OnDidModifyAvatar" when the
// avatar changes or goes away. Avatars come in downloaded bundles, so every constant read or
// installed is checked; a damaged one is dropped with an error and the avatar is not valid.
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Foundation/References/BackRefList.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Humanoid/AvatarConstant.h"
#include "Runtime/Objects/Scene/NamedObject.h"

#include <cstdint>
#include <map>
#include <vector>

// Node paths by identifier. Stored as a map; reading keeps the first value of a repeated key.
struct AvatarTOS
{
    std::map<std::uint32_t, EngineString> entries;
    bool operator==(const AvatarTOS& other) const { return entries == other.entries; }
};

class Avatar : public NamedObject
{
public:
    Avatar(MemoryLabel label, ObjectCreationMode mode);
    // Users hear "OnDidModifyAvatar" while the constant still exists, then everything goes.
    ~Avatar() override;

    int GetClassIDVirtual() const override { return ClassID::Avatar; }
    static constexpr int kClassID = ClassID::Avatar;
    void AwakeAfterLoad(int awakeMode) override;
    void CheckConsistency() override;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    bool IsValid() const { return m_Avatar != nullptr; }
    bool IsHuman() const;
    bool HasRootMotion() const;
    float GetHumanScale() const;
    float GetLeftFootLength() const;
    float GetRightFootLength() const;
    const AvatarTOS& GetTOS() const { return m_TOS; }
    const AvatarConstant* GetAvatarConstant() const { return m_Avatar; }
    std::uint32_t GetAvatarSize() const { return m_AvatarSize; }
    // The human skeleton node of a human bone (0 to 53), -1 when there is none.
    std::int32_t HumanBoneToSkeletonIndex(std::int32_t humanBone) const;
    // Installs a built constant packed into one block of the avatar's arena, and the identifier map.
    void SetAvatarConstant(const AvatarConstant* constant, const AvatarTOS& tos);

    // Script-facing queries and adjustments.
    void SetMuscleMinMax(std::int32_t muscle, float minDegrees, float maxDegrees);
    void SetParameter(std::int32_t parameter, float value);
    float GetAxisLength(std::int32_t humanBone) const;
    float4 GetPreRotation(std::int32_t humanBone) const;
    float4 GetPostRotation(std::int32_t humanBone) const;
    float4 GetLimitSign(std::int32_t humanBone) const;
    float4 GetZYRoll(std::int32_t humanBone, const float4& uvw) const;
    float4 GetZYPostQ(std::int32_t humanBone, const float4& parentQ, const float4& q) const;
    bool HasCollider(std::int32_t humanBone) const;

    void AddUser(BackRefLink& link) { m_Users.Add(link); }
    const BackRefList& GetUsers() const { return m_Users; }

private:
    const Axes* HumanBoneAxes(std::int32_t humanBone) const;
    const Human* PresentHuman() const;
    void NotifyUsers();
    // Upgrades and index rebuilds of a freshly read constant, then the check that drops it.
    void FinishReading();
    void DropDamagedConstant(const char* reason);

    BlobBlockAllocator m_Allocator;
    AvatarConstant* m_Avatar = nullptr;
    AvatarTOS m_TOS;
    std::uint32_t m_AvatarSize = 0;
    BackRefList m_Users;
};

template <>
struct SerializeTraits<AvatarTOS>
{
    static const char* GetTypeString() { return "map"; }
    static constexpr bool kIsBasic = false;
    template <typename TransferFunction>
    static void Transfer(AvatarTOS& data, TransferFunction& transfer)
    {
        std::vector<SerializePair<std::uint32_t, EngineString>> pairs;
        if constexpr (!TransferFunction::kIsReading || TransferFunction::kIsRemap)
            for (const auto& entry : data.entries)
                pairs.push_back({entry.first, entry.second});
        transfer.TransferSTLStyleArray(pairs, TransferMetaFlags::NoMetaFlags);
        if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        {
            if (transfer.AssignsReadValues())
            {
                data.entries.clear();
                for (auto& pair : pairs)
                    data.entries.emplace(pair.first, pair.second);
            }
        }
    }
};

namespace Humanoid
{
// Supplies the Avatar class (its initialise and clean-up build and release the human trait names)
// and the controller asset classes.
void SupplyClassImplementations();
} // namespace Humanoid
