#pragma once

// The values the physics kit's operations take and give: handles, descriptors, flags, report and
// query records. Numbers that the engine stores or hands to scripts unchanged (force modes, body
// freeze bits, combine modes, report flags) keep the values the engine's data uses.

#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Every object the kit hands out derives from this; each implementation derives its own kinds.
class PhysicsKitObject
{
public:
    virtual ~PhysicsKitObject() = default;
};
class PhysicsScene : public PhysicsKitObject {};
class PhysicsActor : public PhysicsKitObject {};
class PhysicsShape : public PhysicsKitObject {};
class PhysicsMesh : public PhysicsKitObject {};
class PhysicsHeightField : public PhysicsKitObject {};
class PhysicsCCDSkeleton : public PhysicsKitObject {};
class PhysicsJoint : public PhysicsKitObject {};
class PhysicsCloth : public PhysicsKitObject {};
class PhysicsClothMesh : public PhysicsKitObject {};
class PhysicsController : public PhysicsKitObject {};

typedef std::uint16_t PhysicsMaterialIndex;
constexpr PhysicsMaterialIndex kPhysicsInvalidMaterial = 0xFFFF;
constexpr int kPhysicsGroupCount = 32;
constexpr int kPhysicsActorGroupCount = 3;
// The wake counter a wake-up gives when none is named.
constexpr float kPhysicsDefaultWakeCounter = 0.4f;

struct PhysicsPose
{
    Vector3f position{0.0f, 0.0f, 0.0f};
    Quaternionf rotation = Quaternionf::Identity();
};

// SDK parameters; every one reads back what was last set.
enum PhysicsParameter : int
{
    kPhysicsBounceThreshold = 0,     // negative: minus the speed below which nothing bounces
    kPhysicsSleepLinearVelocitySquared,
    kPhysicsSleepAngularVelocitySquared,
    kPhysicsMaxAngularVelocity,
    kPhysicsSkinWidth,
    kPhysicsContinuousCollision,     // 0 off, otherwise on
    kPhysicsContinuousCollisionEpsilon,
    kPhysicsImprovedSpringSolver,
    kPhysicsParameterCount
};

enum PhysicsForceMode : int
{
    kPhysicsForce = 0,
    kPhysicsImpulse = 1,
    kPhysicsVelocityChange = 2,
    kPhysicsSmoothImpulse = 3,
    kPhysicsSmoothVelocityChange = 4,
    kPhysicsAcceleration = 5,
};

// Body flags. The freeze bits are the values `Rigidbody` constraints store.
enum PhysicsBodyFlags : std::uint32_t
{
    kPhysicsBodyDisableGravity = 0x1,
    kPhysicsBodyFrozenPositionX = 0x2,
    kPhysicsBodyFrozenPositionY = 0x4,
    kPhysicsBodyFrozenPositionZ = 0x8,
    kPhysicsBodyFrozenRotationX = 0x10,
    kPhysicsBodyFrozenRotationY = 0x20,
    kPhysicsBodyFrozenRotationZ = 0x40,
    kPhysicsBodyFrozen = 0x7E,
    kPhysicsBodyKinematic = 0x80,
};

enum PhysicsActorFlags : std::uint32_t
{
    kPhysicsActorDisableCollision = 0x1,
    kPhysicsActorForceConeFriction = 0x2,
};

enum PhysicsShapeFlags : std::uint32_t
{
    kPhysicsTriggerOnEnter = 0x1,
    kPhysicsTriggerOnLeave = 0x2,
    kPhysicsTriggerOnStay = 0x4,
    kPhysicsTriggerEnable = 0x7, // any of the three makes the shape a trigger
    kPhysicsShapeDisableRaycasting = 0x8,
    kPhysicsShapeDynamicDynamicCCD = 0x10,
};

// Contact report flags of an actor-group pair and of a report.
enum PhysicsContactEvents : std::uint32_t
{
    kPhysicsNotifyOnStartTouch = 0x2,
    kPhysicsNotifyOnEndTouch = 0x4,
    kPhysicsNotifyOnTouch = 0x8,
};

enum PhysicsShapePairFlags : std::uint32_t
{
    kPhysicsIgnorePair = 0x1,
};

