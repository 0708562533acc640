#pragma once

// Test support for checks that a modified controller tells the objects using it: a controller that
// can itself use other controllers (so the message reaches an object of the controller class), and
// a recorder of every receiver told, started with the animation and humanoid classes.
#include "Runtime/Animation/Motion.h"
#include "Runtime/Humanoid/AnimatorController.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Objects/MessageHandler.h"

#include <vector>

class ControllerUser : public AnimatorController
{
public:
    ControllerUser(MemoryLabel label, ObjectCreationMode mode) : AnimatorController(label, mode), link(this) {}
    BackRefLink link;
};

// Receivers told of a controller change, in order; the fixture clears it in SetUp.
inline std::vector<Object*> g_ToldOfControllerChange;

inline void RecordControllerModified(Object* receiver, int, MessageData&)
{
    g_ToldOfControllerChange.push_back(receiver);
}

inline void SupplyAnimationAndHumanoidClasses()
{
    AnimationClasses::SupplyClassImplementations();
    Humanoid::SupplyClassImplementations();
}

inline void RegisterControllerChangeRecorder()
{
    RegisterMessageCallback(ClassID::AnimatorController, kOnDidModifyAnimatorController, &RecordControllerModified, 0);
}
