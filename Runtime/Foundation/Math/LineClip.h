#pragma once

#include <algorithm>

// The part of the line origin + t * direction, for t in [enter, leave] as given, that lies within
// the box [low, high] of N axes. In double, so that a line from far out (or one as long as the
// largest float) keeps the digits that matter near the box. enterAxis is the axis whose face the
// line enters through, -1 when it starts inside; false when it misses the box. A line from so far
// out that its fractions cannot tell the box's sides apart keeps a stretch of no length.
template <int N>
bool ClipLineToBox(const double (&origin)[N], const double (&direction)[N], const double (&low)[N],
                   const double (&high)[N], double& enter, double& leave, int& enterAxis)
{
    enterAxis = -1;
    for (int i = 0; i < N; ++i)
    {
        if (direction[i] == 0.0)
        {
            if (origin[i] < low[i] || origin[i] > high[i])
                return false;
            continue;
        }
        const double nearSide = direction[i] > 0.0 ? low[i] : high[i];
        const double farSide = direction[i] > 0.0 ? high[i] : low[i];
        const double t0 = (nearSide - origin[i]) / direction[i];
        const double t1 = (farSide - origin[i]) / direction[i];
        if (t0 > enter)
        {
            enter = t0;
            enterAxis = i;
        }
        leave = std::min(leave, t1);
        if (enter > leave)
            return false;
    }
    return true;
}
