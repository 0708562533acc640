#pragma once

#include <cstdint>

// A high-resolution tick counter for short intervals (load and integration times, frame timing).
// Ticks are the units of the monotonic clock; their frequency is read once.
typedef std::uint64_t TimerTicks;

TimerTicks GetHighResolutionTicks();
TimerTicks GetElapsedTicks(TimerTicks start);
// Ticks per second.
std::uint64_t GetHighResolutionTicksFrequency();
// Exact for any interval whose result fits in 64 bits (centuries): the whole seconds and the
// remainder are scaled separately, so ticks x 10^9 never has to fit.
std::uint64_t TicksToNanoseconds(TimerTicks ticks);
// The same conversion for a given frequency.
std::uint64_t TicksToNanosecondsAtFrequency(TimerTicks ticks, std::uint64_t frequency);

// Seconds elapsed since the first call, from the monotonic clock.
double SecondsSinceStartup();
