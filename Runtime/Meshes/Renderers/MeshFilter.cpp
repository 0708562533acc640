#include "Runtime/Meshes/Renderers/MeshFilter.h"

#include <string>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Meshes/Renderers/MeshRenderer.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

namespace
{
void FilterComponentAdded(Object* receiver, int, MessageData&)
{
    if (MeshFilter* filter = dynamic_cast<MeshFilter*>(receiver))
        filter->AssignMeshToRenderers();
}

// The component of exactly the mesh renderer class on the game object, when it is ours.
MeshRenderer* MeshRendererOf(Morvo::GameObject& gameObject)
{
    return dynamic_cast<MeshRenderer*>(gameObject.FindComponentByClassID(ClassID::MeshRenderer));
}

const MeshEmitterHooks* g_MeshEmitterHooks = nullptr;

// The first component of or derived from the mesh particle emitter class, when its module is in.
Component* MeshEmitterOf(Morvo::GameObject& gameObject)
{
    return g_MeshEmitterHooks != nullptr ? gameObject.FindComponentDerivedFrom(ClassID::MeshParticleEmitter)
                                         : nullptr;
}

Mesh* NewRuntimeMesh()
{
    return static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
}
} // namespace

MeshFilter::MeshFilter(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}

Object* ProduceMeshFilter(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(MeshFilter, label)(label, mode);
}

void MeshFilter::InitializeClass()
{
    RegisterRenamedField("MeshFilter", "m_LodMesh", "m_Mesh");
    RegisterTypeEquivalence("PPtr<LodMesh>", "PPtr<Mesh>");
    if (HasMessageHandler())
        RegisterMessageCallback(ClassID::MeshFilter, kOnDidAddComponent, &FilterComponentAdded, ClassID::Component);
}

template <typename TransferFunction>
void MeshFilter::Transfer(TransferFunction& transfer)
{
    Component::Transfer(transfer);
    transfer.Transfer(m_Mesh, "m_Mesh", 0x800);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(MeshFilter)

void MeshFilter::AwakeAfterLoad(int awakeMode)
{
    Component::AwakeAfterLoad(awakeMode);
    AssignMeshToRenderers();
}

Mesh* MeshFilter::GetSharedMeshPointer() const
{
    return static_cast<Mesh*>(InstanceIDToObjectOfClass(m_Mesh.GetInstanceID(), ClassID::Mesh));
}

void MeshFilter::SetSharedMesh(PPtr<Mesh> mesh)
{
    m_Mesh = mesh;
    Morvo::GameObject* gameObject = GetGameObject();
    if (gameObject == nullptr)
        return;
    if (MeshRenderer* renderer = MeshRendererOf(*gameObject))
        renderer->SetSharedMesh(m_Mesh);
    if (Component* emitter = MeshEmitterOf(*gameObject))
        g_MeshEmitterHooks->setEmitterMesh(*emitter, m_Mesh);
}

void MeshFilter::AssignMeshToRenderers()
{
    Morvo::GameObject* gameObject = GetGameObject();
    if (gameObject == nullptr)
        return;
    MeshRenderer* renderer = MeshRendererOf(*gameObject);
    if (renderer != nullptr && renderer->GetSharedMesh() != m_Mesh)
        renderer->SetSharedMesh(m_Mesh);
    Component* emitter = MeshEmitterOf(*gameObject);
    if (emitter != nullptr && g_MeshEmitterHooks->getEmitterMesh(*emitter) != m_Mesh)
        g_MeshEmitterHooks->setEmitterMesh(*emitter, m_Mesh);
}

void SetMeshEmitterHooks(const MeshEmitterHooks* hooks)
{
    g_MeshEmitterHooks = hooks;
}

Mesh* MeshFilter::GetInstantiatedMesh()
{
    Mesh* shared = GetSharedMeshPointer();
    if (shared != nullptr && shared->GetInstanceOwner() == GetInstanceID())
        return shared;

    Mesh* result = nullptr;
    if (shared != nullptr && shared->GetVertexData().GetDataPtr() != nullptr)
    {
        // The copy carries the uncompressed geometry whatever the source's stored compression.
        result = NewRuntimeMesh();
        CopySerializedObject(*shared, *result);
        const std::string name = std::string(shared->GetName()) + " Instance";
        result->SetName(name.c_str());
    }
    else
    {
        // No mesh, or one whose vertices are not in memory: a new empty mesh named after the
        // filter. A mesh without vertices in memory is still an asset that other filters and
        // renderers draw from the device; it is never renamed or claimed here.
        result = NewRuntimeMesh();
        result->Reset();
        result->SetName(GetName());
        result->AwakeAfterLoad(kAwakeCreatedAtRuntime);
    }
    result->SetInstanceOwner(GetInstanceID());
    if (result->GetInstanceID() != m_Mesh.GetInstanceID())
        SetSharedMesh(PPtr<Mesh>(result->GetInstanceID()));
    return result;
}

bool GetMeshFilterLocalBounds(Component& meshFilter, AABB& bounds)
{
    MeshFilter* filter = dynamic_cast<MeshFilter*>(&meshFilter);
    Mesh* mesh = filter != nullptr ? filter->GetSharedMeshPointer() : nullptr;
    bounds = mesh != nullptr ? mesh->GetBounds() : AABB(Vector3f(0, 0, 0), Vector3f(0, 0, 0));
    return mesh != nullptr;
}
