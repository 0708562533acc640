/*
 * Stands in for a base controller by passing requests for its constant, names and clips on to it
 * and swapping clips through a list of original and override pairs. The bindings are built on the
 * first request and kept until something they depend on changes. Edits and messages then go
 * through DropBindingsAndTellUsers, while loading drops them in Transfer and tells the users in
 * AwakeAfterLoad. Two flags guard against bases that form a loop, one for walks down the bases and
 * one for messages to the users.
 */
#include "Runtime/Humanoid/AnimatorOverrideController.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Humanoid/AnimationSetBindings.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <cstring>

namespace
{
Object* ProduceAnimatorOverrideController(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(AnimatorOverrideController, label)(label, mode);
}

// References come from stored data: anything that is not a clip counts as none.
AnimationClip* ResolveClip(const PPtr<AnimationClip>& reference)
{
    Object* object = InstanceIDToObject(reference.GetInstanceID());
    return object != nullptr && object->IsDerivedFromClass(ClassID::AnimationClip) ? static_cast<AnimationClip*>(object)
                                                                                  : nullptr;
}

void OverrideSourceModified(Object* receiver, int, MessageData&)
{
    static_cast<AnimatorOverrideController*>(receiver)->DropBindingsAndTellUsers();
}

void InitializeAnimatorOverrideControllerClass()
{
    // An override controller sends this same message to its own users, so with C based on B and B
    // on A, a change of A reaches C through B.
    RegisterMessageCallback(ClassID::AnimatorOverrideController, kOnDidModifyAnimatorController,
                            &OverrideSourceModified, 0);
    RegisterMessageCallback(ClassID::AnimatorOverrideController, kOnDidModifyMotion, &OverrideSourceModified, 0);
}

// Marks a walk through the base for its duration; false when the walk is already under way.
class BaseWalk
{
public:
    // m_Entered takes the old state of the flag before the body sets it, so a nested walk knows it
    // is not the owner and its destructor leaves the flag alone. With A based on B and B on A, a
    // request to A enters A, then B, then finds A's flag set and comes back with none.
    explicit BaseWalk(bool& flag) : m_Flag(flag), m_Entered(!flag) { m_Flag = true; }
    ~BaseWalk()
    {
        if (m_Entered)
            m_Flag = false;
    }
    bool Entered() const { return m_Entered; }

private:
    bool& m_Flag;
    bool m_Entered;
};
} // namespace

AnimatorOverrideController::AnimatorOverrideController(MemoryLabel label, ObjectCreationMode mode)
    : RuntimeAnimatorController(label, mode), m_Clips(kMemDynamicArray), m_BaseLink(this)
{
}

AnimatorOverrideController::~AnimatorOverrideController()
{
    // Stays set for good, so a message that comes back round a loop of overrides is ignored while
    // the object is being destroyed.
    m_Notifying = true;
    NotifyUsers();
    DropAnimationSetBindings();
    m_BaseLink.Clear();
    m_Clips.clear();
}

template <typename TransferFunction>
void AnimatorOverrideController::Transfer(TransferFunction& transfer)
{
    RuntimeAnimatorController::Transfer(transfer);
    transfer.Transfer(m_Controller, "m_Controller");
    transfer.Transfer(m_Clips, "m_Clips");
    // Reading replaces the base and the pairs that the bindings were built from, so they go;
    // writing and remapping keep them. The users are not told here, AwakeAfterLoad does that.
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        DropAnimationSetBindings();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(AnimatorOverrideController)

void AnimatorOverrideController::AwakeAfterLoad(int awakeMode)
{
    RuntimeAnimatorController::AwakeAfterLoad(awakeMode);
    // The link to the base is not among the transferred fields, so it is made after loading;
    // without it a change of the base would not reach this object.
    if (RuntimeAnimatorController* base = GetController())
        base->AddUser(m_BaseLink);
    NotifyUsers();
}

RuntimeAnimatorController* AnimatorOverrideController::GetController() const
{
    Object* object = InstanceIDToObject(m_Controller.GetInstanceID());
    // A base that is the object itself counts as none here; longer loops are caught by BaseWalk in
    // the methods that go on to call the base.
    if (object == nullptr || object == this || !object->IsDerivedFromClass(ClassID::RuntimeAnimatorController))
        return nullptr;
    return static_cast<RuntimeAnimatorController*>(object);
}

void AnimatorOverrideController::SetController(PPtr<RuntimeAnimatorController> controller)
{
    if (controller == m_Controller)
        return;
    m_BaseLink.Clear();
    m_Controller = controller;
    if (RuntimeAnimatorController* base = GetController())
        base->AddUser(m_BaseLink);
    DropBindingsAndTellUsers();
}

const ControllerConstant* AnimatorOverrideController::GetControllerConstant()
{
    BaseWalk walk(m_InBaseWalk);
    RuntimeAnimatorController* base = walk.Entered() ? GetController() : nullptr;
    return base != nullptr ? base->GetControllerConstant() : nullptr;
}

EngineString AnimatorOverrideController::StringFromID(std::uint32_t id) const
{
    BaseWalk walk(m_InBaseWalk);
    RuntimeAnimatorController* base = walk.Entered() ? GetController() : nullptr;
    return base != nullptr ? base->StringFromID(id) : EngineString();
}

std::vector<PPtr<AnimationClip>> AnimatorOverrideController::GetOriginalClips()
{
    // The base answers with its effective clips, so overrides stack: if the base swaps walk for
    // run, run is the original here and a pair keyed on walk matches nothing.
    BaseWalk walk(m_InBaseWalk);
    RuntimeAnimatorController* base = walk.Entered() ? GetController() : nullptr;
    return base != nullptr ? base->GetAnimationClips() : std::vector<PPtr<AnimationClip>>();
}

std::vector<PPtr<AnimationClip>> AnimatorOverrideController::GetAnimationClips()
{
    std::vector<PPtr<AnimationClip>> clips = GetOriginalClips();
    for (PPtr<AnimationClip>& clip : clips)
        for (const AnimationClipOverride& pair : m_Clips)
            if (pair.m_OriginalClip == clip)
            {
                if (ResolveClip(pair.m_OverrideClip) != nullptr)
                    clip = pair.m_OverrideClip;
                // Stops at the first pair even when its override did not resolve. Going on would
                // also compare the swapped clip with later pairs: with walk to run and run to
                // jump, walk would end as jump instead of run.
                break;
            }
    return clips;
}

std::vector<PPtr<AnimationClip>> AnimatorOverrideController::GetOverrideClips()
{
    std::vector<PPtr<AnimationClip>> clips = GetOriginalClips();
    for (PPtr<AnimationClip>& clip : clips)
        for (const AnimationClipOverride& pair : m_Clips)
            if (pair.m_OriginalClip == clip)
            {
                clip = pair.m_OverrideClip;
                break;
            }
    return clips;
}

AnimationClip* AnimatorOverrideController::FindOriginalClipByName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    for (const PPtr<AnimationClip>& reference : GetOriginalClips())
    {
        AnimationClip* clip = ResolveClip(reference);
        if (clip != nullptr && std::strcmp(clip->GetName(), name) == 0)
            return clip;
    }
    return nullptr;
}

