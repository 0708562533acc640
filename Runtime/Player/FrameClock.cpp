/*
 * Reads the engine's start-up timer and sleeps the calling thread, through one stateless clock
 * object made on first request and shared by callers.
 */
#include "Runtime/Player/FrameClock.h"

#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Foundation/Time/Timer.h"

namespace
{
class SystemFrameClock final : public FrameClock
{
public:
    double Now() override { return SecondsSinceStartup(); }
    void Sleep(double seconds) override { Thread::SleepSeconds(seconds); }
};
} // namespace

FrameClock& GetSystemFrameClock()
{
    static SystemFrameClock clock;
    return clock;
}
