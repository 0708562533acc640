/*
 * Implements the engine's physics operations on top of Bullet. Each operation passes argument
 * checks and then runs a Run body, which works on a scene that owns its Bullet world, actors,
 * joints, cloths, materials and filter tables. Simulate applies pending targets, forces and
 * damping, steps the world, repairs and clamps the moved bodies, and queues contact and trigger
 * events. FetchResults later hands those events to the scene's reports. During the step, Bullet
 * calls back through filters and process-wide hooks that apply the kit's groups, pair flags and
 * materials.
 */
#include "Runtime/Physics/Kit/BulletPhysicsKit.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Physics/Kit/PhysicsKitValidation.h"

#include <BulletCollision/CollisionDispatch/btCompoundCollisionAlgorithm.h>
#include <BulletCollision/CollisionDispatch/btCompoundCompoundCollisionAlgorithm.h>

#include <algorithm>
#include <cmath>
#include <string>

// Every operation: the boundary checks, then the Bullet body of the operation (Run...).
#define BULLET_KIT_DEFINE(Name, Result, Params, Args, Role, Key)                                     \
    Result BulletPhysicsKit::Name Params                                                             \
    {                                                                                                \
        if (!PhysicsKitObjectPresent(PHYSICS_KIT_SPREAD Args) ||                                     \
            !PhysicsKitAcceptsArguments(PHYSICS_KIT_SPREAD Args))                                    \
        {                                                                                            \
            Report(kPhysicsErrorInvalidParameter, #Name ": invalid parameter", __FILE__, __LINE__); \
            return PhysicsKitRefusedValue<Result>();                                                 \
        }                                                                                            \
        if constexpr (BulletKitOperationMayChange(#Role))                                            \
            m_Changes.fetch_add(1, std::memory_order_relaxed);                                       \
        return Run##Name Args;                                                                       \
    }
// A refused call returns before the counter and the Run body are reached. The counter goes up
// before the body runs, and the role is tested at compile time, so operations that change nothing
// pay nothing. Code in the kit that calls a Run body directly, as the destructor does with
// RunReleaseScene, skips both the checks and the counter.
PHYSICS_KIT_OPERATIONS(BULLET_KIT_DEFINE)
#undef BULLET_KIT_DEFINE

void BulletPhysicsKit::UpdateBoundsIfChanged(BulletScene& scene)
{
    // The counter is read before the boxes are updated. If it reads 7 and another operation makes
    // it 8 during the update, 7 is stored, and the next call sees the difference and updates
    // again. Reading it afterwards could mark that change as handled.
    const std::uint64_t changes = m_Changes.load(std::memory_order_acquire);
    std::lock_guard<std::mutex> lock(scene.boundsMutex);
    // The counter belongs to the kit and the stored mark to the scene, so a change in one scene
    // also costs the others one update. Threads that read the same count wait on the lock, and
    // only the first of them does the work.
    if (scene.boundsAtChange == changes)
        return;
    scene.world->updateAabbs();
    scene.boundsAtChange = changes;
}

namespace
{
// Contact points farther apart than this are not touching.
constexpr btScalar kTouchDistance = btScalar(0.01);

// Gives the material kept in slot 0 of each scene. Fields not set here keep the values a new
// descriptor has.
PhysicsMaterialDesc DefaultMaterial()
{
    PhysicsMaterialDesc desc;
    desc.dynamicFriction = 0.5f;
    desc.staticFriction = 0.5f;
    return desc;
}

bool IsFinite(const btVector3& v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

bool IsFinite(const btTransform& transform)
{
    const btMatrix3x3& basis = transform.getBasis();
    return IsFinite(transform.getOrigin()) && IsFinite(basis[0]) && IsFinite(basis[1]) && IsFinite(basis[2]);
}

// A pose or velocity that is not finite, or Bullet's own rule for a body it can no longer place in
// its broad phase (it then takes the body out of the simulation for good): a bounding box whose
// squared size is not below 1e12.
bool Overflowed(const btRigidBody& body)
{
    // Poses and velocities are tested before the bounding box, so the box is computed only from
    // finite numbers.
    const btTransform& transform = body.getWorldTransform();
    if (!IsFinite(transform) || !IsFinite(body.getLinearVelocity()) || !IsFinite(body.getAngularVelocity()) ||
        body.getActivationState() == DISABLE_SIMULATION)
        return true;
    const btCollisionShape* shape = body.getCollisionShape();
    if (shape->isCompound() && static_cast<const btCompoundShape*>(shape)->getNumChildShapes() == 0)
        return false; // nothing to place in the broad phase
    btVector3 minimum, maximum;
    shape->getAabb(transform, minimum, maximum);
    // Written as a negated "less than" so that a NaN size also counts as overflow: each comparison
    // with NaN is false, and the negation turns that into true.
    return !((maximum - minimum).length2() < btScalar(1e12));
}

// Merges two surface values by mode. For 0.2 and 0.6, minimum gives 0.2, multiply 0.12, maximum
// 0.6, and any other mode the average, 0.4.
float Combine(int mode, float a, float b)
{
    switch (mode)
    {
    case kPhysicsCombineMinimum: return std::min(a, b);
    case kPhysicsCombineMultiply: return a * b;
    case kPhysicsCombineMaximum: return std::max(a, b);
    default: return (a + b) * 0.5f;
    }
}
} // namespace

PhysicsKit* CreateBulletPhysicsKit(PhysicsKitOutput* output)
{
    // The hooks replace Bullet's allocator, so they must be in place before the kit makes its
    // first Bullet object. Otherwise memory taken from one allocator could be given back to
    // another.
    BulletKit::InstallProcessHooks();
    return MORVO_NEW(BulletPhysicsKit, kMemPhysics)(output);
}

void DestroyBulletPhysicsKit(PhysicsKit* kit)
{
    MORVO_DELETE(kit, kMemPhysics);
}

// The bounce threshold is stored as a negative speed, and scenes negate it, so -2 reaches Bullet
// as 2. The sleep limits are stored squared: 0.15 becomes 0.0225 and 0.14 becomes 0.0196. A
// parameter added to the list needs its starting value here.
BulletPhysicsKit::BulletPhysicsKit(PhysicsKitOutput* output) : m_Output(output)
{
    m_Parameters[kPhysicsBounceThreshold] = -2.0f;
    m_Parameters[kPhysicsSleepLinearVelocitySquared] = 0.15f * 0.15f;
    m_Parameters[kPhysicsSleepAngularVelocitySquared] = 0.14f * 0.14f;
    m_Parameters[kPhysicsMaxAngularVelocity] = 7.0f;
    m_Parameters[kPhysicsSkinWidth] = 0.025f;
    m_Parameters[kPhysicsContinuousCollision] = 0.0f;
    m_Parameters[kPhysicsContinuousCollisionEpsilon] = 0.01f;
    m_Parameters[kPhysicsImprovedSpringSolver] = 1.0f;
}

BulletPhysicsKit::~BulletPhysicsKit()
{
    // Scenes go before the meshes, skeletons, cloth meshes and height fields, so nothing in a
    // scene outlives data it may refer to. RunReleaseScene takes its scene out of m_Scenes, which
    // is what ends this loop.
    while (!m_Scenes.empty())
        RunReleaseScene(m_Scenes.back());
    for (BulletMesh* mesh : m_Meshes)
        MORVO_DELETE(mesh, kMemPhysics);
    for (BulletCCDSkeleton* skeleton : m_Skeletons)
        MORVO_DELETE(skeleton, kMemPhysics);
    for (BulletClothMesh* mesh : m_ClothMeshes)
        DestroyClothMesh(mesh);
    for (BulletHeightField* field : m_HeightFields)
        MORVO_DELETE(field, kMemPhysics);
}

void BulletPhysicsKit::Report(int code, const char* message, const char* file, int line)
{
    if (m_Output != nullptr)
        m_Output->ReportError(code, message, file, line);
    else
        ReportLogEntry(message, code, file, line, kLogModeError);
}

void BulletPhysicsKit::Unsupported(const char* operation)
{
    // The joined message lives only until this call returns, so an output that wants to keep the
    // text must copy it.
    Report(kPhysicsErrorUnsupported, (std::string(operation) + ": not supported by this kit yet").c_str(), __FILE__,
           __LINE__);
}

// ---- parameters ----

bool BulletPhysicsKit::RunSetParameter(PhysicsParameter parameter, float value)
{
    // The parameter is used as an array index, and an enum argument can carry a value outside its
    // named range, so both ends are checked.
    if (parameter < 0 || parameter >= kPhysicsParameterCount)
    {
        Report(kPhysicsErrorInvalidParameter, "SetParameter: unknown parameter", __FILE__, __LINE__);
        return false;
    }
    // Stored before the loop, because the loop reads the bounce threshold back through Parameter.
    // Live scenes and their actors are refreshed at once, and scenes made later pick the value up
    // in RunCreateScene.
    m_Parameters[parameter] = value;
    for (BulletScene* scene : m_Scenes)
    {
        // Turns the negative setting into the positive speed Bullet expects: -2 gives 2. A setting
        // of zero or above gives 0, so even slow impacts may bounce.
        scene->world->getSolverInfo().m_restitutionVelocityThreshold = std::max(0.0f, -Parameter(kPhysicsBounceThreshold));
        for (BulletActor* actor : scene->actors)
            BulletKit::ApplyBody(*actor);
    }
    return true;
}

float BulletPhysicsKit::RunGetParameter(PhysicsParameter parameter)
{
    if (parameter < 0 || parameter >= kPhysicsParameterCount)
    {
        Report(kPhysicsErrorInvalidParameter, "GetParameter: unknown parameter", __FILE__, __LINE__);
        return 0.0f;
    }
    return m_Parameters[parameter];
}

// ---- scenes ----

PhysicsScene* BulletPhysicsKit::RunCreateScene(const PhysicsSceneDesc& desc)
{
    BulletScene* scene = MORVO_NEW(BulletScene, kMemPhysics)();
    scene->kit = this;
    scene->configuration = std::make_unique<btSoftBodyRigidBodyCollisionConfiguration>();
    scene->dispatcher = std::make_unique<BulletDispatcher>(scene->configuration.get());
    scene->broadphase = std::make_unique<btDbvtBroadphase>();
    scene->solver = std::make_unique<BulletSolver>();
    // The world keeps plain pointers to the dispatcher, broad phase, solver and configuration. The
    // scene owns them and must keep them alive as long as the world.
    scene->world = std::make_unique<btSoftRigidDynamicsWorld>(scene->dispatcher.get(), scene->broadphase.get(),
                                                              scene->solver.get(), scene->configuration.get());
    scene->world->getPairCache()->setOverlapFilterCallback(&scene->filter);
    // Bullet runs this callback at the start of every internal step, not once per Simulate, so
    // joints and wheels see the real step length. Bullet holds one user pointer for both tick
    // callbacks, so this call and the next must pass the same scene.
    scene->world->setInternalTickCallback(
        [](btDynamicsWorld* world, btScalar step) {
            BulletScene& scene = *static_cast<BulletScene*>(world->getWorldUserInfo());
            BulletKit::JointsBeforeStep(scene, step);
            BulletKit::WheelsBeforeStep(scene, step);
        },
        scene, true);
    scene->world->setInternalTickCallback(
        [](btDynamicsWorld* world, btScalar step) { BulletKit::JointsAfterStep(*static_cast<BulletScene*>(world->getWorldUserInfo()), step); },
        scene, false);
    // Zero mass makes this body static in Bullet. It has no shape and is not added to the world
    // here.
    scene->fixedBody = std::make_unique<btRigidBody>(btScalar(0), nullptr, nullptr);
    scene->world->getSolverInfo().m_restitutionVelocityThreshold = std::max(0.0f, -Parameter(kPhysicsBounceThreshold));
    // Penetration is always removed by moving bodies apart, never by adding speed, so a bounce
    // leaves with the restitution the materials give and resting stacks gain no energy.
    scene->world->getSolverInfo().m_splitImpulse = 1;
    // Bullet uses the split impulse for contacts whose distance is not above this threshold. Zero
    // therefore covers every overlap, including shallow ones that a negative threshold would leave
    // to the velocity solver.
    scene->world->getSolverInfo().m_splitImpulsePenetrationThreshold = 0.0f;
    scene->gravity = desc.gravity;
    scene->world->setGravity(ToBullet(desc.gravity));
    // Soft bodies read their gravity from the world info, while rigid bodies get theirs through
    // setGravity. Both must be set together, here and in RunSetGravity.
    scene->world->getWorldInfo().m_gravity = ToBullet(desc.gravity);
    scene->maxTimeStep = desc.maxTimeStep;
    scene->maxIterations = desc.maxIterations;
    scene->variableTimeStep = desc.variableTimeStep;
    // Bit g of a group's row tells whether that group collides with group g. All bits set means
    // that every group meets every other until RunSetGroupCollisionFlag clears a pair.
    for (std::uint32_t& row : scene->groupCollision)
        row = 0xFFFFFFFFu;
    // Slot 0 is the default material that MaterialOf falls back to, so it must exist before any
    // contact is made. The two vectors run in parallel and must grow together.
    scene->materials.push_back(DefaultMaterial());
    scene->materialLive.push_back(true);
    m_Scenes.push_back(scene);
    return scene;
}

void BulletPhysicsKit::RunReleaseScene(PhysicsScene* handle)
{
    BulletScene* scene = static_cast<BulletScene*>(handle);
    const auto found = std::find(m_Scenes.begin(), m_Scenes.end(), scene);
    if (found == m_Scenes.end())
    {
        Report(kPhysicsErrorInvalidParameter, "ReleaseScene: not a scene of this kit", __FILE__, __LINE__);
        return;
    }
    // Taken off the list first, so a scene being torn down is no longer reached by code that walks
    // m_Scenes, such as RunSetParameter.
    m_Scenes.erase(found);
    // What depends on actors goes before them: Bullet constraints refer to their bodies, so joints
    // must be gone before the bodies are. Each destroy call has to remove its object from the
    // scene's list, or its loop would not end.
    while (!scene->cloths.empty())
        DestroyCloth(*scene, scene->cloths.back());
    while (!scene->controllers.empty())
        DestroyController(*scene, scene->controllers.back());
    while (!scene->joints.empty())
        DestroyJoint(*scene, scene->joints.back());
    while (!scene->actors.empty())
        RemoveActor(*scene, scene->actors.back());
    // The world is destroyed by hand before the scene, while the dispatcher, broad phase, solver
    // and configuration it points to still exist. Its end then does not depend on the order of the
    // scene's members.
    scene->world.reset();
    MORVO_DELETE(scene, kMemPhysics);
}

void BulletPhysicsKit::RunSetGravity(PhysicsScene* handle, const Vector3f& gravity)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    scene.gravity = gravity;
    scene.world->setGravity(ToBullet(gravity));
    scene.world->getWorldInfo().m_gravity = ToBullet(gravity);
    // Bullet bodies hold their own gravity, and the world's setGravity passes the new value only
    // to bodies that are awake. This loop reaches the sleeping ones too.
    for (BulletActor* actor : scene.actors)
        BulletKit::ApplyBody(*actor);
}

Vector3f BulletPhysicsKit::RunGetGravity(PhysicsScene* handle)
{
    return static_cast<BulletScene*>(handle)->gravity;
}

void BulletPhysicsKit::RunSetTiming(PhysicsScene* handle, float maxTimeStep, int maxIterations, bool variableTimeStep)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    // The negated test also refuses NaN. With fixed stepping the two values bound the time
    // simulated per call: a step of 0.02 and 8 iterations cover at most 0.16 seconds, and Bullet
    // drops whole steps beyond that.
    if (!(maxTimeStep > 0.0f) || maxIterations < 1)
    {
        Report(kPhysicsErrorInvalidParameter, "SetTiming: invalid timing", __FILE__, __LINE__);
        return;
    }
    scene.maxTimeStep = maxTimeStep;
    scene.maxIterations = maxIterations;
    scene.variableTimeStep = variableTimeStep;
}

void BulletPhysicsKit::RunSetActorGroupPairFlags(PhysicsScene* handle, int group0, int group1, std::uint32_t flags)
{
    if (group0 < 0 || group1 < 0 || group0 >= kPhysicsActorGroupCount || group1 >= kPhysicsActorGroupCount)
    {
        Report(kPhysicsErrorInvalidParameter, "SetActorGroupPairFlags: actor group out of range", __FILE__, __LINE__);
        return;
    }
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    // Written in both orders so that CollectReports can look a pair up with its actors either way
    // round. The flags are read when events are collected, so a change counts from the next
    // Simulate without refreshing pairs.
    scene.actorGroupPairFlags[group0][group1] = flags;
    scene.actorGroupPairFlags[group1][group0] = flags;
}

std::uint32_t BulletPhysicsKit::RunGetActorGroupPairFlags(PhysicsScene* handle, int group0, int group1)
{
    // Groups out of range read as 0, meaning no notifications, and are not reported as an error.
    if (group0 < 0 || group1 < 0 || group0 >= kPhysicsActorGroupCount || group1 >= kPhysicsActorGroupCount)
        return 0;
    return static_cast<BulletScene*>(handle)->actorGroupPairFlags[group0][group1];
}

void BulletPhysicsKit::RunSetGroupCollisionFlag(PhysicsScene* handle, int group0, int group1, bool collide)
{
    if (group0 < 0 || group1 < 0 || group0 >= kPhysicsGroupCount || group1 >= kPhysicsGroupCount)
    {
        Report(kPhysicsErrorInvalidParameter, "SetGroupCollisionFlag: group out of range", __FILE__, __LINE__);
        return;
    }
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    // The rows are kept symmetric: for groups 2 and 5, bit 5 of row 2 and bit 2 of row 5 change
    // together. Comparing one row is therefore enough to notice a change. A row has 32 bits, so
    // the group count must not exceed 32.
    const std::uint32_t before = scene.groupCollision[group0];
    if (collide)
    {
        scene.groupCollision[group0] |= 1u << group1;
        scene.groupCollision[group1] |= 1u << group0;
    }
    else
    {
        scene.groupCollision[group0] &= ~(1u << group1);
        scene.groupCollision[group1] &= ~(1u << group0);
    }
    // Refreshing pairs touches every actor, so it is put off until the next RunSimulate. Many
    // group changes in a row then cost one refresh, and setting a flag to the value it already has
    // costs none.
    if (before != scene.groupCollision[group0])
        scene.filtersChanged = true;
}

bool BulletPhysicsKit::RunGetGroupCollisionFlag(PhysicsScene* handle, int group0, int group1)
{
    if (group0 < 0 || group1 < 0 || group0 >= kPhysicsGroupCount || group1 >= kPhysicsGroupCount)
    {
        Report(kPhysicsErrorInvalidParameter, "GetGroupCollisionFlag: group out of range", __FILE__, __LINE__);
        return false;
    }
    return static_cast<BulletScene*>(handle)->GroupsCollide(group0, group1);
}

// Puts the lower serial first, so shapes with serials 9 and 4 give the key (4, 9) in either order.
// Setting, reading and filtering must all use this key to find the same entry.
static std::pair<std::uint64_t, std::uint64_t> PairKey(const BulletShape* a, const BulletShape* b)
{
    return a->serial < b->serial ? std::make_pair(a->serial, b->serial) : std::make_pair(b->serial, a->serial);
}

void BulletPhysicsKit::RunSetShapePairFlags(PhysicsScene* handle, PhysicsShape* shape0, PhysicsShape* shape1,
                                            std::uint32_t flags)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    auto* a = static_cast<BulletShape*>(shape0);
    auto* b = static_cast<BulletShape*>(shape1);
    if (a == nullptr || b == nullptr || a->actor->scene != &scene || b->actor->scene != &scene)
    {
        Report(kPhysicsErrorInvalidParameter, "SetShapePairFlags: shapes of another scene", __FILE__, __LINE__);
        return;
    }
    // Zero removes the entry instead of storing it, which keeps the map empty while no pair has
    // flags. ShapesMayCollide relies on that for its quick exit.
    if (flags == 0)
        scene.shapePairFlags.erase(PairKey(a, b));
    else
        scene.shapePairFlags[PairKey(a, b)] = flags;
    // Bullet asks the broad-phase filter when a pair forms and then keeps the pair, so a new flag
    // needs the actors' existing pairs refreshed. Here that happens at once and only for the two
    // actors concerned.
    BulletKit::RefreshPairs(*a->actor);
    BulletKit::RefreshPairs(*b->actor);
}

std::uint32_t BulletPhysicsKit::RunGetShapePairFlags(PhysicsScene* handle, PhysicsShape* shape0, PhysicsShape* shape1)
{
    const BulletScene& scene = *static_cast<BulletScene*>(handle);
    if (shape0 == nullptr || shape1 == nullptr)
        return 0;
    const auto found = scene.shapePairFlags.find(PairKey(static_cast<BulletShape*>(shape0), static_cast<BulletShape*>(shape1)));
    return found == scene.shapePairFlags.end() ? 0 : found->second;
}

// ---- materials ----

PhysicsMaterialIndex BulletPhysicsKit::RunCreateMaterial(PhysicsScene* handle, const PhysicsMaterialDesc& desc)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    // Indices whose low 7 bits are the height-field hole value are kept free (dead slots), so
    // terrain samples of a real material never read as holes.
    const auto reserved = [](std::size_t index) { return (index & 0x7Fu) == kPhysicsHeightFieldHoleMaterial; };
    // Starts at 1 because slot 0 is the default material. The lowest released slot is reused, so
    // an index handed out earlier can name a different material after its release.
    for (std::size_t i = 1; i < scene.materials.size(); ++i)
    {
        if (!scene.materialLive[i] && !reserved(i))
        {
            scene.materials[i] = desc;
            scene.materialLive[i] = true;
            return static_cast<PhysicsMaterialIndex>(i);
        }
    }
    // The largest index must stay below kPhysicsInvalidMaterial, since that value is also the
    // answer for failure.
    if (scene.materials.size() >= kPhysicsInvalidMaterial)
    {
        Report(kPhysicsErrorOutOfMemory, "CreateMaterial: every material index is in use", __FILE__, __LINE__);
        return kPhysicsInvalidMaterial;
    }
    // The reserved value returns every 128 indices, so one dead slot is always enough to step over
    // it. The slot gets a copy of the default only to keep the vectors in line. The limit is
    // tested again because the padding may have used the last index.
    if (reserved(scene.materials.size()))
    {
        scene.materials.push_back(scene.materials[0]);
        scene.materialLive.push_back(false);
        if (scene.materials.size() >= kPhysicsInvalidMaterial)
        {
            Report(kPhysicsErrorOutOfMemory, "CreateMaterial: every material index is in use", __FILE__, __LINE__);
            return kPhysicsInvalidMaterial;
        }
    }
    scene.materials.push_back(desc);
    scene.materialLive.push_back(true);
    return static_cast<PhysicsMaterialIndex>(scene.materials.size() - 1);
}

