/*
 * Keeps a table from opaque handles to heap-made styles, states and offsets, so that a value a
 * script hands in is compared with known handles and not followed as a pointer. The New functions
 * add an entry, the Locked functions turn a handle into a record while the caller holds the lock,
 * and the Free functions take the entry out under the lock and delete the record after it. A state
 * or offset inside a style has no entry: its handle is worked out from the style's. A pin puts off
 * the deletion of a style until the last unpin.
 */
#include "Runtime/Mono/ScriptGUIRecords.h"

#include "Runtime/Mono/OwnedNativeValues.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <new>

namespace
{
// Handles are spaced so that a style's members have handles of their own (the style's handle plus
// the member's place in the record) that no other record's handle can equal.
constexpr std::uintptr_t kHandleSpacing = 4096;
// A member's place is less than the size of the style, so this bound keeps style handle plus place
// below the next handle.
static_assert(sizeof(GUIStyle) < kHandleSpacing);

// Records are stored as void*, so the kind must match before a cast; it also stops a style handle
// from being freed as an offset.
enum class RecordKind
{
    kStyle,
    kState,
    kOffset,
};

struct RecordEntry
{
    RecordKind kind;
    void* record;
    // Raised by PinStyle alone, so it stays 0 for states and offsets.
    int pins;
    // A style freed by a script while a pinned call used it: gone for lookups, deleted at the last unpin.
    bool retired;
};

// Heap-made and never destroyed: finalizers may still run while statics are torn down.
struct Records
{
    // Not recursive: code that holds it through Lock() must not call the New, Free, Pin, Unpin or
    // count functions, which take it themselves.
    std::mutex lock;
    // Ordered by handle, which StyleMemberLocked needs to find the closest entry at or below a
    // value.
    std::map<std::uintptr_t, RecordEntry> entries;
};

Records& TheRecords()
{
    static Records* records = new Records;
    return *records;
}

std::uintptr_t HandleValue(const void* handle)
{
    return reinterpret_cast<std::uintptr_t>(handle);
}

// The position is the public index: 0 to 3 are the plain states and index + 4 is the matching "on"
// state. GUIStyleStateAt repeats the length as 8.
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

// The byte distance of a member from the start of its style. Handles are built and recognised with
// the same sum, so the two agree.
template <typename Member>
std::uintptr_t PlaceInStyle(GUIStyle& style, Member* member)
{
    return static_cast<std::uintptr_t>(reinterpret_cast<char*>(member) - reinterpret_cast<char*>(&style));
}

// Takes ownership of the record. A null one, from a failed allocation, gets no entry and gives a
// null handle.
template <typename Record>
void* AddRecord(RecordKind kind, Record* record)
{
    if (record == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> guard(TheRecords().lock);
    Records& records = TheRecords();
    const std::uintptr_t handle = NewOpaqueRecordHandle(kHandleSpacing);
    records.entries[handle] = RecordEntry{kind, record, 0, false};
    return reinterpret_cast<void*>(handle);
}

// The live record of the kind with exactly this handle, else null.
void* FindLocked(RecordKind kind, const void* handle)
{
    auto& entries = TheRecords().entries;
    auto it = entries.find(HandleValue(handle));
    return it != entries.end() && it->second.kind == kind && !it->second.retired ? it->second.record : nullptr;
}

// Removes a record of the kind made here, answering it for the caller to delete (null otherwise).
void* TakeUnpinnedLocked(RecordKind kind, const void* handle)
{
    auto& entries = TheRecords().entries;
    auto it = entries.find(HandleValue(handle));
    // A retired style is refused too, so freeing it a second time changes nothing.
    if (it == entries.end() || it->second.kind != kind || it->second.retired)
        return nullptr;
    if (it->second.pins > 0)
    {
        // The entry has to stay, because UnpinStyle finds the record and its count through it.
        it->second.retired = true;
        return nullptr;
    }
    void* record = it->second.record;
    entries.erase(it);
    return record;
}

// The member of a live style whose handle this is, else null.
template <typename Member, std::size_t Count>
Member* StyleMemberLocked(const void* handle, Member GUIStyle::* const (&members)[Count])
{
    auto& entries = TheRecords().entries;
    const std::uintptr_t value = HandleValue(handle);
    // The first entry above the value; the one before it is the only style that could contain it.
    // With a style at handle 8192 and a member at place 40, the value 8232 steps back to 8192 and
    // leaves 40 to match.
    auto it = entries.upper_bound(value);
    if (it == entries.begin())
        return nullptr;
    --it;
    if (it->second.kind != RecordKind::kStyle || it->second.retired || value - it->first >= kHandleSpacing)
        return nullptr;
    GUIStyle& style = *static_cast<GUIStyle*>(it->second.record);
    for (Member GUIStyle::*member : members)
    {
        // Only the exact start of a member of the wanted type matches; a value that points into
        // the middle of one finds nothing.
        if (PlaceInStyle(style, &(style.*member)) == value - it->first)
            return &(style.*member);
    }
    return nullptr;
}

// The reverse of StyleMemberLocked. The place is added to the style's handle, not to its address,
// and nothing is stored, so the handle stops working with the style.
template <typename Member, std::size_t Count>
void* StyleMemberHandleLocked(const void* handle, int index, Member GUIStyle::* const (&members)[Count])
{
    GUIStyle* style = ScriptGUIRecords::FindStyleLocked(handle);
    if (style == nullptr || index < 0 || index >= static_cast<int>(Count))
        return nullptr;
    return reinterpret_cast<void*>(HandleValue(handle) + PlaceInStyle(*style, &(style->*members[index])));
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
// Hold it for as long as a record from a Locked function is in use: once it is released, the
// finalizer thread may free the record.
std::mutex& Lock()
{
    return TheRecords().lock;
}

// The source is copied before AddRecord takes the lock, so the caller must keep it alive by other
// means than holding Lock(), such as a pin.
void* NewStyle(const GUIStyle* source)
{
    return AddRecord(RecordKind::kStyle,
                     source != nullptr ? new (std::nothrow) GUIStyle(*source) : new (std::nothrow) GUIStyle());
}

void* NewState()
{
    return AddRecord(RecordKind::kState, new (std::nothrow) GUIStyleState());
}

void* NewOffset(const RectOffset& value)
{
    return AddRecord(RecordKind::kOffset, new (std::nothrow) RectOffset(value));
}

void FreeStyle(void* handle)
{
    void* doomed = nullptr;
    {
        std::lock_guard<std::mutex> guard(Lock());
        doomed = TakeUnpinnedLocked(RecordKind::kStyle, handle);
    }
    // Deleted after the lock is released. The pointer is null, and the delete does nothing, for an
    // unknown handle or a pinned style.
    delete static_cast<GUIStyle*>(doomed);
}

void FreeState(void* handle)
{
    void* doomed = nullptr;
    {
        std::lock_guard<std::mutex> guard(Lock());
        doomed = TakeUnpinnedLocked(RecordKind::kState, handle);
    }
    delete static_cast<GUIStyleState*>(doomed);
}

void FreeOffset(void* handle)
{
    void* doomed = nullptr;
    {
        std::lock_guard<std::mutex> guard(Lock());
        doomed = TakeUnpinnedLocked(RecordKind::kOffset, handle);
    }
    delete static_cast<RectOffset*>(doomed);
}

GUIStyle* FindStyleLocked(const void* handle)
{
    return static_cast<GUIStyle*>(FindLocked(RecordKind::kStyle, handle));
}

GUIStyleState* FindStateLocked(const void* handle)
{
    if (handle == nullptr)
        return nullptr;
    if (void* state = FindLocked(RecordKind::kState, handle))
        return static_cast<GUIStyleState*>(state);
    // No record of its own has this handle, so it can only be a state lent by a live style.
    return StyleMemberLocked(handle, kStateMembers);
}

RectOffset* FindOffsetLocked(const void* handle)
{
    if (handle == nullptr)
        return nullptr;
    if (void* offset = FindLocked(RecordKind::kOffset, handle))
        return static_cast<RectOffset*>(offset);
    return StyleMemberLocked(handle, kOffsetMembers);
}

void* StyleStateHandleLocked(const void* style, int index)
{
    return StyleMemberHandleLocked(style, index, kStateMembers);
}

void* StyleOffsetHandleLocked(const void* style, int index)
{
    return StyleMemberHandleLocked(style, index, kOffsetMembers);
}

// The record stays valid after the lock is released, since a pinned entry is not erased. Pins add
// up, and each successful one needs its own UnpinStyle.
GUIStyle* PinStyle(const void* handle)
{
    std::lock_guard<std::mutex> guard(Lock());
    auto& entries = TheRecords().entries;
    auto it = entries.find(HandleValue(handle));
    if (it == entries.end() || it->second.kind != RecordKind::kStyle || it->second.retired)
        return nullptr;
    ++it->second.pins;
    return static_cast<GUIStyle*>(it->second.record);
}

// Call it only for a pin that succeeded, or the count no longer protects other users.
void UnpinStyle(const void* handle)
{
    GUIStyle* doomed = nullptr;
    {
        std::lock_guard<std::mutex> guard(Lock());
        auto& entries = TheRecords().entries;
        auto it = entries.find(HandleValue(handle));
        // The count drops only once the kind is known to fit. With two pins and a free in between,
        // the first unpin goes from 2 to 1 and returns; the second reaches 0, finds the style
        // retired and deletes it.
        if (it == entries.end() || it->second.kind != RecordKind::kStyle || --it->second.pins > 0 ||
            !it->second.retired)
            return;
        doomed = static_cast<GUIStyle*>(it->second.record);
        entries.erase(it);
    }
    delete doomed;
}

int LiveStyleCount()
{
    std::lock_guard<std::mutex> guard(Lock());
    int count = 0;
    for (const auto& entry : TheRecords().entries)
        count += entry.second.kind == RecordKind::kStyle && !entry.second.retired ? 1 : 0;
    return count;
}
} // namespace ScriptGUIRecords
