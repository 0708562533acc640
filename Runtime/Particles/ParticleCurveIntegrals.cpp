/*
 * Integrates a particle curve once or twice from 0, so that its accumulated value at any age comes
 * from one evaluation instead of stepping. The constructor picks a path and integrates the forms;
 * Evaluate and GetRange then only read them, and must follow the same path and order. If no path
 * fits, kNone stays and both give 0.
 */
#include "Runtime/Particles/ParticleCurveIntegrals.h"

#include "Runtime/Particles/CurveRangeSampling.h"

namespace
{
template <typename Form>
void IntegrateBoth(Form& upper, Form& lower, int order)
{
    // Works in place, so each form may pass through here only once. Any order other than 1 means
    // twice, as in the tests further down.
    for (Form* form : {&upper, &lower})
    {
        if (order == 1)
            form->Integrate();
        else
            form->DoubleIntegrate();
    }
}
} // namespace

CurveIntegrals::CurveIntegrals(const MinMaxCurve& curve, int order) : m_Order(order)
{
    const int state = curve.GetState();
    if (state == MinMaxCurve::kConstant || state == MinMaxCurve::kRandomBetweenConstants)
    {
        // Both values as MinMaxCurve::Evaluate takes them (r 0 and r 1).
        m_Path = kConstants;
        m_Lower = curve.Evaluate(0.0f, 0.0f);
        m_Upper = curve.Evaluate(0.0f, 1.0f);
        return;
    }
    if (curve.IsOptimized())
    {
        m_Path = kFastForm;
        // These are copies: integrating them leaves the curve's own forms usable for plain
        // evaluation.
        m_FastUpper = curve.GetMaxOptimized();
        m_FastLower = curve.GetMinOptimized();
        IntegrateBoth(m_FastUpper, m_FastLower, order);
        return;
    }
    if (curve.BuildPolynomials(m_PolyUpper, m_PolyLower))
    {
        m_Path = kPolynomial;
        IntegrateBoth(m_PolyUpper, m_PolyLower, order);
    }
}

float CurveIntegrals::Evaluate(float t, float r) const
{
    float lower = 0.0f;
    float upper = 0.0f;
    switch (m_Path)
    {
    case kConstants:
    {
        // The integrals of a constant c are c × t and c × t² / 2: for c = 3 at t = 0.5 they are
        // 1.5 and 0.375.
        const float span = m_Order == 1 ? t : 0.5f * t * t;
        lower = m_Lower * span;
        upper = m_Upper * span;
        break;
    }
    case kFastForm:
        lower = m_Order == 1 ? m_FastLower.EvaluateIntegrated(t) : m_FastLower.EvaluateDoubleIntegrated(t);
        upper = m_Order == 1 ? m_FastUpper.EvaluateIntegrated(t) : m_FastUpper.EvaluateDoubleIntegrated(t);
        break;
    case kPolynomial:
        lower = m_Order == 1 ? m_PolyLower.EvaluateIntegrated(t) : m_PolyLower.EvaluateDoubleIntegrated(t);
        upper = m_Order == 1 ? m_PolyUpper.EvaluateIntegrated(t) : m_PolyUpper.EvaluateDoubleIntegrated(t);
        break;
    case kNone:
        break;
    }
    // r does not depend on t, so mixing the two integrals equals integrating the mixed curve.
    // Lower 2 and upper 6 with r 0.25 give 3.
    return lower * (1.0f - r) + upper * r;
}

std::pair<float, float> CurveIntegrals::GetRange() const
{
    switch (m_Path)
    {
    case kConstants:
    {
        // Both integrals are monotonic in t: their ends bound them.
        const float scale = m_Order == 1 ? 1.0f : 0.5f;
        // Starts at 0, the value of the integral at t = 0. Constants -2 and 4 with order 2 give
        // (-1, 2).
        std::pair<float, float> range(0.0f, 0.0f);
        IncludeInRange(range, m_Lower * scale);
        IncludeInRange(range, m_Upper * scale);
        return range;
    }
    case kFastForm:
        return m_Order == 1 ? GetIntegratedRange(m_FastUpper, m_FastLower)
                            : GetDoubleIntegratedRange(m_FastUpper, m_FastLower);
    case kPolynomial:
        return m_Order == 1 ? GetIntegratedRange(m_PolyUpper, m_PolyLower)
                            : GetDoubleIntegratedRange(m_PolyUpper, m_PolyLower);
    case kNone:
        break;
    }
    return std::pair<float, float>(0.0f, 0.0f);
}
