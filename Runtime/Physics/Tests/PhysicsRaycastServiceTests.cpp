/*
 * Exercises the batched and single raycasts of RaycastInterface against boxes placed in a physics
 * scene that runs on a call-counting Bullet kit. The fixture fetches the service in SetUp; Cast
 * hands it segments and trims the output to the number of records written, so tests match hits to
 * rays through rayIndex. Kit counters show what a batch costs, and a kit callback lets one test
 * call the service in the middle of a step. That test also fills g_Assertions through a log
 * listener, which it must add before the step and remove after it.
 */
#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PhysicsQueries.h"
#include "Runtime/Physics/PhysicsRaycastService.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/Tests/PhysicsWorldFixture.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace
{
constexpr std::uint32_t kAllLayers = 0xFFFFFFFFu;

RaySegment Segment(const Vector3f& start, const Vector3f& end)
{
    // The first field is 0 for every segment, yet hits below carry indices such as 2 and 4, so
    // rayIndex comes from the place in the array.
    return RaySegment{0, start, end};
}

// The assertion entries (LogCapture keeps errors and warnings only).
std::vector<std::string> g_Assertions;
bool CountAssertions(LogSeverity severity, const char* format, va_list args)
{
    if (severity == kLogSeverityAssert)
    {
        char text[512];
        std::vsnprintf(text, sizeof(text), format, args);
        g_Assertions.push_back(text);
    }
    return true;
}

bool operator==(const RaycastHitRecord& a, const RaycastHitRecord& b)
{
    return a.rayIndex == b.rayIndex && a.point == b.point && a.normal == b.normal && a.distance == b.distance &&
           a.collider == b.collider && a.rigidbody == b.rigidbody;
}

class RaycastServiceTest : public PhysicsWorldTest
{
protected:
    RaycastServiceTest() : PhysicsWorldTest(TestKit::kCountingBullet) {}

    void SetUp() override
    {
        PhysicsWorldTest::SetUp();
        m_Service = RaycastInterface::Get();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // m_Service without checking it.
        ASSERT_NE(m_Service, nullptr);
    }

    Morvo::GameObject* StaticBox(const char* name, const Vector3f& position)
    {
        return Make(name, position, {"BoxCollider"});
    }
    Morvo::GameObject* BodyBox(const char* name, const Vector3f& position)
    {
        Morvo::GameObject* box = Make(name, position, {"Rigidbody", "BoxCollider"});
        Get<Rigidbody>(box)->SetUseGravity(false);
        return box;
    }
    static std::int32_t ColliderID(Morvo::GameObject* gameObject) { return Get<Collider>(gameObject)->GetInstanceID(); }

    std::vector<RaycastHitRecord> Cast(const std::vector<RaySegment>& rays, int options = 0, std::uint32_t mask = kAllLayers)
    {
        // The service gets no capacity, so the buffer must hold one record per ray before the
        // call; the returned count then drops the unused tail.
        std::vector<RaycastHitRecord> hits(rays.size());
        const int written = m_Service->BatchRaycast(rays.data(), static_cast<int>(rays.size()), hits.data(), mask, options);
        hits.resize(static_cast<std::size_t>(written));
        return hits;
    }

    RaycastInterface* m_Service = nullptr;
};

TEST_F(RaycastServiceTest, HitsNameTheColliderAndItsBodyOrTheColliderTwiceAndMatchTheScene)
{
    Morvo::GameObject* wall = StaticBox("Wall", Vector3f(3, 0, 0));
    Morvo::GameObject* crate = BodyBox("Crate", Vector3f(0, 3, 0));
    const std::vector<RaycastHitRecord> hits = Cast({Segment(Vector3f(0, 0, 0), Vector3f(10, 0, 0)),
                                                     Segment(Vector3f(5, 5, 0), Vector3f(6, 5, 0)),
                                                     Segment(Vector3f(0, 0, 0), Vector3f(0, 10, 0))});
    // The middle ray misses and leaves no gap: records are packed, and the second one carries
    // rayIndex 2.
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].rayIndex, 0);
    EXPECT_EQ(hits[0].collider, ColliderID(wall));
    // The wall has no Rigidbody, so its collider ID fills the body field too; equal fields mean
    // there is no body.
    EXPECT_EQ(hits[0].rigidbody, ColliderID(wall));
    // The box is centred at x = 3 and is one unit wide, so its near face is at 3 - 0.5 = 2.5.
    EXPECT_NEAR(hits[0].point.x, 2.5f, 1e-3f);
    EXPECT_NEAR(hits[0].distance, 2.5f, 1e-3f);
    EXPECT_NEAR(hits[0].normal.x, -1.0f, 1e-3f);
    EXPECT_EQ(hits[1].rayIndex, 2);
    EXPECT_EQ(hits[1].collider, ColliderID(crate));
    EXPECT_EQ(hits[1].rigidbody, Get<Rigidbody>(crate)->GetInstanceID());
    // Static only: the crate is left out.
    EXPECT_EQ(Cast({Segment(Vector3f(0, 0, 0), Vector3f(0, 10, 0))}, kRaycastStaticOnly).size(), 0u);

    // The single raycast is the scene's closest hit.
    for (const Ray& ray : {Ray(Vector3f(0, 0, 0), Vector3f(1, 0, 0)), Ray(Vector3f(0, 0, 0), Vector3f(0, 2, 0))})
    {
        RaycastHitRecord single{};
        ColliderRaycastHit scene;
        ASSERT_TRUE(m_Service->Raycast(ray, std::numeric_limits<float>::infinity(), kAllLayers, single));
        ASSERT_TRUE(PhysicsQueries::Raycast(ray, std::numeric_limits<float>::infinity(), scene, kAllLayers));
        EXPECT_EQ(single.collider, scene.collider);
        EXPECT_EQ(single.point, scene.point);
        EXPECT_EQ(single.distance, scene.distance);
    }
    RaycastHitRecord single{};
    EXPECT_FALSE(m_Service->Raycast(Ray(Vector3f(0, 0, 0), Vector3f(-1, 0, 0)), 100.0f, kAllLayers, single));
}

