// The repair of a loaded game object: unloadable, foreign and surplus components.
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"

#include <string>

namespace Morvo
{
namespace
{
// Works from the class ID kept in the component entry, so a message can name a component whose
// object could not be found or loaded.
std::string ClassNameOf(int classID)
{
    return std::string(ClassIDToName(classID).CStr());
}

// Hide flags given to a component that another game object claims, so that it is never saved.
constexpr int kForeignComponentHideFlags = 13;
} // namespace

// Moves the transform at this index to a new dummy game object instead of deleting it.
// CheckConsistency calls this without advancing its own index, so it relies on the entry having
// left the list on return.
void GameObject::RemoveSurplusTransform(int index)
{
    // Fetched before the removal, because afterwards the index no longer designates this
    // transform.
    Component* transform = GetComponentAtIndex(index);
    const TransformHierarchyHooks* hooks = GetTransformHierarchyHooks();
    if (hooks != nullptr && hooks->detachFromParent != nullptr)
        hooks->detachFromParent(transform);
    RemoveComponentAtIndex(index);

    GameObject* orphan = static_cast<GameObject*>(ProduceObject(ClassID::GameObject, 0, kMemBaseObject, kCreateObjectDefault));
    if (orphan == nullptr)
        return;
    orphan->Reset();
    orphan->AwakeAfterLoad(kAwakeCreatedAtRuntime);
    orphan->SetName("!! ORPHAN TRANSFORM !!");
    orphan->AddComponentInternal(transform);
    ErrorStringObject("Object has multiple transform components. Created dummy GameObject and added transform to it!",
                      GetInstanceID());
}

// Repairs the component list in passes whose order matters: entries are dropped first and
// transforms counted last. A Transform that could not be loaded is therefore already gone when the
// last pass looks, and a new one is added in its place.
void GameObject::CheckConsistency()
{
    const std::int32_t instanceID = GetInstanceID();
    // Entries whose objects can neither be found nor loaded.
    for (int i = 0; i < GetComponentCount();)
    {
        if (IsObjectAvailable(m_Component[i].component.GetInstanceID()))
        {
            ++i;
            continue;
        }
        const std::string message = "Component " + ClassNameOf(m_Component[i].classID) +
                                    " could not be loaded when loading game object. Cleaning up!";
        ErrorStringObject(message.c_str(), instanceID);
        // The index stays put, since erasing shifts the next entry into this position. With A, B,
        // C and B unavailable at 1, C moves to 1 and is examined next.
        m_Component.erase(m_Component.begin() + i);
    }
    // Each remaining entry is resolved once, with the result unused, before the next pass judges
    // any owner.
    for (int i = 0; i < GetComponentCount(); ++i)
        GetComponentAtIndex(i);

    // Entries that resolve to nothing usable or to another game object's component.
    for (int i = 0; i < GetComponentCount();)
    {
        Component* component = GetComponentAtIndex(i);
        if (component == nullptr)
        {
            ErrorStringObject(("Failed to load component (" + ClassNameOf(m_Component[i].classID) + ")! Removing it!").c_str(),
                              instanceID);
            m_Component.erase(m_Component.begin() + i);
            continue;
        }
        const std::int32_t owner = component->GetGameObjectInstanceID();
        if (owner == instanceID)
        {
            ++i;
            continue;
        }
        // An owner of 0 means the component names no game object at all, so this list's claim
        // wins: the back reference is set and the entry stays.
        if (owner == 0)
        {
            component->SetGameObjectInternal(this);
            ErrorStringObject(("Component (" + std::string(component->GetClassName()) +
                               ") has a broken GameObject reference. Fixing!")
                                  .c_str(),
                              instanceID);
            ++i;
            continue;
        }
        ErrorStringObject(("Failed to load component (" + std::string(component->GetClassName()) + ")! Removing it!").c_str(),
                          instanceID);
        component->SetHideFlags(kForeignComponentHideFlags);
        // Only this list's entry goes; the component object is not destroyed here.
        m_Component.erase(m_Component.begin() + i);
    }

    // Exactly one Transform.
    bool foundTransform = false;
    for (int i = 0; i < GetComponentCount();)
    {
        if (m_Component[i].classID != ClassID::Transform)
        {
            ++i;
            continue;
        }
        if (!foundTransform)
        {
            foundTransform = true;
            ++i;
            continue;
        }
        // A persistent object keeps its surplus transforms and only reports them. The index must
        // advance here, because nothing was removed and the loop would otherwise never end.
        if (IsPersistent())
        {
            ErrorStringObject("Object has multiple transform components!", instanceID);
            ++i;
            continue;
        }
        RemoveSurplusTransform(i);
    }
    if (!foundTransform)
    {
        ErrorStringObject("Transform component could not be found on game object. Adding one!", instanceID);
        AddComponentUnchecked(*this, ClassID::Transform, nullptr, nullptr);
    }
    // Comes last, since the passes above may have changed which components the list holds.
    UpdateMessageInterest();
}
} // namespace Morvo
