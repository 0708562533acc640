// CharacterController::Move through the engine (layer mask, kit move, hit collection, flags,
// velocity and the Transform write) on 100 controllers walking over a field of static box steps
// and ramps, against the same capsule sweeps issued directly on Bullet in the same run: Move calls
// per second and their time as a ratio to the raw sweeps.

#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/Benchmarks/PhysicsBenchmarkWorld.h"
#include "Runtime/Physics/CharacterController.h"
#include "Runtime/Physics/Kit/Benchmarks/ControllerSweepField.h"
#include "Runtime/Physics/PrimitiveColliders.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace ControllerSweepField;

Vector3f FromBulletVector(const btVector3& v)
{
    return Vector3f(v.x(), v.y(), v.z());
}

// The field made of game objects: box colliders and character controllers with the raw sweeps'
// sizes (the component's height counts both caps).
struct ComponentField
{
    std::vector<Morvo::GameObject*> objects;
    std::vector<CharacterController*> controllers;
    ComponentField()
    {
        for (const FieldBox& box : Field())
        {
            Morvo::GameObject* object = Morvo::GameObject::CreateWithComponents("Box", "Transform", "BoxCollider", nullptr);
            auto* transform = static_cast<Transform*>(object->GetTransformComponent());
            transform->SetPositionAndRotation(FromBulletVector(box.centre),
                                              Quaternionf(0, 0, std::sin(0.5f * box.turn), std::cos(0.5f * box.turn)));
            static_cast<BoxCollider*>(object->FindComponentDerivedFrom(ClassID::BoxCollider))
                ->SetSize(FromBulletVector(box.halfExtents * 2.0f));
            objects.push_back(object);
        }
        for (int i = 0; i < kControllers; ++i)
        {
            Morvo::GameObject* object = Morvo::GameObject::CreateWithComponents("Walker", "Transform", nullptr);
            static_cast<Transform*>(object->GetTransformComponent())->SetPosition(FromBulletVector(Start(i) + btVector3(0, kSkin, 0)));
            Morvo::AddComponentByName(*object, "CharacterController", nullptr);
            auto* controller = static_cast<CharacterController*>(object->FindComponentDerivedFrom(ClassID::CharacterController));
            controller->SetCenter(Vector3f(0, 0, 0));
            controller->SetRadius(kRadius);
            controller->SetHeight(kCylinder + 2.0f * kRadius);
            controller->SetStepOffset(kStepOffset);
            controller->SetSkinWidth(kSkin);
            controller->SetMinMoveDistance(0.0f);
            controller->Create(nullptr); // takes the skin width
            objects.push_back(object);
            controllers.push_back(controller);
        }
    }
    ~ComponentField()
    {
        for (Morvo::GameObject* object : objects)
            DestroyObjectImmediate(object);
    }
    void Move(int move)
    {
        const Vector3f m = FromBulletVector(MoveOf(move));
        for (CharacterController* controller : controllers)
            controller->Move(m);
    }
};

void BM_CharacterControllerMoves(benchmark::State& state)
{
    StartPhysicsBenchmarkWorld();
    MeasureAgainstRawSweeps(state, [] { return std::make_unique<ComponentField>(); });
}
BENCHMARK(BM_CharacterControllerMoves)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace
