/*
 * Keeps a circular doubly linked list around one static head, so linking and unlinking never test
 * for a list end.
 */
#include "Runtime/Objects/WindZoneList.h"

WindZoneListNode& GetWindZoneList()
{
    static WindZoneListNode head;
    if (head.next == nullptr)
    {
        head.next = &head;
        head.previous = &head;
    }
    return head;
}

void UnlinkWindZone(WindZoneListNode& node)
{
    if (!node.IsInList())
        return;
    node.previous->next = node.next;
    node.next->previous = node.previous;
    node.next = nullptr;
    node.previous = nullptr;
}

void LinkWindZone(WindZoneListNode& node)
{
    WindZoneListNode& head = GetWindZoneList();
    // Must precede the read of head.next: a node already first would otherwise be linked to
    // itself.
    UnlinkWindZone(node);
    node.next = head.next;
    node.previous = &head;
    head.next->previous = &node;
    head.next = &node;
}
