#pragma once

// The base of animation clips (class 207, abstract): a named asset with a list of the users that
// depend on it (animation states, controllers, binding sets), which it notifies when it changes.
#include "Runtime/Foundation/References/BackRefList.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/NamedObject.h"

class Motion : public NamedObject
{
public:
    Motion(MemoryLabel label, ObjectCreationMode mode);
    // Detaches every user link (each is left with no list and index -1).
    ~Motion() override;
    int GetClassIDVirtual() const override { return ClassID::Motion; }

    // Registers a user's link; a link in another motion's list leaves that list first.
    virtual void AddUser(BackRefLink& link);
    // Links a list of the user's own with the motion's users both ways (either side's destruction
    // unlinks the pair).
    void AddMutualUser(BackRefList& list) { m_Users.AddMutual(list); }
    // Sends the message (no data) to the owner of every link, last registered first. Receivers may
    // detach their own or any later link meanwhile: no remaining user is skipped.
    void NotifyUsers(const MessageIdentifier& message);

    const BackRefList& GetUsers() const { return m_Users; }

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        NamedObject::Transfer(transfer);
    }

private:
    BackRefList m_Users;
};

class AnimationClip;
// The clip's own list of the legacy animation states that play it.
class LegacyAnimationStateList;
// Called by clips after every change and at destruction (clip null) with their legacy state list.
typedef void (*AnimationClipModifiedCallback)(AnimationClip* clip, LegacyAnimationStateList* states);
// The legacy animation installs its callback when its class initialises and clears it (null) when
// it is cleaned up; callers check for null.
void SetAnimationClipModifiedCallback(AnimationClipModifiedCallback callback);
AnimationClipModifiedCallback GetAnimationClipModifiedCallback();

namespace AnimationClasses
{
// The animation library's class implementations: Motion (abstract: its size only), AnimationClip
// and the legacy Animation component.
void SupplyClassImplementations();
} // namespace AnimationClasses
