// MorvoEngine.Time: the time manager's clocks and settings. Without a time manager the getters
// answer 0 and the setters do nothing.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Player/TimeManager.h"

namespace
{
// The getter is a template argument rather than a run-time one, so each instantiation is an
// ordinary function without parameters whose address can stand in the table. Result must match the
// getter's return type exactly, and the getter must be const.
template <typename Result, Result (TimeManager::*kGetter)() const>
Result ReadTime()
{
    const TimeManager* time = TimeManager::Get();
    // Result() is value-initialised, so the fallback is 0.0f for the float getters and 0 for the
    // int ones.
    return time != nullptr ? (time->*kGetter)() : Result();
}

// Written by hand because the value needs a cast to float, which ReadTime does not do. A float has
// 24 significant bits: from 131072 seconds, about 36 hours, neighbouring values lie 1/64 s apart,
// so short intervals measured late in a long run come out coarse.
float Time_get_realtimeSinceStartup()
{
    TimeManager* time = TimeManager::Get();
    return time != nullptr ? static_cast<float>(time->RealtimeSinceStartup()) : 0.0f;
}
// The step goes on as the script gave it; any range limit has to come from SetFixedDeltaTime.
void Time_set_fixedDeltaTime(float step)
{
    if (TimeManager* time = TimeManager::Get())
        time->SetFixedDeltaTime(step);
}
void Time_set_maximumDeltaTime(float step)
{
    if (TimeManager* time = TimeManager::Get())
        time->SetMaximumDeltaTime(step);
}
void Time_set_timeScale(float scale)
{
    if (TimeManager* time = TimeManager::Get())
        time->SetTimeScale(scale);
}
void Time_set_captureFramerate(int rate)
{
    if (TimeManager* time = TimeManager::Get())
        time->SetCaptureFramerate(rate);
}
} // namespace

// Each ReadTime entry is wrapped in parentheses because the preprocessor would otherwise split it
// at the comma between its template arguments and hand CALL one argument too many.
#define TIME_CALLS(CALL)                                                                                   \
    CALL("MorvoEngine.Time::get_time", (ReadTime<float, &TimeManager::GetCurTime>))                       \
    CALL("MorvoEngine.Time::get_timeSinceLevelLoad", (ReadTime<float, &TimeManager::GetTimeSinceLevelLoad>)) \
    CALL("MorvoEngine.Time::get_deltaTime", (ReadTime<float, &TimeManager::GetDeltaTime>))               \
    CALL("MorvoEngine.Time::get_fixedTime", (ReadTime<float, &TimeManager::GetFixedTime>))               \
    CALL("MorvoEngine.Time::get_unscaledTime", (ReadTime<float, &TimeManager::GetUnscaledTime>))         \
    CALL("MorvoEngine.Time::get_unscaledDeltaTime", (ReadTime<float, &TimeManager::GetUnscaledDeltaTime>)) \
    CALL("MorvoEngine.Time::get_fixedDeltaTime", (ReadTime<float, &TimeManager::GetFixedDeltaTime>))     \
    CALL("MorvoEngine.Time::set_fixedDeltaTime", Time_set_fixedDeltaTime)                                 \
    CALL("MorvoEngine.Time::get_maximumDeltaTime", (ReadTime<float, &TimeManager::GetMaximumDeltaTime>)) \
    CALL("MorvoEngine.Time::set_maximumDeltaTime", Time_set_maximumDeltaTime)                             \
    CALL("MorvoEngine.Time::get_smoothDeltaTime", (ReadTime<float, &TimeManager::GetSmoothDeltaTime>))   \
    CALL("MorvoEngine.Time::get_timeScale", (ReadTime<float, &TimeManager::GetTimeScale>))               \
    CALL("MorvoEngine.Time::set_timeScale", Time_set_timeScale)                                           \
    CALL("MorvoEngine.Time::get_frameCount", (ReadTime<int, &TimeManager::GetFrameCount>))               \
    CALL("MorvoEngine.Time::get_renderedFrameCount", (ReadTime<int, &TimeManager::GetRenderedFrameCount>)) \
    CALL("MorvoEngine.Time::get_realtimeSinceStartup", Time_get_realtimeSinceStartup)                     \
    CALL("MorvoEngine.Time::get_captureFramerate", (ReadTime<int, &TimeManager::GetCaptureFramerate>))   \
    CALL("MorvoEngine.Time::set_captureFramerate", Time_set_captureFramerate)

// A function takes part only through its row in TIME_CALLS; defining it above is not enough.
MORVO_DEFINE_BINDING_TABLE(g_TimeBindings, TIME_CALLS)
