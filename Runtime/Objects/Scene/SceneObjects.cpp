/*
 * Connects the scene classes to the class registry and takes a whole runtime down again.
 * SupplyClassImplementations records a size, and where there is one a factory and class callbacks,
 * under each class ID; this has to happen before the registry is created.
 * DestroyObjectsAndStopRuntime removes the objects first, then the classes with their cleanup
 * callbacks, then the services beneath them, and the supplied implementations last, so a new start
 * has to supply them again.
 */
#include "Runtime/Objects/Scene/SceneObjects.h"

#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Objects/Scene/Component.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/NamedObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/TagManager.h"
#include "Runtime/Objects/Scene/Transform.h"

namespace SceneObjects
{
namespace
{
// Registered as the class's initialize callback; CleanupGameObjectClass is its counterpart and
// destroys the manager made here.
void InitializeGameObjectClass()
{
    Morvo::CreateGameObjectManager();
}

// The game-object class is the last user of the message handler at shut-down. The component rule
// tables are derived from the class registry, so they go with it (a later registry rebuilds them).
void CleanupGameObjectClass()
{
    Morvo::DestroyGameObjectManager();
    Morvo::DestroyComponentRequirementTables();
    CleanupMessageHandler();
}
} // namespace

void SupplyClassImplementations()
{
    // NamedObject is abstract: a size, no factory.
    SetClassImplementation(ClassID::NamedObject,
                           {static_cast<int>(sizeof(NamedObject)), nullptr, nullptr, nullptr, nullptr});
    SupplyGameManagerImplementations();
    SetClassImplementation(ClassID::DelayedCallManager, {static_cast<int>(sizeof(DelayedCallManager)),
                                                         &ProduceDelayedCallManager, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::TagManager,
                           {static_cast<int>(sizeof(TagManager)), &ProduceTagManager, nullptr, nullptr, nullptr});
    // The entries are size, factory, initialize callback, a slot left null throughout this
    // function, and cleanup callback. An initialize callback that creates shared state needs its
    // cleanup partner here, or that state outlives the classes.
    SetClassImplementation(ClassID::GameObject, {static_cast<int>(sizeof(GameObject)), &Morvo::ProduceGameObject,
                                                 &InitializeGameObjectClass, nullptr, &CleanupGameObjectClass});
    SetClassImplementation(ClassID::Component, {static_cast<int>(sizeof(Component)), &Morvo::ProduceComponent,
                                                nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::Transform, {static_cast<int>(sizeof(Transform)), &ProduceTransform,
                                                &InitializeTransformClass, nullptr, &CleanupTransformClass});
    // Behaviour is abstract: a size and the update lists' life, no factory.
    SetClassImplementation(ClassID::Behaviour, {static_cast<int>(sizeof(Behaviour)), nullptr,
                                                &InitializeBehaviourClass, nullptr, &CleanupBehaviourClass});
    // Renderer is abstract: a size and its class callbacks, no factory.
    SetClassImplementation(ClassID::Renderer, {static_cast<int>(sizeof(Renderer)), nullptr, &InitializeRendererClass,
                                               nullptr, &CleanupRendererClass});
    SetClassImplementation(ClassID::Pipeline,
                           {static_cast<int>(sizeof(Pipeline)), &ProducePipeline, nullptr, nullptr, nullptr});
}

int ImplementedClassCount()
{
    return 12;
}

void DestroyObjectsAndStopRuntime()
{
    dynamic_array<std::int32_t> gameObjects(kMemBaseObject);
    Object::FindAllDerivedObjects(ClassID::GameObject, &gameObjects, true);
    for (std::int32_t id : gameObjects)
    {
        // The IDs were gathered before anything was destroyed. Destroying a parent takes its
        // children along, so a child's ID later in the array no longer resolves and is skipped; a
        // stored pointer would dangle at that point.
        if (Object* object = InstanceIDToObject(id))
            DestroyObjectImmediate(object);
    }
    dynamic_array<Object*> objects(kMemBaseObject);
    // Collected only after the game objects are gone, so the array holds just the survivors,
    // managers included. These are raw pointers with no lookup before the delete, so deleting one
    // object must not delete another in the array.
    Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, true);
    for (Object* object : objects)
        DeleteObject(object);
    // The managers were deleted in the loop above, so the context must drop its pointers to them.
    ClearManagerContext();
    // Runs the cleanup callbacks, such as CleanupGameObjectClass, which destroy managers and
    // tables that live objects may use. That is why it follows both deletion passes.
    CleanupAllClasses();
    CleanupMessageHandler();
    CommonStrings::Destroy();
    DestroyEventManager();
    DestroyObjectRegistry();
    ClearClassImplementations();
}
}
