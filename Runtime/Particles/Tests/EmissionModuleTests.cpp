#include "Runtime/Particles/EmissionModule.h"
#include "Runtime/Particles/Tests/StoredFormTestUtil.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace
{
using EmissionHolder = ModuleHolder<EmissionModule>;

struct StepCounts
{
    std::uint32_t total = 0;
    std::uint32_t fromRate = 0;
};

StepCounts Step(const EmissionModule& module, ParticleSystemEmissionState& state, float from, float to, float dt,
                float duration, Vector3f velocity = Vector3f(0.0f, 0.0f, 0.0f))
{
    StepCounts counts;
    module.CalculateEmission(state, counts.total, counts.fromRate, velocity, from, to, dt, duration);
    return counts;
}
} // namespace

TEST(EmissionModule, RateCarriesItsFractionAcrossSteps)
{
    EmissionModule module;
    EXPECT_TRUE(module.GetEnabled());
    EXPECT_EQ(module.GetRate().GetScalar(), 1.0f);
    EXPECT_EQ(module.GetBurstCount(), 0);
    EXPECT_EQ(module.GetBurstParticleCount(3), 30);

    // 2.5 particles a step: 2, 3, 2, 3.
    module.GetRate().SetScalar(25.0f);
    ParticleSystemEmissionState state;
    std::vector<std::uint32_t> counts;
    for (int i = 0; i < 4; ++i)
        counts.push_back(Step(module, state, 0.1f * static_cast<float>(i), 0.1f * static_cast<float>(i + 1), 0.1f, 10.0f).fromRate);
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{2, 3, 2, 3}));
    EXPECT_NEAR(state.stepFraction, 0.4f, 1e-5f);

    // A step of zero length: nothing from the rate, the whole step for one particle.
    ParticleSystemEmissionState still;
    const StepCounts zero = Step(module, still, 0.5f, 0.5f, 0.0f, 10.0f);
    EXPECT_EQ(zero.total, 0u);
    EXPECT_EQ(still.stepFraction, 1.0f);
}

TEST(EmissionModule, LoopingStepEmitsTheTailAndTheNewCycle)
{
    EmissionModule module;
    module.GetRate().SetScalar(10.0f);
    module.SetBurstCount(4);
    module.SetBurst(0, 0.95f, 1);   // in [0.9, 1.0001)
    module.SetBurst(1, 1.0f, 10);   // the end of the cycle still fires
    module.SetBurst(2, 0.05f, 100); // in [0, 0.1)
    module.SetBurst(3, 0.5f, 1000); // outside the step
    ParticleSystemEmissionState state;
    const StepCounts counts = Step(module, state, 0.9f, 0.1f, 0.2f, 1.0f);
    EXPECT_EQ(counts.fromRate, 2u);
    EXPECT_EQ(counts.total, 2u + 1u + 10u + 100u);

    // Bursts at 0 fire at the start of every cycle; with no burst in use the arrays are ignored.
    module.SetBurst(0, 0.0f, 7);
    module.SetBurstCount(1);
    EXPECT_EQ(Step(module, state, 0.0f, 0.1f, 0.1f, 1.0f).total, 1u + 7u);
    module.SetBurstCount(0);
    EXPECT_EQ(module.BurstsInRange(-1.0f, 2.0f), 0u);
}

TEST(EmissionModule, NegativeRatesAndDistanceMode)
{
    EmissionModule module;
    module.SetBurstCount(1);
    module.SetBurst(0, 0.0f, 5);
    module.GetRate().SetScalar(-10.0f); // from a script: no clamp, still nothing from the rate
    ParticleSystemEmissionState state;
    StepCounts counts = Step(module, state, 0.0f, 0.5f, 0.5f, 1.0f);
    EXPECT_EQ(counts.fromRate, 0u);
    EXPECT_EQ(counts.total, 5u);
    module.CheckConsistency();
    EXPECT_EQ(module.GetRate().GetScalar(), 0.0f);

    // Distance mode: particles per unit travelled, bursts never.
    module.SetType(EmissionModule::kDistanceBased);
    module.GetRate().SetScalar(4.0f);
    ParticleSystemEmissionState distance;
    EXPECT_EQ(Step(module, distance, 0.0f, 0.5f, 0.5f, 1.0f).total, 0u); // standing still
    counts = Step(module, distance, 0.0f, 0.5f, 0.5f, 1.0f, Vector3f(0.0f, 3.0f, 4.0f));
    EXPECT_EQ(counts.fromRate, 10u); // 5 units a second for half a second at 4 a unit
    EXPECT_EQ(counts.total, 10u);
}

