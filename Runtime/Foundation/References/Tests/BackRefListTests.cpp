/*
 * Checks that links and lists keep pointing at each other's right positions while entries are
 * added, moved, removed and destroyed. After the riskier steps ExpectConsistent follows every
 * entry to its counterpart and back, so a position left stale by a swap shows up at once. The
 * broadcast test uses a fake message whose sender records the receivers and can clear a list in
 * the middle of the run.
 */
#include "Runtime/Foundation/References/BackRefList.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Owners are only passed along, never read: distinct addresses stand in for objects.
char g_OwnerStorage[8];
// Valid for 0 to 7, the size of the storage.
Object* FakeOwner(int i)
{
    return reinterpret_cast<Object*>(&g_OwnerStorage[i]);
}

// Every entry's counterpart points back at it.
void ExpectConsistent(const BackRefList& list)
{
    for (int i = 0; i < list.size(); ++i)
    {
        const BackRefList::Entry& entry = list[i];
        if (entry.index == -1)
        {
            const BackRefLink* link = static_cast<const BackRefLink*>(entry.target);
            EXPECT_EQ(link->list, &list) << i;
            EXPECT_EQ(link->index, i) << i;
        }
        else
        {
            const BackRefList* other = static_cast<const BackRefList*>(entry.target);
            // An assert rather than an expectation: it leaves the function before an index past
            // the end is used below.
            ASSERT_LT(entry.index, other->size()) << i;
            EXPECT_EQ((*other)[entry.index].target, &list) << i;
            EXPECT_EQ((*other)[entry.index].index, i) << i;
        }
    }
}
} // namespace

struct FakeMessage
{
    int id;
};
struct FakeMessageData
{
    std::vector<Object*> receivers;
    BackRefList* clearOnFirst = nullptr;
};

// Found by the broadcast through argument-dependent lookup, as the object layer's sender is.
void SendMessageToObject(Object* receiver, const FakeMessage&, FakeMessageData& data)
{
    data.receivers.push_back(receiver);
    if (data.clearOnFirst != nullptr)
    {
        data.clearOnFirst->Clear();
        // Reset so that only the first delivery clears the list.
        data.clearOnFirst = nullptr;
    }
}

namespace
{
TEST(BackRefList, AddMovesALinkAndFixesTheOtherListsMovedEntry)
{
    BackRefList first(FakeOwner(0));
    BackRefList second(FakeOwner(1));
    BackRefLink a(FakeOwner(2));
    BackRefLink b(FakeOwner(3));
    BackRefLink c(FakeOwner(4));
    first.Add(a);
    first.Add(b);
    first.Add(c);
    // Taking a out of position 0 moves c, the last entry, from 2 to 0, so first becomes c, b.
    second.Add(a);
    EXPECT_EQ(a.list, &second);
    EXPECT_EQ(a.index, 0);
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0].target, &c);
    EXPECT_EQ(c.index, 0);
    ExpectConsistent(first);
    ExpectConsistent(second);
}

TEST(BackRefList, RemovingTheLastEntryMovesNothing)
{
    BackRefList list;
    BackRefLink a;
    BackRefLink b;
    list.Add(a);
    list.Add(b);
    b.Clear();
    EXPECT_EQ(list.size(), 1);
    EXPECT_EQ(a.index, 0);
    EXPECT_FALSE(b.IsRegistered());
    EXPECT_EQ(b.index, -1);
    // An index past the end is ignored.
    list.RemoveAt(5);
    EXPECT_EQ(list.size(), 1);
}

TEST(BackRefList, MutualPairsStayConsistentThroughRemovalAndClear)
{
    BackRefList l(FakeOwner(0));
    BackRefList m(FakeOwner(1));
    BackRefList n(FakeOwner(2));
    BackRefLink link;
    m.Add(link);
    l.AddMutual(m);
    n.AddMutual(m);
    l.AddMutual(m);
    // m now holds five entries, with the targets link, l, n, l, n. The pairs with n were made from
    // both sides, so either list can start one.
    m.AddMutual(n);
    ExpectConsistent(l);
    ExpectConsistent(m);
    ExpectConsistent(n);

    // Removing m's entry 1 moves the last one, for n, into its place, and n must learn the new
    // position. The second pair is then m's last entry at 3, which leaves link, n, n.
    l.Clear();
    EXPECT_EQ(l.size(), 0);
    for (int i = 0; i < m.size(); ++i)
        EXPECT_NE(m[i].target, &l) << i;
    EXPECT_EQ(m.size(), 3);
    ExpectConsistent(m);
    ExpectConsistent(n);

    m.Clear();
    EXPECT_EQ(n.size(), 0);
    EXPECT_FALSE(link.IsRegistered());
}

TEST(BackRefList, DestroyingEitherSideUnregisters)
{
    BackRefList list;
    {
        BackRefLink temporary;
        list.Add(temporary);
        EXPECT_EQ(list.size(), 1);
    }
    EXPECT_EQ(list.size(), 0);
    BackRefLink survivor;
    {
        BackRefList temporary;
        temporary.Add(survivor);
        // When the block ends, the destructor has both kinds of entry to undo: the link and its
        // half of the pair with list.
        temporary.AddMutual(list);
    }
    EXPECT_FALSE(survivor.IsRegistered());
    EXPECT_EQ(list.size(), 0);
}

TEST(BackRefList, BroadcastRunsFromLastToFirstAndStopsWhenAReceiverClears)
{
    BackRefList list(FakeOwner(0));
    BackRefLink a(FakeOwner(1));
    BackRefLink b(FakeOwner(2));
    BackRefList other(FakeOwner(3));
    list.Add(a);
    list.Add(b);
    list.AddMutual(other);

    FakeMessageData data;
    list.BroadcastMessage(FakeMessage{1}, data);
    EXPECT_EQ(data.receivers, (std::vector<Object*>{FakeOwner(3), FakeOwner(2), FakeOwner(1)}));

    FakeMessageData clearing;
    clearing.clearOnFirst = &list;
    list.BroadcastMessage(FakeMessage{2}, clearing);
    // The first call goes out at position 2 and empties the list, so the next position is min(2,
    // 0) - 1 = -1 and the loop ends.
    EXPECT_EQ(clearing.receivers, (std::vector<Object*>{FakeOwner(3)}));
    EXPECT_EQ(list.size(), 0);
    EXPECT_EQ(other.size(), 0);
}
} // namespace
