#pragma once

#include "Runtime/Foundation/Memory/MemoryLabel.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

// The engine's string of 8-bit characters (UTF-8 text). Up to 15 characters live inline in the
// object; longer text lives in a heap buffer of capacity + 1 bytes under the string type's memory
// label. The text is always zero-terminated at index size().
//
// Positions and sizes passed in must lie within the string and below MaxSize(); breaking that is a
// programming error, not a run-time condition.
template <MemoryLabel Label>
class BasicEngineString
{
public:
    typedef std::uint32_t size_type;
    static constexpr size_type npos = 0xffffffffu;
    static constexpr size_type kInlineCapacity = 15;

    // Constant-initialised, so process-wide strings exist before any static initialiser runs.
    constexpr BasicEngineString() : m_Storage{}, m_Size(0), m_Capacity(kInlineCapacity) {}
    BasicEngineString(const char* text);
    BasicEngineString(const char* text, std::size_t count);
    explicit BasicEngineString(std::string_view text) : BasicEngineString(text.data(), text.size()) {}
    BasicEngineString(std::size_t count, char c);
    BasicEngineString(const BasicEngineString& other) : BasicEngineString(other.CStr(), other.size()) {}
    BasicEngineString(BasicEngineString&& other) noexcept;
    template <MemoryLabel OtherLabel>
    explicit BasicEngineString(const BasicEngineString<OtherLabel>& other)
        : BasicEngineString(other.CStr(), other.size())
    {
    }
    ~BasicEngineString() { Tidy(); }

    BasicEngineString& operator=(const BasicEngineString& other) { return Assign(other.CStr(), other.size()); }
    BasicEngineString& operator=(BasicEngineString&& other) noexcept;
    BasicEngineString& operator=(const char* text);
    BasicEngineString& operator=(std::string_view text) { return Assign(text.data(), text.size()); }
    BasicEngineString& operator=(char c) { return Assign(&c, 1); }

    // Correct when [text, text + count) lies inside this string's own storage.
    BasicEngineString& Assign(const char* text, std::size_t count);
    // Substring assignment; other may be this string itself.
    BasicEngineString& AssignSubstring(const BasicEngineString& other, size_type position, size_type count = npos);

    BasicEngineString& append(const char* text, std::size_t count);
    BasicEngineString& append(const char* text);
    BasicEngineString& append(std::string_view text) { return append(text.data(), text.size()); }
    BasicEngineString& append(std::size_t count, char c);
    BasicEngineString& operator+=(const BasicEngineString& other) { return append(other.CStr(), other.size()); }
    BasicEngineString& operator+=(std::string_view text) { return append(text.data(), text.size()); }
    BasicEngineString& operator+=(const char* text) { return append(text); }
    BasicEngineString& operator+=(char c) { return append(&c, 1); }
    void push_back(char c) { append(&c, 1); }

    BasicEngineString& insert(size_type position, const char* text, std::size_t count);
    BasicEngineString& insert(size_type position, std::string_view text)
    {
        return insert(position, text.data(), text.size());
    }
    BasicEngineString& erase(size_type position = 0, size_type count = npos);
    BasicEngineString substr(size_type position = 0, size_type count = npos) const;

    void reserve(std::size_t count);
    void resize(std::size_t count, char fill = '\0');
    // Sets the size without filling: the caller writes every character of [0, count) next, so
    // what they hold before is unspecified (readers copy straight into the buffer this way).
    void ResizeForOverwrite(std::size_t count);
    void clear();
    // Releases a heap buffer and returns to the empty inline state.
    void Tidy();

    size_type size() const { return m_Size; }
    size_type length() const { return m_Size; }
    size_type capacity() const { return m_Capacity; }
    bool empty() const { return m_Size == 0; }
    bool IsInline() const { return m_Capacity < 16; }
    static constexpr size_type MaxSize() { return 0x7ffffffeu; }

    const char* CStr() const { return IsInline() ? m_Storage.inlineText : m_Storage.heapText; }
    // The same text, for code written against the standard string interface.
    const char* c_str() const { return CStr(); }
    const char* data() const { return CStr(); }
    char* data() { return IsInline() ? m_Storage.inlineText : m_Storage.heapText; }
    operator std::string_view() const { return std::string_view(CStr(), m_Size); }

