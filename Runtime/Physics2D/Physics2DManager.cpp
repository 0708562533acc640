/*
 * Runs the 2D solver world in step with the scene. Class start-up builds the manager, world,
 * ground body, contact tracker and filter, and hooks two functions into the player loop. The
 * fixed-step hook records previous poses, steps the world, writes awake bodies back to their
 * transforms by hierarchy depth, then sends the contact messages. The other hook places
 * interpolated or extrapolated transforms between steps from those recorded poses. Rigidbodies sit
 * in intrusive lists, so they must be removed before they are freed. Ignored collider pairs are
 * kept here and consulted by the contact filter.
 */
#include "Runtime/Physics2D/Physics2DManager.h"

#include "Runtime/Physics2D/Physics2DModule.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics2D/Collider2D.h"
#include "Runtime/Physics2D/ContactTracker2D.h"
#include "Runtime/Physics2D/Physics2DSettings.h"
#include "Runtime/Physics2D/Physics2DValues.h"
#include "Runtime/Physics2D/Solver/World/World.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/TimeManager.h"

#include <cmath>

namespace
{
// Filled by InitializeModule and emptied by CleanupModule, which deletes each object here except
// the ground body: that one belongs to the world and goes with it. Outside that span all five
// pointers are null, so the static getters return null.
struct ModuleState
{
    Physics2DManager* manager = nullptr;
    p2World* world = nullptr;
    p2Body* groundBody = nullptr;
    ContactTracker2D* tracker = nullptr;
    Physics2DContactFilter* filter = nullptr;
};

ModuleState g_Module;

// An empty list is a head linked to itself, which lets PushBack and Unlink work without a special
// case for the first or last node. The null owner marks the head as no body, so loops must stop at
// it before reading owner.
void InitList(Rigidbody2DListNode& head)
{
    head.prev = &head;
    head.next = &head;
    head.owner = nullptr;
}

// A node in no list is left alone, so callers need not know whether it is linked. Clearing both
// pointers afterwards is what lets the node be told apart from a linked one.
void Unlink(Rigidbody2DListNode& node)
{
    if (!node.IsLinked())
        return;
    node.prev->next = node.next;
    node.next->prev = node.prev;
    node.prev = nullptr;
    node.next = nullptr;
}

void PushBack(Rigidbody2DListNode& head, Rigidbody2DListNode& node)
{
    Unlink(node);
    node.prev = head.prev;
    node.next = &head;
    head.prev->next = &node;
    head.prev = &node;
}

// Detaches the nodes one by one instead of just resetting the head, so that no body keeps pointers
// into a list it has left.
void ClearList(Rigidbody2DListNode& head)
{
    while (head.next != &head)
        Unlink(*head.next);
}

bool IsFinite(float value)
{
    return std::isfinite(value);
}

// A unit quaternion holds the sine and cosine of half the angle: a quarter turn of 1.5708 radians
// gives z = w = 0.7071.
Quaternionf RotationAboutZ(float radians)
{
    return Quaternionf(0.0f, 0.0f, std::sin(radians * 0.5f), std::cos(radians * 0.5f));
}
} // namespace

// Goes from solver facts to scene settings, and the first refusal wins. Missing settings or a
// missing game object skip the layer test, and a missing manager counts as no ignored pairs.
bool Physics2DContactFilter::ShouldCollide(p2Fixture* fixtureA, p2Fixture* fixtureB)
{
    // Two bodies that are both static or kinematic are refused unless at least one fixture is a
    // sensor. So a kinematic trigger over a static floor goes on to the checks below, while a
    // solid kinematic platform against that floor stops here.
    if (fixtureA->GetBody()->GetType() != p2_dynamicBody && fixtureB->GetBody()->GetType() != p2_dynamicBody &&
        !fixtureA->IsSensor() && !fixtureB->IsSensor())
        return false;
    Collider2D* colliderA = ColliderOf(fixtureA);
    Collider2D* colliderB = ColliderOf(fixtureB);
    if (colliderA == nullptr || colliderB == nullptr)
        return false;
    if (!colliderA->GetEnabled() || !colliderB->GetEnabled())
        return false;
    if (const Physics2DSettings* settings = Physics2DSettings::Get())
    {
        Morvo::GameObject* objectA = colliderA->GetGameObject();
        Morvo::GameObject* objectB = colliderB->GetGameObject();
        if (objectA != nullptr && objectB != nullptr && !settings->LayersCollide(objectA->GetLayer(), objectB->GetLayer()))
            return false;
    }
    Physics2DManager* manager = Physics2DManager::Get();
    return manager == nullptr || !manager->IsPairIgnored(colliderA->GetInstanceID(), colliderB->GetInstanceID());
}

