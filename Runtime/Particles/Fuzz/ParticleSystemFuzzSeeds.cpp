/*
 * Builds the starting inputs for the particle system fuzzer by writing live systems to memory. A
 * default system and one with its modules filled are each serialized, then byte-swapped with the
 * help of their own type tree, and an empty input closes the list. The helpers only set up curves,
 * gradients and modules. The class registry must know the particle system before one can be
 * created, so the runtime is started here when it does not.
 */
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Particles/Fuzz/ParticleSystemFuzz.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

namespace
{
// Fills the scalar and both key curves whatever the state, so curves the chosen state may not use
// still hold keys.
void Curve(MinMaxCurve& curve, int state, float scale)
{
    curve.SetState(state);
    curve.SetScalar(scale);
    for (AnimationCurve* keys : {&curve.GetMaxCurve(), &curve.GetMinCurve()})
    {
        AnimationCurve::Keyframe first, middle, last;
        first.value = 0.2f;
        middle.time = 0.4f;
        // The two curves differ only in this middle key: at time 0.4 the maximum curve reaches 1
        // and the minimum curve 0.5, which gives random-between states a real range.
        middle.value = keys == &curve.GetMaxCurve() ? 1.0f : 0.5f;
        middle.inSlope = middle.outSlope = 0.5f;
        last.time = 1.0f;
        last.value = 0.1f;
        keys->AddKey(first);
        keys->AddKey(middle);
        keys->AddKey(last);
    }
}

// Sets both gradients and both plain colours whatever the state, as Curve does for its keys.
void Colours(MinMaxGradient& gradient, int state)
{
    gradient.SetState(state);
    const GradientColorKey colours[3] = {{ColorRGBA(1, 0, 0, 1), 0.0f}, {ColorRGBA(0, 1, 0, 1), 0.5f},
                                         {ColorRGBA(0, 0, 1, 1), 1.0f}};
    const GradientAlphaKey alphas[2] = {{1.0f, 0.0f}, {0.0f, 1.0f}};
    gradient.GetMaxGradient().SetKeys(colours, 3, alphas, 2);
    // Starts at the second colour key, so the minimum gradient holds green at 0.5 and blue at 1
    // and has no colour key at time 0.
    gradient.GetMinGradient().SetKeys(colours + 1, 2, alphas, 2);
    gradient.GetMinColor() = ColorRGBA8(10, 20, 30, 255);
    gradient.GetMaxColor() = ColorRGBA8(200, 100, 50, 128);
}

// Every module enabled, over every kind of curve and gradient.
void FillEveryModule(ParticleSystem& system)
{
    InitialModule& initial = system.GetInitialModule();
    Curve(initial.GetStartLifetime(), MinMaxCurve::kRandomBetweenConstants, 2.0f);
    Curve(initial.GetStartSpeed(), MinMaxCurve::kCurve, 3.0f);
    Curve(initial.GetStartSize(), MinMaxCurve::kRandomBetweenCurves, 1.5f);
    Curve(initial.GetStartRotation(), MinMaxCurve::kCurve, 1.0f);
    Colours(initial.GetStartColor(), MinMaxGradient::kRandomBetweenColors);
    // Run in the fuzz code lowers larger maximums to 200, so this value is played as stored.
    initial.SetMaxNumParticles(200);
    Curve(system.GetEmissionModule().GetRate(), MinMaxCurve::kCurve, 40.0f);
    system.GetEmissionModule().SetBurstCount(2);
    system.GetEmissionModule().SetBurst(0, 0.1f, 5);
    system.GetEmissionModule().SetBurst(1, 0.3f, 9);
    system.GetShapeModule().SetEnabled(true);
    system.GetShapeModule().SetType(ShapeModule::kHemisphereShell);
    system.GetShapeModule().SetRadius(2.0f);
    Curve(system.GetSizeModule().GetCurve(), MinMaxCurve::kRandomBetweenCurves, 1.0f);
    Curve(system.GetRotationModule().GetCurve(), MinMaxCurve::kCurve, 2.0f);
    Colours(system.GetColorModule().GetGradient(), MinMaxGradient::kRandomBetweenGradients);
    Colours(system.GetColorBySpeedModule().GetGradient(), MinMaxGradient::kGradient);
    system.GetUVModule().SetTiles(4, 2);
    Curve(system.GetUVModule().GetFrameOverTime(), MinMaxCurve::kCurve, 1.0f);
    // One curve of each of these three modules is filled; the other axes of velocity and force
    // keep the values they were constructed with.
    for (MinMaxCurve* axis : {&system.GetVelocityModule().GetX(), &system.GetForceModule().GetY(),
                              &system.GetClampVelocityModule().GetMagnitude()})
        Curve(*axis, MinMaxCurve::kRandomBetweenCurves, 1.0f);
    system.GetClampVelocityModule().SetDampen(0.5f);
    Curve(system.GetSizeBySpeedModule().GetCurve(), MinMaxCurve::kCurve, 1.0f);
    Curve(system.GetRotationBySpeedModule().GetCurve(), MinMaxCurve::kCurve, 1.0f);
    system.GetExternalForcesModule().SetMultiplier(2.0f);
    // The modules have different types, so they are enabled through base pointers. The shape
    // module was enabled above, and the sub-emitter module is left to the caller, which has the
    // systems to link.
    for (ParticleSystemModule* module :
         std::initializer_list<ParticleSystemModule*>{&system.GetSizeModule(), &system.GetRotationModule(),
                                                      &system.GetColorModule(), &system.GetUVModule(),
                                                      &system.GetVelocityModule(), &system.GetForceModule(),
                                                      &system.GetExternalForcesModule(), &system.GetClampVelocityModule(),
                                                      &system.GetSizeBySpeedModule(), &system.GetRotationBySpeedModule(),
                                                      &system.GetColorBySpeedModule(), &system.GetCollisionModule()})
        module->SetEnabled(true);
}
} // namespace

