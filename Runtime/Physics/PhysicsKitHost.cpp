/*
 * Owns the one physics kit of the process together with its main scene, inactive scene and table
 * of cloth scenes. Start creates the kit and lets CreateScenes fill in the rest, RebuildMainScene
 * replaces the main scene while the kit lives on, and Shutdown releases everything. All functions
 * share one static state, in which a null pointer means that the object does not exist. The output
 * stream forwards what the kit reports to the log.
 */
#include "Runtime/Physics/PhysicsKitHost.h"

#include "Runtime/Foundation/Log/LogAssert.h"

#include <algorithm>
#include <vector>

namespace
{
struct HostState
{
    // The two functions belong together: a kit must be destroyed by the partner of the function
    // that created it.
    PhysicsKitCreate create = &CreateBulletPhysicsKit;
    PhysicsKitDestroy destroy = &DestroyBulletPhysicsKit;
    // Lives in the static state because the kit is given its address and may report at any time
    // until it is destroyed.
    PhysicsOutputStream output;
    PhysicsKit* kit = nullptr;
    PhysicsScene* mainScene = nullptr;
    PhysicsScene* inactiveScene = nullptr;
    // One entry per slot; null marks a slot whose scene has not been made or was released.
    std::vector<PhysicsScene*> clothScenes;
};

HostState& Host()
{
    static HostState state;
    return state;
}

PhysicsSceneDesc ManagerSceneDesc()
{
    // The kit's defaults, no gravity and no callbacks; the scene simulates on the calling thread.
    return PhysicsSceneDesc();
}
} // namespace

void PhysicsOutputStream::ReportError(int code, const char* message, const char* file, int line)
{
    if (code == kPhysicsErrorDebugWarning)
        return;
    ReportLogEntry(message, 0, file, line, kLogModeError);
}

void PhysicsOutputStream::ReportAssertionViolation(const char* message, const char* file, int line)
{
    ReportLogEntry(message, 0, file, line, kLogModeAssert);
}

void PhysicsOutputStream::Print(const char* message)
{
    ReportLogEntry(message, 0, "", 0, kLogModeLog);
}

