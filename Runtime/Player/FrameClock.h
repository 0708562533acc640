#pragma once

// The real-time source of the time manager and the frame limiter. The player reads the monotonic
// clock and sleeps the thread; tests hand in a clock they drive themselves, so that frame timing
// is checked without waiting.
class FrameClock
{
public:
    virtual ~FrameClock() = default;
    // Seconds since start-up.
    virtual double Now() = 0;
    // Gives up the thread for about this many seconds (the granularity is the system's).
    virtual void Sleep(double seconds) = 0;
};

// SecondsSinceStartup and Thread::SleepSeconds.
FrameClock& GetSystemFrameClock();
