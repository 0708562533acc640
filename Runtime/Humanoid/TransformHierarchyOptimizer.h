#pragma once

// Turning an animator's bone hierarchy into the optimized form (bone Transforms removed, the pose
// kept in the animator, only the exposed Transforms left as direct children of the avatar root)
// and back (bone Transforms rebuilt from the avatar). Both change the scene for good and do
// nothing when the game object has no animator with an avatar or is already in the wanted form.
// Main thread only.
#include "Runtime/Foundation/Strings/EngineString.h"

namespace Morvo
{
class GameObject;
}

// exposedPaths: Transforms to keep, each named by the last part of its path.
void OptimizeTransformHierarchy(Morvo::GameObject& gameObject, const EngineString* exposedPaths, int count);
void DeoptimizeTransformHierarchy(Morvo::GameObject& gameObject);