namespace PhysicsKitHost
{
void SetKitFactory(PhysicsKitCreate create, PhysicsKitDestroy destroy)
{
    // The choice of both functions hangs on create alone, so a null create also discards the given
    // destroy. Change the pair only while no kit exists, since Shutdown calls whichever destroy is
    // set at that time.
    Host().create = create != nullptr ? create : &CreateBulletPhysicsKit;
    Host().destroy = create != nullptr ? destroy : &DestroyBulletPhysicsKit;
}

bool Start(int logicalProcessors)
{
    HostState& host = Host();
    // A repeated start keeps the running kit and its scenes.
    if (host.kit != nullptr)
        return true;
    host.kit = host.create(&host.output);
    if (host.kit == nullptr)
    {
        ErrorString("Couldn't load physics");
        return false;
    }
    host.kit->SetParameter(kPhysicsImprovedSpringSolver, 0.0f);
    CreateScenes(logicalProcessors);
    return true;
}

void Shutdown()
{
    HostState& host = Host();
    if (host.kit == nullptr)
        return;
    // The scenes are released through the kit, so all of them must go before it is destroyed.
    ReleaseMainScene();
    if (host.inactiveScene != nullptr)
        host.kit->ReleaseScene(host.inactiveScene);
    host.inactiveScene = nullptr;
    for (PhysicsScene* scene : host.clothScenes)
        if (scene != nullptr)
            host.kit->ReleaseScene(scene);
    // Emptying the table, not just its slots, lets the next Start size it anew.
    host.clothScenes.clear();
    host.destroy(host.kit);
    host.kit = nullptr;
}

PhysicsKit* GetKit()
{
    return Host().kit;
}

PhysicsScene* GetMainScene()
{
    return Host().mainScene;
}

PhysicsScene* GetInactiveScene()
{
    return Host().inactiveScene;
}

int GetClothSceneSlots()
{
    return static_cast<int>(Host().clothScenes.size());
}

PhysicsScene* FindClothScene(int slot)
{
    HostState& host = Host();
    if (slot < 0 || slot >= static_cast<int>(host.clothScenes.size()))
        return nullptr;
    return host.clothScenes[slot];
}

void ReleaseClothScene(int slot)
{
    HostState& host = Host();
    if (host.kit == nullptr || slot < 0 || slot >= static_cast<int>(host.clothScenes.size()) ||
        host.clothScenes[slot] == nullptr)
        return;
    host.kit->ReleaseScene(host.clothScenes[slot]);
    host.clothScenes[slot] = nullptr;
}

PhysicsScene* GetClothScene(int slot)
{
    HostState& host = Host();
    if (host.kit == nullptr || slot < 0 || slot >= static_cast<int>(host.clothScenes.size()))
        return nullptr;
    // If the kit fails to make the scene the slot stays null, and the next call tries again.
    if (host.clothScenes[slot] == nullptr)
        host.clothScenes[slot] = host.kit->CreateScene(ManagerSceneDesc());
    return host.clothScenes[slot];
}

void CreateScenes(int logicalProcessors)
{
    HostState& host = Host();
    PhysicsKit* kit = host.kit;
    if (kit == nullptr)
        return;
    const PhysicsSceneDesc desc = ManagerSceneDesc();
    if (host.inactiveScene == nullptr)
        host.inactiveScene = kit->CreateScene(desc);
    // The old pointer is overwritten without a release, so callers must have released the previous
    // main scene, as RebuildMainScene does.
    host.mainScene = kit->CreateScene(desc);
    if (host.mainScene == nullptr)
        return;
    kit->SetGravity(host.mainScene, Vector3f(0.0f, -9.81f, 0.0f));
    kit->SetTiming(host.mainScene, 1.0f, 8, true);
    // One processor gives 1 slot, two give 8, four give 16, and eight or more give 32.
    const int slots = logicalProcessors < 2 ? 1 : std::min(4 * logicalProcessors, 32);
    // A table that already has slots keeps its size, so slot numbers stay valid across a rebuild.
    if (host.clothScenes.empty())
        host.clothScenes.assign(static_cast<std::size_t>(slots), nullptr);
    const std::uint32_t groupFlags[kPhysicsActorGroupCount] = {
        0, kPhysicsNotifyOnStartTouch | kPhysicsNotifyOnEndTouch,
        kPhysicsNotifyOnStartTouch | kPhysicsNotifyOnEndTouch | kPhysicsNotifyOnTouch};
    // Both orders of each pair are set, with the same union. Group 0 with group 2, for example,
    // gets the flags of group 2.
    for (int i = 0; i < kPhysicsActorGroupCount; ++i)
        for (int j = 0; j < kPhysicsActorGroupCount; ++j)
            kit->SetActorGroupPairFlags(host.mainScene, i, j, groupFlags[i] | groupFlags[j]);
    kit->SetGroupCollisionFlag(host.mainScene, 3, 3, false);
    PhysicsMaterialDesc material;
    material.dynamicFriction = material.staticFriction = material.restitution = 0.0f;
    material.anisotropyDirection = Vector3f(1.0f, 0.0f, 0.0f);
    kit->CreateMaterial(host.mainScene, material);
    // The description is reused, so the second material differs from the first only in this flag.
    material.flags = kPhysicsMaterialDisableFriction;
    kit->CreateMaterial(host.mainScene, material);
}

void ReleaseMainScene()
{
    HostState& host = Host();
    if (host.kit != nullptr && host.mainScene != nullptr)
        host.kit->ReleaseScene(host.mainScene);
    host.mainScene = nullptr;
}

bool MainSceneIsEmpty()
{
    HostState& host = Host();
    // Without a kit or main scene there is nothing to rebuild, so the answer is false, not true.
    if (host.kit == nullptr || host.mainScene == nullptr)
        return false;
    if (host.kit->GetActorCount(host.mainScene) != 0 || host.kit->GetJointCount(host.mainScene) != 0 ||
        host.kit->GetClothCount(host.mainScene) != 0)
        return false;
    for (PhysicsScene* scene : host.clothScenes)
        if (scene != nullptr && host.kit->GetClothCount(scene) != 0)
            return false;
    return true;
}

void RebuildMainScene(int logicalProcessors)
{
    HostState& host = Host();
    if (host.kit == nullptr)
        return;
    // Taken by reference so that the null below is written into the table itself.
    for (PhysicsScene*& scene : host.clothScenes)
    {
        if (scene != nullptr)
            host.kit->ReleaseScene(scene);
        scene = nullptr;
    }
    ReleaseMainScene();
    CreateScenes(logicalProcessors);
}
} // namespace PhysicsKitHost
