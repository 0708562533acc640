#pragma once

// The kit over Bullet (single precision). Internal to the kit library.
//
// Layout: an actor is one Bullet collision object whose shape is a compound of the actor's
// non-trigger shapes, each a child of its own (so every kit shape keeps its group, material, flags
// and user data). A dynamic actor's object is a btRigidBody posed at its centre of mass; the
// compound's children sit at (centre-of-mass pose)^-1 x (shape local pose). An actor whose only
// non-trigger shape sits exactly at that frame uses the shape itself instead of the compound (the
// common single box or sphere), which spares Bullet the compound pair work. A trigger shape is a
// collision object of its own without contact response that follows its actor.
//
// What Bullet lacks is done here: the pair filter (actor rules, 32 x 32 group flags, pair
// ignores), combine modes and anisotropy per contact, contact and trigger reports as a per-step
// diff of touching pairs, kinematic targets, mass from shapes, per-body sleep thresholds, wake
// counters, maximum angular velocity and CCD settings, and the SDK parameter store.

#include "Runtime/Physics/Kit/PhysicsCookedMesh.h"
#include "Runtime/Physics/Kit/PhysicsKit.h"

#include <BulletSoftBody/btSoftBody.h>
#include <BulletSoftBody/btSoftBodyRigidBodyCollisionConfiguration.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <btBulletDynamicsCommon.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

class BulletPhysicsKit;
struct BulletScene;
struct BulletActor;

// What a collision object's user pointer is, kept in its user index.
enum BulletObjectRole
{
    kBulletActorObject = 1,   // user pointer: BulletActor
    kBulletTriggerObject = 2, // user pointer: BulletShape
    kBulletClothObject = 3,   // user pointer: BulletCloth
};

struct BulletMesh final : PhysicsMesh
{
    bool convex = false;
    PhysicsCookedMesh cooked;
    float unitVolume = 0.0f; // convex meshes, at scale 1
    std::unique_ptr<btTriangleIndexVertexArray> vertexArray;
    std::unique_ptr<btBvhTriangleMeshShape> bvh;
    int users = 0;
};

// A height field's samples, copied from its description (see PhysicsHeightFieldDesc); shapes read
// them live, so a replaced rectangle is seen by the next query and step.
struct BulletHeightField final : PhysicsHeightField
{
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    std::vector<std::uint32_t> samples;
    float thickness = 0.0f;
    std::int16_t minimumHeight = 0;
    std::int16_t maximumHeight = 0;
    int users = 0;

    std::int16_t Height(std::uint32_t row, std::uint32_t column) const
    {
        return static_cast<std::int16_t>(samples[std::size_t(row) * columns + column] & 0xFFFFu);
    }
};

struct BulletCCDSkeleton final : PhysicsCCDSkeleton
{
    // The largest sphere about the skeleton's origin that stays inside its bounds.
    float innerRadius = 0.0f;
};

// A wheel shape's settings and what its last step left: the spin and the contact.
struct BulletWheel
{
    float suspensionTravel = 0.0f;
    PhysicsWheelSuspension suspension;
    PhysicsTireFunction longitudinalTire;
    PhysicsTireFunction lateralTire;
    float inverseMass = 1.0f;
    std::uint32_t flags = 0;
    float motorTorque = 0.0f;
    float brakeTorque = 0.0f;
    float steerAngle = 0.0f;
    float axleSpeed = 0.0f;   // radians per second
    float compression = 0.0f; // of the suspension at the last step, for the damper
    bool touching = false;
    PhysicsWheelContact contact;
};

