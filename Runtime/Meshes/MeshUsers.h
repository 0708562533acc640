#pragma once

#include "Runtime/Foundation/Containers/IntrusiveList.h"

class Object;

// A node a mesh user (a renderer, a particle shape) keeps in a mesh's user list; the mesh tells
// the owner of each node its messages.
class MeshUserNode : public IntrusiveListNode
{
public:
    explicit MeshUserNode(Object* owner) : m_Owner(owner) {}
    Object* GetOwner() const { return m_Owner; }

private:
    Object* m_Owner;
};

enum MeshListenerEvent : int
{
    kMeshListenerDeleted = 0,
    kMeshListenerBoundsChanged = 1,
};

// Called directly by a mesh (intermediate renderers); a listener must not unlink its own node
// while it is being called.
class MeshListener
{
public:
    virtual ~MeshListener() = default;
    virtual void OnMeshDeleted() = 0;
    virtual void OnMeshBoundsChanged() = 0;
};

class MeshListenerNode : public IntrusiveListNode
{
public:
    explicit MeshListenerNode(MeshListener* owner) : m_Owner(owner) {}
    MeshListener* GetOwner() const { return m_Owner; }

private:
    MeshListener* m_Owner;
};

class MeshListenerList : public IntrusiveList
{
public:
    // Event 0 calls OnMeshDeleted, 1 OnMeshBoundsChanged on every listener; others do nothing.
    void Notify(int event);
};
