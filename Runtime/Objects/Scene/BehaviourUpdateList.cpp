#include "Runtime/Objects/Scene/BehaviourUpdateList.h"

#include "Runtime/Objects/Scene/Behaviour.h"

#include <cassert>

namespace
{
void MakeEmpty(BehaviourListNode& head)
{
    head.next = &head;
    head.previous = &head;
}

bool IsEmpty(const BehaviourListNode& head)
{
    return head.next == &head;
}

// Moves every node of from (in order) right after the head of to; from ends empty.
void SpliceToFront(BehaviourListNode& from, BehaviourListNode& to)
{
    if (IsEmpty(from))
        return;
    BehaviourListNode* first = from.next;
    BehaviourListNode* last = from.previous;
    last->next = to.next;
    to.next->previous = last;
    to.next = first;
    first->previous = &to;
    MakeEmpty(from);
}

// Unlinks every node of the list, leaving each with null links.
void UnlinkAll(BehaviourListNode& head)
{
    while (!IsEmpty(head))
        BehaviourUpdateList::Remove(*head.next);
}
} // namespace

BehaviourUpdateList::OrderLists::OrderLists()
{
    MakeEmpty(active);
    MakeEmpty(pending);
}

BehaviourUpdateList::~BehaviourUpdateList()
{
    for (auto& [order, lists] : m_Orders)
    {
        UnlinkAll(lists->active);
        UnlinkAll(lists->pending);
        delete lists;
    }
}

void BehaviourUpdateList::Add(BehaviourListNode& node, int executionOrder)
{
    OrderLists*& lists = m_Orders[executionOrder];
    if (lists == nullptr)
        lists = new OrderLists();
    Remove(node);
    node.LinkAfter(lists->pending);
}

void BehaviourUpdateList::Remove(BehaviourListNode& node)
{
    if (node.next == nullptr)
        return;
    node.previous->next = node.next;
    node.next->previous = node.previous;
    node.next = nullptr;
    node.previous = nullptr;
}

void BehaviourUpdateList::IntegratePending()
{
    for (auto& [order, lists] : m_Orders)
        SpliceToFront(lists->pending, lists->active);
}

// The active list is moved to a head on the stack and its nodes go back one by one, oldest first,
// just before their call: a removal during any call unlinks from whichever of the two lists holds
// the node, and the active list ends in its former order.
void BehaviourUpdateList::RunOrder(BehaviourListNode& active, OwnerCall call)
{
    BehaviourListNode local;
    MakeEmpty(local);
    SpliceToFront(active, local);
    while (!IsEmpty(local))
    {
        BehaviourListNode* node = local.previous;
        Remove(*node);
        node->LinkAfter(active);
        call(*node->owner);
    }
}

void BehaviourUpdateList::RunAll(OwnerCall call)
{
    IntegratePending();
    // The successor is looked up after each order's calls, which may have added orders.
    for (auto it = m_Orders.begin(); it != m_Orders.end(); it = m_Orders.upper_bound(it->first))
        RunOrder(it->second->active, call);
}

void UpdateBehaviourList::UpdateAll()
{
    RunAll([](Behaviour& owner) { owner.Update(); });
}

void FixedUpdateBehaviourList::UpdateAll()
{
    RunAll([](Behaviour& owner) { owner.FixedUpdate(); });
}

void LateUpdateBehaviourList::UpdateAll()
{
    RunAll([](Behaviour& owner) { owner.LateUpdate(); });
}

namespace
{
BehaviourUpdateList* g_UpdateList = nullptr;
BehaviourUpdateList* g_FixedUpdateList = nullptr;
BehaviourUpdateList* g_LateUpdateList = nullptr;
BehaviourUpdateList* g_SecondUpdateList = nullptr;
} // namespace

BehaviourUpdateList& GetUpdateBehaviourList()
{
    assert(g_UpdateList != nullptr);
    return *g_UpdateList;
}

BehaviourUpdateList& GetFixedUpdateBehaviourList()
{
    assert(g_FixedUpdateList != nullptr);
    return *g_FixedUpdateList;
}

BehaviourUpdateList& GetLateUpdateBehaviourList()
{
    assert(g_LateUpdateList != nullptr);
    return *g_LateUpdateList;
}

BehaviourUpdateList& GetSecondUpdateBehaviourList()
{
    assert(g_SecondUpdateList != nullptr);
    return *g_SecondUpdateList;
}

void CreateBehaviourUpdateLists()
{
    DestroyBehaviourUpdateLists();
    g_UpdateList = new UpdateBehaviourList();
    g_FixedUpdateList = new FixedUpdateBehaviourList();
    g_LateUpdateList = new LateUpdateBehaviourList();
    g_SecondUpdateList = new UpdateBehaviourList();
}

void DestroyBehaviourUpdateLists()
{
    for (BehaviourUpdateList** list : {&g_UpdateList, &g_FixedUpdateList, &g_LateUpdateList, &g_SecondUpdateList})
    {
        delete *list;
        *list = nullptr;
    }
}

bool HasBehaviourUpdateLists()
{
    return g_UpdateList != nullptr;
}