// The class registry must be able to answer for Collider2D's derived classes by now: the IDs
// gathered here are the ones SetMessagesToColliders switches later, and they are not refreshed.
Physics2DManager::Physics2DManager()
{
    for (Rigidbody2DListNode& head : m_DepthLists)
        InitList(head);
    InitList(m_InterpolationList);
    FindAllDerivedClasses(ClassID::Collider2D, m_ColliderClasses, true);
}

// The list nodes live in the rigidbodies, which may outlive the manager, so they are detached here
// rather than left pointing at freed heads.
Physics2DManager::~Physics2DManager()
{
    for (Rigidbody2DListNode& head : m_DepthLists)
        ClearList(head);
    ClearList(m_InterpolationList);
}

// The manager pointer doubles as the started flag, so a second call does nothing. The ground body
// must exist before the tracker, which is given it, and the hooks go in last, once everything they
// reach is ready.
void Physics2DManager::InitializeModule()
{
    if (g_Module.manager != nullptr)
        return;
    g_Module.manager = MORVO_NEW(Physics2DManager, kMemPhysics)();
    Physics2DModule::Install();
    g_Module.world = MORVO_NEW(p2World, kMemPhysics)(p2Vec2(0.0f, -9.81f));
    p2BodyDef ground;
    ground.type = p2_staticBody;
    g_Module.groundBody = g_Module.world->CreateBody(&ground);
    g_Module.tracker = MORVO_NEW(ContactTracker2D, kMemPhysics)(g_Module.groundBody);
    g_Module.filter = MORVO_NEW(Physics2DContactFilter, kMemPhysics)();
    g_Module.world->SetContactListener(g_Module.tracker);
    g_Module.world->SetContactFilter(g_Module.filter);
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    hooks.physics2DSimulate = &Physics2DFixedUpdateHook;
    hooks.physics2DAfterFixedSteps = &Physics2DInterpolateHook;
}

// Does nothing if the module was not started. Each hook is cleared only if it is still the one
// installed here, so a replacement set by other code survives.
void Physics2DManager::CleanupModule()
{
    if (g_Module.manager == nullptr)
        return;
    PlayerLoopHooks& hooks = GetPlayerLoopHooks();
    if (hooks.physics2DSimulate == &Physics2DFixedUpdateHook)
        hooks.physics2DSimulate = nullptr;
    if (hooks.physics2DAfterFixedSteps == &Physics2DInterpolateHook)
        hooks.physics2DAfterFixedSteps = nullptr;
    // The world frees every body, fixture and contact; no listener hears of it.
    g_Module.world->SetContactListener(nullptr);
    MORVO_DELETE(g_Module.world, kMemPhysics);
    MORVO_DELETE(g_Module.manager, kMemPhysics);
    MORVO_DELETE(g_Module.tracker, kMemPhysics);
    MORVO_DELETE(g_Module.filter, kMemPhysics);
    // Puts all pointers back to null, which makes the getters report no module and lets
    // InitializeModule start again.
    g_Module = ModuleState();
    Physics2DModule::Uninstall();
    p2ResetTunables();
}

Physics2DManager* Physics2DManager::Get()
{
    return g_Module.manager;
}

p2World* Physics2DManager::GetWorld()
{
    return g_Module.world;
}

p2Body* Physics2DManager::GetGroundBody()
{
    return g_Module.groundBody;
}

ContactTracker2D* Physics2DManager::GetTracker()
{
    return g_Module.tracker;
}

// Depths outside the lists are clamped: with N lists, a body at depth N + 3 shares list N - 1.
// Calling this again moves the body to its new list, and the dirty flag makes the next FixedUpdate
// rebuild the interpolation list.
void Physics2DManager::SetRigidbodyDepth(Rigidbody2D& rigidbody)
{
    int depth = rigidbody.GetHierarchyDepth();
    if (depth >= kDepthListCount)
        depth = kDepthListCount - 1;
    if (depth < 0)
        depth = 0;
    Rigidbody2DListNode& node = rigidbody.GetDepthNode();
    node.owner = &rigidbody;
    PushBack(m_DepthLists[depth], node);
    m_ListsDirty = true;
}

