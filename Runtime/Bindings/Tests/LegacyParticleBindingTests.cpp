// The legacy emitter and animator through scripts: settings and their floors, particles read and
// replaced with their conversions and limits, emission, stepping by hand (also with times a script
// may pass by mistake), the colour keys, a step whose collision handler destroys the emitter's game
// object, and destroyed components.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Particles/Legacy/ParticleAnimator.h"
#include "Runtime/Particles/Legacy/ParticleEmitter.h"
#include "Runtime/Particles/Legacy/WorldParticleCollider.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
struct LegacyParticleObject
{
    LegacyParticleObject()
    {
        gameObject = Morvo::GameObject::CreateWithComponents("Particles", "Transform", "EllipsoidParticleEmitter",
                                                             "ParticleAnimator", "WorldParticleCollider", nullptr);
        emitter = dynamic_cast<ParticleEmitter*>(gameObject->FindComponentByClassID(ClassID::EllipsoidParticleEmitter));
        animator = dynamic_cast<ParticleAnimator*>(gameObject->FindComponentByClassID(ClassID::ParticleAnimator));
        collider = dynamic_cast<WorldParticleCollider*>(gameObject->FindComponentByClassID(ClassID::WorldParticleCollider));
        gameObjectID = gameObject->GetInstanceID();
    }
    ~LegacyParticleObject()
    {
        if (Object* alive = FindObjectByInstanceID(gameObjectID))
            DestroyObjectImmediate(alive);
    }
    Morvo::GameObject* gameObject = nullptr;
    ParticleEmitter* emitter = nullptr;
    ParticleAnimator* animator = nullptr;
    WorldParticleCollider* collider = nullptr;
    std::int32_t gameObjectID = 0;
};

// Every ray hits the ground at y = 0, reported as the given component's.
struct GroundRaycasts : RaycastInterface
{
    int BatchRaycast(const RaySegment*, int, RaycastHitRecord*, std::uint32_t, int) override { return 0; }
    bool Raycast(const Ray&, float, std::uint32_t, RaycastHitRecord& hit) override
    {
        ++casts;
        hit.point = Vector3f(0, 0, 0);
        hit.normal = Vector3f(0, 1, 0);
        hit.distance = 1;
        hit.collider = groundID;
        return true;
    }
    std::int32_t groundID = 0;
    int casts = 0;
};
} // namespace

TEST(LegacyParticleBindings, EmitterSettingsAndParticles)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LegacyParticleObject particles;
    ASSERT_NE(particles.emitter, nullptr);
    void* arguments[] = {WrapperForObject(particles.emitter)};
    // Negative sizes, energies, emission rates and random angular velocity are floored at 0.
    EXPECT_EQ(RunCheckWith("LegacyParticleChecks", "EmitterSettings", arguments, 1),
              "0,3,0,4,0,7,0,-30,-2|1 2 3,-1 0 0.5,0 9 0|False,True,False,False|True,True");
    LogEntryCapture log;
    // The record without energy is dropped; start energy is at least the energy; colours go
    // through bytes (0.3 -> 77/255, clamped channels); Emit(0) and a negative count emit nothing;
    // script emission and set_particles stop at 16250.
    EXPECT_EQ(RunCheckWith("LegacyParticleChecks", "Particles", arguments, 1),
              "2,2|1 5 5 0.5,0.3019608 1 0 1|True,True,True,4|System.NullReferenceException: (null),2|0,0|"
              "0,1,4 5 6,True,True,3,0.5019608|16250,16250|16250,16249");
    EXPECT_EQ(log.Containing("You are assigning more than 16250 particles").size(), 1u);
    EXPECT_EQ(particles.emitter->GetParticleCount(), 0);
}

TEST(LegacyParticleBindings, SteppingByHandAndColourKeys)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LegacyParticleObject particles;
    void* emitter[] = {WrapperForObject(particles.emitter)};
    // 20 a second for half a second; negative, NaN and infinite steps neither crash nor overfill; a
    // disabled emitter does not step.
    EXPECT_EQ(RunCheckWith("LegacyParticleChecks", "Simulate", emitter, 1), "10,True,0");
    void* animator[] = {WrapperForObject(particles.animator)};
    const std::string refusal = "MorvoEngine.MorvoException:  Array needs to contain exactly 5 Colors for colorAnimation.";
    std::string answer = RunCheckWith("LegacyParticleChecks", "Animator", animator, 1);
    EXPECT_EQ(answer.substr(0, answer.find("|") + 1), "5|");
    EXPECT_NE(answer.find("|" + refusal + "|System.NullReferenceException: (null)|" + refusal + "|"), std::string::npos)
        << answer;
    // Refused keys leave the animator as it was; stored keys are bytes (0.5 -> 128, 0.2 -> 51).
    EXPECT_NE(answer.find(",True|1 0 0.5019608 0.2|False,True,-0.5,0.25,0 1 0,1 0 0,2 2 2,0 -9 0"), std::string::npos)
        << answer;
    EXPECT_FALSE(particles.animator->GetAutodestruct());
}

TEST(LegacyParticleBindings, CollisionHandlerDestroysTheEmittersGameObjectDuringTheStep)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LegacyParticleObject particles;
    Morvo::GameObject* ground = Morvo::GameObject::CreateWithComponents("Ground", "Transform", nullptr);
    particles.collider->sendCollisionMessage = true;
    GroundRaycasts raycasts;
    raycasts.groundID = ground->GetTransformComponent()->GetInstanceID();
    RaycastInterface* previous = RaycastInterface::Get();
    RaycastInterface::Set(&raycasts);
    void* arguments[] = {WrapperForObject(particles.emitter)};
    // Both particles hit; the first message destroys the game object, so the second pair finds
    // nothing to tell and later calls meet a destroyed emitter.
    EXPECT_EQ(RunCheckWith("LegacyParticleChecks", "DestroyedDuringStep", arguments, 1),
              "1,True,True|System.NullReferenceException: |System.NullReferenceException: ");
    EXPECT_EQ(raycasts.casts, 2);
    EXPECT_EQ(FindObjectByInstanceID(particles.gameObjectID), nullptr);
    RaycastInterface::Set(previous);
    DestroyObjectImmediate(ground);
}

TEST(LegacyParticleBindings, DestroyedComponentsRaiseExceptWhereTheArrayIsCheckedFirst)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LegacyParticleObject particles;
    void* arguments[] = {WrapperForObject(particles.emitter), WrapperForObject(particles.animator)};
    const std::string gone = "System.NullReferenceException: ";
    EXPECT_EQ(RunCheckWith("LegacyParticleChecks", "Destroyed", arguments, 2),
              gone + "|" + gone + "|" + gone + "|" + gone + "|MorvoEngine.MorvoException:  Array needs to contain exactly 5 "
                                                            "Colors for colorAnimation.");
}
