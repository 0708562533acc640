/*
 * Keeps two intrusive lists of behaviours and three cells through which other modules supply their
 * functions. Behaviours link their own nodes into a list; CallRenderObjectBehaviours copies the
 * members' instance IDs and calls the script layer for each that still resolves. The cells store
 * the bare pointer, so a table has to outlive its registration, and setting null empties the cell.
 */
#include "Runtime/Objects/Scene/ScriptBehaviourServices.h"

#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Behaviour.h"

namespace
{
const ScriptBehaviourCalls* g_ScriptBehaviourCalls = nullptr;
const CameraImageFilterHooks* g_CameraImageFilterHooks = nullptr;
const ScriptAudioFilterHooks* g_ScriptAudioFilterHooks = nullptr;
} // namespace

// The head is a sentinel linked to itself, so linking and unlinking need no special case for an
// empty list or its ends.
BehaviourCallList::BehaviourCallList()
{
    m_Head.next = &m_Head;
    m_Head.previous = &m_Head;
}

// Unlinks the nodes without deleting their owners, so no node is left pointing at the dead head.
BehaviourCallList::~BehaviourCallList()
{
    while (!IsEmpty())
        Remove(*m_Head.next);
}

void BehaviourCallList::AddAtFront(BehaviourListNode& node)
{
    Remove(node);
    node.LinkAfter(m_Head);
}

void BehaviourCallList::AddAtBack(BehaviourListNode& node)
{
    Remove(node);
    // The last node is read after the removal. Adding B again to A, B first leaves A last, then
    // links B after A; read earlier, it would be B itself.
    node.LinkAfter(*m_Head.previous);
}

// Needs no list argument, since the neighbours are enough. A node in no list is left alone, so
// removing twice is harmless.
void BehaviourCallList::Remove(BehaviourListNode& node)
{
    if (!node.IsInList())
        return;
    node.previous->next = node.next;
    node.next->previous = node.previous;
    node.next = nullptr;
    node.previous = nullptr;
}

std::vector<std::int32_t> BehaviourCallList::MemberInstanceIDs() const
{
    std::vector<std::int32_t> ids;
    for (const BehaviourListNode* node = m_Head.next; node != &m_Head; node = node->next)
    {
        if (node->owner != nullptr)
            ids.push_back(node->owner->GetInstanceID());
    }
    return ids;
}

BehaviourCallList& GetRenderObjectBehaviours()
{
    static BehaviourCallList list;
    return list;
}

BehaviourCallList& GetGUIBehaviours()
{
    static BehaviourCallList list;
    return list;
}

void SetScriptBehaviourCalls(const ScriptBehaviourCalls* calls)
{
    g_ScriptBehaviourCalls = calls;
}

const ScriptBehaviourCalls* GetScriptBehaviourCalls()
{
    return g_ScriptBehaviourCalls;
}

void CallRenderObjectBehaviours()
{
    const ScriptBehaviourCalls* calls = g_ScriptBehaviourCalls;
    if (calls == nullptr || calls->renderObject == nullptr)
        return;
    // Works on a copy, so a callee may change the list; members added meanwhile wait for the next
    // walk.
    for (std::int32_t id : GetRenderObjectBehaviours().MemberInstanceIDs())
    {
        Object* object = FindObjectByInstanceID(id);
        // An earlier call may have destroyed this member; the class check guards the cast below.
        if (object == nullptr || !object->IsDerivedFromClass(ClassID::Behaviour))
            continue;
        calls->renderObject(*static_cast<Behaviour*>(object));
    }
}

void SetCameraImageFilterHooks(const CameraImageFilterHooks* hooks)
{
    g_CameraImageFilterHooks = hooks;
}

const CameraImageFilterHooks* GetCameraImageFilterHooks()
{
    return g_CameraImageFilterHooks;
}

void SetScriptAudioFilterHooks(const ScriptAudioFilterHooks* hooks)
{
    g_ScriptAudioFilterHooks = hooks;
}

const ScriptAudioFilterHooks* GetScriptAudioFilterHooks()
{
    return g_ScriptAudioFilterHooks;
}
