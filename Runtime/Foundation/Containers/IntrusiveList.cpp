/*
 * Relinks neighbours in a circle closed by the list's head, so neither insertion nor removal needs
 * an end-of-list case.
 */
#include "Runtime/Foundation/Containers/IntrusiveList.h"

bool IntrusiveListNode::Unlink()
{
    if (m_Previous == nullptr)
        return false;
    m_Previous->m_Next = m_Next;
    m_Next->m_Previous = m_Previous;
    m_Previous = nullptr;
    m_Next = nullptr;
    return true;
}

void IntrusiveListNode::InsertBefore(IntrusiveListNode& node, IntrusiveListNode& position)
{
    if (&node == &position)
        return;
    // Must come before position's links are read: when node sits right before position, unlinking
    // it changes position.m_Previous.
    node.Unlink();
    node.m_Previous = position.m_Previous;
    node.m_Next = &position;
    position.m_Previous->m_Next = &node;
    position.m_Previous = &node;
}

void IntrusiveList::MoveToFront(IntrusiveListNode& node)
{
    if (m_Head.m_Next == &node)
        return;
    IntrusiveListNode::InsertBefore(node, *m_Head.m_Next);
}

void IntrusiveList::Clear()
{
    while (!Empty())
        m_Head.m_Next->Unlink();
}
