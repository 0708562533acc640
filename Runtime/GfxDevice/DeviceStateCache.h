#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <type_traits>
#include <vector>

#include "Runtime/GfxDevice/DeviceStates.h"

// How many times any device has dropped state objects. Whoever keeps a state object past the
// start of a frame notes the count when it takes the object and asks the device for it again
// once the count has moved on: the object it holds may be gone.
std::uint32_t GetDeviceStateGeneration();
void AdvanceDeviceStateGeneration();

// A device's state objects of one kind, one record per distinct descriptor: while a record is
// kept, an equal descriptor answers that same record. Scripts can animate the raw values of a
// descriptor (a depth bias, a blend factor out of range) and make a new one every frame, so the
// cache is bounded: at the start of a frame, past kHighMark records, the least recently used are
// released until kLowMark remain, and the generation moves on. Records are never dropped inside a
// frame, so what a caller took this frame stays valid until the next frame starts.
template <typename Desc, typename Record>
class DeviceStateCache
{
public:
    static constexpr std::size_t kHighMark = 1024;
    static constexpr std::size_t kLowMark = 768;

    DeviceStateCache() = default;
    DeviceStateCache(const DeviceStateCache&) = delete;
    DeviceStateCache& operator=(const DeviceStateCache&) = delete;

    // The record kept for desc; make(desc) builds one when there is none.
    template <typename Make>
    Record* FindOrInsert(const Desc& desc, Make&& make)
    {
        auto found = m_Entries.find(desc);
        if (found == m_Entries.end())
            found = m_Entries.emplace(desc, Entry{make(desc), m_Frame}).first;
        Stamp(found->second) = m_Frame;
        return &found->second.record;
    }

    // Notes that a record handed out by this cache was set in this frame (null is ignored).
    void Touch(const Record* record) const
    {
        static_assert(!std::is_pointer_v<Record>, "a pointer record is touched by its pointer");
        if (record != nullptr)
            reinterpret_cast<const Entry*>(record)->lastUse = m_Frame;
    }
    // Records held by pointer (they must outlive their entry) carry their own lastUse stamp.
    template <typename Pointer = Record, std::enable_if_t<std::is_pointer_v<Pointer>, int> = 0>
    void Touch(Pointer record) const
    {
        if (record != nullptr)
            record->lastUse = m_Frame;
    }

    // Starts a frame; over the high mark, release(record) is called for each record dropped.
    // The device's current record (or null) is kept, so its redundancy filter stays sound.
    template <typename Release>
    void NextFrame(const Record* current, Release&& release)
    {
        ++m_Frame;
        if (current != nullptr)
            Stamp(*reinterpret_cast<const Entry*>(current)) = m_Frame;
        if (m_Entries.size() <= kHighMark)
            return;
        std::vector<typename Map::iterator> order;
        order.reserve(m_Entries.size());
        for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it)
            order.push_back(it);
        const std::size_t drop = m_Entries.size() - kLowMark;
        std::nth_element(order.begin(), order.begin() + std::ptrdiff_t(drop), order.end(),
                         [](const auto& a, const auto& b) { return Stamp(a->second) < Stamp(b->second); });
        for (std::size_t i = 0; i < drop; ++i)
        {
            release(order[i]->second.record);
            m_Entries.erase(order[i]);
        }
        AdvanceDeviceStateGeneration();
    }

    void NextFrame(const Record* current)
    {
        NextFrame(current, [](const Record&) {});
    }

    // Releases every record (device reset or destruction).
    template <typename Release>
    void Clear(Release&& release)
    {
        if (m_Entries.empty())
            return;
        for (auto& entry : m_Entries)
            release(entry.second.record);
        m_Entries.clear();
        AdvanceDeviceStateGeneration();
    }

    void Clear()
    {
        Clear([](const Record&) {});
    }

    std::size_t Size() const { return m_Entries.size(); }

private:
    // The record comes first, so that a record pointer is its entry's pointer.
    struct Entry
    {
        Record record;
        mutable std::uint64_t lastUse;
    };
    static_assert(std::is_standard_layout_v<Entry>, "Touch finds the entry from its record");
    static std::uint64_t& Stamp(const Entry& entry)
    {
        if constexpr (std::is_pointer_v<Record>)
            return entry.record->lastUse;
        else
            return entry.lastUse;
    }
    using Map = std::map<Desc, Entry, DeviceStateKeyLess>;

    Map m_Entries;
    std::uint64_t m_Frame = 0;
};
