/*
 * Keeps the links of a motion's users and passes messages to their owners, holds the program's
 * single clip-modified callback, and gives the class registry the entries for the animation
 * classes. The callback lets clips reach the legacy animation code without calling it directly.
 */
#include "Runtime/Animation/Motion.h"

#include "Runtime/Animation/Animation.h"
#include "Runtime/Animation/AnimationClip.h"

#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"

namespace
{
// There is one slot, so setting a callback replaces the earlier one.
AnimationClipModifiedCallback g_ClipModifiedCallback = nullptr;
} // namespace

Motion::Motion(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode), m_Users(this)
{
}

Motion::~Motion()
{
    m_Users.Clear();
}

void Motion::AddUser(BackRefLink& link)
{
    m_Users.Add(link);
}

void Motion::NotifyUsers(const MessageIdentifier& message)
{
    m_Users.ForEachTargetOwnerFromLast([&](Object* receiver) {
        // Fresh data for each receiver keeps whatever one of them writes from reaching the next.
        MessageData data;
        SendMessageToObject(receiver, message, data);
    });
}

void SetAnimationClipModifiedCallback(AnimationClipModifiedCallback callback)
{
    g_ClipModifiedCallback = callback;
}

AnimationClipModifiedCallback GetAnimationClipModifiedCallback()
{
    return g_ClipModifiedCallback;
}

namespace AnimationClasses
{
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::Motion, {static_cast<int>(sizeof(Motion)), nullptr, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::AnimationClip, {static_cast<int>(sizeof(AnimationClip)), &ProduceAnimationClip,
                                                    &AnimationClip::InitializeClass, nullptr, nullptr});
    // Of the three classes, only this one fills the last slot, the cleanup hook.
    SetClassImplementation(ClassID::Animation, {static_cast<int>(sizeof(Animation)), &ProduceAnimation,
                                                &Animation::InitializeClass, nullptr, &Animation::CleanupClass});
}
} // namespace AnimationClasses
