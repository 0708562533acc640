// The one list of physics kit operations. Each row:
//   X(Name, Result, (parameters), (arguments), role, key)
// The first parameter is the object the operation acts on (scene, actor, shape, controller, joint,
// cloth); rows without one act on the kit itself. role tells what the recording kit does beyond
// recording the call:
//   CREATE  hands out a new object named "<key>#n" (n counts per key from 1; material indices
//           count from 1 because 0 is the default material);
//   RELEASE marks the object in the last argument released;
//   SET     stores the last argument under "<object>.<key>(<arguments between>)";
//   GET     answers what SET stored under the same key, else what the test set;
//   CALL    answers what the test set, else a zero value;
//   QUERY   as CALL, for operations that only read the world (the Bullet adapter brings the
//           world's bounding boxes up to date before a query only after other operations).
// Every row has at least one argument. The list is expanded into the kit interface, the Bullet
// adapter and the recording kit. (No include guard: included where it is expanded.)

#define PHYSICS_KIT_OPERATIONS(X) \
    /* kit (SDK) */ \
    X(SetParameter, bool, (PhysicsParameter parameter, float value), (parameter, value), SET, Parameter) \
    X(GetParameter, float, (PhysicsParameter parameter), (parameter), GET, Parameter) \
    X(CreateScene, PhysicsScene*, (const PhysicsSceneDesc& desc), (desc), CREATE, Scene) \
    X(ReleaseScene, void, (PhysicsScene* scene), (scene), RELEASE, Scene) \
    X(CookTriangleMesh, bool, (const PhysicsCookingMesh& mesh, std::vector<std::uint8_t>& stream), (mesh, stream), CALL, CookTriangleMesh) \
    X(CookConvexMesh, bool, (const PhysicsCookingMesh& mesh, std::vector<std::uint8_t>& stream), (mesh, stream), CALL, CookConvexMesh) \
    X(CookClothMesh, bool, (const PhysicsCookingMesh& mesh, std::vector<std::uint8_t>& stream), (mesh, stream), CALL, CookClothMesh) \
    X(CreateTriangleMesh, PhysicsMesh*, (const std::uint8_t* data, std::size_t size), (data, size), CREATE, TriangleMesh) \
    X(ReleaseTriangleMesh, void, (PhysicsMesh* mesh), (mesh), RELEASE, TriangleMesh) \
    X(CreateConvexMesh, PhysicsMesh*, (const std::uint8_t* data, std::size_t size), (data, size), CREATE, ConvexMesh) \
    X(ReleaseConvexMesh, void, (PhysicsMesh* mesh), (mesh), RELEASE, ConvexMesh) \
    X(CreateClothMesh, PhysicsClothMesh*, (const std::uint8_t* data, std::size_t size), (data, size), CREATE, ClothMesh) \
    X(ReleaseClothMesh, void, (PhysicsClothMesh* mesh), (mesh), RELEASE, ClothMesh) \
    X(CreateHeightField, PhysicsHeightField*, (const PhysicsHeightFieldDesc& desc), (desc), CREATE, HeightField) \
    X(ReleaseHeightField, void, (PhysicsHeightField* heightField), (heightField), RELEASE, HeightField) \
    X(ReplaceHeightFieldSamples, void, (PhysicsHeightField* heightField, int firstRow, int firstColumn, int rowCount, int columnCount, const std::uint32_t* samples, int rowStrideBytes), (heightField, firstRow, firstColumn, rowCount, columnCount, samples, rowStrideBytes), CALL, ReplaceHeightFieldSamples) \
    X(LoadHeightFieldFromDesc, void, (PhysicsHeightField* heightField, const PhysicsHeightFieldDesc& desc), (heightField, desc), CALL, LoadHeightFieldFromDesc) \
    X(CreateCCDSkeleton, PhysicsCCDSkeleton*, (const PhysicsCCDSkeletonDesc& desc), (desc), CREATE, CCDSkeleton) \
    X(ReleaseCCDSkeleton, void, (PhysicsCCDSkeleton* skeleton), (skeleton), RELEASE, CCDSkeleton) \
    /* scene */ \
    X(SetGravity, void, (PhysicsScene* scene, const Vector3f& gravity), (scene, gravity), SET, Gravity) \
    X(GetGravity, Vector3f, (PhysicsScene* scene), (scene), GET, Gravity) \
    X(SetTiming, void, (PhysicsScene* scene, float maxTimeStep, int maxIterations, bool variableTimeStep), (scene, maxTimeStep, maxIterations, variableTimeStep), CALL, Timing) \
    X(SetActorGroupPairFlags, void, (PhysicsScene* scene, int group0, int group1, std::uint32_t flags), (scene, group0, group1, flags), SET, ActorGroupPairFlags) \
    X(GetActorGroupPairFlags, std::uint32_t, (PhysicsScene* scene, int group0, int group1), (scene, group0, group1), GET, ActorGroupPairFlags) \
    X(SetGroupCollisionFlag, void, (PhysicsScene* scene, int group0, int group1, bool collide), (scene, group0, group1, collide), SET, GroupCollisionFlag) \
    X(GetGroupCollisionFlag, bool, (PhysicsScene* scene, int group0, int group1), (scene, group0, group1), GET, GroupCollisionFlag) \
    X(SetShapePairFlags, void, (PhysicsScene* scene, PhysicsShape* shape0, PhysicsShape* shape1, std::uint32_t flags), (scene, shape0, shape1, flags), SET, ShapePairFlags) \
    X(GetShapePairFlags, std::uint32_t, (PhysicsScene* scene, PhysicsShape* shape0, PhysicsShape* shape1), (scene, shape0, shape1), GET, ShapePairFlags) \
    X(CreateMaterial, PhysicsMaterialIndex, (PhysicsScene* scene, const PhysicsMaterialDesc& desc), (scene, desc), CREATE, Material) \
    X(ReleaseMaterial, void, (PhysicsScene* scene, PhysicsMaterialIndex index), (scene, index), CALL, ReleaseMaterial) \
    X(SetMaterial, void, (PhysicsScene* scene, PhysicsMaterialIndex index, const PhysicsMaterialDesc& desc), (scene, index, desc), SET, Material) \
    X(GetMaterial, PhysicsMaterialDesc, (PhysicsScene* scene, PhysicsMaterialIndex index), (scene, index), GET, Material) \
    X(SetTriggerReport, void, (PhysicsScene* scene, PhysicsTriggerReport* report), (scene, report), SET, TriggerReport) \
    X(GetTriggerReport, PhysicsTriggerReport*, (PhysicsScene* scene), (scene), GET, TriggerReport) \
    X(SetContactReport, void, (PhysicsScene* scene, PhysicsContactReport* report), (scene, report), SET, ContactReport) \
    X(GetContactReport, PhysicsContactReport*, (PhysicsScene* scene), (scene), GET, ContactReport) \
    X(SetUserNotify, void, (PhysicsScene* scene, PhysicsUserNotify* notify), (scene, notify), SET, UserNotify) \
    X(GetUserNotify, PhysicsUserNotify*, (PhysicsScene* scene), (scene), GET, UserNotify) \
    X(Simulate, void, (PhysicsScene* scene, float elapsedTime), (scene, elapsedTime), CALL, Simulate) \
    X(FlushStream, void, (PhysicsScene* scene), (scene), CALL, FlushStream) \
    X(FetchResults, bool, (PhysicsScene* scene), (scene), CALL, FetchResults) \
    X(FlushCaches, void, (PhysicsScene* scene), (scene), CALL, FlushCaches) \
    X(GetActorCount, int, (PhysicsScene* scene), (scene), GET, ActorCount) \
    X(GetActor, PhysicsActor*, (PhysicsScene* scene, int index), (scene, index), GET, Actor) \
    X(GetJointCount, int, (PhysicsScene* scene), (scene), GET, JointCount) \
    X(GetClothCount, int, (PhysicsScene* scene), (scene), GET, ClothCount) \
    X(RaycastClosestShape, PhysicsShape*, (PhysicsScene* scene, const PhysicsRay& ray, std::uint32_t shapes, PhysicsRaycastHit& hit, std::uint32_t groups, float maxDistance), (scene, ray, shapes, hit, groups, maxDistance), QUERY, RaycastClosestShape) \
    X(RaycastAnyShape, bool, (PhysicsScene* scene, const PhysicsRay& ray, std::uint32_t shapes, std::uint32_t groups, float maxDistance), (scene, ray, shapes, groups, maxDistance), QUERY, RaycastAnyShape) \
    X(RaycastAllShapes, int, (PhysicsScene* scene, const PhysicsRay& ray, std::uint32_t shapes, std::uint32_t groups, float maxDistance, std::vector<PhysicsRaycastHit>& hits), (scene, ray, shapes, groups, maxDistance, hits), QUERY, RaycastAllShapes) \
    X(LinearCapsuleSweep, int, (PhysicsScene* scene, const PhysicsCapsule& capsule, const Vector3f& motion, std::uint32_t flags, std::uint32_t groups, std::vector<PhysicsSweepHit>& hits), (scene, capsule, motion, flags, groups, hits), QUERY, LinearCapsuleSweep) \
    X(OverlapSphereShapes, int, (PhysicsScene* scene, const Vector3f& center, float radius, std::uint32_t shapes, std::uint32_t groups, std::vector<PhysicsShape*>& found), (scene, center, radius, shapes, groups, found), QUERY, OverlapSphereShapes) \
    X(OverlapCapsuleShapes, int, (PhysicsScene* scene, const PhysicsCapsule& capsule, std::uint32_t shapes, std::uint32_t groups, std::vector<PhysicsShape*>& found), (scene, capsule, shapes, groups, found), QUERY, OverlapCapsuleShapes) \
    X(OverlapBoxShapes, int, (PhysicsScene* scene, const Vector3f& center, const Vector3f& halfExtents, const Quaternionf& rotation, std::uint32_t shapes, std::uint32_t groups, std::vector<PhysicsShape*>& found), (scene, center, halfExtents, rotation, shapes, groups, found), QUERY, OverlapBoxShapes) \
    X(OverlapBoundsShapes, int, (PhysicsScene* scene, const PhysicsBounds& bounds, std::uint32_t shapes, std::uint32_t groups, int maxShapes, std::vector<PhysicsShape*>& found), (scene, bounds, shapes, groups, maxShapes, found), QUERY, OverlapBoundsShapes) \
    /* actors and bodies */ \
    X(CreateActor, PhysicsActor*, (PhysicsScene* scene, const PhysicsActorDesc& desc), (scene, desc), CREATE, Actor) \
    X(ReleaseActor, void, (PhysicsScene* scene, PhysicsActor* actor), (scene, actor), RELEASE, Actor) \
    X(SetGlobalPose, void, (PhysicsActor* actor, const PhysicsPose& pose), (actor, pose), SET, GlobalPose) \
    X(GetGlobalPose, PhysicsPose, (PhysicsActor* actor), (actor), GET, GlobalPose) \
    X(SetGlobalPosition, void, (PhysicsActor* actor, const Vector3f& position), (actor, position), SET, GlobalPosition) \
    X(GetGlobalPosition, Vector3f, (PhysicsActor* actor), (actor), GET, GlobalPosition) \
    X(SetGlobalOrientation, void, (PhysicsActor* actor, const Quaternionf& rotation), (actor, rotation), SET, GlobalOrientation) \
    X(GetGlobalOrientation, Quaternionf, (PhysicsActor* actor), (actor), GET, GlobalOrientation) \
    X(MoveGlobalPose, void, (PhysicsActor* actor, const PhysicsPose& pose), (actor, pose), CALL, MoveGlobalPose) \
    X(MoveGlobalPosition, void, (PhysicsActor* actor, const Vector3f& position), (actor, position), CALL, MoveGlobalPosition) \
    X(MoveGlobalOrientation, void, (PhysicsActor* actor, const Quaternionf& rotation), (actor, rotation), CALL, MoveGlobalOrientation) \
    X(CreateShape, PhysicsShape*, (PhysicsActor* actor, const PhysicsShapeDesc& desc), (actor, desc), CREATE, Shape) \
    X(ReleaseShape, void, (PhysicsActor* actor, PhysicsShape* shape), (actor, shape), RELEASE, Shape) \
    X(GetShapeCount, int, (PhysicsActor* actor), (actor), GET, ShapeCount) \
    X(GetShape, PhysicsShape*, (PhysicsActor* actor, int index), (actor, index), GET, Shape) \
    X(IsDynamic, bool, (PhysicsActor* actor), (actor), GET, Dynamic) \
    X(SetActorGroup, void, (PhysicsActor* actor, int group), (actor, group), SET, ActorGroup) \
    X(GetActorGroup, int, (PhysicsActor* actor), (actor), GET, ActorGroup) \
    X(SetActorFlags, void, (PhysicsActor* actor, std::uint32_t flags), (actor, flags), SET, ActorFlags) \
    X(GetActorFlags, std::uint32_t, (PhysicsActor* actor), (actor), GET, ActorFlags) \
    X(SetActorUserData, void, (PhysicsActor* actor, void* userData), (actor, userData), SET, ActorUserData) \
    X(GetActorUserData, void*, (PhysicsActor* actor), (actor), GET, ActorUserData) \
    X(SetBodyFlags, void, (PhysicsActor* actor, std::uint32_t flags), (actor, flags), SET, BodyFlags) \
    X(GetBodyFlags, std::uint32_t, (PhysicsActor* actor), (actor), GET, BodyFlags) \
    X(SetMass, void, (PhysicsActor* actor, float mass), (actor, mass), SET, Mass) \
    X(GetMass, float, (PhysicsActor* actor), (actor), GET, Mass) \
    X(SetCenterOfMassLocalPose, void, (PhysicsActor* actor, const PhysicsPose& pose), (actor, pose), SET, CenterOfMassLocalPose) \
    X(GetCenterOfMassLocalPose, PhysicsPose, (PhysicsActor* actor), (actor), GET, CenterOfMassLocalPose) \
    X(GetCenterOfMassGlobalPosition, Vector3f, (PhysicsActor* actor), (actor), GET, CenterOfMassGlobalPosition) \
    X(SetMassSpaceInertiaTensor, void, (PhysicsActor* actor, const Vector3f& inertia), (actor, inertia), SET, MassSpaceInertiaTensor) \
    X(GetMassSpaceInertiaTensor, Vector3f, (PhysicsActor* actor), (actor), GET, MassSpaceInertiaTensor) \
    X(UpdateMassFromShapes, bool, (PhysicsActor* actor, float density, float totalMass), (actor, density, totalMass), CALL, UpdateMassFromShapes) \
    X(SetLinearDamping, void, (PhysicsActor* actor, float damping), (actor, damping), SET, LinearDamping) \
    X(GetLinearDamping, float, (PhysicsActor* actor), (actor), GET, LinearDamping) \
    X(SetAngularDamping, void, (PhysicsActor* actor, float damping), (actor, damping), SET, AngularDamping) \
    X(GetAngularDamping, float, (PhysicsActor* actor), (actor), GET, AngularDamping) \
    X(SetLinearVelocity, void, (PhysicsActor* actor, const Vector3f& velocity), (actor, velocity), SET, LinearVelocity) \
    X(GetLinearVelocity, Vector3f, (PhysicsActor* actor), (actor), GET, LinearVelocity) \
    X(SetAngularVelocity, void, (PhysicsActor* actor, const Vector3f& velocity), (actor, velocity), SET, AngularVelocity) \
    X(GetAngularVelocity, Vector3f, (PhysicsActor* actor), (actor), GET, AngularVelocity) \
    X(GetPointVelocity, Vector3f, (PhysicsActor* actor, const Vector3f& worldPoint), (actor, worldPoint), GET, PointVelocity) \
    X(GetLocalPointVelocity, Vector3f, (PhysicsActor* actor, const Vector3f& localPoint), (actor, localPoint), GET, LocalPointVelocity) \
    X(AddForce, void, (PhysicsActor* actor, const Vector3f& force, PhysicsForceMode mode, bool wakeUp), (actor, force, mode, wakeUp), CALL, AddForce) \
    X(AddLocalForce, void, (PhysicsActor* actor, const Vector3f& force, PhysicsForceMode mode, bool wakeUp), (actor, force, mode, wakeUp), CALL, AddLocalForce) \
    X(AddTorque, void, (PhysicsActor* actor, const Vector3f& torque, PhysicsForceMode mode, bool wakeUp), (actor, torque, mode, wakeUp), CALL, AddTorque) \
    X(AddLocalTorque, void, (PhysicsActor* actor, const Vector3f& torque, PhysicsForceMode mode, bool wakeUp), (actor, torque, mode, wakeUp), CALL, AddLocalTorque) \
    X(AddForceAtPosition, void, (PhysicsActor* actor, const Vector3f& force, const Vector3f& position, PhysicsForceMode mode, bool wakeUp), (actor, force, position, mode, wakeUp), CALL, AddForceAtPosition) \
    X(IsSleeping, bool, (PhysicsActor* actor), (actor), GET, Sleeping) \
    X(PutToSleep, void, (PhysicsActor* actor), (actor), CALL, PutToSleep) \
    X(WakeUp, void, (PhysicsActor* actor, float wakeCounter), (actor, wakeCounter), CALL, WakeUp) \
    X(GetWakeUpCounter, float, (PhysicsActor* actor), (actor), GET, WakeUpCounter) \
    X(SetSleepLinearVelocity, void, (PhysicsActor* actor, float velocity), (actor, velocity), SET, SleepLinearVelocity) \
    X(GetSleepLinearVelocity, float, (PhysicsActor* actor), (actor), GET, SleepLinearVelocity) \
    X(SetSleepAngularVelocity, void, (PhysicsActor* actor, float velocity), (actor, velocity), SET, SleepAngularVelocity) \
    X(GetSleepAngularVelocity, float, (PhysicsActor* actor), (actor), GET, SleepAngularVelocity) \
    X(SetMaxAngularVelocity, void, (PhysicsActor* actor, float velocity), (actor, velocity), SET, MaxAngularVelocity) \
    X(GetMaxAngularVelocity, float, (PhysicsActor* actor), (actor), GET, MaxAngularVelocity) \
    X(SetSolverIterationCount, void, (PhysicsActor* actor, int count), (actor, count), SET, SolverIterationCount) \
    X(GetSolverIterationCount, int, (PhysicsActor* actor), (actor), GET, SolverIterationCount) \
    X(SaveBodyToDesc, PhysicsBodyDesc, (PhysicsActor* actor), (actor), GET, BodyDesc) \
    X(LinearSweep, int, (PhysicsActor* actor, const Vector3f& motion, std::uint32_t flags, std::vector<PhysicsSweepHit>& hits), (actor, motion, flags, hits), QUERY, LinearSweep) \
    /* shapes */ \
    X(GetShapeActor, PhysicsActor*, (PhysicsShape* shape), (shape), GET, ShapeActor) \
    X(GetShapeKind, int, (PhysicsShape* shape), (shape), GET, ShapeKind) \
    X(SetShapeGroup, void, (PhysicsShape* shape, int group), (shape, group), SET, ShapeGroup) \
    X(GetShapeGroup, int, (PhysicsShape* shape), (shape), GET, ShapeGroup) \
    X(SetShapeFlags, void, (PhysicsShape* shape, std::uint32_t flags), (shape, flags), SET, ShapeFlags) \
    X(GetShapeFlags, std::uint32_t, (PhysicsShape* shape), (shape), GET, ShapeFlags) \
    X(SetShapeMaterial, void, (PhysicsShape* shape, PhysicsMaterialIndex index), (shape, index), SET, ShapeMaterial) \
    X(GetShapeMaterial, PhysicsMaterialIndex, (PhysicsShape* shape), (shape), GET, ShapeMaterial) \
    X(SetShapeLocalPose, void, (PhysicsShape* shape, const PhysicsPose& pose), (shape, pose), SET, ShapeLocalPose) \
    X(GetShapeLocalPose, PhysicsPose, (PhysicsShape* shape), (shape), GET, ShapeLocalPose) \
    X(SetShapeGlobalPose, void, (PhysicsShape* shape, const PhysicsPose& pose), (shape, pose), SET, ShapeGlobalPose) \
    X(GetShapeGlobalPose, PhysicsPose, (PhysicsShape* shape), (shape), GET, ShapeGlobalPose) \
    X(GetShapeWorldBounds, PhysicsBounds, (PhysicsShape* shape), (shape), GET, ShapeWorldBounds) \
    X(SetShapeCCDSkeleton, void, (PhysicsShape* shape, PhysicsCCDSkeleton* skeleton), (shape, skeleton), SET, ShapeCCDSkeleton) \
    X(GetShapeCCDSkeleton, PhysicsCCDSkeleton*, (PhysicsShape* shape), (shape), GET, ShapeCCDSkeleton) \
    X(SetShapeUserData, void, (PhysicsShape* shape, void* userData), (shape, userData), SET, ShapeUserData) \
    X(GetShapeUserData, void*, (PhysicsShape* shape), (shape), GET, ShapeUserData) \
    X(RaycastShape, bool, (PhysicsShape* shape, const PhysicsRay& ray, float maxDistance, PhysicsRaycastHit& hit), (shape, ray, maxDistance, hit), QUERY, RaycastShape) \
    X(ShapeOverlapsSphere, bool, (PhysicsShape* shape, const Vector3f& center, float radius), (shape, center, radius), QUERY, ShapeOverlapsSphere) \
    X(SetBoxDimensions, void, (PhysicsShape* shape, const Vector3f& halfExtents), (shape, halfExtents), SET, BoxDimensions) \
    X(GetBoxDimensions, Vector3f, (PhysicsShape* shape), (shape), GET, BoxDimensions) \
    X(SetSphereRadius, void, (PhysicsShape* shape, float radius), (shape, radius), SET, SphereRadius) \
    X(GetSphereRadius, float, (PhysicsShape* shape), (shape), GET, SphereRadius) \
    X(SetCapsuleRadius, void, (PhysicsShape* shape, float radius), (shape, radius), SET, CapsuleRadius) \
    X(GetCapsuleRadius, float, (PhysicsShape* shape), (shape), GET, CapsuleRadius) \
    X(SetCapsuleHeight, void, (PhysicsShape* shape, float height), (shape, height), SET, CapsuleHeight) \
    X(GetCapsuleHeight, float, (PhysicsShape* shape), (shape), GET, CapsuleHeight) \
    X(SetWheelRadius, void, (PhysicsShape* shape, float radius), (shape, radius), SET, WheelRadius) \
    X(GetWheelRadius, float, (PhysicsShape* shape), (shape), GET, WheelRadius) \
    X(SetWheelSuspensionTravel, void, (PhysicsShape* shape, float travel), (shape, travel), SET, WheelSuspensionTravel) \
    X(GetWheelSuspensionTravel, float, (PhysicsShape* shape), (shape), GET, WheelSuspensionTravel) \
    X(SetWheelSuspension, void, (PhysicsShape* shape, const PhysicsWheelSuspension& suspension), (shape, suspension), SET, WheelSuspension) \
    X(GetWheelSuspension, PhysicsWheelSuspension, (PhysicsShape* shape), (shape), GET, WheelSuspension) \
    X(SetWheelLongitudinalTire, void, (PhysicsShape* shape, const PhysicsTireFunction& tire), (shape, tire), SET, WheelLongitudinalTire) \
    X(GetWheelLongitudinalTire, PhysicsTireFunction, (PhysicsShape* shape), (shape), GET, WheelLongitudinalTire) \
    X(SetWheelLateralTire, void, (PhysicsShape* shape, const PhysicsTireFunction& tire), (shape, tire), SET, WheelLateralTire) \
    X(GetWheelLateralTire, PhysicsTireFunction, (PhysicsShape* shape), (shape), GET, WheelLateralTire) \
    X(SetWheelInverseMass, void, (PhysicsShape* shape, float inverseMass), (shape, inverseMass), SET, WheelInverseMass) \
    X(GetWheelInverseMass, float, (PhysicsShape* shape), (shape), GET, WheelInverseMass) \
    X(SetWheelMotorTorque, void, (PhysicsShape* shape, float torque), (shape, torque), SET, WheelMotorTorque) \
    X(GetWheelMotorTorque, float, (PhysicsShape* shape), (shape), GET, WheelMotorTorque) \
    X(SetWheelBrakeTorque, void, (PhysicsShape* shape, float torque), (shape, torque), SET, WheelBrakeTorque) \
    X(GetWheelBrakeTorque, float, (PhysicsShape* shape), (shape), GET, WheelBrakeTorque) \
    X(SetWheelSteerAngle, void, (PhysicsShape* shape, float angle), (shape, angle), SET, WheelSteerAngle) \
    X(GetWheelSteerAngle, float, (PhysicsShape* shape), (shape), GET, WheelSteerAngle) \
    X(GetWheelAxleSpeed, float, (PhysicsShape* shape), (shape), GET, WheelAxleSpeed) \
    X(GetWheelContact, bool, (PhysicsShape* shape, PhysicsWheelContact& contact), (shape, contact), QUERY, WheelContact) \
    /* character controllers */ \
    X(CreateController, PhysicsController*, (PhysicsScene* scene, const PhysicsControllerDesc& desc), (scene, desc), CREATE, Controller) \
    X(ReleaseController, void, (PhysicsScene* scene, PhysicsController* controller), (scene, controller), RELEASE, Controller) \
    X(MoveController, std::uint32_t, (PhysicsController* controller, const Vector3f& displacement, std::uint32_t groups, float minDistance), (controller, displacement, groups, minDistance), CALL, MoveController) \
    X(SetControllerPosition, bool, (PhysicsController* controller, const PhysicsExtendedVector& position), (controller, position), SET, ControllerPosition) \
    X(GetControllerPosition, PhysicsExtendedVector, (PhysicsController* controller), (controller), GET, ControllerPosition) \
    X(SetControllerStepOffset, void, (PhysicsController* controller, float offset), (controller, offset), SET, ControllerStepOffset) \
    X(SetControllerCollision, void, (PhysicsController* controller, bool enabled), (controller, enabled), SET, ControllerCollision) \
    X(GetControllerUserData, void*, (PhysicsController* controller), (controller), GET, ControllerUserData) \
    X(SetControllerRadius, void, (PhysicsController* controller, float radius), (controller, radius), SET, ControllerRadius) \
    X(SetControllerHeight, void, (PhysicsController* controller, float height), (controller, height), SET, ControllerHeight) \
    X(GetControllerActor, PhysicsActor*, (PhysicsController* controller), (controller), GET, ControllerActor) \
    /* joints */ \
    X(CreateJoint, PhysicsJoint*, (PhysicsScene* scene, const PhysicsJointDesc& desc), (scene, desc), CREATE, Joint) \
    X(ReleaseJoint, void, (PhysicsScene* scene, PhysicsJoint* joint), (scene, joint), RELEASE, Joint) \
    X(SetJointBreakable, void, (PhysicsJoint* joint, const PhysicsJointBreakLimits& limits), (joint, limits), CALL, SetJointBreakable) \
    X(GetJointState, int, (PhysicsJoint* joint), (joint), GET, JointState) \
    X(LoadJointFromDesc, void, (PhysicsJoint* joint, const PhysicsJointDesc& desc), (joint, desc), SET, JointDesc) \
    X(SaveJointToDesc, PhysicsJointDesc, (PhysicsJoint* joint), (joint), GET, JointDesc) \
    X(GetJointParameter, float, (PhysicsJoint* joint, int which), (joint, which), GET, JointParameter) \
    X(SetJointUserData, void, (PhysicsJoint* joint, void* userData), (joint, userData), SET, JointUserData) \
    X(GetJointUserData, void*, (PhysicsJoint* joint), (joint), GET, JointUserData) \
    /* cloth */ \
    X(CreateCloth, PhysicsCloth*, (PhysicsScene* scene, const PhysicsClothDesc& desc), (scene, desc), CREATE, Cloth) \
    X(ReleaseCloth, void, (PhysicsScene* scene, PhysicsCloth* cloth), (scene, cloth), RELEASE, Cloth) \
    X(SetClothParameter, void, (PhysicsCloth* cloth, int which, float value), (cloth, which, value), SET, ClothParameter) \
    X(GetClothParameter, float, (PhysicsCloth* cloth, int which), (cloth, which), GET, ClothParameter) \
    X(SetClothFlags, void, (PhysicsCloth* cloth, std::uint32_t flags), (cloth, flags), SET, ClothFlags) \
    X(GetClothFlags, std::uint32_t, (PhysicsCloth* cloth), (cloth), GET, ClothFlags) \
    X(SetClothExternalAcceleration, void, (PhysicsCloth* cloth, const Vector3f& acceleration), (cloth, acceleration), SET, ClothExternalAcceleration) \
    X(GetClothExternalAcceleration, Vector3f, (PhysicsCloth* cloth), (cloth), GET, ClothExternalAcceleration) \
    X(ClothPutToSleep, void, (PhysicsCloth* cloth), (cloth), CALL, ClothPutToSleep) \
    X(ClothWakeUp, void, (PhysicsCloth* cloth, float wakeCounter), (cloth, wakeCounter), CALL, ClothWakeUp) \
    X(IsClothSleeping, bool, (PhysicsCloth* cloth), (cloth), GET, ClothSleeping) \
    X(AttachClothToShape, void, (PhysicsCloth* cloth, PhysicsShape* shape, std::uint32_t flags), (cloth, shape, flags), CALL, AttachClothToShape) \
    X(DetachClothFromShape, void, (PhysicsCloth* cloth, PhysicsShape* shape), (cloth, shape), CALL, DetachClothFromShape) \
    X(AddForceAtClothPosition, void, (PhysicsCloth* cloth, const Vector3f& position, const Vector3f& force, float radius, PhysicsForceMode mode), (cloth, position, force, radius, mode), CALL, AddForceAtClothPosition) \
    X(SetClothPositions, void, (PhysicsCloth* cloth, const Vector3f* positions, int count), (cloth, positions, count), CALL, SetClothPositions) \
    X(SetClothConstraintPositions, void, (PhysicsCloth* cloth, const Vector3f* positions, int count), (cloth, positions, count), CALL, SetClothConstraintPositions) \
    X(SetClothConstraintNormals, void, (PhysicsCloth* cloth, const Vector3f* normals, int count), (cloth, normals, count), CALL, SetClothConstraintNormals) \
    X(SetClothConstraintCoefficients, void, (PhysicsCloth* cloth, const float* coefficients, int count), (cloth, coefficients, count), CALL, SetClothConstraintCoefficients) \
    X(SetClothReceiveBuffers, void, (PhysicsCloth* cloth, const PhysicsClothBuffers& buffers), (cloth, buffers), SET, ClothReceiveBuffers) \
    X(GetClothParticleCount, int, (PhysicsCloth* cloth), (cloth), GET, ClothParticleCount)
