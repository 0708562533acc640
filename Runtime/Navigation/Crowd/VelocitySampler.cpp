/*
 * Picks a velocity for one agent by scoring sample velocities against nearby circles and wall
 * segments. A caller clears the sampler, adds the obstacles and then calls Sample, which prepares
 * them for the agent's position, lays out a ring pattern and scores its candidates pass by pass.
 * The winner of a pass becomes the centre of the next, with half the radius. The scoring reads
 * position, radius, settings and inverse factors from members that Sample fills in, so it is only
 * meaningful within that call.
 */
#include "Runtime/Navigation/Crowd/VelocitySampler.h"

#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
float Dot2D(const float* a, const float* b)
{
    return a[0] * b[0] + a[2] * b[2];
}

float Length2D(float x, float z)
{
    return std::sqrt(x * x + z * z);
}

// The squared horizontal distance from a point to a segment.
float DistancePtSegSqr2D(const float* pt, const float* p, const float* q)
{
    // Receives the call's extra output, which is not needed here.
    float t;
    return nmDistancePtSegSqr2D(pt, p, q, t);
}
} // namespace

// Types out of range are clamped, so -1 reads row 0 and 9 reads row 4.
VelocitySamplingParams VelocitySamplingQuality(int avoidanceType)
{
    // Divisions, rings and depth per type; the weights are shared.
    static const std::uint8_t kPattern[5][3] = {{7, 3, 3}, {5, 2, 1}, {5, 2, 2}, {7, 2, 3}, {7, 3, 3}};
    VelocitySamplingParams params;
    const int type = std::clamp(avoidanceType, 0, 4);
    params.patternDivisions = kPattern[type][0];
    params.patternRings = kPattern[type][1];
    params.refinementDepth = kPattern[type][2];
    return params;
}

// Only the counts are cleared; old entries are overwritten as new ones arrive. Sample does not
// reset them, so obstacles carry over to the next agent unless this is called.
void VelocitySampler::Reset()
{
    m_CircleCount = 0;
    m_SegmentCount = 0;
}

// Once the array is full further circles are dropped, so the order of adding decides which ones
// count. The direction and normal stay unset until Prepare.
void VelocitySampler::AddCircle(const float* position, float radius, float weight, const float* velocity,
                                const float* desiredVelocity)
{
    if (m_CircleCount >= kMaxCircles)
        return;
    Circle& circle = m_Circles[m_CircleCount++];
    nmVcopy(circle.position, position);
    circle.radius = radius;
    circle.weight = weight;
    nmVcopy(circle.velocity, velocity);
    nmVcopy(circle.desiredVelocity, desiredVelocity);
}

void VelocitySampler::AddSegment(const float* p, const float* q)
{
    if (m_SegmentCount >= kMaxSegments)
        return;
    Segment& segment = m_Segments[m_SegmentCount++];
    nmVcopy(segment.p, p);
    nmVcopy(segment.q, q);
    // Depends on the agent's position, which is first known in Prepare.
    segment.touching = false;
}

// Computes what depends on the agent but not on the candidate, once per Sample. It must run before
// the scoring, which reads direction, normal and touching.
void VelocitySampler::Prepare(const float* position, const float* desiredVelocity)
{
    for (int i = 0; i < m_CircleCount; ++i)
    {
        Circle& circle = m_Circles[i];
        // With nearly coincident centres there is no usable direction, so x is set to 1 to keep
        // the normalisation from dividing by about zero.
        nmVsub(circle.direction, circle.position, position);
        if (nmVlenSqr(circle.direction) < 0.00001f)
            circle.direction[0] = 1.0f;
        nmVnormalize(circle.direction);
        float dv[3];
        // The normal points to the side that gets penalised. For a circle straight ahead on x with
        // equal desired velocities the test value is 0, the normal is +z and passing on -z is
        // cheaper. If the other wants to go 1 faster towards -z, the value is 1 and the normal
        // flips to -z.
        nmVsub(dv, circle.desiredVelocity, desiredVelocity);
        // The side to pass on follows how the two desired velocities differ.
        if (circle.direction[2] * dv[0] - circle.direction[0] * dv[2] < 0.01f)
            nmVset(circle.normal, -circle.direction[2], 0.0f, circle.direction[0]);
        else
            nmVset(circle.normal, circle.direction[2], 0.0f, -circle.direction[0]);
    }
    for (int i = 0; i < m_SegmentCount; ++i)
    {
        Segment& segment = m_Segments[i];
        // The limit is squared: the agent touches a wall within 0.01 of its centre.
        segment.touching = DistancePtSegSqr2D(position, segment.p, segment.q) < 0.0001f;
    }
}

