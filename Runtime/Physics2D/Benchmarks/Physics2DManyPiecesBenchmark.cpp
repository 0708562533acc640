// One body whose polygon collider is a self-crossing outline of 3,000 points (thousands of convex
// pieces whose boxes overlap by the hundred) turning and sliding over a ground box through the
// engine's 2D fixed step: every step moves its proxies out of their fat boxes, so the broad
// phase pairs them all again.

#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics2D/Benchmarks/Physics2DBenchmarkSupport.h"
#include "Runtime/Physics2D/Colliders2D.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Rigidbody2D.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
// A star of long thin spikes around a small hub, each spike's tip turned past its next few
// neighbours so that the outline crosses itself; the spikes' boxes overlap those of every
// spike pointing the same way.
std::vector<Vector2f> TwistedStar(int count)
{
    constexpr float kTwoPi = 6.28318530718f;
    const float step = kTwoPi / static_cast<float>(count);
    std::vector<Vector2f> points;
    for (int i = 0; i < count; ++i)
    {
        const bool tip = (i % 2) != 0;
        const float angle = step * static_cast<float>(i) + (tip ? 5.0f * step : 0.0f);
        const float radius = tip ? 60.0f : 15.0f;
        points.emplace_back(radius * std::cos(angle), 61.0f + radius * std::sin(angle));
    }
    return points;
}

void BM_SelfCrossingPolygonSlidesOverGround(benchmark::State& state)
{
    StartEngine();
    Morvo::GameObject* ground = Morvo::GameObject::CreateWithComponents("Ground", "Transform", "BoxCollider2D", nullptr);
    static_cast<Transform*>(ground->GetTransformComponent())->SetPosition(Vector3f(0.0f, -0.5f, 0.0f));
    static_cast<BoxCollider2D*>(ground->FindComponentDerivedFrom(ClassID::BoxCollider2D))->SetSize(Vector2f(400.0f, 1.0f));
    std::vector<Morvo::GameObject*> objects{ground};

    Morvo::GameObject* tangle = Morvo::GameObject::CreateWithComponents("Tangle", "Transform", nullptr);
    Morvo::AddComponentByName(*tangle, "Rigidbody2D", nullptr);
    Morvo::AddComponentByName(*tangle, "PolygonCollider2D", nullptr);
    const std::vector<Vector2f> outline = TwistedStar(static_cast<int>(state.range(0)));
    auto* collider = static_cast<PolygonCollider2D*>(tangle->FindComponentDerivedFrom(ClassID::PolygonCollider2D));
    collider->SetPoints(outline.data(), static_cast<int>(outline.size()));
    auto* body = static_cast<Rigidbody2D*>(tangle->FindComponentDerivedFrom(ClassID::Rigidbody2D));
    body->SetGravityScale(0.0f);
    objects.push_back(tangle);

    Physics2DManager* manager = Physics2DManager::Get();
    for (auto _ : state)
    {
        body->SetVelocity(Vector2f(20.0f, 0.0f));
        body->SetAngularVelocity(90.0f);
        manager->FixedUpdate();
    }
    state.counters["pieces"] = static_cast<double>(collider->GetShapeCount());
    DestroyAll(objects);
}
BENCHMARK(BM_SelfCrossingPolygonSlidesOverGround)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(40);
} // namespace
