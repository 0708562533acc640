#include "Runtime/Physics2D/Solver/BroadPhase/BroadPhase.h"
#include "Runtime/Physics2D/Solver/BroadPhase/DynamicTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace
{
p2AABB Box(float x0, float y0, float x1, float y1)
{
    p2AABB box;
    box.lowerBound.Set(x0, y0);
    box.upperBound.Set(x1, y1);
    return box;
}

void ExpectBox(const p2AABB& box, float x0, float y0, float x1, float y1, const char* name)
{
    EXPECT_NEAR(box.lowerBound.x, x0, 1e-5f) << name;
    EXPECT_NEAR(box.lowerBound.y, y0, 1e-5f) << name;
    EXPECT_NEAR(box.upperBound.x, x1, 1e-5f) << name;
    EXPECT_NEAR(box.upperBound.y, y1, 1e-5f) << name;
}

// Tags handed to the tree as user data.
std::vector<int> g_Tags(64);
void* Tag(int i)
{
    return &g_Tags[i];
}

TEST(p2DynamicTree, NodeArrayGrowsByDoublingAndProxyIdsStayValid)
{
    p2DynamicTree tree;
    EXPECT_EQ(tree.GetNodeCapacity(), 16);
    std::vector<int32> ids;
    std::vector<int32> capacities;
    for (int i = 0; i < 17; ++i)
    {
        ids.push_back(tree.CreateProxy(Box(i * 3.0f, 0, i * 3.0f + 1, 1), Tag(i)));
        capacities.push_back(tree.GetNodeCapacity());
        for (int j = 0; j <= i; ++j)
        {
            ASSERT_EQ(tree.GetUserData(ids[j]), Tag(j));
            ASSERT_NEAR(tree.GetFatAABB(ids[j]).lowerBound.x, j * 3.0f - 0.1f, 1e-5f);
        }
    }
    // 17 leaves and 16 inner nodes.
    EXPECT_EQ(tree.GetNodeCount(), 33);
    EXPECT_EQ(tree.GetNodeCapacity(), 64);
    EXPECT_EQ(capacities[7], 16);   // 8 leaves, 15 nodes
    EXPECT_EQ(capacities[8], 32);   // 9 leaves, 17 nodes
    EXPECT_EQ(capacities[16], 64);  // 17 leaves, 33 nodes
    EXPECT_TRUE(tree.Validate());
    // Balanced: 17 leaves fit in a tree of height 5 at most... plus rotations' slack.
    EXPECT_LE(tree.GetHeight(), 6);

    for (int i = 0; i < 17; i += 2)
        tree.DestroyProxy(ids[i]);
    EXPECT_EQ(tree.GetNodeCount(), 2 * 8 - 1);
    EXPECT_TRUE(tree.Validate());
    for (int i = 1; i < 17; i += 2)
        EXPECT_EQ(tree.GetUserData(ids[i]), Tag(i));
}

TEST(p2DynamicTree, MoveWithinTheMarginChangesNothing)
{
    p2DynamicTree tree;
    int32 id = tree.CreateProxy(Box(0, 0, 1, 1), Tag(0));
    ExpectBox(tree.GetFatAABB(id), -0.1f, -0.1f, 1.1f, 1.1f, "fat box");
    int32 insertions = tree.GetInsertionCount();

    EXPECT_FALSE(tree.MoveProxy(id, Box(0.05f, -0.1f, 1.1f, 0.95f), p2Vec2(0.05f, 0)));
    ExpectBox(tree.GetFatAABB(id), -0.1f, -0.1f, 1.1f, 1.1f, "unchanged");
    EXPECT_EQ(tree.GetInsertionCount(), insertions);

    // Across the margin: margin all round, stretched by twice the motion.
    EXPECT_TRUE(tree.MoveProxy(id, Box(0.5f, -0.3f, 1.5f, 0.7f), p2Vec2(0.5f, -0.3f)));
    ExpectBox(tree.GetFatAABB(id), 0.4f, -1.0f, 2.6f, 0.8f, "stretched");
    EXPECT_EQ(tree.GetInsertionCount(), insertions + 1);
}

struct QueryCollector
{
    bool QueryCallback(int32 proxyId)
    {
        found.push_back(proxyId);
        return static_cast<int32>(found.size()) < stopAfter;
    }
    std::vector<int32> found;
    int32 stopAfter = 1 << 30;
};

struct RayCollector
{
    float RayCastCallback(const p2RayCastInput& input, int32 proxyId)
    {
        visited.push_back(proxyId);
        maxFractions.push_back(input.maxFraction);
        auto it = answers.find(proxyId);
        return it != answers.end() ? it->second : defaultAnswer;
    }
    std::vector<int32> visited;
    std::vector<float> maxFractions;
    std::map<int32, float> answers;
    float defaultAnswer = -1.0f;
};

TEST(p2DynamicTree, RayCastCallbackAnswersSteerTheCast)
{
    p2DynamicTree tree;
    // Five boxes along the x axis, two off the ray.
    std::vector<int32> onRay;
    for (int i = 0; i < 5; ++i)
        onRay.push_back(tree.CreateProxy(Box(i * 2.0f + 1, -0.5f, i * 2.0f + 2, 0.5f), Tag(i)));
    tree.CreateProxy(Box(3, 5, 4, 6), Tag(10));
    tree.CreateProxy(Box(5, -6, 6, -5), Tag(11));

    p2RayCastInput input;
    input.p1.Set(0, 0);
    input.p2.Set(12, 0);
    input.maxFraction = 1.0f;

    RayCollector ignoreAll;
    tree.RayCast(&ignoreAll, input);
    std::vector<int32> visited = ignoreAll.visited;
    std::sort(visited.begin(), visited.end());
    EXPECT_EQ(visited, onRay);
    for (float maxFraction : ignoreAll.maxFractions)
        EXPECT_EQ(maxFraction, 1.0f);

    RayCollector stopAtFirst;
    stopAtFirst.defaultAnswer = 0.0f;
    tree.RayCast(&stopAtFirst, input);
    EXPECT_EQ(stopAtFirst.visited.size(), 1u);

    // Clipping at the third box's fraction: once it answered, boxes beyond
    // the clipped end are not visited and later leaves see the clipped fraction.
    RayCollector clip;
    clip.answers[onRay[2]] = 5.5f / 12.0f;
    tree.RayCast(&clip, input);
    auto clipAt = std::find(clip.visited.begin(), clip.visited.end(), onRay[2]);
    ASSERT_NE(clipAt, clip.visited.end());
    for (size_t i = static_cast<size_t>(clipAt - clip.visited.begin()) + 1; i < clip.visited.size(); ++i)
    {
        EXPECT_NE(clip.visited[i], onRay[3]);
        EXPECT_NE(clip.visited[i], onRay[4]);
        EXPECT_EQ(clip.maxFractions[i], 5.5f / 12.0f);
    }
}

TEST(p2DynamicTree, QueryStopsWhenTheCallbackSaysSoAndTouchingBoxesOverlap)
{
    p2DynamicTree tree;
    for (int i = 0; i < 6; ++i)
        tree.CreateProxy(Box(i * 1.0f, 0, i * 1.0f + 0.8f, 0.8f), Tag(i));  // fat: [i - 0.1, i + 0.9]
    QueryCollector all;
    tree.Query(&all, Box(-10, -10, 10, 10));
    EXPECT_EQ(all.found.size(), 6u);

    QueryCollector two;
    two.stopAfter = 2;
    tree.Query(&two, Box(-10, -10, 10, 10));
    EXPECT_EQ(two.found.size(), 2u);

    // Exactly touching the first fat box's right side (x = 0.9).
    QueryCollector touching;
    tree.Query(&touching, Box(0.9f, 0.0f, 0.9f, 0.0f));
    ASSERT_EQ(touching.found.size(), 2u);  // fat boxes 0 and 1 share x in [0.9, 0.9]
}

struct PairRecorder
{
    void AddPair(void* userDataA, void* userDataB)
    {
        int a = static_cast<int>(static_cast<int*>(userDataA) - g_Tags.data());
        int b = static_cast<int>(static_cast<int*>(userDataB) - g_Tags.data());
        pairs.push_back({a, b});
    }
    std::vector<std::pair<int, int>> pairs;
};

TEST(p2BroadPhase, PairsAreReportedOncePerUpdateInIdOrder)
{
    p2BroadPhase broadPhase;
    int32 a = broadPhase.CreateProxy(Box(0, 0, 1, 1), Tag(0));
    int32 b = broadPhase.CreateProxy(Box(0.5f, 0.5f, 1.5f, 1.5f), Tag(1));
    int32 c = broadPhase.CreateProxy(Box(1.2f, 0, 2, 1), Tag(2));  // fat boxes of a and c touch at 1.1
    broadPhase.CreateProxy(Box(10, 10, 11, 11), Tag(3));
    EXPECT_EQ(broadPhase.GetProxyCount(), 4);
    EXPECT_EQ(broadPhase.GetMoveCount(), 4);

    PairRecorder first;
    broadPhase.UpdatePairs(&first);
    std::vector<std::pair<int, int>> expected = {{0, 1}, {0, 2}, {1, 2}};
    EXPECT_EQ(first.pairs, expected);
    EXPECT_EQ(broadPhase.GetMoveCount(), 0);

    // Nothing moved: no pairs.
    PairRecorder none;
    broadPhase.UpdatePairs(&none);
    EXPECT_TRUE(none.pairs.empty());

    // A move within the margin leaves the move buffer untouched.
    broadPhase.MoveProxy(a, Box(0.05f, 0, 1.05f, 1), p2Vec2(0.05f, 0));
    EXPECT_EQ(broadPhase.GetMoveCount(), 0);

    // Both of a pair moved: still one report.
    broadPhase.MoveProxy(a, Box(3, 0, 4, 1), p2Vec2(3, 0));
    broadPhase.MoveProxy(c, Box(3.5f, 0, 4.5f, 1), p2Vec2(2.3f, 0));
    PairRecorder moved;
    broadPhase.UpdatePairs(&moved);
    expected = {{0, 2}};
    EXPECT_EQ(moved.pairs, expected);

    // Touch re-finds a proxy's pairs; a proxy destroyed after moving pairs with nothing.
    broadPhase.TouchProxy(b);
    broadPhase.MoveProxy(c, Box(0.5f, 0.5f, 1.5f, 1.5f), p2Vec2(-3, 0.5f));
    broadPhase.DestroyProxy(c);
    PairRecorder afterDestroy;
    broadPhase.UpdatePairs(&afterDestroy);
    EXPECT_TRUE(afterDestroy.pairs.empty());
    EXPECT_TRUE(broadPhase.TestOverlap(a, a));
    EXPECT_FALSE(broadPhase.TestOverlap(a, b));
    EXPECT_EQ(broadPhase.GetProxyCount(), 3);
}

// A proxy buffered several times (made, touched, moved) leaves every entry when destroyed; a
// proxy that takes over its id is buffered afresh and pairs exactly once, in this update and
// after the next one.
TEST(p2BroadPhase, ADestroyedProxyLeavesEveryMoveAndItsReusedIdPairsOnce)
{
    p2BroadPhase broadPhase;
    int32 a = broadPhase.CreateProxy(Box(0, 0, 1, 1), Tag(0));
    int32 b = broadPhase.CreateProxy(Box(0.5f, 0, 1.5f, 1), Tag(1));
    broadPhase.TouchProxy(b);
    broadPhase.MoveProxy(b, Box(0.5f, 5, 1.5f, 6), p2Vec2(0, 5));
    EXPECT_EQ(broadPhase.GetMoveCount(), 4);
    broadPhase.DestroyProxy(b);
    int32 c = broadPhase.CreateProxy(Box(0.2f, 0.2f, 0.8f, 0.8f), Tag(2));
    ASSERT_EQ(c, b);
    PairRecorder first;
    broadPhase.UpdatePairs(&first);
    std::vector<std::pair<int, int>> expected = {{0, 2}};
    EXPECT_EQ(first.pairs, expected);

    // After the update the id's entries start again: touched twice, then gone.
    broadPhase.TouchProxy(c);
    broadPhase.TouchProxy(c);
    broadPhase.DestroyProxy(c);
    PairRecorder gone;
    broadPhase.UpdatePairs(&gone);
    EXPECT_TRUE(gone.pairs.empty());
    int32 d = broadPhase.CreateProxy(Box(0.2f, 0.2f, 0.8f, 0.8f), Tag(3));
    broadPhase.TouchProxy(a);
    PairRecorder again;
    broadPhase.UpdatePairs(&again);
    expected = {{0, 3}};
    EXPECT_EQ(again.pairs, expected);
    EXPECT_EQ(d, c);
}

// Owners are tags modulo a case's owner count.
struct OwnerAwareRecorder : PairRecorder
{
    bool IsPairOfOneOwner(void* userDataA, void* userDataB) const
    {
        const auto owner = [this](void* data) { return static_cast<int>(static_cast<int*>(data) - g_Tags.data()) % owners; };
        return owner(userDataA) == owner(userDataB);
    }
    int owners = 1;
};

// A callback that names pairs of one owner gets the pairs of the plain walk (every overlapping
// pair once, in id order) without those, over creation, moves, touches and destruction.
TEST(p2BroadPhase, PairsOfOneOwnerAreLeftOutOfThePlainWalksPairs)
{
    const struct
    {
        const char* name;
        int owners;
        float spread; // proxies lie in a square of this size; boxes are 0.2 to 3 wide
    } cases[] = {
        {"one owner, children all overlapping", 1, 2.0f},
        {"two owners interleaved", 2, 6.0f},
        {"five owners, sparse", 5, 30.0f},
        {"every proxy its own owner", 64, 6.0f},
    };
    constexpr int kProxies = 60;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> position(0.0f, c.spread);
        std::uniform_real_distribution<float> size(0.2f, 3.0f);
        const auto randomBox = [&] {
            const float x = position(rng), y = position(rng);
            return Box(x, y, x + size(rng), y + size(rng));
        };
        p2BroadPhase plain, filtered;
        std::vector<int32> ids;
        for (int i = 0; i < kProxies; ++i)
        {
            const p2AABB box = randomBox();
            ids.push_back(plain.CreateProxy(box, Tag(i)));
            EXPECT_EQ(filtered.CreateProxy(box, Tag(i)), ids.back());
        }
        for (int round = 0; round < 4; ++round)
        {
            PairRecorder all;
            plain.UpdatePairs(&all);
            OwnerAwareRecorder kept;
            kept.owners = c.owners;
            filtered.UpdatePairs(&kept);
            std::vector<std::pair<int, int>> expected;
            for (const auto& pair : all.pairs)
                if (pair.first % c.owners != pair.second % c.owners)
                    expected.push_back(pair);
            EXPECT_EQ(kept.pairs, expected) << "round " << round;
            if (c.owners == 1)
            {
                EXPECT_FALSE(all.pairs.empty()) << "round " << round;
            }

            // Half the proxies move far enough to leave their fat boxes, one is touched and the
            // last live one goes.
            for (int i = round % 2; i < kProxies - round; i += 2)
            {
                const p2AABB box = randomBox();
                const p2Vec2 displacement(0.5f, -0.25f);
                plain.MoveProxy(ids[i], box, displacement);
                filtered.MoveProxy(ids[i], box, displacement);
            }
            plain.TouchProxy(ids[round]);
            filtered.TouchProxy(ids[round]);
            plain.DestroyProxy(ids[kProxies - 1 - round]);
            filtered.DestroyProxy(ids[kProxies - 1 - round]);
        }
    }
}

