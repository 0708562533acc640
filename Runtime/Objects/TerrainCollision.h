#pragma once

#include "Runtime/Foundation/Math/Vector3.h"

#include <cstdint>

// What 3D physics and the terrain share about a terrain's collision, without either library
// depending on the other.

class HeightmapColliderList;

// A collider that built its shape from a height field. It joins the height field's list while it
// holds such a shape, is asked to rebuild it whenever the field changes, and to drop it before the
// field goes. It can leave the list on its own, so a collider that outlives the terrain module
// still unlinks cleanly.
class HeightmapCollider
{
public:
    virtual void RecreateHeightFieldShape() = 0;
    // The height field is about to be released: every shape built on it goes, and the collider
    // leaves the list.
    virtual void ReleaseHeightFieldShape() = 0;
    bool IsOnHeightmapList() const { return m_List != nullptr; }
    void LeaveHeightmapList();

protected:
    HeightmapCollider() = default;
    HeightmapCollider(const HeightmapCollider&) = delete;
    HeightmapCollider& operator=(const HeightmapCollider&) = delete;
    ~HeightmapCollider() { LeaveHeightmapList(); }

private:
    friend class HeightmapColliderList;
    HeightmapCollider* m_PreviousCollider = nullptr;
    HeightmapCollider* m_NextCollider = nullptr;
    HeightmapColliderList* m_List = nullptr;
};

// The colliders built on one height field; every member leaves it when the list goes.
class HeightmapColliderList
{
public:
    HeightmapColliderList() = default;
    HeightmapColliderList(const HeightmapColliderList&) = delete;
    HeightmapColliderList& operator=(const HeightmapColliderList&) = delete;
    ~HeightmapColliderList() { Clear(); }

    // A collider on another list leaves that one first; joining twice changes nothing.
    void Add(HeightmapCollider& collider)
    {
        if (collider.m_List == this)
            return;
        collider.LeaveHeightmapList();
        collider.m_List = this;
        collider.m_NextCollider = m_First;
        if (m_First != nullptr)
            m_First->m_PreviousCollider = &collider;
        m_First = &collider;
    }
    void Remove(HeightmapCollider& collider)
    {
        if (collider.m_List == this)
            collider.LeaveHeightmapList();
    }
    bool Contains(const HeightmapCollider& collider) const { return collider.m_List == this; }
    void Clear()
    {
        while (m_First != nullptr)
            m_First->LeaveHeightmapList();
    }
    // A collider may leave the list while it rebuilds (its shape failed): the next one is taken
    // before the call.
    void RecreateAll()
    {
        for (HeightmapCollider* collider = m_First; collider != nullptr;)
        {
            HeightmapCollider* next = collider->m_NextCollider;
            collider->RecreateHeightFieldShape();
            collider = next;
        }
    }
    // Before the height field goes: no member may keep a shape on it. A member still at the head
    // after its release is taken off, so the walk ends; one destroyed by its release has unlinked
    // itself and is not touched again.
    void ReleaseAll()
    {
        while (m_First != nullptr)
        {
            HeightmapCollider* collider = m_First;
            collider->ReleaseHeightFieldShape();
            if (m_First == collider)
                collider->LeaveHeightmapList();
        }
    }

private:
    friend class HeightmapCollider;
    HeightmapCollider* m_First = nullptr;
};

inline void HeightmapCollider::LeaveHeightmapList()
{
    if (m_List == nullptr)
        return;
    if (m_PreviousCollider != nullptr)
        m_PreviousCollider->m_NextCollider = m_NextCollider;
    else
        m_List->m_First = m_NextCollider;
    if (m_NextCollider != nullptr)
        m_NextCollider->m_PreviousCollider = m_PreviousCollider;
    m_PreviousCollider = m_NextCollider = nullptr;
    m_List = nullptr;
}

// One tree as a terrain collider places it: its position normalised to the terrain (0..1 on every
// axis), its width and height scales, and the index of its prototype.
struct TerrainTreePlacement
{
    Vector3f position = Vector3f(0.0f, 0.0f, 0.0f);
    float widthScale = 0.0f;
    float heightScale = 0.0f;
    std::int32_t prototype = 0;
};
