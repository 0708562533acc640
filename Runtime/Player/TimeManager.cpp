/*
 * Keeps the game's clocks and paces its frames. UpdateFrameTime lets the limiter wait out the rest
 * of the frame and then calls Update, which moves the frame clock; StepFixedTime, called until it
 * returns false, lets the fixed clock catch up. Both copy the clock in force into m_ActiveTime.
 * Real time becomes game time through m_ZeroTime, the clock reading that corresponds to game time
 * 0, which is moved whenever game time departs from real time.
 */
#include "Runtime/Player/TimeManager.h"

#include "Platform/Windows/CommandLine.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Player/FrameClock.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr float kDefaultFixedDeltaTime = 0.02f;
// Serves twice: as the least real time a frame counts for, and as the limit below which a delta
// gets no real inverse.
constexpr float kSmallestDeltaTime = 1e-5f;
// Polls between two checks that the clock still moves while the limiter spins.
constexpr int kStallCheckPolls = 1000;

// Zero or less means no target; FrameLimiterTargetFps turns that into its upper limit.
int gTargetFrameRate = -1;

constexpr float kDefaultMaximumDeltaTime = 1.0f / 3.0f;
constexpr float kMaximumTimeScale = 100.0f;

// std::clamp passes NaN through; a NaN fixed step would keep the fixed-step loop from ever ending.
float ClampFixedDeltaTime(float step)
{
    if (std::isnan(step))
        step = kDefaultFixedDeltaTime;
    return std::clamp(step, TimeManager::kMinimumFixedDeltaTime, TimeManager::kMaximumFixedDeltaTime);
}

// Avoids dividing by zero or by a tiny delta: 0.02 gives 50, while 0 gives 1.
float InverseOf(float deltaTime)
{
    return deltaTime > kSmallestDeltaTime ? 1.0f / deltaTime : 1.0f;
}

// The first delta after a zero weight is taken whole; the weight of later ones falls towards 0.2.
void SmoothDeltaTime(TimeHolder& holder)
{
    // Starting from 0, the weight becomes 0.2, then 0.36, then 0.488, and approaches 1. The share
    // c of the new delta is thus 1, then about 0.56, then 0.41, and settles near 0.2.
    holder.smoothingWeight = static_cast<float>(static_cast<double>(static_cast<float>(holder.smoothingWeight * 0.8)) + 0.2);
    const float c = static_cast<float>(0.2 / holder.smoothingWeight);
    holder.smoothDeltaTime = (1.0f - c) * holder.smoothDeltaTime + c * holder.deltaTime;
}
} // namespace

