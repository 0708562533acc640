#pragma once

// The common part of every particle system module: whether the system runs it. Every stored
// module record opens with this flag and an alignment to four bytes.
class ParticleSystemModule
{
public:
    explicit ParticleSystemModule(bool enabled) : m_Enabled(enabled) {}

    bool GetEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled) { m_Enabled = enabled; }

protected:
    template <typename TransferFunction>
    void TransferBase(TransferFunction& transfer)
    {
        transfer.Transfer(m_Enabled, "enabled");
        transfer.Align();
    }

private:
    bool m_Enabled;
};

// At least 0: negative values and NaN to 0.
inline float PositiveOrZero(float value)
{
    return value > 0.0f ? value : 0.0f;
}

// The emission accumulator a system keeps (and each queued sub-emitter event): the share of a step
// one new particle takes, and the fraction of a particle carried to the next step. Zeroed whenever
// emission starts afresh.
struct ParticleSystemEmissionState
{
    float stepFraction = 0.0f;
    float remainder = 0.0f;

    void Clear() { stepFraction = remainder = 0.0f; }
};
