#pragma once

// Class IDs by class name (ClassID::Transform == 4), expanded from the class table.
namespace ClassID
{
enum : int
{
#define MORVO_CLASS(id, name, base, isAbstract, module) name = id,
#include "Runtime/Objects/ClassTable.inc"
#undef MORVO_CLASS
};
} // namespace ClassID

// One more than the highest class ID: the side of the class-derivation table. IDs at or above it
// are never registered.
constexpr int kClassCount = 236;

// How a produced object enters the instance-ID map.
enum ObjectCreationMode : int
{
    // Registered under the registry lock.
    kCreateObjectDefault = 0,
    // Made on a loading thread: instance ID and class ID set, registered later at integration.
    kCreateObjectFromNonMainThread = 1,
    // Registered without the lock (single-threaded phases, callers that hold the lock).
    kCreateObjectDefaultNoLock = 2,
};
