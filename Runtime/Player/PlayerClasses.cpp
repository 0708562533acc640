/*
 * Gives the class registry the object size, factory and class callbacks of four player classes, as
 * one record per class ID. TimeManager and InputManager also supply initialise and clean-up
 * callbacks.
 */
#include "Runtime/Player/PlayerClasses.h"

#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Player/GameClock.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PreloadData.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Player/TimeManager.h"

namespace PlayerClasses
{
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::TimeManager,
                           {static_cast<int>(sizeof(TimeManager)), &ProduceTimeManager, &InitializeTimeManagerClass,
                            nullptr, &CleanupTimeManagerClass});
    SetClassImplementation(ClassID::InputManager,
                           {static_cast<int>(sizeof(InputManager)), &ProduceInputManager, &InitializeInputManagerClass,
                            nullptr, &CleanupInputManagerClass});
    // ResourceManager and PreloadData have no class-wide state to set up here, so their three
    // callback slots are null.
    SetClassImplementation(ClassID::ResourceManager, {static_cast<int>(sizeof(ResourceManager)),
                                                      &ProduceResourceManager, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::PreloadData,
                           {static_cast<int>(sizeof(PreloadData)), &ProducePreloadData, nullptr, nullptr, nullptr});
}
}
