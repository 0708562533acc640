/*
 * Feeds the scene layer's game clock from the time manager, looked up at each call, so a missing
 * manager reads as time 0 and frame 0.
 */
#include "Runtime/Player/GameClock.h"

#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Player/TimeManager.h"

namespace
{
double ActiveTime()
{
    const TimeManager* manager = TimeManager::Get();
    return manager != nullptr ? manager->GetActiveTime().currentTime : 0.0;
}

int FrameCount()
{
    const TimeManager* manager = TimeManager::Get();
    return manager != nullptr ? manager->GetFrameCount() : 0;
}

const GameTimeSource kTimeManagerClock = {&ActiveTime, &FrameCount};
} // namespace

void InitializeTimeManagerClass()
{
    SetGameTimeSource(&kTimeManagerClock);
}

void CleanupTimeManagerClass()
{
    // A source installed by someone else in the meantime stays in place.
    if (GetGameTimeSource() == &kTimeManagerClock)
        SetGameTimeSource(nullptr);
}
