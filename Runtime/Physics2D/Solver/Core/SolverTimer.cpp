#include "Runtime/Physics2D/Solver/Core/SolverTimer.h"

#include <ctime>

namespace
{
// Milliseconds per counter tick; 0 until the first timer is made. The counter
// here counts nanoseconds of the monotonic clock.
double g_TimerInverseFrequency = 0.0;

double ReadPerformanceCounter()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

double ReadPerformanceFrequency()
{
    return 1e9;
}
}

p2Timer::p2Timer()
{
    if (g_TimerInverseFrequency == 0.0)
    {
        double frequency = ReadPerformanceFrequency();
        if (frequency > 0.0)
            g_TimerInverseFrequency = 1000.0 / frequency;
    }
    m_start = ReadPerformanceCounter();
}

void p2Timer::Reset()
{
    m_start = ReadPerformanceCounter();
}

float p2Timer::GetMilliseconds() const
{
    return static_cast<float>((ReadPerformanceCounter() - m_start) * g_TimerInverseFrequency);
}
