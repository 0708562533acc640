#pragma once

#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Particles/MinMaxCurve.h"
#include "Runtime/Particles/ParticleSystemModule.h"

#include <cstdint>

// How many particles a system creates per step: a continuous rate (per second of system time, or
// per unit of distance the emitter travels) plus up to four bursts at fixed times of the cycle.
// The module never touches particles; the update loop places what it asks for.
class EmissionModule : public ParticleSystemModule
{
public:
    enum Type
    {
        kTimeBased = 0,
        kDistanceBased = 1,
    };
    static constexpr int kMaxBursts = 4;

    EmissionModule();

    // Rate scalar at least 0 (a stored negative or NaN becomes 0), fast form rebuilt, times of the
    // bursts in use at least 0. Run after every read.
    void CheckConsistency();

    // The counts of one step from fromTime to toTime (system time within the cycle). total includes
    // the bursts, fromRate only the particles of the rate. Bursts never fire in distance mode.
    void CalculateEmission(ParticleSystemEmissionState& state, std::uint32_t& total, std::uint32_t& fromRate,
                           const Vector3f& emitterVelocity, float fromTime, float toTime, float deltaTime,
                           float duration) const;
    // Sum of the counts of the bursts in use whose time lies in [from, to).
    std::uint32_t BurstsInRange(float from, float to) const;

    int GetType() const { return m_Type; }
    void SetType(int type) { m_Type = type; }
    MinMaxCurve& GetRate() { return m_Rate; }
    const MinMaxCurve& GetRate() const { return m_Rate; }
    int GetBurstCount() const { return m_BurstCount; }
    // Limited to the four entries the module holds.
    void SetBurstCount(int count);
    float GetBurstTime(int index) const { return m_BurstTimes[index]; }
    std::uint16_t GetBurstParticleCount(int index) const { return m_BurstCounts[index]; }
    void SetBurst(int index, float time, std::uint16_t count)
    {
        m_BurstTimes[index] = time;
        m_BurstCounts[index] = count;
    }

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
    static const char* GetTypeString() { return "EmissionModule"; }

private:
    int m_Type = kTimeBased;
    MinMaxCurve m_Rate;
    float m_BurstTimes[kMaxBursts] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::uint16_t m_BurstCounts[kMaxBursts] = {30, 30, 30, 30};
    std::uint8_t m_BurstCount = 0;
};

template <typename TransferFunction>
void EmissionModule::Transfer(TransferFunction& transfer)
{
    TransferBase(transfer);
    transfer.Transfer(m_Type, "m_Type");
    transfer.Transfer(m_Rate, "rate");
    transfer.Transfer(m_BurstCounts[0], "cnt0");
    transfer.Transfer(m_BurstCounts[1], "cnt1");
    transfer.Transfer(m_BurstCounts[2], "cnt2");
    transfer.Transfer(m_BurstCounts[3], "cnt3");
    transfer.Transfer(m_BurstTimes[0], "time0");
    transfer.Transfer(m_BurstTimes[1], "time1");
    transfer.Transfer(m_BurstTimes[2], "time2");
    transfer.Transfer(m_BurstTimes[3], "time3");
    transfer.Transfer(m_BurstCount, "m_BurstCount");
    transfer.Align();
    // A stored count past the four entries would read beyond them.
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        SetBurstCount(m_BurstCount);
}
