/*
 * Implements a string that keeps short text inside the object and moves longer text to a labelled
 * heap buffer. The capacity alone tells which member of the storage union is live: below 16 it is
 * the inline array, otherwise the heap pointer. Code that replaces a buffer therefore allocates,
 * copies, frees the old block and only then stores the new pointer and capacity. Assignment and
 * appending carry most edits, while searches and comparison go through a string_view of the text.
 * The templates are instantiated at the end for three memory labels.
 */
#include "Runtime/Foundation/Strings/EngineString.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
// Heap buffers of every string type use this alignment; the temporary stack packs them tightly.
const std::size_t kStringAlignment = 4;
}

// Sets the empty inline state without freeing anything. A caller that owns a heap buffer must
// release it or hand it over first, or the pointer is lost.
template <MemoryLabel Label>
void BasicEngineString<Label>::ResetInline()
{
    m_Storage.inlineText[0] = '\0';
    m_Size = 0;
    m_Capacity = kInlineCapacity;
}

// A null pointer gives an empty string.
template <MemoryLabel Label>
BasicEngineString<Label>::BasicEngineString(const char* text)
{
    ResetInline();
    if (text != nullptr)
        Assign(text, std::strlen(text));
}

template <MemoryLabel Label>
BasicEngineString<Label>::BasicEngineString(const char* text, std::size_t count)
{
    // Must come first: Assign reads the capacity to choose the storage and to decide whether an
    // old buffer has to be freed.
    ResetInline();
    Assign(text, count);
}

template <MemoryLabel Label>
BasicEngineString<Label>::BasicEngineString(std::size_t count, char c)
{
    ResetInline();
    append(count, c);
}

// Takes over the text without allocating, which is what allows noexcept.
template <MemoryLabel Label>
BasicEngineString<Label>::BasicEngineString(BasicEngineString&& other) noexcept
{
    // Copying the whole union works for both states, since it carries either the inline characters
    // or the heap pointer.
    std::memcpy(&m_Storage, &other.m_Storage, sizeof(m_Storage));
    m_Size = other.m_Size;
    m_Capacity = other.m_Capacity;
    // The buffer now has a new owner. Without this reset both destructors would free it.
    other.ResetInline();
}

template <MemoryLabel Label>
BasicEngineString<Label>& BasicEngineString<Label>::operator=(BasicEngineString&& other) noexcept
{
    // On self-move, Tidy would throw away the very text that is about to be taken over.
    if (this != &other)
    {
        Tidy();
        std::memcpy(&m_Storage, &other.m_Storage, sizeof(m_Storage));
        m_Size = other.m_Size;
        m_Capacity = other.m_Capacity;
        other.ResetInline();
    }
    return *this;
}

// Null empties the string but keeps its buffer for later use.
template <MemoryLabel Label>
BasicEngineString<Label>& BasicEngineString<Label>::operator=(const char* text)
{
    if (text == nullptr)
    {
        clear();
        return *this;
    }
    return Assign(text, std::strlen(text));
}

// Picks the larger of the request rounded up by | 15 and one and a half times the old capacity.
// Going from 63 to 64 characters compares 64 | 15 = 79 with 63 + 31 = 94 and takes 94; going from
// 15 to 16 compares 31 with 22 and takes 31. Growing by half keeps repeated appends from
// reallocating each time.
template <MemoryLabel Label>
typename BasicEngineString<Label>::size_type BasicEngineString<Label>::GrownCapacity(std::size_t requested,
                                                                                      size_type oldCapacity)
{
    std::size_t capacity = requested | 15;
    // Computed in size_t so that a large old capacity does not wrap in 32 bits.
    const std::size_t byHalf = static_cast<std::size_t>(oldCapacity) + oldCapacity / 2;
    if (byHalf > capacity)
        capacity = byHalf;
    if (capacity > MaxSize())
        capacity = MaxSize();
    return static_cast<size_type>(capacity);
}