enum PhysicsShapeKind
{
    kPhysicsShapeBox = 0,
    kPhysicsShapeSphere,
    kPhysicsShapeCapsule,
    kPhysicsShapeWheel,
    kPhysicsShapeTriangleMesh,
    kPhysicsShapeConvexMesh,
    kPhysicsShapeHeightField,
    kPhysicsShapeKindCount
};

enum PhysicsCombineMode
{
    kPhysicsCombineAverage = 0,
    kPhysicsCombineMinimum = 1,
    kPhysicsCombineMultiply = 2,
    kPhysicsCombineMaximum = 3,
};

enum PhysicsMaterialFlags : std::uint32_t
{
    kPhysicsMaterialAnisotropic = 0x1,
    kPhysicsMaterialDisableFriction = 0x10,
    kPhysicsMaterialDisableStrongFriction = 0x20,
};

struct PhysicsMaterialDesc
{
    float dynamicFriction = 0.0f;
    float staticFriction = 0.0f;
    float restitution = 0.0f;
    // Friction along the second anisotropy axis, used while the anisotropic flag is set.
    float dynamicFrictionV = 0.0f;
    float staticFrictionV = 0.0f;
    Vector3f anisotropyDirection{1.0f, 0.0f, 0.0f};
    std::uint32_t flags = 0;
    int frictionCombine = kPhysicsCombineAverage;
    int restitutionCombine = kPhysicsCombineAverage;
};

struct PhysicsSceneDesc
{
    Vector3f gravity{0.0f, 0.0f, 0.0f};
    float maxTimeStep = 1.0f / 60.0f;
    int maxIterations = 8;
    bool variableTimeStep = true;
};

// A wheel shape is a ray along its shape's -Y axis from the suspension's top, of length
// suspension travel + radius; the wheel rolls about its shape's X axis (turned by the steer angle
// about Y) and forward is its Z axis. It has no solid of its own: it pushes its body along +Y with
// the suspension's spring and damper and drives it with the tyre forces at the contact.

// The suspension: spring (N/m) and damper (N s/m) about the target, the fraction of the travel
// compressed (0 fully extended, 1 fully compressed) at which the spring pushes nothing.
struct PhysicsWheelSuspension
{
    float spring = 0.0f;
    float damper = 0.0f;
    float targetValue = 0.0f;
};

// A tyre's force (N) against its slip: rising smoothly from 0 to the extremum value at the
// extremum slip, falling to the asymptote value at the asymptote slip, flat beyond; scaled by the
// stiffness factor. The defaults are the kit's own.
struct PhysicsTireFunction
{
    float extremumSlip = 1.0f;
    float extremumValue = 0.02f;
    float asymptoteSlip = 2.0f;
    float asymptoteValue = 0.01f;
    float stiffnessFactor = 1000000.0f;
};

enum PhysicsWheelFlags : std::uint32_t
{
    // The suspension pushes along the contact normal instead of the wheel's up axis.
    kPhysicsWheelAxisContactNormal = 0x1,
    // The lateral slip is the sideways velocity at the contact (m/s) instead of the slip angle (rad).
    kPhysicsWheelLateralSlipVelocity = 0x2,
    // The longitudinal slip is the tread's speed against the ground (m/s) instead of that over the
    // ground speed.
    kPhysicsWheelLongitudinalSlipVelocity = 0x4,
};

// What a touching wheel reports of its last step.
struct PhysicsWheelContact
{
    PhysicsShape* shape = nullptr; // the touched shape
    Vector3f point{0.0f, 0.0f, 0.0f};
    Vector3f normal{0.0f, 0.0f, 0.0f};
    Vector3f longitudinalDirection{0.0f, 0.0f, 0.0f};
    Vector3f lateralDirection{0.0f, 0.0f, 0.0f};
    float force = 0.0f; // the suspension's push
    float longitudinalSlip = 0.0f;
    float lateralSlip = 0.0f;
};