AnimationClip* AnimatorOverrideController::GetClipByName(const char* name, bool effective)
{
    AnimationClip* original = FindOriginalClipByName(name);
    if (original == nullptr)
        return nullptr;
    for (const AnimationClipOverride& pair : m_Clips)
        if (pair.m_OriginalClip == PPtr<AnimationClip>(original))
        {
            AnimationClip* replacement = effective ? ResolveClip(pair.m_OverrideClip) : nullptr;
            return replacement != nullptr ? replacement : original;
        }
    return nullptr;
}

// The clip is looked up by its name, not its identity: when two base clips share a name, passing
// either one reaches the pair of the first.
AnimationClip* AnimatorOverrideController::GetClip(const AnimationClip* original, bool effective)
{
    return original != nullptr ? GetClipByName(original->GetName(), effective) : nullptr;
}

void AnimatorOverrideController::SetClipByName(const char* name, PPtr<AnimationClip> clip)
{
    AnimationClip* original = FindOriginalClipByName(name);
    if (original == nullptr)
        return;
    const PPtr<AnimationClip> originalReference(original);
    AnimationClipOverride* found = nullptr;
    for (AnimationClipOverride& pair : m_Clips)
        if (pair.m_OriginalClip == originalReference)
        {
            found = &pair;
            break;
        }
    if (found != nullptr)
        found->m_OverrideClip = clip;
    else
        m_Clips.push_back(AnimationClipOverride{originalReference, clip});
    DropBindingsAndTellUsers();
}

void AnimatorOverrideController::SetClip(const AnimationClip* original, PPtr<AnimationClip> clip)
{
    if (original != nullptr)
        SetClipByName(original->GetName(), clip);
}

const AnimationSetBindings* AnimatorOverrideController::GetAnimationSetBindings()
{
    if (m_AnimationSetBindings == nullptr)
        BuildAnimationSetBindings();
    return m_AnimationSetBindings;
}

void AnimatorOverrideController::BuildAnimationSetBindings()
{
    DropAnimationSetBindings();
    const ControllerConstant* constant = GetControllerConstant();
    if (constant == nullptr)
    {
        m_Clips.clear();
        return;
    }
    RegisterAsClipUser();
    m_AnimationSetBindings = CreateAnimationSetBindings(constant, GetAnimationClips(), m_BindingAllocator);
}

void AnimatorOverrideController::DropAnimationSetBindings()
{
    // The bindings are not freed one by one; releasing the allocator they were built with ends
    // them, so the pointer must go at the same time.
    m_AnimationSetBindings = nullptr;
    m_BindingAllocator.Release();
}

void AnimatorOverrideController::DropBindingsAndTellUsers()
{
    // Overrides naming each other are users of each other: the news goes round the loop once.
    if (m_Notifying)
        return;
    m_Notifying = true;
    // Dropped before the users are told, so one that asks for the bindings while handling the
    // message gets a fresh set, not the old one.
    DropAnimationSetBindings();
    NotifyUsers();
    m_Notifying = false;
}

void SupplyAnimatorOverrideControllerClass()
{
    SetClassImplementation(ClassID::AnimatorOverrideController,
                           {static_cast<int>(sizeof(AnimatorOverrideController)), &ProduceAnimatorOverrideController,
                            &InitializeAnimatorOverrideControllerClass, nullptr, nullptr});
}
