/*
 * Resolves stored sub-emitter references to particle systems, and triggers the birth sub-emitters
 * of living particles on each update. Update reads the prepared data in the state, not the
 * references, and keeps an emission remainder per particle and birth entry between calls.
 */
#include "Runtime/Particles/SubModule.h"

#include "Runtime/Particles/ParticleSystem.h"

int SubModule::GetEmitters(int kind, ParticleSystem* out[kSlotsPerKind]) const
{
    int count = 0;
    for (const PPtr<ParticleSystem>& slot : emitters[kind])
    {
        // A stored reference may name an object of any class.
        Object* object = slot.IsNull() ? nullptr : InstanceIDToObjectOfClass(slot.GetInstanceID(), ClassID::ParticleSystem);
        // Unresolved slots leave no gap: an empty slot followed by a valid one fills out[0] and
        // returns 1. Entries past the count stay unwritten.
        if (object != nullptr)
            out[count++] = static_cast<ParticleSystem*>(object);
    }
    return count;
}

int SubModule::CountEmitters(int kind) const
{
    ParticleSystem* systems[kSlotsPerKind];
    return GetEmitters(kind, systems);
}

int SubModule::GetAllEmitters(ParticleSystem* out[kKindCount * kSlotsPerKind]) const
{
    for (int i = 0; i < kKindCount * kSlotsPerKind; ++i)
        out[i] = nullptr;
    int count = 0;
    for (int kind = 0; kind < kKindCount; ++kind)
        count += GetEmitters(kind, out + count);
    return count;
}

void SubModule::Update(ParticleSystem& system, const ParticleSystemState& st, ParticleSystemParticles& p,
                       std::size_t from, std::size_t to, float deltaTime) const
{
    const dynamic_array<SubEmitterData>& births = st.subEmitters[kBirth];
    const std::size_t accumulators = static_cast<std::size_t>(p.GetNumEmitAccumulators());
    // Entry k owns accumulator k, so births without an accumulator are skipped.
    for (std::size_t k = 0; k < births.size() && k < accumulators; ++k)
    {
        const SubEmitterData& data = births[k];
        for (std::size_t i = from; i < to && i < p.array_size(); ++i)
        {
            // Age at the start of this step, clamped for particles younger than the step. With 5 s
            // at start, 4.5 s left, a 0.1 s step and a 0.3 s delay, age ends as 0.1.
            float age = (p.startLifetime[i] - p.lifetime[i]) - deltaTime;
            age = age > 0.0f ? age : 0.0f;
            age -= data.startDelay;
            if (!(age >= 0.0f && age < data.cycleLength))
                continue;
            ParticleSystemEmissionState es;
            es.remainder = p.emitAccumulator[k][i];
            system.TriggerSubEmitter(es, data, p, i, kBirth, static_cast<int>(k), age, deltaTime, data.cycleLength);
            // Without this write-back, the next step would restart from the old remainder.
            p.emitAccumulator[k][i] = es.remainder;
        }
    }
}