TimeManager::TimeManager(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_Clock(&GetSystemFrameClock())
{
    // ResetTime divides by the fixed step and reads the clock, so both must be set before it runs.
    m_FixedTime.deltaTime = kDefaultFixedDeltaTime;
    m_FixedTime.smoothDeltaTime = kDefaultFixedDeltaTime;
    ResetTime();
}

TimeManager::~TimeManager() = default;

TimeManager* TimeManager::Get()
{
    return static_cast<TimeManager*>(GetManagerFromContext(kTimeManagerSlot));
}

Object* ProduceTimeManager(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(TimeManager, label)(label, mode);
}

void TimeManager::SetFrameClock(FrameClock* clock)
{
    // Null brings back the system clock. The pointer is just stored, so the clock must outlive its
    // use here. The anchors taken from the old clock stay, so a switch needs a ResetTime after it.
    m_Clock = clock != nullptr ? clock : &GetSystemFrameClock();
}

double TimeManager::Now() const
{
    return m_Clock->Now();
}

void TimeManager::AwakeAfterLoad(int awakeMode)
{
    (void)awakeMode;
    // Brings the values derived from the step in line with the loaded one. The division needs a
    // nonzero step, which the clamp in CheckConsistency provides.
    m_FixedTime.inverseDeltaTime = 1.0f / m_FixedTime.deltaTime;
    m_FixedTime.smoothDeltaTime = m_FixedTime.deltaTime;
}

void TimeManager::CheckConsistency()
{
    // Clamped before the maximum, which is raised to this value below.
    m_FixedTime.deltaTime = ClampFixedDeltaTime(m_FixedTime.deltaTime);
    // std::max would keep a NaN given as its first argument, so it has to be replaced first.
    if (std::isnan(m_MaximumDeltaTime))
        m_MaximumDeltaTime = kDefaultMaximumDeltaTime;
    m_MaximumDeltaTime = std::max(m_MaximumDeltaTime, m_FixedTime.deltaTime);
    // The stored scale gets the range that Time.timeScale enforces.
    if (std::isnan(m_TimeScale))
        m_TimeScale = 1.0f;
    m_TimeScale = std::clamp(m_TimeScale, 0.0f, kMaximumTimeScale);
}

void TimeManager::ResetTime()
{
    // The player's world is always playing: the frame clock starts with a short step's delta.
    m_DynamicTime.currentTime = 0.0;
    m_DynamicTime.lastTime = 0.0;
    m_DynamicTime.deltaTime = static_cast<float>(kShortStep);
    m_DynamicTime.inverseDeltaTime = 50.0f;
    m_DynamicTime.smoothDeltaTime = 0.0f;
    m_DynamicTime.smoothingWeight = 0.0f;
    // Copied after the frame clock is complete, so that readers see the reset values at once.
    m_ActiveTime = m_DynamicTime;

    m_FixedTime.currentTime = 0.0;
    m_FixedTime.lastTime = 0.0;
    m_FixedTime.inverseDeltaTime = 1.0f / m_FixedTime.deltaTime;

    // These flags send the next update into the frozen frame, the one after it into the short
    // step, and let the first fixed step run at time 0.
    m_FirstFrame = true;
    m_ShortStep = true;
    m_FirstFixedStep = true;
    m_FrameCount = 0;
    m_RenderedFrameCount = 0;
    // One reading serves both, so game time and real time start at the same instant.
    m_ZeroTime = m_StartupRealTime = Now();
    m_CaptureFramerate = 0;
    m_LevelLoadOffset = 0.0;
    m_LastRealTime = 0.0;
    m_UnscaledDeltaTime = 0.0;
}

void TimeManager::SetDynamicTime(double time)
{
    // Must be saved before currentTime is overwritten, because the delta is taken from it.
    m_DynamicTime.lastTime = m_DynamicTime.currentTime;
    m_DynamicTime.currentTime = time;
    m_DynamicTime.deltaTime = static_cast<float>(time - m_DynamicTime.lastTime);
    m_DynamicTime.inverseDeltaTime = InverseOf(m_DynamicTime.deltaTime);
    SmoothDeltaTime(m_DynamicTime);
    m_ActiveTime = m_DynamicTime;
    // Moves the anchor so that now corresponds to the new time. Real time that was clamped away or
    // scaled is thereby forgotten and does not come back in the next frame.
    m_ZeroTime = Now() - time;
}

void TimeManager::AdvanceDynamicTimeByRealTime(double now)
{
    m_DynamicTime.lastTime = m_DynamicTime.currentTime;
    // Leaves m_ZeroTime alone, so at scale 1 the time comes straight from the clock and frame
    // deltas add up without rounding drift.
    m_DynamicTime.currentTime = now - m_ZeroTime;
    m_DynamicTime.deltaTime = static_cast<float>(m_DynamicTime.currentTime - m_DynamicTime.lastTime);
    m_DynamicTime.inverseDeltaTime = InverseOf(m_DynamicTime.deltaTime);
    SmoothDeltaTime(m_DynamicTime);
    m_ActiveTime = m_DynamicTime;
}

void TimeManager::Update()
{
    ++m_FrameCount;
    ++m_RenderedFrameCount;
    const double current = m_DynamicTime.currentTime;

    // Comes before the special frames, so captured frames advance from the very first one. The
    // clock's pace has no influence: 25 frames per second at scale 2 add 0.08 s each.
    if (m_CaptureFramerate > 0)
    {
        SetDynamicTime(current + m_TimeScale * (1.0 / m_CaptureFramerate));
        return;
    }
    if (m_FirstFrame)
    {
        m_FirstFrame = false;
        return;
    }
    if (m_ShortStep)
    {
        m_ShortStep = false;
        // The anchor set here also drops the real time that passed during the frozen frame and the
        // loading before it.
        SetDynamicTime(current + m_TimeScale * kShortStep);
        // SetDynamicTime has already copied the weight to the active clock, so both copies need
        // clearing. The next delta is then taken whole by the smoothing.
        m_DynamicTime.smoothingWeight = 0.0f;
        m_ActiveTime.smoothingWeight = 0.0f;
        return;
    }

    const double now = Now();
    const double realNow = now - m_StartupRealTime;
    // The early returns above skip this, so after a reset or a load the first ordinary frame
    // reports all the real time since the last one counted.
    m_UnscaledDeltaTime = realNow - m_LastRealTime;
    m_LastRealTime = realNow;
    const double elapsed = (now - m_ZeroTime) - current;

    // A frame longer than the maximum counts as the maximum: a 1 s hitch with a limit of 1/3 s
    // adds 1/3 s at scale 1. A clock that stood still or ran backwards counts as the smallest
    // delta. At scale 1 the clock is followed directly, and at other scales the elapsed time is
    // multiplied.
    if (elapsed > m_MaximumDeltaTime)
        SetDynamicTime(current + m_TimeScale * m_MaximumDeltaTime);
    else if (elapsed < kSmallestDeltaTime)
        SetDynamicTime(current + m_TimeScale * kSmallestDeltaTime);
    else if (std::fabs(m_TimeScale - 1.0f) < 1e-6f)
        AdvanceDynamicTimeByRealTime(now);
    else
        SetDynamicTime(current + m_TimeScale * static_cast<float>(elapsed));
}

bool TimeManager::StepFixedTime()
{
    // With the frame clock at 0.07 and the fixed clock at 0.02, steps run at 0.04 and 0.06. The
    // next, 0.08, does not fit, and the remaining 0.01 waits for a later frame.
    const double next = m_FixedTime.currentTime + m_FixedTime.deltaTime;
    // Written so that a NaN time ends the loop. A step too small to move a large time (next ==
    // current) would never catch up either: the fixed clock then jumps to the frame time.
    const bool fits = next <= m_DynamicTime.currentTime && next > m_FixedTime.currentTime;
    // The first step after a reset runs even if none fits, and it leaves the fixed time at 0.
    if (!fits && !m_FirstFixedStep)
    {
        if (next <= m_FixedTime.currentTime && m_FixedTime.currentTime < m_DynamicTime.currentTime)
            m_FixedTime.currentTime = m_DynamicTime.currentTime;
        // The loop is over, so callers read the frame clock again.
        m_ActiveTime = m_DynamicTime;
        m_InsideFixedStep = false;
        return false;
    }
    m_FixedTime.lastTime = m_FixedTime.currentTime;
    if (!m_FirstFixedStep)
        m_FixedTime.currentTime = next;
    // While the step runs, time queries must answer with the fixed clock.
    m_ActiveTime = m_FixedTime;
    m_InsideFixedStep = true;
    m_FirstFixedStep = false;
    return true;
}

void TimeManager::DidLoadLevel()
{
    m_FirstFrame = true;
    m_ShortStep = true;
    // Stored negative, so that adding the frame time gives the time since the load, which starts
    // at 0.
    m_LevelLoadOffset = -m_DynamicTime.currentTime;
}

void TimeManager::SetTimeScale(float scale)
{
    // Written so that NaN is refused too.
    if (!(scale >= 0.0f && scale <= 100.0f))
    {
        ErrorString("Time.timeScale is out of range. Needs to be between 0 and 100.");
        return;
    }
    // Zero is allowed and stops the frame clock, and with it the fixed steps.
    m_TimeScale = scale;
}

void TimeManager::SetFixedDeltaTime(float step)
{
    // A NaN step keeps the old one, as the scale and maximum setters keep theirs.
    if (std::isnan(step))
        return;
    step = ClampFixedDeltaTime(step);
    m_FixedTime.deltaTime = step;
    m_FixedTime.smoothDeltaTime = step;
    m_FixedTime.inverseDeltaTime = 1.0f / step;
    // Keeps the maximum from falling below the fixed step. It is not lowered again when the step
    // later shrinks.
    m_MaximumDeltaTime = std::max(m_MaximumDeltaTime, step);
}

void TimeManager::SetMaximumDeltaTime(float step)
{
    if (std::isnan(step))
        return;
    m_MaximumDeltaTime = std::max(step, m_FixedTime.deltaTime);
}

double TimeManager::RealtimeSinceStartup()
{
    // Reads the clock at the moment of the call, so the value can differ within a frame and
    // ignores the time scale.
    return Now() - m_StartupRealTime;
}

void TimeManager::WaitForTargetFrameRate(float fps)
{
    // The same reading starts the pacing and the measurement, so the sum below covers just what
    // PaceFrame took.
    const double now = Now();
    PaceFrame(fps, now);
    m_LimiterWaitedSeconds += Now() - now;
}

void TimeManager::PaceFrame(float fps, double now)
{
    if (fps <= 0.0f)
    {
        m_LimiterLastFrameTime = now;
        return;
    }
    // Aims 0.1 ms short of the full period: 30 frames per second give about 33.23 ms instead of
    // 33.33.
    const double period = 1.0 / fps - 0.0001;
    // Compared as floats on purpose of the check below: differences smaller than float precision
    // become 0, and the frame then counts as happening at the same instant.
    const float diff = static_cast<float>(now) - static_cast<float>(m_LimiterLastFrameTime);
    if (std::fabs(diff) < 1e-6f && IsInteractiveRun())
    {
        m_LimiterLastFrameTime = now;
        return;
    }
    const double elapsed = now - m_LimiterLastFrameTime;
    if (elapsed >= period)
    {
        // A late frame restarts the cadence from its own end.
        m_LimiterLastFrameTime = Now();
        return;
    }

    // What the frame's own work has used up is taken off: 10 ms of work at 30 frames per second
    // leaves about 23.2 ms.
    m_Clock->Sleep(period - elapsed);

    // The sleep is coarse; spin out the rest. A clock that stops moving (a stalled or broken
    // timer) would spin forever, so the wait gives up and restarts the cadence.
    double lastCheck = Now();
    int polls = 0;
    for (double t = lastCheck; t - m_LimiterLastFrameTime < period; t = Now())
    {
        if (++polls < kStallCheckPolls)
            continue;
        polls = 0;
        // The same reading as 1000 polls earlier means that the clock stands still.
        if (t == lastCheck)
        {
            m_LimiterLastFrameTime = Now();
            return;
        }
        lastCheck = t;
    }
    // The deadline advances by one period from the previous deadline, not from when the wait ended.
    m_LimiterLastFrameTime += period;
}

int GetTargetFrameRate()
{
    return gTargetFrameRate;
}

void SetTargetFrameRate(int rate)
{
    // Stored unchecked; FrameLimiterTargetFps deals with values outside its range.
    gTargetFrameRate = rate;
}

float FrameLimiterTargetFps(int vSyncCount)
{
    float fps = static_cast<float>(gTargetFrameRate);
    if (vSyncCount > 0)
    {
        int refreshRate = 0;
        if (ScreenManager* screen = ScreenManager::Get())
            refreshRate = screen->GetCurrentResolution().refreshRate;
        // Covers both a missing screen manager and a screen that does not know its rate.
        if (refreshRate <= 0)
            refreshRate = 60;
        fps = static_cast<float>(refreshRate) / static_cast<float>(vSyncCount);
    }
    // No target (-1) and targets above the limit both end at 1000, so the result is positive and
    // usable as a divisor in PaceFrame.
    if (fps <= 0.0f || fps > 1000.0f)
        return 1000.0f;
    return fps;
}

int FrameLimiterVSyncCap(int deviceMaxVSyncCount, bool windowed, int renderer)
{
    // A device maximum of 4 becomes 1 here, while a maximum of 0 stays 0.
    if (windowed && renderer == kGfxRendererD3D9)
        return std::min(deviceMaxVSyncCount, 1);
    return deviceMaxVSyncCount;
}

void UpdateFrameTime()
{
    TimeManager* time = TimeManager::Get();
    if (time == nullptr)
        return;
    const QualitySettings* quality = QualitySettings::Get();
    const int vSyncCount = quality != nullptr ? quality->GetCurrent().vSyncCount : 0;
    const ScreenManager* screen = ScreenManager::Get();
    // Without a screen manager the program counts as not windowed, so the device's own maximum
    // applies.
    const bool windowed = screen != nullptr && !screen->IsFullscreen();
    // The device may be asked for its renderer only once it exists.
    const int renderer = IsGfxDeviceCreated() ? GetGfxDevice().GetRenderer() : kGfxRendererNull;
    const int cap = FrameLimiterVSyncCap(gGraphicsCaps.maxVSyncCount, windowed, renderer);
    if (FrameLimiterShouldWait(vSyncCount, cap))
        time->WaitForTargetFrameRate(FrameLimiterTargetFps(vSyncCount));
    // Must follow the wait, so that the time spent waiting is part of the frame now measured.
    time->Update();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(TimeManager)