void BulletPhysicsKit::RunReleaseMaterial(PhysicsScene* handle, PhysicsMaterialIndex index)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    // Refusing index 0 keeps the default slot live for good, which MaterialOf needs for its
    // fallback. RunSetMaterial does accept index 0, so the default's values can still be changed.
    if (index == 0 || index >= scene.materials.size() || !scene.materialLive[index])
    {
        Report(kPhysicsErrorInvalidParameter, "ReleaseMaterial: no such material (the default cannot be released)",
               __FILE__, __LINE__);
        return;
    }
    // Shapes that still name it fall back to the default material.
    scene.materialLive[index] = false;
}

void BulletPhysicsKit::RunSetMaterial(PhysicsScene* handle, PhysicsMaterialIndex index, const PhysicsMaterialDesc& desc)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    if (index >= scene.materials.size() || !scene.materialLive[index])
    {
        Report(kPhysicsErrorInvalidParameter, "SetMaterial: no such material", __FILE__, __LINE__);
        return;
    }
    // ContactAdded reads materials when Bullet adds or replaces a contact point. A point that
    // already exists keeps its old friction and restitution until then.
    scene.materials[index] = desc;
}

PhysicsMaterialDesc BulletPhysicsKit::RunGetMaterial(PhysicsScene* handle, PhysicsMaterialIndex index)
{
    const BulletScene& scene = *static_cast<BulletScene*>(handle);
    if (index >= scene.materials.size() || !scene.materialLive[index])
    {
        Report(kPhysicsErrorInvalidParameter, "GetMaterial: no such material", __FILE__, __LINE__);
        return PhysicsMaterialDesc();
    }
    return scene.materials[index];
}