// Returns a buffer with room for count characters plus the terminator. It leaves m_Size alone, so
// the caller must set the size and the final zero afterwards. keep must not exceed the current
// size.
template <MemoryLabel Label>
char* BasicEngineString<Label>::Grow(std::size_t count, std::size_t keep)
{
    // The current buffer is large enough, so the text stays where it is and keep plays no part.
    if (count <= m_Capacity)
        return data();
    const size_type capacity = GrownCapacity(count, m_Capacity);
    char* buffer = static_cast<char*>(
        AllocateWithLabel(static_cast<std::size_t>(capacity) + 1, kStringAlignment, Label, 0, __FILE__, __LINE__));
    // Has to precede the pointer store below: heapText shares its bytes with inlineText, so
    // storing it first would overwrite inline text.
    std::memcpy(buffer, CStr(), keep);
    buffer[keep] = '\0';
    // IsInline still describes the old storage here because m_Capacity has not been updated yet.
    if (!IsInline())
        FreeWithLabel(m_Storage.heapText, Label);
    m_Storage.heapText = buffer;
    m_Capacity = capacity;
    return buffer;
}

// Replaces the text, reallocating only when count exceeds the capacity; a shorter text keeps the
// existing buffer.
template <MemoryLabel Label>
BasicEngineString<Label>& BasicEngineString<Label>::Assign(const char* text, std::size_t count)
{
    if (count > m_Capacity)
    {
        // The source may lie inside the old buffer, which Grow frees: copy before releasing it.
        const size_type capacity = GrownCapacity(count, m_Capacity);
        char* buffer = static_cast<char*>(AllocateWithLabel(static_cast<std::size_t>(capacity) + 1,
                                                            kStringAlignment, Label, 0, __FILE__, __LINE__));
        std::memcpy(buffer, text, count);
        if (!IsInline())
            FreeWithLabel(m_Storage.heapText, Label);
        m_Storage.heapText = buffer;
        m_Capacity = capacity;
    }
    else if (count != 0)
    {
        // memmove, because the source may overlap the destination when a string is assigned part
        // of itself. A zero count skips the copy, so an empty view with a null pointer is
        // accepted.
        std::memmove(data(), text, count);
    }
    m_Size = static_cast<size_type>(count);
    data()[count] = '\0';
    return *this;
}

// position must not exceed the size of other, since the subtraction is unsigned. A count past the
// end is cut: with 20 characters, position 15 and count 100, five are taken.
template <MemoryLabel Label>
BasicEngineString<Label>& BasicEngineString<Label>::AssignSubstring(const BasicEngineString& other, size_type position,
                                                           size_type count)
{
    const size_type available = other.m_Size - position;
    return Assign(other.CStr() + position, std::min(count, available));
}

// Adds count characters, zeros included, and reallocates only when the sum exceeds the capacity.
template <MemoryLabel Label>
BasicEngineString<Label>& BasicEngineString<Label>::append(const char* text, std::size_t count)
{
    if (count == 0)
        return *this;
    // Widened before adding, so the sum is not limited to 32 bits.
    const std::size_t newSize = static_cast<std::size_t>(m_Size) + count;
    if (newSize > m_Capacity)
    {
        // The old text stays readable until it is freed below, so appending a part of this string to
        // itself copies from it safely.
        const size_type capacity = GrownCapacity(newSize, m_Capacity);
        char* buffer = static_cast<char*>(AllocateWithLabel(static_cast<std::size_t>(capacity) + 1,
                                                            kStringAlignment, Label, 0, __FILE__, __LINE__));
        std::memcpy(buffer, CStr(), m_Size);
        std::memcpy(buffer + m_Size, text, count);
        if (!IsInline())
            FreeWithLabel(m_Storage.heapText, Label);
        m_Storage.heapText = buffer;
        m_Capacity = capacity;
    }
    else
    {
        // The old terminator is overwritten here and written again at the new end below.
        std::memmove(data() + m_Size, text, count);
    }
    m_Size = static_cast<size_type>(newSize);
    data()[m_Size] = '\0';
    return *this;
}

