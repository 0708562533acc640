#pragma once

#include "Runtime/Foundation/Memory/MemoryLabel.h"

#include <cstddef>
#include <new>
#include <utility>

// The entry points through which every allocation of the engine goes. Each
// request names a label (what the memory is for), an alignment (rounded up to
// a multiple of 4), and the file and line that asked for it.

enum AllocateOptions : int
{
    kAllocateOptionNone = 0,
    // The caller handles null itself: no out-of-memory report on failure.
    kAllocateOptionReturnNullIfOutOfMemory = 1,
};

// Alignment used when a caller does not ask for one: what malloc gives on x86-64.
constexpr std::size_t kDefaultMemoryAlignment = 16;

void* AllocateWithLabel(std::size_t size, std::size_t alignment, MemoryLabel label, int options = kAllocateOptionNone,
                        const char* file = "", int line = 0);
// A null pointer allocates. On failure the old block stays valid and null is returned.
void* ReallocateWithLabel(void* pointer, std::size_t size, std::size_t alignment, MemoryLabel label,
                          int options = kAllocateOptionNone, const char* file = "", int line = 0);
// Null is ignored. A block freed under another label than its own is still
// found (by a search over the allocators) and freed correctly.
void FreeWithLabel(void* pointer, MemoryLabel label);
// The allocation behind labelled construction and class factories (options 0).
void* NewWithLabel(std::size_t size, MemoryLabel label, bool ignored, std::size_t alignment, const char* file,
                   int line);

// Every engine thread attaches on entry and detaches on exit; attaching gives
// the thread its temporary stack (label TempAlloc). blockSize 0 takes the
// default: 512 KB for the main thread's first attach, 64 KB otherwise.
void AttachThreadToMemorySystem(std::size_t blockSize = 0);
void DetachThreadFromMemorySystem();

// Memory obtained outside the memory system (graphics API buffers), kept for
// the memory statistics.
void RegisterExternalAllocation(void* pointer, std::size_t size, void* owner, const char* file, int line);
void UnregisterExternalAllocation(void* pointer, const char* file, int line);
// Whether the pointer is registered, and with which size.
bool FindExternalAllocation(const void* pointer, std::size_t* size);

// Destroys an object made with MORVO_NEW and frees it under its label.
template <typename T>
inline void DeleteWithLabel(T* object, MemoryLabel label)
{
    if (object == nullptr)
        return;
    object->~T();
    FreeWithLabel(const_cast<void*>(static_cast<const volatile void*>(object)), label);
}

#define MORVO_MALLOC(label, size) AllocateWithLabel((size), kDefaultMemoryAlignment, (label), 0, __FILE__, __LINE__)
#define MORVO_MALLOC_ALIGNED(label, size, alignment) \
    AllocateWithLabel((size), (alignment), (label), 0, __FILE__, __LINE__)
#define MORVO_MALLOC_NULL(label, size) \
    AllocateWithLabel((size), kDefaultMemoryAlignment, (label), kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__)
#define MORVO_REALLOC(label, pointer, size) \
    ReallocateWithLabel((pointer), (size), kDefaultMemoryAlignment, (label), 0, __FILE__, __LINE__)
#define MORVO_REALLOC_ALIGNED(label, pointer, size, alignment) \
    ReallocateWithLabel((pointer), (size), (alignment), (label), 0, __FILE__, __LINE__)
#define MORVO_FREE(label, pointer) FreeWithLabel((pointer), (label))

// MORVO_NEW(Type, label)(constructor arguments); MORVO_DELETE(pointer, label).
#define MORVO_NEW(Type, label) \
    new (NewWithLabel(sizeof(Type), (label), true, alignof(Type), __FILE__, __LINE__)) Type
#define MORVO_DELETE(pointer, label) DeleteWithLabel((pointer), (label))
