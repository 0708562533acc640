#include "Runtime/Foundation/Time/Timer.h"

#include <time.h>

namespace
{
constexpr std::uint64_t kTimerNanosecondsPerSecond = 1000000000ull;

// The monotonic clock counts nanoseconds, so the tick frequency is 10^9 per second.
inline std::uint64_t ReadMonotonicNanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t seconds = static_cast<std::uint64_t>(now.tv_sec);
    return seconds * kTimerNanosecondsPerSecond + static_cast<std::uint64_t>(now.tv_nsec);
}
} // namespace

TimerTicks GetHighResolutionTicks()
{
    return ReadMonotonicNanoseconds();
}

TimerTicks GetElapsedTicks(TimerTicks start)
{
    return GetHighResolutionTicks() - start;
}

std::uint64_t GetHighResolutionTicksFrequency()
{
    return kTimerNanosecondsPerSecond;
}

std::uint64_t TicksToNanosecondsAtFrequency(TimerTicks ticks, std::uint64_t frequency)
{
    // ticks x 10^9 / frequency overflows after 2^64 / 10^9 ticks (18 s at 1 GHz); splitting off
    // the whole seconds keeps the remainder's product below frequency x 10^9, computed in 128 bits.
    const std::uint64_t seconds = ticks / frequency;
    const std::uint64_t remainder = ticks % frequency;
    const unsigned __int128 scaledRemainder = static_cast<unsigned __int128>(remainder) * kTimerNanosecondsPerSecond;
    return seconds * kTimerNanosecondsPerSecond + static_cast<std::uint64_t>(scaledRemainder / frequency);
}

std::uint64_t TicksToNanoseconds(TimerTicks ticks)
{
    return TicksToNanosecondsAtFrequency(ticks, GetHighResolutionTicksFrequency());
}

double SecondsSinceStartup()
{
    static const std::uint64_t start = ReadMonotonicNanoseconds();
    return static_cast<double>(ReadMonotonicNanoseconds() - start) * 1e-9;
}