// Gives at most five seeds: a native and a swapped one for each of the two systems, plus the empty
// one.
FuzzSeedList ParticleSystemFuzzerSeeds()
{
    // The seed writer runs alone; the tests call this inside their own particle runtime.
    if (!IsClassRegistered(ClassID::ParticleSystem))
        StartParticleFuzzRuntime();
    FuzzSeedList seeds;
    for (bool filled : {false, true})
    {
        Morvo::GameObject* gameObject = Morvo::CreateGameObject("seed");
        auto* system = static_cast<ParticleSystem*>(
            Morvo::AddComponentUnchecked(*gameObject, ClassID::ParticleSystem, nullptr, nullptr));
        // Stays null in the default pass, which tells the cleanup below that there is no second
        // object to destroy.
        Morvo::GameObject* childObject = nullptr;
        if (filled)
        {
            FillEveryModule(*system);
            // Sub-emitters: a second system at birth and death, the system itself on collision.
            childObject = Morvo::CreateGameObject("child");
            auto* child = static_cast<ParticleSystem*>(
                Morvo::AddComponentUnchecked(*childObject, ClassID::ParticleSystem, nullptr, nullptr));
            SubModule& sub = system->GetSubModule();
            sub.SetEnabled(true);
            // When a seed is played, LinkSubEmitters points every slot that is set at a live
            // system, chosen by the parity of its instance ID. The child therefore need not
            // outlive the writing.
            sub.emitters[SubModule::kBirth][0] = PPtr<ParticleSystem>(child);
            sub.emitters[SubModule::kDeath][1] = PPtr<ParticleSystem>(child);
            sub.emitters[SubModule::kCollision][0] = PPtr<ParticleSystem>(system);
        }
        ByteArray bytes;
        WriteObjectToMemory(bytes, *system, 0);
        // The native bytes have to be copied out before the swap below, which works on the same
        // buffer in place.
        seeds.emplace_back(bytes.begin(), bytes.end());
        TypeTree tree;
        // The tree comes from the very system just written, so its layout matches the bytes,
        // including the filled arrays' types. It has to be made before the system is destroyed.
        GenerateTypeTree(*system, tree, 0);
        // If the swap fails, the buffer is not used and only the native seed is kept.
        if (SwapByteOrderByTypeTree(bytes, tree))
            seeds.emplace_back(bytes.begin(), bytes.end());
        // Destroyed in each pass so that no seed system stays behind in the runtime, which may
        // belong to the calling tests.
        DestroyObjectImmediate(gameObject);
        if (childObject != nullptr)
            DestroyObjectImmediate(childObject);
    }
    // The empty input exercises reading with no data at all.
    seeds.push_back({});
    return seeds;
}
