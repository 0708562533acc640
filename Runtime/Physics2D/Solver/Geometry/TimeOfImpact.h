#pragma once
// Time of impact of two moving convex shape children over a step:
// conservative advancement with a separating-axis root finder.

#include "Runtime/Physics2D/Solver/Geometry/Distance.h"

struct p2TOIInput
{
    p2DistanceProxy proxyA;
    p2DistanceProxy proxyB;
    p2Sweep sweepA;
    p2Sweep sweepB;
    // Fraction of the step searched, at most 1.
    float tMax = 1.0f;
};

struct p2TOIOutput
{
    enum State
    {
        e_unknown = 0,
        e_failed = 1,
        e_overlapped = 2,
        e_touching = 3,
        e_separated = 4
    };

    State state = e_unknown;
    float t = 0.0f;
};

void p2TimeOfImpact(p2TOIOutput* output, const p2TOIInput* input);

// Query statistics; plain globals, reset by nobody.
extern int32 p2_toiCalls;
extern int32 p2_toiIters;
extern int32 p2_toiMaxIters;
extern int32 p2_toiRootIters;
extern int32 p2_toiMaxRootIters;
extern float p2_toiTime;
extern float p2_toiMaxTime;
