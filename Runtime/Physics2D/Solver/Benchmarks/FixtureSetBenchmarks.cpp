// One dynamic body taking and giving back n small box pieces (as a many-piece polygon collider
// does), one fixture at a time against one set: each single creation or destruction resets the
// mass over every fixture the body holds, the set resets it once.

#include "Runtime/Physics2D/Solver/Geometry/PolygonShape.h"
#include "Runtime/Physics2D/Solver/World/World.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
struct Pieces
{
    explicit Pieces(int32 count) : boxes(std::size_t(count)), defs(std::size_t(count)), fixtures(std::size_t(count))
    {
        for (int32 i = 0; i < count; ++i)
        {
            const p2Vec2 at(0.5f * float(i % 64), 0.5f * float(i / 64));
            const p2Vec2 corners[4] = {at, at + p2Vec2(0.25f, 0.0f), at + p2Vec2(0.25f, 0.25f), at + p2Vec2(0.0f, 0.25f)};
            boxes[i].Set(corners, 4);
            defs[i].shape = &boxes[i];
            defs[i].density = 1.0f;
        }
    }
    std::vector<p2PolygonShape> boxes;
    std::vector<p2FixtureDef> defs;
    std::vector<p2Fixture*> fixtures;
};

void BM_BodyTakesAndGivesBackPieces(benchmark::State& state)
{
    const int32 count = int32(state.range(0));
    const bool asSet = state.range(1) != 0;
    p2World world(p2Vec2(0.0f, -10.0f));
    p2BodyDef def;
    def.type = p2_dynamicBody;
    p2Body* body = world.CreateBody(&def);
    Pieces pieces(count);
    for (auto _ : state)
    {
        if (asSet)
        {
            body->CreateFixtures(pieces.defs.data(), count, pieces.fixtures.data());
            body->DestroyFixtures(pieces.fixtures.data(), count);
            continue;
        }
        for (int32 i = 0; i < count; ++i)
            pieces.fixtures[i] = body->CreateFixture(&pieces.defs[i]);
        for (p2Fixture* fixture : pieces.fixtures)
            body->DestroyFixture(fixture);
    }
    state.SetLabel(asSet ? "one set" : "one at a time");
}
BENCHMARK(BM_BodyTakesAndGivesBackPieces)
    ->ArgsProduct({{250, 1000, 4000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
} // namespace