TEST_F(RaycastServiceTest, RaysThatCannotHitAndBatchesWithoutRoomWriteNothing)
{
    StaticBox("Wall", Vector3f(3, 0, 0));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // Zero length, shorter than the shortest ray, non-finite ends, and one real hit last.
    const std::vector<RaySegment> rays = {
        Segment(Vector3f(2.5f, 0, 0), Vector3f(2.5f, 0, 0)),
        Segment(Vector3f(2.4999999f, 0, 0), Vector3f(2.5000001f, 0, 0)),
        Segment(Vector3f(nan, 0, 0), Vector3f(10, 0, 0)),
        Segment(Vector3f(0, 0, 0), Vector3f(infinity, 0, 0)),
        Segment(Vector3f(0, 0, 0), Vector3f(10, 0, 0)),
    };
    const std::vector<RaycastHitRecord> hits = Cast(rays);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].rayIndex, 4);

    RaycastHitRecord untouched{};
    untouched.rayIndex = 77;
    std::vector<RaycastHitRecord> out(rays.size(), untouched);
    EXPECT_EQ(m_Service->BatchRaycast(rays.data(), -3, out.data(), kAllLayers, 0), 0);
    EXPECT_EQ(m_Service->BatchRaycast(rays.data(), 0, out.data(), kAllLayers, 0), 0);
    EXPECT_EQ(m_Service->BatchRaycast(rays.data(), 5, nullptr, kAllLayers, 0), 0);
    EXPECT_EQ(m_Service->BatchRaycast(nullptr, 5, out.data(), kAllLayers, 0), 0);
    for (const RaycastHitRecord& record : out)
        EXPECT_EQ(record.rayIndex, 77);
    // Segments as long as the largest float, or whose ends lie further apart than it, are cast.
    EXPECT_EQ(Cast({Segment(Vector3f(0, 0, 0), Vector3f(3e38f, 0, 0))}).size(), 1u);
    // At the wall's near face, x = 2.5, this diagonal is at y = -2.5, under the box's lower edge
    // at -0.5, so zero hits is a plain miss.
    EXPECT_EQ(Cast({Segment(Vector3f(0, 0, 0), Vector3f(3e38f, -3e38f, 0))}).size(), 0u);
    // In float, 3e38 + 1e4 rounds back to 3e38, so the start's offset is lost from the length; the
    // wall, 10002.5 units along, must still be hit.
    EXPECT_EQ(Cast({Segment(Vector3f(-1e4f, 0, 0), Vector3f(3e38f, 0, 0))}).size(), 1u);
}