// Solves a*t*t - 2*b*t + c = 0, the times at which the centres are r apart. For centres 3 apart,
// radii of 0.5 and speed 1: a = 1, b = 3, c = 8, the root is 1 and the times are 2 and 4.
// Overlapping circles give a negative t0, and circles left behind give two negative times. On
// false, t0 and t1 are not written.
bool VelocitySampler::SweepCircleCircle(const float* c0, float r0, const float* v, const float* c1, float r1,
                                        float& t0, float& t1)
{
    float s[3];
    nmVsub(s, c1, c0);
    const float r = r0 + r1;
    const float a = Dot2D(v, v);
    // Speeds below 0.01 are rejected, even for overlapping circles, since a is the divisor below.
    if (a < 0.0001f)
        return false;
    const float b = Dot2D(v, s);
    const float c = Dot2D(s, s) - r * r;
    const float disc = b * b - a * c;
    if (disc < 0.0f)
        return false;
    const float root = std::sqrt(disc);
    t0 = (b - root) / a;
    t1 = (b + root) / a;
    return true;
}

// Adds up penalties, so lower is better: distance from the desired and current velocities, the
// passing side, and how soon something is hit.
float VelocitySampler::ScoreCandidate(const float* candidate, const float* velocity,
                                      const float* desiredVelocity) const
{
    // Starting at the horizon means that later contacts do not count.
    float t = m_Params.horizonTime;
    float side = 0.0f;
    for (int i = 0; i < m_CircleCount; ++i)
    {
        const Circle& circle = m_Circles[i];
        float vab[3];
        // The candidate relative to a blend of both current velocities. With weight 1 the circle's
        // own velocity is subtracted; with 0.5 it is the average, so for velocities 1 and -1
        // nothing is subtracted and a candidate of 1 stays 1.
        for (int k = 0; k < 3; ++k)
            vab[k] = candidate[k] - (velocity[k] + (circle.velocity[k] - velocity[k]) * circle.weight);
        side += std::clamp(std::min(0.5f + 0.5f * Dot2D(circle.direction, vab), 2.0f * Dot2D(circle.normal, vab)),
                           0.0f, 1.0f);
        float t0, t1;
        if (!SweepCircleCircle(m_Position, m_Radius, vab, circle.position, circle.radius, t0, t1))
            continue;
        // Already overlapping: the negative entry time still pushes the agents apart.
        if (t0 < 0.0f && t1 > 0.0f)
            t0 = -t0 * 0.5f;
        // Keeps the earliest contact. An overlap with times -0.5 and 1.5 arrives here as 0.25,
        // while a circle already left behind still has a negative time and is skipped.
        if (t0 >= 0.0f && t0 < t)
            t = t0;
    }
    // Averaged, so the side term stays within 0 to 1 however many circles there are. The check
    // avoids dividing by zero.
    if (m_CircleCount > 0)
        side /= float(m_CircleCount);

    float wallTime = m_Params.horizonTime;
    for (int i = 0; i < m_SegmentCount; ++i)
    {
        const Segment& segment = m_Segments[i];
        float d[3];
        nmVsub(d, segment.q, segment.p);
        // The order of p and q decides which side is free. For a wall from x = -5 to 5, candidates
        // with negative z pass; moving along the wall counts as moving into it. An impact time of
        // 0 cannot be beaten, so the loop ends.
        if (segment.touching)
        {
            // Moving away from a wall the agent touches is free; into it, the impact is now.
            if (d[2] * candidate[0] - candidate[2] * d[0] > 0.0f)
                continue;
            wallTime = 0.0f;
            break;
        }
        // Close to zero when the candidate runs parallel to the wall or stands still, and then
        // there is no crossing to compute.
        const float den = candidate[2] * d[0] - candidate[0] * d[2];
        if (std::fabs(den) < 0.000001f)
            continue;
        float e[3];
        nmVsub(e, m_Position, segment.p);
        // Crosses the path of the agent's centre with the segment. From the origin with candidate
        // (0, 1) and a wall from (-5, 1) to (5, 1), den is 10, the hit comes at time 1 and lies at
        // 0.5 along the wall.
        const float hitTime = (d[2] * e[0] - d[0] * e[2]) / den;
        const float along = (e[0] * candidate[2] - e[2] * candidate[0]) / den;
        if (hitTime < 0.0f || along < 0.0f || along > 1.0f)
            continue;
        wallTime = std::min(wallTime, hitTime);
    }
    // Wall times count double, so a wall 0.5 away in time weighs like an agent at 1. With no wall
    // hit, this leaves t unchanged.
    t = std::min(t, 2.0f * wallTime);

    const float fromDesired = Length2D(candidate[0] - desiredVelocity[0], candidate[2] - desiredVelocity[2]);
    const float fromCurrent = Length2D(candidate[0] - velocity[0], candidate[2] - velocity[2]);
    // Dividing by the top speed makes the weights independent of how fast the agent is. With the
    // default weight and horizon, the impact term grows from about 0.91 at the horizon to 10 at
    // time 0.
    return m_Params.desiredVelocityWeight * fromDesired * m_InvMaxSpeed +
           m_Params.currentVelocityWeight * fromCurrent * m_InvMaxSpeed + m_Params.sideWeight * side +
           m_Params.impactTimeWeight / (m_InvHorizonTime * t + 0.1f);
}

