#pragma once

// The controller assets an animator plays. RuntimeAnimatorController (class 93, abstract) keeps the
// users (animators, override controllers) and the two-way links into the user lists of the clips it
// listens to. AnimatorController (class 91) holds the compiled controller constant in its own blob
// arena, the table turning name hashes back into text and the clips the constant's leaves play.
// Controllers come in downloaded bundles: a constant read from data is checked before use, and a
// damaged one is dropped with an error.
#include "Runtime/Animation/AnimationClip.h"
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Foundation/References/BackRefList.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Humanoid/ControllerRecords.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/NamedObject.h"

#include <cstdint>
#include <map>
#include <vector>

struct AnimationSetBindings;

class RuntimeAnimatorController : public NamedObject
{
public:
    RuntimeAnimatorController(MemoryLabel label, ObjectCreationMode mode);
    ~RuntimeAnimatorController() override;
    int GetClassIDVirtual() const override { return ClassID::RuntimeAnimatorController; }

    virtual const ControllerConstant* GetControllerConstant() = 0;
    // Built when missing (null without a constant); valid until the controller or a clip changes.
    virtual const AnimationSetBindings* GetAnimationSetBindings() = 0;
    virtual std::vector<PPtr<AnimationClip>> GetAnimationClips() = 0;
    // Empty when the hash has no text.
    virtual EngineString StringFromID(std::uint32_t id) const = 0;
    // Re-links the controller into the user list of every clip it watches (unresolvable
    // references are skipped).
    virtual void RegisterAsClipUser();
    virtual std::vector<PPtr<AnimationClip>> GetClipsToWatch() = 0;

    void AddUser(BackRefLink& link) { m_Users.Add(link); }
    const BackRefList& GetUsers() const { return m_Users; }
    const BackRefList& GetWatchedClips() const { return m_WatchedClips; }
    // "OnDidModifyAnimatorController" to every user, last first.
    void NotifyUsers();

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        NamedObject::Transfer(transfer);
    }

private:
    BackRefList m_Users;
    BackRefList m_WatchedClips;
};

class AnimatorController : public RuntimeAnimatorController
{
public:
    AnimatorController(MemoryLabel label, ObjectCreationMode mode);
    // Users hear "OnDidModifyAnimatorController" while the constant still exists.
    ~AnimatorController() override;

    int GetClassIDVirtual() const override { return ClassID::AnimatorController; }
    static constexpr int kClassID = ClassID::AnimatorController;
    void AwakeAfterLoad(int awakeMode) override;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    const ControllerConstant* GetControllerConstant() override { return m_Controller; }
    const AnimationSetBindings* GetAnimationSetBindings() override;
    std::vector<PPtr<AnimationClip>> GetAnimationClips() override;
    EngineString StringFromID(std::uint32_t id) const override;
    std::vector<PPtr<AnimationClip>> GetClipsToWatch() override { return GetAnimationClips(); }

    std::uint32_t GetControllerSize() const { return m_ControllerSize; }
    const std::map<std::uint32_t, EngineString>& GetTOS() const { return m_TOS; }
    // Installs a constant packed into one block of the controller's arena, with its names and clips.
    void SetControllerConstant(const ControllerConstant* constant, const std::map<std::uint32_t, EngineString>& tos,
                               const std::vector<PPtr<AnimationClip>>& clips);

    // The bindings point into the clips: any change of a clip drops them (rebuilt on demand).
    void DropAnimationSetBindings();

private:
    void DropDamagedConstant(const char* reason);
    void BuildAnimationSetBindings();

    std::vector<PPtr<AnimationClip>> m_AnimationClips;
    BlobBlockAllocator m_Allocator;
    ControllerConstant* m_Controller = nullptr;
    std::uint32_t m_ControllerSize = 0;
    // The bindings have an arena of their own, so that rebuilding them after clip changes does not
    // grow the constant's arena without end.
    BlobBlockAllocator m_BindingAllocator;
    AnimationSetBindings* m_AnimationSetBindings = nullptr;
    std::map<std::uint32_t, EngineString> m_TOS;
};

// The running CRC-32 register of a transform path extended by one more name: 0xFFFFFFFF is the
// empty path; any other state first takes a '/'. The complement of a state is the path's CRC-32.
std::uint32_t AppendPathHash(std::uint32_t state, const char* name);

// Supplies RuntimeAnimatorController and AnimatorController (part of Humanoid's classes).
void SupplyAnimatorControllerClasses();
