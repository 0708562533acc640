#pragma once

#include "Runtime/Objects/Scene/GameManager.h"

class FrameClock;

// One clock of the time manager: the time of the current and the previous step, their difference,
// a smoothed difference and the filter weight behind it.
struct TimeHolder
{
    double currentTime = 0.0;
    double lastTime = 0.0;
    float deltaTime = 0.0f;
    float smoothDeltaTime = 0.0f;
    float smoothingWeight = 0.0f;
    // 1 / deltaTime, or 1 when deltaTime is at most 1e-5.
    float inverseDeltaTime = 0.0f;
};

// Game time: the frame clock that scripts read, the fixed-step clock of the physics loop, the time
// scale and frame counters (class 5, manager slot 7). Real time comes from a FrameClock, the
// system clock unless a test hands in its own.
class TimeManager : public GlobalGameManager
{
public:
    static constexpr double kShortStep = 0.02;
    static constexpr float kMinimumFixedDeltaTime = 0.0001f;
    static constexpr float kMaximumFixedDeltaTime = 10.0f;

    TimeManager(MemoryLabel label, ObjectCreationMode mode);
    ~TimeManager() override;

    void AwakeAfterLoad(int awakeMode) override;
    // Clamps the fixed step into [0.0001, 10] and raises the maximum step to at least it; the time
    // scale is brought into [0, 100]. NaN values take the defaults.
    void CheckConsistency() override;
    int GetClassIDVirtual() const override { return ClassID::TimeManager; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // The manager of slot 7; null before the global managers exist.
    static TimeManager* Get();

    // Advances the frame clock once per frame: the first frame after a reset or level load stands
    // still, the next one advances by a short step, later ones follow real time clamped to the
    // maximum step and scaled by the time scale.
    void Update();
    // The fixed-step loop's condition: true while another fixed step fits into the frame time.
    bool StepFixedTime();
    void ResetTime();
    void SetDynamicTime(double time);
    void DidLoadLevel();
    void RequestShortStep() { m_ShortStep = true; }

    // Logs and keeps the old value outside [0, 100].
    void SetTimeScale(float scale);
    void SetFixedDeltaTime(float step);
    void SetMaximumDeltaTime(float step);
    void SetCaptureFramerate(int rate) { m_CaptureFramerate = rate; }

    // Real time since the last reset.
    double RealtimeSinceStartup();
    // The frame limiter: waits until one period of fps has passed since the last frame's deadline.
    void WaitForTargetFrameRate(float fps);
    // Seconds the frame limiter has waited in all, so a measurement of the frames can leave the
    // pacing out and keep only the work.
    double GetFrameLimiterWaitedSeconds() const { return m_LimiterWaitedSeconds; }

    // What scripts read (Time.*).
    float GetCurTime() const { return static_cast<float>(m_ActiveTime.currentTime); }
    float GetTimeSinceLevelLoad() const { return static_cast<float>(m_ActiveTime.currentTime + m_LevelLoadOffset); }
    float GetDeltaTime() const { return m_ActiveTime.deltaTime; }
    float GetSmoothDeltaTime() const { return m_ActiveTime.smoothDeltaTime; }
    float GetFixedTime() const { return static_cast<float>(m_FixedTime.currentTime); }
    float GetUnscaledTime() const { return static_cast<float>(m_LastRealTime); }
    float GetUnscaledDeltaTime() const { return static_cast<float>(m_UnscaledDeltaTime); }
    float GetFixedDeltaTime() const { return m_FixedTime.deltaTime; }
    float GetMaximumDeltaTime() const { return m_MaximumDeltaTime; }
    float GetTimeScale() const { return m_TimeScale; }
    int GetFrameCount() const { return m_FrameCount; }
    int GetRenderedFrameCount() const { return m_RenderedFrameCount; }
    int GetCaptureFramerate() const { return m_CaptureFramerate; }
    bool IsInsideFixedStep() const { return m_InsideFixedStep; }

    const TimeHolder& GetActiveTime() const { return m_ActiveTime; }
    const TimeHolder& GetDynamicTime() const { return m_DynamicTime; }
    const TimeHolder& GetFixedTimeHolder() const { return m_FixedTime; }
    double GetZeroTime() const { return m_ZeroTime; }
    double GetLimiterLastFrameTime() const { return m_LimiterLastFrameTime; }

    // Null restores the system clock. The clock must outlive its use here.
    void SetFrameClock(FrameClock* clock);

private:
    // The limiter's wait, from now (the clock read on entry).
    void PaceFrame(float fps, double now);
    double Now() const;
    // Frame clock advanced to currentTime by real time at scale 1 (zeroTime stays).
    void AdvanceDynamicTimeByRealTime(double now);

    TimeHolder m_FixedTime;
    TimeHolder m_DynamicTime;
    TimeHolder m_ActiveTime;
    bool m_FirstFrame = true;
    bool m_ShortStep = true;
    bool m_FirstFixedStep = true;
    int m_FrameCount = 0;
    int m_RenderedFrameCount = 0;
    int m_CaptureFramerate = 0;
    double m_ZeroTime = 0.0;
    double m_StartupRealTime = 0.0;
    double m_LevelLoadOffset = 0.0;
    double m_LastRealTime = 0.0;
    double m_UnscaledDeltaTime = 0.0;
    bool m_InsideFixedStep = false;
    float m_TimeScale = 1.0f;
    float m_MaximumDeltaTime = 1.0f / 3.0f;
    double m_LimiterLastFrameTime = 0.0;
    double m_LimiterWaitedSeconds = 0.0;
    FrameClock* m_Clock;
};

template <typename TransferFunction>
void TimeManager::Transfer(TransferFunction& transfer)
{
    GlobalGameManager::Transfer(transfer);
    transfer.Transfer(m_FixedTime.deltaTime, "Fixed Timestep");
    transfer.Transfer(m_MaximumDeltaTime, "Maximum Allowed Timestep");
    transfer.Transfer(m_TimeScale, "m_TimeScale");
}

Object* ProduceTimeManager(MemoryLabel label, ObjectCreationMode mode);

// The process-wide target frame rate (-1: none), stored without checks.
int GetTargetFrameRate();
void SetTargetFrameRate(int rate);

// The rate the frame limiter aims at: the target frame rate, or with vertical sync the screen's
// refresh rate (60 when unknown) divided by the sync count; anything not above 0 or above 1000
// gives 1000.
float FrameLimiterTargetFps(int vSyncCount);

// The largest vertical-sync count the device honours: its capability, and at most 1 for a windowed
// Direct3D 9 device.
int FrameLimiterVSyncCap(int deviceMaxVSyncCount, bool windowed, int renderer);
// The limiter paces the frame unless vertical sync does.
inline bool FrameLimiterShouldWait(int vSyncCount, int vSyncCap)
{
    return vSyncCount == 0 || vSyncCount > vSyncCap;
}

// The player loop's time step: the frame limiter (unless vertical sync paces the frames), then
// TimeManager::Update. Does nothing without a time manager.
void UpdateFrameTime();