struct BulletShape final : PhysicsShape
{
    BulletActor* actor = nullptr;
    std::uint64_t serial = 0;
    int kind = kPhysicsShapeBox;
    std::uint32_t flags = 0;
    int group = 0;
    PhysicsMaterialIndex material = 0;
    float skinWidth = -1.0f;
    PhysicsPose localPose;
    void* userData = nullptr;
    BulletCCDSkeleton* skeleton = nullptr;
    Vector3f boxDimensions{0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    float height = 0.0f;
    BulletMesh* mesh = nullptr;
    Vector3f meshScale{1.0f, 1.0f, 1.0f};
    BulletHeightField* heightField = nullptr;
    float heightScale = 1.0f;
    float rowScale = 1.0f;
    float columnScale = 1.0f;
    std::uint32_t materialIndexHighBits = 0;
    std::uint32_t holeMaterial = 0;
    std::unique_ptr<btCollisionShape> collision;
    std::unique_ptr<btCollisionObject> triggerObject; // while a trigger
    BulletWheel wheel;                                // wheels only; a wheel is never in a compound

    bool IsTrigger() const { return (flags & kPhysicsTriggerEnable) != 0; }
};

struct BulletActor final : PhysicsActor
{
    BulletScene* scene = nullptr;
    std::uint64_t serial = 0;
    bool dynamic = false;
    std::unique_ptr<btCompoundShape> compound;
    std::unique_ptr<btCollisionObject> object; // a btRigidBody when dynamic
    btRigidBody* body = nullptr;
    std::vector<BulletShape*> shapes; // owned, in creation order
    PhysicsPose pose;                 // static actors: the actor frame
    PhysicsPose massLocalPose;
    float mass = 0.0f;
    Vector3f inertia{1.0f, 1.0f, 1.0f};
    std::uint32_t bodyFlags = 0;
    std::uint32_t actorFlags = 0;
    int group = 0;
    void* userData = nullptr;
    float linearDamping = 0.0f;
    float angularDamping = 0.0f;
    float maxAngularVelocity = -1.0f;
    float sleepLinearVelocity = -1.0f;
    float sleepAngularVelocity = -1.0f;
    int solverIterationCount = 4;
    bool hasKinematicTarget = false;
    PhysicsPose kinematicTarget;
    bool controllerActor = false; // released only with its character controller
    // Smooth impulses and velocity changes are spread over the next step as forces.
    btVector3 smoothForce{0, 0, 0};
    btVector3 smoothTorque{0, 0, 0};
    // Where the last step found a simulated body, and whether it was held there after its motion
    // overflowed (see BulletPhysicsKit::RunSimulate).
    btTransform stepStart = btTransform::getIdentity();
    bool held = false;

    bool IsKinematic() const { return dynamic && (bodyFlags & kPhysicsBodyKinematic) != 0; }
    bool IsSimulated() const { return dynamic && !IsKinematic(); }
};

typedef std::pair<std::uint64_t, std::uint64_t> BulletPairKey;

struct BulletTouchingPair
{
    BulletPairKey key;
    BulletActor* actors[2];
};

// One touching manifold of a step; an actor pair may have several (compound against compound).
struct BulletTouchingManifold
{
    BulletPairKey key;
    const btPersistentManifold* manifold;
    bool swapped; // body 0 of the manifold is the pair's second actor
};

struct BulletPendingContact
{
    PhysicsContactPair pair;
    std::uint32_t events = 0;
    std::vector<PhysicsContactPoint> points;
};

struct BulletPendingTrigger
{
    BulletShape* trigger = nullptr;
    BulletShape* other = nullptr;
    std::uint32_t status = 0;
};

class BulletDispatcher final : public btCollisionDispatcher
{
public:
    explicit BulletDispatcher(btCollisionConfiguration* configuration) : btCollisionDispatcher(configuration) {}
    bool needsCollision(const btCollisionObject* body0, const btCollisionObject* body1) override;
    bool needsResponse(const btCollisionObject* body0, const btCollisionObject* body1) override;
};

class BulletSolver final : public btSequentialImpulseConstraintSolver
{
protected:
    void convertContacts(btPersistentManifold** manifolds, int count, const btContactSolverInfo& info) override;
};

struct BulletPairFilter final : btOverlapFilterCallback
{
    bool needBroadphaseCollision(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) const override;
};

struct BulletJoint;
struct BulletController;

struct BulletClothMesh final : PhysicsClothMesh
{
    PhysicsCookedMesh cooked;
    int users = 0; // live cloths made from it
};

// A cloth vertex pinned to a shape: it follows the shape's pose at its place in the shape's frame.
struct BulletClothAttachment
{
    BulletShape* shape = nullptr;
    int node = 0;
    btVector3 local{0, 0, 0};
};

// A cloth is a Bullet soft body of the cooked mesh's vertices (nodes), its triangles (faces) and
// their edges (links); bending adds links across the edges shared by two triangles. What Bullet
// lacks is done around the step: per-cloth gravity and external acceleration as node forces, sleep
// and the static flag as a body left out of the step, pinned vertices of attachments, the
// constraint spheres of skinned cloth, and the receive buffers.
struct BulletCloth final : PhysicsCloth
{
    BulletScene* scene = nullptr;
    BulletClothMesh* mesh = nullptr;
    std::unique_ptr<btSoftBody> body;
    btSoftBody::Material* bendingMaterial = nullptr; // null without bending links
    std::vector<btScalar> nodeMass;                  // the mass of each node at creation
    std::vector<std::uint32_t> triangles;            // three node indices per triangle
    std::uint32_t flags = 0;
    float parameters[kPhysicsClothParameterCount] = {};
    int group = 0;
    void* userData = nullptr;
    PhysicsClothBuffers buffers;
    Vector3f externalAcceleration{0.0f, 0.0f, 0.0f};
    bool sleeping = false;
    bool bufferPending = true; // the buffers get the vertices at the next step even when still
    std::vector<BulletClothAttachment> attachments;
    // Skinned cloth: each vertex stays within maxDistance of its constraint position and outside
    // the sphere of collisionSphereRadius whose centre lies collisionSphereDistance behind it
    // along the constraint normal (four floats per vertex: maxDistance, maxDistanceBias,
    // collisionSphereRadius, collisionSphereDistance).
    std::vector<Vector3f> constraintPositions;
    std::vector<Vector3f> constraintNormals;
    std::vector<float> coefficients;

