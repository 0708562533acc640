#include "Runtime/Mono/ScriptGUIRecords.h"

#include <functional>
#include <map>
#include <new>
#include <set>

namespace
{
struct StyleEntry
{
    GUIStyle* style;
    int pins;
    // Freed by a script while a pinned call used it: gone for lookups, deleted at the last unpin.
    bool retired;
};

// Heap-made and never destroyed: finalizers may still run while statics are torn down.
struct Records
{
    std::mutex lock;
    std::map<const char*, StyleEntry, std::less<>> styles;
    std::set<const void*> states;
    std::set<const void*> offsets;
};

Records& TheRecords()
{
    static Records* records = new Records;
    return *records;
}

GUIStyleState GUIStyle::* const kStateMembers[] = {
    &GUIStyle::m_Normal,   &GUIStyle::m_Hover,   &GUIStyle::m_Active,   &GUIStyle::m_Focused,
    &GUIStyle::m_OnNormal, &GUIStyle::m_OnHover, &GUIStyle::m_OnActive, &GUIStyle::m_OnFocused,
};
RectOffset GUIStyle::* const kOffsetMembers[] = {
    &GUIStyle::m_Border,
    &GUIStyle::m_Margin,
    &GUIStyle::m_Padding,
    &GUIStyle::m_Overflow,
};

// The live style whose record holds the address, else null.
GUIStyle* EnclosingStyleLocked(const void* address)
{
    const char* at = static_cast<const char*>(address);
    auto& styles = TheRecords().styles;
    auto it = styles.upper_bound(at);
    if (it == styles.begin())
        return nullptr;
    --it;
    if (it->second.retired || at >= it->first + sizeof(GUIStyle))
        return nullptr;
    return it->second.style;
}
} // namespace

GUIStyleState* GUIStyleStateAt(GUIStyle& style, int index)
{
    return index >= 0 && index < 8 ? &(style.*kStateMembers[index]) : nullptr;
}

RectOffset* GUIStyleOffsetAt(GUIStyle& style, int index)
{
    return index >= 0 && index < 4 ? &(style.*kOffsetMembers[index]) : nullptr;
}

namespace ScriptGUIRecords
{
std::mutex& Lock()
{
    return TheRecords().lock;
}

GUIStyle* NewStyle(const GUIStyle* source)
{
    GUIStyle* style = source != nullptr ? new (std::nothrow) GUIStyle(*source) : new (std::nothrow) GUIStyle();
    if (style == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> guard(Lock());
    TheRecords().styles[reinterpret_cast<const char*>(style)] = StyleEntry{style, 0, false};
    return style;
}

GUIStyleState* NewState()
{
    GUIStyleState* state = new (std::nothrow) GUIStyleState();
    if (state == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> guard(Lock());
    TheRecords().states.insert(state);
    return state;
}

RectOffset* NewOffset()
{
    RectOffset* offset = new (std::nothrow) RectOffset();
    if (offset == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> guard(Lock());
    TheRecords().offsets.insert(offset);
    return offset;
}

void FreeStyle(void* address)
{
    GUIStyle* doomed = nullptr;
    {
        std::lock_guard<std::mutex> guard(Lock());
        auto& styles = TheRecords().styles;
        auto it = styles.find(static_cast<const char*>(address));
        if (it == styles.end() || it->second.retired)
            return;
        if (it->second.pins > 0)
        {
            it->second.retired = true;
            return;
        }
        doomed = it->second.style;
        styles.erase(it);
    }
    delete doomed;
}

void FreeState(void* address)
{
    {
        std::lock_guard<std::mutex> guard(Lock());
        if (TheRecords().states.erase(address) == 0)
            return;
    }
    delete static_cast<GUIStyleState*>(address);
}

void FreeOffset(void* address)
{
    {
        std::lock_guard<std::mutex> guard(Lock());
        if (TheRecords().offsets.erase(address) == 0)
            return;
    }
    delete static_cast<RectOffset*>(address);
}

GUIStyle* FindStyleLocked(const void* address)
{
    auto& styles = TheRecords().styles;
    auto it = styles.find(static_cast<const char*>(address));
    return it != styles.end() && !it->second.retired ? it->second.style : nullptr;
}

GUIStyleState* FindStateLocked(const void* address)
{
    if (address == nullptr)
        return nullptr;
    if (TheRecords().states.count(address) != 0)
        return static_cast<GUIStyleState*>(const_cast<void*>(address));
    if (GUIStyle* style = EnclosingStyleLocked(address))
    {
        for (GUIStyleState GUIStyle::*member : kStateMembers)
        {
            if (&(style->*member) == address)
                return &(style->*member);
        }
    }
    return nullptr;
}

RectOffset* FindOffsetLocked(const void* address)
{
    if (address == nullptr)
        return nullptr;
    if (TheRecords().offsets.count(address) != 0)
        return static_cast<RectOffset*>(const_cast<void*>(address));
    if (GUIStyle* style = EnclosingStyleLocked(address))
    {
        for (RectOffset GUIStyle::*member : kOffsetMembers)
        {
            if (&(style->*member) == address)
                return &(style->*member);
        }
    }
    return nullptr;
}

GUIStyle* PinStyle(const void* address)
{
    std::lock_guard<std::mutex> guard(Lock());
    auto& styles = TheRecords().styles;
    auto it = styles.find(static_cast<const char*>(address));
    if (it == styles.end() || it->second.retired)
        return nullptr;
    ++it->second.pins;
    return it->second.style;
}

void UnpinStyle(GUIStyle* style)
{
    GUIStyle* doomed = nullptr;
    {
        std::lock_guard<std::mutex> guard(Lock());
        auto& styles = TheRecords().styles;
        auto it = styles.find(reinterpret_cast<const char*>(style));
        if (it == styles.end() || --it->second.pins > 0 || !it->second.retired)
            return;
        doomed = it->second.style;
        styles.erase(it);
    }
    delete doomed;
}

int LiveStyleCount()
{
    std::lock_guard<std::mutex> guard(Lock());
    int count = 0;
    for (const auto& entry : TheRecords().styles)
        count += entry.second.retired ? 0 : 1;
    return count;
}
} // namespace ScriptGUIRecords
