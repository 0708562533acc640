#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"

#include <cstdint>
#include <utility>

class Object;
namespace Morvo
{
class GameObject;
}

// Pairs (source instance ID, clone instance ID) sorted by source ID; a lookup of an ID that is not
// in the table answers the ID unchanged.
class CloneRemap
{
public:
    typedef std::pair<std::int32_t, std::int32_t> Pair;

    CloneRemap();
    // An ID already present keeps its first entry. Pairs are appended and sorted at the next read,
    // so copying a hierarchy of n objects costs n log n whatever order their IDs come in.
    void Insert(std::int32_t sourceID, std::int32_t cloneID);
    std::int32_t Lookup(std::int32_t sourceID) const;
    bool Contains(std::int32_t sourceID) const;
    const dynamic_array<Pair>& Pairs() const
    {
        Settle();
        return m_Pairs;
    }

private:
    void Settle() const;

    mutable dynamic_array<Pair> m_Pairs;
    mutable std::size_t m_SortedCount = 0;
};

// Copies the source (for a game object or component: the whole game object with its components and
// descendants), then names the copy "<name>(Clone)" and awakens every copy (mode 4). Null when no
// copy of the source results.
Object* CloneObject(Object& source);
// Copies and names like CloneObject, then places the copy's Transform at the world position and
// rotation. The copies are not awakened: the caller runs AwakeClones with the same table.
Object* InstantiateObject(Object& source, const Vector3f& position, const Quaternionf& rotation, CloneRemap& remap);
Object* InstantiateObjectAndAwake(Object& source, const Vector3f& position, const Quaternionf& rotation);
// Makes the copies and redirects every reference into the copied set to the copies; answers the
// copy of the source, or null.
Object* CloneObjects(Object& source, CloneRemap& remap);
// Clears every copy's hide flags and awakens all of them (mode 4, scripts last).
void AwakeClones(CloneRemap& remap);
// The object itself for a game object, a component's game object, else null.
Morvo::GameObject* GetGameObjectOf(Object& object);
// A new registered object of the source's class; script components get the source's script.
Object* ProduceClone(Object& source);