    bool Moves() const { return !sleeping && (flags & kPhysicsClothStatic) == 0; }
};

struct BulletPendingBreak
{
    BulletJoint* joint = nullptr;
    float impulse = 0.0f;
};

struct BulletScene final : PhysicsScene
{
    BulletPhysicsKit* kit = nullptr;
    std::unique_ptr<btSoftBodyRigidBodyCollisionConfiguration> configuration;
    std::unique_ptr<BulletDispatcher> dispatcher;
    std::unique_ptr<btDbvtBroadphase> broadphase;
    std::unique_ptr<BulletSolver> solver;
    // A soft-rigid world so cloth can live in any scene; without cloth it steps as the rigid world.
    std::unique_ptr<btSoftRigidDynamicsWorld> world;
    BulletPairFilter filter;
    Vector3f gravity{0.0f, 0.0f, 0.0f};
    std::uint32_t actorGroupPairFlags[kPhysicsActorGroupCount][kPhysicsActorGroupCount] = {};
    std::uint32_t groupCollision[kPhysicsGroupCount]; // bit j of row i: groups i and j collide
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t> shapePairFlags;
    std::vector<PhysicsMaterialDesc> materials;
    std::vector<bool> materialLive;
    PhysicsTriggerReport* triggerReport = nullptr;
    PhysicsContactReport* contactReport = nullptr;
    PhysicsUserNotify* userNotify = nullptr;
    std::vector<BulletActor*> actors; // owned, in creation order
    std::uint64_t nextSerial = 1;
    float maxTimeStep = 1.0f / 60.0f;
    int maxIterations = 8;
    bool variableTimeStep = true;
    // Group flags changed: cached pairs are dropped before the next step so the filter runs again.
    bool filtersChanged = false;
    // Touching actor pairs and overlapping trigger pairs of the last step, by serials (lower first).
    std::vector<BulletTouchingPair> touching; // in key order
    std::vector<BulletTouchingManifold> touchScratch;
    std::map<BulletPairKey, std::pair<BulletShape*, BulletShape*>> triggering;
    std::vector<BulletPendingContact> pendingContacts;
    std::vector<BulletPendingTrigger> pendingTriggers;
    // Joints, owned, in creation order; the static body that stands for the world and for static
    // actors in them; joints broken in the last step, reported by FetchResults.
    std::vector<BulletJoint*> joints;
    std::unique_ptr<btRigidBody> fixedBody;
    std::vector<BulletPendingBreak> pendingBreaks;
    // The kit's change count when the world's bounding boxes were last brought up to date for a
    // query; queries from several threads take the lock to update them once.
    std::uint64_t boundsAtChange = 0;
    std::mutex boundsMutex;
    // Character controllers, owned, in creation order.
    std::vector<BulletController*> controllers;
    // The wheel shapes of the scene's actors, in creation order.
    std::vector<BulletShape*> wheels;
    // Cloths, owned, in creation order.
    std::vector<BulletCloth*> cloths;

    bool GroupsCollide(int a, int b) const { return (groupCollision[a] >> b) & 1u; }
    bool ShapesMayCollide(const struct BulletShape& a, const struct BulletShape& b) const;
};

// Every operation but the reads (GET and QUERY rows) may move or change a collision object, so the
// queries after it must bring the world's bounding boxes up to date first.
constexpr bool BulletKitOperationMayChange(std::string_view role)
{
    return role != "GET" && role != "QUERY";
}

class BulletPhysicsKit final : public PhysicsKit
{
public:
    explicit BulletPhysicsKit(PhysicsKitOutput* output);
    ~BulletPhysicsKit() override;

#define BULLET_KIT_DECLARE(Name, Result, Params, Args, Role, Key) Result Name Params override;
    PHYSICS_KIT_OPERATIONS(BULLET_KIT_DECLARE)
#undef BULLET_KIT_DECLARE

