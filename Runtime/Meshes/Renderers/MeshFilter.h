#pragma once

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Component.h"

// Holds the mesh a game object shows (class 33) and hands it to the object's mesh renderer, which
// draws it, and to the object's mesh particle emitter, which emits from it. Main thread only.
class MeshFilter : public Component
{
public:
    MeshFilter(MemoryLabel label, ObjectCreationMode mode);
    ~MeshFilter() override = default;

    int GetClassIDVirtual() const override { return ClassID::MeshFilter; }
    void AwakeAfterLoad(int awakeMode) override;

    // Stores the mesh and passes it on to the game object's mesh renderer.
    void SetSharedMesh(PPtr<Mesh> mesh);
    PPtr<Mesh> GetSharedMesh() const { return m_Mesh; }
    // The shared mesh when it is a mesh (a stored link may name any object), else null.
    Mesh* GetSharedMeshPointer() const;
    // A mesh owned by this filter: the shared mesh when the filter already owns it, else a copy
    // (a new empty mesh named after the filter when there is no mesh or its vertices are not in
    // memory), which then becomes the shared mesh; the shared mesh itself is never changed.
    // Never null.
    Mesh* GetInstantiatedMesh();
    // The mesh renderer and the mesh particle emitter each get the mesh when they hold another.
    void AssignMeshToRenderers();

    // Former names of the stored mesh field and its type, and the component-added handler.
    static void InitializeClass();

    static constexpr int kClassID = ClassID::MeshFilter;
    static const char* GetPPtrTypeString() { return "PPtr<MeshFilter>"; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    PPtr<Mesh> m_Mesh;
};

Object* ProduceMeshFilter(MemoryLabel label, ObjectCreationMode mode);

// The mesh particle emitter belongs to a module above this one: the module installs how a filter
// reads and sets the emitter mesh of the first component derived from that class on the filter's
// game object (null: the filter hands the mesh to no emitter).
struct MeshEmitterHooks
{
    PPtr<Mesh> (*getEmitterMesh)(Component& emitter);
    void (*setEmitterMesh)(Component& emitter, PPtr<Mesh> mesh);
};
void SetMeshEmitterHooks(const MeshEmitterHooks* hooks);

// The local bounds of a mesh filter's mesh, for the rendering services' bounds questions; false
// (and a zero box) when the component is no mesh filter or holds no mesh.
bool GetMeshFilterLocalBounds(Component& meshFilter, AABB& bounds);
