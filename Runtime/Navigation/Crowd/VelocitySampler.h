#pragma once

#include <cstdint>

// The sampling settings of one avoidance type.
struct VelocitySamplingParams
{
    float velocityBias = 0.7f;
    float desiredVelocityWeight = 0.2f;
    float currentVelocityWeight = 0.1f;
    float sideWeight = 0.8f;
    float impactTimeWeight = 1.0f;
    float horizonTime = 2.0f;
    std::uint8_t patternDivisions = 7;
    std::uint8_t patternRings = 3;
    std::uint8_t refinementDepth = 3;
};

// The settings of the five avoidance types: 0 none (never read), then low, medium, good and
// high quality, which differ only in divisions, rings and refinement depth.
VelocitySamplingParams VelocitySamplingQuality(int avoidanceType);

// Chooses a velocity near the desired one that keeps clear of nearby agents (moving circles)
// and walls (segments): candidates on rings around a centre are scored and the best one
// becomes the centre of a finer pass. Only x and z take part; y is carried along.
class VelocitySampler
{
public:
    static constexpr int kMaxCircles = 8;
    static constexpr int kMaxSegments = 8;
    static constexpr int kMaxPatternDivisions = 32;
    static constexpr int kMaxPatternRings = 4;
    static constexpr int kMaxSamples = 1 + kMaxPatternDivisions * kMaxPatternRings;

    void Reset();
    // A ninth circle or segment is ignored. weight is the share of the avoidance the circle's
    // owner leaves to this agent (1: the other keeps its course, 0.5: both turn equally).
    void AddCircle(const float* position, float radius, float weight, const float* velocity,
                   const float* desiredVelocity);
    void AddSegment(const float* p, const float* q);
    int GetCircleCount() const { return m_CircleCount; }
    int GetSegmentCount() const { return m_SegmentCount; }

    // Writes the chosen velocity and answers how many candidates were scored.
    int Sample(const float* position, float radius, float maxSpeed, const float* velocity,
               const float* desiredVelocity, const VelocitySamplingParams& params, float* newVelocity);

    // The sample pattern of the settings: (0, 0) and then the rings; answers the count.
    static int BuildPattern(const VelocitySamplingParams& params, const float* desiredVelocity, float* pattern);

    // Entry and exit times of a circle at c0 moving with v against a still one at c1 (x and z);
    // false when they never touch or v is too short. Shared with the benchmark's baseline.
    static bool SweepCircleCircle(const float* c0, float r0, const float* v, const float* c1, float r1, float& t0,
                                  float& t1);

private:
    struct Circle
    {
        float position[3];
        float velocity[3];
        float radius;
        float weight;
        float desiredVelocity[3];
        float direction[3];
        float normal[3];
    };
    struct Segment
    {
        float p[3];
        float q[3];
        bool touching;
    };

    void Prepare(const float* position, const float* desiredVelocity);
    float ScoreCandidate(const float* candidate, const float* velocity, const float* desiredVelocity) const;

    VelocitySamplingParams m_Params;
    float m_InvHorizonTime = 0.0f;
    float m_InvMaxSpeed = 0.0f;
    float m_Position[3] = {};
    float m_Radius = 0.0f;
    Circle m_Circles[kMaxCircles];
    Segment m_Segments[kMaxSegments];
    int m_CircleCount = 0;
    int m_SegmentCount = 0;
};