    void Report(int code, const char* message, const char* file, int line);
    // Brings the scene's bounding boxes up to date when any operation may have changed the world
    // since the last time (updating them on every query made each ray cost as much as the whole
    // world's boxes).
    void UpdateBoundsIfChanged(BulletScene& scene);
    float Parameter(PhysicsParameter parameter) const { return m_Parameters[parameter]; }
    // After a step: puts a simulated body whose motion overflowed back where the step found it;
    // true when it did.
    bool HoldIfOverflowed(BulletActor& actor);

private:
#define BULLET_KIT_RUN(Name, Result, Params, Args, Role, Key) Result Run##Name Params;
    PHYSICS_KIT_OPERATIONS(BULLET_KIT_RUN)
#undef BULLET_KIT_RUN

    void Unsupported(const char* operation);
    // The shared prologue of cooking and creating triangle and cloth meshes: a mesh of at least
    // one triangle, or the operation's refusal reported under its own name.
    bool CookTriangles(const PhysicsCookingMesh& input, std::uint16_t kind, const char* operation,
                       std::vector<std::uint8_t>& stream);
    bool ReadTriangleStream(const std::uint8_t* data, std::size_t size, std::uint16_t kind, const char* operation,
                            PhysicsCookedMesh& cooked);
    void DestroyClothMesh(PhysicsClothMesh* mesh);
    void DestroyCloth(BulletScene& scene, BulletCloth* cloth);
    // Around the world's step of a scene with cloth: forces, pins and sleep before; the constraint
    // spheres of skinned cloth and the receive buffers after.
    void ClothsBeforeStep(BulletScene& scene, float elapsed);
    void ClothsAfterStep(BulletScene& scene);
    // Copies an accepted description's samples into a field.
    void FillHeightField(BulletHeightField& field, const PhysicsHeightFieldDesc& desc);
    // Shapes over a field whose samples changed: bounds and cached pairs refreshed.
    void RefreshHeightFieldUsers(const BulletHeightField& field);
    void RemoveActor(BulletScene& scene, BulletActor* actor);
    void RemoveShape(BulletActor& actor, BulletShape* shape);
    void CollectReports(BulletScene& scene, float elapsed);
    // Joints: the constraint of a joint built (again) from its descriptor; joints of a released
    // actor leave the world and become unbound; breaks reported to the scene's user notify.
    bool BindJoint(BulletJoint& joint);
    void UnbindJoint(BulletJoint& joint);
    void DetachJoints(BulletScene& scene, BulletActor* actor);
    void DestroyJoint(BulletScene& scene, BulletJoint* joint);
    void DeliverJointBreaks(BulletScene& scene);
    void DestroyController(BulletScene& scene, BulletController* controller);
    // The size and step of a controller's actor shape after a change.
    void ApplyControllerShape(BulletController& controller);

    PhysicsKitOutput* m_Output;
    std::atomic<std::uint64_t> m_Changes{1};
    float m_Parameters[kPhysicsParameterCount];
    std::vector<BulletScene*> m_Scenes;
    std::vector<BulletMesh*> m_Meshes;
    std::vector<BulletCCDSkeleton*> m_Skeletons;
    std::vector<BulletClothMesh*> m_ClothMeshes;
    std::vector<BulletHeightField*> m_HeightFields;
};

// Conversions and helpers shared by the adapter's files.
inline btVector3 ToBullet(const Vector3f& v) { return btVector3(v.x, v.y, v.z); }
inline Vector3f FromBullet(const btVector3& v) { return Vector3f(v.x(), v.y(), v.z()); }
inline btQuaternion ToBullet(const Quaternionf& q) { return btQuaternion(q.x, q.y, q.z, q.w); }
inline Quaternionf FromBullet(const btQuaternion& q) { return Quaternionf(q.x(), q.y(), q.z(), q.w()); }
// The rotation is normalized in double: the squared length of a finite quaternion with large
// components overflows a float.
inline btTransform ToBullet(const PhysicsPose& pose)
{
    const Quaternionf& q = pose.rotation;
    const double length = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w);
    const btQuaternion rotation = length > 0.0 ? btQuaternion(btScalar(q.x / length), btScalar(q.y / length),
                                                              btScalar(q.z / length), btScalar(q.w / length))
                                               : btQuaternion::getIdentity();
    return btTransform(rotation, ToBullet(pose.position));
}
inline PhysicsPose FromBullet(const btTransform& transform)
{
    PhysicsPose pose;
    pose.position = FromBullet(transform.getOrigin());
    pose.rotation = FromBullet(transform.getRotation());
    return pose;
}

