#pragma once

// Carrying an animator's evaluated transform values and skeleton poses into its Transforms, and the
// change notifications that follow. The writers that run in the write jobs (transform values,
// skeleton local pose) store straight into the Transforms and notify nothing; notifications, world
// poses and anything else that calls out run on the main thread afterwards, batched per root child
// (or per root) with the union of what moved.
#include "Runtime/Humanoid/AnimatorBindings.h"
#include "Runtime/Humanoid/ValueArray.h"

#include <cstdint>

class Transform;

// Local position, rotation (normalised) and scale of every bound transform binding but skip; the
// i-th binding of a kind reads the i-th value of that kind, bound or not. Silent. A changed scale is
// reclassified by SendAnimatedTransformChanges.
void SetTransformValues(const AnimatorBindingConstant& constant, const ValueArray& values, const Transform* skip);
// Local position and normalised rotation of skeleton nodes 1 .. n-1 that have a Transform. Silent.
void SetSkeletonLocalPose(const AvatarTransformBindings& bindings, const SkeletonPose& localPose);
// World position and rotation of the exposed Transforms of an optimized hierarchy (each notified;
// the walk ends once the check fails after a notification).
void SetExposedTransformsWorldPose(const AvatarTransformBindings& bindings, const SkeletonPose& globalPose,
                                   const BoundValuesCheck& check = {});
// The root's own bound channels, then one change notification.
void SetRootTransformChannels(const AnimatorBindingConstant& constant, const ValueArray& values, Transform& root);
// Notifications for what the value bindings and then the skeleton bindings moved (each child of
// root, or root itself); the reclassifying of changed scales ends once the check fails.
void SendAnimatedTransformChanges(Transform& root, const AnimatorBindingConstant& constant,
                                  const AvatarTransformBindings* bindings, bool perChild,
                                  const BoundValuesCheck& check = {});
void SendSkeletonTransformChanges(Transform& root, const AvatarTransformBindings& bindings, bool perChild,
                                  std::uint32_t filter);
// Current local position (w 0), rotation and scale (w 0) of the first count transform records.
void ReadTransformValues(std::uint32_t count, ValueArray& values, const AnimatorValueBinding* records);