TEST_F(RaycastServiceTest, TriggersNeverAppearInServiceHits)
{
    for (bool hitTriggers : {false, true})
    {
        // The setting is tried both ways, because the service must pass through triggers whatever
        // it says. Near faces are at 2.5 for the trigger and 5.5 for the wall, so a reach of 10
        // gets to both and a reach of 4 to the trigger alone.
        m_Manager->SetRaycastsHitTriggers(hitTriggers);
        Morvo::GameObject* trigger = StaticBox("Trigger", Vector3f(3, 0, 0));
        Get<Collider>(trigger)->SetIsTrigger(true);
        Morvo::GameObject* wall = StaticBox("Wall", Vector3f(6, 0, 0));
        const std::vector<RaycastHitRecord> hits = Cast({Segment(Vector3f(0, 0, 0), Vector3f(10, 0, 0))});
        ASSERT_EQ(hits.size(), 1u) << hitTriggers;
        EXPECT_EQ(hits[0].collider, ColliderID(wall)) << hitTriggers;
        RaycastHitRecord single{};
        ASSERT_TRUE(m_Service->Raycast(Ray(Vector3f(0, 0, 0), Vector3f(1, 0, 0)), 10.0f, kAllLayers, single));
        EXPECT_EQ(single.collider, ColliderID(wall)) << hitTriggers;
        // Only the trigger in reach: nothing.
        EXPECT_FALSE(m_Service->Raycast(Ray(Vector3f(0, 0, 0), Vector3f(1, 0, 0)), 4.0f, kAllLayers, single));
        DestroyObjectImmediate(trigger);
        DestroyObjectImmediate(wall);
    }
}

TEST_F(RaycastServiceTest, OnlyTheFirstCandidatesAreTestedAndRaysAwayFromThemAreSkipped)
{
    // More boxes in the batch's box than candidates: the kit lists them in creation order.
    std::vector<Morvo::GameObject*> row;
    for (int i = 0; i < PhysicsRaycastService::kMaxCandidates + 44; ++i)
        row.push_back(StaticBox("Row", Vector3f(2.0f * i, 0, 0)));
    const float end = 2.0f * row.size();
    const RaySegment spanning = Segment(Vector3f(-1, 5, 0), Vector3f(end, 5, 0));
    const RaySegment early = Segment(Vector3f(20, 3, 0), Vector3f(20, -3, 0));
    // Box i stands at x = 2i, so x = 560 aims at box 280. The test needs that box to exist and to
    // lie past the candidate limit, which holds while kMaxCandidates is between 237 and 280.
    const RaySegment late = Segment(Vector3f(560, 3, 0), Vector3f(560, -3, 0));
    std::vector<RaycastHitRecord> hits = Cast({spanning, early, late});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].collider, ColliderID(row[10]));
    // Alone, the late ray's box holds its box among the candidates.
    hits = Cast({late});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].collider, ColliderID(row[280]));

    // A ray whose box meets no candidate's costs no shape raycast.
    m_Counting->ResetCounts();
    // The second ray widens the shared box to x 16 to 24, which takes in boxes 8 to 12, but its
    // own box at y = 20 meets none of them. The early ray's box meets only box 10, so five
    // candidates cost one overlap query and one shape raycast.
    hits = Cast({early, Segment(Vector3f(16, 20, 0), Vector3f(24, 20, 0))});
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(m_Counting->Count(CountingPhysicsKit::kOverlapBoundsShapes), 1);
    EXPECT_EQ(m_Counting->Count(CountingPhysicsKit::kRaycastShape), 1);
}

struct BatchJob
{
    RaycastInterface* service;
    const RaySegment* rays;
    int count;
    std::vector<RaycastHitRecord> hits;
};

std::uint32_t RunBatchJob(void* data)
{
    auto& job = *static_cast<BatchJob*>(data);
    job.hits.resize(static_cast<std::size_t>(job.count));
    job.hits.resize(static_cast<std::size_t>(
        job.service->BatchRaycast(job.rays, job.count, job.hits.data(), kAllLayers, 0)));
    return 0;
}

