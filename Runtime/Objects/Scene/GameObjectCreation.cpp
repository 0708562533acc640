/*
 * Builds game objects from lists of component class names, and the six primitive shapes on top of
 * that. The variadic entry points share one helper that produces, names and awakes the object,
 * activates it if asked, and then adds the components one by one. Primitives go on to receive a
 * mesh, a collider adjustment and a material through a process-wide hook record. That record has
 * to be installed beforehand for these steps to happen; without it the object is still created and
 * returned.
 */
#include "Runtime/Objects/Scene/GameObjectCreation.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"

#include <cstdarg>

namespace Morvo
{
namespace
{
const PrimitiveHooks* gPrimitiveHooks = nullptr;

GameObject* ProduceRegisteredGameObject()
{
    return static_cast<GameObject*>(ProduceObject(ClassID::GameObject, 0, kMemBaseObject, kCreateObjectDefault));
}

// Each name through the guarded add; a refusal is logged and the rest are still added.
void AddComponentsByNameList(GameObject& gameObject, const char* firstClassName, va_list names)
{
    // A null name ends the list, so every caller must pass one last or va_arg reads past the
    // arguments. A null first name adds nothing.
    for (const char* name = firstClassName; name != nullptr; name = va_arg(names, const char*))
    {
        EngineString error;
        if (AddComponentByName(gameObject, name, &error) == nullptr)
            ErrorString(error.c_str());
    }
}

// Components are added after the optional activation, so with activate set they join an object
// that is already active. The hideFlags argument counts only when hidden is true; null is returned
// if no object could be produced.
GameObject* CreateWithComponentList(const char* name, bool hidden, bool activate, int hideFlags,
                                    const char* firstClassName, va_list names)
{
    GameObject* gameObject = ProduceRegisteredGameObject();
    if (gameObject == nullptr)
        return nullptr;
    if (hidden)
        gameObject->SetHideFlags(hideFlags);
    gameObject->Reset();
    gameObject->SetName(name);
    gameObject->AwakeAfterLoad(kAwakeCreatedAtRuntime);
    if (activate)
        gameObject->Activate();
    AddComponentsByNameList(*gameObject, firstClassName, names);
    return gameObject;
}

// One row per primitive; the name becomes the game object's name, and the mesh is the key given to
// findBuiltinMesh.
struct PrimitiveRecipe
{
    const char* name;
    const char* colliderClass;
    const char* mesh;
};
// Indexed directly by PrimitiveType, so the rows must stay in enum order. Type 2, for example,
// yields Cylinder, which uses a CapsuleCollider.
const PrimitiveRecipe kPrimitives[] = {
    {"Sphere", "SphereCollider", "New-Sphere.fbx"},   {"Capsule", "CapsuleCollider", "New-Capsule.fbx"},
    {"Cylinder", "CapsuleCollider", "New-Cylinder.fbx"}, {"Cube", "BoxCollider", "Cube.fbx"},
    {"Plane", "MeshCollider", "New-Plane.fbx"},       {"Quad", "MeshCollider", "Quad.fbx"},
};

// Collider fits itself to the mesh that was set after it was added.
void ReinitializeCollider(GameObject& gameObject)
{
    // Searched by base class, so the same code serves BoxCollider and MeshCollider.
    Component* collider = gameObject.FindComponentDerivedFrom(ClassID::Collider);
    if (collider == nullptr)
        return;
    collider->Reset();
    collider->ResetFromContext();
    collider->AwakeAfterLoad(kAwakeAddedToInactiveGameObject);
}
} // namespace

GameObject* GameObject::CreateWithComponents(const char* name, const char* firstClassName, ...)
{
    va_list names;
    va_start(names, firstClassName);
    GameObject* gameObject = CreateWithComponentList(name, false, true, 0, firstClassName, names);
    va_end(names);
    return gameObject;
}

GameObject* GameObject::CreateHiddenWithComponents(const char* name, bool activate, int hideFlags,
                                                   const char* firstClassName, ...)
{
    va_list names;
    va_start(names, firstClassName);
    GameObject* gameObject = CreateWithComponentList(name, true, activate, hideFlags, firstClassName, names);
    va_end(names);
    return gameObject;
}

GameObject* CreateGameObject(const char* name)
{
    return GameObject::CreateWithComponents(name != nullptr ? name : "New Game Object", "Transform", nullptr);
}

void SetPrimitiveHooks(const PrimitiveHooks* hooks)
{
    // Keeps the pointer and not a copy, so the record must outlive its use here. Null uninstalls
    // it.
    gPrimitiveHooks = hooks;
}

GameObject* CreatePrimitive(int type)
{
    // Guards the table lookup below: -1 or 6 would index outside the six rows.
    if (type < kPrimitiveSphere || type > kPrimitiveQuad)
        return nullptr;
    const PrimitiveRecipe& recipe = kPrimitives[type];
    GameObject* gameObject =
        GameObject::CreateWithComponents(recipe.name, "MeshFilter", recipe.colliderClass, "MeshRenderer", nullptr);
    if (gameObject == nullptr)
        return nullptr;
    const PrimitiveHooks* hooks = gPrimitiveHooks;

    // Without a finder the mesh is null, and setSharedMesh, if installed, is still called with
    // that null.
    Object* mesh = hooks != nullptr && hooks->findBuiltinMesh != nullptr ? hooks->findBuiltinMesh(recipe.mesh) : nullptr;
    Component* meshFilter = gameObject->FindComponentByClassID(ClassID::MeshFilter);
    if (meshFilter != nullptr && hooks != nullptr && hooks->setSharedMesh != nullptr)
        hooks->setSharedMesh(meshFilter, mesh);

    // Capsule and Cylinder get an explicit height, and Sphere is left as it was added. Cube, Plane
    // and Quad (3 to 5) reach the last branch, which must run after the mesh has been set.
    if (type == kPrimitiveCapsule || type == kPrimitiveCylinder)
    {
        Component* capsule = gameObject->FindComponentByClassID(ClassID::CapsuleCollider);
        if (capsule != nullptr && hooks != nullptr && hooks->setCapsuleHeight != nullptr)
            hooks->setCapsuleHeight(capsule, 2.0f);
    }
    else if (type != kPrimitiveSphere)
    {
        ReinitializeCollider(*gameObject);
    }

    Component* renderer = gameObject->FindComponentDerivedFrom(ClassID::Renderer);
    if (renderer != nullptr && hooks != nullptr && hooks->setRendererMaterial != nullptr)
    {
        // A missing defaultMaterial gives a null material, which is still passed on for index 0.
        Object* material = hooks->defaultMaterial != nullptr ? hooks->defaultMaterial() : nullptr;
        hooks->setRendererMaterial(renderer, 0, material);
    }
    return gameObject;
}
} // namespace Morvo
