/*
 * Connects the on-will-render message to a wind update on the tree's renderer. Class start-up
 * registers a plain callback, which casts the receiver back to the component and calls UpdateWind.
 * The wind is computed afresh from the renderer's world bounds on each such message, so nothing is
 * cached between calls.
 */
#include "Runtime/Terrain/Tree.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Lighting/WindZone.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Shaders/Properties/MaterialPropertyBlock.h"

namespace
{
void TreeWillRenderObject(Object* receiver, int, MessageData&)
{
    static_cast<Tree*>(receiver)->UpdateWind();
}
} // namespace

Tree::Tree(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}

Tree::~Tree() = default;

template <typename TransferFunction>
void Tree::Transfer(TransferFunction& transfer)
{
    Component::Transfer(transfer);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Tree)

void Tree::UpdateWind()
{
    Morvo::GameObject* gameObject = GetGameObject();
    if (gameObject == nullptr)
        return;
    auto* renderer = static_cast<Renderer*>(gameObject->FindComponentByClassID(ClassID::MeshRenderer));
    if (renderer == nullptr)
        return;
    const Vector4f wind = ComputeTotalWind(renderer->GetWorldBounds());
    Vector3f local(wind.x, wind.y, wind.z);
    // Only the direction is turned into local space; w is passed on unchanged below. Without a
    // transform the world-space direction is used as it is.
    if (auto* transform = static_cast<Transform*>(gameObject->GetTransformComponent()))
        local = transform->InverseTransformDirection(local);
    MaterialPropertyBlock& block = renderer->GetOrCreatePropertyBlock();
    // Empties the renderer's block first, so properties other code put there do not outlive this
    // call.
    block.Clear();
    block.AddVector(FastPropertyName("_Wind"), Vector4f(local.x, local.y, local.z, wind.w));
    renderer->UpdatePropertiesHash();
}

void Tree::InitializeClass()
{
    RegisterMessageCallback(ClassID::Tree, kOnWillRenderObject, &TreeWillRenderObject, kMessageParameterNone);
}

Object* ProduceTree(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Tree, label)(label, mode);
}
