// The global allocation operators, the whole family, route through the memory
// system under label NewDelete, so no library default mixes in. Every binary
// that links Foundation pulls this object in through the linker option that
// names MorvoGlobalNewDeleteLinked (see Runtime/Foundation/CMakeLists.txt).
#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <new>

extern "C" {
// Only the symbol's name matters, not its value. C linkage keeps the name undecorated, so the
// linker option can ask for it by its plain spelling; renaming it or giving it internal linkage
// would break that request.
int MorvoGlobalNewDeleteLinked = 1;
}

namespace
{
// x86-64 code may rely on new returning memory aligned for any fundamental type.
constexpr std::size_t kNewAlignment = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

// Raises a requested alignment to at least the default and never lowers it. With a default of 16,
// a request for 8 gives 16 and a request for 64 stays 64.
std::size_t NewAlignment(std::align_val_t alignment)
{
    std::size_t asked = static_cast<std::size_t>(alignment);
    return asked > kNewAlignment ? asked : kNewAlignment;
}

// Serves the throwing forms. Their callers use the result without testing it, so null must never
// leave this function.
void* NewOrThrow(std::size_t size, std::size_t alignment, const char* file)
{
    // A request of 0 bytes still gets a distinct block.
    void* memory = AllocateWithLabel(size == 0 ? 4 : size, alignment, kMemNewDelete, kAllocateOptionNone, file, 0);
    // The memory system signals failure with null; the language expects an exception from these
    // forms, so the one is turned into the other here.
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

// Serves the nothrow forms. Null goes back as it is: a new expression that uses a nothrow form
// tests for null and then skips the constructor.
void* NewOrNull(std::size_t size, std::size_t alignment, const char* file) noexcept
{
    return AllocateWithLabel(size, alignment, kMemNewDelete, kAllocateOptionNone, file, 0);
}
} // namespace

void* operator new(std::size_t size)
{
    return NewOrThrow(size, kNewAlignment, "Overloaded New");
}

void* operator new[](std::size_t size)
{
    return NewOrThrow(size, kNewAlignment, "Overloaded New[]");
}

// The language picks the align_val_t forms for types whose alignment exceeds the default, so the
// caller's value has to reach the allocator.
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return NewOrThrow(size, NewAlignment(alignment), "Overloaded New");
}

void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return NewOrThrow(size, NewAlignment(alignment), "Overloaded New[]");
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return NewOrNull(size, kNewAlignment, "Overloaded New");
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return NewOrNull(size, kNewAlignment, "Overloaded New[]");
}

void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return NewOrNull(size, NewAlignment(alignment), "Overloaded New");
}

void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return NewOrNull(size, NewAlignment(alignment), "Overloaded New[]");
}

// All the delete forms end in the same call, because FreeWithLabel needs just the pointer and the
// label. It ignores null, as delete must.
void operator delete(void* pointer) noexcept
{
    FreeWithLabel(pointer, kMemNewDelete);
}

void operator delete[](void* pointer) noexcept
{
    FreeWithLabel(pointer, kMemNewDelete);
}

// The size is dropped: the owning allocator finds the block from its address.
void operator delete(void* pointer, std::size_t) noexcept
{
    FreeWithLabel(pointer, kMemNewDelete);
}

void operator delete[](void* pointer, std::size_t) noexcept
{
    FreeWithLabel(pointer, kMemNewDelete);
}

// The alignment is dropped too, so a block from an aligned new needs no separate way back.
void operator delete(void* pointer, std::align_val_t) noexcept
{
    FreeWithLabel(pointer, kMemNewDelete);
}

void operator delete[](void* pointer, std::align_val_t) noexcept
{
    FreeWithLabel(pointer, kMemNewDelete);
}

void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept
{
    FreeWithLabel(pointer, kMemNewDelete);
}

void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept
{
    FreeWithLabel(pointer, kMemNewDelete);
}

// The nothrow deletes are what a new expression calls when the constructor throws after a nothrow
// new succeeded. Without them here, that block would go to another heap's delete.
void operator delete(void* pointer, const std::nothrow_t&) noexcept
{
    FreeWithLabel(pointer, kMemNewDelete);
}

void operator delete[](void* pointer, const std::nothrow_t&) noexcept
{
    FreeWithLabel(pointer, kMemNewDelete);
}

void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
    FreeWithLabel(pointer, kMemNewDelete);
}

void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
    FreeWithLabel(pointer, kMemNewDelete);
}