// text must be a non-null, zero-terminated string, because its length is measured with strlen.
template <MemoryLabel Label>
BasicEngineString<Label>& BasicEngineString<Label>::append(const char* text)
{
    return append(text, std::strlen(text));
}

// Grow keeps the first m_Size characters, and the fill starts right behind them. A zero count
// changes nothing.
template <MemoryLabel Label>
BasicEngineString<Label>& BasicEngineString<Label>::append(std::size_t count, char c)
{
    const std::size_t newSize = static_cast<std::size_t>(m_Size) + count;
    char* text = Grow(newSize, m_Size);
    std::memset(text + m_Size, c, count);
    m_Size = static_cast<size_type>(newSize);
    text[m_Size] = '\0';
    return *this;
}

// Rebuilds the string from three pieces. Inserting "," at 5 in "hello world" saves the tail "
// world", cuts to "hello", then appends the comma and the tail. position must not exceed the size.
template <MemoryLabel Label>
BasicEngineString<Label>& BasicEngineString<Label>::insert(size_type position, const char* text, std::size_t count)
{
    if (count == 0)
        return *this;
    // Copy the inserted text first: it may lie inside this string.
    BasicEngineString<Label> tail(CStr() + position, m_Size - position);
    BasicEngineString<Label> inserted(text, count);
    // With position inside the string this only shortens it, so the buffer stays and the appends
    // refill it.
    resize(position);
    append(inserted.CStr(), inserted.size());
    append(tail.CStr(), tail.size());
    return *this;
}

// Removes up to count characters from position, which must not exceed the size. Erasing 5 at the
// start of a 17-character string moves the remaining 12 down.
template <MemoryLabel Label>
BasicEngineString<Label>& BasicEngineString<Label>::erase(size_type position, size_type count)
{
    const size_type available = m_Size - position;
    // Comparing with the remainder avoids computing position + count, which would wrap for npos.
    if (count >= available)
    {
        m_Size = position;
    }
    else
    {
        char* text = data();
        std::memmove(text + position, text + position + count, available - count);
        m_Size -= count;
    }
    data()[m_Size] = '\0';
    return *this;
}

// Returns a separate copy under the same label, with count cut to what remains after position.
template <MemoryLabel Label>
BasicEngineString<Label> BasicEngineString<Label>::substr(size_type position, size_type count) const
{
    return BasicEngineString<Label>(CStr() + position, std::min(count, m_Size - position));
}

// Only enlarges: a count within the current capacity does nothing, and the size stays as it is.
template <MemoryLabel Label>
void BasicEngineString<Label>::reserve(std::size_t count)
{
    Grow(count, m_Size);
}

// Growing fills the new characters through append; shrinking moves the terminator and keeps the
// buffer.
template <MemoryLabel Label>
void BasicEngineString<Label>::resize(std::size_t count, char fill)
{
    if (count > m_Size)
    {
        append(count - m_Size, fill);
        return;
    }
    m_Size = static_cast<size_type>(count);
    data()[m_Size] = '\0';
}

template <MemoryLabel Label>
void BasicEngineString<Label>::ResizeForOverwrite(std::size_t count)
{
    // Nothing is kept: the old text would only be copied to be overwritten.
    char* text = Grow(count, 0);
    m_Size = static_cast<size_type>(count);
    text[m_Size] = '\0';
}

// Keeps the capacity, so refilling the string needs no new allocation up to that size. Tidy is the
// call that gives the buffer back.
template <MemoryLabel Label>
void BasicEngineString<Label>::clear()
{
    m_Size = 0;
    data()[0] = '\0';
}