// ---- reports ----

void BulletPhysicsKit::RunSetTriggerReport(PhysicsScene* scene, PhysicsTriggerReport* report)
{
    // With no report set, trigger events are still queued by CollectReports, and the next
    // RunFetchResults drops them.
    static_cast<BulletScene*>(scene)->triggerReport = report;
}
PhysicsTriggerReport* BulletPhysicsKit::RunGetTriggerReport(PhysicsScene* scene)
{
    return static_cast<BulletScene*>(scene)->triggerReport;
}
void BulletPhysicsKit::RunSetContactReport(PhysicsScene* scene, PhysicsContactReport* report)
{
    static_cast<BulletScene*>(scene)->contactReport = report;
}
PhysicsContactReport* BulletPhysicsKit::RunGetContactReport(PhysicsScene* scene)
{
    return static_cast<BulletScene*>(scene)->contactReport;
}
void BulletPhysicsKit::RunSetUserNotify(PhysicsScene* scene, PhysicsUserNotify* notify)
{
    static_cast<BulletScene*>(scene)->userNotify = notify;
}
PhysicsUserNotify* BulletPhysicsKit::RunGetUserNotify(PhysicsScene* scene)
{
    return static_cast<BulletScene*>(scene)->userNotify;
}

// ---- stepping ----