struct PhysicsShapeDesc
{
    int kind = kPhysicsShapeBox;
    PhysicsPose localPose;
    std::uint32_t flags = 0;
    int group = 0;
    PhysicsMaterialIndex materialIndex = 0;
    float skinWidth = -1.0f; // -1: the SDK's skin width
    void* userData = nullptr;
    PhysicsCCDSkeleton* ccdSkeleton = nullptr;
    // Box: half extents. Sphere: radius. Capsule: radius and height (between the cap centres, along Y).
    Vector3f boxDimensions{1.0f, 1.0f, 1.0f};
    float radius = 1.0f;
    float height = 1.0f;
    // Triangle and convex meshes.
    PhysicsMesh* mesh = nullptr;
    Vector3f meshScale{1.0f, 1.0f, 1.0f};
    // kPhysicsMeshSmoothSphereCollisions or 0; kept with the shape (Bullet's mesh contacts need no
    // smoothing pass of their own).
    std::uint32_t meshFlags = 0;
    // Height fields: sample spacing along rows and columns and the height scale (any sign, at
    // least 1.2e-7 in magnitude). A triangle's material is materialIndexHighBits (low 7 bits clear)
    // with its sample's 7-bit material; triangles of holeMaterial (1..127; 0: none) are holes that
    // rays and bodies pass through.
    PhysicsHeightField* heightField = nullptr;
    float heightScale = 1.0f;
    float rowScale = 1.0f;
    float columnScale = 1.0f;
    std::uint32_t materialIndexHighBits = 0;
    std::uint32_t holeMaterial = 0;
    // Wheels: radius (above), suspension, tyres, wheel mass, drive and the meaning of the slips.
    float suspensionTravel = 0.0f;
    PhysicsWheelSuspension suspension;
    PhysicsTireFunction longitudinalTire;
    PhysicsTireFunction lateralTire;
    float inverseWheelMass = 1.0f;
    std::uint32_t wheelFlags = 0; // PhysicsWheelFlags
    float motorTorque = 0.0f;
    float brakeTorque = 0.0f;
    float steerAngle = 0.0f; // radians about the wheel's up axis
};

struct PhysicsBodyDesc
{
    float mass = 1.0f;
    PhysicsPose massLocalPose;                 // centre of mass and inertia axes in the actor frame
    Vector3f massSpaceInertia{1.0f, 1.0f, 1.0f};
    Vector3f linearVelocity{0.0f, 0.0f, 0.0f};
    Vector3f angularVelocity{0.0f, 0.0f, 0.0f};
    float linearDamping = 0.0f;
    float angularDamping = 0.05f;
    float maxAngularVelocity = -1.0f;          // -1: the SDK parameter
    float sleepLinearVelocity = -1.0f;         // -1: square root of the SDK parameter
    float sleepAngularVelocity = -1.0f;
    float wakeUpCounter = kPhysicsDefaultWakeCounter;
    int solverIterationCount = 4;
    std::uint32_t flags = 0;                   // PhysicsBodyFlags
};

struct PhysicsActorDesc
{
    PhysicsPose pose;
    bool hasBody = false; // false: a static actor
    PhysicsBodyDesc body;
    // With a body: when density is above 0 the mass follows the shapes at that density, else body.mass
    // is spread over the shapes (mass and inertia from the shapes).
    float density = 0.0f;
    void* userData = nullptr;
    int group = 0; // actor group (report class), 0 .. 2
    std::uint32_t flags = 0;
    const PhysicsShapeDesc* shapes = nullptr;
    int shapeCount = 0;
};

struct PhysicsBounds
{
    Vector3f min{0.0f, 0.0f, 0.0f};
    Vector3f max{0.0f, 0.0f, 0.0f};
};

struct PhysicsRay
{
    Vector3f origin{0.0f, 0.0f, 0.0f};
    Vector3f direction{0.0f, 0.0f, 1.0f}; // unit length
};

struct PhysicsRaycastHit
{
    PhysicsShape* shape = nullptr;
    Vector3f point{0.0f, 0.0f, 0.0f};
    Vector3f normal{0.0f, 0.0f, 0.0f};
    float distance = 0.0f;
    std::uint32_t faceIndex = 0;
    float u = 0.0f; // barycentric coordinates of the hit in its triangle (0 on primitives)
    float v = 0.0f;
};

