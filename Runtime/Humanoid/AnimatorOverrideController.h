#pragma once

// A controller that plays another controller's state machines with some of its clips replaced.
// It keeps no constant of its own: the base answers for the constant and the names, and the
// bindings are built from the base's constant over the substituted clip list. Any change of the
// base, of a substitution or of a clip drops the bindings and tells the users, which rebind.
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Humanoid/AnimatorController.h"

struct AnimationClipOverride
{
    PPtr<AnimationClip> m_OriginalClip;
    // May be empty: the original then plays.
    PPtr<AnimationClip> m_OverrideClip;

    static const char* GetTypeString() { return "AnimationClipOverride"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_OriginalClip, "m_OriginalClip");
        transfer.Transfer(m_OverrideClip, "m_OverrideClip");
    }
};

class AnimatorOverrideController : public RuntimeAnimatorController
{
public:
    AnimatorOverrideController(MemoryLabel label, ObjectCreationMode mode);
    // Users hear "OnDidModifyAnimatorController" before the bindings go.
    ~AnimatorOverrideController() override;

    int GetClassIDVirtual() const override { return ClassID::AnimatorOverrideController; }
    static constexpr int kClassID = ClassID::AnimatorOverrideController;
    void AwakeAfterLoad(int awakeMode) override;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    const ControllerConstant* GetControllerConstant() override;
    const AnimationSetBindings* GetAnimationSetBindings() override;
    // The base's clips with each substituted by the override of its first pair, when that exists.
    std::vector<PPtr<AnimationClip>> GetAnimationClips() override;
    EngineString StringFromID(std::uint32_t id) const override;
    std::vector<PPtr<AnimationClip>> GetClipsToWatch() override { return GetOverrideClips(); }

    virtual void BuildAnimationSetBindings();
    // Releases the bindings only; callers that drop bindings of a live controller tell its users.
    virtual void DropAnimationSetBindings();

    // The base, or null when it is missing or not a controller.
    RuntimeAnimatorController* GetController() const;
    PPtr<RuntimeAnimatorController> GetControllerReference() const { return m_Controller; }
    void SetController(PPtr<RuntimeAnimatorController> controller);

    // The base's clips (empty without a base).
    std::vector<PPtr<AnimationClip>> GetOriginalClips();
    // Per base clip: the override of its first pair as stored (even empty), else the clip itself.
    std::vector<PPtr<AnimationClip>> GetOverrideClips();
    // The pair of the first base clip named name: with effective, its override when that exists,
    // else its original; without, its original. Null when there is no such clip or pair.
    AnimationClip* GetClipByName(const char* name, bool effective);
    AnimationClip* GetClip(const AnimationClip* original, bool effective);
    // Substitutes clip (may be empty) for the first base clip named name; nothing when none is.
    void SetClipByName(const char* name, PPtr<AnimationClip> clip);
    void SetClip(const AnimationClip* original, PPtr<AnimationClip> clip);

    const dynamic_array<AnimationClipOverride>& GetClips() const { return m_Clips; }
    // Drops the bindings and sends "OnDidModifyAnimatorController" to the users.
    void DropBindingsAndTellUsers();

private:
    AnimationClip* FindOriginalClipByName(const char* name);

    PPtr<RuntimeAnimatorController> m_Controller;
    dynamic_array<AnimationClipOverride> m_Clips;
    BlobBlockAllocator m_BindingAllocator;
    AnimationSetBindings* m_AnimationSetBindings = nullptr;
    BackRefLink m_BaseLink;
    // Stored bases may form a loop of override controllers: a walk that comes back answers none.
    mutable bool m_InBaseWalk = false;
    bool m_Notifying = false;
};

// Supplies AnimatorOverrideController (part of Humanoid's classes).
void SupplyAnimatorOverrideControllerClass();
