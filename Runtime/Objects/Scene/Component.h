#pragma once

#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/TaggedObjectPtr.h"

#include <cstdint>

class MessageIdentifier;
struct MessageData;

// Component and GameObject live in the engine namespace (their transfer instantiations are exported
// under it) and are brought into the global namespace below. Forward-declare them as
// `namespace Morvo { class Component; }`, never as a global `class Component;`.
namespace Morvo
{
class GameObject;

// Deactivate modes handed to Component::Deactivate.
enum DeactivateMode : int
{
    kNormalDeactivate = 0,
    kWillDestroySingleComponentDeactivate = 2,
    kWillDestroyGameObjectDeactivate = 3,
};

// The base of everything attached to a game object (class 2). The component knows its game object;
// the game object lists its components.
class Component : public EditorExtension
{
public:
    Component(MemoryLabel label, ObjectCreationMode mode);
    ~Component() override;

    void AwakeAfterLoad(int awakeMode) override;
    // Adds the component to its game object's list when the game object does not list it.
    void CheckConsistency() override;
    // The game object's name, or the registered class name for a detached component.
    const char* GetName() const override;
    void SetName(const char* name) override;
    int GetClassIDVirtual() const override { return ClassID::Component; }

    // The message-interest bits this component wants (see GameObject::UpdateMessageInterest).
    virtual std::uint32_t ReportMessageInterest() { return 0; }
    // Told the game object's combined mask after it changed.
    virtual void ReceiveMessageInterest(std::uint32_t mask) { (void)mask; }
    // Called once just before destruction, while still attached and registered.
    virtual void PrepareForDestruction() {}
    // Called when the game object becomes inactive in the hierarchy and before an active component
    // is destroyed (DeactivateMode).
    virtual void Deactivate(int deactivateMode) { (void)deactivateMode; }

    // The owning game object, resolving (and loading) a pending reference; null when none. A
    // reference that names an object which is not a game object answers null.
    GameObject* GetGameObject() const;
    std::int32_t GetGameObjectInstanceID() const { return m_GameObject.GetInstanceID(); }
    // Sets the link only; the game object's list is the caller's business.
    void SetGameObjectInternal(GameObject* gameObject)
    {
        m_GameObject.SetObject(gameObject);
        m_GameObjectUnlisted = false;
    }
    // For a component its game object's list does not hold: the link is kept as an instance ID, so
    // it answers null once that game object is destroyed instead of pointing at freed memory.
    void KeepGameObjectLinkByInstanceID();
    bool IsActive() const;

    // The first component of exactly that class on the same game object, else null.
    Component* QueryComponentByClassID(int classID) const;
    // The first component of that class or a subclass on the same game object, else null.
    Component* QueryComponentDerivedFrom(int classID) const;
    template <typename T>
    T* QueryComponent() const
    {
        return static_cast<T*>(QueryComponentDerivedFrom(T::kClassID));
    }

    // Sends the message to every component of the game object; nothing without one.
    void SendMessageToGameObject(const MessageIdentifier& message, MessageData& data);

    static constexpr int kClassID = ClassID::Component;
    // "PPtr<Component>", built once.
    static const char* GetPPtrTypeString();

    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    mutable TaggedObjectPtr<GameObject> m_GameObject;
    // The linked game object was found not to list this component.
    mutable bool m_GameObjectUnlisted = false;
};

// The factory of class 2.
Object* ProduceComponent(MemoryLabel label, ObjectCreationMode mode);
} // namespace Morvo

using Morvo::Component;