TEST(EmissionModule, ScriptRatesBeyondAnyCountKeepTheBurstsOnTop)
{
    // Rates from a script are not clamped; the rate's count stops at the largest count, and the
    // bursts of the step never wrap the total back to a few particles.
    const struct
    {
        float rate;
        std::uint32_t fromRate;
        std::uint32_t total;
    } rows[] = {
        {std::numeric_limits<float>::infinity(), 4294967040u, UINT32_MAX},
        {1e30f, 4294967040u, UINT32_MAX},
        {std::numeric_limits<float>::quiet_NaN(), 0u, 65535u + 2u},
        {20.0f, 2u, 2u + 65535u + 2u},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.rate);
        EmissionModule module;
        module.GetRate().SetScalar(row.rate);
        module.SetBurstCount(2);
        module.SetBurst(0, 0.0f, 65535);
        module.SetBurst(1, 0.05f, 2);
        ParticleSystemEmissionState state;
        const StepCounts counts = Step(module, state, 0.0f, 0.1f, 0.1f, 1.0f);
        EXPECT_EQ(counts.fromRate, row.fromRate);
        EXPECT_EQ(counts.total, row.total);
    }
}

TEST(EmissionModule, StoredFormInBothByteOrdersAndItsClamps)
{
    EmissionHolder source;
    source.module.SetEnabled(false);
    source.module.SetType(EmissionModule::kDistanceBased);
    source.module.GetRate().SetScalar(12.5f);
    source.module.SetBurstCount(3);
    source.module.SetBurst(0, 0.25f, 11);
    source.module.SetBurst(1, -2.0f, 12); // a negative time fires at 0 after loading
    source.module.SetBurst(2, 1.5f, 13);
    source.module.SetBurst(3, -4.0f, 14); // not in use: left alone
    source.after = 77;

    const TypeTree tree = BuildTypeTree(source);
    const TypeTree* node = FindTypeTreeChildByPath(tree, "EmissionModule");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(std::string(node->m_Type.c_str()), "EmissionModule");
    EXPECT_EQ(StoredFields(tree, "EmissionModule"),
              (std::vector<std::string>{"enabled:bool", "m_Type:int", "rate:MinMaxCurve", "cnt0:UInt16", "cnt1:UInt16",
                                        "cnt2:UInt16", "cnt3:UInt16", "time0:float", "time1:float", "time2:float",
                                        "time3:float", "m_BurstCount:UInt8"}));
    EXPECT_NE(node->m_Children.front().m_MetaFlag & TransferMetaFlags::AlignAfterField, 0u);
    EXPECT_NE(node->m_Children.back().m_MetaFlag & TransferMetaFlags::AlignAfterField, 0u);

    ReadInEveryForm(source, [](const EmissionHolder& read) {
        EXPECT_EQ(read.after, 77);
        EXPECT_FALSE(read.module.GetEnabled());
        EXPECT_EQ(read.module.GetType(), EmissionModule::kDistanceBased);
        EXPECT_EQ(read.module.GetRate().GetScalar(), 12.5f);
        EXPECT_EQ(read.module.GetBurstCount(), 3);
        const float times[] = {0.25f, 0.0f, 1.5f, -4.0f};
        for (int i = 0; i < EmissionModule::kMaxBursts; ++i)
        {
            EXPECT_EQ(read.module.GetBurstTime(i), times[i]) << i;
            EXPECT_EQ(read.module.GetBurstParticleCount(i), 11 + i) << i;
        }
    });
}

TEST(EmissionModule, DamagedStoredValuesAreClamped)
{
    // A burst count past the four entries, and a negative or NaN rate, as a damaged file holds them.
    struct Case
    {
        std::uint8_t storedBurstCount;
        float storedRate;
        int burstCount;
        float rate;
    };
    const Case cases[] = {
        {4, 3.0f, 4, 3.0f},
        {5, -1.0f, 4, 0.0f},
        {255, std::numeric_limits<float>::quiet_NaN(), 4, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.storedBurstCount));
        EmissionHolder source;
        source.module.SetBurstCount(4);
        source.module.GetRate().SetScalar(c.storedRate);
        ByteArray bytes = WriteValue(source);
        // m_BurstCount is the last byte before the module's closing alignment and m_After.
        const std::size_t burstCountAt = bytes.size() - 4 - 4;
        ASSERT_EQ(bytes[burstCountAt], 4);
        bytes[burstCountAt] = c.storedBurstCount;
        EmissionHolder read;
        EXPECT_FALSE(ReadValue<false>(read, bytes).failed);
        EXPECT_EQ(read.module.GetBurstCount(), c.burstCount);
        EXPECT_EQ(read.module.GetRate().GetScalar(), c.rate);
        EXPECT_EQ(read.module.BurstsInRange(0.0f, 1.0f), 4u * 30u);
    }
}
