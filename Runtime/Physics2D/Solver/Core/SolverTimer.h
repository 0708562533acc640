#pragma once
// Millisecond timer for step phases and the time-of-impact statistics,
// based on the monotonic high-resolution clock.

class p2Timer
{
public:
    // Starts the timer.
    p2Timer();
    void Reset();
    // Milliseconds since construction or the last Reset.
    float GetMilliseconds() const;

private:
    double m_start;
};
