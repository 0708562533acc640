/*
 * Steps a legacy particle animator through its emitter and reads the results back from the
 * emitter's particle array and info. The fixture puts an animator beside a silent emitter on one
 * game object; a test sets the animator's public fields, calls UpdateEmitter, and finds the
 * animator's work in the emitter's particles. The autodestruct test runs whole frames instead and
 * lets the delayed call manager carry out the destruction. The stored-value test writes an
 * animator to memory, reads it back whole or damaged into a fresh one, and steps that one so that
 * the values pass through the motion code.
 */
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Particles/Legacy/ParticleAnimator.h"
#include "Runtime/Particles/Legacy/Tests/LegacyParticlesTestSupport.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <cmath>
#include <limits>

namespace
{
class ParticleAnimatorTest : public ParticleEmitterTest
{
protected:
    // A silent emitter with an animator, holding one particle of the velocity, life 100 s.
    ParticleAnimator* MakeAnimated(const Vector3f& velocity, EllipsoidParticleEmitter** emitterOut = nullptr)
    {
        EllipsoidParticleEmitter* emitter = MakeEmitter();
        // With emission off, the particle count after a step depends just on what a test added
        // itself and what the animator removed.
        emitter->SetEmit(false);
        auto* animator = static_cast<ParticleAnimator*>(
            AddComponentUnchecked(*emitter->GetGameObject(), ClassID::ParticleAnimator, nullptr, nullptr));
        // Size 1 and energy 100 are the figures the tests count from: one simulated second leaves
        // an energy of 99.
        emitter->EmitOne(Vector3f(0.0f, 0.0f, 0.0f), velocity, 1.0f, 100.0f, ColorRGBA8(255, 255, 255, 255), 0.0f, 0.0f);
        if (emitterOut != nullptr)
            *emitterOut = emitter;
        return animator;
    }
};

TEST_F(ParticleAnimatorTest, DampingAndGrowthFollowTheSecondsNotTheFrames)
{
    // Every pass simulates one second in total: 1 step of 1 s, 4 of 0.25 s or 10 of 0.1 s.
    for (int frames : {1, 4, 10})
    {
        SCOPED_TRACE(frames);
        EllipsoidParticleEmitter* emitter = nullptr;
        ParticleAnimator* animator = MakeAnimated(Vector3f(4.0f, 0.0f, 0.0f), &emitter);
        // Damping is the share of speed left after a second, so a step has to apply 0.5 to the
        // power of its length. Four quarter steps then give 4 x 0.5 = 2; applying the plain 0.5 in
        // each of them would leave 0.25.
        animator->damping = 0.5f;
        // Growth compounds over time in the same way: size 1 x (1 - 0.5) = 0.5 after the second,
        // whatever the number of steps.
        animator->sizeGrow = -0.5f;
        emitter->maxSize = 3.0f;
        for (int i = 0; i < frames; ++i)
            emitter->UpdateEmitter(1.0f / static_cast<float>(frames));
        ASSERT_EQ(emitter->GetParticleCount(), 1);
        const EmitterParticle& p = emitter->GetParticles()[0];
        EXPECT_NEAR(p.velocity.x, 2.0f, 1e-4f);
        EXPECT_NEAR(p.size, 0.5f, 1e-5f);
        EXPECT_NEAR(p.energy, 99.0f, 1e-4f);
        EXPECT_EQ(emitter->GetInfo().maxParticleSize, 3.0f) << "shrinking particles keep the emitter's size";
        // The bounds have to be taken after the move. With one particle, their corner is exactly
        // that particle's position.
        EXPECT_EQ(emitter->GetInfo().bounds.GetMax(), p.position);
        DestroyObjectImmediate(emitter->GetGameObject());
    }

    // Undamped, a world force and a growing size estimate.
    EllipsoidParticleEmitter* emitter = nullptr;
    ParticleAnimator* animator = MakeAnimated(Vector3f(4.0f, 0.0f, 0.0f), &emitter);
    animator->force = Vector3f(0.0f, -10.0f, 0.0f);
    animator->sizeGrow = 1.0f;
    emitter->maxSize = 1.0f;
    // The size estimate goes by the emitter's maxEnergy and not by the 100 s this particle was
    // given: 1 x 2 x 2 x 2 = 8.
    emitter->maxEnergy = 3.0f;
    emitter->UpdateEmitter(0.5f);
    const EmitterParticle& p = emitter->GetParticles()[0];
    EXPECT_NEAR(p.velocity.x, 4.0f, 1e-5f);
    // Half a second of force: -10 x 0.5 = -5. The undamped x speed moves the particle 4 x 0.5 = 2.
    EXPECT_NEAR(p.velocity.y, -5.0f, 1e-5f);
    EXPECT_NEAR(p.position.x, 2.0f, 1e-5f);
    EXPECT_NEAR(emitter->GetInfo().maxParticleSize, 8.0f, 1e-4f) << "doubling a second over three seconds";
}

TEST_F(ParticleAnimatorTest, ColoursRunThroughTheKeysFromBirthToDeath)
{
    EllipsoidParticleEmitter* emitter = nullptr;
    ParticleAnimator* animator = MakeAnimated(Vector3f(0.0f, 0.0f, 0.0f), &emitter);
    animator->colorAnimation[1] = ColorRGBA8(200, 100, 50, 255);
    animator->colorAnimation[2] = ColorRGBA8(0, 0, 0, 0);
    // The reference is held across the steps below. That works because emission is off and the
    // particle keeps some energy, so the array neither grows nor loses the entry.
    EmitterParticle& p = emitter->GetParticles()[0];
    p.startEnergy = 10.0f;
    // The extra 0.25 is what the next step takes off, so the colour is worked out at energy 6 of
    // 10. Five keys make four spans: 0.4 of the life gone x 4 = 1.6, which lies between keys 1 and
    // 2.
    p.energy = 6.0f + 0.25f;
    emitter->UpdateEmitter(0.25f);
    // 0.6 of the life left: 102 / 256 of the way from key 2 to key 1.
    EXPECT_EQ(p.color.r, 79);
    // The products are cut, not rounded: 100 x 102 / 256 = 39.8 gives 39, and 50 x 102 / 256 =
    // 19.9 gives 19.
    EXPECT_EQ(p.color.g, 39);
    EXPECT_EQ(p.color.b, 19);
    EXPECT_EQ(p.color.a, 101);

    // Falling channels blend the same way.
    EXPECT_NEAR(static_cast<int>(BlendPackedColor(0xFFFFFFFFu, 0u, 102) & 0xFFu), 255 - 255 * 102 / 256, 1);
    // Blending a colour with itself must not lose a unit to rounding in any of the four channels.
    EXPECT_EQ(BlendPackedColor(0x11223344u, 0x11223344u, 200), 0x11223344u);

    // A newborn shows the first key, a dying one the last; a particle without a start energy
    // takes the first.
    animator->colorAnimation[0] = ColorRGBA8(1, 2, 3, 4);
    animator->colorAnimation[4] = ColorRGBA8(250, 240, 230, 220);
    p.startEnergy = 10.0f;
    // After the step the energy is 10 of 10, the very start of the life.
    p.energy = 10.25f;
    emitter->UpdateEmitter(0.25f);
    EXPECT_NEAR(p.color.r, 1, 1);
    EXPECT_NEAR(p.color.a, 4, 1);
    // The step leaves about 0.01: above zero, so the particle is not removed, yet close enough to
    // the end that the colour is within one unit of the last key.
    p.energy = 0.26f;
    emitter->UpdateEmitter(0.25f);
    EXPECT_NEAR(p.color.r, 250, 1);
    p.startEnergy = 0.0f;
    p.energy = 5.0f;
    emitter->UpdateEmitter(0.25f);
    EXPECT_NEAR(p.color.r, 1, 1);
}

TEST_F(ParticleAnimatorTest, ScriptColoursAreClampedIntoBytes)
{
    ParticleAnimator* animator = MakeAnimated(Vector3f(0.0f, 0.0f, 0.0f));
    ColorRGBA keys[ParticleAnimator::kColorKeyCount];
    animator->GetColorAnimation(keys);
    EXPECT_NEAR(keys[1].a, 180.0f / 255.0f, 1e-6f) << "the default keys";
    // 0.5 x 255 = 127.5 rounds up to 128, 2 is held at 255, and both -1 and NaN become 0.
    keys[0] = ColorRGBA{0.5f, 2.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()};
    animator->SetColorAnimation(keys);
    EXPECT_EQ(animator->colorAnimation[0].GetUInt32(), ColorRGBA8(128, 255, 0, 0).GetUInt32());
    // This key was read as floats and written back unchanged, so the round trip must give the same
    // bytes.
    EXPECT_EQ(animator->colorAnimation[2].GetUInt32(), ColorRGBA8(255, 255, 255, 255).GetUInt32());
}

TEST_F(ParticleAnimatorTest, SpentParticlesAreRemovedAndStoppedOnesKept)
{
    EllipsoidParticleEmitter* emitter = nullptr;
    ParticleAnimator* animator = MakeAnimated(Vector3f(0.0f, 0.0f, 0.0f), &emitter);
    emitter->EmitOne(Vector3f(1.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f), 1.0f, 0.5f, ColorRGBA8(), 0.0f, 0.0f);
    emitter->EmitOne(Vector3f(2.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f), 1.0f, 2.0f, ColorRGBA8(), 0.0f, 0.0f);
    // A NaN fails every ordered comparison, so a removal that asked just whether the energy is at
    // or below zero would keep this particle for good.
    emitter->GetParticles()[0].energy = std::numeric_limits<float>::quiet_NaN();
    animator->stopSimulation = true;
    emitter->UpdateEmitter(1.0f);
    EXPECT_EQ(emitter->GetParticleCount(), 3) << "a stopped animator leaves particles untouched";
    animator->stopSimulation = false;
    emitter->UpdateEmitter(1.0f);
    // The NaN one and the 0.5 s one are gone; the last moved into the first's place.
    ASSERT_EQ(emitter->GetParticleCount(), 1);
    EXPECT_EQ(emitter->GetParticles()[0].position.x, 2.0f);
    // 2 s less the one running second. The second spent while stopped took no energy, or this
    // would be 0 and the particle gone.
    EXPECT_FLOAT_EQ(emitter->GetParticles()[0].energy, 1.0f);
}

TEST_F(ParticleAnimatorTest, AutodestructWaitsForTheFirstParticlesToDie)
{
    // The destruction is expected from this manager's Update and not in the middle of a frame, so
    // the emitter can still be read after its particles have died.
    SetManagerInContext(kDelayedCallManagerSlot,
                        ProduceObject(ClassID::DelayedCallManager, 0, kMemBaseObject, kCreateObjectDefault));
    EllipsoidParticleEmitter* emitter = MakeEmitter();
    auto* animator = static_cast<ParticleAnimator*>(
        AddComponentUnchecked(*emitter->GetGameObject(), ClassID::ParticleAnimator, nullptr, nullptr));
    animator->SetAutodestruct(true);
    emitter->minEmission = emitter->maxEmission = 0.0f;
    // The id is kept because the emitter pointer must not be used once the object may be
    // destroyed; a lookup by id then answers with null.
    const std::int32_t id = emitter->GetGameObject()->GetInstanceID();
    RunFrames(5, 0.1f);
    GetDelayedCallManager()->Update(kRunDynamicFrameRate);
    EXPECT_TRUE(FindObjectByInstanceID(id) != nullptr) << "never emitted and still emitting: kept";

    emitter->SetOneShot(true);
    emitter->minEmission = emitter->maxEmission = 5.0f;
    emitter->minEnergy = emitter->maxEnergy = 0.25f;
    RunFrames(1, 0.1f);
    EXPECT_EQ(emitter->GetParticleCount(), 5);
    // The state changes once particles have been seen. That is how an emitter that has not fired
    // yet is told from one whose particles have died.
    EXPECT_EQ(animator->GetAutodestructState(), ParticleAnimator::kAutodestructTriggered);
    // A life of 0.25 s does not last through three more frames of 0.1 s.
    RunFrames(3, 0.1f);
    EXPECT_EQ(emitter->GetParticleCount(), 0);
    RunFrames(1, 0.1f);
    EXPECT_EQ(emitter->GetParticleCount(), 0) << "a dying one-shot emitter fires no new shot";
    GetDelayedCallManager()->Update(kRunDynamicFrameRate);
    EXPECT_TRUE(FindObjectByInstanceID(id) == nullptr);
}

TEST_F(ParticleAnimatorTest, ScriptValuesThatAreNoNumberTurnNoParticleNaN)
{
    // Scripts write the fields as they are, unlike a stored record's read.
    for (float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                        -std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE(value);
        EllipsoidParticleEmitter* emitter = nullptr;
        ParticleAnimator* animator = MakeAnimated(Vector3f(1.0f, 0.0f, 0.0f), &emitter);
        // Each input of the motion gets the bad value at once, so one unguarded field is enough to
        // fail the pass.
        animator->damping = value;
        animator->sizeGrow = value;
        animator->force = Vector3f(value, 0.0f, 0.0f);
        animator->rndForce = Vector3f(0.0f, value, 0.0f);
        animator->worldRotationAxis = Vector3f(0.0f, 0.0f, value);
        animator->localRotationAxis = Vector3f(value, value, value);
        // Several frames are run because a bad velocity from one step may reach the position in
        // the next.
        for (int frame = 0; frame < 3; ++frame)
            emitter->UpdateEmitter(0.1f);
        ASSERT_EQ(emitter->GetParticleCount(), 1);
        const EmitterParticle& p = emitter->GetParticles()[0];
        EXPECT_TRUE(IsFinite(p.position) && IsFinite(p.velocity) && std::isfinite(p.size));
        EXPECT_TRUE(std::isfinite(emitter->GetInfo().maxParticleSize));
        DestroyObjectImmediate(emitter->GetGameObject());
    }
}

TEST_F(ParticleAnimatorTest, DamagedStoredValuesAreBoundedWhenRead)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* name;
        float damping, sizeGrow, force;
        // The read holds damping within 0 to 1: NaN and infinity come back as 1, which keeps the
        // speed as it is, -3 comes back as 0, and 0.25 is left alone.
        float expectedDamping;
    };
    const Case cases[] = {
        {"NaN", nan, nan, nan, 1.0f},
        {"infinite", inf, inf, inf, 1.0f},
        {"negative", -3.0f, -5.0f, -1e30f, 0.0f},
        {"in range", 0.25f, 0.5f, 2.0f, 0.25f},
    };
    LogCapture log;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ParticleAnimator* source = MakeAnimated(Vector3f(1.0f, 0.0f, 0.0f));
        source->damping = c.damping;
        source->sizeGrow = c.sizeGrow;
        source->force = Vector3f(c.force, 0.0f, 0.0f);
        // The random force and the rotation axis are bad in every case, so the "in range" case
        // reads damaged vectors too.
        source->rndForce = Vector3f(nan, inf, 1.0f);
        source->worldRotationAxis = Vector3f(nan, 0.0f, 0.0f);
        const std::uint32_t options = TransferOptions::InMemoryCopy;
        ByteArray bytes;
        WriteObjectToMemory(bytes, *source, options);
        TypeTree tree;
        // The tree must be made with the same options as the bytes, since the safe reader finds
        // the fields in the bytes by it.
        GenerateTypeTree(*source, tree, options);
        EllipsoidParticleEmitter* emitter = nullptr;
        ParticleAnimator* read = MakeAnimated(Vector3f(1.0f, 0.0f, 0.0f), &emitter);
        EXPECT_FALSE(SafeReadObject(*read, bytes, tree, options).failed);
        EXPECT_EQ(read->damping, c.expectedDamping);
        EXPECT_TRUE(std::isfinite(read->sizeGrow));
        for (int i = 0; i < 4; ++i)
            emitter->UpdateEmitter(0.25f);
        ASSERT_EQ(emitter->GetParticleCount(), 1);
        const EmitterParticle& p = emitter->GetParticles()[0];
        // NaN alone is ruled out here, not large values: a force of -1e30 is a number and may
        // carry the particle very far.
        EXPECT_FALSE(std::isnan(p.position.x) || std::isnan(p.position.y) || std::isnan(p.position.z));
        EXPECT_FALSE(std::isnan(p.size));
    }

    // Flipped bytes: damping stays in range, and nothing stored turns motion into NaN.
    ParticleAnimator* source = MakeAnimated(Vector3f(1.0f, 0.0f, 0.0f));
    // Turns on a state other than the default, so that the flips below also work on a set
    // autodestruct field.
    source->SetAutodestruct(true);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, TransferOptions::InMemoryCopy);
    TypeTree tree;
    GenerateTypeTree(*source, tree, TransferOptions::InMemoryCopy);
    for (std::size_t at = 0; at < bytes.size(); ++at)
    {
        SCOPED_TRACE(at);
        ByteArray damaged = bytes;
        // Damages a single byte in each pass, turning over four of its bits.
        damaged[at] ^= 0xA5u;
        for (bool safeReader : {false, true})
        {
            EllipsoidParticleEmitter* emitter = nullptr;
            ParticleAnimator* read = MakeAnimated(Vector3f(1.0f, 0.0f, 0.0f), &emitter);
            if (safeReader)
                SafeReadObject(*read, damaged, tree, TransferOptions::InMemoryCopy);
            else
                ReadObjectFromMemory(*read, damaged, TransferOptions::InMemoryCopy);
            // Written as two comparisons that must hold, so a NaN damping fails as well.
            EXPECT_TRUE(read->damping >= 0.0f && read->damping <= 1.0f);
            EXPECT_LE(read->GetAutodestructState(), 1);
            emitter->UpdateEmitter(0.25f);
            // No count is asked for, because a damaged but valid value may change what happens to
            // the particle; what is left must hold numbers.
            for (const EmitterParticle& p : emitter->GetParticles())
                EXPECT_FALSE(std::isnan(p.position.x) || std::isnan(p.velocity.x) || std::isnan(p.size));
            DestroyObjectImmediate(emitter->GetGameObject());
        }
    }
}
} // namespace