// Huge forces, spins, masses, inertia, sizes or joint anchors a script gave a body can make its
// motion overflow in a step. Such a body goes back to where the step found it, at rest, before its
// NaN or infinity reaches its Transform or, through contacts and joints, other bodies; it stays in
// the simulation. Reported once until a step leaves it whole again.
bool BulletPhysicsKit::HoldIfOverflowed(BulletActor& actor)
{
    btRigidBody& body = *actor.body;
    if (!Overflowed(body))
    {
        actor.held = false;
        return false;
    }
    // Bullet keeps a second set of pose and velocities for interpolation. Both sets are reset,
    // since a NaN left in either could come back in a later step.
    body.setWorldTransform(actor.stepStart);
    body.setInterpolationWorldTransform(actor.stepStart);
    body.setLinearVelocity(btVector3(0, 0, 0));
    body.setAngularVelocity(btVector3(0, 0, 0));
    body.setInterpolationLinearVelocity(btVector3(0, 0, 0));
    body.setInterpolationAngularVelocity(btVector3(0, 0, 0));
    body.clearForces();
    // The forced form is needed because Bullet's ordinary setter will not leave the
    // DISABLE_SIMULATION state, and Overflowed treats that state as an overflow.
    body.forceActivationState(ACTIVE_TAG);
    BulletKit::SyncTriggerObjects(actor);
    if (!actor.held)
        Report(kPhysicsErrorInvalidOperation, "Simulate: a body's motion overflowed; it is held where the step found it",
               __FILE__, __LINE__);
    actor.held = true;
    return true;
}

