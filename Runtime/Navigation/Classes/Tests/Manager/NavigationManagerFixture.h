#pragma once

#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Navigation/Classes/NavMeshAgent.h"
#include "Runtime/Navigation/Classes/NavMeshManager.h"
#include "Runtime/Navigation/Classes/NavMeshSettings.h"
#include "Runtime/Navigation/Classes/OffMeshLink.h"
#include "Runtime/Navigation/Classes/Tests/NavigationClassesFixture.h"
#include "Runtime/Navigation/NavMesh/TiledNavMesh.h"
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestHelpers.h"
#include "Runtime/Objects/AwakeQueue.h"

// A nav mesh agent of the tests: a plain crowd agent standing at a point.
class StandInAgent : public NavMeshAgentClient
{
public:
    explicit StandInAgent(float x = 2.0f, float z = 5.0f) : position{x, 0.0f, z} {}
    ~StandInAgent() override
    {
        if (NavMeshManager* manager = NavMeshManager::Get())
        {
            RemoveFromCrowd();
            manager->UnregisterAgent(*this);
        }
    }
    static CrowdManager* Crowd()
    {
        return NavMeshManager::Get() != nullptr ? NavMeshManager::Get()->GetCrowd() : nullptr;
    }
    void AddToCrowd() override
    {
        ++adds;
        if (handle < 0 && Crowd() != nullptr)
            Crowd()->AddAgent(position, settings, handle);
    }
    void RemoveFromCrowd() override
    {
        if (handle >= 0 && Crowd() != nullptr)
            Crowd()->RemoveAgent(handle);
        handle = -1;
    }
    int GetCrowdHandle() const override { return handle; }
    void OnNavMeshChanged() override { ++meshChanges; }
    void AfterCrowdUpdate() override { ++afterUpdates; }
    void UpdateTransform(float) override { ++transformUpdates; }

    float position[3];
    CrowdAgentSettings settings;
    int handle = -1;
    int adds = 0, meshChanges = 0, afterUpdates = 0, transformUpdates = 0;
};

// A nav mesh obstacle of the tests: a crowd obstacle slot.
class StandInObstacle : public NavMeshObstacleClient
{
public:
    ~StandInObstacle() override
    {
        if (NavMeshManager* manager = NavMeshManager::Get())
        {
            RemoveFromCrowd();
            manager->UnregisterObstacle(*this);
        }
    }
    bool IsInCrowd() const override { return handle >= 0; }
    void AddToCrowdAndFlagCarving() override
    {
        ++carvingRequests;
        if (StandInAgent::Crowd() != nullptr)
            StandInAgent::Crowd()->AddObstacle(handle);
    }
    void RemoveFromCrowd() override
    {
        if (handle >= 0 && StandInAgent::Crowd() != nullptr)
            StandInAgent::Crowd()->RemoveObstacle(handle);
        handle = -1;
    }

    int handle = -1;
    int carvingRequests = 0;
};

class NavigationManagerTest : public NavigationClassesTest
{
protected:
    void SetUp() override
    {
        NavigationClassesTest::SetUp();
        // The crowd runs its slices on the process-wide workers, as in the player.
        CreateJobScheduler();
    }
    void TearDown() override
    {
        DeleteAllSceneObjects();
        DestroyJobScheduler();
        NavigationClassesTest::TearDown();
    }

    static NavMeshManager& Manager() { return *NavMeshManager::Get(); }

    // Scene settings in slot 21 naming the asset (or none), awake as after loading.
    static NavMeshSettings* LoadSettings(NavMesh* asset)
    {
        NavMeshSettings* settings = Make<NavMeshSettings>();
        settings->SetNavMeshAsset(asset);
        SetManagerInContext(kNavMeshSettingsSlot, settings);
        settings->AwakeAfterLoad(kAwakeLoadedOnDemand);
        return settings;
    }

    // An active agent standing at the point (it joins there), awake as after loading. withLink adds
    // an off-mesh link to its object: the tests register a handler on the link class to hear the
    // agent's own moves.
    static NavMeshAgent* MakeAgent(const Vector3f& at, bool withLink = false)
    {
        GameObject* object = withLink ? MakeGameObject("agent", {ClassID::Transform, ClassID::OffMeshLink})
                                      : MakeGameObject("agent", {ClassID::Transform});
        object->QueryComponent<Transform>()->SetPosition(at);
        object->QueryComponent<Transform>()->SetLocalScale(Vector3f(1.0f, 1.0f, 1.0f));
        NavMeshAgent* agent = Make<NavMeshAgent>();
        object->AddComponentInternal(agent);
        agent->AwakeAfterLoad(kAwakeLoadedOnDemand);
        return agent;
    }
    static Vector3f PositionOf(NavMeshAgent* agent)
    {
        return agent->GetGameObject()->QueryComponent<Transform>()->GetPosition();
    }

    static Transform* Point(float x, float y, float z)
    {
        Transform* transform = MakeGameObject("end", {ClassID::Transform})->QueryComponent<Transform>();
        transform->SetPosition(Vector3f(x, y, z));
        return transform;
    }

    // A link between two new points, awake as after loading with the given stored state.
    static OffMeshLink* MakeLink(const Vector3f& a, const Vector3f& b, nmNavPolyRef baked = 0,
                                 bool autoUpdate = false, unsigned layer = 0)
    {
        Transform* start = Point(a.x, a.y, a.z);
        Transform* end = Point(b.x, b.y, b.z);
        OffMeshLink* link = MakeGameObject("link", {ClassID::Transform, ClassID::OffMeshLink})->QueryComponent<OffMeshLink>();
        link->SetStart(start);
        link->SetEnd(end);
        link->SetBakedConnection(baked);
        link->SetAutoUpdatePositions(autoUpdate);
        link->SetNavMeshLayerStored(layer);
        link->AwakeAfterLoad(kAwakeLoadedOnDemand);
        return link;
    }

    // The polygon under (x, 0, z) of the asset's nav mesh and the point on it.
    static nmNavPolyRef PolyOf(const NavMesh* asset, float x, float z, float* snapped)
    {
        const float center[3] = {x, 0.0f, z};
        const float extents[3] = {0.5f, 1.0f, 0.5f};
        const nmLayerFilter filter = DefaultFilter();
        nmNavPolyRef ref = 0;
        asset->GetQuery()->FindNearestPoly(center, extents, &filter, &ref, snapped);
        return ref;
    }

    static bool Listed(const OffMeshLink* link)
    {
        const auto& links = Manager().GetOffMeshLinks();
        return std::find(links.begin(), links.end(), link) != links.end();
    }
};
