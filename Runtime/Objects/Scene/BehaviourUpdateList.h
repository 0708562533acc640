#pragma once

#include <map>

class Behaviour;

// The link a behaviour embeds for each update list it takes part in. A node whose next link is
// null is in no list. Lists are circular through a head node of the same shape that has no owner.
struct BehaviourListNode
{
    BehaviourListNode* next = nullptr;
    BehaviourListNode* previous = nullptr;
    Behaviour* owner = nullptr;

    explicit BehaviourListNode(Behaviour* listOwner = nullptr) : owner(listOwner) {}
    BehaviourListNode(const BehaviourListNode&) = delete;
    BehaviourListNode& operator=(const BehaviourListNode&) = delete;

    bool IsInList() const { return next != nullptr; }
    // Links this unlinked node right after position, which is in a list (or is its head).
    void LinkAfter(BehaviourListNode& position)
    {
        previous = &position;
        next = position.next;
        position.next->previous = this;
        position.next = this;
    }
};

// A per-phase list of behaviours, ordered by execution order (ascending) and, within one order, by
// the time of addition. Adding and removing are constant-time link operations and are allowed while
// the list runs: a node removed during a pass is not called afterwards, a node added during a pass
// waits in its order's pending list until the next pass. Main thread only.
class BehaviourUpdateList
{
public:
    BehaviourUpdateList() = default;
    BehaviourUpdateList(const BehaviourUpdateList&) = delete;
    BehaviourUpdateList& operator=(const BehaviourUpdateList&) = delete;
    // Unlinks every node of every order, so the behaviours outlive the list unlinked.
    virtual ~BehaviourUpdateList();
    // Calls every active node's owner once, lowest execution order first, oldest addition first.
    virtual void UpdateAll() = 0;

    // Links the node (unlinked from any list first) at the front of the order's pending list; only
    // the first use of an order allocates.
    void Add(BehaviourListNode& node, int executionOrder);
    static void Remove(BehaviourListNode& node);

protected:
    typedef void (*OwnerCall)(Behaviour& owner);
    void RunAll(OwnerCall call);

private:
    struct OrderLists
    {
        BehaviourListNode active;
        BehaviourListNode pending;
        OrderLists();
    };

    void IntegratePending();
    static void RunOrder(BehaviourListNode& active, OwnerCall call);

    std::map<int, OrderLists*> m_Orders;
};

// The three kinds: each calls its operation of Behaviour.
class UpdateBehaviourList final : public BehaviourUpdateList
{
public:
    void UpdateAll() override;
};

class FixedUpdateBehaviourList final : public BehaviourUpdateList
{
public:
    void UpdateAll() override;
};

class LateUpdateBehaviourList final : public BehaviourUpdateList
{
public:
    void UpdateAll() override;
};

// The four process-wide lists, made by Behaviour's class initialisation and destroyed by its
// clean-up. The second Update list is run by the player loop late in the frame, after the renderer
// updates and before the cameras render; no engine class adds to it.
BehaviourUpdateList& GetUpdateBehaviourList();
BehaviourUpdateList& GetFixedUpdateBehaviourList();
BehaviourUpdateList& GetLateUpdateBehaviourList();
BehaviourUpdateList& GetSecondUpdateBehaviourList();
void CreateBehaviourUpdateLists();
void DestroyBehaviourUpdateLists();
bool HasBehaviourUpdateLists();