void BulletPhysicsKit::RunSimulate(PhysicsScene* handle, float elapsed)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    if (elapsed < 0.0f)
    {
        Report(kPhysicsErrorInvalidParameter, "Simulate: negative elapsed time", __FILE__, __LINE__);
        return;
    }
    // Must run before the step, so that pairs kept from earlier steps are judged by the new group
    // rules.
    if (scene.filtersChanged)
    {
        scene.filtersChanged = false;
        for (BulletActor* actor : scene.actors)
            BulletKit::RefreshPairs(*actor);
    }
    // Bullet uses one iteration count for the whole world, so the highest request among the
    // non-kinematic dynamic actors wins, with 10 as the least and 255 as the most. Requests of 4
    // and 25 give 25.
    int iterations = 10;
    for (BulletActor* actor : scene.actors)
    {
        if (!actor->dynamic)
            continue;
        btRigidBody& body = *actor->body;
        if (actor->IsKinematic())
        {
            // Bullet derives a kinematic body's velocity from its last and new transform, so a
            // target reached in one step pushes what it meets.
            if (actor->hasKinematicTarget)
            {
                // The target is the actor's pose, while a Bullet body is placed by its centre of
                // mass. Multiplying by the mass's local pose converts one into the other.
                body.setWorldTransform(ToBullet(actor->kinematicTarget) * ToBullet(actor->massLocalPose));
                actor->hasKinematicTarget = false;
            }
            else
                body.setInterpolationWorldTransform(body.getWorldTransform());
            // Without a new target, the last and current transforms have just been made equal. The
            // velocity Bullet derives is then zero, and a body that has arrived stops pushing what
            // it touches.
            continue;
        }
        iterations = std::max(iterations, actor->solverIterationCount);
        // A body whose shapes overflow from the start (a centre of mass far from them) is still
        // held where it is, not at the pose it never had.
        if (IsFinite(body.getWorldTransform()))
            actor->stepStart = body.getWorldTransform();
        if (elapsed > 0.0f)
        {
            if (!actor->smoothForce.isZero() || !actor->smoothTorque.isZero())
            {
                // The stored value is an impulse, so it is divided by the time to become a force:
                // 6 over 0.02 seconds gives 300, which one step of 0.02 turns back into 6. Bullet
                // does not wake a body for a force, hence the activate call.
                body.applyCentralForce(actor->smoothForce / elapsed);
                body.applyTorque(actor->smoothTorque / elapsed);
                body.activate(true);
            }
            // Damping as a per-step fraction of the velocity; drags above 1 per second stay meaningful.
            if (body.isActive())
            {
                // A drag of 0.5 over 0.02 seconds keeps 0.99 of the velocity. A drag of 60 would
                // give a factor of -0.2, which is cut to 0, so strong drag stops a body and does
                // not reverse it.
                body.setLinearVelocity(body.getLinearVelocity() * std::max(0.0f, 1.0f - actor->linearDamping * elapsed));
                body.setAngularVelocity(body.getAngularVelocity() *
                                        std::max(0.0f, 1.0f - actor->angularDamping * elapsed));
            }
        }
        // Cleared even when no time passes, so a force gathered for one call does not act again in
        // the next.
        actor->smoothForce.setZero();
        actor->smoothTorque.setZero();
        BulletKit::SyncTriggerObjects(*actor);
    }
    scene.world->getSolverInfo().m_numIterations = std::min(iterations, 255);
    if (!scene.cloths.empty())
        ClothsBeforeStep(scene, elapsed);
    if (elapsed > 0.0f)
    {
        // Zero substeps tells Bullet to take one step of exactly the elapsed time. The other
        // branch takes fixed steps and carries the rest over: 0.05 seconds at 0.02 gives two steps
        // and leaves 0.01 for the next call, if the iteration limit allows two.
        if (scene.variableTimeStep)
            scene.world->stepSimulation(elapsed, 0, elapsed);
        else
            scene.world->stepSimulation(elapsed, scene.maxIterations, scene.maxTimeStep);
    }
    else
        scene.world->performDiscreteCollisionDetection(); // a zero-time step still finds triggers
    for (BulletActor* actor : scene.actors)
    {
        if (!actor->IsSimulated())
            continue;
        // A held body already has zero spin and synced trigger objects, so the rest of the loop is
        // skipped for it.
        if (HoldIfOverflowed(*actor))
            continue;
        // A negative limit on the actor means it has none of its own, and the kit-wide parameter
        // applies.
        const float limit = actor->maxAngularVelocity >= 0.0f ? actor->maxAngularVelocity : Parameter(kPhysicsMaxAngularVelocity);
        const btVector3 spin = actor->body->getAngularVelocity();
        const btScalar speed = spin.length();
        // Scales the spin and keeps its axis: a speed of 14 with a limit of 7 is halved. The test
        // for a speed above zero prevents a division by zero if the kit-wide limit is negative.
        if (speed > limit && speed > 0.0f)
            actor->body->setAngularVelocity(spin * (limit / speed));
        BulletKit::SyncTriggerObjects(*actor);
    }
    if (!scene.cloths.empty())
        ClothsAfterStep(scene);
    // Runs last, because it reads the contacts and impulses the step left in Bullet. It only
    // queues events, so no report is called from inside Simulate.
    CollectReports(scene, elapsed);
}

void BulletPhysicsKit::RunFlushStream(PhysicsScene*)
{
}

void BulletPhysicsKit::RunFlushCaches(PhysicsScene* handle)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    for (BulletActor* actor : scene.actors)
        BulletKit::RefreshPairs(*actor);
}

bool BulletPhysicsKit::RunFetchResults(PhysicsScene* handle)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    // Moved out first: a report that steps or releases (which it must not) finds empty lists.
    std::vector<BulletPendingTrigger> triggers;
    triggers.swap(scene.pendingTriggers);
    std::vector<BulletPendingContact> contacts;
    contacts.swap(scene.pendingContacts);
    if (scene.triggerReport != nullptr)
        for (const BulletPendingTrigger& event : triggers)
            scene.triggerReport->OnTrigger(event.trigger, event.other, event.status);
    if (scene.contactReport != nullptr)
    {
        for (BulletPendingContact& contact : contacts)
        {
            // The points belong to this local list, so a report may use the pointer only during
            // the call and must copy what it wants to keep. End-of-touch events carry no points
            // and pass null with a count of 0.
            contact.pair.points = contact.points.empty() ? nullptr : contact.points.data();
            contact.pair.pointCount = static_cast<int>(contact.points.size());
            scene.contactReport->OnContactNotify(contact.pair, contact.events);
        }
    }
    DeliverJointBreaks(scene);
    // RunSimulate finishes its step before it returns, so there is never anything left to wait
    // for.
    return true;
}

int BulletPhysicsKit::RunGetActorCount(PhysicsScene* scene)
{
    return static_cast<int>(static_cast<BulletScene*>(scene)->actors.size());
}

PhysicsActor* BulletPhysicsKit::RunGetActor(PhysicsScene* handle, int index)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    if (index < 0 || index >= static_cast<int>(scene.actors.size()))
        return nullptr;
    return scene.actors[index];
}

int BulletPhysicsKit::RunGetJointCount(PhysicsScene* scene)
{
    return static_cast<int>(static_cast<BulletScene*>(scene)->joints.size());
}

int BulletPhysicsKit::RunGetClothCount(PhysicsScene* scene)
{
    return static_cast<int>(static_cast<BulletScene*>(scene)->cloths.size());
}

