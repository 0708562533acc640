#include "Runtime/Physics2D/Solver/Tests/WorldTestScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace p2test;

namespace
{
constexpr int32 kImpactSceneSteps = 160;

uint32 Bits(float value)
{
    uint32 bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// Every body's pose and velocity, in creation order, folded into one figure.
uint64_t WorldFigure(const std::vector<p2Body*>& bodies)
{
    uint64_t figure = 1469598103934665603ull;
    for (const p2Body* body : bodies)
    {
        for (float value : {body->GetPosition().x, body->GetPosition().y, body->GetAngle(), body->GetLinearVelocity().x,
                            body->GetLinearVelocity().y, body->GetAngularVelocity()})
            figure = (figure ^ Bits(value)) * 1099511628211ull;
    }
    return figure;
}

std::vector<p2Body*> BodiesInCreationOrder(p2World& world)
{
    std::vector<p2Body*> bodies;
    for (p2Body* body = world.GetBodyList(); body != nullptr; body = body->GetNext())
        bodies.push_back(body);
    std::reverse(bodies.begin(), bodies.end());
    return bodies;
}

struct ScenePoses
{
    uint32 seed;
    bool subStepping;
    uint64_t figure;
    int32 contactCount;
    // Creation index, x, y, angle of a few bodies: row boxes and balls, then the bullets.
    struct Pose
    {
        int32 body;
        float x, y, angle;
    } poses[4];
};

// Figures of the scenes as the step computed them when this table was made. The impact search
// handles the earliest impact first and, among equal times, the contact nearest the head of the
// world's list; the contacts are checked and their bodies' sweeps advanced in list order. Any
// change to those orders moves these scenes (they are chaotic on purpose), so this guards that
// a faster search still computes the same steps bit for bit.
const ScenePoses kScenePoses[] = {
    {3u, false, 0xc66949e26ed14970ull, 241,
     {{5, 0x1.efc2e8p+8f, 0x1.fdacfcp+6f, 0x1.049be6p+2f}, {30, -0x1.c4742ap+3f, 0x1.46ba02p+1f, 0x1.2dc016p+8f},
      {60, -0x1.4356a2p+3f, 0x1.227b12p+6f, 0x1.e8a4c2p+7f}, {76, 0x1.f7464ep+4f, 0x1.b48d94p+6f, -0x1.ede5d2p+6f}}},
    {11u, false, 0x8f91d9a07979b4dbull, 85,
     {{5, 0x1.5f2ca6p+7f, 0x1.08ac98p+5f, 0x1.ee876ep+2f}, {30, 0x1.bfa546p+4f, 0x1.c9b51ap+4f, 0x1.8a4238p+7f},
      {60, 0x1.c15c02p+5f, 0x1.596822p+7f, -0x1.3f5f0ep+8f}, {76, -0x1.0fc3c4p+6f, 0x1.5a38cp+4f, -0x1.e17f66p+2f}}},
    {27u, false, 0x1814c6dfdfaa78b7ull, 151,
     {{5, 0x1.b866b8p+8f, 0x1.af716ep+6f, -0x1.1d403ep+2f}, {30, 0x1.8de23cp+8f, 0x1.98045p+6f, 0x1.bfb2fap+7f},
      {60, 0x1.05b0aep+6f, 0x1.02e754p+7f, 0x1.4d49d6p+9f}, {76, -0x1.d5e1f6p+3f, 0x1.168f96p+5f, 0x1.2e83cap+7f}}},
    {40u, false, 0xcf0c85df62f61de9ull, 122,
     {{5, 0x1.64dfcep+7f, 0x1.950c42p+5f, -0x1.d38854p+4f}, {30, 0x1.ba373p+7f, 0x1.b429cep+5f, 0x1.b5ce66p+5f},
      {60, -0x1.0b5b22p+5f, 0x1.19b85cp+7f, 0x1.4cc7d2p+7f}, {76, -0x1.29056ep+4f, 0x1.6f09d6p+6f, 0x1.0b42f4p+8f}}},
    {40u, true, 0xb530344c32d3baddull, 809,
     {{5, 0x1.d8568p-2f, 0x1.8d8cap-1f, 0x1.eab4cp-2f}, {30, 0x1.cc679ap+1f, 0x1.fbf786p-3f, 0x1.6ec8ep-6f},
      {60, -0x1.806cc4p+3f, 0x1.0ff84ep+2f, 0x1.277028p+5f}, {76, 0x1.0ee882p+1f, 0x1.34b624p+1f, 0x1.c5eb0ap+4f}}},
};
} // namespace

TEST(p2ImpactSearch, CrowdedImpactScenesKeepTheirExactPoses)
{
    for (const ScenePoses& expected : kScenePoses)
    {
        SCOPED_TRACE(testing::Message() << "seed " << expected.seed << (expected.subStepping ? ", sub-stepping" : ""));
        p2World world(p2Vec2(0.0f, -10.0f));
        world.m_subStepping = expected.subStepping;
        ImpactScene scene(world, expected.seed);
        for (int32 i = 0; i < kImpactSceneSteps; ++i)
            scene.Step(i);

        std::vector<p2Body*> bodies = BodiesInCreationOrder(world);
        for (const ScenePoses::Pose& pose : expected.poses)
        {
            ASSERT_LT(pose.body, static_cast<int32>(bodies.size()));
            const p2Body* body = bodies[pose.body];
            EXPECT_EQ(Bits(body->GetPosition().x), Bits(pose.x)) << "body " << pose.body;
            EXPECT_EQ(Bits(body->GetPosition().y), Bits(pose.y)) << "body " << pose.body;
            EXPECT_EQ(Bits(body->GetAngle()), Bits(pose.angle)) << "body " << pose.body;
        }
        EXPECT_EQ(WorldFigure(bodies), expected.figure);
        EXPECT_EQ(world.GetContactCount(), expected.contactCount);
    }
}

