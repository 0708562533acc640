#pragma once

// The collision volume and joint freedoms of every mapped body bone of a human, sized from the
// bones' axes lengths and the hip and shoulder widths of a build pose.
#include "Runtime/Humanoid/HumanRecords.h"

// Fills m_ColliderArray (packed in body-bone order, one per mapped bone) and m_ColliderIndex from
// the human skeleton's global pose. The body axes must be set up; a collider array shorter than
// the mapped bones gets only the colliders it has room for.
void SetupHumanColliders(Human& human, const SkeletonPose& globalPose);
