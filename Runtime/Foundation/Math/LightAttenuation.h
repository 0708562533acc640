#pragma once

// Attenuation of a point or spot light at d, the squared distance over the squared range
// (0..1): 1 / (1 + 25 d), faded linearly to 0 over the last 20% of the range (from d = 0.64,
// 0.8 squared), and 0 beyond the range.
inline float LightAttenuation(float d)
{
    constexpr float kFadeStart = 0.64f;
    float attenuation = 1.0f / (1.0f + 25.0f * d);
    if (d >= kFadeStart)
    {
        if (d > 1.0f)
            return 0.0f;
        attenuation *= 1.0f - (d - kFadeStart) / (1.0f - kFadeStart);
    }
    return attenuation;
}