// Can be called repeatedly, because after the first call the string is inline and there is nothing
// left to free. The destructor relies on it too.
template <MemoryLabel Label>
void BasicEngineString<Label>::Tidy()
{
    if (!IsInline())
        FreeWithLabel(m_Storage.heapText, Label);
    ResetInline();
}

// Turns the view's size_t "not found" value into the 32-bit npos that callers compare with. The
// other searches do the same.
template <MemoryLabel Label>
typename BasicEngineString<Label>::size_type BasicEngineString<Label>::find(char c, size_type position) const
{
    const std::size_t found = std::string_view(*this).find(c, position);
    return found == std::string_view::npos ? npos : static_cast<size_type>(found);
}

template <MemoryLabel Label>
typename BasicEngineString<Label>::size_type BasicEngineString<Label>::find(std::string_view text,
                                                                             size_type position) const
{
    const std::size_t found = std::string_view(*this).find(text, position);
    return found == std::string_view::npos ? npos : static_cast<size_type>(found);
}

template <MemoryLabel Label>
typename BasicEngineString<Label>::size_type BasicEngineString<Label>::rfind(char c, size_type position) const
{
    // position is the last index at which a match may start. The 32-bit npos is mapped to the
    // view's own, meaning a search from the end.
    const std::size_t from = position == npos ? std::string_view::npos : position;
    const std::size_t found = std::string_view(*this).rfind(c, from);
    return found == std::string_view::npos ? npos : static_cast<size_type>(found);
}

// Matches any single character of set, not set as a whole.
template <MemoryLabel Label>
typename BasicEngineString<Label>::size_type BasicEngineString<Label>::find_first_of(std::string_view set,
                                                                                      size_type position) const
{
    const std::size_t found = std::string_view(*this).find_first_of(set, position);
    return found == std::string_view::npos ? npos : static_cast<size_type>(found);
}

template <MemoryLabel Label>
typename BasicEngineString<Label>::size_type BasicEngineString<Label>::find_last_of(std::string_view set,
                                                                                     size_type position) const
{
    const std::size_t from = position == npos ? std::string_view::npos : position;
    const std::size_t found = std::string_view(*this).find_last_of(set, from);
    return found == std::string_view::npos ? npos : static_cast<size_type>(found);
}

template <MemoryLabel Label>
typename BasicEngineString<Label>::size_type BasicEngineString<Label>::find_first_not_of(std::string_view set,
                                                                                          size_type position) const
{
    const std::size_t found = std::string_view(*this).find_first_not_of(set, position);
    return found == std::string_view::npos ? npos : static_cast<size_type>(found);
}

template <MemoryLabel Label>
typename BasicEngineString<Label>::size_type BasicEngineString<Label>::find_last_not_of(std::string_view set,
                                                                                         size_type position) const
{
    const std::size_t from = position == npos ? std::string_view::npos : position;
    const std::size_t found = std::string_view(*this).find_last_not_of(set, from);
    return found == std::string_view::npos ? npos : static_cast<size_type>(found);
}

// Negative, zero or positive. When one text is a prefix of the other, the shorter sorts first.
template <MemoryLabel Label>
int BasicEngineString<Label>::compare(std::string_view text) const
{
    return std::string_view(*this).compare(text);
}

template <MemoryLabel Label>
bool BasicEngineString<Label>::IsNumeric() const
{
    return IsNumericString(*this);
}

// The header declares these same three as extern templates, and the member bodies exist only here.
// A string type with another label needs a line in both places.
template class BasicEngineString<kMemString>;
template class BasicEngineString<kMemTempAlloc>;
template class BasicEngineString<kMemStaticString>;

ScratchString FormatScratchString(const char* format, ...)
{
    char buffer[10240];
    va_list args;
    va_start(args, format);
    // Writes at most 10239 characters and a terminator, so the buffer ends in a zero even when the
    // result is cut.
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // The text is copied out before the local buffer goes away.
    return ScratchString(buffer);
}
