#pragma once

#include <cstdint>

class Object;
namespace Morvo
{
class GameObject;
}

// Destroys an object at once. A component is deactivated, prepared, detached and deleted; a game
// object is deactivated with its subtree, every component of the subtree is prepared (parents
// first), and the subtree is deleted in one batch under the registry lock (children first).
// Refusals are logged as errors and leave everything untouched. Null does nothing. Components that
// others require are refused unless skipRemovalCheck is set.
void DestroyObjectImmediate(Object* object, bool skipRemovalCheck = false);
// The game-object part of DestroyObjectImmediate, without its preliminary refusals.
void DestroyGameObjectHierarchy(Morvo::GameObject& gameObject);
// Looks every ID up without loading, then unregisters and frees every object found, holding the
// registry lock for the whole batch.
void DeleteObjectsByInstanceID(const std::int32_t* instanceIDs, int count);

// The script API's Destroy: with a delay of 0 or less a behaviour is disabled at once, and for a
// game object every behaviour of it and of its direct children; then the destruction is queued
// with DestroyObjectDelayed.
void DestroyObjectFromScript(Object* object, float delay);