struct PhysicsSweepHit
{
    PhysicsShape* shape = nullptr;
    Vector3f point{0.0f, 0.0f, 0.0f};
    Vector3f normal{0.0f, 0.0f, 0.0f};
    float fraction = 0.0f; // of the motion
    std::uint32_t faceIndex = 0;
};

struct PhysicsCapsule
{
    Vector3f point0{0.0f, 0.0f, 0.0f};
    Vector3f point1{0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
};

// Which shapes a scene query looks at.
enum PhysicsQueryShapes : std::uint32_t
{
    kPhysicsQueryStatic = 0x1,
    kPhysicsQueryDynamic = 0x2,
    kPhysicsQueryAll = 0x3,
};

enum PhysicsSweepFlags : std::uint32_t
{
    kPhysicsSweepClosest = 0x1, // otherwise every hit, nearest first
};
constexpr int kPhysicsMaxSweepHits = 128;

// Reports. One contact point of a touching actor pair; a shape released before the report is null.
struct PhysicsContactPoint
{
    PhysicsShape* shapes[2] = {nullptr, nullptr};
    Vector3f point{0.0f, 0.0f, 0.0f};
    Vector3f normal{0.0f, 0.0f, 0.0f}; // from actor 1 towards actor 0
    float separation = 0.0f;
};

struct PhysicsContactPair
{
    PhysicsActor* actors[2] = {nullptr, nullptr};
    Vector3f sumNormalForce{0.0f, 0.0f, 0.0f};
    Vector3f sumFrictionForce{0.0f, 0.0f, 0.0f};
    const PhysicsContactPoint* points = nullptr;
    int pointCount = 0;
};

class PhysicsContactReport
{
public:
    virtual ~PhysicsContactReport() = default;
    virtual void OnContactNotify(const PhysicsContactPair& pair, std::uint32_t events) = 0;
};

class PhysicsTriggerReport
{
public:
    virtual ~PhysicsTriggerReport() = default;
    // status: one of kPhysicsTriggerOnEnter, kPhysicsTriggerOnLeave, kPhysicsTriggerOnStay.
    virtual void OnTrigger(PhysicsShape* triggerShape, PhysicsShape* otherShape, std::uint32_t status) = 0;
};

class PhysicsUserNotify
{
public:
    virtual ~PhysicsUserNotify() = default;
    // Answer true to have the kit release the broken joint.
    virtual bool OnJointBreak(float breakImpulse, PhysicsJoint* joint) = 0;
};

// Messages of the kit. Codes are the kit's own; kPhysicsErrorDebugWarning marks warnings that only
// help while developing the kit, which the engine drops.
enum PhysicsErrorCode
{
    kPhysicsErrorInvalidParameter = 1,
    kPhysicsErrorInvalidOperation = 2,
    kPhysicsErrorOutOfMemory = 3,
    kPhysicsErrorInternal = 4,
    kPhysicsErrorUnsupported = 5,
    kPhysicsErrorDebugWarning = 206,
};

class PhysicsKitOutput
{
public:
    virtual ~PhysicsKitOutput() = default;
    virtual void ReportError(int code, const char* message, const char* file, int line) = 0;
    // Answered with "continue": the kit goes on after an assertion fails.
    virtual void ReportAssertionViolation(const char* message, const char* file, int line) = 0;
    virtual void Print(const char* message) = 0;
};

// Cooking input. Vertices and triangles are read with their strides; indices are 16 or 32 bits.
constexpr std::uint32_t kPhysicsMeshSmoothSphereCollisions = 1;

struct PhysicsCookingMesh
{
    const void* points = nullptr;
    std::uint32_t pointCount = 0;
    std::uint32_t pointStride = 12;
    const void* triangles = nullptr;
    std::uint32_t triangleCount = 0;
    std::uint32_t triangleStride = 12;
    bool indices16 = false;
    bool flipNormals = false;
    bool tearable = false; // cloth meshes: vertices may be split later
};

struct PhysicsCCDSkeletonDesc
{
    const Vector3f* points = nullptr;
    std::uint32_t pointCount = 0;
    const std::uint32_t* triangles = nullptr; // three per triangle
    std::uint32_t triangleCount = 0;
};

// A height field: rows x columns 32-bit samples, row after row, rows sampleStride bytes apart
// from one sample to the next. Bits 0-15 of a sample hold the signed height, bits 16-22 the
// material of the cell's first triangle, bit 23 the cell's diagonal (set: from the sample to the
// one a row and a column further), bits 24-30 the material of the second triangle. The samples are
// copied; rows lie along the shape's x axis and columns along its z axis.
constexpr std::uint32_t kPhysicsHeightFieldTessellationFlag = 0x800000u;
constexpr int kPhysicsHeightFieldMaxSamples = 4097 * 4097;
// The 7-bit hole value terrains give their height-field shapes. CreateMaterial never hands out an
// index whose low 7 bits equal it, so a sample written for a real material is never a hole.
constexpr std::uint32_t kPhysicsHeightFieldHoleMaterial = 127u;
struct PhysicsHeightFieldDesc
{
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
    const std::uint32_t* samples = nullptr;
    std::uint32_t sampleStride = 4;
    float thickness = 0.0f;
    float verticalExtent = 0.0f;
    float convexEdgeThreshold = 4.0f;
    std::uint32_t flags = 0;
};

// A position in double precision (character controllers keep theirs so, far from the origin).
struct PhysicsExtendedVector
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// What a controller move touched (MoveController's answer).
enum PhysicsControllerFlags : std::uint32_t
{
    kPhysicsControllerSides = 0x1,
    kPhysicsControllerUp = 0x2,
    kPhysicsControllerDown = 0x4,
};

enum PhysicsClimbingMode
{
    kPhysicsClimbingEasy = 0,        // a walkable surface above the step offset is climbed
    kPhysicsClimbingConstrained = 1, // only the step offset is climbed
};

// One shape a controller touched during a move: where, its normal, and the move's direction and length.
struct PhysicsControllerHit
{
    PhysicsController* controller = nullptr;
    PhysicsShape* shape = nullptr;
    PhysicsExtendedVector worldPosition;
    Vector3f worldNormal{0.0f, 0.0f, 0.0f};
    Vector3f direction{0.0f, 0.0f, 0.0f};
    float length = 0.0f;
};

class PhysicsControllerHitReport
{
public:
    virtual ~PhysicsControllerHitReport() = default;
    // Called during MoveController for every shape touched, in the order touched; the controller
    // never pushes what it touches.
    virtual void OnShapeHit(const PhysicsControllerHit& hit) = 0;
};

// An upright capsule (up is +Y) moved by explicit displacements. Its actor is kinematic and carries
// the capsule, so bodies and scene queries meet it.
struct PhysicsControllerDesc
{
    PhysicsExtendedVector position; // the capsule's centre
    float radius = 0.5f;
    float height = 1.0f;       // between the cap centres
    float slopeLimit = 0.707f; // cosine of the steepest walkable slope, 0 .. 1; 0 walks any slope
    float stepOffset = 0.5f;   // the highest step climbed
    float skinWidth = 0.1f;    // the gap kept to what the capsule touches
    int climbingMode = kPhysicsClimbingConstrained;
    PhysicsControllerHitReport* hitReport = nullptr;
    void* userData = nullptr;
};

enum PhysicsJointKind
{
    kPhysicsJointFixed = 0, // a D6 joint with every motion locked
    kPhysicsJointRevolute,
    kPhysicsJointSpherical, // a D6 joint with the linear motions locked and the angular ones free
    kPhysicsJointDistance,
    kPhysicsJointD6,
    kPhysicsJointKindCount
};

// What GetJointState answers: not in a world (an actor of it was released), simulating, broken.
enum PhysicsJointState
{
    kPhysicsJointUnbound = 0,
    kPhysicsJointSimulating = 1,
    kPhysicsJointBroken = 2,
};

enum PhysicsJointFlags : std::uint32_t
{
    kPhysicsJointCollisionEnabled = 0x1, // the two actors collide with each other
};

// The kind flags (PhysicsJointDesc::flags) of each kind.
enum PhysicsRevoluteFlags : std::uint32_t
{
    kPhysicsRevoluteLimitEnabled = 0x1,
    kPhysicsRevoluteMotorEnabled = 0x2,
    kPhysicsRevoluteSpringEnabled = 0x4,
};
enum PhysicsDistanceFlags : std::uint32_t
{
    kPhysicsDistanceMaxEnabled = 0x1,
    kPhysicsDistanceMinEnabled = 0x2,
    kPhysicsDistanceSpringEnabled = 0x4,
};
enum PhysicsD6Flags : std::uint32_t
{
    kPhysicsD6SlerpDrive = 0x1, // one drive for all three angular motions instead of twist and swing
};

enum PhysicsD6Motion
{
    kPhysicsMotionLocked = 0,
    kPhysicsMotionLimited = 1,
    kPhysicsMotionFree = 2,
};
// The six motions of a D6 joint, in the joint frame: x is the axis (twist), y the normal (swing 1).
enum PhysicsD6Axis
{
    kPhysicsD6X = 0,
    kPhysicsD6Y,
    kPhysicsD6Z,
    kPhysicsD6Twist,
    kPhysicsD6Swing1,
    kPhysicsD6Swing2,
    kPhysicsD6AxisCount
};

enum PhysicsDriveType : int
{
    kPhysicsDrivePosition = 0x1,
    kPhysicsDriveVelocity = 0x2,
};

// Read-outs of GetJointParameter.
enum PhysicsJointParameter
{
    kPhysicsJointAngle = 0,    // revolute: radians
    kPhysicsJointVelocity = 1, // revolute: radians per second
};

// Angles in radians, linear limits in distance units.
struct PhysicsJointLimit
{
    float value = 0.0f;
    float restitution = 0.0f;
    float hardness = 1.0f;
};

struct PhysicsJointSoftLimit
{
    float value = 0.0f;
    float restitution = 0.0f;
    float spring = 0.0f;
    float damping = 0.0f;
};

struct PhysicsJointMotor
{
    float velocityTarget = 0.0f;
    float maxForce = 0.0f;
    bool freeSpin = false; // the motor drives but never brakes
};

struct PhysicsJointSpring
{
    float spring = 0.0f;
    float damper = 0.0f;
    float targetValue = 0.0f;
};

struct PhysicsJointDrive
{
    int driveType = 0; // PhysicsDriveType bits
    float spring = 0.0f;
    float damping = 0.0f;
    float forceLimit = 3.4028235e38f;
};

// Break limits of a live joint; +infinity (or the largest float) never breaks.
struct PhysicsJointBreakLimits
{
    float maxForce = 3.4028235e38f;
    float maxTorque = 3.4028235e38f;
};

// A joint between two actors (a null actor is the world). Index 0 and 1 frames are in the actor's
// frame, or in world space for a null actor. Every kind reads the common part and its own.
struct PhysicsJointDesc
{
    int kind = kPhysicsJointFixed;
    PhysicsActor* actors[2] = {nullptr, nullptr};
    Vector3f localAnchors[2] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    Vector3f localAxes[2] = {{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f}};
    Vector3f localNormals[2] = {{1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
    float maxForce = 3.4028235e38f;
    float maxTorque = 3.4028235e38f;
    std::uint32_t jointFlags = 0; // PhysicsJointFlags
    std::uint32_t flags = 0;      // the kind's flags
    void* userData = nullptr;
    // Projection: kept and read back.
    int projectionMode = 0;
    float projectionDistance = 1.0f;
    float projectionAngle = 0.0872f;
    // Revolute.
    PhysicsJointLimit limitLow;
    PhysicsJointLimit limitHigh;
    PhysicsJointMotor motor;
    PhysicsJointSpring spring; // also the distance joint's spring (targetValue unused there)
    // Distance.
    float minDistance = 0.0f;
    float maxDistance = 0.0f;
    // D6 (fixed and spherical joints use the motions only).
    int motions[kPhysicsD6AxisCount] = {kPhysicsMotionFree, kPhysicsMotionFree, kPhysicsMotionFree,
                                        kPhysicsMotionFree, kPhysicsMotionFree, kPhysicsMotionFree};
    PhysicsJointSoftLimit linearLimit; // radial: the anchors' distance along the limited axes
    PhysicsJointSoftLimit twistLow;
    PhysicsJointSoftLimit twistHigh;
    PhysicsJointSoftLimit swing1Limit;
    PhysicsJointSoftLimit swing2Limit;
    PhysicsJointDrive xDrive;
    PhysicsJointDrive yDrive;
    PhysicsJointDrive zDrive;
    PhysicsJointDrive swingDrive;
    PhysicsJointDrive twistDrive;
    PhysicsJointDrive slerpDrive;
    Vector3f drivePosition{0.0f, 0.0f, 0.0f};
    Quaternionf driveOrientation = Quaternionf::Identity();
    Vector3f driveLinearVelocity{0.0f, 0.0f, 0.0f};
    Vector3f driveAngularVelocity{0.0f, 0.0f, 0.0f};
};

// Cloth flags (PhysicsClothDesc::flags, Get/SetClothFlags).
enum PhysicsClothFlags : std::uint32_t
{
    kPhysicsClothPressure = 0x1,
    kPhysicsClothStatic = 0x2,           // neither moves nor takes part in the step
    kPhysicsClothDisableCollision = 0x4, // meets no rigid shape
    kPhysicsClothSelfCollision = 0x8,
    kPhysicsClothGravity = 0x20,
    kPhysicsClothBending = 0x40,
    kPhysicsClothDamping = 0x100,
    kPhysicsClothCollisionTwoWay = 0x200, // pushes the rigid bodies it meets
    kPhysicsClothTearable = 0x1000,
};

// Attachment flags (AttachClothToShape).
enum PhysicsClothAttachmentFlags : std::uint32_t
{
    kPhysicsClothAttachmentTwoWay = 1,
    kPhysicsClothAttachmentTearable = 2,
};

// The cloth parameters of Get/SetClothParameter. Density is fixed at creation (read only).
enum PhysicsClothParameter : int
{
    kPhysicsClothBendingStiffness = 0,
    kPhysicsClothStretchingStiffness,
    kPhysicsClothDampingCoefficient,
    kPhysicsClothThickness,
    kPhysicsClothSelfCollisionThickness,
    kPhysicsClothFriction,
    kPhysicsClothPressureValue,
    kPhysicsClothTearFactor,
    kPhysicsClothCollisionResponseCoefficient,
    kPhysicsClothAttachmentTearFactor,
    kPhysicsClothAttachmentResponseCoefficient,
    kPhysicsClothDensity,
    kPhysicsClothParameterCount
};

// Buffers a cloth fills after each step in which it moved (and once at creation): positions,
// normals, 16-bit triangle indices, the parents of vertices made by tearing, and the counts
// written. A null array is not written; nothing is written past a maximum.
struct PhysicsClothBuffers
{
    Vector3f* positions = nullptr;
    Vector3f* normals = nullptr;
    std::uint32_t maxVertices = 0;
    std::uint16_t* indices = nullptr;
    std::uint32_t maxIndices = 0;
    std::uint16_t* parentIndices = nullptr;
    std::uint32_t maxParentIndices = 0;
    std::uint32_t* vertexCount = nullptr;
    std::uint32_t* indexCount = nullptr;
    std::uint32_t* parentIndexCount = nullptr;
};

// The defaults are the kit's: a cloth description filled by the caller from these.
struct PhysicsClothDesc
{
    PhysicsClothMesh* mesh = nullptr;
    PhysicsPose globalPose; // places the cooked vertices
    float thickness = 0.01f;
    float selfCollisionThickness = 0.01f;
    float density = 1.0f;
    float bendingStiffness = 1.0f;
    float stretchingStiffness = 1.0f;
    float dampingCoefficient = 0.5f;
    float friction = 0.5f;
    float pressure = 1.0f;
    float tearFactor = 1.5f;
    float collisionResponseCoefficient = 0.2f;
    float attachmentTearFactor = 1.5f;
    float attachmentResponseCoefficient = 0.2f;
    int collisionGroup = 0;
    std::uint32_t flags = kPhysicsClothGravity;
    void* userData = nullptr;
    PhysicsClothBuffers buffers;
};