TEST_F(RaycastServiceTest, BatchesCastFromTwoWorkerJobsEqualTheSingleThreadResult)
{
    // i % 8 and i % 5 together repeat only after 40 steps, so the 40 boxes stand in different
    // columns, and the 1.5 spacing keeps unit boxes apart. Every third box has a body: 14 bodies,
    // 26 static boxes.
    for (int i = 0; i < 40; ++i)
    {
        if (i % 3 == 0)
            BodyBox("Body", Vector3f(1.5f * (i % 8), 0.5f * (i / 8), 1.5f * (i % 5)));
        else
            StaticBox("Wall", Vector3f(1.5f * (i % 8), 0.5f * (i / 8), 1.5f * (i % 5)));
    }
    std::vector<RaySegment> rays;
    for (int i = 0; i < 2000; ++i)
    {
        const float angle = 0.01f * i;
        const Vector3f start(-5.0f, 0.01f * (i % 300), -5.0f);
        rays.push_back(Segment(start, start + Vector3f(std::cos(angle), 0.05f, std::sin(angle)) * 30.0f));
    }
    const std::vector<RaycastHitRecord> single = Cast(rays);
    // Guards against a comparison of two nearly empty lists, which would prove nothing.
    ASSERT_GT(single.size(), 100u);

    JobScheduler scheduler(2);
    const int half = static_cast<int>(rays.size() / 2);
    BatchJob jobs[2] = {{m_Service, rays.data(), half, {}}, {m_Service, rays.data() + half, static_cast<int>(rays.size()) - half, {}}};
    const int group = scheduler.OpenGroup(2);
    ASSERT_GE(group, 0);
    // By reference, since each job gets the address of the array element, which must stay alive
    // until WaitGroup returns.
    for (BatchJob& job : jobs)
        scheduler.AddJob(group, &RunBatchJob, &job);
    scheduler.WaitGroup(group);
    std::vector<RaycastHitRecord> merged = jobs[0].hits;
    for (RaycastHitRecord hit : jobs[1].hits)
    {
        // The second batch starts counting at 0, so its ray 17 is ray 1017 of the whole list.
        // Appending it after the first half keeps ray order.
        hit.rayIndex += half;
        merged.push_back(hit);
    }
    ASSERT_EQ(merged.size(), single.size());
    for (std::size_t i = 0; i < merged.size(); ++i)
        EXPECT_TRUE(merged[i] == single[i]) << i;
}

TEST_F(RaycastServiceTest, ABatchWhileTheSceneStepsIsRefused)
{
    StaticBox("Wall", Vector3f(3, 0, 0));
    const std::vector<RaySegment> rays = {Segment(Vector3f(0, 0, 0), Vector3f(10, 0, 0))};
    g_Assertions.clear();
    AddLogListener(&CountAssertions);
    // -1 tells a callback that never ran from a refused batch, which answers 0.
    int answered = -1;
    m_Counting->onSimulate = [&] {
        std::vector<RaycastHitRecord> hits(1);
        answered = m_Service->BatchRaycast(rays.data(), 1, hits.data(), kAllLayers, 0);
    };
    Step(1);
    // The callback refers to locals of this test, so it is cleared before they go out of scope.
    m_Counting->onSimulate = nullptr;
    RemoveLogListener(&CountAssertions);
    EXPECT_EQ(answered, 0);
    ASSERT_EQ(g_Assertions.size(), 1u);
    EXPECT_NE(g_Assertions[0].find("Batch raycast while the physics scene steps or changes"), std::string::npos);
    // Outside the step the same batch hits.
    EXPECT_EQ(Cast(rays).size(), 1u);
}

TEST_F(RaycastServiceTest, TheServiceLeavesWithThePhysicsClass)
{
    EXPECT_EQ(RaycastInterface::Get(), m_Service);
    PhysicsRaycastService::Uninstall();
    EXPECT_EQ(RaycastInterface::Get(), nullptr);
    // Puts the service back after the check, so that what runs next in this process finds it
    // registered again.
    PhysicsRaycastService::Install();
}
} // namespace
