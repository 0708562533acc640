#pragma once

// Filling the manager context: the global managers from the start-up data file, the level
// managers after each level load, and whatever is missing made from code.
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"

#include <cstdint>

class AwakeQueue;
class Object;

// One object of a file whose class derives from GlobalGameManager.
struct GlobalManagerEntry
{
    int classID;
    std::int32_t instanceID;
};
// Sorted by class ID.
typedef dynamic_array<GlobalManagerEntry> GlobalManagerList;

// The global managers of a serialized file, under the persistent object manager's lock. A file
// that cannot be opened gives an empty list.
GlobalManagerList ReadGlobalManagerList(const char* pathName);
// The first entry of the class, resolved (and loaded when needed); null when absent.
Object* FindManagerInList(const GlobalManagerList& list, int classID);

// Loads the managers that the player needs before the graphics device exists, in this order:
// PlayerSettings, InputManager, BuildSettings, GraphicsSettings, QualitySettings. Answers an
// empty text, or the failure naming the slot and its position in that order.
EngineString PreloadGlobalManagers(const char* pathName);

// Fills the global slots 0..16 from the file, making missing managers from code, then checks
// that every global slot holds exactly one manager. On success the instance-ID ranges are
// reserved and the answer is empty.
EngineString PlayerLoadGlobalManagers(const char* pathName);

// Clears every slot and refills it with the only live manager deriving from its class; global
// slots without exactly one append " Too many instances of " / " Missing " and the class name.
EngineString CheckManagers();

// After a level (or the start-up data) has been read: awakes the load's managers (bucket 0,
// mode 3), then points every slot at the live manager of its exact class, making missing ones
// from code and reporting duplicates.
void AssignManagersAfterLevelLoad(AwakeQueue& queue);

// Appends the instance IDs of the slots' managers that derive from LevelGameManager.
void CollectLevelManagerIDs(dynamic_array<std::int32_t>& instanceIDs);
// Destroys the current level managers at once (the start-up data replaces the scene).
void DestroyLevelManagers();

// How DestroyLevelManagers destroys an object. The default deletes it; the destruction code
// of game objects installs its immediate destruction.
typedef void (*DestroyObjectImmediateFunction)(Object* object);
void SetLevelManagerDestroyFunction(DestroyObjectImmediateFunction function);
