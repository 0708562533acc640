#pragma once

class Object;

namespace Morvo
{
class Component;
class GameObject;

// CreateGameObject: an active game object with a Transform, named "New Game Object" when name is
// null.
GameObject* CreateGameObject(const char* name);

enum PrimitiveType
{
    kPrimitiveSphere = 0,
    kPrimitiveCapsule = 1,
    kPrimitiveCylinder = 2,
    kPrimitiveCube = 3,
    kPrimitivePlane = 4,
    kPrimitiveQuad = 5,
};

// A game object with a Transform, a MeshFilter holding the built-in mesh, a collider and a
// MeshRenderer with the default material. Types outside 0 to 5 answer null and create nothing.
GameObject* CreatePrimitive(int type);

// What primitives need from the mesh, physics and material layers. A missing member leaves that
// step out (no mesh, no capsule height, no material).
struct PrimitiveHooks
{
    // The built-in resource of class Mesh with the name, or null.
    Object* (*findBuiltinMesh)(const char* name);
    void (*setSharedMesh)(Component* meshFilter, Object* mesh);
    void (*setCapsuleHeight)(Component* capsuleCollider, float height);
    // The engine's default material, or null.
    Object* (*defaultMaterial)();
    // Material index of the renderer; material null sets none.
    void (*setRendererMaterial)(Component* renderer, int index, Object* material);
};
void SetPrimitiveHooks(const PrimitiveHooks* hooks);
} // namespace Morvo