// Random creation, movement and destruction; every query must find exactly
// the proxies a linear scan over the fat boxes finds, and every ray cast must
// visit at least every fat box the segment really crosses.
TEST(p2DynamicTree, QueriesMatchALinearScan)
{
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> position(-50.0f, 50.0f);
    std::uniform_real_distribution<float> size(0.1f, 4.0f);
    std::uniform_real_distribution<float> step(-1.5f, 1.5f);

    p2DynamicTree tree;
    std::map<int32, bool> live;
    auto randomBox = [&]() {
        float x = position(rng), y = position(rng);
        return Box(x, y, x + size(rng), y + size(rng));
    };

    for (int round = 0; round < 60; ++round)
    {
        for (int i = 0; i < 40; ++i)
            live[tree.CreateProxy(randomBox(), nullptr)] = true;
        for (auto& entry : live)
        {
            const p2AABB& fat = tree.GetFatAABB(entry.first);
            p2AABB box = Box(fat.lowerBound.x + 0.1f, fat.lowerBound.y + 0.1f, fat.lowerBound.x + 1.1f,
                             fat.lowerBound.y + 1.1f);
            p2Vec2 d(step(rng), step(rng));
            box.lowerBound += d;
            box.upperBound += d;
            tree.MoveProxy(entry.first, box, d);
        }
        for (int i = 0; i < 25 && !live.empty(); ++i)
        {
            auto it = live.begin();
            std::advance(it, std::uniform_int_distribution<int>(0, static_cast<int>(live.size()) - 1)(rng));
            tree.DestroyProxy(it->first);
            live.erase(it);
        }
        ASSERT_TRUE(tree.Validate()) << "round " << round;
        ASSERT_EQ(tree.GetNodeCount(), 2 * static_cast<int32>(live.size()) - 1);

        for (int q = 0; q < 10; ++q)
        {
            p2AABB query = randomBox();
            query.upperBound += p2Vec2(5, 5);
            QueryCollector collector;
            tree.Query(&collector, query);
            std::set<int32> found(collector.found.begin(), collector.found.end());
            ASSERT_EQ(found.size(), collector.found.size()) << "a leaf reported twice";
            std::set<int32> expected;
            for (auto& entry : live)
            {
                if (p2TestOverlap(tree.GetFatAABB(entry.first), query))
                    expected.insert(entry.first);
            }
            ASSERT_EQ(found, expected) << "round " << round;

            p2RayCastInput ray;
            ray.p1.Set(position(rng), position(rng));
            ray.p2.Set(position(rng), position(rng));
            ray.maxFraction = 1.0f;
            RayCollector rays;
            tree.RayCast(&rays, ray);
            std::set<int32> visited(rays.visited.begin(), rays.visited.end());
            for (auto& entry : live)
            {
                p2RayCastOutput hit;
                const p2AABB& fat = tree.GetFatAABB(entry.first);
                bool startsInside = fat.Contains(Box(ray.p1.x, ray.p1.y, ray.p1.x, ray.p1.y));
                if (startsInside || fat.RayCast(&hit, ray))
                {
                    ASSERT_TRUE(visited.count(entry.first)) << "round " << round << " missed " << entry.first;
                }
            }
        }
    }
}
}
