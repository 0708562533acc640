#pragma once

#include "Runtime/Objects/BaseObject.h"

#include <algorithm>
#include <vector>

// Lists of objects a procedural material keeps raw pointers to, each object told to call the
// material's callback when it is destroyed.
namespace WatchedObjects
{
// Watches exactly the objects of `wanted` (nulls and repeats left out): the callback is added to
// those that join the list and taken from those that leave it.
template <typename T>
void WatchOnly(std::vector<T*>& watched, const std::vector<T*>& wanted, ObjectEventCallback callback, void* userData)
{
    std::vector<T*> kept;
    for (T* object : wanted)
        if (object != nullptr && std::find(kept.begin(), kept.end(), object) == kept.end())
            kept.push_back(object);
    for (T* object : watched)
        if (std::find(kept.begin(), kept.end(), object) == kept.end())
            object->RemoveEvent(callback, userData);
    for (T* object : kept)
        if (!object->HasEvent(callback, userData))
            object->AddEvent(callback, userData);
    watched.swap(kept);
}

template <typename T>
void UnwatchAll(std::vector<T*>& watched, ObjectEventCallback callback, void* userData)
{
    for (T* object : watched)
        object->RemoveEvent(callback, userData);
    watched.clear();
}

// Drops an object being destroyed (its callbacks go with it).
template <typename T>
void Forget(std::vector<T*>& watched, const Object* sender)
{
    watched.erase(std::remove(watched.begin(), watched.end(), sender), watched.end());
}
} // namespace WatchedObjects