// Has to run before the rigidbody is freed, because both nodes are part of it and neighbours point
// straight at them.
void Physics2DManager::RemoveRigidbody(Rigidbody2D& rigidbody)
{
    Unlink(rigidbody.GetDepthNode());
    Unlink(rigidbody.GetMotionState().interpolationNode);
    m_ListsDirty = true;
}

// Appends to the output without clearing it. The depth is used as an index unclamped, so it must
// be from 0 to kDepthListCount - 1.
void Physics2DManager::CollectDepthList(int depth, dynamic_array<Rigidbody2D*>& out) const
{
    const Rigidbody2DListNode& head = m_DepthLists[depth];
    for (const Rigidbody2DListNode* node = head.next; node != &head; node = node->next)
        out.push_back(node->owner);
}

// The partner sets exist for this call: they give the pairs of one collider without a search
// through the whole pair table. Pairs and both directions of the partner sets must change
// together.
void Physics2DManager::RemoveIgnoredPairs(Collider2D& collider)
{
    const std::int32_t id = collider.GetInstanceID();
    auto found = m_IgnoredPartners.find(id);
    if (found == m_IgnoredPartners.end())
        return;
    for (std::int32_t partner : found->second)
    {
        m_IgnoredPairs.Erase(ColliderPairKey::Ordered(id, partner));
        // IgnoreCollision refuses a collider paired with itself, so this call works on another
        // collider's entry and not on the set being walked.
        ForgetIgnoredPartner(partner, id);
    }
    m_IgnoredPartners.erase(found);
}

void Physics2DManager::ForgetIgnoredPartner(std::int32_t collider, std::int32_t partner)
{
    auto found = m_IgnoredPartners.find(collider);
    if (found == m_IgnoredPartners.end())
        return;
    found->second.erase(partner);
    if (found->second.empty())
        m_IgnoredPartners.erase(found);
}

// Relies on Ordered giving the same key whichever collider comes first. Partners are recorded only
// for a newly inserted pair and dropped only for one that was there, so repeating a call leaves
// the tables unchanged. Both colliders are refiltered in any case.
void Physics2DManager::IgnoreCollision(Collider2D* colliderA, Collider2D* colliderB, bool ignore)
{
    if (colliderA == nullptr || colliderB == nullptr || colliderA == colliderB)
        return;
    const std::int32_t idA = colliderA->GetInstanceID();
    const std::int32_t idB = colliderB->GetInstanceID();
    const ColliderPairKey key = ColliderPairKey::Ordered(idA, idB);
    if (ignore)
    {
        bool inserted = false;
        m_IgnoredPairs.FindOrInsert(key, inserted) = 1;
        if (inserted)
        {
            m_IgnoredPartners[idA].insert(idB);
            m_IgnoredPartners[idB].insert(idA);
        }
    }
    else if (m_IgnoredPairs.Erase(key))
    {
        ForgetIgnoredPartner(idA, idB);
        ForgetIgnoredPartner(idB, idA);
    }
    colliderA->Refilter();
    colliderB->Refilter();
}

bool Physics2DManager::GetIgnoreCollision(Collider2D* colliderA, Collider2D* colliderB)
{
    if (colliderA == nullptr || colliderB == nullptr || colliderA == colliderB)
        return false;
    return IsPairIgnored(colliderA->GetInstanceID(), colliderB->GetInstanceID());
}

// The size test comes first because the filter asks this for pair after pair, and usually nothing
// is ignored.
bool Physics2DManager::IsPairIgnored(std::int32_t colliderA, std::int32_t colliderB)
{
    return m_IgnoredPairs.Size() != 0 && m_IgnoredPairs.Find(ColliderPairKey::Ordered(colliderA, colliderB)) != nullptr;
}

// Switched off around the manager's own transform writes, so that colliders do not take a pose
// coming from the solver for a move made by the scene. Every switch off needs its switch on in the
// same call.
void Physics2DManager::SetMessagesToColliders(bool enabled)
{
    m_MessagesEnabled = enabled;
    if (!HasMessageHandler())
        return;
    MessageHandler& handler = GetMessageHandler();
    for (int classID : m_ColliderClasses)
        handler.SetMessageCallbackSupported(classID, kOnTransformChanged.GetMessageID(), enabled);
}