namespace BulletKit
{
// The actor frame of a dynamic actor from its body (centre-of-mass) frame, and back.
btTransform ActorTransform(const BulletActor& actor);
void SetActorTransform(BulletActor& actor, const btTransform& transform, bool teleport);
// World transform of a shape.
btTransform ShapeTransform(const BulletShape& shape);
// The actor and shape of a collision object and a manifold child index (null when unknown).
BulletActor* ActorOf(const btCollisionObject* object);
BulletShape* ShapeOf(const btCollisionObject* object, int childIndex);
// Rebuilds a shape's Bullet shape from its description (sizes, mesh, scale).
bool BuildCollisionShape(BulletShape& shape);
// The Bullet shape over a height field (a concave shape of our own that leaves holes out).
std::unique_ptr<btCollisionShape> MakeHeightFieldShape(BulletShape& shape);
// The material of a height-field shape's triangle (as the shape's triangles are numbered).
PhysicsMaterialIndex HeightFieldTriangleMaterial(const BulletShape& shape, int triangle);
// The first crossing of the segment from..to (world space) with a height-field shape posed at
// transform, either face: the fraction along the segment and the normal facing its start.
bool RaycastHeightField(const BulletShape& shape, const btTransform& transform, const btVector3& from,
                        const btVector3& to, btScalar& fraction, btVector3& normal);
// Puts the shape into its actor's compound or into a trigger object, as its flags say.
void AttachShape(BulletShape& shape);
void DetachShape(BulletShape& shape);
// Re-poses every compound child and trigger object after the centre of mass or a local pose moved.
void RefreshChildren(BulletActor& actor);
// Chooses between the compound and the single shape for the actor's object (see the layout).
void UpdateObjectShape(BulletActor& actor);
void SyncTriggerObjects(BulletActor& actor);
// Mass, inertia, damping, sleep thresholds, gravity, freezes, kinematic state and CCD on the body.
void ApplyBody(BulletActor& actor);
// Drops cached pairs of an actor's objects so the filter runs again and child indices are fresh.
void RefreshPairs(BulletActor& actor);
float ShapeVolume(const BulletShape& shape);
// Around every internal step of a scene's world: joint motors, springs and drives before it, the
// break checks after it.
void JointsBeforeStep(BulletScene& scene, float timeStep);
void JointsAfterStep(BulletScene& scene, float timeStep);
// Before every internal step: each wheel's suspension ray, spring and damper, spin and tyre forces.
void WheelsBeforeStep(BulletScene& scene, float timeStep);
// A shape leaves: the cloth vertices pinned to it are let go.
void ForgetClothAttachments(BulletScene& scene, const BulletShape* shape);
// A shape's Bullet shape is replaced or goes: the distance cells cloth collision cached for it go
// too (they are keyed by the shape's address, which a new shape may reuse).
void ForgetShapeDistances(BulletShape& shape);
// The closest hit of a ray on the solid shapes of the groups but one actor's, by the broadphase as
// it stands (no refresh of the boxes).
bool RaycastSolids(BulletScene& scene, const PhysicsRay& ray, float maxDistance, std::uint32_t groups,
                   const BulletActor* exclude, PhysicsRaycastHit& hit);
void InstallProcessHooks();
// Controllers: the closest hit of a convex shape swept along a motion against the solid shapes of
// the groups but one actor's (a surface moved along or away from does not count); the deepest
// overlap of a convex shape with them, as the direction that pushes it out and the depth.
bool SweepSolids(BulletScene& scene, const btConvexShape& cast, const btTransform& from, const btVector3& motion,
                 std::uint32_t groups, const BulletActor* exclude, PhysicsSweepHit& closest);
bool DeepestOverlap(BulletScene& scene, const btConvexShape& query, const btTransform& at, std::uint32_t groups,
                    const BulletActor* exclude, btVector3& pushOut, btScalar& depth);
// The highest top of the solid shapes' boxes within a box (with the same filter); false when none.
bool HighestSolidTop(BulletScene& scene, const btVector3& minimum, const btVector3& maximum, std::uint32_t groups,
                     const BulletActor* exclude, btScalar& top);
} // namespace BulletKit
