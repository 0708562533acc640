#pragma once

// Range helpers shared by the fast curve forms.
#include <cmath>
#include <utility>

inline void IncludeInRange(std::pair<float, float>& range, float value)
{
    range.first = std::fmin(range.first, value);
    range.second = std::fmax(range.second, value);
}

// The twice-integrated forms are sampled at twenty points over (0, 1], both forms, from (0, 0).
template <typename Form>
std::pair<float, float> SampleDoubleIntegratedRange(const Form& maxForm, const Form& minForm)
{
    std::pair<float, float> range(0.0f, 0.0f);
    float t = 0.05f;
    for (int i = 0; i < 20; ++i)
    {
        IncludeInRange(range, maxForm.EvaluateDoubleIntegrated(t));
        IncludeInRange(range, minForm.EvaluateDoubleIntegrated(t));
        t += 0.05f;
    }
    return range;
}