// Sleeping bodies are skipped, so their transforms are not touched. The depth of the transform is
// kept: a body at (3, 4) under a transform at z = 7 gives (3, 4, 7).
void Physics2DManager::WriteBack(Rigidbody2D& rigidbody)
{
    p2Body* body = rigidbody.GetBody();
    Transform* transform = rigidbody.GetTransform();
    if (body == nullptr || transform == nullptr || !body->IsAwake())
        return;
    // Must come before the pose is read below, so that the values left by ResetMotion are written
    // and not the NaN or infinity.
    if (!IsFinite(body->GetPosition().x) || !IsFinite(body->GetPosition().y) || !IsFinite(body->GetAngle()))
        rigidbody.ResetMotion();
    const p2Vec2 origin = body->GetPosition();
    const float angle = body->GetAngle();
    Vector3f position;
    Quaternionf rotation;
    transform->GetPositionAndRotation(position, rotation);
    position.x = origin.x;
    position.y = origin.y;
    // Rotations about x and y stay as they are; only the angle about z follows the body.
    Vector3f euler;
    QuaternionToEulerRad(euler, rotation);
    euler.z = angle;
    QuaternionFromEulerRad(rotation, euler);
    Rigidbody2DMotionState& motion = rigidbody.GetMotionState();
    // Raised only around the write, it marks the resulting transform change as the manager's own;
    // writtenPosition keeps what was last put there.
    motion.writingTransform = true;
    transform->SetPositionAndRotation(position, rotation);
    motion.writtenPosition = position;
    motion.writingTransform = false;
}

void Physics2DManager::FixedUpdate()
{
    p2World* world = g_Module.world;
    if (world == nullptr)
        return;
    // Poses are captured before the step, so Interpolate can blend from the old pose to the one
    // the step produces. With interpolation switched off, the old pose is dropped so that it
    // cannot be used later.
    for (Rigidbody2DListNode* node = m_InterpolationList.next; node != &m_InterpolationList; node = node->next)
    {
        Rigidbody2D& rigidbody = *node->owner;
        if (!rigidbody.IsSimulated())
            continue;
        if (rigidbody.GetInterpolation() != Rigidbody2D::kNone)
            rigidbody.CapturePreviousPose();
        else
            rigidbody.GetMotionState().hasPreviousPose = false;
    }

    const TimeManager* time = TimeManager::Get();
    const Physics2DSettings* settings = Physics2DSettings::Get();
    // Without a time manager or settings the step falls back to 0.02 seconds, 8 velocity and 3
    // position iterations.
    world->Step(time != nullptr ? time->GetFixedDeltaTime() : 0.02f, settings != nullptr ? settings->GetVelocityIterations() : 8,
                settings != nullptr ? settings->GetPositionIterations() : 3);

    SetMessagesToColliders(false);
    const bool rebuildInterpolation = m_ListsDirty;
    if (rebuildInterpolation)
        ClearList(m_InterpolationList);
    // Shallow bodies are written first because moving a parent transform carries its children
    // along; a deeper body written afterwards lands on its own solver pose again.
    for (Rigidbody2DListNode& head : m_DepthLists)
    {
        for (Rigidbody2DListNode* node = head.next; node != &head;)
        {
            // A transform's listeners may unlink this body; the next one is taken first.
            Rigidbody2DListNode* next = node->next;
            Rigidbody2D& rigidbody = *node->owner;
            if (rigidbody.IsSimulated())
            {
                rigidbody.EndMovePosition();
                rigidbody.EndMoveRotation();
                // The interpolation list is refilled only after a depth change or removal. A body
                // that joins here gets its previous pose captured at the start of the next step.
                if (rebuildInterpolation && rigidbody.GetInterpolation() != Rigidbody2D::kNone)
                {
                    Rigidbody2DListNode& interpolation = rigidbody.GetMotionState().interpolationNode;
                    interpolation.owner = &rigidbody;
                    PushBack(m_InterpolationList, interpolation);
                }
                WriteBack(rigidbody);
            }
            node = next;
        }
    }
    m_ListsDirty = false;
    SetMessagesToColliders(true);

    // Message receivers run user code while the tracker is still sending, so immediate destruction
    // is held off until it returns. The earlier setting is restored, not simply cleared, in case a
    // caller had already disabled it.
    const bool wasDisabled = GetDisableImmediateDestruction();
    SetDisableImmediateDestruction(true);
    g_Module.tracker->SendMessages();
    SetDisableImmediateDestruction(wasDisabled);
}