// The per-step diff of touching pairs. Pairs are keyed by the serials of their actors (contacts)
// or shapes (triggers), lower first, so reports come in creation order whatever Bullet's pair
// order is.
void BulletPhysicsKit::CollectReports(BulletScene& scene, float elapsed)
{
    typedef BulletTouchingManifold Touch;
    std::vector<Touch>& touches = scene.touchScratch;
    touches.clear();
    // The key has the trigger's serial first, whichever of the two is lower. Several points or
    // manifolds of one pair fall on one entry, so a pair gives one event per step.
    std::map<BulletPairKey, std::pair<BulletShape*, BulletShape*>> triggers;
    btDispatcher& dispatcher = *scene.dispatcher;
    // Turns impulses into forces: 0.5 over 0.02 seconds is 25. With no elapsed time the factor is
    // 0, and the forces come out as 0 instead of infinite.
    const btScalar inverseStep = elapsed > 0.0f ? 1.0f / elapsed : 0.0f;
    for (int m = 0; m < dispatcher.getNumManifolds(); ++m)
    {
        const btPersistentManifold& manifold = *dispatcher.getManifoldByIndexInternal(m);
        if (manifold.getNumContacts() == 0)
            continue;
        const btCollisionObject* objects[2] = {manifold.getBody0(), manifold.getBody1()};
        const bool trigger0 = objects[0]->getUserIndex() == kBulletTriggerObject;
        const bool trigger1 = objects[1]->getUserIndex() == kBulletTriggerObject;
        if (trigger0 || trigger1)
        {
            if (trigger0 && trigger1)
                continue;
            const int triggerSide = trigger0 ? 0 : 1;
            BulletShape* triggerShape = static_cast<BulletShape*>(objects[triggerSide]->getUserPointer());
            for (int p = 0; p < manifold.getNumContacts(); ++p)
            {
                const btManifoldPoint& point = manifold.getContactPoint(p);
                // A trigger needs real overlap or exact touch, while solid contacts below still
                // count with a gap of up to kTouchDistance.
                if (point.getDistance() > 0.0f)
                    continue;
                // The point's index is a child index, because ContactAdded overwrote Bullet's own.
                // It must be taken from the side that is not the trigger.
                BulletShape* other = BulletKit::ShapeOf(objects[1 - triggerSide], triggerSide == 0 ? point.m_index1 : point.m_index0);
                if (triggerShape != nullptr && other != nullptr)
                    triggers[{triggerShape->serial, other->serial}] = {triggerShape, other};
            }
            continue;
        }
        const BulletActor* actors[2] = {BulletKit::ActorOf(objects[0]), BulletKit::ActorOf(objects[1])};
        if (actors[0] == nullptr || actors[1] == nullptr)
            continue;
        bool touching = false;
        for (int p = 0; p < manifold.getNumContacts() && !touching; ++p)
            touching = manifold.getContactPoint(p).getDistance() <= kTouchDistance;
        if (!touching)
            continue;
        // Bullet may hold the pair either way round. The flag remembers that body 0 has the higher
        // serial, so that shapes, normals and friction can be turned to match the key.
        const bool swapped = actors[0]->serial > actors[1]->serial;
        touches.push_back({swapped ? BulletPairKey{actors[1]->serial, actors[0]->serial}
                                   : BulletPairKey{actors[0]->serial, actors[1]->serial},
                           &manifold, swapped});
    }
    // Sorting brings several manifolds of one actor pair together and gives this step's touches
    // the same order as scene.touching. The merge below depends on both.
    std::sort(touches.begin(), touches.end(), [](const Touch& a, const Touch& b) { return a.key < b.key; });

    // Contacts: a merge of this step's touching pairs with the last step's, in pair order, gives
    // starts, touches and ends.
    std::vector<BulletTouchingPair> touching;
    touching.reserve(scene.touching.size() + 8);
    std::size_t before = 0;
    // Queues the end event for a pair from the last step, if the two groups ask for it. It reads
    // the stored actor pointers, so an actor must be out of scene.touching before it is freed.
    const auto end = [&](const BulletTouchingPair& pair) {
        const std::uint32_t bits = kPhysicsNotifyOnEndTouch & scene.actorGroupPairFlags[pair.actors[0]->group][pair.actors[1]->group];
        if (bits == 0)
            return;
        BulletPendingContact contact;
        contact.pair.actors[0] = pair.actors[0];
        contact.pair.actors[1] = pair.actors[1];
        contact.events = bits;
        scene.pendingContacts.push_back(std::move(contact));
    };
    // If the last step had pairs (1,2) and (1,5) and this step has (1,3) and (1,5), then (1,2)
    // ends, (1,3) starts and (1,5) goes on. Each round takes the manifolds i to last of one pair
    // and first ends the older pairs that sort before it.
    for (std::size_t i = 0; i < touches.size();)
    {
        const BulletPairKey key = touches[i].key;
        std::size_t last = i;
        while (last + 1 < touches.size() && touches[last + 1].key == key)
            ++last;
        while (before < scene.touching.size() && scene.touching[before].key < key)
            end(scene.touching[before++]);
        const bool wasTouching = before < scene.touching.size() && scene.touching[before].key == key;
        if (wasTouching)
            ++before;
        const Touch& first = touches[i];
        BulletActor* actors[2] = {BulletKit::ActorOf(first.manifold->getBody0()), BulletKit::ActorOf(first.manifold->getBody1())};
        if (first.swapped)
            std::swap(actors[0], actors[1]);
        // Recorded whether or not anyone asks for events, so if flags are switched on later, a
        // pair already in contact reports a touch and not a start.
        touching.push_back({key, {actors[0], actors[1]}});
        bool awake = false;
        for (std::size_t t = i; t <= last; ++t)
            awake = awake || touches[t].manifold->getBody0()->isActive() || touches[t].manifold->getBody1()->isActive();
        // A pair that has gone to sleep sends no touch event on each step, but it stays in the
        // list, so it does not end either and sends no new start when it wakes.
        std::uint32_t bits = wasTouching ? (awake ? kPhysicsNotifyOnTouch : 0u) : kPhysicsNotifyOnStartTouch;
        bits &= scene.actorGroupPairFlags[actors[0]->group][actors[1]->group];
        if (bits != 0)
        {
            BulletPendingContact contact;
            contact.pair.actors[0] = actors[0];
            contact.pair.actors[1] = actors[1];
            contact.events = bits;
            for (std::size_t t = i; t <= last; ++t)
            {
                const btPersistentManifold& manifold = *touches[t].manifold;
                const btCollisionObject* objects[2] = {manifold.getBody0(), manifold.getBody1()};
                // If body 0 has serial 9 and body 1 has serial 4, the sides are swapped: shapes[0]
                // comes from actor 4, and the normal is negated. The reported normal thus points
                // from actors[1] towards actors[0] in both cases.
                const int side = touches[t].swapped ? 1 : 0;
                const btScalar sign = touches[t].swapped ? -1.0f : 1.0f;
                for (int p = 0; p < manifold.getNumContacts(); ++p)
                {
                    const btManifoldPoint& point = manifold.getContactPoint(p);
                    if (point.getDistance() > kTouchDistance)
                        continue;
                    PhysicsContactPoint record;
                    BulletShape* shapes[2] = {BulletKit::ShapeOf(objects[0], point.m_index0),
                                              BulletKit::ShapeOf(objects[1], point.m_index1)};
                    record.shapes[0] = shapes[side];
                    record.shapes[1] = shapes[1 - side];
                    // Bullet's normal points from body 1 towards body 0.
                    record.normal = FromBullet(point.m_normalWorldOnB * sign);
                    record.point = FromBullet(point.getPositionWorldOnB());
                    record.separation = point.getDistance();
                    contact.points.push_back(record);
                    // The record's normal already carries the sign, so the normal force must not
                    // apply it again. The friction sum is built from Bullet's own directions and
                    // needs it.
                    contact.pair.sumNormalForce =
                        contact.pair.sumNormalForce + record.normal * (point.getAppliedImpulse() * inverseStep);
                    const btVector3 friction = point.m_lateralFrictionDir1 * point.m_appliedImpulseLateral1 +
                                               point.m_lateralFrictionDir2 * point.m_appliedImpulseLateral2;
                    contact.pair.sumFrictionForce =
                        contact.pair.sumFrictionForce + FromBullet(friction * (sign * inverseStep));
                }
            }
            scene.pendingContacts.push_back(std::move(contact));
        }
        i = last + 1;
    }
    // Pairs that sort after the last touch of this step were not reached by the merge and end
    // here. When nothing touches at all, this ends every old pair.
    while (before < scene.touching.size())
        end(scene.touching[before++]);
    scene.touching.swap(touching);

    // Triggers: enter, stay and leave, as each trigger shape asks.
    std::vector<std::pair<BulletPairKey, BulletPendingTrigger>> triggerEvents;
    for (const auto& [key, shapes] : triggers)
    {
        const bool wasInside = scene.triggering.count(key) != 0;
        const std::uint32_t status = wasInside ? kPhysicsTriggerOnStay : kPhysicsTriggerOnEnter;
        // The trigger shape's own flags choose its events. The pair is remembered in any case, so
        // an enter that nobody asked for is still followed by stay and leave.
        if ((shapes.first->flags & status) != 0)
            triggerEvents.push_back({key, {shapes.first, shapes.second, status}});
    }
    for (const auto& [key, shapes] : scene.triggering)
        if (triggers.count(key) == 0 && (shapes.first->flags & kPhysicsTriggerOnLeave) != 0)
            triggerEvents.push_back({key, {shapes.first, shapes.second, kPhysicsTriggerOnLeave}});
    // Leave events were added after the others, and sorting by key puts them among the enters and
    // stays in pair order. A pair gives at most one event per step.
    std::stable_sort(triggerEvents.begin(), triggerEvents.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Must come after the loop that looks for leaves, which compares with the last step's map. The
    // swap then makes this step's map the one the next call compares with.
    scene.triggering.swap(triggers);
    for (const auto& event : triggerEvents)
        scene.pendingTriggers.push_back(event.second);
}

// ---- process-wide hooks ----

namespace
{
void* AllocateAligned(size_t size, int alignment)
{
    return MORVO_MALLOC_ALIGNED(kMemPhysics, size, static_cast<std::size_t>(alignment));
}

// Serves Bullet's requests that name no alignment. 16 bytes is what its SIMD vector types need.
// The memory comes from the same aligned call as in AllocateAligned, so one Free fits both.
void* Allocate(size_t size)
{
    return MORVO_MALLOC_ALIGNED(kMemPhysics, size, 16);
}

void Free(void* pointer)
{
    if (pointer != nullptr)
        MORVO_FREE(kMemPhysics, pointer);
}

// The kit shape of the leaf a contact wrapper stands for, and its child index in its actor's
// compound (0 for a trigger object).
BulletShape* LeafShape(const btCollisionObjectWrapper* wrapper, int& childIndex)
{
    // Bullet nests wrappers, so a contact on a triangle may come as triangle, then mesh, then
    // compound. Walking up stops at the mesh, the direct child of the compound, and takes its
    // index there. The result is null if no leaf is found.
    for (const btCollisionObjectWrapper* w = wrapper; w != nullptr; w = w->m_parent)
    {
        if (w->m_parent != nullptr && w->m_parent->m_shape->isCompound())
        {
            childIndex = w->m_index;
            return static_cast<BulletShape*>(w->m_shape->getUserPointer());
        }
        if (w->m_parent == nullptr && !w->m_shape->isCompound())
        {
            // A trigger object or an actor that uses its single shape directly.
            childIndex = 0;
            return static_cast<BulletShape*>(w->m_shape->getUserPointer());
        }
    }
    return nullptr;
}

// The friction of a material at a contact: the dynamic value, or with anisotropy the value along
// the slip direction between the material's two frictions.
// Velocity of body 0 relative to body 1 at a contact point.
btVector3 RelativeVelocity(const btManifoldPoint& point, const btCollisionObject* object0, const btCollisionObject* object1)
{
    const btRigidBody* body0 = btRigidBody::upcast(object0);
    const btRigidBody* body1 = btRigidBody::upcast(object1);
    btVector3 velocity(0, 0, 0);
    // The velocity at the point includes the part due to spin, taken from the offset to the centre
    // of mass. Static bodies and objects that are not rigid bodies, such as cloth, add nothing.
    if (body0 != nullptr && !body0->isStaticObject())
        velocity += body0->getVelocityInLocalPoint(point.getPositionWorldOnA() - body0->getCenterOfMassPosition());
    if (body1 != nullptr && !body1->isStaticObject())
        velocity -= body1->getVelocityInLocalPoint(point.getPositionWorldOnB() - body1->getCenterOfMassPosition());
    return velocity;
}

float FrictionAt(const PhysicsMaterialDesc& material, const BulletShape& shape, const btManifoldPoint& point,
                 const btCollisionObject* object0, const btCollisionObject* object1)
{
    if ((material.flags & kPhysicsMaterialAnisotropic) == 0)
        return material.dynamicFriction;
    const btVector3 normal = point.m_normalWorldOnB;
    // The material's direction is turned from the shape's space into world space. It and the slip
    // are then flattened into the contact plane, so only sliding along the surface decides the
    // friction.
    btVector3 axis = BulletKit::ShapeTransform(shape).getBasis() * ToBullet(material.anisotropyDirection);
    axis -= normal * normal.dot(axis);
    btVector3 slip = RelativeVelocity(point, object0, object1);
    slip -= normal * normal.dot(slip);
    // With no clear slip, or a direction that points along the normal, there is no usable angle
    // and normalizing would divide by almost zero. The plain dynamic friction is used instead.
    if (axis.length2() < 1e-8f || slip.length2() < 1e-8f)
        return material.dynamicFriction;
    // The sign is dropped, so sliding forwards and backwards gives the same friction. With
    // frictions of 0.4 along the axis and 0.8 across it, a slip at 60 degrees gives the root of
    // 0.16 * 0.25 + 0.64 * 0.75, about 0.72.
    const float cosine = std::fabs(axis.normalized().dot(slip.normalized()));
    const float sine2 = std::max(0.0f, 1.0f - cosine * cosine);
    return std::sqrt(material.dynamicFriction * material.dynamicFriction * cosine * cosine +
                     material.dynamicFrictionV * material.dynamicFrictionV * sine2);
}

// A released or out-of-range index gives the default material, so callers need no check. The
// reference is valid only until the scene's material list grows.
const PhysicsMaterialDesc& MaterialOf(const BulletScene& scene, PhysicsMaterialIndex index)
{
    if (index < scene.materials.size() && scene.materialLive[index])
        return scene.materials[index];
    return scene.materials[0];
}

// Reads only the two shapes' data, so scenes stepping on other threads do not meet here.
// A height field's triangles carry their own materials; every other shape has one.
PhysicsMaterialIndex ContactMaterial(const BulletShape& shape, int triangle)
{
    return shape.kind == kPhysicsShapeHeightField ? BulletKit::HeightFieldTriangleMaterial(shape, triangle)
                                                  : shape.material;
}

bool ContactAdded(btManifoldPoint& point, const btCollisionObjectWrapper* wrapper0, int, int triangle0,
                  const btCollisionObjectWrapper* wrapper1, int, int triangle1)
{
    int child0 = -1, child1 = -1;
    BulletShape* shape0 = LeafShape(wrapper0, child0);
    BulletShape* shape1 = LeafShape(wrapper1, child1);
    if (shape0 == nullptr || shape1 == nullptr)
        return false;
    // Bullet's part and triangle indices are replaced by child indices, which CollectReports later
    // uses to find the shapes. The triangle numbers arrive as separate arguments, so the material
    // lookup below still has them.
    point.m_index0 = child0;
    point.m_index1 = child1;
    point.m_partId0 = -1;
    point.m_partId1 = -1;
    const BulletScene& scene = *shape0->actor->scene;
    const PhysicsMaterialDesc& material0 = MaterialOf(scene, ContactMaterial(*shape0, triangle0));
    const PhysicsMaterialDesc& material1 = MaterialOf(scene, ContactMaterial(*shape1, triangle1));
    // One material with friction disabled is enough to make the contact frictionless, whatever the
    // combine modes say.
    if (((material0.flags | material1.flags) & kPhysicsMaterialDisableFriction) != 0)
        point.m_combinedFriction = 0.0f;
    else
        point.m_combinedFriction = Combine(std::max(material0.frictionCombine, material1.frictionCombine),
                                           FrictionAt(material0, *shape0, point, wrapper0->m_collisionObject, wrapper1->m_collisionObject),
                                           FrictionAt(material1, *shape1, point, wrapper0->m_collisionObject, wrapper1->m_collisionObject));
    // When the two materials name different combine modes, the one with the higher value is used,
    // as for friction. The result is then the same whichever shape comes first.
    point.m_combinedRestitution = Combine(std::max(material0.restitutionCombine, material1.restitutionCombine),
                                          material0.restitution, material1.restitution);
    return false;
}

// Used by Bullet's compound hooks for pairs of children and by ObjectsMayInteract for two single
// shapes. A shape without a kit shape behind it is let through, since the hooks also serve shapes
// the kit did not tag.
bool ChildShapesMayCollide(const btCollisionShape* a, const btCollisionShape* b)
{
    const auto* shapeA = static_cast<const BulletShape*>(a->getUserPointer());
    const auto* shapeB = static_cast<const BulletShape*>(b->getUserPointer());
    if (shapeA == nullptr || shapeB == nullptr)
        return true;
    return shapeA->actor->scene->ShapesMayCollide(*shapeA, *shapeB);
}

// A cloth meets the solid shapes of actors whose groups collide with its collision group, unless
// its collision is off; triggers and other cloths it never meets.
bool ClothMayMeet(const btCollisionObject* object0, const btCollisionObject* object1, bool clothFirst)
{
    const btCollisionObject* clothObject = clothFirst ? object0 : object1;
    const btCollisionObject* other = clothFirst ? object1 : object0;
    const auto* cloth = static_cast<const BulletCloth*>(clothObject->getUserPointer());
    if (cloth == nullptr || (cloth->flags & kPhysicsClothDisableCollision) != 0 ||
        other->getUserIndex() != kBulletActorObject)
        return false;
    const auto* actor = static_cast<const BulletActor*>(other->getUserPointer());
    // The choice is made for the whole object: one matching solid shape lets the cloth meet the
    // actor's collision object.
    for (const BulletShape* shape : actor->shapes)
        if (!shape->IsTrigger() && cloth->scene->GroupsCollide(cloth->group, shape->group))
            return true;
    return false;
}

// The actor-level rules for two collision objects.
bool ObjectsMayInteract(const btCollisionObject* object0, const btCollisionObject* object1)
{
    // Asked by the broad-phase filter when a pair forms and again by the dispatcher before the
    // pair is tested closely, so it runs often and must not change any state.
    const bool trigger0 = object0->getUserIndex() == kBulletTriggerObject;
    const bool trigger1 = object1->getUserIndex() == kBulletTriggerObject;
    if (trigger0 && trigger1)
        return false;
    const BulletActor* actor0 = BulletKit::ActorOf(object0);
    const BulletActor* actor1 = BulletKit::ActorOf(object1);
    const bool cloth0 = object0->getUserIndex() == kBulletClothObject;
    const bool cloth1 = object1->getUserIndex() == kBulletClothObject;
    // Settled before the actor rules, because a cloth is filtered by its own group and flags. When
    // both objects are cloths, ClothMayMeet finds that the second is no actor and refuses.
    if (cloth0 || cloth1)
        return ClothMayMeet(object0, object1, cloth0);
    if (actor0 == nullptr || actor1 == nullptr)
        return true; // not ours (query objects)
    // Also keeps an actor's trigger objects from reporting the actor's own body.
    if (actor0 == actor1)
        return false;
    if (!actor0->IsSimulated() && !actor1->IsSimulated())
        return false;
    if (((actor0->actorFlags | actor1->actorFlags) & kPhysicsActorDisableCollision) != 0)
        return false;
    // Two single shapes meet no compound, so their groups and pair flags are checked here.
    const btCollisionShape* shape0 = object0->getCollisionShape();
    const btCollisionShape* shape1 = object1->getCollisionShape();
    if (!shape0->isCompound() && !shape1->isCompound())
        return ChildShapesMayCollide(shape0, shape1);
    // With a compound on either side, the decision here is only for the objects. The hooks set in
    // InstallProcessHooks then ask ChildShapesMayCollide for the child pairs.
    return true;
}
} // namespace

void BulletSolver::convertContacts(btPersistentManifold** manifolds, int count, const btContactSolverInfo& info)
{
    // Bullet lets a contact found just before the bodies meet close its gap within the step and
    // takes that closing speed off the bounce. A contact that will bounce counts as touching, so
    // the rebound speed is the restitution of the impact speed whatever the step's phase.
    for (int m = 0; m < count; ++m)
    {
        btPersistentManifold& manifold = *manifolds[m];
        for (int p = 0; p < manifold.getNumContacts(); ++p)
        {
            btManifoldPoint& point = manifold.getContactPoint(p);
            // Contacts without bounce keep Bullet's normal treatment, and those already touching
            // need no change.
            if (point.m_combinedRestitution <= 0.0f || point.getDistance() <= 0.0f)
                continue;
            // The normal points from body 1 to body 0, so approaching bodies have a negative speed
            // along it, and the minus sign makes the closing speed positive. With a threshold of
            // 2, closing at 3 sets the gap to zero, while closing at 1 leaves it.
            const btScalar approach =
                -RelativeVelocity(point, manifold.getBody0(), manifold.getBody1()).dot(point.m_normalWorldOnB);
            if (approach > info.m_restitutionVelocityThreshold)
                point.m_distance1 = 0.0f;
        }
    }
    // Called last, because it builds the solver's constraints from the distances changed above.
    // The manifolds themselves were changed, so CollectReports can also see the zero distance.
    btSequentialImpulseConstraintSolver::convertContacts(manifolds, count, info);
}

bool BulletScene::ShapesMayCollide(const BulletShape& a, const BulletShape& b) const
{
    if (a.actor == b.actor || !GroupsCollide(a.group, b.group))
        return false;
    // Most tests end here when no pair has flags, without a map lookup. When there are entries,
    // only the kPhysicsIgnorePair bit stops a collision, and a pair with other flags still
    // collides.
    if (shapePairFlags.empty())
        return true;
    const auto found = shapePairFlags.find(PairKey(&a, &b));
    return found == shapePairFlags.end() || (found->second & kPhysicsIgnorePair) == 0;
}

bool BulletDispatcher::needsCollision(const btCollisionObject* body0, const btCollisionObject* body1)
{
    // Bullet's own test comes first, and the kit's rules are asked only if it agrees. Unlike the
    // broad-phase filter, this is asked again for pairs that already exist.
    return btCollisionDispatcher::needsCollision(body0, body1) && ObjectsMayInteract(body0, body1);
}

bool BulletDispatcher::needsResponse(const btCollisionObject* body0, const btCollisionObject* body1)
{
    return btCollisionDispatcher::needsResponse(body0, body1);
}

bool BulletPairFilter::needBroadphaseCollision(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) const
{
    // Once this callback is set, Bullet no longer compares the proxies' group and mask bits, so
    // these rules alone decide which pairs form.
    return ObjectsMayInteract(static_cast<const btCollisionObject*>(proxy0->m_clientObject),
                              static_cast<const btCollisionObject*>(proxy1->m_clientObject));
}

void BulletKit::InstallProcessHooks()
{
    // The static local makes this run once, even if several threads create kits together. The
    // hooks are Bullet globals shared by every world in the process, which is why the callbacks
    // check for objects and shapes that carry no kit data.
    static const bool installed = [] {
        btAlignedAllocSetCustomAligned(AllocateAligned, Free);
        btAlignedAllocSetCustom(Allocate, Free);
        gContactAddedCallback = ContactAdded;
        gCompoundChildShapePairCallback = ChildShapesMayCollide;
        gCompoundCompoundChildShapePairCallback = ChildShapesMayCollide;
        // A body sleeps once it has stayed below its thresholds for the wake counter of a wake-up.
        gDeactivationTime = kPhysicsDefaultWakeCounter;
        return true;
    }();
    (void)installed;
}
