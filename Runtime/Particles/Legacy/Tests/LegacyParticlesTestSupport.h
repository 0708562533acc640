/*
 * Runs legacy particle emitters in a live object runtime that starts and stops around each test.
 * SetUp hands over the class implementations before the runtime starts, and TearDown destroys the
 * objects before it counts the emitters still in the frame update. In between, a test makes
 * emitters and steps them through frames whose delta time it chooses.
 */
#pragma once

#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Particles/Legacy/ParticleEmitter.h"

#include <gtest/gtest.h>

// Legacy particle components on game objects in a started object runtime, with the frame's delta
// time set by the test.

class ParticleEmitterTest : public ::testing::Test
{
protected:
    // The function-local static gives all test files that include this header one shared value,
    // which the lambda in SetUp reads without a capture.
    static float& DeltaTime()
    {
        static float deltaTime = 0.03f;
        return deltaTime;
    }

    void SetUp() override
    {
        // An earlier test's RunFrames may have left another value in the static.
        DeltaTime() = 0.03f;
        LegacyParticles::SetDeltaTimeSource([] { return DeltaTime(); });
        LegacyParticles::ReseedRandoms();
        SceneObjects::SupplyClassImplementations();
        LegacyParticles::SupplyClassImplementations();
        InitializeObjectRuntime();
        InitializeManagerContextClassIDs();
    }

    void TearDown() override
    {
        SceneObjects::DestroyObjectsAndStopRuntime();
        EXPECT_EQ(ParticleEmitter::GetUpdateListCount(), 0) << "destroyed emitters leave the frame update";
        LegacyParticles::SetDeltaTimeSource(nullptr);
    }

    // An emitter at the origin whose particles stay where they start: no velocities, a point
    // ellipsoid.
    static EllipsoidParticleEmitter* MakeEmitter(const char* name = "emitter")
    {
        Morvo::GameObject* gameObject = Morvo::CreateGameObject(name);
        auto* emitter = static_cast<EllipsoidParticleEmitter*>(
            AddComponentUnchecked(*gameObject, ClassID::EllipsoidParticleEmitter, nullptr, nullptr));
        if (emitter != nullptr)
            emitter->ellipsoid = Vector3f(0.0f, 0.0f, 0.0f);
        return emitter;
    }

    // The delta time stays set after the return, so later updates use it too.
    static void RunFrames(int count, float deltaTime)
    {
        DeltaTime() = deltaTime;
        for (int i = 0; i < count; ++i)
            LegacyParticles::UpdateLegacyParticles();
    }
};

