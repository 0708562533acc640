#pragma once

class Object;

// A node of the process-wide wind-zone list, embedded in each WindZone. Links are null while the
// node is in no list.
struct WindZoneListNode
{
    WindZoneListNode* next = nullptr;
    WindZoneListNode* previous = nullptr;
    Object* owner = nullptr;

    bool IsInList() const { return next != nullptr; }
};

// The head of the circular list of wind zones in their active state. The head's next link is the
// zone activated last; readers walk previous links from the head and so meet the zone activated
// longest ago first. An empty list's head links to itself.
WindZoneListNode& GetWindZoneList();

// Moves the node right after the head (unlinking it first when it is linked).
void LinkWindZone(WindZoneListNode& node);
// Joins the neighbours and nulls the node's links; a node in no list is left alone.
void UnlinkWindZone(WindZoneListNode& node);
