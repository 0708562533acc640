#pragma once

#include "Runtime/Foundation/Memory/MemoryLabel.h"

#include <cstdint>

// A one-word, reference-counted name. The word is null (no name), a pointer to a text of the
// common-string table (bit 0 clear; never freed), or the address of a heap text OR 1. A heap text
// follows an 8-byte header: a 32-bit reference count, changed atomically, and the memory label the
// block was allocated under.
class SharedName
{
public:
    SharedName() = default;
    ~SharedName() { Release(); }
    SharedName(const SharedName& other) { Copy(other); }
    SharedName& operator=(const SharedName& other)
    {
        if (this != &other)
            Copy(other);
        return *this;
    }

    // Drops this handle's reference (freeing the block at zero); the handle becomes null.
    void Release();
    // Points at the common empty string "".
    void SetEmpty();
    // Shares a common-table entry for an equal text, else allocates a heap text under label.
    void Assign(const char* text, MemoryLabel label);
    void Copy(const SharedName& other);

    // A null name reads as "".
    const char* GetText() const { return m_Word ? reinterpret_cast<const char*>(m_Word & ~std::uintptr_t(1)) : ""; }
    bool IsNull() const { return m_Word == 0; }
    bool IsHeapText() const { return (m_Word & 1) != 0; }
    // The heap text's reference count; 0 for common and null names.
    std::uint32_t GetReferenceCount() const;

private:
    std::uintptr_t m_Word = 0;
};

// The process-wide table of texts shared without allocation: exactly "" and "TextMesh". Made and
// freed by the runtime registry.
namespace CommonStrings
{
void Create();
void Destroy();
// The table's entry equal to the text, or null.
const char* Find(const char* text);
} // namespace CommonStrings