void Physics2DManager::Interpolate()
{
    if (m_InterpolationList.next == &m_InterpolationList)
        return;
    const TimeManager* time = TimeManager::Get();
    if (time == nullptr)
        return;
    // Rigidbodies stop hearing of transform changes here as well, unlike in FixedUpdate: the poses
    // written below lie between or beyond the steps and are not the body's own.
    SetMessagesToColliders(false);
    if (HasMessageHandler())
        GetMessageHandler().SetMessageCallbackSupported(ClassID::Rigidbody2D, kOnTransformChanged.GetMessageID(), false);
    // Both clocks grow for as long as the game runs: after a day a float of either is already
    // coarser than a frame, so only their difference, taken in double, is narrowed.
    const double sinceFixedStep = time->GetActiveTime().currentTime - time->GetFixedTimeHolder().currentTime;
    const float elapsed = static_cast<float>(sinceFixedStep);
    const float fixedDelta = time->GetFixedDeltaTime();
    for (Rigidbody2DListNode* node = m_InterpolationList.next; node != &m_InterpolationList;)
    {
        Rigidbody2DListNode* next = node->next;
        Rigidbody2D& rigidbody = *node->owner;
        node = next;
        Rigidbody2DMotionState& motion = rigidbody.GetMotionState();
        p2Body* body = rigidbody.GetBody();
        Transform* transform = rigidbody.GetTransform();
        if (!rigidbody.IsSimulated() || !motion.hasPreviousPose || rigidbody.GetInterpolation() == Rigidbody2D::kNone ||
            !body->IsAwake() || transform == nullptr)
            continue;
        // Only z comes from the transform. Its x and y may still hold the pose written for the
        // previous frame, so the stepped position is taken from the body.
        Vector3f current = transform->GetPosition();
        current.x = body->GetPosition().x;
        current.y = body->GetPosition().y;
        const Quaternionf bodyRotation = RotationAboutZ(body->GetAngle());
        Vector3f position;
        Quaternionf rotation;
        if (rigidbody.GetInterpolation() == Rigidbody2D::kInterpolate)
        {
            // With a fixed step of 0.02 and 0.005 seconds since it, t is 0.25: a quarter of the
            // way from the previous pose to the current one. Clamping keeps a late frame at the
            // current pose, and a zero step gives t = 1.
            float t = fixedDelta > 0.0f ? elapsed / fixedDelta : 1.0f;
            t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
            position = motion.previousPosition * (1.0f - t) + current * t;
            Slerp(rotation, motion.previousRotation, bodyRotation, t);
        }
        else
        {
            // Extrapolation runs ahead of the body: at a velocity of 10 and 0.005 seconds elapsed,
            // the transform is placed 0.05 further on. Here elapsed is not clamped.
            const Vector2f velocity = rigidbody.GetVelocity();
            position = Vector3f(current.x + velocity.x * elapsed, current.y + velocity.y * elapsed, current.z);
            const float angularVelocity = rigidbody.GetAngularVelocity();
            // The angular velocity is in degrees per second and is converted before use. Both
            // rotations are about z, so the order of the product does not matter.
            if (std::fabs(angularVelocity) > 0.000001f)
                QuaternionMultiply(rotation, RotationAboutZ(angularVelocity * Physics2DValues::kDegreesToRadians * elapsed),
                                   bodyRotation);
            else
                rotation = bodyRotation;
        }
        motion.writingTransform = true;
        transform->SetPositionAndRotation(position, rotation);
        motion.writtenPosition = position;
        motion.writingTransform = false;
    }
    if (HasMessageHandler())
        GetMessageHandler().SetMessageCallbackSupported(ClassID::Rigidbody2D, kOnTransformChanged.GetMessageID(), true);
    SetMessagesToColliders(true);
}

// The player loop holds plain function pointers, so this forwards to the current manager and does
// nothing when there is none.
void Physics2DFixedUpdateHook()
{
    if (Physics2DManager* manager = Physics2DManager::Get())
        manager->FixedUpdate();
}

void Physics2DInterpolateHook()
{
    if (Physics2DManager* manager = Physics2DManager::Get())
        manager->Interpolate();
}
