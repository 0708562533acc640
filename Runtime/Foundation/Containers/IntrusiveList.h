#pragma once

// A node embedded in the objects of an intrusive list. A node whose previous pointer is null is in
// no list. A list is a head node whose links form a circle through its members.
class IntrusiveListNode
{
public:
    IntrusiveListNode() = default;
    IntrusiveListNode(const IntrusiveListNode&) = delete;
    IntrusiveListNode& operator=(const IntrusiveListNode&) = delete;
    ~IntrusiveListNode() { Unlink(); }

    bool IsInList() const { return m_Previous != nullptr; }
    // Returns whether the node was linked.
    bool Unlink();
    // Links node right before position, unlinking it first when it is linked.
    static void InsertBefore(IntrusiveListNode& node, IntrusiveListNode& position);

    IntrusiveListNode* Previous() const { return m_Previous; }
    IntrusiveListNode* Next() const { return m_Next; }

protected:
    friend class IntrusiveList;
    IntrusiveListNode* m_Previous = nullptr;
    IntrusiveListNode* m_Next = nullptr;
};

class IntrusiveList
{
public:
    IntrusiveList()
    {
        m_Head.m_Previous = &m_Head;
        m_Head.m_Next = &m_Head;
    }
    IntrusiveList(const IntrusiveList&) = delete;
    IntrusiveList& operator=(const IntrusiveList&) = delete;
    ~IntrusiveList() { Clear(); }

    bool Empty() const { return m_Head.m_Next == &m_Head; }
    IntrusiveListNode* First() const { return Empty() ? nullptr : m_Head.m_Next; }
    IntrusiveListNode* Last() const { return Empty() ? nullptr : m_Head.m_Previous; }
    // The node after node, or null at the end of the list.
    IntrusiveListNode* After(const IntrusiveListNode& node) const
    {
        return node.m_Next == &m_Head ? nullptr : node.m_Next;
    }

    void PushBack(IntrusiveListNode& node) { IntrusiveListNode::InsertBefore(node, m_Head); }
    void PushFront(IntrusiveListNode& node) { IntrusiveListNode::InsertBefore(node, *m_Head.m_Next); }
    // Unlinks node and inserts it right after the head; nothing when it already is the first.
    void MoveToFront(IntrusiveListNode& node);
    // Unlinks every member.
    void Clear();

private:
    // The head is linked to itself; it is never unlinked by the node destructor because Clear
    // leaves it in that state.
    struct Head : IntrusiveListNode
    {
        ~Head()
        {
            m_Previous = nullptr;
            m_Next = nullptr;
        }
    } m_Head;
};
