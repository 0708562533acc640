/*
 * Checks the tick counter and its conversion to nanoseconds. The counter tests read the real
 * clock, so they assert only order and loose bounds, while the conversion test feeds fixed tick
 * counts and frequencies and expects exact results.
 */
#include "Runtime/Foundation/Time/Timer.h"

#include <gtest/gtest.h>

TEST(Timer, SuccessiveReadsNeverDecrease)
{
    TimerTicks previous = GetHighResolutionTicks();
    for (int i = 0; i < 1000; ++i)
    {
        const TimerTicks now = GetHighResolutionTicks();
        EXPECT_GE(now, previous);
        previous = now;
    }
    // Two reads back to back must lie less than one second of ticks apart.
    EXPECT_LT(GetElapsedTicks(GetHighResolutionTicks()), GetHighResolutionTicksFrequency());
}

TEST(Timer, ConvertsLongIntervalsWithoutOverflow)
{
    struct Case
    {
        const char* name;
        std::uint64_t frequency;
        std::uint64_t ticks;
        std::uint64_t nanoseconds;
    };
    const std::uint64_t hour = 3600;
    // Ten hours at 1 GHz is 3.6e13 ticks, and 10^9 times that no longer fits in 64 bits. In the
    // last row the 2533332 leftover ticks give 999999605.26 ns, cut to 999999605.
    const Case cases[] = {
        {"nanosecond ticks, one second", 1000000000ull, 1000000000ull, 1000000000ull},
        {"nanosecond ticks, ten hours", 1000000000ull, 10 * hour * 1000000000ull, 10 * hour * 1000000000ull},
        {"10 MHz counter, five hours", 10000000ull, 5 * hour * 10000000ull + 3, 5 * hour * 1000000000ull + 300},
        {"3 MHz counter rounds down", 3000000ull, 1, 333},
        {"odd frequency over hours", 2533333ull, 2533333ull * 7200 + 2533332ull, 7200 * 1000000000ull + 999999605ull},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TicksToNanosecondsAtFrequency(c.ticks, c.frequency), c.nanoseconds) << c.name;
    EXPECT_EQ(TicksToNanoseconds(5 * GetHighResolutionTicksFrequency()), 5000000000ull);
}

TEST(Timer, SecondsSinceStartupCountsUp)
{
    const double first = SecondsSinceStartup();
    const double second = SecondsSinceStartup();
    EXPECT_GE(first, 0.0);
    EXPECT_GE(second, first);
}
