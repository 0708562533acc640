/*
 * Stores a name in one tagged word, sharing text through a small common table or a counted heap
 * block. Assign tries the table first and allocates on a miss; Copy and Release then adjust the
 * block's count, while table entries are not counted. The table exists between
 * CommonStrings::Create and Destroy.
 */
#include "Runtime/Objects/SharedName.h"

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <atomic>
#include <cstring>

namespace
{
struct SharedNameHeader
{
    std::atomic<std::uint32_t> count;
    // Kept in the block because Release gets no label and must free under the one used to
    // allocate.
    std::uint32_t label;
};
static_assert(sizeof(SharedNameHeader) == 8, "the text follows an 8-byte header");

// While this is null, Find misses, so Assign puts even "" on the heap.
dynamic_array<char*>* g_CommonStrings = nullptr;

SharedNameHeader* HeaderOf(std::uintptr_t word)
{
    // Clears the tag bit, then steps back over the header: 0x1009 gives text 0x1008 and header
    // 0x1000.
    return reinterpret_cast<SharedNameHeader*>((word & ~std::uintptr_t(1)) - sizeof(SharedNameHeader));
}

char* CopyStaticString(const char* text)
{
    const std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(MORVO_MALLOC(kMemStaticString, size));
    std::memcpy(copy, text, size);
    return copy;
}
} // namespace

void SharedName::Release()
{
    if (IsHeapText())
    {
        SharedNameHeader* header = HeaderOf(m_Word);
        // fetch_sub returns the count before the decrement, so 1 means this was the last
        // reference.
        if (header->count.fetch_sub(1, std::memory_order_acq_rel) == 1)
        {
            const MemoryLabel label = static_cast<MemoryLabel>(header->label);
            header->~SharedNameHeader();
            MORVO_FREE(label, header);
        }
    }
    m_Word = 0;
}

void SharedName::SetEmpty()
{
    Release();
    // Without the table Find returns null, and the null name still reads as "".
    m_Word = reinterpret_cast<std::uintptr_t>(CommonStrings::Find(""));
}

void SharedName::Assign(const char* text, MemoryLabel label)
{
    Release();
    if (text == nullptr)
        text = "";
    if (const char* common = CommonStrings::Find(text))
    {
        m_Word = reinterpret_cast<std::uintptr_t>(common);
        return;
    }
    const std::size_t length = std::strlen(text);
    // Header, text and terminator: "Rock" takes 8 + 4 + 1 = 13 bytes. If allocation fails, the
    // handle stays null after the release above.
    void* block = MORVO_MALLOC_ALIGNED(label, sizeof(SharedNameHeader) + length + 1, alignof(SharedNameHeader));
    if (block == nullptr)
        return;
    SharedNameHeader* header = new (block) SharedNameHeader;
    header->count.store(1, std::memory_order_relaxed);
    header->label = static_cast<std::uint32_t>(label);
    char* copy = reinterpret_cast<char*>(header + 1);
    std::memcpy(copy, text, length + 1);
    // The aligned header is 8 bytes long, so the text address is even and bit 0 is free for the
    // tag.
    m_Word = reinterpret_cast<std::uintptr_t>(copy) | 1;
}

void SharedName::Copy(const SharedName& other)
{
    // Take the new reference before dropping the old one: other may share this block.
    const std::uintptr_t word = other.m_Word;
    if (word & 1)
        HeaderOf(word)->count.fetch_add(1, std::memory_order_relaxed);
    Release();
    m_Word = word;
}

std::uint32_t SharedName::GetReferenceCount() const
{
    return IsHeapText() ? HeaderOf(m_Word)->count.load(std::memory_order_relaxed) : 0;
}

void CommonStrings::Create()
{
    if (g_CommonStrings != nullptr)
        return;
    g_CommonStrings = MORVO_NEW(dynamic_array<char*>, kMemString)(kMemString);
    g_CommonStrings->push_back(CopyStaticString(""));
    g_CommonStrings->push_back(CopyStaticString("TextMesh"));
}

void CommonStrings::Destroy()
{
    if (g_CommonStrings == nullptr)
        return;
    // Names hold bare pointers to these entries, so none may be read after this.
    for (char* text : *g_CommonStrings)
        MORVO_FREE(kMemStaticString, text);
    MORVO_DELETE(g_CommonStrings, kMemString);
    g_CommonStrings = nullptr;
}

const char* CommonStrings::Find(const char* text)
{
    if (g_CommonStrings == nullptr || text == nullptr)
        return nullptr;
    for (const char* entry : *g_CommonStrings)
    {
        if (std::strcmp(entry, text) == 0)
            return entry;
    }
    return nullptr;
}
