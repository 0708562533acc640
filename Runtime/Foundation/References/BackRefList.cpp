/*
 * Keeps two-way references in step: whenever an entry is added, moved or removed, the position
 * stored on the other side is set to match. Removal fills the gap with the last entry, and
 * TellNewPosition then updates whichever counterpart, link or list, pointed at the old place.
 */
#include "Runtime/Foundation/References/BackRefList.h"

void BackRefLink::Clear()
{
    if (list != nullptr)
        list->RemoveAt(index);
    list = nullptr;
    index = -1;
}

void BackRefList::Add(BackRefLink& link)
{
    link.Clear();
    m_Entries.push_back(Entry{&link, -1});
    link.list = this;
    link.index = size() - 1;
}

void BackRefList::AddMutual(BackRefList& other)
{
    const int previousSize = size();
    m_Entries.push_back(Entry{&other, other.size()});
    other.m_Entries.push_back(Entry{this, previousSize});
}

void BackRefList::TellNewPosition(int i)
{
    const Entry& entry = m_Entries[static_cast<std::size_t>(i)];
    if (entry.index == -1)
        static_cast<BackRefLink*>(entry.target)->index = i;
    else
        static_cast<BackRefList*>(entry.target)->m_Entries[static_cast<std::size_t>(entry.index)].index = i;
}

void BackRefList::RemoveAt(int i)
{
    const int last = size() - 1;
    if (i < 0 || i > last)
        return;
    if (i != last)
    {
        // With three entries, removing 0 moves entry 2 there, and its counterpart changes from 2
        // to 0.
        m_Entries[static_cast<std::size_t>(i)] = m_Entries[static_cast<std::size_t>(last)];
        TellNewPosition(i);
    }
    m_Entries.pop_back();
}

void BackRefList::Clear()
{
    for (int i = 0; i < size(); ++i)
    {
        const Entry entry = m_Entries[static_cast<std::size_t>(i)];
        if (entry.index == -1)
        {
            BackRefLink* link = static_cast<BackRefLink*>(entry.target);
            // Reset by hand, since the link's own Clear would call RemoveAt on this list and shift
            // entries during the loop.
            link->list = nullptr;
            link->index = -1;
        }
        else if (entry.target != this)
        {
            // The other list's fix-up may rewrite later entries of this list: they are read fresh.
            static_cast<BackRefList*>(entry.target)->RemoveAt(entry.index);
        }
    }
    m_Entries.clear();
}