    char& operator[](size_type index) { return data()[index]; }
    char operator[](size_type index) const { return CStr()[index]; }
    char front() const { return CStr()[0]; }
    char back() const { return CStr()[m_Size - 1]; }
    char* begin() { return data(); }
    char* end() { return data() + m_Size; }
    const char* begin() const { return CStr(); }
    const char* end() const { return CStr() + m_Size; }

    size_type find(char c, size_type position = 0) const;
    size_type find(std::string_view text, size_type position = 0) const;
    size_type rfind(char c, size_type position = npos) const;
    size_type find_first_of(std::string_view set, size_type position = 0) const;
    size_type find_last_of(std::string_view set, size_type position = npos) const;
    size_type find_first_not_of(std::string_view set, size_type position = 0) const;
    size_type find_last_not_of(std::string_view set, size_type position = npos) const;

    int compare(std::string_view text) const;
    bool IsNumeric() const;

private:
    void ResetInline();
    // Makes room for count characters, keeping the first keep characters.
    char* Grow(std::size_t count, std::size_t keep);
    static size_type GrownCapacity(std::size_t requested, size_type oldCapacity);

    union Storage
    {
        char inlineText[16];
        char* heapText;
    } m_Storage;
    size_type m_Size;
    size_type m_Capacity;
    // The label is fixed by the type; this word carries no data.
    std::uint32_t m_Allocator = 0;
};

typedef BasicEngineString<kMemString> EngineString;
// Short-lived text: its heap buffer comes from the calling thread's temporary stack.
typedef BasicEngineString<kMemTempAlloc> ScratchString;
// Process-wide strings that live for the whole run (the log path).
typedef BasicEngineString<kMemStaticString> StaticEngineString;

extern template class BasicEngineString<kMemString>;
extern template class BasicEngineString<kMemTempAlloc>;
extern template class BasicEngineString<kMemStaticString>;

template <MemoryLabel A, MemoryLabel B>
inline bool operator==(const BasicEngineString<A>& a, const BasicEngineString<B>& b)
{
    return std::string_view(a) == std::string_view(b);
}
template <MemoryLabel A>
inline bool operator==(const BasicEngineString<A>& a, std::string_view b)
{
    return std::string_view(a) == b;
}
template <MemoryLabel A>
inline bool operator==(const BasicEngineString<A>& a, const char* b)
{
    return std::string_view(a) == std::string_view(b);
}
template <MemoryLabel A, MemoryLabel B>
inline auto operator<=>(const BasicEngineString<A>& a, const BasicEngineString<B>& b)
{
    return std::string_view(a) <=> std::string_view(b);
}
template <MemoryLabel A>
inline auto operator<=>(const BasicEngineString<A>& a, std::string_view b)
{
    return std::string_view(a) <=> b;
}

template <MemoryLabel A>
inline BasicEngineString<A> operator+(const BasicEngineString<A>& a, std::string_view b)
{
    BasicEngineString<A> result;
    result.reserve(a.size() + b.size());
    result.append(a.CStr(), a.size());
    result.append(b.data(), b.size());
    return result;
}
template <MemoryLabel A>
inline BasicEngineString<A> operator+(const BasicEngineString<A>& a, const char* b)
{
    return a + std::string_view(b);
}
template <MemoryLabel A>
inline BasicEngineString<A> operator+(const BasicEngineString<A>& a, const BasicEngineString<A>& b)
{
    return a + std::string_view(b);
}
template <MemoryLabel A>
inline BasicEngineString<A> operator+(const BasicEngineString<A>& a, char b)
{
    return a + std::string_view(&b, 1);
}
template <MemoryLabel A>
inline BasicEngineString<A> operator+(std::string_view a, const BasicEngineString<A>& b)
{
    BasicEngineString<A> result(a);
    result += b;
    return result;
}
template <MemoryLabel A>
inline BasicEngineString<A> operator+(const char* a, const BasicEngineString<A>& b)
{
    return std::string_view(a) + b;
}

template <MemoryLabel A>
struct std::hash<BasicEngineString<A>>
{
    std::size_t operator()(const BasicEngineString<A>& text) const noexcept
    {
        return std::hash<std::string_view>()(std::string_view(text));
    }
};

// printf-style formatting into a ScratchString through a 10240-byte buffer on the machine stack;
// longer results are cut.
ScratchString FormatScratchString(const char* format, ...) __attribute__((format(printf, 1, 2)));
