#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"

#include <algorithm>

class Object;
class BackRefList;

// What links and lists share: they begin with their owner, so a list reaches the owner of every
// target, link or list alike.
struct BackRefOwned
{
    Object* owner = nullptr;
};

// One side of a one-sided reference: registered in at most one list, where its entry sits at
// index. Clearing (or destroying) it removes that entry in constant time.
class BackRefLink : public BackRefOwned
{
public:
    explicit BackRefLink(Object* inOwner = nullptr) { owner = inOwner; }
    ~BackRefLink() { Clear(); }
    BackRefLink(const BackRefLink&) = delete;
    BackRefLink& operator=(const BackRefLink&) = delete;

    void Clear();
    bool IsRegistered() const { return list != nullptr; }

    BackRefList* list = nullptr;
    int index = -1;
};

// References that know where their counterparts are stored. An entry with index -1 is a one-sided
// reference to a BackRefLink (whose list and index point back here); any other index makes it half
// of a mutual pair: its target is another list and index is the position of the matching entry
// there. Both sides of a pair change in one call, so every list involved belongs to one thread.
class BackRefList : public BackRefOwned
{
public:
    struct Entry
    {
        BackRefOwned* target;
        int index;
    };

    explicit BackRefList(Object* inOwner = nullptr) { owner = inOwner; }
    ~BackRefList() { Clear(); }
    BackRefList(const BackRefList&) = delete;
    BackRefList& operator=(const BackRefList&) = delete;

    // Takes the link out of any list it is in first.
    void Add(BackRefLink& link);
    void AddMutual(BackRefList& other);
    // Swap-removal: the last entry moves to i and its counterpart learns the new position. The
    // counterpart of entry i itself is not touched.
    void RemoveAt(int i);
    // Unregisters every link, removes every counterpart entry from the other lists, and frees the
    // entries.
    void Clear();
    void Reserve(int count) { m_Entries.reserve(static_cast<std::size_t>(count)); }

    int size() const { return static_cast<int>(m_Entries.size()); }
    const Entry& operator[](int i) const { return m_Entries[static_cast<std::size_t>(i)]; }

    // Calls send(owner of target) from the last entry to the first. Receivers may remove entries
    // while it runs: after each call the next position is min(position, current size) - 1.
    template <typename Send>
    void ForEachTargetOwnerFromLast(Send&& send)
    {
        int position = size() - 1;
        while (position >= 0)
        {
            send(m_Entries[static_cast<std::size_t>(position)].target->owner);
            position = std::min(position, size()) - 1;
        }
    }

    // Sends the message to the owner of each target with SendMessageToObject (found where the
    // message types are declared).
    template <typename MessageIdentifierType, typename MessageDataType>
    void BroadcastMessage(const MessageIdentifierType& message, MessageDataType& data)
    {
        ForEachTargetOwnerFromLast([&](Object* receiver) { SendMessageToObject(receiver, message, data); });
    }

private:
    void TellNewPosition(int i);

    dynamic_array<Entry> m_Entries;
};