// Writes x and z pairs for a unit circle, so the buffer needs two floats per sample, up to 129
// samples after clamping.
int VelocitySampler::BuildPattern(const VelocitySamplingParams& params, const float* desiredVelocity, float* pattern)
{
    const int divisions = std::clamp(int(params.patternDivisions), 1, kMaxPatternDivisions);
    const int rings = std::clamp(int(params.patternRings), 1, kMaxPatternRings);
    const float da = 6.2831854820251465f / float(divisions);
    const float a0 = std::atan2(desiredVelocity[2], desiredVelocity[0]);
    int n = 0;
    pattern[n * 2 + 0] = 0.0f;
    pattern[n * 2 + 1] = 0.0f;
    ++n;
    for (int j = 0; j < rings; ++j)
    {
        // Rings go from the outside in; three rings have radii 1, 2/3 and 1/3.
        const float r = float(rings - j) / float(rings);
        // Odd rings are turned by half a division so that their points fall between those of the
        // neighbouring rings.
        float angle = (j & 1) != 0 ? a0 + da * 0.5f : a0;
        for (int i = 0; i < divisions; ++i)
        {
            pattern[n * 2 + 0] = std::cos(angle) * r;
            pattern[n * 2 + 1] = std::sin(angle) * r;
            ++n;
            angle += da;
        }
    }
    return n;
}

// The obstacles must have been added before this call. Without them the desired velocity is passed
// through unchanged, including y.
int VelocitySampler::Sample(const float* position, float radius, float maxSpeed, const float* velocity,
                            const float* desiredVelocity, const VelocitySamplingParams& params, float* newVelocity)
{
    if (m_CircleCount == 0 && m_SegmentCount == 0)
    {
        nmVcopy(newVelocity, desiredVelocity);
        return 0;
    }
    // Written before the inputs are read, so newVelocity must not share storage with velocity or
    // desiredVelocity. It is also the answer when the speed is too small to divide by.
    nmVset(newVelocity, 0.0f, 0.0f, 0.0f);
    if (maxSpeed < 0.00001f)
        return 0;
    nmVcopy(m_Position, position);
    m_Radius = radius;
    Prepare(position, desiredVelocity);
    m_Params = params;
    m_InvHorizonTime = 1.0f / params.horizonTime;
    m_InvMaxSpeed = 1.0f / maxSpeed;

    float pattern[kMaxSamples * 2];
    const int samples = BuildPattern(params, desiredVelocity, pattern);

    // Centre and radius share the top speed. With bias 0.7 and top speed 1, a desired speed of 1
    // puts the centre at 0.7 and the radius at 0.3, so the outer ring just reaches the desired
    // velocity.
    float cr = maxSpeed * (1.0f - params.velocityBias);
    float centre[3] = {desiredVelocity[0] * params.velocityBias, 0.0f, desiredVelocity[2] * params.velocityBias};
    // The margin of 0.001 keeps candidates at full speed from being lost to rounding.
    const float limit = (maxSpeed + 0.001f) * (maxSpeed + 0.001f);
    int scored = 0;
    for (int pass = 0; pass < params.refinementDepth; ++pass)
    {
        float best = FLT_MAX;
        // Stays zero if every candidate of the pass is too fast; a following pass then searches
        // around zero.
        float bestVelocity[3] = {0.0f, 0.0f, 0.0f};
        for (int i = 0; i < samples; ++i)
        {
            const float candidate[3] = {centre[0] + pattern[i * 2 + 0] * cr, 0.0f, centre[2] + pattern[i * 2 + 1] * cr};
            if (candidate[0] * candidate[0] + candidate[2] * candidate[2] > limit)
                continue;
            const float penalty = ScoreCandidate(candidate, velocity, desiredVelocity);
            ++scored;
            // On equal penalties the earlier sample wins, and the centre comes first in the
            // pattern.
            if (penalty < best)
            {
                best = penalty;
                nmVcopy(bestVelocity, candidate);
            }
        }
        nmVcopy(centre, bestVelocity);
        // Starting from 0.3, three passes search radii of 0.3, 0.15 and 0.075.
        cr *= 0.5f;
    }
    nmVcopy(newVelocity, centre);
    return scored;
}
